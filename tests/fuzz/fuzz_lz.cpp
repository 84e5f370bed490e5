// Feeds arbitrary bytes to the LZ unpacker: a refusal or a buffer of the stated size, never a crash.
#include <cstdint>
#include <cstdlib>

#include "io/lz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int32_t unpacked = -1;
  if (uint8_t* out = kiv::lz::decompress(data, size, &unpacked)) {
    const uint32_t stated = uint32_t(data[4]) | uint32_t(data[5]) << 8 | uint32_t(data[6]) << 16 | uint32_t(data[7]) << 24;
    if (unpacked < 0 || uint32_t(unpacked) != stated) std::abort();
    kiv::lz::free_buffer(out);
  }
  return 0;
}
