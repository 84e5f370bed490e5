/*
 * Turns string text into numbers without building any intermediate value for the lexer. The
 * integer and money readers walk the text once, unit by unit, through unit_at, while the float
 * reader first tries a fast path for one-byte text and then falls back to a checked copy. The
 * integer and float readers set the error to bad_text on entry and clear it only on success, so
 * each early return already carries the right report. Unit widths are checked before unit_at is
 * used, because it takes any width other than 1 and 2 for 4.
 */
#include "datatypes/scalar/number_scan.h"

#include <bit>
#include <cstddef>
#include <cstring>
#include <string>

#include "core/stack.h"
#include "datatypes/scalar/money.h"
#include "datatypes/scalar/float_text.h"
#include "datatypes/series/string.h"

namespace kiv::numscan {

namespace {

// Both the longest text float_by_syntax accepts and the size of its stack copy, so the length test
// there must stay ahead of the copy loop.
constexpr int64_t kMaxFloatText = 312;
constexpr double kQuietNaN = std::bit_cast<double>(uint64_t{0x7FF8000000000000});

bool valid_unit(int unit_width) { return unit_width == 1 || unit_width == 2 || unit_width == 4; }

// Builds the code point from single bytes, lowest first, so neither the alignment of the buffer
// nor the byte order of the machine matters: the two bytes 0x31 0x00 give 0x31, the digit 1.
uint32_t unit_at(const void* start, int64_t index, int unit_width) {
  const unsigned char* p = static_cast<const unsigned char*>(start) + index * unit_width;
  switch (unit_width) {
    case 1:
      return p[0];
    case 2:
      return static_cast<uint32_t>(p[0] | p[1] << 8);
    default:
      return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
             static_cast<uint32_t>(p[3]) << 24;
  }
}

// The float syntax is the one the lexer reads: number text reads as the literal would.
bool float_syntax_q(const char* start, const char* end) {
  return dtoa::float_syntax_q(reinterpret_cast<const uint8_t*>(start), reinterpret_cast<const uint8_t*>(end));
}

// Tests the full code point, which makes the later narrowing to char lossless. A comma is not
// listed because the caller has already turned it into a point.
bool float_text_char(uint32_t c) {
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == 'e' || c == 'E' || c == '.' || c == '\'';
}

// Any float text: its characters checked and copied, apostrophes dropped, then read exactly.
[[gnu::noinline]] double float_by_syntax(const void* start, int64_t count, int unit_width, ScanError& error) {
  if (count <= 0 || count > kMaxFloatText || !valid_unit(unit_width)) return kQuietNaN;
  char text[kMaxFloatText];
  for (int64_t i = 0; i < count; ++i) {
    uint32_t c = unit_at(start, i, unit_width);
    if (c == ',') c = '.';
    if (!float_text_char(c)) return kQuietNaN;
    text[i] = static_cast<char>(c);
  }
  // The syntax is checked while the apostrophes still stand where they were written; once they are
  // dropped, a misplaced one could no longer be noticed.
  if (!float_syntax_q(text, text + count)) return kQuietNaN;
  int64_t length = 0;
  for (int64_t i = 0; i < count; ++i) {
    // Compacts in place, which works because length never runs ahead of i: 1'000.5 shrinks from 7
    // characters to the 6 of 1000.5.
    if (text[i] != '\'') text[length++] = text[i];
  }
  std::size_t leftover = 0;
  double value = dtoa::text_to_float(text, text + length, 0, leftover);
  if (leftover != 0) return kQuietNaN;
  error = ScanError::none;
  return value;
}

}  // namespace

int32_t integer(const void* start, int64_t count, int unit_width, ScanError& error) {
  error = ScanError::bad_text;
  if (count <= 0 || !valid_unit(unit_width)) return 0;
  int64_t i = 0;
  bool negative = false;
  uint32_t first = unit_at(start, 0, unit_width);
  if (first == '+' || first == '-') {
    negative = first == '-';
    i = 1;
  }
  int64_t value = 0;
  bool any_digit = false;
  for (; i < count; ++i) {
    uint32_t c = unit_at(start, i, unit_width);
    if (c == '\'') continue;
    if (c < '0' || c > '9') return 0;
    // The limit is tested after each digit, so value is at most 2147483648 before it is multiplied
    // by 10, and 64 bits hold the result however long the text is.
    value = value * 10 + (c - '0');
    any_digit = true;
    // The one magnitude past the positive range that fits is that of the minimum value.
    if (value > (negative ? 2147483648 : 2147483647)) {
      // Overflow ends the scan at once, so 99999999999x reports overflow and its bad last
      // character is never reached.
      error = ScanError::overflow;
      return 0;
    }
  }
  // Catches a lone sign and a text of apostrophes only, which pass the loop without a bad
  // character.
  if (!any_digit) return 0;
  error = ScanError::none;
  // The negation happens in 64 bits, before narrowing, so that 2147483648 can become the minimum
  // integer.
  return static_cast<int32_t>(negative ? -value : value);
}

double float_(const void* start, int64_t count, int unit_width, ScanError& error) {
  error = ScanError::bad_text;
  double value = 0.0;
  const char* bytes = static_cast<const char*>(start);
  // A refusal here is not yet a failure: the slower reader below decides, and it also handles the
  // wider units.
  if (unit_width == 1 && dtoa::exact_decimal_to_float(bytes, bytes + count, value)) {
    error = ScanError::none;
    return value;
  }
  return float_by_syntax(start, count, unit_width, error);
}

bool money_(const void* start, int64_t count, int unit_width, Cell& result) {
  if (count <= 0 || !valid_unit(unit_width)) return false;
  int64_t i = 0;
  bool negative = false;
  uint32_t c = unit_at(start, 0, unit_width);
  if (c == '+' || c == '-') {
    negative = c == '-';
    ++i;
  }
  std::string code;
  // The 0 stands for a text that ended after its sign; it matches no branch, and the length test
  // further down refuses it.
  c = i < count ? unit_at(start, i, unit_width) : 0;
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
    // A code is exactly three letters and "$", with at least one character after them.
    if (count - i < 5) return false;
    for (int k = 0; k < 3; ++k, ++i) {
      c = unit_at(start, i, unit_width);
      if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
      code += static_cast<char>(c);
    }
    if (unit_at(start, i++, unit_width) != '$') return false;
  } else if (c == '$') {
    ++i;
  }
  if (i >= count) return false;
  std::string integral, fraction;
  bool point = false;
  uint32_t previous = 0;
  for (int64_t first = i; i < count; ++i) {
    c = unit_at(start, i, unit_width);
    // An edge is the first or last character after the sign and currency. Separators and the point
    // are refused there, so .5 and 5. are both not money.
    bool edge = i == first || i + 1 == count;
    if (c >= '0' && c <= '9') {
      (point ? fraction : integral) += static_cast<char>(c);
    } else if (c == '\'') {
      // An apostrophe must follow a digit of the integral part: 1'000 passes, while 1''000 and
      // 1.00'0 fail.
      if (edge || previous == '\'' || point) return false;
    } else if (c == '.') {
      if (edge || previous == '\'' || point) return false;
      point = true;
    } else {
      return false;
    }
    previous = c;
  }
  // The digits go over as text, without separators or point: -USD$1'234.50 arrives as negative,
  // USD, 1234 and 50.
  return ::kiv::money::make_at(result, negative, code, integral, fraction);
}

Cell* to_string(const char* start, std::size_t count) {
  // Making the string may collect and move the buffer the bytes came from.
  std::string text(start, count);
  return stack::push(string::make_from_utf8(text));
}

}  // namespace kiv::numscan
