#include "datatypes/series/image_bitmap.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/collector.h"
#include "core/error.h"
#include "core/memory.h"
#include "runtime/external.h"

namespace kiv::bitmap {

namespace {

// A collection is due when the pixels allocated since the last one pass what was live after it, and never
// before this much: a loop that makes and drops images must not run the program out of memory while the
// record nodes it leaves behind are far too small to fill a series frame.
constexpr uint64_t trigger_floor = 64ull << 20;

int32_t image_kind = 0;
uint64_t live_bytes = 0;
uint64_t live_at_collection = 0;
uint64_t seen_epoch = ~0ull;
Hooks the_hooks;

struct RecordWords {
  int32_t slot;
  uint32_t size;
};

RecordWords& words_of(Node record) { return *reinterpret_cast<RecordWords*>(memory::buffer_of(record)->data()); }

Bitmap* bitmap_of(Node record) {
  return reinterpret_cast<Bitmap*>(external::get_data(words_of(record).slot));
}

uint64_t byte_count(uint32_t width, uint32_t height) {
  return static_cast<uint64_t>(width) * height * bytes_per_pixel;
}

void count_toward_trigger(uint64_t bytes) {
  if (collector::epoch() != seen_epoch) {
    seen_epoch = collector::epoch();
    live_at_collection = live_bytes;
  }
  uint64_t grown = live_bytes + bytes > live_at_collection ? live_bytes + bytes - live_at_collection : 0;
  if (grown >= std::max(trigger_floor, live_at_collection)) {
    collector::maybe_run();
    seen_epoch = collector::epoch();
    live_at_collection = live_bytes;
  }
}

[[noreturn]] void no_memory() { fire(err::internal_no_memory); }

Bitmap* create_or_raise(uint32_t width, uint32_t height) {
  Bitmap* b = create(width, height);
  if (!b) no_memory();
  return b;
}

void release_draw_object(Bitmap* b) {
  if (b->draw_object && the_hooks.release_draw_object) the_hooks.release_draw_object(b->draw_object);
  b->draw_object = 0;
}

// Straight pixels from the premultiplied copy that the drawing layer changed.
void rebuild_from_copy(Bitmap* b) {
  size_t n = static_cast<size_t>(b->width) * b->height;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* p = b->premultiplied + i * 4;
    uint8_t* s = b->pixels + i * 4;
    uint8_t a = p[alpha_byte];
    for (uint32_t c = 0; c < 3; ++c) s[c] = unpremultiply(p[c], a);
    s[alpha_byte] = a;
  }
}

// `bitmap/flush-changes`: the straight pixels, rebuilt when the copy was drawn on.
Bitmap* flushed(Node record) {
  Bitmap* b = bitmap_of(record);
  if ((b->flags & flag_drawn_on) && b->premultiplied) rebuild_from_copy(b);
  if (b->flags & flag_drawn_on) b->flags &= ~(flag_drawn_on | flag_draw_copy);
  b->flags |= flag_pixels_valid;
  return b;
}

}  // namespace

Bitmap* create(uint32_t width, uint32_t height) {
  KIV_ASSERT(width >= 1 && height >= 1 && size_fits(width, height));
  uint64_t bytes = byte_count(width, height);
  count_toward_trigger(bytes);
  auto* b = static_cast<Bitmap*>(std::calloc(1, sizeof(Bitmap)));
  if (!b) return nullptr;
  b->pixels = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(bytes)));
  if (!b->pixels) {
    std::free(b);
    return nullptr;
  }
  b->width = width;
  b->height = height;
  b->flags = flag_pixels_valid | flag_written;
  live_bytes += bytes;
  return b;
}

void destroy(Bitmap* b) {
  if (!b) return;
  release_draw_object(b);
  live_bytes -= byte_count(b->width, b->height);
  std::free(b->pixels);
  std::free(b->premultiplied);
  std::free(b);
}

