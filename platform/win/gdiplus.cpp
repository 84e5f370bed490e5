// GDI+ over the GDI layer: graphics objects draw through their DC; text goes through DrawTextW.
#include "platform/win/gdiplus.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/win/constants.h"
#include "platform/win/fonts.h"
#include "platform/win/gdi_record.h"
#include "platform/win/layer.h"
#include "platform/win/metrics.h"
#include "platform/win/record.h"

namespace kiv::win {

struct GpGraphics {
  HDC dc;
  TextRenderingHint hint = TextRenderingHintSystemDefault;
};
struct GpFont {
  HFONT font;
  ~GpFont() { DeleteObject(font); }
};
struct GpStringFormat {};

namespace {

int started = 0;

// Before GdiplusStartup every call is refused, and so is any call from another thread than the GUI thread
// (the objects below are the GUI thread's alone).
GpStatus refusal() {
  if (!started) return GdiplusNotInitialized;
  return on_gui_thread() ? Ok : Win32Error;
}

// Every object handed out and not yet deleted: a deleted or foreign pointer is refused, never followed.
std::unordered_set<const void*>& live() {
  static std::unordered_set<const void*> objects;
  return objects;
}

template <class T>
bool alive(const T* object) {
  return object && live().count(static_cast<const void*>(object)) != 0;
}

template <class T>
T* hand_out(T* object) {
  live().insert(static_cast<const void*>(object));
  return object;
}

template <class T>
GpStatus release(T* object) {
  if (const GpStatus refused = refusal(); refused != Ok) return refused;
  if (!alive(object)) return InvalidParameter;
  live().erase(static_cast<const void*>(object));
  delete object;
  return Ok;
}

void set_source_argb(cairo_t* cr, ARGB c) {
  cairo_set_source_rgba(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0, (c >> 24) / 255.0);
}

COLORREF rgb_of(ARGB c) { return RGB(static_cast<BYTE>(c >> 16), static_cast<BYTE>(c >> 8), static_cast<BYTE>(c)); }

// The bitmap's pixels as cairo's premultiplied ARGB32.
cairo_surface_t* premultiplied(const GpBitmap& b) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, b.width, b.height);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) return s;
  unsigned char* out = cairo_image_surface_get_data(s);
  const int out_stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < b.height; ++y) {
    const BYTE* from = b.pixels + static_cast<ptrdiff_t>(y) * b.stride;
    unsigned char* to = out + static_cast<ptrdiff_t>(y) * out_stride;
    for (int x = 0; x < b.width; ++x, from += 4, to += 4) {
      const unsigned a = b.format == PixelFormat32bppRGB ? 255 : from[3];
      for (int c = 0; c < 3; ++c)
        to[c] = b.format == PixelFormat32bppARGB ? static_cast<unsigned char>((from[c] * a + 127) / 255) : from[c];
      to[3] = static_cast<unsigned char>(a);
    }
  }
  cairo_surface_mark_dirty(s);
  return s;
}

struct SavedText {
  HDC dc;
  HGDIOBJ font;
  COLORREF color;
  int mode;
  SavedText(HDC d, HFONT f, COLORREF c) : dc(d) {
    font = SelectObject(d, f);
    color = SetTextColor(d, c);
    mode = SetBkMode(d, TRANSPARENT);
  }
  ~SavedText() {
    SelectObject(dc, font);
    SetTextColor(dc, color);
    SetBkMode(dc, mode);
  }
};

// The DrawTextW rectangle of a layout: 0 (or a huge size) leaves that side open.
RECT layout_rect(const RectF* layout, bool* open) {
  constexpr REAL limit = 1 << 20;
  const LONG left = static_cast<LONG>(std::lround(layout->X)), top = static_cast<LONG>(std::lround(layout->Y));
  const bool open_width = layout->Width <= 0 || layout->Width >= limit;
  const bool open_height = layout->Height <= 0 || layout->Height >= limit;
  *open = open_width || open_height;
  return {left, top, open_width ? 0x7FFFFFFF : static_cast<LONG>(std::lround(layout->X + layout->Width)),
          open_height ? 0x7FFFFFFF : static_cast<LONG>(std::lround(layout->Y + layout->Height))};
}

}  // namespace

GpStatus GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, void*) {
  if (!token || !input) return InvalidParameter;
  layer();  // binds the GUI thread when nothing else has yet
  if (!on_gui_thread()) return Win32Error;
  if (input->GdiplusVersion != 1) return UnsupportedGdiplusVersion;
  *token = static_cast<ULONG_PTR>(++started);
  return Ok;
}

