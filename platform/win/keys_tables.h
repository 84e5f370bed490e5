#pragma once
// The US keyboard layout's tables, generated from tools/key_positions.txt and tools/key_keysyms.txt: what the
// presenters feed route_key with (the X keysym's virtual key, the evdev keycode's scan code and extended flag),
// and MapVirtualKeyW and VkKeyScanW over them.

#include <cstdint>

#include "platform/win/input.h"
#include "platform/win/keys.h"

namespace kiv::win {

enum : UINT {
  MAPVK_VK_TO_VSC = 0,
  MAPVK_VSC_TO_VK = 1,
  MAPVK_VK_TO_CHAR = 2,
  MAPVK_VSC_TO_VK_EX = 3,
  MAPVK_VK_TO_VSC_EX = 4,
};

// VK_TO_VSC: the scan code (0 for none); VK_TO_VSC_EX adds 0xE000 for an extended key. VSC_TO_VK: the virtual
// key of a scan code (0xE0 in the high byte for an extended one), the generic Shift, Ctrl and Alt; VSC_TO_VK_EX
// tells left from right. VK_TO_CHAR: the character the key types without modifiers, letters in upper case.
UINT MapVirtualKeyW(UINT code, UINT map_type);
// The key typing `ch` in the low byte and the modifiers it needs in the high byte (1 Shift, 2 Ctrl, 4 Alt);
// -1 when no key types it.
SHORT VkKeyScanW(WCHAR ch);

struct KeyPlace {
  UINT scan = 0;
  bool extended = false;
  int vk = 0;  // what Windows gives the position without Num Lock
};
// The position of an evdev keycode (an X keycode less 8); false for one the table does not know.
bool key_place_of_evdev(UINT keycode, KeyPlace* place);
// The virtual key of an X keysym (sided for Shift, Ctrl and Alt), 0 for one the table does not know.
int vk_of_keysym(uint32_t keysym);
// The character a key types on the US layout, with or without Shift; 0 for none.
char16_t us_layout_char(int vk, bool shift);

}  // namespace kiv::win
