// JPEG through libjpeg-turbo: grey, YCbCr and CMYK (Adobe-inverted or plain), baseline and progressive with
// the library's default DCT and upsampling; written with quality 90 and 4:2:0 chroma.
#include <cstdio>  // jpeglib.h needs FILE and size_t first

#include <jpeglib.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "datatypes/series/image_bitmap.h"
#include "io/image_codec.h"

namespace kiv::image_codec {

namespace {

// More scans than any sensible progressive file has: a file that cycles through scans is refused rather
// than decoded for minutes.
constexpr int max_scans = 500;
constexpr long max_library_memory = 512L << 20;

struct JpegError {
  jpeg_error_mgr manager;  // first, so the library's pointer to it is a pointer to the whole
  jmp_buf jump;
};

struct JpegProgress {
  jpeg_progress_mgr manager;
  j_decompress_ptr owner;
};

// Everything the C-style functions below touch lives here (see image_png.cpp for why).
struct JpegJob {
  const uint8_t* data;
  size_t size;
  uint8_t* pixels;
  uint8_t* row;  // a CMYK scanline
  uint32_t width, height;
  unsigned char* output;
  unsigned long output_size;
};

extern "C" void jpeg_fail(j_common_ptr c) { longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); }
extern "C" void jpeg_quiet(j_common_ptr, int) {}

extern "C" void jpeg_count_scans(j_common_ptr c) {
  auto* d = reinterpret_cast<j_decompress_ptr>(c);
  if (d->is_decompressor && d->input_scan_number > max_scans) jpeg_fail(c);
}

uint8_t cmyk_channel(int colour, int black, bool inverted) {
  int c = inverted ? colour : 255 - colour, k = inverted ? black : 255 - black;
  return static_cast<uint8_t>((c * k + 127) / 255);
}

// 0 decoded, 1 refused, 2 out of memory.
int jpeg_decode_job(JpegJob* job) {
  jpeg_decompress_struct info;
  JpegError error;
  JpegProgress progress;
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = jpeg_fail;
  error.manager.emit_message = jpeg_quiet;
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&info);
    std::free(job->pixels);
    std::free(job->row);
    job->pixels = nullptr;
    job->row = nullptr;
    return 1;
  }
  jpeg_create_decompress(&info);
  info.mem->max_memory_to_use = max_library_memory;
  progress.manager.progress_monitor = jpeg_count_scans;
  progress.owner = &info;
  info.progress = &progress.manager;
  jpeg_mem_src(&info, job->data, static_cast<unsigned long>(job->size));
  jpeg_read_header(&info, TRUE);
  if (!bitmap::size_fits(info.image_width, info.image_height)) jpeg_fail(reinterpret_cast<j_common_ptr>(&info));
  bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
  jpeg_start_decompress(&info);
  job->width = info.output_width;
  job->height = info.output_height;
  job->pixels = allocate_pixels(job->width, job->height);
  if (cmyk) job->row = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(job->width) * 4));
  if (!job->pixels || (cmyk && !job->row)) jpeg_fail(reinterpret_cast<j_common_ptr>(&info));
  bool inverted = info.saw_Adobe_marker;
  while (info.output_scanline < info.output_height) {
    uint8_t* target = job->pixels + static_cast<size_t>(info.output_scanline) * job->width * 4;
    JSAMPROW rows[1] = {cmyk ? job->row : target};
    if (jpeg_read_scanlines(&info, rows, 1) != 1) jpeg_fail(reinterpret_cast<j_common_ptr>(&info));
    if (!cmyk) continue;
    for (uint32_t x = 0; x < job->width; ++x) {
      const uint8_t* s = job->row + x * 4;
      uint8_t* p = target + x * 4;
      p[bitmap::red_byte] = cmyk_channel(s[0], s[3], inverted);
      p[bitmap::green_byte] = cmyk_channel(s[1], s[3], inverted);
      p[bitmap::blue_byte] = cmyk_channel(s[2], s[3], inverted);
      p[bitmap::alpha_byte] = 255;
    }
  }
  // The image is whole; trailing garbage after it is no reason to refuse it.
  jpeg_destroy_decompress(&info);
  std::free(job->row);
  job->row = nullptr;
  return 0;
}

int jpeg_encode_job(JpegJob* job) {
  jpeg_compress_struct info;
  JpegError error;
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = jpeg_fail;
  error.manager.emit_message = jpeg_quiet;
  if (setjmp(error.jump)) {
    jpeg_destroy_compress(&info);
    std::free(job->output);
    job->output = nullptr;
    return 1;
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, &job->output, &job->output_size);
  info.image_width = job->width;
  info.image_height = job->height;
  info.input_components = 4;
  info.in_color_space = JCS_EXT_BGRX;  // alpha has no place in a JPEG
  jpeg_set_defaults(&info);            // YCbCr with 2x2 luma sampling: 4:2:0
  jpeg_set_quality(&info, 90, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW rows[1] = {job->pixels + static_cast<size_t>(info.next_scanline) * job->width * 4};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return 0;
}

}  // namespace

Status decode_jpeg(const uint8_t* data, size_t size, Raster& out) {
  JpegJob job{data, size, nullptr, nullptr, 0, 0, nullptr, 0};
  Status s = status_of(jpeg_decode_job(&job));
  if (s == ok) out = Raster{job.width, job.height, job.pixels};
  return s;
}

Status encode_jpeg(const uint8_t* pixels, uint32_t width, uint32_t height, std::vector<uint8_t>& out) {
  JpegJob job{nullptr, 0, const_cast<uint8_t*>(pixels), nullptr, width, height, nullptr, 0};
  Status s = status_of(jpeg_encode_job(&job));  // before job.output is read
  return take_encoded(s, job.output, job.output_size, out);
}

}  // namespace kiv::image_codec
