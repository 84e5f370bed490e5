/*
 * Turns bytes, text and cells into the 32-bit hashes that the runtime's tables probe by.
 * hash_value looks at the datatype and picks which words of the cell, or which buffer behind it,
 * make up its identity, then sends them through murmur3 or the bare mix32. hash_string runs the
 * same rounds over code points instead of bytes. address_hashed_q has to stay in step with
 * hash_value, because the tables learn from it which hashes go out of date when nodes move.
 */
#include "core/hashing.h"

#include "core/utf8.h"

#include <array>
#include <cstring>

#include "core/memory.h"
#include "core/symbol.h"
#include "core/word.h"
#include "runtime/fatal.h"

namespace kiv::hashing {

namespace {

constexpr uint32_t c1 = 0xCC9E2D51u;
constexpr uint32_t c2 = 0x1B873593u;

// r has to lie between 1 and 31: with 0 the right shift would be by 32, which is undefined for a
// 32-bit value.
constexpr uint32_t rotl(uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }

// A murmur block's own mixing, before it joins the hash.
constexpr uint32_t block_mix(uint32_t k) { return rotl(k * c1, 15) * c2; }
// Kept apart from block_mix so that the table in hash_folded_bytes can hold the first half of a
// round ready made.
constexpr uint32_t join_block(uint32_t h, uint32_t mixed) { return rotl(h ^ mixed, 13) * 5 + 0xE6546B64u; }
constexpr uint32_t block_round(uint32_t h, uint32_t k) { return join_block(h, block_mix(k)); }

constexpr uint32_t finalise(uint32_t h, uint32_t length) { return mix32(h ^ length); }

// One murmur round per code point of a run of units of one width: the width is fixed per loop, so each read
// is a plain load rather than a call per character (keys of maps are mostly short strings).
template <typename Unit>
uint32_t hash_units(uint32_t h, const uint8_t* p, uint32_t count, bool case_) {
  for (uint32_t i = 0; i < count; ++i, p += sizeof(Unit)) {
    Unit unit;
    std::memcpy(&unit, p, sizeof unit);
    uint32_t cp = unit;
    h = block_round(h, case_ ? cp : fold_upper(cp));
  }
  return h;
}

// Byte strings (most keys) through a table of the 256 byte values' folded code points, already mixed as
// murmur blocks: a load per byte instead of the range tests and the block's two multiplications.
uint32_t hash_folded_bytes(uint32_t h, const uint8_t* p, uint32_t count) {
  // Built once, on the first call. 'a' (97) and 'A' (65) both store block_mix(65), so the result
  // equals that of hash_units with folding and a one-byte string still matches a wider one.
  static const std::array<uint32_t, 256> folded_mixed = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t b = 0; b < 256; ++b) t[b] = block_mix(fold_upper(b));
    return t;
  }();
  const uint32_t* mixed = folded_mixed.data();
  for (uint32_t i = 0; i < count; ++i) h = join_block(h, mixed[p[i]]);
  return h;
}

// first + count must not exceed 4. Starting at 1 leaves the header out, so marks kept there do not
// change the hash.
uint32_t hash_words(const Cell& c, int first, uint32_t count) {
  uint32_t words[4] = {c.header, c.data1, c.data2, c.data3};
  return murmur3(words + first, count * 4);
}

uint32_t hash_binary(const Cell& c) {
  memory::Buffer* b = memory::buffer_of(node_from(c.data2));
  uint32_t used = b->used();
  // A position at or past the tail hashes as an empty binary; with length 0 murmur3 reads nothing
  // through the null pointer.
  if (c.data1 >= used) return murmur3(nullptr, 0);
  return murmur3(b->head() + c.data1, used - c.data1);
}

uint32_t hash_money(const Cell& c) {
  // Only the type and the sign (bit 14) take part, so a new-line mark does not change the hash.
  Cell copy = c;
  copy.header = type_of(c) | (c.header & (1u << 14));
  return murmur3(&copy, sizeof copy);
}

uint32_t hash_tuple(const Cell& c) {
  uint32_t length = (c.header >> 19) & 0x0F;
  if (length > 12) length = 12;  // the cell holds at most 12 bytes
  uint32_t words[3] = {c.data1, c.data2, c.data3};
  return murmur3(words, length);
}

}  // namespace

uint32_t murmur3(const void* data, uint32_t length, uint32_t seed) {
  auto* bytes = static_cast<const uint8_t*>(data);
  uint32_t h = seed;
  uint32_t blocks = length / 4;
  for (uint32_t i = 0; i < blocks; ++i) {
    uint32_t k;
    std::memcpy(&k, bytes + i * 4, 4);
    h = block_round(h, k);
  }
  const uint8_t* tail = bytes + blocks * 4;
  // The one to three bytes left over are gathered low byte first: for length 7, k becomes tail[0]
  // | tail[1] << 8 | tail[2] << 16. The cases fall through so that the bytes are all in place
  // before the last case mixes k.
  uint32_t k = 0;
  switch (length & 3) {
    case 3: k ^= static_cast<uint32_t>(tail[2]) << 16; [[fallthrough]];
    case 2: k ^= static_cast<uint32_t>(tail[1]) << 8; [[fallthrough]];
    case 1:
      k ^= tail[0];
      k *= c1;
      k = rotl(k, 15);
      k *= c2;
      h ^= k;
  }
  return finalise(h, length);
}

