#pragma once
// GDI over cairo: device contexts, brushes, bitmaps, regions and the painting calls.
//
// Every surface of the layer holds cairo's premultiplied ARGB32 pixels in native byte order (B, G, R, A),
// rows top-down, with a stride of exactly width x 4. A window DC draws into its top-level window's surface,
// clipped to the window's visible area (and, from BeginPaint, to the update region it validated); a memory DC
// draws into the bitmap selected into it; the screen DC reads the composed desktop and drops what is drawn.
//
// Objects share one table. Stock objects cannot be deleted; an object deleted while selected into a DC stays
// usable there and is freed when it is deselected (or the DC goes); a stale id makes every call fail.

#include <cstdint>
#include <vector>

#include "platform/win/paint.h"
#include "platform/win/region.h"
#include "platform/win/types.h"

namespace kiv::win {

using HBITMAP = Handle<struct BitmapTag>;
using HPEN = Handle<struct PenTag>;

// Any GDI object; every object handle converts to it, and back with `object_as`.
struct HGDIOBJ {
  uint32_t value = 0;
  constexpr HGDIOBJ() = default;
  constexpr explicit HGDIOBJ(uint32_t v) : value(v) {}
  template <class Tag>
  constexpr HGDIOBJ(Handle<Tag> h) : value(h.value) {}  // NOLINT: implicit as in Windows
  constexpr explicit operator bool() const { return value != 0; }
  friend constexpr bool operator==(HGDIOBJ, HGDIOBJ) = default;
};
template <class H>
constexpr H object_as(HGDIOBJ h) { return H(h.value); }

// Stock objects.
enum : int {
  WHITE_BRUSH = 0,
  LTGRAY_BRUSH = 1,
  GRAY_BRUSH = 2,
  DKGRAY_BRUSH = 3,
  BLACK_BRUSH = 4,
  NULL_BRUSH = 5,
  WHITE_PEN = 6,
  BLACK_PEN = 7,
  NULL_PEN = 8,
  OEM_FIXED_FONT = 10,
  ANSI_FIXED_FONT = 11,
  ANSI_VAR_FONT = 12,
  SYSTEM_FONT = 13,
  DEVICE_DEFAULT_FONT = 14,
  SYSTEM_FIXED_FONT = 16,
  DEFAULT_GUI_FONT = 17,
  DC_BRUSH = 18,
  DC_PEN = 19,
};

// Background modes, raster operations, blend and region answers.
enum : int { TRANSPARENT = 1, OPAQUE = 2 };
enum : DWORD {
  SRCCOPY = 0x00CC0020,
  BLACKNESS = 0x00000042,
  WHITENESS = 0x00FF0062,
  CAPTUREBLT = 0x40000000,
  NOMIRRORBITMAP = 0x80000000,
};
enum : BYTE { AC_SRC_OVER = 0x00, AC_SRC_ALPHA = 0x01 };
enum : int { ERROR_REGION = 0, NULLREGION = 1, SIMPLEREGION = 2, COMPLEXREGION = 3 };
enum : int { RGN_AND = 1, RGN_OR = 2, RGN_XOR = 3, RGN_DIFF = 4, RGN_COPY = 5 };
enum : int { OBJ_PEN = 1, OBJ_BRUSH = 2, OBJ_DC = 3, OBJ_FONT = 6, OBJ_BITMAP = 7, OBJ_REGION = 8, OBJ_MEMDC = 10 };
enum : UINT { DIB_RGB_COLORS = 0, BI_RGB = 0, BI_BITFIELDS = 3 };
enum : UINT { BS_SOLID = 0, BS_NULL = 1 };
inline constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;

struct BLENDFUNCTION {
  BYTE BlendOp = AC_SRC_OVER;
  BYTE BlendFlags = 0;
  BYTE SourceConstantAlpha = 255;
  BYTE AlphaFormat = 0;
};

struct BITMAPINFOHEADER {
  DWORD biSize = sizeof(BITMAPINFOHEADER);
  LONG biWidth = 0;
  LONG biHeight = 0;  // negative: rows top-down
  WORD biPlanes = 1;
  WORD biBitCount = 0;
  DWORD biCompression = BI_RGB;
  DWORD biSizeImage = 0;
  LONG biXPelsPerMeter = 0;
  LONG biYPelsPerMeter = 0;
  DWORD biClrUsed = 0;
  DWORD biClrImportant = 0;
};
struct RGBQUAD {
  BYTE rgbBlue = 0, rgbGreen = 0, rgbRed = 0, rgbReserved = 0;
};
struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
};

