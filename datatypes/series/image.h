#pragma once
// image! (type id 53, parent series!): a raster image seen as a series of pixels in row order.
//
// Invariants:
// - Cell: {header, head (0-based pixel index), record node or 0, size = height << 16 | width}. An image
//   with a side of 0 has no record. Header bit 16 is the owned flag (core/ownership.h).
// - Pixel positions run 0 .. width x height - 1, position = y x width + x.
// - A pixel read out is the tuple r.g.b.t with t = 255 - alpha (0 opaque); the alpha binary and the fourth
//   byte of a tuple written in are inverted the same way, and a 3-byte tuple writes an opaque pixel.
// - Copies of the cell share the record: a write through one shows through all. copy makes new pixels.
// - The pixels themselves are the bitmap layer's (image_bitmap.h).

#include <cstdint>

#include "core/cell.h"
#include "core/datatype.h"

namespace kiv::image {

inline uint32_t width(const Cell& image) { return image.data3 & 0xFFFF; }
inline uint32_t height(const Cell& image) { return image.data3 >> 16; }
inline uint32_t pixel_count(const Cell& image) { return width(image) * height(image); }
inline Node record(const Cell& image) { return node_from(image.data2); }
inline uint32_t head(const Cell& image) { return image.data1; }

// Binary layouts of to_binary and set_pixels.
enum BinaryKind : uint32_t { kind_alpha = 0, kind_rgb = 1, kind_argb = 2 };

// Writes an image! with head 0, the record's size and node (no record: node 0 and the given size).
Cell* make_at(Cell* cell, Node record);
Cell* make_empty_at(Cell* cell, uint32_t width, uint32_t height);
// A new image! on the value stack: a nearest-neighbour scaled copy of the image.
Cell* push_new(const Cell& image, uint32_t width, uint32_t height);
// The pixel at a position as r.g.b.t, none outside the pixels.
Cell pixel_tuple(const Cell& image, int64_t position);
// Sets word i (1..n) of the block to the pixel tuple at head + i - 1 (none past the last pixel).
void assign_pixels(Cell* words, const Cell& image, uint32_t n);
// A new binary! on the value stack with every pixel's bytes in the layout `kind`.
Cell* to_binary(const Cell& image, uint32_t kind);
// Writes a binary!, tuple! or integer! into every pixel in the layout `kind`; answers the value.
Cell* set_pixels(Cell* image, Cell* value, uint32_t kind);
// A tuple as a pixel word: r.g.b opaque, r.g.b.t with alpha 255 - t.
uint32_t pixel_of_tuple(const Cell& tuple);

// --- actions ------------------------------------------------------------------------------------------

Cell* make(Cell* proto, Cell* spec, uint32_t type);
Cell* to(Cell* proto, Cell* spec, uint32_t type);
int32_t form(Cell* value, Cell* buffer, Cell* part, int32_t limit);
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* part, int32_t limit, int32_t indent);
Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell* container, Cell* previous, int32_t index,
                bool case_, bool get, bool tail, bool notify);
int32_t compare(Cell* value1, Cell* value2, int32_t op);
Cell* at();
Cell* skip();
Cell* next();
Cell* tail();
Cell* tail_q();
Cell* change(Cell* image, Cell* value, const InsertRefinements& how);
Cell* copy(Cell* image, Cell* result, const CopyRefinements& how);
int32_t length_q(Cell* image);
Cell* pick(Cell* image, int32_t index, Cell* index_cell);
Cell* poke(Cell* image, int32_t index, Cell* value, Cell* index_cell);

// Registers image! and the bitmap layer's resource kind (start-up, after series!).
void init();

}  // namespace kiv::image
