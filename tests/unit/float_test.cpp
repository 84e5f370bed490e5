#include "datatypes/scalar/float.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "core/datatype.h"
#include "datatypes/scalar/float_text.h"
#include "datatypes/scalar/number_scan.h"
#include "number_test_support.h"

namespace {

using namespace kiv;
using namespace kiv::testing;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A float-layout result of a given type; NaN results compare as any NaN.
void expect_float(const Cell& c, uint32_t type, double value) {
  ASSERT_EQ(type_of(c), type);
  if (std::isnan(value)) {
    EXPECT_TRUE(std::isnan(double_of(c))) << double_of(c);
  } else {
    EXPECT_EQ(bits_of(c), std::bit_cast<uint64_t>(value)) << double_of(c) << " vs " << value;
  }
}

using FloatActions = NumberTest;

// float! operands go through the action's stack entry; percent! and time! ones, whose rows are not
// registered here, through float!'s implementation, which their rows take over.
Cell float_math(uint32_t slot, const Cell& left, const Cell& right) {
  if (type_of(left) == TYPE_FLOAT) return call_action(slot, {left, right}).value;
  switch (slot) {
    case action::add: return call_frame(float_::add, {left, right});
    case action::subtract: return call_frame(float_::subtract, {left, right});
    case action::multiply: return call_frame(float_::multiply, {left, right});
    case action::divide: return call_frame(float_::divide, {left, right});
    case action::remainder: return call_frame(float_::remainder, {left, right});
    case action::power: return call_frame(float_::power, {left, right});
    case action::absolute: return call_frame(float_::absolute, {left});
    default: ADD_FAILURE() << "slot " << slot; return Cell{};
  }
}

TEST_F(FloatActions, ArithmeticAndPromotion) {
  struct Case {
    const char* name;
    uint32_t slot;
    Cell left, right;
    uint32_t type;
    double value;
  };
  const Case cases[] = {
      {"0.1 + 0.2", action::add, float_cell(0.1), float_cell(0.2), TYPE_FLOAT, 0.30000000000000004},
      {"1.0 / 0.0", action::divide, float_cell(1.0), float_cell(0.0), TYPE_FLOAT, kInf},
      {"-1.0 / 0.0", action::divide, float_cell(-1.0), float_cell(0.0), TYPE_FLOAT, -kInf},
      {"0.0 / 0.0", action::divide, float_cell(0.0), float_cell(0.0), TYPE_FLOAT, kNaN},
      {"5.0 % 0.0", action::remainder, float_cell(5.0), float_cell(0.0), TYPE_FLOAT, kNaN},
      {"5.0 % inf", action::remainder, float_cell(5.0), float_cell(kInf), TYPE_FLOAT, 5.0},
      {"inf % inf", action::remainder, float_cell(kInf), float_cell(kInf), TYPE_FLOAT, kNaN},
      {"5.0 % NaN", action::remainder, float_cell(5.0), float_cell(kNaN), TYPE_FLOAT, kNaN},
      {"-7.5 % 2", action::remainder, float_cell(-7.5), int_cell(2), TYPE_FLOAT, -1.5},
      {"inf - inf", action::subtract, float_cell(kInf), float_cell(kInf), TYPE_FLOAT, kNaN},
      {"float * integer", action::multiply, float_cell(1.5), int_cell(-4), TYPE_FLOAT, -6.0},
      {"float + char", action::add, float_cell(1.5), char_cell('A'), TYPE_FLOAT, 66.5},
      {"float + percent", action::add, float_cell(1.0), percent_cell(0.5), TYPE_FLOAT, 1.5},
      {"percent * integer", action::multiply, percent_cell(0.5), int_cell(3), TYPE_PERCENT, 1.5},
      {"percent + float", action::add, percent_cell(0.5), float_cell(0.25), TYPE_PERCENT, 0.75},
      {"percent + percent", action::add, percent_cell(0.5), percent_cell(0.25), TYPE_PERCENT, 0.75},
      {"percent * time", action::multiply, percent_cell(0.5), time_cell(10.0), TYPE_TIME, 5.0},
      {"time + float", action::add, time_cell(60.0), float_cell(1.5), TYPE_TIME, 61.5},
      {"time - time", action::subtract, time_cell(60.0), time_cell(1.5), TYPE_TIME, 58.5},
      {"float * time", action::multiply, float_cell(2.0), time_cell(1.5), TYPE_TIME, 3.0},
      {"time / integer", action::divide, time_cell(3.0), int_cell(2), TYPE_TIME, 1.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_float(float_math(c.slot, c.left, c.right), c.type, c.value);
  }
}

TEST_F(FloatActions, ArithmeticErrors) {
  struct Case {
    const char* name;
    uint32_t slot;
    Cell left, right;
    const char* error;
  };
  const Case cases[] = {
      {"float + string", action::add, float_cell(1.0), bare_cell(TYPE_STRING), "script/invalid-type"},
      {"float + none", action::add, float_cell(1.0), bare_cell(TYPE_NONE), "script/invalid-type"},
      {"percent + char", action::add, percent_cell(1.0), char_cell('A'), "script/invalid-type"},
      {"time * char", action::multiply, time_cell(1.0), char_cell('A'), "script/invalid-type"},
      {"float - pair", action::subtract, float_cell(1.0), bare_cell(TYPE_PAIR), "script/not-related"},
      {"float / point3D", action::divide, float_cell(1.0), bare_cell(TYPE_POINT3D), "script/not-related"},
      {"time - pair", action::subtract, time_cell(1.0), bare_cell(TYPE_PAIR), "script/invalid-type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of([&] { float_math(c.slot, c.left, c.right); }), c.error);
  }
  // The bit operations are no float! actions; their operator codes raise cannot-use.
  EXPECT_EQ(error_of([] { float_::math_op(1.0, 2.0, number_math::op_and); }), "script/cannot-use");
  EXPECT_EQ(error_of([] { call_action(action::or_, {float_cell(1.0), int_cell(1)}); }), "script/expect-arg");
  EXPECT_DOUBLE_EQ(float_::math_op(7.0, 2.0, number_math::op_divide), 3.5);
}

TEST_F(FloatActions, CompareWithTolerance) {
  struct Case {
    const char* name;
    Cell left, right;
    int32_t op;
    bool holds;
  };
  const double ten_ulps = std::bit_cast<double>(std::bit_cast<uint64_t>(1.0) + 10);
  const double eleven_ulps = std::bit_cast<double>(std::bit_cast<uint64_t>(1.0) + 11);
  const Case cases[] = {
      {"0.1 + 0.2 = 0.3", float_cell(0.1 + 0.2), float_cell(0.3), 0, true},
      {"0.1 + 0.2 == 0.3", float_cell(0.1 + 0.2), float_cell(0.3), 2, false},
      {"10 ulps apart are equal", float_cell(1.0), float_cell(ten_ulps), 0, true},
      {"11 ulps apart are not", float_cell(1.0), float_cell(eleven_ulps), 0, false},
      {"11 ulps apart <>", float_cell(1.0), float_cell(eleven_ulps), 1, true},
      {"near zero", float_cell(1e-17), float_cell(-1e-17), 0, true},
      {"NaN = NaN", float_cell(kNaN), float_cell(kNaN), 0, false},
      {"NaN <> NaN", float_cell(kNaN), float_cell(kNaN), 1, true},
      {"NaN < 1.0", float_cell(kNaN), float_cell(1.0), 3, false},
      {"NaN <= 1.0", float_cell(kNaN), float_cell(1.0), 4, false},
      {"NaN > 1.0", float_cell(kNaN), float_cell(1.0), 5, false},
      {"NaN >= 1.0", float_cell(kNaN), float_cell(1.0), 6, false},
      {"1.0 > NaN", float_cell(1.0), float_cell(kNaN), 5, false},
      {"inf > 1.0", float_cell(kInf), float_cell(1.0), 5, true},
      {"-inf < -1e308", float_cell(-kInf), float_cell(-1e308), 3, true},
      {"0.0 == -0.0", float_cell(0.0), float_cell(-0.0), 2, true},
      {"same? 0.0 -0.0", float_cell(0.0), float_cell(-0.0), 9, false},
      {"same? 1.5 1.5", float_cell(1.5), float_cell(1.5), 9, true},
      {"1.0 = 1", float_cell(1.0), int_cell(1), 0, true},
      {"1.0 == 1", float_cell(1.0), int_cell(1), 2, false},
      {"same? 1.0 1", float_cell(1.0), int_cell(1), 9, false},
      {"1.5 > 1", float_cell(1.5), int_cell(1), 5, true},
      {"0.5 = 50%", float_cell(0.5), percent_cell(0.5), 0, true},
      {"0.5 == 50%", float_cell(0.5), percent_cell(0.5), 2, false},
      {"find equality across types", float_cell(0.5), percent_cell(0.5), 12, false},
      {"find equality", float_cell(0.5), float_cell(0.5), 12, true},
      {"float vs char", float_cell(65.0), char_cell('A'), 0, false},
      {"float vs string", float_cell(1.0), bare_cell(TYPE_STRING), 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Cell a = c.left, b = c.right;
    EXPECT_EQ(actions::compare(&a, &b, c.op), c.holds);
  }
  Cell one = float_cell(1.0), text = bare_cell(TYPE_STRING);
  EXPECT_EQ(error_of([&] { actions::compare(&one, &text, 3); }), "script/invalid-compare");
}

TEST_F(FloatActions, SortCodesGiveAConsistentOrder) {
  struct Case {
    double a, b;
    int32_t order;
  };
  const Case cases[] = {{1.0, 2.0, -1}, {2.0, 1.0, 1}, {1.0, 1.0, 0}, {kNaN, 1.0, 1}, {1.0, kNaN, -1},
                        {kNaN, kNaN, 0}, {-kInf, kInf, -1}};
  for (const Case& c : cases) {
    for (int32_t op : {7, 8}) {
      Cell a = float_cell(c.a), b = float_cell(c.b);
      EXPECT_EQ(float_::compare(&a, &b, op), c.order) << c.a << " " << c.b;
    }
  }
}

TEST_F(FloatActions, FormAndMoldTexts) {
  struct Case {
    double value;
    const char* form;
    const char* mold;
  };
  const Case cases[] = {
      {0.1 + 0.2, "0.3", "0.30000000000000004"},
      {1.0, "1.0", "1.0"},
      {100.0, "100.0", "100.0"},
      {1e20, "1.0e20", "1.0e20"},
      {1e-5, "1.0e-5", "0.00001"},
      {1e15, "1000000000000000.0", "1000000000000000.0"},
      {1e23, "1.0e23", "1.0e23"},
      {-2.5, "-2.5", "-2.5"},
      {-0.0, "0.0", "-0.0"},  // form prints values nearer zero than 2^-52 as zero
      {0.0, "0.0", "0.0"},
      {kInf, "1.#INF", "1.#INF"},
      {-kInf, "-1.#INF", "-1.#INF"},
      {kNaN, "1.#NaN", "1.#NaN"},
      {1e-17, "0.0", "1.0e-17"},
      {5e-324, "0.0", "5.0e-324"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mold);
    EXPECT_EQ(call_action(action::form, {float_cell(c.value)}).text, c.form);
    EXPECT_EQ(call_action(action::mold, {float_cell(c.value)}).text, c.mold);
  }
  // Pretty printing off keeps the small value.
  float_::pretty_print_q = false;
  EXPECT_EQ(call_action(action::form, {float_cell(1e-17)}).text, "1.0e-17");
  float_::pretty_print_q = true;
  // Both answer the limit less the characters written.
  Cell v = float_cell(-2.5);
  Cell* buffer = stack::push(string::make(8));
  EXPECT_EQ(float_::form(&v, buffer, nullptr, 10), 6);
  EXPECT_EQ(float_::mold(&v, buffer, false, false, false, nullptr, 10, 0), 6);
  EXPECT_EQ(string::to_utf8(*buffer), "-2.5-2.5");
}

// round's refinements in order: /to /even /down /half-down /floor /ceiling /half-ceiling.
enum RoundFlag { to_ = 1, even = 2, down = 4, half_down = 8, floor_ = 16, ceiling = 32, half_ceiling = 64 };

Outcome call_round(const Cell& value, int flags, const Cell& scale = int_cell(1)) {
  if (type_of(value) != TYPE_FLOAT) {
    Cell v = value, s = scale;
    float_::round(&v, (flags & to_) ? &s : nullptr, flags & even, flags & down, flags & half_down, flags & floor_,
                  flags & ceiling, flags & half_ceiling);
    return Outcome{v, ""};
  }
  std::vector<int32_t> refinements(7, -1);
  // /to's scale is argument 1; a refinement without arguments gets the index its argument would have.
  for (int i = 0; i < 7; ++i)
    if (flags & (1 << i)) refinements[static_cast<size_t>(i)] = i == 0 ? 1 : ((flags & to_) ? 2 : 1);
  if (flags & to_) return call_action(action::round, {value, scale}, refinements);
  return call_action(action::round, {value}, refinements);
}

TEST_F(FloatActions, RoundModesAndResultTypes) {
  struct Case {
    const char* name;
    Cell value;
    int flags;
    Cell scale;
    uint32_t type;
    double result;
  };
  const Case cases[] = {
      {"round 2.5", float_cell(2.5), 0, int_cell(1), TYPE_FLOAT, 3.0},
      {"round/even 2.5", float_cell(2.5), even, int_cell(1), TYPE_FLOAT, 2.0},
      {"round/even 3.5", float_cell(3.5), even, int_cell(1), TYPE_FLOAT, 4.0},
      {"round -2.5", float_cell(-2.5), 0, int_cell(1), TYPE_FLOAT, -3.0},
      {"round/half-down 2.5", float_cell(2.5), half_down, int_cell(1), TYPE_FLOAT, 2.0},
      {"round/half-ceiling -2.5", float_cell(-2.5), half_ceiling, int_cell(1), TYPE_FLOAT, -2.0},
      {"round/half-ceiling 2.5", float_cell(2.5), half_ceiling, int_cell(1), TYPE_FLOAT, 3.0},
      {"round/down -2.7", float_cell(-2.7), down, int_cell(1), TYPE_FLOAT, -2.0},
      {"round/floor -2.1", float_cell(-2.1), floor_, int_cell(1), TYPE_FLOAT, -3.0},
      {"round/ceiling 2.1", float_cell(2.1), ceiling, int_cell(1), TYPE_FLOAT, 3.0},
      {"round 2.4999", float_cell(2.4999), 0, int_cell(1), TYPE_FLOAT, 2.0},
      {"round/to 3.14159 0.01", float_cell(3.14159), to_, float_cell(0.01), TYPE_FLOAT, 3.14},
      {"round/to 12.5 1", float_cell(12.5), to_, int_cell(1), TYPE_INTEGER, 13.0},
      {"round/to -12.5 -1", float_cell(-12.5), to_, int_cell(-1), TYPE_INTEGER, -13.0},
      {"round/to 7.3 0.5", float_cell(7.3), to_, float_cell(0.5), TYPE_FLOAT, 7.5},
      {"round/to scale 0", float_cell(7.3), to_, float_cell(0.0), TYPE_FLOAT, 7.3},
      {"round/to percent scale", float_cell(0.123), to_, percent_cell(0.1), TYPE_PERCENT, 0.1},
      {"round/to time scale", float_cell(61.4), to_, time_cell(60.0), TYPE_TIME, 60.0},
      {"round percent to 1%", percent_cell(0.12345), 0, int_cell(1), TYPE_PERCENT, 0.12},
      {"round/to percent 5 points", percent_cell(0.12345), to_, int_cell(5), TYPE_INTEGER, 0.0},
      {"huge values come back", float_cell(1e300), to_, float_cell(1.0), TYPE_FLOAT, 1e300},
      {"infinity comes back", float_cell(kInf), 0, int_cell(1), TYPE_FLOAT, kInf},
      {"NaN comes back", float_cell(kNaN), 0, int_cell(1), TYPE_FLOAT, kNaN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Cell r = call_round(c.value, c.flags, c.scale).value;
    if (c.type == TYPE_INTEGER) {
      ASSERT_EQ(type_of(r), TYPE_INTEGER);
      EXPECT_EQ(static_cast<int32_t>(r.data2), static_cast<int32_t>(c.result));
    } else {
      expect_float(r, c.type, c.result);
    }
  }
  // A scale whose reciprocal would overflow still rounds to its multiples.
  double tiny = double_of(call_round(float_cell(3.2e-310), to_, float_cell(1e-310)).value);
  EXPECT_NEAR(tiny / 3e-310, 1.0, 1e-9);
  struct Failure {
    const char* name;
    Cell value;
    int flags;
    Cell scale;
    const char* error;
  };
  const Failure failures[] = {
      {"money scale", float_cell(1.5), to_, bare_cell(TYPE_MONEY), "script/not-related"},
      {"string scale", float_cell(1.5), to_, bare_cell(TYPE_STRING), "script/expect-arg"},
      {"away past the largest double", float_cell(1.5e308), to_, float_cell(1e308), "math/overflow"},
      {"integer result out of range", float_cell(3e9), to_, int_cell(1), "script/type-limit"},
      {"NaN to an integer", float_cell(kNaN), to_, int_cell(1), "script/type-limit"},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(error_of([&] { call_round(f.value, f.flags, f.scale); }), f.error);
  }
}

TEST_F(FloatActions, UnaryActionsAndParity) {
  expect_float(call_action(action::negate, {float_cell(0.0)}).value, TYPE_FLOAT, 0.0);
  expect_float(call_action(action::negate, {float_cell(-0.0)}).value, TYPE_FLOAT, 0.0);
  std::array<Cell, 1> percent = {percent_cell(0.5)};
  expect_float(*float_::negate(percent.data()), TYPE_PERCENT, -0.5);
  expect_float(call_action(action::absolute, {float_cell(-0.0)}).value, TYPE_FLOAT, 0.0);
  expect_float(call_action(action::absolute, {float_cell(-kInf)}).value, TYPE_FLOAT, kInf);
  expect_float(call_frame(float_::absolute, {time_cell(-3.0)}), TYPE_TIME, 3.0);
  struct Parity {
    double value;
    bool even;
  };
  const Parity cases[] = {{2.7, true}, {-3.2, false}, {3.0, false}, {-0.5, true},
                          {1e300, true}, {kNaN, true}, {2147483647.0, false}};
  for (const Parity& p : cases) {
    SCOPED_TRACE(p.value);
    std::array<Cell, 1> v = {float_cell(p.value)};
    EXPECT_EQ(float_::even_q(v.data()), p.even);
    EXPECT_EQ(float_::odd_q(v.data()), !p.even);
    EXPECT_EQ(type_of(call_action(action::even_q, {v[0]}).value), TYPE_LOGIC);
  }
}

TEST_F(FloatActions, Power) {
  expect_float(call_action(action::power, {float_cell(2.0), float_cell(0.5)}).value, TYPE_FLOAT, std::sqrt(2.0));
  expect_float(call_action(action::power, {float_cell(2.0), int_cell(-2)}).value, TYPE_FLOAT, 0.25);
  expect_float(call_action(action::power, {float_cell(0.0), int_cell(0)}).value, TYPE_FLOAT, 1.0);
  expect_float(call_action(action::power, {float_cell(-8.0), float_cell(1.0 / 3.0)}).value, TYPE_FLOAT, kNaN);
  expect_float(float_math(action::power, percent_cell(0.5), int_cell(2)), TYPE_PERCENT, 0.25);
  EXPECT_EQ(error_of([] { call_action(action::power, {float_cell(2.0), percent_cell(0.5)}); }), "script/expect-arg");
}

TEST_F(FloatActions, MakeAndTo) {
  struct Case {
    const char* name;
    uint32_t target;
    std::function<Cell()> spec;
    double value;
  };
  const Case cases[] = {
      {"binary of 8 bytes", TYPE_FLOAT, [] { return *push_binary({0x3F, 0xF0, 0, 0, 0, 0, 0, 0}); }, 1.0},
      {"binary of 9 bytes takes 8", TYPE_FLOAT, [] { return *push_binary({0x40, 0, 0, 0, 0, 0, 0, 0, 0xFF}); }, 2.0},
      {"short binary fills the low end", TYPE_FLOAT, [] { return *push_binary({0x01}); },
       std::bit_cast<double>(uint64_t{1})},
      {"binary from its index", TYPE_FLOAT, [] { return *push_binary({0xAA, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0}, 1); },
       1.0},
      {"empty binary", TYPE_FLOAT, [] { return *push_binary({}); }, 0.0},
      {"binary index past its tail", TYPE_FLOAT, [] { return *push_binary({1, 2}, 9); }, 0.0},
      {"[15 -1]", TYPE_FLOAT, [] { return *push_block({int_cell(15), int_cell(-1)}); }, 1.5},
      {"[3 -1]", TYPE_FLOAT, [] { return *push_block({int_cell(3), int_cell(-1)}); }, 0.3},
      {"[1.5 2.9]", TYPE_FLOAT, [] { return *push_block({float_cell(1.5), float_cell(2.9)}); }, 150.0},
      {"[1 400]", TYPE_FLOAT, [] { return *push_block({int_cell(1), int_cell(400)}); }, kInf},
      {"paren", TYPE_FLOAT, [] { return *push_block({int_cell(2), int_cell(0)}, TYPE_PAREN); }, 2.0},
      {"1,5", TYPE_FLOAT, [] { return *push_string("1,5"); }, 1.5},
      {"1.5e3", TYPE_FLOAT, [] { return *push_string("1.5e3"); }, 1500.0},
      {"-1'000.25", TYPE_FLOAT, [] { return *push_string("-1'000.25"); }, -1000.25},
      {"text from its index", TYPE_FLOAT, [] { return *push_string("x.5", 1); }, 0.5},
      {"2-byte units", TYPE_FLOAT, [] { return *push_wide_string("2.25", 2); }, 2.25},
      {"integer", TYPE_FLOAT, [] { return int_cell(-7); }, -7.0},
      {"char", TYPE_FLOAT, [] { return char_cell('A'); }, 65.0},
      {"percent", TYPE_FLOAT, [] { return percent_cell(0.5); }, 0.5},
      {"time", TYPE_FLOAT, [] { return time_cell(90.0); }, 90.0},
      {"float to percent", TYPE_PERCENT, [] { return float_cell(0.5); }, 0.5},
      {"integer to percent", TYPE_PERCENT, [] { return int_cell(2); }, 2.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool make : {true, false}) {
      Cell proto = type_cell(c.target);
      Cell spec = c.spec();
      // percent! takes make and to from float!; its row is not registered here.
      Cell* r = c.target != TYPE_FLOAT ? float_::make(&proto, &spec, c.target)
                : make                   ? actions::make_direct(&proto, &spec)
                                         : actions::to_direct(&proto, &spec);
      expect_float(*r, c.target, c.value);
      stack::init();
    }
  }
  struct Failure {
    const char* name;
    std::function<Cell()> spec;
  };
  const Failure failures[] = {
      {"abc", [] { return *push_string("abc"); }},
      {"empty text", [] { return *push_string(""); }},
      {"text index past its tail", [] { return *push_string("1.5", 7); }},
      {"block index past its tail", [] {
         Cell* b = push_block({int_cell(1), int_cell(2)});
         b->data1 = 5;
         return *b;
       }},
      {"1.5x", [] { return *push_string("1.5x"); }},
      {"313 characters", [] { return *push_string("1." + std::string(311, '0')); }},
      {"wide character", [] { return *push_string("1.5\xE2\x82\xAC"); }},
      {"block of 3", [] { return *push_block({int_cell(1), int_cell(2), int_cell(3)}); }},
      {"block of 1", [] { return *push_block({int_cell(1)}); }},
      {"block item not a number", [] { return *push_block({int_cell(1), percent_cell(2.0)}); }},
      {"none", [] { return bare_cell(TYPE_NONE); }},
      {"logic", [] { return logic_cell(true); }},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(error_of([&] {
                Cell proto = type_cell(TYPE_FLOAT);
                Cell spec = f.spec();
                actions::make_direct(&proto, &spec);
              }),
              "script/bad-to-arg");
  }
  // 312 characters are still read.
  Cell proto = type_cell(TYPE_FLOAT);
  Cell spec = *push_string("1." + std::string(310, '0'));
  expect_float(*actions::to_direct(&proto, &spec), TYPE_FLOAT, 1.0);
}

TEST_F(FloatActions, Random) {
  const std::vector<int32_t> seed = {1, -1, -1}, secure = {-1, 1, -1};
  EXPECT_EQ(type_of(call_action(action::random, {float_cell(2.5)}, seed).value), TYPE_UNSET);
  double first = double_of(call_action(action::random, {float_cell(1.0)}).value);
  call_action(action::random, {float_cell(2.5)}, seed);
  EXPECT_EQ(double_of(call_action(action::random, {float_cell(1.0)}).value), first);
  for (int i = 0; i < 300; ++i) {
    double r = double_of(call_action(action::random, {float_cell(1.0)}).value);
    EXPECT_TRUE(r >= 0.0 && r <= 1.0) << r;
    double s = double_of(call_action(action::random, {float_cell(1.0)}, secure).value);
    EXPECT_TRUE(s >= 0.0 && s <= 1.0) << s;
    double n = double_of(call_action(action::random, {float_cell(-3.0)}).value);
    EXPECT_TRUE(n <= 0.0 && n >= -3.0) << n;
  }
  std::array<Cell, 1> percent = {percent_cell(0.0)};
  expect_float(*float_::random(percent.data(), false, false, false), TYPE_PERCENT, 0.0);
}

TEST_F(FloatActions, CellHelpers) {
  Cell word{TYPE_WORD, 0, 0, 0};
  stack::mark_native(&word);
  stack::push(int_cell(3));
  float_::set_result(2.5);
  expect_float(*stack::arguments(), TYPE_FLOAT, 2.5);
  Cell* literal = float_::push(0, 0x3FF00000);
  expect_float(*literal, TYPE_FLOAT, 1.0);
  expect_float(*float_::push_double(-0.0), TYPE_FLOAT, -0.0);
  stack::unwind_last();

  Cell marked{TYPE_NONE | header_new_line, 1, 2, 3};
  float_::make_at(&marked, 0.5, TYPE_PERCENT);
  EXPECT_EQ(marked.header, TYPE_PERCENT | header_new_line);
  EXPECT_EQ(float_::get(&marked), 0.5);

  Cell* block = push_block({});
  for (int i = 0; i < 20; ++i) float_::append_new(block, i / 4.0);
  memory::Buffer* b = memory::buffer_of(node_from(block->data2));
  ASSERT_EQ(b->used() / sizeof(Cell), 20u);
  expect_float(b->head_cell()[19], TYPE_FLOAT, 4.75);

  EXPECT_TRUE(float_::is_nan_q(kNaN));
  EXPECT_FALSE(float_::is_nan_q(kInf));
  EXPECT_TRUE(float_::not_finite_q(-kInf));
  EXPECT_FALSE(float_::not_finite_q(float_::largest));
  EXPECT_TRUE(float_::f32_nan_q(std::numeric_limits<float>::quiet_NaN()));
  EXPECT_EQ(std::bit_cast<uint64_t>(float_::abs(-0.0)), 0u);
  EXPECT_EQ(std::bit_cast<uint64_t>(float_::quiet_nan), 0x7FF8000000000000u);
  // Truncating after adding the almost-half rounds halves up and keeps values below one half down.
  EXPECT_EQ(std::trunc(float_::add_almost_half(2.5)), 3.0);
  EXPECT_EQ(std::trunc(float_::add_almost_half(float_::almost_half)), 0.0);
}

TEST_F(FloatActions, RegisteredRow) {
  EXPECT_EQ(std::string(datatype::name_of(TYPE_FLOAT).name), "float!");
  for (uint32_t slot : {action::reflect, action::eval_path, action::and_, action::complement, action::or_,
                        action::xor_, action::append}) {
    EXPECT_EQ(datatype::entry(TYPE_FLOAT, slot), nullptr) << "slot " << slot;
  }
  EXPECT_EQ(datatype::entry(TYPE_FLOAT, action::to), datatype::entry(TYPE_FLOAT, action::make));
}

TEST(NumberScanToString, MakesAStringOnTheStack) {
  init_runtime_once();
  stack::init();
  const std::string text = "h\xC3\xA9llo \xFF!";
  Cell* s = numscan::to_string(text.data(), text.size());
  EXPECT_EQ(s, stack::get_top());
  EXPECT_EQ(type_of(*s), TYPE_STRING);
  EXPECT_EQ(string::length(*s), 8u);
  EXPECT_EQ(string::char_at(*s, 1), 0xE9u);
  EXPECT_EQ(string::char_at(*s, 6), 0xFFFDu);
  // The bytes may come from a series buffer that making the string moves.
  Cell* source = push_string("12345678901234567890");
  memory::Buffer* b = memory::buffer_of(node_from(source->data2));
  Cell* copy = numscan::to_string(reinterpret_cast<const char*>(b->head()), 20);
  EXPECT_EQ(string::to_utf8(*copy), "12345678901234567890");
  EXPECT_EQ(string::length(*numscan::to_string(nullptr, 0)), 0u);
  stack::init();
}

}  // namespace