struct BITMAP {
  LONG bmType = 0;
  LONG bmWidth = 0;
  LONG bmHeight = 0;
  LONG bmWidthBytes = 0;
  WORD bmPlanes = 0;
  WORD bmBitsPixel = 0;
  void* bmBits = nullptr;
};

struct LOGBRUSH {
  UINT lbStyle = BS_SOLID;
  COLORREF lbColor = 0;
  uintptr_t lbHatch = 0;
};

// Device contexts.
HDC GetDC(HWND hwnd);        // the client area; a null window gives the screen DC
HDC GetWindowDC(HWND hwnd);  // the whole window, frame included
int ReleaseDC(HWND hwnd, HDC dc);
HDC CreateCompatibleDC(HDC dc);
BOOL DeleteDC(HDC dc);
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
HGDIOBJ GetCurrentObject(HDC dc, UINT type);
COLORREF SetTextColor(HDC dc, COLORREF color);
COLORREF GetTextColor(HDC dc);
COLORREF SetBkColor(HDC dc, COLORREF color);
COLORREF GetBkColor(HDC dc);
int SetBkMode(HDC dc, int mode);
int GetBkMode(HDC dc);
COLORREF SetDCBrushColor(HDC dc, COLORREF color);
COLORREF GetDCBrushColor(HDC dc);
// The clip region's bounding box in the DC's coordinates.
int GetClipBox(HDC dc, RECT* rect);

// Objects.
HGDIOBJ GetStockObject(int index);
HBRUSH CreateSolidBrush(COLORREF color);
HBRUSH GetSysColorBrush(int index);
HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bits_per_pixel, const void* bits);
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
// 32-bit BI_RGB top-down sections only; any other format, a side above 32767 (cairo's limit) or more than
// 2^31 bytes gives NULL before anything is allocated. CreateBitmap and CreateCompatibleBitmap keep the same
// limits.
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, void* section, DWORD offset);
// Copies `lines` rows from `start` as a 32-bit BI_RGB DIB (the layer's premultiplied pixels; a negative
// biHeight asks for rows top-down) and answers the rows copied. With no `bits` and biBitCount 0 it fills the
// header with the bitmap's size instead. Any other format fails.
int GetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, void* bits, BITMAPINFO* info, UINT usage);
HRGN CreateRectRgn(int left, int top, int right, int bottom);
int GetRgnBox(HRGN region, RECT* rect);
// Sets the destination (which may be one of the sources) to the two regions combined; RGN_COPY takes the
// first alone. Answers the kind of the result.
int CombineRgn(HRGN destination, HRGN first, HRGN second, int mode);
int OffsetRgn(HRGN region, int dx, int dy);
BOOL PtInRegion(HRGN region, int x, int y);
// The area of a region object, read or replaced; false for a handle that is not a live region.
bool region_area(HRGN region, Region* area);
bool set_region_area(HRGN region, const Region& area);
BOOL DeleteObject(HGDIOBJ object);
int GetObjectW(HGDIOBJ object, int size, void* out);
DWORD GetObjectType(HGDIOBJ object);
// The window keeps the region (null: none) and deletes the one it had; windows draw only inside it.
int SetWindowRgn(HWND hwnd, HRGN region, BOOL redraw);

// Painting. A brush may also be COLOR_x + 1 for a system colour.
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
int FrameRect(HDC dc, const RECT* rect, HBRUSH brush);
BOOL InvertRect(HDC dc, const RECT* rect);
COLORREF GetPixel(HDC dc, int x, int y);
// SRCCOPY (with CAPTUREBLT or not), BLACKNESS and WHITENESS; the copy is limited to the source's pixels.
BOOL BitBlt(HDC dst, int x, int y, int width, int height, HDC src, int src_x, int src_y, DWORD rop);
BOOL AlphaBlend(HDC dst, int x, int y, int width, int height, HDC src, int src_x, int src_y, int src_width,
                int src_height, BLENDFUNCTION blend);

// The painting module's side: BeginPaint's DC, clipped to the update area it validated (client
// coordinates), and its release by EndPaint.
HDC paint_dc(HWND hwnd, const std::vector<RECT>& update);
void end_paint_dc(HDC dc);

// The pixels of a top-level window's surface (window coordinates, frame included) as a PNG file, for
// snapshots; false for a window without a surface or a failed write.
bool write_window_png(HWND top_level, const char* path);

}  // namespace kiv::win
