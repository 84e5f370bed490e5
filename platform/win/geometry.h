#pragma once
// Window rectangles, moves and resizes, and the frame that surrounds a client area.
//
// A window keeps its window and client rectangles in its parent's client coordinates (the screen for a
// top-level window). SetWindowPos sends WM_WINDOWPOSCHANGING (DefWindowProcW applies the WM_GETMINMAXINFO
// limits there), WM_NCCALCSIZE when the size or frame changes, and WM_WINDOWPOSCHANGED, whose default
// processing sends WM_SIZE and WM_MOVE for a client area that changed size or place. A DeferWindowPos batch
// moves every window before the first WM_WINDOWPOSCHANGED. AdjustWindowRectEx and WM_NCCALCSIZE use one
// frame table (metrics.h).

#include "platform/win/types.h"

namespace kiv::win {

BOOL GetWindowRect(HWND hwnd, RECT* rect);
BOOL GetClientRect(HWND hwnd, RECT* rect);
BOOL ScreenToClient(HWND hwnd, POINT* point);
BOOL ClientToScreen(HWND hwnd, POINT* point);
// Answers the offset added (x in the low 16 bits, y in the high 16), 0 on failure.
int MapWindowPoints(HWND from, HWND to, POINT* points, UINT count);

BOOL SetWindowPos(HWND hwnd, HWND insert_after, int x, int y, int cx, int cy, UINT flags);
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);
BOOL BringWindowToTop(HWND hwnd);

HDWP BeginDeferWindowPos(int count);
HDWP DeferWindowPos(HDWP batch, HWND hwnd, HWND insert_after, int x, int y, int cx, int cy, UINT flags);
BOOL EndDeferWindowPos(HDWP batch);

// Grows a client rectangle to the window rectangle of that style: at the system DPI, or at `dpi`.
BOOL AdjustWindowRectEx(RECT* rect, DWORD style, BOOL menu, DWORD ex_style);
BOOL AdjustWindowRectExForDpi(RECT* rect, DWORD style, BOOL menu, DWORD ex_style, UINT dpi);

}  // namespace kiv::win
