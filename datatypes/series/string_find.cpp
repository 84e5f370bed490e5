// find and select over series of units: text, bytes and vector items.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/cell_access.h"
#include "core/collector.h"
#include "core/error.h"
#include "core/stack.h"
#include "datatypes/scalar/float.h"
#include "datatypes/scalar/integer.h"
#include "datatypes/series/string.h"
#include "datatypes/series/string_internal.h"
#include "datatypes/series/vector.h"

namespace kiv::string {

namespace {


// Reads the units of the searched series as numbers: code points of text and bytes (and unsigned char!
// vector items), signed items of integer vectors, floats of float vectors. The search allocates nothing, so the address of the first unit
// holds while it runs.
struct Items {
  const uint8_t* base;
  uint32_t unit;
  bool floats;   // float! or percent! vector items
  bool signed_;  // integer! vector items
  bool fold;

  const uint8_t* at(uint32_t i) const { return base + static_cast<size_t>(i) * unit; }
  double number(uint32_t i) const { return vector::get_float(at(i), unit); }
  int64_t integer(uint32_t i) const {
    return signed_ ? vector::get_integer(at(i), unit) : static_cast<int64_t>(get_char(at(i), unit));
  }
  // Whether item i equals the code point (both already folded when folding).
  bool equals_cp(uint32_t i, uint32_t cp) const {
    if (floats) return number(i) == static_cast<double>(cp);
    int64_t v = integer(i);
    if (fold && v >= 0) v = detail::fold_upper(static_cast<uint32_t>(v));
    return v == static_cast<int64_t>(cp);
  }
  bool equals_number(uint32_t i, const Cell& value) const {
    if (type_of(value) == TYPE_INTEGER) {
      if (floats) return number(i) == static_cast<double>(integer::value(value));
      return integer(i) == integer::value(value);
    }
    double d = float_::value(value);
    return (floats ? number(i) : static_cast<double>(integer(i))) == d;  // NaN equals nothing
  }
  bool in_bitset(uint32_t i, const Cell& bitset) const {
    int64_t v = floats ? static_cast<int64_t>(number(i)) : integer(i);
    return bitset_has(bitset, v < 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(v));
  }
};

enum class Kind { code_point, bitset, number, pattern };

struct Target {
  Kind kind;
  uint32_t cp = 0;
  Cell* value = nullptr;         // bitset or number
  std::vector<uint32_t> pattern;  // code points, upper-cased when folding
  uint32_t m = 0;                // pattern length in its own units
};

struct Found {
  bool found = false;
  uint32_t at = 0;  // position to answer
  uint32_t m = 0;   // units matched by a pattern, 0 for one unit
};

// Prepares what to look for; a pattern that had to be made is pushed on the value stack (`pushed` counts).
Target target_of(Cell* series, Cell* value, bool fold, uint32_t& pushed) {
  Target t;
  uint32_t kind = type_of(*value);
  uint32_t stype = type_of(*series);
  if (kind == TYPE_CHAR) {
    t.kind = Kind::code_point;
    t.cp = fold ? detail::fold_upper(character::code_point(*value)) : character::code_point(*value);
    return t;
  }
  if (kind == TYPE_BITSET) {
    t.kind = Kind::bitset;
    t.value = value;
    return t;
  }
  if ((kind == TYPE_INTEGER || kind == TYPE_FLOAT) && (stype == TYPE_VECTOR || stype == TYPE_BINARY)) {
    t.kind = Kind::number;
    t.value = value;
    return t;
  }
  t.kind = Kind::pattern;
  if (kind == TYPE_BINARY && stype != TYPE_BINARY) fire(err::script_invalid_arg, {*value});
  Cell* text = value;
  if (kind == TYPE_WORD) {
    text = stack::push(detail::word_string(*value));
    ++pushed;
  } else if ((!any_string_q(kind) || kind == TYPE_TAG) && kind != TYPE_BINARY) {
    // A tag is searched as it is written, brackets included.
    text = stack::push(make(16));
    ++pushed;
    detail::form_direct(value, text, false, 0);
  }
  t.pattern = detail::snapshot(*text, -1).cps;
  if (fold)
    for (uint32_t& c : t.pattern) c = detail::fold_upper(c);
  t.m = static_cast<uint32_t>(t.pattern.size());
  return t;
}

bool single_matches(const Items& items, uint32_t i, const Target& t) {
  switch (t.kind) {
    case Kind::code_point: return items.equals_cp(i, t.cp);
    case Kind::bitset: return items.in_bitset(i, *t.value);
    default: return items.equals_number(i, *t.value);
  }
}

// Whether the pattern lies at `start`, with the text ending before `end`.
bool pattern_at(const Items& items, uint32_t start, uint32_t end, const Target& t) {
  if (static_cast<uint64_t>(start) + t.m > end) return false;
  for (uint32_t k = 0; k < t.m; ++k)
    if (!items.equals_cp(start + k, t.pattern[k])) return false;
  return true;
}

struct Range {
  bool backward;
  int64_t first;  // first candidate
  int64_t lower;  // lowest unit of the range
  int64_t upper;  // one past the highest unit of the range
};

Found search(const Items& items, const Range& r, const Target& t, uint32_t step, bool tail, bool match) {
  Found f;
  bool pattern = t.kind == Kind::pattern;
  if (pattern && t.m == 0) return f;  // an empty pattern has nothing to find
  for (int64_t p = r.first; p >= r.lower && p < r.upper; p += r.backward ? -static_cast<int64_t>(step) : step) {
    auto at = static_cast<uint32_t>(p);
    if (!pattern) {
      if (single_matches(items, at, t)) {
        f.found = true;
        f.at = tail ? at + step : at;
        return f;
      }
    } else if (!r.backward) {
      if (pattern_at(items, at, static_cast<uint32_t>(r.upper), t)) {
        f.found = true;
        f.m = t.m;
        f.at = tail ? at + t.m : at;
        return f;
      }
    } else if (p - r.lower + 1 >= t.m) {
      auto start = static_cast<uint32_t>(p - t.m + 1);
      if (pattern_at(items, start, at + 1, t)) {
        f.found = true;
        f.m = t.m;
        f.at = tail ? at + 1 : start;
        return f;
      }
    }
    if (match) break;
  }
  return f;
}

// The shared search of find and select; answers the result cell (on the value stack) and what matched.
Cell* run_find(Cell* series, Cell* value, Cell* part, bool case_, bool same, bool any, Cell* with, Cell* skip,
               bool last, bool reverse, bool tail, bool match, Found& found) {
  Cell* result = stack::push(*series);
  Buffer* b = buffer(*series);
  uint32_t unit = b->unit();
  uint32_t total = b->used() >> unit_shift(unit);
  uint32_t head = series::head_index(*series);
  if (total == 0 || (head >= total && !reverse)) return *result = cell::none(), result;
  if (any || with) fire(err::internal_not_done);
  uint32_t step = 1;
  if (skip) {
    int32_t s = detail::integer_argument(*skip, "skip");
    if (s < 1) fire(err::script_out_of_range, {*skip});
    step = static_cast<uint32_t>(s);
  }
  head = std::min(head, total);
  int64_t n = -1;
  if (part) {
    n = detail::part_count(*series, *part);
    if (n <= 0) return *result = cell::none(), result;
    n = std::min<int64_t>(n, reverse ? head : total - head);
  }
  Range r{};
  if (reverse) {
    if (match || head == 0) return *result = cell::none(), result;
    r = Range{true, head - 1, n < 0 ? 0 : head - n, head};
  } else if (last) {
    int64_t end = n < 0 ? total : head + n;
    r = Range{true, end - 1, head, end};
  } else {
    r = Range{false, head, head, n < 0 ? total : head + n};
  }
  uint32_t stype = type_of(*series);
  bool text = any_string_q(stype);
  bool fold = text && !case_ && !same;
  uint32_t pushed = 0;
  Target t = target_of(series, value, fold, pushed);  // may allocate: the series' address is read after it
  Items items{buffer(*series)->head(), unit, detail::vector_float_items(*series),
              stype == TYPE_VECTOR && !detail::vector_float_items(*series) && vector::item_type(*series) != TYPE_CHAR, fold};
  found = search(items, r, t, step, tail, match);
  stack::pop(pushed);
  if (!found.found) {
    *result = cell::none();
  } else {
    series::set_head_index(*result, std::min(found.at, total));
  }
  return result;
}

}  // namespace

Cell* find(Cell* series, Cell* value, const FindRefinements& how) {
  Found found;
  return run_find(series, value, how.part, how.case_, how.same, how.any, how.with, how.skip, how.last, how.reverse,
                  how.tail, how.match, found);
}

Cell* select(Cell* series, Cell* value, const FindRefinements& how) {
  Found found;
  Cell* result = run_find(series, value, how.part, how.case_, how.same, how.any, how.with, how.skip, how.last,
                          how.reverse, false, false, found);
  if (!found.found) return result;
  uint64_t next = static_cast<uint64_t>(found.at) + (found.m ? found.m : 1);
  if (next >= total_length(*result)) return *result = cell::none(), result;
  *result = detail::item_value(*result, static_cast<uint32_t>(next));
  return result;
}

}  // namespace kiv::string
