// Set natives: union, intersect, unique, difference and exclude over blocks, hashes, strings, bitsets and
// typesets (through each datatype's worker), the distance between two dates, and complement?.
#include "core/cell_access.h"
#include "core/datatype.h"
#include "core/error.h"
#include "core/logic.h"
#include "core/stack.h"
#include "core/typeset.h"
#include "core/word.h"
#include "datatypes/scalar/date.h"
#include "datatypes/series/bitset.h"
#include "datatypes/series/block.h"
#include "datatypes/series/string.h"
#include "eval/error.h"
#include "eval/natives.h"

namespace kiv::natives {

namespace {

Cell* arg(int32_t i) { return stack::arguments() + i; }

// The innermost named call's word, for errors about its arguments.
Cell call_word() {
  stack::CallFrame* f = stack::get_call_frame();
  if (!f) return cell::none();
  return word::make_value(TYPE_WORD, f->word_context, f->symbol, -1);
}

[[noreturn]] void refuse_argument(uint32_t index) {
  fire(err::script_expect_arg, {call_word(), datatype::make_value(type_of(*arg(static_cast<int32_t>(index)))),
                                error::argument_word(index)});
}

bool list_kind(uint32_t t) { return t == TYPE_BLOCK || t == TYPE_HASH; }

// Sets of different kinds do not combine, except a block with a hash.
void check_agreement() {
  uint32_t t1 = type_of(*arg(0)), t2 = type_of(*arg(1));
  if (list_kind(t1) ? !list_kind(t2) : t1 != t2)
    fire(err::script_expect_val, {datatype::make_value(t1), datatype::make_value(t2)});
}

// The refinements of every set native but complement?: /case, then /skip size.
void set_operation(const int32_t* r, int32_t op) {
  bool case_ = r[0] >= 0;
  Cell* skip = r[1] >= 0 ? arg(r[1]) : nullptr;
  if (op != block::set_unique) check_agreement();
  switch (type_of(*arg(0))) {
    case TYPE_BLOCK: case TYPE_HASH: {
      // The result is of set1's kind (the worker makes a hash! when either set is one).
      uint32_t kind = type_of(*arg(0));
      Cell* result = block::set_operation(case_, skip, op);
      if (type_of(*result) != kind) *result = series::make_value(kind, series::node(*result));
      break;
    }
    case TYPE_STRING:
      string::set_operation(case_, skip, op);
      break;
    case TYPE_BITSET:
      bitset::bitwise(op);
      break;
    case TYPE_TYPESET:
      typeset::bitwise(static_cast<uint32_t>(op));
      break;
    case TYPE_DATE:
      // Only difference measures dates: the time! between the two instants.
      if (op != block::set_difference) refuse_argument(0);
      date::difference(arg(0), arg(1));
      break;
    default:
      refuse_argument(0);
  }
  stack::set_last_result(*arg(0));
}

template <int32_t Op>
void set_native(bool, const int32_t* r) { set_operation(r, Op); }

void complement_q_native(bool, const int32_t*) {
  if (type_of(*arg(0)) != TYPE_BITSET) refuse_argument(0);
  logic::box(bitset::complemented_q(*arg(0)));
}

}  // namespace

void init_set_natives() {
  set_entry(natives::union_, set_native<block::set_union>);
  set_entry(natives::intersect, set_native<block::set_intersect>);
  set_entry(natives::unique, set_native<block::set_unique>);
  set_entry(natives::difference, set_native<block::set_difference>);
  set_entry(natives::exclude, set_native<block::set_exclude>);
  set_entry(natives::complement_q, complement_q_native);
}

}  // namespace kiv::natives
