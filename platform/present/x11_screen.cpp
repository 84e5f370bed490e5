// The screen under X: the root window's pixels for the screen DC, and whether another program's window is the
// one at a point.
#include <X11/Xutil.h>

#include <algorithm>
#include <cstring>

#include "platform/present/x11_monitors.h"
#include "platform/present/x11_presenter.h"

namespace kiv::present {

namespace {

// A channel of a pixel under its mask, widened or narrowed to 8 bits.
uint32_t channel(unsigned long pixel, unsigned long mask) {
  if (!mask) return 0;
  int shift = 0;
  while (!((mask >> shift) & 1)) ++shift;
  int bits = 0;
  while ((mask >> (shift + bits)) & 1) ++bits;
  const unsigned long value = (pixel & mask) >> shift;
  return bits >= 8 ? static_cast<uint32_t>(value >> (bits - 8))
                   : static_cast<uint32_t>(value * 255 / ((1ul << bits) - 1));
}

bool is_native_rgb32(const XImage& image) {
  const bool little = [] {
    const uint16_t one = 1;
    return *reinterpret_cast<const uint8_t*>(&one) == 1;
  }();
  return image.bits_per_pixel == 32 && image.red_mask == 0xFF0000 && image.green_mask == 0xFF00 &&
         image.blue_mask == 0xFF && (image.byte_order == LSBFirst) == little;
}

// Copies an image into the surface at (x, y) as opaque pixels.
void copy_image(XImage& image, cairo_surface_t* surface, int x, int y) {
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int row = 0; row < image.height; ++row) {
    auto* out = reinterpret_cast<uint32_t*>(data + (y + row) * stride) + x;
    if (is_native_rgb32(image)) {
      const auto* in = reinterpret_cast<const uint32_t*>(image.data + row * image.bytes_per_line);
      for (int col = 0; col < image.width; ++col) out[col] = in[col] | 0xFF000000u;
      continue;
    }
    for (int col = 0; col < image.width; ++col) {
      const unsigned long pixel = XGetPixel(&image, col, row);
      out[col] = 0xFF000000u | channel(pixel, image.red_mask) << 16 | channel(pixel, image.green_mask) << 8 |
                 channel(pixel, image.blue_mask);
    }
  }
}

}  // namespace

cairo_surface_t* root_pixels(Display* display, const win::RECT& area) {
  const int w = area.right - area.left, h = area.bottom - area.top;
  if (w <= 0 || h <= 0) return nullptr;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  // What lies outside the root (a virtual screen wider than it) stays transparent black.
  const int screen = DefaultScreen(display);
  const int left = std::max<int>(area.left, 0), top = std::max<int>(area.top, 0);
  const int right = std::min<int>(area.right, DisplayWidth(display, screen));
  const int bottom = std::min<int>(area.bottom, DisplayHeight(display, screen));
  cairo_surface_flush(surface);
  if (right > left && bottom > top) {
    XImage* image = XGetImage(display, DefaultRootWindow(display), left, top, unsigned(right - left), unsigned(bottom - top),
                              AllPlanes, ZPixmap);
    if (!image) {
      cairo_surface_destroy(surface);
      return nullptr;
    }
    copy_image(*image, surface, left - area.left, top - area.top);
    XDestroyImage(image);
  }
  cairo_surface_mark_dirty(surface);
  return surface;
}

cairo_surface_t* X11Presenter::screen_pixels(const win::RECT& area) { return root_pixels(display_, area); }

bool X11Presenter::foreign_window_at(win::POINT point) {
  std::vector<Window> ours;
  for (const auto& [id, top] : windows_) ours.push_back(top.x);
  return present::foreign_window_at(display_, ours, point.x, point.y);
}

}  // namespace kiv::present
