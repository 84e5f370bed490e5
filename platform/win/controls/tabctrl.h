#pragma once
// The "SysTabControl32" control: one row of text tabs over a body framed in COLOR_WINDOW, scroll arrows at the
// right when the row overflows. A click, the arrow keys and Ctrl+Tab (Ctrl+Shift+Tab back) select as the user
// does: TCN_SELCHANGING first (an answer of TRUE keeps the old tab), then the change and TCN_SELCHANGE, by
// WM_NOTIFY. TCM_SETCURFOCUS takes that same path; TCM_SETCURSEL selects silently.
//
// TCM_ADJUSTRECT's display area lies inside the body's frame so that, at 96 DPI, moving its corner by
// (-3, -1) and growing it by (4, 3) gives exactly the inside of the frame drawn: the frame is one pixel on the
// left and top, three on the right and two at the bottom (a line and its shadow).

#include "platform/win/types.h"

namespace kiv::win {

enum : UINT {
  TCM_GETITEMCOUNT = 0x1304,
  TCM_DELETEITEM = 0x1308,
  TCM_DELETEALLITEMS = 0x1309,
  TCM_GETITEMRECT = 0x130A,
  TCM_GETCURSEL = 0x130B,
  TCM_SETCURSEL = 0x130C,
  TCM_HITTEST = 0x130D,
  TCM_SETITEMEXTRA = 0x130E,
  TCM_ADJUSTRECT = 0x1328,
  TCM_SETITEMSIZE = 0x1329,
  TCM_SETPADDING = 0x132B,
  TCM_GETROWCOUNT = 0x132C,
  TCM_GETCURFOCUS = 0x132F,
  TCM_SETCURFOCUS = 0x1330,
  TCM_GETITEMW = 0x133C,
  TCM_SETITEMW = 0x133D,
  TCM_INSERTITEMW = 0x133E,
};

enum : UINT { TCIF_TEXT = 0x0001, TCIF_IMAGE = 0x0002, TCIF_PARAM = 0x0008, TCIF_STATE = 0x0010 };
enum : UINT { TCHT_NOWHERE = 0x0001, TCHT_ONITEMICON = 0x0002, TCHT_ONITEMLABEL = 0x0004, TCHT_ONITEM = 0x0006 };

enum : UINT {
  TCN_KEYDOWN = static_cast<UINT>(-550),
  TCN_SELCHANGE = static_cast<UINT>(-551),
  TCN_SELCHANGING = static_cast<UINT>(-552),
};

struct TCITEMW {
  UINT mask = 0;
  DWORD dwState = 0;
  DWORD dwStateMask = 0;
  LPWSTR pszText = nullptr;
  int cchTextMax = 0;
  int iImage = -1;
  LPARAM lParam = 0;
};

struct TCHITTESTINFO {
  POINT pt;
  UINT flags = 0;
};

LRESULT tabctrl_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

// The first tab shown when the row overflows (tests and painting).
int tabctrl_first_shown(HWND tabs);

}  // namespace kiv::win
