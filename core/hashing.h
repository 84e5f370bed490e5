#pragma once
// Hashing of bytes, integers, text and values for every hash table of the runtime.
//
// Invariants:
// - Every seeded hash uses `random::hash_seed`, a constant: hashes (and so the random sequences seeded
//   from a series) are the same in every run and build.
// - Arithmetic wraps modulo 2^32; shifts are logical.
// - Values that compare equal where the tables fold case hash alike: text hashes per code point after
//   upper-casing, so a string hashes the same whatever its unit width; words hash by canonical symbol.
// - The hashes read cells and buffers in place and never allocate, so they can run anywhere.

#include <cstdint>

#include "core/case_folding.h"

#include "core/cell.h"
#include "core/random.h"

namespace kiv::hashing {

// MurmurHash3 x86 32-bit over `length` bytes (the seed parameter exists for the published test vectors).
uint32_t murmur3(const void* data, uint32_t length, uint32_t seed = random::hash_seed);

// The MurmurHash3 finaliser alone, without seed.
constexpr uint32_t mix32(uint32_t x) {
  x ^= x >> 16;
  x *= 0x85EBCA6Bu;
  x ^= x >> 13;
  x *= 0xC2B2AE35u;
  x ^= x >> 16;
  return x;
}

// The hash of a string-like value from its head: MurmurHash3 of its (folded unless `case_`) UTF-32LE text.
uint32_t hash_string(const Cell& string, bool case_);
// The hash of a symbol record's name, folded to ASCII lower case (see symbol::fold_case_key).
uint32_t hash_symbol(const Cell& symbol);
// The hash of any value by its datatype; the hash tables always pass case_ = false (fold).
uint32_t hash_value(const Cell& value, bool case_);
// The key identity of a float! or percent! (the double in data2 and data3): every NaN is one key and -0.0
// is 0.0, other values are their bits. Table keys compare and hash by it, so equal keys hash alike; `=`
// keeps its own tolerance, which no hash could agree with.
uint64_t float_key_bits(const Cell& value);
inline bool float_key_type(uint32_t t) { return t == TYPE_FLOAT || t == TYPE_PERCENT; }
// True when the value's hash depends on a node id (it changes when a node is relocated).
bool address_hashed_q(const Cell& value);

// The smallest power of two not below n (0 for 0, 1 for 1); callers clamp.
constexpr uint32_t next_power_of_2(uint32_t n) {
  n -= 1;
  n |= n >> 1;
  n |= n >> 2;
  n |= n >> 4;
  n |= n >> 8;
  n |= n >> 16;
  return n + 1;
}

// Case-insensitive hashing and symbol comparison map both sides to upper case.
inline uint32_t fold_upper(uint32_t cp) { return cp < 0x80 ? (cp >= 'a' && cp <= 'z' ? cp - 32 : cp) : case_folding::upper_char(cp); }

}  // namespace kiv::hashing
