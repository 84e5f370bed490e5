// Snapshots of windows and of the screen, for tests and for images of windows.
#include "platform/win/presenter_snapshot.h"

#include <cairo.h>

#include <cstdio>

#include "platform/win/compositor.h"

namespace kiv::win {

namespace {

PngEncoder png_encoder = nullptr;

// image!'s rule for dividing a premultiplied channel back: rounded to nearest, at most 255.
uint8_t straight(uint8_t channel, uint8_t alpha) {
  if (alpha == 0) return 0;
  const int c = (channel * 255 + alpha / 2) / alpha;
  return static_cast<uint8_t>(c < 255 ? c : 255);
}

// Takes a composed surface (premultiplied) as straight pixels, and destroys it.
void take_surface(cairo_surface_t* surface, Snapshot* out) {
  cairo_surface_flush(surface);
  out->width = cairo_image_surface_get_width(surface);
  out->height = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const uint8_t* data = cairo_image_surface_get_data(surface);
  out->pixels.resize(static_cast<size_t>(out->width) * out->height * 4);
  uint8_t* to = out->pixels.data();
  for (int y = 0; y < out->height; ++y) {
    const uint8_t* row = data + static_cast<size_t>(y) * stride;
    for (int x = 0; x < out->width; ++x, to += 4) {
      const uint8_t* p = row + static_cast<size_t>(x) * 4;
      for (int c = 0; c < 3; ++c) to[c] = straight(p[c], p[3]);
      to[3] = p[3];
    }
  }
  cairo_surface_destroy(surface);
}

}  // namespace

bool snapshot_window(HWND hwnd, bool with_frame, Snapshot* out, bool flush) {
  cairo_surface_t* surface = compose_window(hwnd, with_frame, flush);
  if (!surface || !out) {
    if (surface) cairo_surface_destroy(surface);
    return false;
  }
  take_surface(surface, out);
  return true;
}

void snapshot_screen(Snapshot* out) {
  if (out) take_surface(compose_screen(true), out);
}

void set_png_encoder(PngEncoder encoder) { png_encoder = encoder; }

bool write_snapshot_png(const Snapshot& snapshot, const std::string& path) {
  std::vector<uint8_t> bytes;
  if (!png_encoder || snapshot.width <= 0 || snapshot.height <= 0 ||
      !png_encoder(snapshot.pixels.data(), static_cast<uint32_t>(snapshot.width), static_cast<uint32_t>(snapshot.height),
                   bytes))
    return false;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && written;
}

}  // namespace kiv::win
