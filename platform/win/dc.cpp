// Device contexts and the painting calls over cairo.
#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "platform/win/compositor.h"
#include "platform/win/constants.h"
#include "platform/win/gdi_record.h"
#include "platform/win/layer.h"
#include "platform/win/layered.h"
#include "platform/win/metrics.h"
#include "platform/win/record.h"
#include "platform/win/rects.h"
#include "platform/win/windows.h"

namespace kiv::win {

namespace {

using namespace rects;

// Pairs the rectangles of `a` with those of `b` and keeps the overlaps that are not empty, so an
// empty list on either side gives an empty area. {0,0,10,10} against {5,0,20,4} and {12,0,15,5}
// leaves just {5,0,10,4}. Lists without overlaps inside them give a result without overlaps.
std::vector<RECT> intersect_all(const std::vector<RECT>& a, const std::vector<RECT>& b) {
  std::vector<RECT> out;
  for (const RECT& x : a)
    for (const RECT& y : b) {
      const RECT r = intersection(x, y);
      if (!empty(r)) out.push_back(r);
    }
  return out;
}

// The parts of each rectangle outside `cut`.
std::vector<RECT> cut_out(const std::vector<RECT>& from, const RECT& cut) {
  std::vector<RECT> out;
  for (const RECT& f : from) subtract(f, cut, out);
  return out;
}

// Owns one reference to a cairo surface. Copying is deleted because two holders would destroy the
// same reference twice; erasing the map entry is what frees the pixels.
struct WindowSurface {
  cairo_surface_t* surface = nullptr;
  WindowSurface() = default;
  WindowSurface(const WindowSurface&) = delete;
  WindowSurface& operator=(const WindowSurface&) = delete;
  ~WindowSurface() {
    if (surface) cairo_surface_destroy(surface);
  }
};

// Keyed by the window handle's value. window_surface climbs to the top-level window before it adds
// an entry, so children have none of their own here.
std::map<uint32_t, WindowSurface>& surfaces() {
  static std::map<uint32_t, WindowSurface> all;
  return all;
}

// Frees the surfaces whose handle no longer finds a window. Erasing answers the next iterator,
// which is why the loop advances by hand in the other branch. A surface pointer got from
// window_surface must not be kept past its window's life.
void forget_surfaces_of_dead_windows() {
  auto& all = surfaces();
  for (auto it = all.begin(); it != all.end();) {
    if (layer().windows.find(HWND(it->first))) {
      ++it;
      continue;
    }
    it = all.erase(it);
  }
}

// Climbs until the parent is the desktop or missing. A null window comes back as null.
Window* top_level_of(Window* w) {
  while (w && w->parent && !w->parent->is_desktop()) w = w->parent;
  return w;
}

// A child's window_rect is relative to its parent's client area, a top-level window's to the
// screen. With the parent's client origin at (100,80), a child at (10,5) lies at (110,85).
POINT window_origin_on_screen(const Window& w) {
  if (!w.parent || w.parent->is_desktop()) return {w.window_rect.left, w.window_rect.top};
  const POINT p = client_origin_on_screen(*w.parent);
  return {p.x + w.window_rect.left, p.y + w.window_rect.top};
}

RECT screen_rect_of_window(const Window& w) {
  const POINT o = window_origin_on_screen(w);
  return {o.x, o.y, o.x + (w.window_rect.right - w.window_rect.left), o.y + (w.window_rect.bottom - w.window_rect.top)};
}

RECT screen_rect_of_client(const Window& w) {
  const POINT o = client_origin_on_screen(w);
  return {o.x, o.y, o.x + (w.client_rect.right - w.client_rect.left), o.y + (w.client_rect.bottom - w.client_rect.top)};
}

// Cuts a child or sibling out of `area`: its window region where it has one (what lies outside the region is
// not the window's, and the window below paints it), else its rectangle.
std::vector<RECT> cut_out_window(std::vector<RECT> area, const Window& other) {
  std::vector<RECT> region;
  if (!window_region(other.hwnd, &region)) return cut_out(area, screen_rect_of_window(other));
  const POINT o = window_origin_on_screen(other);
  const RECT bounds = screen_rect_of_window(other);
  // Regions are kept relative to the window's own corner, so they are moved to the screen first.
  // The intersection with the window's rectangle stops a region larger than the window from
  // cutting away pixels that the window does not cover.
  for (const RECT& r : region) area = cut_out(area, intersection(offset(r, o.x, o.y), bounds));
  return area;
}

// What of a window's DC shows, in screen coordinates: its area inside every ancestor's client area, without
// the children it clips and the siblings above it that clip it, and inside its window region.
std::vector<RECT> visible_on_screen(const Window& w, bool whole_window) {
  std::vector<RECT> area{whole_window ? screen_rect_of_window(w) : screen_rect_of_client(w)};
  // Climbs from the window itself to its top-level window, narrowing the area at each level by the
  // parent's client area and by that level's own region.
  for (const Window* up = &w; up && !up->is_desktop(); up = up->parent) {
    if (up->parent && !up->parent->is_desktop()) {
      // One hidden window on the way up hides everything below it. The test sits inside the check
      // for a parent other than the desktop, so a top-level window's own WS_VISIBLE is not looked
      // at here.
      if (!(up->style & WS_VISIBLE)) return {};
      area = intersect_all(area, {screen_rect_of_client(*up->parent)});
    }
    if (std::vector<RECT> region; window_region(up->hwnd, &region)) {
      const POINT o = window_origin_on_screen(*up);
      std::vector<RECT> on_screen;
      for (const RECT& r : region) on_screen.push_back(offset(r, o.x, o.y));
      area = intersect_all(area, on_screen);
    }
  }
  // Layered children are composed over the pixels below them, which therefore are not cut out for them.
  if (!whole_window && (w.style & WS_CLIPCHILDREN))
    for (const Window* child : w.children)
      if ((child->style & WS_VISIBLE) && !is_layered_child(*child)) area = cut_out_window(area, *child);
  // Top-level windows do not cut one another: they have separate surfaces, so overlap between them
  // is no matter for drawing.
  if (w.parent && !w.parent->is_desktop() && (w.style & WS_CLIPSIBLINGS))
    for (const Window* sibling : w.parent->children) {
      // The children list runs from the topmost down, so the siblings met before the window itself
      // are those above it. Reordering that list changes what gets clipped.
      if (sibling == &w) break;
      if ((sibling->style & WS_VISIBLE) && !is_layered_child(*sibling)) area = cut_out_window(area, *sibling);
    }
  return area;
}

RECT virtual_screen_rect() {
  return {GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
          GetSystemMetrics(SM_XVIRTUALSCREEN) + GetSystemMetrics(SM_CXVIRTUALSCREEN),
          GetSystemMetrics(SM_YVIRTUALSCREEN) + GetSystemMetrics(SM_CYVIRTUALSCREEN)};
}

// The 1x1 bitmap a new memory DC starts with. One object serves them all, and target_of and
// SelectObject recognise it by comparing pointers, so it must stay a single instance.
std::shared_ptr<GdiObject> default_bitmap() {
  static std::shared_ptr<GdiObject> bitmap = [] {
    auto b = std::make_shared<GdiObject>();
    b->kind = GdiObject::Kind::bitmap;
    b->stock = true;
    b->surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    return b;
  }();
  return bitmap;
}

HGDIOBJ default_bitmap_handle() {
  static HGDIOBJ h = insert_object(default_bitmap());
  return h;
}

// Fills the slots of a new DC. A slot is a handle together with a shared reference to its object,
// and the object's selection count goes up with it; release_all and swap_selection undo exactly
// this pair. Only memory DCs get a bitmap.
void select_defaults(DeviceContext& dc) {
  auto take = [](HGDIOBJ h, HGDIOBJ& slot, std::shared_ptr<GdiObject>& object) {
    slot = h;
    object = share_object(h);
    if (object) ++object->selections;
  };
  take(GetStockObject(WHITE_BRUSH), dc.brush, dc.brush_object);
  take(GetStockObject(BLACK_PEN), dc.pen, dc.pen_object);
  take(GetStockObject(SYSTEM_FONT), dc.font, dc.font_object);
  if (dc.kind == DeviceContext::Kind::memory) take(default_bitmap_handle(), dc.bitmap, dc.bitmap_object);
}

// Gives back what the DC has selected. The bitmap's link to this DC is cleared while the object is
// still held, so that the bitmap can be selected elsewhere afterwards. A second call finds the
// references empty and does nothing.
void release_all(DeviceContext& dc) {
  auto drop = [](HGDIOBJ h, std::shared_ptr<GdiObject>& object) {
    if (object) release_selection(h, *object);
    object.reset();
  };
  if (dc.bitmap_object) dc.bitmap_object->bitmap_dc = HDC();
  drop(dc.brush, dc.brush_object);
  drop(dc.pen, dc.pen_object);
  drop(dc.font, dc.font_object);
  drop(dc.bitmap, dc.bitmap_object);
}

// Takes a filled-in record, selects the default objects and enters it in the table. Off the GUI
// thread it refuses before anything is selected, so no counts need undoing on that path.
HDC insert_dc(std::shared_ptr<DeviceContext> dc) {
  if (!on_gui_thread()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return HDC();
  }
  // The default WM_ERASEBKGND fills with the class brush through our FillRect from the first DC on.
  set_fill_rect(&FillRect);
  DeviceContext& record = *dc;
  select_defaults(record);
  const HDC h = gdi().dcs.insert(std::move(dc));
  if (!h) {
    release_all(record);
    SetLastError(ERROR_NO_MORE_USER_HANDLES);
    return HDC();
  }
  record.hdc = h;
  return h;
}

// A null or desktop handle gives a screen DC, a handle that names no window gives a null one.
// Nothing is cached: every successful call makes a new DC with default objects and colours, which
// must be released.
HDC window_dc(HWND hwnd, bool whole) {
  // The desktop window's DC is the screen's.
  if (!hwnd || hwnd == layer().desktop->hwnd) {
    auto dc = std::make_shared<DeviceContext>();
    dc->kind = DeviceContext::Kind::screen;
    return insert_dc(std::move(dc));
  }
  Window* w = window_of(hwnd);
  if (!w || w->is_desktop()) return HDC();
  auto dc = std::make_shared<DeviceContext>();
  dc->kind = DeviceContext::Kind::window;
  dc->hwnd = hwnd;
  dc->whole_window = whole;
  return insert_dc(std::move(dc));
}

BOOL erase_dc(HDC h) {
  // The shared reference keeps the record alive across both steps; the selections go back before
  // the table entry disappears.
  auto dc = gdi().dcs.share(h);
  if (!dc) return FALSE;
  release_all(*dc);
  return gdi().dcs.erase(h) ? TRUE : FALSE;
}

// Swaps the object in one of the DC's slots; answers the previous one.
HGDIOBJ swap_selection(HGDIOBJ& slot, std::shared_ptr<GdiObject>& held, HGDIOBJ h, std::shared_ptr<GdiObject> object) {
  const HGDIOBJ old = slot;
  // The new object is counted before the old one is released. Selecting the object that is already
  // held thus takes its count from 1 to 2 and back, without passing through zero.
  ++object->selections;
  if (held) release_selection(old, *held);
  slot = h;
  held = std::move(object);
  return old;
}

void fill_rect_with(const DeviceContext& dc, const RECT& r, COLORREF color) {
  // A null context means there is nowhere visible to draw, which is no error: the fill is simply
  // dropped.
  cairo_t* cr = open_drawing(target_of(dc));
  if (!cr) return;
  set_source_color(cr, color);
  cairo_rectangle(cr, r.left, r.top, r.right - r.left, r.bottom - r.top);
  cairo_fill(cr);
  finish_drawing(cr);
}

// The surface's extent in the DC's own coordinates. The origin is where the DC's (0,0) lies in the
// surface, so a 100x50 surface with origin (20,10) gives {-20,-10,80,40}.
RECT source_bounds(const SourceView& src) {
  const LONG w = cairo_image_surface_get_width(src.surface), h = cairo_image_surface_get_height(src.surface);
  const LONG ox = static_cast<LONG>(src.origin_x), oy = static_cast<LONG>(src.origin_y);
  return {-ox, -oy, w - ox, h - oy};
}

// Frees the view's surface at the end of the scope, but only where source_of marked it for
// release. Surfaces of bitmaps and windows are borrowed and stay untouched.
struct SourceGuard {
  SourceView view;
  ~SourceGuard() {
    if (view.release && view.surface) cairo_surface_destroy(view.surface);
  }
};

// A copy of a surface area, for a blit whose source and destination are one surface.
cairo_surface_t* copy_of(cairo_surface_t* surface) {
  const int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
  cairo_surface_t* copy = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(copy);
  cairo_set_source_surface(cr, surface, 0, 0);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_destroy(cr);
  return copy;
}

}  // namespace

void set_source_color(cairo_t* cr, COLORREF color) {
  // A COLORREF holds red in its lowest byte, then green, then blue: 0x0000FF is pure red. The
  // source set here is opaque.
  cairo_set_source_rgb(cr, (color & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0, ((color >> 16) & 0xFF) / 255.0);
}

// The surface behind a top-level window, frame included; a child handle gives its top-level
// window's. The map keeps ownership, and a call after a resize destroys the surface handed out
// before, so callers should ask again for each drawing instead of keeping the pointer.
cairo_surface_t* window_surface(HWND top_level) {
  Window* w = window_of(top_level);
  if (!w || w->is_desktop()) return nullptr;
  w = top_level_of(w);
  forget_surfaces_of_dead_windows();
  // A window with no width or height still gets one pixel, so the surface can be created and drawn
  // on.
  const int width = std::max(1, static_cast<int>(w->window_rect.right - w->window_rect.left));
  const int height = std::max(1, static_cast<int>(w->window_rect.bottom - w->window_rect.top));
  // The first use of a window adds an entry with a null surface, which then passes the size check
  // below as a mismatch.
  WindowSurface& s = surfaces()[w->hwnd.value];
  if (s.surface && cairo_image_surface_get_width(s.surface) == width && cairo_image_surface_get_height(s.surface) == height)
    return s.surface;
  // A resize keeps what was drawn where it still fits.
  cairo_surface_t* fresh = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  // The old picture goes to the top left corner. Parts beyond its size stay transparent, as a new
  // ARGB32 surface starts out zeroed; parts beyond the new size are lost.
  if (s.surface) {
    cairo_t* cr = cairo_create(fresh);
    cairo_set_source_surface(cr, s.surface, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(s.surface);
  }
  s.surface = fresh;
  return fresh;
}

// Works out where a DC draws: the surface, the place of the DC's (0,0) in it, and the visible
// rectangles in surface pixels. An answer without a surface or without visible rectangles makes
// open_drawing refuse, and the drawing is dropped.
DrawTarget target_of(const DeviceContext& dc) {
  DrawTarget t;
  switch (dc.kind) {
    case DeviceContext::Kind::screen: return t;  // drawing on the screen is dropped
    case DeviceContext::Kind::memory: {
      // The 1x1 default bitmap takes no drawing, so a memory DC draws nothing until another bitmap
      // is selected.
      if (!dc.bitmap_object || !dc.bitmap_object->surface || dc.bitmap_object == default_bitmap()) return t;
      t.surface = dc.bitmap_object->surface;
      cairo_surface_mark_dirty(t.surface);  // the caller may have written a DIB section's pixels
      t.visible.push_back({0, 0, cairo_image_surface_get_width(t.surface), cairo_image_surface_get_height(t.surface)});
      return t;
    }
    case DeviceContext::Kind::window: {
      Window* w = window_of(dc.hwnd);
      if (!w) return t;
      Window* top = top_level_of(w);
      t.surface = window_surface(top->hwnd);
      // The screen position of the surface's own (0,0). It must be replaced together with the
      // surface, as for a layered child below, since all the offsets that follow are measured from
      // it.
      POINT top_origin{top->window_rect.left, top->window_rect.top};
      if (Window* apart = layered_child_above(*w)) {  // it draws into its own surface
        t.surface = layered_child_surface(*apart);
        top_origin = window_origin_on_screen(*apart);
      }
      // With the window at (200,100) and its client area at (208,130), a client DC gets the origin
      // (8,30) and a whole-window DC (0,0).
      const POINT origin = dc.whole_window ? window_origin_on_screen(*w) : client_origin_on_screen(*w);
      t.origin_x = origin.x - top_origin.x;
      t.origin_y = origin.y - top_origin.y;
      std::vector<RECT> visible = visible_on_screen(*w, dc.whole_window);
      // A paint DC is narrowed further to the update area. That was stored in client coordinates,
      // so it goes to the screen before it can meet the visible area.
      if (dc.from_paint) {
        const POINT client = client_origin_on_screen(*w);
        std::vector<RECT> paint;
        for (const RECT& r : dc.paint_clip) paint.push_back(offset(r, client.x, client.y));
        visible = intersect_all(visible, paint);
      }
      for (const RECT& r : visible) t.visible.push_back(offset(r, -top_origin.x, -top_origin.y));
      return t;
    }
  }
  return t;
}

// Answers a context clipped to the visible rectangles, or null when there is nothing to draw on.
// The caller draws in DC coordinates and ends with finish_drawing, which destroys the context.
cairo_t* open_drawing(const DrawTarget& target) {
  if (!target.surface || target.visible.empty()) return nullptr;
  cairo_t* cr = cairo_create(target.surface);
  // The visible rectangles are in surface pixels, so they must become the clip before the
  // translation to the DC's origin; after it they would be shifted twice.
  for (const RECT& r : target.visible) cairo_rectangle(cr, r.left, r.top, r.right - r.left, r.bottom - r.top);
  cairo_clip(cr);
  cairo_translate(cr, target.origin_x, target.origin_y);
  return cr;
}

void finish_drawing(cairo_t* cr) {
  cairo_surface_t* surface = cairo_get_target(cr);
  // The drawing stayed inside the clip: that is the part the presenter must put out again.
  cairo_identity_matrix(cr);
  // With the matrix reset, the extents come in surface pixels whatever translation or scale the
  // caller left behind. Rounding outward keeps partly covered pixels in the reported rectangle.
  double x1, y1, x2, y2;
  cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  note_surface_drawn(surface, {static_cast<LONG>(std::floor(x1)), static_cast<LONG>(std::floor(y1)),
                               static_cast<LONG>(std::ceil(x2)), static_cast<LONG>(std::ceil(y2))});
}

// Finds the pixels a DC is read from, and the place of its (0,0) in them. The visible area plays
// no part in reading.
SourceView source_of(const DeviceContext& dc) {
  SourceView v;
  switch (dc.kind) {
    case DeviceContext::Kind::screen: {
      const RECT all = virtual_screen_rect();
      // The presenter's picture of the screen is preferred; without one the screen is composed
      // here. Either surface is the reader's to destroy, hence the release mark.
      v.surface = presenter().screen_pixels(all);
      if (!v.surface) v.surface = compose_screen(false);
      // The virtual screen can begin left of or above zero. If its left is -1920, the origin
      // becomes 1920 and x = -1920 reads the first column.
      v.origin_x = -all.left;
      v.origin_y = -all.top;
      v.release = true;
      return v;
    }
    case DeviceContext::Kind::memory:
      if (dc.bitmap_object && dc.bitmap_object->surface) {
        v.surface = dc.bitmap_object->surface;
        cairo_surface_mark_dirty(v.surface);
      }
      return v;
    case DeviceContext::Kind::window: {
      const DrawTarget t = target_of(dc);
      v.surface = t.surface;
      v.origin_x = t.origin_x;
      v.origin_y = t.origin_y;
      return v;
    }
  }
  return v;
}

// The update rectangles are in client coordinates. If no DC could be made, the null handle finds
// no record and is returned as it is.
HDC paint_dc(HWND hwnd, const std::vector<RECT>& update) {
  const HDC h = window_dc(hwnd, false);
  if (DeviceContext* dc = dc_of(h)) {
    dc->from_paint = true;
    dc->paint_clip = update;
  }
  return h;
}

void end_paint_dc(HDC h) {
  const DeviceContext* dc = dc_of(h);
  // Erases only DCs that paint_dc made; a handle from GetDC passed here by mistake stays alive.
  if (dc && dc->from_paint) erase_dc(h);
}

HDC GetDC(HWND hwnd) { return window_dc(hwnd, false); }
HDC GetWindowDC(HWND hwnd) { return window_dc(hwnd, true); }

// The window argument is ignored: the DC's record tells what it is. Memory DCs answer 0 and stay,
// since they end with DeleteDC.
int ReleaseDC(HWND, HDC h) {
  const DeviceContext* dc = dc_of(h);
  if (!dc || dc->kind == DeviceContext::Kind::memory) return 0;
  return erase_dc(h);
}

HDC CreateCompatibleDC(HDC h) {
  // The given DC is merely checked. Null is allowed, but a handle that names no DC fails.
  if (h && !dc_of(h)) return HDC();
  auto dc = std::make_shared<DeviceContext>();
  dc->kind = DeviceContext::Kind::memory;
  return insert_dc(std::move(dc));
}

BOOL DeleteDC(HDC h) { return erase_dc(h); }

// The object's kind chooses the slot. The answer is the handle selected before, which the caller
// can select again to restore the DC; a null answer means nothing changed.
HGDIOBJ SelectObject(HDC h, HGDIOBJ object_id) {
  DeviceContext* dc = dc_of(h);
  auto object = share_object(object_id);
  if (!dc || !object) return HGDIOBJ();
  switch (object->kind) {
    case GdiObject::Kind::brush: return swap_selection(dc->brush, dc->brush_object, object_id, object);
    case GdiObject::Kind::pen: return swap_selection(dc->pen, dc->pen_object, object_id, object);
    case GdiObject::Kind::font: return swap_selection(dc->font, dc->font_object, object_id, object);
    case GdiObject::Kind::bitmap: {
      // A bitmap draws for one memory DC at a time.
      if (dc->kind != DeviceContext::Kind::memory) return HGDIOBJ();
      // A link to a DC that no longer exists does not block the bitmap. The default bitmap is
      // exempt, as many memory DCs hold it at once.
      if (object->bitmap_dc && object->bitmap_dc != h && dc_of(object->bitmap_dc) && object != default_bitmap())
        return HGDIOBJ();
      // The old bitmap's link is cleared before the new one is set. In the other order, selecting
      // the same bitmap again would leave it without its link.
      if (dc->bitmap_object) dc->bitmap_object->bitmap_dc = HDC();
      object->bitmap_dc = h;
      return swap_selection(dc->bitmap, dc->bitmap_object, object_id, object);
    }
    case GdiObject::Kind::region: return HGDIOBJ();  // clip regions are not selected into DCs here
  }
  return HGDIOBJ();
}

HGDIOBJ GetCurrentObject(HDC h, UINT type) {
  const DeviceContext* dc = dc_of(h);
  if (!dc) return HGDIOBJ();
  switch (type) {
    case OBJ_BRUSH: return dc->brush;
    case OBJ_PEN: return dc->pen;
    case OBJ_FONT: return dc->font;
    case OBJ_BITMAP: return dc->bitmap;
    default: return HGDIOBJ();
  }
}

COLORREF SetTextColor(HDC h, COLORREF color) {
  DeviceContext* dc = dc_of(h);
  if (!dc) return CLR_INVALID;
  // Masking to 24 bits keeps CLR_INVALID, which has all bits set, out of the stored colours, so a
  // caller can tell a previous colour from a failure.
  return std::exchange(dc->text_color, color & 0xFFFFFF);
}
COLORREF GetTextColor(HDC h) {
  const DeviceContext* dc = dc_of(h);
  return dc ? dc->text_color : CLR_INVALID;
}
COLORREF SetBkColor(HDC h, COLORREF color) {
  DeviceContext* dc = dc_of(h);
  if (!dc) return CLR_INVALID;
  return std::exchange(dc->bk_color, color & 0xFFFFFF);
}
COLORREF GetBkColor(HDC h) {
  const DeviceContext* dc = dc_of(h);
  return dc ? dc->bk_color : CLR_INVALID;
}
int SetBkMode(HDC h, int mode) {
  DeviceContext* dc = dc_of(h);
  // Neither valid mode is 0, so 0 is free to mean failure.
  if (!dc || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
  return std::exchange(dc->bk_mode, mode);
}
int GetBkMode(HDC h) {
  const DeviceContext* dc = dc_of(h);
  return dc ? dc->bk_mode : 0;
}
COLORREF SetDCBrushColor(HDC h, COLORREF color) {
  DeviceContext* dc = dc_of(h);
  if (!dc) return CLR_INVALID;
  return std::exchange(dc->dc_brush_color, color & 0xFFFFFF);
}
COLORREF GetDCBrushColor(HDC h) {
  const DeviceContext* dc = dc_of(h);
  return dc ? dc->dc_brush_color : CLR_INVALID;
}

// The bounding box of the visible rectangles, moved from surface pixels back to DC coordinates.
// With the origin (8,30), a visible {8,30,108,80} is answered as {0,0,100,50}. A screen DC has no
// visible rectangles and gives NULLREGION.
int GetClipBox(HDC h, RECT* rect) {
  const DeviceContext* dc = dc_of(h);
  if (!dc || !rect) return ERROR_REGION;
  const DrawTarget t = target_of(*dc);
  *rect = {};
  if (t.visible.empty()) return NULLREGION;
  RECT b = t.visible.front();
  for (const RECT& r : t.visible)
    b = {std::min(b.left, r.left), std::min(b.top, r.top), std::max(b.right, r.right), std::max(b.bottom, r.bottom)};
  *rect = offset(b, -static_cast<LONG>(t.origin_x), -static_cast<LONG>(t.origin_y));
  return t.visible.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

int FillRect(HDC h, const RECT* rect, HBRUSH brush) {
  const DeviceContext* dc = dc_of(h);
  COLORREF color;
  // The DC is passed along with the brush because it takes part in resolving the colour. A brush
  // without a colour fails the call; an empty rectangle, or one that is wholly hidden, still
  // counts as success.
  if (!dc || !rect || !brush_color(*dc, brush, &color)) return 0;
  if (!empty(*rect)) fill_rect_with(*dc, *rect, color);
  return 1;
}

int FrameRect(HDC h, const RECT* rect, HBRUSH brush) {
  const DeviceContext* dc = dc_of(h);
  COLORREF color;
  if (!dc || !rect || !brush_color(*dc, brush, &color)) return 0;
  const RECT& r = *rect;
  if (empty(r)) return 1;
  // Four strips one pixel thick, inside the rectangle. {10,10,14,13} gets rows 10 and 12 and
  // columns 10 and 13. Corners are filled twice, which an opaque colour does not show.
  const RECT edges[] = {{r.left, r.top, r.right, r.top + 1},
                        {r.left, r.bottom - 1, r.right, r.bottom},
                        {r.left, r.top, r.left + 1, r.bottom},
                        {r.right - 1, r.top, r.right, r.bottom}};
  for (const RECT& e : edges) fill_rect_with(*dc, e, color);
  return 1;
}

BOOL InvertRect(HDC h, const RECT* rect) {
  const DeviceContext* dc = dc_of(h);
  if (!dc || !rect) return FALSE;
  cairo_t* cr = open_drawing(target_of(*dc));
  if (!cr) return TRUE;
  // The difference with white turns each channel of an opaque pixel into 255 minus itself: 48
  // becomes 207, and a second call brings 48 back.
  cairo_set_operator(cr, CAIRO_OPERATOR_DIFFERENCE);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_rectangle(cr, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
  cairo_fill(cr);
  finish_drawing(cr);
  return TRUE;
}

COLORREF GetPixel(HDC h, int x, int y) {
  const DeviceContext* dc = dc_of(h);
  if (!dc) return CLR_INVALID;
  // For a screen DC this takes a whole picture of the screen for one pixel, so reading many pixels
  // is cheaper through one BitBlt into a bitmap.
  SourceGuard src{source_of(*dc)};
  if (!src.view.surface) return CLR_INVALID;
  const RECT b = source_bounds(src.view);
  if (x < b.left || y < b.top || x >= b.right || y >= b.bottom) return CLR_INVALID;
  const int sx = x + static_cast<int>(src.view.origin_x), sy = y + static_cast<int>(src.view.origin_y);
  cairo_surface_flush(src.view.surface);
  // Four bytes a pixel, in memory order blue, green, red, alpha. The bounds check above keeps the
  // address inside the surface, and the stride may be wider than the row.
  const unsigned char* p = cairo_image_surface_get_data(src.view.surface) +
                           static_cast<size_t>(sy) * cairo_image_surface_get_stride(src.view.surface) + static_cast<size_t>(sx) * 4;
  // GDI answers the colour without alpha: premultiplied channels are divided back, rounded.
  const unsigned a = p[3];
  // With alpha 128 a stored 64 gives (64 * 255 + 64) / 128 = 128. Zero alpha answers black instead
  // of dividing by zero, and the limit of 255 catches channels larger than their alpha.
  auto straight = [a](unsigned c) { return a == 0 ? 0u : std::min(255u, (c * 255 + a / 2) / a); };
  return RGB(static_cast<BYTE>(straight(p[2])), static_cast<BYTE>(straight(p[1])), static_cast<BYTE>(straight(p[0])));
}

BOOL BitBlt(HDC dst_h, int x, int y, int width, int height, HDC src_h, int src_x, int src_y, DWORD rop) {
  const DeviceContext* dst = dc_of(dst_h);
  if (!dst) return FALSE;
  // These two flags make no difference here, so they are stripped before the operation is
  // compared.
  const DWORD op = rop & ~(CAPTUREBLT | NOMIRRORBITMAP);
  // Plain fills read no source, so they come before the source DC is checked and work with a null
  // one.
  if (op == BLACKNESS || op == WHITENESS) {
    fill_rect_with(*dst, {x, y, x + width, y + height}, op == BLACKNESS ? RGB(0, 0, 0) : RGB(255, 255, 255));
    return TRUE;
  }
  const DeviceContext* src = dc_of(src_h);
  if (op != SRCCOPY || !src) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (width <= 0 || height <= 0) return TRUE;
  SourceGuard source{source_of(*src)};
  if (!source.view.surface) return TRUE;
  // Only the source's own pixels are copied; what lies outside it leaves the destination as it was.
  const RECT wanted{src_x, src_y, src_x + width, src_y + height};
  const RECT copied = intersection(wanted, source_bounds(source.view));
  if (empty(copied)) return TRUE;
  const DrawTarget target = target_of(*dst);
  cairo_t* cr = open_drawing(target);
  if (!cr) return TRUE;
  cairo_surface_t* pixels = source.view.surface;
  // Two DCs can share one surface, such as two children of one top-level window, or one window
  // scrolling itself. Reading from a copy keeps overlapping areas from picking up pixels already
  // written.
  const bool same = pixels == target.surface;
  if (same) pixels = copy_of(pixels);
  // SOURCE replaces the destination, alpha included, where the default operator would blend the
  // two.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  // The offset lines up the surfaces so that destination x reads source src_x. With x = 50, src_x
  // = 10 and a source origin of 8 it is 32, and column 50 reads surface column 18, which is 10 +
  // 8.
  cairo_set_source_surface(cr, pixels, x - src_x - source.view.origin_x, y - src_y - source.view.origin_y);
  // The destination moves by as much as was cut off the source. If src_x is -5 and the source
  // begins at 0, the copy starts at x + 5.
  cairo_rectangle(cr, x + (copied.left - src_x), y + (copied.top - src_y), copied.right - copied.left, copied.bottom - copied.top);
  cairo_fill(cr);
  finish_drawing(cr);
  if (same) cairo_surface_destroy(pixels);
  return TRUE;
}

BOOL AlphaBlend(HDC dst_h, int x, int y, int width, int height, HDC src_h, int src_x, int src_y, int src_width,
                int src_height, BLENDFUNCTION blend) {
  const DeviceContext* dst = dc_of(dst_h);
  const DeviceContext* src = dc_of(src_h);
  if (!dst || !src || blend.BlendOp != AC_SRC_OVER || width < 0 || height < 0 || src_width < 0 || src_height < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  SourceGuard source{source_of(*src)};
  // Unlike BitBlt, a source without pixels fails here.
  if (!source.view.surface) return FALSE;
  const RECT wanted{src_x, src_y, src_x + src_width, src_y + src_height};
  // The source rectangle must lie within the source.
  if (intersection(wanted, source_bounds(source.view)) != wanted) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The scale further down divides by the source size, so zero sizes must leave before it.
  if (width == 0 || height == 0 || src_width == 0 || src_height == 0) return TRUE;
  const DrawTarget target = target_of(*dst);
  cairo_t* cr = open_drawing(target);
  if (!cr) return TRUE;
  cairo_surface_t* pixels = source.view.surface;
  // True while `pixels` is a surface made here, a copy or an RGB24 view, which must be destroyed
  // at the end.
  bool own = false;
  if (pixels == target.surface) pixels = copy_of(pixels), own = true;
  if (!(blend.AlphaFormat & AC_SRC_ALPHA)) {
    // Without per-pixel alpha the source counts as opaque: the same pixels read as RGB24.
    cairo_surface_flush(pixels);
    // The view uses the same pixel memory without copying it, so whatever holds that memory must
    // outlive the view: the source's own surface, or the copy tied to it below.
    cairo_surface_t* opaque = cairo_image_surface_create_for_data(
        cairo_image_surface_get_data(pixels), CAIRO_FORMAT_RGB24, cairo_image_surface_get_width(pixels),
        cairo_image_surface_get_height(pixels), cairo_image_surface_get_stride(pixels));
    if (own) {
      // Keep the copy alive as long as its RGB24 view.
      static const cairo_user_data_key_t key{};
      // Hands the copy's reference to the view. Destroying the view then frees both, which is why
      // one destroy at the end is enough.
      cairo_surface_set_user_data(opaque, &key, pixels, reinterpret_cast<cairo_destroy_func_t>(cairo_surface_destroy));
    }
    pixels = opaque;
    own = true;
  }
  // The paint below has no bounds of its own, so this clip confines it to the destination
  // rectangle.
  cairo_rectangle(cr, x, y, width, height);
  cairo_clip(cr);
  // From here on (0,0) is the destination's corner and one unit is one source pixel: 50 pixels
  // drawn 100 wide are scaled by 2.
  cairo_translate(cr, x, y);
  cairo_scale(cr, static_cast<double>(width) / src_width, static_cast<double>(height) / src_height);
  cairo_set_source_surface(cr, pixels, -src_x - source.view.origin_x, -src_y - source.view.origin_y);
  cairo_pattern_t* pattern = cairo_get_source(cr);
  // Smoothing at the surface's edge would otherwise mix in the transparent pixels outside it and
  // fade the border.
  cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
  // At equal size the pixels are taken over unsmoothed; bilinear filtering is used only when
  // stretching or shrinking.
  cairo_pattern_set_filter(pattern, width == src_width && height == src_height ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_BILINEAR);
  cairo_paint_with_alpha(cr, blend.SourceConstantAlpha / 255.0);
  finish_drawing(cr);
  if (own) cairo_surface_destroy(pixels);
  return TRUE;
}

bool write_window_png(HWND top_level, const char* path) {
  Window* w = window_of(top_level);
  // The map is searched first because window_surface would create a blank surface: a window nobody
  // has drawn on answers false and leaves no file.
  if (!w || w->is_desktop() || surfaces().find(top_level_of(w)->hwnd.value) == surfaces().end()) return false;
  cairo_surface_t* surface = window_surface(top_level);
  return surface && cairo_surface_write_to_png(surface, path) == CAIRO_STATUS_SUCCESS;
}

}  // namespace kiv::win
