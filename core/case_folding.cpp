#include "core/case_folding.h"

#include <algorithm>

#include "core/utf8.h"

namespace kiv::case_folding {

#include "core/case_tables.inc"

namespace {

constexpr size_t bmp_size = 0x10000;
uint32_t upper_table[bmp_size];
uint32_t lower_table[bmp_size];

void fill(uint32_t* table, std::span<const CasePair> pairs) {
  std::fill(table, table + bmp_size, 0);
  for (const CasePair& pair : pairs) table[pair.source] = pair.target;
}

uint32_t supplementary(std::span<const CasePair> pairs, uint32_t code_point) {
  if (code_point < pairs.front().source || code_point > pairs.back().source) return code_point;
  auto it = std::lower_bound(pairs.begin(), pairs.end(), code_point,
                             [](const CasePair& p, uint32_t cp) { return p.source < cp; });
  return it != pairs.end() && it->source == code_point ? it->target : code_point;
}

uint32_t lookup(const uint32_t* table, std::span<const CasePair> pairs, uint32_t code_point) {
  if (code_point < bmp_size) {
    uint32_t target = table[code_point];
    return target ? target : code_point;
  }
  return supplementary(pairs, code_point);
}

}  // namespace

std::span<const CasePair> upper_bmp() { return upper_bmp_pairs; }
std::span<const CasePair> lower_bmp() { return lower_bmp_pairs; }
std::span<const CasePair> upper_supplementary() { return upper_supplementary_pairs; }
std::span<const CasePair> lower_supplementary() { return lower_supplementary_pairs; }

void init() {
  fill(upper_table, upper_bmp_pairs);
  fill(lower_table, lower_bmp_pairs);
}

uint32_t change_char(uint32_t code_point, bool upper) {
  return upper ? lookup(upper_table, upper_supplementary_pairs, code_point)
               : lookup(lower_table, lower_supplementary_pairs, code_point);
}

uint32_t toggle_char(uint32_t code_point) {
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
    if (needs > unit) {
      needed_unit = needs;
      return i;
    }
    unicode::write_unit(at, unit, mapped);
  }
  return end;
}

}  // namespace kiv::case_folding
