/*
 * Keeps a table of C++ functions, builds routine! values that name one of them by index, and runs
 * them. create packs the spec, body, table index and return type into a cell and its more block;
 * call_routine later reads the index back, looks the code up and picks one of two calling forms by
 * a header flag. The cells form passes argument addresses straight through, while the values form
 * walks the spec to check and convert each argument and then boxes the machine result. Code must
 * be registered before a routine holding its index is called, otherwise the call raises an error.
 */
#include "core/cells.h"
#include "eval/routine.h"

#include <string>
#include <vector>

#include "core/cell_access.h"
#include "core/collector.h"
#include "core/context.h"
#include "core/datatype.h"
#include "core/error.h"
#include "core/logic.h"
#include "core/memory.h"
#include "core/stack.h"
#include "core/symbol.h"
#include "core/typeset.h"
#include "core/word.h"
#include "core/words.h"
#include "datatypes/scalar/integer.h"
#include "datatypes/scalar/float.h"
#include "datatypes/series/string.h"
#include "eval/actions.h"
#include "eval/function.h"
#include "eval/interpreter.h"
#include "eval/made.h"

namespace kiv::routine {

namespace {


// One table row. A row's position plus one is its index, and rows are not removed or moved, so an
// index held by a routine stays good.
struct Entry {
  std::string name;
  Code code;
};

// A function-local static is built at first use, so registration works whatever order static
// initialisers run in.
std::vector<Entry>& table() {
  static std::vector<Entry> t;
  return t;
}

// Appends the whole text whatever the limit is and answers the room left, which may go negative:
// 20 becomes 11 after the nine characters of "?routine?".
int32_t append_text(Cell* buffer, std::string_view text, int32_t limit) {
  string::append_ascii(buffer, text);
  return limit - static_cast<int32_t>(text.size());
}

}  // namespace

// Replacing the code in place lets routines already made with that index run the new code at their
// next call.
int32_t register_code(std::string_view name, Code code) {
  if (int32_t index = find_code(name)) {
    table()[static_cast<size_t>(index - 1)].code = code;
    return index;
  }
  table().push_back(Entry{std::string(name), code});
  // The size after the push is the new row's index counted from one, so the first name gets 1 and
  // 0 stays free to mean not found.
  return static_cast<int32_t>(table().size());
}

int32_t find_code(std::string_view name) {
  for (size_t i = 0; i < table().size(); ++i)
    if (table()[i].name == name) return static_cast<int32_t>(i + 1);
  return 0;
}

// Zero, negative and too large indexes all answer null, which call_routine turns into an error.
Code code_of(int32_t index) {
  return index >= 1 && static_cast<size_t>(index) <= table().size() ? table()[static_cast<size_t>(index - 1)].code
                                                                       : nullptr;
}

// Words after a refinement count too: [a [integer!] /local b] gives 2, though call_values passes
// only a.
uint32_t count_arguments(const Cell& spec) {
  uint32_t n = 0;
  for (uint32_t i = cells::head_of(spec); i < cells::tail_of(spec); ++i)
    if (type_of(cells::get(spec, i)) == TYPE_WORD) ++n;
  return n;
}

// The parts under construction wait on the value stack, where a collection during the later
// allocations can find them. At the end the stack is cut back to just above the result, which
// stays there for the caller.
Node create(const Cell& spec_in, const Cell& body_in, int32_t code_index, int32_t return_type, bool cells_variant) {
  ++made::counts.routines;
  Cell* result = stack::push(cell::unset());
  Cell* spec = stack::push(spec_in);
  *spec = cells::copy_from_head(spec);
  uint32_t n = count_arguments(*spec);
  // The header has five bits for the count: 32 shifted by 25 would fall outside the mask and read
  // back as arity 0.
  if (n > max_arguments) function::raise_spec_error(*spec);
  Cell body = any_block_type(type_of(body_in)) ? body_in : cell::none();
  Cell* keep_body = stack::push(body);
  Cell* ctx = stack::push(object::make_value(TYPE_OBJECT, context::make_from_spec(*spec, true, false, context::kind_function)));
  Cell* more = stack::push(series::make_value(TYPE_BLOCK, memory::alloc_unset_cells(function::more_count)));
  memory::Buffer* m = series::buffer(*more);
  // The tail is in bytes and is set by hand so that all the cells count as used before they are
  // filled by index.
  m->tail = function::more_count * sizeof(Cell);
  m->head_cell()[function::more_body] = *keep_body;
  m->head_cell()[function::more_entry] = cell::integer(code_index);
  m->head_cell()[function::more_object] = cell::integer(return_type);
  // For example, three arguments in the cells variant give 29 | 0x8000 | 3 << 25, which is
  // 0x0600801D.
  uint32_t header = TYPE_ROUTINE | (cells_variant ? uint32_t(flag_cells) : 0u) | (n << arity_shift);
  *result = callable::make_context_value(header, object::context(*ctx), series::node(*spec), series::node(*more));
  *context::owner_cell(object::context(*ctx)) = *result;
  // The argument cache is built at the first call: the system routines are made before the typesets their
  // specs name.
  stack::top = result + 1;
  return callable::context(*result);
}

int32_t form(Cell*, Cell* buffer, Cell*, int32_t limit) { return append_text(buffer, "?routine?", limit); }

// Writes the word routine, the spec and the body. A body that is not a block, such as none, gets a
// space before it because no bracket separates it from the spec.
int32_t mold(Cell* value, Cell* buffer, bool, bool all, bool flat, Cell* part, int32_t limit, int32_t indent) {
  limit = append_text(buffer, "routine ", limit);
  collector::Rooted spec(series::make_value(TYPE_BLOCK, callable::spec(*value)));
  collector::Rooted body(function::more_cell(*value, function::more_body));
  limit = actions::mold_direct(spec.get(), buffer, false, all, flat, part != nullptr, limit, indent);
  if (type_of(*body) != TYPE_BLOCK) limit = append_text(buffer, " ", limit);
  return actions::mold_direct(body.get(), buffer, false, all, flat, part != nullptr, limit, indent);
}

void init() {
  ActionRow row = datatype::inheriting_row();
  row.form = form;
  row.mold = mold;
  row.make = nullptr;
  datatype::register_type(TYPE_ROUTINE, TYPE_FUNCTION, "routine!", row);
}

}  // namespace kiv::routine

