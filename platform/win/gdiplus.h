#pragma once
// The GDI+ flat calls the backend makes, over the same cairo surfaces and pango text as GDI.
//
// Graphics objects draw through the DC they were made from; strings are drawn and measured by GDI's text path,
// so GDI+ and GDI agree on every extent. Images are stretched bilinearly. Calls answer GDI+ status codes:
// a null or stale argument gives InvalidParameter (an unusable DC OutOfMemory, as GDI+ has it), every call
// before GdiplusStartup gives GdiplusNotInitialized and every call from another thread than the GUI thread
// Win32Error.

#include <cstdint>
#include <vector>

#include "platform/win/cursor.h"
#include "platform/win/gdi.h"

namespace kiv::win {

enum GpStatus : int {
  Ok = 0,
  GenericError = 1,
  InvalidParameter = 2,
  OutOfMemory = 3,
  ObjectBusy = 4,
  InsufficientBuffer = 5,
  NotImplemented = 6,
  Win32Error = 7,
  WrongState = 8,
  Aborted = 9,
  FileNotFound = 10,
  ValueOverflow = 11,
  AccessDenied = 12,
  UnknownImageFormat = 13,
  FontFamilyNotFound = 14,
  FontStyleNotFound = 15,
  NotTrueTypeFont = 16,
  UnsupportedGdiplusVersion = 17,
  GdiplusNotInitialized = 18,
};

using ARGB = uint32_t;
using REAL = float;
using PixelFormat = int;
using ULONG_PTR = uintptr_t;

inline constexpr PixelFormat PixelFormat32bppRGB = 0x00022009;
inline constexpr PixelFormat PixelFormat32bppARGB = 0x0026200A;
inline constexpr PixelFormat PixelFormat32bppPARGB = 0x000E200B;

enum TextRenderingHint : int {
  TextRenderingHintSystemDefault = 0,
  TextRenderingHintSingleBitPerPixelGridFit = 1,
  TextRenderingHintSingleBitPerPixel = 2,
  TextRenderingHintAntiAliasGridFit = 3,
  TextRenderingHintAntiAlias = 4,
  TextRenderingHintClearTypeGridFit = 5,
};

struct RectF {
  REAL X = 0, Y = 0, Width = 0, Height = 0;
};

struct GdiplusStartupInput {
  uint32_t GdiplusVersion = 1;
  void* DebugEventCallback = nullptr;
  BOOL SuppressBackgroundThread = FALSE;
  BOOL SuppressExternalCodecs = FALSE;
};

// Callers hold these by pointer only; the derived kinds convert to their base as in GDI+.
struct GpGraphics;
struct GpFont;
struct GpStringFormat;
struct GpBrush {
  virtual ~GpBrush() = default;
  ARGB color = 0;
};
struct GpSolidFill : GpBrush {};
struct GpImage {
  virtual ~GpImage() = default;
};
struct GpBitmap : GpImage {
  int width = 0, height = 0, stride = 0;
  PixelFormat format = PixelFormat32bppARGB;
  BYTE* pixels = nullptr;
  std::vector<BYTE> own;  // when the caller gave no pixels
};

GpStatus GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, void* output);
void GdiplusShutdown(ULONG_PTR token);

GpStatus GdipCreateFromHDC(HDC dc, GpGraphics** graphics);
GpStatus GdipDeleteGraphics(GpGraphics* graphics);
GpStatus GdipSetTextRenderingHint(GpGraphics* graphics, TextRenderingHint hint);
GpStatus GdipGetTextRenderingHint(GpGraphics* graphics, TextRenderingHint* hint);

GpStatus GdipCreateSolidFill(ARGB color, GpSolidFill** brush);
GpStatus GdipDeleteBrush(GpBrush* brush);
GpStatus GdipFillRectangleI(GpGraphics* graphics, GpBrush* brush, int x, int y, int width, int height);

// The font selected into the DC.
GpStatus GdipCreateFontFromDC(HDC dc, GpFont** font);
GpStatus GdipDeleteFont(GpFont* font);
// The text wraps at word breaks inside the layout rectangle and is clipped to it (a width or height of 0 is
// unlimited); `length` -1 reads up to the terminating zero.
GpStatus GdipDrawString(GpGraphics* graphics, const WCHAR* text, int length, const GpFont* font, const RectF* layout,
                        const GpStringFormat* format, const GpBrush* brush);
GpStatus GdipMeasureString(GpGraphics* graphics, const WCHAR* text, int length, const GpFont* font, const RectF* layout,
                           const GpStringFormat* format, RectF* bounds, int* code_points_fitted, int* lines_filled);

// 32bppARGB (straight alpha), 32bppPARGB and 32bppRGB; with pixels given the bitmap uses them in place.
GpStatus GdipCreateBitmapFromScan0(int width, int height, int stride, PixelFormat format, BYTE* scan0, GpBitmap** bitmap);
GpStatus GdipDisposeImage(GpImage* image);
GpStatus GdipGetImageWidth(GpImage* image, UINT* width);
GpStatus GdipGetImageHeight(GpImage* image, UINT* height);
GpStatus GdipBitmapGetPixel(GpBitmap* bitmap, int x, int y, ARGB* color);
GpStatus GdipDrawImageRectI(GpGraphics* graphics, GpImage* image, int x, int y, int width, int height);
// An icon of the bitmap's pixels with its hotspot at the centre; SetCursor shows it as a cursor.
GpStatus GdipCreateHICONFromBitmap(GpBitmap* bitmap, HICON* icon);

}  // namespace kiv::win
