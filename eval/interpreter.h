#pragma once
// The interpreter: evaluates code held as data, one expression at a time, over the value stack.
//
// Code positions are indexes into a block's buffer, never addresses: any call may allocate and move the
// buffer, so the interpreter reads the cell again after every sub-evaluation. The block being evaluated must
// stay reachable through its caller (an argument on the stack, a function body, a rooted cell).
//
// Delivery modes: in result mode an expression's value replaces the current frame's result; in push mode it
// is pushed as a new cell (the next argument of a call under construction).
//
// Callable layouts: native! and action! {header, entry index, spec node, more node} with a 2-cell more block
// {spec context, argument cache}; function! and routine! {header, context node, spec node, more node} with a
// 5-cell more block {body, argument cache, native entry (integer! 0 = interpreted), op copy, object
// context or return type}; op! a copy of its source with the source type in header bits 16-23.

#include <cstdint>
#include <exception>
#include <new>

#include "core/cell.h"
#include "core/cells.h"
#include "core/error.h"
#include "datatypes/series/series.h"
#include "eval/natives.h"

namespace kiv::interp {

// One bit per type below 32: the evaluator tests these sets on every word it reads.
constexpr uint32_t type_bit(uint32_t t) { return 1u << t; }
constexpr uint32_t callable_types = type_bit(TYPE_NATIVE) | type_bit(TYPE_ACTION) | type_bit(TYPE_FUNCTION) | type_bit(TYPE_ROUTINE);
// What a word's value must not be for the word to be a plain operand.
constexpr uint32_t not_plain_types = callable_types | type_bit(TYPE_UNSET) | type_bit(TYPE_OP);
[[gnu::always_inline]] constexpr bool in_types(uint32_t t, uint32_t set) { return t < 32 && ((set >> t) & 1); }
static_assert(TYPE_ROUTINE < 32 && TYPE_OP < 32);

// Argument kinds in bits 20-21 of an argument cache typeset.
enum ArgKind : uint32_t { arg_evaluated = 0, arg_literal = 1, arg_quoted = 2, arg_skipped = 3 };
constexpr uint32_t arg_kind_shift = 20;

// Callback kinds given by runtime callers of user functions.
enum Callback : uint32_t { callback_none = 0, callback_lexer = 1, callback_parse = 2, callback_sort = 4,
                           callback_change = 8, callback_deep_change = 16, callback_port = 32 };

// Trace event bits.
enum Event : uint32_t {
  ev_init = 1, ev_end = 2, ev_prolog = 4, ev_epilog = 8, ev_enter = 16, ev_exit = 32, ev_open = 64,
  ev_return = 128, ev_fetch = 256, ev_push = 512, ev_set = 1024, ev_call = 2048, ev_error = 4096,
  ev_throw = 8192, ev_catch = 16384, ev_expr = 32768,
};

struct TraceState {
  bool tracing = false;
  bool requested = false;
  uint32_t mask = 0;
  Cell tracer{TYPE_NONE, 0, 0, 0};
  int32_t tracer_locals = 0;
  Cell code{TYPE_UNSET, 0, 0, 0};  // the block being evaluated, head index at the running expression
};
extern TraceState trace_record;
inline TraceState& trace_state() { return trace_record; }

void init();

// The delivery modes above.
enum class Delivery : uint8_t { result, push };

// How one expression is evaluated.
struct Expression {
  Delivery delivery = Delivery::result;
  // An operator's right operand: the operators after it take the whole expression as their left operand.
  bool no_infix = false;
  // A function value met in the code is delivered as a value instead of being called.
  bool passive = false;
};

// How `apply` lays out a call's values in its block.
enum class Apply : uint8_t {
  none,     // an ordinary call: the arguments are the expressions of the code
  all,      // apply/all: a value for every argument, and a logic! for every refinement in spec order
  named,    // refinement! values name the active refinements, each followed by whether it is active
};

// What a call knows besides its callable and its code.
struct CallSite {
  Delivery delivery = Delivery::result;
  const Cell* name = nullptr;   // the word naming the callable (null: the code cell before the arguments)
  const Cell* path = nullptr;   // the path whose elements after `path_pos` name the refinements
  uint32_t path_pos = 0;
  const Cell* owner = nullptr;  // the object a path reached a function through
  Apply apply = Apply::none;
  bool apply_safer = false;     // apply/safer: every value is the single cell written, never evaluated further
  bool infix = false;           // the first argument is already on the stack below the call
};

// What a path evaluation does with its last element.
enum class PathAccess : uint8_t { evaluate, get, set };
struct PathMode {
  PathAccess access = PathAccess::evaluate;
  Delivery delivery = Delivery::result;
  bool case_sensitive = false;
};

// The loop of every evaluation over the expressions of a block: `step(pos, end)` evaluates the expression at
// `pos` and answers the position after it (or `stop_early`); `between()` runs before each further expression.
// The tail is read again after every expression, since the code may shrink while it runs. Answers that tail.
constexpr uint32_t stop_early = UINT32_MAX;
template <typename Step, typename Between>
inline uint32_t each_expression(const Cell& code, uint32_t pos, uint32_t end, Step step, Between between) {
  while (pos < end) {
    pos = step(pos, end);
    uint32_t now = cells::tail_of(code);
    if (now < end) end = now;
    if (pos < end) between();
  }
  return end;
}
inline void nothing_between() {}

// Evaluates every expression of `block` (a cell that stays put) from its head to its tail.
void eval(const Cell* block, Delivery delivery);
// Evaluates one expression at `pos` of the code block (node `code`); answers the next position.
uint32_t eval_expression(const Cell& code, uint32_t pos, uint32_t end, Expression how);
// The same for an expression that is a statement of a block, its value the frame's result. Without a tracer a
// set-word statement (`i: i + 1`, the commonest of a loop body) first tries the short road of a plain value, a
// call by a word or through a path goes straight to its callable, and a set-path or paren-headed statement skips
// the general dispatch.
uint32_t eval_set_statement(const Cell& code, uint32_t pos, uint32_t end);
// A set-word statement of one operand or two around an arithmetic or comparison operator, or of a few other
// shapes, run from what the evaluator learnt the first time (eval/code_cache.h); answers the cells taken, or 0
// having done nothing.
uint32_t cached_set_statement(const Cell& code, uint32_t pos, uint32_t end);
uint32_t eval_word_statement(const Cell& code, uint32_t pos, uint32_t end);
// A function body's first statement, headed by a word, as its block's plan knew it when last looked up: kept by
// the function's call record, so that a call reaches the statement's planned road without the plan's look-up.
// Found again after a collection (only one remakes plans and renumbers their entries); `cycle` UINT32_MAX while
// not known.
struct FirstStatement {
  // The statement's planned road for its entry (an either of its condition's kind, an if, a loop), or the
  // unplanned one.
  using Road = uint32_t (*)(const void* entry, const Cell& code, const Cell* at, uint32_t pos, uint32_t end);
  const void* entry = nullptr;  // the plan's Either, If or Loop
  Road road = nullptr;
  uint32_t cycle = UINT32_MAX;  // the collections completed when it was found
  uint32_t pos = UINT32_MAX;    // where it starts: a second statement's place follows the first one's length
};
// eval_word_statement for the first (or second) statement of a function's body (at `pos`) whose entry `first` is
// not current: it is looked up again for the next call (natives::first_word_statement takes it).
[[gnu::noinline]] uint32_t find_first_statement(FirstStatement& first, const Cell& code, uint32_t pos, uint32_t end);
// The same, for a statement its block's plan does not know (or no longer knows as it is now).
[[gnu::noinline]] uint32_t unplanned_word_statement(const Cell& code, uint32_t pos, uint32_t end);
// A statement headed by the word `word` found holding the callable `callable`: its call, then the operators
// after it, when no tracer watches.
uint32_t call_statement(const Cell& code, uint32_t pos, uint32_t end, const Cell& word, const Cell& callable);
// call_statement for the call of the native `callable`, whose entry `entry` the caller knows, and whose three
// required arguments `a`, `b`, `c` (plain values: nothing could see them evaluated; either's condition and
// blocks) were taken from the code before `next`, no tracer watching and stack room asked for already (a frame,
// and more than four cells): the same frame, arguments, entry and result without fetching them or looking the
// entry up, and without overflow checks.
uint32_t call_statement_with3(const Cell& code, uint32_t pos, uint32_t next, uint32_t end, const Cell& word,
                              const Cell& callable, natives::Entry entry, const Cell& a, const Cell& b,
                              const Cell& c);
// The end of call_statement_with3's call for a caller that made it itself, its frame popped and its result at
// `slot` (the callable's slot), when a tracer watches or a word follows at `next`: the return event, the result,
// the operators after it.
uint32_t native_statement_after(const Cell& code, uint32_t pos, uint32_t next, uint32_t end, const Cell& name,
                                Cell* slot);
// Runs a native's or action's entry (`run`). A C++ exception never leaves it as a fatal error: a failed
// allocation becomes the no-memory error and any other library failure an internal error naming the call,
// raised once the handler is left so that the error unwinds the stack and frames as any Kiv error does.
template <typename Run>
[[gnu::always_inline]] inline void run_guarded(const Cell& name, Run run) {
  enum { none, memory, other } failure = none;
  try {
    run();
  } catch (const std::bad_alloc&) {
    failure = memory;
  } catch (const std::exception&) {
    failure = other;
  }
  if (failure == memory) fire(err::internal_no_memory);
  if (failure == other) fire(err::internal_limit_hit, {name});
}

// call_statement_with3's like for reduce called with the block that follows it in the code (at pos + 1), its
// refinements unused, stack room asked for already (four frames, 32 cells): reduce's frame, argument and
// reduction run here without its entry.
uint32_t reduce_block_statement(const Cell& code, uint32_t pos, uint32_t end, const Cell& word, const Cell& callable);
uint32_t eval_set_path_statement(const Cell& code, uint32_t pos, uint32_t end);
uint32_t eval_paren_statement(const Cell& code, uint32_t pos, uint32_t end);
// A statement headed by a path! (`counter/step 3`), when no tracer watches: a call through it goes straight to
// its callable; any other path takes eval_expression's road.
uint32_t eval_path_statement(const Cell& code, uint32_t pos, uint32_t end);
// A statement headed by a value of a type below word! other than paren! (`1 + f x`): eval_expression's road
// for it without the dispatch, when no tracer watches.
uint32_t eval_literal_statement(const Cell& code, uint32_t pos, uint32_t end);
namespace code_cache { struct Entry; }
// eval_literal_statement for a statement whose code-cache entry `e` its caller found without the table's look-up
// (a plan keeps it): 0, having done nothing, when `e` is not the current entry of a statement of that shape at
// `pos` (eval_statement then runs it); the same road otherwise. `at`: the statement's cells, as the caller read
// them with nothing allocated since.
uint32_t planned_literal_statement(const Cell& code, code_cache::Entry& e, const Cell* at, uint32_t pos,
                                   uint32_t end);
inline uint32_t eval_statement(const Cell& code, uint32_t pos, uint32_t end) {
  if (!trace_record.tracing) {
    const uint32_t t = type_of(*cells::at(code, pos));
    if (t == TYPE_SET_WORD) {
      if (uint32_t taken = cached_set_statement(code, pos, end)) return pos + taken;
      return eval_set_statement(code, pos, end);
    }
    if (t == TYPE_WORD) return eval_word_statement(code, pos, end);
    if (t == TYPE_SET_PATH) return eval_set_path_statement(code, pos, end);
    if (t < TYPE_WORD)
      return t == TYPE_PAREN ? eval_paren_statement(code, pos, end) : eval_literal_statement(code, pos, end);
    if (t == TYPE_PATH) return eval_path_statement(code, pos, end);
  }
  return eval_expression(code, pos, end, {});
}
// When the code from `pos` to `end` is one plain expression and no tracer watches, pushes its value and
// answers true; otherwise answers false, having done nothing. Plain: a literal that evaluates to itself, a
// word holding a value that is no callable, operator or unset!, a get-word with a value, a path picking inside
// a block, or two of those around an arithmetic or comparison operator computed in place. Stack room is the
// caller's to check.
bool push_plain_expressions(const Cell& code, uint32_t pos, uint32_t end);
// The same for one expression read as a call's argument reads it, without the code cache (a loop's body may
// be bound afresh for each call), its value copied into `value` instead of pushed: a conditional takes it
// straight back.
bool plain_operand_value(const Cell& code, uint32_t pos, uint32_t end, Cell& value);
// The value of one cell read as a plain operand when no tracer watches (the caller's to check): a literal that
// evaluates to itself, a word holding a value that is no callable, operator or unset!, a get-word with a value,
// or a path picking a plain value; null for any other cell. Valid until the next allocation.
const Cell* plain_cell_value(const Cell& cell);
// A conditional's condition from `pos` to `end` read as plain_operand_value reads it, into `condition` instead
// of onto the stack (a one-cell condition, `either scale [..] [..]`, straight from its word's slot); false,
// having done nothing, when it is not plain or its value is unset! (the call raises that).
bool plain_condition(const Cell& code, uint32_t pos, uint32_t end, Cell& condition);
// Pushes the frameless answer of the call `a w` at `pos` (two cells: a word holding the boot's tail?, head?,
// length? or index?, then a word holding a value it answers for) when no tracer watches; the caller asked the
// room for the call's frame. False, having done nothing, for any other call.
bool push_frameless_answer(const Cell& code, uint32_t pos);
// The answer push_frameless_answer gives for a call of `action` (the boot's tail?, head?, length? or index?),
// a function of the argument's value; null for any other callable.
using FramelessAnswer = bool (*)(const Cell& value, Cell& answer);
FramelessAnswer frameless_answer(const Cell& action);
// tail?'s frameless answer: a block's head (signed, as at_tail_q reads it) at or past its last cell. In line
// here for the roads that know their answer is this one (tail_answer_q).
[[gnu::always_inline]] inline bool block_tail_answer(const Cell& value, Cell& answer) {
  if (type_of(value) != TYPE_BLOCK) return false;
  answer = cell::logic(static_cast<int64_t>(series::head_of(value)) >= static_cast<int64_t>(cells::tail_of(value)));
  return true;
}
bool tail_answer_q(FramelessAnswer answer);
// `do/next`: evaluates the expression at the block's head; answers the new head index.
uint32_t eval_next(const Cell* block);
uint32_t eval_single(const Cell& code, uint32_t pos, uint32_t end, Delivery delivery);
// The expressions of `code` from `pos`, each pushed with its base at the top, in the innermost frame, which the
// caller has lifted (core/stack.h) in place of eval_single's anonymous frame, the base given back to `held`
// after each; each value is kept on the stack with its new-line flag cleared. Runs while no tracer watches,
// until `end` (lowered when the code shrinks) or until `room` values are held above `held`. One call for them
// all: a call for each would save and restore its registers each time. Answers the position reached.
uint32_t eval_lifted_values(const Cell& code, uint32_t pos, uint32_t& end, Cell* held, uint32_t room);

// Calls `callable` with arguments from the code at `pos` (or from a path, or applied from a block).
uint32_t eval_code(const Cell& callable, const Cell* code, uint32_t pos, uint32_t end, const CallSite& site);
// Runs a function whose arguments, refinements and locals are already in a function frame.
void eval_function(const Cell& function, Node self_context, const Cell* name, uint32_t callback_kind);
// Evaluates a path at `pos` of the code; answers the next position.
uint32_t eval_path(const Cell& path, const Cell* code, uint32_t pos, uint32_t end, PathMode how);

// The argument cache of a callable (built at its first interpreted call).
Node args_cache(const Cell& callable);
// `function/push-unused-refinement`: false, then none for each further cell.
void push_unused_refinement(int32_t count);
// `function/count-locals`: cells from /local to the end of the spec, or -1 with `flag` when none.
int32_t count_locals(Node spec, uint32_t start, bool flag);

// Trace events.
uint32_t events_mask(const Cell& tracer);
void fire_event(uint32_t event, const Cell* code, int32_t offset, const Cell* reference, const Cell* value);
inline bool tracing() { return trace_state().tracing; }

// The word cells that name anonymous frames and events. The body's is read inline: every block activation
// names its frame with it.
extern Cell* body_word_cell;
inline const Cell* body_word() { return body_word_cell; }
const Cell* anon_word();

// The value slot of a word without raising: null when it is unbound or its context has no values now.
const Cell* word_value_slot(const Cell& word);
// The slot a set of the word stores into as it is (no object's field: those report changes), or null: the
// general word::set then decides (and raises for a cell that is no word, as a loop's word block may hold).
Cell* word_set_slot(const Cell& word);

// Marks what the interpreter keeps outside cells.
void mark();
// Fires the `error` event for an error about to be raised.
void trace_error(const Cell& error);

}  // namespace kiv::interp
