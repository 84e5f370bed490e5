// TIFF through libtiff: the first directory. Plain 8-bit grey or RGB strips (with or without alpha) are read
// sample for sample; every other layout goes through libtiff's RGBA reader, whose premultiplied alpha is
// undone. Written as RGBA with unassociated alpha and LZW.
#include <tiffio.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "datatypes/series/image_bitmap.h"
#include "io/image_codec.h"

namespace kiv::image_codec {

namespace {

// Limits each single allocation by libtiff to 268,435,456 bytes, not their sum.
constexpr tmsize_t max_library_allocation = 256 << 20;

// A file in memory: read from the input, or written into a growing buffer.
struct MemoryFile {
  const uint8_t* data;
  // Null when reading. The callbacks use this pointer to tell the two modes apart.
  std::vector<uint8_t>* output;
  // End of the file as libtiff sees it. When writing, it is the highest position written so far,
  // and at may lie beyond it after a seek.
  uint64_t size;
  uint64_t at;
};

extern "C" tmsize_t tiff_read(thandle_t h, void* out, tmsize_t n) {
  auto* f = static_cast<MemoryFile*>(h);
  // Fetched anew on each call, since a resize in tiff_write can move the buffer. Reading also
  // works on a file being written.
  const uint8_t* bytes = f->output ? f->output->data() : f->data;
  if (n <= 0 || f->at >= f->size) return 0;
  // A read across the end is cut short: with size 100 and at 90, asking for 20 gives 10, and the
  // next call gives 0.
  uint64_t take = std::min<uint64_t>(static_cast<uint64_t>(n), f->size - f->at);
  std::memcpy(out, bytes + f->at, static_cast<size_t>(take));
  f->at += take;
  return static_cast<tmsize_t>(take);
}

extern "C" tmsize_t tiff_write(thandle_t h, void* in, tmsize_t n) {
  auto* f = static_cast<MemoryFile*>(h);
  if (!f->output || n < 0) return -1;
  // An exception must not travel through libtiff's C code, so a failed resize becomes an ordinary
  // write error.
  try {
    uint64_t end = f->at + static_cast<uint64_t>(n);
    // Grows only when the write passes the end, because libtiff also seeks back to patch earlier
    // bytes. If a seek went past the end, resize fills the gap with zeros.
    if (end > f->output->size()) f->output->resize(static_cast<size_t>(end));
    std::memcpy(f->output->data() + f->at, in, static_cast<size_t>(n));
    f->at = end;
    f->size = std::max<uint64_t>(f->size, end);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  return n;
}

extern "C" toff_t tiff_seek(thandle_t h, toff_t offset, int whence) {
  auto* f = static_cast<MemoryFile*>(h);
  uint64_t base = whence == SEEK_CUR ? f->at : whence == SEEK_END ? f->size : 0;
  // The offset is unsigned, so a backward seek arrives as a huge number and the sum wraps to the
  // right place: from 100, an offset of 2^64 - 10 gives 90.
  f->at = base + offset;
  return f->at;
}

extern "C" int tiff_close(thandle_t) { return 0; }
extern "C" toff_t tiff_size(thandle_t h) { return static_cast<MemoryFile*>(h)->size; }
// Zero means no mapping is available, so libtiff goes through tiff_read.
extern "C" int tiff_map(thandle_t, void**, toff_t*) { return 0; }
extern "C" void tiff_unmap(thandle_t, void*, toff_t) {}
// Returning 1 marks the message as handled, which keeps libtiff from passing it on to its global
// handlers.
extern "C" int tiff_quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Closes the handle on every way out, exceptions included. TIFFClose may still call the callbacks,
// so the MemoryFile must be declared before the closer and outlive it.
struct TiffCloser {
  TIFF* tiff;
  ~TiffCloser() {
    if (tiff) TIFFClose(tiff);
  }
};

// The handle keeps the address of file, not a copy. Returns null when the options or the handle
// cannot be made.
TIFF* open_memory(MemoryFile& file, const char* mode) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (!options) return nullptr;
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, max_library_allocation);
  TIFFOpenOptionsSetErrorHandlerExtR(options, tiff_quiet, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, tiff_quiet, nullptr);
  TIFF* t = TIFFClientOpenExt("memory", mode, &file, tiff_read, tiff_write, tiff_seek, tiff_close, tiff_size, tiff_map,
                              tiff_unmap, options);
  TIFFOpenOptionsFree(options);
  return t;
}

// Only for tags that libtiff returns as a single 16-bit value: the call is variadic, and a wider
// value would be written past v.
uint16_t field16(TIFF* t, uint32_t tag, uint16_t fallback) {
  uint16_t v = fallback;
  return TIFFGetFieldDefaulted(t, tag, &v) == 1 ? v : fallback;
}

// 8-bit grey or RGB in strips, samples interleaved: read exactly as stored.
bool plain_layout(TIFF* t, uint16_t& samples, bool& alpha, bool& associated) {
  // TIFFReadScanline, which read_plain uses, cannot read tiled files.
  if (TIFFIsTiled(t) || field16(t, TIFFTAG_BITSPERSAMPLE, 1) != 8) return false;
  if (field16(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) != PLANARCONFIG_CONTIG) return false;
  uint16_t photometric = 0;
  if (TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric) != 1) return false;
  samples = field16(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  // Zero stands for every other photometric kind, such as palette or white-is-zero grey, and sends
  // the file to read_rgba.
  uint16_t colour = photometric == PHOTOMETRIC_RGB ? 3 : photometric == PHOTOMETRIC_MINISBLACK ? 1 : 0;
  // Grey may have 1 or 2 samples and RGB 3 or 4. An RGB file with 5 samples is left to read_rgba.
  if (!colour || (samples != colour && samples != colour + 1)) return false;
  if (field16(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT) != SAMPLEFORMAT_UINT) return false;
  alpha = samples == colour + 1;
  associated = false;
  if (alpha) {
    uint16_t count = 0;
    uint16_t* kinds = nullptr;
    // The array belongs to libtiff and is not freed. If the tag is missing or names another kind,
    // the colours are taken as not premultiplied.
    if (TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &count, &kinds) == 1 && count >= 1 && kinds)
      associated = kinds[0] == EXTRASAMPLE_ASSOCALPHA;
  }
  return true;
}