Node adopt(Bitmap* b) {
  Node node = memory::alloc_bytes(sizeof(RecordWords));
  RecordWords& w = words_of(node);
  w.size = pack_size(b->width, b->height);
  w.slot = external::store(reinterpret_cast<uintptr_t>(b), image_kind);
  memory::buffer_of(node)->tail = sizeof(RecordWords);
  return node;
}

Bitmap* of(Node record) { return flushed(record); }
uint32_t width(Node record) { return size_width(words_of(record).size); }
uint32_t height(Node record) { return size_height(words_of(record).size); }
uint32_t size_word(Node record) { return words_of(record).size; }
uint64_t live_pixel_bytes() { return live_bytes; }

// --- constructors ----------------------------------------------------------------------------------------

Node make_filled(uint32_t width, uint32_t height, uint32_t pixel) {
  Bitmap* b = create_or_raise(width, height);
  uint8_t* p = b->pixels;
  for (size_t i = 0, n = static_cast<size_t>(width) * height; i < n; ++i) store_pixel(p + i * 4, pixel);
  return adopt(b);
}

Node copy(Node record) { return copy_part(record, 0, 0, width(record), height(record)); }

Node copy_part(Node record, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  KIV_ASSERT(x + w <= width(record) && y + h <= height(record) && w >= 1 && h >= 1);
  Bitmap* made = create_or_raise(w, h);  // may collect: the source's Bitmap is read afterwards
  const Bitmap* b = of(record);
  for (uint32_t row = 0; row < h; ++row)
    std::memcpy(made->pixels + static_cast<size_t>(row) * w * 4,
                b->pixels + (static_cast<size_t>(y + row) * b->width + x) * 4, static_cast<size_t>(w) * 4);
  return adopt(made);
}

void scale_nearest(const uint8_t* source, uint32_t sw, uint32_t sh, uint8_t* target, uint32_t w, uint32_t h) {
  for (uint32_t row = 0; row < h; ++row) {
    uint64_t sy = (2ull * row + 1) * sh / (2ull * h);
    const uint8_t* source_row = source + sy * sw * 4;
    uint8_t* target_row = target + static_cast<size_t>(row) * w * 4;
    for (uint32_t col = 0; col < w; ++col) {
      uint64_t sx = (2ull * col + 1) * sw / (2ull * w);
      std::memcpy(target_row + static_cast<size_t>(col) * 4, source_row + sx * 4, 4);
    }
  }
}

Node resize(Node record, uint32_t w, uint32_t h) {
  Bitmap* made = create_or_raise(w, h);
  const Bitmap* b = of(record);
  scale_nearest(b->pixels, b->width, b->height, made->pixels, w, h);
  return adopt(made);
}

Node clone_flipped(Node record) {
  Bitmap* made = create_or_raise(width(record), height(record));
  const Bitmap* b = of(record);
  size_t row_bytes = static_cast<size_t>(b->width) * 4;
  for (uint32_t row = 0; row < b->height; ++row)
    std::memcpy(made->pixels + row * row_bytes, b->pixels + (b->height - 1 - row) * row_bytes, row_bytes);
  return adopt(made);
}

Node create_from_memory(uint32_t width, uint32_t height, uint32_t stride, const uint8_t* pixels) {
  if (width == 0 || height == 0 || !size_fits(width, height)) fire(err::access_bad_media);
  uint64_t row_bytes = static_cast<uint64_t>(width) * 4;
  if (stride == 0) stride = static_cast<uint32_t>(row_bytes);
  if (stride < row_bytes) fire(err::access_bad_media);
  Bitmap* made = create_or_raise(width, height);
  for (uint32_t row = 0; row < height; ++row)
    std::memcpy(made->pixels + row * row_bytes, pixels + static_cast<size_t>(row) * stride, row_bytes);
  return adopt(made);
}

