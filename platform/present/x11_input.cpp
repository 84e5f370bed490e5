// X input into the layer's router: keys with their text from the input method, buttons, wheel, motion, and
// focus changes as activation.
#include <X11/Xutil.h>

#include <string>

#include "platform/present/x11_presenter.h"
#include "platform/win/focus.h"
#include "platform/win/fonts.h"
#include "platform/win/keys_tables.h"
#include "platform/win/queue.h"

namespace kiv::present {

void X11Presenter::key_event(win::HWND hwnd, XKeyEvent& key) {
  win::RawInput in{};
  in.kind = key.type == KeyPress ? win::RawInput::Kind::key_down : win::RawInput::Kind::key_up;
  win::KeyPlace place;
  if (win::key_place_of_evdev(key.keycode - 8, &place)) {
    in.scan = place.scan;
    in.extended = place.extended;
  }
  const KeySym sym = XLookupKeysym(&key, 0);
  in.vk = static_cast<win::UINT>(win::vk_of_keysym(static_cast<uint32_t>(sym)));
  if (!in.vk) in.vk = static_cast<win::UINT>(place.vk);
  if (key.type == KeyPress) {
    char buffer[64];
    KeySym typed;
    Status status = 0;
    auto it = windows_.find(hwnd.value);
    const int n = it != windows_.end() && it->second.input_context
                      ? Xutf8LookupString(it->second.input_context, &key, buffer, sizeof buffer - 1, &typed, &status)
                      : XLookupString(&key, buffer, sizeof buffer - 1, &typed, nullptr);
    // Control characters are TranslateMessage's to make from the key; only printable text travels.
    if (n > 0 && static_cast<unsigned char>(buffer[0]) >= 0x20 && buffer[0] != 0x7F)
      in.text = win::utf8_to_utf16(std::string_view(buffer, size_t(n)));
  }
  if (!in.vk && !in.text.empty()) {
    win::RawInput text{};
    text.kind = win::RawInput::Kind::text;
    text.text = in.text;
    win::deliver_input(text);
    return;
  }
  if (in.vk) win::deliver_input(in);
}

void X11Presenter::button_event(const XButtonEvent& button) {
  win::RawInput in{};
  in.point = {button.x_root, button.y_root};
  const bool down = button.type == ButtonPress;
  switch (button.button) {
    case 4:
    case 5:
      if (!down) return;
      in.kind = win::RawInput::Kind::wheel;
      in.notches = button.button == 4 ? 1 : -1;
      win::deliver_input(in);
      return;
    case 1: in.button = 1; break;
    case 2: in.button = 3; break;
    case 3: in.button = 2; break;
    case 8: in.button = 4; break;
    case 9: in.button = 5; break;
    default: return;  // horizontal wheels and others
  }
  in.kind = down ? win::RawInput::Kind::button_down : win::RawInput::Kind::button_up;
  win::deliver_input(in);
}

void X11Presenter::motion_event(const XMotionEvent& motion) {
  win::RawInput in{};
  in.kind = win::RawInput::Kind::pointer_move;
  in.point = {motion.x_root, motion.y_root};
  win::deliver_input(in);
}

void X11Presenter::leave_event() {
  win::RawInput in{};
  in.kind = win::RawInput::Kind::pointer_leave;
  win::deliver_input(in);
}

void X11Presenter::focus_event(win::HWND hwnd, const XFocusChangeEvent& focus) {
  auto it = windows_.find(hwnd.value);
  XIC input_context = it != windows_.end() ? it->second.input_context : nullptr;
  if (focus.type == FocusOut) {
    if (input_context) XUnsetICFocus(input_context);
    return;
  }
  if (focus.mode != NotifyNormal && focus.mode != NotifyWhileGrabbed) return;
  if (input_context) XSetICFocus(input_context);
  if (win::GetActiveWindow() != hwnd) win::SetActiveWindow(hwnd);
}

}  // namespace kiv::present
