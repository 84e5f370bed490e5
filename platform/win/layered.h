#pragma once
// Layered windows (WS_EX_LAYERED). A layered window shows nothing until SetLayeredWindowAttributes or
// UpdateLayeredWindow gives it a look: painted normally and composed at a constant alpha (and colour key), or
// given whole as premultiplied pixels by UpdateLayeredWindow. A layered top-level window keeps its pixels in
// its own top-level surface; a layered child keeps a surface of its own, into which it and its descendants
// draw, and is composed over its parent in z-order. Its fully transparent pixels let hit testing through.

#include <cairo.h>

#include "platform/win/gdi.h"
#include "platform/win/types.h"

namespace kiv::win {

enum : DWORD { LWA_COLORKEY = 0x1, LWA_ALPHA = 0x2 };
enum : DWORD { ULW_COLORKEY = 0x1, ULW_ALPHA = 0x2, ULW_OPAQUE = 0x4 };

// Fails (ERROR_INVALID_PARAMETER) for a window without WS_EX_LAYERED.
BOOL SetLayeredWindowAttributes(HWND hwnd, COLORREF key, BYTE alpha, DWORD flags);
// Fails for a window whose look UpdateLayeredWindow gave, or that has none yet.
BOOL GetLayeredWindowAttributes(HWND hwnd, COLORREF* key, BYTE* alpha, DWORD* flags);
// Moves and sizes the window (`dst` in screen coordinates; a child's converts to its parent's client area)
// and takes `size` pixels of `src` from `src_point` as its content; a null `src` keeps the pixels and only
// moves or changes the blend. ULW_ALPHA takes the source's per-pixel alpha (premultiplied) when the blend
// says AC_SRC_ALPHA, times its constant alpha.
BOOL UpdateLayeredWindow(HWND hwnd, HDC dst, const POINT* dst_point, const SIZE* size, HDC src,
                         const POINT* src_point, COLORREF key, const BLENDFUNCTION* blend, DWORD flags);

struct Window;

// How a layered window composes; `shown` is false until it has a look.
struct LayeredLook {
  bool shown = false;
  double alpha = 1.0;  // constant alpha
  bool keyed = false;  // pixels of this colour are transparent
  COLORREF key = 0;
  bool opaque = false;  // ULW_OPAQUE: the source's alpha is ignored
};
// False for a window that is not layered.
bool layered_look(const Window& w, LayeredLook* look);

// A layered child window, drawn apart from its parent and composed over it.
bool is_layered_child(const Window& w);
// The nearest window from `w` up to its top-level window (excluded) that is a layered child, else null.
Window* layered_child_above(Window& w);
// A layered child's own surface (window coordinates), made or resized to the window's size on demand.
cairo_surface_t* layered_child_surface(Window& w);

// Whether a layered window lets the point (screen coordinates) through: fully transparent there.
bool layered_point_transparent(const Window& w, POINT screen);

// A copy of `pixels` ready to be composed: colour-keyed pixels cleared, the source alpha dropped for an opaque
// look. The caller destroys it.
cairo_surface_t* layered_pixels_for_look(cairo_surface_t* pixels, const LayeredLook& look);

}  // namespace kiv::win