// premultiplied may be set only when the colours were scaled by a; undoing a scaling that never
// took place would change them.
void store(uint8_t* p, uint8_t r, uint8_t g, uint8_t b, uint8_t a, bool premultiplied) {
  if (premultiplied) {
    r = bitmap::unpremultiply(r, a), g = bitmap::unpremultiply(g, a), b = bitmap::unpremultiply(b, a);
  }
  p[bitmap::red_byte] = r;
  p[bitmap::green_byte] = g;
  p[bitmap::blue_byte] = b;
  p[bitmap::alpha_byte] = a;
}

// Expects out to have its size and pixels set already, and samples to have passed plain_layout.
Status read_plain(TIFF* t, uint16_t samples, bool alpha, bool associated, Raster& out) {
  tmsize_t line = TIFFScanlineSize(t);
  // The loop below reads width * samples bytes from each row, for example 400 for 100 RGBA pixels,
  // so a shorter line is refused.
  if (line < static_cast<tmsize_t>(out.width) * samples) return bad_media;
  std::vector<uint8_t> row(static_cast<size_t>(line));
  bool grey = samples <= 2;
  for (uint32_t y = 0; y < out.height; ++y) {
    // Rows are requested in ascending order, since compressed strips can only be decoded forwards.
    if (TIFFReadScanline(t, row.data(), y, 0) < 0) return bad_media;
    for (uint32_t x = 0; x < out.width; ++x) {
      const uint8_t* s = row.data() + static_cast<size_t>(x) * samples;
      uint8_t a = alpha ? s[samples - 1] : 255;
      uint8_t* p = out.pixels + (static_cast<size_t>(y) * out.width + x) * 4;
      if (grey)
        store(p, s[0], s[0], s[0], a, associated);
      else
        store(p, s[0], s[1], s[2], a, associated);
    }
  }
  return ok;
}

