#pragma once
// The X11 presenter's monitors and the screen around them: XRandR's outputs, the work area of _NET_WORKAREA,
// the DPI of Xft.dpi, which root-window events change them, and what lies on the screen at a point.

#include <X11/Xlib.h>

#include <string>
#include <vector>

#include "platform/win/presenter.h"

namespace kiv::present {

// The DPI in an X resource text's Xft.dpi line, else 0.
unsigned dpi_of_resources(const char* resources);

// The monitors of the display: XRandR's connected outputs with a mode (the primary first; `randr_event_base`
// below 0 when the server lacks the extension), else the whole screen; each with the work area of
// _NET_WORKAREA clipped to it and the DPI of KIV_DPI, else of the root's current RESOURCE_MANAGER text, else 96.
std::vector<win::MonitorDesc> x11_monitors(Display* display, int randr_event_base);

// The current desktop's work area from the root's _NET_WORKAREA (empty without one).
win::RECT net_work_area(Display* display);

// What an event on the root window changed for the layer.
enum class ScreenChange { none, layout, work_area };
ScreenChange screen_change_of(Display* display, int randr_event_base, XEvent& event);

// Whether the topmost window at a root point belongs to another client: none of `ours` is it or inside it.
bool foreign_window_at(Display* display, const std::vector<Window>& ours, int x, int y);

// An area of the root window's pixels as an opaque ARGB32 surface of its size (null when they cannot be read).
cairo_surface_t* root_pixels(Display* display, const win::RECT& area);

// Bits per pixel of the default screen's depth in images.
unsigned screen_bits_per_pixel(Display* display);

}  // namespace kiv::present
