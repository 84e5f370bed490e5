#include "platform/win/paint.h"

#include <algorithm>

#include "platform/win/caret.h"
#include "platform/win/clock.h"
#include "platform/win/frame.h"
#include "platform/win/gdi.h"
#include "platform/win/layer.h"
#include "platform/win/layered.h"
#include "platform/win/record.h"
#include "platform/win/rects.h"
#include "platform/win/windows.h"

namespace kiv::win {

namespace {

using namespace rects;

constexpr uint64_t paint_hold_ns = 16 * 1000000ull;

// Which children a change of the update region reaches: by default those of a parent that does not clip
// them (it paints over them), with RDW_ALLCHILDREN every one, with RDW_NOCHILDREN none.
enum class Children { by_style, all, none };

Children children_of_flags(UINT flags) {
  if (flags & RDW_NOCHILDREN) return Children::none;
  if (flags & RDW_ALLCHILDREN) return Children::all;
  return Children::by_style;
}

bool reaches_children(const Window& w, Children children) {
  return children == Children::all || (children == Children::by_style && !(w.style & WS_CLIPCHILDREN));
}

RECT client_area(const Window& w) {
  return {0, 0, w.client_rect.right - w.client_rect.left, w.client_rect.bottom - w.client_rect.top};
}

// The part of a parent's area (client coordinates) that lies in a child, in the child's client coordinates.
Region area_in_child(const Region& area, const Window& child) {
  Region r = area;
  r.offset(-child.client_rect.left, -child.client_rect.top);
  return r;
}

bool shown(const Window* w) {
  for (; w && !w->is_desktop(); w = w->parent)
    if (!(w->style & WS_VISIBLE)) return false;
  return w != nullptr;
}

void invalidate(Window& w, const Region& area, bool erase, Children children) {
  Region r = area;
  r.intersect(client_area(w));
  if (r.empty()) return;
  w.update.add(r);
  if (erase) w.erase_pending = true;
  w.paint_hold_until_ns = 0;
  if (!reaches_children(w, children)) return;
  for (Window* child : w.children)
    if (child->style & WS_VISIBLE) invalidate(*child, area_in_child(r, *child), erase, children);
}

void invalidate(Window& w, const RECT& area, bool erase) { invalidate(w, Region(area), erase, Children::by_style); }

void validate(Window& w, const Region& area, Children children) {
  w.update.subtract(area);
  if (w.update.empty()) w.erase_pending = false;
  if (!reaches_children(w, children)) return;
  for (Window* child : w.children) validate(*child, area_in_child(area, *child), children);
}

Window* first_to_paint(Window& w, HWND filter, bool inside_filter) {
  const bool in = inside_filter || !filter || w.hwnd == filter;
  if (!(w.style & WS_VISIBLE) && !w.is_desktop()) return nullptr;
  if (in && !w.is_desktop() && (!w.update.empty() || w.internal_paint) && w.paint_hold_until_ns <= clock_ns())
    return &w;
  for (Window* child : w.children)
    if (Window* found = first_to_paint(*child, filter, in)) return found;
  return nullptr;
}

// The frames of descendants that `area` (in w's client coordinates) paints over: a DC that does not clip its
// children draws over their frames too, so each must be drawn again after the parent's paint, whatever the
// children between clip. Layered children keep their own pixels.
void invalidate_frames_under(const Window& w, const Region& area) {
  for (const Window* child : w.children) {
    if (!(child->style & WS_VISIBLE) || is_layered_child(*child)) continue;
    Region over_child = area;
    over_child.intersect(child->window_rect);
    if (over_child.empty()) continue;
    Region over_frame = over_child;
    over_frame.subtract(child->client_rect);
    if (!over_frame.empty()) invalidate_frame(child->hwnd);
    over_child.intersect(child->client_rect);
    if (!over_child.empty()) invalidate_frames_under(*child, area_in_child(over_child, *child));
  }
}

// The DC of a paint (BeginPaint, an erase), clipped to `update`.
HDC open_paint_dc(const Window& w, const Region& update) {
  if (!(w.style & WS_CLIPCHILDREN)) invalidate_frames_under(w, update);
  return paint_dc(w.hwnd, update.rects());
}

// WM_PAINT now for the window (and its descendants unless told otherwise) where there is something to paint;
// an internal paint is sent once.
void paint_now(Window& w, bool with_children) {
  if (shown(&w) && (!w.update.empty() || w.internal_paint)) {
    auto keep = layer().windows.share(w.hwnd);
    w.internal_paint = false;
    deliver(w, WM_PAINT, 0, 0);
    if (w.life == Window::Life::gone) return;
  }
  if (with_children)
    for (Window* child : std::vector<Window*>(w.children)) paint_now(*child, true);
}

// WM_ERASEBKGND with a DC clipped to the update region, when an erase is pending; the region stays invalid.
// Answers the procedure's answer (0 when nothing was sent).
LRESULT erase_now(Window& w) {
  if (!w.erase_pending || w.update.empty() || !shown(&w)) return 0;
  auto keep = layer().windows.share(w.hwnd);
  w.erase_pending = false;
  const HDC dc = open_paint_dc(w, w.update);
  struct Release {
    HDC dc;
    ~Release() { end_paint_dc(dc); }
  } release{dc};
  return deliver(w, WM_ERASEBKGND, dc.value, 0);
}

void erase_now_with_children(Window& w, bool with_children) {
  erase_now(w);
  if (w.life == Window::Life::gone || !with_children) return;
  for (Window* child : std::vector<Window*>(w.children)) erase_now_with_children(*child, true);
}

}  // namespace

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
  Window* w = window_of(hwnd);
  if (!w) return FALSE;
  invalidate(*w, rect ? *rect : client_area(*w), erase != 0);
  return TRUE;
}

