// The X11 presenter's monitors: XRandR's connected outputs (the primary first), else the whole screen, with the
// DPI from KIV_DPI, else the Xft.dpi resource, else 96.
#include <X11/extensions/Xrandr.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/present/x11_presenter.h"

namespace kiv::present {

namespace {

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

}  // namespace kiv::present
