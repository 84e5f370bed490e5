/*
 * Implements images as a cell holding a head position, a packed size and the node of a bitmap
 * record, which several cells may share. Creation and copying go through the bitmap layer and end
 * in make_at or make_empty_at; an image without pixels has no record, so code checks has_pixels
 * before it touches the bitmap. Indexes from pick, poke, at and skip are turned into pixel
 * positions by index_position. Alpha is stored with 255 as opaque, while tuples and alpha binaries
 * use 0 for opaque, so it is inverted on the way in and out. Writes are reported to the owner of
 * an owned image.
 */
#include "datatypes/series/image.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/cell_access.h"
#include "core/cells.h"
#include "core/collector.h"
#include "core/error.h"
#include "core/ownership.h"
#include "core/stack.h"
#include "core/symbol.h"
#include "core/text_buffer.h"
#include "core/word.h"
#include "core/words.h"
#include "datatypes/scalar/integer.h"
#include "datatypes/scalar/pair.h"
#include "datatypes/series/binary.h"
#include "datatypes/series/image_bitmap.h"
#include "datatypes/series/series.h"

namespace kiv::image {

namespace {

constexpr char hex_digits[] = "0123456789ABCDEF";

Cell type_value(uint32_t type) { return datatype::make_value(type); }

// An image can have a size and still no record, for example 0x5 from make_empty_at, so the record
// is what counts and not the sides.
bool has_pixels(const Cell& image) { return record(image) != no_node; }

// The flag test keeps images without an owner from paying for the ownership check.
void report(const Cell& image, ownership::Report action, const Cell* value, int32_t index, int32_t count) {
  if (image.header & ownership::image_owned) ownership::check(image, action, value, index, count);
}

// The top byte of a pixel is its stored alpha: 255 (opaque) becomes 0 and 0 becomes 255.
uint8_t inverted_alpha(uint32_t pixel) { return static_cast<uint8_t>(255 - (pixel >> 24)); }

// Takes the bytes from the top down as alpha, red, green and blue: 0xFF102030 gives the tuple
// 16.32.48.0.
Cell tuple_of_pixel(uint32_t pixel) {
  uint8_t bytes[4] = {static_cast<uint8_t>(pixel >> 16), static_cast<uint8_t>(pixel >> 8),
                      static_cast<uint8_t>(pixel), inverted_alpha(pixel)};
  return tuple::make_value(bytes, 4);
}

// The size of a make spec, refused beyond the sides and byte count the bitmap layer takes.
void check_size(const Cell& size, int64_t width, int64_t height) {
  if (!bitmap::size_fits(static_cast<uint64_t>(width), static_cast<uint64_t>(height)))
    fire(err::script_out_of_range, {size});
}

// Pixels from an RGB and an alpha binary (from their heads): missing colour is white, missing alpha opaque.
void fill_from_binaries(uint8_t* pixels, size_t n, const Cell* rgb, const Cell* alpha) {
  const uint8_t* colour = rgb ? binary::ks_head(*rgb) : nullptr;
  // A trailing group of one or two bytes is ignored: 7 bytes colour two pixels, and the third
  // turns white.
  size_t triples = rgb ? binary::length(*rgb) / 3 : 0;
  const uint8_t* alphas = alpha ? binary::ks_head(*alpha) : nullptr;
  size_t alpha_count = alpha ? binary::length(*alpha) : 0;
  for (size_t i = 0; i < n; ++i) {
    uint8_t* p = pixels + i * 4;
    if (i < triples) {
      p[bitmap::red_byte] = colour[i * 3];
      p[bitmap::green_byte] = colour[i * 3 + 1];
      p[bitmap::blue_byte] = colour[i * 3 + 2];
    } else {
      p[0] = p[1] = p[2] = 255;
    }
    p[bitmap::alpha_byte] = i < alpha_count ? static_cast<uint8_t>(255 - alphas[i]) : 255;
  }
}

// Writes the image's cell into `result` after making its pixels.
Cell* make_sized(Cell* result, const Cell& size, const Cell* rgb, const Cell* colour, const Cell* alpha) {
  // Negative sides count as 0, which leads to an empty image and not to an error.
  int64_t w = std::max(0, pair::x(size)), h = std::max(0, pair::y(size));
  check_size(size, w, h);
  // The side that is not zero survives in the empty image's size.
  if (w == 0 || h == 0) return make_empty_at(result, static_cast<uint32_t>(w), static_cast<uint32_t>(h));
  // A tuple colour wins over both binaries and fills every pixel, its fourth byte giving the
  // alpha.
  if (colour) return make_at(result, bitmap::make_filled(static_cast<uint32_t>(w), static_cast<uint32_t>(h),
                                                         pixel_of_tuple(*colour)));
  bitmap::Bitmap* b = bitmap::create(static_cast<uint32_t>(w), static_cast<uint32_t>(h));
  if (!b) fire(err::internal_no_memory);
  // Nothing allocates between reading the binaries and the copy.
  fill_from_binaries(b->pixels, static_cast<size_t>(w * h), rgb, alpha);
  return make_at(result, bitmap::adopt(b));
}

// `at` counts pixels from the image's first one and stays within 0 to the pixel count. `out` is
// set when the index named no pixel, and also for an index of 0; at and skip ignore it and use the
// limited position.
struct Position {
  int64_t at;
  bool out;
};

// `image/index-argument`: the position an index names (base 1 for pick, poke and at, 0 for skip).
Position index_position(const Cell& image, const Cell& index_value, int64_t base, bool check) {
  int64_t w = width(image), n = pixel_count(image);
  bool out = false;
  int64_t index;
  if (type_of(index_value) == TYPE_PAIR) {
    int64_t x = pair::x(index_value), y = pair::y(index_value);
    // The check takes the pair against the sides of the whole image. Without it, a column beyond
    // the width would simply run on into the next row.
    if (check) {
      int64_t low = base == 1 ? 1 : 0;
      if (x < low || x >= w + low || y < low || y >= static_cast<int64_t>(height(image)) + low) out = true;
    }
    // Rows count from 1 here, but the column's own base is taken off further down. In an image 4
    // wide, 2x3 becomes 2 * 4 + 2 = 10, and with the head at 0 position 9: column 1, row 2 counted
    // from 0.
    if (base == 1 && y > 0) y -= 1;
    index = y * w + x;
  } else if (type_of(index_value) == TYPE_INTEGER) {
    index = integer::value(index_value);
  } else {
    fire(err::script_invalid_arg, {index_value});
  }
  // Nothing is subtracted for zero or negative indexes, so -1 is the pixel just before the head:
  // with the head at 3 it gives position 2.
  if (base == 1 && index <= 0) base = 0;
  int64_t at = static_cast<int64_t>(head(image)) + index - base;
  // Setting the index to 0 marks the position as out through the test below, while `at` stays
  // usable as a head.
  if (at < 0) {
    at = 0;
    index = 0;
  } else if (at >= n) {
    at = n;
    index = 0;
  }
  if (index == 0) out = true;
  return Position{at, out};
}

// The value is narrowed to 32 bits without a check, so callers pass a position already kept within
// the image.
void set_head(Cell& image, int64_t at) { image.data1 = static_cast<uint32_t>(at); }

// Writes a pixel at a checked position and tells the owner.
void poke_at(Cell* image, int64_t at, Cell* value) {
  bitmap::set_pixel(record(*image), static_cast<uint32_t>(at), pixel_of_tuple(*value));
  report(*image, ownership::Report::poke, value, static_cast<int32_t>(at), 1);
}

// --- text form -----------------------------------------------------------------------------------------

struct MoldText {
  std::string text;
  int64_t left;
  bool part;
  void add(std::string_view s) {
    text += s;
    left -= static_cast<int64_t>(s.size());
  }
  void line(int64_t level) {
    add("\n");
    // Four spaces a level; a negative level, as for a closing brace at the outermost level, gives
    // none.
    add(std::string(static_cast<size_t>(std::max<int64_t>(level, 0)) * 4, ' '));
  }
  void hex(uint8_t byte) {
    char digits[2] = {hex_digits[byte >> 4], hex_digits[byte & 15]};
    add(std::string_view(digits, 2));
  }
  bool spent() const { return part && left <= 0; }
};

// The pixel sections from the head: RGB always, alpha when a pixel is not opaque. Answers false when the
// part limit ran out (the text then stops where it is).
bool mold_pixels(MoldText& m, const Cell& image, bool flat, int64_t indent) {
  // A head beyond the last pixel is pulled back to it, so the count becomes 0 and cannot wrap
  // around.
  uint32_t n = pixel_count(image), first = std::min(head(image), n), count = n - first;
  std::vector<uint8_t> copy(static_cast<size_t>(count) * 4);
  if (count) std::memcpy(copy.data(), bitmap::read_pixels(record(image)) + static_cast<size_t>(first) * 4, copy.size());
  m.add(" #{");
  // From 8 pixels on the digits start on a line of their own; shorter values stay on the line of
  // the brace.
  bool long_value = !flat && count >= 8;
  if (long_value) m.line(indent);
  bool translucent = false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* p = copy.data() + static_cast<size_t>(i) * 4;
    m.hex(p[bitmap::red_byte]);
    m.hex(p[bitmap::green_byte]);
    m.hex(p[bitmap::blue_byte]);
    // Noted on the way through the colours, to decide whether an alpha section is needed at all.
    translucent = translucent || p[bitmap::alpha_byte] != 255;
    if (!flat && (i + 1) % 10 == 0) m.line(indent);
    if (m.spent()) return false;
  }
  // With a multiple of 10 the loop has already ended the line after the last pixel, so a second
  // break is left out.
  if (long_value && count % 10 != 0) m.line(indent - 1);
  m.add("}");
  if (!translucent) return !m.spent();
  m.add(" #{");
  m.line(indent);
  for (uint32_t i = 0; i < count; ++i) {
    // One inverted byte for each pixel, so an opaque pixel among translucent ones reads 00.
    m.hex(static_cast<uint8_t>(255 - copy[static_cast<size_t>(i) * 4 + bitmap::alpha_byte]));
    if (!flat && (i + 1) % 10 == 0) m.line(indent);
    if (m.spent()) return false;
  }
  m.line(indent - 1);
  m.add("}");
  return !m.spent();
}

int32_t mold_worker(Cell* image, Cell* buffer, bool only, bool flat, Cell* part, int32_t limit, int32_t indent) {
  MoldText m{std::string(), limit, part != nullptr};
  if (!only) m.add("make image! [");
  m.add(std::to_string(width(*image)) + "x" + std::to_string(height(*image)));
  if (!has_pixels(*image)) {
    m.add(" #{}");
    // The closing bracket is added here without asking the limit; with pixels it follows only when
    // mold_pixels came to its end.
    if (!only) m.add("]");
  } else if (mold_pixels(m, *image, flat, indent) && !only) {
    m.add("]");
  }
  text_buffer::append_ascii(buffer, m.text);
  // The rest may be negative when the text overshot the limit; clamping keeps the conversion to 32
  // bits in range.
  return static_cast<int32_t>(std::clamp<int64_t>(m.left, INT32_MIN, INT32_MAX));
}

// --- change --------------------------------------------------------------------------------------------

// Copies the source image's pixels into the target from its head's column and row, clipped to the target;
// answers how many pixels were written and the new head.
void change_from_image(Cell* target, const Cell& source) {
  uint32_t tw = width(*target), th = height(*target), n = pixel_count(*target);
  // The second test also protects the divisions below: a target without pixels has a count of 0
  // and stops here when the count is 0.
  if (!has_pixels(source) || head(*target) >= n) return;
  // The source is taken whole, from its first pixel, wherever its own head is.
  uint32_t sw = width(source), sh = height(source);
  // A copy first: the source may share the target's record.
  std::vector<uint8_t> from(static_cast<size_t>(sw) * sh * 4);
  std::memcpy(from.data(), bitmap::read_pixels(record(source)), from.size());
  uint32_t x0 = head(*target) % tw, y0 = head(*target) / tw;
  // What would pass the right or bottom edge is cut off; it does not wrap to the next row.
  uint32_t columns = std::min(sw, tw - x0), rows = std::min(sh, th - y0);
  Cell value = source;
  report(*target, ownership::Report::change, &value, static_cast<int32_t>(head(*target)), 1);
  // The pointer is fetched after the report, so that whatever the owner does there comes before it
  // and not between it and the copying.
  uint8_t* pixels = bitmap::write_pixels(record(*target));
  for (uint32_t r = 0; r < rows; ++r)
    std::memcpy(pixels + (static_cast<size_t>(y0 + r) * tw + x0) * 4, from.data() + static_cast<size_t>(r) * sw * 4,
                static_cast<size_t>(columns) * 4);
  uint32_t last_row = y0 + rows - 1;
  // The new head follows the last pixel written. A 2x2 source at head 5 of a 4x4 target covers
  // columns 1 and 2 of rows 1 and 2, so the head becomes 2 * 4 + 3 = 11. At the right edge it is
  // the start of the next row.
  set_head(*target, static_cast<int64_t>(last_row) * tw + std::min(x0 + sw, tw));
  // The range starts at the old head, but the count is that of the rectangle, whose pixels need
  // not follow each other: 5 and 4 in the example above.
  report(*target, ownership::Report::changed, &value, static_cast<int32_t>(y0 * tw + x0),
         static_cast<int32_t>(columns * rows));
}

// --- copy ----------------------------------------------------------------------------------------------

struct Rect {
  int64_t x, y, w, h;
};

// Turns copy's part into a rectangle of columns and rows counted from 0. The width must not be 0,
// because the head is divided by it; copy returns before this for images without pixels. A width
// or height of 0 or less in the answer means an empty copy.
Rect part_rect(const Cell& image, const Cell& part) {
  int64_t w = width(image), h = height(image), at = head(image), n = pixel_count(image);
  int64_t x0 = at % w, y0 = at / w;
  switch (type_of(part)) {
    case TYPE_INTEGER:
      fire(err::internal_not_done);
    case TYPE_PAIR: {
      int64_t pw = pair::x(part), ph = pair::y(part);
      // Two positive sides reach right and down from the head, cut at the edges.
      if (pw > 0 && ph > 0 && at < n) return Rect{x0, y0, std::min(pw, w - x0), std::min(ph, h - y0)};
      // Two negative sides reach left and up, with the head's row included and its column not. In
      // an image 10 wide, head 22 and part -2x-2 give columns 0 and 1 of rows 1 and 2.
      if (pw < 0 && ph < 0 && at > 0) {
        if (x0 == 0) x0 = w;
        if (y0 < h) y0 += 1;
        int64_t cw = std::min(-pw, x0), ch = std::min(-ph, y0);
        return Rect{x0 - cw, y0 - ch, cw, ch};
      }
      // Mixed signs, a zero side or a head with no pixels in the wanted direction select nothing.
      return Rect{0, 0, 0, 0};
    }
    case TYPE_IMAGE: {
      // Two positions span a rectangle only within the same pixels, so the part must share this
      // image's record.
      if (record(part) != record(image))
        fire(err::script_invalid_refine_arg, {*words::refinements.part, part});
      // The two heads may come in either order; the column and row of the later one are left out.
      // Heads 0 and 22 in an image 10 wide give a 2x2 rectangle.
      int64_t a = std::min<int64_t>(at, head(part)), b = std::max<int64_t>(at, head(part));
      int64_t ax = a % w, ay = a / w, bx = b % w, by = b / w;
      return Rect{ax, ay, bx - ax, by - ay};
    }
    default:
      fire(err::script_invalid_refine_arg, {*words::refinements.part, part});
  }
}

}  // namespace

