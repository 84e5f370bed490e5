// Layered windows: their look, their pixels and their composition.
#include "platform/win/layered.h"

#include <algorithm>
#include <map>

#include "platform/win/compositor.h"
#include "platform/win/constants.h"
#include "platform/win/gdi_record.h"
#include "platform/win/geometry.h"
#include "platform/win/layer.h"
#include "platform/win/metrics.h"
#include "platform/win/record.h"

namespace kiv::win {

namespace {

struct LayeredState {
  enum class Mode : uint8_t { none, attributes, updated } mode = Mode::none;
  COLORREF key = 0;
  BYTE alpha = 255;
  DWORD flags = 0;  // LWA_x for attributes, ULW_x for updated
  cairo_surface_t* own = nullptr;  // a layered child's surface
  LayeredState() = default;
  LayeredState(const LayeredState&) = delete;
  LayeredState& operator=(const LayeredState&) = delete;
  ~LayeredState() {
    if (own) cairo_surface_destroy(own);
  }
};

std::map<uint32_t, LayeredState>& states() {
  static std::map<uint32_t, LayeredState> all;
  return all;
}

// Windows that are gone leave their state behind until the next change.
void forget_dead() {
  auto& all = states();
  for (auto it = all.begin(); it != all.end();) {
    if (layer().windows.find(HWND(it->first))) ++it;
    else it = all.erase(it);
  }
}

LayeredState* state_of(const Window& w) {
  auto it = states().find(w.hwnd.value);
  return it == states().end() ? nullptr : &it->second;
}

LayeredState& state_for(const Window& w) {
  forget_dead();
  return states()[w.hwnd.value];
}

Window* layered_window(HWND hwnd) {
  Window* w = window_of(hwnd);
  if (!w) return nullptr;
  if (w->is_desktop() || !(w->ex_style & WS_EX_LAYERED)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return w;
}

LONG width_of(const RECT& r) { return r.right - r.left; }
LONG height_of(const RECT& r) { return r.bottom - r.top; }

// The surface a layered window's pixels live in (made on demand).
cairo_surface_t* pixels_of(Window& w) {
  return is_layered_child(w) ? layered_child_surface(w) : window_surface(w.hwnd);
}

// Copies `size` pixels of the source DC from `from` into the layered window's surface, replacing what was there.
bool take_pixels(Window& w, HDC src, POINT from, SIZE size) {
  const DeviceContext* dc = dc_of(src);
  if (!dc) return false;
  SourceView view = source_of(*dc);
  if (!view.surface) return false;
  cairo_surface_t* target = pixels_of(w);
  cairo_t* cr = cairo_create(target);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, view.surface, -from.x - view.origin_x, -from.y - view.origin_y);
  cairo_rectangle(cr, 0, 0, size.cx, size.cy);
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_surface_flush(target);
  if (view.release) cairo_surface_destroy(view.surface);
  return true;
}

const uint8_t* pixel_at(cairo_surface_t* s, int x, int y) {
  if (x < 0 || y < 0 || x >= cairo_image_surface_get_width(s) || y >= cairo_image_surface_get_height(s)) return nullptr;
  cairo_surface_flush(s);
  return cairo_image_surface_get_data(s) + static_cast<size_t>(y) * cairo_image_surface_get_stride(s) + static_cast<size_t>(x) * 4;
}

}  // namespace

BOOL SetLayeredWindowAttributes(HWND hwnd, COLORREF key, BYTE alpha, DWORD flags) {
  Window* w = layered_window(hwnd);
  if (!w) return FALSE;
  LayeredState& s = state_for(*w);
  s.mode = LayeredState::Mode::attributes;
  s.key = key & 0xFFFFFF;
  s.alpha = alpha;
  s.flags = flags & (LWA_ALPHA | LWA_COLORKEY);
  // A window given its look now paints as other windows do.
  InvalidateRect(hwnd, nullptr, TRUE);
  return TRUE;
}

BOOL GetLayeredWindowAttributes(HWND hwnd, COLORREF* key, BYTE* alpha, DWORD* flags) {
  Window* w = layered_window(hwnd);
  if (!w) return FALSE;
  const LayeredState* s = state_of(*w);
  if (!s || s->mode != LayeredState::Mode::attributes) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (key) *key = s->key;
  if (alpha) *alpha = s->alpha;
  if (flags) *flags = s->flags;
  return TRUE;
}

BOOL UpdateLayeredWindow(HWND hwnd, HDC, const POINT* dst_point, const SIZE* size, HDC src, const POINT* src_point,
                         COLORREF key, const BLENDFUNCTION* blend, DWORD flags) {
  auto keep = share_window(hwnd);
  Window* w = layered_window(hwnd);
  if (!w || (flags & ~(ULW_ALPHA | ULW_COLORKEY | ULW_OPAQUE)) || (size && (size->cx < 0 || size->cy < 0)) ||
      (src && !size) || ((flags & ULW_ALPHA) && !blend)) {
    if (w) SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (src && !dc_of(src)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  RECT now;
  GetWindowRect(hwnd, &now);
  POINT place{now.left, now.top};
  if (dst_point) place = *dst_point;
  const SIZE wanted = size ? *size : SIZE{width_of(now), height_of(now)};
  if (place.x != now.left || place.y != now.top || wanted.cx != width_of(now) || wanted.cy != height_of(now)) {
    POINT local = place;
    if (w->is_child()) ScreenToClient(w->parent->hwnd, &local);
    SetWindowPos(hwnd, HWND(), local.x, local.y, wanted.cx, wanted.cy, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW);
    if (w->life == Window::Life::gone) return FALSE;
  }
  if (src && !take_pixels(*w, src, src_point ? *src_point : POINT{}, wanted)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  LayeredState& s = state_for(*w);
  s.mode = LayeredState::Mode::updated;
  s.key = key & 0xFFFFFF;
  s.flags = flags;
  s.alpha = blend ? blend->SourceConstantAlpha : 255;
  // Without per-pixel alpha asked for, the source counts as opaque.
  if (!((flags & ULW_ALPHA) && blend && (blend->AlphaFormat & AC_SRC_ALPHA))) s.flags |= ULW_OPAQUE;
  if (!(flags & ULW_ALPHA)) s.alpha = 255;
  // The window's content is what was given: pending paints would overwrite it.
  ValidateRect(hwnd, nullptr);
  note_surface_drawn(pixels_of(*w));
  return TRUE;
}

bool layered_look(const Window& w, LayeredLook* look) {
  if (!(w.ex_style & WS_EX_LAYERED)) return false;
  LayeredLook out;
  if (const LayeredState* s = state_of(w)) {
    out.shown = s->mode != LayeredState::Mode::none;
    if (s->mode == LayeredState::Mode::attributes) {
      out.alpha = (s->flags & LWA_ALPHA) ? s->alpha / 255.0 : 1.0;
      out.keyed = (s->flags & LWA_COLORKEY) != 0;
      out.opaque = true;
    } else if (s->mode == LayeredState::Mode::updated) {
      out.alpha = s->alpha / 255.0;
      out.keyed = (s->flags & ULW_COLORKEY) != 0;
      out.opaque = (s->flags & ULW_OPAQUE) != 0;
    }
    out.key = s->key;
  }
  if (look) *look = out;
  return true;
}

bool is_layered_child(const Window& w) { return w.is_child() && (w.ex_style & WS_EX_LAYERED); }

Window* layered_child_above(Window& w) {
  Window* found = nullptr;
  for (Window* up = &w; up && up->parent && !up->parent->is_desktop(); up = up->parent)
    if (is_layered_child(*up)) found = up;
  // The outermost layered child holds the pixels of those inside it.
  return found;
}

cairo_surface_t* layered_child_surface(Window& w) {
  LayeredState& s = state_for(w);
  const int width = std::max(1, static_cast<int>(width_of(w.window_rect)));
  const int height = std::max(1, static_cast<int>(height_of(w.window_rect)));
  if (s.own && cairo_image_surface_get_width(s.own) == width && cairo_image_surface_get_height(s.own) == height)
    return s.own;
  cairo_surface_t* fresh = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  if (s.own) {
    cairo_t* cr = cairo_create(fresh);
    cairo_set_source_surface(cr, s.own, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(s.own);
  }
  s.own = fresh;
  return fresh;
}

bool layered_point_transparent(const Window& w, POINT screen) {
  LayeredLook look;
  if (!layered_look(w, &look)) return false;
  if (!look.shown || look.alpha == 0) return true;
  RECT r;
  if (!GetWindowRect(w.hwnd, &r)) return false;
  Window& window = const_cast<Window&>(w);
  const uint8_t* p = pixel_at(pixels_of(window), screen.x - r.left, screen.y - r.top);
  if (!p) return false;
  if (look.keyed && RGB(p[2], p[1], p[0]) == look.key && p[3] == 255) return true;
  return !look.opaque && p[3] == 0;
}

cairo_surface_t* layered_pixels_for_look(cairo_surface_t* pixels, const LayeredLook& look) {
  const int width = cairo_image_surface_get_width(pixels), height = cairo_image_surface_get_height(pixels);
  cairo_surface_t* copy = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(copy);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, pixels, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(copy);
  uint8_t* data = cairo_image_surface_get_data(copy);
  const int stride = cairo_image_surface_get_stride(copy);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* p = data + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4;
      if (look.opaque) p[3] = 255;
      if (look.keyed && p[3] == 255 && RGB(p[2], p[1], p[0]) == look.key) p[0] = p[1] = p[2] = p[3] = 0;
    }
  cairo_surface_mark_dirty(copy);
  return copy;
}

}  // namespace kiv::win
