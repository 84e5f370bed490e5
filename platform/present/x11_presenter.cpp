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
  _exit(1);
}

void hand_over_at_exit() {
  if (active) active->x11_clipboard().hand_over_to_manager();
}

}  // namespace

X11Presenter::X11Presenter(Display* display) : display_(display), clipboard_(display) {
  queued_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  clipboard_.set_queued_fd(queued_fd_);
  int error_base;
  if (XRRQueryExtension(display_, &randr_event_base_, &error_base))
    XRRSelectInput(display_, DefaultRootWindow(display_), RRScreenChangeNotifyMask);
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
  if (!registered) std::atexit(hand_over_at_exit);
  registered = true;
}

X11Presenter::~X11Presenter() {
  if (active == this) active = nullptr;
  close(queued_fd_);
}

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
  bool display_change = false;
  while (XPending(display_)) {
    XEvent event;
    XNextEvent(display_, &event);
    if (XFilterEvent(&event, None)) continue;  // the input method's (dead keys, compose)
    if (clipboard_.handle_event(event)) continue;
    dispatch(event);
    if (randr_event_base_ >= 0 && event.type == randr_event_base_ + RRScreenChangeNotify) {
      XRRUpdateConfiguration(&event);
      display_change = true;
    } else if (event.type == PropertyNotify && event.xproperty.window == DefaultRootWindow(display_)) {
      char* name = XGetAtomName(display_, event.xproperty.atom);
      if (name && (std::strcmp(name, "RESOURCE_MANAGER") == 0 || std::strcmp(name, "_NET_WORKAREA") == 0))
        display_change = true;
      if (name) XFree(name);
    }
  }
  if (display_change) win::display_changed();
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

void X11Presenter::set_title(win::HWND hwnd, Window x) {
  std::u16string text(static_cast<size_t>(std::max(0, win::GetWindowTextLengthW(hwnd))) + 1, u'\0');
  text.resize(static_cast<size_t>(std::max(0, win::GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size())))));
  const std::string utf8 = win::to_utf8(text);
  Xutf8SetWMProperties(display_, x, utf8.c_str(), utf8.c_str(), nullptr, 0, nullptr, nullptr, nullptr);
  XChangeProperty(display_, x, XInternAtom(display_, "_NET_WM_NAME", False), XInternAtom(display_, "UTF8_STRING", False),
                  8, PropModeReplace, reinterpret_cast<const unsigned char*>(utf8.data()), static_cast<int>(utf8.size()));
}

