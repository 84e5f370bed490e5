/*
 * Gives unset!, none! and logic! their behaviour: for each type, an init fills the shared constant
 * cells and then registers the handlers with the datatype table. A value leaves by one of several
 * roads: written over the cell at the arguments base, pushed on the stack, appended to a block, or
 * answered as a pointer to a shared constant. The text handlers pass a remaining limit along, and
 * the comparisons share one list of accepted codes. Conditions are decided by the truth rule,
 * applied to a given cell, the top of the stack or the result slot.
 */
#include "core/logic.h"

#include <cstring>
#include <string_view>

#include "core/datatype.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/random.h"
#include "core/stack.h"
#include "core/text_buffer.h"

namespace kiv {

Cell unset_value{TYPE_UNSET, 0, 0, 0};
Cell none_value{TYPE_NONE, 0, 0, 0};
Cell true_value{TYPE_LOGIC, 1, 0, 0};
Cell false_value{TYPE_LOGIC, 0, 0, 0};

namespace {

// The limit is only counted down, never used to cut the text: "none" with 3 left is passed on
// whole and answers -1.
int32_t append_text(Cell* buffer, std::string_view text, int32_t limit) {
  text_buffer::append_ascii(buffer, text);
  return limit - static_cast<int32_t>(text.size());
}

// Mold with /all writes the constructor form "#(...)".
int32_t mold_name(Cell* buffer, std::string_view name, bool all, int32_t limit) {
  if (!all) return append_text(buffer, name, limit);
  // Each call takes the limit the last one left, so the wrapper is charged too: "none" costs 2 + 4
  // + 1 = 7.
  limit = append_text(buffer, "#(", limit);
  limit = append_text(buffer, name, limit);
  return append_text(buffer, ")", limit);
}

// The codes under which values of one of these types compare at all: the equalities and the sort orders.
bool comparable_code(int32_t op) {
  switch (op) {
    case 0: case 1: case 2: case 7: case 8: case 9: case 12: return true;
    default: return false;
  }
}

// The result slot is also the first argument's cell, so anything still needed from that argument
// must be read before this call.
Cell* set_result_to(const Cell& c) {
  *stack::arguments() = c;
  return stack::arguments();
}

Cell* append_cell(Cell* block, const Cell& c) {
  // The buffer is looked up through its node because a full block moves to a larger buffer here.
  // The answered slot is likewise good only until the block's buffer moves again.
  Cell* slot = memory::alloc_tail_cell(memory::buffer_of(node_from(block->data2)));
  *slot = c;
  return slot;
}

double float_of(const Cell& c) {
  // data3 holds the high half and data2 the low: 1.0 is 0x3FF00000 and 0. The bits are copied with
  // memcpy because reading them through a double pointer would break the aliasing rules.
  uint64_t bits = (static_cast<uint64_t>(c.data3) << 32) | c.data2;
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// The second operand of and~, or~ and xor~ must be logic!.
// The error names the called function (arg1) and the argument (arg3) by their words; until words exist,
// those two stay none and only the offending datatype (arg2) is carried.
const Cell& second_operand() {
  Cell* other = stack::arguments() + 1;
  if (type_of(*other) != TYPE_LOGIC)
    fire(err::script_expect_arg, {none_value, datatype::make_value(type_of(*other)), none_value});
  return *other;
}

}  // namespace

// --- unset! ---------------------------------------------------------------------------------------

namespace unset {

Cell* set_result() { return set_result_to(unset_value); }
Cell* append_new(Cell* block) { return append_cell(block, unset_value); }
Cell* push() { return stack::push(unset_value); }

// Prototype and spec are ignored, so the same function serves as both make and to.
Cell* make(Cell*, Cell*, uint32_t) { return push(); }

// Forming adds no text and uses none of the limit, whereas molding writes the name.
int32_t form(Cell*, Cell*, Cell*, int32_t limit) { return limit; }

int32_t mold(Cell*, Cell* buffer, bool, bool all, bool, Cell*, int32_t limit, int32_t) {
  return mold_name(buffer, "unset", all, limit);
}

int32_t compare(Cell*, Cell* other, int32_t op) {
  // -2 means "not comparable" and stays apart from the orderings -1, 0 and 1. Two unset! values
  // are equal under an accepted code.
  return type_of(*other) == TYPE_UNSET && comparable_code(op) ? 0 : -2;
}

void init() {
  unset_value = cell::unset();
  datatype::register_type(TYPE_UNSET, 0, "unset!", {.make = make, .to = make, .form = form, .mold = mold,
                                                    .compare = compare});
}

}  // namespace unset

// --- none! ----------------------------------------------------------------------------------------

namespace none {

Cell* set_result() { return set_result_to(none_value); }
Cell* append_new(Cell* block) { return append_cell(block, none_value); }
Cell* push() { return stack::push(none_value); }

Cell* make(Cell*, Cell*, uint32_t) { return push(); }

int32_t form(Cell*, Cell* buffer, Cell*, int32_t limit) { return append_text(buffer, "none", limit); }

int32_t mold(Cell*, Cell* buffer, bool, bool all, bool, Cell*, int32_t limit, int32_t) {
  return mold_name(buffer, "none", all, limit);
}

int32_t compare(Cell*, Cell* other, int32_t op) {
  return type_of(*other) == TYPE_NONE && comparable_code(op) ? 0 : -2;
}

Cell* clear(Cell*) { return &none_value; }
Cell* find(Cell*, Cell*, const FindRefinements&) { return &none_value; }
Cell* remove(Cell*, Cell*, Cell*) { return &none_value; }
Cell* select(Cell*, Cell*, const FindRefinements&) { return &none_value; }
Cell* take(Cell*, Cell*, bool, bool) { return &none_value; }
int32_t length_q(Cell*) { return -1; }

void init() {
  none_value = cell::none();
  datatype::register_type(TYPE_NONE, 0, "none!", {.make = make, .to = make, .form = form, .mold = mold,
                                                  .compare = compare, .clear = clear, .find = find,
                                                  .length_q = length_q, .remove = remove, .select = select,
                                                  .take = take});
}

}  // namespace none

// --- logic! ---------------------------------------------------------------------------------------

namespace logic {

Cell* box(bool b) { return set_result_to(make_value(b)); }
Cell* append_new(Cell* block, bool b) { return append_cell(block, make_value(b)); }
Cell* push(bool b) { return stack::push(make_value(b)); }

bool true_q(const Cell* value, bool check_unset, const Cell* word) {
  if (check_unset && type_of(*value) == TYPE_UNSET) {
    if (word) fire(err::script_no_value, {*word});
    fire(err::script_no_value);
  }
  return truthy(*value);
}

bool top_true_q() {
  // With nothing pushed, top - 1 would lie below this frame's arguments, hence the fallback.
  const Cell* c = stack::top == stack::arguments() ? stack::arguments() : stack::top - 1;
  return truthy(*c);
}

bool top_false_q() { return !top_true_q(); }

bool result_true_q() {
  const Cell* c = stack::arguments();
  // Tested first because the truth rule alone would count unset! as true.
  if (type_of(*c) == TYPE_UNSET) fire(err::script_no_return);
  return truthy(*c);
}

// Not the plain opposite of result_true_q: on unset! this answers false and raises nothing.
bool result_false_q() { return !truthy(*stack::arguments()); }

bool get(const Cell* value) { return value->data1 != 0; }

Cell* to(Cell*, Cell* spec, uint32_t) {
  // Numbers have no case here, so integer 0 converts to true, while make turns it into false.
  switch (type_of(*spec)) {
    case TYPE_LOGIC: return spec;
    case TYPE_NONE: return &false_value;
    default: return &true_value;
  }
}

Cell* make(Cell* proto, Cell* spec, uint32_t type) {
  // Numbers overwrite proto; other specs leave it untouched and may answer spec or a shared
  // constant, so callers must use the returned pointer. Both 0.0 and -0.0 make false.
  switch (type_of(*spec)) {
    case TYPE_INTEGER:
      *proto = make_value(spec->data2 != 0);
      return proto;
    case TYPE_FLOAT:
    case TYPE_PERCENT:
      // NaN differs from 0.0, so it makes true.
      *proto = make_value(float_of(*spec) != 0.0);
      return proto;
    default:
      return to(proto, spec, type);
  }
}

int32_t form(Cell* value, Cell* buffer, Cell*, int32_t limit) {
  return append_text(buffer, value->data1 ? "true" : "false", limit);
}

int32_t mold(Cell* value, Cell* buffer, bool, bool all, bool, Cell*, int32_t limit, int32_t) {
  return mold_name(buffer, value->data1 ? "true" : "false", all, limit);
}

int32_t compare(Cell* value, Cell* other, int32_t op) {
  if (type_of(*other) != TYPE_LOGIC || !comparable_code(op)) return -2;
  // Both sides are reduced to 0 or 1 first, so false against true gives 0 - 1 = -1.
  return static_cast<int32_t>(value->data1 != 0) - static_cast<int32_t>(other->data1 != 0);
}

// Without seed, draws 0 to 0x3FFFFFFF give false and 0x40000000 to 0x7FFFFFFF give true, 2^30
// numbers each.
Cell* random(Cell* value, bool seed, bool secure, bool) {
  if (seed) {
    // A name before :: is looked up without regard to functions, so this reaches the random
    // namespace despite the enclosing function's name. The seed is read before the value becomes
    // unset.
    random::seed(value->data1 ? 1 : 0);
    *value = unset_value;
    return value;
  }
  // Both sources give 31-bit non-negative numbers, so true and false come equally often.
  int32_t n = secure ? random::secure_next() : random::next();
  *value = make_value(n > 0x3FFFFFFF);
  return value;
}

Cell* complement(Cell* value) {
  // Flips the cell in place, so it must be given a copy and not one of the shared constants.
  value->data1 = value->data1 ? 0 : 1;
  return value;
}

Cell* and_() {
  // The second operand is checked before the first is overwritten, so an error leaves both
  // arguments as they were.
  bool b = second_operand().data1 != 0;
  Cell* a = stack::arguments();
  a->data1 = (a->data1 != 0 && b) ? 1 : 0;
  return a;
}

Cell* or_() {
  bool b = second_operand().data1 != 0;
  Cell* a = stack::arguments();
  a->data1 = (a->data1 != 0 || b) ? 1 : 0;
  return a;
}

Cell* xor_() {
  bool b = second_operand().data1 != 0;
  Cell* a = stack::arguments();
  // Comparing booleans rather than raw data1 keeps the result exact: true with true gives 0, true
  // with false gives 1.
  a->data1 = ((a->data1 != 0) != b) ? 1 : 0;
  return a;
}

void init() {
  // Both constants are filled before registration because the conversion handler answers them by
  // address.
  true_value = make_value(true);
  false_value = make_value(false);
  datatype::register_type(TYPE_LOGIC, 0, "logic!", {.make = make, .random = random, .to = to, .form = form,
                                                    .mold = mold, .compare = compare, .and_ = and_,
                                                    .complement = complement, .or_ = or_, .xor_ = xor_});
}

}  // namespace logic

}  // namespace kiv
