#include "datatypes/series/image_gdi.h"

#include <vector>

#include "core/collector.h"
#include "core/error.h"
#include "core/stack.h"
#include "datatypes/series/image.h"
#include "datatypes/series/image_bitmap.h"

namespace kiv::bitmap {

namespace {

// The images that GDI+ bitmaps read from, by lock id - 1; a released lock leaves none.
std::vector<Cell>& locked_images() {
  static std::vector<Cell> images;
  return images;
}

void mark_locked_images() {
  for (Cell& c : locked_images())
    if (type_of(c) == TYPE_IMAGE) collector::mark_cell(c);
}

int32_t lock_image(const Cell& image) {
  static const bool marker_added = (collector::add_marker(mark_locked_images), true);
  (void)marker_added;
  auto& images = locked_images();
  for (size_t i = 0; i < images.size(); ++i)
    if (type_of(images[i]) != TYPE_IMAGE) {
      images[i] = image;
      return static_cast<int32_t>(i + 1);
    }
  images.push_back(image);
  return static_cast<int32_t>(images.size());
}

void unlock_image(int32_t id) {
  auto& images = locked_images();
  if (id < 1 || static_cast<size_t>(id) > images.size()) return;
  images[static_cast<size_t>(id) - 1] = cell::none();
  while (!images.empty() && type_of(images.back()) != TYPE_IMAGE) images.pop_back();
}

// The layer's premultiplied pixels, read in place into straight ones.
void straighten(uint8_t* pixels, size_t count, uint32_t option) {
  for (size_t i = 0; i < count; ++i) {
    uint8_t* p = pixels + i * bytes_per_pixel;
    if (option == ignore_alpha) {
      p[alpha_byte] = 255;
      continue;
    }
    const uint8_t a = p[alpha_byte];
    for (uint32_t c = 0; c < 3; ++c) p[c] = unpremultiply(p[c], a);
  }
}

}  // namespace

win::HBITMAP to_hbitmap(const Cell& image) {
  const Node record = image::record(image);
  if (record == no_node) return win::HBITMAP();
  const uint8_t* pixels = get_for_draw(record);
  return win::CreateBitmap(static_cast<int>(width(record)), static_cast<int>(height(record)), 1, 32, pixels);
}

Cell* from_hbitmap(win::HBITMAP hbitmap, uint32_t option) {
  Cell* result = stack::push(cell::none());
  if (option > ignore_alpha) return result;
  const win::HDC dc = win::CreateCompatibleDC(win::HDC());
  win::BITMAPINFO info;
  info.bmiHeader.biBitCount = 0;
  if (!dc || !win::GetDIBits(dc, hbitmap, 0, 0, nullptr, &info, win::DIB_RGB_COLORS)) {
    if (dc) win::DeleteDC(dc);
    return result;
  }
  const uint32_t w = static_cast<uint32_t>(info.bmiHeader.biWidth), h = static_cast<uint32_t>(info.bmiHeader.biHeight);
  Bitmap* made = size_fits(w, h) ? create(w, h) : nullptr;
  if (!made) {
    win::DeleteDC(dc);
    fire(err::internal_no_memory);
  }
  info.bmiHeader.biHeight = -static_cast<win::LONG>(h);
  const int copied = win::GetDIBits(dc, hbitmap, 0, h, made->pixels, &info, win::DIB_RGB_COLORS);
  win::DeleteDC(dc);
  if (copied != static_cast<int>(h)) {
    destroy(made);
    return result;
  }
  straighten(made->pixels, static_cast<size_t>(w) * h, option);
  return image::make_at(result, adopt(made));
}

win::GpBitmap* to_gdiplus(const Cell& image, PixelLock* lock) {
  if (lock) lock->id = 0;
  const Node record = image::record(image);
  if (!lock || record == no_node) return nullptr;
  // GDI+ only reads through this bitmap, so the straight pixels serve as they are.
  auto* pixels = const_cast<uint8_t*>(read_pixels(record));
  const uint32_t w = width(record);
  win::GpBitmap* bitmap = nullptr;
  if (win::GdipCreateBitmapFromScan0(static_cast<int>(w), static_cast<int>(height(record)),
                                     static_cast<int>(w * bytes_per_pixel), win::PixelFormat32bppARGB, pixels,
                                     &bitmap) != win::Ok)
    return nullptr;
  lock->id = lock_image(image);
  return bitmap;
}

void dispose_gdiplus(win::GpBitmap* bitmap, PixelLock* lock) {
  if (bitmap) win::GdipDisposeImage(bitmap);
  if (!lock) return;
  unlock_image(lock->id);
  lock->id = 0;
}

uint32_t locked_image_count() {
  uint32_t n = 0;
  for (const Cell& c : locked_images()) n += type_of(c) == TYPE_IMAGE;
  return n;
}

}  // namespace kiv::bitmap
