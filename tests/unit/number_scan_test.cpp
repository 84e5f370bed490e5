/*
 * Checks the reading of integers and floats from text held as string units of 1, 2 or 4 bytes.
 * Each text is written once as code points, turned into raw bytes by units and passed to the
 * scanner through scan_integer or scan_float, which return the value and the error together. Most
 * tables run at each width, since the width must not change the answer. Float values are mostly
 * compared by bit pattern, so the sign of zero and the exact last bit count.
 */
#include "datatypes/scalar/number_scan.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using kiv::numscan::ScanError;

// The text as string units of the given width (ASCII only, or explicit code points).
std::vector<unsigned char> units(const std::u32string& text, int width) {
  std::vector<unsigned char> bytes;
  for (char32_t c : text) {
    // Bytes go out low end first, matching the layout of wider units on a little-endian machine.
    // At width 1 just the low byte survives, so larger code points are altered.
    for (int i = 0; i < width; ++i) bytes.push_back(static_cast<unsigned char>(c >> (8 * i)));
  }
  return bytes;
}

struct IntegerScan {
  int32_t value;
  ScanError error;
};

IntegerScan scan_integer(const std::u32string& text, int width = 1) {
  std::vector<unsigned char> bytes = units(text, width);
  IntegerScan result{};
  // The length passed is the number of units, not the number of bytes in the buffer.
  result.value = kiv::numscan::integer(bytes.data(), static_cast<int64_t>(text.size()), width, result.error);
  return result;
}

struct FloatScan {
  double value;
  ScanError error;
};

FloatScan scan_float(const std::u32string& text, int width = 1) {
  std::vector<unsigned char> bytes = units(text, width);
  FloatScan result{};
  result.value = kiv::numscan::float_(bytes.data(), static_cast<int64_t>(text.size()), width, result.error);
  return result;
}

TEST(NumberScanInteger, ReadsSignsDigitsAndApostrophes) {
  struct Case {
    std::u32string text;
    int32_t value;
    ScanError error;
  };
  // Apostrophes are skipped wherever they stand, even first, last or doubled, but at least one
  // digit is needed. Each failing row expects the value 0. The lowest integer is written as
  // -2147483647 - 1 because 2147483648 does not fit a 32-bit int literal.
  const Case cases[] = {
      {U"1'000", 1000, ScanError::none},
      {U"'1000", 1000, ScanError::none},
      {U"1000'", 1000, ScanError::none},
      {U"1''0", 10, ScanError::none},
      {U"+5", 5, ScanError::none},
      {U"-0", 0, ScanError::none},
      {U"007", 7, ScanError::none},
      {U"2147483647", 2147483647, ScanError::none},
      {U"-2147483648", -2147483647 - 1, ScanError::none},
      {U"-2'147'483'648", -2147483647 - 1, ScanError::none},
      {U"2147483648", 0, ScanError::overflow},
      {U"-2147483649", 0, ScanError::overflow},
      {U"-21474836480", 0, ScanError::overflow},
      {U"99999999999x", 0, ScanError::overflow},  // the overflow comes first
      {U"", 0, ScanError::bad_text},
      {U"-", 0, ScanError::bad_text},
      {U"''", 0, ScanError::bad_text},
      {U"12a", 0, ScanError::bad_text},
      {U"1 2", 0, ScanError::bad_text},
      {U"--1", 0, ScanError::bad_text},
      {U"1.0", 0, ScanError::bad_text},
      {U"\u0661", 0, ScanError::bad_text},  // only ASCII digits count
  };
  for (const Case& c : cases) {
    for (int width : {1, 2, 4}) {
      // Cut to one byte, U+0661 would become 0x61, the letter a, and the row would no longer test
      // a non-ASCII digit.
      if (width == 1 && c.text.find_first_of(U"\u0661") != std::u32string::npos) continue;
      IntegerScan r = scan_integer(c.text, width);
      EXPECT_EQ(r.error, c.error) << "width " << width << " case " << std::string(c.text.begin(), c.text.end());
      EXPECT_EQ(r.value, c.value) << "width " << width;
    }
  }
}

TEST(NumberScanInteger, RejectsBadUnitWidths) {
  ScanError error = ScanError::none;
  const char text[] = "12";
  // Width 3 is not a supported unit size, and below a negative length is refused the same way,
  // both giving 0 and bad_text.
  EXPECT_EQ(kiv::numscan::integer(text, 2, 3, error), 0);
  EXPECT_EQ(error, ScanError::bad_text);
  EXPECT_EQ(kiv::numscan::integer(text, -1, 1, error), 0);
  EXPECT_EQ(error, ScanError::bad_text);
}

