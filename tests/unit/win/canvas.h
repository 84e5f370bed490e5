#pragma once
// A memory DC drawing into a fresh top-down 32-bit DIB section: the drawing tests read its pixels straight from
// the section's bytes (premultiplied B, G, R, A), not through the layer's own GetPixel.

#include <cstddef>
#include <cstdint>

#include "platform/win/gdi.h"

namespace kiv::win::test {

struct DibCanvas {
  HDC dc;
  HBITMAP bitmap;
  HGDIOBJ old_bitmap;
  uint8_t* bits = nullptr;
  int width, height;

  DibCanvas(int w, int h, bool white) : width(w), height(h) {
    dc = CreateCompatibleDC(HDC());
    BITMAPINFO info;
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;
    info.bmiHeader.biBitCount = 32;
    void* p = nullptr;
    bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &p, nullptr, 0);
    bits = static_cast<uint8_t*>(p);
    old_bitmap = SelectObject(dc, bitmap);
    if (white) {
      const RECT all{0, 0, w, h};
      FillRect(dc, &all, object_as<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    }
  }
  ~DibCanvas() {
    SelectObject(dc, old_bitmap);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
  DibCanvas(const DibCanvas&) = delete;
  DibCanvas& operator=(const DibCanvas&) = delete;

  const uint8_t* pixel(int x, int y) const { return bits + (static_cast<size_t>(y) * width + x) * 4; }
  void fill(COLORREF color) {
    const RECT all{0, 0, width, height};
    const HBRUSH brush = CreateSolidBrush(color);
    FillRect(dc, &all, brush);
    DeleteObject(brush);
  }
};

}  // namespace kiv::win::test
