// PNG through libpng: every colour type and depth, tRNS and interlace on the way in (16-bit samples keep
// their high byte; no gamma or colour-profile conversion), RGBA 8-bit on the way out.
#include <png.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "datatypes/series/image_bitmap.h"
#include "io/image_codec.h"

namespace kiv::image_codec {

namespace {

// Everything the C-style functions below touch lives here, so that nothing between setjmp and longjmp is a
// C++ object or an automatic variable changed after setjmp.
struct PngJob {
  const uint8_t* data;
  size_t size;
  // Read cursor of png_read_job. It never passes size, so size - at cannot wrap below zero.
  size_t at;
  uint8_t* pixels;        // decode: std::malloc'd image; encode: the image read
  uint8_t** rows;         // std::malloc'd row pointers
  uint32_t width, height;
  uint8_t* output;        // encode: std::malloc'd, grown by doubling
  // Bytes written and bytes allocated. output_size stays at or below output_room, which
  // png_write_job relies on when it subtracts them.
  size_t output_size, output_room;
};

// libpng requires that its error callback never returns. The jump lands in the setjmp block of
// whichever job function is running, and the message is dropped.
extern "C" void png_fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
extern "C" void png_quiet(png_structp, png_const_charp) {}

extern "C" void png_read_job(png_structp png, png_bytep out, size_t n) {
  auto* job = static_cast<PngJob*>(png_get_io_ptr(png));
  // Compared as a remainder, because at + n could overflow. With size 100 and at 90, a request for
  // 20 exceeds the 10 left and ends the decode.
  if (n > job->size - job->at) png_error(png, "truncated");
  std::memcpy(out, job->data + job->at, n);
  job->at += n;
}

extern "C" void png_write_job(png_structp png, png_bytep in, size_t n) {
  auto* job = static_cast<PngJob*>(png_get_io_ptr(png));
  if (job->output_room - job->output_size < n) {
    // Doubles until the new bytes fit. With 4090 bytes used of 4096 and 10000 to add, 8192 is
    // still too small and 16384 is taken.
    size_t room = job->output_room ? job->output_room : 4096;
    while (room - job->output_size < n) room *= 2;
    // Kept apart from job->output: when realloc fails, the old block is still allocated and the
    // setjmp block has to free it.
    auto* grown = static_cast<uint8_t*>(std::realloc(job->output, room));
    if (!grown) png_error(png, "out of memory");
    job->output = grown;
    job->output_room = room;
  }
  std::memcpy(job->output + job->output_size, in, n);
  job->output_size += n;
}

// Does nothing, but must be supplied: given a null flush callback, libpng falls back to one that
// treats the io pointer as a FILE.
extern "C" void png_flush_job(png_structp) {}

// 0 decoded, 1 refused by libpng or by the size limits, 2 out of memory.
int png_decode_job(PngJob* job) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_quiet);
  if (!png) return 2;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return 2;
  }
  // Every png_error below comes back here. The buffers are reached through job and are either null
  // or allocated, so freeing both is right at whatever step the failure came.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::free(job->rows);
    std::free(job->pixels);
    job->rows = nullptr;
    job->pixels = nullptr;
    return 1;
  }
  png_set_read_fn(png, job, png_read_job);
  png_set_user_limits(png, bitmap::max_side, bitmap::max_side);
  png_set_chunk_malloc_max(png, 64u << 20);
  png_read_info(png, info);
  job->width = png_get_image_width(png, info);
  job->height = png_get_image_height(png, info);
  // Refused here, before any pixel memory is requested.
  if (!bitmap::size_fits(job->width, job->height)) png_error(png, "too large");
  int colour = png_get_color_type(png, info);
  // From here to png_read_update_info the calls only register conversions. Together they turn each
  // PNG layout into four bytes a pixel: blue, green, red, alpha.
  png_set_strip_16(png);  // the high byte of each sample
  png_set_packing(png);
  if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  // Scales the value as well as widening it, which packing alone does not: a 4-bit grey of 5
  // becomes 85, and 15 becomes 255.
  if (colour == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png, info) < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  // Adds an opaque alpha only where the pixels have none by then, so alpha from the file or from
  // tRNS survives.
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  png_set_bgr(png);
  // Must precede png_read_update_info, which fixes the conversions. It lets png_read_image run all
  // the passes of an interlaced file.
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  // The row pointers below are spaced width * 4 bytes apart, so a longer row would be written past
  // its place.
  if (png_get_rowbytes(png, info) != static_cast<size_t>(job->width) * 4) png_error(png, "unexpected layout");
  job->pixels = allocate_pixels(job->width, job->height);
  job->rows = static_cast<uint8_t**>(std::malloc(sizeof(uint8_t*) * job->height));
  if (!job->pixels || !job->rows) png_error(png, "out of memory");
  for (uint32_t y = 0; y < job->height; ++y) job->rows[y] = job->pixels + static_cast<size_t>(y) * job->width * 4;
  png_read_image(png, job->rows);
  png_destroy_read_struct(&png, &info, nullptr);
  std::free(job->rows);
  job->rows = nullptr;
  return 0;
}

int png_encode_job(PngJob* job) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_quiet);
  if (!png) return 2;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return 2;
  }
  // job->pixels is not freed here, unlike in the decoder, since it is the caller's image.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::free(job->rows);
    std::free(job->output);
    job->rows = nullptr;
    job->output = nullptr;
    return 1;
  }
  png_set_write_fn(png, job, png_write_job, png_flush_job);
  png_set_IHDR(png, info, job->width, job->height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // The image in memory has blue first, while the file stores red first.
  png_set_bgr(png);
  job->rows = static_cast<uint8_t**>(std::malloc(sizeof(uint8_t*) * job->height));
  if (!job->rows) png_error(png, "out of memory");
  for (uint32_t y = 0; y < job->height; ++y) job->rows[y] = job->pixels + static_cast<size_t>(y) * job->width * 4;
  png_write_image(png, job->rows);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::free(job->rows);
  job->rows = nullptr;
  return 0;
}

}  // namespace

Status decode_png(const uint8_t* data, size_t size, Raster& out) {
  PngJob job{data, size, 0, nullptr, nullptr, 0, 0, nullptr, 0, 0};
  Status s = status_of(png_decode_job(&job));
  if (s == ok) out = Raster{job.width, job.height, job.pixels};
  return s;
}

// The const_cast only serves the shared struct: encoding reads the pixels, and libpng swaps the
// colours in its own copy of each row.
Status encode_png(const uint8_t* pixels, uint32_t width, uint32_t height, std::vector<uint8_t>& out) {
  PngJob job{nullptr, 0, 0, const_cast<uint8_t*>(pixels), nullptr, width, height, nullptr, 0, 0};
  Status s = status_of(png_encode_job(&job));  // before job.output is read
  return take_encoded(s, job.output, job.output_size, out);
}

}  // namespace kiv::image_codec
