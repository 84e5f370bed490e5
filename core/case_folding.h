#pragma once
// Case folding: one code point to its upper-case or lower-case form.
//
// Invariants:
// - A mapping is the first code point of the full case mapping of Unicode 11.0; characters whose
//   case pairs came later have none. Case-insensitive operations fold to upper case.
// - The BMP tables are constant data: there is nothing to set up before the first lookup.
// - Above the BMP the sorted supplementary pairs are searched; everything else is unchanged.

#include <cstddef>
#include <cstdint>
#include <span>

namespace kiv::case_folding {

struct CasePair {
  uint32_t source;
  uint32_t target;
};

// The generated pairs that fill the tables (BMP) or are searched (above it).
std::span<const CasePair> upper_bmp();
std::span<const CasePair> lower_bmp();
std::span<const CasePair> upper_supplementary();
std::span<const CasePair> lower_supplementary();

// The upper mapping with `upper`, else the lower one; the code point itself when it has none.
uint32_t change_char(uint32_t code_point, bool upper);

// The upper mapping when it differs from the code point, else the lower one.
uint32_t toggle_char(uint32_t code_point);

// The upper mapping.
uint32_t upper_char(uint32_t code_point);

// Maps the units [begin, end) of a unit array in place. Stops at the first code point whose mapping
// needs a wider unit than `unit` and answers its index (the caller widens and resumes there), with
// the unit in `needed_unit`; answers `end` when every code point was mapped.
size_t change_units(uint8_t* data, int unit, size_t begin, size_t end, bool upper,
                    int& needed_unit);

}  // namespace kiv::case_folding
