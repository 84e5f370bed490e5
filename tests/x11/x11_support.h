#pragma once
// What the X11 test programs share: the presenter the layer chose, and the message pump a program's loop would
// run (the X events, every message waiting and, where a test wants the pixels on screen, the layer's idle work).

#include <X11/Xlib.h>

#include <functional>

#include "platform/present/x11_presenter.h"
#include "platform/win/handles.h"

namespace kiv::present::x11_test {

// The layer's presenter; a test that finds another fails and stops, since nothing after it would mean anything.
X11Presenter& x11();
Display* display();

// Takes every message waiting, as a program's loop does; answers whether there was any.
bool dispatch_waiting();

// Whether a pump also does what a waiting GetMessageW does when idle: paint, and put new pixels on the X windows.
enum class Idle { skip, run };

// Another client of the display that a test plays (a window manager), served first in each round of a pump.
extern std::function<void()> also_serve;

// Serves X and the layer's queue until nothing arrives for `quiet_ms`.
void pump_quietly(int quiet_ms, Idle idle);
// Serves X and the layer's queue until `done` holds or two seconds pass; answers whether it held.
bool pump_until(const std::function<bool()>& done, Idle idle);

// An icon (usable as a cursor) of `width` x `height` straight ARGB pixels, made through GDI+, which the caller
// has started; a null handle, with the test marked failed, when GDI+ refuses.
win::HICON icon_from_pixels(int width, int height, const uint32_t* straight);

}  // namespace kiv::present::x11_test
