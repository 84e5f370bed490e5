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

}  // namespace kiv::win
