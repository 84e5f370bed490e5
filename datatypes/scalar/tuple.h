#pragma once
// tuple! (type id 39, no parent): 3 to 12 bytes, for colours, versions and addresses.
//
// Invariants:
// - Cell: header = (length << 19) | 39, the bytes in the three data words, byte 1 in the lowest byte of
//   data1 (core/cell_access.h reads them). Bytes past the length are no part of the value: arithmetic
//   reads them as 0, comparison stops at the longer length, and every writer here leaves them 0.
// - Arithmetic works byte by byte and clamps every result to 0-255; it never fails on range. A result
//   computed with a float saturates: above 255 or +inf gives 255, below 0, -inf or NaN gives 0.
// - Setting a byte never grows a tuple; setting one to none cuts it (never below 3 bytes).

#include <cstdint>

#include "core/cell.h"
#include "core/cell_access.h"

namespace kiv::tuple {

constexpr uint32_t min_length = 3;
constexpr uint32_t max_length = 12;

// --- values ---------------------------------------------------------------------------------------

inline void set_length(Cell& t, uint32_t n) {
  KIV_ASSERT(type_of(t) == TYPE_TUPLE && n <= max_length);
  t.header = (t.header & ~(length_mask << length_shift)) | n << length_shift;
}
inline void set_byte(Cell& t, uint32_t i, uint8_t v) {
  KIV_ASSERT(type_of(t) == TYPE_TUPLE && i < max_length);
  uint32_t* word = i < 4 ? &t.data1 : i < 8 ? &t.data2 : &t.data3;
  uint32_t shift = 8 * (i % 4);
  *word = (*word & ~(0xFFu << shift)) | static_cast<uint32_t>(v) << shift;
}

// Writes r.g.b.a into the cell (r.g.b when a is -1), keeping its other header bits.
Cell* make_rgba(Cell* c, int32_t r, int32_t g, int32_t b, int32_t a);
// Pushes a tuple of `count` bytes (padded with zero bytes to 3).
Cell* push(const uint8_t* bytes, uint32_t count);
// Every byte within the length is 0.
bool zero_q(const Cell& t);

// --- arithmetic -----------------------------------------------------------------------------------

// Argument 0 op argument 1 by the shared operator codes; one of them is the tuple (a number on the left
// changes roles with it, except for subtract and divide, which raise not-related). The result replaces
// argument 0.
void do_math(int op);

// --- actions --------------------------------------------------------------------------------------

// make and to (the same).
Cell* to(Cell* proto, Cell* spec, uint32_t type);
Cell* random(Cell* value, bool seed, bool secure, bool only);
int32_t form(Cell* value, Cell* buffer, Cell* part, int32_t limit);
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* part, int32_t limit, int32_t indent);
Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell* container, Cell* previous, int32_t index,
                bool case_, bool get, bool tail, bool notify);
int32_t compare(Cell* value1, Cell* value2, int32_t op);
Cell* complement(Cell* value);
int32_t length_q(Cell* value);
Cell* pick(Cell* value, int32_t index, Cell* index_cell);
Cell* reverse(Cell* value, Cell* part, Cell* skip);

// Registers tuple! (start-up).
void init();

}  // namespace kiv::tuple
