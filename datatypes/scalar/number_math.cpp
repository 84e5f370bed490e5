/*
 * Computes integer and float arithmetic, comparison and rounding, and hands failures back as a
 * status in the result for the caller to act on. Integer work is done in 64 bits and then passes
 * through one range check, which turns a result too wide for 32 bits into a double. Float equality
 * comes in tolerant, exact and bitwise forms, chosen by a comparison code. Rounding reduces the
 * value to a count of scale steps, rounds that count by the chosen mode, and scales back.
 */
#include "datatypes/scalar/number_math.h"

#include <bit>
#include <cmath>
#include <limits>

namespace kiv::number_math {

namespace {

// Held as 64-bit values so that range checks and negations of the limits cannot themselves
// overflow.
constexpr int64_t kMinInt = std::numeric_limits<int32_t>::min();
constexpr int64_t kMaxInt = std::numeric_limits<int32_t>::max();
constexpr double kNearZero = 2.220446049250313e-16;  // 2^-52
constexpr double kQuietNaN = std::numeric_limits<double>::quiet_NaN();

// The argument must be the true result, not a wrapped one: 2147483647 + 1 arrives as 2147483648
// and leaves as a float.
IntegerResult integer_or_float(int64_t exact) {
  IntegerResult result;
  if (exact < kMinInt || exact > kMaxInt) {
    result.is_float = true;
    result.float_value = static_cast<double>(exact);  // one rounding of the exact value
  } else {
    result.value = static_cast<int32_t>(exact);
  }
  return result;
}

IntegerResult failure(MathStatus status) {
  IntegerResult result;
  result.status = status;
  return result;
}

IntegerResult float_result(double value) {
  IntegerResult result;
  result.is_float = true;
  result.float_value = value;
  return result;
}

}  // namespace

IntegerResult integer_math_op(int32_t left, int32_t right, int op, InexactDivision inexact) {
  int64_t a = left;
  int64_t b = right;
  switch (op) {
    case op_add:
      return integer_or_float(a + b);
    case op_subtract:
      return integer_or_float(a - b);
    case op_multiply:
      // The largest magnitude is 2^62, from squaring the smallest integer, so the 64-bit product
      // is exact.
      return integer_or_float(a * b);
    case op_divide:
      if (b == 0) return failure(MathStatus::zero_divide);
      // The 64-bit quotient 2147483648 would pass as a float; this one case is reported as
      // overflow instead, and the remainder below follows the same rule.
      if (a == kMinInt && b == -1) return failure(MathStatus::overflow);
      // 7 / 2 gives 3.5 here, or 3 when inexact results are not to become floats. The integer path
      // truncates toward zero, so -7 / 2 gives -3.
      if (a % b != 0 && inexact == InexactDivision::to_float) {
        return float_result(static_cast<double>(a) / static_cast<double>(b));
      }
      return integer_or_float(a / b);
    case op_remainder:
      if (b == 0) return failure(MathStatus::zero_divide);
      if (a == kMinInt && b == -1) return failure(MathStatus::overflow);
      // The sign follows the dividend: -7 and 3 give -1.
      return integer_or_float(a % b);
    case op_or:
      return integer_or_float(left | right);
    case op_and:
      return integer_or_float(left & right);
    case op_xor:
      return integer_or_float(left ^ right);
    default:
      return failure(MathStatus::bad_operation);
  }
}

IntegerResult integer_power(int32_t base, int32_t exponent) {
  if (exponent >= 0) {
    int64_t result = 1;
    int64_t square = base;
    bool overflow = false;
    // Binary exponentiation: for 3 to the 5th (bits 101) the result takes 3, the square goes
    // through 9 to 81, and 3 * 81 = 243. Both factors are within 32 bits before each
    // multiplication, so the 64-bit products are exact.
    for (uint32_t bits = static_cast<uint32_t>(exponent); bits != 0 && !overflow;) {
      if (bits & 1) {
        result *= square;
        overflow = result < kMinInt || result > kMaxInt;
      }
      bits >>= 1;
      // Squares only while an exponent bit remains. Otherwise 46341 to the power 1 would compute
      // an unneeded square past the limit and wrongly turn into a float.
      if (bits != 0 && !overflow) {
        square *= square;
        overflow = square > kMaxInt;
      }
    }
    if (!overflow) return integer_or_float(result);
  }
  // Reached by overflow and by negative exponents, so 2 to the -1 gives 0.5, and even 1 to the -1
  // is a float.
  return float_result(std::pow(static_cast<double>(base), static_cast<double>(exponent)));
}

IntegerResult integer_negate(int32_t value) {
  // The smallest integer has no positive counterpart; without this test it would come back as a
  // float.
  if (value == kMinInt) return failure(MathStatus::overflow);
  return integer_or_float(-static_cast<int64_t>(value));
}

IntegerResult integer_absolute(int32_t value) {
  if (value == kMinInt) return failure(MathStatus::overflow);
  return integer_or_float(value < 0 ? -static_cast<int64_t>(value) : value);
}

int32_t integer_shift(int32_t data, int32_t bits, bool left, bool logical) {
  // Negative counts shift by nothing. Counts past 31 are answered separately below, because C++
  // leaves such shifts of a 32-bit value undefined.
  if (bits < 0) bits = 0;
  uint32_t pattern = static_cast<uint32_t>(data);
  // Shifts the unsigned pattern, so bits leaving the top are dropped without an overflow report,
  // and 1 shifted by 31 becomes the smallest integer.
  if (left) return bits > 31 ? 0 : static_cast<int32_t>(pattern << bits);
  if (logical) return bits > 31 ? 0 : static_cast<int32_t>(pattern >> bits);
  if (bits > 31) return data < 0 ? -1 : 0;
  // Copies the sign bit in: -8 by 1 gives -4, where the logical shift gives 2147483644.
  return data >> bits;
}

FloatResult float_math_op(double x, double y, int op) {
  FloatResult result;
  switch (op) {
    case op_add:
      result.value = x + y;
      break;
    case op_subtract:
      result.value = x - y;
      break;
    case op_multiply:
      result.value = x * y;
      break;
    case op_divide:
      result.value = x / y;
      break;
    case op_remainder:
      // A zero divisor yields NaN rather than a zero_divide status, unlike the integer remainder.
      if (std::isnan(y) || y == 0.0) result.value = kQuietNaN;
      else if (std::isinf(y)) result.value = std::isfinite(x) ? x : kQuietNaN;
      else result.value = std::fmod(x, y);
      break;
    case op_or:
    case op_and:
    case op_xor:
      result.status = MathStatus::cannot_use;
      break;
    default:
      result.status = MathStatus::bad_operation;
      break;
  }
  return result;
}

bool float_out_of_range_q(double value) {
  // Written so that a NaN, which fails every comparison, counts as out of range.
  return !(value <= 2147483647.0 && value >= -2147483648.0);
}

IntegerResult float_to_integer(double value) {
  // Must precede the cast, which is undefined for NaN or a value out of range. The untruncated
  // value is tested, so 2147483647.5 fails.
  if (float_out_of_range_q(value)) return failure(MathStatus::type_limit);
  return integer_or_float(static_cast<int64_t>(value));
}

int32_t float_truncate_or_min(double value) {
  // Truncates before testing, so 2147483647.5 gives 2147483647. NaN and values out of range give
  // the smallest integer, which a caller cannot tell from a genuine -2147483648.0.
  double truncated = std::trunc(value);
  if (!(truncated <= 2147483647.0 && truncated >= -2147483648.0)) return static_cast<int32_t>(kMinInt);
  return static_cast<int32_t>(truncated);
}

namespace {

// Maps a double's bit pattern to an unsigned integer in the same order as the values.
uint64_t ordered_bits(double value) {
  uint64_t bits = std::bit_cast<uint64_t>(value);
  // Negative patterns grow as the value falls, so they are negated to run downward from the
  // midpoint. Both zeros land on the midpoint itself, and neighbouring doubles differ by 1.
  return (bits >> 63) ? (0 - bits) : (bits | (uint64_t{1} << 63));
}

uint32_t ordered_bits(float value) {
  uint32_t bits = std::bit_cast<uint32_t>(value);
  return (bits >> 31) ? (0 - bits) : (bits | (uint32_t{1} << 31));
}

template <typename Unsigned>
Unsigned distance(Unsigned a, Unsigned b) {
  return a > b ? a - b : b - a;
}

}  // namespace

bool nearly_equal_q(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return false;
  if (a == b) return true;
  // Near zero the step count is useless: 0.1 + 0.2 - 0.3 leaves about 5.6e-17, an enormous number
  // of steps from 0.0, yet counts as equal to it.
  if (std::fabs(a - b) < kNearZero) return true;
  return distance(ordered_bits(a), ordered_bits(b)) <= 10;
}

bool f32_nearly_equal_q(float a, float b) {
  if (std::isnan(a) || std::isnan(b)) return false;
  if (a == b) return true;
  constexpr float kLargest = std::numeric_limits<float>::max();
  if (std::fabs(a) < kLargest && std::fabs(b) < kLargest) {
    return distance(ordered_bits(a), ordered_bits(b)) <= 10;
  }
  // Reached when either side is infinite or the largest float. The window is much wider here:
  // 3.3e38 counts as equal to infinity. Signs are compared first because the masks below discard
  // them.
  uint32_t bits_a = std::bit_cast<uint32_t>(a);
  uint32_t bits_b = std::bit_cast<uint32_t>(b);
  if ((bits_a >> 31) != (bits_b >> 31)) return false;
  return distance(bits_a & 0x7FFFFFFFu, bits_b & 0x7FFFFFFFu) < 0x100000u;
}

int compare_floats(double a, double b, int code) {
  switch (code) {
    case 0:
    case 1:
      // For the equality codes, 1 means only "different"; it does not order the operands.
      return nearly_equal_q(a, b) ? 0 : 1;
    case 2:
      return a == b ? 0 : 1;
    case 9:
      // Compares patterns, so 0.0 and -0.0 differ while a NaN equals an identical NaN. Code 2
      // answers the opposite in both cases.
      return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b) ? 0 : 1;
    case 3:
    case 4:
    case 5:
    case 6:
      // With a NaN the answer depends on the code alone, not on which operand holds it.
      if (std::isnan(a) || std::isnan(b)) return code <= 4 ? 1 : -1;
      return a < b ? -1 : (a > b ? 1 : 0);
    default:
      return -2;
  }
}

