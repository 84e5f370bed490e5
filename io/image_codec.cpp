/*
 * Routes image data to the codec for its container and holds the memory helpers the codecs share.
 * Decoding picks the codec from the leading bytes alone, while encoding picks it from the caller's
 * format id. A codec may fail with a pixel buffer already in its Raster, and `decode` is the one
 * place that releases it, so codecs can return early without cleaning up. Encoders fill a vector,
 * directly or by way of `take_encoded`.
 */
#include "io/image_codec.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "datatypes/series/image_bitmap.h"

namespace kiv::image_codec {

namespace {

struct Signature {
  // The length is stored because the TIFF signatures contain a zero byte, where a string function
  // would stop.
  const char* bytes;
  size_t length;
  Format format;
};

constexpr Signature signatures[] = {
    {"\x89PNG", 4, format_png},     {"\xFF\xD8\xFF", 3, format_jpeg},  {"BM", 2, format_bmp},
    {"GIF87a", 6, format_gif},      {"GIF89a", 6, format_gif},         {"II*\0", 4, format_tiff},
    {"MM\0*", 4, format_tiff},
};

}  // namespace

int32_t known_format(const uint8_t* data, size_t size) {
  for (const Signature& s : signatures)
    if (size >= s.length && std::memcmp(data, s.bytes, s.length) == 0) return s.format;
  return -1;
}

uint8_t* allocate_pixels(uint64_t width, uint64_t height) {
  // The limit check comes before the multiplication, and the memory returned is uninitialised.
  if (width == 0 || height == 0 || !bitmap::size_fits(width, height)) return nullptr;
  return static_cast<uint8_t*>(std::malloc(static_cast<size_t>(width * height * bitmap::bytes_per_pixel)));
}

Status decode(const uint8_t* data, size_t size, Raster& out) {
  out = Raster{};
  Status s;
  switch (known_format(data, size)) {
    case format_png: s = decode_png(data, size, out); break;
    case format_jpeg: s = decode_jpeg(data, size, out); break;
    case format_gif: s = decode_gif(data, size, out); break;
    case format_tiff: s = decode_tiff(data, size, out); break;
    case format_bmp: s = decode_bmp(data, size, out); break;
    default: return bad_media;
  }
  // Frees whatever a failed codec left and resets the sides, so the caller gets an empty Raster;
  // freeing null does nothing.
  if (s != ok) {
    std::free(out.pixels);
    out = Raster{};
  }
  return s;
}

Status encode(int32_t format, const uint8_t* pixels, uint32_t width, uint32_t height, std::vector<uint8_t>& out) {
  out.clear();
  if (width == 0 || height == 0) return bad_media;
  switch (format) {
    case format_png: return encode_png(pixels, width, height, out);
    case format_jpeg: return encode_jpeg(pixels, width, height, out);
    case format_gif: return encode_gif(pixels, width, height, out);
    case format_tiff: return encode_tiff(pixels, width, height, out);
    case format_bmp: return encode_bmp(pixels, width, height, out);
    default: return bad_media;
  }
}

Status status_of(int code) { return code == 0 ? ok : code == 2 ? no_memory : bad_media; }

Status take_encoded(Status s, uint8_t* output, size_t size, std::vector<uint8_t>& out) {
  if (s == ok) {
    // Caught here so that the free below is still reached when the copy runs out of memory.
    try {
      out.assign(output, output + size);
    } catch (const std::bad_alloc&) {
      s = no_memory;
    }
  }
  std::free(output);
  return s;
}

}  // namespace kiv::image_codec
