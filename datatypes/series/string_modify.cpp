// append, insert, change and swap of text series.
//
// A value contributes a char!, the text of a text kind, or formed text. Formed text is always written at the
// series' tail first (forming appends); insert and change then move it into place. Buffers widen to the
// wider of the series' and the value's unit before text is written, and grow at most once for the write.

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/cell_access.h"
#include "core/collector.h"
#include "core/error.h"
#include "core/stack.h"
#include "datatypes/scalar/integer.h"
#include "datatypes/series/string.h"
#include "datatypes/series/string_internal.h"
#include "runtime/throw.h"

namespace kiv::string {

namespace {

constexpr uint32_t max_bytes = memory::max_series_bytes;

bool block_kind_q(uint32_t type) { return type == TYPE_BLOCK || type == TYPE_PAREN || type == TYPE_HASH; }
bool path_kind_q(uint32_t type) {
  return type == TYPE_PATH || type == TYPE_LIT_PATH || type == TYPE_SET_PATH || type == TYPE_GET_PATH;
}

uint32_t block_length(const Cell& block) {
  Buffer* b = series::buffer(block);
  uint32_t cells = b->used() / sizeof(Cell);
  return series::head_index(block) >= cells ? 0 : cells - series::head_index(block);
}

int32_t reported_part(int32_t part) { return part < 0 ? 1 : part; }

// Makes room for `units` units from the offset at no less than `unit`: doubling when that is enough, else
// the exact need; growth and widening together are one copy.
void prepare_append(Cell* series, uint64_t units, uint32_t unit) {
  Buffer* b = buffer(*series);
  uint32_t u = b->unit();
  uint32_t nu = std::max(u, unit);
  uint32_t bytes = detail::checked_bytes(units, nu);
  if (bytes > b->size - b->offset) {
    uint64_t doubled = static_cast<uint64_t>(b->size) * 2;
    auto size = static_cast<uint32_t>(doubled >= bytes && doubled <= max_bytes ? doubled : bytes);
    if (nu > u)
      (void)copy_units(b, nullptr, size, nu, 0, 0, 0, false);
    else
      (void)memory::expand_series_copy(b, size);
  } else if (nu > u) {
    (void)widen(b, nu);
  }
}

// Forms the value (each element of a block kind) at the series' tail. `part` is the remaining part, or -1;
// `per_element` makes the part count elements (append without /only) instead of characters. `limit_chars`
// applies the remaining part as a character limit to every element.
void form_at_tail(Cell* series, Cell* value, int32_t part, bool limit_chars, bool per_element) {
  int64_t remaining = part < 0 ? 0x7FFFFFFF : part;
  auto form_one = [&](Cell* v) {
    uint32_t before = total_length(*series);
    detail::form_direct(v, series, limit_chars, static_cast<int32_t>(remaining));
    uint32_t written = total_length(*series) - before;
    if (limit_chars && written > remaining) {  // a form that overshot its limit is cut back to it
      truncate_to(buffer(*series), before + static_cast<uint32_t>(remaining));
      written = static_cast<uint32_t>(remaining);
    }
    return written;
  };
  if (!block_kind_q(type_of(*value))) {
    form_one(value);
    return;
  }
  collector::Rooted block(*value);
  for (uint32_t i = 0; i < block_length(*block) && remaining > 0; ++i) {
    Buffer* b = series::buffer(*block);
    Cell* element = stack::push(b->head_cell()[series::head_index(*block) + i]);  // forming may move the block's buffer
    uint32_t written = form_one(element);
    stack::pop(1);
    remaining -= per_element ? 1 : written;
  }
}

// The text that a char! or text kind adds, at most `limit` units when 0 <= limit.
detail::Text text_of(Cell* value, int64_t limit) {
  uint32_t kind = type_of(*value);
  detail::Text t;
  if (kind == TYPE_CHAR) {
    t.cps.push_back(character::code_point(*value));
    t.unit = char_unit(character::code_point(*value));
  } else if (kind == TYPE_TAG) {
    detail::Text inner = detail::snapshot(*value, -1);
    t.unit = inner.unit;
    t.cps.push_back('<');
    t.cps.insert(t.cps.end(), inner.cps.begin(), inner.cps.end());
    t.cps.push_back('>');
  } else {
    t = detail::snapshot(*value, -1);
  }
  if (limit >= 0 && static_cast<uint64_t>(limit) < t.cps.size()) t.cps.resize(static_cast<size_t>(limit));
  return t;
}

// Replaces `removed` units at `head` with `dup` copies of the text, in the wider unit of both. A buffer too
// small moves to one of exactly the needed size, the text around the change copied (and widened) once.
void splice(Cell* series, uint32_t head, uint32_t removed, const detail::Text& text, uint32_t dup) {
  Node node = series::node(*series);
  Buffer* b = memory::buffer_of(node);
  uint32_t u = b->unit();
  uint32_t nu = std::max(u, text.unit);
  uint32_t total = b->used() >> unit_shift(u);
  uint64_t ins = static_cast<uint64_t>(text.cps.size()) * dup;
  uint64_t new_total = total - removed + ins;
  uint32_t bytes = detail::checked_bytes(new_total, nu);
  if (ins > max_bytes) detail::raise_no_memory();
  uint32_t rest = total - head - removed;
  if (bytes > b->size - b->offset) {
    Node fresh = memory::alloc_series(static_cast<uint32_t>(std::max<uint64_t>(new_total, 1)), nu);
    Buffer* old = memory::buffer_of(node);
    Buffer* nb = memory::buffer_of(fresh);
    if (head) (void)copy_units(old, nb, 0, nu, 0, 0, static_cast<int64_t>(head) * u, true);
    if (rest)
      (void)copy_units(old, nb, 0, nu, (head + removed) * u, static_cast<uint32_t>((head + ins) * nu),
                 static_cast<int64_t>(total) * u, true);
    nb->tail = bytes;
    b = detail::adopt_buffer(node, fresh);
  } else {
    if (nu > u) b = widen(b, nu);
    uint8_t* at = b->head() + static_cast<size_t>(head) * nu;
    std::memmove(at + ins * nu, at + static_cast<size_t>(removed) * nu, static_cast<size_t>(rest) * nu);
    b->tail = b->offset + bytes;
  }
  uint8_t* at = b->head() + static_cast<size_t>(head) * nu;
  for (size_t k = 0; k < text.cps.size(); ++k) put_unit(at + k * nu, nu, text.cps[k]);
  detail::fill_pattern(at, static_cast<uint32_t>(text.cps.size() * nu), dup);
}

// Raises no-memory when `units` units of the series' unit pass what a series holds; formed text left at the
// tail behind `total` is dropped first, so that a refused change leaves the series as it was.
void check_formed_growth(Cell* series, uint32_t total, uint64_t units) {
  Buffer* b = buffer(*series);
  if (units * b->unit() <= max_bytes) return;
  truncate_to(b, total);
  detail::raise_no_memory();
}

// Formed text of n units lies at the tail [total, total + n). Puts `dup` copies of it at `head` in place of
// `removed` units: exchanged into place when the repeats fit behind the tail, else through `splice`.
void place_formed(Cell* series, uint32_t head, uint32_t removed, uint32_t total, uint32_t n, uint32_t dup) {
  if (n == 0) return;
  Buffer* b = buffer(*series);
  uint32_t u = b->unit();
  uint64_t ins = static_cast<uint64_t>(n) * dup;
  check_formed_growth(series, total, total - removed + ins);
  uint64_t room = (static_cast<uint64_t>(total) + ins) * u;
  if (room > b->size - b->offset) {
    detail::Text text;
    text.unit = u;
    for (uint32_t k = 0; k < n; ++k) text.cps.push_back(char_at(*series, total + k));
    truncate_to(b, total);
    splice(series, head, removed, text, dup);
    return;
  }
  uint8_t* base = b->head();
  detail::fill_pattern(base + static_cast<size_t>(total) * u, n * u, dup);
  uint32_t rest = total - head - removed;
  swap_runs(base + static_cast<size_t>(head + removed) * u, rest * u, base + static_cast<size_t>(total) * u,
            static_cast<uint32_t>(ins * u), 0);
  if (removed)
    std::memmove(base + static_cast<size_t>(head) * u, base + static_cast<size_t>(head + removed) * u,
                 static_cast<size_t>(ins + rest) * u);
  b->tail = b->offset + static_cast<uint32_t>((total - removed + ins) * u);
}

bool text_value_q(uint32_t kind) { return kind == TYPE_CHAR || any_string_q(kind); }

// Copies `bytes` bytes from `from` behind the tail of `target`, which has room for them.
[[gnu::always_inline]] inline void copy_to_tail(Buffer* target, const uint8_t* from, uint32_t bytes) {
  if (bytes == 1)
    *target->tail_ptr() = *from;  // a one-character text: no call to copy one byte
  else
    std::memmove(target->tail_ptr(), from, bytes);  // the text may be the series itself
  target->tail += bytes;
}

// Puts `count` units of text of the series' own unit at its tail, which has room for them, by one copy; text
// of another unit answers false and is left to `concatenate`, which converts it.
bool append_same_unit(Cell* series, const Cell& text, uint32_t count) {
  Buffer* target = buffer(*series);
  Buffer* source = buffer(text);
  uint32_t unit = target->unit();
  if (source->unit() != unit) return false;
  copy_to_tail(target, unit_address(source, series::head_index(text)), count * unit);
  return true;
}

// A character the series' unit holds, an integer, or text of that unit, put once behind a tail with room for
// it, when no owner is to be told: the commonest edits of a growing text, in one short step. Anything else
// answers false and takes the general road.
[[gnu::always_inline]] inline bool append_in_room(Cell* series, const Cell& value, const InsertRefinements& how) {
  if (how.dup > 1 || how.part >= 0) return false;
  Buffer* b = buffer(*series);
  if (b->flags & memory::flag_owned) return false;
  uint32_t unit = b->unit();
  uint32_t kind = type_of(value);
  if (kind == TYPE_CHAR) {
    uint32_t cp = character::code_point(value);
    if (char_unit(cp) > unit || b->tail + unit > b->size) return false;
    put_unit(b->tail_ptr(), unit, cp);
    b->tail += unit;
  } else if (kind == TYPE_INTEGER) {
    // An integer forms as ASCII digits, which every unit holds.
    std::string_view digits = integer::digits_of(integer::get(&value));
    if (b->tail + static_cast<uint64_t>(digits.size()) * unit > b->size) return false;
    uint8_t* at = b->tail_ptr();
    for (size_t k = 0; k < digits.size(); ++k) put_unit(at + k * unit, unit, static_cast<uint8_t>(digits[k]));
    b->tail += static_cast<uint32_t>(digits.size()) * unit;
  } else {
    if (!any_string_q(kind) || kind == TYPE_TAG) return false;
    Buffer* source = buffer(value);
    uint32_t at = series::head_index(value);
    uint32_t total = units_in_use(source);
    if (source->unit() != unit || at >= total) return false;
    uint32_t bytes = (total - at) * unit;
    if (b->tail + static_cast<uint64_t>(bytes) > b->size) return false;
    copy_to_tail(b, unit_address(source, at), bytes);
  }
  series::set_head_index(*series, 0);
  return true;
}

// Everything append_in_room leaves: owners told, widening, growth, limits, repeats and formed values.
[[gnu::noinline]] Cell* append_general(Cell* series, Cell* value, const InsertRefinements& how, bool notify) {
  uint32_t old = total_length(*series);
  if (notify) detail::report(*series, ownership::Report::append, value, static_cast<int32_t>(old), how.part);
  uint32_t kind = type_of(*value);
  uint32_t copies = how.dup < 1 ? 1 : static_cast<uint32_t>(how.dup);
  if (kind == TYPE_CHAR) {
    prepare_append(series, old + static_cast<uint64_t>(copies), char_unit(character::code_point(*value)));
    append_char(series, character::code_point(*value));
  } else if (any_string_q(kind)) {
    bool tag = kind == TYPE_TAG;
    uint32_t len = length(*value);
    uint64_t n = static_cast<uint64_t>(len) + (tag ? 2 : 0);
    if (n == 0) return series;
    uint64_t limit = how.part >= 0 && static_cast<uint64_t>(how.part) < n ? static_cast<uint64_t>(how.part) : n;
    prepare_append(series, old + limit * copies, buffer(*value)->unit());
    if (tag) {
      uint64_t left = limit;
      if (left > 0) {
        append_char(series, '<');
        --left;
      }
      uint32_t text = static_cast<uint32_t>(std::min<uint64_t>(left, len));
      if (text) concatenate_part(series, value, static_cast<int32_t>(text), 0, false, concat_append);
      left -= text;
      if (left > 0) append_char(series, '>');
    } else if (!append_same_unit(series, *value, static_cast<uint32_t>(limit))) {
      concatenate_part(series, value, static_cast<int32_t>(limit), 0, false, concat_append);
    }
  } else {
    form_at_tail(series, value, how.part, how.only || (!block_kind_q(kind) && how.part >= 0), !how.only);
  }
  uint32_t n = total_length(*series) - old;
  if (n == 0) return series;
  if (copies > 1) {
    check_formed_growth(series, old, old + static_cast<uint64_t>(n) * copies);
    try {
      prepare_append(series, old + static_cast<uint64_t>(n) * copies, 1);
    } catch (const sys::SystemThrow&) {
      // The room for the copies could not be had: the one copy formed goes, the series stays as it was.
      truncate_to(buffer(*series), old);
      throw;
    }
    Buffer* b = buffer(*series);
    uint32_t u = b->unit();
    detail::fill_pattern(b->head() + static_cast<size_t>(old) * u, n * u, copies);
    b->tail = b->offset + detail::checked_bytes(old + static_cast<uint64_t>(n) * copies, u);
  }
  if (notify && detail::owned_q(*series))
    detail::report(*series, ownership::Report::appended, value, static_cast<int32_t>(old), reported_part(how.part));
  series::set_head_index(*series, 0);
  return series;
}

}  // namespace

Cell* append(Cell* series, Cell* value, const InsertRefinements& how, bool notify) {
  if (append_in_room(series, *value, how)) return series;
  return append_general(series, value, how, notify);
}

Cell* insert(Cell* series, Cell* value, const InsertRefinements& how) {
  uint32_t total = total_length(*series);
  uint32_t head = std::min(series::head_index(*series), total);
  series::set_head_index(*series, head);
  detail::report(*series, ownership::Report::insert, value, static_cast<int32_t>(head), how.part);
  uint32_t copies = how.dup < 1 ? 1 : static_cast<uint32_t>(how.dup);
  if (head == total) {
    append(series, value, how, false);
    detail::report(*series, ownership::Report::inserted, value, static_cast<int32_t>(head), reported_part(how.part));
    series::set_head_index(*series, total_length(*series));
    return series;
  }
  uint32_t kind = type_of(*value);
  uint64_t inserted;
  if (text_value_q(kind)) {
    detail::Text text = text_of(value, how.part > 0 ? how.part : -1);
    inserted = text.cps.size() * static_cast<uint64_t>(copies);
    splice(series, head, 0, text, copies);
  } else {
    form_at_tail(series, value, how.part, true, false);
    uint32_t n = total_length(*series) - total;
    inserted = static_cast<uint64_t>(n) * copies;
    place_formed(series, head, 0, total, n, copies);
  }
  detail::report(*series, ownership::Report::inserted, value, static_cast<int32_t>(head), reported_part(how.part));
  series::set_head_index(*series, static_cast<uint32_t>(std::min<uint64_t>(head + inserted, total_length(*series))));
  return series;
}

Cell* insert_action(Cell* series, Cell* value, const InsertRefinements& how, bool) {
  return insert(series, value, how);
}

Cell* change(Cell* series, Cell* value, const InsertRefinements& how) {
  uint32_t total = total_length(*series);
  uint32_t head = std::min(series::head_index(*series), total);
  series::set_head_index(*series, head);
  uint32_t avail = total - head;
  bool part_given = how.part >= 0;
  int32_t part = how.part;
  if (part_given) part = static_cast<int32_t>(std::min<uint32_t>(static_cast<uint32_t>(part), avail));
  uint32_t copies = how.dup < 1 ? 1 : static_cast<uint32_t>(how.dup);
  uint32_t kind = type_of(*value);
  uint64_t count = part_given ? static_cast<uint64_t>(part)
                              : static_cast<uint64_t>(block_kind_q(kind) || path_kind_q(kind) ? block_length(*value) : 1) * copies;
  detail::report(*series, ownership::Report::change, nullptr, static_cast<int32_t>(head), static_cast<int32_t>(std::min<uint64_t>(count, avail)));
  if (head == total) {
    append(series, value, {.only = how.only, .dup = how.dup}, false);
    uint32_t added = total_length(*series) - total;
    detail::report(*series, ownership::Report::changed, nullptr, static_cast<int32_t>(head), static_cast<int32_t>(added));
    series::set_head_index(*series, total_length(*series));
    return series;
  }
  uint64_t ins;
  if (text_value_q(kind)) {
    detail::Text text = text_of(value, -1);  // read before the change, also when it lies in this buffer
    ins = text.cps.size() * static_cast<uint64_t>(copies);
    uint32_t removed = part_given ? static_cast<uint32_t>(part) : static_cast<uint32_t>(std::min<uint64_t>(ins, avail));
    splice(series, head, removed, text, copies);
  } else {
    form_at_tail(series, value, -1, false, false);
    uint32_t n = total_length(*series) - total;
    ins = static_cast<uint64_t>(n) * copies;
    uint32_t removed = part_given ? static_cast<uint32_t>(part) : static_cast<uint32_t>(std::min<uint64_t>(ins, avail));
    place_formed(series, head, removed, total, n, copies);
  }
  detail::report(*series, ownership::Report::changed, nullptr, static_cast<int32_t>(head), static_cast<int32_t>(std::min<uint64_t>(ins, 0x7FFFFFFF)));
  series::set_head_index(*series, static_cast<uint32_t>(std::min<uint64_t>(head + ins, total_length(*series))));
  return series;
}

Cell* swap(Cell* series, Cell* other) {
  uint32_t kind = type_of(*other);
  if (!any_string_q(kind) && kind != TYPE_BINARY) fire(err::script_invalid_arg, {*other});
  if (at_tail_q(*series) || at_tail_q(*other)) return series;
  uint32_t h1 = series::head_index(*series), h2 = series::head_index(*other);
  uint32_t c1 = char_at(*series, h1), c2 = char_at(*other, h2);
  // A byte cannot hold a wider code point: refused before anything changes.
  if (type_of(*series) == TYPE_BINARY && c2 > 0xFF) fire(err::script_invalid_arg, {detail::char_cell(c2)});
  if (kind == TYPE_BINARY && c1 > 0xFF) fire(err::script_invalid_arg, {detail::char_cell(c1)});
  bool told1 = detail::owned_q(*series);
  bool told2 = detail::owned_q(*other);
  detail::report(*series, ownership::Report::swap, nullptr, static_cast<int32_t>(h1), 1);
  detail::report(*other, ownership::Report::swap, nullptr, static_cast<int32_t>(h2), 1);
  (void)poke_char(buffer(*series), h1, c2);
  (void)poke_char(buffer(*other), h2, c1);
  if (told1) detail::report(*series, ownership::Report::swaped, nullptr, static_cast<int32_t>(h1), 1);
  if (told2) detail::report(*other, ownership::Report::swaped, nullptr, static_cast<int32_t>(h2), 1);
  return series;
}

}  // namespace kiv::string
