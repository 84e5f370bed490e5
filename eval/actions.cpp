#include "eval/actions.h"

#include <algorithm>
#include <cstring>

#include "core/cell_access.h"
#include "core/datatype.h"
#include "core/error.h"
#include "core/logic.h"
#include "core/memory.h"
#include "core/stack.h"
#include "core/word.h"
#include "core/words.h"
#include "datatypes/scalar/integer.h"
#include "datatypes/series/string.h"

namespace kiv::actions {

Entry entries[action::slot_count + 1] = {};

namespace {

using memory::Buffer;

// Refinements of each action's spec, by slot (0 for the frame-reading and plain actions).
constexpr int32_t refinements_by_slot[action::slot_count + 1] = {
    0,
    0, 3, 0, 0, 1, 4, 0, 0, 0, 0,   // 1 make .. 10 absolute
    0, 0, 0, 0, 0, 0, 7, 0, 0, 0,   // 11 add .. 20 odd?
    0, 0, 0, 0, 3, 0, 0, 3, 0, 3,   // 21 and~ .. 30 copy
    11, 0, 0, 0, 3, 0, 1, 0, 0, 0,  // 31 find .. 40 poke
    1, 2, 2, 9, 7, 0, 0, 0, 0, 3,   // 41 put .. 50 take
    6, 0, 0, 0, 1, 5, 0, 0, 6, 0,   // 51 trim .. 60 rename
    0, 8,                           // 61 update, 62 write
};

// Each action's implementation per type, copied from the type table at init (every datatype registers before
// it): an action's entry then reads its implementation with one load instead of the table's out-of-line
// lookup. Null where the type lacks the action; the lookup then reports it (or finds a type registered later).
void* entries_by_slot[action::slot_count + 1][TYPE_TOTAL] = {};

// The implementation of action `slot` for the value's type, or the error for a type that lacks it.
template <typename Fn>
[[gnu::always_inline]] inline Fn impl_of(Cell* value, uint32_t slot) {
  const uint32_t t = type_of(*value);
  if (t < TYPE_TOTAL)
    if (void* e = entries_by_slot[slot][t]) return reinterpret_cast<Fn>(e);
  return impl<Fn>(value, slot);
}

Cell* arg(int32_t i) { return stack::arguments() + i; }
Cell* cell_of(const int32_t* refs, int32_t r) { return refs[r] < 0 ? nullptr : arg(refs[r]); }
bool flag(const int32_t* refs, int32_t r) { return refs[r] >= 0; }

int32_t integer_of(const Cell& c) { return integer::value(c); }

// Action specs leave their arguments untyped (the first argument's type picks the implementation), so a
// count or a field the entry itself reads is checked here before it is read.
int32_t count_of(const Cell& c) {
  if (type_of(c) != TYPE_INTEGER) fire(err::script_invalid_arg, {c});
  return integer::value(c);
}

void store(Cell* result) {
  if (result && result != stack::arguments()) *stack::arguments() = *result;
  stack::keep();
}

bool is_series_type(uint32_t t) {
  switch (t) {
    case TYPE_BLOCK: case TYPE_PAREN: case TYPE_HASH: case TYPE_PATH: case TYPE_LIT_PATH: case TYPE_SET_PATH:
    case TYPE_GET_PATH: case TYPE_STRING: case TYPE_FILE: case TYPE_URL: case TYPE_TAG: case TYPE_EMAIL:
    case TYPE_REF: case TYPE_BINARY: case TYPE_VECTOR: case TYPE_IMAGE: case TYPE_MAP:
      return true;
    default:
      return false;
  }
}

// Only values with a head index into a buffer of their own are clipped; other kinds (none!, a datatype!,
// bitset!, map!, port!) keep their cell as it is, since their words are no series position.
bool positioned_series(uint32_t t) {
  return any_block_type(t) || any_string_type(t) || t == TYPE_BINARY || t == TYPE_VECTOR;
}

void clip_to_tail(Cell* s) {
  if (!positioned_series(type_of(*s)) || series::node(*s) == no_node) return;
  Buffer* b = series::buffer(*s);
  uint32_t total = b->used() / (b->unit() ? b->unit() : 1);
  if (series::head_index(*s) > total) series::set_head_index(*s, total);
}

// Turns a /part argument into a count relative to `limited` (a series position or an integer).
int32_t part_count(Cell* limited, Cell* part) {
  if (type_of(*part) == TYPE_INTEGER) return integer_of(*part);
  if (type_of(*part) != type_of(*limited) || type_of(*part) == TYPE_PORT || series::node(*part) != series::node(*limited))
    fire(err::script_invalid_refine_arg, {*words::refinements.part, *part});
  clip_to_tail(part);
  return static_cast<int32_t>(series::head_index(*part)) - static_cast<int32_t>(series::head_index(*limited));
}

// A negative /part count moves the position back by the count, not below the head, and answers the
// distance moved. Computed in 64 bits: the count may be the minimum integer, whose negation does not fit.
int32_t move_back(Cell* position, int32_t count) {
  int64_t back = std::min<int64_t>(-static_cast<int64_t>(count), series::head_index(*position));
  series::set_head_index(*position, series::head_index(*position) - static_cast<uint32_t>(back));
  return static_cast<int32_t>(back);
}

// /part and /dup of append and insert; answers false when nothing is to be done. A port's actor is always
// called, and a negative /part reaches it as no /part.
bool normalise_insert(Cell* series, Cell* value, Cell* part_cell, Cell* dup_cell, int32_t& part, int32_t& dup, bool clip_series) {
  bool port = type_of(*series) == TYPE_PORT;
  if (clip_series && !port) clip_to_tail(series);
  part = -1;
  if (part_cell) {
    if (!is_series_type(type_of(*value))) fire(err::script_invalid_part, {*part_cell});
    clip_to_tail(value);
    part = part_count(value, part_cell);
    if (part < 0) part = port ? -1 : move_back(value, part);
    if (part == 0 && !port) return false;
  }
  dup = dup_cell ? count_of(*dup_cell) : 1;
  return dup > 0 || port;
}

// --- stack entries ---------------------------------------------------------------------------------

void entry_make(const int32_t*) { store(make_direct(arg(0), arg(1))); }
void entry_to(const int32_t*) { store(to_direct(arg(0), arg(1))); }
void entry_random(const int32_t* r) { store(random_direct(arg(0), flag(r, 0), flag(r, 1), flag(r, 2))); }
void entry_reflect(const int32_t*) {
  if (!word::any_word_type_q(type_of(*arg(1)))) fire(err::script_invalid_arg, {*arg(1)});
  store(reflect_direct(arg(0), word::symbol(*arg(1))));
}

void entry_form(const int32_t* r) {
  Cell* part = cell_of(r, 0);
  int32_t limit = part ? count_of(*part) : 0x7FFFFFFF;
  Cell* buffer = stack::push(string::make(16));
  if (!part || limit > 0) {
    form_direct(arg(0), buffer, part != nullptr, limit);
    if (part && static_cast<int32_t>(string::length(*buffer)) > limit)
      series::buffer(*buffer)->tail = static_cast<uint32_t>(limit) * series::buffer(*buffer)->unit();
  }
  store(buffer);
}

void entry_mold(const int32_t* r) {
  Cell* part = cell_of(r, 3);
  int32_t limit = part ? count_of(*part) : 0x7FFFFFFF;
  Cell* buffer = stack::push(string::make(16));
  if (!part || limit > 0) {
    mold_direct(arg(0), buffer, flag(r, 0), flag(r, 1), flag(r, 2), part != nullptr, limit, 0);
    if (part && static_cast<int32_t>(string::length(*buffer)) > limit)
      series::buffer(*buffer)->tail = static_cast<uint32_t>(limit) * series::buffer(*buffer)->unit();
  }
  store(buffer);
}

void entry_eval_path(const int32_t* r) {
  Cell* value = flag(r, 0) ? arg(2) : nullptr;
  store(eval_path_direct(arg(0), arg(1), value, nullptr, nullptr, nullptr, -1, false, false, true, false));
}

template <uint32_t Slot>
void entry_frame(const int32_t*) {
  auto fn = impl_of<sig::Frame>(arg(0), Slot);
  fn();
}

void entry_negate(const int32_t*) { store(impl_of<sig::Unary>(arg(0), action::negate)(arg(0))); }
void entry_complement(const int32_t*) { store(impl_of<sig::Unary>(arg(0), action::complement)(arg(0))); }

void entry_round(const int32_t* r) {
  store(impl_of<sig::Round>(arg(0), action::round)(arg(0), cell_of(r, 0), flag(r, 1), flag(r, 2), flag(r, 3),
                                                    flag(r, 4), flag(r, 5), flag(r, 6)));
}

void store_logic(bool v) {
  *stack::arguments() = cell::logic(v);
  stack::keep();
}

void entry_even(const int32_t*) { store_logic(impl_of<sig::Predicate>(arg(0), action::even_q)(arg(0))); }
void entry_odd(const int32_t*) { store_logic(impl_of<sig::Predicate>(arg(0), action::odd_q)(arg(0))); }

void insert_entry(const int32_t* r, bool append) {
  // The type decides first: a value without the action is refused before any of its words is read.
  auto fn = impl_of<sig::Insert>(arg(0), append ? action::append : action::insert);
  int32_t part, dup;
  if (!normalise_insert(arg(0), arg(1), cell_of(r, 0), cell_of(r, 2), part, dup, !append)) {
    stack::keep();
    return;
  }
  store(fn(arg(0), arg(1), {.part = part, .only = flag(r, 1), .dup = dup}, append));
}

void entry_append(const int32_t* r) { insert_entry(r, true); }
void entry_insert(const int32_t* r) { insert_entry(r, false); }

void entry_change(const int32_t* r) {
  Cell* series = arg(0);
  auto fn = impl_of<sig::Change>(series, action::change);
  uint32_t t = type_of(*series);
  if (t != TYPE_PORT && t != TYPE_IMAGE) clip_to_tail(series);
  int32_t part = -1;
  if (Cell* p = cell_of(r, 0)) {
    part = part_count(series, p);
    // A count of 0 still changes: it replaces nothing and inserts the value.
    if (part < 0) part = t == TYPE_PORT ? -1 : t == TYPE_IMAGE ? 0 : move_back(series, part);
  }
  int32_t dup = cell_of(r, 2) ? count_of(*cell_of(r, 2)) : 1;
  if (dup <= 0) {
    stack::keep();
    return;
  }
  store(fn(series, arg(1), {.part = part, .only = flag(r, 1), .dup = dup}));
}

void entry_clear(const int32_t*) { store(clear_direct(arg(0))); }

void entry_copy(const int32_t* r) {
  Cell* types = cell_of(r, 2);
  if (types && type_of(*types) != TYPE_DATATYPE && type_of(*types) != TYPE_TYPESET)
    fire(err::script_expect_arg, {datatype::make_value(type_of(*types))});
  Cell* result = stack::push(cell::unset());
  store(copy_direct(arg(0), result, {.part = cell_of(r, 0), .deep = flag(r, 1), .types = types}));
}

void entry_find(const int32_t* r) {
  store(find_direct(arg(0), arg(1), {.part = cell_of(r, 0), .only = flag(r, 1), .case_ = flag(r, 2), .same = flag(r, 3),
                                     .any = flag(r, 4), .with = cell_of(r, 5), .skip = cell_of(r, 6), .last = flag(r, 7),
                                     .reverse = flag(r, 8), .tail = flag(r, 9), .match = flag(r, 10)}));
}

void entry_length(const int32_t*) {
  int32_t n = length_direct(arg(0));
  *stack::arguments() = n < 0 ? cell::none() : cell::integer(n);
  stack::keep();
}

void entry_move(const int32_t* r) { store(impl_of<sig::Move>(arg(0), action::move)(arg(0), arg(1), cell_of(r, 0))); }

// The index is read before the implementation is looked up, as the direct forms read it.
void entry_pick(const int32_t*) {
  const int32_t index = get_index_arg(arg(1));
  store(impl_of<sig::Pick>(arg(0), action::pick)(arg(0), index, arg(1)));
}

void entry_poke(const int32_t*) {
  const int32_t index = get_index_arg(arg(1));
  impl_of<sig::Poke>(arg(0), action::poke)(arg(0), index, arg(2), arg(1));
  store(arg(2));
}

void entry_put(const int32_t* r) { store(put_direct(arg(0), arg(1), arg(2), flag(r, 0))); }
void entry_remove(const int32_t* r) { store(remove_direct(arg(0), cell_of(r, 0), cell_of(r, 1))); }

void entry_reverse(const int32_t* r) {
  store(impl_of<sig::Reverse>(arg(0), action::reverse)(arg(0), cell_of(r, 0), cell_of(r, 1)));
}

void entry_select(const int32_t* r) {
  store(select_direct(arg(0), arg(1), {.part = cell_of(r, 0), .only = flag(r, 1), .case_ = flag(r, 2),
                                       .same = flag(r, 3), .any = flag(r, 4), .with = cell_of(r, 5),
                                       .skip = cell_of(r, 6), .last = flag(r, 7), .reverse = flag(r, 8)}));
}

void entry_sort(const int32_t* r) {
  store(impl_of<sig::Sort>(arg(0), action::sort)(arg(0), {.case_ = flag(r, 0), .skip = cell_of(r, 1),
                                                           .comparator = cell_of(r, 2), .part = cell_of(r, 3),
                                                           .all = flag(r, 4), .reverse = flag(r, 5),
                                                           .stable = flag(r, 6)}));
}

void entry_swap(const int32_t*) { store(impl_of<sig::Swap>(arg(0), action::swap)(arg(0), arg(1))); }

void entry_take(const int32_t* r) {
  store(impl_of<sig::Take>(arg(0), action::take)(arg(0), cell_of(r, 0), flag(r, 1), flag(r, 2)));
}

void entry_trim(const int32_t* r) {
  store(impl_of<sig::Trim>(arg(0), action::trim)(arg(0), flag(r, 0), flag(r, 1), flag(r, 2), flag(r, 3), flag(r, 4),
                                                  cell_of(r, 5)));
}

template <uint32_t Slot>
void entry_unary(const int32_t*) {
  store(impl_of<sig::Unary>(arg(0), Slot)(arg(0)));
}

void entry_modify(const int32_t* r) {
  impl_of<sig::Modify>(arg(0), action::modify)(arg(0), arg(1), arg(2), flag(r, 0));
  stack::keep();
}

void entry_open(const int32_t* r) {
  store(impl_of<sig::Open>(arg(0), action::open)(arg(0), flag(r, 0), flag(r, 1), flag(r, 2), flag(r, 3),
                                                  cell_of(r, 4)));
}

void entry_read(const int32_t* r) {
  store(impl_of<sig::Read>(arg(0), action::read)(arg(0), cell_of(r, 0), cell_of(r, 1), flag(r, 2), flag(r, 3),
                                                  flag(r, 4), cell_of(r, 5)));
}

void entry_rename(const int32_t*) { store(impl_of<sig::Binary>(arg(0), action::rename)(arg(0), arg(1))); }

void entry_write(const int32_t* r) {
  store(impl_of<sig::Write>(arg(0), action::write)(arg(0), arg(1), flag(r, 0), flag(r, 1), flag(r, 2),
                                                    flag(r, 3), cell_of(r, 4), cell_of(r, 5), cell_of(r, 6),
                                                    cell_of(r, 7)));
}

}  // namespace

int32_t refinement_count(uint32_t slot) { return slot <= action::slot_count ? refinements_by_slot[slot] : 0; }

void init() {
  using namespace action;
  for (uint32_t t = 0; t < TYPE_TOTAL; ++t) {
    void* row[slot_count];
    std::memcpy(row, &datatype::row(t), sizeof row);
    for (uint32_t s = 1; s <= slot_count; ++s) entries_by_slot[s][t] = row[s - 1];
  }
  entries[make] = entry_make;
  entries[random] = entry_random;
  entries[reflect] = entry_reflect;
  entries[to] = entry_to;
  entries[action::form] = entry_form;
  entries[mold] = entry_mold;
  entries[eval_path] = entry_eval_path;
  entries[absolute] = entry_frame<absolute>;
  entries[add] = entry_frame<add>;
  entries[divide] = entry_frame<divide>;
  entries[multiply] = entry_frame<multiply>;
  entries[negate] = entry_negate;
  entries[power] = entry_frame<power>;
  entries[remainder] = entry_frame<remainder>;
  entries[round] = entry_round;
  entries[subtract] = entry_frame<subtract>;
  entries[even_q] = entry_even;
  entries[odd_q] = entry_odd;
  entries[and_] = entry_frame<and_>;
  entries[complement] = entry_complement;
  entries[or_] = entry_frame<or_>;
  entries[xor_] = entry_frame<xor_>;
  entries[append] = entry_append;
  entries[at] = entry_frame<at>;
  entries[back] = entry_frame<back>;
  entries[change] = entry_change;
  entries[clear] = entry_clear;
  entries[copy] = entry_copy;
  entries[find] = entry_find;
  entries[head] = entry_frame<head>;
  entries[head_q] = entry_frame<head_q>;
  entries[index_q] = entry_frame<index_q>;
  entries[insert] = entry_insert;
  entries[length_q] = entry_length;
  entries[move] = entry_move;
  entries[next] = entry_frame<next>;
  entries[pick] = entry_pick;
  entries[poke] = entry_poke;
  entries[put] = entry_put;
  entries[remove] = entry_remove;
  entries[reverse] = entry_reverse;
  entries[select] = entry_select;
  entries[sort] = entry_sort;
  entries[skip] = entry_frame<skip>;
  entries[swap] = entry_swap;
  entries[tail] = entry_frame<tail>;
  entries[tail_q] = entry_frame<tail_q>;
  entries[take] = entry_take;
  entries[trim] = entry_trim;
  entries[create] = entry_unary<create>;
  entries[close] = entry_unary<close>;
  entries[delete_] = entry_unary<delete_>;
  entries[modify] = entry_modify;
  entries[open] = entry_open;
  entries[open_q] = entry_unary<open_q>;
  entries[query] = entry_unary<query>;
  entries[read] = entry_read;
  entries[rename] = entry_rename;
  entries[update] = entry_unary<update>;
  entries[write] = entry_write;
}

int32_t get_index_arg(const Cell* index) {
  switch (type_of(*index)) {
    case TYPE_INTEGER: return integer::value(*index);
    case TYPE_CHAR: return static_cast<int32_t>(character::code_point(*index));
    case TYPE_LOGIC: return logic::value(*index) ? 1 : 2;
    default: return 0;
  }
}

}  // namespace kiv::actions