void GdiplusShutdown(ULONG_PTR token) {
  if (token != 0 && started > 0 && on_gui_thread()) --started;
}

GpStatus GdipCreateFromHDC(HDC dc, GpGraphics** graphics) {
  if (const GpStatus refused = refusal(); refused != Ok) return refused;
  if (!graphics) return InvalidParameter;
  *graphics = nullptr;
  if (!dc_of(dc)) return OutOfMemory;
  *graphics = hand_out(new GpGraphics{dc});
  return Ok;
}

GpStatus GdipDeleteGraphics(GpGraphics* graphics) { return release(graphics); }

GpStatus GdipSetTextRenderingHint(GpGraphics* graphics, TextRenderingHint hint) {
  if (const GpStatus refused = refusal(); refused != Ok) return refused;
  if (!alive(graphics) || hint < TextRenderingHintSystemDefault || hint > TextRenderingHintClearTypeGridFit)
    return InvalidParameter;
  graphics->hint = hint;
  return Ok;
}

GpStatus GdipGetTextRenderingHint(GpGraphics* graphics, TextRenderingHint* hint) {
  if (const GpStatus refused = refusal(); refused != Ok) return refused;
  if (!alive(graphics) || !hint) return InvalidParameter;
  *hint = graphics->hint;
  return Ok;
}

GpStatus GdipCreateSolidFill(ARGB color, GpSolidFill** brush) {
  if (const GpStatus refused = refusal(); refused != Ok) return refused;
  if (!brush) return InvalidParameter;
  auto* b = new GpSolidFill;
  b->color = color;
  *brush = hand_out(b);
  return Ok;
}

GpStatus GdipDeleteBrush(GpBrush* brush) { return release(brush); }

GpStatus GdipFillRectangleI(GpGraphics* graphics, GpBrush* brush, int x, int y, int width, int height) {
  if (const GpStatus refused = refusal(); refused != Ok) return refused;
  if (!alive(graphics) || !alive(brush)) return InvalidParameter;
  const DeviceContext* dc = dc_of(graphics->dc);
  if (!dc) return Win32Error;
  if (width <= 0 || height <= 0) return Ok;
  if (cairo_t* cr = open_drawing(target_of(*dc))) {
    set_source_argb(cr, brush->color);
    cairo_rectangle(cr, x, y, width, height);
    cairo_fill(cr);
    finish_drawing(cr);
  }
  return Ok;
}

GpStatus GdipCreateFontFromDC(HDC dc, GpFont** font) {
  if (const GpStatus refused = refusal(); refused != Ok) return refused;
  if (!font) return InvalidParameter;
  *font = nullptr;
  LOGFONTW lf;
  if (!dc_of(dc) || GetObjectW(GetCurrentObject(dc, OBJ_FONT), sizeof lf, &lf) != static_cast<int>(sizeof lf))
    return InvalidParameter;
  const HFONT made = CreateFontIndirectW(&lf);
  if (!made) return OutOfMemory;
  *font = hand_out(new GpFont{made});
  return Ok;
}

GpStatus GdipDeleteFont(GpFont* font) { return release(font); }

GpStatus GdipDrawString(GpGraphics* graphics, const WCHAR* text, int length, const GpFont* font, const RectF* layout,
                        const GpStringFormat*, const GpBrush* brush) {
  if (const GpStatus refused = refusal(); refused != Ok) return refused;
  if (!alive(graphics) || !text || !alive(font) || !layout || !alive(brush)) return InvalidParameter;
  if (!dc_of(graphics->dc)) return Win32Error;
  bool open = false;
  RECT r = layout_rect(layout, &open);
  SavedText saved(graphics->dc, font->font, rgb_of(brush->color));
  DrawTextW(graphics->dc, text, length, &r, DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS | (open ? UINT{DT_NOCLIP} : 0u));
  return Ok;
}

GpStatus GdipMeasureString(GpGraphics* graphics, const WCHAR* text, int length, const GpFont* font, const RectF* layout,
                           const GpStringFormat*, RectF* bounds, int* code_points_fitted, int* lines_filled) {
  if (const GpStatus refused = refusal(); refused != Ok) return refused;
  if (!alive(graphics) || !text || !alive(font) || !layout || !bounds) return InvalidParameter;
  if (!dc_of(graphics->dc)) return Win32Error;
  bool open = false;
  RECT r = layout_rect(layout, &open);
  const int units = length < 0 ? static_cast<int>(std::u16string_view(text).size()) : length;
  SavedText saved(graphics->dc, font->font, 0);
  TEXTMETRICW tm;
  GetTextMetricsW(graphics->dc, &tm);
  const int height = DrawTextW(graphics->dc, text, units, &r, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS);
  *bounds = {layout->X, layout->Y, static_cast<REAL>(r.right - r.left), static_cast<REAL>(height)};
  if (code_points_fitted) *code_points_fitted = units;
  if (lines_filled) *lines_filled = tm.tmHeight > 0 ? height / tm.tmHeight : 0;
  return Ok;
}