// --- values --------------------------------------------------------------------------------------------

Cell* make_at(Cell* cell, Node node) {
  *cell = Cell{TYPE_IMAGE, 0, node_index(node), bitmap::size_word(node)};
  return cell;
}

// Leaves the record at 0 and the head at the start, and limits both sides to max_side before
// packing them.
Cell* make_empty_at(Cell* cell, uint32_t w, uint32_t h) {
  *cell = Cell{TYPE_IMAGE, 0, 0, bitmap::pack_size(std::min(w, bitmap::max_side), std::min(h, bitmap::max_side))};
  return cell;
}

// Answers a resized version of the image in a new stack slot. The slot holds the source cell
// first, and the bitmap is read from there, so the record stays referenced until the resized one
// replaces it.
Cell* push_new(const Cell& image, uint32_t w, uint32_t h) {
  Cell* result = stack::push(image);
  if (!has_pixels(image) || w == 0 || h == 0) return make_empty_at(result, w, h);
  if (!bitmap::size_fits(w, h)) fire(err::script_out_of_range, {pair::make_value(static_cast<int32_t>(w), static_cast<int32_t>(h))});
  return make_at(result, bitmap::resize(record(*result), w, h));
}

uint32_t pixel_of_tuple(const Cell& t) {
  uint32_t a = tuple::length(t) >= 4 ? 255u - tuple::byte(t, 3) : 255u;
  return a << 24 | static_cast<uint32_t>(tuple::byte(t, 0)) << 16 | static_cast<uint32_t>(tuple::byte(t, 1)) << 8 |
         tuple::byte(t, 2);
}