RoundMode round_mode_from_refinements(bool even, bool down, bool half_down, bool floor, bool ceiling,
                                      bool half_ceiling) {
  // The order of the tests is the precedence when several flags are set: down with even rounds
  // down. With none set, ties go away from zero.
  if (down) return RoundMode::down;
  if (floor) return RoundMode::floor;
  if (ceiling) return RoundMode::ceiling;
  if (even) return RoundMode::even;
  if (half_down) return RoundMode::half_down;
  if (half_ceiling) return RoundMode::half_ceiling;
  return RoundMode::half_away;
}

namespace {

double round_quotient(double v, RoundMode mode) {
  switch (mode) {
    case RoundMode::down:
      return std::trunc(v);
    case RoundMode::floor:
      return std::floor(v);
    case RoundMode::ceiling:
      return std::ceil(v);
    default:
      break;
  }
  // Rounds the magnitude and restores the sign at the end, so -0.3 becomes -0.0.
  double magnitude = std::fabs(v);
  double toward = std::floor(magnitude);
  // Comparing the fraction avoids adding 0.5 first, which would round 0.49999999999999994 up to 1.
  double fraction = magnitude - toward;  // exact
  double rounded;
  if (fraction < 0.5) {
    rounded = toward;
  } else if (fraction > 0.5) {
    rounded = toward + 1.0;
  } else {
    switch (mode) {
      case RoundMode::even:
        // On a tie, 2.5 gives 2 and 3.5 gives 4.
        rounded = std::fmod(toward, 2.0) == 0.0 ? toward : toward + 1.0;
        break;
      case RoundMode::half_down:
        rounded = toward;
        break;
      case RoundMode::half_ceiling:
        // Ties go toward positive infinity: 2.5 gives 3, -2.5 gives -2.
        rounded = v > 0 ? toward + 1.0 : toward;
        break;
      default:
        rounded = toward + 1.0;
        break;
    }
  }
  return std::copysign(rounded, v);
}

}  // namespace

