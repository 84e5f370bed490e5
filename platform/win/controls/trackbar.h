#pragma once
// The "msctls_trackbar32" class: a thumb on a channel, horizontal (minimum at the left) or vertical with TBS_VERT
// (minimum at the top). Unlike a scroll bar, a trackbar moves itself: a click on the channel pages the thumb
// toward the click (again after 500 ms held, then every 50 ms, until the thumb reaches the pointer), a drag
// moves it with the pointer, the keys step it (Up and Left decrease, Down and Right increase; TBS_DOWNISLEFT
// pairs Down with Left instead: Down decreases, Up increases). After it has moved it sends its parent
// WM_HSCROLL or WM_VSCROLL with a TB_ code (the position in the high word for TB_THUMBTRACK and
// TB_THUMBPOSITION) and itself in lParam. Each action ends with TB_ENDTRACK. The page is a fifth of the range
// unless TBM_SETPAGESIZE set one.

#include "platform/win/types.h"

namespace kiv::win {

inline constexpr DWORD TBS_AUTOTICKS = 0x0001;
inline constexpr DWORD TBS_HORZ = 0x0000;
inline constexpr DWORD TBS_VERT = 0x0002;
inline constexpr DWORD TBS_TOP = 0x0004;
inline constexpr DWORD TBS_LEFT = 0x0004;
inline constexpr DWORD TBS_BOTTOM = 0x0000;
inline constexpr DWORD TBS_RIGHT = 0x0000;
inline constexpr DWORD TBS_BOTH = 0x0008;
inline constexpr DWORD TBS_NOTICKS = 0x0010;
inline constexpr DWORD TBS_ENABLESELRANGE = 0x0020;
inline constexpr DWORD TBS_FIXEDLENGTH = 0x0040;
inline constexpr DWORD TBS_NOTHUMB = 0x0080;
inline constexpr DWORD TBS_REVERSED = 0x0200;
inline constexpr DWORD TBS_DOWNISLEFT = 0x0400;

enum : UINT {
  TBM_GETPOS = 0x0400,
  TBM_GETRANGEMIN = 0x0401,
  TBM_GETRANGEMAX = 0x0402,
  TBM_SETPOS = 0x0405,       // wParam: redraw; lParam: the position (kept within the range)
  TBM_SETRANGE = 0x0406,     // wParam: redraw; lParam: min in the low word, max in the high
  TBM_SETRANGEMIN = 0x0407,
  TBM_SETRANGEMAX = 0x0408,
  TBM_SETTICFREQ = 0x0414,
  TBM_SETPAGESIZE = 0x0415,  // answers the old page
  TBM_GETPAGESIZE = 0x0416,
  TBM_SETLINESIZE = 0x0417,  // answers the old line
  TBM_GETLINESIZE = 0x0418,
  TBM_GETTHUMBRECT = 0x0419,
  TBM_GETCHANNELRECT = 0x041A,
};

enum : WORD {
  TB_LINEUP = 0,
  TB_LINEDOWN = 1,
  TB_PAGEUP = 2,
  TB_PAGEDOWN = 3,
  TB_THUMBPOSITION = 4,
  TB_THUMBTRACK = 5,
  TB_TOP = 6,
  TB_BOTTOM = 7,
  TB_ENDTRACK = 8,
};

LRESULT trackbar_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

}  // namespace kiv::win
