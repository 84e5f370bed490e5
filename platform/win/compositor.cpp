// The compositor: top-level surfaces with their layered children, the screen, PrintWindow and WM_PRINT.
#include "platform/win/compositor.h"

#include <algorithm>
#include <map>
#include <set>

#include "platform/win/caret.h"
#include "platform/win/constants.h"
#include "platform/win/frame.h"
#include "platform/win/gdi_record.h"
#include "platform/win/geometry.h"
#include "platform/win/layer.h"
#include "platform/win/layered.h"
#include "platform/win/metrics.h"
#include "platform/win/paint.h"
#include "platform/win/record.h"
#include "platform/win/rects.h"
#include "platform/win/windows.h"

namespace kiv::win {

namespace {

using namespace rects;

Window* top_level_of(Window* w) {
  while (w && w->parent && !w->parent->is_desktop()) w = w->parent;
  return w;
}

RECT screen_rect(const Window& w) {
  RECT r{};
  GetWindowRect(w.hwnd, &r);
  return r;
}

RECT screen_client(const Window& w) {
  POINT o{0, 0};
  ClientToScreen(w.hwnd, &o);
  return {o.x, o.y, o.x + (w.client_rect.right - w.client_rect.left), o.y + (w.client_rect.bottom - w.client_rect.top)};
}

bool visible_in_parent(const Window& w) { return (w.style & WS_VISIBLE) != 0; }

// The smallest rectangle holding all of them.
RECT bounds(const std::vector<RECT>& all) {
  RECT b = all.front();
  for (const RECT& r : all)
    b = {std::min(b.left, r.left), std::min(b.top, r.top), std::max(b.right, r.right), std::max(b.bottom, r.bottom)};
  return b;
}

// The surfaces drawn since the presenter last heard, with the parts drawn (none listed: anywhere).
struct Drawn {
  std::vector<RECT> parts;
  bool anywhere = false;
};

std::map<cairo_surface_t*, Drawn>& drawn() {
  static std::map<cairo_surface_t*, Drawn> surfaces;
  return surfaces;
}

// What the presenter is hearing of now, by top-level window: see changed_parts.
std::map<uint32_t, Drawn>& parts_told() {
  static std::map<uint32_t, Drawn> parts;
  return parts;
}

cairo_surface_t* new_surface(int width, int height) {
  return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(1, width), std::max(1, height));
}

// Paints a layered window's pixels at (x, y) of the context, at its look.
void paint_with_look(cairo_t* cr, cairo_surface_t* pixels, const LayeredLook& look, double x, double y) {
  cairo_surface_t* ready = layered_pixels_for_look(pixels, look);
  cairo_set_source_surface(cr, ready, x, y);
  cairo_paint_with_alpha(cr, look.alpha);
  cairo_surface_destroy(ready);
}

// The layered children under `parent` (nested ones through their non-layered ancestors), bottom first, composed
// over the top-level surface `cr` whose window corner lies at `top_origin` on the screen.
void compose_layered_children(cairo_t* cr, Window& parent, POINT top_origin, const RECT& clip_on_screen) {
  const RECT client = intersection(clip_on_screen, screen_client(parent));
  if (empty(client)) return;
  for (auto it = parent.children.rbegin(); it != parent.children.rend(); ++it) {
    Window& child = **it;
    if (!visible_in_parent(child)) continue;
    LayeredLook look;
    if (layered_look(child, &look)) {
      if (!look.shown) continue;
      const RECT at = screen_rect(child);
      cairo_save(cr);
      cairo_rectangle(cr, client.left - top_origin.x, client.top - top_origin.y, client.right - client.left,
                      client.bottom - client.top);
      cairo_clip(cr);
      if (std::vector<RECT> region; window_region(child.hwnd, &region)) {
        for (const RECT& r : region)
          cairo_rectangle(cr, at.left - top_origin.x + r.left, at.top - top_origin.y + r.top, r.right - r.left,
                          r.bottom - r.top);
        cairo_clip(cr);
      }
      paint_with_look(cr, layered_child_surface(child), look, at.left - top_origin.x, at.top - top_origin.y);
      cairo_restore(cr);
      continue;
    }
    compose_layered_children(cr, child, top_origin, client);
  }
}

// The caret, when it is on and belongs to a window of `top`, inverts the pixels under it (a gray caret
// inverts half way), clipped to its window's client area.
void draw_caret(cairo_t* cr, Window& top, POINT top_origin) {
  CaretView caret;
  if (!caret_view(&caret) || !caret.on) return;
  Window* owner = layer().windows.find(caret.hwnd);
  if (!owner || top_level_of(owner) != &top || !IsWindowVisible(caret.hwnd)) return;
  const RECT client = screen_client(*owner);
  const RECT at = intersection(offset(caret.rect, client.left, client.top), client);
  if (empty(at)) return;
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_DIFFERENCE);
  const double level = caret.gray ? 128.0 / 255.0 : 1.0;
  cairo_set_source_rgb(cr, level, level, level);
  cairo_rectangle(cr, at.left - top_origin.x, at.top - top_origin.y, at.right - at.left, at.bottom - at.top);
  cairo_fill(cr);
  cairo_restore(cr);
}