Node adopt_pixels(uint32_t width, uint32_t height, uint8_t* pixels) {
  KIV_ASSERT(width >= 1 && height >= 1 && size_fits(width, height));
  uint64_t bytes = byte_count(width, height);
  count_toward_trigger(bytes);
  auto* b = static_cast<Bitmap*>(std::calloc(1, sizeof(Bitmap)));
  if (!b) {
    std::free(pixels);
    no_memory();
  }
  *b = Bitmap{flag_pixels_valid | flag_written, width, height, pixels, nullptr, 0};
  live_bytes += bytes;
  return adopt(b);
}

// --- pixels ----------------------------------------------------------------------------------------------

uint32_t get_pixel(Node record, uint32_t index) {
  const Bitmap* b = of(record);
  KIV_ASSERT(index < b->width * b->height);
  return load_pixel(b->pixels + static_cast<size_t>(index) * 4);
}

void set_pixel(Node record, uint32_t index, uint32_t pixel) {
  uint8_t* p = write_pixels(record);
  KIV_ASSERT(index < width(record) * height(record));
  store_pixel(p + static_cast<size_t>(index) * 4, pixel);
}

const uint8_t* read_pixels(Node record) { return of(record)->pixels; }

uint8_t* write_pixels(Node record) {
  Bitmap* b = of(record);
  b->flags |= flag_written;
  b->flags &= ~flag_draw_copy;
  return b->pixels;
}

// --- drawing ---------------------------------------------------------------------------------------------

uint8_t* get_for_draw(Node record) {
  Bitmap* b = of(record);
  if ((b->flags & flag_draw_copy) && b->premultiplied) return b->premultiplied;
  size_t n = static_cast<size_t>(b->width) * b->height;
  if (!b->premultiplied) {
    b->premultiplied = static_cast<uint8_t*>(std::malloc(n * 4));
    if (!b->premultiplied) no_memory();
  }
  release_draw_object(b);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* s = b->pixels + i * 4;
    uint8_t* p = b->premultiplied + i * 4;
    uint8_t a = s[alpha_byte];
    for (uint32_t c = 0; c < 3; ++c) p[c] = premultiply(s[c], a);
    p[alpha_byte] = a;
  }
  b->flags = flag_pixels_valid | flag_draw_copy | flag_premultiplied | (b->flags & flag_draw_shared);
  return b->premultiplied;
}

void mark_dirty(Node record) {
  Bitmap* b = bitmap_of(record);
  b->flags |= flag_drawn_on;
  release_draw_object(b);
}

uintptr_t set_bitmap_shared(Node record) {
  Bitmap* b = bitmap_of(record);
  b->flags |= flag_draw_shared;
  if (b->draw_object && the_hooks.retain_draw_object) the_hooks.retain_draw_object(b->draw_object);
  return b->draw_object;
}

void replace_bitmap(Node record, uintptr_t object) {
  Bitmap* b = bitmap_of(record);
  if (object && the_hooks.retain_draw_object) the_hooks.retain_draw_object(object);
  release_draw_object(b);
  b->draw_object = object;
}

void detach_draw_object(Node record) { release_draw_object(bitmap_of(record)); }

Hooks& hooks() { return the_hooks; }

// --- collection ------------------------------------------------------------------------------------------

void on_mark(Node record) {
  int32_t slot = words_of(record).slot;
  if (!external::mark(slot, 0)) return;
  Bitmap* b = reinterpret_cast<Bitmap*>(external::get_data(slot));
  if (!b) return;
  if (b->flags & flag_draw_shared)
    b->flags &= ~flag_draw_shared;
  else
    release_draw_object(b);
}

void release_all(uintptr_t resource) { destroy(reinterpret_cast<Bitmap*>(resource)); }

void init() {
  image_kind = external::register_kind("image", release_all);
  collector::hooks().mark_image = on_mark;
  live_bytes = 0;
  live_at_collection = 0;
  seen_epoch = ~0ull;
}

}  // namespace kiv::bitmap
