// Matching rule values against the three input kinds: block elements through compare, text by code points
// (folding case unless case-sensitive), binaries by bytes; and the fast loops and searches that iterations
// and to/thru use for literal values.
#include <cstring>
#include <string>
#include <vector>

#include "core/case_folding.h"
#include "core/cell_access.h"
#include "core/cells.h"
#include "core/datatype.h"
#include "core/dispatch.h"
#include "core/error.h"
#include "core/stack.h"
#include "core/text_buffer.h"
#include "core/typeset.h"
#include "datatypes/series/series.h"
#include "datatypes/series/string.h"
#include "eval/parse_internal.h"
#include "io/lexer.h"

namespace kiv::parse {

namespace {

// The code units of a text or binary from the buffer's offset, read again at each use.
struct Units {
  const uint8_t* p;
  uint32_t unit;
  uint32_t shift;
  uint32_t at(uint32_t i) const { return text_buffer::get_char(p + (static_cast<size_t>(i) << shift), unit); }
};

// The first position from `i` up to `stop` whose unit does not pass `test`; each width gets its own loop, since
// the runs of a bitset or a character are where long inputs spend their time.
template <typename Test>
uint32_t skip_passing(const Units& in, uint32_t i, uint32_t stop, Test test) {
  switch (in.unit) {
    case 1:
      while (i < stop && test(in.p[i])) ++i;
      return i;
    case 2: {
      while (i < stop) {
        uint16_t c;
        std::memcpy(&c, in.p + 2 * static_cast<size_t>(i), 2);
        if (!test(c)) break;
        ++i;
      }
      return i;
    }
    default:
      while (i < stop && test(in.at(i))) ++i;
      return i;
  }
}

[[gnu::always_inline]] inline Units units_of(const Cell& s) {
  memory::Buffer* b = series::buffer(s);
  uint32_t shift = series::unit_shift(b);
  return Units{b->head(), 1u << shift, shift};
}

inline bool same_char(uint32_t a, uint32_t b, bool fold_case) { return a == b || (fold_case && fold(a) == fold(b)); }

// A literal prepared once for text input: its code points (case-folded when folding), and whether it is a tag
// (matched with its angle brackets).
struct Pattern {
  std::vector<uint32_t> cps;
  bool fold_case;
};

Pattern text_pattern(const Cell& value, int32_t case_mode) {
  Pattern p{{}, case_mode != 2};
  bool tag = type_of(value) == TYPE_TAG;
  if (tag) p.cps.push_back('<');
  Units u = units_of(value);
  uint32_t total = text_buffer::total_length(value);
  for (uint32_t i = series::head_index(value); i < total; ++i) p.cps.push_back(p.fold_case ? fold(u.at(i)) : u.at(i));
  if (tag) p.cps.push_back('>');
  return p;
}

// The units a text value (a tag with its angle brackets) matches at `index`, or -1; compared in place, since a
// rule's literal is matched at far more positions than it is searched for.
int64_t text_here(const Units& in, uint32_t index, uint32_t stop, const Cell& value, bool fold_case) {
  bool tag = type_of(value) == TYPE_TAG;
  Units v = units_of(value);
  uint32_t from = series::head_index(value);
  if (!tag && in.unit == 1 && v.unit == 1) return bytes_match_at(in.p, index, stop, series::buffer(value), from, fold_case);
  uint32_t total = text_buffer::total_length(value);
  uint32_t n = (total > from ? total - from : 0) + (tag ? 2 : 0);
  if (n > stop - index) return -1;
  uint32_t at = index;
  auto same = [&](uint32_t c) { return same_char(in.at(at++), c, fold_case); };
  if (tag && !same('<')) return -1;
  for (uint32_t i = from; i < total; ++i)
    if (!same(v.at(i))) return -1;
  if (tag && !same('>')) return -1;
  return n;
}

bool text_at(const Units& in, uint32_t index, uint32_t stop, const Pattern& p) {
  if (p.cps.size() > stop - index) return false;
  for (size_t k = 0; k < p.cps.size(); ++k) {
    uint32_t c = in.at(index + static_cast<uint32_t>(k));
    if (p.fold_case) c = fold(c);
    if (c != p.cps[k]) return false;
  }
  return true;
}

// The next position from `i` (before `last`) where a pattern whose first character is ASCII may start in text of
// one byte per character, or `last`. memchr finds the first character when case counts; when folding, each of
// its two cases and any byte past ASCII is a candidate (text_at decides how such a byte folds).
uint32_t next_candidate(const uint8_t* bytes, uint32_t i, uint32_t last, uint32_t first, bool fold_case) {
  if (!fold_case) {
    const void* hit = std::memchr(bytes + i, static_cast<int>(first), last - i);
    return hit ? static_cast<uint32_t>(static_cast<const uint8_t*>(hit) - bytes) : last;
  }
  uint32_t other = first >= 'A' && first <= 'Z' ? first + 32 : first;
  while (i < last && bytes[i] != first && bytes[i] != other && bytes[i] < 0x80) ++i;
  return i;
}

// find_literal's search over text of one byte per character for the n bytes of a text of the same unit,
// the first of them ASCII: compared in place, with no pattern to build.
bool find_in_bytes(const Units& in, uint32_t index, uint32_t stop, const uint8_t* pattern, uint32_t n,
                   bool fold_case, uint32_t& start, uint32_t& length) {
  if (index > stop || n > stop - index) return false;
  uint32_t last = stop - n + 1;
  uint32_t first = fold_case ? fold(pattern[0]) : pattern[0];
  for (uint32_t i = index;; ++i) {
    i = next_candidate(in.p, i, last, first, fold_case);
    if (i >= last) return false;
    if (same_bytes(in.p + i, pattern, n, fold_case)) {
      start = i;
      length = n;
      return true;
    }
  }
}

std::vector<uint8_t> byte_pattern(const Cell& value) {
  if (type_of(value) == TYPE_BINARY) {
    memory::Buffer* b = series::buffer(value);
    uint32_t head = series::head_index(value), used = b->used();
    if (head >= used) return {};
    return std::vector<uint8_t>(b->head() + head, b->head() + used);
  }
  std::string s = string::to_utf8(value);
  return std::vector<uint8_t>(s.begin(), s.end());
}

bool bytes_at(const Cell& input, uint32_t index, uint32_t stop, const std::vector<uint8_t>& p) {
  if (p.size() > stop - index) return false;
  return p.empty() || std::memcmp(series::buffer(input)->head() + index, p.data(), p.size()) == 0;
}

bool text_value_q(uint32_t t) { return any_string_type(t); }
// Literal kinds that text and binary input can hold.
bool text_literal_q(uint32_t t) { return t == TYPE_CHAR || t == TYPE_BITSET || text_value_q(t); }
bool binary_literal_q(uint32_t t) { return text_literal_q(t) || t == TYPE_BINARY; }

bool compare_element(const Cell& input, uint32_t index, const Cell& value, int32_t case_mode) {
  Cell a = cells::get(input, index);
  Cell b = value;
  uint32_t t = type_of(value);
  int32_t op = t == TYPE_LIT_WORD || t == TYPE_LIT_PATH ? (case_mode == 2 ? 10 : 11) : case_mode;
  return actions::compare(&a, &b, op);
}

// Units of a literal at one position of text input, or -1.
int64_t match_text(const Cell& input, uint32_t index, uint32_t stop, const Cell& value, int32_t case_mode) {
  uint32_t t = type_of(value);
  if (index >= stop) {
    bool empty_ok = (t == TYPE_STRING || t == TYPE_FILE || t == TYPE_URL) && text_buffer::length(value) == 0;
    return empty_ok ? 0 : -1;
  }
  Units in = units_of(input);
  if (t == TYPE_BITSET) return string::bitset_has(value, in.at(index)) ? 1 : -1;
  if (t == TYPE_CHAR) return same_char(in.at(index), character::code_point(value), case_mode != 2) ? 1 : -1;
  if (!text_value_q(t)) return -1;
  return text_here(in, index, stop, value, case_mode != 2);
}

int64_t match_bytes(const Cell& input, uint32_t index, uint32_t stop, const Cell& value) {
  if (index >= stop) return -1;
  uint32_t t = type_of(value);
  uint8_t byte = series::buffer(input)->head()[index];
  if (t == TYPE_BITSET) return string::bitset_has(value, byte) ? 1 : -1;
  if (t == TYPE_CHAR) return byte == character::code_point(value) ? 1 : -1;
  if (t != TYPE_BINARY && !text_value_q(t)) return -1;
  std::vector<uint8_t> p = byte_pattern(value);
  return bytes_at(input, index, stop, p) ? static_cast<int64_t>(p.size()) : -1;
}

}  // namespace

Cell element_at(const Cell& input, uint32_t index) {
  switch (kind_of(type_of(input))) {
    case input_block: return cells::get(input, index);
    case input_string: return character::make_value(units_of(input).at(index));
    default: return cell::integer(series::buffer(input)->head()[index]);
  }
}

int64_t match_literal(const Cell& input, uint32_t index, uint32_t stop, const Cell& value, int32_t case_mode) {
  switch (kind_of(type_of(input))) {
    case input_block: return index < stop && compare_element(input, index, value, case_mode) ? 1 : -1;
    case input_string: return match_text(input, index, stop, value, case_mode);
    default: return match_bytes(input, index, stop, value);
  }
}

bool find_literal(const Cell& input, uint32_t index, uint32_t stop, const Cell& value, int32_t case_mode,
                  uint32_t& start, uint32_t& length) {
  uint32_t t = type_of(value);
  InputKind kind = kind_of(type_of(input));
  if (kind == input_block) {
    for (uint32_t i = index; i < stop; ++i)
      if (compare_element(input, i, value, case_mode)) {
        start = i;
        length = 1;
        return true;
      }
    return false;
  }
  if (kind == input_string ? !text_literal_q(t) : !binary_literal_q(t)) fire(err::script_parse_rule, {value});
  if (t == TYPE_BITSET || t == TYPE_CHAR) {
    bool fold_case = kind == input_string && case_mode != 2;
    uint32_t cp = t == TYPE_CHAR ? character::code_point(value) : 0;
    Units in = units_of(input);
    uint32_t i = t == TYPE_BITSET
                     ? skip_passing(in, index, stop, [bits = bits_of(value)](uint32_t c) { return !bits.has(c); })
                     : skip_passing(in, index, stop, [&](uint32_t c) { return !same_char(c, cp, fold_case); });
    if (i >= stop) return false;
    start = i;
    length = 1;
    return true;
  }
  if (kind == input_binary) {
    std::vector<uint8_t> p = byte_pattern(value);
    for (uint32_t i = index; i + p.size() <= stop; ++i)
      if (bytes_at(input, i, stop, p)) {
        start = i;
        length = static_cast<uint32_t>(p.size());
        return true;
      }
    return false;
  }
  Units in = units_of(input);
  if (in.unit == 1 && t != TYPE_TAG) {
    Units v = units_of(value);
    uint32_t from = series::head_index(value), total = text_buffer::total_length(value);
    if (v.unit == 1 && from < total && v.p[from] < 0x80)
      return find_in_bytes(in, index, stop, v.p + from, total - from, case_mode != 2, start, length);
  }
  Pattern p = text_pattern(value, case_mode);
  if (p.cps.empty()) {
    start = index;
    length = 0;
    return true;
  }
  uint32_t first = p.cps[0];
  for (uint32_t i = index; i + p.cps.size() <= stop; ++i) {
    uint32_t c = in.at(i);
    if (p.fold_case) c = fold(c);
    if (c == first && text_at(in, i, stop, p)) {
      start = i;
      length = static_cast<uint32_t>(p.cps.size());
      return true;
    }
  }
  return false;
}

int64_t loop_literal(const Cell& input, uint32_t index, uint32_t stop, const Cell& value, int32_t case_mode,
                     int32_t min, int32_t max) {
  if (index >= stop) return -1;
  InputKind kind = kind_of(type_of(input));
  uint32_t t = type_of(value);
  if (kind == input_string && text_value_q(t) && type_of(value) != TYPE_TAG && text_buffer::length(value) == 0) return 0;
  if (min > 0 && stop - index < static_cast<uint32_t>(min)) return -1;
  uint32_t i = index;
  int64_t count = 0;
  auto more = [&] { return (max < 0 || count < max) && i < stop; };
  if (kind != input_block && (t == TYPE_BITSET || t == TYPE_CHAR)) {
    // One unit per round, counted directly over the units.
    bool fold_case = kind == input_string && case_mode != 2;
    uint32_t cp = t == TYPE_CHAR ? character::code_point(value) : 0;
    Units in = units_of(input);
    uint32_t limit = max < 0 || stop - index <= static_cast<uint32_t>(max) ? stop : index + static_cast<uint32_t>(max);
    i = t == TYPE_BITSET ? skip_passing(in, index, limit, [bits = bits_of(value)](uint32_t c) { return bits.has(c); })
                         : skip_passing(in, index, limit, [&](uint32_t c) { return same_char(c, cp, fold_case); });
    count = i - index;
  } else {
    while (more()) {
      int64_t n = match_literal(input, i, stop, value, case_mode);
      if (n <= 0) break;
      i += static_cast<uint32_t>(n);
      ++count;
    }
  }
  return count >= min ? static_cast<int64_t>(i - index) : -1;
}

int64_t match_type(const Cell* input, uint32_t index, uint32_t stop, const Cell& types) {
  InputKind kind = kind_of(type_of(*input));
  if (kind == input_string) fire(err::script_parse_unsupported);
  if (index >= stop) return -1;
  auto fits = [&](uint32_t t) { return type_of(types) == TYPE_DATATYPE ? datatype::id_of(types) == t : typeset::has(types, t); };
  if (kind == input_block) return fits(type_of(cells::get(*input, index))) ? 1 : -1;
  // Binary input: the lexer reads one value there; text it cannot read fails the rule.
  Cell* saved_top = stack::top;
  Cell* at = stack::push(*input);
  series::set_head_index(*at, index);
  Cell* result = stack::push(cell::unset());
  int64_t end = 0;
  int32_t type = lexer::scan_binary_input(result, *at, stop - index, true, true, false, &end, nullptr, nullptr);
  stack::top = saved_top;
  if (type <= 0 || type == TYPE_ERROR || !fits(static_cast<uint32_t>(type)) || end <= 0) return -1;
  return end;
}

}  // namespace kiv::parse
