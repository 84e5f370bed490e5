#pragma once
// float! (type id 12, no parent): the language's 64-bit IEEE number.
//
// Invariants:
// - Cell: {header, unused, low 32 bits, high 32 bits} of the double. percent! (the fraction, 50% is 0.5)
//   and time! (seconds) have the same layout, so the arithmetic here reads and writes them too.
// - Arithmetic runs with the IEEE defaults (round to nearest, exceptions masked): a division by zero gives
//   an infinity or a NaN and never an error; every special value propagates.
// - Equality has a tolerance (equal when at most 10 representable doubles apart, or closer than 2^-52);
//   strict-equal is IEEE equality and same compares bit patterns.
// - Actions whose result has the operand's own kind change argument 0 in place (header bits other than
//   the type, such as the new-line mark, are kept).

#include <bit>
#include <cstdint>

#include "core/assert.h"
#include "core/cell.h"
#include "datatypes/scalar/number_math.h"

namespace kiv::float_ {

inline constexpr double quiet_nan = std::bit_cast<double>(uint64_t{0x7FF8000000000000});
inline constexpr double infinity = std::bit_cast<double>(uint64_t{0x7FF0000000000000});
inline constexpr double largest = std::bit_cast<double>(uint64_t{0x7FEFFFFFFFFFFFFF});
inline constexpr double almost_half = 0.49999999999999994;  // the largest double below one half

// Set from system/options/float/full?; nothing reads it.
extern bool full_support_q;

// --- values ---------------------------------------------------------------------------------------

// float! and its layout kin (percent!, time!).
constexpr bool layout_type(uint32_t t) { return t == TYPE_FLOAT || t == TYPE_PERCENT || t == TYPE_TIME; }
inline double value(const Cell& c) {
  KIV_ASSERT(layout_type(type_of(c)));
  return std::bit_cast<double>(static_cast<uint64_t>(c.data3) << 32 | c.data2);
}
// Stores v, keeping the header as it is.
inline void set_value(Cell& c, double v) {
  KIV_ASSERT(layout_type(type_of(c)));
  auto bits = std::bit_cast<uint64_t>(v);
  c.data2 = static_cast<uint32_t>(bits);
  c.data3 = static_cast<uint32_t>(bits >> 32);
}
inline double get(const Cell* c) { return value(*c); }
// Makes the cell a number of `type` (float! or one of its layout kin) holding v, keeping the other
// header bits.
Cell* make_at(Cell* c, double v, uint32_t type = TYPE_FLOAT);
// Argument 0 of the current frame becomes the float! v.
Cell* set_result(double v);
// A new float! at the tail of a block value (the block cell must stay put: on the stack or rooted).
Cell* append_new(Cell* block, double v);
// Pushes a float! from its two 32-bit halves (compiled literals) or from a double.
Cell* push(uint32_t low, uint32_t high);
Cell* push_double(double v);

inline double abs(double v) { return std::bit_cast<double>(std::bit_cast<uint64_t>(v) & ~(uint64_t{1} << 63)); }
// Adds the largest double below one half: truncating the sum rounds a coordinate half up without
// carrying a value just below one half over to 1.
inline double add_almost_half(double v) { return v + almost_half; }

inline bool is_nan_q(double v) {
  uint64_t bits = std::bit_cast<uint64_t>(v);
  return (bits & 0x7FF0000000000000) == 0x7FF0000000000000 && (bits & 0x000FFFFFFFFFFFFF) != 0;
}
inline bool not_finite_q(double v) { return (std::bit_cast<uint64_t>(v) & 0x7FF0000000000000) == 0x7FF0000000000000; }
inline bool f32_nan_q(float v) { return v != v; }
using number_math::f32_nearly_equal_q;
using number_math::nearly_equal_q;

// Up to 8 bytes from the binary's index as a big-endian bit pattern; fewer bytes fill the low end.
double from_binary(const Cell* binary);
// [mantissa exponent] of integer! or float! items: mantissa * 10 ** trunc(exponent). Raises script
// bad-to-arg (target type, block) for another length and (float!, item) for another item type.
double from_block(const Cell* block, uint32_t target_type);
// A random double between 0 and x, from the secure source when asked.
double random_double(double x, bool secure);

// --- arithmetic -----------------------------------------------------------------------------------

// Operator codes 0-4 as IEEE operations (see number_math::float_math_op); 5-7 raise script cannot-use.
double math_op(double x, double y, int op);
// Arguments 0 and 1 of the current frame: the first is float!, percent!, time! or integer!; the result
// replaces argument 0 with the type the promotion rules give.
void do_math(int op);
// The comparison of a number `a` of datatype `a_type` (integer! converted, or a float-layout type) with
// `other`: -1, 0 or 1, or -2 when the two cannot be compared.
int32_t compare_number(double a, uint32_t a_type, const Cell* other, int32_t op);

// --- actions --------------------------------------------------------------------------------------

// make and to (the same): the target type is float! or percent!.
Cell* make(Cell* proto, Cell* spec, uint32_t type);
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

// Registers float! (start-up, after triple!).
void init();

}  // namespace kiv::float_
