// find, select, put and path selection on blocks: one search serves them all.

#include <algorithm>

#include "core/datatype.h"
#include "core/error.h"
#include "core/stack.h"
#include "datatypes/scalar/integer.h"
#include "datatypes/series/block.h"
#include "datatypes/series/block_internal.h"
#include "datatypes/series/hash.h"
#include "datatypes/series/seams.h"
#include "datatypes/series/series.h"

namespace kiv::block {

using seams::Report;
using namespace detail;

namespace {

// Finds a value, a run of values or a value of a given type in a block, and builds selecting,
// key/value replacement and path access on that. find turns its refinements into a Search, then
// either asks the hash index or walks the cells with scan, which tests one position at a time
// through matches_at. Its answer is a cell it pushed on the data stack, holding the series at the
// match or none. select overwrites that same cell with the value after the match, while put drops
// it again through a StackMark. Comparisons go through the stack, so positions are kept as indexes
// and lengths are read again as the walk goes on.
enum class Looked { type_test, run, single };

// What find worked out once for the whole scan. A type test and a single value leave n at 1, so
// code that steps past a match can add n whatever the kind.
struct Search {
  Looked kind = Looked::single;
  int64_t n = 1;        // cells matched: the run's length, else 1
  int64_t step = 1;
  int64_t last_searchable = -1;  // with /part: the last cell that may be part of a match
  bool has_part = false;
  int32_t op = seams::op_find;
};

// A typeset matches when it contains the candidate's type, a datatype only when it names exactly
// that type.
bool type_matches(const Cell& value, const Cell& candidate) {
  uint32_t t = type_of(candidate);
  return type_of(value) == TYPE_TYPESET ? seams::typeset_has(value, t) : t == datatype::id_of(value);
}

// Whether the run of `value` (a block of n cells) matches `series` from cell p; `limit` is the first cell
// that a match may not reach.
bool run_matches(const Cell& series, int64_t p, const Cell& value, int64_t n, int64_t limit, int32_t op) {
  // The run must end before limit: with n 3 and limit 5, p may be 2 at most.
  if (p < 0 || p + n > limit) return false;
  int64_t from = clipped_head(value);
  for (int64_t k = 0; k < n; ++k) {
    // Both lengths are read again for each cell, so a block that shrank during a comparison ends
    // in a mismatch instead of a read past its tail.
    if (p + k >= whole_of(series) || from + k >= whole_of(value)) return false;
    StackMark mark;
    Cell* expected = stack::push(*cell_at(value, from + k));
    if (!equal_at(series, p + k, expected, op)) return false;
  }
  return true;
}

bool matches_at(const Cell& series, int64_t p, Cell* value, const Search& s, int64_t limit) {
  switch (s.kind) {
    case Looked::type_test: return type_matches(*value, *cell_at(series, p));
    case Looked::run: return run_matches(series, p, *value, s.n, limit, s.op);
    default: return equal_at(series, p, value, s.op);
  }
}

// The index serves only searches for one value. /match looks at a single position and a type test
// has no value to look up, so both scan. Any-block values need /only with /same, which also keeps
// runs out, since a run is chosen only without /only; an object needs /same.
bool index_usable(const Cell& series, const Cell& value, const Search& s, bool only, bool same, bool match) {
  if (!hash::indexed(series) || match || s.kind == Looked::type_test) return false;
  uint32_t t = type_of(value);
  if (seams::any_block(t) && !(only && same)) return false;
  return !(t == TYPE_OBJECT && !same);
}

// The forward scan for one integer under a test of equality: the cells read in place, one compare each. Nothing
// runs that could allocate or change the block while it looks, so the cells stay where they are.
int64_t scan_integer(const Cell& series, int32_t wanted, int64_t head, int64_t end, int64_t step, bool match) {
  const Cell* cells = cell_at(series, 0);
  for (int64_t p = head; p < end; p += step) {
    if (type_of(cells[p]) == TYPE_INTEGER && integer::value(cells[p]) == wanted) return p;
    if (match) break;
  }
  return -1;
}

// Answers the matched position, or -1.
int64_t scan(const Cell& series, Cell* value, const Search& s, int64_t head, bool last, bool reverse, bool match) {
  int64_t whole = whole_of(series);
  if (!reverse && !last) {
    int64_t end = s.has_part ? s.last_searchable + 1 : whole;
    if (s.kind == Looked::single && s.op == seams::op_find && type_of(*value) == TYPE_INTEGER)
      return scan_integer(series, integer::value(*value), head, std::min(end, whole), s.step, match);
    // The tail is read again on each turn because matches_at may run a general comparison. With
    // /match the loop ends after testing the head alone.
    for (int64_t p = head; p < end && p < whole_of(series); p += s.step) {
      if (matches_at(series, p, value, s, end)) return p;
      if (match) break;
    }
    return -1;
  }
  // Without /part, a backward scan starts where a match would just fit: a run of 2 before head 5
  // starts at 3, and the last run of 3 in 10 cells starts at 7. /reverse may go down to cell 0,
  // /last stops at the head.
  int64_t start = s.has_part ? s.last_searchable : reverse ? head - s.n : whole - s.n;
  int64_t floor = reverse ? 0 : head;
  if (start < floor) return -1;
  for (int64_t p = start; p >= floor; p -= s.step) {
    if (p < whole_of(series) && matches_at(series, p, value, s, whole_of(series))) return p;
    if (match) break;
  }
  return -1;
}

}  // namespace

// The pushed copy of the series becomes the answer in place, so a caller that does not want it
// left on the stack must drop it.
Cell* find(Cell* series, Cell* value, const FindRefinements& how) {
  Cell* result = stack::push(*series);
  auto nothing = [result]() {
    result->header = TYPE_NONE;
    return result;
  };
  int64_t whole = whole_of(*series);
  int64_t head = series::head_of(*series);
  if (whole == 0 || (head >= whole && !how.reverse)) return nothing();
  // Only /reverse gets here with a head at or past the tail; it then searches back from the tail.
  head = std::clamp<int64_t>(head, 0, whole);

  Search s;
  if (how.skip) {
    if (type_of(*how.skip) != TYPE_INTEGER)
      fire(err::script_invalid_refine_arg, {seams::refinement(seams::Refinement::skip), *how.skip});
    s.step = integer::value(*how.skip);
    // A step below 1 would keep the scan from moving forward.
    if (s.step < 1) fire(err::script_out_of_range, {*how.skip});
  }
  if (how.part) {
    s.has_part = true;
    if (type_of(*how.part) == TYPE_INTEGER) {
      int64_t count = integer::value(*how.part);
      if (count <= 0) return nothing();
      s.last_searchable = head + count - 1;
    } else if (series::same_series(*series, *how.part)) {
      if (series::head_of(*how.part) <= head) return nothing();
      // The /part position itself is excluded. From head 2, a count of 3 and a position at index 5
      // both give 4 as the last cell.
      s.last_searchable = static_cast<int64_t>(series::head_of(*how.part)) - 1;
    } else {
      fire(err::script_invalid_refine_arg, {seams::refinement(seams::Refinement::part), *how.part});
    }
    if (s.last_searchable >= whole) s.last_searchable = whole - 1;
  }
  s.op = how.same ? seams::op_same : how.case_ ? seams::op_strict_equal : seams::op_find;
  uint32_t vt = type_of(*value);
  if (!how.only && (vt == TYPE_DATATYPE || vt == TYPE_TYPESET)) {
    // An empty block has no run to match, so it stays a single value to compare.
    s.kind = Looked::type_test;
  } else if (!how.only && seams::any_block(vt) && length_from_head(*value) >= 1) {
    s.kind = Looked::run;
    s.n = length_from_head(*value);
  }

  int64_t found;
  if (index_usable(*series, *value, s, how.only, how.same, how.match)) {
    found = hash::lookup(*series, value, static_cast<int32_t>(head), static_cast<int32_t>(s.step), s.op, how.reverse,
                         how.last);
    if (s.has_part && found > s.last_searchable) found = -1;
  } else {
    found = scan(*series, value, s, head, how.last, how.reverse, how.match);
  }
  if (found < 0) return nothing();
  // /tail moves past the whole match: a run of 2 found at 4 answers index 6.
  series::set_head(*result, how.tail ? found + s.n : found);
  return result;
}

Cell* select(Cell* series, Cell* value, const FindRefinements& how) {
  Cell* result = find(series, value, how);
  if (type_of(*result) == TYPE_NONE) return result;
  uint32_t vt = type_of(*value);
  int64_t n = !how.only && seams::any_block(vt) && length_from_head(*value) >= 1 ? length_from_head(*value) : 1;
  // In [a b c d], selecting the run [b c] finds index 1, so after is 3 and the answer is d. A
  // match that ends at the tail gives none.
  int64_t after = series::head_of(*result) + n;
  *result = after < whole_of(*result) ? *cell_at(*result, after) : cell::none();
  return result;
}

Cell* put(Cell* series, Cell* key, Cell* value, bool case_) {
  StackMark mark;
  Cell found = *find(series, key, {.case_ = case_});
  if (type_of(found) == TYPE_NONE) {
    int32_t index = static_cast<int32_t>(length_from_head(*series));
    seams::report(series, Report::put, value, index, 1);
    // Both are copied before the first append, which may move the buffer that key or value lies
    // in.
    Cell k = *key, v = *value;
    append_value(series, k);
    append_value(series, v);
    if (hash::indexed(*series)) {
      int64_t whole = whole_of(*series);
      if (!hash::put(*series, static_cast<uint32_t>(whole - 2))) hash::put(*series, static_cast<uint32_t>(whole - 1));
    }
    seams::report(series, Report::put_ed, value, index, 1);
    return value;
  }
  int64_t n = seams::any_block(type_of(*key)) && length_from_head(*key) >= 1 ? length_from_head(*key) : 1;
  int64_t target = series::head_of(found) + n;
  seams::report(series, Report::put, value, static_cast<int32_t>(target), 1);
  Cell v = *value;
  // The key was the last thing in the block, so there is no cell to replace and the value is
  // appended.
  if (target >= whole_of(*series)) {
    append_value(series, v);
    if (hash::indexed(*series)) hash::put(*series, static_cast<uint32_t>(whole_of(*series) - 1));
  } else {
    Cell* current = stack::push(*cell_at(*series, target));
    Cell* incoming = stack::push(v);
    // A value equal to the current one under op_find leaves the cell untouched. The tail is
    // checked again after the comparison, before the write.
    if (seams::compare_direct(incoming, current, seams::op_find) != 0 && target < whole_of(*series)) {
      // The old index entry is removed while the cell still holds the old value, and the new one
      // is added only after the write.
      if (hash::indexed(*series)) hash::remove_key(*series, static_cast<uint32_t>(target));
      *cell_at(*series, target) = v;
      if (hash::indexed(*series)) hash::put(*series, static_cast<uint32_t>(target));
    }
  }
  seams::report(series, Report::put_ed, value, static_cast<int32_t>(target), 1);
  return value;
}

// A non-null value means a set, null a get. An integer element picks by position; others are
// looked up as keys.
Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell*, Cell*, int32_t, bool case_, bool, bool,
                bool) {
  if (type_of(*element) == TYPE_INTEGER) {
    int32_t index = integer::value(*element);
    return value ? series::poke(parent, index, value, element) : series::pick(parent, index, element);
  }
  if (value) {
    StackMark mark;
    Cell* found = find(parent, element, {.case_ = case_});
    // Setting through a missing key is an error and adds nothing, unlike put.
    if (type_of(*found) == TYPE_NONE) fire(err::script_bad_path_set, {*path, *element});
    // found stands on the key, so position 2 is the cell after it.
    return series::poke(found, 2, value, nullptr);
  }
  // This lookup matches words by symbol and answers the cell inside the block itself, with no copy
  // pushed; a missing word reads as none.
  if (type_of(*element) == TYPE_WORD && type_of(*parent) != TYPE_HASH) {
    Cell* found = find_word(*parent, *element, case_);
    return found ? found : seams::none_cell();
  }
  return select(parent, element, {.only = true, .case_ = case_});
}

}  // namespace kiv::block
