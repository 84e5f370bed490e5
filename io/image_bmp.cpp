// BMP, read and written here: core, info, V2-V5 headers; 1, 4, 8, 16, 24 and 32 bits; bitfields; RLE4 and RLE8;
// bottom-up and top-down rows. Every offset, palette index and run is checked against the data.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "datatypes/series/image_bitmap.h"
#include "io/image_codec.h"

namespace kiv::image_codec {

namespace {

enum Compression : uint32_t { bi_rgb = 0, bi_rle8 = 1, bi_rle4 = 2, bi_bitfields = 3, bi_alphabitfields = 6 };

// Assembles little-endian values byte by byte, so odd offsets and the host's byte order do not
// matter. Returning uint32_t lets u32 shift the upper half by 16 without touching a sign bit.
uint32_t u16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8; }
uint32_t u32(const uint8_t* p) { return u16(p) | u16(p + 2) << 16; }

// Filled raw by read_header, then checked and normalised by check_header; only after both have
// succeeded may the offsets, masks and colour count be used to reach into the data.
struct Header {
  int64_t width = 0, height = 0;
  bool top_down = false;
  uint32_t bits = 0, compression = bi_rgb, colours = 0;
  uint32_t masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha
  uint64_t palette_at = 0, palette_entry = 4, pixels_at = 0;
};

bool read_header(const uint8_t* d, size_t size, Header& h) {
  // 26 is the 14-byte file header plus the smallest info header of 12, so every read of the core
  // branch stays inside the data.
  if (size < 26) return false;
  h.pixels_at = u32(d + 10);
  uint32_t info = u32(d + 14);
  if (info == 12) {
    h.width = u16(d + 18);
    h.height = u16(d + 20);
    h.bits = u16(d + 24);
    h.palette_entry = 3;
  } else if (info >= 40 && info <= 124) {
    if (size < 14 + static_cast<size_t>(info)) return false;
    h.width = static_cast<int32_t>(u32(d + 18));
    int32_t height = static_cast<int32_t>(u32(d + 22));
    h.top_down = height < 0;
    // Negated in 64 bits, because -2147483648 has no positive counterpart in int32_t.
    h.height = height < 0 ? -static_cast<int64_t>(height) : height;
    h.bits = u16(d + 28);
    h.compression = u32(d + 30);
    h.colours = u32(d + 46);
    uint64_t masks_at = 54;
    uint32_t mask_count = info >= 56 ? 4 : info >= 52 ? 3 : 0;
    // A 40-byte header has no room for masks, so they follow it at offset 54 and push the palette
    // back: three masks put it at 54 + 12 = 66. The larger headers hold their masks at the same
    // offset inside themselves, already covered by the size check above.
    if (info == 40 && (h.compression == bi_bitfields || h.compression == bi_alphabitfields)) {
      mask_count = h.compression == bi_alphabitfields ? 4 : 3;
      if (size < masks_at + 4ull * mask_count) return false;
    }
    for (uint32_t i = 0; i < mask_count; ++i) h.masks[i] = u32(d + masks_at + 4 * i);
    if (info == 40 && mask_count) {
      h.palette_at = masks_at + 4ull * mask_count;
      return true;
    }
  } else {
    return false;
  }
  h.palette_at = 14ull + info;
  return true;
}

bool check_header(Header& h, size_t size) {
  // The signs are tested first, since a negative side would turn into a huge unsigned number in
  // the casts.
  if (h.width <= 0 || h.height <= 0 || !bitmap::size_fits(static_cast<uint64_t>(h.width), static_cast<uint64_t>(h.height)))
    return false;
  switch (h.bits) {
    case 1: case 4: case 8:
      if (h.compression == bi_rle8 && h.bits != 8) return false;
      if (h.compression == bi_rle4 && h.bits != 4) return false;
      if (h.compression != bi_rgb && h.compression != bi_rle8 && h.compression != bi_rle4) return false;
      // A count of 0 or one too large becomes the full table, 16 entries for 4 bits. This also
      // caps the count at 256, which the loop in Palette relies on to stay inside its table.
      if (h.colours == 0 || h.colours > (1u << h.bits)) h.colours = 1u << h.bits;
      break;
    case 16: case 24: case 32:
      if (h.compression == bi_rgb) {
        h.masks[3] = 0;  // a 32-bit BI_RGB image is opaque whatever its fourth bytes hold
        if (h.bits == 16) {
          h.masks[0] = 0x7C00, h.masks[1] = 0x03E0, h.masks[2] = 0x001F;
        } else {
          h.masks[0] = 0xFF0000, h.masks[1] = 0xFF00, h.masks[2] = 0xFF;
        }
      } else if (h.compression != bi_bitfields && h.compression != bi_alphabitfields) {
        return false;
      }
      // The 24-bit path of decode_bmp takes its bytes directly and ignores masks, so only plain
      // BI_RGB is accepted here.
      if (h.bits == 24 && h.compression != bi_rgb) return false;
      // Direct-colour images use no palette: with 0 the bounds check below asks for no entries and
      // Palette copies none.
      h.colours = 0;
      break;
    default:
      return false;
  }
  if ((h.compression == bi_rle4 || h.compression == bi_rle8) && h.top_down) return false;
  if (h.palette_at + static_cast<uint64_t>(h.colours) * h.palette_entry > size) return false;
  return h.pixels_at <= size;
}

// A channel under a mask, widened to 8 bits (x * 255 / max, as the common readers do).
struct Channel {
  uint32_t mask = 0, shift = 0, max = 0;
  // The shift is the number of zero bits below the mask: 0x03E0 gives shift 5 and max 31. An empty
  // mask must return first, since the search for a set bit would never end.
  explicit Channel(uint32_t m) : mask(m) {
    if (!m) return;
    while (!((m >> shift) & 1)) ++shift;
    max = m >> shift;
  }
  uint8_t of(uint32_t v) const {
    // An absent mask reads as 255, which makes a bitfield image without an alpha mask opaque.
    if (!mask) return 255;
    // Under mask 0x7C00 the value 0x4000 gives x = 16, then 16 * 255 / 31 = 131. x never exceeds
    // max, so the result fits a byte; 64 bits keep the product from wrapping under wide masks.
    uint64_t x = (v & mask) >> shift;
    return static_cast<uint8_t>(max == 255 ? x : x * 255 / max);
  }
};

void put(uint8_t* out, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  out[bitmap::red_byte] = r;
  out[bitmap::green_byte] = g;
  out[bitmap::blue_byte] = b;
  out[bitmap::alpha_byte] = a;
}

struct Palette {
  std::vector<uint8_t> bgra;  // 256 entries; indexes past the file's palette are opaque black
  Palette(const uint8_t* d, const Header& h) : bgra(256 * 4, 0) {
    for (uint32_t i = 0; i < 256; ++i) bgra[i * 4 + 3] = 255;
    for (uint32_t i = 0; i < h.colours; ++i) {
      // File entries hold blue, green, red; a fourth byte, where there is one, is skipped, so
      // alpha stays at the 255 set above.
      const uint8_t* e = d + h.palette_at + i * h.palette_entry;
      bgra[i * 4] = e[0], bgra[i * 4 + 1] = e[1], bgra[i * 4 + 2] = e[2];
    }
  }
  void write(uint8_t* out, uint32_t index) const { std::memcpy(out, &bgra[index * 4], 4); }
};

// Runs of RLE8 or RLE4 into a buffer of palette indexes (0 where the runs skip), bottom row first.
bool expand_rle(const uint8_t* d, size_t size, const Header& h, std::vector<uint8_t>& indexes) {
  uint64_t w = static_cast<uint64_t>(h.width), rows = static_cast<uint64_t>(h.height);
  indexes.assign(static_cast<size_t>(w * rows), 0);
  bool four = h.compression == bi_rle4;
  uint64_t x = 0, y = 0;
  size_t at = static_cast<size_t>(h.pixels_at);
  // x advances even when the pixel falls outside the image, so an overlong run is consumed without
  // writing and without spilling into the next row.
  auto store = [&](uint8_t index) {
    if (x < w && y < rows) indexes[static_cast<size_t>(y * w + x)] = index;
    ++x;
  };
  while (y < rows) {
    if (at + 2 > size) return true;  // data ends early: what was read stays, the rest is index 0
    uint8_t count = d[at], value = d[at + 1];
    at += 2;
    if (count > 0) {
      // In RLE4 the two nibbles alternate, high one first: count 5 with value 0x3A stores 3, 10,
      // 3, 10, 3.
      for (uint32_t i = 0; i < count && x < w; ++i) store(four ? (i % 2 ? value & 15 : value >> 4) : value);
      continue;
    }
    if (value == 0) {
      x = 0, ++y;
    } else if (value == 1) {
      break;
    } else if (value == 2) {
      if (at + 2 > size) return true;
      // A delta moves right and up without storing, so the skipped pixels keep index 0. It may
      // land outside the image: store then drops pixels, and a y past the last row ends the loop.
      x += d[at], y += d[at + 1];
      at += 2;
    } else {
      // A literal run of `value` pixels, at least 3. In RLE4, 5 pixels take (5 + 1) / 2 = 3 bytes.
      // Unlike data that ends between runs, a literal cut short is refused.
      size_t bytes = four ? (value + 1u) / 2 : value;
      if (at + bytes > size) return false;
      for (uint32_t i = 0; i < value; ++i) {
        uint8_t b = d[at + (four ? i / 2 : i)];
        store(four ? (i % 2 ? b & 15 : b >> 4) : b);
      }
      // Literals are padded to an even length, 3 bytes to 4. The pad may carry `at` one past the
      // end, which the check at the top of the loop catches.
      at += (bytes + 1) & ~static_cast<size_t>(1);
    }
  }
  return true;
}

}  // namespace