// A position outside the image, or an image without pixels, gives none and not an error; pick and
// assign_pixels rely on this.
Cell pixel_tuple(const Cell& image, int64_t position) {
  if (!has_pixels(image) || position < 0 || position >= pixel_count(image)) return cell::none();
  return tuple_of_pixel(bitmap::get_pixel(record(image), static_cast<uint32_t>(position)));
}

// Sets `n` words in turn to the pixels from the image's head on; words beyond the last pixel get
// none. Each value stays on the stack while its word is set.
void assign_pixels(Cell* words, const Cell& image, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    Cell w = cells::get(*words, series::head_index(*words) + i);
    Cell* value = stack::push(pixel_tuple(image, static_cast<int64_t>(head(image)) + i));
    word::set(&w, *value);
    stack::pop(1);
  }
}

// Converts the whole image, whatever its head, to one byte a pixel for alpha, three for RGB and
// four otherwise. The four-byte form copies the stored bytes in their order, so its alpha is not
// inverted.
Cell* to_binary(const Cell& image_in, uint32_t kind) {
  Cell image = image_in;
  uint32_t n = has_pixels(image) ? pixel_count(image) : 0;
  uint32_t per_pixel = kind == kind_alpha ? 1 : kind == kind_rgb ? 3 : 4;
  Cell* result = stack::push(image);  // keeps the record alive while the binary is made
  binary::make_at(result, n * per_pixel);
  if (n == 0) return result;
  // Both pointers are taken only after the binary has been made, since that allocates.
  uint8_t* out = series::buffer(*result)->data();
  const uint8_t* p = bitmap::read_pixels(record(image));
  for (size_t i = 0; i < n; ++i, p += 4) {
    switch (kind) {
      case kind_alpha: *out++ = static_cast<uint8_t>(255 - p[bitmap::alpha_byte]); break;
      case kind_rgb:
        *out++ = p[bitmap::red_byte];
        *out++ = p[bitmap::green_byte];
        *out++ = p[bitmap::blue_byte];
        break;
      default: std::memcpy(out, p, 4); out += 4; break;
    }
  }
  // The bytes were written straight into the buffer, so its tail has to be moved past them by
  // hand.
  series::buffer(*result)->tail = n * per_pixel;
  return result;
}

