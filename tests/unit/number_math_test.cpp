/*
 * Exercises 32-bit integer and double arithmetic, conversion, comparison and rounding, mostly
 * through tables whose rows run in a loop. Integer operations that can fail or turn into a float
 * are described by an Expect and checked by expect_result, which looks at the status first and at
 * the number only when success was wanted. Float results are compared directly and exactly, with
 * std::isnan standing in where the answer is NaN. The tests share nothing but constants and these
 * helpers, so they can run in any order.
 */
#include "datatypes/scalar/number_math.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

using namespace kiv::number_math;

// The negative range reaches one further than the positive: -kMin would be 2147483648, one past
// kMax. Many edge rows below rest on this, such as negation, absolute value and division by -1.
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// An expected integer result: status, and either the integer or the float.
struct Expect {
  MathStatus status;
  bool is_float;
  // One double serves both kinds of result, since a double holds every int32_t exactly; is_float
  // tells which member of the result it is compared with.
  double number;
};

constexpr Expect integer(double v) { return {MathStatus::ok, false, v}; }
constexpr Expect floating(double v) { return {MathStatus::ok, true, v}; }
// The false and 0 are fillers that expect_result does not read once the wanted status is an error.
constexpr Expect error(MathStatus s) { return {s, false, 0}; }

void expect_result(const IntegerResult& got, const Expect& want, const char* what) {
  EXPECT_EQ(got.status, want.status) << what;
  // The test is on the wanted status, not the one received. If success was wanted and an error
  // came back, the value checks still run and add their own failures.
  if (want.status != MathStatus::ok) return;
  EXPECT_EQ(got.is_float, want.is_float) << what;
  // Equality is exact, so a NaN in want could never match. The cast back to int32_t is defined
  // only when the truncated number fits, so integer() must be given values in that range.
  if (want.is_float) EXPECT_EQ(got.float_value, want.number) << what;
  else EXPECT_EQ(got.value, static_cast<int32_t>(want.number)) << what;
}

TEST(NumberMathInteger, OperatorCodes) {
  struct Case {
    int32_t left;
    int op;
    int32_t right;
    Expect want;
  };
  // Add, subtract and multiply turn into a float when the exact result leaves the 32-bit range:
  // 65536 * 65536 gives 4294967296.0. An inexact division also gives a float, 7 / 2 being 3.5, yet
  // kMin / -1 is an overflow error rather than 2147483648.0. The remainder takes the sign of the
  // left operand, so -7 by 2 is -1 and 7 by -2 is 1. Its kMin by -1 case reports overflow although
  // the mathematical remainder is 0.
  const Case cases[] = {
      {kMax, op_add, 1, floating(2147483648.0)},
      {kMin, op_subtract, 1, floating(-2147483649.0)},
      {65536, op_multiply, 65536, floating(4294967296.0)},
      {kMin, op_multiply, kMin, floating(4611686018427387904.0)},
      {kMax, op_multiply, kMax, floating(4611686014132420609.0)},  // rounded once from the exact product
      {3, op_subtract, 5, integer(-2)},
      {7, op_divide, 2, floating(3.5)},
      {-6, op_divide, 3, integer(-2)},
      {1, op_divide, 3, floating(1.0 / 3.0)},
      {1, op_divide, 0, error(MathStatus::zero_divide)},
      {kMin, op_divide, -1, error(MathStatus::overflow)},
      {kMin, op_divide, 1, integer(kMin)},
      {-7, op_remainder, 2, integer(-1)},
      {7, op_remainder, -2, integer(1)},
      {5, op_remainder, 0, error(MathStatus::zero_divide)},
      {kMin, op_remainder, -1, error(MathStatus::overflow)},
      {kMin, op_remainder, kMax, integer(-1)},
      {12, op_or, 3, integer(15)},
      {12, op_and, 10, integer(8)},
      {-1, op_xor, 5, integer(-6)},
      {1, 8, 1, error(MathStatus::bad_operation)},
      {1, -1, 1, error(MathStatus::bad_operation)},
  };
  // The rows read left, operator, right, while the function takes left, right, operator.
  for (const Case& c : cases) expect_result(integer_math_op(c.left, c.right, c.op), c.want, "math-op");
  // With truncate an inexact quotient stays an integer and is cut towards zero, so -7 / 2 is -3
  // and not -4.
  expect_result(integer_math_op(7, 2, op_divide, InexactDivision::truncate), integer(3), "truncating division");
  expect_result(integer_math_op(-7, 2, op_divide, InexactDivision::truncate), integer(-3), "truncating division");
}

