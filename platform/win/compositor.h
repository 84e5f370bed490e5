#pragma once
// The compositor: what a window or the screen looks like. Each visible top-level window has one premultiplied
// ARGB32 surface, frame included, into which its children paint (clipped by WS_CLIPCHILDREN, WS_CLIPSIBLINGS
// and window regions); layered children are composed over it in z-order at their alpha, and the caret is
// inverted over its window. The screen is the desktop colour with every visible top-level window composed
// over it, bottom first, layered ones at their alpha.
//
// Once the message loop is idle (GetMessageW is about to wait), stale frames are painted (WM_NCPAINT) and the
// presenter hears which top-level windows have new pixels.

#include <cairo.h>

#include <cstdint>
#include <vector>

#include "platform/win/gdi.h"
#include "platform/win/types.h"

namespace kiv::win {

enum : UINT { PW_CLIENTONLY = 0x1, PW_RENDERFULLCONTENT = 0x2 };
enum : LPARAM {
  PRF_CHECKVISIBLE = 0x1,
  PRF_NONCLIENT = 0x2,
  PRF_CLIENT = 0x4,
  PRF_ERASEBKGND = 0x8,
  PRF_CHILDREN = 0x10,
  PRF_OWNED = 0x20,
};

// Copies the window's own composed pixels (after its pending paints; layered children included) into the DC,
// the client area alone with PW_CLIENTONLY. Covered or off-screen windows give their own pixels all the same.
BOOL PrintWindow(HWND hwnd, HDC dc, UINT flags);

// DefWindowProcW's WM_PRINT and WM_PRINTCLIENT: the window's pixels into the DC (the frame for PRF_NONCLIENT,
// the client area at its place for PRF_CLIENT; WM_PRINTCLIENT the client area at the DC's origin).
LRESULT default_print(HWND hwnd, HDC dc, LPARAM flags);
LRESULT default_print_client(HWND hwnd, HDC dc);

// The composed pixels of a window (frame included, or its client area alone), in a new surface the caller
// destroys; null for a bad window. `flush` first paints what is pending (frames and WM_PAINT).
cairo_surface_t* compose_window(HWND hwnd, bool with_frame, bool flush);
// The virtual screen as it shows, in a new surface the caller destroys (its origin at the virtual screen's
// top-left corner).
cairo_surface_t* compose_screen(bool flush);

// Drawing landed in a surface (in `area` of it, else anywhere): the top-level window that owns it has new
// pixels for the presenter.
void note_surface_drawn(cairo_surface_t* surface);
void note_surface_drawn(cairo_surface_t* surface, const RECT& area);
// While the presenter hears frame_changed: the parts of that top-level window (window coordinates) drawn since
// it last heard of it; empty when any part may have changed.
std::vector<RECT> changed_parts(HWND top_level);
// The loop is idle: frames are painted, the presenter is told what changed, and the idle feeder runs.
void layer_idle();

// A test script's input, fed one event each time the loop goes idle, so that a modal loop running inside a
// dispatch is fed as well; answers whether it fed anything. Null stops it.
using IdleFeeder = bool (*)();
void set_idle_feeder(IdleFeeder feeder);

}  // namespace kiv::win