// Overwrites one or more channels over the whole image, whatever its head. The type of the value
// is checked before the empty case, so a wrong one raises an error even when there is nothing to
// write. A binary that is too short leaves the remaining pixels as they were.
Cell* set_pixels(Cell* image, Cell* value, uint32_t kind) {
  uint32_t n = has_pixels(*image) ? pixel_count(*image) : 0;
  uint32_t t = type_of(*value);
  if (t != TYPE_BINARY && t != TYPE_TUPLE && t != TYPE_INTEGER) fire(err::script_invalid_arg, {*value});
  if (n == 0) return value;
  uint8_t* pixels = bitmap::write_pixels(record(*image));
  if (t == TYPE_BINARY) {
    const uint8_t* bytes = binary::ks_head(*value);
    size_t length = binary::length(*value);
    if (kind == kind_argb) {
      // These are stored bytes, the same form that to_binary gives, so alpha is copied without
      // inversion.
      std::memcpy(pixels, bytes, std::min<size_t>(length, static_cast<size_t>(n) * 4));
    } else if (kind == kind_rgb) {
      for (size_t i = 0, m = std::min<size_t>(length / 3, n); i < m; ++i) {
        pixels[i * 4 + bitmap::red_byte] = bytes[i * 3];
        pixels[i * 4 + bitmap::green_byte] = bytes[i * 3 + 1];
        pixels[i * 4 + bitmap::blue_byte] = bytes[i * 3 + 2];
      }
    } else {
      for (size_t i = 0, m = std::min<size_t>(length, n); i < m; ++i)
        pixels[i * 4 + bitmap::alpha_byte] = static_cast<uint8_t>(255 - bytes[i]);
    }
  } else {
    // A tuple or integer gives one set of four bytes for all pixels. Missing tuple bytes are 0,
    // and an integer is read from its lowest byte up: 0x030201 gives 1, 2, 3 and 0.
    uint8_t b[4];
    if (t == TYPE_TUPLE) {
      for (uint32_t i = 0; i < 4; ++i) b[i] = i < tuple::length(*value) ? tuple::byte(*value, i) : 0;
    } else {
      uint32_t v = static_cast<uint32_t>(integer::value(*value));
      for (uint32_t i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
    }
    for (size_t i = 0; i < n; ++i) {
      uint8_t* p = pixels + i * 4;
      if (kind != kind_alpha) {
        p[bitmap::red_byte] = b[0];
        p[bitmap::green_byte] = b[1];
        p[bitmap::blue_byte] = b[2];
      }
      if (kind == kind_argb) p[bitmap::alpha_byte] = static_cast<uint8_t>(255 - b[3]);
      // For alpha alone the first byte counts: the integer 0 makes each pixel opaque.
      if (kind == kind_alpha) p[bitmap::alpha_byte] = static_cast<uint8_t>(255 - b[0]);
    }
  }
  report(*image, ownership::Report::poke, value, static_cast<int32_t>(head(*image)), 0);
  return value;
}

// --- actions -------------------------------------------------------------------------------------------

Cell* make(Cell* proto, Cell* spec, uint32_t type) {
  // The result's slot is reserved first, so that values pushed later lie above it and can be
  // dropped together.
  Cell* result = stack::push(cell::none());
  switch (type_of(*spec)) {
    case TYPE_PAIR:
      return make_sized(result, *spec, nullptr, nullptr, nullptr);
    case TYPE_BLOCK: {
      // A head beyond the tail counts as an empty block; the plain unsigned difference would wrap.
      uint32_t count = cells::tail_of(*spec) > cells::head_of(*spec) ? cells::tail_of(*spec) - cells::head_of(*spec) : 0;
      if (count == 0) {
        stack::pop(1);
        // An empty block with an image as prototype means a copy of that image. The reserved slot
        // was popped first, so the copy lands in its place.
        if (type_of(*proto) == TYPE_IMAGE) return copy(proto, stack::push_slot(), {});
        fire(err::script_invalid_arg, {*spec});
      }
      auto value_at = [&](uint32_t i) { return cells::get(*spec, cells::head_of(*spec) + i); };
      Cell size = value_at(0);
      if (type_of(size) != TYPE_PAIR) fire(err::script_invalid_arg, {size});
      Cell* data = nullptr;
      Cell* alpha = nullptr;
      bool colour = false;
      if (count >= 2) {
        Cell v = value_at(1);
        if (type_of(v) != TYPE_BINARY && type_of(v) != TYPE_TUPLE) fire(err::script_invalid_arg, {v});
        // Pushed so that the binary stays referenced while the bitmap is allocated; the alpha
        // binary is handled the same way.
        data = stack::push(v);
        colour = type_of(v) == TYPE_TUPLE;
      }
      if (count >= 3) {
        Cell v = value_at(2);
        if (type_of(v) != TYPE_BINARY) fire(err::script_invalid_arg, {v});
        alpha = stack::push(v);
      }
      make_sized(result, size, colour ? nullptr : data, colour ? data : nullptr, colour ? nullptr : alpha);
      // Drops the pushed colour and alpha values, leaving the result on top.
      stack::top = result + 1;
      return result;
    }
    default:
      // The reserved slot is given back because `to` pushes one of its own.
      stack::pop(1);
      return to(proto, spec, type);
  }
}

Cell* to(Cell*, Cell* spec, uint32_t) {
  // A face's appearance comes from the GUI backend, which is not part of this program yet.
  if (type_of(*spec) != TYPE_IMAGE) fire(err::script_bad_to_arg, {type_value(TYPE_IMAGE), *spec});
  return copy(spec, stack::push_slot(), {});
}

// Gives the same text as mold, with the sections at the outermost level.
int32_t form(Cell* value, Cell* buffer, Cell* part, int32_t limit) {
  return mold_worker(value, buffer, false, false, part, limit, 0);
}

int32_t mold(Cell* value, Cell* buffer, bool only, bool, bool flat, Cell* part, int32_t limit, int32_t indent) {
  // Flat text carries no indentation; its alpha section keeps the line feeds that delimit it.
  return mold_worker(value, buffer, only, flat, part, limit, flat ? 0 : indent + 1);
}

// Reads when `value` is null and writes otherwise. Pairs and integers name a pixel, words the size
// or a channel; whatever else comes raises an invalid path error.
Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell*, Cell*, int32_t, bool, bool, bool, bool) {
  Cell path_value = path ? *path : cell::none();
  uint32_t t = type_of(*element);
  if (t == TYPE_PAIR || t == TYPE_INTEGER) {
    // A copy is pushed because pick writes its answer over the image cell it is given, which would
    // destroy the parent.
    Cell* image = stack::push(*parent);
    int32_t index = t == TYPE_INTEGER ? integer::value(*element) : 0;
    if (!value) return pick(image, index, element);
    poke(image, index, value, element);
    return value;
  }
  if (t == TYPE_WORD) {
    Symbol s = symbol::resolve(word::symbol(*element));
    if (s == symbol::resolve(words::symbols.size)) {
      // The size can be read but not set through a path.
      if (value) fire(err::script_invalid_path, {path_value, *element});
      return pair::push(static_cast<int32_t>(width(*parent)), static_cast<int32_t>(height(*parent)));
    }
    int32_t kind = -1;
    if (s == symbol::resolve(words::symbols.argb)) kind = kind_argb;
    if (s == symbol::resolve(words::symbols.rgb)) kind = kind_rgb;
    if (s == symbol::resolve(words::symbols.alpha)) kind = kind_alpha;
    if (kind >= 0) {
      if (!value) return to_binary(*parent, static_cast<uint32_t>(kind));
      return set_pixels(parent, value, static_cast<uint32_t>(kind));
    }
  }
  fire(err::script_invalid_path, {path_value, *element});
}

