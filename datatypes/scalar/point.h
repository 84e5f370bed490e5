#pragma once
// point2D! (type id 51) and point3D! (type id 52), neither with a parent: float32 coordinates x, y (and z),
// written (1.5, 2) and (1, 2, 3). The two types share one design and this one file.
//
// Invariants:
// - Cell: {header, x, y, z} as float32 bit patterns (data3 unused and 0 for point2D!).
// - Every computation is done in double precision and rounded to float32 once when stored (the build has
//   no fused multiply-add); zero divisors, infinities and NaN follow IEEE rules and never raise.
// - Equality allows 10 float32 units in the last place; strict-equal is IEEE equality per component, same
//   compares bit patterns.

#include <bit>
#include <cstdint>

#include "core/assert.h"
#include "core/cell.h"

namespace kiv::point {

// --- values ---------------------------------------------------------------------------------------

constexpr bool layout_type(uint32_t t) { return t == TYPE_POINT2D || t == TYPE_POINT3D; }
// 2 for point2D!, 3 for point3D!.
inline uint32_t dimensions(const Cell& p) {
  KIV_ASSERT(layout_type(type_of(p)));
  return type_of(p) == TYPE_POINT2D ? 2 : 3;
}
// Component i: 0 x, 1 y, 2 z.
inline float component(const Cell& p, uint32_t i) {
  KIV_ASSERT(layout_type(type_of(p)) && i < 3);
  return std::bit_cast<float>(i == 0 ? p.data1 : i == 1 ? p.data2 : p.data3);
}
inline void set_component(Cell& p, uint32_t i, float v) {
  KIV_ASSERT(layout_type(type_of(p)) && i < 3);
  (i == 0 ? p.data1 : i == 1 ? p.data2 : p.data3) = std::bit_cast<uint32_t>(v);
}
inline Cell make_value(float x, float y) { return Cell{TYPE_POINT2D, std::bit_cast<uint32_t>(x), std::bit_cast<uint32_t>(y), 0}; }
inline Cell make_value(float x, float y, float z) {
  return Cell{TYPE_POINT3D, std::bit_cast<uint32_t>(x), std::bit_cast<uint32_t>(y), std::bit_cast<uint32_t>(z)};
}
// Makes the cell the point, keeping its other header bits.
Cell* make_in(Cell* c, float x, float y);
Cell* make_in(Cell* c, float x, float y, float z);
Cell* push(float x, float y);
Cell* push(float x, float y, float z);
// The component a word names, ignoring case: 1 for x, 2 for y, 3 for z (only when dims is 3), else 0.
uint32_t field_index(const Cell& word, uint32_t dims);

// --- arithmetic -----------------------------------------------------------------------------------

// Argument 0 (a point) op argument 1 by the shared operator codes; the result replaces argument 0. The
// bitwise codes raise script cannot-use.
void do_math(int op);
// Argument 0 a number, argument 1 a point: the operands change roles (an integer minus a point is done as
// the negated point plus the integer). Divide by a point, and a float minus a point, are the callers'
// not-related errors.
void do_math_number_left(int op);

// --- actions --------------------------------------------------------------------------------------

// make and to (the same); `type` is the point type to make.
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

// Registers point2D! and point3D! (start-up).
void init();

}  // namespace kiv::point