GpStatus GdipCreateBitmapFromScan0(int width, int height, int stride, PixelFormat format, BYTE* scan0, GpBitmap** bitmap) {
  if (const GpStatus refused = refusal(); refused != Ok) return refused;
  if (!bitmap) return InvalidParameter;
  *bitmap = nullptr;
  if (format != PixelFormat32bppARGB && format != PixelFormat32bppPARGB && format != PixelFormat32bppRGB)
    return InvalidParameter;
  if (width <= 0 || height <= 0 || width > 32767 || height > 32767) return InvalidParameter;
  auto b = std::make_unique<GpBitmap>();
  b->width = width;
  b->height = height;
  b->format = format;
  if (scan0) {
    if (stride < width * 4) return InvalidParameter;
    b->stride = stride;
    b->pixels = scan0;
  } else {
    b->stride = width * 4;
    b->own.assign(static_cast<size_t>(b->stride) * height, 0);
    b->pixels = b->own.data();
  }
  *bitmap = hand_out(b.release());
  return Ok;
}

GpStatus GdipDisposeImage(GpImage* image) { return release(image); }

GpStatus GdipGetImageWidth(GpImage* image, UINT* width) {
  if (const GpStatus refused = refusal(); refused != Ok) return refused;
  if (!alive(image) || !width) return InvalidParameter;
  *width = static_cast<UINT>(static_cast<GpBitmap*>(image)->width);
  return Ok;
}

GpStatus GdipGetImageHeight(GpImage* image, UINT* height) {
  if (const GpStatus refused = refusal(); refused != Ok) return refused;
  if (!alive(image) || !height) return InvalidParameter;
  *height = static_cast<UINT>(static_cast<GpBitmap*>(image)->height);
  return Ok;
}

GpStatus GdipBitmapGetPixel(GpBitmap* bitmap, int x, int y, ARGB* color) {
  if (const GpStatus refused = refusal(); refused != Ok) return refused;
  if (!alive(bitmap) || !color || x < 0 || y < 0 || x >= bitmap->width || y >= bitmap->height) return InvalidParameter;
  const BYTE* p = bitmap->pixels + static_cast<ptrdiff_t>(y) * bitmap->stride + x * 4;
  const ARGB a = bitmap->format == PixelFormat32bppRGB ? 255 : p[3];
  *color = (a << 24) | (static_cast<ARGB>(p[2]) << 16) | (static_cast<ARGB>(p[1]) << 8) | p[0];
  return Ok;
}

GpStatus GdipDrawImageRectI(GpGraphics* graphics, GpImage* image, int x, int y, int width, int height) {
  if (const GpStatus refused = refusal(); refused != Ok) return refused;
  if (!alive(graphics) || !alive(image)) return InvalidParameter;
  const DeviceContext* dc = dc_of(graphics->dc);
  if (!dc) return Win32Error;
  if (width == 0 || height == 0) return Ok;
  const auto& b = static_cast<const GpBitmap&>(*image);
  cairo_surface_t* pixels = premultiplied(b);
  if (cairo_surface_status(pixels) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(pixels);
    return OutOfMemory;
  }
  if (cairo_t* cr = open_drawing(target_of(*dc))) {
    cairo_translate(cr, x, y);
    cairo_scale(cr, static_cast<double>(width) / b.width, static_cast<double>(height) / b.height);
    cairo_set_source_surface(cr, pixels, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_rectangle(cr, 0, 0, b.width, b.height);
    cairo_fill(cr);
    finish_drawing(cr);
  }
  cairo_surface_destroy(pixels);
  return Ok;
}

GpStatus GdipCreateHICONFromBitmap(GpBitmap* bitmap, HICON* icon) {
  if (const GpStatus refused = refusal(); refused != Ok) return refused;
  if (!alive(bitmap) || !icon) return InvalidParameter;
  *icon = HICON();
  cairo_surface_t* pixels = premultiplied(*bitmap);
  if (cairo_surface_status(pixels) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(pixels);
    return OutOfMemory;
  }
  *icon = make_picture_cursor(pixels, {bitmap->width / 2, bitmap->height / 2}, true);
  return *icon ? Ok : OutOfMemory;
}

}  // namespace kiv::win
