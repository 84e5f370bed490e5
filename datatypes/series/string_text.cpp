// string! registration, make and to, form and mold, path access, comparison and take.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/cell_access.h"
#include "core/collector.h"
#include "core/datatype.h"
#include "core/error.h"
#include "core/sorting.h"
#include "core/utf8.h"
#include "core/stack.h"
#include "datatypes/scalar/float.h"
#include "datatypes/scalar/integer.h"
#include "datatypes/series/string.h"
#include "datatypes/series/string_internal.h"

namespace kiv::string {


namespace {

// The letter after the caret for code points below 0x5F that mold escapes; 0 when there is none.
constexpr char escape_letter(uint32_t cp) {
  // Tab and line feed are tested ahead of the general control range, which would otherwise give
  // them "I" (0x49) and "J" (0x4A).
  if (cp == 9) return '-';
  if (cp == 10) return '/';
  // Code point 1 gives "A" and 27 gives "[". 0x1E would give "^", the letter of the caret itself,
  // so append_escaped_char takes it out before asking here.
  if (cp < 32) return static_cast<char>(0x40 + cp);
  if (cp == '"') return '"';
  if (cp == '^') return '^';
  return 0;
}

// For these operators only equal or unequal matters, so compare_strings may stop at a difference
// in length and compare_text at a shared buffer and index.
bool equality_op(int32_t op) { return op == op_equal || op == op_not_equal || op == op_strict_equal || op == op_find; }

int32_t sign(int64_t v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// A new value of the source's type holding its text from the head to the tail, in a buffer of its own.
Cell copy_text(const Cell& source) {
  // The source is rooted across the allocation, and both buffer pointers are fetched only after
  // it, so a collection in between cannot leave them stale.
  collector::Rooted src(source);
  uint32_t unit = buffer(source)->unit();
  uint32_t n = length(source);
  Node node = memory::alloc_series(n == 0 ? 1 : n, unit);
  Buffer* from = buffer(*src);
  Buffer* to = memory::buffer_of(node);
  // Owned, big, fixed and mark describe one particular buffer, so they are not copied; big is
  // taken from the new buffer instead.
  to->flags = (from->flags & ~(memory::flag_owned | memory::flag_big | memory::flag_fixed | memory::flag_mark)) |
              (to->flags & memory::flag_big);
  // The head index counts characters and is shifted into bytes. The tail is in bytes as well:
  // three characters of two bytes give a tail of 6.
  std::memcpy(to->data(), from->head() + (static_cast<size_t>(series::head_index(*src)) << unit_shift(unit)), static_cast<size_t>(n) * unit);
  to->tail = n * unit;
  return series::make_value(type_of(source) | (source.header & header_new_line), node);
}

// The value's text, formed (or molded) into a new string of 16 units on the value stack.
Cell* formed(Cell* value, bool mold_it) {
  // The result stays on the value stack, where it is reachable while forming allocates; the caller
  // pops it, as to does.
  Cell* out = stack::push(make(16));
  if (mold_it)
    detail::mold_direct(value, out, false, false, false, false, 0, 0);
  else
    detail::form_direct(value, out, false, 0);
  return out;
}

// The spec must already be an integer or a float. The range test is negated so that NaN fails it
// too, and the cast truncates toward zero: 2147483647.5 gives 2147483647.
int32_t to_int_size(Cell* spec) {
  if (type_of(*spec) == TYPE_INTEGER) return integer::value(*spec);
  double d = float_::value(*spec);
  if (!(d > -2147483649.0 && d < 2147483648.0)) fire(err::script_out_of_range, {*spec});
  return static_cast<int32_t>(d);
}

// ---- Registration ----------------------------------------------------------------------------------------------

[[noreturn]] void raise_invalid_char(int64_t cp) {
  fire(err::script_invalid_char, {cell::integer(static_cast<int32_t>(cp))});
}

[[noreturn]] void raise_sort_error(err::Id id) { fire(id); }

}  // namespace

void init() {
  // The Unicode and sorting layers raise language errors through hooks; text is their first user.
  unicode::raise_invalid_char = raise_invalid_char;
  sorting::raise_error = raise_sort_error;
  ActionRow r = datatype::inheriting_row();
  // The cast picks one overload, since make also has the form that takes just a size.
  r.make = static_cast<sig::Make>(make);
  r.to = to;
  r.form = form;
  r.mold = mold;
  r.eval_path = eval_path;
  r.compare = compare;
  r.append = append;
  r.change = change;
  r.find = find;
  r.insert = insert_action;
  r.select = select;
  r.sort = sort;
  r.swap = swap;
  r.take = take;
  r.trim = trim;
  datatype::register_type(TYPE_STRING, TYPE_SERIES, "string!", r);
}

// ---- make and to ---------------------------------------------------------------------------------------------

Cell* make(Cell* result, Cell* spec, uint32_t type) {
  uint32_t kind = type_of(*spec);
  if (kind == TYPE_INTEGER || kind == TYPE_FLOAT) {
    // A number is a capacity, not text: 10.9 asks for room for 10, and -0.5 truncates to 0 and
    // passes, while -1 raises an error.
    int32_t n = to_int_size(spec);
    if (n < 0) fire(err::script_out_of_range, {*spec});
    *result = cell::unset();
    Node node = memory::alloc_bytes(static_cast<uint32_t>(n));
    *result = series::make_value(type, node);
    return result;
  }
  if (type == TYPE_BINARY) {
    if (kind == TYPE_MONEY) error::raise_bad_make_arg(detail::datatype_cell(TYPE_BINARY), *spec);
    // Binary has its own conversion, reached through its datatype row; an empty slot raises an
    // error instead of being called.
    auto convert = datatype::row(TYPE_BINARY).to;
    if (!convert) fire(err::internal_not_done);
    return convert(result, spec, type);
  }
  return to(result, spec, type);
}

// Each branch that does not raise leaves exactly one string on the value stack, with `made`
// pointing at it. The common ending copies that cell, sets the requested type, and pops once, so a
// new branch must push exactly one cell too.
Cell* to(Cell* result, Cell* spec, uint32_t type) {
  uint32_t kind = type_of(*spec);
  Cell* made;
  if (any_string_q(kind)) {
    made = stack::push(copy_text(*spec));
  } else if (kind == TYPE_BINARY) {
    Buffer* b = buffer(*spec);
    uint32_t n = length(*spec);
    made = make_from_utf8(b->head() + series::head_index(*spec), n);  // it copies the bytes before it allocates
  } else if (kind == TYPE_BLOCK || kind == TYPE_PAREN || kind == TYPE_HASH) {
    made = stack::push(make(16));
    // A list is turned into text by this type's own append, not by form.
    append(made, spec, {}, false);
  } else if (kind == TYPE_REFINEMENT) {
    // A refinement is molded for every target type except string!, which gets the formed text.
    made = formed(spec, type != TYPE_STRING);
  } else if (kind == TYPE_NONE) {
    fire(err::script_bad_to_arg, {detail::datatype_cell(TYPE_STRING), *spec});
  } else {
    made = formed(spec, false);
  }
  Cell value = *made;
  // Only the type bits change, so the same buffer serves whichever string type was asked for.
  value.header = (value.header & ~header_type_mask) | type;
  series::set_head_index(value, 0);
  stack::pop(1);
  *result = value;
  return result;
}

// ---- form and mold -------------------------------------------------------------------------------------------

int32_t form(Cell* value, Cell* buffer, Cell* part, int32_t limit) {
  // The return value is what remains of the limit after the full length, even if less was
  // appended: limit 10 with 4 characters returns 6, and limit 3 returns -1. With `part` and
  // nothing left, no text is added but the length is still subtracted.
  auto n = static_cast<int32_t>(length(*value));
  if (part && limit <= 0) return limit - n;
  concatenate_part(buffer, value, part ? limit : -1, 0, true, concat_append);
  return limit - n;
}

// One pass fills both counters, which mold uses to choose between quotes and braces. `end` must
// lie a whole number of units after `start`.
void count_quotes(const uint8_t* start, const uint8_t* end, uint32_t unit, uint32_t& quotes, uint32_t& line_feeds) {
  quotes = line_feeds = 0;
  for (const uint8_t* p = start; p < end; p += unit) {
    uint32_t cp = get_char(p, unit);
    if (cp == '"') ++quotes;
    else if (cp == '\n') ++line_feeds;
  }
}

// Meant to start at a "{": true as soon as that brace is closed. "{a{b}}" brings the depth back to
// 0 at its last character, while "{a{b}" ends at depth 1 and gives false.
bool count_braces(const uint8_t* start, const uint8_t* end, uint32_t unit) {
  int64_t depth = 0;
  for (const uint8_t* p = start; p < end; p += unit) {
    uint32_t cp = get_char(p, unit);
    if (cp == '{') {
      ++depth;
    } else if (cp == '}') {
      if (--depth == 0) return true;
    }
  }
  return false;
}

namespace {

// The index of the first "{" of the run that no later "}" closes (counting depth from it), or the run's
// length. A "}" always closes the latest "{" still open, so the "{" left open at the end are exactly those
// that count_braces answers false for.
uint32_t first_unclosed_brace(const uint8_t* start, const uint8_t* end, uint32_t unit) {
  // The indexes on this stack ascend, so its front is the earliest brace left open. For "a{b{c}"
  // the brace at 3 is popped and the one at 1 remains, giving 1. A "}" with nothing open is
  // ignored.
  std::vector<uint32_t> open;
  uint32_t i = 0;
  for (const uint8_t* p = start; p < end; p += unit, ++i) {
    uint32_t cp = get_char(p, unit);
    if (cp == '{') open.push_back(i);
    else if (cp == '}' && !open.empty()) open.pop_back();
  }
  return open.empty() ? i : open.front();
}

}  // namespace

void append_escaped_char(Cell* buffer, uint32_t cp, bool, bool all) {
  // This test comes first because escape_letter would turn 0x1E into "^^", which already means a
  // caret. With `all`, everything above 0x7F takes the hexadecimal form; 0x7F itself still becomes
  // "^~" below.
  if (cp == 0x1E || (cp >= 0x80 && cp <= 0x9F) || (all && cp > 0x7F)) {
    append_literal(buffer, "^(");
    append_literal(buffer, int_to_hex(static_cast<int32_t>(cp), true));
    append_char(buffer, ')');
  } else if (cp < 0x5F && escape_letter(cp)) {
    append_char(buffer, '^');
    append_char(buffer, static_cast<uint8_t>(escape_letter(cp)));
  } else if (cp == 0x7F) {
    append_literal(buffer, "^~");
  } else {
    append_char(buffer, cp);
  }
}

int32_t mold(Cell* value, Cell* buffer, bool, bool all, bool, Cell* part, int32_t limit, int32_t) {
  uint32_t whole = length(*value);
  uint32_t n = whole;
  if (part && limit != 0) n = limit < 0 ? 0 : std::min(n, static_cast<uint32_t>(limit));
  uint32_t head = detail::head_index(*value);
  Node node = series::node(*value);
  // The address is worked out from the node on each call, because appending may replace or widen
  // the buffer being read when a string is molded into itself.
  auto address = [&](uint32_t i) {
    Buffer* b = memory::buffer_of(node);
    return b->head() + (static_cast<size_t>(head + i) << unit_shift(b->unit()));
  };
  uint32_t unit = memory::buffer_of(node)->unit();
  uint32_t quotes, line_feeds;
  count_quotes(address(0), address(n), unit, quotes, line_feeds);
  // Quotes and line feeds are counted only in the part to be molded, but the length test uses the
  // whole text: 60 characters molded with a limit of 5 still get braces. A text such as say "hi"
  // becomes {say "hi"}, its quotes unescaped.
  bool braces = line_feeds >= 3 || quotes > 0 || whole >= 50;
  // Every "{" before this one is closed within the range (what count_braces answers at each of them), so
  // one pass finds where the escaping of "{" starts.
  uint32_t first_unclosed = braces ? first_unclosed_brace(address(0), address(n), unit) : n;
  append_char(buffer, braces ? '{' : '"');
  int64_t nesting = 0;
  for (uint32_t i = 0; i < n; ++i) {
    unit = memory::buffer_of(node)->unit();  // a buffer molded into itself may have widened
    uint32_t cp = get_char(address(i), unit);
    // Plain quotes are chosen only when the range holds no quote, so here just control characters,
    // carets and the code points that append_escaped_char writes in hexadecimal need escaping.
    if (!braces) {
      append_escaped_char(buffer, cp, true, all);
    } else if (cp == '{') {
      // Nesting is back at 0 when the first unclosed brace is reached, since every earlier one is
      // closed before it. From there on each brace is escaped, even a matched pair: "a{b{c}" in
      // braces is written {a^{b^{c^}}.
      if (i < first_unclosed) {
        append_char(buffer, '{');
        ++nesting;
      } else {
        append_literal(buffer, "^{");
      }
    } else if (cp == '}') {
      // Only a "}" that answers a "{" written bare may be bare itself; any other would end the
      // molded string early.
      if (nesting > 0) {
        append_char(buffer, '}');
        --nesting;
      } else {
        append_literal(buffer, "^}");
      }
    } else if (cp == '"') {
      append_char(buffer, '"');
    } else {
      append_escaped_char(buffer, cp, true, all);
    }
  }
  append_char(buffer, braces ? '}' : '"');
  // The 2 stands for the delimiters. Escapes are not counted, so 5 characters with a limit of 20
  // return 13 whatever they expand to.
  return limit - static_cast<int32_t>(n) - 2;
}

// ---- Path access ---------------------------------------------------------------------------------------------

Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell*, Cell*, int32_t, bool case_, bool, bool,
                bool) {
  Cell none = cell::none();
  Cell path_value = path ? *path : none;
  uint32_t kind = type_of(*element);
  const ActionRow& row = datatype::row(type_of(*parent));
  // A null `value` means the path is read, otherwise it is set. Integer elements go through the
  // parent type's own pick and poke, so a type with its own versions keeps them.
  if (kind == TYPE_INTEGER) {
    if (!value) {
      if (!row.pick) fire(err::internal_not_done);
      return row.pick(parent, integer::value(*element), element);
    }
    if (!row.poke) fire(err::internal_not_done);
    row.poke(parent, integer::value(*element), value, element);
    return value;
  }
  if (kind == TYPE_WORD) fire(err::script_invalid_path, {path_value, *element});
  if (!value) return select(parent, element, {.case_ = case_});
  // Setting by a non-integer element changes the item after the start of the match: in "abc" with
  // the element "b", the found position is at "b" and poking index 2 replaces "c".
  Cell* found = find(parent, element, {});
  if (type_of(*found) == TYPE_NONE) fire(err::script_bad_path_set, {path_value, *element});
  if (!row.poke) fire(err::internal_not_done);
  Cell two = cell::integer(2);
  row.poke(found, 2, value, &two);
  return value;
}

// ---- Comparison ----------------------------------------------------------------------------------------------

namespace {

// The sign of the first difference of n characters read by `char_a(i)` and `char_b(i)` (folded unless `fold`
// is false); 0 when none. Equal characters need no folding, and equal text (what table lookups mostly meet)
// is all equal characters.
template <typename CharA, typename CharB>
int32_t first_difference(CharA char_a, CharB char_b, uint32_t n, bool fold) {
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t ca = char_a(i), cb = char_b(i);
    if (ca == cb) continue;
    if (fold) {
      ca = detail::fold_upper(ca);
      cb = detail::fold_upper(cb);
    }
    // Both code points are widened to 64 bits before subtracting, so the difference cannot wrap as
    // an unsigned value.
    if (ca != cb) return sign(static_cast<int64_t>(ca) - cb);
  }
  return 0;
}

// Two one-byte texts are read directly, without a width test per character. Every other pair goes
// through get_char, so texts of different widths are compared by code point.
int32_t compare_units(const uint8_t* pa, uint32_t ua, const uint8_t* pb, uint32_t ub, uint32_t n, bool fold) {
  if (ua == 1 && ub == 1)
    return first_difference([pa](uint32_t i) { return uint32_t{pa[i]}; }, [pb](uint32_t i) { return uint32_t{pb[i]}; }, n, fold);
  return first_difference([pa, ua](uint32_t i) { return get_char(pa + static_cast<size_t>(i) * ua, ua); },
                          [pb, ub](uint32_t i) { return get_char(pb + static_cast<size_t>(i) * ub, ub); }, n, fold);
}

// compare_text of two text values (no symbol!): nothing here allocates.
int32_t compare_strings(const Cell& a, const Cell& b, int32_t op, bool match) {
  uint32_t la = length(a), lb = length(b);
  uint32_t n;
  // In match mode b is a pattern that must stand at the start of a: "abcd" against "abc" gives 0,
  // and a longer b cannot match. An empty pattern fails for op_find and matches for the other
  // operators.
  if (match) {
    if (lb == 0) return op == op_find ? 1 : 0;
    if (lb > la) return 1;
    n = lb;
  } else {
    if (la != lb) {
      // The 1 says only "different" here, not which text sorts later.
      if (equality_op(op)) return 1;
      if (lb == 0) return 1;
    }
    if (la == 0 && lb == 0) return 0;
    if (la == 0) return -1;
    n = std::min(la, lb);
  }
  bool fold = op != op_strict_equal && op != op_case_sort;
  Buffer* ba = buffer(a);
  Buffer* bb = buffer(b);
  uint32_t ua = ba->unit(), ub = bb->unit();
  const uint8_t* pa = ba->head() + (static_cast<size_t>(series::head_index(a)) << unit_shift(ua));
  const uint8_t* pb = bb->head() + (static_cast<size_t>(series::head_index(b)) << unit_shift(ub));
  if (int32_t d = compare_units(pa, ua, pb, ub, n, fold)) return d;
  if (match) return 0;
  // When the shared characters are equal the shorter text comes first: "ab" against "abc" gives
  // -1.
  return sign(static_cast<int64_t>(la) - lb);
}

}  // namespace

