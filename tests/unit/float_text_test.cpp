/*
 * Pins down how doubles turn into text and back, using fixed tables of values and one long
 * pseudo-random sweep. The small helpers below wrap the three layers under test: raw digits with a
 * decimal point position, the layout of those digits, and the choice of digits and layout by kind
 * of text. Reading goes the other way and also reports how much of the text was not used. Results
 * that == cannot tell apart, such as the two zeros or NaNs, are compared by their bits or as text.
 */
#include "datatypes/scalar/float_text.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace {

using kiv::float_::TextKind;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Read {
  double value;
  std::size_t leftover;
};

// The shift is added to the decimal exponent of the text, so "1.5" with a shift of -2 reads as
// 0.015. The reader gets a plain character range and returns the number of unread characters
// through its last argument.
Read read(const std::string& text, int shift = 0) {
  Read result{};
  result.value = kiv::dtoa::text_to_float(text.data(), text.data() + text.size(), shift, result.leftover);
  return result;
}

// Needed because == holds for 0.0 and -0.0 and fails for a NaN compared with itself.
uint64_t bits(double value) { return std::bit_cast<uint64_t>(value); }

// Zero digits asks for the shortest text that still reads back to the same double; the final true
// adds ".0" to whole numbers.
std::string mold(double value) { return std::string(kiv::float_::form_into(value, 0, true).view()); }

std::string form(double value, TextKind kind, bool pretty = true) {
  return std::string(kiv::float_::to_text(value, kind, pretty).view());
}

