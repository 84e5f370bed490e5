// The parse native: checks its arguments, turns /part into an absolute limit and runs the engine.
#include <cmath>

#include "core/cell_access.h"
#include "core/error.h"
#include "core/stack.h"
#include "core/words.h"
#include "datatypes/scalar/float.h"
#include "datatypes/scalar/integer.h"
#include "eval/natives.h"
#include "eval/parse_engine.h"
#include "eval/parse_internal.h"

namespace kiv::natives {

namespace {

// Carries out one parse call on the argument cells of the value stack: the input and the rule
// block are checked, the optional arguments are turned into plain parameters, and the engine's
// answer becomes the last result. Refinement indexes the refinements array, whose entry is the
// position of that refinement's argument, or negative when it is absent, so the enumerators' order
// must follow that array.
enum Refinement { ref_case, ref_part, ref_trace };

bool input_type_q(uint32_t t) { return any_block_type(t) || any_string_type(t) || t == TYPE_BINARY; }

[[noreturn]] void bad_part(const Cell& value) { fire(err::script_invalid_refine_arg, {*words::refinements.part, value}); }

// The /part limit as an absolute index: the input's index plus a count, or the index of a position in the same
// series.
int64_t part_limit(const Cell& input, uint32_t head, const Cell& part) {
  switch (type_of(part)) {
    case TYPE_INTEGER: return static_cast<int64_t>(head) + integer::value(part);
    case TYPE_FLOAT: {
      // Truncated toward zero, so 2.9 counts as 2 and -0.5 as 0. The range test is negated as a
      // whole because NaN fails both comparisons, and it comes before the cast, which is undefined
      // for values out of range.
      double d = std::trunc(float_::value(part));
      if (!(d > -4294967296.0 && d < 4294967296.0)) bad_part(part);
      return static_cast<int64_t>(head) + static_cast<int64_t>(d);
    }
    default:
      if (type_of(part) != type_of(input) || series::node(part) != series::node(input)) bad_part(part);
      return series::head_index(part);
  }
}

void parse_native(bool check, const int32_t* refinements) {
  Cell* args = stack::arguments();
  if (check && (!input_type_q(type_of(args[0])) || type_of(args[1]) != TYPE_BLOCK)) fire(err::script_invalid_arg, {args[0]});
  uint32_t total = parse::total_of(args[0]);
  if (series::head_index(args[0]) > total) series::set_head_index(args[0], total);
  uint32_t head = series::head_index(args[0]);
  int64_t limit = -1;
  if (refinements[ref_part] >= 0) {
    limit = part_limit(args[0], head, args[refinements[ref_part]]);
    // Such a limit leaves no input to read, and a negative one must not reach process(), where -1
    // stands for no limit. With the input at index 3, a /part of -3 gives 0 and ends here.
    if (limit <= 0) {
      stack::set_last_result(cell::logic(head >= total));
      return;
    }
  }
  const Cell* callback = refinements[ref_trace] >= 0 ? &args[refinements[ref_trace]] : nullptr;
  if (callback && type_of(*callback) != TYPE_FUNCTION) fire(err::script_invalid_arg, {*callback});
  Cell result = parse::process(&args[0], &args[1], refinements[ref_case] >= 0 ? 2 : 0, limit, callback);
  stack::set_last_result(result);
}

}  // namespace

void init_parse_native() { set_entry(natives::parse, parse_native); }

}  // namespace kiv::natives
