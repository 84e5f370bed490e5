// Feeds arbitrary bytes to the DEFLATE decoder and its containers. The first byte picks the back
// end; a measuring pass and a decoding pass into the measured room must agree. Mode 3 instead
// compresses the bytes and checks that they come back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "io/compression.h"
#include "io/deflate.h"
#include "io/inflate.h"

namespace {

namespace status = kiv::compression::status;
constexpr int32_t max_room = 64 << 20;

void check(bool ok) {
  if (!ok) std::abort();
}

void decode_twice(kiv::compression::DecompressFn fn, const uint8_t* data, int32_t size) {
  int32_t measured = 0;
  const int first = fn(nullptr, measured, data, size);
  if (first != status::too_small || measured > max_room) return;
  std::vector<uint8_t> out(static_cast<size_t>(measured));
  int32_t room = measured;
  const int second = fn(out.data(), room, data, size);
  // Raw DEFLATE measures by decoding, so the decoding pass must succeed. zlib checks its Adler-32
  // only when it has the bytes, and gzip measures from its trailer: they may still refuse.
  if (fn == kiv::inflate::decompress) check(second == status::ok);
  if (fn == kiv::zlib::decompress) check(second == status::ok || second == status::corrupt);
  if (second == status::ok) check(room == measured);
}

void round_trip(const uint8_t* data, int32_t size, int level) {
  int32_t room = size + (size >> 11) + 32;
  std::vector<uint8_t> packed(static_cast<size_t>(room));
  check(kiv::deflate::compress(packed.data(), room, data, size, level) == status::ok);
  std::vector<uint8_t> out(static_cast<size_t>(size) + 1);
  int32_t out_room = size + 1;
  check(kiv::inflate::decompress(out.data(), out_room, packed.data(), room) == status::ok);
  check(out_room == size && std::memcmp(out.data(), data, size_t(size)) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1 << 20)) return 0;
  const uint8_t mode = data[0];
  const uint8_t* rest = data + 1;
  const int32_t n = int32_t(size - 1);
  switch (mode & 3) {
    case 0: decode_twice(kiv::inflate::decompress, rest, n); break;
    case 1: decode_twice(kiv::zlib::decompress, rest, n); break;
    case 2: decode_twice(kiv::gzip::decompress, rest, n); break;
    default: round_trip(rest, n, (mode >> 2) % 10); break;
  }
  return 0;
}
