/*
 * Keeps the cursors and icons of the GUI thread in one handle table and tells the presenter which
 * one to show. An entry is either a standard shape, made on first use and then shared, or a
 * picture that owns its cairo surface. What is visible follows from two pieces of shared state,
 * the cursor last set and the display count, and changes to either are passed on through
 * tell_presenter. WM_SETCURSOR's default handling asks the parent first and then picks the class
 * cursor or a sizing arrow.
 */
#include "platform/win/cursor.h"

#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "platform/win/layer.h"
#include "platform/win/mouse.h"
#include "platform/win/record.h"
#include "platform/win/windows.h"

namespace kiv::win {

namespace {

// A standard shape (id), or a picture: premultiplied ARGB32 pixels and the hot spot.
struct Cursor {
  WORD id = 0;
  // Null for a standard shape. Otherwise the cursor owns this reference and drops it in the
  // destructor, which is why copying is disabled: two copies would release it twice.
  cairo_surface_t* pixels = nullptr;
  POINT hotspot;
  bool icon = false;
  Cursor(WORD standard) : id(standard) {}
  Cursor(cairo_surface_t* picture, POINT hot, bool is_icon) : pixels(picture), hotspot(hot), icon(is_icon) {}
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;
  ~Cursor() {
    if (pixels) cairo_surface_destroy(pixels);
  }
};

struct Shape {
  WORD id;
  const char* x_name;
};

// The standard cursors and the X cursor-font shapes that look like them.
constexpr Shape shapes[] = {
    {IDC_ARROW, "left_ptr"},     {IDC_IBEAM, "xterm"},           {IDC_WAIT, "watch"},
    {IDC_CROSS, "crosshair"},    {IDC_UPARROW, "center_ptr"},    {IDC_SIZENWSE, "bottom_right_corner"},
    {IDC_SIZENESW, "bottom_left_corner"}, {IDC_SIZEWE, "sb_h_double_arrow"}, {IDC_SIZENS, "sb_v_double_arrow"},
    {IDC_SIZEALL, "fleur"},      {IDC_NO, "X_cursor"},           {IDC_HAND, "hand2"},
    {IDC_APPSTARTING, "watch"},  {IDC_HELP, "question_arrow"},
};

// shown counts only once shown_set is true. The flag separates a program that set a null cursor,
// and so wants none, from one that has set nothing and gets the arrow.
struct Cursors {
  HandleTable<HCURSOR, Cursor> table{HandleKind::cursor};
  std::map<WORD, HCURSOR> standard;
  HCURSOR shown;
  bool shown_set = false;  // the arrow until a program sets one
  int display_count = 0;
};

Cursors& cursors() {
  static Cursors c;
  return c;
}

// The cursors are the GUI thread's alone: from another thread a handle names nothing and nothing is made or
// changed, so no other thread races the table.
Cursor* find_cursor(HCURSOR cursor) { return on_gui_thread() ? cursors().table.find(cursor) : nullptr; }

const Shape* shape_of(WORD id) {
  for (const Shape& s : shapes)
    if (s.id == id) return &s;
  return nullptr;
}

// Each shape gets one handle for good, so loading the same id twice gives equal handles that can
// be compared.
HCURSOR standard_cursor(WORD id) {
  Cursors& c = cursors();
  auto it = c.standard.find(id);
  if (it != c.standard.end()) return it->second;
  const HCURSOR made = c.table.insert(std::make_shared<Cursor>(id));
  c.standard[id] = made;
  return made;
}

HCURSOR current() {
  Cursors& c = cursors();
  return c.shown_set ? c.shown : standard_cursor(IDC_ARROW);
}

void tell_presenter() {
  // A negative display count is passed on as a null handle, without losing the cursor that is to
  // return later.
  const HCURSOR visible = cursors().display_count >= 0 ? current() : HCURSOR();
  layer().presenter->cursor_changed(visible);
}

WORD size_cursor_for(int hit) {
  switch (hit) {
    case HTLEFT: case HTRIGHT: return IDC_SIZEWE;
    case HTTOP: case HTBOTTOM: return IDC_SIZENS;
    case HTTOPLEFT: case HTBOTTOMRIGHT: return IDC_SIZENWSE;
    case HTTOPRIGHT: case HTBOTTOMLEFT: return IDC_SIZENESW;
    default: return 0;
  }
}

}  // namespace

HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name) {
  // The name is used as a number, as MAKEINTRESOURCE makes it, and is not read as a string. An
  // instance, a value above 0xFFFF or an id outside the shape table fails.
  const auto value = reinterpret_cast<uintptr_t>(name);
  if (instance || value == 0 || value > 0xFFFF || !shape_of(static_cast<WORD>(value))) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return HCURSOR();
  }
  return on_gui_thread() ? standard_cursor(static_cast<WORD>(value)) : HCURSOR();
}

