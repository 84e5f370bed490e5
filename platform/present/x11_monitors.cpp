// The X11 presenter's monitors: XRandR's connected outputs (the primary first), else the whole screen, with the
// work area from _NET_WORKAREA and the DPI from KIV_DPI, else the Xft.dpi resource, else 96.
#include "platform/present/x11_monitors.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/present/x11_presenter.h"

namespace kiv::present {

namespace {

// KIV_DPI when it is a DPI, else 0.
unsigned dpi_from_environment() {
  const char* text = std::getenv("KIV_DPI");
  if (!text || !*text) return 0;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  // The whole text has to be a number in range: "120" gives 120, while "120dpi" and "30" give 0.
  return *end == 0 && value >= 48 && value <= 960 ? static_cast<unsigned>(value) : 0;
}

// A property of the root window as 32-bit items (longs, as Xlib hands them out); empty when absent.
std::vector<long> root_cardinals(Display* display, const char* name, Atom type) {
  Atom actual_type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::vector<long> out;
  // The length is counted in 32-bit units, so at most 1024 items come back, enough for 256
  // desktops of four numbers each.
  if (XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, name, False), 0, 1024, False, type,
                         &actual_type, &format, &count, &after, &data) == Success &&
      data && format == 32 && actual_type == type) {
    // A long takes 8 bytes on 64-bit Linux though the item has 32 bits, so the data must be
    // stepped through as longs.
    const long* items = reinterpret_cast<const long*>(data);
    out.assign(items, items + count);
  }
  if (data) XFree(data);
  return out;
}

// The root's RESOURCE_MANAGER text as it is now (XResourceManagerString keeps what it was at connection).
std::string current_resources(Display* display) {
  Atom actual_type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, "RESOURCE_MANAGER", False), 0,
                         1 << 20, False, XA_STRING, &actual_type, &format, &count, &after, &data) == Success &&
      data && format == 8)
    out.assign(reinterpret_cast<const char*>(data), count);
  if (data) XFree(data);
  return out;
}

unsigned display_dpi(Display* display) {
  if (const unsigned dpi = dpi_from_environment()) return dpi;
  if (const unsigned dpi = dpi_of_resources(current_resources(display).c_str())) return dpi;
  return 96;
}

std::vector<win::MonitorDesc> randr_monitors(Display* display, unsigned dpi) {
  std::vector<win::MonitorDesc> out;
  const Window root = DefaultRootWindow(display);
  XRRScreenResources* res = XRRGetScreenResourcesCurrent(display, root);
  if (!res) return out;
  const RROutput primary = XRRGetOutputPrimary(display, root);
  for (int i = 0; i < res->noutput; ++i) {
    XRROutputInfo* output = XRRGetOutputInfo(display, res, res->outputs[i]);
    if (!output) continue;
    // A connected output without a crtc is switched off and has no place on the screen.
    if (output->connection == RR_Connected && output->crtc) {
      if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(display, res, output->crtc)) {
        // Right and bottom are exclusive: a crtc at x 1920 with a width of 1280 spans 1920 to
        // 3200.
        win::MonitorDesc m{output->name, {crtc->x, crtc->y, crtc->x + int(crtc->width), crtc->y + int(crtc->height)}, dpi};
        // The primary monitor comes first, as the layer takes the first for the primary.
        if (res->outputs[i] == primary) out.insert(out.begin(), std::move(m));
        else out.push_back(std::move(m));
        XRRFreeCrtcInfo(crtc);
      }
    }
    XRRFreeOutputInfo(output);
  }
  XRRFreeScreenResources(res);
  return out;
}

bool is_root_property(Display* display, const XEvent& event, const char* name) {
  // Looking the atom up with True creates nothing; a name no client has interned yields None,
  // which no property event carries.
  return event.type == PropertyNotify && event.xproperty.window == DefaultRootWindow(display) &&
         event.xproperty.atom == XInternAtom(display, name, True);
}

}  // namespace

unsigned dpi_of_resources(const char* resources) {
  if (!resources) return 0;
  for (const char* line = resources; line && *line;) {
    const char* end = std::strchr(line, '\n');
    const std::string text(line, end ? size_t(end - line) : std::strlen(line));
    line = end ? end + 1 : nullptr;
    if (text.rfind("Xft.dpi:", 0) != 0) continue;
    // 8 is the length of "Xft.dpi:"; strtod skips the blanks after it and yields 0 for text that
    // is no number.
    const double dpi = std::strtod(text.c_str() + 8, nullptr);
    // Fractions are rounded, 109.6 to 110. The first matching line decides: out of range it gives
    // 0, and later lines are not tried.
    return dpi >= 48 && dpi <= 960 ? static_cast<unsigned>(dpi + 0.5) : 0;
  }
  return 0;
}

