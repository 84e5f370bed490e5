#pragma once
// Raw DEFLATE compressor (RFC 1951) under the back-end contract of io/compression.h, and the Huffman
// code-length builder that the Zstandard encoder shares.
//
// Invariants: the output depends only on the input and the level (levels below 1 are level 6,
// above 9 are level 9); the compressor never writes past the room and always reports the exact size
// of the stream, so a second call with the reported room gives the same stream byte for byte.
#include <cstdint>

namespace kiv::deflate {

// Compresses `input` at `level` (1..9, or -1 for the default). Status ok or too_small, or too_large
// when the stream would pass 2^31 - 1 bytes; the room is set to the bytes the stream needs.
int compress(uint8_t* output, int32_t& room, const uint8_t* input, int32_t input_length, int32_t level);

// Code lengths, at most `max_length` bits, one byte per symbol (0 for unused symbols), for
// `symbol_count` (>= 2) frequencies whose sum fits 32 bits. `work` holds 2 * symbol_count words.
// Fewer than two used symbols give symbols 0 and 1 (or 0 and the one used symbol) length 1.
// Requires at most 2^max_length used symbols.
void build_huffman(const uint32_t* frequencies, uint8_t* lengths, int32_t symbol_count, int32_t max_length,
                   uint32_t* work);

// Canonical codes for lengths up to 15, bit-reversed for least-significant-first output; 0 for
// unused symbols.
void codes_from_lengths(const uint8_t* lengths, uint16_t* codes, int32_t symbol_count);

// The low `length` bits of `code` in reverse order.
uint16_t reverse_bits(uint32_t code, int length);

// Length code (0..28) of a match length less 3, and distance code (0..29) of a distance less 1.
int length_code(int length_minus_3);
int distance_code(int distance_minus_1);

}  // namespace kiv::deflate
