#include "platform/win/input.h"

#include <array>

#include "platform/win/constants.h"
#include "platform/win/caret.h"
#include "platform/win/cursor.h"
#include "platform/win/keys.h"
#include "platform/win/mouse.h"
#include "platform/win/presenter.h"

namespace kiv::win {

namespace {

constexpr uint8_t down_bit = 0x80;
constexpr uint8_t toggle_bit = 0x01;

using KeyTable = std::array<uint8_t, 256>;

struct KeyStates {
  KeyTable taken{};   // as of the last message taken (GetKeyState)
  KeyTable queued{};  // as of the last message queued (GetAsyncKeyState)
};

KeyStates& states() {
  static KeyStates s;
  return s;
}

constexpr LPARAM extended_flag = LPARAM(1) << 24;
constexpr LPARAM previous_down_flag = LPARAM(1) << 30;
constexpr UINT right_shift_scan = 0x36;

}  // namespace

int sided_key(int vk, LPARAM lparam) {
  const bool extended = (lparam & extended_flag) != 0;
  switch (vk) {
    case VK_SHIFT: return ((lparam >> 16) & 0xFF) == right_shift_scan ? VK_RSHIFT : VK_LSHIFT;
    case VK_CONTROL: return extended ? VK_RCONTROL : VK_LCONTROL;
    case VK_MENU: return extended ? VK_RMENU : VK_LMENU;
    default: return 0;
  }
}

namespace {

// The generic modifier a sided key belongs to, or 0.
int generic_key(int vk) {
  switch (vk) {
    case VK_LSHIFT: case VK_RSHIFT: return VK_SHIFT;
    case VK_LCONTROL: case VK_RCONTROL: return VK_CONTROL;
    case VK_LMENU: case VK_RMENU: return VK_MENU;
    default: return 0;
  }
}

void press(KeyTable& keys, int vk, bool fresh) {
  if (fresh) keys[vk] ^= toggle_bit;
  keys[vk] |= down_bit;
}

void release(KeyTable& keys, int vk) { keys[vk] &= static_cast<uint8_t>(~down_bit); }

void set_key(KeyTable& keys, int vk, bool down, bool fresh) {
  if (vk <= 0 || vk > 0xFF) return;
  if (down) press(keys, vk, fresh);
  else release(keys, vk);
}

// A generic modifier stays down while either of its sides is.
void settle_generic(KeyTable& keys, int generic, int left, int right) {
  const bool either = ((keys[left] | keys[right]) & down_bit) != 0;
  if (either) keys[generic] |= down_bit;
  else release(keys, generic);
}

void apply_key(KeyTable& keys, int vk, bool down, LPARAM lparam) {
  const bool fresh = down && !(lparam & previous_down_flag);
  const int side = sided_key(vk, lparam);
  set_key(keys, side ? side : vk, down, fresh);
  const int generic = side ? vk : generic_key(vk);
  if (side && fresh) keys[generic] ^= toggle_bit;
  switch (generic) {
    case VK_SHIFT: settle_generic(keys, VK_SHIFT, VK_LSHIFT, VK_RSHIFT); break;
    case VK_CONTROL: settle_generic(keys, VK_CONTROL, VK_LCONTROL, VK_RCONTROL); break;
    case VK_MENU: settle_generic(keys, VK_MENU, VK_LMENU, VK_RMENU); break;
    default: break;
  }
}

// The button a mouse message presses (positive) or releases (negative), or 0.
int button_change(const MSG& m) {
  const int xbutton = HIWORD(m.wParam) == 2 ? VK_XBUTTON2 : VK_XBUTTON1;
  switch (m.message) {
    case WM_LBUTTONDOWN: case WM_LBUTTONDBLCLK: case WM_NCLBUTTONDOWN: case WM_NCLBUTTONDBLCLK: return VK_LBUTTON;
    case WM_LBUTTONUP: case WM_NCLBUTTONUP: return -VK_LBUTTON;
    case WM_RBUTTONDOWN: case WM_RBUTTONDBLCLK: case WM_NCRBUTTONDOWN: case WM_NCRBUTTONDBLCLK: return VK_RBUTTON;
    case WM_RBUTTONUP: case WM_NCRBUTTONUP: return -VK_RBUTTON;
    case WM_MBUTTONDOWN: case WM_MBUTTONDBLCLK: case WM_NCMBUTTONDOWN: case WM_NCMBUTTONDBLCLK: return VK_MBUTTON;
    case WM_MBUTTONUP: case WM_NCMBUTTONUP: return -VK_MBUTTON;
    case WM_XBUTTONDOWN: case WM_XBUTTONDBLCLK: case WM_NCXBUTTONDOWN: case WM_NCXBUTTONDBLCLK: return xbutton;
    case WM_XBUTTONUP: case WM_NCXBUTTONUP: return -xbutton;
    default: return 0;
  }
}

void apply(KeyTable& keys, const MSG& m) {
  const int vk = static_cast<int>(m.wParam & 0xFF);
  switch (m.message) {
    case WM_KEYDOWN: case WM_SYSKEYDOWN: apply_key(keys, vk, true, m.lParam); return;
    case WM_KEYUP: case WM_SYSKEYUP: apply_key(keys, vk, false, m.lParam); return;
    default: break;
  }
  if (const int button = button_change(m)) set_key(keys, button > 0 ? button : -button, button > 0, button > 0);
}

SHORT answer(uint8_t state, bool with_toggle) {
  uint16_t bits = (state & down_bit) ? 0x8000 : 0;
  if (with_toggle && (state & toggle_bit)) bits |= 1;
  return static_cast<SHORT>(bits);
}

}  // namespace

SHORT GetKeyState(int vk) { return vk > 0 && vk <= 0xFF ? answer(states().taken[vk], true) : 0; }

SHORT GetAsyncKeyState(int vk) { return vk > 0 && vk <= 0xFF ? answer(states().queued[vk], false) : 0; }

void note_input_queued(const MSG& msg) { apply(states().queued, msg); }
void note_input_taken(const MSG& msg) {
  apply(states().taken, msg);
  note_key_taken(msg);
}

void reset_key_states() {
  states() = KeyStates();
  reset_key_router();
  reset_mouse_router();
  reset_caret();
  reset_cursor();
}

void route_input(const RawInput& input) {
  switch (input.kind) {
    case RawInput::Kind::key_down:
    case RawInput::Kind::key_up:
      route_key({static_cast<int>(input.vk), input.scan, input.extended, input.kind == RawInput::Kind::key_down,
                 input.text});
      return;
    case RawInput::Kind::text: route_text(input.text); return;
    case RawInput::Kind::pointer_move: route_pointer_move(input.point); return;
    case RawInput::Kind::button_down: route_button(input.button, true, input.point, input.time); return;
    case RawInput::Kind::button_up: route_button(input.button, false, input.point, input.time); return;
    case RawInput::Kind::wheel: route_wheel(input.notches, input.point); return;
    case RawInput::Kind::pointer_leave: route_pointer_leave(); return;
  }
}

bool default_input_message(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam, LRESULT* answer) {
  return default_mouse_message(hwnd, msg, wparam, lparam, answer) ||
         default_cursor_message(hwnd, msg, wparam, lparam, answer);
}

}  // namespace kiv::win