void X11Presenter::create_window(win::HWND hwnd) {
  win::RECT r{};
  win::GetWindowRect(hwnd, &r);
  const auto ex_style = static_cast<uint32_t>(win::GetWindowLongW(hwnd, win::GWL_EXSTYLE));
  // The layer's own popups (tool windows kept on top) are placed by it, not by a window manager.
  const bool popup = (ex_style & win::WS_EX_TOOLWINDOW) && (ex_style & win::WS_EX_TOPMOST);
  XSetWindowAttributes a{};
  a.override_redirect = popup;
  a.background_pixmap = None;
  a.event_mask = ExposureMask | KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                 PointerMotionMask | LeaveWindowMask | FocusChangeMask | StructureNotifyMask;
  const int w = std::max(1, int(r.right - r.left)), h = std::max(1, int(r.bottom - r.top));
  const Window x = XCreateWindow(display_, DefaultRootWindow(display_), r.left, r.top, unsigned(w), unsigned(h), 0,
                                 CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask | CWBackPixmap, &a);
  TopLevel& top = windows_[hwnd.value];
  top.x = x;
  top.placed = r;
  XClassHint class_hint{const_cast<char*>("kiv"), const_cast<char*>("kiv")};
  XSetClassHint(display_, x, &class_hint);
  XSizeHints size{};
  size.flags = USPosition | PPosition;
  size.x = r.left;
  size.y = r.top;
  XSetWMNormalHints(display_, x, &size);
  Atom delete_window = XInternAtom(display_, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(display_, x, &delete_window, 1);
  const long pid = getpid();
  XChangeProperty(display_, x, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  // No decorations: the layer draws the frame itself.
  const long motif[5] = {2, 0, 0, 0, 0};
  const Atom motif_atom = XInternAtom(display_, "_MOTIF_WM_HINTS", False);
  XChangeProperty(display_, x, motif_atom, motif_atom, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(motif), 5);
  const win::HWND owner = win::GetWindow(hwnd, win::GW_OWNER);
  const Window owner_x = x_window_of(owner);
  if (owner_x != None) XSetTransientForHint(display_, x, owner_x);
  const char* type = popup ? "_NET_WM_WINDOW_TYPE_POPUP_MENU" : owner_x != None ? "_NET_WM_WINDOW_TYPE_DIALOG" : "_NET_WM_WINDOW_TYPE_NORMAL";
  const long type_atom = static_cast<long>(XInternAtom(display_, type, False));
  XChangeProperty(display_, x, XInternAtom(display_, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&type_atom), 1);
  set_title(hwnd, x);
  if (input_method_)
    top.input_context = XCreateIC(input_method_, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, x,
                                  XNFocusWindow, x, nullptr);
}

void X11Presenter::top_level_changed(win::HWND hwnd, win::TopLevelChange change) {
  using win::TopLevelChange;
  if (change == TopLevelChange::created) {
    create_window(hwnd);
  } else if (auto it = windows_.find(hwnd.value); it != windows_.end()) {
    TopLevel& top = it->second;
    switch (change) {
      case TopLevelChange::destroyed:
        if (top.input_context) XDestroyIC(top.input_context);
        XDestroyWindow(display_, top.x);
        windows_.erase(it);
        break;
      case TopLevelChange::shown: XMapRaised(display_, top.x); break;
      case TopLevelChange::hidden: XUnmapWindow(display_, top.x); break;
      case TopLevelChange::moved: {
        win::RECT r{};
        win::GetWindowRect(hwnd, &r);
        top.placed = r;
        XMoveResizeWindow(display_, top.x, r.left, r.top, unsigned(std::max(1, int(r.right - r.left))),
                          unsigned(std::max(1, int(r.bottom - r.top))));
        break;
      }
      case TopLevelChange::text: set_title(hwnd, top.x); break;
      default: break;
    }
  }
  XFlush(display_);
}

void X11Presenter::put_frame(win::HWND hwnd) {
  const Window x = x_window_of(hwnd);
  if (x == None) return;
  cairo_surface_t* surface = win::compose_window(hwnd, true, false);
  if (!surface) return;
  cairo_surface_flush(surface);
  const int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
  XImage* image = XCreateImage(display_, DefaultVisual(display_, DefaultScreen(display_)), 24, ZPixmap, 0,
                               reinterpret_cast<char*>(cairo_image_surface_get_data(surface)), unsigned(w), unsigned(h), 32,
                               cairo_image_surface_get_stride(surface));
  if (image) {
    XPutImage(display_, x, gc_, image, 0, 0, 0, 0, unsigned(w), unsigned(h));
    image->data = nullptr;  // the surface's pixels
    XDestroyImage(image);
  }
  cairo_surface_destroy(surface);
  XFlush(display_);
}

void X11Presenter::frame_changed(win::HWND hwnd) { put_frame(hwnd); }

void X11Presenter::configure_event(win::HWND hwnd, const XConfigureEvent& configure) {
  auto it = windows_.find(hwnd.value);
  if (it == windows_.end()) return;
  int x = configure.x, y = configure.y;
  if (!configure.send_event) {  // a real event is relative to the parent a window manager may have added
    Window child;
    XTranslateCoordinates(display_, configure.window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
  }
  const win::RECT r{x, y, x + configure.width, y + configure.height};
  const win::RECT& placed = it->second.placed;
  if (r.left == placed.left && r.top == placed.top && r.right == placed.right && r.bottom == placed.bottom) return;
  it->second.placed = r;
  win::SetWindowPos(hwnd, win::HWND(), x, y, configure.width, configure.height, win::SWP_NOZORDER | win::SWP_NOACTIVATE);
}

void X11Presenter::dispatch(XEvent& event) {
  const win::HWND hwnd = hwnd_of(event.xany.window);
  if (!hwnd) return;
  switch (event.type) {
    case Expose:
      if (event.xexpose.count == 0) put_frame(hwnd);
      break;
    case ClientMessage:
      if (static_cast<Atom>(event.xclient.data.l[0]) == XInternAtom(display_, "WM_DELETE_WINDOW", False))
        win::PostMessageW(hwnd, win::WM_SYSCOMMAND, win::SC_CLOSE, 0);
      break;
    case ConfigureNotify: configure_event(hwnd, event.xconfigure); break;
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