// Answers -2 when the types or the operation do not allow a comparison, otherwise -1, 0 or 1.
// Operation 9 asks for the same record and head; the others that are accepted look at the pixels
// of the whole images, not just those from the heads on.
int32_t compare(Cell* value1, Cell* value2, int32_t op) {
  if (type_of(*value2) != TYPE_IMAGE) return -2;
  bool identical = record(*value1) == record(*value2) && head(*value1) == head(*value2);
  if (op == 9) return identical ? 0 : -1;
  if (identical && (op == 0 || op == 1 || op == 2)) return 0;
  if (op != 0 && op != 1 && op != 2 && op != 7 && op != 8 && op != 12) return -2;
  uint32_t n1 = has_pixels(*value1) ? pixel_count(*value1) : 0, n2 = has_pixels(*value2) ? pixel_count(*value2) : 0;
  // Different pixel counts decide at once, which also keeps the byte comparison within both
  // bitmaps.
  if (n1 != n2) return n1 < n2 ? -1 : 1;
  if (n1 == 0) return 0;
  // Both pixel runs are read before anything allocates.
  int r = std::memcmp(bitmap::read_pixels(record(*value1)), bitmap::read_pixels(record(*value2)),
                      static_cast<size_t>(n1) * 4);
  // Reduced to its sign, because memcmp may answer any negative number and -2 has its own meaning
  // here.
  return (r > 0) - (r < 0);
}

