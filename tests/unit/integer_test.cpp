/*
 * Tests integer! from outside, mainly by calling its registered actions through call_action and
 * comparing the result cell or the name of the raised error. Most tests are tables of named cases,
 * run under SCOPED_TRACE so that a failure names its case. Three kinds of outcome recur: a result
 * that stays integer!, one that turns into a float-layout type because it is inexact or out of
 * range, and an error. Some helpers, such as integer::math_op and the comparison entry points, are
 * also called directly. Text, binary and block operands live on the runtime stack, so their cells
 * must be used before it is reset.
 */
#include "datatypes/scalar/integer.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "core/datatype.h"
#include "core/random.h"
#include "number_test_support.h"

namespace {

using namespace kiv;
using namespace kiv::testing;

constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

// What a test expects of a number result: its type and value (float-layout results by bit pattern).
struct Number {
  uint32_t type;
  double value;
};

// A double holds each 32-bit integer exactly, so one value field serves both kinds of result.
Number int_result(int32_t v) { return {TYPE_INTEGER, static_cast<double>(v)}; }
Number float_result(double v, uint32_t type = TYPE_FLOAT) { return {type, v}; }

// The ASSERT leaves only this helper, not the calling test, so the remaining cases of a table
// still run. Comparing bit patterns tells 0.0 from -0.0 and allows no rounding error.
void expect_number(const Cell& c, const Number& n) {
  ASSERT_EQ(type_of(c), n.type);
  if (n.type == TYPE_INTEGER) {
    EXPECT_EQ(static_cast<int32_t>(c.data2), static_cast<int32_t>(n.value));
  } else {
    EXPECT_EQ(bits_of(c), std::bit_cast<uint64_t>(n.value)) << double_of(c) << " vs " << n.value;
  }
}

using IntegerActions = NumberTest;

TEST_F(IntegerActions, ArithmeticOverflowsAndInexactDivisionsGiveFloats) {
  struct Case {
    const char* name;
    uint32_t slot;
    Cell left, right;
    Number result;
  };
  // Out-of-range results of add, subtract and multiply become floats. Division stays integer! only
  // when it is exact: -6 / 3 is -2, but 7 / 2 is 3.5. A remainder takes the sign of the left
  // operand. A char! counts as its code, so 1 + 'A' is 66, while a percent! gives a plain float!
  // and a time! keeps its own type. The square of the maximum needs 62 bits, so the expected value
  // is the exact product rounded once to a double.
  const Case cases[] = {
      {"max + 1", action::add, int_cell(kMax), int_cell(1), float_result(2147483648.0)},
      {"min - 1", action::subtract, int_cell(kMin), int_cell(1), float_result(-2147483649.0)},
      {"65536 * 65536", action::multiply, int_cell(65536), int_cell(65536), float_result(4294967296.0)},
      {"min * -1", action::multiply, int_cell(kMin), int_cell(-1), float_result(2147483648.0)},
      {"max * max rounds once", action::multiply, int_cell(kMax), int_cell(kMax), float_result(4611686014132420609.0)},
      {"in range stays integer", action::add, int_cell(-5), int_cell(3), int_result(-2)},
      {"7 / 2", action::divide, int_cell(7), int_cell(2), float_result(3.5)},
      {"-6 / 3", action::divide, int_cell(-6), int_cell(3), int_result(-2)},
      {"6 / 2", action::divide, int_cell(6), int_cell(2), int_result(3)},
      {"1 / 3", action::divide, int_cell(1), int_cell(3), float_result(1.0 / 3.0)},
      {"-7 % 2", action::remainder, int_cell(-7), int_cell(2), int_result(-1)},
      {"7 % -2", action::remainder, int_cell(7), int_cell(-2), int_result(1)},
      {"min % 2", action::remainder, int_cell(kMin), int_cell(2), int_result(0)},
      {"5 and 3", action::and_, int_cell(5), int_cell(3), int_result(1)},
      {"5 or 3", action::or_, int_cell(5), int_cell(3), int_result(7)},
      {"5 xor 3", action::xor_, int_cell(5), int_cell(3), int_result(6)},
      {"-1 and max", action::and_, int_cell(-1), int_cell(kMax), int_result(kMax)},
      {"char operand", action::add, int_cell(1), char_cell('A'), int_result(66)},
      {"float operand", action::add, int_cell(1), float_cell(0.5), float_result(1.5)},
      {"10 * 50%", action::multiply, int_cell(10), percent_cell(0.5), float_result(5.0)},
      {"time operand", action::add, int_cell(60), time_cell(1.5), float_result(61.5, TYPE_TIME)},
      {"1 / 0.0", action::divide, int_cell(1), float_cell(0.0), float_result(std::numeric_limits<double>::infinity())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_number(call_action(c.slot, {c.left, c.right}).value, c.result);
  }
}

TEST_F(IntegerActions, ArithmeticErrors) {
  struct Case {
    const char* name;
    uint32_t slot;
    Cell left, right;
    const char* error;
  };
  // Dividing the minimum by -1 would give 2147483648 and is an error here, although multiplying
  // the same two numbers gives a float. The remainder raises too, even though its mathematical
  // value is 0. The error names separate three groups: types that integers do not calculate with,
  // types that do but not in this order or operation, and bit operations on fractional types.
  const Case cases[] = {
      {"1 / 0", action::divide, int_cell(1), int_cell(0), "math/zero-divide"},
      {"5 % 0", action::remainder, int_cell(5), int_cell(0), "math/zero-divide"},
      {"min / -1", action::divide, int_cell(kMin), int_cell(-1), "math/overflow"},
      {"min % -1", action::remainder, int_cell(kMin), int_cell(-1), "math/overflow"},
      {"char zero divisor", action::divide, int_cell(1), char_cell(0), "math/zero-divide"},
      {"string operand", action::add, int_cell(1), bare_cell(TYPE_STRING), "script/invalid-type"},
      {"none operand", action::add, int_cell(1), bare_cell(TYPE_NONE), "script/invalid-type"},
      {"divided by a pair", action::divide, int_cell(5), bare_cell(TYPE_PAIR), "script/not-related"},
      {"divided by a point", action::divide, int_cell(5), bare_cell(TYPE_POINT2D), "script/not-related"},
      {"minus a tuple", action::subtract, int_cell(5), bare_cell(TYPE_TUPLE), "script/not-related"},
      {"divided by a tuple", action::divide, int_cell(5), bare_cell(TYPE_TUPLE), "script/not-related"},
      {"times a date", action::multiply, int_cell(5), bare_cell(TYPE_DATE), "script/not-related"},
      {"bits with a float", action::and_, int_cell(5), float_cell(1.0), "script/cannot-use"},
      {"bits with a percent", action::xor_, int_cell(5), percent_cell(1.0), "script/cannot-use"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of([&] { call_action(c.slot, {c.left, c.right}); }), c.error);
  }
}

TEST_F(IntegerActions, MathOpWithoutResultCellTruncates) {
  // Operation 3 is division. Without a result cell there is nowhere to put a float, so the
  // quotient is cut toward zero, and a sum out of range gives 0.
  EXPECT_EQ(integer::math_op(7, 2, 3, nullptr), 3);
  EXPECT_EQ(integer::math_op(-7, 2, 3, nullptr), -3);
  EXPECT_EQ(integer::math_op(kMax, 1, 0, nullptr), 0);
  // A result cell keeps its type (char! arithmetic passes its own cell) unless the result leaves 32 bits.
  Cell c = char_cell('a');
  EXPECT_EQ(integer::math_op(97, 2, 2, &c), 194);
  EXPECT_EQ(type_of(c), TYPE_CHAR);
  EXPECT_EQ(c.data2, 194u);
  // A zero divisor raises even when no result cell is given.
  EXPECT_EQ(error_of([] { integer::math_op(1, 0, 4, nullptr); }), "math/zero-divide");
}

TEST_F(IntegerActions, UnaryActions) {
  expect_number(call_action(action::negate, {int_cell(5)}).value, int_result(-5));
  // The maximum can be negated, but the minimum cannot, since its positive counterpart is one past
  // the maximum; negate and absolute both raise overflow for it below.
  expect_number(call_action(action::negate, {int_cell(kMax)}).value, int_result(-kMax));
  expect_number(call_action(action::absolute, {int_cell(-7)}).value, int_result(7));
  expect_number(call_action(action::complement, {int_cell(0)}).value, int_result(-1));
  expect_number(call_action(action::complement, {int_cell(kMax)}).value, int_result(kMin));
  EXPECT_EQ(error_of([] { call_action(action::negate, {int_cell(kMin)}); }), "math/overflow");
  EXPECT_EQ(error_of([] { call_action(action::absolute, {int_cell(kMin)}); }), "math/overflow");
  // The temporary array lives until the end of the full expression, so the pointer is valid during
  // the call.
  EXPECT_TRUE(integer::even_q(std::array<Cell, 1>{int_cell(-4)}.data()));
  EXPECT_TRUE(integer::odd_q(std::array<Cell, 1>{int_cell(kMax)}.data()));
  // The minimum is even, and its sign must not disturb the test of the lowest bit.
  EXPECT_FALSE(integer::odd_q(std::array<Cell, 1>{int_cell(kMin)}.data()));
  EXPECT_EQ(integer::sign(-9), -1);
  EXPECT_EQ(integer::sign(0), 0);
  EXPECT_EQ(integer::sign(kMax), 1);
}

TEST_F(IntegerActions, Power) {
  struct Case {
    const char* name;
    Cell base, exponent;
    Number result;
  };
  // The integer range is not symmetric: -2 ** 31 is exactly the minimum and stays integer!, while
  // 2 ** 31 is one too large and becomes a float. A negative exponent gives a float, as does a
  // float exponent.
  const Case cases[] = {
      {"2 ** 10", int_cell(2), int_cell(10), int_result(1024)},
      {"0 ** 0", int_cell(0), int_cell(0), int_result(1)},
      {"-2 ** 31 fits", int_cell(-2), int_cell(31), int_result(kMin)},
      {"2 ** 31 overflows", int_cell(2), int_cell(31), float_result(2147483648.0)},
      {"2 ** 40 overflows while squaring", int_cell(2), int_cell(40), float_result(1099511627776.0)},
      {"-3 ** 3", int_cell(-3), int_cell(3), int_result(-27)},
      {"2 ** -1", int_cell(2), int_cell(-1), float_result(0.5)},
      {"2 ** 0.5", int_cell(2), float_cell(0.5), float_result(std::sqrt(2.0))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_number(call_action(action::power, {c.base, c.exponent}).value, c.result);
  }
  // Only the exponent's type is wrong here; percent! is refused although multiplication accepts
  // it.
  EXPECT_EQ(error_of([] { call_action(action::power, {int_cell(2), percent_cell(0.5)}); }), "script/expect-arg");
  EXPECT_EQ(error_of([] { call_action(action::power, {int_cell(2), bare_cell(TYPE_NONE)}); }), "script/expect-arg");
}

// round's refinements in order: /to /even /down /half-down /floor /ceiling /half-ceiling.
enum RoundFlag { to_ = 1, even = 2, down = 4, half_down = 8, floor_ = 16, ceiling = 32, half_ceiling = 64 };

// Builds the refinement list for round from a set of flags. The scale is passed on only together
// with to_; without that flag it is ignored.
Outcome call_round(const Cell& value, int flags, const Cell& scale = int_cell(1)) {
  // One entry for each refinement, in the order of the flags; -1 means not used.
  std::vector<int32_t> refinements(7, -1);
  // /to's scale is argument 1; a refinement without arguments gets the index its argument would have.
  for (int i = 0; i < 7; ++i)
    if (flags & (1 << i)) refinements[static_cast<size_t>(i)] = i == 0 ? 1 : ((flags & to_) ? 2 : 1);
  if (flags & to_) return call_action(action::round, {value, scale}, refinements);
  return call_action(action::round, {value}, refinements);
}

TEST_F(IntegerActions, RoundModes) {
  struct Case {
    int32_t value;
    int flags;
    Cell scale;
    Number result;
  };
  // By default a half goes away from zero, so 15 to 10 gives 20. With even, both 15 and 25 give
  // 20, the even multiple; half_down gives 10, and half_ceiling turns -15 into -10. floor_ and
  // ceiling go by value and not by size: -11 to 5 becomes -15 or -10. A scale of 0 leaves the
  // value alone, and a float scale gives a float result: 7 / 2.0 is 3.5, which rounds to 4 and
  // gives 8.0. The minimum stays integer! even with a float scale.
  const Case cases[] = {
      {17, to_, int_cell(5), int_result(15)},
      {18, to_, int_cell(5), int_result(20)},
      {-17, to_, int_cell(5), int_result(-15)},
      {15, to_, int_cell(10), int_result(20)},
      {15, to_ | even, int_cell(10), int_result(20)},
      {25, to_ | even, int_cell(10), int_result(20)},
      {15, to_ | half_down, int_cell(10), int_result(10)},
      {-15, to_ | half_ceiling, int_cell(10), int_result(-10)},
      {15, to_ | half_ceiling, int_cell(10), int_result(20)},
      {-11, to_ | floor_, int_cell(5), int_result(-15)},
      {-11, to_ | ceiling, int_cell(5), int_result(-10)},
      {-19, to_ | down, int_cell(10), int_result(-10)},
      {19, to_ | down | ceiling, int_cell(10), int_result(10)},  // /down takes precedence
      {17, to_, int_cell(-5), int_result(15)},                   // the scale's magnitude counts
      {7, to_, int_cell(0), int_result(7)},
      {7, 0, int_cell(1), int_result(7)},
      {kMin, to_, int_cell(kMin), int_result(kMin)},  // the minimum comes back before the scale is read
      {kMin, to_, float_cell(0.5), int_result(kMin)},
      {7, to_, float_cell(0.5), float_result(7.0)},
      {7, to_, float_cell(2.0), float_result(8.0)},
      {kMax, to_ | down, int_cell(10), int_result(2147483640)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.value) + " flags " + std::to_string(c.flags));
    expect_number(call_round(int_cell(c.value), c.flags, c.scale).value, c.result);
  }
}

TEST_F(IntegerActions, RoundErrors) {
  struct Case {
    int32_t value;
    int flags;
    Cell scale;
    const char* error;
  };
  // The maximum lies between 2147483640 and 2147483650, and the upper multiple does not fit. That
  // raises an error even with floor_, but not with down, which gives 2147483640 in the table
  // above. kMax - 4 is 2147483643, so ceiling needs the same upper multiple. A scale equal to the
  // minimum fails because its magnitude does not fit in 32 bits.
  const Case cases[] = {
      {kMax, to_, int_cell(10), "math/overflow"},               // away chosen and past the range
      {kMax, to_ | floor_, int_cell(10), "math/overflow"},      // away does not fit, though toward is chosen
      {kMax - 4, to_ | ceiling, int_cell(10), "math/overflow"},
      {7, to_, int_cell(kMin), "math/overflow"},
      {7, to_, bare_cell(TYPE_MONEY), "script/not-related"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.value) + " flags " + std::to_string(c.flags));
    EXPECT_EQ(error_of([&] { call_round(int_cell(c.value), c.flags, c.scale); }), c.error);
  }
}

TEST_F(IntegerActions, CompareByCode) {
  struct Case {
    const char* name;
    Cell left, right;
    int32_t op;
    bool holds;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The codes used here are 0 for =, 1 for <>, 2 for ==, 3 for <, 4 for <=, 5 for >, 6 for >=, 9
  // for same? and 12 for the equality used by find. Plain equality ignores the type and forgives a
  // difference of one ulp; codes 2, 9 and 12 also want the same type. Ordering against NaN is
  // false in both directions.
  const Case cases[] = {
      {"1 = 1.0", int_cell(1), float_cell(1.0), 0, true},
      {"1 == 1.0", int_cell(1), float_cell(1.0), 2, false},
      {"1 == 1", int_cell(1), int_cell(1), 2, true},
      {"65 = #\"A\"", int_cell(65), char_cell('A'), 0, true},
      {"65 == #\"A\"", int_cell(65), char_cell('A'), 2, false},
      {"find equality with a char", int_cell(65), char_cell('A'), 12, false},
      {"find equality with an integer", int_cell(65), int_cell(65), 12, true},
      {"same? 1 1.0", int_cell(1), float_cell(1.0), 9, false},
      {"1 <> 2", int_cell(1), int_cell(2), 1, true},
      {"min < max", int_cell(kMin), int_cell(kMax), 3, true},
      {"max > min", int_cell(kMax), int_cell(kMin), 5, true},
      {"2 <= 2", int_cell(2), int_cell(2), 4, true},
      {"2 >= 2.5", int_cell(2), float_cell(2.5), 6, false},
      {"1 < 1.5", int_cell(1), float_cell(1.5), 3, true},
      {"tolerance: 1 = 1 + ulp", int_cell(1), float_cell(std::nextafter(1.0, 2.0)), 0, true},
      {"1 = 100%", int_cell(1), percent_cell(1.0), 0, true},
      {"1 < NaN", int_cell(1), float_cell(nan), 3, false},
      {"1 > NaN", int_cell(1), float_cell(nan), 5, false},
      {"1 = \"a\"", int_cell(1), bare_cell(TYPE_STRING), 0, false},
      {"1 <> \"a\"", int_cell(1), bare_cell(TYPE_STRING), 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The comparison takes pointers to cells that are not const, so the constant table entries are
    // copied first.
    Cell a = c.left, b = c.right;
    EXPECT_EQ(actions::compare(&a, &b, c.op), c.holds);
  }
  // Against an unrelated type, equality simply answers, as the two string cases above show, but an
  // ordering has no answer and raises. The direct call reports the same mismatch as -2 and leaves
  // raising to its caller.
  Cell one = int_cell(1), text = bare_cell(TYPE_STRING);
  EXPECT_EQ(error_of([&] { actions::compare(&one, &text, 3); }), "script/invalid-compare");
  EXPECT_EQ(actions::compare_direct(&one, &text, 0), -2);
}

TEST_F(IntegerActions, FormAndMold) {
  struct Case {
    int32_t value;
    const char* text;
  };
  // The minimum is the awkward one, because its digits cannot be taken from a negated 32-bit
  // value.
  const Case cases[] = {{0, "0"}, {kMin, "-2147483648"}, {kMax, "2147483647"}, {-5, "-5"}, {1000000, "1000000"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(std::string(integer::to_text(c.value)), c.text);
    EXPECT_EQ(call_action(action::form, {int_cell(c.value)}).text, c.text);
    EXPECT_EQ(call_action(action::mold, {int_cell(c.value)}).text, c.text);
    Cell v = int_cell(c.value);
    // The text must be added after what the buffer already holds, which is why it starts with "x".
    Cell* buffer = stack::push(string::make(4));
    string::append_ascii(buffer, "x");
    // The return value is the given budget less the characters written: the minimum takes 11
    // characters, so 100 becomes 89.
    EXPECT_EQ(integer::form(&v, buffer, nullptr, 100), 100 - static_cast<int32_t>(std::strlen(c.text)));
    EXPECT_EQ(string::to_utf8(*buffer), std::string("x") + c.text);
  }
}

TEST_F(IntegerActions, ToFromNumbersAndText) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    // A function and not a ready cell, because text and binary specs are pushed on the stack,
    // which is reset after each case.
    std::function<Cell()> spec;
    int32_t value;
  };
  // Floats are cut toward zero, so -1.9 gives -1, but times are rounded with halves going up: 1.5
  // gives 2 and -1.5 gives -1. Apostrophes between digits are skipped. A binary is read from its
  // index, high byte first, using at most four bytes: 01 02 03 04 is 16909060, and FF FF FF FE
  // with a fifth byte is -2. Shorter data is not sign-extended, so a single FF is 255. A binary
  // with nothing left to read gives 0.
  const Case cases[] = {
      {"integer", [] { return int_cell(-3); }, -3},
      {"char", [] { return char_cell(0x10FFFF); }, 0x10FFFF},
      {"1.9", [] { return float_cell(1.9); }, 1},
      {"-1.9", [] { return float_cell(-1.9); }, -1},
      {"-2147483648.0", [] { return float_cell(-2147483648.0); }, kMin},
      {"2147483647.0", [] { return float_cell(2147483647.0); }, kMax},
      {"50%", [] { return percent_cell(0.5); }, 0},
      {"1.5 seconds", [] { return time_cell(1.5); }, 2},
      {"-1 second", [] { return time_cell(-1.0); }, -1},
      {"-1.5 seconds", [] { return time_cell(-1.5); }, -1},
      {"12'345", [] { return *push_string("12'345"); }, 12345},
      {"-2147483648 text", [] { return *push_string("-2147483648"); }, kMin},
      {"+7 text", [] { return *push_string("+7"); }, 7},
      {"text from its index", [] { return *push_string("x42", 1); }, 42},
      {"file! text", [] {
         Cell* s = push_string("99");
         s->header = TYPE_FILE;
         return *s;
       }, 99},
      {"2-byte units", [] { return *push_wide_string("7'5", 2); }, 75},
      {"4-byte units", [] { return *push_wide_string("-12", 4); }, -12},
      {"binary 01020304", [] { return *push_binary({1, 2, 3, 4}); }, 16909060},
      {"binary FF", [] { return *push_binary({0xFF}); }, 255},
      {"binary of 5 bytes takes 4", [] { return *push_binary({0xFF, 0xFF, 0xFF, 0xFE, 0x12}); }, -2},
      {"binary from its index", [] { return *push_binary({9, 0, 1}, 1); }, 1},
      {"empty binary", [] { return *push_binary({}); }, 0},
      {"binary index past its tail", [] { return *push_binary({1, 2}, 9); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Cell proto = type_cell(TYPE_INTEGER);
    Cell spec = c.spec();
    Cell* result = actions::to_direct(&proto, &spec);
    ASSERT_EQ(type_of(*result), TYPE_INTEGER);
    EXPECT_EQ(integer::get(result), c.value);
    // Only now may the stack be emptied, since the spec and the result cell are still read above.
    stack::init();
  }
  struct Failure {
    const char* name;
    std::function<Cell()> spec;
    const char* error;
  };
  // Numbers out of range raise type-limit, while unreadable text and unsuitable types raise
  // bad-to-arg, as does text whose number is too large. The range is checked before the fraction
  // is cut off, so 2147483647.5 is refused although it would cut to the maximum. Text with nothing
  // left after its index is an error, unlike a binary in the same state.
  const Failure failures[] = {
      {"2147483647.5", [] { return float_cell(2147483647.5); }, "script/type-limit"},
      {"-2147483649.0", [] { return float_cell(-2147483649.0); }, "script/type-limit"},
      {"NaN", [=] { return float_cell(nan); }, "script/type-limit"},
      {"infinity", [] { return float_cell(std::numeric_limits<double>::infinity()); }, "script/type-limit"},
      {"huge time", [] { return time_cell(1e12); }, "script/type-limit"},
      {"2147483648 text", [] { return *push_string("2147483648"); }, "script/bad-to-arg"},
      {"abc", [] { return *push_string("abc"); }, "script/bad-to-arg"},
      {"empty text", [] { return *push_string(""); }, "script/bad-to-arg"},
      {"text index past its tail", [] { return *push_string("12", 7); }, "script/bad-to-arg"},
      {"sign alone", [] { return *push_string("-"); }, "script/bad-to-arg"},
      {"1.5 text", [] { return *push_string("1.5"); }, "script/bad-to-arg"},
      {"wide character", [] { return *push_string("1\xE2\x82\xAC"); }, "script/bad-to-arg"},
      {"none", [] { return bare_cell(TYPE_NONE); }, "script/bad-to-arg"},
      {"block", [] { return *push_block({int_cell(1)}); }, "script/bad-to-arg"},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(error_of([&] {
                Cell proto = type_cell(TYPE_INTEGER);
                Cell spec = f.spec();
                actions::to_direct(&proto, &spec);
              }),
              f.error);
  }
}

TEST_F(IntegerActions, MakeTakesLogicAndOtherwiseConverts) {
  Cell proto = type_cell(TYPE_INTEGER);
  Cell yes = logic_cell(true), no = logic_cell(false), text = *push_string("12");
  EXPECT_EQ(integer::get(actions::make_direct(&proto, &yes)), 1);
  // The type cell is set up again before each call, so that a call does not depend on what the one
  // before left in it.
  proto = type_cell(TYPE_INTEGER);
  EXPECT_EQ(integer::get(actions::make_direct(&proto, &no)), 0);
  proto = type_cell(TYPE_INTEGER);
  EXPECT_EQ(integer::get(actions::make_direct(&proto, &text)), 12);
  // to integer! does not take logic!.
  EXPECT_EQ(error_of([&] {
              Cell p = type_cell(TYPE_INTEGER);
              actions::to_direct(&p, &yes);
            }),
            "script/bad-to-arg");
}

TEST_F(IntegerActions, IssueSpellingIsHexadecimal) {
  Cell issue = bare_cell(TYPE_ISSUE);
  // Eight hexadecimal digits fill all 32 bits, so FFFFFFFF is read as a bit pattern and gives -1.
  // Both letter cases are accepted, and an empty spelling gives 0.
  EXPECT_EQ(integer::from_string(issue, U"FFFFFFFF"), -1);
  EXPECT_EQ(integer::from_string(issue, U"7fffffff"), kMax);
  EXPECT_EQ(integer::from_string(issue, U"10"), 16);
  EXPECT_EQ(integer::from_string(issue, U"aBc"), 0xABC);
  EXPECT_EQ(integer::from_string(issue, U""), 0);
  // Nine digits are too many even when each is valid. The last entry is the full-width digit one,
  // which shows that only the ASCII digits count.
  for (const std::u32string bad : {U"123456789", U"12G", U"1 2", U"\u00E9", U"\uFF11"}) {
    EXPECT_EQ(error_of([&] { integer::from_string(issue, bad); }), "script/invalid-data");
  }
}

// Each refinement entry is -1 when unused, or the index of its argument, as for round.
int32_t random_of(int32_t n, std::vector<int32_t> refinements = {}) {
  Cell result = call_action(action::random, {int_cell(n)}, std::move(refinements)).value;
  return integer::get(&result);
}

TEST_F(IntegerActions, Random) {
  // random/seed replaces the value by unset! and restarts the sequence.
  const std::vector<int32_t> seed = {1, -1, -1};
  EXPECT_EQ(type_of(call_action(action::random, {int_cell(42)}, seed).value), TYPE_UNSET);
  // The first draw after seeding with 42 must come out the same after seeding with 42 again.
  int32_t first = random_of(1000000);
  call_action(action::random, {int_cell(42)}, seed);
  EXPECT_EQ(random_of(1000000), first);
  // A positive limit draws from 1 up to it, and a negative one from it up to -1, so 0 is drawn in
  // neither case. A limit of 0 gives 0.
  for (int i = 0; i < 200; ++i) {
    int32_t up = random_of(6);
    EXPECT_TRUE(up >= 1 && up <= 6) << up;
    int32_t down = random_of(-6);
    EXPECT_TRUE(down >= -6 && down <= -1) << down;
  }
  EXPECT_EQ(random_of(0), 0);
  EXPECT_GE(random_of(kMax, {-1, 1, -1}), 1);
}

TEST_F(IntegerActions, CellHelpers) {
  Cell word{TYPE_WORD, 0, 0, 0};
  stack::mark_native(&word);
  // The topmost result is a float here, so the lenient accessor answers 0; once set_result has
  // stored an integer, both accessors return it.
  stack::push(float_cell(1.0));
  EXPECT_EQ(integer::result_value_or_zero(), 0);
  integer::set_result(77);
  EXPECT_EQ(integer::result_value(), 77);
  EXPECT_EQ(integer::result_value_or_zero(), 77);
  Cell* pushed = integer::push(-8);
  EXPECT_EQ(type_of(*pushed), TYPE_INTEGER);
  EXPECT_EQ(integer::get(pushed), -8);
  stack::unwind_last();

  // make-at keeps the new-line mark.
  Cell marked{TYPE_NONE | header_new_line, 1, 2, 3};
  integer::make_at(&marked, 5);
  // Comparing the whole header shows that the old type is replaced and no other bit is left over.
  EXPECT_EQ(marked.header, TYPE_INTEGER | header_new_line);
  EXPECT_EQ(integer::get(&marked), 5);

  Cell* block = push_block({});
  for (int32_t i = 0; i < 40; ++i) integer::append_new(block, i * 3);  // grows the buffer
  // The buffer is looked up only after the appends, because growing may have moved it.
  memory::Buffer* b = memory::buffer_of(node_from(block->data2));
  ASSERT_EQ(b->used() / sizeof(Cell), 40u);
  // The last append was i = 39, so the cell at index 39 holds 117.
  EXPECT_EQ(integer::get(b->head_cell() + 39), 117);
  EXPECT_EQ(type_of(b->head_cell()[0]), TYPE_INTEGER);

  // 2147483648.0 is one past the maximum, whereas -2147483648.0 is exactly the minimum and still
  // converts.
  Cell out_of_range = float_cell(2147483648.0), in_range = float_cell(-2147483648.0);
  EXPECT_TRUE(integer::float_out_of_range_q(&out_of_range));
  EXPECT_FALSE(integer::float_out_of_range_q(&in_range));
  EXPECT_EQ(error_of([] { integer::abs_checked(kMin); }), "math/overflow");
  EXPECT_EQ(integer::abs_checked(-kMax), kMax);
}

// Pins down which action slots integer! fills: make through mold without reflect, and compare
// through xor_. The others must be null, so adding or dropping an integer action means changing
// the condition here as well.
TEST_F(IntegerActions, RegisteredRow) {
  EXPECT_EQ(std::string(datatype::name_of(TYPE_INTEGER).name), "integer!");
  // Slots are counted from 1, so slot_count itself is a valid slot and is included.
  for (uint32_t slot = 1; slot <= action::slot_count; ++slot) {
    bool expected = (slot >= action::make && slot <= action::mold && slot != action::reflect) ||
                    (slot >= action::compare && slot <= action::xor_);
    EXPECT_EQ(datatype::entry(TYPE_INTEGER, slot) != nullptr, expected) << "slot " << slot;
  }
}

}  // namespace