TEST(FloatTextMold, LaysOutShortestDigits) {
  struct Case {
    double value;
    const char* text;
  };
  // The layout switches at fixed sizes: 1e16 is still written out and 1e17 gets an exponent, while
  // 1e-7 is written out and 1e-8 is not.
  const Case cases[] = {
      {1.0, "1.0"},
      {0.1, "0.1"},
      {123.456, "123.456"},
      {1e16, "10000000000000000.0"},
      {1e17, "1.0e17"},
      {123456789012345678.0, "1.2345678901234568e17"},
      {0.0001, "0.0001"},
      {1e-7, "0.0000001"},
      {1e-8, "1.0e-8"},
      {0.1 + 0.2, "0.30000000000000004"},
      {-2.5, "-2.5"},
      {std::numeric_limits<double>::denorm_min(), "5.0e-324"},
      {100.0, "100.0"},
      {1e21, "1.0e21"},
      {1e23, "1.0e23"},
      {-1.5e-300, "-1.5e-300"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {kInf, "1.#INF"},
      {-kInf, "-1.#INF"},
      {kNaN, "1.#NaN"},
  };
  for (const Case& c : cases) EXPECT_EQ(mold(c.value), c.text) << c.text;
}

TEST(FloatTextDigits, SpecialValuesComeReadyMade) {
  kiv::dtoa::Digits inf = kiv::dtoa::float_to_text(-kInf, 0, true);
  // For special values and zeros decpt holds a marker, not a position, and the text is already
  // complete with its sign.
  EXPECT_EQ(inf.decpt, kiv::dtoa::kDecptSpecial);
  EXPECT_EQ(inf.text.view(), "-1.#INF");
  kiv::dtoa::Digits zero = kiv::dtoa::float_to_text(-0.0, 6, false);
  EXPECT_EQ(zero.decpt, kiv::dtoa::kDecptZero);
  EXPECT_EQ(zero.text.view(), "-0");
  EXPECT_EQ(kiv::dtoa::float_to_text(0.0, 0, true).text.view(), "0.0");
}

TEST(FloatTextDigits, SignificantDigitsRoundHalfToEven) {
  struct Case {
    double value;
    int ndigits;
    const char* digits;
    int decpt;
  };
  // The value is 0.digits times ten to the power decpt: "12" with 0 is 0.12, and "1" with 23 is
  // 1e22. Trailing zeros are dropped, so 2.0 to six digits is just "2".
  const Case cases[] = {
      {0.125, 2, "12", 0},   // exactly halfway: the even digit stays
      {0.375, 2, "38", 0},
      {2.5, 1, "2", 1},
      {3.5, 1, "4", 1},
      {9.5, 1, "1", 2},      // the carry moves the decimal point
      {999.96, 4, "1", 4},
      {1.0 / 3.0, 6, "333333", 0},
      {2.0, 6, "2", 1},
      {1e22, 22, "1", 23},
      {5e-324, 17, "49406564584124654", -323},
      {0.1, 25, "1000000000000000055511151", 0},  // the exact binary value shows
  };
  for (const Case& c : cases) {
    kiv::dtoa::Digits d = kiv::dtoa::float_to_text(c.value, c.ndigits, false);
    EXPECT_EQ(d.text.view(), c.digits) << c.value << " to " << c.ndigits;
    EXPECT_EQ(d.decpt, c.decpt) << c.value << " to " << c.ndigits;
  }
  EXPECT_TRUE(kiv::dtoa::float_to_text(-0.5, 3, false).negative);
}

TEST(FloatTextDigits, HugeDigitRequestsAreClamped) {
  kiv::dtoa::Digits d = kiv::dtoa::float_to_text(0.1, 1000, false);
  // The double nearest 0.1 has 55 significant decimal digits, so this equality can hold only while
  // kMaxDigits is no larger than that.
  EXPECT_EQ(d.text.length, kiv::dtoa::kMaxDigits);
  // The longest layout: a sign, "0.", six zeros and all the digits.
  EXPECT_EQ(kiv::float_::form_into(-1e-6 / 3, 1000, true).view().substr(0, 12), "-0.000000333");
  EXPECT_EQ(kiv::float_::form_into(-1e-6 / 3, 1000, true).length, 9 + kiv::dtoa::kMaxDigits);
}

TEST(FloatTextFormInto, SixDigitsWithoutPoint) {
  EXPECT_EQ(kiv::float_::form_into(1.0 / 3.0, 6, false).view(), "0.333333");
  EXPECT_EQ(kiv::float_::form_into(2.0, 6, false).view(), "2");
  EXPECT_EQ(kiv::float_::form_into(1e20, 6, false).view(), "1e20");
  // Rounding to six digits carries all the way up, and the layout must then pad the shortened
  // digits with zeros to reach 86400.
  EXPECT_EQ(kiv::float_::form_into(86399.9999999, 6, false).view(), "86400");
}

TEST(FloatTextRead, IsCorrectlyRounded) {
  EXPECT_EQ(read("0.1").value, 0.1);
  // The largest subnormal: a zero exponent field with all 52 fraction bits set.
  EXPECT_EQ(bits(read("2.2250738585072011e-308").value), 0x000FFFFFFFFFFFFFu);
  EXPECT_EQ(read("1.5", -2).value, 0.015);
  EXPECT_EQ(read("12.5e-1", -2).value, 0.0125);
  // 2^53 + 1 lies halfway between two doubles: ties go to the even one, and any non-zero digit
  // however far out decides for the upper one.
  EXPECT_EQ(read("9007199254740993").value, 9007199254740992.0);
  EXPECT_EQ(read("9007199254740993." + std::string(900, '0')).value, 9007199254740992.0);
  EXPECT_EQ(read("9007199254740993." + std::string(900, '0') + "1").value, 9007199254740994.0);
  // The 400 zeros and the exponent cancel out, so range can be judged only after both are
  // combined; 1e401 alone would be infinite.
  EXPECT_EQ(read("0." + std::string(400, '0') + "1e401").value, 1.0);
  EXPECT_EQ(read("4.9406564584124654e-324").value, std::numeric_limits<double>::denorm_min());
  // Just below half of the smallest subnormal, so it rounds down to zero.
  EXPECT_EQ(read("2.4703282292062327e-324").value, 0.0);
}

TEST(FloatTextRead, OutOfRangeKeepsTheSign) {
  EXPECT_EQ(read("1e400").value, kInf);
  EXPECT_EQ(read("-1e400").value, -kInf);
  EXPECT_EQ(bits(read("1e-400").value), bits(0.0));
  EXPECT_EQ(bits(read("-1e-400").value), bits(-0.0));
  EXPECT_EQ(bits(read("-0").value), bits(-0.0));
  // The exponent does not fit in 64 bits, so it must not wrap around while being read.
  EXPECT_EQ(read("1e99999999999999999999").value, kInf);
  EXPECT_EQ(read("1e-99999999999999999999").value, 0.0);
  EXPECT_EQ(read("0e99999999999999999999").value, 0.0);
  EXPECT_EQ(read("1.7976931348623158e308").value, std::numeric_limits<double>::max());
  EXPECT_EQ(read("1.7976931348623159e308").value, kInf);  // past the midpoint to 2^1024
}

TEST(FloatTextRead, Specials) {
  Read inf = read("1.#INF");
  EXPECT_EQ(inf.value, kInf);
  EXPECT_EQ(inf.leftover, 0u);
  EXPECT_EQ(read("-1.#inf").value, -kInf);
  Read nan = read("1.#NaN");
  EXPECT_EQ(bits(nan.value), 0x7FF8000000000000u);
  EXPECT_EQ(nan.leftover, 0u);
  // Neither the sign nor the leading digit reaches the NaN, and one letter after "#" in either
  // case is enough.
  EXPECT_EQ(bits(read("-7.#n").value), 0x7FF8000000000000u);
  EXPECT_EQ(read("1.#IND").leftover, 2u);  // an infinity, but "ND" is left over
  // Only a single digit may stand before ".#"; here "12." is read as a number and "#INF" remains.
  EXPECT_EQ(read("12.#INF").leftover, 4u);
}

TEST(FloatTextRead, LeftoverCounts) {
  struct Case {
    const char* text;
    std::size_t leftover;
    double value;
  };
  // An exponent mark without digits is given back together with its sign, so "1e+" leaves two
  // characters. A point needs a digit on at least one side.
  const Case cases[] = {
      {"1.5x", 1, 1.5}, {"1e5a", 1, 1e5}, {"1e", 1, 1.0}, {"1e+", 2, 1.0}, {"1.", 0, 1.0}, {".5", 0, 0.5},
      {"+.5e-1", 0, 0.05}, {"", 0, 0.0}, {"abc", 3, 0.0}, {".", 1, 0.0}, {"-", 1, 0.0}, {"e5", 2, 0.0},
      {"1 ", 1, 1.0}, {"1,5", 2, 1.0},
  };
  for (const Case& c : cases) {
    Read r = read(c.text);
    EXPECT_EQ(r.leftover, c.leftover) << c.text;
    EXPECT_EQ(r.value, c.value) << c.text;
  }
}

TEST(FloatTextForm, KindsAndLayout) {
  struct Case {
    double value;
    TextKind kind;
    bool pretty;
    const char* text;
  };
  // 0.1 + 0.2 needs 17 digits to be exact, so sixteen give "0.3". Exponents start earlier than in
  // mold: 1e-5 already has one. Percent values are not multiplied by 100, and infinities and NaN
  // get no percent sign.
  const Case cases[] = {
      {0.1 + 0.2, TextKind::float_, true, "0.3"},
      {1e20, TextKind::float_, true, "1.0e20"},
      {1e-5, TextKind::float_, true, "1.0e-5"},
      {1e15, TextKind::float_, true, "1000000000000000.0"},
      {1e-17, TextKind::float_, true, "0.0"},
      {1e-17, TextKind::float_, false, "1.0e-17"},
      {-0.0, TextKind::float_, false, "-0.0"},
      {-0.0, TextKind::float_, true, "0.0"},
      {1.5e300, TextKind::float_, true, "1.5e300"},
      {50.0, TextKind::percent, true, "50%"},
      {1e-17, TextKind::percent, true, "0%"},
      {0.25f, TextKind::f32_percent, true, "0.25%"},
      {1.0, TextKind::f32_item, true, "1.0"},
      {static_cast<double>(0.1f), TextKind::f32_item, true, "0.1"},
      {1.0 / 3.0, TextKind::time_seconds, true, "0.333333"},
      {59.0, TextKind::time_seconds, true, "59"},
      {1e-17, TextKind::time_seconds, true, "0.0"},
      {2.0, TextKind::point, true, "2"},
      {1e-17, TextKind::point, true, "0"},
      {1e20, TextKind::point, true, "1e20"},
      {kInf, TextKind::percent, true, "1.#INF"},
      {-kInf, TextKind::point, false, "-1.#INF"},
      {kNaN, TextKind::time_seconds, true, "1.#NaN"},
  };
  for (const Case& c : cases) EXPECT_EQ(form(c.value, c.kind, c.pretty), c.text) << c.text;
}

TEST(FloatTextForm, NoiseRemoval) {
  // Sixteen digits ending in 99 or 01 are printed again with fourteen when pretty printing is on.
  EXPECT_EQ(form(0.010793126209409988, TextKind::float_, true), "0.01079312620941");
  // Sixteen digits give 1079312620940999, which ends in 99; fourteen give 10793126209410, whose
  // last zero is dropped.
  EXPECT_EQ(form(0.010793126209409988, TextKind::float_, false), "0.01079312620940999");
  EXPECT_EQ(form(0.9331238252043201, TextKind::float_, true), "0.93312382520432");
  EXPECT_EQ(form(38368.96328900399, TextKind::float_, true), "38368.963289004");
  EXPECT_EQ(form(-38368.96328900399, TextKind::float_, true), "-38368.963289004");
  // The sum is 0.7999999999999999, which also ends in 99 and so becomes 0.8.
  EXPECT_EQ(form(0.1 + 0.7, TextKind::float_, true), "0.8");
}

TEST(FloatTextForm, PrettyFlagDefault) {
  // The flag is global, so it is put back at the end for the tests that run later.
  bool saved = kiv::float_::pretty_print_q;
  kiv::float_::pretty_print_q = false;
  EXPECT_EQ(kiv::float_::to_text(1e-17, TextKind::float_).view(), "1.0e-17");
  kiv::float_::pretty_print_q = true;
  EXPECT_EQ(kiv::float_::to_text(1e-17, TextKind::float_).view(), "0.0");
  kiv::float_::pretty_print_q = saved;
}

TEST(FloatTextRoundTrip, MoldReadsBackToTheSameBits) {
  // A fixed sweep over the exponent range; the oracle test covers random values against Python.
  uint64_t pattern = 0x0123456789ABCDEFu;
  for (int i = 0; i < 20000; ++i) {
    // Unsigned arithmetic wraps modulo 2^64, so every run visits the same bit patterns.
    pattern = pattern * 6364136223846793005u + 1442695040888963407u;
    double value = std::bit_cast<double>(pattern);
    // Infinities and NaNs are skipped, since the text of a NaN does not carry its payload bits.
    if (!std::isfinite(value)) continue;
    std::string text = mold(value);
    Read back = read(text);
    ASSERT_EQ(back.leftover, 0u) << text;
    ASSERT_EQ(bits(back.value), bits(value)) << text;
  }
}

}  // namespace
