#include "core/cells.h"
#include "eval/natives_eval.h"

#include <cstring>
#include <initializer_list>

#include "core/cell_access.h"
#include "core/collector.h"
#include "core/context.h"
#include "core/cycles.h"
#include "core/datatype.h"
#include "core/error.h"
#include "core/logic.h"
#include "core/memory.h"
#include "core/ownership.h"
#include "core/stack.h"
#include "core/symbol.h"
#include "core/word.h"
#include "core/words.h"
#include "eval/actions.h"
#include "eval/function.h"
#include "eval/interpreter.h"
#include "eval/natives.h"
#include "eval/reduce_block.h"
#include "eval/routine.h"
#include "io/lexer.h"
#include "runtime/throw.h"

namespace kiv::natives {

namespace {


Cell* argument(int32_t i) { return stack::arguments() + i; }
Cell* refinement_argument(const int32_t* refinements, int32_t r) {
  return refinements[r] < 0 ? nullptr : argument(refinements[r]);
}

// Type checks asked for by compiled callers (check? = 1): the call's word, the value's datatype and the
// parameter word.
void expect(bool check, int32_t index, bool ok, const char* parameter) {
  if (!check || ok) return;
  Cell value = *argument(index);
  const stack::CallFrame& f = *stack::top_frame();
  Cell name = word::make_value(TYPE_WORD, f.word_context, f.symbol, -1);
  fire(err::script_expect_arg, {name, datatype::make_value(type_of(value)), *word::load(parameter)});
}

bool any_block_q(uint32_t t) { return any_block_type(t); }

// --- making functions --------------------------------------------------------------------------------

// func's common tail: validates `*spec` and makes the function from it and `*body`; the function becomes
// the result.
void make_function(Cell* spec, Cell* body) {
  uint32_t flags = function::validate_spec(*spec);
  function::create(*spec, *body, no_node, 0, no_node, flags);
  *argument(0) = stack::top[-1];
}

void check_two_blocks(bool check) {
  expect(check, 0, type_of(*argument(0)) == TYPE_BLOCK, "spec");
  expect(check, 1, type_of(*argument(1)) == TYPE_BLOCK, "body");
}

}  // namespace

// --- calling library functions ---------------------------------------------------------------------------

// The function! held by a global word, or none.
Cell global_function(const char* name) {
  Cell* slot = context::global_slot(symbol::make(name));
  return slot && type_of(*slot) == TYPE_FUNCTION ? *slot : cell::none();
}

// Calls a function with the given arguments in a function frame; the frame is completed with the rest of
// its words (refinements false, the others none). Answers the result, left on top of the stack.
Cell* call_function(const Cell& fn, const Cell* name, std::initializer_list<Cell> args) {
  collector::Rooted function(fn);
  Cell* slot = stack::push(cell::unset());
  stack::mark_func(name, callable::context(*function));
  uint32_t words = context::word_count(callable::context(*function));
  for (const Cell& a : args)
    if (static_cast<uint32_t>(stack::top - stack::arguments()) < words) stack::push(a);
  int32_t locals = interp::count_locals(callable::spec(*function), 0, false);
  if (locals > 0 && static_cast<uint32_t>(stack::top - stack::arguments()) + static_cast<uint32_t>(locals) <= words)
    interp::push_unused_refinement(locals);
  while (static_cast<uint32_t>(stack::top - stack::arguments()) < words) stack::push(cell::none());
  interp::eval_function(*function, context::global(), name, interp::callback_none);
  stack::unwind_func();
  *slot = stack::top[-1];
  stack::top = slot + 1;
  return slot;
}

namespace {

// The `expand` function of the `preprocessor` object, or none.
Cell preprocessor_expand() {
  Cell* slot = context::global_slot(symbol::make("preprocessor"));
  if (!slot || type_of(*slot) != TYPE_OBJECT) return cell::none();
  Cell* expand = context::value_slot(symbol::make("expand"), object::context(*slot));
  return expand && type_of(*expand) == TYPE_FUNCTION ? *expand : cell::none();
}

// --- do ----------------------------------------------------------------------------------------------

// A trace installed by do/trace for the scope of one evaluation.
class TraceScope {
 public:
  TraceScope() = default;
  TraceScope(const TraceScope&) = delete;
  TraceScope& operator=(const TraceScope&) = delete;