Status decode_bmp(const uint8_t* d, size_t size, Raster& out) {
  Header h;
  if (!read_header(d, size, h) || !check_header(h, size)) return bad_media;
  uint64_t w = static_cast<uint64_t>(h.width), rows = static_cast<uint64_t>(h.height);
  std::vector<uint8_t> indexes;
  bool rle = h.compression == bi_rle4 || h.compression == bi_rle8;
  // Rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, or 15 bytes, and (120 + 31) / 32
  // * 4 gives 16.
  uint64_t stride = (w * h.bits + 31) / 32 * 4;
  try {
    if (rle && !expand_rle(d, size, h, indexes)) return bad_media;
  } catch (const std::bad_alloc&) {
    return no_memory;
  }
  // One check covers every uncompressed row, so the pixel loop below reads without further tests.
  // RLE data has no fixed size and was checked run by run.
  if (!rle && h.pixels_at + stride * rows > size) return bad_media;
  out.pixels = allocate_pixels(w, rows);
  if (!out.pixels) return no_memory;
  out.width = static_cast<uint32_t>(w);
  out.height = static_cast<uint32_t>(rows);
  Palette palette(d, h);
  Channel red(h.masks[0]), green(h.masks[1]), blue(h.masks[2]), alpha(h.masks[3]);
  for (uint64_t y = 0; y < rows; ++y) {
    // The output has its top row first: for 3 bottom-up rows, output row 0 comes from file row 2.
    // RLE images always flip, since check_header refuses top-down ones.
    uint64_t file_row = h.top_down ? y : rows - 1 - y;
    uint8_t* target = out.pixels + y * w * 4;
    if (rle) {
      for (uint64_t x = 0; x < w; ++x) palette.write(target + x * 4, indexes[file_row * w + x]);
      continue;
    }
    const uint8_t* row = d + h.pixels_at + file_row * stride;
    for (uint64_t x = 0; x < w; ++x) {
      uint8_t* px = target + x * 4;
      switch (h.bits) {
        case 1: case 4: case 8: {
          uint64_t bit = x * h.bits;
          // The leftmost pixel sits in the highest bits. With 4 bits and x = 1, bit is 4 and the
          // shift 8 - 4 - 4 = 0, which selects the low nibble.
          uint32_t index = (row[bit / 8] >> (8 - h.bits - bit % 8)) & ((1u << h.bits) - 1);
          palette.write(px, index);
          break;
        }
        case 24: put(px, row[x * 3 + 2], row[x * 3 + 1], row[x * 3], 255); break;
        default: {
          uint32_t v = h.bits == 16 ? u16(row + x * 2) : u32(row + x * 4);
          put(px, red.of(v), green.of(v), blue.of(v), alpha.of(v));
        }
      }
    }
  }
  return ok;
}

