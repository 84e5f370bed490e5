#pragma once
// integer! (type id 11, no parent; char! and handle! are its children): the 32-bit signed integer.
//
// Invariants:
// - Cell: {header, unused, value (two's complement), unused}; header bits other than the type (the
//   new-line mark) stay as they were when a cell is made an integer.
// - Arithmetic never wraps: an add, subtract, multiply or power that leaves 32 bits, and a division that
//   is not exact, turn the result cell into a float! holding the exact result rounded once.
// - -2147483648 has no negation: negate, absolute and a division or remainder by -1 of it raise
//   math/overflow, as does rounding away past the range.
// - Every integer operation goes through math_op (by operator code) or the number_math helpers.

#include <cstdint>
#include <string_view>

#include "core/assert.h"
#include "core/cell.h"

namespace kiv::integer {

// --- values ---------------------------------------------------------------------------------------

// integer! and the children that share its layout and actions (char!, handle!).
constexpr bool layout_type(uint32_t t) { return t == TYPE_INTEGER || t == TYPE_CHAR || t == TYPE_HANDLE; }
inline int32_t value(const Cell& c) {
  KIV_ASSERT(layout_type(type_of(c)));
  return static_cast<int32_t>(c.data2);
}
inline void set_value(Cell& c, int32_t v) {
  KIV_ASSERT(layout_type(type_of(c)));
  c.data2 = static_cast<uint32_t>(v);
}
inline int32_t get(const Cell* c) { return value(*c); }
// data2 of argument 0 of the current frame; the same but 0 when argument 0 is not an integer!.
int32_t result_value();
int32_t result_value_or_zero();
// Argument 0 of the current frame becomes the integer! v.
Cell* set_result(int32_t v);
// Makes the cell an integer! v, keeping its other header bits.
Cell* make_at(Cell* c, int32_t v);
// A new integer! at the tail of a block value (the block cell must stay put: on the stack or rooted).
Cell* append_new(Cell* block, int32_t v);
Cell* push(int32_t v);

// The decimal text of v in one static buffer, valid until the next call.
const char* to_text(int32_t v);
// The same text with its length, for callers that would measure it again.
std::string_view digits_of(int32_t v);

// Greater than 2147483647.0, lower than -2147483648.0, NaN or infinite (a float-layout cell).
bool float_out_of_range_q(const Cell* f);
// |v|; -2147483648 raises math/overflow.
int32_t abs_checked(int32_t v);
int32_t sign(int32_t v);
// The first min(length, 4) bytes from the binary's index, big-endian; an empty binary gives 0.
int32_t from_binary(const Cell* binary);
// An issue's spelling (without the number sign) read as hexadecimal digits, at most 8 of them
// (#FFFFFFFF is -1); anything else raises script/invalid-data with the issue.
int32_t from_string(const Cell& issue, std::u32string_view spelling);

// --- arithmetic -----------------------------------------------------------------------------------

// The arithmetic core by operator code (0 add .. 7 xor). With a result cell the result is also stored
// in its data2 (the cell keeps its type), or the cell becomes a float! when the result leaves 32 bits or
// a division is inexact, and 0 is answered. Without one an inexact division truncates and a result
// outside 32 bits answers 0. Raises math/zero-divide and math/overflow.
int32_t math_op(int32_t left, int32_t right, int op, Cell* result);
// Argument 0 (an integer!) op argument 1, promoted by argument 1's type; the result replaces argument 0.
void do_math(int op);

// --- actions --------------------------------------------------------------------------------------

Cell* make(Cell* proto, Cell* spec, uint32_t type);
Cell* to(Cell* proto, Cell* spec, uint32_t type);
Cell* random(Cell* value, bool seed, bool secure, bool only);
int32_t form(Cell* value, Cell* buffer, Cell* part, int32_t limit);
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* part, int32_t limit, int32_t indent);
int32_t compare(Cell* value1, Cell* value2, int32_t op);
Cell* absolute();
Cell* add();
Cell* divide();
Cell* multiply();
Cell* negate(Cell* value);
Cell* power();
Cell* remainder();
Cell* round(Cell* value, Cell* scale, bool even, bool down, bool half_down, bool floor, bool ceiling,
            bool half_ceiling);
Cell* subtract();
bool even_q(Cell* value);
bool odd_q(Cell* value);
Cell* and_();
Cell* complement(Cell* value);
Cell* or_();
Cell* xor_();

// Registers integer! (start-up, after binary!).
void init();

}  // namespace kiv::integer
