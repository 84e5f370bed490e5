// GDI objects: brushes, pens, bitmaps, regions and the stock set; fonts are made in fonts.cpp.
#include <algorithm>
#include <cstring>
#include <map>

#include "platform/win/constants.h"
#include "platform/win/fonts.h"
#include "platform/win/gdi_record.h"
#include "platform/win/layer.h"
#include "platform/win/metrics.h"
#include "platform/win/record.h"
#include "platform/win/windows.h"

namespace kiv::win {

// fonts.cpp: the font record of a LOGFONTW, and the LOGFONTW of a stock font.
std::shared_ptr<FontRecord> make_font_record(const LOGFONTW& logfont);
LOGFONTW stock_font_logfont(int index);
const LOGFONTW& logfont_of(const FontRecord& font);

namespace {

// Windows allows sides up to 65535; cairo's image surfaces stop at 32767.
constexpr int max_bitmap_side = 32767;
constexpr uint64_t max_bitmap_bytes = 1ull << 31;

// Regions that windows own, by window id.
std::map<uint32_t, HGDIOBJ>& window_regions() {
  static std::map<uint32_t, HGDIOBJ> regions;
  return regions;
}

std::shared_ptr<GdiObject> new_object(GdiObject::Kind kind) {
  auto object = std::make_shared<GdiObject>();
  object->kind = kind;
  return object;
}

HGDIOBJ make_brush(COLORREF color, bool stock) {
  auto object = new_object(GdiObject::Kind::brush);
  object->color = color & 0xFFFFFF;
  object->stock = stock;
  return insert_object(std::move(object));
}

HGDIOBJ make_stock(int index) {
  switch (index) {
    case WHITE_BRUSH: return make_brush(RGB(255, 255, 255), true);
    case LTGRAY_BRUSH: return make_brush(RGB(192, 192, 192), true);
    case GRAY_BRUSH: return make_brush(RGB(128, 128, 128), true);
    case DKGRAY_BRUSH: return make_brush(RGB(64, 64, 64), true);
    case BLACK_BRUSH: return make_brush(RGB(0, 0, 0), true);
    case NULL_BRUSH:
    case DC_BRUSH: {
      auto object = new_object(GdiObject::Kind::brush);
      object->stock = true;
      object->null_brush = index == NULL_BRUSH;
      object->dc_colored = index == DC_BRUSH;
      return insert_object(std::move(object));
    }
    case WHITE_PEN:
    case BLACK_PEN:
    case NULL_PEN:
    case DC_PEN: {
      auto object = new_object(GdiObject::Kind::pen);
      object->stock = true;
      object->color = index == WHITE_PEN ? RGB(255, 255, 255) : 0;
      object->null_brush = index == NULL_PEN;
      object->dc_colored = index == DC_PEN;
      return insert_object(std::move(object));
    }
    case OEM_FIXED_FONT:
    case ANSI_FIXED_FONT:
    case ANSI_VAR_FONT:
    case SYSTEM_FONT:
    case DEVICE_DEFAULT_FONT:
    case SYSTEM_FIXED_FONT:
    case DEFAULT_GUI_FONT: {
      auto object = new_object(GdiObject::Kind::font);
      object->stock = true;
      object->font = make_font_record(stock_font_logfont(index));
      return insert_object(std::move(object));
    }
    default: return HGDIOBJ();
  }
}

// Frees the object's handle unless a DC still holds it.
BOOL delete_now_or_later(HGDIOBJ h, GdiObject& object) {
  if (object.selections > 0) {
    object.delete_pending = true;
    return TRUE;
  }
  return gdi().objects.erase(h) ? TRUE : FALSE;
}

HBITMAP bitmap_of_surface(cairo_surface_t* surface, bool dib) {
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return HBITMAP();
  }
  auto object = new_object(GdiObject::Kind::bitmap);
  object->surface = surface;
  object->dib = dib;
  return object_as<HBITMAP>(insert_object(std::move(object)));
}

Region* region_object(HRGN h) {
  GdiObject* object = object_of(h);
  return object && object->kind == GdiObject::Kind::region ? &object->region : nullptr;
}

int region_kind(const Region& area) {
  return area.empty() ? NULLREGION : area.rect_count() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

bool bitmap_size_allowed(int64_t width, int64_t height) {
  return width > 0 && height > 0 && width <= max_bitmap_side && height <= max_bitmap_side &&
         static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4 <= max_bitmap_bytes;
}

void forget_regions_of_dead_windows() {
  auto& regions = window_regions();
  for (auto it = regions.begin(); it != regions.end();) {
    if (layer().windows.find(HWND(it->first))) {
      ++it;
      continue;
    }
    gdi().objects.erase(it->second);
    it = regions.erase(it);
  }
}

}  // namespace

GdiState& gdi() {
  // Starting the layer binds the GUI thread, the only one whose GDI calls succeed.
  static const bool started = (layer(), true);
  (void)started;
  static GdiState state;
  return state;
}

// From any other thread than the GUI thread every handle names nothing, so each call fails without touching
// the tables.
GdiObject* object_of(HGDIOBJ h) { return on_gui_thread() ? gdi().objects.find(h) : nullptr; }
std::shared_ptr<GdiObject> share_object(HGDIOBJ h) { return on_gui_thread() ? gdi().objects.share(h) : nullptr; }
DeviceContext* dc_of(HDC dc) { return on_gui_thread() ? gdi().dcs.find(dc) : nullptr; }

HGDIOBJ insert_object(std::shared_ptr<GdiObject> object) {
  if (!on_gui_thread()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return HGDIOBJ();
  }
  const HGDIOBJ h = gdi().objects.insert(std::move(object));
  if (!h) SetLastError(ERROR_NO_MORE_USER_HANDLES);
  return h;
}

void release_selection(HGDIOBJ h, GdiObject& object) {
  if (object.selections > 0) --object.selections;
  if (object.selections == 0 && object.delete_pending) gdi().objects.erase(h);
}

HGDIOBJ GetStockObject(int index) {
  if (index < 0 || index > DC_PEN || !on_gui_thread()) return HGDIOBJ();
  auto& stock = gdi().stock;
  if (stock.empty()) stock.resize(DC_PEN + 1);
  if (!stock[index]) stock[index] = make_stock(index);
  return stock[index];
}

HBRUSH CreateSolidBrush(COLORREF color) { return object_as<HBRUSH>(make_brush(color, false)); }

HBRUSH GetSysColorBrush(int index) {
  if (index < 0 || index > COLOR_MENUBAR || !on_gui_thread()) return HBRUSH();
  auto& brushes = gdi().system_brushes;
  if (brushes.empty()) brushes.resize(COLOR_MENUBAR + 1);
  if (!brushes[index]) brushes[index] = object_as<HBRUSH>(make_brush(GetSysColor(index), true));
  return brushes[index];
}

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bits_per_pixel, const void* bits) {
  if (planes != 1 || bits_per_pixel != 32 || !bitmap_size_allowed(width, height)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return HBITMAP();
  }
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  if (bits && cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
    const int stride = cairo_image_surface_get_stride(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    for (int y = 0; y < height; ++y)
      std::memcpy(data + static_cast<size_t>(y) * stride, static_cast<const unsigned char*>(bits) + static_cast<size_t>(y) * width * 4,
                  static_cast<size_t>(width) * 4);
    cairo_surface_mark_dirty(surface);
  }
  return bitmap_of_surface(surface, false);
}

HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height) {
  if (!dc_of(dc) || !bitmap_size_allowed(width, height)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return HBITMAP();
  }
  return bitmap_of_surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height), false);
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits, void* section, DWORD) {
  if (bits) *bits = nullptr;
  if (!info || usage != DIB_RGB_COLORS || section) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return HBITMAP();
  }
  const BITMAPINFOHEADER& h = info->bmiHeader;
  // Rows top-down (a negative height) in 32-bit BI_RGB are what every surface of the layer holds.
  const int64_t width = h.biWidth, height = -static_cast<int64_t>(h.biHeight);
  if (h.biBitCount != 32 || h.biCompression != BI_RGB || h.biPlanes != 1 || !bitmap_size_allowed(width, height)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return HBITMAP();
  }
  const HBITMAP bitmap = bitmap_of_surface(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height)), true);
  if (bitmap && bits) *bits = cairo_image_surface_get_data(object_of(bitmap)->surface);
  return bitmap;
}

int GetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, void* bits, BITMAPINFO* info, UINT usage) {
  const GdiObject* object = object_of(bitmap);
  if (!dc_of(dc) || !object || object->kind != GdiObject::Kind::bitmap || !info || usage != DIB_RGB_COLORS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  cairo_surface_t* surface = object->surface;
  const int width = cairo_image_surface_get_width(surface), height = cairo_image_surface_get_height(surface);
  BITMAPINFOHEADER& h = info->bmiHeader;
  if (!bits && h.biBitCount == 0) {
    h = BITMAPINFOHEADER{};
    h.biWidth = width;
    h.biHeight = height;
    h.biBitCount = 32;
    h.biSizeImage = static_cast<DWORD>(width) * static_cast<DWORD>(height) * 4;
    return 1;
  }
  if (h.biBitCount != 32 || h.biCompression != BI_RGB || h.biWidth != width ||
      (h.biHeight != height && h.biHeight != -height)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!bits) return 1;
  const bool top_down = h.biHeight < 0;
  const UINT count = start >= static_cast<UINT>(height) ? 0 : std::min(lines, static_cast<UINT>(height) - start);
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (UINT i = 0; i < count; ++i) {
    // Scan line 0 of a bottom-up DIB is the bottom row.
    const UINT line = start + i;
    const int row = top_down ? static_cast<int>(line) : height - 1 - static_cast<int>(line);
    std::memcpy(static_cast<unsigned char*>(bits) + static_cast<size_t>(i) * width * 4,
                data + static_cast<size_t>(row) * stride, static_cast<size_t>(width) * 4);
  }
  return static_cast<int>(count);
}

HRGN CreateRectRgn(int left, int top, int right, int bottom) {
  auto object = new_object(GdiObject::Kind::region);
  const RECT r{std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)};
  object->region = Region(r);
  return object_as<HRGN>(insert_object(std::move(object)));
}

