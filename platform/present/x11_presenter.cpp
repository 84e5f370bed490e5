#include "platform/present/x11_presenter.h"

#include <X11/extensions/Xrandr.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/win/monitors.h"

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

// KIV_DPI when it is a DPI, else 0.
unsigned dpi_from_environment() {
  const char* text = std::getenv("KIV_DPI");
  if (!text || !*text) return 0;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  return *end == 0 && value >= 48 && value <= 960 ? static_cast<unsigned>(value) : 0;
}

}  // namespace

unsigned dpi_of_resources(const char* resources) {
  if (!resources) return 0;
  for (const char* line = resources; line && *line;) {
    const char* end = std::strchr(line, '\n');
    const std::string text(line, end ? size_t(end - line) : std::strlen(line));
    line = end ? end + 1 : nullptr;
    if (text.rfind("Xft.dpi:", 0) != 0) continue;
    const double dpi = std::strtod(text.c_str() + 8, nullptr);
    return dpi >= 48 && dpi <= 960 ? static_cast<unsigned>(dpi + 0.5) : 0;
  }
  return 0;
}

X11Presenter::X11Presenter(Display* display) : display_(display), clipboard_(display) {
  queued_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  clipboard_.set_queued_fd(queued_fd_);
  int error_base;
  if (XRRQueryExtension(display_, &randr_event_base_, &error_base))
    XRRSelectInput(display_, DefaultRootWindow(display_), RRScreenChangeNotifyMask);
  else
    randr_event_base_ = -1;
  XSelectInput(display_, DefaultRootWindow(display_), PropertyChangeMask);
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

std::vector<win::MonitorDesc> X11Presenter::monitors() {
  unsigned dpi = dpi_from_environment();
  if (!dpi) dpi = dpi_of_resources(XResourceManagerString(display_));
  if (!dpi) dpi = 96;
  std::vector<win::MonitorDesc> out;
  const Window root = DefaultRootWindow(display_);
  if (randr_event_base_ >= 0) {
    if (XRRScreenResources* res = XRRGetScreenResourcesCurrent(display_, root)) {
      const RROutput primary = XRRGetOutputPrimary(display_, root);
      for (int i = 0; i < res->noutput; ++i) {
        XRROutputInfo* output = XRRGetOutputInfo(display_, res, res->outputs[i]);
        if (!output) continue;
        if (output->connection == RR_Connected && output->crtc) {
          if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(display_, res, output->crtc)) {
            win::MonitorDesc m{output->name,
                               {crtc->x, crtc->y, crtc->x + int(crtc->width), crtc->y + int(crtc->height)},
                               dpi};
            // The primary monitor comes first, as the layer takes the first for the primary.
            if (res->outputs[i] == primary) out.insert(out.begin(), std::move(m));
            else out.push_back(std::move(m));
            XRRFreeCrtcInfo(crtc);
          }
        }
        XRRFreeOutputInfo(output);
      }
      XRRFreeScreenResources(res);
    }
  }
  if (out.empty()) {
    const int screen = DefaultScreen(display_);
    out.push_back({"default", {0, 0, DisplayWidth(display_, screen), DisplayHeight(display_, screen)}, dpi});
  }
  return out;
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
    if (clipboard_.handle_event(event)) continue;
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
