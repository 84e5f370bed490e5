#pragma once
// Update regions and WM_PAINT. A window's update region is a Region in client coordinates. The queue makes WM_PAINT for visible windows with a non-empty region, parents before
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

using HRGN = Handle<struct RegionTag>;

enum : UINT {
  RDW_INVALIDATE = 0x0001,
  RDW_INTERNALPAINT = 0x0002,
  RDW_ERASE = 0x0004,
  RDW_VALIDATE = 0x0008,
  RDW_NOINTERNALPAINT = 0x0010,
  RDW_NOERASE = 0x0020,
  RDW_NOCHILDREN = 0x0040,
  RDW_ALLCHILDREN = 0x0080,
  RDW_UPDATENOW = 0x0100,
  RDW_ERASENOW = 0x0200,
  RDW_FRAME = 0x0400,
  RDW_NOFRAME = 0x0800,
};

// A parent without WS_CLIPCHILDREN also invalidates the visible children its area covers. A null region
// stands for the whole client area.
BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);
BOOL InvalidateRgn(HWND hwnd, HRGN region, BOOL erase);
BOOL ValidateRect(HWND hwnd, const RECT* rect);
BOOL ValidateRgn(HWND hwnd, HRGN region);
// A region stands in place of the rectangle. The children reached are those of a parent without
// WS_CLIPCHILDREN, every one with RDW_ALLCHILDREN, none with RDW_NOCHILDREN. RDW_UPDATENOW paints (and
// erases) them before returning, RDW_ERASENOW only erases; RDW_INTERNALPAINT asks for one WM_PAINT even with
// nothing invalid, RDW_NOINTERNALPAINT withdraws it. RDW_FRAME with RDW_INVALIDATE has the window's frame drawn
// again (WM_NCPAINT), at once with RDW_UPDATENOW, else with its next paint or when the loop is idle.
BOOL RedrawWindow(HWND hwnd, const RECT* rect, HRGN region, UINT flags);
// With `erase` set, a pending erase is done now (WM_ERASEBKGND), and the area stays invalid for WM_PAINT.
BOOL GetUpdateRect(HWND hwnd, RECT* rect, BOOL erase);
// Copies the update region into `region` and answers its kind (ERROR_REGION for a bad handle).
int GetUpdateRgn(HWND hwnd, HRGN region, BOOL erase);
BOOL UpdateWindow(HWND hwnd);
// BeginPaint's device context is clipped to the area it validated; EndPaint releases it. A paint (or erase) of
// a window without WS_CLIPCHILDREN covers its children's frames, which are therefore drawn again after it: a
// child's BeginPaint sends its WM_NCPAINT first, and what no paint reaches is drawn when the loop is idle.
HDC BeginPaint(HWND hwnd, PAINTSTRUCT* paint);
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint);

// The queue's side: the window whose WM_PAINT is next (filter as GetMessageW's), the earliest end of a
// paint hold, and the hold started after a WM_PAINT was dispatched.
HWND next_window_to_paint(HWND filter);
// The queue removed a window's WM_PAINT: an internal paint is given only once.
void paint_message_taken(HWND hwnd);
std::optional<uint64_t> next_paint_hold_end();
void after_paint_dispatched(HWND hwnd);

// After a move, resize, show or hide: a window shown, or resized under CS_HREDRAW / CS_VREDRAW, becomes
// wholly invalid; otherwise what a resize exposes does, and the parent gets back what the window uncovered.
struct Window;
void invalidate_after_move(Window& w, const RECT& old_window, const RECT& old_client, bool was_visible, UINT flags);

}  // namespace kiv::win
