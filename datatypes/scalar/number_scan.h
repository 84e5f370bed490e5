#pragma once
// Numbers read straight from string text (make and to of integer!, float! and money! from a string),
// without the lexer.
//
// Invariants:
// - The text is `count` units of `unit_width` bytes (1, 2 or 4, little-endian code points), the
//   layout of a string buffer; the readers never read outside it.
// - The readers raise nothing: they report through `error` and the calling datatype raises its own
//   error. They never allocate, so a text inside a series buffer stays valid while they read it.

#include <cstddef>
#include <cstdint>

#include "core/cell.h"

namespace kiv::numscan {

enum class ScanError : int {
  none = 0,
  bad_text = -1,  // a character that does not belong, no digit, or a malformed number
  overflow = -2,  // an integer outside 32 bits
};

// [+|-] digits, with apostrophes skipped anywhere.
int32_t integer(const void* start, int64_t count, int unit_width, ScanError& error);

// A decimal float with "," read as the decimal point and apostrophes as digit separators; the
// quiet NaN on failure. Texts of 313 characters or more fail.
double float_(const void* start, int64_t count, int unit_width, ScanError& error);

// [+|-] [three-letter code "$" | "$"] digits with "'" separators [. digits], made by money/make-at into
// `result`; false when the text is not money (or names an unknown currency).
bool money_(const void* start, int64_t count, int unit_width, Cell& result);

// A new string! on the value stack from UTF-8 bytes (the narrowest unit; invalid bytes become U+FFFD).
// The bytes may lie anywhere, a series buffer included: they are copied before anything is allocated.
Cell* to_string(const char* start, std::size_t count);

}  // namespace kiv::numscan
