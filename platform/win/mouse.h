#pragma once
// The pointer side of the input router, hit testing and mouse tracking.
//
// The presenters (and test hooks) report the pointer at screen points: moves, presses and releases of
// buttons 1-5 (left, right, middle, the two extra buttons), wheel notches, and the pointer leaving every
// window of ours. Each becomes at most one queued mouse message:
//  - The window is the capture window when there is one (client messages, coordinates relative to its client
//    area even beyond it); otherwise the deepest visible window under the point, asked with WM_NCHITTEST:
//    HTTRANSPARENT passes the point on to the window below, a disabled child gives it to its parent, a window
//    region clips. A disabled top-level window (a modal owner) takes no mouse message.
//  - Without capture the window first gets WM_SETCURSOR (wParam itself, lParam the hit code and the message).
//  - HTCLIENT gives WM_MOUSEMOVE / WM_xBUTTONx with MK_ bits in wParam and client coordinates in lParam;
//    other codes the WM_NC* messages with the code in wParam and the screen point in lParam.
//  - A press in a window whose top-level window is not active sends WM_MOUSEACTIVATE first; MA_ACTIVATE and
//    MA_ACTIVATEANDEAT raise and activate that top-level window (WA_CLICKACTIVE), the EAT answers drop the press.
//  - A second press of a button within the double-click time and SM_CXDOUBLECLK x SM_CYDOUBLECLK pixels, in the
//    same window and area, is a double click: WM_xBUTTONDBLCLK for CS_DBLCLKS classes (always in the non-client
//    area), else a plain press. A third press starts over.
//  - Moves waiting in the queue for the same window are merged into the latest.
//  - WM_MOUSEWHEEL goes to the window under the pointer (or the capture window): the delta (120 a notch) in the
//    high word of wParam, MK_ bits in the low word, the screen point in lParam; DefWindowProcW passes it to the
//    parent.
// Every message carries the pointer's screen point as its pt.

#include "platform/win/queue.h"

namespace kiv::win {

// Hit-test codes.
enum : int {
  HTERROR = -2,
  HTTRANSPARENT = -1,
  HTNOWHERE = 0,
  HTCLIENT = 1,
  HTCAPTION = 2,
  HTSYSMENU = 3,
  HTMENU = 5,
  HTHSCROLL = 6,
  HTVSCROLL = 7,
  HTMINBUTTON = 8,
  HTMAXBUTTON = 9,
  HTLEFT = 10,
  HTRIGHT = 11,
  HTTOP = 12,
  HTTOPLEFT = 13,
  HTTOPRIGHT = 14,
  HTBOTTOM = 15,
  HTBOTTOMLEFT = 16,
  HTBOTTOMRIGHT = 17,
  HTBORDER = 18,
  HTCLOSE = 20,
};

// WM_MOUSEACTIVATE answers.
enum : int {
  MA_ACTIVATE = 1,
  MA_ACTIVATEANDEAT = 2,
  MA_NOACTIVATE = 3,
  MA_NOACTIVATEANDEAT = 4,
};

// Key and button bits of a mouse message's wParam.
enum : WORD {
  MK_LBUTTON = 0x0001,
  MK_RBUTTON = 0x0002,
  MK_SHIFT = 0x0004,
  MK_CONTROL = 0x0008,
  MK_MBUTTON = 0x0010,
  MK_XBUTTON1 = 0x0020,
  MK_XBUTTON2 = 0x0040,
};

enum : WORD {
  XBUTTON1 = 0x0001,
  XBUTTON2 = 0x0002,
};

// Non-client mouse messages and tracking messages.
enum : UINT {
  WM_NCLBUTTONDOWN = 0x00A1,
  WM_NCLBUTTONUP = 0x00A2,
  WM_NCLBUTTONDBLCLK = 0x00A3,
  WM_NCRBUTTONDOWN = 0x00A4,
  WM_NCRBUTTONUP = 0x00A5,
  WM_NCRBUTTONDBLCLK = 0x00A6,
  WM_NCMBUTTONDOWN = 0x00A7,
  WM_NCMBUTTONUP = 0x00A8,
  WM_NCMBUTTONDBLCLK = 0x00A9,
  WM_NCXBUTTONDOWN = 0x00AB,
  WM_NCXBUTTONUP = 0x00AC,
  WM_NCXBUTTONDBLCLK = 0x00AD,
  WM_MOUSEHOVER = 0x02A1,
  WM_NCMOUSEHOVER = 0x02A0,
  WM_NCMOUSELEAVE = 0x02A2,
};

inline constexpr int WHEEL_DELTA = 120;

enum : DWORD {
  TME_HOVER = 0x00000001,
  TME_LEAVE = 0x00000002,
  TME_NONCLIENT = 0x00000010,
  TME_QUERY = 0x40000000,
  TME_CANCEL = 0x80000000,
  HOVER_DEFAULT = 0xFFFFFFFF,
};

struct TRACKMOUSEEVENT {
  DWORD cbSize = sizeof(TRACKMOUSEEVENT);
  DWORD dwFlags = 0;
  HWND hwndTrack;
  DWORD dwHoverTime = 0;
};

enum : UINT {
  CWP_ALL = 0x0000,
  CWP_SKIPINVISIBLE = 0x0001,
  CWP_SKIPDISABLED = 0x0002,
  CWP_SKIPTRANSPARENT = 0x0004,
};

// The router's entries. `button` is 1-5; `notches` is positive away from the user.
void route_pointer_move(POINT screen);
// `time` is when the button moved on the layer's clock (0: now); the double-click test measures by it.
void route_button(int button, bool down, POINT screen, DWORD time = 0);
void route_wheel(int notches, POINT screen);
void route_pointer_leave();

BOOL GetCursorPos(POINT* point);
// The pointer's last known screen position (the pt of every message queued now).
POINT cursor_position();
// Moves the pointer as a move of the mouse would (the windows under it get their messages).
BOOL SetCursorPos(int x, int y);
UINT GetDoubleClickTime();
BOOL SetDoubleClickTime(UINT ms);
BOOL TrackMouseEvent(TRACKMOUSEEVENT* track);

// The window the mouse would go to at a screen point (hit testing as above), or null.
HWND WindowFromPoint(POINT screen);
// The child of `parent` (or `parent` itself) containing a point in its client coordinates; null outside it.
HWND ChildWindowFromPointEx(HWND parent, POINT client, UINT flags);

// DefWindowProcW's share of the mouse messages: WM_NCHITTEST by the frame, WM_MOUSEACTIVATE (the parent's
// answer first, else MA_ACTIVATE) and WM_MOUSEWHEEL (to the parent).
bool default_mouse_message(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam, LRESULT* answer);

// Forgets the pointer's position, double-click and tracking state (tests start clean; the queue's reset has
// already dropped the hover timer).
void reset_mouse_router();

}  // namespace kiv::win