  // Installs the callback unless a trace runs already.
  void start(const Cell& callback) {
    interp::TraceState& state = interp::trace_state();
    if (state.requested || type_of(callback) != TYPE_FUNCTION) return;
    caller_ = stack::set_in_func_flag();
    state.tracer = callback;
    state.tracer_locals = interp::count_locals(callable::spec(callback), 0, false);
    state.mask = interp::events_mask(callback);
    state.requested = true;
    state.tracing = true;
    started_ = true;
    interp::fire_event(interp::ev_init, nullptr, -1, nullptr, nullptr);
  }

  // Clears the flag set on the caller's frame, fires end and removes the tracer (the pending throw code
  // is kept across). Answers whether the caller's frame had been flagged, so that a return or exit that
  // stopped there must go on.
  bool finish() {
    bool flagged = caller_ != nullptr;
    if (caller_) stack::clear_in_func_flag(caller_);
    caller_ = nullptr;
    if (!started_) return flagged;
    started_ = false;
    interp::TraceState& state = interp::trace_state();
    uint32_t pending = sys::thrown_code();
    // A break or return being delivered leaves its value at the stack top: the event must not overwrite it.
    Cell* top = stack::top;
    Cell at_top = *top;
    try {
      if (state.tracing) interp::fire_event(interp::ev_end, nullptr, -1, nullptr, nullptr);
    } catch (...) {
      *top = at_top;
      remove();
      throw;
    }
    *top = at_top;
    remove();
    sys::set_thrown_code(pending);
    return flagged;
  }

 private:
  static void remove() {
    interp::TraceState& state = interp::trace_state();
    state.tracer = cell::none();
    state.tracer_locals = 0;
    state.mask = 0;
    state.tracing = false;
    state.requested = false;
  }

  stack::CallFrame* caller_ = nullptr;
  bool started_ = false;
};

// Evaluates the block `*block` (a cell that stays put) as do does; the result lands in argument 0.
void do_block(Cell* block, bool expand, const Cell* position_word) {
  series::set_head_index(*block, cells::head_of(*block));
  if (expand) {
    Cell fn = preprocessor_expand();
    if (type_of(fn) != TYPE_FUNCTION) fire(err::internal_not_done);
    Cell* name = stack::push(*word::load("expand"));
    call_function(fn, name, {*block, cell::none(), logic::make_value(false)});
  }
  if (!position_word) {
    interp::eval(block, interp::Delivery::result);
    return;
  }
  series::set_head_index(*block, interp::eval_next(block));
  collector::Rooted word(*position_word);
  word::set(word.get(), *block);
}

void do_single_value(const Cell& value) {
  collector::Rooted code(cells::make_block(1));
  cells::append(code.get(), value);
  interp::eval_expression(*code, 0, 1, {.passive = true});
}

void do_value(Cell* value, bool expand, const Cell* args, const Cell* position_word) {
  switch (type_of(*value)) {
    case TYPE_BLOCK: case TYPE_PAREN: case TYPE_HASH:
      do_block(stack::push(*value), expand, position_word);
      break;
    case TYPE_PATH: {
      collector::Rooted path(*value);
      interp::eval_path(*path, nullptr, 0, 0, {});
      break;
    }
    case TYPE_STRING: {
      Cell* block = stack::push(cell::unset());
      lexer::scan_string_input(block, *value, -1, false, true, true, nullptr, nullptr, nullptr);
      do_block(block, expand, position_word);
      break;
    }
    case TYPE_FILE: case TYPE_URL: {
      Cell fn = global_function("do-file");
      if (type_of(fn) != TYPE_FUNCTION) fire(err::internal_not_done);
      Cell* name = stack::push(*word::load("do-file"));
      Cell result = *call_function(fn, name, {*value, cell::none(), args ? *args : cell::none()});
      stack::set_last_result(result);
      break;
    }
    case TYPE_ERROR: break;  // raised after the clean-up
    default:
      do_single_value(*value);
  }
}

// --- reduce and compose targets ----------------------------------------------------------------------------

// Where reduce and compose put their values: a new block, or `out` at its tail (append) or at its position
// (insert, in order). A hash! goes through its actions so that its table stays right.
class Target {
 public:
  // `out` null: a new block with room for `capacity` cells.
  Target(const Cell* out, uint32_t capacity) {
    if (out) {
      cell_ = stack::push(*out);
      series::set_head_index(*cell_, cells::head_of(*cell_));
      append_ = series::head_index(*cell_) == cells::tail_of(*cell_);
      start_ = series::head_index(*cell_);
      into_ = true;
    } else {
      cell_ = stack::push(cell::unset());
      *cell_ = cells::make_block(capacity);
      append_ = true;
    }
  }

