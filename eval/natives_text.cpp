// Text natives: print, prin, uppercase, lowercase, new-line, new-line?, as.
#include <string>

#include "core/case_folding.h"
#include "core/cell_access.h"
#include "core/error.h"
#include "core/logic.h"
#include "core/ownership.h"
#include "core/words.h"

#include "core/collector.h"
#include "core/datatype.h"
#include "core/memory.h"
#include "core/stack.h"
#include "datatypes/scalar/integer.h"
#include "datatypes/series/string.h"
#include "eval/actions.h"
#include "eval/interpreter.h"
#include "eval/natives.h"
#include "runtime/print.h"

namespace kiv::natives {

namespace {

// Holds the line_feed flag of the latest completed prin_worker call, true after print and false
// after prin. Code outside this namespace reads it through last_output_line_feed().
bool last_output_line_feed_ = false;

// Evaluates every expression of a block into a new block.
Cell reduce_block(const Cell& code) {
  // Each expression pushes its result, so the distance from this mark to the new stack top gives
  // the count.
  Cell* first = stack::top;
  interp::each_expression(code, series::head_index(code), cells::tail_of(code), [&](uint32_t pos, uint32_t end) {
    return interp::eval_expression(code, pos, end, {.delivery = interp::Delivery::push});
  }, interp::nothing_between);
  uint32_t count = static_cast<uint32_t>(stack::top - first);
  // An empty block still gets room for one cell, with its tail left at 0. The results stay on the
  // stack during this allocation and are dropped only once copied.
  Node n = memory::alloc_cells(count ? count : 1);
  memory::Buffer* out = memory::buffer_of(n);
  for (uint32_t i = 0; i < count; ++i) out->head_cell()[i] = first[i];
  out->tail = count * sizeof(Cell);
  stack::top = first;
  return series::make_value(TYPE_BLOCK, n);
}

// A string prints as it stands. A block is reduced first, and that result or any other value is
// formed into a new string.
void prin_worker(bool line_feed) {
  Cell* value = stack::arguments();
  Cell* text;
  if (type_of(*value) == TYPE_STRING) {
    text = value;
  } else {
    Cell* reduced = value;
    if (type_of(*value) == TYPE_BLOCK) {
      Cell* code = stack::push(*value);
      reduced = stack::push(reduce_block(*code));
    }
    text = stack::push(string::make(16));
    actions::form_direct(reduced, text, false, 0x7FFFFFFF);
  }
  print_hooks::call_value(text, line_feed);
  // Set only after the print hook returns, since reducing or forming the value may itself print.
  last_output_line_feed_ = line_feed;
  *value = cell::unset();
  stack::keep();
}

void print_native(bool, const int32_t*) { prin_worker(true); }

bool block_type(uint32_t t) {
  // The range test relies on the path types being numbered consecutively.
  return t == TYPE_BLOCK || t == TYPE_PAREN || (t >= TYPE_PATH && t <= TYPE_GET_PATH);
}

// Counts units from the value's position to the tail. With 5 units, head 2 gives 3, while head 7
// gives 0 instead of wrapping below zero.
uint32_t series_length(const Cell& s) {
  memory::Buffer* b = series::buffer(s);
  uint32_t total = b->used() / b->unit();
  return series::head_index(s) >= total ? 0 : total - series::head_index(s);
}

// Changes the case of the characters of a string (up to a /part limit) or of a char! in place.
void change_case(const int32_t* refinements, bool upper) {
  Cell* value = stack::arguments();
  // A char! has no series, so it is changed in its argument cell and any limit is ignored.
  if (type_of(*value) == TYPE_CHAR) {
    character::set_code_point(*value, case_folding::change_char(character::code_point(*value), upper));
    stack::keep();
    return;
  }
  uint32_t count = series_length(*value);
  if (refinements[0] >= 0) {
    Cell limit = value[refinements[0]];
    if (type_of(limit) == TYPE_INTEGER) {
      auto n = integer::value(limit);
      // With 10 characters left, a limit of 3 gives 3, 20 gives 10 and -2 gives 0.
      count = n < 0 ? 0 : static_cast<uint32_t>(n) < count ? static_cast<uint32_t>(n) : count;
    } else if (any_string_type(type_of(limit)) && series::node(limit) == series::node(*value)) {
      // A limit in the same series marks the end position: head 2 and limit 5 give 3 characters,
      // and a limit at or before the head gives 0.
      uint32_t from = series::head_index(*value);
      count = series::head_index(limit) > from ? series::head_index(limit) - from : 0;
      if (count > series_length(*value)) count = series_length(*value);
    }
  }
  ownership::check(*value, ownership::Report::change, nullptr, static_cast<int32_t>(series::head_index(*value)), static_cast<int32_t>(count));
  for (uint32_t i = 0; i < count; ++i) {
    // The buffer and its unit are read again on each pass, so a write that changes either cannot
    // leave them stale.
    memory::Buffer* b = series::buffer(*value);
    // get_char needs a raw address, so the buffer's offset is included: offset 8, unit 2 and head
    // 1 start at index 5, byte 10. poke_char below is given the index without that offset.
    uint32_t index = b->offset / b->unit() + series::head_index(*value) + i;
    uint32_t cp = string::get_char(b->data() + static_cast<size_t>(index) * b->unit(), b->unit());
    uint32_t changed = case_folding::change_char(cp, upper);
    if (changed != cp) (void)string::poke_char(b, series::head_index(*value) + i, changed);
  }
  ownership::check(*value, ownership::Report::changed, nullptr, static_cast<int32_t>(series::head_index(*value)), static_cast<int32_t>(count));
  stack::keep();
}

void uppercase_native(bool, const int32_t* r) { change_case(r, true); }
void lowercase_native(bool, const int32_t* r) { change_case(r, false); }

void new_line_native(bool, const int32_t* r) {
  Cell* position = stack::arguments();
  bool on = logic::truthy(position[1]);
  bool all = r[0] >= 0;
  // Period 0 touches only the cell at the position, 1 touches every cell to the tail, and an
  // explicit size replaces either.
  int32_t period = all ? 1 : 0;
  if (r[1] >= 0) {
    period = integer::value(position[r[1]]);
    // Refusing zero here also keeps the modulo below from dividing by zero.
    if (period <= 0) fire(err::script_out_of_range, {position[r[1]]});
  }
  memory::Buffer* b = series::buffer(*position);
  uint32_t total = b->used() / sizeof(Cell);
  uint32_t head = series::head_index(*position);
  if (period == 0) {
    if (head < total) set_new_line(b->head_cell()[head], on);
  } else {
    uint32_t i = 0;
    for (uint32_t at = head; at < total; ++at, ++i) {
      bool on_period = period == 1 || i % static_cast<uint32_t>(period) == 0;
      // Cells off the period get the opposite mark. With period 2 and on true, cells 0, 2 and 4
      // are set and 1 and 3 cleared; with on false it is reversed.
      set_new_line(b->head_cell()[at], on == on_period);
    }
  }
  stack::keep();
}

void new_line_q_native(bool, const int32_t*) {
  Cell* position = stack::arguments();
  memory::Buffer* b = series::buffer(*position);
  uint32_t head = series::head_index(*position);
  // The bound is tested first, so a position at the tail answers false without reading a cell.
  bool marked = head < b->used() / sizeof(Cell) && has_new_line(b->head_cell()[head]);
  logic::box(marked);
}

void as_native(bool, const int32_t*) {
  Cell* args = stack::arguments();
  // The target may be a datatype or an example value whose type is used.
  uint32_t target = type_of(args[0]) == TYPE_DATATYPE ? datatype::id_of(args[0]) : type_of(args[0]);
  uint32_t from = type_of(args[1]);
  bool same_family = (block_type(target) && block_type(from)) || (any_string_type(target) && any_string_type(from));
  if (!same_family) fire(err::script_not_same_class, {datatype::make_value(from), datatype::make_value(target)});
  Cell result = args[1];
  // Only the type bits change, so the result refers to the same series at the same position, and
  // later edits show through both values.
  result.header = (result.header & ~header_type_mask) | target;
  if (block_type(target)) series::set_extra(result, 0);
  stack::set_last_result(result);
}
void prin_native(bool, const int32_t*) { prin_worker(false); }

}  // namespace

bool last_output_line_feed() { return last_output_line_feed_; }

void init_text_natives() {
  set_entry(print, print_native);
  set_entry(prin, prin_native);
  set_entry(uppercase, uppercase_native);
  set_entry(lowercase, lowercase_native);
  set_entry(new_line, new_line_native);
  set_entry(new_line_q, new_line_q_native);
  set_entry(as, as_native);
}

}  // namespace kiv::natives
