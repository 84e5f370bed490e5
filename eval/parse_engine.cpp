// The parse engine: the two global stacks, the state loop, backtracking, events and the trace callback.
#include "core/cells.h"
#include "eval/parse_engine.h"

#include <algorithm>

#include "core/cell_access.h"
#include "core/collector.h"
#include "core/context.h"
#include "core/error.h"
#include "core/logic.h"
#include "core/memory.h"
#include "core/stack.h"
#include "core/word.h"
#include "core/words.h"
#include "datatypes/series/series.h"
#include "eval/function_run.h"
#include "eval/interpreter.h"
#include "eval/parse_internal.h"
#include "runtime/throw.h"
#include "runtime/interrupt.h"

namespace kiv::parse {

Node rule_node = no_node;
Node input_node = no_node;

namespace {

memory::Buffer* rule_buffer() { return memory::buffer_of(rule_node); }
memory::Buffer* input_buffer() { return memory::buffer_of(input_node); }

// Room for n more cells at the tail of a stack (which may move).
memory::Buffer* reserve(Node node, uint32_t n) {
  memory::Buffer* b = memory::buffer_of(node);
  if (b->size - b->tail >= n * sizeof(Cell)) return b;
  size_t wanted = std::max<size_t>(static_cast<size_t>(b->size) * 2, b->tail + n * sizeof(Cell));
  return memory::expand_series_copy(b, wanted);
}

void cut(Node node, uint32_t count) {
  memory::Buffer* b = memory::buffer_of(node);
  if (cells_in(b) > count) b->tail = b->offset + count * sizeof(Cell);
}

void push_input(const Cell& series) {
  collector::Rooted held(series);
  memory::Buffer* b = reserve(input_node, 1);
  *b->tail_cell() = *held;
  b->tail += sizeof(Cell);
}

Cell make_marker(uint32_t w1, uint32_t w2, uint32_t w3) { return Cell{TYPE_TRIPLE, w1, w2, w3}; }

}  // namespace

void init() {
  rule_node = memory::alloc_cells(100);
  memory::buffer_of(rule_node)->tail = 0;
  input_node = memory::alloc_cells(8);
  memory::buffer_of(input_node)->tail = 0;
  collector::add_root_node(&rule_node);
  collector::add_root_node(&input_node);
  init_keywords();
}

uint32_t rule_stack_depth() { return cells_in(rule_buffer()); }
uint32_t input_stack_depth() { return cells_in(input_buffer()); }

// ---- construction and the loop ------------------------------------------------------------------------------

Engine::Engine(const Cell* input, const Cell* rules, int32_t case_mode, int64_t limit, const Cell* callback)
    : input_(*input), rules_(*rules), sub_(*rules), case_mode_(case_mode), limit_(limit) {
  rule_base_ = cells_in(rule_buffer());
  input_base_ = cells_in(input_buffer());
  result_at_ = stack::position(stack::push(cell::unset()));
  if (callback) callback_at_ = stack::position(stack::push(*callback));
  push_input(*input_);
  set_index(series::head_index(*input_));
}

// Whatever way the parse ends, the stacks go back to where it found them.
Engine::~Engine() {
  cut(rule_node, rule_base_);
  cut(input_node, input_base_);
}

Cell Engine::run() {
  State s = s_enter;
  rules_.set(cell::none());  // the top block has no parent
  while (s != s_done && !stopped_) {
    sys::check_halt();  // Ctrl+C stops a long parse
    switch (s) {
      case s_enter: s = enter(); break;
      case s_leave: s = leave(); break;
      case s_push_command: s = push_command(); break;
      case s_resolve: s = resolve(); break;
      case s_after_match: s = after_match(); break;
      case s_dispatch: s = dispatch(); break;
      case s_advance:
        set_index(index() + 1);
        match_ = true;
        s = s_after_match;
        break;
      case s_next: s = next(); break;
      case s_literal: s = literal(); break;
      case s_argument: s = argument(); break;
      case s_failure: s = failure(); break;
      case s_keyword: s = keyword(); break;
      case s_end: s = end(); break;
      case s_done: break;
    }
  }
  if (collected_) return *stack::at_position(result_at_);
  return cell::logic(match_);
}

void Engine::enter_input(const Cell& nested) {
  collector::Rooted held(nested);
  *(input_buffer()->tail_cell() - 1) = *input_;
  push_input(*held);
  input_.set(*held);
}

void Engine::leave_input() {
  cut(input_node, cells_in(input_buffer()) - 1);
  input_.set(*(input_buffer()->tail_cell() - 1));
}

// ---- registers -------------------------------------------------------------------------------------------------

Cell Engine::marker(int32_t rule_pos) {
  Position at = position();
  return make_marker(static_cast<uint32_t>(rule_pos), at.index, at.left);
}

// ---- the rule stack ----------------------------------------------------------------------------------------------

void Engine::stack_overflow() { fire(err::script_parse_stack); }

// Growing may collect: the cells wait rooted.
void Engine::push_entry_growing(const Cell& c1, const Cell& c2, const Cell& c3) {
  collector::Rooted a(c1), b(c2), c(c3);
  write_entry(reserve(rule_node, 3), *a, *b, *c);
}

// ---- events -----------------------------------------------------------------------------------------------------

// Calls the trace callback with the event, the match flag, the rules at the current position, the input and
// the rule stack; a falsy answer stops the parse.
bool Engine::call_callback(const Cell* event) {
  Cell* saved_top = stack::top;
  Cell* fn = stack::push(*stack::at_position(callback_at_));
  Node ctx = callable::context(*fn);
  const Cell* name = words::word_cells.parse_callback;
  stack::mark_func(name, ctx);
  Cell rule = *rules_;
  if (type_of(rule) != TYPE_BLOCK && type_of(rule) != TYPE_PAREN) rule = *sub_;
  series::set_head_index(rule, static_cast<uint32_t>(std::max(pos_, 0)));
  Cell args[5] = {*event, cell::logic(match_), rule, *input_, series::make_value(TYPE_BLOCK, rule_node, rule_base_)};
  auto count = static_cast<int32_t>(context::word_count(ctx));
  for (int32_t i = 0; i < 5 && i < count; ++i) stack::push(args[i]);
  if (count > 5) interp::push_unused_refinement(count - 5);
  interp::eval_function(*fn, ctx, name, interp::callback_parse);
  stack::unwind_func();
  Cell result = stack::top[-1];
  stack::top = saved_top;
  if (!logic::truthy(result)) stopped_ = true;
  return !stopped_;
}

namespace {

// Whether a paren may run in the innermost frame, the parse native's, lifted: no tracer watches (its enter and
// exit events belong to the activation), and the frame is a native's that runs no evaluation of its own and
// has no registration, so no exit could take it for an evaluation that leaves without a throw.
[[gnu::always_inline]] inline bool paren_liftable_q() {
  if (interp::tracing() || stack::empty_frames()) return false;
  const stack::CallFrame& own = *stack::top_frame();
  return stack::kind_of(own) == stack::kind_native && !(own.header & stack::flag_lifted) && !own.saved_values;
}

// The statements of a paren (a cell that stays put, on the stack) run as interp::eval's activation runs them,
// but in the parse native's frame lifted above the paren (core/stack.h) in place of an anonymous frame of their
// own: the lifted base lies where that frame's base would, the lift counts as its frame, and the back-traces and
// Where skip anonymous frames, so nothing can tell them apart; the frame's registration stays 0, so an exit
// throws as it did. Answers the paren's value.
Cell run_paren_lifted(const Cell* paren) {
  interp::TraceState& state = interp::trace_state();
  collector::Rooted saved(state.code);  // rooted: an error may leave state.code elsewhere while this waits
  stack::CallFrame* own = stack::top_frame();
  Cell* base = stack::arguments();
  stack::Lift lifted(own);
  stack::arguments_ = stack::top;
  const Cell& code = *paren;
  uint32_t end = cells::tail_of(code);
  uint32_t pos = std::min(series::head_index(code), end);
  if (pos >= end) stack::set_last_result(cell::unset());
  for (bool more = pos < end; more; more = natives::next_statement_q(code, pos, end)) {
    sys::check_halt();
    state.code = code;
    series::set_head_index(state.code, pos);
    pos = interp::eval_statement(code, pos, end);
  }
  state.code = *saved;
  lifted.ended();
  const Cell result = *stack::arguments();
  stack::arguments_ = base;
  return result;
}

}  // namespace

Cell Engine::eval_paren(const Cell& paren) {
  Cell* saved_top = stack::top;
  Cell* code = stack::push(paren);
  Cell result;
  if (paren_liftable_q()) {
    result = run_paren_lifted(code);
  } else {
    interp::eval(code, interp::Delivery::push);
    result = stack::top[-1];
  }
  stack::top = saved_top;
  return result;
}

// ---- the states --------------------------------------------------------------------------------------------------

State Engine::enter() {
  check_limits();
  bool top = entry_count() == 0;
  push_entry(*sub_, marker(pos_), top ? cell::none() : *rules_);
  rules_.set(*sub_);
  pos_ = static_cast<int32_t>(cells::head_of(*rules_)) - 1;
  match_ = true;
  notify(words::word_cells.push);
  return s_next;
}

State Engine::leave() {
  exhausted_ = !more_rules(pos_ + 1);
  if (entry_count() == 1) {
    notify(words::word_cells.pop);
    return s_end;
  }
  if (reenter_iterated_block()) return s_next;
  notify(words::word_cells.pop);
  rules_.set(*entry(0, 2));
  pos_ = static_cast<int32_t>(field::rule_pos(*entry(0, 1)));
  pop_entry();
  if (command_on_top()) return s_resolve;
  return match_ ? s_next : s_failure;
}

State Engine::push_command() {
  check_limits();
  Cell first = code_ == code_copy || code_ == code_set ? word_ : Cell{TYPE_TRIPLE, static_cast<uint32_t>(min_), static_cast<uint32_t>(max_), 1};
  push_entry(first, marker(pos_), Cell{TYPE_PAIR, keyword_at_, static_cast<uint32_t>(code_), static_cast<uint32_t>(extra_)});
  notify(words::word_cells.push);
  return s_argument;
}

State Engine::resolve() {
  if (!command_on_top()) return s_leave;
  return complete();
}

State Engine::after_match() {
  if (command_on_top()) return s_resolve;
  return match_ ? s_next : s_failure;
}

// Runs rule after rule while each step only leads on to the next one (a set-word, a matched literal or paren, a
// block entered or left, a failure with an alternative after it), so the state loop is met only at commands,
// failed blocks and the end. It loops rather than recursing, so the machine stack stays flat; a tracer that
// stopped the parse must see nothing run after its answer. A round of an iterated block that begins in place
// may run by the block's plan (parse_plan.cpp) as far as the plan goes.
State Engine::next() {
  for (;;) {
    State s = s_next;
    if (fresh_) {
      fresh_ = false;
      if (callback_at_ == 0 && !interp::tracing()) s = run_planned();
    }
    if (s == s_next) {
      ++pos_;
      if (more_rules(pos_)) {
        value_.set(rule_at(pos_));
        from_rules_ = true;
        if (!notify(words::word_cells.fetch)) return s_dispatch;
        s = dispatch();
        if (s == s_after_match) s = after_match();
      } else {
        if (command_on_top()) return s_resolve;
        s = leave();
      }
    }
    if (stopped_) return s;
    if (s == s_leave) s = leave();  // a `|` after a match ends the block: the next round may start in place
    if (stopped_) return s;
    if (s == s_failure) s = failure();  // a `|` further on gives the next alternative
    if (s != s_next) return s;
    sys::check_halt();  // Ctrl+C stops a long parse
  }
}

State Engine::dispatch() {
  Cell v = *value_;
  switch (type_of(v)) {
    case TYPE_WORD:
      if (from_rules_) return keyword();
      fire(err::script_parse_rule, {v});
    case TYPE_BLOCK:
      sub_.set(v);
      return enter();
    case TYPE_DATATYPE:
    case TYPE_TYPESET: {
      int64_t n = match_type(input_.get(), index(), stop(), v);
      match_ = n >= 0;
      if (match_) set_index(index() + static_cast<uint32_t>(n));
      notify(words::word_cells.match);
      return s_after_match;
    }
    case TYPE_SET_WORD:
      set_word(v, *input_);
      return s_next;
    case TYPE_GET_WORD: {
      Cell w = v;
      Cell target = word::context(w) != no_node ? *word::get_slot(&w) : cell::none();
      if (!input_position_q(target)) fire(err::script_parse_invalid_ref, {v});
      set_index(series::head_index(target));
      match_ = true;
      return s_after_match;
    }
    case TYPE_INTEGER: return count();
    case TYPE_PAREN: {
      eval_paren(v);
      notify(words::word_cells.paren);
      int32_t tail = static_cast<int32_t>(rules_tail());
      if (pos_ >= tail) pos_ = tail - 1;
      index();  // clamps the index to the input's tail, which the paren may have cut
      return s_after_match;
    }
    case TYPE_PATH: fire(err::script_parse_rule, {v});
    default: return literal();
  }
}

State Engine::literal() {
  Span at = span();
  int64_t n = match_here(at, *value_);
  match_ = n >= 0;
  if (match_) advance(at, static_cast<uint32_t>(n));
  notify(words::word_cells.match);
  return after_match();
}

State Engine::argument() {
  ++pos_;
  if (!more_rules(pos_)) parse_end_at(field::keyword_pos(*entry(0, 2)));
  value_.set(rule_at(pos_));
  from_rules_ = true;
  return argument_value();
}

// A command's argument: blocks are entered, keywords run, other words give their value, and a literal after
// an iteration or to/thru takes the fast loop or search.
State Engine::argument_value() {
  Cell v = *value_;
  auto code = field::command_code(*entry(0, 2));
  switch (type_of(v)) {
    case TYPE_BLOCK:
      sub_.set(v);
      return s_enter;
    case TYPE_WORD: {
      Keyword k = keyword_of(v);
      if (k == kw_bar) parse_end_at(field::keyword_pos(*entry(0, 2)));
      if (k != kw_none_) return s_keyword;
      Cell found = lookup(v);
      value_.set(found);
      from_rules_ = false;
      if (code == code_collect || code == code_keep) return s_dispatch;
      if (type_of(found) == TYPE_WORD) return s_literal;
      return argument_value();
    }
    case TYPE_INTEGER: case TYPE_PAREN: case TYPE_TYPESET: case TYPE_DATATYPE: case TYPE_SET_WORD:
    case TYPE_GET_WORD: case TYPE_PATH:
      return s_dispatch;
    default: break;
  }
  if (!literal_command_q(code)) return s_dispatch;
  const Cell* counts = entry(0, 0);
  run_literal_command(code, field::count_min(*counts), field::count_max(*counts), v);
  notify(words::word_cells.match);
  notify(words::word_cells.pop);
  pop_entry();
  return s_after_match;
}

// run_literal_command's roads other than a bitset run over bytes.
void Engine::run_literal_generally(int32_t code, int32_t lo, int32_t hi, const Cell& v) {
  if (code == code_to || code == code_thru) {
    uint32_t start, length;
    Span at = span();
    match_ = find_literal(*input_, at.index, at.stop, v, case_mode_, start, length);
    if (match_) advance(at, (code == code_to ? start : start + length) - at.index);
    return;
  }
  Span at = span();
  int64_t n = loop_literal(*input_, at.index, at.stop, v, case_mode_, lo, hi);
  match_ = n >= 0 || lo == 0;
  if (n > 0) advance(at, static_cast<uint32_t>(n));
}

State Engine::failure() {
  if (entry_count() > 0) set_index(field::input_index(*entry(0, 1)));
  uint32_t tail = rules_tail();
  const Cell* rules = cells::at(*rules_, 0);  // nothing below allocates
  for (auto p = static_cast<uint32_t>(std::max(pos_, 0)); p < tail; ++p) {
    if (type_of(rules[p]) == TYPE_WORD && keyword_of(rules[p]) == kw_bar) {
      pos_ = static_cast<int32_t>(p);
      match_ = true;
      return s_next;
    }
  }
  return s_leave;
}

State Engine::end() {
  match_ = match_ && exhausted_ && (remaining() == 0 || cells_in(input_buffer()) - input_base_ > 1);
  notify(words::globals.end);
  return s_done;
}

// ---- process -----------------------------------------------------------------------------------------------------

Cell process(const Cell* input, const Cell* rules, int32_t case_mode, int64_t limit, const Cell* callback) {
  Cell* saved_top = stack::top;
  Cell result;
  {
    Engine engine(input, rules, case_mode, limit, callback);
    result = engine.run();
  }
  stack::top = saved_top;
  return result;
}

}  // namespace kiv::parse
