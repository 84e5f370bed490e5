#pragma once
// The caret: one for the GUI thread, owned by a window. CreateCaret replaces any other caret and makes this one
// hidden (ShowCaret once shows it); ShowCaret and HideCaret are counted, so it shows once each hide is matched.
// A shown caret blinks on the layer's clock: on for GetCaretBlinkTime ms from the moment it was shown or moved,
// then off as long, and so on; a blink time of INFINITE keeps it on. The blink time is 530 ms, or what
// KIV_CARET_BLINK says in ms (-1 for steady). Between BeginPaint and EndPaint of its window the caret is hidden.
// The painter draws it from caret_view; a listener hears when it turns on or off.

#include "platform/win/types.h"

namespace kiv::win {

using HBITMAP = Handle<struct BitmapTag>;

inline constexpr UINT INFINITE_BLINK = 0xFFFFFFFF;

// A null bitmap makes a solid caret, HBITMAP(1) a gray one; other bitmaps are drawn as solid (a caret's
// pattern is left to the painter). A width or height of 0 takes the thin border's size.
BOOL CreateCaret(HWND hwnd, HBITMAP bitmap, int width, int height);
BOOL DestroyCaret();
// A null window stands for the caret's own window; another window than the owner fails.
BOOL ShowCaret(HWND hwnd);
BOOL HideCaret(HWND hwnd);
BOOL SetCaretPos(int x, int y);
BOOL GetCaretPos(POINT* point);
UINT GetCaretBlinkTime();
BOOL SetCaretBlinkTime(UINT ms);

struct CaretView {
  HWND hwnd;
  RECT rect;  // in the owner's client coordinates
  bool gray = false;
  bool on = false;  // shown, not hidden for painting, and in the on half of its blink now
};
// Answers false when there is no caret.
bool caret_view(CaretView* view);

// The painting side: BeginPaint and EndPaint of a window.
void hide_caret_for_paint(HWND hwnd);
void show_caret_after_paint(HWND hwnd);

// Called whenever the caret turns on or off (by blinking, showing, hiding, moving, destroying); the blink then
// runs on a thread timer. Null stops it.
using CaretListener = void (*)(const CaretView& view);
void set_caret_listener(CaretListener listener);

// No caret, the blink time from the environment again (tests start clean).
void reset_caret();

}  // namespace kiv::win
