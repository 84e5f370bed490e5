// Feeds arbitrary bytes to the LZ unpacker; one input in eight is also packed and must come back
// (packing sets up large tables, so doing it every time would starve the unpacker).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "io/lz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (4 << 20)) return 0;
  int32_t unpacked = -1;
  if (uint8_t* out = kiv::lz::decompress(data, size, &unpacked)) {
    if (unpacked < 0) std::abort();
    kiv::lz::free_buffer(out);
  }
  if (size == 0 || (data[0] & 7) != 0) return 0;
  std::vector<uint8_t> packed(size);
  const int32_t packed_size = kiv::lz::compress(data, int32_t(size), packed.data());
  if (packed_size < 0) return 0;
  uint8_t* back = kiv::lz::decompress(packed.data(), size_t(packed_size), &unpacked);
  if (!back || size_t(unpacked) != size || std::memcmp(back, data, size) != 0) std::abort();
  kiv::lz::free_buffer(back);
  return 0;
}