BOOL InvalidateRgn(HWND hwnd, HRGN region, BOOL erase) {
  Window* w = window_of(hwnd);
  if (!w) return FALSE;
  Region area(client_area(*w));
  if (region && !region_area(region, &area)) return FALSE;
  invalidate(*w, area, erase != 0, Children::by_style);
  return TRUE;
}

BOOL RedrawWindow(HWND hwnd, const RECT* rect, HRGN region, UINT flags) {
  auto w = share_window(hwnd);
  if (!w) return FALSE;
  // A region, when given, stands in place of the rectangle.
  Region area(rect ? *rect : client_area(*w));
  if (region && !region_area(region, &area)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const Children children = children_of_flags(flags);
  if (flags & RDW_INVALIDATE) invalidate(*w, area, (flags & RDW_ERASE) && !(flags & RDW_NOERASE), children);
  if (flags & RDW_INTERNALPAINT) w->internal_paint = true;
  if (flags & RDW_VALIDATE) {
    validate(*w, area, children);
    if (flags & RDW_NOERASE) w->erase_pending = false;
  }
  if (flags & RDW_NOINTERNALPAINT) w->internal_paint = false;
  if ((flags & RDW_FRAME) && (flags & RDW_INVALIDATE)) invalidate_frame(hwnd);
  if ((flags & RDW_UPDATENOW) && paint_invalidated_frame(hwnd) && w->life == Window::Life::gone) return TRUE;
  if (flags & RDW_UPDATENOW)
    paint_now(*w, children != Children::none);
  else if (flags & RDW_ERASENOW)
    erase_now_with_children(*w, children != Children::none);
  return TRUE;
}

BOOL ValidateRect(HWND hwnd, const RECT* rect) {
  Window* w = window_of(hwnd);
  if (!w) return FALSE;
  validate(*w, Region(rect ? *rect : client_area(*w)), Children::none);
  return TRUE;
}

BOOL ValidateRgn(HWND hwnd, HRGN region) {
  Window* w = window_of(hwnd);
  if (!w) return FALSE;
  Region area(client_area(*w));
  if (region && !region_area(region, &area)) return FALSE;
  validate(*w, area, Children::none);
  return TRUE;
}

BOOL GetUpdateRect(HWND hwnd, RECT* rect, BOOL erase) {
  auto w = share_window(hwnd);
  if (!w) return FALSE;
  if (rect) *rect = w->update.bounds();
  if (w->update.empty()) return FALSE;
  if (erase) erase_now(*w);
  return TRUE;
}

int GetUpdateRgn(HWND hwnd, HRGN region, BOOL erase) {
  auto w = share_window(hwnd);
  if (!w || !set_region_area(region, w->update)) return ERROR_REGION;
  const int kind = w->update.empty() ? NULLREGION : w->update.rect_count() == 1 ? SIMPLEREGION : COMPLEXREGION;
  if (erase && kind != NULLREGION) erase_now(*w);
  return kind;
}

BOOL UpdateWindow(HWND hwnd) {
  auto w = share_window(hwnd);
  if (!w) return FALSE;
  paint_now(*w, true);
  return TRUE;
}

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* paint) {
  auto w = share_window(hwnd);
  if (!w || !paint) return HDC();
  hide_caret_for_paint(hwnd);
  const bool erase = w->erase_pending;
  const Region update = w->update;
  // Validated before the erase, so that a throw from WM_ERASEBKGND does not bring the same paint back at once.
  w->update.clear();
  w->erase_pending = false;
  w->internal_paint = false;
  // A frame the parent's paint covered is drawn first, as Windows sends WM_NCPAINT before the erase.
  paint_invalidated_frame(hwnd);
  if (w->life == Window::Life::gone) return HDC();
  paint->hdc = open_paint_dc(*w, update);
  paint->rcPaint = update.bounds();
  paint->fErase = FALSE;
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
  show_caret_after_paint(hwnd);
  return window_of(hwnd) != nullptr;
}

void invalidate_after_move(Window& w, const RECT& old_window, const RECT& old_client, bool was_visible, UINT flags) {
  if ((flags & SWP_NOREDRAW) || w.is_desktop()) return;
  const bool visible = (w.style & WS_VISIBLE) != 0;
  const LONG old_width = old_client.right - old_client.left, old_height = old_client.bottom - old_client.top;
  const RECT now = client_area(w);
  // What the window no longer covers shows its parent again.
  if (was_visible && w.parent && !w.parent->is_desktop()) {
    Region uncovered(old_window);
    if (visible) uncovered.subtract(w.window_rect);
    invalidate(*w.parent, uncovered, true, Children::by_style);
  }
  if (!visible) return;
  const UINT redraw = w.cls->style;
  const bool whole = !was_visible || ((redraw & CS_HREDRAW) && now.right != old_width) ||
                     ((redraw & CS_VREDRAW) && now.bottom != old_height);
  Region exposed(now);
  if (!whole) exposed.subtract(RECT{0, 0, old_width, old_height});
  invalidate(w, exposed, true, Children::by_style);
}

HWND next_window_to_paint(HWND filter) {
  Window* w = first_to_paint(*layer().desktop, filter, false);
  return w ? w->hwnd : HWND();
}

void paint_message_taken(HWND hwnd) {
  if (Window* w = layer().windows.find(hwnd)) w->internal_paint = false;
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
