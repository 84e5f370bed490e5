#pragma once
// typeset!: a set of datatypes, one bit per datatype id in the three words after the header.
//
// Invariants: id t is bit 0x80 >> (t & 7) of byte t >> 3 (byte 0 the lowest byte of the first word); ids 1
// up to the highest registered id are meaningful for counting, listing and molding, while complement
// inverts all 96 bits.

#include <cstdint>
#include <initializer_list>

#include "core/cell.h"
#include "core/datatype.h"

namespace kiv::typeset {

// Byte t >> 3 of the bit array (the words' bytes in memory order), bit 0x80 >> (t & 7).
inline bool has(const Cell& typeset, uint32_t type) {
  if (type >= 96) return false;
  const uint32_t word = (&typeset.data1)[type >> 5];
  const uint32_t byte = (word >> (((type >> 3) & 3) * 8)) & 0xFF;
  return (byte & (0x80u >> (type & 7))) != 0;
}
void add(Cell& typeset, uint32_t type);
inline Cell make_value(uint32_t w1 = 0, uint32_t w2 = 0, uint32_t w3 = 0) { return Cell{TYPE_TYPESET, w1, w2, w3}; }
// A typeset of the given datatype ids.
inline Cell of(std::initializer_list<uint32_t> ids) {
  Cell ts = make_value();
  for (uint32_t t : ids) add(ts, t);
  return ts;
}

Cell* clear(Cell* typeset);
uint32_t count(const Cell& typeset);
// New typesets at the tail of a block value.
Cell* append_new(Cell* block, uint32_t w1, uint32_t w2, uint32_t w3);
Cell* make_all_in(Cell* block);
// From a function argument's type block (words are replaced by their values).
Cell* make_from_block(Cell* block, const Cell& types);
void add_type(Cell* typeset, const Cell& value);
// The set operations on the current frame's arguments 0 and 1; the result is the frame's result.
Cell* bitwise(uint32_t code);
Cell* push(const Cell& typeset);
// Makes `destination` a block of the datatypes in the set.
Cell* to_block(const Cell& typeset, Cell* destination);
int32_t mold_types(const Cell& typeset, Cell* buffer, bool only, bool all, bool flat, Cell* part, int32_t limit);

// Actions.
Cell* make(Cell* result, Cell* spec, uint32_t type);
int32_t form(Cell* value, Cell* buffer, Cell* part, int32_t limit);
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* part, int32_t limit, int32_t indent);
int32_t compare(Cell* a, Cell* b, int32_t op);
Cell* and_();
Cell* or_();
Cell* xor_();
Cell* complement(Cell* value);
Cell* find(Cell* series, Cell* value, const FindRefinements& how);
void init();

}  // namespace kiv::typeset