win::RECT net_work_area(Display* display) {
  const std::vector<long> areas = root_cardinals(display, "_NET_WORKAREA", XA_CARDINAL);
  const std::vector<long> current = root_cardinals(display, "_NET_CURRENT_DESKTOP", XA_CARDINAL);
  size_t desktop = current.empty() ? 0 : static_cast<size_t>(current[0]);
  if (areas.size() < 4) return {};
  // A desktop beyond the published sets falls back to the first: 4 values make one set, so desktop
  // 2 is read as desktop 0.
  if (desktop >= areas.size() / 4) desktop = 0;
  // Each desktop has x, y, width and height, so desktop 1 starts at item 4; the sums below turn
  // the sizes into edges.
  const long* a = &areas[desktop * 4];
  if (a[2] <= 0 || a[3] <= 0) return {};
  return {static_cast<win::LONG>(a[0]), static_cast<win::LONG>(a[1]), static_cast<win::LONG>(a[0] + a[2]),
          static_cast<win::LONG>(a[1] + a[3])};
}

std::vector<win::MonitorDesc> x11_monitors(Display* display, int randr_event_base) {
  const unsigned dpi = display_dpi(display);
  std::vector<win::MonitorDesc> out;
  if (randr_event_base >= 0) out = randr_monitors(display, dpi);
  // Reached without XRandR, and also when it lists no output that is on, so the result has at
  // least one monitor.
  if (out.empty()) {
    const int screen = DefaultScreen(display);
    out.push_back({"default", {0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)}, dpi});
  }
  // The layer keeps each monitor's part of it (all of the monitor when none of it is there).
  const win::RECT work = net_work_area(display);
  for (win::MonitorDesc& m : out) m.work = work;
  return out;
}

ScreenChange screen_change_of(Display* display, int randr_event_base, XEvent& event) {
  if (randr_event_base >= 0 &&
      (event.type == randr_event_base + RRScreenChangeNotify || event.type == randr_event_base + RRNotify)) {
    // Xlib keeps its own copy of the screen size and renews it through this call; without it
    // DisplayWidth and DisplayHeight in x11_monitors would go on returning the old size.
    XRRUpdateConfiguration(&event);
    return ScreenChange::layout;
  }
  // The resource text may carry a new DPI, which is part of each monitor's description, so this
  // counts as a layout change.
  if (is_root_property(display, event, "RESOURCE_MANAGER")) return ScreenChange::layout;
  if (is_root_property(display, event, "_NET_WORKAREA") || is_root_property(display, event, "_NET_CURRENT_DESKTOP"))
    return ScreenChange::work_area;
  return ScreenChange::none;
}

bool foreign_window_at(Display* display, const std::vector<Window>& ours, int x, int y) {
  // Down from the root through the topmost mapped window at the point: a window manager's frame holds ours.
  const Window root = DefaultRootWindow(display);
  Window at = None;
  int cx, cy;
  if (!XTranslateCoordinates(display, root, root, x, y, &cx, &cy, &at) || at == None) return false;
  // Ours is looked for before going deeper, so a frame around one of our windows is passed through
  // until the window itself turns up. Eight levels bound the walk, as each one costs a round trip
  // to the server.
  for (int depth = 0; depth < 8; ++depth) {
    if (std::find(ours.begin(), ours.end(), at) != ours.end()) return false;
    Window below = None;
    if (!XTranslateCoordinates(display, root, at, x, y, &cx, &cy, &below) || below == None) break;
    at = below;
  }
  return true;
}

unsigned screen_bits_per_pixel(Display* display) {
  const int depth = DefaultDepth(display, DefaultScreen(display));
  int count = 0;
  XPixmapFormatValues* formats = XListPixmapFormats(display, &count);
  // Depth and storage differ: depth 24 is commonly stored in 32 bits. The depth itself stands in
  // when no format matches.
  unsigned bits = static_cast<unsigned>(depth);
  for (int i = 0; i < count; ++i)
    if (formats[i].depth == depth) bits = static_cast<unsigned>(formats[i].bits_per_pixel);
  if (formats) XFree(formats);
  return bits;
}

std::vector<win::MonitorDesc> X11Presenter::monitors() { return x11_monitors(display_, randr_event_base_); }

win::UINT X11Presenter::bits_per_pixel() const { return screen_bits_per_pixel(display_); }

}  // namespace kiv::present