// The composed top-level window, frame included, in window coordinates.
cairo_surface_t* compose_top_level(Window& top) {
  cairo_surface_t* own = window_surface(top.hwnd);
  const int width = cairo_image_surface_get_width(own), height = cairo_image_surface_get_height(own);
  cairo_surface_t* out = new_surface(width, height);
  cairo_t* cr = cairo_create(out);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, own, 0, 0);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  const RECT at = screen_rect(top);
  compose_layered_children(cr, top, {at.left, at.top}, at);
  draw_caret(cr, top, {at.left, at.top});
  cairo_destroy(cr);
  cairo_surface_flush(out);
  return out;
}

cairo_surface_t* crop(cairo_surface_t* from, const RECT& area) {
  cairo_surface_t* out = new_surface(area.right - area.left, area.bottom - area.top);
  cairo_t* cr = cairo_create(out);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, from, -area.left, -area.top);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(out);
  return out;
}

void flush_pending(Window& top) {
  paint_stale_frames();
  if (layer().windows.find(top.hwnd)) UpdateWindow(top.hwnd);
  paint_stale_frames();
}

RECT virtual_screen() {
  const int x = GetSystemMetrics(SM_XVIRTUALSCREEN), y = GetSystemMetrics(SM_YVIRTUALSCREEN);
  return {x, y, x + GetSystemMetrics(SM_CXVIRTUALSCREEN), y + GetSystemMetrics(SM_CYVIRTUALSCREEN)};
}

// Copies a composed surface into a DC at (x, y) of its coordinates.
BOOL copy_into(HDC dc, cairo_surface_t* pixels, int x, int y) {
  const int width = cairo_image_surface_get_width(pixels), height = cairo_image_surface_get_height(pixels);
  BITMAPINFO info;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  const HDC memory = CreateCompatibleDC(HDC());
  const HBITMAP section = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!section) {
    DeleteDC(memory);
    return FALSE;
  }
  cairo_surface_flush(pixels);
  const uint8_t* from = cairo_image_surface_get_data(pixels);
  const int stride = cairo_image_surface_get_stride(pixels);
  for (int row = 0; row < height; ++row)
    std::copy_n(from + static_cast<size_t>(row) * stride, static_cast<size_t>(width) * 4,
                static_cast<uint8_t*>(bits) + static_cast<size_t>(row) * width * 4);
  const HGDIOBJ old = SelectObject(memory, section);
  const BOOL done = BitBlt(dc, x, y, width, height, memory, 0, 0, SRCCOPY);
  SelectObject(memory, old);
  DeleteObject(section);
  DeleteDC(memory);
  return done;
}

// The client area's place in the window's own rectangle.
RECT client_in_window(const Window& w) {
  const RECT outer = screen_rect(w), inner = screen_client(w);
  return offset(inner, -outer.left, -outer.top);
}

