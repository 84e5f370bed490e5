#pragma once
// The "ListBox" control: one selection, strings with item data, vertical and horizontal scrolling, and the
// "ComboLBox" popup that a combo box drops (the same control, telling its combo instead of its parent).
//
// Notifications go to the parent by WM_COMMAND: LBN_SELCHANGE, LBN_DBLCLK and LBN_SELCANCEL only with
// LBS_NOTIFY and only for the user's doing (LB_SETCURSEL is silent); LBN_SETFOCUS and LBN_KILLFOCUS always.
// LBN_SELCANCEL: a press whose capture is taken before its release (its selection goes back to what it was),
// and a combo's dropped list dismissed without a pick (a press outside it, its capture taken).
// A bad index answers LB_ERR; an insert at -1 or past the end appends. The horizontal bar shows while the
// extent LB_SETHORIZONTALEXTENT gave passes the client width, the vertical one while the items overflow the
// height, each only when the style asked for it at creation (WS_HSCROLL, WS_VSCROLL). Without
// LBS_NOINTEGRALHEIGHT the height is cut to a whole number of items.

#include "platform/win/controls/scrollbar.h"
#include "platform/win/types.h"

namespace kiv::win {

enum : UINT {
  LB_ADDSTRING = 0x0180,
  LB_INSERTSTRING = 0x0181,
  LB_DELETESTRING = 0x0182,
  LB_RESETCONTENT = 0x0184,
  LB_SETSEL = 0x0185,
  LB_SETCURSEL = 0x0186,
  LB_GETSEL = 0x0187,
  LB_GETCURSEL = 0x0188,
  LB_GETTEXT = 0x0189,
  LB_GETTEXTLEN = 0x018A,
  LB_GETCOUNT = 0x018B,
  LB_SELECTSTRING = 0x018C,
  LB_GETTOPINDEX = 0x018E,
  LB_FINDSTRING = 0x018F,
  LB_GETSELCOUNT = 0x0190,
  LB_GETHORIZONTALEXTENT = 0x0193,
  LB_SETHORIZONTALEXTENT = 0x0194,
  LB_SETTOPINDEX = 0x0197,
  LB_GETITEMRECT = 0x0198,
  LB_GETITEMDATA = 0x0199,
  LB_SETITEMDATA = 0x019A,
  LB_SETCARETINDEX = 0x019E,
  LB_GETCARETINDEX = 0x019F,
  LB_SETITEMHEIGHT = 0x01A0,
  LB_GETITEMHEIGHT = 0x01A1,
  LB_FINDSTRINGEXACT = 0x01A2,
  LB_ITEMFROMPOINT = 0x01A9,
};

enum : LRESULT { LB_OKAY = 0, LB_ERR = -1, LB_ERRSPACE = -2 };

enum : DWORD {
  LBS_NOTIFY = 0x0001,
  LBS_SORT = 0x0002,
  LBS_NOREDRAW = 0x0004,
  LBS_HASSTRINGS = 0x0040,
  LBS_NOINTEGRALHEIGHT = 0x0100,
  LBS_WANTKEYBOARDINPUT = 0x0400,
  LBS_DISABLENOSCROLL = 0x1000,
  LBS_NOSEL = 0x4000,
  LBS_COMBOBOX = 0x8000,
};

enum : WORD {
  LBN_ERRSPACE = static_cast<WORD>(-2),
  LBN_SELCHANGE = 1,
  LBN_DBLCLK = 2,
  LBN_SELCANCEL = 3,
  LBN_SETFOCUS = 4,
  LBN_KILLFOCUS = 5,
};

LRESULT listbox_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
LRESULT combolbox_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);


// The item of a list box under a screen point: -1 outside its items or for a window that is no list box.
// `auto_scroll` is accepted and ignored.
int LBItemFromPt(HWND list, POINT screen, BOOL auto_scroll);

// The horizontal scroll offset of a list box in pixels (0 for anything else), for its painting and tests.
int listbox_horizontal_offset(HWND list);

}  // namespace kiv::win
