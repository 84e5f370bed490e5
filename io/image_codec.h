#pragma once
// Image codecs: PNG (libpng), JPEG (libjpeg-turbo), GIF (giflib), TIFF (libtiff) and BMP (our own), between
// file bytes and whole images in the bitmap layer's pixel format (straight B, G, R, A bytes, rows width x 4
// apart, top row first).
//
// Invariants:
// - Decoding is eager and whole: the first image of the file (the first GIF frame, the first TIFF directory).
// - Sides are checked against the bitmap layer's limits (bitmap::size_fits) from the header, in 64 bits,
//   before any pixel buffer is allocated; a file claiming more is refused.
// - The libraries that report errors by longjmp (libpng, libjpeg) are called inside one small C-style function
//   per codec that holds no C++ object and no Kiv value, and answers a status. Nothing here throws, and no
//   failure leaves memory behind: every outcome is a status code.
// - Encodings are pinned: PNG RGBA 8-bit; JPEG quality 90 with 4:2:0 chroma; GIF89a with an exact palette of
//   up to 256 colours, else a fixed 6x7x6 colour cube without dithering, alpha below 128 transparent; TIFF
//   RGBA with unassociated alpha and LZW; BMP 32-bit bitfields with a V4 header.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kiv::image_codec {

enum Format : int32_t { format_bmp = 0, format_png = 1, format_gif = 2, format_jpeg = 3, format_tiff = 4 };
enum Status : int32_t { ok = 0, bad_media = 1, no_memory = 2 };

// A decoded image: pixels from std::malloc, owned by the receiver (std::free), or null.
struct Raster {
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t* pixels = nullptr;
};

// The container a signature names, or -1.
int32_t known_format(const uint8_t* data, size_t size);

Status decode(const uint8_t* data, size_t size, Raster& out);
Status encode(int32_t format, const uint8_t* pixels, uint32_t width, uint32_t height, std::vector<uint8_t>& out);

// One codec each (image_png.cpp and its siblings).
Status decode_png(const uint8_t* data, size_t size, Raster& out);
Status decode_jpeg(const uint8_t* data, size_t size, Raster& out);
Status decode_gif(const uint8_t* data, size_t size, Raster& out);
Status decode_tiff(const uint8_t* data, size_t size, Raster& out);
Status decode_bmp(const uint8_t* data, size_t size, Raster& out);
Status encode_png(const uint8_t* pixels, uint32_t width, uint32_t height, std::vector<uint8_t>& out);
Status encode_jpeg(const uint8_t* pixels, uint32_t width, uint32_t height, std::vector<uint8_t>& out);
Status encode_gif(const uint8_t* pixels, uint32_t width, uint32_t height, std::vector<uint8_t>& out);
Status encode_tiff(const uint8_t* pixels, uint32_t width, uint32_t height, std::vector<uint8_t>& out);
Status encode_bmp(const uint8_t* pixels, uint32_t width, uint32_t height, std::vector<uint8_t>& out);

// Makes the GUI layer's window and screen snapshots write their PNG files with encode_png.
void install_snapshot_encoder();

// A pixel buffer for a checked size (null when the size does not fit or memory runs out).
uint8_t* allocate_pixels(uint64_t width, uint64_t height);

// The answer of a codec's C-style job: 0 done, 2 out of memory, anything else bad media.
Status status_of(int code);

// Hands an encoder's std::malloc'd output to `out` when the job succeeded, and frees it either way.
Status take_encoded(Status s, uint8_t* output, size_t size, std::vector<uint8_t>& out);

}  // namespace kiv::image_codec

// --- the entries that Kiv values go through -------------------------------------------------------------

#include "core/cell.h"

namespace kiv::image {

// Whether a binary! starts with one of the five signatures.
bool known_format_q(const Cell& binary);
// A new image! on the value stack from the binary's bytes (from its head); none for an unknown signature;
// data that cannot be decoded raises access bad-media.
Cell* decode_binary(const Cell& binary);
// The image in a file, into `result`; a file that cannot be read or decoded raises access cannot-open.
Cell* decode_file(Cell* result, const Cell& file);
// A binary! decodes from memory, anything else is taken as a file.
Cell* decode(const Cell& data);
// The image encoded in a container (format ids 0 BMP, 1 PNG, 2 GIF, 3 JPEG, 4 TIFF) into `destination`, or a
// new value-stack slot when it is null. An image with a side of 0, or a failed encode, raises access
// bad-media; another format id prints "Cannot find image encoder" and gives none.
Cell* encode(const Cell& image, Cell* destination, int32_t format);

}  // namespace kiv::image
