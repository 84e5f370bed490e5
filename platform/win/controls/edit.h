#pragma once
// The "EDIT" control: a single line or multi-line text the user types into, with its selection, caret,
// scrolling, one level of undo and the clipboard.
//
// Text is UTF-16 (controls/edit_text.h): a multi-line control stores its line ends as CR LF. The parent hears
// EN_SETFOCUS, EN_KILLFOCUS, EN_MAXTEXT, EN_HSCROLL, EN_VSCROLL, and EN_UPDATE then EN_CHANGE for each change
// the user makes and for WM_SETTEXT of a single line (not of a multi-line control); it is asked for colours
// with WM_CTLCOLOREDIT, or WM_CTLCOLORSTATIC while the control is read-only or disabled.
//
// Lines are laid out as they are needed and kept until their text changes, so a key at the end of a long text
// lays out only its own line. A multi-line control without ES_AUTOHSCROLL (or WS_HSCROLL) wraps at words; a
// single line without ES_AUTOHSCROLL takes no more than fits its width. WS_VSCROLL and WS_HSCROLL bars are
// driven by the control itself.

#include <cstddef>

#include "platform/win/types.h"

namespace kiv::win {

enum : DWORD {
  ES_LEFT = 0x0000,
  ES_CENTER = 0x0001,
  ES_RIGHT = 0x0002,
  ES_MULTILINE = 0x0004,
  ES_UPPERCASE = 0x0008,
  ES_LOWERCASE = 0x0010,
  ES_PASSWORD = 0x0020,
  ES_AUTOVSCROLL = 0x0040,
  ES_AUTOHSCROLL = 0x0080,
  ES_NOHIDESEL = 0x0100,
  ES_READONLY = 0x0800,
  ES_WANTRETURN = 0x1000,
  ES_NUMBER = 0x2000,
};

enum : UINT {
  WM_CUT = 0x0300,
  WM_COPY = 0x0301,
  WM_CLEAR = 0x0303,
  WM_UNDO = 0x0304,
};

enum : UINT {
  EM_GETSEL = 0x00B0,
  EM_SETSEL = 0x00B1,
  EM_GETRECT = 0x00B2,
  EM_SCROLL = 0x00B5,
  EM_LINESCROLL = 0x00B6,
  EM_SCROLLCARET = 0x00B7,
  EM_GETMODIFY = 0x00B8,
  EM_SETMODIFY = 0x00B9,
  EM_GETLINECOUNT = 0x00BA,
  EM_LINEINDEX = 0x00BB,
  EM_LINELENGTH = 0x00C1,
  EM_REPLACESEL = 0x00C2,
  EM_GETLINE = 0x00C4,
  EM_LIMITTEXT = 0x00C5,
  EM_SETLIMITTEXT = 0x00C5,
  EM_CANUNDO = 0x00C6,
  EM_UNDO = 0x00C7,
  EM_LINEFROMCHAR = 0x00C9,
  EM_SETTABSTOPS = 0x00CB,
  EM_SETPASSWORDCHAR = 0x00CC,
  EM_EMPTYUNDOBUFFER = 0x00CD,
  EM_GETFIRSTVISIBLELINE = 0x00CE,
  EM_SETREADONLY = 0x00CF,
  EM_GETPASSWORDCHAR = 0x00D2,
  EM_GETLIMITTEXT = 0x00D5,
  EM_POSFROMCHAR = 0x00D6,
  EM_CHARFROMPOS = 0x00D7,
  EM_SETCUEBANNER = 0x1501,
  EM_GETCUEBANNER = 0x1502,
};

// Notification codes (the high word of WM_COMMAND's wParam).
enum : WORD {
  EN_SETFOCUS = 0x0100,
  EN_KILLFOCUS = 0x0200,
  EN_CHANGE = 0x0300,
  EN_UPDATE = 0x0400,
  EN_ERRSPACE = 0x0500,
  EN_MAXTEXT = 0x0501,
  EN_HSCROLL = 0x0601,
  EN_VSCROLL = 0x0602,
};

LRESULT edit_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

// Lines laid out by every edit control so far (tests check that an edit lays out what it must only).
size_t edit_lines_laid_out();

}  // namespace kiv::win