BOOL DestroyCursor(HCURSOR cursor) {
  Cursors& c = cursors();
  const Cursor* found = find_cursor(cursor);
  if (!found) {
    SetLastError(ERROR_INVALID_CURSOR_HANDLE);
    return FALSE;
  }
  if (!found->pixels) return TRUE;  // standard cursors are shared and stay
  // A cursor on show is replaced by the arrow before its entry goes, so the presenter is not left
  // displaying a destroyed handle.
  if (c.shown_set && c.shown == cursor) {
    c.shown = standard_cursor(IDC_ARROW);
    tell_presenter();
  }
  c.table.erase(cursor);
  layer().presenter->cursor_destroyed(cursor);
  return TRUE;
}

// Icons and cursors live in the same table, so one function frees both.
BOOL DestroyIcon(HICON icon) { return DestroyCursor(icon); }

HICON CreateIconIndirect(ICONINFO* info) {
  const HDC dc = info && info->hbmColor ? CreateCompatibleDC(HDC()) : HDC();
  BITMAPINFO header{};
  // The first GetDIBits call passes no buffer and only fills in the header, which supplies the
  // size for the buffer below.
  if (!dc || !GetDIBits(dc, info->hbmColor, 0, 0, nullptr, &header, DIB_RGB_COLORS)) {
    if (dc) DeleteDC(dc);
    SetLastError(ERROR_INVALID_PARAMETER);
    return HICON();
  }
  const int width = header.bmiHeader.biWidth, height = header.bmiHeader.biHeight;
  header.bmiHeader.biHeight = -height;  // top row first, as cairo keeps them
  std::vector<unsigned char> rows(static_cast<size_t>(width) * 4 * static_cast<size_t>(height));
  const bool read = GetDIBits(dc, info->hbmColor, 0, static_cast<UINT>(height), rows.data(), &header, DIB_RGB_COLORS) == height;
  DeleteDC(dc);
  cairo_surface_t* pixels = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  if (!read || cairo_surface_status(pixels) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(pixels);
    SetLastError(ERROR_INVALID_PARAMETER);
    return HICON();
  }
  // Cairo may pad its rows, while the buffer has exactly width * 4 bytes for each, so the picture
  // is copied row by row.
  const int stride = cairo_image_surface_get_stride(pixels);
  for (int y = 0; y < height; ++y)
    std::memcpy(cairo_image_surface_get_data(pixels) + static_cast<size_t>(y) * stride,
                rows.data() + static_cast<size_t>(y) * width * 4, static_cast<size_t>(width) * 4);
  // Cairo must be told that its pixels were written directly, or it may go on using what it had
  // cached.
  cairo_surface_mark_dirty(pixels);
  // An icon's hot spot is its centre whatever the record says, as on Windows.
  const POINT hot = info->fIcon ? POINT{width / 2, height / 2}
                                : POINT{static_cast<LONG>(info->xHotspot), static_cast<LONG>(info->yHotspot)};
  // The surface now belongs to the new cursor and must not be destroyed here.
  return make_picture_cursor(pixels, hot, info->fIcon != FALSE);
}

BOOL GetIconInfo(HICON icon, ICONINFO* info) {
  const Cursor* found = find_cursor(icon);
  if (!found || !found->pixels || !info) {
    // A handle that names no picture, standard cursors included, gives the handle error; a good
    // one with a null info gives the parameter error.
    SetLastError(found && found->pixels ? DWORD{ERROR_INVALID_PARAMETER} : DWORD{ERROR_INVALID_CURSOR_HANDLE});
    return FALSE;
  }
  cairo_surface_t* s = found->pixels;
  // Finishes any pending cairo drawing before the pixels are read directly.
  cairo_surface_flush(s);
  const int width = cairo_image_surface_get_width(s), height = cairo_image_surface_get_height(s);
  const int stride = cairo_image_surface_get_stride(s);
  // CreateBitmap reads rows of exactly width * 4 bytes.
  std::vector<unsigned char> rows(static_cast<size_t>(width) * 4 * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y)
    std::memcpy(rows.data() + static_cast<size_t>(y) * width * 4,
                cairo_image_surface_get_data(s) + static_cast<size_t>(y) * stride, static_cast<size_t>(width) * 4);
  info->fIcon = found->icon;
  info->xHotspot = static_cast<DWORD>(found->hotspot.x);
  info->yHotspot = static_cast<DWORD>(found->hotspot.y);
  info->hbmMask = HBITMAP();
  // Each call makes a new colour bitmap, separate from the cursor's surface; no mask is supplied.
  info->hbmColor = CreateBitmap(width, height, 1, 32, rows.data());
  return info->hbmColor ? TRUE : FALSE;
}

