#pragma once
// The layer's cursors as X cursors: each standard shape by the names cursor themes give it (the freedesktop name
// first, then the X cursor font's, which libXcursor makes from the core font when no theme has it), made once
// and kept; a hidden cursor is a blank one. A cursor made from a picture becomes an ARGB X cursor of its pixels
// and hot spot, made once and freed with it.

#include <X11/Xlib.h>

#include <map>

#include "platform/win/types.h"

namespace kiv::present {

// The theme names tried, in order, for a standard cursor id (IDC_*); null for an id without a shape.
const char* const* cursor_theme_names(win::WORD id);

class X11Cursors {
 public:
  explicit X11Cursors(Display* display) : display_(display) {}
  ~X11Cursors();
  X11Cursors(const X11Cursors&) = delete;
  X11Cursors& operator=(const X11Cursors&) = delete;
  // The X cursor showing `cursor` (null: the blank one); None for the parent's (an unknown shape).
  Cursor x_cursor(win::HCURSOR cursor);
  // Frees the X cursor made from a picture cursor that is gone.
  void forget(win::HCURSOR cursor);

 private:
  Display* display_;
  std::map<win::WORD, Cursor> standard_;
  std::map<uint32_t, Cursor> pictures_;  // by the layer's handle
  Cursor blank_ = None;
  Cursor blank();
  Cursor picture(win::HCURSOR cursor);
};

}  // namespace kiv::present
