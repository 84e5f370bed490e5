#pragma once
// Hit testing shared by the mouse router and DefWindowProcW: which window a screen point reaches, and what
// part of a window's frame lies under it.

#include "platform/win/types.h"

namespace kiv::win {

struct Window;

struct Hit {
  HWND hwnd;
  int code = 0;  // the WM_NCHITTEST answer (HTERROR for a disabled top-level window)
};

// Asks the windows under the point with WM_NCHITTEST, topmost and deepest first; a null hwnd when none takes it.
Hit hit_test_at(POINT screen);

// DefWindowProcW's WM_NCHITTEST: the part of the window's frame, client area or scroll bars at the point.
int default_hit_code(const Window& w, POINT screen);

// Whether the point lies in the window's rectangle and region (hidden windows contain nothing).
bool window_contains(const Window& w, POINT screen);

RECT screen_window_rect(const Window& w);
RECT screen_client_rect(const Window& w);

}  // namespace kiv::win