  void add(const Cell& v) {
    Cell* value = stack::push(v);  // rooted while the target grows
    ++count_;
    if (type_of(*cell_) == TYPE_HASH) {
      Cell* r = append_ ? actions::append_direct(cell_, value, {.only = true})
                        : actions::insert_direct(cell_, value, {.only = true});
      if (!append_) *cell_ = *r;
    } else if (append_) {
      cells::append(cell_, *value);
    } else {
      // Open one cell at the position and move the position past it.
      (void)memory::alloc_tail_cell(series::buffer(*cell_));
      memory::Buffer* b = series::buffer(*cell_);
      uint32_t tail = b->used() / sizeof(Cell);
      uint32_t at = series::head_index(*cell_) < tail ? series::head_index(*cell_) : tail - 1;
      Cell* head = b->head_cell();
      std::memmove(head + at + 1, head + at, (tail - 1 - at) * sizeof(Cell));
      head[at] = *value;
      series::set_head_index(*cell_, at + 1);
    }
    stack::top = value;
  }

  // Adds the values of a block from its head (a copy of them when the block is the target itself).
  void add_all(const Cell& block) {
    Cell* source = stack::push(block);
    if (series::node(*source) == series::node(*cell_)) *source = cells::copy_from_head(source);
    uint32_t end = cells::tail_of(*source);
    for (uint32_t i = cells::head_of(*source); i < end && i < cells::tail_of(*source); ++i)
      add(cells::get(*source, i));
    stack::pop(1);
  }

  Node node() const { return series::node(*cell_); }

  // Reports the change to the owner of `out`, once.
  void report() {
    if (!into_ || !count_ || type_of(*cell_) == TYPE_HASH) return;
    Cell series = *cell_;
    series::set_head_index(series, start_);
    ownership::check(series, ownership::Report::insert, nullptr, static_cast<int32_t>(start_), static_cast<int32_t>(count_));
  }

  // The new block, `out` at its position when appending, or past the inserted values.
  Cell result() const {
    Cell r = *cell_;
    if (into_ && append_) series::set_head_index(r, start_);
    return r;
  }

