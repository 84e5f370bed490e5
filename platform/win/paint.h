#pragma once
// Update regions and WM_PAINT. A window's update region is a list of disjoint rectangles in client
// coordinates. The queue makes WM_PAINT for visible windows with a non-empty region, parents before
// children, after posted messages, input and the quit and before timers; BeginPaint erases (WM_ERASEBKGND)
// when an erase is pending and validates. A WM_PAINT whose procedure leaves the region invalid comes again
// 16 ms later, not at once.

#include <cstdint>
#include <optional>

#include "platform/win/types.h"

namespace kiv::win {

struct PAINTSTRUCT {
  HDC hdc;
  BOOL fErase = FALSE;
  RECT rcPaint;
  BOOL fRestore = FALSE;
  BOOL fIncUpdate = FALSE;
  BYTE rgbReserved[32] = {};
};

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);
BOOL ValidateRect(HWND hwnd, const RECT* rect);
BOOL GetUpdateRect(HWND hwnd, RECT* rect, BOOL erase);
BOOL UpdateWindow(HWND hwnd);
// The device context comes with the drawing layer; until then BeginPaint answers a null HDC.
HDC BeginPaint(HWND hwnd, PAINTSTRUCT* paint);
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint);

// The queue's side: the window whose WM_PAINT is next (filter as GetMessageW's), the earliest end of a
// paint hold, and the hold started after a WM_PAINT was dispatched.
HWND next_window_to_paint(HWND filter);
std::optional<uint64_t> next_paint_hold_end();
void after_paint_dispatched(HWND hwnd);

}  // namespace kiv::win