Cell* at() {
  Cell* args = stack::arguments();
  // The position is already limited to the image, so an index too far out leaves the head at the
  // first pixel or the tail.
  set_head(args[0], index_position(args[0], args[1], 1, false).at);
  return args;
}

Cell* skip() {
  Cell* args = stack::arguments();
  // Base 0 makes the number a plain offset, so 0 keeps the head where it is.
  set_head(args[0], index_position(args[0], args[1], 0, false).at);
  return args;
}

Cell* next() {
  Cell* image = stack::arguments();
  // The head may reach the tail but not pass it; at the tail the image is answered unchanged.
  if (static_cast<int64_t>(head(*image)) + 1 <= pixel_count(*image)) set_head(*image, head(*image) + 1);
  return image;
}

Cell* tail() {
  Cell* image = stack::arguments();
  set_head(*image, pixel_count(*image));
  return image;
}

Cell* tail_q() {
  Cell* image = stack::arguments();
  *image = cell::logic(head(*image) >= pixel_count(*image));
  return image;
}

Cell* change(Cell* image, Cell* value, const InsertRefinements& how) {
  // Only the plain form is carried out: a part or a repeat count other than 1 raises not-done
  // before anything is touched.
  if (how.part >= 0 || how.dup != 1) fire(err::internal_not_done);
  switch (type_of(*value)) {
    case TYPE_TUPLE: {
      if (!has_pixels(*image) || head(*image) >= pixel_count(*image)) fire(err::script_out_of_range, {*value});
      int32_t at = static_cast<int32_t>(head(*image));
      report(*image, ownership::Report::change, value, at, 1);
      // Asked again because the owner has been told in between, and the head must still name a
      // pixel before the write.
      if (head(*image) >= pixel_count(*image)) fire(err::script_out_of_range, {*value});
      bitmap::set_pixel(record(*image), head(*image), pixel_of_tuple(*value));
      set_head(*image, head(*image) + 1);
      report(*image, ownership::Report::changed, value, at, 1);
      return image;
    }
    case TYPE_IMAGE:
      if (has_pixels(*image)) change_from_image(image, *value);
      return image;
    default:
      fire(err::script_invalid_type, {type_value(type_of(*value))});
  }
}