int GetRgnBox(HRGN region, RECT* rect) {
  const Region* area = region_object(region);
  if (!area || !rect) return ERROR_REGION;
  *rect = area->bounds();
  return region_kind(*area);
}

int CombineRgn(HRGN destination, HRGN first, HRGN second, int mode) {
  Region* out = region_object(destination);
  const Region* a = region_object(first);
  const Region* b = mode == RGN_COPY ? a : region_object(second);
  if (!out || !a || !b || mode < RGN_AND || mode > RGN_COPY) return ERROR_REGION;
  Region result = *a;  // the destination may also be a source
  switch (mode) {
    case RGN_AND: result.intersect(*b); break;
    case RGN_OR: result.add(*b); break;
    case RGN_XOR: result.exclusive_or(*b); break;
    case RGN_DIFF: result.subtract(*b); break;
    default: break;
  }
  *out = std::move(result);
  return region_kind(*out);
}

int OffsetRgn(HRGN region, int dx, int dy) {
  Region* area = region_object(region);
  if (!area) return ERROR_REGION;
  area->offset(dx, dy);
  return region_kind(*area);
}

BOOL PtInRegion(HRGN region, int x, int y) {
  const Region* area = region_object(region);
  return area && area->contains(x, y) ? TRUE : FALSE;
}

bool region_area(HRGN region, Region* area) {
  const Region* object = region_object(region);
  if (!object) return false;
  *area = *object;
  return true;
}

