#pragma once
// The bitmap layer: the pixels behind image! values.
//
// Invariants:
// - One pixel format for the whole program: 32-bit words 0xAARRGGBB with straight alpha (255 opaque), stored
//   as the bytes B, G, R, A, rows width x 4 bytes apart, top row first. The drawing copy has the same layout
//   with premultiplied alpha (cairo's ARGB32 on a little-endian machine), so the drawing layer wraps it as
//   it is. Premultiplying rounds p = (c*a + 127) / 255; going back, c = min(255, (p*255 + a/2) / a), 0 when
//   a = 0.
// - Pixels live outside the collected heap (series buffers move; the drawing layer keeps raw pointers). A
//   Bitmap is owned by a slot of the external-resource registry (kind "image"); the registry's release
//   callback frees it. An image! cell holds the node of a small byte series, the record, whose two words are
//   that slot and the size; the collector marks the node and, through `on_mark`, the slot.
// - Sides are 1 to 65535 and width x height x 4 stays below 2^31, checked in 64 bits before any allocation.
// - Pixel bytes count toward the collector's trigger: allocating pixels may run a collection, so callers
//   follow the usual rooting rules, and no pointer into the pixels of a record is kept across an
//   allocation that may free the record (the record lives while a rooted cell refers to it).
// - The straight pixels are always present. Preparing to draw builds the premultiplied copy from them and
//   keeps both; a write to the straight pixels drops the copy's validity; drawing onto the copy (mark_dirty)
//   makes the straight pixels stale until the next pixel access rebuilds them, rounded, from the copy.

#include <cstddef>
#include <cstdint>

#include "core/cell.h"

namespace kiv::bitmap {

static_assert(sizeof(uint32_t) == 4, "a pixel is one 32-bit word");
constexpr uint32_t bytes_per_pixel = 4;
// Byte offsets of the channels inside a pixel (the little-endian bytes of 0xAARRGGBB).
constexpr uint32_t blue_byte = 0, green_byte = 1, red_byte = 2, alpha_byte = 3;
constexpr uint32_t max_side = 65535;
constexpr uint64_t max_pixel_bytes = 0x7FFFFFFF;  // width x height x 4 stays below 2^31

// Flag bits of a Bitmap.
enum : uint32_t {
  flag_pixels_valid = 0x01,     // the straight pixels hold the current pixels
  flag_written = 0x02,          // pixels were written since the drawing copy was made
  flag_draw_copy = 0x08,        // the premultiplied copy is cached for drawing
  flag_premultiplied = 0x10,    // the copy delivers premultiplied pixels
  flag_drawn_on = 0x20,         // the copy holds newer pixels than the straight ones
  flag_draw_shared = 0x40,      // the draw object was handed out since the last collection
};

struct Bitmap {
  uint32_t flags;
  uint32_t width;
  uint32_t height;
  uint8_t* pixels;          // straight B, G, R, A
  uint8_t* premultiplied;   // the drawing copy, or null
  uintptr_t draw_object;    // what the drawing layer attached (one reference), or 0
};

// Whether a width and height fit the limits (a side of 0 fits: such an image has no record).
inline bool size_fits(uint64_t width, uint64_t height) {
  return width <= max_side && height <= max_side && width * height * bytes_per_pixel <= max_pixel_bytes;
}
inline uint32_t pack_size(uint32_t width, uint32_t height) { return height << 16 | width; }
inline uint32_t size_width(uint32_t size) { return size & 0xFFFF; }
inline uint32_t size_height(uint32_t size) { return size >> 16; }

// --- records ---------------------------------------------------------------------------------------------

// A new Bitmap with uninitialised pixels (sides checked by the caller with `size_fits`, both at least 1).
// Counts the bytes toward the collector's trigger first, so it may collect. Null when memory runs out.
Bitmap* create(uint32_t width, uint32_t height);
// Frees a Bitmap that no record owns yet.
void destroy(Bitmap* b);
// The record node that owns `b` from now on: allocates the node (may collect) and then registers `b`. The
// caller stores the node in a rooted or stack cell before its next allocation.
Node adopt(Bitmap* b);
// The Bitmap of a record node, its straight pixels brought up to date.
Bitmap* of(Node record);
uint32_t width(Node record);
uint32_t height(Node record);
uint32_t size_word(Node record);

// Pixel bytes allocated and not yet freed (what the trigger counts).
uint64_t live_pixel_bytes();

// --- constructors (each answers a record node, or raises internal no-memory) -------------------------------

// A blank image: every pixel the given word.
Node make_filled(uint32_t width, uint32_t height, uint32_t pixel);
// A copy of the whole image / of the rectangle (x, y, w, h), which lies inside the image.
Node copy(Node record);
Node copy_part(Node record, uint32_t x, uint32_t y, uint32_t w, uint32_t h);
// Nearest-neighbour scaling by pixel centres: target pixel x takes source column floor((2x + 1) * sw / 2w).
Node resize(Node record, uint32_t w, uint32_t h);
// The sampling of `resize`, over raw pixel rows (width x 4 apart).
void scale_nearest(const uint8_t* source, uint32_t sw, uint32_t sh, uint8_t* target, uint32_t w, uint32_t h);
// The image upside down (a camera frame delivered bottom row first).
Node clone_flipped(Node record);
// Copies width x height pixels from rows `stride` bytes apart (0 means width x 4). Bad sizes raise
// access bad-media.
Node create_from_memory(uint32_t width, uint32_t height, uint32_t stride, const uint8_t* pixels);
// Takes over pixels that a decoder allocated with std::malloc (a whole image, rows width x 4 apart).
Node adopt_pixels(uint32_t width, uint32_t height, uint8_t* pixels);

// --- pixels -------------------------------------------------------------------------------------------------

uint32_t get_pixel(Node record, uint32_t index);
void set_pixel(Node record, uint32_t index, uint32_t pixel);
// The straight pixels for reading / for writing (a write invalidates the drawing copy). Valid until the
// next allocation.
const uint8_t* read_pixels(Node record);
uint8_t* write_pixels(Node record);

inline uint32_t load_pixel(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
inline void store_pixel(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
inline uint8_t premultiply(uint8_t channel, uint8_t alpha) {
  return static_cast<uint8_t>((channel * alpha + 127) / 255);
}
inline uint8_t unpremultiply(uint8_t channel, uint8_t alpha) {
  if (alpha == 0) return 0;
  int c = (channel * 255 + alpha / 2) / alpha;
  return static_cast<uint8_t>(c < 255 ? c : 255);
}

// --- drawing ------------------------------------------------------------------------------------------------

// The premultiplied copy, made once and kept until the pixels change.
uint8_t* get_for_draw(Node record);
// The drawing layer drew onto the copy: the straight pixels are rebuilt from it on the next access, and the
// draw object is dropped.
void mark_dirty(Node record);
// The draw object, handed out (flag 0x40); the layer takes its own reference through its hooks.
uintptr_t set_bitmap_shared(Node record);
void replace_bitmap(Node record, uintptr_t object);
void detach_draw_object(Node record);

struct Hooks {
  void (*retain_draw_object)(uintptr_t object) = nullptr;
  void (*release_draw_object)(uintptr_t object) = nullptr;
};
Hooks& hooks();

// --- collection ---------------------------------------------------------------------------------------------

// The collector's mark of an image! record: marks its registry slot; on the first mark of a cycle a draw
// object not handed out since the previous cycle is released.
void on_mark(Node record);
// The registry's release callback.
void release_all(uintptr_t resource);
// Registers the "image" kind (start-up, after the registry).
void init();

}  // namespace kiv::bitmap
