// trim of string!: white space at the ends and inside lines, or given characters, from the head to the tail.
// Trimming writes each kept unit at a write position that never passes the read position, so it works in
// place without allocating.

#include <algorithm>
#include <vector>

#include "core/cell_access.h"
#include "core/error.h"
#include "datatypes/scalar/integer.h"
#include "datatypes/series/series.h"
#include "datatypes/series/string.h"
#include "datatypes/series/string_internal.h"

namespace kiv::string {

namespace {

bool unicode_space(uint32_t cp) {
  return cp == 0x85 || cp == 0xA0 || cp == 0x1680 || cp == 0x180E || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
         cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// Every control character and the space (but not NUL), and the Unicode spaces.
bool white_space(uint32_t cp) { return (cp >= 1 && cp <= 32) || unicode_space(cp); }
// White space that stays within a line: no LF, no CR.
bool line_space(uint32_t cp) { return cp == ' ' || cp == '\t' || unicode_space(cp); }

// The units from the head to the tail, read and rewritten in place.
struct Run {
  uint8_t* base;  // the head
  uint32_t unit;
  uint32_t n;
  uint32_t written = 0;

  explicit Run(Cell* s) {
    Buffer* b = buffer(*s);
    unit = b->unit();
    uint32_t head = std::min(series::head_index(*s), total_length(*s));
    base = b->head() + (static_cast<size_t>(head) << unit_shift(unit));
    n = total_length(*s) - head;
  }
  uint32_t at(uint32_t i) const { return get_char(base + static_cast<size_t>(i) * unit, unit); }
  void write(uint32_t cp) { put_unit(base + static_cast<size_t>(written++) * unit, unit, cp); }
  void finish(Cell* s) const {
    Buffer* b = buffer(*s);
    b->tail = static_cast<uint32_t>(base - b->data()) + written * unit;
  }
};

// The removal set of trim/all and trim/with.
std::vector<uint32_t> removal_set(Cell* with) {
  if (!with) return {9, 10, 13, 32};
  uint32_t kind = type_of(*with);
  if (kind == TYPE_CHAR) return {character::code_point(*with)};
  if (kind == TYPE_INTEGER) return {static_cast<uint32_t>(integer::value(*with))};
  if (kind == TYPE_STRING || kind == TYPE_BINARY) {
    std::vector<uint32_t> set;
    for (uint32_t i = 0, n = length(*with); i < n; ++i) set.push_back(char_at(*with, series::head_index(*with) + i));
    return set;
  }
  fire(err::script_invalid_arg, {*with});
}

}  // namespace

void trim_chars(Cell* s, Cell* with) {
  std::vector<uint32_t> set = removal_set(with);
  if (set.empty()) return;
  std::sort(set.begin(), set.end());
  Run run(s);
  for (uint32_t i = 0; i < run.n; ++i) {
    uint32_t cp = run.at(i);
    if (!std::binary_search(set.begin(), set.end(), cp)) run.write(cp);
  }
  run.finish(s);
}

void trim_lines(Cell* s) {
  enum { start, after_text, after_space } state = start;
  Run run(s);
  for (uint32_t i = 0; i < run.n; ++i) {
    uint32_t cp = run.at(i);
    if (white_space(cp)) {
      if (state == after_text) {
        run.write(' ');
        state = after_space;
      }
    } else {
      run.write(cp);
      state = after_text;
    }
  }
  if (state == after_space) --run.written;
  run.finish(s);
}

void trim_ends(Cell* s, bool head, bool tail) {
  Run run(s);
  uint32_t from = 0, to = run.n;
  if (!(tail && !head))
    while (from < to && white_space(run.at(from))) ++from;
  bool dropped_line_feed = false;
  if (!(head && !tail)) {
    while (to > from && white_space(run.at(to - 1))) {
      dropped_line_feed |= run.at(to - 1) == '\n';
      --to;
    }
  }
  bool by_lines = !head && !tail;
  bool line_start = false;
  for (uint32_t i = from; i < to; ++i) {
    uint32_t cp = run.at(i);
    if (by_lines && line_space(cp)) {
      if (line_start) continue;
      uint32_t j = i;
      while (j < to && line_space(run.at(j))) ++j;
      if (j < to && run.at(j) == '\n') {  // spaces before a line break go
        i = j - 1;
        continue;
      }
      for (; i < j; ++i) run.write(run.at(i));
      --i;
      continue;
    }
    run.write(cp);
    line_start = cp == '\n';
  }
  if (by_lines && dropped_line_feed) run.write('\n');
  run.finish(s);
}

Cell* trim(Cell* series, bool head, bool tail, bool auto_, bool lines, bool all, Cell* with) {
  if (auto_ && !all && !with) fire(err::internal_not_done);
  int32_t index = series::head_of(*series);
  detail::report(*series, ownership::Report::trim, nullptr, index, 0);
  if (all || with)
    trim_chars(series, with);
  else if (lines)
    trim_lines(series);
  else
    trim_ends(series, head, tail);
  if (detail::owned_q(*series)) detail::report(*series, ownership::Report::trimmed, nullptr, index, 0);
  return series;
}

}  // namespace kiv::string