FloatResult round_float(double value, double scale, RoundMode mode) {
  FloatResult result;
  result.value = value;
  scale = std::fabs(scale);
  // A value this large is already a multiple of the scale as far as doubles can tell.
  if (std::fabs(value) * 0x1p-53 > scale || scale == 0.0 || !std::isfinite(value)) return result;
  double rounded;
  if (scale >= 1.0) {
    rounded = round_quotient(value / scale, mode) * scale;
  } else if (scale >= 0x1p-1021) {
    double reciprocal = 1.0 / scale;
    // Dividing by the reciprocal keeps decimal scales tidy: 0.26 by 0.1 becomes 2.6, then 3, then
    // 3 / 10 = 0.3, whereas 3 * 0.1 would give 0.30000000000000004.
    rounded = round_quotient(value * reciprocal, mode) / reciprocal;
  } else {
    // 1 / scale would overflow: divide by the scale's mantissa and move its exponent to the value.
    int exponent = 0;
    double mantissa = std::frexp(scale, &exponent);
    double reciprocal = 1.0 / mantissa;
    // The early return above limits the value to 2^53 scales, so moving the exponent over cannot
    // overflow.
    rounded = std::ldexp(round_quotient(std::ldexp(value, -exponent) * reciprocal, mode) / reciprocal, exponent);
  }
  // Rounding up can pass the largest double: 1.7e308 to a scale of 1e308 becomes 2e308, which is
  // infinity.
  if (std::isinf(rounded)) result.status = MathStatus::overflow;
  result.value = rounded;
  return result;
}

