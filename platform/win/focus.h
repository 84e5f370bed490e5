#pragma once
// Keyboard focus, activation and mouse capture of the GUI thread.
//
// SetFocus sends WM_KILLFOCUS to the old focus (wParam the new one), then WM_SETFOCUS to the new (wParam the
// old); focusing a window of an inactive top-level activates that top-level first. Activation sends the old
// active window WM_NCACTIVATE(FALSE) and WM_ACTIVATE(WA_INACTIVE), takes the focus out of it, sends
// WM_ACTIVATEAPP to every top-level window when the program gains or loses activation, then WM_NCACTIVATE(TRUE)
// and WM_ACTIVATE to the new one, whose DefWindowProcW gives it the focus. Capture changes send
// WM_CAPTURECHANGED to the window that loses it (lParam the new capture), after the change.
//
// Hiding, disabling or destroying a window takes the focus and capture out of its subtree: the focus moves to
// the nearest visible, enabled ancestor outside it; a top-level window that was active passes activation to the
// next visible, enabled top-level window in z-order, or to none.
//
// A disabled top-level window (a modal dialog's owner) cannot be activated: SetFocus, SetActiveWindow and
// SetForegroundWindow on it or its children fail without a message.

#include "platform/win/types.h"

namespace kiv::win {

enum : WORD {
  WA_INACTIVE = 0,
  WA_ACTIVE = 1,
  WA_CLICKACTIVE = 2,
};

HWND SetFocus(HWND hwnd);
HWND GetFocus();
HWND SetActiveWindow(HWND hwnd);
HWND GetActiveWindow();
BOOL SetForegroundWindow(HWND hwnd);
HWND GetForegroundWindow();
HWND SetCapture(HWND hwnd);
BOOL ReleaseCapture();
HWND GetCapture();

// A press of a mouse button activates the top-level window it landed in (WA_CLICKACTIVE).
void activate_by_click(HWND top);

}  // namespace kiv::win