 private:
  Cell* cell_ = nullptr;
  bool append_ = true;
  bool into_ = false;
  uint32_t start_ = 0;
  uint32_t count_ = 0;
};


// Evaluates a paren as a block; answers its value (the stack is left as it was).
Cell eval_paren(const Cell& paren) {
  Cell* code = stack::push(paren);
  interp::eval(code, interp::Delivery::push);
  Cell value = stack::top[-1];
  stack::top = code;
  return value;
}

}  // namespace

// --- func, function, does, has -------------------------------------------------------------------------

void func_native(bool check, const int32_t*) {
  check_two_blocks(check);
  make_function(argument(0), argument(1));
}

void function_native(bool check, const int32_t*) {
  check_two_blocks(check);
  Cell* spec = stack::push(cell::unset());
  *spec = cells::copy_from_head(argument(0));
  function::collect_locals(spec, *argument(1));
  make_function(spec, argument(1));
}

void does_native(bool check, const int32_t*) {
  expect(check, 0, type_of(*argument(0)) == TYPE_BLOCK, "body");
  Cell* spec = stack::push(cell::unset());
  *spec = cells::make_block(1);
  make_function(spec, argument(0));
}

void has_native(bool check, const int32_t*) {
  check_two_blocks(check);
  Cell* spec = stack::push(cell::unset());
  *spec = cells::make_block(cells::tail_of(*argument(0)) - cells::head_of(*argument(0)) + 1);
  cells::append(spec, *words::refinements.local);
  Cell* vars = argument(0);
  for (uint32_t i = cells::head_of(*vars); i < cells::tail_of(*vars); ++i) cells::append(spec, cells::get(*vars, i));
  make_function(spec, argument(1));
}

// --- do ----------------------------------------------------------------------------------------------

void do_native(bool check, const int32_t* refinements) {
  Cell* args = refinement_argument(refinements, 1);
  Cell* position = refinement_argument(refinements, 2);
  Cell* callback = refinement_argument(refinements, 3);
  if (args) expect(check, refinements[1], type_of(*args) != TYPE_UNSET, "arg");
  if (position) expect(check, refinements[2], type_of(*position) == TYPE_WORD, "position");
  if (callback) expect(check, refinements[3], type_of(*callback) == TYPE_FUNCTION, "callback");
  // The position word must name a value slot before anything runs.
  if (position) word::get_slot(position);
  TraceScope trace;
  Cell* value = stack::push(*argument(0));
  try {
    if (callback) trace.start(*callback);
    do_value(value, refinements[0] >= 0, args, position);
  } catch (const sys::SystemThrow& t) {
    bool flagged = trace.finish();
    // A return or exit that stopped at the caller's frame goes on to the function around the do.
    if (flagged && (t.code == sys::code_return || t.code == sys::code_exit)) stack::throw_return(t.code == sys::code_return);
    throw;
  }
  trace.finish();
  if (type_of(*value) == TYPE_ERROR) stack::throw_error(*value);
}

// --- reduce -------------------------------------------------------------------------------------------

void reduce_native(bool check, const int32_t* refinements) {
  Cell* out = refinement_argument(refinements, 0);
  if (out) expect(check, refinements[0], any_block_q(type_of(*out)), "out");
  Cell* value = stack::push(*argument(0));
  if (type_of(*value) != TYPE_BLOCK) {
    if (cells::callable_type(type_of(*value))) return;  // argument 0 already holds it
    do_single_value(*value);
    if (!out) return;
    Target target(out, 0);
    target.add(*argument(0));
    target.report();
    *argument(0) = target.result();
    return;
  }
  if (!out) return reduce_to_new_block(value, argument(0));
  Target target(out, cells::tail_of(*value) - cells::head_of(*value));
  // Reducing a block into itself evaluates what the block held at the start.
  if (target.node() == series::node(*value)) *value = cells::copy_from_head(value);
  stack::mark_native(interp::body_word());
  interp::each_expression(*value, cells::head_of(*value), cells::tail_of(*value), [&](uint32_t pos, uint32_t end) {
    pos = interp::eval_single(*value, pos, end, interp::Delivery::push);
    Cell result = stack::top[-1];
    stack::pop(1);
    set_new_line(result, false);
    target.add(result);
    return pos;
  }, interp::nothing_between);
  stack::unwind();
  target.report();
  *argument(0) = target.result();
}

// --- compose ------------------------------------------------------------------------------------------

Cell* compose_block(const Cell* value, bool deep, bool only, const Cell* out, bool top_level) {
  Cell* result = stack::push(cell::unset());
  Cell* source = stack::push(*value);
  if (type_of(*source) != TYPE_BLOCK)
    fire(err::script_expect_val, {datatype::make_value(TYPE_BLOCK), datatype::make_value(type_of(*source))});
  if (deep && cycles::find(series::node(*source))) {
    cycles::reset();
    fire(err::internal_no_cycle);
  }
  cycles::Scope guard(series::node(*source));
  Target target(top_level ? out : nullptr, cells::tail_of(*source) - cells::head_of(*source));
  // Composing a block into itself reads the values it had at the start.
  if (target.node() == series::node(*source)) *source = cells::copy_from_head(source);
  uint32_t end = cells::tail_of(*source);
  for (uint32_t i = cells::head_of(*source); i < end && i < cells::tail_of(*source); ++i) {
    Cell v = cells::get(*source, i);
    switch (type_of(v)) {
      case TYPE_PAREN: {
        if (cells::head_of(v) >= cells::tail_of(v)) break;
        Cell r = eval_paren(v);
        if (type_of(r) == TYPE_UNSET) break;
        if (type_of(r) != TYPE_BLOCK || only)
          target.add(r);
        else
          target.add_all(r);
        break;
      }
      case TYPE_BLOCK:
        if (deep) {
          Cell* nested = stack::push(v);
          Cell composed = *compose_block(nested, true, only, nullptr, false);
          composed.header = v.header;
          stack::top = nested;
          target.add(composed);
        } else {
          target.add(v);
        }
        break;
      default:
        target.add(v);
    }
  }
  *result = target.result();
  stack::top = result + 1;
  return result;
}

void compose_native(bool, const int32_t* refinements) {
  Cell* out = refinement_argument(refinements, 2);
  Cell* value = argument(0);
  if (type_of(*value) != TYPE_BLOCK)
    fire(err::script_expect_val, {datatype::make_value(TYPE_BLOCK), datatype::make_value(type_of(*value))});
  *argument(0) = *compose_block(value, refinements[0] >= 0, refinements[1] >= 0, out, true);
}

// --- apply --------------------------------------------------------------------------------------------

void apply_native(bool check, const int32_t* refinements) {
  expect(check, 1, type_of(*argument(1)) == TYPE_BLOCK, "args");
  Cell given = *argument(0);
  Cell* callable = stack::push(cell::unset());
  Cell* name = stack::push(*words::word_cells.applied);
  const Cell* path = nullptr;
  uint32_t path_pos = 0;
  uint32_t t = type_of(given);
  if (word::any_word_type_q(t) && t != TYPE_REFINEMENT && t != TYPE_ISSUE) {
    *name = given;
    name->header = TYPE_WORD;
  } else if (t == TYPE_PATH && cells::head_of(given) < cells::tail_of(given) &&
             type_of(cells::get(given, cells::head_of(given))) == TYPE_WORD) {
    *name = cells::get(given, cells::head_of(given));
    path = argument(0);
    path_pos = cells::head_of(given) + 1;
  } else if (cells::callable_type(t)) {
    *callable = given;
  } else {
    fire(err::script_invalid_arg, {given});
  }
  if (type_of(*callable) == TYPE_UNSET) {
    // The value of the naming word, read without raising: a word without one is no function either.
    Cell w = *name;
    if (word::context(w) != no_node && word::index(w) >= 0 && context::values_reference(word::context(w)))
      *callable = *context::get_value(&w, word::context(w));
    if (!cells::callable_type(type_of(*callable))) fire(err::script_invalid_arg, {given});
  }
  if (type_of(*callable) == TYPE_OP) callable::unwrap_op(*callable);
  stack::set_interpreted_flag();
  Cell* code = argument(1);
  interp::eval_code(*callable, code, cells::head_of(*code), cells::tail_of(*code),
                    {.name = name, .path = path, .path_pos = path_pos,
                     .apply = refinements[0] >= 0 ? interp::Apply::all : interp::Apply::named,
                     .apply_safer = refinements[1] >= 0});
}

// --- start-up -------------------------------------------------------------------------------------------

void init_function_types() {
  function::init();
  routine::init();
}

void install_function_natives() {
  set_entry(func, func_native);
  set_entry(function, function_native);
  set_entry(does, does_native);
  set_entry(has, has_native);
  set_entry(do_, do_native);
  set_entry(reduce, reduce_native);
  set_entry(compose, compose_native);
  set_entry(apply, apply_native);
}

}  // namespace kiv::natives
