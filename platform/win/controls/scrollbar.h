#pragma once
// Scroll bars: the "SCROLLBAR" control (SBS_HORZ, SBS_VERT) and the bars a window's WS_HSCROLL / WS_VSCROLL
// put in its non-client area (17 px at 96 DPI, beside and below the client area).
//
// Each bar has a range (min .. max), a page and a position kept within min .. max - max(page - 1, 0). A window
// bar whose range fits in its page is hidden, or disabled when SIF_DISABLENOSCROLL asks for that.
//
// A bar never moves itself: it tells its owner what the user did and the owner sets the position. A press on
// an arrow sends SB_LINEUP / SB_LINEDOWN, on the track SB_PAGEUP / SB_PAGEDOWN, repeated while the button is
// held over the same part (the first repeat after 500 ms, then every 50 ms, on the layer's clock); dragging the
// thumb sends SB_THUMBTRACK with the position (16 bits in the high word of wParam, whole through
// SIF_TRACKPOS), the release SB_THUMBPOSITION; every action ends with SB_ENDSCROLL. The messages are
// WM_HSCROLL / WM_VSCROLL, to the parent with lParam the control, or to the window itself with lParam 0.
// Window bars follow the mouse by capture: the window's DefWindowProcW must see its mouse messages while one
// is tracked.

#include "platform/win/types.h"

namespace kiv::win {

enum : int { SB_HORZ = 0, SB_VERT = 1, SB_CTL = 2, SB_BOTH = 3 };

enum : WORD {
  SB_LINEUP = 0,
  SB_LINELEFT = 0,
  SB_LINEDOWN = 1,
  SB_LINERIGHT = 1,
  SB_PAGEUP = 2,
  SB_PAGELEFT = 2,
  SB_PAGEDOWN = 3,
  SB_PAGERIGHT = 3,
  SB_THUMBPOSITION = 4,
  SB_THUMBTRACK = 5,
  SB_TOP = 6,
  SB_LEFT = 6,
  SB_BOTTOM = 7,
  SB_RIGHT = 7,
  SB_ENDSCROLL = 8,
};

enum : UINT {
  SIF_RANGE = 0x0001,
  SIF_PAGE = 0x0002,
  SIF_POS = 0x0004,
  SIF_DISABLENOSCROLL = 0x0008,
  SIF_TRACKPOS = 0x0010,
  SIF_ALL = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_TRACKPOS,
};

inline constexpr DWORD SBS_HORZ = 0x0000;
inline constexpr DWORD SBS_VERT = 0x0001;

enum : UINT {
  ESB_ENABLE_BOTH = 0x0000,
  ESB_DISABLE_LEFT = 0x0001,
  ESB_DISABLE_UP = 0x0001,
  ESB_DISABLE_RIGHT = 0x0002,
  ESB_DISABLE_DOWN = 0x0002,
  ESB_DISABLE_BOTH = 0x0003,
};

enum : UINT {
  SBM_SETPOS = 0x00E0,
  SBM_GETPOS = 0x00E1,
  SBM_SETRANGE = 0x00E2,
  SBM_GETRANGE = 0x00E3,
  SBM_ENABLE_ARROWS = 0x00E4,
  SBM_SETRANGEREDRAW = 0x00E6,
  SBM_SETSCROLLINFO = 0x00E9,
  SBM_GETSCROLLINFO = 0x00EA,
};

struct SCROLLINFO {
  UINT cbSize = sizeof(SCROLLINFO);
  UINT fMask = 0;
  int nMin = 0;
  int nMax = 0;
  UINT nPage = 0;
  int nPos = 0;
  int nTrackPos = 0;
};

// Answers the position after the change.
int SetScrollInfo(HWND hwnd, int bar, const SCROLLINFO* info, BOOL redraw);
BOOL GetScrollInfo(HWND hwnd, int bar, SCROLLINFO* info);
// Answers the previous position.
int SetScrollPos(HWND hwnd, int bar, int pos, BOOL redraw);
int GetScrollPos(HWND hwnd, int bar);
BOOL SetScrollRange(HWND hwnd, int bar, int min, int max, BOOL redraw);
BOOL GetScrollRange(HWND hwnd, int bar, int* min, int* max);
BOOL ShowScrollBar(HWND hwnd, int bar, BOOL show);
BOOL EnableScrollBar(HWND hwnd, UINT bar, UINT arrows);

LRESULT scrollbar_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

// The frame's share: draws the window's bars (and the corner between two) into its window DC; `client` is
// the client area in window coordinates.
void draw_window_scroll_bars(HWND hwnd, HDC dc, const RECT& client);
// DefWindowProcW's share: presses on a window bar and the tracking that follows; answers whether it took
// the message.
bool default_scroll_bar_message(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam, LRESULT* answer);

}  // namespace kiv::win