// The top-level windows whose caret pixels changed since the last idle turn (a blink, a move, a hide), with
// where the caret was and is in them (window coordinates).
std::map<uint32_t, Drawn> caret_turned() {
  struct Seen {
    HWND hwnd;
    RECT rect{};
    bool on = false;
    uint32_t top = 0;
    RECT in_top{};
    bool operator==(const Seen& o) const {
      return hwnd == o.hwnd && on == o.on && (!on || (rect.left == o.rect.left && rect.top == o.rect.top &&
                                                      rect.right == o.rect.right && rect.bottom == o.rect.bottom));
    }
  };
  static Seen last;
  CaretView view;
  Seen now;
  if (caret_view(&view)) {
    if (Window* owner = layer().windows.find(view.hwnd)) {
      Window* top = top_level_of(owner);
      const RECT client = screen_client(*owner), outer = screen_rect(*top);
      now = {view.hwnd, view.rect, view.on, top->hwnd.value,
             offset(view.rect, client.left - outer.left, client.top - outer.top)};
    }
  }
  if (now == last) return {};
  std::map<uint32_t, Drawn> tops;
  for (const Seen* seen : {&last, &now})
    if (seen->top && layer().windows.find(HWND(seen->top))) tops[seen->top].parts.push_back(seen->in_top);
  last = now;
  return tops;
}

}  // namespace

cairo_surface_t* compose_window(HWND hwnd, bool with_frame, bool flush) {
  auto keep = share_window(hwnd);
  Window* w = keep.get();
  if (!w || w->is_desktop()) return nullptr;
  Window* top = top_level_of(w);
  auto keep_top = share_window(top->hwnd);
  if (flush) {
    flush_pending(*top);
    if (w->life == Window::Life::gone || top->life == Window::Life::gone) return nullptr;
  }
  cairo_surface_t* whole = compose_top_level(*top);
  const RECT top_at = screen_rect(*top);
  const RECT area = offset(with_frame ? screen_rect(*w) : screen_client(*w), -top_at.left, -top_at.top);
  if (w == top && with_frame) return whole;
  cairo_surface_t* part = crop(whole, area);
  cairo_surface_destroy(whole);
  return part;
}

cairo_surface_t* compose_screen(bool flush) {
  if (flush) {
    paint_stale_frames();
    for (const auto& top : top_level_windows())
      if (top->life == Window::Life::alive && (top->style & WS_VISIBLE)) UpdateWindow(top->hwnd);
    paint_stale_frames();
  }
  const RECT all = virtual_screen();
  cairo_surface_t* screen = new_surface(all.right - all.left, all.bottom - all.top);
  cairo_t* cr = cairo_create(screen);
  set_source_color(cr, GetSysColor(COLOR_BACKGROUND));
  cairo_paint(cr);
  const std::vector<Window*> tops = layer().desktop->children;
  for (auto it = tops.rbegin(); it != tops.rend(); ++it) {
    Window& top = **it;
    if (!(top.style & WS_VISIBLE) || top.life != Window::Life::alive) continue;
    LayeredLook look;
    const bool layered = layered_look(top, &look);
    if (layered && !look.shown) continue;
    cairo_surface_t* pixels = compose_top_level(top);
    const double x = top.window_rect.left - all.left, y = top.window_rect.top - all.top;
    if (layered) {
      paint_with_look(cr, pixels, look, x, y);
    } else {
      cairo_set_source_surface(cr, pixels, x, y);
      cairo_paint(cr);
    }
    cairo_surface_destroy(pixels);
  }
  cairo_destroy(cr);
  cairo_surface_flush(screen);
  return screen;
}