// A null cursor is valid and shows none, while an unknown handle changes nothing. The answer is
// the previous cursor, which is the arrow if none was set before.
HCURSOR SetCursor(HCURSOR cursor) {
  Cursors& c = cursors();
  if (!on_gui_thread() || (cursor && !find_cursor(cursor))) {
    SetLastError(ERROR_INVALID_CURSOR_HANDLE);
    return HCURSOR();
  }
  const HCURSOR old = current();
  c.shown = cursor;
  c.shown_set = true;
  if (old != cursor) tell_presenter();
  return old;
}

HCURSOR GetCursor() { return on_gui_thread() ? current() : HCURSOR(); }

int ShowCursor(BOOL show) {
  if (!on_gui_thread()) return -1;  // another thread shows no cursor
  Cursors& c = cursors();
  const bool was_visible = c.display_count >= 0;
  c.display_count += show ? 1 : -1;
  // The presenter hears only of a crossing between 0 and -1: hiding twice goes to -1 and then -2,
  // and only the first is passed on.
  if (was_visible != (c.display_count >= 0)) tell_presenter();
  return c.display_count;
}

WORD cursor_id(HCURSOR cursor) {
  const Cursor* c = find_cursor(cursor);
  return c ? c->id : 0;
}

const char* cursor_shape_name(HCURSOR cursor) {
  const Shape* s = shape_of(cursor_id(cursor));
  return s ? s->x_name : nullptr;
}

HICON make_picture_cursor(cairo_surface_t* pixels, POINT hotspot, bool icon) {
  // The Cursor is made before the thread is checked, so the surface is taken over either way; on
  // another thread it is released when `made` goes out of scope.
  auto made = std::make_shared<Cursor>(pixels, hotspot, icon);
  return on_gui_thread() ? cursors().table.insert(std::move(made)) : HICON();
}

// The surface is lent without a new reference: it stays the cursor's and lasts as long as the
// cursor does. On false neither output is written.
bool cursor_picture(HCURSOR cursor, cairo_surface_t** pixels, POINT* hotspot) {
  const Cursor* found = find_cursor(cursor);
  if (!found || !found->pixels) return false;
  cairo_surface_flush(found->pixels);
  *pixels = found->pixels;
  *hotspot = found->hotspot;
  return true;
}

// True means the message was dealt with here, and *answer then holds its result; the two are
// separate, so true with FALSE in *answer is a normal outcome.
bool default_cursor_message(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam, LRESULT* answer) {
  if (msg != WM_SETCURSOR) return false;
  Window* w = window_of(hwnd);
  if (!w) return false;
  *answer = FALSE;
  if (w->is_child() && w->parent && !w->parent->is_desktop()) {
    // The parent may choose the cursor first. The message goes up with wParam unchanged, still
    // naming the window under the pointer.
    if (SendMessageW(w->parent->hwnd, WM_SETCURSOR, wparam, lparam)) {
      *answer = TRUE;
      return true;
    }
    // The parent's handler may have destroyed this window, so it is looked up again before use.
    if (!(w = window_of(hwnd))) return true;
  }
  // A parent asked about its child's cursor leaves the choice to the child.
  if (static_cast<uint32_t>(wparam) != hwnd.value) return true;
  // The hit code is signed: without the 16-bit cast a negative one such as HTERROR would read as a
  // large positive number and match nothing.
  const int hit = static_cast<int16_t>(LOWORD(static_cast<uintptr_t>(lparam)));
  if (hit == HTERROR) return true;
  if (hit == HTCLIENT) {
    // A class without a cursor leaves the current one alone and answers FALSE.
    if (!w->cls->cursor) return true;
    SetCursor(w->cls->cursor);
  } else {
    const WORD size = size_cursor_for(hit);
    SetCursor(standard_cursor(size ? size : WORD{IDC_ARROW}));
  }
  *answer = TRUE;
  return true;
}

// Returns to the initial state, the arrow with a count of 0. The table stays, so existing handles
// remain valid.
void reset_cursor() {
  Cursors& c = cursors();
  c.shown = HCURSOR();
  c.shown_set = false;
  c.display_count = 0;
  tell_presenter();
}

}  // namespace kiv::win
