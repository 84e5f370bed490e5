#pragma once
// The "BUTTON" class: push buttons, check boxes (plain, automatic, three-state, automatic three-state), radio
// buttons (an automatic one, checked, unchecks the automatic radios of its group: the siblings between the
// WS_GROUP marks around it), group boxes (transparent to the mouse), push-like check boxes and radios,
// bitmap buttons (BM_SETIMAGE, or an image list of one image or one per state through BCM_SETIMAGELIST).
//
// A press pushes the button and captures the mouse; the release inside it clicks: an automatic kind advances
// (check: 0, 1; three-state: 0, 1, 2, 0; radio: checked) and the parent gets BN_CLICKED. A release outside
// does nothing. Space pushes and its release clicks; BM_CLICK clicks.
//
// Painting: the background with the parent's WM_CTLCOLORBTN brush (push buttons) or WM_CTLCOLORSTATIC brush
// (the others), then the face or the box (13 px at 96 DPI, the text 16 px from the left), then NM_CUSTOMDRAW
// at CDDS_PREPAINT with the item state; CDRF_SKIPDEFAULT leaves the text and focus rectangle out.

#include "platform/win/controls/control_imagelist.h"
#include "platform/win/types.h"

namespace kiv::win {

inline constexpr DWORD BS_PUSHBUTTON = 0x00000000;
inline constexpr DWORD BS_DEFPUSHBUTTON = 0x00000001;
inline constexpr DWORD BS_CHECKBOX = 0x00000002;
inline constexpr DWORD BS_AUTOCHECKBOX = 0x00000003;
inline constexpr DWORD BS_RADIOBUTTON = 0x00000004;
inline constexpr DWORD BS_3STATE = 0x00000005;
inline constexpr DWORD BS_AUTO3STATE = 0x00000006;
inline constexpr DWORD BS_GROUPBOX = 0x00000007;
inline constexpr DWORD BS_USERBUTTON = 0x00000008;
inline constexpr DWORD BS_AUTORADIOBUTTON = 0x00000009;
inline constexpr DWORD BS_PUSHBOX = 0x0000000A;
inline constexpr DWORD BS_OWNERDRAW = 0x0000000B;
inline constexpr DWORD BS_TYPEMASK = 0x0000000F;
inline constexpr DWORD BS_LEFTTEXT = 0x00000020;
inline constexpr DWORD BS_RIGHTBUTTON = BS_LEFTTEXT;
inline constexpr DWORD BS_TEXT = 0x00000000;
inline constexpr DWORD BS_ICON = 0x00000040;
inline constexpr DWORD BS_BITMAP = 0x00000080;
inline constexpr DWORD BS_LEFT = 0x00000100;
inline constexpr DWORD BS_RIGHT = 0x00000200;
inline constexpr DWORD BS_CENTER = 0x00000300;
inline constexpr DWORD BS_TOP = 0x00000400;
inline constexpr DWORD BS_BOTTOM = 0x00000800;
inline constexpr DWORD BS_VCENTER = 0x00000C00;
inline constexpr DWORD BS_PUSHLIKE = 0x00001000;
inline constexpr DWORD BS_MULTILINE = 0x00002000;
inline constexpr DWORD BS_NOTIFY = 0x00004000;
inline constexpr DWORD BS_FLAT = 0x00008000;

enum : UINT {
  BM_GETCHECK = 0x00F0,
  BM_SETCHECK = 0x00F1,
  BM_GETSTATE = 0x00F2,
  BM_SETSTATE = 0x00F3,
  BM_SETSTYLE = 0x00F4,
  BM_CLICK = 0x00F5,
  BM_GETIMAGE = 0x00F6,
  BM_SETIMAGE = 0x00F7,
  BM_SETDONTCLICK = 0x00F8,
  BCM_GETIDEALSIZE = 0x1601,
  BCM_SETIMAGELIST = 0x1602,
  BCM_GETIMAGELIST = 0x1603,
};

enum : LRESULT {
  BST_UNCHECKED = 0x0000,
  BST_CHECKED = 0x0001,
  BST_INDETERMINATE = 0x0002,
  BST_PUSHED = 0x0004,
  BST_FOCUS = 0x0008,
  BST_HOT = 0x0200,
};

enum : WORD {
  BN_CLICKED = 0,
  BN_PAINT = 1,
  BN_HILITE = 2,
  BN_UNHILITE = 3,
  BN_DISABLE = 4,
  BN_DOUBLECLICKED = 5,
  BN_SETFOCUS = 6,
  BN_KILLFOCUS = 7,
};

// The image list of a button: one image for every state, or six, indexed by state - 1 (normal, hot, pressed,
// disabled, defaulted, stylus hot).
enum : UINT {
  BUTTON_IMAGELIST_ALIGN_LEFT = 0,
  BUTTON_IMAGELIST_ALIGN_RIGHT = 1,
  BUTTON_IMAGELIST_ALIGN_TOP = 2,
  BUTTON_IMAGELIST_ALIGN_BOTTOM = 3,
  BUTTON_IMAGELIST_ALIGN_CENTER = 4,
};
struct BUTTON_IMAGELIST {
  HIMAGELIST himl;
  RECT margin;
  UINT uAlign = BUTTON_IMAGELIST_ALIGN_LEFT;
};
enum : int { PBS_NORMAL = 1, PBS_HOT = 2, PBS_PRESSED = 3, PBS_DISABLED = 4, PBS_DEFAULTED = 5 };

LRESULT button_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

}  // namespace kiv::win