IntegerResult round_integer(int32_t value, int32_t scale, RoundMode mode) {
  IntegerResult result;
  result.value = value;
  if (value == kMinInt) return result;
  if (scale == kMinInt) return failure(MathStatus::overflow);
  int64_t step = scale < 0 ? -static_cast<int64_t>(scale) : scale;
  if (step == 0) return result;
  bool negative = value < 0;
  int64_t magnitude = negative ? -static_cast<int64_t>(value) : value;
  int64_t rest = magnitude % step;
  if (rest == 0) return result;
  // The candidates are the multiples on either side, as magnitudes: -7 by 5 has 5 and 10, so floor
  // picks 10 for -10 and ceiling picks 5 for -5.
  int64_t toward = magnitude - rest;
  int64_t away = magnitude + (step - rest);
  bool away_fits = away <= kMaxInt;
  bool tie = rest == step - rest;
  bool choose_away;
  switch (mode) {
    case RoundMode::down:
      choose_away = false;
      break;
    case RoundMode::floor:
      if (!away_fits) return failure(MathStatus::overflow);
      choose_away = negative;
      break;
    case RoundMode::ceiling:
      if (!away_fits) return failure(MathStatus::overflow);
      choose_away = !negative;
      break;
    default:
      if (!tie) {
        choose_away = rest > step - rest;
      } else if (mode == RoundMode::even) {
        // Looks at the parity of the step count, not of the result: 15 by 10 is one step, odd, so
        // it goes to 20; 25 is two steps and goes to 20 as well.
        choose_away = (magnitude / step) % 2 != 0;
      } else if (mode == RoundMode::half_down) {
        choose_away = false;
      } else if (mode == RoundMode::half_ceiling) {
        if (!away_fits) return failure(MathStatus::overflow);
        choose_away = !negative;
      } else {
        choose_away = true;
      }
      break;
  }
  // 2147483647 by 10 is nearest to 2147483650, which does not fit.
  if (choose_away && !away_fits) return failure(MathStatus::overflow);
  int64_t chosen = choose_away ? away : toward;
  result.value = static_cast<int32_t>(negative ? -chosen : chosen);
  return result;
}

}  // namespace kiv::number_math