int32_t compare_text(Cell* a, Cell* b, int32_t op, bool match) {
  bool same = series::node(*a) == series::node(*b) && series::head_index(*a) == series::head_index(*b);
  // Identity needs the same buffer and the same index; -1 means "not the same" and carries no
  // order.
  if (op == op_same) return same ? 0 : -1;
  if (same && equality_op(op)) return 0;
  if (type_of(*a) != TYPE_SYMBOL && type_of(*b) != TYPE_SYMBOL) return compare_strings(*a, *b, op, match);
  // A symbol's spelling is a new string: the first must survive the making of the second.
  collector::Rooted ra(type_of(*a) == TYPE_SYMBOL ? detail::symbol_string(*a) : *a);
  collector::Rooted rb(type_of(*b) == TYPE_SYMBOL ? detail::symbol_string(*b) : *b);
  return compare_strings(*ra, *rb, op, match);
}

// A quick answer without decoding characters. On `unsure` the caller still has to run the full
// comparison.
UnitsEqual equal_by_units(const Cell& a, const Cell& b, bool fold) {
  Buffer* ba = buffer(a);
  Buffer* bb = buffer(b);
  uint32_t unit = ba->unit();
  // Different widths can hold the same text, so equal lengths settle nothing here, while unequal
  // lengths do.
  if (unit != bb->unit()) return length(a) != length(b) ? UnitsEqual::no : UnitsEqual::unsure;
  uint32_t shift = unit_shift(unit);
  uint32_t ta = ba->used() >> shift, tb = bb->used() >> shift;
  const uint32_t ha = series::head_index(a), hb = series::head_index(b);
  // An index past the tail counts as an empty text, which keeps the unsigned subtraction from
  // wrapping.
  uint32_t la = ha < ta ? ta - ha : 0, lb = hb < tb ? tb - hb : 0;
  if (la != lb) return UnitsEqual::no;
  const uint8_t* pa = ba->head() + (static_cast<size_t>(ha) << shift);
  const uint8_t* pb = bb->head() + (static_cast<size_t>(hb) << shift);
  if (std::memcmp(pa, pb, static_cast<size_t>(la) << shift) == 0) return UnitsEqual::yes;
  // With folding, differing bytes may still be equal text, as in "ABC" and "abc".
  return fold ? UnitsEqual::unsure : UnitsEqual::no;
}

