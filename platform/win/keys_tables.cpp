#include "platform/win/keys_tables.h"

#include <algorithm>

namespace kiv::win {

namespace {

struct KeyPosition {
  int keycode;  // -1: another virtual key of a position listed before
  UINT scan;
  bool extended;
  int vk;
  int plain, shifted;  // -1: none
};

struct KeysymKey {
  uint32_t keysym;
  int vk;
};

#include "platform/win/key_tables.inc"

constexpr UINT extended_prefix = 0xE000;

// The keypad's keys without Num Lock (evdev 71-83) give the navigation keys too; a virtual key names the
// dedicated key first.
bool keypad_navigation(const KeyPosition& p) { return p.keycode >= 71 && p.keycode <= 83; }

const KeyPosition* by_vk(int vk) {
  const KeyPosition* keypad = nullptr;
  for (const KeyPosition& p : key_positions) {
    if (p.vk != vk) continue;
    if (!keypad_navigation(p)) return &p;
    if (!keypad) keypad = &p;
  }
  return keypad;
}

// An extended scan code finds its extended position; a plain one prefers the plain position.
const KeyPosition* by_scan(UINT code) {
  const bool extended = (code & 0xFF00) == extended_prefix || (code & 0xFF00) == 0xE100;
  const UINT scan = code & 0xFF;
  const KeyPosition* other = nullptr;
  for (const KeyPosition& p : key_positions) {
    if (p.keycode < 0 || p.scan != scan) continue;
    if (p.extended == extended) return &p;
    if (!other) other = &p;
  }
  return extended ? nullptr : other;
}

int generic(int vk) {
  switch (vk) {
    case VK_LSHIFT: case VK_RSHIFT: return VK_SHIFT;
    case VK_LCONTROL: case VK_RCONTROL: return VK_CONTROL;
    case VK_LMENU: case VK_RMENU: return VK_MENU;
    default: return vk;
  }
}

}  // namespace

UINT MapVirtualKeyW(UINT code, UINT map_type) {
  switch (map_type) {
    case MAPVK_VK_TO_VSC:
    case MAPVK_VK_TO_VSC_EX: {
      const KeyPosition* p = by_vk(static_cast<int>(code));
      if (!p) return 0;
      return p->scan | (map_type == MAPVK_VK_TO_VSC_EX && p->extended ? extended_prefix : 0);
    }
    case MAPVK_VSC_TO_VK:
    case MAPVK_VSC_TO_VK_EX: {
      const KeyPosition* p = by_scan(code);
      if (!p) return 0;
      return static_cast<UINT>(map_type == MAPVK_VSC_TO_VK ? generic(p->vk) : p->vk);
    }
    case MAPVK_VK_TO_CHAR: {
      const KeyPosition* p = by_vk(static_cast<int>(code));
      if (!p || p->plain < 0) return 0;
      return p->plain >= 'a' && p->plain <= 'z' ? static_cast<UINT>(p->plain - 'a' + 'A') : static_cast<UINT>(p->plain);
    }
    default:
      return 0;
  }
}

SHORT VkKeyScanW(WCHAR ch) {
  constexpr int shift = 0x100, ctrl = 0x200;
  for (const KeyPosition& p : key_positions) {
    if (p.plain == ch) return static_cast<SHORT>(p.vk);
    if (p.shifted == ch && p.shifted != p.plain) return static_cast<SHORT>(p.vk | shift);
  }
  // Control characters come from Ctrl with a letter, [ \ ] or Enter and Backspace.
  if (ch >= 1 && ch <= 26) return static_cast<SHORT>(('A' + ch - 1) | ctrl);
  switch (ch) {
    case 0x1C: return static_cast<SHORT>(VK_OEM_5 | ctrl);
    case 0x1D: return static_cast<SHORT>(VK_OEM_6 | ctrl);
    case 0x7F: return static_cast<SHORT>(VK_BACK | ctrl);
    default: return -1;
  }
}

bool key_place_of_evdev(UINT keycode, KeyPlace* place) {
  for (const KeyPosition& p : key_positions) {
    if (p.keycode < 0 || static_cast<UINT>(p.keycode) != keycode) continue;
    if (place) *place = {p.scan, p.extended, p.vk};
    return true;
  }
  return false;
}

int vk_of_keysym(uint32_t keysym) {
  const auto* end = std::end(keysym_keys);
  const auto* it = std::lower_bound(std::begin(keysym_keys), end, keysym,
                                    [](const KeysymKey& k, uint32_t wanted) { return k.keysym < wanted; });
  return it != end && it->keysym == keysym ? it->vk : 0;
}

char16_t us_layout_char(int vk, bool shift) {
  const KeyPosition* p = by_vk(vk);
  if (!p) return 0;
  const int ch = shift ? p->shifted : p->plain;
  return ch > 0 ? static_cast<char16_t>(ch) : 0;
}

}  // namespace kiv::win
