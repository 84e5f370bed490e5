// Feeds arbitrary bytes to the image decoders (the first bytes pick the container as a signature does): each
// must answer a status, never fault, leak or allocate past the size limits. A decoded image is encoded
// again in the format its first pixel picks, which must succeed.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "io/image_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kiv::image_codec;
  if (size > (1 << 20)) return 0;
  Raster r;
  if (decode(data, size, r) != ok) return 0;
  if (uint64_t(r.width) * r.height <= 4096) {
    std::vector<uint8_t> out;
    if (encode(r.pixels[0] % 5, r.pixels, r.width, r.height, out) != ok) std::abort();
  }
  std::free(r.pixels);
  return 0;
}
