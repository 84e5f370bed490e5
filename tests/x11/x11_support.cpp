/*
 * Gives the X11 tests their presenter, a message pump and icons made from pixels. Both pumps
 * repeat one round with a 5 ms sleep: the played client acts, the connection is synced, X events
 * become messages, these are dispatched, and idle work runs if asked for. One pump ends after a
 * quiet stretch, the other on a condition or after two seconds.
 */
#include <gtest/gtest.h>  // before Xlib, whose None macro would rename gtest's

#include "tests/x11/x11_support.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "platform/win/compositor.h"
#include "platform/win/gdiplus.h"
#include "platform/win/keys.h"
#include "platform/win/layer.h"
#include "platform/win/presenter.h"
#include "platform/win/queue.h"

namespace kiv::present::x11_test {

std::function<void()> also_serve;

X11Presenter& x11() {
  auto* p = dynamic_cast<X11Presenter*>(&win::presenter());
  if (!p) {
    ADD_FAILURE() << "the layer did not choose the X11 presenter";
    std::abort();
  }
  return *p;
}

Display* display() { return x11().display(); }

bool dispatch_waiting() {
  win::MSG m;
  bool any = false;
  while (win::PeekMessageW(&m, win::HWND(), 0, 0, win::PM_REMOVE)) {
    win::TranslateMessage(&m);
    win::DispatchMessageW(&m);
    any = true;
  }
  return any;
}

namespace {

// One round of the pump; answers whether a message was dispatched.
bool serve_round(Idle idle) {
  if (also_serve) also_serve();
  // The round trip brings in the events the server has already sent, including those the played
  // client just caused, so serve_events finds them in this round.
  XSync(display(), False);
  x11().serve_events();
  const bool any = dispatch_waiting();
  if (idle == Idle::run) win::layer_idle();
  return any;
}

}  // namespace

void pump_quietly(int quiet_ms, Idle idle) {
  auto last = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - last < std::chrono::milliseconds(quiet_ms)) {
    // A dispatched message restarts the quiet time; X events that lead to no message do not.
    if (serve_round(idle)) last = std::chrono::steady_clock::now();
    usleep(5000);
  }
}

bool pump_until(const std::function<bool()>& done, Idle idle) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < end) {
    serve_round(idle);
    if (done()) return true;
    usleep(5000);
  }
  return false;
}

win::HICON icon_from_pixels(int width, int height, const uint32_t* straight) {
  win::GpBitmap* bitmap = nullptr;
  win::HICON icon{};
  const auto pixels = reinterpret_cast<win::BYTE*>(const_cast<uint32_t*>(straight));
  EXPECT_EQ(win::GdipCreateBitmapFromScan0(width, height, width * 4, win::PixelFormat32bppARGB, pixels, &bitmap),
            win::Ok);
  if (!bitmap) return icon;
  EXPECT_EQ(win::GdipCreateHICONFromBitmap(bitmap, &icon), win::Ok);
  // The icon outlives the bitmap it was made from, and the caller destroys it.
  win::GdipDisposeImage(bitmap);
  return icon;
}

}  // namespace kiv::present::x11_test
