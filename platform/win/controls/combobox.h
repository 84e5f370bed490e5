#pragma once
// The "ComboBox" control: a selection field with a button that drops a "ComboLBox" popup list owned by the
// combo (GetWindow(list, GW_OWNER) and GetParent(list) answer the combo). CBS_DROPDOWNLIST shows the selected
// item and selects by letters; CBS_DROPDOWN puts an EDIT child (id 1001) in the field, whose text is the
// combo's. The height given at creation (or by a later resize) is the dropped height; the combo itself keeps
// the field's height.
//
// A press on the button (anywhere on a drop-list), Alt+Down or F4 opens the list: CBN_DROPDOWN, then the
// list shows and follows the mouse by capture. A pick (a release on an item, Enter) closes it with
// CBN_SELENDOK, CBN_CLOSEUP, then CBN_SELCHANGE when the selection changed; Escape, a press outside, F4 again
// or the loss of the focus close it with CBN_SELENDCANCEL and CBN_CLOSEUP, the selection kept (the list tells
// the combo of a press outside it or of its lost capture by LBN_SELCANCEL). On a closed
// drop-list the arrow keys and letters select and send CBN_SELCHANGE. CB_SETCURSEL never notifies.

#include "platform/win/controls/control.h"
#include "platform/win/types.h"

namespace kiv::win {

enum : UINT {
  CB_GETEDITSEL = 0x0140,
  CB_LIMITTEXT = 0x0141,
  CB_SETEDITSEL = 0x0142,
  CB_ADDSTRING = 0x0143,
  CB_DELETESTRING = 0x0144,
  CB_GETCOUNT = 0x0146,
  CB_GETCURSEL = 0x0147,
  CB_GETLBTEXT = 0x0148,
  CB_GETLBTEXTLEN = 0x0149,
  CB_INSERTSTRING = 0x014A,
  CB_RESETCONTENT = 0x014B,
  CB_FINDSTRING = 0x014C,
  CB_SELECTSTRING = 0x014D,
  CB_SETCURSEL = 0x014E,
  CB_SHOWDROPDOWN = 0x014F,
  CB_GETITEMDATA = 0x0150,
  CB_SETITEMDATA = 0x0151,
  CB_GETDROPPEDCONTROLRECT = 0x0152,
  CB_SETITEMHEIGHT = 0x0153,
  CB_GETITEMHEIGHT = 0x0154,
  CB_GETDROPPEDSTATE = 0x0157,
  CB_FINDSTRINGEXACT = 0x0158,
  CB_GETTOPINDEX = 0x015B,
  CB_SETTOPINDEX = 0x015C,
  CB_GETHORIZONTALEXTENT = 0x015D,
  CB_SETHORIZONTALEXTENT = 0x015E,
  CB_GETDROPPEDWIDTH = 0x015F,
  CB_SETDROPPEDWIDTH = 0x0160,
  CB_GETCOMBOBOXINFO = 0x0164,
};

enum : LRESULT { CB_OKAY = 0, CB_ERR = -1, CB_ERRSPACE = -2 };

enum : DWORD {
  CBS_SIMPLE = 0x0001,
  CBS_DROPDOWN = 0x0002,
  CBS_DROPDOWNLIST = 0x0003,
  CBS_AUTOHSCROLL = 0x0040,
  CBS_SORT = 0x0100,
  CBS_HASSTRINGS = 0x0200,
  CBS_NOINTEGRALHEIGHT = 0x0400,
};

enum : WORD {
  CBN_SELCHANGE = 1,
  CBN_DBLCLK = 2,
  CBN_SETFOCUS = 3,
  CBN_KILLFOCUS = 4,
  CBN_EDITCHANGE = 5,
  CBN_EDITUPDATE = 6,
  CBN_DROPDOWN = 7,
  CBN_CLOSEUP = 8,
  CBN_SELENDOK = 9,
  CBN_SELENDCANCEL = 10,
};

// The edit part's identifier.
inline constexpr int combo_edit_id = 1001;

enum : DWORD { STATE_SYSTEM_PRESSED = 0x00000008, STATE_SYSTEM_INVISIBLE = 0x00008000 };

struct COMBOBOXINFO {
  DWORD cbSize = sizeof(COMBOBOXINFO);
  RECT rcItem;
  RECT rcButton;
  DWORD stateButton = 0;
  HWND hwndCombo;
  HWND hwndItem;
  HWND hwndList;
};

BOOL GetComboBoxInfo(HWND combo, COMBOBOXINFO* info);

LRESULT combobox_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

// The dropped list's side: it closes the list it belongs to, keeping (`accept`) or dropping what it chose.
void close_combo_list(HWND combo, bool accept);

}  // namespace kiv::win
