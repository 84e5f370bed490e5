// Degree folding for the trigonometric functions, and byte-string equality.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "runtime/trig.h"

namespace {

using kiv::trig::normalize_degrees;

// Checks that angles in degrees are folded into a small range of radians, so that multiples of 90
// degrees give exact results, and that NaN and infinity come out as NaN. The tests fold with
// normalize_degrees, whose range depends on the mode, and apply then calls the standard function
// for the same mode. A separate table covers equality of byte strings.
struct TrigCase {
  int32_t mode;
  double degrees;
  double expected;  // the function of the folded angle, exactly
};

double apply(int32_t mode, double radians) {
  switch (mode) {
    case kiv::trig::sine: return std::sin(radians);
    case kiv::trig::cosine: return std::cos(radians);
    default: return std::tan(radians);
  }
}

TEST(DegreeFolding, MultiplesOfRightAnglesGiveExactResults) {
  using enum kiv::trig::Mode;
  // The angle 3600000030 is 10000000 full turns plus 30, so its sine must equal that of 30 to the
  // last bit; likewise the cosine of 270 equals that of 90.
  const TrigCase cases[] = {
      {sine, 0, 0.0},         {sine, 180, 0.0},      {sine, -180, 0.0},     {sine, 360, 0.0},
      {sine, 540, 0.0},       {sine, -720, 0.0},     {sine, 90, 1.0},       {sine, -270, 1.0},
      {sine, 270, -1.0},      {sine, -90, -1.0},     {sine, 450, 1.0},      {sine, 30, 0.49999999999999994},
      {sine, 150, 0.49999999999999994},              {sine, 3600000030.0, 0.49999999999999994},
      {cosine, 0, 1.0},       {cosine, 180, -1.0},   {cosine, 540, -1.0},   {cosine, -180, -1.0},
      {cosine, 360, 1.0},     {cosine, 270, 6.123233995736766e-17},          {cosine, 90, 6.123233995736766e-17},
      {tangent, 180, 0.0},    {tangent, -180, 0.0},  {tangent, 360, 0.0},   {tangent, 0, 0.0},
      {tangent, 150, -0.5773502691896257},           {tangent, -30, -0.5773502691896257},
      {tangent, 45, 0.9999999999999999},             {tangent, 225, 0.9999999999999999},
  };
  for (const TrigCase& c : cases) {
    double got = apply(c.mode, normalize_degrees(c.degrees, c.mode));
    // No tolerance is allowed: the sine of an unfolded 180 degrees is about 1.2e-16 and would fail
    // against 0.0.
    EXPECT_EQ(got, c.expected) << "mode " << c.mode << ", " << c.degrees << " degrees";
  }
}

TEST(DegreeFolding, AnglesThatAreNotNumbers) {
  const double odd[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity()};
  for (double a : odd)
    for (int32_t mode : {0, 1, 2}) EXPECT_TRUE(std::isnan(normalize_degrees(a, mode))) << a << " mode " << mode;
}

TEST(DegreeFolding, FoldedAngleStaysInRange) {
  // Start and step are exact in binary, so the angle gathers no rounding error over more than two
  // turns each way.
  for (double a = -1000.5; a <= 1000; a += 7.25) {
    EXPECT_LE(std::fabs(normalize_degrees(a, kiv::trig::sine)), M_PI / 2) << a;
    EXPECT_LE(std::fabs(normalize_degrees(a, kiv::trig::tangent)), M_PI / 2) << a;
    EXPECT_LE(std::fabs(normalize_degrees(a, kiv::trig::cosine)), M_PI) << a;
  }
}

// Bytes are compared with case, and two null pointers count as equal.
TEST(CStringEqual, Cases) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"abc", "abcd", false}, {"abcd", "abc", false}, {"", "", true},       {"abc", "abc", true},
      {"abc", "abd", false},  {"abc", "ABC", false},  {"\xE9t\xE9", "\xE9t\xE9", true}, {"\xE9", "\xE8", false},
      {nullptr, nullptr, true}, {nullptr, "", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(kiv::sys::c_string_equal_q(c.a, c.b), c.equal) << (c.a ? c.a : "null") << " / " << (c.b ? c.b : "null");
}

}  // namespace
