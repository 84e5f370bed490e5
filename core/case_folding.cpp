/*
 * Maps code points to upper or lower case, by direct index below 0x10000 and by binary search in
 * sorted pairs above. The single-character functions and change_units all go through change_char,
 * which picks the table and the pairs for the direction.
 */
#include "core/case_folding.h"

#include <algorithm>

#include "core/utf8.h"

namespace kiv::case_folding {

#include "core/case_tables.inc"

namespace {

constexpr size_t bmp_size = 0x10000;

// The BMP mappings indexed by code point (0: unchanged), built by the compiler: constant data costs the
// start-up nothing and only the pages a program's text reaches are ever read in.
struct BmpTable {
  uint32_t target[bmp_size];
};

constexpr BmpTable bmp_table(std::span<const CasePair> pairs) {
  BmpTable table{};
  // Evaluated at compile time, so a pair whose source lies outside the table stops the build
  // instead of writing past it.
  for (const CasePair& pair : pairs) table.target[pair.source] = pair.target;
  return table;
}

constexpr BmpTable upper_table = bmp_table(upper_bmp_pairs);
constexpr BmpTable lower_table = bmp_table(lower_bmp_pairs);

uint32_t supplementary(std::span<const CasePair> pairs, uint32_t code_point) {
  // Skips the search for code points outside the range of the pairs; front() and back() need at
  // least one pair.
  if (code_point < pairs.front().source || code_point > pairs.back().source) return code_point;
  auto it = std::lower_bound(pairs.begin(), pairs.end(), code_point,
                             [](const CasePair& p, uint32_t cp) { return p.source < cp; });
  // lower_bound stops at the first source not below the code point, which for one lying between
  // two pairs is a different character.
  return it != pairs.end() && it->source == code_point ? it->target : code_point;
}

uint32_t lookup(const BmpTable& table, std::span<const CasePair> pairs, uint32_t code_point) {
  if (code_point < bmp_size) {
    uint32_t target = table.target[code_point];
    return target ? target : code_point;
  }
  return supplementary(pairs, code_point);
}

}  // namespace

std::span<const CasePair> upper_bmp() { return upper_bmp_pairs; }
std::span<const CasePair> lower_bmp() { return lower_bmp_pairs; }
std::span<const CasePair> upper_supplementary() { return upper_supplementary_pairs; }
std::span<const CasePair> lower_supplementary() { return lower_supplementary_pairs; }

uint32_t change_char(uint32_t code_point, bool upper) {
  return upper ? lookup(upper_table, upper_supplementary_pairs, code_point)
               : lookup(lower_table, lower_supplementary_pairs, code_point);
}

uint32_t toggle_char(uint32_t code_point) {
  // 'a' maps up to 'A' and is done; 'A' is its own upper form, so the lower mapping is tried and
  // gives 'a'.
  uint32_t up = change_char(code_point, true);
  return up != code_point ? up : change_char(code_point, false);
}

uint32_t upper_char(uint32_t code_point) { return change_char(code_point, true); }

size_t change_units(uint8_t* data, int unit, size_t begin, size_t end, bool upper,
                    int& needed_unit) {
  for (size_t i = begin; i < end; ++i) {
    uint8_t* at = data + i * unit;
    uint32_t mapped = change_char(unicode::read_unit(at, unit), upper);
    int needs = unicode::unit_for(mapped);
    // Tested before the write, so unit i keeps its old value and the caller can resume there. In
    // one-byte units U+00FF stops here, because its upper form U+0178 does not fit a byte; the
    // units before it are already mapped.
    if (needs > unit) {
      needed_unit = needs;
      return i;
    }
    unicode::write_unit(at, unit, mapped);
  }
  return end;
}

}  // namespace kiv::case_folding