uint32_t hash_string(const Cell& string, bool case_) {
  memory::Buffer* b = memory::buffer_of(node_from(string.data2));
  uint32_t unit = b->unit();
  if (unit != 1 && unit != 2 && unit != 4) sys::quit_on_error(sys::fatal_no_switch, sys::error_location());
  uint32_t total = b->used() / unit;
  // A position past the end counts as no characters; without the test the subtraction would wrap
  // to a huge count.
  uint32_t count = string.data1 < total ? total - string.data1 : 0;
  const uint8_t* p = b->head() + static_cast<size_t>(string.data1) * unit;
  uint32_t h = random::hash_seed;
  switch (unit) {
    case 1: h = case_ ? hash_units<uint8_t>(h, p, count, true) : hash_folded_bytes(h, p, count); break;
    case 2: h = hash_units<uint16_t>(h, p, count, case_); break;
    default: h = hash_units<uint32_t>(h, p, count, case_); break;
  }
  // The length mixed in is that of the UTF-32 text, not of the buffer: "abc" gives 12 whether its
  // units take 1, 2 or 4 bytes.
  return finalise(h, count * 4);
}

uint32_t hash_symbol(const Cell& symbol) {
  memory::Buffer* name = memory::buffer_of(node_from(symbol.data3));
  uint32_t length = name->used();
  const uint8_t* key = symbol::fold_case_key(name->head(), length);
  return murmur3(key, length);
}

uint64_t float_key_bits(const Cell& value) {
  double d;
  std::memcpy(&d, &value.data2, sizeof d);
  if (d != d) return 0x7FF8000000000000ull;
  // True for -0.0 as well, whose sign bit would otherwise make it a second key.
  if (d == 0) return 0;
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return bits;
}

uint32_t hash_value(const Cell& value, bool case_) {
  if (float_key_type(type_of(value))) {
    uint64_t bits = float_key_bits(value);
    return murmur3(&bits, sizeof bits);
  }
  switch (type_of(value)) {
    case TYPE_INTEGER: case TYPE_CHAR:
      return mix32(value.data2);
    case TYPE_WORD: case TYPE_SET_WORD: case TYPE_LIT_WORD: case TYPE_GET_WORD: case TYPE_REFINEMENT: case TYPE_ISSUE:
      // The word's datatype takes no part, so the same name as a word or a set-word hashes alike;
      // telling them apart is left to the type tests of the tables.
      return mix32(symbol_index(symbol::resolve(word::symbol(value))));
    case TYPE_SYMBOL:
      return hash_symbol(value);
    case TYPE_STRING: case TYPE_FILE: case TYPE_URL: case TYPE_TAG: case TYPE_EMAIL: case TYPE_REF:
      return hash_string(value, case_);
    case TYPE_BINARY:
      return hash_binary(value);
    case TYPE_FLOAT: case TYPE_PERCENT: case TYPE_TIME: case TYPE_PAIR:
      return hash_words(value, 2, 2);
    case TYPE_POINT2D:
      return hash_words(value, 1, 2);
    case TYPE_POINT3D:
      return hash_words(value, 1, 3);
    case TYPE_TUPLE:
      return hash_tuple(value);
    case TYPE_OP: case TYPE_FUNCTION: case TYPE_TYPESET: case TYPE_TRIPLE: case TYPE_DATE:
      return hash_words(value, 1, 3);
    case TYPE_MONEY:
      return hash_money(value);
    // Hashed by position and node, not by contents: two blocks with equal cells in different nodes
    // hash apart.
    case TYPE_BLOCK: case TYPE_PAREN: case TYPE_HASH: case TYPE_PATH: case TYPE_LIT_PATH: case TYPE_SET_PATH:
    case TYPE_GET_PATH: case TYPE_IMAGE:
      return hash_words(value, 1, 2);
    case TYPE_OBJECT: case TYPE_ERROR: case TYPE_PORT: case TYPE_LOGIC: case TYPE_DATATYPE:
      return mix32(value.data1);
    case TYPE_NATIVE: case TYPE_ACTION:
      return mix32(value.data3);
    case TYPE_EVENT: case TYPE_HANDLE: case TYPE_MAP:
      return mix32(value.data2);
    case TYPE_NONE:
      return 0xFFFFFFFFu;
    case TYPE_UNSET:
      return 0xFFFFFFFEu;
    // Types without a case share one hash, so only the comparison in the probe separates their
    // values.
    default:
      return 0;
  }
}

// A datatype whose case in hash_value takes in a node id must be listed here too. Otherwise
// put_value leaves the table's stamp at 0 and the table is not rebuilt after a collection.
bool address_hashed_q(const Cell& value) {
  switch (type_of(value)) {
    case TYPE_BLOCK: case TYPE_PAREN: case TYPE_HASH: case TYPE_PATH: case TYPE_LIT_PATH: case TYPE_SET_PATH:
    case TYPE_GET_PATH: case TYPE_IMAGE: case TYPE_EVENT: case TYPE_MAP: case TYPE_NATIVE: case TYPE_ACTION:
    case TYPE_OP: case TYPE_FUNCTION: case TYPE_OBJECT: case TYPE_ERROR: case TYPE_PORT:
      return true;
    default:
      return false;
  }
}

}  // namespace kiv::hashing