Cell* copy(Cell* image, Cell* result, const CopyRefinements& how) {
  uint32_t w = width(*image), h = height(*image);
  if (!has_pixels(*image) || w == 0 || h == 0) return make_empty_at(result, w, h);
  Rect r;
  if (how.part) {
    r = part_rect(*image, *how.part);
  } else if (head(*image) == 0) {
    r = Rect{0, 0, w, h};
  } else {
    // The copy keeps the head's column as its left edge on all rows: head 5 in a 4x3 image gives
    // 3x2 pixels from column 1, row 1. A head at the tail gives a height of 0 and so an empty
    // image.
    int64_t at = std::min(head(*image), pixel_count(*image));
    int64_t x0 = at % w, y0 = at / w;
    r = Rect{x0, y0, w - x0, h - y0};
  }
  if (r.w <= 0 || r.h <= 0) return make_empty_at(result, 0, 0);
  *result = *image;  // keeps the source alive while the copy allocates
  return make_at(result, bitmap::copy_part(record(*image), static_cast<uint32_t>(r.x), static_cast<uint32_t>(r.y),
                                           static_cast<uint32_t>(r.w), static_cast<uint32_t>(r.h)));
}

// Counts the pixels of the whole image; the head is not subtracted.
int32_t length_q(Cell* image) { return static_cast<int32_t>(pixel_count(*image)); }

