#include "platform/win/cursor.h"

#include <map>
#include <memory>

#include "platform/win/layer.h"
#include "platform/win/mouse.h"
#include "platform/win/record.h"
#include "platform/win/windows.h"

namespace kiv::win {

namespace {

struct Cursor {
  WORD id = 0;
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

const Shape* shape_of(WORD id) {
  for (const Shape& s : shapes)
    if (s.id == id) return &s;
  return nullptr;
}

HCURSOR standard_cursor(WORD id) {
  Cursors& c = cursors();
  auto it = c.standard.find(id);
  if (it != c.standard.end()) return it->second;
  const HCURSOR made = c.table.insert(std::make_shared<Cursor>(Cursor{id}));
  c.standard[id] = made;
  return made;
}

HCURSOR current() {
  Cursors& c = cursors();
  return c.shown_set ? c.shown : standard_cursor(IDC_ARROW);
}

void tell_presenter() {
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
  const auto value = reinterpret_cast<uintptr_t>(name);
  if (instance || value == 0 || value > 0xFFFF || !shape_of(static_cast<WORD>(value))) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return HCURSOR();
  }
  return standard_cursor(static_cast<WORD>(value));
}

BOOL DestroyCursor(HCURSOR cursor) {
  if (!cursors().table.find(cursor)) {
    SetLastError(ERROR_INVALID_CURSOR_HANDLE);
    return FALSE;
  }
  return TRUE;  // standard cursors are shared and stay
}

HCURSOR SetCursor(HCURSOR cursor) {
  Cursors& c = cursors();
  if (cursor && !c.table.find(cursor)) {
    SetLastError(ERROR_INVALID_CURSOR_HANDLE);
    return HCURSOR();
  }
  const HCURSOR old = current();
  c.shown = cursor;
  c.shown_set = true;
  if (old != cursor) tell_presenter();
  return old;
}

HCURSOR GetCursor() { return current(); }

int ShowCursor(BOOL show) {
  Cursors& c = cursors();
  const bool was_visible = c.display_count >= 0;
  c.display_count += show ? 1 : -1;
  if (was_visible != (c.display_count >= 0)) tell_presenter();
  return c.display_count;
}

WORD cursor_id(HCURSOR cursor) {
  const Cursor* c = cursors().table.find(cursor);
  return c ? c->id : 0;
}

const char* cursor_shape_name(HCURSOR cursor) {
  const Shape* s = shape_of(cursor_id(cursor));
  return s ? s->x_name : nullptr;
}

bool default_cursor_message(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam, LRESULT* answer) {
  if (msg != WM_SETCURSOR) return false;
  Window* w = window_of(hwnd);
  if (!w) return false;
  *answer = FALSE;
  if (w->is_child() && w->parent && !w->parent->is_desktop()) {
    if (SendMessageW(w->parent->hwnd, WM_SETCURSOR, wparam, lparam)) {
      *answer = TRUE;
      return true;
    }
    if (!(w = window_of(hwnd))) return true;
  }
  // A parent asked about its child's cursor leaves the choice to the child.
  if (static_cast<uint32_t>(wparam) != hwnd.value) return true;
  const int hit = static_cast<int16_t>(LOWORD(static_cast<uintptr_t>(lparam)));
  if (hit == HTERROR) return true;
  if (hit == HTCLIENT) {
    if (!w->cls->cursor) return true;
    SetCursor(w->cls->cursor);
  } else {
    const WORD size = size_cursor_for(hit);
    SetCursor(standard_cursor(size ? size : WORD{IDC_ARROW}));
  }
  *answer = TRUE;
  return true;
}

void reset_cursor() {
  Cursors& c = cursors();
  c.shown = HCURSOR();
  c.shown_set = false;
  c.display_count = 0;
}

}  // namespace kiv::win
