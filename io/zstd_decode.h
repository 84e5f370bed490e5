#pragma once
// Zstandard decoder (RFC 8878 frames, blocks, literals and sequences; no dictionaries).
//
// Invariants:
// - Nothing is read outside [input, input + length) and nothing is written outside
//   [output, output + room); hostile input ends with status 2, never with a fault.
// - No allocation: every table lives in a DecoderContext on the caller's stack.
// - Status codes follow the compression back-end contract: 0 done (room = bytes produced),
//   1 output too small (room = bytes needed), 2 corrupt input.
#include <cstddef>
#include <cstdint>

namespace kiv::zstd {

constexpr int status_ok = 0;
constexpr int status_too_small = 1;
constexpr int status_corrupt = 2;

// An FSE decoding cell: baseline << 16 | number of bits << 8 | symbol.
struct FseDecodeTable {
  uint32_t cell[512];
  int log = -1;  // -1: no table yet in this frame
};

struct DecoderContext {
  uint8_t* out = nullptr;  // output start, null while only measuring
  int64_t pos = 0;         // output position, counted from `out`
  uint32_t rep[3] = {1, 4, 8};
  int64_t window = 0;  // 0: unlimited
  bool skipped = false;  // some frame's size was taken from its header
  FseDecodeTable ll, of, ml;
  int huf_log = -1;  // -1: no Huffman table yet in this frame
  uint8_t huf_symbol[4096];
  uint8_t huf_length[4096];
};

// Decodes every frame of the input into output (or only measures when output is null and
// room is 0). See the status codes above.
int decompress(uint8_t* output, int32_t& room, const uint8_t* input, int32_t length);

// Walks all frames. Without output it writes nothing and counts; frames that declare their
// size are then trusted unless `force` asks for every block to be decoded.
int decode_frames(const uint8_t* input, size_t length, uint8_t* output, int64_t room,
                  int64_t& produced, DecoderContext& ctx, bool force);

// Decodes one compressed block at ctx.pos; the frame may not grow past frame_limit.
int decode_block(const uint8_t* block, size_t size, int64_t frame_limit, int64_t frame_start,
                 int64_t block_limit, bool write, DecoderContext& ctx);

// XXH64 with seed 0; the frame checksum is its low 32 bits.
uint64_t xxh64(const uint8_t* bytes, size_t length);
inline uint32_t xxhash64(const uint8_t* bytes, size_t length) {
  return static_cast<uint32_t>(xxh64(bytes, length));
}

}  // namespace kiv::zstd