int32_t compare(Cell* value1, Cell* value2, int32_t op) {
  // Different string types can be tested for equality, but not strictly and not for order. Such
  // pairs return -2, which lies outside the -1 to 1 of compare_text.
  if (type_of(*value1) != type_of(*value2)) {
    if (!any_string_q(type_of(*value2)) || (op != op_equal && op != op_not_equal)) return -2;
  }
  return compare_text(value1, value2, op, false);
}

bool tag_delimited_q(Cell* input, Cell* tag) {
  uint32_t head = series::head_index(*input);
  // For a tag of length 1 at index 0, "<" must stand at 0 and ">" at 2. The sum is 64 bits wide so
  // that it cannot wrap before the bounds check.
  uint64_t close = static_cast<uint64_t>(head) + 1 + length(*tag);
  if (close >= total_length(*input)) return false;
  return char_at(*input, head) == '<' && char_at(*input, static_cast<uint32_t>(close)) == '>';
}

bool compare_any_string(Cell* input, Cell* value, int32_t op) {
  uint32_t kind = type_of(*value);
  if (kind == TYPE_CHAR) {
    if (at_tail_q(*input)) return false;
    uint32_t c = char_at(*input, series::head_index(*input)), v = character::code_point(*value);
    if (op != op_strict_equal) {
      c = detail::fold_upper(c);
      v = detail::fold_upper(v);
    }
    return c == v;
  }
  if (kind == TYPE_TAG) {
    if (!tag_delimited_q(input, value)) return false;
    // The caller's own cell is moved past the "<" for the comparison and moved back afterwards, so
    // both steps must stay paired.
    series::set_head_index(*input, series::head_index(*input) + 1);
    bool matched = compare_text(input, value, op, true) == 0;
    series::set_head_index(*input, series::head_index(*input) - 1);
    return matched;
  }
  if (any_string_q(kind)) return compare_text(input, value, op, true) == 0;
  return false;
}

// ---- take ----------------------------------------------------------------------------------------------------

Cell* take(Cell* series, Cell* part, bool deep, bool last) {
  auto base = datatype::row(TYPE_SERIES).take;
  if (!base) fire(err::internal_not_done);
  Cell* taken = base(series, part, deep, last);
  uint32_t kind = type_of(*taken);
  bool series_kind = any_string_q(kind) || kind == TYPE_BINARY || kind == TYPE_VECTOR;
  // Without `part`, a one-item result is replaced by the item itself; with `part`, it stays a
  // series even at length 1.
  if (!part && series_kind && length(*taken) == 1) *taken = detail::item_value(*taken, series::head_index(*taken));
  return taken;
}

}  // namespace kiv::string
