// Command-line driver for the oracle tests: the image codecs and the nearest-neighbour scaling.
//   kiv_image d            decode standard input; writes width and height (32-bit little-endian) and the
//                          pixels as B, G, R, A bytes
//   kiv_image e FORMAT     encode such a header and pixels from standard input (0 BMP, 1 PNG, 2 GIF,
//                          3 JPEG, 4 TIFF)
//   kiv_image r W H        scale such an image to W x H
// Exit status: 0 done, otherwise 10 + the codec's status.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "datatypes/series/image_bitmap.h"
#include "io/image_codec.h"

namespace {

std::vector<uint8_t> read_stdin() {
  std::vector<uint8_t> data;
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) data.insert(data.end(), buffer, buffer + n);
  return data;
}

uint32_t u32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

void write_image(uint32_t w, uint32_t h, const uint8_t* pixels) {
  uint8_t header[8];
  for (int i = 0; i < 4; ++i) header[i] = uint8_t(w >> (8 * i)), header[4 + i] = uint8_t(h >> (8 * i));
  std::fwrite(header, 1, 8, stdout);
  std::fwrite(pixels, 1, size_t(w) * h * 4, stdout);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kiv::image_codec;
  if (argc < 2) return 2;
  std::vector<uint8_t> input = read_stdin();
  if (argv[1][0] == 'd') {
    Raster r;
    Status s = decode(input.data(), input.size(), r);
    if (s != ok) return 10 + s;
    write_image(r.width, r.height, r.pixels);
    std::free(r.pixels);
    return 0;
  }
  if (input.size() < 8) return 2;
  uint32_t w = u32(input.data()), h = u32(input.data() + 4);
  if (input.size() != 8 + size_t(w) * h * 4) return 2;
  if (argv[1][0] == 'e' && argc == 3) {
    std::vector<uint8_t> out;
    Status s = encode(std::atoi(argv[2]), input.data() + 8, w, h, out);
    if (s != ok) return 10 + s;
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
  }
  if (argv[1][0] == 'r' && argc == 4) {
    uint32_t tw = uint32_t(std::atoi(argv[2])), th = uint32_t(std::atoi(argv[3]));
    std::vector<uint8_t> out(size_t(tw) * th * 4);
    kiv::bitmap::scale_nearest(input.data() + 8, w, h, out.data(), tw, th);
    write_image(tw, th, out.data());
    return 0;
  }
  return 2;
}
