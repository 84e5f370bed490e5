#pragma once
// Raw DEFLATE decoder (RFC 1951) under the back-end contract of io/compression.h, and the standard
// tables of the format, which the compressor shares.
//
// Invariants: the decoder allocates nothing (its tables live in its frame); it reads no byte outside
// the input and writes or reads no byte of the output outside the room; every byte the stream
// produces is counted, so a call with no output and a room of 0 measures the size. Input that ends
// before the final block does is refused (`truncated`), never passed off as complete.
#include <cstdint>

namespace kiv::inflate {

// Length symbols 257..285, with two spare entries (286, 287) of base 0 that valid streams never use.
inline constexpr uint16_t length_base[31] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27, 31,
                                             35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0,  0};
inline constexpr uint8_t length_extra[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                                             3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 0, 0};
// Distance codes 0..29, with two spare entries (30, 31).
inline constexpr uint16_t distance_base[32] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,  33,
                                               49,   65,   97,   129,  193,  257,   385,   513,   769, 1025, 1537,
                                               2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 0,   0};
inline constexpr uint8_t distance_extra[32] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6, 6,
                                               7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 0, 0};
// Order in which a dynamic block sends the lengths of the code-length code.
inline constexpr uint8_t code_length_order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Decodes `input` into `output` (may be null) within `room`; sets room to the bytes produced (at a
// refusal, produced so far). Status ok, too_small, stored_overrun, bad_block_type, distance_too_far,
// truncated, bad_code or too_large (io/compression.h).
int decompress(uint8_t* output, int32_t& room, const uint8_t* input, int32_t input_length);
// The same for a stream followed by other data (a container's trailer, the next gzip member): `consumed`
// is set to the input bytes the stream took, up to the byte that holds the end of its final block.
int decompress_prefix(uint8_t* output, int32_t& room, const uint8_t* input, int32_t input_length, int32_t& consumed);

}  // namespace kiv::inflate
