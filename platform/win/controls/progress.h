#pragma once
// The "msctls_progress32" class: a bar filled from its start to the position's share of the range, left to
// right, or bottom to top with PBS_VERTICAL. The position stays within the range; PBM_STEPIT past the end
// starts over from the beginning.

#include "platform/win/types.h"

namespace kiv::win {

inline constexpr DWORD PBS_SMOOTH = 0x01;
inline constexpr DWORD PBS_VERTICAL = 0x04;
inline constexpr DWORD PBS_MARQUEE = 0x08;

enum : UINT {
  PBM_SETRANGE = 0x0401,  // lParam: min in the low word, max in the high; answers the old range alike
  PBM_SETPOS = 0x0402,    // answers the old position
  PBM_DELTAPOS = 0x0403,  // answers the old position
  PBM_SETSTEP = 0x0404,   // answers the old step
  PBM_STEPIT = 0x0405,    // answers the old position
  PBM_SETRANGE32 = 0x0406,
  PBM_GETRANGE = 0x0407,  // wParam TRUE: the low limit, else the high; lParam a PBRANGE filled when given
  PBM_GETPOS = 0x0408,
  PBM_SETBARCOLOR = 0x0409,
  PBM_SETMARQUEE = 0x040A,
  PBM_GETSTEP = 0x040D,
  PBM_GETBKCOLOR = 0x040E,
  PBM_GETBARCOLOR = 0x040F,
  PBM_SETSTATE = 0x0410,
  PBM_GETSTATE = 0x0411,
  PBM_SETBKCOLOR = 0x2001,
};

enum : int { PBST_NORMAL = 1, PBST_ERROR = 2, PBST_PAUSED = 3 };
inline constexpr COLORREF CLR_DEFAULT = 0xFF000000;

struct PBRANGE {
  int iLow = 0;
  int iHigh = 0;
};

LRESULT progress_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

}  // namespace kiv::win