TEST(NumberScanFloat, ReadsDecimalTexts) {
  struct Case {
    std::u32string text;
    double value;
  };
  // Comma and point both serve as the decimal mark, and digits may be absent on one side of it. A
  // value too large, such as 2e308, reads as infinity without an error. 9007199254740993 is 2^53 +
  // 1, halfway between two doubles, and goes to the even one, 9007199254740992.
  const Case cases[] = {
      {U"1,5", 1.5},          {U"1.5e3", 1500.0},  {U"1'000.5", 1000.5}, {U"1.5'", 1.5},
      {U"-.5", -0.5},         {U"+1.", 1.0},       {U"1E-2", 0.01},      {U"0,1", 0.1},
      {U"1'0'0", 100.0},      {U"1.2'5", 1.25},    {U"-0", -0.0},        {U"2e308", INFINITY},
      {U"0.1", 0.1},          {U"-0.0", -0.0},     {U"+0.5", 0.5},       {U"007.25", 7.25},
      {U"123456789012345", 123456789012345.0},     {U"1234567890123456", 1234567890123456.0},
      {U"0.000000000000001", 1e-15},               {U"9007199254740993", 9007199254740992.0},
      {U"99999999999999.9", 99999999999999.9},     {U"65.249", 65.249},  {U"-75.849914", -75.849914},
  };
  for (const Case& c : cases) {
    for (int width : {1, 2, 4}) {
      FloatScan r = scan_float(c.text, width);
      EXPECT_EQ(r.error, ScanError::none) << std::string(c.text.begin(), c.text.end());
      // A plain comparison would accept 0.0 for -0.0; the bit patterns tell them apart.
      EXPECT_EQ(std::bit_cast<uint64_t>(r.value), std::bit_cast<uint64_t>(c.value))
          << std::string(c.text.begin(), c.text.end());
    }
  }
}

// Digits that fit 2^53 with at most 19 of them read as one exact integer over an exact power of ten; the
// texts just past either limit must read exactly too (the expected values are the compiler's reading).
TEST(NumberScanFloat, ReadsDecimalsAroundTheExactIntegerLimits) {
  struct Case {
    std::u32string text;
    double value;
  };
  // Without their points, 900719925474099.2 has the digits of 2^53 exactly, while
  // 90071992547409.93 has those of 2^53 + 1, just past the limit. 18446744073709551617 is 2^64 +
  // 1, which an unchecked 64-bit accumulator would wrap to 1.
  const Case cases[] = {
      {U"9007199254740992", 9007199254740992.0},       {U"900719925474099.2", 900719925474099.2},
      {U"-9007199254740991", -9007199254740991.0},     {U"90071992547409.93", 90071992547409.93},
      {U"900719925474099.5", 900719925474099.5},       {U"900719925474099.7", 900719925474099.7},
      {U"441.2234084236354409", 441.2234084236354409}, {U"6357414930656998.566", 6357414930656998.566},
      {U"112.1453233826206269", 112.1453233826206269}, {U"60800916739.19555140", 60800916739.19555140},
      {U"1234567890123456789", 1234567890123456789.0}, {U"18446744073709551617", 18446744073709551617.0},
      {U"18446744073709551616.5", 18446744073709551616.5}, {U"100000000000000000000", 1e20},
      {U"0.000000000000000001", 1e-18},                {U"-0.0000000000000000001", -1e-19},
      {U"0000000000000000001.5", 1.5},                 {U"0.3", 0.3},
      {U"7.0000000000000000001", 7.0000000000000000001}, {U"2.2250738585072011", 2.2250738585072011},
  };
  for (const Case& c : cases) {
    for (int width : {1, 2, 4}) {
      FloatScan r = scan_float(c.text, width);
      EXPECT_EQ(r.error, ScanError::none) << std::string(c.text.begin(), c.text.end());
      EXPECT_EQ(std::bit_cast<uint64_t>(r.value), std::bit_cast<uint64_t>(c.value))
          << std::string(c.text.begin(), c.text.end()) << " width " << width;
    }
  }
}

TEST(NumberScanFloat, FailuresGiveTheQuietNaN) {
  // Apostrophes are stricter here than for integers: '1 and 1''0 are refused, as is one right
  // before the point. An exponent needs digits, and 1.e5 fails although +1. alone is accepted.
  // Surrounding spaces are not trimmed.
  const std::u32string bad[] = {
      U"",     U"1.5x",   U"abc",   U".",     U"-",      U"1e",     U"1e+",      U"1.e5",  U"1..5",
      U"1'.5", U"'1",     U"1''0",  U"+-1",   U"1.#INF", U"1 ",     U"\u00e91",  U"1,5,",  U"e5",
      U"1.2.3", U"-",     U"1-2",   U"1.5-",  U" 1",     U"1.5 ",   U"+",        U"--1",   U"1.-5",
  };
  for (const std::u32string& text : bad) {
    for (int width : {1, 2, 4}) {
      if (width == 1 && text.find(U'\u00e9') != std::u32string::npos) continue;
      FloatScan r = scan_float(text, width);
      EXPECT_EQ(r.error, ScanError::bad_text) << std::string(text.begin(), text.end()) << " width " << width;
      // NaN is unequal even to itself, so the exact quiet NaN is checked through its bits.
      EXPECT_EQ(std::bit_cast<uint64_t>(r.value), 0x7FF8000000000000u);
    }
  }
}

TEST(NumberScanFloat, LengthLimit) {
  // The 1 is the 310th decimal, which makes the value 1e-310, below the normal range but still
  // representable.
  std::u32string longest = U"0." + std::u32string(309, U'0') + U"1";  // 312 characters
  FloatScan ok = scan_float(longest);
  EXPECT_EQ(ok.error, ScanError::none);
  EXPECT_EQ(ok.value, 1e-310);
  // The extra zero does not change the number, so the refusal comes from the length of 313 alone.
  FloatScan too_long = scan_float(longest + U"0");
  EXPECT_EQ(too_long.error, ScanError::bad_text);
  EXPECT_TRUE(std::isnan(too_long.value));
}

}  // namespace
