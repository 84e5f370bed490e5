#pragma once
// Base 2, 16, 58 and 64 text forms of bytes (enbase, debase, to binary! of an issue!).
//
// Invariants:
// - Encoders write into room that the caller provides and never allocate series: 8n characters for base 2,
//   2n for base 16, 2n for base 58 (it uses at most that), 4 * ceil(n / 3) for base 64. They write no line
//   breaks; base 16 uses upper-case digits, base 64 the RFC 4648 alphabet with "=" padding.
// - Decoders read code points (string units of 1, 2 or 4 bytes). White space and ";" comments (up to and
//   including the next line feed) are skipped; any other character outside the alphabet makes the whole text
//   invalid. They never drop data silently: bits that do not make whole bytes (base 2), an unpaired base-16
//   digit, a lone last base-64 character and text after base-64 padding make the text invalid too, while an
//   unpadded final base-64 group of 2 or 3 characters decodes as if it were padded.
// - The raw decoders write into room of `decode_room` bytes and allocate nothing; the node forms allocate
//   the output once, before they read the text, so no address into a series is held across an allocation.
// - Base 58 runs on 32-bit limbs, five base-58 digits per pass: time grows with the square of the length
//   (each digit group costs one pass over the remaining limbs), with a small constant.

#include <cstdint>

#include "core/cell.h"

namespace kiv::binary {

uint8_t* encode_2(uint8_t* destination, const uint8_t* source, uint32_t n);
uint8_t* encode_16(uint8_t* destination, const uint8_t* source, uint32_t n);
uint8_t* encode_58(uint8_t* destination, const uint8_t* source, uint32_t n);
uint8_t* encode_64(uint8_t* destination, const uint8_t* source, uint32_t n);

// Room a decoder needs for n characters in `base` (2, 16, 58 or 64); 0 for any other base.
uint64_t decode_room(int32_t base, uint32_t n);
// Decodes n characters of `unit` bytes each into `out` (decode_room bytes); answers the bytes written, or
// -1 when the text is not valid in the base (or the base is not one of the four).
int64_t decode_into(int32_t base, const uint8_t* source, uint32_t n, uint32_t unit, uint8_t* out);

// The text of a string-kind value from its head decoded into a new byte buffer; answers its node, or 0
// when the text is not valid in that base.
Node decode(int32_t base, const Cell& text);
inline Node decode_2(const Cell& text) { return decode(2, text); }
inline Node decode_16(const Cell& text) { return decode(16, text); }
inline Node decode_58(const Cell& text) { return decode(58, text); }
inline Node decode_64(const Cell& text) { return decode(64, text); }

}  // namespace kiv::binary
