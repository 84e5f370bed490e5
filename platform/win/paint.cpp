#include "platform/win/paint.h"

#include <algorithm>

#include "platform/win/clock.h"
#include "platform/win/gdi.h"
#include "platform/win/layer.h"
#include "platform/win/record.h"
#include "platform/win/rects.h"
#include "platform/win/windows.h"

namespace kiv::win {

namespace {

using namespace rects;

constexpr uint64_t paint_hold_ns = 16 * 1000000ull;

RECT client_area(const Window& w) {
  return {0, 0, w.client_rect.right - w.client_rect.left, w.client_rect.bottom - w.client_rect.top};
}

void remove_area(Window& w, const RECT& cut) {
  std::vector<RECT> kept;
  for (const RECT& r : w.update) subtract(r, cut, kept);
  w.update = std::move(kept);
}

void add_area(Window& w, const RECT& r) {
  remove_area(w, r);
  w.update.push_back(r);
}

RECT bounds(const std::vector<RECT>& rects) {
  if (rects.empty()) return {};
  RECT b = rects.front();
  for (const RECT& r : rects)
    b = {std::min(b.left, r.left), std::min(b.top, r.top), std::max(b.right, r.right), std::max(b.bottom, r.bottom)};
  return b;
}

bool shown(const Window* w) {
  for (; w && !w->is_desktop(); w = w->parent)
    if (!(w->style & WS_VISIBLE)) return false;
  return w != nullptr;
}

// A parent that does not clip its children paints over them, so they must repaint what it covers.
void invalidate(Window& w, const RECT& area, bool erase) {
  const RECT r = intersection(area, client_area(w));
  if (empty(r)) return;
  add_area(w, r);
  if (erase) w.erase_pending = true;
  w.paint_hold_until_ns = 0;
  if (w.style & WS_CLIPCHILDREN) return;
  for (Window* child : w.children)
    if (child->style & WS_VISIBLE)
      invalidate(*child, offset(r, -child->client_rect.left, -child->client_rect.top), erase);
}

void validate(Window& w) {
  w.update.clear();
  w.erase_pending = false;
}

Window* first_to_paint(Window& w, HWND filter, bool inside_filter) {
  const bool in = inside_filter || !filter || w.hwnd == filter;
  if (!(w.style & WS_VISIBLE) && !w.is_desktop()) return nullptr;
  if (in && !w.is_desktop() && !w.update.empty() && w.paint_hold_until_ns <= clock_ns()) return &w;
  for (Window* child : w.children)
    if (Window* found = first_to_paint(*child, filter, in)) return found;
  return nullptr;
}

void paint_now(Window& w) {
  if (shown(&w) && !w.update.empty()) {
    auto keep = layer().windows.share(w.hwnd);
    deliver(w, WM_PAINT, 0, 0);
    if (w.life == Window::Life::gone) return;
  }
  for (Window* child : std::vector<Window*>(w.children)) paint_now(*child);
}

}  // namespace

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
  Window* w = window_of(hwnd);
  if (!w) return FALSE;
  invalidate(*w, rect ? *rect : client_area(*w), erase != 0);
  return TRUE;
}

BOOL RedrawWindow(HWND hwnd, const RECT* rect, HRGN region, UINT flags) {
  auto w = share_window(hwnd);
  if (!w) return FALSE;
  // A region, when given, stands in place of the rectangle.
  std::vector<RECT> areas;
  if (region) {
    if (!region_rectangles(region, &areas)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
  } else {
    areas.push_back(rect ? *rect : client_area(*w));
  }
  for (const RECT& area : areas) {
    if (flags & RDW_INVALIDATE) invalidate(*w, area, (flags & RDW_ERASE) && !(flags & RDW_NOERASE));
    if (flags & RDW_VALIDATE) remove_area(*w, area);
  }
  if ((flags & RDW_VALIDATE) && (w->update.empty() || (flags & RDW_NOERASE))) w->erase_pending = false;
  if (flags & RDW_UPDATENOW) paint_now(*w);
  return TRUE;
}

BOOL ValidateRect(HWND hwnd, const RECT* rect) {
  Window* w = window_of(hwnd);
  if (!w) return FALSE;
  if (!rect) validate(*w);
  else remove_area(*w, *rect);
  if (w->update.empty()) w->erase_pending = false;
  return TRUE;
}

BOOL GetUpdateRect(HWND hwnd, RECT* rect, BOOL) {
  Window* w = window_of(hwnd);
  if (!w) return FALSE;
  if (rect) *rect = bounds(w->update);
  return !w->update.empty();
}

BOOL UpdateWindow(HWND hwnd) {
  auto w = share_window(hwnd);
  if (!w) return FALSE;
  paint_now(*w);
  return TRUE;
}

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* paint) {
  auto w = share_window(hwnd);
  if (!w || !paint) return HDC();
  const bool erase = w->erase_pending;
  const RECT area = bounds(w->update);
  const std::vector<RECT> update = w->update;
  // Validated before the erase, so that a throw from WM_ERASEBKGND does not bring the same paint back at once.
  validate(*w);
  paint->hdc = paint_dc(hwnd, update);
  paint->rcPaint = area;
  paint->fErase = TRUE;
  if (erase) {
    try {
      paint->fErase = deliver(*w, WM_ERASEBKGND, paint->hdc.value, 0) ? FALSE : TRUE;
    } catch (...) {
      end_paint_dc(paint->hdc);  // a throw skips EndPaint: the DC goes with it
      throw;
    }
  }
  return paint->hdc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint) {
  if (paint) end_paint_dc(paint->hdc);
  return window_of(hwnd) != nullptr;
}

void invalidate_after_move(Window& w, const RECT& old_window, const RECT& old_client, bool was_visible, UINT flags) {
  if ((flags & SWP_NOREDRAW) || w.is_desktop()) return;
  const bool visible = (w.style & WS_VISIBLE) != 0;
  const LONG old_width = old_client.right - old_client.left, old_height = old_client.bottom - old_client.top;
  const RECT now = client_area(w);
  // What the window no longer covers shows its parent again.
  if (was_visible && w.parent && !w.parent->is_desktop()) {
    std::vector<RECT> uncovered;
    subtract(old_window, visible ? w.window_rect : RECT{}, uncovered);
    for (const RECT& r : uncovered) invalidate(*w.parent, r, true);
  }
  if (!visible) return;
  const UINT redraw = w.cls->style;
  const bool whole = !was_visible || ((redraw & CS_HREDRAW) && now.right != old_width) ||
                     ((redraw & CS_VREDRAW) && now.bottom != old_height);
  if (whole) {
    invalidate(w, now, true);
    return;
  }
  std::vector<RECT> exposed;
  subtract(now, {0, 0, old_width, old_height}, exposed);
  for (const RECT& r : exposed) invalidate(w, r, true);
}

HWND next_window_to_paint(HWND filter) {
  Window* w = first_to_paint(*layer().desktop, filter, false);
  return w ? w->hwnd : HWND();
}

std::optional<uint64_t> next_paint_hold_end() {
  std::optional<uint64_t> next;
  for (const auto& w : layer().windows.snapshot())
    if (!w->update.empty() && w->paint_hold_until_ns && shown(w.get()) &&
        (!next || w->paint_hold_until_ns < *next))
      next = w->paint_hold_until_ns;
  return next;
}

void after_paint_dispatched(HWND hwnd) {
  Window* w = layer().windows.find(hwnd);
  if (w && !w->update.empty()) w->paint_hold_until_ns = clock_ns() + paint_hold_ns;
}

}  // namespace kiv::win