Status encode_bmp(const uint8_t* pixels, uint32_t width, uint32_t height, std::vector<uint8_t>& out) {
  constexpr uint32_t file_header = 14, v4_header = 108;
  uint64_t data = static_cast<uint64_t>(width) * height * 4;
  uint64_t total = file_header + v4_header + data;
  if (total > 0x7FFFFFFF) return bad_media;
  // Zero-filled, so header fields not written below stay 0.
  out.assign(static_cast<size_t>(total), 0);
  uint8_t* p = out.data();
  auto w16 = [&](size_t at, uint32_t v) { p[at] = uint8_t(v), p[at + 1] = uint8_t(v >> 8); };
  auto w32 = [&](size_t at, uint32_t v) { w16(at, v & 0xFFFF), w16(at + 2, v >> 16); };
  p[0] = 'B', p[1] = 'M';
  w32(2, static_cast<uint32_t>(total));
  w32(10, file_header + v4_header);
  w32(14, v4_header);
  w32(18, width);
  w32(22, height);  // bottom-up rows
  w16(26, 1);
  w16(28, 32);
  w32(30, bi_bitfields);
  w32(34, static_cast<uint32_t>(data));
  w32(38, 2835), w32(42, 2835);  // 72 dots per inch
  // Read as a little-endian number, a B, G, R, A pixel has red under 0x00FF0000 and alpha under
  // 0xFF000000. These masks describe the bitmap layer's own byte order, which lets the rows be
  // copied unconverted.
  w32(54, 0x00FF0000), w32(58, 0x0000FF00), w32(62, 0x000000FF), w32(66, 0xFF000000);
  w32(70, 0x73524742);  // colour space "sRGB"
  size_t row_bytes = static_cast<size_t>(width) * 4;
  // The positive height announces bottom-up rows, so the last image row is written first. No
  // padding is needed, as 4 bytes a pixel already ends each row on a 4-byte boundary.
  for (uint32_t y = 0; y < height; ++y)
    std::memcpy(p + file_header + v4_header + static_cast<size_t>(y) * row_bytes,
                pixels + static_cast<size_t>(height - 1 - y) * row_bytes, row_bytes);
  return ok;
}

}  // namespace kiv::image_codec
