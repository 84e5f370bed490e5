#pragma once
// image! pixels to and from the Win32-shaped layer: GDI bitmaps and GDI+ bitmaps.
//
// Invariants:
// - An image! keeps straight alpha; every GDI bitmap of the layer holds premultiplied pixels. Crossing to GDI
//   premultiplies and crossing back divides, both by the bitmap layer's one rounding rule, so opaque pixels
//   come back exactly and others within that rounding.
// - A GDI+ bitmap from `to_gdiplus` reads the image's own straight pixels in place. Its lock keeps the image
//   alive (the collector marks every locked image) until `dispose_gdiplus`; the pixels never move meanwhile.

#include <cstdint>

#include "core/cell.h"
#include "platform/win/gdi.h"
#include "platform/win/gdiplus.h"

namespace kiv::bitmap {

// How `from_hbitmap` reads the bitmap's alpha: the layer's pixels are premultiplied, so the first two read
// alike; `ignore_alpha` makes every pixel opaque with the colour bytes as they are (the clipboard's choice).
enum AlphaOption : uint32_t { use_alpha = 0, premultiplied_alpha = 1, ignore_alpha = 2 };

// A new 32-bit HBITMAP with a copy of the image's pixels, owned by the caller; NULL for an image without
// pixels or one larger than GDI's bitmaps.
win::HBITMAP to_hbitmap(const Cell& image);

// Pushes a new image! with the bitmap's pixels (the caller still owns the bitmap), or none when the handle
// is not a live bitmap or the option is unknown.
Cell* from_hbitmap(win::HBITMAP bitmap, uint32_t option);

// The lock a GDI+ bitmap holds on its image (0: none).
struct PixelLock {
  int32_t id = 0;
};

// A GDI+ bitmap (PixelFormat32bppARGB) over the image's pixels, locked through `lock`; null, with no lock
// kept, for an image without pixels or when GDI+ refuses.
win::GpBitmap* to_gdiplus(const Cell& image, PixelLock* lock);
// Disposes of the GDI+ bitmap and then releases its lock.
void dispose_gdiplus(win::GpBitmap* bitmap, PixelLock* lock);

// Images held by GDI+ locks (for tests).
uint32_t locked_image_count();

}  // namespace kiv::bitmap
