#include "platform/win/keys.h"

#include <deque>
#include <optional>

#include "platform/win/clock.h"
#include "platform/win/constants.h"
#include "platform/win/focus.h"
#include "platform/win/input.h"
#include "platform/win/keys_tables.h"
#include "platform/win/mouse.h"

namespace kiv::win {

namespace {

// A key-down the router queued, with the text its key typed.
struct RoutedKey {
  HWND hwnd;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  std::u16string text;

  bool same_message(const MSG& m) const {
    return m.hwnd == hwnd && m.message == message && m.wParam == wParam && m.lParam == lParam;
  }
};

// Key-downs whose messages a program may drop or never take; the oldest go first past this bound.
constexpr size_t max_pending_keys = 256;

struct Router {
  std::deque<RoutedKey> pending;         // queued, not yet taken
  std::optional<RoutedKey> last_taken;   // the key-down last taken off the queue
  int last_pressed = 0;                  // the generic key of the last fresh press
};

Router& router() {
  static Router r;
  return r;
}

constexpr UINT left_shift_scan = 0x2A;
constexpr UINT right_shift_scan = 0x36;

bool async_down(int vk) { return (GetAsyncKeyState(vk) & 0x8000) != 0; }
bool key_down(int vk) { return (GetKeyState(vk) & 0x8000) != 0; }

// Presenters may name the side (VK_LSHIFT ...); messages carry the generic key, and the side travels in the
// scan code or the extended bit.
KeyEvent generic_form(KeyEvent key) {
  switch (key.vk) {
    case VK_LSHIFT: case VK_RSHIFT:
      if (key.scan == 0) key.scan = key.vk == VK_RSHIFT ? right_shift_scan : left_shift_scan;
      key.vk = VK_SHIFT;
      break;
    case VK_LCONTROL: case VK_RCONTROL:
      key.extended = key.vk == VK_RCONTROL;
      key.vk = VK_CONTROL;
      break;
    case VK_LMENU: case VK_RMENU:
      key.extended = key.vk == VK_RMENU;
      key.vk = VK_MENU;
      break;
    default: break;
  }
  return key;
}

LPARAM key_lparam(const KeyEvent& key, bool context, bool was_down) {
  LPARAM bits = 1 | (static_cast<LPARAM>(key.scan & 0xFF) << 16);
  if (key.extended) bits |= LPARAM(1) << 24;
  if (context) bits |= LPARAM(1) << 29;
  if (was_down || !key.down) bits |= LPARAM(1) << 30;
  if (!key.down) bits |= LPARAM(1) << 31;
  return bits;
}

// Whether a modifier is down once this event has happened; the state table still holds the one before.
bool modifier_after(int modifier, int left, int right, const KeyEvent& key, int side) {
  if (key.vk != modifier) return async_down(modifier);
  const int other = side == left ? right : left;
  return key.down || async_down(other);
}

struct Delivery {
  HWND hwnd;
  bool no_focus = false;
};

// The focus window, else the active one (which then gets system key messages), else none.
Delivery key_target() {
  if (const HWND focus = GetFocus()) return {focus, false};
  return {GetActiveWindow(), true};
}

UINT key_message(const KeyEvent& key, bool system) {
  if (system) return key.down ? WM_SYSKEYDOWN : WM_SYSKEYUP;
  return key.down ? WM_KEYDOWN : WM_KEYUP;
}

void remember_pending(const MSG& m, std::u16string text) {
  auto& pending = router().pending;
  if (pending.size() >= max_pending_keys) pending.pop_front();
  pending.push_back({m.hwnd, m.message, m.wParam, m.lParam, std::move(text)});
}

// What a key-down nobody routed types on the US layout; Caps Lock turns the letters.
std::u16string derived_text(int vk) {
  bool shift = key_down(VK_SHIFT);
  if (vk >= 'A' && vk <= 'Z' && (GetKeyState(VK_CAPITAL) & 1)) shift = !shift;
  const char16_t typed = us_layout_char(vk, shift);
  return typed ? std::u16string(1, typed) : std::u16string();
}

// What Ctrl with a key types: the control characters of the letters and of [ \ ], and two editing keys.
std::u16string control_text(int vk) {
  if (vk >= 'A' && vk <= 'Z') return std::u16string(1, static_cast<char16_t>(vk - 'A' + 1));
  switch (vk) {
    case VK_OEM_4: return u"\x1B";
    case VK_OEM_5: return u"\x1C";
    case VK_OEM_6: return u"\x1D";
    case VK_BACK: return u"\x7F";
    case VK_RETURN: return u"\x0A";
    default: return {};
  }
}

// The editing keys type their own control characters whatever text came with them.
std::optional<char16_t> editing_char(int vk) {
  switch (vk) {
    case VK_BACK: return u'\x08';
    case VK_TAB: return u'\x09';
    case VK_RETURN: return u'\x0D';
    case VK_ESCAPE: return u'\x1B';
    default: return std::nullopt;
  }
}

std::u16string typed_text(int vk, const std::u16string& text) {
  if (vk == VK_PACKET) return text;
  const bool ctrl = key_down(VK_CONTROL);
  const bool alt = key_down(VK_MENU);
  if (ctrl && alt) return text;  // AltGr types the layout's character
  if (ctrl) return control_text(vk);
  if (const auto c = editing_char(vk)) return std::u16string(1, *c);
  return text;
}

std::u16string text_of(const MSG& m) {
  const auto& last = router().last_taken;
  if (last && last->same_message(m)) return last->text;
  return derived_text(static_cast<int>(m.wParam & 0xFF));
}

}  // namespace

void route_key(const KeyEvent& event) {
  const KeyEvent key = generic_form(event);
  if (key.vk <= 0 || key.vk >= 0xFF) return;
  const LPARAM side_bits = key_lparam(key, false, false);
  const int side = sided_key(key.vk, side_bits);
  const bool was_down = async_down(side ? side : key.vk);
  const bool fresh = key.down && !was_down;

  const bool alt = modifier_after(VK_MENU, VK_LMENU, VK_RMENU, key, side);
  const bool ctrl = modifier_after(VK_CONTROL, VK_LCONTROL, VK_RCONTROL, key, side);
  // Alt pressed and released alone stays a system key, so that its release can open the menu.
  const bool lone_alt_release = key.vk == VK_MENU && !key.down && !ctrl && router().last_pressed == VK_MENU;
  if (fresh) router().last_pressed = key.vk;

  const Delivery to = key_target();
  const bool by_modifiers = key.vk != VK_PACKET && ((alt && !ctrl) || key.vk == VK_F10 || lone_alt_release);
  const bool system = to.no_focus || by_modifiers;

  MSG m;
  m.hwnd = to.hwnd;
  m.message = key_message(key, system);
  m.wParam = static_cast<WPARAM>(key.vk);
  m.lParam = key_lparam(key, system && alt, was_down);
  m.time = GetTickCount();
  m.pt = cursor_position();
  if (!m.hwnd) {
    // No window takes keys, but the keyboard's state still moves.
    note_input_queued(m);
    return;
  }
  if (key.down) remember_pending(m, key.text);
  post_input_message(m);
}

void route_text(std::u16string_view text) {
  for (size_t i = 0; i < text.size();) {
    const bool pair = i + 1 < text.size() && text[i] >= 0xD800 && text[i] <= 0xDBFF && text[i + 1] >= 0xDC00 &&
                      text[i + 1] <= 0xDFFF;
    const size_t units = pair ? 2 : 1;
    route_key({VK_PACKET, 0, false, true, std::u16string(text.substr(i, units))});
    route_key({VK_PACKET, 0, false, false, {}});
    i += units;
  }
}

BOOL TranslateMessage(const MSG* msg) {
  if (!msg) return FALSE;
  switch (msg->message) {
    case WM_KEYUP: case WM_SYSKEYUP: return TRUE;
    case WM_KEYDOWN: case WM_SYSKEYDOWN: break;
    default: return FALSE;
  }
  const int vk = static_cast<int>(msg->wParam & 0xFF);
  const UINT kind = msg->message == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR;
  for (const char16_t unit : typed_text(vk, text_of(*msg))) PostMessageW(msg->hwnd, kind, unit, msg->lParam);
  return TRUE;
}

void note_key_taken(const MSG& msg) {
  if (msg.message != WM_KEYDOWN && msg.message != WM_SYSKEYDOWN) return;
  Router& r = router();
  r.last_taken.reset();
  for (auto it = r.pending.begin(); it != r.pending.end(); ++it) {
    if (!it->same_message(msg)) continue;
    r.last_taken = std::move(*it);
    r.pending.erase(it);
    return;
  }
}

void reset_key_router() { router() = Router(); }

}  // namespace kiv::win