namespace kiv::interp {

namespace {

using routine::Value;


// The word of the call being made: the innermost frame's name.
Cell call_word() {
  const stack::CallFrame& f = *stack::top_frame();
  return word::make_value(TYPE_WORD, f.word_context, f.symbol, -1);
}

// An argument converted by the first word of its type block.
Value convert(const Cell& type_word, Cell* argument) {
  // Fills the union member that the type word selects; the code must read that same member. A
  // char! passed as integer! gives its code point, so #"A" arrives as 65, and an integer! passed
  // as float! is widened. A value of another type becomes 0 instead of raising, since check has
  // already had its say.
  Value v{};
  Symbol s = symbol::resolve(word::symbol(type_word));
  if (s == symbol::resolve(words::symbols.logic)) {
    v.integer = logic::truthy(*argument) ? 1 : 0;
  } else if (s == symbol::resolve(words::symbols.integer)) {
    v.integer = type_of(*argument) == TYPE_INTEGER || type_of(*argument) == TYPE_CHAR
                    ? (type_of(*argument) == TYPE_INTEGER ? integer::value(*argument) : static_cast<int32_t>(character::code_point(*argument)))
                    : 0;
  } else if (s == symbol::resolve(words::symbols.float_)) {
    v.number = type_of(*argument) == TYPE_FLOAT ? float_::get(argument)
               : type_of(*argument) == TYPE_INTEGER ? static_cast<double>(integer::value(*argument))
                                                     : 0.0;
  } else {
    v.cell = argument;
  }
  return v;
}

// Checks an argument against the type word's value (any-type! admits everything).
void check(const Cell& type_word, const Cell& argument, const Cell& parameter) {
  if (symbol::same_resolved_q(type_word)) return;
  // A type word that is unbound, or whose context has no values now, leaves the argument
  // unchecked.
  if (word::context(type_word) == no_node || word::index(type_word) < 0 || !context::values_reference(word::context(type_word))) return;
  Cell w = type_word;
  Cell value = *context::get_value(&w, word::context(w));
  bool ok = type_of(value) == TYPE_TYPESET    ? typeset::has(value, type_of(argument))
            : type_of(value) == TYPE_DATATYPE ? datatype::id_of(value) == type_of(argument)
                                              : true;
  if (!ok) {
    Cell p = parameter;
    // A plain header drops any flag bits the spec's cell carries, so the error shows just the
    // word.
    p.header = TYPE_WORD;
    fire(err::script_expect_arg, {call_word(), datatype::make_value(type_of(argument)), p});
  }
}

void call_cells(routine::Code code, uint32_t n) {
  Cell* base = stack::arguments();
  Value params[routine::max_arguments + 1] = {};
  for (uint32_t i = 0; i < n; ++i) params[i].cell = base + i;
  stack::mark_native(body_word());
  Value r = code(params, n);
  // The result is copied out before the frame is unwound, since the address may point into that
  // frame. A null address answers unset.
  Cell result = r.cell ? *r.cell : cell::unset();
  stack::unwind_last();
  stack::set_last_result(result);
}

void call_values(const Cell& routine, routine::Code code, uint32_t n) {
  Cell* base = stack::arguments();
  collector::Rooted spec(series::make_value(TYPE_BLOCK, callable::spec(routine)));
  uint32_t tail = cells::tail_of(*spec);
  // The argument part ends at the first refinement or set-word.
  uint32_t end = 0;
  while (end < tail && type_of(cells::get(*spec, end)) != TYPE_REFINEMENT &&
         type_of(cells::get(*spec, end)) != TYPE_SET_WORD)
    ++end;
  uint32_t words[routine::max_arguments + 1];
  uint32_t count = 0;
  // Records where each parameter word stands in the spec; the k-th word goes with the k-th
  // argument cell.
  for (uint32_t i = 0; i < end && count < n; ++i)
    if (type_of(cells::get(*spec, i)) == TYPE_WORD) words[count++] = i;
  Value params[routine::max_arguments + 1] = {};
  // From the last argument to the first, so that the first argument is the first parameter.
  for (uint32_t k = count; k-- > 0;) {
    Cell parameter = cells::get(*spec, words[k]);
    Cell* argument = base + k;
    uint32_t after = words[k] + 1;
    // Only a block directly after the word types it, and only that block's first word is used:
    // [integer! float!] is treated as integer!. An empty block yields none here and raises
    // invalid-type-spec. A word without a block receives the cell's address.
    if (after < end && type_of(cells::get(*spec, after)) == TYPE_BLOCK) {
      Cell types = cells::get(*spec, after);
      Cell first = cells::head_of(types) < cells::tail_of(types) ? cells::get(types, cells::head_of(types)) : cell::none();
      if (type_of(first) != TYPE_WORD) fire(err::script_invalid_type_spec, {first});
      check(first, *argument, parameter);
      params[k] = convert(first, argument);
    } else {
      params[k].cell = argument;
    }
  }
  // The code gets the number of words found before the first refinement or set-word, which can be
  // lower than the arity in the header.
  Value r = code(params, count);
  Cell kind = function::more_cell(routine, function::more_object);
  // A more block without an integer here is treated as code that writes its own result, so the
  // returned union is ignored.
  int32_t return_type = type_of(kind) == TYPE_INTEGER ? integer::value(kind) : routine::return_code;
  switch (return_type) {
    case routine::return_logic: stack::set_last_result(logic::make_value(r.integer != 0)); break;
    case routine::return_integer: stack::set_last_result(cell::integer(r.integer)); break;
    case routine::return_float: {
      Cell f{TYPE_FLOAT, 0, 0, 0};
      float_::make_at(&f, r.number);
      stack::set_last_result(f);
      break;
    }
    default: break;  // the code wrote its own result
  }
}

}  // namespace

void call_routine(const Cell& routine_in) {
  Cell routine = routine_in;
  // An op! over a routine keeps only the routine's type in its header, not its arity and variant: the
  // routine itself is in the more block, which the op shares.
  Cell source = function::more_cell(routine, function::more_op);
  // From here on the header bits and the more block are both read from the real routine, so arity
  // and variant are right for an op! as well.
  if (type_of(source) == TYPE_ROUTINE) routine = source;
  Cell index = function::more_cell(routine, function::more_entry);
  routine::Code code = type_of(index) == TYPE_INTEGER ? routine::code_of(integer::value(index)) : nullptr;
  if (!code) fire(err::internal_not_done);
  // Never hand the code more cells than the frame holds.
  uint32_t n = routine::arity(routine);
  uint32_t held = static_cast<uint32_t>(stack::top - stack::arguments());
  if (n > held) n = held;
  // A routine without arguments still finds a defined value in its result slot.
  if (held == 0) stack::push(cell::unset());
  if (routine.header & routine::flag_cells)
    call_cells(code, n);
  else
    call_values(routine, code, n);
}

}  // namespace kiv::interp
