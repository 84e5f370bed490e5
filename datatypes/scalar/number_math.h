#pragma once
// The pure arithmetic under integer! and float!: operator codes, overflow to float, rounding,
// comparison with tolerance and checked float-to-integer conversion.
//
// Invariants:
// - Integer arithmetic never wraps and has no undefined behaviour: a result outside 32 bits comes
//   back as a float (is_float) holding the exact result rounded once to float64.
// - Nothing raises: failures come back as a MathStatus that the datatypes turn into Kiv errors
//   (zero_divide -> math/zero-divide, overflow -> math/overflow, type_limit -> script/type-limit,
//   cannot_use -> script/cannot-use, bad_operation -> the fatal internal error 101).
// - Operator codes are the shared ones: 0 add, 1 subtract, 2 multiply, 3 divide, 4 remainder,
//   5 or, 6 and, 7 xor.

#include <cstdint>

namespace kiv::number_math {

enum class MathStatus {
  ok,
  zero_divide,
  overflow,
  type_limit,
  cannot_use,
  bad_operation,
};

enum OperatorCode : int {
  op_add = 0,
  op_subtract = 1,
  op_multiply = 2,
  op_divide = 3,
  op_remainder = 4,
  op_or = 5,
  op_and = 6,
  op_xor = 7,
};

struct IntegerResult {
  MathStatus status = MathStatus::ok;
  bool is_float = false;  // the result is float_value: it left 32 bits or a division was inexact
  int32_t value = 0;
  double float_value = 0.0;
};

struct FloatResult {
  MathStatus status = MathStatus::ok;
  double value = 0.0;
};

// How an inexact integer division comes back: as a float (the integer! actions) or truncated
// toward zero (char! division, which has no float result).
enum class InexactDivision { to_float, truncate };

IntegerResult integer_math_op(int32_t left, int32_t right, int op,
                              InexactDivision inexact = InexactDivision::to_float);

// Square-and-multiply on 32 bits; an overflow, or a negative exponent, gives pow() of the two as
// floats instead. 0 ** 0 is 1.
IntegerResult integer_power(int32_t base, int32_t exponent);

// The minimum integer has no negation or absolute value: overflow.
IntegerResult integer_negate(int32_t value);
IntegerResult integer_absolute(int32_t value);

// A negative count counts as 0. Left and logical shifts past 31 bits give 0; an arithmetic right
// shift past 31 bits gives -1 for negative data and 0 otherwise. `left` wins over `logical`.
int32_t integer_shift(int32_t data, int32_t bits, bool left, bool logical);

// Codes 0-3 are plain IEEE operations; 4 is the remainder (a NaN or zero divisor gives NaN, an
// infinite divisor the finite dividend); 5-7 are cannot_use.
FloatResult float_math_op(double x, double y, int op);

// Greater than 2147483647.0, lower than -2147483648.0, NaN or infinite.
bool float_out_of_range_q(double value);
// Truncation toward zero; type_limit when float_out_of_range_q.
IntegerResult float_to_integer(double value);
// Truncation toward zero where an out-of-range value (NaN included) becomes -2147483648, as the
// parity tests of float! want.
int32_t float_truncate_or_min(double value);

// Equal, closer than 2^-52, or at most 10 representable doubles apart; never with a NaN.
bool nearly_equal_q(double a, double b);
// The float32 form used by the point types.
bool f32_nearly_equal_q(float a, float b);

// The comparison of two float values of the same datatype by comparison code: 0 equal and
// 1 not-equal with tolerance (0 when nearly equal, else 1), 2 strict-equal by IEEE equality,
// 9 same by bit pattern, 3-6 by IEEE order with every ordering test against a NaN false.
// Other codes answer -2 and are left to the datatype.
int compare_floats(double a, double b, int code);

enum class RoundMode {
  half_away,     // nearest, ties away from zero (no refinement)
  even,          // nearest, ties to the even neighbour
  down,          // toward zero
  half_down,     // nearest, ties toward zero
  floor,         // toward negative infinity
  ceiling,       // toward positive infinity
  half_ceiling,  // nearest, ties toward positive infinity
};

// The refinements of round in their order of precedence: /down, /floor, /ceiling, then the tie
// rules /even, /half-down, /half-ceiling.
RoundMode round_mode_from_refinements(bool even, bool down, bool half_down, bool floor, bool ceiling,
                                      bool half_ceiling);

// Rounds value to a multiple of scale (a magnitude; the caller picks 1.0, 0.01 for percents, or the
// /to argument). Values too large for the scale to matter, infinities and a zero scale return the
// value; a result that overflows to infinity is overflow.
FloatResult round_float(double value, double scale, RoundMode mode);

// Rounds value to a multiple of |scale| (a zero scale returns the value, the minimum integer is
// returned as it is). overflow when the scale is the minimum integer, or when the multiple away
// from zero does not fit in 32 bits and the mode chooses it or could (/floor, /ceiling, and a tie
// under /half-ceiling).
IntegerResult round_integer(int32_t value, int32_t scale, RoundMode mode);

}  // namespace kiv::number_math
