#pragma once
// bitset! (type id 30, no parent): a set of non-negative integers (code points in practice) held as an
// array of bits, with a complement flag that makes every value beyond the array a member.
//
// Invariants:
// - Cell: {header, 0, node of a byte series, 0}. The array runs from the buffer's head to its tail, in whole
//   bytes; bit n is byte n >> 3 under the mask 0x80 >> (n & 7).
// - The complement flag is memory::flag_complement on the buffer. A value inside the array is a member when
//   its bit is 1; a value beyond it, or a negative one, is a member exactly when the flag is set.
// - Every byte between the tail and the end of the buffer's capacity holds the fill (0xFF with the flag,
//   else 0), so a reader may test against the capacity instead of the tail and get the same answer.
// - Combinations (and~, or~, xor~ and the set natives) give the set that the operation names, whatever the
//   operands' flags: each operand counts with its own fill past its array.

#include <cstdint>

#include "core/cell.h"
#include "core/cell_access.h"
#include "core/datatype.h"
#include "core/memory.h"

namespace kiv::bitset {

// Operations of the spec walker.
enum SpecOp : int32_t { op_measure = 0, op_set = 1, op_test = 2, op_clear = 3 };
// Which action walks the spec (it decides the error of a spec of an unsupported type).
enum SpecContext : int32_t { context_make = 0, context_to = 1, context_other = 2 };

// --- the array --------------------------------------------------------------------------------------

inline memory::Buffer* buffer(const Cell& bitset) { return series::buffer(bitset); }
inline bool complemented_q(const Cell& bitset) { return (buffer(bitset)->flags & memory::flag_complement) != 0; }
inline uint8_t fill_of(const Cell& bitset) { return complemented_q(bitset) ? 0xFF : 0; }
// Bytes from the head to the tail.
inline uint32_t byte_count(const Cell& bitset) { return buffer(bitset)->used(); }

// Addresses of the first byte and of the tail (valid until the next allocation).
uint8_t* bits_head(const Cell& bitset);
// Makes room for bit `bit` (the new bytes hold the fill) and moves the tail past its byte; answers the
// first byte. May allocate.
uint8_t* grow_to(Cell* bitset, uint32_t bit);
// Inverts every byte of the buffer's capacity.
void invert_bytes(memory::Buffer* buffer);
// Membership of any integer.
bool member_q(const Cell& bitset, int64_t value);

// A new bitset on the value stack: `bytes` bytes of the fill that the flag gives.
Cell* push_new(uint32_t bytes, bool complemented);
// Pushes a copy of the cell.
Cell* push(const Cell& bitset);

// --- spec walking -----------------------------------------------------------------------------------

// Appends the array as upper-case hexadecimal pairs (each byte inverted when `invert`); answers the limit
// left (2 per byte); with `part` it stops once the limit is 0 or less.
int32_t form_bytes(const Cell& bitset, Cell* buffer, bool part, int32_t limit, bool invert);
// The string's code points from its head: measure answers the highest (0 when empty); set and clear change
// each one's bit and answer the highest; test answers 1 when every one is a member, else 0 (0 when empty).
int32_t from_string(const Cell& string, Cell* bitset, int32_t op);
// Sets, clears or tests every bit from low to high inclusive (test: whether all are members).
bool apply_bit(Cell* bitset, uint32_t low, uint32_t high, int32_t op);
// The spec walker. `spec` and `bitset` must stay put (value stack or rooted). At the outermost level a
// measure or a set answers the bytes that hold the highest value named.
int32_t process_spec(Cell* spec, Cell* bitset, int32_t op, bool nested, int32_t context);
// A new bitset from a spec, on the value stack.
Cell* make_from_spec(Cell* proto, Cell* spec, int32_t context);

// Combines the bitsets at the current frame's arguments 0 and 1 (codes: 5 or~, 6 and~, 7 xor~, 8 unique,
// 9 union, 10 intersect, 11 exclude, 12 difference); the result replaces argument 0 and is answered.
Cell* bitwise(int32_t code);

// --- actions ------------------------------------------------------------------------------------------

Cell* make(Cell* proto, Cell* spec, uint32_t type);
Cell* to(Cell* proto, Cell* spec, uint32_t type);
Cell* reflect(Cell* bitset, Symbol field_symbol);
int32_t form(Cell* bitset, Cell* buffer, Cell* part, int32_t limit);
int32_t mold(Cell* bitset, Cell* buffer, bool only, bool all, bool flat, Cell* part, int32_t limit, int32_t indent);
Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell* container, Cell* previous, int32_t index,
                bool case_, bool get, bool tail, bool notify);
int32_t compare(Cell* value1, Cell* value2, int32_t op);
Cell* negate(Cell* bitset);
Cell* and_();
Cell* complement(Cell* bitset);
Cell* or_();
Cell* xor_();
Cell* append(Cell* bitset, Cell* value, const InsertRefinements& how, bool append_flag);
Cell* clear(Cell* bitset);
Cell* copy(Cell* bitset, Cell* result, const CopyRefinements& how);
Cell* find(Cell* bitset, Cell* value, const FindRefinements& how);
int32_t length_q(Cell* bitset);
Cell* pick(Cell* bitset, int32_t index, Cell* index_cell);
Cell* poke(Cell* bitset, int32_t index, Cell* value, Cell* index_cell);
Cell* remove(Cell* bitset, Cell* part, Cell* key);
Cell* modify(Cell* bitset, Cell* field, Cell* value, bool case_);

// Registers bitset! (start-up, after object!).
void init();

}  // namespace kiv::bitset
