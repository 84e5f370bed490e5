#pragma once
// Exact conversions between float64 values and decimal text, independent of the C locale.
//
// Invariants:
// - Binary to decimal is correctly rounded: the shortest digits that read back to the same value
//   (the nearest of those, ties to an even last digit), or n significant digits rounded half to even.
// - Decimal to binary is correctly rounded to nearest, ties to even, for any number of digits.
// - Results are returned by value in a small fixed buffer; nothing here allocates.
// - Special results are ready-made texts marked by a reserved decimal point position:
//   kDecptSpecial for "1.#INF", "-1.#INF" and "1.#NaN", kDecptZero for "0", "-0", "0.0", "-0.0".

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kiv::dtoa {

inline constexpr int kDecptSpecial = 9999;
inline constexpr int kDecptZero = 9998;
// The most significant digits a caller may ask for; larger requests are clamped to it. The money
// conversion asks for 22, the text forms for at most 17.
inline constexpr int kMaxDigits = 40;

struct FloatText {
  // Room for kMaxDigits digits laid out with a sign, "0." and six zeros, or a point and an exponent.
  char chars[56];
  int length = 0;

  std::string_view view() const { return {chars, static_cast<std::size_t>(length)}; }
};

struct Digits {
  FloatText text;  // the digits alone (no sign, point or trailing zeros), or a special text
  int decpt = 0;   // digits before the decimal point, or kDecptSpecial / kDecptZero
  bool negative = false;
};

// ndigits 0 or below: the shortest digits; above 0: that many significant digits (at most
// kMaxDigits). The point flag only shapes the text of a zero.
Digits float_to_text(double value, int ndigits, bool point_flag);

// Reads [+|-] digits [. digits] [(e|E) [+|-] digits] from [start, end); `shift` is added to the
// decimal exponent before rounding. `leftover` receives the count of bytes not consumed; callers
// treat a non-zero count as a malformed number. A text without any digit consumes nothing and
// gives 0.0. One digit, ".", "#" and I/i (N/n) give an infinity (the quiet NaN); the rest of
// "INF" ("NAN") is consumed when present.
double text_to_float(const char* start, const char* end, int shift, std::size_t& leftover);

// Every power of ten up to 10^22 is an exact double.
inline constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                               1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                               1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
inline constexpr int kMaxExactPowerOfTen = 22;

// The common short case of text_to_float, inline for the number readers that try it first: when the whole
// text is [+|-] digits [. digits] whose digits, at most 19 of them, make an integer of at most 2^53, answers
// true and the value (the one text_to_float gives). That integer and the power of ten are exact doubles, so
// the one rounded division is correctly rounded. False for any other text.
inline bool exact_decimal_to_float(const char* start, const char* end, double& value) {
  constexpr int64_t kMostDigits = 19;  // 10^19 - 1 still fits 64 bits
  constexpr uint64_t kLargestExactInteger = uint64_t{1} << 53;
  const auto* p = reinterpret_cast<const uint8_t*>(start);
  const auto* stop = reinterpret_cast<const uint8_t*>(end);
  bool negative = false;
  if (p < stop && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  uint64_t digits = 0;  // wraps on a long run of digits, which the count below refuses
  auto digit_run = [&digits, &p, stop]() {
    const uint8_t* first = p;
    for (; p < stop && static_cast<uint8_t>(*p - '0') < 10; ++p) digits = digits * 10 + (*p - '0');
    return p - first;
  };
  int64_t whole = digit_run();
  int64_t fraction = 0;
  if (p < stop && *p == '.') {
    ++p;
    fraction = digit_run();
    if (fraction == 0) return false;
  }
  if (p != stop || whole == 0 || whole + fraction > kMostDigits || digits > kLargestExactInteger) return false;
  double magnitude = static_cast<double>(digits) / kExactPowersOfTen[fraction];
  value = negative ? -magnitude : magnitude;
  return true;
}

// Whether the text is a decimal number as float!, percent!, the lexer and the number readers accept it:
// [+|-] digits with apostrophes, an optional fraction after "." and an optional exponent, at most 312 bytes.
bool float_syntax_q(const uint8_t* start, const uint8_t* end);

}  // namespace kiv::dtoa

namespace kiv::float_ {

using dtoa::FloatText;

// The digits of dtoa::float_to_text laid out as a number: plain between 1e-7 and 1e17, else with
// an exponent ("1.0e17", "5.0e-324"); the point flag keeps a ".0" where the text would end in ".".
FloatText form_into(double value, int ndigits, bool point_flag);

enum class TextKind : int {
  f32_item = 0,      // float32 items of vectors
  float_ = 1,        // float! form and float64 vector items
  f32_percent = 2,   // float32 percents
  percent = 3,       // percent! (the caller passes the value times 100)
  time_seconds = 4,  // time! seconds
  point = 5,         // point2D! and point3D! coordinates
};

// On at start; set from system/options/float/pretty?. When on, to_text prints values nearer zero
// than 2^-52 as zero and removes binary noise from long texts.
extern bool pretty_print_q;

FloatText to_text(double value, TextKind kind, bool pretty);
inline FloatText to_text(double value, TextKind kind) { return to_text(value, kind, pretty_print_q); }

}  // namespace kiv::float_