Status read_rgba(TIFF* t, Raster& out) {
  // TIFFRGBAImageOK requires a buffer of 1024 bytes for its reason, which is not used here.
  char message[1024];
  if (!TIFFRGBAImageOK(t, message)) return bad_media;
  std::vector<uint32_t> raster(static_cast<size_t>(out.width) * out.height);
  // Asks for the top row first; libtiff's plain RGBA call would start at the bottom. The final 0
  // lets it carry on after a decoding error.
  if (!TIFFReadRGBAImageOriented(t, out.width, out.height, raster.data(), ORIENTATION_TOPLEFT, 0)) return bad_media;
  uint16_t extra = 0;
  uint16_t* kinds = nullptr;
  // The kind of extra sample is not examined, because libtiff's RGBA reader premultiplies
  // unassociated alpha too.
  bool alpha = TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &extra, &kinds) == 1 && extra >= 1;
  for (size_t i = 0; i < raster.size(); ++i) {
    uint32_t v = raster[i];
    store(out.pixels + i * 4, uint8_t(TIFFGetR(v)), uint8_t(TIFFGetG(v)), uint8_t(TIFFGetB(v)), uint8_t(TIFFGetA(v)), alpha);
  }
  return ok;
}

}  // namespace

Status decode_tiff(const uint8_t* data, size_t size, Raster& out) {
  MemoryFile file{data, nullptr, size, 0};
  try {
    // The m in the mode turns off memory mapping.
    TiffCloser closer{open_memory(file, "rm")};
    TIFF* t = closer.tiff;
    if (!t) return bad_media;
    uint32_t width = 0, height = 0;
    if (TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width) != 1 || TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height) != 1)
      return bad_media;
    if (width == 0 || height == 0 || !bitmap::size_fits(width, height)) return bad_media;
    out.pixels = allocate_pixels(width, height);
    if (!out.pixels) return no_memory;
    out.width = width;
    out.height = height;
    uint16_t samples = 0;
    bool alpha = false, associated = false;
    // samples, alpha and associated hold usable values only when plain_layout returns true.
    if (plain_layout(t, samples, alpha, associated)) return read_plain(t, samples, alpha, associated, out);
    return read_rgba(t, out);
  } catch (const std::bad_alloc&) {
    return no_memory;
  }
}

Status encode_tiff(const uint8_t* pixels, uint32_t width, uint32_t height, std::vector<uint8_t>& out) {
  try {
    MemoryFile file{nullptr, &out, 0, 0};
    TiffCloser closer{open_memory(file, "wm")};
    TIFF* t = closer.tiff;
    if (!t) return bad_media;
    uint16_t alpha_kind[1] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // RGB accounts for three of the four samples, so the fourth has to be declared. As
    // unassociated alpha, it makes decode_tiff return the colours unscaled.
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, alpha_kind);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    // The default depends on the length of a row, so the width, depth and sample fields must be
    // set first.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
    std::vector<uint8_t> row(static_cast<size_t>(width) * 4);
    for (uint32_t y = 0; y < height; ++y) {
      const uint8_t* p = pixels + static_cast<size_t>(y) * width * 4;
      for (uint32_t x = 0; x < width; ++x, p += 4) {
        row[x * 4] = p[bitmap::red_byte];
        row[x * 4 + 1] = p[bitmap::green_byte];
        row[x * 4 + 2] = p[bitmap::blue_byte];
        row[x * 4 + 3] = p[bitmap::alpha_byte];
      }
      if (TIFFWriteScanline(t, row.data(), y, 0) < 0) return bad_media;
    }
    // TIFFClose returns nothing, so flushing first is the way to learn that the last strip or the
    // directory could not be written.
    if (!TIFFFlush(t)) return bad_media;
    // Closed by hand because closing may still write, and file.size must be final before it is
    // used. Clearing the pointer then prevents a second close.
    TIFFClose(t);
    closer.tiff = nullptr;
    // Drops whatever a longer out held on entry: with 5000 bytes before and a 3000-byte TIFF, 3000
    // remain.
    out.resize(static_cast<size_t>(file.size));
    return ok;
  } catch (const std::bad_alloc&) {
    return no_memory;
  }
}

}  // namespace kiv::image_codec