BOOL PrintWindow(HWND hwnd, HDC dc, UINT flags) {
  if (!window_of(hwnd) || !dc_of(dc)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  cairo_surface_t* pixels = compose_window(hwnd, !(flags & PW_CLIENTONLY), true);
  if (!pixels) return FALSE;
  const BOOL done = copy_into(dc, pixels, 0, 0);
  cairo_surface_destroy(pixels);
  return done;
}

LRESULT default_print(HWND hwnd, HDC dc, LPARAM flags) {
  if (!window_of(hwnd) || ((flags & PRF_CHECKVISIBLE) && !IsWindowVisible(hwnd))) return 0;
  if (!(flags & (PRF_NONCLIENT | PRF_CLIENT))) return 0;
  cairo_surface_t* whole = compose_window(hwnd, true, true);
  const Window* w = window_of(hwnd);
  if (!whole || !w) {
    if (whole) cairo_surface_destroy(whole);
    return 0;
  }
  const RECT client = client_in_window(*w);
  const int width = cairo_image_surface_get_width(whole), height = cairo_image_surface_get_height(whole);
  std::vector<RECT> parts;
  if (flags & PRF_NONCLIENT) {
    const RECT sides[] = {{0, 0, width, client.top}, {0, client.bottom, width, height},
                          {0, client.top, client.left, client.bottom}, {client.right, client.top, width, client.bottom}};
    parts.assign(std::begin(sides), std::end(sides));
  }
  if (flags & PRF_CLIENT) parts.push_back(client);
  for (const RECT& part : parts) {
    if (empty(part)) continue;
    cairo_surface_t* piece = crop(whole, part);
    copy_into(dc, piece, part.left, part.top);
    cairo_surface_destroy(piece);
  }
  cairo_surface_destroy(whole);
  return 0;
}

LRESULT default_print_client(HWND hwnd, HDC dc) {
  cairo_surface_t* pixels = compose_window(hwnd, false, true);
  if (!pixels) return 0;
  copy_into(dc, pixels, 0, 0);
  cairo_surface_destroy(pixels);
  return 0;
}

void note_surface_drawn(cairo_surface_t* surface) { drawn()[surface].anywhere = true; }

void note_surface_drawn(cairo_surface_t* surface, const RECT& area) {
  if (empty(area)) return;
  Drawn& d = drawn()[surface];
  // Many small draws put out as one rectangle cost less than each on its own.
  if (d.parts.size() >= 32) d.parts = {bounds(d.parts)};
  d.parts.push_back(area);
}

std::vector<RECT> changed_parts(HWND top_level) {
  const auto it = parts_told().find(top_level.value);
  if (it == parts_told().end() || it->second.anywhere) return {};
  return it->second.parts;
}

namespace {

IdleFeeder idle_feeder = nullptr;

// Adds what was drawn into `surface` (lying at `at` in the top-level window) to the top-level window's parts.
void add_drawn(Drawn& into, cairo_surface_t* surface, POINT at) {
  const auto it = drawn().find(surface);
  if (it == drawn().end()) return;
  into.anywhere |= it->second.anywhere;
  for (const RECT& r : it->second.parts) into.parts.push_back(offset(r, at.x, at.y));
}

// The top-level windows with new pixels (drawing or the caret) go to the presenter.
void present_changes() {
  std::map<uint32_t, Drawn> changes = caret_turned();
  if (drawn().empty() && changes.empty()) return;
  for (const auto& top : top_level_windows()) {
    if (top->life != Window::Life::alive) continue;
    Drawn found;
    add_drawn(found, window_surface(top->hwnd), {0, 0});
    const RECT top_at = screen_rect(*top);
    for (const auto& w : layer().windows.snapshot()) {
      if (!is_layered_child(*w) || top_level_of(w.get()) != top.get()) continue;
      const RECT at = screen_rect(*w);
      // A layered child's pixels show through its look: where it was drawn it may show anywhere in it.
      if (drawn().count(layered_child_surface(*w)))
        found.parts.push_back(offset(at, -top_at.left, -top_at.top));
    }
    if (found.anywhere || !found.parts.empty()) {
      Drawn& change = changes[top->hwnd.value];
      change.anywhere |= found.anywhere;
      change.parts.insert(change.parts.end(), found.parts.begin(), found.parts.end());
    }
  }
  drawn().clear();
  for (auto& [id, change] : changes) {
    if (!layer().windows.find(HWND(id))) continue;
    parts_told() = {{id, change}};
    presenter().frame_changed(HWND(id));
  }
  parts_told().clear();
}

}  // namespace

void layer_idle() {
  paint_stale_frames();
  present_changes();
  if (idle_feeder) idle_feeder();
}

void set_idle_feeder(IdleFeeder feeder) { idle_feeder = feeder; }

}  // namespace kiv::win
