// The X cursors of the layer's cursors, and the shown one on every top-level window.
#include "platform/present/x11_cursor.h"

#include <X11/Xcursor/Xcursor.h>

#include <algorithm>
#include <cstring>

#include "platform/present/x11_presenter.h"
#include "platform/win/cursor.h"

namespace kiv::present {

namespace {

struct ThemeNames {
  win::WORD id;
  const char* names[4];
};

// Themes name their cursors after CSS (the first name); older themes and the core cursor font use the X names.
constexpr ThemeNames theme_names[] = {
    {win::IDC_ARROW, {"default", "left_ptr", nullptr}},
    {win::IDC_IBEAM, {"text", "xterm", nullptr}},
    {win::IDC_WAIT, {"wait", "watch", nullptr}},
    {win::IDC_CROSS, {"crosshair", "cross", nullptr}},
    {win::IDC_UPARROW, {"up-arrow", "center_ptr", nullptr}},
    {win::IDC_SIZENWSE, {"nwse-resize", "bd_double_arrow", "bottom_right_corner", nullptr}},
    {win::IDC_SIZENESW, {"nesw-resize", "fd_double_arrow", "bottom_left_corner", nullptr}},
    {win::IDC_SIZEWE, {"ew-resize", "sb_h_double_arrow", nullptr}},
    {win::IDC_SIZENS, {"ns-resize", "sb_v_double_arrow", nullptr}},
    {win::IDC_SIZEALL, {"move", "fleur", nullptr}},
    {win::IDC_NO, {"not-allowed", "crossed_circle", "X_cursor", nullptr}},
    {win::IDC_HAND, {"pointer", "hand2", nullptr}},
    {win::IDC_APPSTARTING, {"progress", "left_ptr_watch", "watch", nullptr}},
    {win::IDC_HELP, {"help", "question_arrow", nullptr}},
};

}  // namespace

const char* const* cursor_theme_names(win::WORD id) {
  for (const ThemeNames& t : theme_names)
    if (t.id == id) return t.names;
  return nullptr;
}

// An entry of None records a cursor that could not be made, so there is nothing to free. The frees
// go through display_, which must still be open here.
X11Cursors::~X11Cursors() {
  for (const auto& [id, cursor] : standard_)
    if (cursor != None) XFreeCursor(display_, cursor);
  for (const auto& [handle, cursor] : pictures_)
    if (cursor != None) XFreeCursor(display_, cursor);
  if (blank_ != None) XFreeCursor(display_, blank_);
}

Cursor X11Cursors::blank() {
  if (blank_ != None) return blank_;
  const char bits[1] = {0};
  // One cleared bitmap is both the shape and the mask; a mask of 0 draws no pixel, so the colours
  // don't matter. The cursor doesn't need the bitmap once it is made, which is why it is freed at
  // once.
  const Pixmap empty = XCreateBitmapFromData(display_, DefaultRootWindow(display_), bits, 1, 1);
  XColor black{};
  blank_ = XCreatePixmapCursor(display_, empty, empty, &black, &black, 0, 0);
  XFreePixmap(display_, empty);
  return blank_;
}

// Both cairo's ARGB32 and Xcursor's pixels are premultiplied ARGB in native 32-bit words.
Cursor X11Cursors::picture(win::HCURSOR cursor) {
  // A stored None counts as found too: a picture that failed to load once is not converted again,
  // and x_cursor goes on to the standard shapes.
  if (auto it = pictures_.find(cursor.value); it != pictures_.end()) return it->second;
  cairo_surface_t* pixels = nullptr;
  win::POINT hot;
  if (!win::cursor_picture(cursor, &pixels, &hot)) return None;
  const int width = cairo_image_surface_get_width(pixels), height = cairo_image_surface_get_height(pixels);
  const int stride = cairo_image_surface_get_stride(pixels);
  Cursor made = None;
  if (XcursorImage* image = XcursorImageCreate(width, height)) {
    // The hot spot has to lie inside the image: with a width of 32, an x of 40 becomes 31 and -3
    // becomes 0.
    image->xhot = static_cast<XcursorDim>(std::clamp<long>(hot.x, 0, width - 1));
    image->yhot = static_cast<XcursorDim>(std::clamp<long>(hot.y, 0, height - 1));
    const unsigned char* data = cairo_image_surface_get_data(pixels);
    // Rows are copied one by one because cairo may pad them to its stride, while Xcursor's rows
    // follow each other without a gap.
    for (int y = 0; y < height; ++y)
      std::memcpy(image->pixels + static_cast<size_t>(y) * width, data + static_cast<size_t>(y) * stride,
                  static_cast<size_t>(width) * 4);
    made = XcursorImageLoadCursor(display_, image);
    XcursorImageDestroy(image);
  }
  pictures_[cursor.value] = made;
  return made;
}

// Dropping the entry matters as much as the free: a later cursor with the same handle value would
// otherwise get the old one.
void X11Cursors::forget(win::HCURSOR cursor) {
  auto it = pictures_.find(cursor.value);
  if (it == pictures_.end()) return;
  if (it->second != None) XFreeCursor(display_, it->second);
  pictures_.erase(it);
}

Cursor X11Cursors::x_cursor(win::HCURSOR cursor) {
  if (!cursor) return blank();
  if (const Cursor made = picture(cursor); made != None) return made;
  const win::WORD id = win::cursor_id(cursor);
  if (auto it = standard_.find(id); it != standard_.end()) return it->second;
  Cursor made = None;
  if (const char* const* names = cursor_theme_names(id))
    for (; *names && made == None; ++names) made = XcursorLibraryLoadCursor(display_, *names);
  // None is stored as well when no name loaded or the id has no names, so the themes are searched
  // once per id.
  standard_[id] = made;
  return made;
}

void X11Presenter::cursor_changed(win::HCURSOR cursor) {
  shown_cursor_ = cursors_.x_cursor(cursor);
  for (const auto& [id, top] : windows_) XDefineCursor(display_, top.x, shown_cursor_);
  // An active grab shows the cursor it was given rather than the window's, so it has to be told as
  // well.
  if (grabbed_)
    XChangeActivePointerGrab(display_, pointer_grab_mask, shown_cursor_, CurrentTime);
  XFlush(display_);
  // Loading a cursor or flushing can pull events off the socket into Xlib's queue, where a wait on
  // the socket would not notice them.
  tell_loop_of_queued_events();
}

void X11Presenter::cursor_destroyed(win::HCURSOR cursor) {
  cursors_.forget(cursor);
  XFlush(display_);
}

}  // namespace kiv::present