// Replaces the image cell with the pixel's tuple, or with none when there is no such pixel. When
// `index_cell` is given it decides and `index` is ignored.
Cell* pick(Cell* image, int32_t index, Cell* index_cell) {
  int64_t at;
  if (index_cell) {
    Position p = index_position(*image, *index_cell, 1, true);
    if (p.out) return &(*image = cell::none());
    at = p.at;
  } else {
    at = static_cast<int64_t>(head(*image)) + index - 1;
  }
  *image = pixel_tuple(*image, at);
  return image;
}

Cell* poke(Cell* image, int32_t index, Cell* value, Cell* index_cell) {
  // Both ways of naming the pixel become one cell, which index_position reads and the range error
  // shows.
  Cell where = index_cell ? *index_cell : cell::integer(index);
  Position p = index_position(*image, where, 1, true);
  if (p.out || !has_pixels(*image)) fire(err::script_out_of_range, {where});
  if (type_of(*value) != TYPE_TUPLE) fire(err::script_invalid_arg, {*value});
  poke_at(image, p.at, value);
  return value;
}

void init() {
  // The bitmap layer is set up before image! is registered and its actions can be reached.
  bitmap::init();
  ActionRow r{};  // every slot not named here is unsupported
  r.back = KIV_INHERIT(back);
  r.head = KIV_INHERIT(head);
  r.head_q = KIV_INHERIT(head_q);
  r.index_q = KIV_INHERIT(index_q);
  r.modify = KIV_INHERIT(modify);
  r.make = make;
  r.to = to;
  r.form = form;
  r.mold = mold;
  r.eval_path = eval_path;
  r.compare = compare;
  r.at = at;
  r.change = change;
  r.copy = copy;
  r.length_q = length_q;
  r.next = next;
  r.pick = pick;
  r.poke = poke;
  r.skip = skip;
  r.tail = tail;
  r.tail_q = tail_q;
  datatype::register_type(TYPE_IMAGE, TYPE_SERIES, "image!", r);
}

}  // namespace kiv::image