TEST(NumberMathInteger, Power) {
  struct Case {
    int32_t base;
    int32_t exponent;
    Expect want;
  };
  // The result is an integer only when it fits: 46340 squared is 2147395600, but 46341 squared is
  // 2147488281, past kMax, and becomes a float. The sign matters at the edge, as -2 to the 31st is
  // exactly kMin while 2 to the 31st is one too large. Negative exponents give floats here, and 0
  // to the -1 is infinity with status ok, not a zero-divide error.
  const Case cases[] = {
      {2, 10, integer(1024)},
      {2, 31, floating(2147483648.0)},
      {2, 30, integer(1073741824)},
      {2, -1, floating(0.5)},
      {0, 0, integer(1)},
      {0, -1, floating(kInf)},
      {-1, kMax, integer(-1)},
      {-3, 3, integer(-27)},
      {2, 40, floating(1099511627776.0)},
      {-2, 31, integer(kMin)},
      {-2, 32, floating(4294967296.0)},
      {46341, 2, floating(2147488281.0)},
      {46340, 2, integer(2147395600)},
  };
  for (const Case& c : cases) expect_result(integer_power(c.base, c.exponent), c.want, "power");
}

TEST(NumberMathInteger, NegateAbsoluteAndShift) {
  // Unlike an overflowing add, negating kMin or taking its absolute value is an error and does not
  // become a float.
  expect_result(integer_negate(kMin), error(MathStatus::overflow), "negate");
  expect_result(integer_absolute(kMin), error(MathStatus::overflow), "absolute");
  expect_result(integer_negate(kMax), integer(-kMax), "negate");
  expect_result(integer_absolute(-5), integer(5), "absolute");

  struct Case {
    int32_t data;
    int32_t bits;
    bool left;
    bool logical;
    int32_t want;
  };
  // Counts of 32 or more, undefined for the built-in shift operators, have fixed answers: 0 for
  // left and logical shifts, and copies of the sign bit for arithmetic right shifts, so -8 by 40
  // gives -1. A negative count leaves the data unchanged. The logical shift fills with zeros: -8
  // is 0xFFFFFFF8, and moving it right by 28 leaves 0xF, which is 15.
  const Case cases[] = {
      {1, 40, true, false, 0},   {-8, 2, false, false, -2}, {-8, 40, false, false, -1}, {8, 40, false, false, 0},
      {-8, 28, false, true, 15}, {1, 31, true, false, kMin}, {-8, 32, false, true, 0},  {5, -3, true, false, 5},
      {-8, 1, true, true, -16},  // /left wins
      {kMin, 31, false, false, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(integer_shift(c.data, c.bits, c.left, c.logical), c.want);
}

TEST(NumberMathFloat, OperatorCodes) {
  // Dividing by zero follows IEEE arithmetic and gives infinity or NaN, where the integer
  // operation reports zero_divide.
  EXPECT_EQ(float_math_op(1.0, 0.0, op_divide).value, kInf);
  EXPECT_TRUE(std::isnan(float_math_op(0.0, 0.0, op_divide).value));
  EXPECT_TRUE(std::isnan(float_math_op(5.0, 0.0, op_remainder).value));
  // A finite left operand comes back unchanged when the divisor is infinite; an infinite left
  // operand gives NaN.
  EXPECT_EQ(float_math_op(5.0, kInf, op_remainder).value, 5.0);
  EXPECT_TRUE(std::isnan(float_math_op(kInf, kInf, op_remainder).value));
  EXPECT_TRUE(std::isnan(float_math_op(kInf, 2.0, op_remainder).value));
  EXPECT_TRUE(std::isnan(float_math_op(5.0, kNaN, op_remainder).value));
  EXPECT_EQ(float_math_op(-7.5, 2.0, op_remainder).value, -1.5);
  EXPECT_EQ(float_math_op(0.1, 0.2, op_add).value, 0.1 + 0.2);
  // These operators are known but do not apply to floats, which is a different status from the
  // unknown code 9.
  EXPECT_EQ(float_math_op(1.0, 2.0, op_or).status, MathStatus::cannot_use);
  EXPECT_EQ(float_math_op(1.0, 2.0, op_xor).status, MathStatus::cannot_use);
  EXPECT_EQ(float_math_op(1.0, 2.0, 9).status, MathStatus::bad_operation);
}

TEST(NumberMathFloat, ConversionToInteger) {
  struct Case {
    double value;
    Expect want;
  };
  // Truncation is towards zero, but the limits apply to the value before it is cut: 2147483647.5
  // is refused although its whole part is kMax.
  const Case cases[] = {
      {1.9, integer(1)},
      {-1.9, integer(-1)},
      {2147483647.0, integer(kMax)},
      {-2147483648.0, integer(kMin)},
      {2147483647.5, error(MathStatus::type_limit)},
      {-2147483648.5, error(MathStatus::type_limit)},
      {kNaN, error(MathStatus::type_limit)},
      {kInf, error(MathStatus::type_limit)},
      {-kInf, error(MathStatus::type_limit)},
      {1e300, error(MathStatus::type_limit)},
  };
  for (const Case& c : cases) expect_result(float_to_integer(c.value), c.want, "float to integer");
  EXPECT_TRUE(float_out_of_range_q(kNaN));
  EXPECT_FALSE(float_out_of_range_q(-2147483648.0));

  // This variant cuts first and so accepts 2147483647.9. Everything that does not fit, NaN
  // included, becomes kMin, so a kMin result alone does not tell a failure from a genuine
  // -2147483648.
  EXPECT_EQ(float_truncate_or_min(2.7), 2);
  EXPECT_EQ(float_truncate_or_min(-3.2), -3);
  EXPECT_EQ(float_truncate_or_min(2147483647.9), kMax);
  EXPECT_EQ(float_truncate_or_min(1e10), kMin);
  EXPECT_EQ(float_truncate_or_min(kNaN), kMin);
  EXPECT_EQ(float_truncate_or_min(-kInf), kMin);
}

TEST(NumberMathFloat, NearlyEqual) {
  // Neighbouring positive doubles have consecutive bit patterns, so adding 10 to the pattern gives
  // the value ten representable steps higher.
  double one_plus_10 = std::bit_cast<double>(std::bit_cast<uint64_t>(1.0) + 10);
  double one_plus_11 = std::bit_cast<double>(std::bit_cast<uint64_t>(1.0) + 11);
  // Near 1e10 one step is 2^-19, so ten steps are far wider than 2^-52. These two checks therefore
  // depend on the step count alone.
  double big = 1e10;
  double big_plus_10 = std::bit_cast<double>(std::bit_cast<uint64_t>(big) + 10);
  double big_plus_11 = std::bit_cast<double>(std::bit_cast<uint64_t>(big) + 11);
  EXPECT_TRUE(nearly_equal_q(0.1 + 0.2, 0.3));
  EXPECT_TRUE(nearly_equal_q(1.0, one_plus_10));
  EXPECT_FALSE(nearly_equal_q(1.0, one_plus_11));
  EXPECT_TRUE(nearly_equal_q(1e-17, 2e-17));  // closer than 2^-52, however many doubles apart
  EXPECT_TRUE(nearly_equal_q(big, big_plus_10));
  EXPECT_FALSE(nearly_equal_q(big, big_plus_11));
  // The signs differ and the bit patterns lie far apart, but the distance of 2e-300 is below
  // 2^-52.
  EXPECT_TRUE(nearly_equal_q(1e-300, -1e-300));
  EXPECT_TRUE(nearly_equal_q(0.0, -0.0));
  EXPECT_FALSE(nearly_equal_q(kNaN, kNaN));
  EXPECT_FALSE(nearly_equal_q(kNaN, 1.0));
  EXPECT_TRUE(nearly_equal_q(kInf, kInf));
  EXPECT_FALSE(nearly_equal_q(kInf, -kInf));
  EXPECT_FALSE(nearly_equal_q(1.0, 1.001));

  float f = 1.0f;
  float f_plus_10 = std::bit_cast<float>(std::bit_cast<uint32_t>(f) + 10);
  float f_plus_11 = std::bit_cast<float>(std::bit_cast<uint32_t>(f) + 11);
  EXPECT_TRUE(f32_nearly_equal_q(f, f_plus_10));
  EXPECT_FALSE(f32_nearly_equal_q(f, f_plus_11));
  EXPECT_TRUE(f32_nearly_equal_q(-0.0f, 0.0f));
  EXPECT_FALSE(f32_nearly_equal_q(std::nanf(""), std::nanf("")));
  // Infinity's bit pattern directly follows that of the largest finite float, so the two are one
  // step apart and count as nearly equal.
  EXPECT_TRUE(f32_nearly_equal_q(std::numeric_limits<float>::infinity(), std::numeric_limits<float>::max()));
  EXPECT_FALSE(f32_nearly_equal_q(std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()));
}

TEST(NumberMathFloat, CompareCodes) {
  // Codes 0 and 1 accept nearly equal values, while code 2 tells 0.1 + 0.2 from 0.3. Code 9
  // behaves like a comparison of bit patterns: it separates 0.0 from -0.0 and finds a NaN equal to
  // itself.
  EXPECT_EQ(compare_floats(0.1 + 0.2, 0.3, 0), 0);
  EXPECT_EQ(compare_floats(0.1 + 0.2, 0.3, 1), 0);
  EXPECT_EQ(compare_floats(0.1 + 0.2, 0.3, 2), 1);
  EXPECT_EQ(compare_floats(0.0, -0.0, 2), 0);
  EXPECT_EQ(compare_floats(0.0, -0.0, 9), 1);
  EXPECT_EQ(compare_floats(kNaN, kNaN, 2), 1);
  EXPECT_EQ(compare_floats(kNaN, kNaN, 9), 0);
  EXPECT_EQ(compare_floats(1.0, 2.0, 3), -1);
  EXPECT_EQ(compare_floats(2.0, 2.0, 4), 0);
  EXPECT_EQ(compare_floats(kInf, 1.0, 5), 1);
  // Every ordering test against a NaN answers false: lesser needs < 0, greater needs > 0.
  EXPECT_EQ(compare_floats(kNaN, 1.0, 3), 1);
  EXPECT_EQ(compare_floats(1.0, kNaN, 4), 1);
  EXPECT_EQ(compare_floats(kNaN, 1.0, 5), -1);
  EXPECT_EQ(compare_floats(1.0, kNaN, 6), -1);
  // The unsupported code 12 answers -2, which cannot be mistaken for the ordering results -1, 0
  // and 1.
  EXPECT_EQ(compare_floats(1.0, 1.0, 12), -2);
}

TEST(NumberMathRound, Floats) {
  struct Case {
    double value;
    double scale;
    RoundMode mode;
    double want;
  };
  // The scale is the step to round to: 17 by 5 lies between 15 and 20 and goes to the nearer 15.
  // Modes with half in their name differ only on ties, and even picks the even multiple, so 2.5
  // gives 2 but 3.5 gives 4. down, floor and ceiling ignore which neighbour is nearer.
  const Case cases[] = {
      {2.5, 1.0, RoundMode::half_away, 3.0},     {2.5, 1.0, RoundMode::even, 2.0},
      {3.5, 1.0, RoundMode::even, 4.0},          {-2.5, 1.0, RoundMode::half_away, -3.0},
      {2.5, 1.0, RoundMode::half_down, 2.0},     {-2.5, 1.0, RoundMode::half_ceiling, -2.0},
      {2.5, 1.0, RoundMode::half_ceiling, 3.0},  {-2.5, 1.0, RoundMode::half_down, -2.0},
      {2.4, 1.0, RoundMode::half_away, 2.0},     {2.6, 1.0, RoundMode::half_down, 3.0},
      {-2.7, 1.0, RoundMode::down, -2.0},        {-2.2, 1.0, RoundMode::floor, -3.0},
      {-2.7, 1.0, RoundMode::ceiling, -2.0},     {2.2, 1.0, RoundMode::ceiling, 3.0},
      {3.14159, 0.01, RoundMode::half_away, 3.14}, {12.5, 1.0, RoundMode::half_away, 13.0},
      {17.0, 5.0, RoundMode::half_away, 15.0},   {0.5, 0.01, RoundMode::half_away, 0.5},
      {1e300, 1.0, RoundMode::half_away, 1e300},  // far past the scale: unchanged
      {7.25, 0.0, RoundMode::half_away, 7.25},    // a zero scale changes nothing
      {kInf, 1.0, RoundMode::floor, kInf},
  };
  for (const Case& c : cases) {
    FloatResult r = round_float(c.value, c.scale, c.mode);
    EXPECT_EQ(r.status, MathStatus::ok) << c.value;
    EXPECT_EQ(r.value, c.want) << c.value << " scale " << c.scale;
  }
  // A scale below 2^-1021, whose reciprocal would overflow.
  EXPECT_EQ(round_float(std::ldexp(2.5, -1040), std::ldexp(1.0, -1040), RoundMode::half_away).value,
            std::ldexp(3.0, -1040));
  EXPECT_EQ(round_float(std::ldexp(2.5, -1040), std::ldexp(1.0, -1040), RoundMode::even).value,
            std::ldexp(2.0, -1040));
  EXPECT_TRUE(std::isnan(round_float(kNaN, 1.0, RoundMode::even).value));
  // 1.7 steps round to 2, and 2e308 exceeds the largest double. An infinite input, by contrast,
  // passes through with status ok.
  EXPECT_EQ(round_float(1.7e308, 1e308, RoundMode::half_away).status, MathStatus::overflow);
  // The result is -0.0, which compares equal to 0.0, so only the sign bit shows that the sign was
  // kept.
  EXPECT_TRUE(std::signbit(round_float(-0.4, 1.0, RoundMode::half_away).value));
}

TEST(NumberMathRound, Integers) {
  struct Case {
    int32_t value;
    int32_t scale;
    RoundMode mode;
    Expect want;
  };
  // The sign of the scale is ignored and a zero scale leaves the value alone. On a tie, even looks
  // at the multiple: 15 and 25 by 10 both give 20. Near the limits, kMax by 10 lies between
  // 2147483640 and 2147483650. The second does not fit, so half_away overflows while down
  // succeeds, and so does half_down for the tie at 2147483645. At the negative end, half_away
  // returns kMin itself where the nearest multiple, -2147483650, does not fit.
  const Case cases[] = {
      {17, 5, RoundMode::half_away, integer(15)},
      {18, 5, RoundMode::half_away, integer(20)},
      {-17, 5, RoundMode::half_away, integer(-15)},
      {15, 10, RoundMode::half_away, integer(20)},
      {15, 10, RoundMode::even, integer(20)},
      {25, 10, RoundMode::even, integer(20)},
      {15, 10, RoundMode::half_down, integer(10)},
      {-15, 10, RoundMode::half_ceiling, integer(-10)},
      {15, 10, RoundMode::half_ceiling, integer(20)},
      {-11, 5, RoundMode::floor, integer(-15)},
      {-11, 5, RoundMode::ceiling, integer(-10)},
      {-19, 10, RoundMode::down, integer(-10)},
      {17, -5, RoundMode::half_away, integer(15)},
      {7, 0, RoundMode::half_away, integer(7)},
      {20, 5, RoundMode::floor, integer(20)},
      {kMin, 10, RoundMode::half_away, integer(kMin)},
      {kMin, kMin, RoundMode::half_away, integer(kMin)},
      {5, kMin, RoundMode::half_away, error(MathStatus::overflow)},
      {kMax, 10, RoundMode::floor, error(MathStatus::overflow)},  // away does not fit, even unchosen
      {kMax, 10, RoundMode::half_away, error(MathStatus::overflow)},
      {kMax, 10, RoundMode::down, integer(2147483640)},
      {2147483641, 10, RoundMode::half_away, integer(2147483640)},
      {-2147483645, 10, RoundMode::ceiling, error(MathStatus::overflow)},
      {2147483645, 10, RoundMode::half_down, integer(2147483640)},
      {2147483645, 10, RoundMode::half_ceiling, error(MathStatus::overflow)},
  };
  for (const Case& c : cases) expect_result(round_integer(c.value, c.scale, c.mode), c.want, "round");
}

TEST(NumberMathRound, RefinementPrecedence) {
  // Each call from the second on clears the flag that won the call before, which exposes the next
  // in rank. By argument position the order is second, fourth, fifth, first, third, sixth; with
  // none set the mode is half_away.
  EXPECT_EQ(round_mode_from_refinements(false, false, false, false, false, false), RoundMode::half_away);
  EXPECT_EQ(round_mode_from_refinements(true, true, false, true, true, false), RoundMode::down);
  EXPECT_EQ(round_mode_from_refinements(true, false, true, true, true, true), RoundMode::floor);
  EXPECT_EQ(round_mode_from_refinements(true, false, true, false, true, true), RoundMode::ceiling);
  EXPECT_EQ(round_mode_from_refinements(true, false, true, false, false, true), RoundMode::even);
  EXPECT_EQ(round_mode_from_refinements(false, false, true, false, false, true), RoundMode::half_down);
  EXPECT_EQ(round_mode_from_refinements(false, false, false, false, false, true), RoundMode::half_ceiling);
}

}  // namespace