bool set_region_area(HRGN region, const Region& area) {
  Region* object = region_object(region);
  if (!object) return false;
  *object = area;
  return true;
}

BOOL DeleteObject(HGDIOBJ h) {
  GdiObject* object = object_of(h);
  if (!object || object->stock || object->owned_by_window) return FALSE;
  return delete_now_or_later(h, *object);
}

DWORD GetObjectType(HGDIOBJ h) {
  if (dc_of(object_as<HDC>(h))) return dc_of(object_as<HDC>(h))->kind == DeviceContext::Kind::memory ? OBJ_MEMDC : OBJ_DC;
  const GdiObject* object = object_of(h);
  if (!object) return 0;
  switch (object->kind) {
    case GdiObject::Kind::brush: return OBJ_BRUSH;
    case GdiObject::Kind::pen: return OBJ_PEN;
    case GdiObject::Kind::font: return OBJ_FONT;
    case GdiObject::Kind::bitmap: return OBJ_BITMAP;
    case GdiObject::Kind::region: return OBJ_REGION;
  }
  return 0;
}

int GetObjectW(HGDIOBJ h, int size, void* out) {
  const GdiObject* object = object_of(h);
  if (!object) return 0;
  auto copy = [&](const auto& value) -> int {
    const int need = static_cast<int>(sizeof(value));
    if (!out) return need;
    const int n = std::min(size, need);
    if (n <= 0) return 0;
    std::memcpy(out, &value, static_cast<size_t>(n));
    return n;
  };
  switch (object->kind) {
    case GdiObject::Kind::bitmap: {
      BITMAP b;
      b.bmWidth = cairo_image_surface_get_width(object->surface);
      b.bmHeight = cairo_image_surface_get_height(object->surface);
      b.bmWidthBytes = cairo_image_surface_get_stride(object->surface);
      b.bmPlanes = 1;
      b.bmBitsPixel = 32;
      b.bmBits = object->dib ? cairo_image_surface_get_data(object->surface) : nullptr;
      return copy(b);
    }
    case GdiObject::Kind::font: return copy(logfont_of(*object->font));
    case GdiObject::Kind::brush: {
      LOGBRUSH b;
      b.lbStyle = object->null_brush ? BS_NULL : BS_SOLID;
      b.lbColor = object->color;
      return copy(b);
    }
    default: return 0;
  }
}

int SetWindowRgn(HWND hwnd, HRGN region, BOOL redraw) {
  if (!window_of(hwnd)) return 0;
  GdiObject* object = nullptr;
  if (region) {
    object = object_of(region);
    if (!object || object->kind != GdiObject::Kind::region || object->owned_by_window) return 0;
  }
  forget_regions_of_dead_windows();
  auto& regions = window_regions();
  auto old = regions.find(hwnd.value);
  if (old != regions.end()) {
    GdiObject* previous = object_of(old->second);
    if (previous) previous->owned_by_window = false;
    gdi().objects.erase(old->second);
    regions.erase(old);
  }
  if (object) {
    object->owned_by_window = true;
    regions[hwnd.value] = region;
  }
  if (redraw) InvalidateRect(hwnd, nullptr, TRUE);
  return 1;
}

bool window_region(HWND hwnd, std::vector<RECT>* rects) {
  auto& regions = window_regions();
  auto it = regions.find(hwnd.value);
  if (it == regions.end()) return false;
  const GdiObject* object = object_of(it->second);
  if (!object) return false;
  *rects = object->region.rects();
  return true;
}

bool brush_color(const DeviceContext& dc, HBRUSH brush, COLORREF* color) {
  if (system_color_of_brush(brush, color)) return true;
  const GdiObject* object = object_of(brush);
  if (!object || object->kind != GdiObject::Kind::brush || object->null_brush) return false;
  *color = object->dc_colored ? dc.dc_brush_color : object->color;
  return true;
}

}  // namespace kiv::win
