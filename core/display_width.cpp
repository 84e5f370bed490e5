/*
 * Gives a code point's column count by searching sorted range tables, which the include below
 * defines inside this namespace.
 */
#include "core/display_width.h"

#include <algorithm>

namespace kiv::char_width {

#include "core/display_width_tables.inc"

std::span<const Range> zero_width_table() { return zero_width_ranges; }
std::span<const Range> wide_table() { return wide_ranges; }
std::span<const Range> ambiguous_table() { return ambiguous_ranges; }

bool in_ranges_q(uint32_t code_point, std::span<const Range> table) {
  if (table.empty() || code_point < table.front().first || code_point > table.back().last)
    return false;
  // Finds the first range starting after the code point, so only its predecessor can match: with
  // 10-12 and 20-25, 15 is checked against 12 and fails.
  auto it = std::upper_bound(table.begin(), table.end(), code_point,
                             [](uint32_t cp, const Range& r) { return cp < r.first; });
  return it != table.begin() && code_point <= std::prev(it)->last;
}

int of(uint32_t code_point) {
  if (code_point == 0) return 0;
  if (code_point < 32 || (code_point >= 0x7F && code_point <= 0x9F)) return 1;
  if (in_ranges_q(code_point, zero_width_ranges)) return 0;
  if (in_ranges_q(code_point, wide_ranges)) return 2;
  return 1;
}

int of_extended(uint32_t code_point) {
  // Checked first, so ambiguity overrides a zero width.
  return in_ranges_q(code_point, ambiguous_ranges) ? 2 : of(code_point);
}

}  // namespace kiv::char_width
