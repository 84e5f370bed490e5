#pragma once
// Zstandard encoder: one frame (RFC 8878) per call, blocks of at most 128 KB.
#include <cstdint>

namespace kiv::zstd {

// Compresses input into output at level 1..19 (0 or below: 3). Status 0 with room = frame size,
// or 1 with room = the bound when the output is missing or smaller than the bound.
int compress(uint8_t* output, int32_t& room, const uint8_t* input, int32_t length, int level);

}  // namespace kiv::zstd
