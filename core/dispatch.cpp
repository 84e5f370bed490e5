/*
 * Looks up the function that a value's type registers for an action and calls it with the caller's
 * arguments. Most wrappers go through impl, which raises an error when the type's entry is null,
 * so the call after it has a target. make and to pick the type from the prototype instead.
 * Comparison and path evaluation read the entry themselves, because a missing one leads elsewhere
 * there: to a bytewise comparison or to a path error.
 */
#include "core/dispatch.h"

#include <cstring>

#include "core/cell_access.h"
#include "core/compiled.h"
#include "core/datatype.h"
#include "core/error.h"
#include "core/logic.h"
#include "core/memory.h"
#include "core/stack.h"

namespace kiv::actions {

namespace {

// make and to take the implementation of the type a datatype! names.
uint32_t target_type(const Cell* proto) { return type_of(*proto) == TYPE_DATATYPE ? datatype::id_of(*proto) : type_of(*proto); }

}  // namespace

void unsupported(uint32_t type, uint32_t slot) {
  // "append does not allow integer! for its series argument": the call, the type, the first parameter.
  (void)slot;
  Cell call = stack::get_call();
  // The hook pointer may be null; the error then carries none in place of the parameter's word.
  Cell argument = compiled::hooks().argument_word ? compiled::hooks().argument_word(0) : cell::none();
  fire(err::script_expect_arg, {call, datatype::make_value(type), argument});
}

// --- direct forms ----------------------------------------------------------------------------------

Cell* make_direct(Cell* proto, Cell* spec) {
  // impl would read the row of proto's own type, which for a datatype! value is datatype! itself,
  // so the entry is read with t. t is also passed on, so the function learns which type was asked
  // for.
  uint32_t t = target_type(proto);
  auto fn = reinterpret_cast<sig::Make>(datatype::entry(t, action::make));
  if (!fn) unsupported(t, action::make);
  return fn(proto, spec, t);
}

Cell* to_direct(Cell* proto, Cell* spec) {
  uint32_t t = target_type(proto);
  auto fn = reinterpret_cast<sig::Make>(datatype::entry(t, action::to));
  if (!fn) unsupported(t, action::to);
  return fn(proto, spec, t);
}

Cell* random_direct(Cell* value, bool seed, bool secure, bool only) {
  return impl<sig::Random>(value, action::random)(value, seed, secure, only);
}

Cell* reflect_direct(Cell* value, Symbol field_symbol) {
  return impl<sig::Reflect>(value, action::reflect)(value, field_symbol);
}

int32_t form_direct(Cell* value, Cell* buffer, bool part, int32_t limit) {
  // This cell lives in the current frame, so its pointer is good only during the call. A null
  // pointer stands for no part limit, though limit itself is still passed.
  Cell part_cell{TYPE_INTEGER, 0, static_cast<uint32_t>(limit), 0};
  return impl<sig::Form>(value, action::form)(value, buffer, part ? &part_cell : nullptr, limit);
}

int32_t mold_direct(Cell* value, Cell* buffer, bool only, bool all, bool flat, bool part, int32_t limit, int32_t indent) {
  Cell part_cell{TYPE_INTEGER, 0, static_cast<uint32_t>(limit), 0};
  return impl<sig::Mold>(value, action::mold)(value, buffer, only, all, flat, part ? &part_cell : nullptr, limit, indent);
}

namespace {

// The compare implementation of value1's type, which refuses orderings its type does not have.
int32_t compare_by_type(Cell* value1, Cell* value2, int32_t op) {
  uint32_t t = type_of(*value1);
  auto fn = reinterpret_cast<sig::Compare>(datatype::entry(t, action::compare));
  // Without a compare function, two cells are equal only if their types match and every byte does,
  // header included. Anything else gives -2, which means not comparable rather than less.
  if (!fn) return type_of(*value2) == t && std::memcmp(value1, value2, sizeof(Cell)) == 0 ? 0 : -2;
  return fn(value1, value2, op);
}

}  // namespace

int32_t compare_direct(Cell* value1, Cell* value2, int32_t op) {
  // Sorting and searching order logic! values (false before true), which the operators refuse.
  if (type_of(*value1) == TYPE_LOGIC) {
    if (type_of(*value2) != TYPE_LOGIC) return -2;
    // false against true gives 0 - 1 = -1 and true against false gives 1, so the result cannot be
    // mistaken for -2.
    return static_cast<int32_t>(logic::value(*value1)) - static_cast<int32_t>(logic::value(*value2));
  }
  return compare_by_type(value1, value2, op);
}

// Goes to compare_by_type and not to compare_direct, so logic! values reach their own type's
// function here instead of being ordered.
bool compare(Cell* value1, Cell* value2, int32_t op) {
  int32_t r = compare_by_type(value1, value2, op);
  bool equality = op == 0 || op == 1 || op == 2 || op == 9 || op == 10 || op == 11 || op == 12;
  // -2 must be caught before the switch: as a plain number it would satisfy r < 0 and make
  // incomparable values look ordered. The equality ops let it through, so op 1 answers true and
  // the others false.
  if (r == -2 && !equality) fire(err::script_invalid_compare, {*value1, *value2});
  switch (op) {
    case 1: return r != 0;
    case 3: return r < 0;
    case 4: return r <= 0;
    case 5: return r > 0;
    case 6: return r >= 0;
    default: return r == 0;
  }
}

Cell* copy_direct(Cell* value, Cell* result, const CopyRefinements& how) {
  return impl<sig::Copy>(value, action::copy)(value, result, how);
}

Cell* find_direct(Cell* series, Cell* value, const FindRefinements& how) {
  return impl<sig::Find>(series, action::find)(series, value, how);
}

Cell* select_direct(Cell* series, Cell* value, const FindRefinements& how) {
  return impl<sig::Select>(series, action::select)(series, value, how);
}

Cell* pick_direct(Cell* series, int32_t index, Cell* index_cell) {
  return impl<sig::Pick>(series, action::pick)(series, index, index_cell);
}

Cell* poke_direct(Cell* series, int32_t index, Cell* value, Cell* index_cell) {
  return impl<sig::Poke>(series, action::poke)(series, index, value, index_cell);
}

Cell* append_direct(Cell* series, Cell* value, const InsertRefinements& how) {
  // append and insert share one signature; the last argument, true here and false in
  // insert_direct, lets a single function serve both.
  return impl<sig::Insert>(series, action::append)(series, value, how, true);
}

Cell* insert_direct(Cell* series, Cell* value, const InsertRefinements& how) {
  return impl<sig::Insert>(series, action::insert)(series, value, how, false);
}

Cell* change_direct(Cell* series, Cell* value, const InsertRefinements& how) {
  return impl<sig::Change>(series, action::change)(series, value, how);
}

int32_t length_direct(Cell* value) { return impl<sig::Length>(value, action::length_q)(value); }

Cell* remove_direct(Cell* series, Cell* part, Cell* key) {
  return impl<sig::Remove>(series, action::remove)(series, part, key);
}

Cell* clear_direct(Cell* series) { return impl<sig::Unary>(series, action::clear)(series); }

Cell* put_direct(Cell* series, Cell* key, Cell* value, bool case_) {
  return impl<sig::Put>(series, action::put)(series, key, value, case_);
}

Cell* eval_path_direct(Cell* parent, Cell* element, Cell* value, Cell* path, Cell* container, Cell* previous,
                       int32_t index, bool case_, bool get, bool tail, bool notify) {
  auto fn = reinterpret_cast<sig::EvalPath>(datatype::entry(type_of(*parent), action::eval_path));
  if (!fn) {
    if (path) {
      // The part of the path already evaluated: its head up to the element that gave the parent.
      memory::Buffer* b = series::buffer(*path);
      uint32_t total = b->used() / sizeof(Cell);
      // index counts from 0, so index 2 keeps 3 elements; an index of -1 still keeps one.
      uint32_t keep = index + 1 < 1 ? 1 : static_cast<uint32_t>(index + 1);
      uint32_t head = series::head_index(*path);
      // With 3 cells in the buffer and the path's head at 1, keeping 3 would read past the end, so
      // keep drops to 2. A head at or beyond the end leaves 0.
      if (head + keep > total) keep = total > head ? total - head : 0;
      Node n = memory::alloc_cells(keep ? keep : 1);
      // Looked up after the allocation, so the copy does not rely on a buffer address taken before
      // it.
      memory::Buffer* from = series::buffer(*path);
      memory::Buffer* to = memory::buffer_of(n);
      for (uint32_t i = 0; i < keep; ++i) to->head_cell()[i] = from->head_cell()[head + i];
      to->tail = keep * sizeof(Cell);
      Cell cut = series::make_value(TYPE_PATH, n);
      fire(err::script_bad_path_type, {*path, datatype::make_value(type_of(*parent)), cut});
    }
    // Without a path there is nothing to cut, so the error names just the element and the parent's
    // type.
    fire(err::script_bad_path_type2, {*element, datatype::make_value(type_of(*parent))});
  }
  return fn(parent, element, value, path, container, previous, index, case_, get, tail, notify);
}

}  // namespace kiv::actions
