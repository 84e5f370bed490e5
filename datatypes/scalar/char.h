#pragma once
// char! (type id 10, child of integer!): one Unicode code point.
//
// Invariants:
// - Cell: {header, unused, code point, unused}, integer!'s layout (core/cell_access.h reads it); the code
//   point stays within 0 to 0x10FFFF: every operation that would leave that range raises instead.
// - Arithmetic has no float result: an inexact division truncates, and a result outside the range (or past
//   32 bits) is math/overflow. An integer! on the left of a char! is integer!'s business and gives an integer!.
// - Comparison never folds case: #"a" and #"A" differ. A char! equals the integer! of its code point except
//   under strict-equal and find's equality.
// - random, absolute, even? and odd? are integer!'s.

#include <cstdint>

#include "core/cell.h"

namespace kiv::char_ {

constexpr uint32_t max_code_point = 0x10FFFF;

// --- values ---------------------------------------------------------------------------------------

// Makes the cell a char! holding cp, keeping its other header bits.
Cell* make_at(Cell* c, uint32_t cp);
Cell* push(uint32_t cp);
// A new char! at the tail of a block value (the block cell must stay put: on the stack or rooted).
Cell* append_new(Cell* block, uint32_t cp);

// --- arithmetic -----------------------------------------------------------------------------------

// Argument 0 (a char!) op argument 1 by the shared operator codes (0 add .. 7 xor); the result replaces
// argument 0. A vector! operand hands the operation to the vector, which becomes the result.
void do_math(int op);

// --- actions --------------------------------------------------------------------------------------

// make and to (the same).
Cell* make(Cell* proto, Cell* spec, uint32_t type);
int32_t form(Cell* value, Cell* buffer, Cell* part, int32_t limit);
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* part, int32_t limit, int32_t indent);
int32_t compare(Cell* value1, Cell* value2, int32_t op);

// Registers char! (start-up, after integer!).
void init();

}  // namespace kiv::char_
