#pragma once
// The drawing layer's own records, shared by gdi_objects.cpp, dc.cpp, fonts.cpp and gdiplus.cpp only.

#include <cairo.h>

#include <memory>
#include <vector>

#include "platform/win/gdi.h"
#include "platform/win/handles.h"

namespace kiv::win {

struct FontRecord;  // fonts.cpp

struct GdiObject {
  enum class Kind : uint8_t { brush, pen, font, bitmap, region };
  Kind kind = Kind::brush;
  bool stock = false;
  bool owned_by_window = false;  // a region given to SetWindowRgn
  bool delete_pending = false;   // deleted while selected: freed when deselected
  int selections = 0;            // DCs it is selected into
  HDC bitmap_dc;                 // a bitmap is selected into one memory DC at most
  // Brushes and pens: the colour; a null brush paints nothing, the DC brush and pen take the DC's colour.
  COLORREF color = 0;
  bool null_brush = false;
  bool dc_colored = false;
  // Bitmaps: an ARGB32 surface; a DIB section hands its pixels to the caller.
  cairo_surface_t* surface = nullptr;
  bool dib = false;
  Region region;
  std::shared_ptr<FontRecord> font;

  GdiObject() = default;
  GdiObject(const GdiObject&) = delete;
  GdiObject& operator=(const GdiObject&) = delete;
  ~GdiObject() {
    if (surface) cairo_surface_destroy(surface);
  }
};

struct DeviceContext {
  enum class Kind : uint8_t { window, memory, screen };
  Kind kind = Kind::memory;
  HDC hdc;
  HWND hwnd;                      // window DCs
  bool whole_window = false;      // GetWindowDC: origin at the window's corner, frame included
  bool from_paint = false;        // BeginPaint's: also clipped to `paint_clip`
  std::vector<RECT> paint_clip;   // client coordinates
  HGDIOBJ brush, pen, font, bitmap;
  std::shared_ptr<GdiObject> brush_object, pen_object, font_object, bitmap_object;
  COLORREF text_color = 0;
  COLORREF bk_color = 0xFFFFFF;
  int bk_mode = OPAQUE;
  COLORREF dc_brush_color = 0xFFFFFF;
  COLORREF dc_pen_color = 0;
};

struct GdiState {
  HandleTable<HGDIOBJ, GdiObject> objects{HandleKind::gdi_object};
  HandleTable<HDC, DeviceContext> dcs{HandleKind::device_context};
  std::vector<HGDIOBJ> stock;  // by stock index; null where there is none
  std::vector<HBRUSH> system_brushes;  // by COLOR_x index, made on first use
};

GdiState& gdi();

// The object of a handle, or null for a stale or foreign id.
GdiObject* object_of(HGDIOBJ h);
std::shared_ptr<GdiObject> share_object(HGDIOBJ h);
DeviceContext* dc_of(HDC dc);
HGDIOBJ insert_object(std::shared_ptr<GdiObject> object);
// Called when a DC lets go of an object: a deletion that waited for it happens now.
void release_selection(HGDIOBJ h, GdiObject& object);

// Where a DC's drawing lands: a surface, the offset of the DC's origin in it, and the visible rectangles in
// surface coordinates (empty when nothing shows). `drop` is set for the screen DC's drawing.
struct DrawTarget {
  cairo_surface_t* surface = nullptr;
  double origin_x = 0, origin_y = 0;
  std::vector<RECT> visible;
};
DrawTarget target_of(const DeviceContext& dc);

// A cairo context on the target, clipped to its visible rectangles and moved to the DC's origin; null when
// nothing can show. `finish` flushes the surface, so that its pixels are current for the caller.
cairo_t* open_drawing(const DrawTarget& target);
void finish_drawing(cairo_t* cr);

// The surface of a top-level window (made or resized to the window's size on demand), in window coordinates.
cairo_surface_t* window_surface(HWND top_level);

// What a DC reads as a source for BitBlt and AlphaBlend: a surface and the origin offset; the screen DC reads
// the composed desktop (a new surface, given back with `release` = true).
struct SourceView {
  cairo_surface_t* surface = nullptr;
  double origin_x = 0, origin_y = 0;
  bool release = false;
};
SourceView source_of(const DeviceContext& dc);

// The brush colour a DC paints with; false for a null brush or a stale one.
bool brush_color(const DeviceContext& dc, HBRUSH brush, COLORREF* color);

void set_source_color(cairo_t* cr, COLORREF color);

// A window's own region (SetWindowRgn) in window coordinates; false when it has none.
bool window_region(HWND hwnd, std::vector<RECT>* rects);

}  // namespace kiv::win
