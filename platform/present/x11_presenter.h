#pragma once
// The X11 presenter: the layer's windows on an X display. Each top-level window is an undecorated X window
// (the layer draws its frame) showing the compositor's pixels, their changed parts put by XPutImage and the whole
// again on Expose; popups (menus, dropped lists, owned popups without a caption) bypass the window manager, and
// minimize iconifies (x11_window.cpp). X input goes to
// the layer's router: keys by keycode (scan code) and keysym (virtual key) with their text from the input
// method, buttons, wheel, motion, focus changes as activation, the window manager's close as SC_CLOSE and its
// moves as SetWindowPos. The clipboard is the CLIPBOARD selection; monitors are XRandR's outputs with DPI from
// Xft.dpi or KIV_DPI.
//
// Built into a separate object library: only what links it needs the X libraries. Linking it registers the
// maker that presenter_from_environment (presenter.h) calls when DISPLAY is set.

#include <X11/Xlib.h>

#include <map>
#include <memory>
#include <vector>

#include "platform/present/x11_clipboard.h"
#include "platform/present/x11_cursor.h"
#include "platform/present/x11_monitors.h"
#include "platform/win/presenter.h"

namespace kiv::present {

class X11Presenter final : public win::Presenter {
 public:
  explicit X11Presenter(Display* display);
  ~X11Presenter() override;
  const char* name() const override { return "x11"; }
  std::vector<win::MonitorDesc> monitors() override;
  std::vector<int> wake_fds() const override;
  void on_wake(int fd) override;
  void top_level_changed(win::HWND hwnd, win::TopLevelChange change) override;
  void frame_changed(win::HWND hwnd) override;
  void cursor_changed(win::HCURSOR cursor) override;
  void cursor_destroyed(win::HCURSOR cursor) override;
  void capture_changed(win::HWND hwnd) override;
  win::ClipboardStore& clipboard() override { return clipboard_; }
  win::UINT bits_per_pixel() const override;                      // x11_monitors.cpp
  cairo_surface_t* screen_pixels(const win::RECT& area) override;  // x11_screen.cpp
  bool foreign_window_at(win::POINT point) override;               // x11_screen.cpp
  Display* display() const { return display_; }
  X11Clipboard& x11_clipboard() { return clipboard_; }
  // Serves every event already read or readable now.
  void serve_events();
  // The X window of a top-level window (None when it has none).
  Window x_window_of(win::HWND hwnd) const;

 private:
  Display* display_;
  X11Clipboard clipboard_;
  int queued_fd_;  // readable while Xlib holds events that a clipboard wait read past
  int randr_event_base_ = -1;
  XIM input_method_ = nullptr;
  GC gc_ = nullptr;
  struct TopLevel {
    Window x = None;
    XIC input_context = nullptr;
    win::RECT placed{};  // where we last put it, so the server's echo of our own move is no move
    bool iconic = false;   // iconified, by us or by the window manager
    bool argb = false;     // a 32-bit visual with alpha, for a compositing manager to blend
    bool shaped = false;   // a layered window cut to its visible pixels
    Colormap colormap = None;
    unsigned long placed_serial = 0;  // the request that put it there: configurations older than it are stale
  };
  std::map<uint32_t, TopLevel> windows_;
  // Input (x11_input.cpp, x11_cursor.cpp): the pointer grab that capture holds, X time on the layer's clock, the
  // cursor shown.
  static constexpr unsigned pointer_grab_mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
  bool grabbed_ = false;
  bool time_known_ = false;
  uint32_t time_offset_ = 0;
  X11Cursors cursors_{display_};
  Cursor shown_cursor_ = None;

  void create_window(win::HWND hwnd);
  void put_frame(win::HWND hwnd, bool whole = true);
  void placement_changed(win::HWND hwnd, TopLevel& top);
  void window_state_event(win::HWND hwnd, const XPropertyEvent& property);
  void set_title(win::HWND hwnd, Window x);
  win::HWND hwnd_of(Window x) const;
  void dispatch(XEvent& event);
  void key_event(win::HWND hwnd, XKeyEvent& key);
  void button_event(const XButtonEvent& button);
  void motion_event(const XMotionEvent& motion);
  void leave_event();
  void focus_event(win::HWND hwnd, const XFocusChangeEvent& focus);
  void deliver_key(win::UINT vk, win::UINT scan, bool extended, bool down);
  win::DWORD layer_time(Time x_time);
  void ungrab_pointer();
  // After a round trip outside serve_events: events Xlib read meanwhile wake the loop.
  void tell_loop_of_queued_events();
  void configure_event(win::HWND hwnd, const XConfigureEvent& configure);
};

// Opens the display (null: $DISPLAY); null, after one line on standard error, when it cannot be reached.
std::unique_ptr<win::Presenter> open_x11_presenter(const char* display_name);


}  // namespace kiv::present
