/*
 * Opens the X display and feeds its events to the layer. The loop waits on two descriptors, the
 * connection and an eventfd; either one leads to serve_events, which empties Xlib's queue. An
 * event goes to the input method first, then to the clipboard, and what both leave reaches
 * dispatch, which finds the layer's window by its X window and hands on input, geometry, exposure
 * and closing. Screen changes are gathered on the way and reported once the queue is empty. The
 * layer reaches open_x11_presenter through a maker registered during static initialization.
 */
#include "platform/present/x11_presenter.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/win/compositor.h"
#include "platform/win/constants.h"
#include "platform/win/focus.h"
#include "platform/win/fonts.h"
#include "platform/win/geometry.h"
#include "platform/win/keys_tables.h"
#include "platform/win/monitors.h"
#include "platform/win/queue.h"
#include "platform/win/windows.h"

namespace kiv::present {

namespace {

X11Presenter* active = nullptr;  // the presenter whose data goes to a clipboard manager at exit

// Protocol errors (a window gone under us, a refused conversion) are the normal traffic of a desktop.
int ignore_protocol_error(Display*, XErrorEvent*) { return 0; }

// Without the display nothing can be shown or read any more: the program ends.
int connection_lost(Display*) {
  std::fprintf(stderr, "kiv: the connection to the X display was lost\n");
  std::fflush(stderr);
  // _exit skips the atexit handlers, among them the clipboard handover, which would need the lost
  // connection.
  _exit(1);
}

void hand_over_at_exit() {
  if (active) active->x11_clipboard().hand_over_to_manager();
}

}  // namespace

X11Presenter::X11Presenter(Display* display) : display_(display), clipboard_(display) {
  // Non-blocking, so that the draining loop in on_wake ends when the counter is empty instead of
  // hanging.
  queued_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  clipboard_.set_queued_fd(queued_fd_);
  int error_base;
  if (XRRQueryExtension(display_, &randr_event_base_, &error_base))
    XRRSelectInput(display_, DefaultRootWindow(display_),
                   RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
  else
    randr_event_base_ = -1;
  XSelectInput(display_, DefaultRootWindow(display_), PropertyChangeMask);
  // Held keys repeat as presses alone, as Windows reports them.
  XkbSetDetectableAutoRepeat(display_, True, nullptr);
  input_method_ = XOpenIM(display_, nullptr, nullptr, nullptr);
  gc_ = XCreateGC(display_, DefaultRootWindow(display_), 0, nullptr);
  XFlush(display_);
  active = this;
  static bool registered = false;
  // Registered once however many presenters are made; the handler looks at active when it runs.
  if (!registered) std::atexit(hand_over_at_exit);
  registered = true;
}

X11Presenter::~X11Presenter() {
  if (active == this) active = nullptr;
  close(queued_fd_);
}

// A call that waits for a reply can move events from the socket into Xlib's queue; the socket then
// looks idle, and the second descriptor wakes the loop for them.
std::vector<int> X11Presenter::wake_fds() const { return {ConnectionNumber(display_), queued_fd_}; }

void X11Presenter::on_wake(int fd) {
  if (fd == queued_fd_) {
    uint64_t count;
    while (read(queued_fd_, &count, sizeof count) > 0) {
    }
  }
  serve_events();
}

void X11Presenter::serve_events() {
  // Changes are only noted in the loop, so a burst of events ends in one notice. A layout change
  // covers the work area too, as monitors() reads both.
  bool display_change = false, work_area_change = false;
  while (XPending(display_)) {
    XEvent event;
    XNextEvent(display_, &event);
    if (XFilterEvent(&event, None)) continue;  // the input method's (dead keys, compose)
    if (clipboard_.handle_event(event)) continue;
    dispatch(event);
    const ScreenChange change = screen_change_of(display_, randr_event_base_, event);
    display_change |= change == ScreenChange::layout;
    work_area_change |= change == ScreenChange::work_area;
  }
  if (display_change) win::display_changed();
  else if (work_area_change) win::work_area_changed();
}

// --- top-level windows -----------------------------------------------------------------------------------------

Window X11Presenter::x_window_of(win::HWND hwnd) const {
  auto it = windows_.find(hwnd.value);
  return it == windows_.end() ? None : it->second.x;
}

win::HWND X11Presenter::hwnd_of(Window x) const {
  for (const auto& [id, top] : windows_)
    if (top.x == x) return win::HWND(id);
  return win::HWND();
}

void X11Presenter::configure_event(win::HWND hwnd, const XConfigureEvent& configure) {
  auto it = windows_.find(hwnd.value);
  // The event's serial is that of the last request the server had handled; one below placed_serial
  // is skipped, so that geometry older than that mark does not move the window.
  if (it == windows_.end() || configure.serial < it->second.placed_serial) return;
  int x = configure.x, y = configure.y;
  if (!configure.send_event) {  // a real event is relative to the parent a window manager may have added
    Window child;
    // A client at (4, 24) in a frame at (100, 100) gets x 104 and y 124.
    XTranslateCoordinates(display_, configure.window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
  }
  const win::RECT r{x, y, x + configure.width, y + configure.height};
  const win::RECT& placed = it->second.placed;
  if (r.left == placed.left && r.top == placed.top && r.right == placed.right && r.bottom == placed.bottom) return;
  // Stored before the call, so the same geometry reported again stops at the comparison above.
  it->second.placed = r;
  win::SetWindowPos(hwnd, win::HWND(), x, y, configure.width, configure.height, win::SWP_NOZORDER | win::SWP_NOACTIVATE);
}

void X11Presenter::dispatch(XEvent& event) {
  // This event concerns the whole keyboard rather than a window, so it is handled before the
  // lookup that drops unknown windows.
  if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
  const win::HWND hwnd = hwnd_of(event.xany.window);
  if (!hwnd) return;
  switch (event.type) {
    case Expose:
      // The count tells how many exposures of the series still follow; waiting for 0 puts the
      // frame once instead of once per area.
      if (event.xexpose.count == 0) put_frame(hwnd);
      break;
    case ClientMessage:
      if (static_cast<Atom>(event.xclient.data.l[0]) == XInternAtom(display_, "WM_DELETE_WINDOW", False))
        win::PostMessageW(hwnd, win::WM_SYSCOMMAND, win::SC_CLOSE, 0);
      break;
    case ConfigureNotify: configure_event(hwnd, event.xconfigure); break;
    case PropertyNotify: window_state_event(hwnd, event.xproperty); break;
    case KeyPress:
    case KeyRelease: key_event(hwnd, event.xkey); break;
    case ButtonPress:
    case ButtonRelease: button_event(event.xbutton); break;
    case MotionNotify: motion_event(event.xmotion); break;
    case LeaveNotify: leave_event(); break;
    case FocusIn:
    case FocusOut: focus_event(hwnd, event.xfocus); break;
    default: break;
  }
}

std::unique_ptr<win::Presenter> open_x11_presenter(const char* display_name) {
  XSetErrorHandler(ignore_protocol_error);
  Display* display = XOpenDisplay(display_name);
  if (!display) {
    const char* shown = display_name ? display_name : std::getenv("DISPLAY");
    std::fprintf(stderr, "kiv: cannot open the X display %s; running without a display\n", shown ? shown : "");
    return nullptr;
  }
  XSetIOErrorHandler(connection_lost);
  return std::make_unique<X11Presenter>(display);
}

namespace {

// Linking this file lets the layer open a display.
const bool maker_registered = (win::set_display_presenter_maker(open_x11_presenter), true);

}  // namespace

}  // namespace kiv::present
