// X input into the layer's router: keys with their text from the input method, buttons, wheel, motion, and
// focus changes as activation.
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <string>

#include "platform/present/x11_presenter.h"
#include "platform/win/clock.h"
#include "platform/win/constants.h"
#include "platform/win/focus.h"
#include "platform/win/fonts.h"
#include "platform/win/input.h"
#include "platform/win/keys_tables.h"
#include "platform/win/queue.h"
#include "platform/win/windows.h"

namespace kiv::present {

namespace {

// Where Windows reports AltGr: a left Ctrl that comes with the right Alt.
constexpr win::UINT left_ctrl_scan = 0x1D, right_alt_scan = 0x38;

bool is_altgr(KeySym sym) { return sym == XK_ISO_Level3_Shift || sym == XK_Mode_switch; }

bool any_button_down() {
  for (const int vk : {win::VK_LBUTTON, win::VK_RBUTTON, win::VK_MBUTTON, win::VK_XBUTTON1, win::VK_XBUTTON2})
    if (win::GetAsyncKeyState(vk) & 0x8000) return true;
  return false;
}

}  // namespace

void X11Presenter::tell_loop_of_queued_events() {
  if (XQLength(display_) == 0) return;
  const uint64_t one = 1;
  if (write(queued_fd_, &one, sizeof one) < 0) {
  }  // already readable
}

void X11Presenter::deliver_key(win::UINT vk, win::UINT scan, bool extended, bool down) {
  win::RawInput in{};
  in.kind = down ? win::RawInput::Kind::key_down : win::RawInput::Kind::key_up;
  in.vk = vk;
  in.scan = scan;
  in.extended = extended;
  win::deliver_input(in);
}

// X time and the layer's clock run at the same rate from different origins. The gap between them is taken once
// from the server's time now (a property change's timestamp), so that events read late keep their spacing; a
// time that would lie in the future moves the gap back.
win::DWORD X11Presenter::layer_time(Time x_time) {
  if (win::virtual_clock_in_use()) return 0;
  if (!time_known_) {
    const Window root = DefaultRootWindow(display_);
    XWindowAttributes selected{};
    XGetWindowAttributes(display_, root, &selected);
    XSelectInput(display_, root, selected.your_event_mask | PropertyChangeMask);
    const Atom stamp = XInternAtom(display_, "_KIV_TIME_STAMP", False);
    XChangeProperty(display_, root, stamp, stamp, 8, PropModeAppend, nullptr, 0);
    XEvent event;
    XIfEvent(display_, &event, [](Display*, XEvent* e, XPointer atom) {
      return e->type == PropertyNotify && e->xproperty.atom == *reinterpret_cast<Atom*>(atom) ? True : False;
    }, reinterpret_cast<XPointer>(const_cast<Atom*>(&stamp)));
    time_offset_ = win::GetTickCount() - static_cast<uint32_t>(event.xproperty.time);
    time_known_ = true;
    tell_loop_of_queued_events();
  }
  const uint32_t now = win::GetTickCount();
  win::DWORD at = static_cast<uint32_t>(x_time) + time_offset_;
  if (static_cast<int32_t>(at - now) > 0) {
    time_offset_ -= at - now;
    at = now;
  }
  return at ? at : 1;
}

void X11Presenter::capture_changed(win::HWND hwnd) {
  if (!hwnd) {
    ungrab_pointer();
    return;
  }
  // Without a button down the capture only sees our own windows, which X reports to us anyway.
  if (!any_button_down()) return;
  const Window x = x_window_of(win::GetAncestor(hwnd, win::GA_ROOT));
  if (x == None) return;
  grabbed_ = XGrabPointer(display_, x, False, pointer_grab_mask, GrabModeAsync, GrabModeAsync, None, shown_cursor_,
                          CurrentTime) == GrabSuccess;
  tell_loop_of_queued_events();
}

void X11Presenter::ungrab_pointer() {
  if (!grabbed_) return;
  grabbed_ = false;
  XUngrabPointer(display_, CurrentTime);
  XFlush(display_);
}

void X11Presenter::key_event(win::HWND hwnd, XKeyEvent& key) {
  const KeySym sym = XLookupKeysym(&key, 0);
  if (is_altgr(sym)) {
    const bool down = key.type == KeyPress;
    deliver_key(win::VK_LCONTROL, left_ctrl_scan, false, down);
    deliver_key(win::VK_RMENU, right_alt_scan, true, down);
    return;
  }
  win::RawInput in{};
  in.kind = key.type == KeyPress ? win::RawInput::Kind::key_down : win::RawInput::Kind::key_up;
  win::KeyPlace place;
  if (win::key_place_of_evdev(key.keycode - 8, &place)) {
    in.scan = place.scan;
    in.extended = place.extended;
  }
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
  in.time = layer_time(button.time);
  win::deliver_input(in);
  // The last button up ends the grab: capture without a button sees only our own windows.
  const unsigned others = (button.state & (Button1Mask | Button2Mask | Button3Mask)) &
                          ~(button.button <= 3 ? Button1Mask << (button.button - 1) : 0u);
  if (!down && !others) ungrab_pointer();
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
