#pragma once
// Display width: the terminal columns a code point occupies (0, 1 or 2).
//
// Invariants: each table is sorted by first code point, its ranges inclusive and disjoint.

#include <cstdint>
#include <span>

namespace kiv::char_width {

struct Range {
  uint32_t first;
  uint32_t last;
};

std::span<const Range> zero_width_table();
std::span<const Range> wide_table();
std::span<const Range> ambiguous_table();

// Whether the code point lies in one of the ranges.
bool in_ranges_q(uint32_t code_point, std::span<const Range> table);

// 0 for the code point 0 and the zero-width characters, 1 for the other control characters, 2 for
// East Asian wide and fullwidth ones, else 1.
int of(uint32_t code_point);

// As `of`, but East Asian ambiguous characters count as wide.
int of_extended(uint32_t code_point);

}  // namespace kiv::char_width
