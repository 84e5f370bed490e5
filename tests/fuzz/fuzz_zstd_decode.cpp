// Feeds arbitrary bytes to the Zstandard decoder: it must answer with a status, never fault.
// The first byte picks the output room, so both the measuring pass and too-small rooms are hit.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "io/zstd_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1 << 20)) return 0;
  const int32_t first_room = int32_t(data[0]) * 97;
  const uint8_t* input = data + 1;
  const int32_t length = int32_t(size - 1);
  int32_t measured = 0;
  const int status = kiv::zstd::decompress(nullptr, measured, input, length);
  if (status == 1 && measured > (1 << 24)) return 0;
  std::vector<uint8_t> out(static_cast<size_t>(first_room) + 1);
  int32_t room = first_room;
  int again = kiv::zstd::decompress(out.data(), room, input, length);
  if (again == 1) {
    if (room <= first_room) std::abort();  // a retry must ask for more
    if (room > (1 << 24)) return 0;
    out.assign(static_cast<size_t>(room) + 1, 0);
    again = kiv::zstd::decompress(out.data(), room, input, length);
    if (again == 1) std::abort();  // the size reported must suffice
  }
  return 0;
}
