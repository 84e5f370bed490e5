#pragma once
// The window frame that DefWindowProcW's WM_NCPAINT draws: borders (thick or thin), the caption with its title
// (active, inactive, or dark after DwmSetWindowAttribute 20) and the buttons the styles ask for, and the
// sunken WS_EX_CLIENTEDGE. A frame is painted again when what it shows changes: size, styles, title,
// activation (WM_NCACTIVATE), darkness or DPI; the compositor asks for that before it composes.

#include <vector>

#include "platform/win/types.h"

namespace kiv::win {

// The caption buttons, right to left, as the hit test places them: each as wide as the caption is high.
enum class CaptionButton { close, maximize, minimize };
struct CaptionButtonPlace {
  CaptionButton button;
  RECT rect;  // window coordinates
  bool enabled;
};
std::vector<CaptionButtonPlace> caption_buttons(HWND hwnd);

// The caption bar in window coordinates (empty for a window without one).
RECT caption_rect(HWND hwnd);

// DefWindowProcW's WM_NCPAINT and WM_NCACTIVATE (which keeps the caption's active look).
void paint_frame(HWND hwnd);
void note_frame_active(HWND hwnd, bool active);
bool frame_active(HWND hwnd);

// Sends WM_NCPAINT to every shown window whose frame is out of date.
void paint_stale_frames();

// The frame must be drawn again though nothing it shows changed: its pixels were painted over (a parent
// without WS_CLIPCHILDREN painted its client area over them) or RedrawWindow asked with RDW_FRAME.
void invalidate_frame(HWND hwnd);
// Sends WM_NCPAINT now when the window's frame was invalidated so (BeginPaint does, as a child paints after
// its parent); answers whether it did.
bool paint_invalidated_frame(HWND hwnd);

// WM_SIZING's edges.
enum : WPARAM {
  WMSZ_LEFT = 1,
  WMSZ_RIGHT = 2,
  WMSZ_TOP = 3,
  WMSZ_TOPLEFT = 4,
  WMSZ_TOPRIGHT = 5,
  WMSZ_BOTTOM = 6,
  WMSZ_BOTTOMLEFT = 7,
  WMSZ_BOTTOMRIGHT = 8,
};

// DefWindowProcW's share of the frame's input (frame_input.cpp):
//  - WM_NCLBUTTONDOWN on the caption sends WM_SYSCOMMAND SC_MOVE | HTCAPTION, on a sizing border SC_SIZE | the
//    WMSZ_ edge; on a caption button it presses the button, and WM_NCLBUTTONUP on the same button sends its
//    command: SC_MINIMIZE, SC_MAXIMIZE or SC_RESTORE (a maximized window), SC_CLOSE.
//  - WM_NCLBUTTONDBLCLK on the caption maximizes a window with a maximize box, and restores a maximized or
//    minimized one.
//  - WM_SYSKEYDOWN of F4 with Alt (not a repeat) sends SC_CLOSE to the top-level window.
//  - WM_SYSCOMMAND SC_MOVE and SC_SIZE run the move/size loop with the left button down: the window takes the
//    capture and gets WM_ENTERSIZEMOVE and WM_GETMINMAXINFO; each pointer move sends WM_MOVING or WM_SIZING
//    (wParam the edge) with the new frame rectangle in screen coordinates, which the procedure may change, a
//    size kept within the track sizes, and moves the window there; the button's release ends the loop, Escape
//    puts the window back where it was, Enter keeps it; WM_EXITSIZEMOVE ends it. Other messages are dispatched
//    meanwhile; a WM_QUIT ends the loop and is posted again; losing the capture ends it; a throw out of a
//    message frees the capture on its way out.
// Answers whether it handled `msg`.
bool default_frame_message(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam, LRESULT* answer);

}  // namespace kiv::win
