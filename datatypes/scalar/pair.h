#pragma once
// pair! (type id 37, no parent): two signed 32-bit integers x and y, written 3x4.
//
// Invariants:
// - Cell: {header, unused, x, y} (core/cell_access.h reads x and y).
// - Arithmetic stays in integers while every component result is an exact 32-bit integer; otherwise the
//   whole operation is redone as point2D! arithmetic (float32 components). Remainder and the bitwise
//   actions never leave the integers.
// - A float that becomes a component (an add operand, a make spec, a round result) is truncated toward
//   zero; a NaN, an infinity or a value outside 32 bits raises script invalid-arg instead of wrapping.
// - -2147483648 has no negation: negate and absolute of such a component raise math overflow.

#include <cstdint>

#include "core/cell.h"
#include "core/cell_access.h"

namespace kiv::pair {

// --- values ---------------------------------------------------------------------------------------

inline void set_x(Cell& p, int32_t v) {
  KIV_ASSERT(type_of(p) == TYPE_PAIR);
  p.data2 = static_cast<uint32_t>(v);
}
inline void set_y(Cell& p, int32_t v) {
  KIV_ASSERT(type_of(p) == TYPE_PAIR);
  p.data3 = static_cast<uint32_t>(v);
}
constexpr Cell make_value(int32_t x, int32_t y) {
  return Cell{TYPE_PAIR, 0, static_cast<uint32_t>(x), static_cast<uint32_t>(y)};
}
// Makes the cell the pair x by y, keeping its other header bits.
Cell* make_in(Cell* c, int32_t x, int32_t y);
Cell* push(int32_t x, int32_t y);
// Makes the pair cell a point2D! with float32 components, keeping its other header bits.
Cell* to_point2d(Cell* c);

// --- arithmetic -----------------------------------------------------------------------------------

// Argument 0 (a pair!) op argument 1 by the shared operator codes; the result replaces argument 0.
void do_math(int op);
// Argument 0 a number, argument 1 a pair!: the operands change roles (an integer minus a pair is computed
// as such, exactly). Divide by a pair, and a float minus a pair, are the callers' not-related errors.
void do_math_number_left(int op);

// --- actions --------------------------------------------------------------------------------------

// make and to (the same).
Cell* make(Cell* proto, Cell* spec, uint32_t type);
Cell* random(Cell* value, bool seed, bool secure, bool only);
int32_t form(Cell* value, Cell* buffer, Cell* part, int32_t limit);
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* part, int32_t limit, int32_t indent);
Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell* container, Cell* previous, int32_t index,
                bool case_, bool get, bool tail, bool notify);
int32_t compare(Cell* value1, Cell* value2, int32_t op);
Cell* absolute();
Cell* negate(Cell* value);
Cell* round(Cell* value, Cell* scale, bool even, bool down, bool half_down, bool floor, bool ceiling,
            bool half_ceiling);
Cell* pick(Cell* value, int32_t index, Cell* index_cell);
Cell* reverse(Cell* value, Cell* part, Cell* skip);

// Registers pair! (start-up).
void init();

}  // namespace kiv::pair
