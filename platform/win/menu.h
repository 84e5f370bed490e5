#pragma once
// Menus: menu handles and their items, the menu bar of a top-level window, and popup menus tracked in a modal
// loop.
//
// A menu is a list of items, each a string, a separator or the holder of a submenu; items are found by
// position (separators counted) or by command id, the first match in the menu and its submenus, so ids may
// repeat. DestroyMenu destroys the submenus with the menu; a stale HMENU fails with ERROR_INVALID_MENU_HANDLE.
//
// A window's menu bar is one row under the caption (it is destroyed with the window) (AdjustWindowRectEx with its menu flag and WM_NCCALCSIZE
// count it; WM_NCHITTEST answers HTMENU there). A press on one of its items, Alt or F10 pressed and released
// alone, or Alt with an item's mnemonic (the letter after '&'; "&&" shows one '&') enters the menu loop.
//
// The loop captures the mouse and sends the owner WM_ENTERMENULOOP (wParam TRUE for TrackPopupMenuEx),
// WM_INITMENU, WM_INITMENUPOPUP for each popup opened, WM_MENUSELECT for each item highlighted (the id, or
// the position with MF_POPUP for a submenu holder; lParam the menu holding it), WM_ENTERIDLE (MSGF_MENU)
// when its queue is empty, and on closing WM_MENUSELECT with 0xFFFF0000 and lParam 0, then WM_EXITMENULOOP.
// A choice is posted as WM_COMMAND (the id, lParam 0) after the loop; TPM_RETURNCMD answers the id instead
// and posts nothing; a dismissal (Escape, a press outside every menu, which goes no further) answers 0.
// Other messages are dispatched meanwhile; a WM_QUIT closes the menu and is posted again; a throw from a
// handler closes the menu, releases the capture and passes on.
//
// Popups are windows of the class "#32768" placed at the point asked and flipped to stay on its monitor. A
// submenu opens after 400 ms of hover on the layer's clock, on a click, or on Right; separators never take
// the highlight; a press, drag and release on an item chooses it. Menus draw in the message font, dark when
// the owner's caption is dark, the highlighted item in COLOR_HIGHLIGHT, and an arrow beside each submenu.

#include <string>

#include "platform/win/constants.h"
#include "platform/win/gdi.h"
#include "platform/win/queue.h"
#include "platform/win/types.h"

namespace kiv::win {

using ULONG_PTR = uintptr_t;

struct MENUITEMINFOW {
  UINT cbSize = sizeof(MENUITEMINFOW);
  UINT fMask = 0;
  UINT fType = 0;
  UINT fState = 0;
  UINT wID = 0;
  HMENU hSubMenu;
  HBITMAP hbmpChecked;
  HBITMAP hbmpUnchecked;
  ULONG_PTR dwItemData = 0;
  LPWSTR dwTypeData = nullptr;
  UINT cch = 0;
  HBITMAP hbmpItem;
};

struct TPMPARAMS {
  UINT cbSize = sizeof(TPMPARAMS);
  RECT rcExclude;
};

// MENUITEMINFOW masks.
enum : UINT {
  MIIM_STATE = 0x0001,
  MIIM_ID = 0x0002,
  MIIM_SUBMENU = 0x0004,
  MIIM_CHECKMARKS = 0x0008,
  MIIM_TYPE = 0x0010,
  MIIM_DATA = 0x0020,
  MIIM_STRING = 0x0040,
  MIIM_BITMAP = 0x0080,
  MIIM_FTYPE = 0x0100,
};

// Item types and states (MFT_, MFS_) and the older MF_ flags of AppendMenuW and WM_MENUSELECT.
enum : UINT {
  MFT_STRING = 0x0000,
  MFT_RADIOCHECK = 0x0200,
  MFT_SEPARATOR = 0x0800,
  MFT_RIGHTJUSTIFY = 0x4000,
  MFS_ENABLED = 0x0000,
  MFS_GRAYED = 0x0003,
  MFS_DISABLED = 0x0003,
  MFS_CHECKED = 0x0008,
  MFS_HILITE = 0x0080,
  MFS_DEFAULT = 0x1000,
  MF_STRING = 0x0000,
  MF_BYCOMMAND = 0x0000,
  MF_GRAYED = 0x0001,
  MF_DISABLED = 0x0002,
  MF_CHECKED = 0x0008,
  MF_POPUP = 0x0010,
  MF_HILITE = 0x0080,
  MF_BYPOSITION = 0x0400,
  MF_SEPARATOR = 0x0800,
  MF_MOUSESELECT = 0x8000,
};

// TrackPopupMenuEx flags.
enum : UINT {
  TPM_LEFTBUTTON = 0x0000,
  TPM_LEFTALIGN = 0x0000,
  TPM_TOPALIGN = 0x0000,
  TPM_RIGHTBUTTON = 0x0002,
  TPM_CENTERALIGN = 0x0004,
  TPM_RIGHTALIGN = 0x0008,
  TPM_VCENTERALIGN = 0x0010,
  TPM_BOTTOMALIGN = 0x0020,
  TPM_NONOTIFY = 0x0080,
  TPM_RETURNCMD = 0x0100,
};

// WM_SYSCOMMAND's menu commands and WM_ENTERIDLE's source.
enum : WPARAM { SC_MOUSEMENU = 0xF090, SC_KEYMENU = 0xF100 };
enum : WPARAM { MSGF_MENU = 2 };

enum : DWORD { ERROR_INVALID_MENU_HANDLE = 1401, ERROR_MENU_ITEM_NOT_FOUND = 1456 };

HMENU CreateMenu();
HMENU CreatePopupMenu();
BOOL DestroyMenu(HMENU menu);
BOOL IsMenu(HMENU menu);
int GetMenuItemCount(HMENU menu);
BOOL InsertMenuItemW(HMENU menu, UINT item, BOOL by_position, const MENUITEMINFOW* info);
BOOL GetMenuItemInfoW(HMENU menu, UINT item, BOOL by_position, MENUITEMINFOW* info);
BOOL SetMenuItemInfoW(HMENU menu, UINT item, BOOL by_position, const MENUITEMINFOW* info);
BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR id_or_submenu, LPCWSTR text);
BOOL RemoveMenu(HMENU menu, UINT item, UINT flags);
HMENU GetSubMenu(HMENU menu, int position);

// The bar of a top-level window: SetMenu with a null menu removes it; the frame is computed again.
BOOL SetMenu(HWND hwnd, HMENU menu);
HMENU GetMenu(HWND hwnd);
BOOL DrawMenuBar(HWND hwnd);

// The screen rectangle of an item (by position) of the window's bar or of a popup open now.
BOOL GetMenuItemRect(HWND hwnd, HMENU menu, UINT item, RECT* rect);

// Answers nonzero for a choice (the id with TPM_RETURNCMD), 0 for a dismissal or a failure.
BOOL TrackPopupMenuEx(HMENU menu, UINT flags, int x, int y, HWND owner, const TPMPARAMS* params);

// The layer's own calls.
// The window's bar row in window coordinates (empty without a bar).
RECT menu_bar_rect(HWND hwnd);
// The frame's painter of the bar row `bar` (window coordinates) through a window DC.
void draw_menu_bar(HDC dc, HWND hwnd, const RECT& bar);
// DefWindowProcW's share: a press on the bar, Alt or F10 alone, Alt with a mnemonic, SC_KEYMENU and
// SC_MOUSEMENU. Answers whether it handled `msg`.
bool default_menu_message(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam, LRESULT* answer);
// Menus alive now (tests check that nothing leaks).
size_t live_menu_count();

}  // namespace kiv::win
