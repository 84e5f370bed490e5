#pragma once
// Compression back ends: the one calling contract that every compressor and decompressor keeps, the
// method words, and the zlib (RFC 1950) and gzip (RFC 1952) containers around raw DEFLATE.
//
// Invariants of every back end (zlib, deflate, gzip, zstd; both directions):
// - It works on plain byte ranges, raises nothing and allocates nothing beyond its own work memory.
// - On entry `room` is the number of bytes it may write at `output`. It never writes past that room:
//   what does not fit is counted instead of written. A null output counts as a room of 0, so a
//   decompressor called with no output and a room of 0 measures the size.
// - It returns a status: `ok` (room = bytes written), `too_small` (room = bytes needed; a second
//   call with that room succeeds), or a higher code for input it refuses.
// - Sizes are 32-bit signed at the interface; anything that would pass 2^31 - 1 bytes is refused
//   with `too_large`, never wrapped.
#include <array>
#include <cstdint>
#include <string_view>

namespace kiv::compression {

namespace status {
enum : int {
  ok = 0,
  too_small = 1,         // room now holds the size needed
  corrupt = 2,           // refused by a container (header, check value, size) or by Zstandard
  stored_overrun = 3,    // a stored block is longer than the input that remains
  bad_block_type = 4,    // a DEFLATE block of type 3
  distance_too_far = 5,  // a match reaches before the first byte produced
  truncated = 6,         // the DEFLATE input ends before its final block does
  bad_code = 7,          // a Huffman code that cannot be used (oversubscribed, empty, reserved symbol)
  too_large = 8,         // a size that does not fit 2^31 - 1 bytes
};
}

// The method words in the order they are interned at start-up.
enum class Method : uint8_t { zlib, deflate, gzip, zstd };
inline constexpr std::array<std::string_view, 4> method_words{"zlib", "deflate", "gzip", "zstd"};

// The most output n bytes of input can give, for a decompressor's first room: a DEFLATE stream spends at
// least 2 bits (a length code and a distance code) on each match of at most 258 bytes; a Zstandard block
// of at most 128 KiB takes at least a 3-byte header and one byte. Containers add nothing to it.
inline constexpr int64_t max_inflate_ratio = 258 * 8 / 2;
inline int64_t most_output(Method method, int64_t n) {
  return method == Method::zstd ? (n / 4 + 1) * 131072 : n * max_inflate_ratio + 1032;
}

// Signatures every back end shares; the level is -1 when the caller gave none.
using CompressFn = int (*)(uint8_t* output, int32_t& room, const uint8_t* input, int32_t input_length,
                           int32_t level);
using DecompressFn = int (*)(uint8_t* output, int32_t& room, const uint8_t* input, int32_t input_length);

}  // namespace kiv::compression

namespace kiv::zlib {
// Header 78 xx, a raw DEFLATE stream, then the Adler-32 of the input, most significant byte first.
int compress(uint8_t* output, int32_t& room, const uint8_t* input, int32_t input_length, int32_t level);
int decompress(uint8_t* output, int32_t& room, const uint8_t* input, int32_t input_length);
}  // namespace kiv::zlib

namespace kiv::gzip {
// One member: a 10-byte header, a raw DEFLATE stream, then CRC-32 and size, least significant first.
int compress(uint8_t* output, int32_t& room, const uint8_t* input, int32_t input_length, int32_t level);
int decompress(uint8_t* output, int32_t& room, const uint8_t* input, int32_t input_length);
}  // namespace kiv::gzip
