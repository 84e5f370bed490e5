// Conditionals, loops and non-local exits.
#include <cmath>
#include <algorithm>
#include <cstring>
#include <iterator>
#include <type_traits>

#include "core/cells.h"
#include "core/collector.h"
#include "core/cell_access.h"
#include "core/compiled.h"
#include "core/context.h"
#include "core/datatype.h"
#include "core/error.h"
#include "core/logic.h"
#include "core/memory.h"
#include "core/root.h"
#include "core/stack.h"
#include "core/symbol.h"
#include "core/typeset.h"
#include "core/word.h"
#include "core/words.h"
#include "datatypes/scalar/integer.h"
#include "datatypes/scalar/float.h"
#include "datatypes/series/image.h"
#include "datatypes/series/map.h"
#include "eval/actions.h"
#include "eval/callable.h"
#include "eval/error.h"
#include "eval/interpreter.h"
#include "eval/natives.h"
#include "eval/natives_control.h"
#include "eval/function_run.h"
#include "eval/natives_eval.h"
#include "eval/statement_plan.h"
#include "eval/word_slots.h"
#include "runtime/interrupt.h"
#include "runtime/throw.h"

namespace kiv::natives {

uint32_t pending_exit = 0;

namespace {

using memory::Buffer;
using stack::CallFrame;


Cell* arg(int32_t i) { return stack::arguments() + i; }

using cells::tail_of;

uint32_t frame_index(const CallFrame* f) { return static_cast<uint32_t>(f - stack::frame_bottom); }
uint32_t own_frame() { return frame_index(stack::frame_top - 1); }

bool block_like(uint32_t t) {
  return t == TYPE_BLOCK || t == TYPE_PAREN || t == TYPE_HASH || (t >= TYPE_PATH && t <= TYPE_GET_PATH);
}

// --- argument checks for compiled callers -----------------------------------------------------------------

// Words that errors name, in the root block.
Cell* forall_word = nullptr;
Cell* word_word = nullptr;

Cell* root_word(const char* text) {
  Cell* w = word::load(text);
  return root::contains(w) ? w : word::keep_in_root(*w);
}

struct Typesets {
  Cell any_type, block, count, word, word_block, series, series_map;
};
Typesets types;

void make_typesets() {
  types.any_type = typeset::make_value();
  for (uint32_t t = 1; t < TYPE_TOTAL; ++t) typeset::add(types.any_type, t);
  types.block = typeset::of({TYPE_BLOCK});
  types.count = typeset::of({TYPE_INTEGER, TYPE_FLOAT});
  types.word = typeset::of({TYPE_WORD});
  types.word_block = typeset::of({TYPE_WORD, TYPE_BLOCK});
  types.series = typeset::of({TYPE_BLOCK, TYPE_PAREN, TYPE_PATH, TYPE_LIT_PATH, TYPE_SET_PATH, TYPE_GET_PATH, TYPE_HASH,
                             TYPE_STRING, TYPE_FILE, TYPE_URL, TYPE_TAG, TYPE_EMAIL, TYPE_REF, TYPE_BINARY, TYPE_VECTOR,
                             TYPE_IMAGE});
  types.series_map = types.series;
  typeset::add(types.series_map, TYPE_MAP);
}

// Checks the fixed arguments against their typesets (argument i, counted as the spec block counts parameters).
void check_args(bool check, std::initializer_list<const Cell*> sets) {
  if (!check) return;
  uint32_t i = 0;
  for (const Cell* ts : sets) {
    check::arg_type(*ts, i, arg(static_cast<int32_t>(i)));
    ++i;
  }
}

void check_refinement(bool check, int32_t offset, const Cell& ts, uint32_t parameter) {
  if (check) check::arg_type_at(offset, ts, parameter);
}

// --- block evaluation with pending exits -------------------------------------------------------------------

// What a block evaluation of this module belongs to: the native that evaluates it (a conditional), a loop
// frame (a loop's body or condition), a function frame (the function's body), or a catch frame (its block).
enum class Owner : uint8_t { native, loop, function, catch_ };

// A block evaluation of this module is registered in the frame record it runs in (`saved_values`, which no
// context uses in a kind 7 or native frame): the frame it belongs to, its owner's kind and how many cells its
// statements' base lies above the frame's own base. A kind 7 frame of its own has its base there already. When
// no tracer watches, a conditional's branch runs in the conditional's frame and a function's body in the
// function's frame, each lifted above its arguments (core/stack.h): the function frame's `saved_values` is its
// context's, so its registration (its own body, with no lift) is implied by the lift. Plain evaluations of the
// interpreter and other frames keep 0.
enum : uint32_t { registered = 1, owner_shift = 2, parent_shift = 4, parent_bits = 14, lift_shift = 18 };
constexpr uint32_t max_lift = (1u << (32 - lift_shift)) - 1;
static_assert(stack::frame_records < (1u << parent_bits), "a frame index fits its field");

uint32_t registration(uint32_t parent, Owner owner, uint32_t lift = 0) {
  return registered | (static_cast<uint32_t>(owner) << owner_shift) | (parent << parent_shift) | (lift << lift_shift);
}
// The registration of the evaluation frame `f` runs, or 0.
uint32_t registration_in(const CallFrame& f) {
  const uint32_t kind = stack::kind_of(f);
  if (f.header & stack::flag_lifted)
    return kind == stack::kind_function ? registration(frame_index(&f), Owner::function) : f.saved_values;
  return kind == stack::kind_eval && (f.saved_values & registered) ? f.saved_values : 0;
}
Owner owner_in(uint32_t registration) { return static_cast<Owner>((registration >> owner_shift) & 3); }
uint32_t parent_in(uint32_t registration) { return (registration >> parent_shift) & ((1u << parent_bits) - 1); }
// How far a conditional's frame is lifted (0 for any other frame).
uint32_t lift_of(const CallFrame& f) {
  return (f.header & stack::flag_lifted) && stack::kind_of(f) == stack::kind_native ? f.saved_values >> lift_shift : 0;
}

// The value of the pending break, return or throw, and the throw's name (unset without /name).
Cell pending_value{TYPE_UNSET, 0, 0, 0};
Cell pending_name{TYPE_UNSET, 0, 0, 0};

// Whether an exit leaves the loops on its way (a return, an exit or a throw): only a break or a continue is
// taken by the loop.
bool passes_loops(uint32_t code) {
  return code == sys::code_return || code == sys::code_exit || code == sys::code_throw;
}
bool passing_exit_pending() { return passes_loops(pending_exit); }

void mark_pending() {
  collector::mark_cell(pending_value);
  collector::mark_cell(pending_name);
}

// Marks the anonymous frame of a block evaluation, registered for `owner` and `parent`.
[[gnu::always_inline]] inline void mark_evaluation(uint32_t parent, Owner owner) {
  stack::mark(interp::body_word(), stack::header_interp_eval);
  stack::top_frame()->saved_values = registration(parent, owner);
}

// Opens a block's activation: the code current before it saved on the stack (answered), then its frame.
[[gnu::always_inline]] inline Cell* open_activation(uint32_t parent, Owner owner) {
  Cell* saved_code = stack::push(interp::trace_state().code);
  mark_evaluation(parent, owner);
  return saved_code;
}

// Closes a block's activation, its value left where the saved code lay: the code saved before it is current
// again, unless an exit passing on beyond the block leaves its statement current.
[[gnu::always_inline]] inline void close_activation(const Cell* saved_code) {
  if (!passing_exit_pending()) interp::trace_state().code = *saved_code;
  stack::unwind_last_copy();
}

// The registration of the evaluation right below the call frame `f` whose base is `base`, when that call heads
// the evaluation's current expression (its callable lies in the evaluation's result slot); else 0.
uint32_t evaluation_headed_by(const CallFrame* f, const Cell* base) {
  const CallFrame* e = f - 1;
  if (e < stack::frame_bottom || base != stack::at_position(f->saved_base) + 1) return 0;
  return registration_in(*e);
}

// A frame's own base: the saved base of the frame above it, or the current base for the innermost, less the
// lift of a branch running in it.
Cell* base_of(const CallFrame* f) {
  return (f + 1 < stack::frame_top ? stack::at_position((f + 1)->saved_base) : stack::arguments()) - lift_of(*f);
}

// The loop frame (`target` loop), function frame (`target` function) or catch frame (`target` catch) that an
// exit reaches by returning from an evaluation registered for `owner` and `parent`, or null: every frame on the
// way must be an evaluation of this module whose current expression is headed by the call that runs the
// evaluation below it, a conditional (or a loop, for a return or a throw).
CallFrame* reach(CallFrame* parent, Owner owner, Owner target) {
  for (;;) {
    if (owner == target) return parent;
    CallFrame* f = parent;
    if (owner != Owner::native) {
      // A return or a throw leaves a loop on its way: the loop native marked its loop frame right above its own.
      if (owner != Owner::loop || target == Owner::loop) return nullptr;
      f = parent - 1;
      if (f < stack::frame_bottom || !(f->header & stack::flag_interpreted) || stack::kind_of(*f) != stack::kind_native)
        return nullptr;
    }
    const uint32_t e = evaluation_headed_by(f, base_of(f));
    if (!e) return nullptr;
    parent = stack::frame_bottom + parent_in(e);
    owner = owner_in(e);
  }
}

// The target an exit called by the innermost frame reaches by returning (see reach), or null.
CallFrame* direct_target(Owner target) {
  if (interp::tracing()) return nullptr;
  CallFrame* f = stack::frame_top - 1;
  if (f < stack::frame_bottom || !(f->header & stack::flag_interpreted)) return nullptr;
  const uint32_t e = evaluation_headed_by(f, stack::arguments());
  return e ? reach(stack::frame_bottom + parent_in(e), owner_in(e), target) : nullptr;
}

// The exits a block of one statement leaves without an activation: the native, the word that names it in the
// global context, the exit it leaves pending and where that exit goes.
struct DirectExit {
  int32_t native;
  const char* name;
  uint32_t code;
  Owner target;
};
constexpr DirectExit direct_exits[] = {
    {break_, "break", sys::code_break, Owner::loop},
    {continue_, "continue", sys::code_continue, Owner::loop},
    {exit, "exit", sys::code_exit, Owner::function},
    {return_, "return", sys::code_return, Owner::function},
};
// The symbols of those names, in the same order (set by init_control). A block headed by any other word
// (`[reduce [...]]`) is then known to be no exit statement without its word's value looked up; an exit called
// by another name takes the activation, which ends the same way.
Symbol exit_symbols[std::size(direct_exits)];

bool exit_symbol_q(Symbol s) {
  for (Symbol candidate : exit_symbols)
    if (candidate == s) return true;
  return false;
}

// The exit a block's statement from `pos` to `end` is, when it is one that can leave without an activation:
// its head `head` a word holding the boot's native of the exit (one made later with its entry may take fewer
// types), nothing after `break`, `continue` or `exit`, something after `return`. Null otherwise.
const DirectExit* exit_statement(const Cell& head, uint32_t pos, uint32_t end) {
  const Cell* value = interp::word_set_slot_in_line(head);
  if (!value || type_of(*value) != TYPE_NATIVE) return nullptr;
  const auto native = static_cast<int32_t>(callable::entry(*value));
  for (const DirectExit& candidate : direct_exits) {
    if (candidate.native != native) continue;
    const bool with_value = native == return_;
    if (with_value ? pos + 1 >= end : pos + 1 != end) return nullptr;
    return callable::boot_made_q(*value) ? &candidate : nullptr;
  }
  return nullptr;
}

// Pushes the plain value of the cells from `pos` to `end` after a `return`; a single cell (`return -1`,
// `return v`) is read in place. False, having pushed nothing, when the value is not plain.
[[gnu::noinline]] bool push_return_value(const Cell& code, uint32_t pos, uint32_t end) {
  if (end - pos == 1) {
    if (const Cell* value = interp::plain_cell_value(*cells::at(code, pos))) {
      stack::push(*value);
      return true;
    }
  }
  return interp::push_plain_expressions(code, pos, end);
}

// Leaves the exit statement at `pos` of the block `code` pending as its native would, its value pushed (the
// plain value after `return`, else unset). False, having done nothing, when the value is not plain.
bool leave_pending(const DirectExit& exit, const Cell& code, uint32_t pos, uint32_t end) {
  if (exit.native != return_)
    stack::push(cell::unset());
  else if (!push_return_value(code, pos + 1, end))
    return false;
  pending_exit = exit.code;
  pending_value = stack::top[-1];
  // The activation leaves the statement current when the exit passes on beyond the block's owner.
  if (passing_exit_pending()) {
    interp::TraceState& state = interp::trace_state();
    state.code = code;
    series::set_head_index(state.code, pos);
  }
  return true;
}

// A block that is one exit statement (`break`, `continue`, `exit`, or `return` with a plain value) whose
// target the block's own registration reaches leaves the exit pending as its native would, with the statement
// current, but without the block's activation or the native's call: nothing in the statement could see them.
// The exit's value is pushed where the activation leaves its result. False, having done nothing, otherwise.
// `head`, the block's first cell, is a word spelled as one of the exits.
[[gnu::noinline]] bool leave_by_exit_word(const Cell& head, const Cell& code, uint32_t pos, uint32_t end,
                                          uint32_t parent, Owner owner) {
  const DirectExit* exit = exit_statement(head, pos, end);
  return exit && reach(stack::frame_bottom + parent, owner, exit->target) && leave_pending(*exit, code, pos, end);
}

// Whether the block `code` from `pos` is headed by a word spelled as an exit.
[[gnu::always_inline]] inline bool exit_headed_q(const Cell& code, uint32_t pos) {
  const Cell& head = *cells::at(code, pos);
  return type_of(head) == TYPE_WORD && exit_symbol_q(word::symbol(head));
}

// leave_by_exit_word for a block headed by a word spelled as an exit; in line, so that the other short blocks
// (`[reduce [...]]`) are turned away without a call.
[[gnu::always_inline]] inline bool leave_by_exit_statement(const Cell& code, uint32_t pos, uint32_t end,
                                                           uint32_t parent, Owner owner) {
  if (!exit_headed_q(code, pos)) return false;
  return leave_by_exit_word(*cells::at(code, pos), code, pos, end, parent, owner);
}

// A block of two cells headed by a word not spelled as an exit (`[reduce [...]]`, `[print x]`) is a call with
// its argument: neither short road would take it, and both would look its word up to find that out. (A word
// holding a plain value before another value, `[a b]`, is left to the activation, which gives the same.)
[[gnu::always_inline]] inline bool call_pair_q(const Cell& code, uint32_t pos, uint32_t end) {
  if (end - pos != 2) return false;
  const Cell& head = *cells::at(code, pos);
  return type_of(head) == TYPE_WORD && !exit_symbol_q(word::symbol(head));
}

// run_statements, its first statement (at `pos`, before `end`) offered to `first` (run_marked_branch's) before the
// loop's own dispatch; between it and the next one, what the loop does between two statements.
template <typename First>
[[gnu::always_inline]] inline void run_statements_first(const Cell& code, uint32_t pos, uint32_t end,
                                                        interp::TraceState& state, First first) {
  state.code = code;
  series::set_head_index(state.code, pos);
  if (const uint32_t next = first(code, pos, end)) {
    if (!next_statement_q(code, next, end)) return;
    pos = next;
  }
  run_statements(code, pos, end, state);
}

// Runs a conditional's branch (no tracer watching) as run_block's activation does, but in the innermost frame,
// the conditional's own, lifted above its arguments, instead of in an anonymous frame of its own: nothing can
// tell them apart. Where and the back-traces skip anonymous frames; no exit targets one; the lifted base lies
// where the anonymous frame's base would, above the saved code, so every stack position (frame-index?, a
// tracer's base and top) stays the same; the lift counts as a frame (core/stack.h); and the lift kept in the
// registration gives exits walking up the conditionals the frame's own base (base_of).
// The code current before the branch is saved on the stack first, as the activation saves it.
// False, having done nothing, when the innermost frame is not a native's or runs a branch already.
[[gnu::always_inline]] inline bool run_branch(const Cell& code, uint32_t pos, uint32_t end, uint32_t parent) {
  CallFrame* own = stack::top_frame();
  if (stack::kind_of(*own) != stack::kind_native || own->saved_values) return false;
  interp::TraceState& state = interp::trace_state();
  Cell* saved_code = stack::push_slot();
  *saved_code = state.code;
  Cell* base = stack::arguments();
  const auto lift = static_cast<uint32_t>(stack::top - base);
  if (lift > max_lift) {
    stack::top = saved_code;
    return false;
  }
  stack::Lift lifted(own);
  own->saved_values = registration(parent, Owner::native, lift);
  stack::arguments_ = stack::top;
  run_statements(code, pos, end, state);
  if (!passing_exit_pending()) state.code = *saved_code;
  own->saved_values = 0;
  lifted.ended();
  const Cell result = *stack::arguments();
  stack::arguments_ = base;
  stack::set_last_result(result);
  return true;
}

// run_branch for a frame `own` its caller marked itself just before (a native's, its base `base` holding three
// arguments, the top right above them), room asked for more cells than the saved code and for a frame more than
// its own: the tests run_branch makes then pass, and are not made; the lift is the three arguments and the saved
// code. The branch's value is left at base[4], the lifted base, for the caller, which pops the frame itself, at
// once: the record's registration and lift flag are left as they are (a popped record is read by nothing until a
// frame marked in its place writes it whole; an error's back-trace reads only records of frames live when it was
// raised, each as it was then).
// `first` runs the first statement on a road of its own (answering where it ended), or answers 0 having done
// nothing for the statement loop to run it.
template <typename First>
[[gnu::always_inline]] inline void run_marked_branch(CallFrame* own, Cell* base, const Cell& code, uint32_t pos,
                                                     uint32_t end, First first) {
  constexpr uint32_t lift = 4;
  interp::TraceState& state = interp::trace_state();
  base[3] = state.code;
  stack::top = base + lift;
  stack::Lift lifted(own, true);
  own->saved_values = registration(frame_index(own), Owner::native, lift);
  stack::arguments_ = base + lift;
  run_statements_first(code, pos, end, state, first);
  if (!passing_exit_pending()) state.code = base[3];
}

// Evaluates a block that stays put (on the value stack) as the interpreter does, its value copied to the
// current frame's result slot, stopping after an expression that left an exit pending. `parent` is the
// native's own frame, or the loop frame for a loop body.
template <Owner owner>
void run_block(const Cell* block, uint32_t parent) {
  if (interp::tracing()) {
    interp::eval(block, interp::Delivery::result);
    return;
  }
  const Cell& code = *block;
  uint32_t end = tail_of(code);
  uint32_t pos = series::head_index(code) < end ? series::head_index(code) : end;
  interp::TraceState& state = interp::trace_state();
  // A block of one plain expression (`[n]`, `[1]`, `[i < n]`) gives its value without an activation: nothing
  // in it could see the frame; so does a block of one exit statement (`[break]`, `[return n]`). The stack is
  // left as the activation leaves it (the saved code, then the value). The room asked covers the activation
  // and what its expression takes, so stack-overflow happens where it did.
  if (pos < end && end - pos <= 4 && !call_pair_q(code, pos, end) && stack::room(3, 17)) {
    Cell* top = stack::push(state.code);
    if ((end - pos <= 3 && interp::push_plain_expressions(code, pos, end)) ||
        leave_by_exit_statement(code, pos, end, parent, owner)) {
      copy_cell(top + 1, stack::arguments());
      return;
    }
    stack::top = top;
  }
  if constexpr (owner == Owner::native)
    if (run_branch(code, pos, end, parent)) return;
  Cell* saved_code = open_activation(parent, owner);
  run_statements(code, pos, end, state);
  close_activation(saved_code);
}

// Takes a pending exit at its loop or function: the result slot receives what the throw's back end would
// have stored. A pending throw is left for its catch.
uint32_t take_pending() {
  uint32_t code = pending_exit;
  if (!code || code == sys::code_throw) return 0;
  pending_exit = 0;
  *stack::arguments() = code == sys::code_break || code == sys::code_return ? pending_value : cell::unset();
  pending_value = cell::unset();
  stack::top = stack::arguments();
  return code;
}

// Takes a break or continue thrown out of a round at its loop, the stacks left as the loop frame has them, and
// answers it, the loop's caller code current again (`caller_code`: the throw skipped the round's own restore, as
// a pending exit's would have done); every other throw passes on. Called in a catch handler.
uint32_t take_thrown(const sys::SystemThrow& t, const Cell& caller_code) {
  pending_exit = 0;
  if (t.code != sys::code_break && t.code != sys::code_continue) throw;
  sys::set_thrown_code(0);
  interp::trace_state().code = caller_code;
  return t.code;
}

// Evaluates a loop's body (or condition) once in the loop frame; answers 0, or the break or continue that ended
// it, or the return or exit that is leaving the loop without a throw (still pending for its function). Every
// other exit passes on. `caller_code`: the code current when the loop was called, rooted by the loop.
uint32_t run_round(Cell* body, uint32_t loop_frame, const Cell& caller_code) {
  sys::check_halt();
  stack::reset();
  try {
    run_block<Owner::loop>(body, loop_frame);
  } catch (const sys::SystemThrow& t) {
    return take_thrown(t, caller_code);
  }
  return passing_exit_pending() ? pending_exit : take_pending();
}

// Marks the loop frame; answers its index.
uint32_t mark_loop() {
  stack::mark_loop(interp::body_word());
  *stack::arguments() = cell::unset();
  return own_frame();
}

// A loop body run round after round in one activation (run_block's: the saved code, then the anonymous frame
// registered for the loop) instead of one per round. Between two rounds repeat, loop and forever only count and
// store into their word's slot, which nothing could see the activation from (foreach sets it aside for its
// steps), and each round starts from the stack and frame a fresh activation would give (the frame as marked,
// the top at its base): nothing can tell them apart. A round's value stays in the frame's result slot until end_kept moves it where run_block leaves
// it. A round that leaves an exit pending or thrown, or a tracer watching, ends the activation; the next round
// marks it again.
struct KeptBody {
  Cell* body;
  uint32_t loop_frame;
  const Cell* caller_code;     // the code current when the loop was called, rooted by the loop
  Cell* saved_code = nullptr;  // while kept: the code current before it, right below its frame
  CallFrame frame{};           // the frame as marked
  // The plan's entry for the body's first statement when it is an if statement the body's plan knows, found
  // once for the loop (find_first_if): null for none. `first_cycle`: the collections completed when it was
  // found (a plan is made again, its entries renumbered, only after one); while it is not known, first_if is
  // first_unknown and first_cycle UINT32_MAX, so that the one test of an entry's cycle looks for it.
  const interp::plan::If* first_if = &first_unknown;
  uint32_t first_cycle = UINT32_MAX;
  static const interp::plan::If first_unknown;
};
const interp::plan::If KeptBody::first_unknown{};

// Starts a loop over `body` where its frame is to be marked: roots the code current now in `caller_code`, the
// loop's own (a thrown exit skips a round's own restore: the loop makes that code current again). The root
// lives beside the KeptBody, not in it: a root is linked from the collector's list, and a KeptBody linked there
// would have to be read back from memory after every call a loop makes.
KeptBody start_loop(Cell* body, collector::Rooted& caller_code) {
  caller_code.set(interp::trace_state().code);
  return {body, mark_loop(), caller_code.get()};
}

// Ends a kept activation after a round that ran to its end, as run_block ends its own.
void end_kept(KeptBody& kept) {
  if (!kept.saved_code) return;
  stack::unwind_last_copy();
  kept.saved_code = nullptr;
}

// Sets a kept activation aside between two rounds, for steps of the loop that read the loop frame's cells or
// may run code: the loop frame is innermost again and the stack as a round's end leaves it (the round's value
// above the saved code instead of in its place, where no step looks). take_up brings it back.
void set_aside(KeptBody& kept) {
  if (!kept.saved_code) return;
  --stack::frame_top;
  stack::arguments_ = kept.saved_code;
}
void take_up(KeptBody& kept) {
  if (!kept.saved_code) return;
  *stack::frame_top++ = kept.frame;  // no frame is marked between rounds: the room is there
  stack::arguments_ = kept.saved_code + 1;
}

// What find_first_if found last with a current plan, for the body block `node` from `head`: a loop started again
// over that body in the same collection cycle (an inner loop) starts with it, without the plan's look-up. The
// entry is followed only in that cycle: a plan is made again, or given to another block, only after a
// collection; its road compares the live cells with the entry's copies as ever.
struct FirstIfFound {
  Node node = no_node;
  uint32_t head = 0;
  uint32_t cycle = UINT32_MAX;
  const interp::plan::If* entry = nullptr;
};
FirstIfFound first_if_found;

// Gives a kept body the entry find_first_if found for it last, when that is still current.
[[gnu::always_inline]] inline void recall_first_if(KeptBody& kept) {
  const Cell& body = *kept.body;
  if (first_if_found.cycle == collector::stats().cycles && first_if_found.node == series::node(body) &&
      first_if_found.head == series::head_index(body)) {
    kept.first_if = first_if_found.entry;
    kept.first_cycle = first_if_found.cycle;
  }
}

// Looks for the plan's entry of a kept body's first statement (at `pos`), as eval_word_statement finds it for a
// statement headed by a word, and answers it (null for none). A block whose plan is yet to be made (or made
// again) is looked at again next round: that statement's run makes it.
[[gnu::noinline]] const interp::plan::If* find_first_if(KeptBody& kept, const Cell& code, uint32_t pos, uint32_t end) {
  kept.first_if = nullptr;
  if (pos >= end || type_of(*cells::at(code, pos)) != TYPE_WORD) return nullptr;
  bool current;
  const interp::plan::Plan* p = nullptr;
  const uint32_t k = interp::plan::current_entry_at(series::buffer(code), pos, current, p);
  if (!current) {
    kept.first_if = &KeptBody::first_unknown;
    kept.first_cycle = UINT32_MAX;
    return nullptr;
  }
  if (k > interp::plan::max_entries) kept.first_if = interp::plan::if_entry(p, k);
  kept.first_cycle = collector::stats().cycles;
  first_if_found = {series::node(code), series::head_index(code), kept.first_cycle, kept.first_if};
  return kept.first_if;
}

// A kept body's first statement, found to be a planned if statement (KeptBody::first_if), on its plan's road:
// eval_statement's road for it, without the plan's look-up every round; 0, having done nothing, when that
// statement is no longer headed by a word or the body ends before it. Its road compares the live cells with
// the entry's copies, as for every plan: a body changed since gives the statement's own road.
[[gnu::always_inline]] inline uint32_t first_if_statement(const interp::plan::If& g, const Cell& code, uint32_t pos,
                                                          uint32_t end) {
  if (pos >= end) return 0;
  const Cell* at = cells::at(code, pos);
  if (type_of(*at) != TYPE_WORD) return 0;
  return planned_if(g, code, at, pos, end);
}

// run_round for a kept body. In line in the loops that run the most rounds (repeat, loop, foreach over a
// block): its call, and the KeptBody read back from memory after it, cost a round with a short body a fifth
// of its instructions. Those also run a body's first statement on its plan's road when it is a planned if
// statement (first_if_statement); `first_if` false: the statement loop's own dispatch runs it.
template <bool first_if = true>
[[gnu::always_inline]] inline uint32_t kept_round_here(KeptBody& kept) {
  if (interp::tracing()) {
    end_kept(kept);
    return run_round(kept.body, kept.loop_frame, *kept.caller_code);
  }
  sys::check_halt();
  interp::TraceState& state = interp::trace_state();
  if (kept.saved_code) {
    KIV_ASSERT(stack::kind_of(*stack::top_frame()) == stack::kind_eval);
    *stack::top_frame() = kept.frame;
    stack::reset();
  } else {
    stack::reset();
    kept.saved_code = stack::push(state.code);
    mark_evaluation(kept.loop_frame, Owner::loop);
    kept.frame = *stack::top_frame();
  }
  const Cell& code = *kept.body;
  uint32_t end = tail_of(code);
  uint32_t pos = series::head_index(code) < end ? series::head_index(code) : end;
  const interp::plan::If* first = first_if ? kept.first_if : nullptr;
  if (first && kept.first_cycle != collector::stats().cycles) [[unlikely]]
    first = find_first_if(kept, code, pos, end);
  try {
    if (first) {
      run_statements_first(code, pos, end, state, [first](const Cell& c, uint32_t p, uint32_t e) {
        return first_if_statement(*first, c, p, e);
      });
    } else {
      run_statements(code, pos, end, state);
    }
  } catch (const sys::SystemThrow& t) {
    kept.saved_code = nullptr;  // the throw left the stacks as the loop frame has them
    return take_thrown(t, *kept.caller_code);
  }
  if (!pending_exit) {
    state.code = *kept.saved_code;
    return 0;
  }
  close_activation(kept.saved_code);
  kept.saved_code = nullptr;
  return passing_exit_pending() ? pending_exit : take_pending();
}

// kept_round_here out of line, for the loops whose rounds cost more elsewhere.
[[gnu::noinline]] uint32_t kept_round(KeptBody& kept) { return kept_round_here<false>(kept); }

// Whether a round's code ends the loop: a break, or a return, exit or throw on its way out.
bool ends_loop(uint32_t code) { return code && code != sys::code_continue; }

// --- loop state ------------------------------------------------------------------------------------------------

// Where a loop's word (a cell on the loop's stack, which no code reaches) stores, as word_set_slot_in_line finds
// it, kept from round to round: its context's node and the slot's index change only with a collection, its
// context's kind and stack flag never, and code_cache::slot_at reads what may change (a function context's
// values on the stack, the values block's length). Found again after a collection, or every round for a word
// that has no such slot.
struct LoopSlot {
  interp::code_cache::Slot slot;
  uint32_t cycle = UINT32_MAX;  // collections completed when it was found; UINT32_MAX: none kept
};

// The word cell find_loop_slot found a slot for last, and that slot: a loop started again with that word in the
// same collection cycle (an inner loop) starts with it, as the slot depends only on the word's binding.
struct LoopSlotFound {
  Cell word{};
  LoopSlot found;
};
LoopSlotFound loop_slot_found;

[[gnu::noinline]] Cell* find_loop_slot(const Cell& word, LoopSlot& kept) {
  kept.cycle = UINT32_MAX;
  Cell* slot = interp::word_set_slot_in_line(word);
  if (slot && interp::code_cache::read_slot(word::context(word), word::index(word), kept.slot)) {
    kept.cycle = collector::stats().cycles;
    loop_slot_found = {word, kept};
  }
  return slot;
}

// The LoopSlot a loop over the word `word` starts with: the one found last for that word while it is current,
// else none (its first round looks for it).
[[gnu::always_inline]] inline LoopSlot recalled_loop_slot(const Cell& word) {
  if (loop_slot_found.found.cycle == collector::stats().cycles &&
      interp::code_cache::same(loop_slot_found.word, word))
    return loop_slot_found.found;
  return {};
}

// word_set_slot_in_line for a loop's word.
[[gnu::always_inline]] inline Cell* loop_slot(const Cell& word, LoopSlot& kept) {
  if (kept.cycle == collector::stats().cycles) return interp::code_cache::slot_at(kept.slot);
  return find_loop_slot(word, kept);
}

Cell* loop_word() { return stack::arguments() - 1; }
Cell* loop_series() { return stack::arguments() - 2; }
Cell* loop_count() { return stack::arguments() - 3; }

// Sets a word (copied to the stack, where its binding may be written back).
void set_word(const Cell& word, const Cell& value) {
  if (Cell* slot = interp::word_set_slot_in_line(word)) {
    *slot = value;
    return;
  }
  Cell* saved_top = stack::top;
  Cell* w = stack::push(word);
  Cell* v = stack::push(value);
  word::set(w, *v);
  stack::top = saved_top;
}

// The value at `offset` from the series position, as pick gives it (none past the tail). Pick may answer in
// the series cell itself: it gets a copy.
Cell picked(const Cell* series, int32_t offset) {
  Cell* saved_top = stack::top;
  Cell* copy = stack::push(*series);
  Cell* index = stack::push(cell::integer(offset + 1));
  Cell value = *actions::pick_direct(copy, offset + 1, index);
  stack::top = saved_top;
  return value;
}

bool word_kind(uint32_t t) { return t == TYPE_WORD || t == TYPE_SET_WORD || t == TYPE_GET_WORD || t == TYPE_LIT_WORD; }

[[noreturn]] void invalid_arg(const Cell& value) { fire(err::script_invalid_arg, {value}); }

// A map's entry block is walked through the map cell itself: its index counts the entry block's cells.
bool set_from_map(uint32_t n) {
  if (n != 2) invalid_arg(*loop_word());
  Cell* series = loop_series();
  if (series::head_index(*series) >= tail_of(*series) || !map::assign_words(loop_word(), series, n)) return false;
  series::set_head_index(*series, series::head_index(*series) + n);
  return true;
}

// --- loop natives -----------------------------------------------------------------------------------------------

int32_t count_argument(Cell* cell) {
  coerce_integer_arg(cell);
  return integer::value(*cell);
}

// A round's condition of one plain expression (`[i < n]`), its value in the loop frame's result slot as
// run_round leaves it; false, having done nothing, for any other condition or while a tracer watches. Nothing
// in such an expression could see the block's activation, break or raise; the room asked covers what the
// activation takes, so stack-overflow happens where it did.
bool plain_condition(const Cell& cond) {
  const uint32_t end = tail_of(cond);
  const uint32_t pos = series::head_index(cond);
  if (pos >= end || end - pos > 3 || !stack::room(3, 17)) return false;
  sys::check_halt();
  stack::reset();
  Cell* top = stack::top;
  if (!interp::push_plain_expressions(cond, pos, end)) return false;
  copy_cell(top, stack::arguments());
  stack::top = top;
  return true;
}

// Whether while's condition holds, run with the body's kept activation set aside: the loop frame innermost and
// its result slot (where the saved code lies) receiving the condition's value, as with no activation kept. The
// saved code is stored back before the activation is taken up; a condition that ends the loop or raises leaves
// the activation set aside, as good as ended.
bool while_condition(Cell* cond, KeptBody& kept) {
  set_aside(kept);
  Cell* saved_code = kept.saved_code;
  kept.saved_code = nullptr;
  if (uint32_t code = plain_condition(*cond) ? 0 : run_round(cond, kept.loop_frame, *kept.caller_code)) {
    if (passes_loops(code)) return false;
    fire(err::throw_while_cond);
  }
  // result_true_q asked only for an unset value (it raises) or a false one: a true one, every round but the
  // last, answers in line.
  const Cell& value = *stack::arguments();
  if ((type_of(value) == TYPE_UNSET || !logic::truthy(value)) && !logic::result_true_q()) return false;
  if (saved_code) {
    *saved_code = interp::trace_state().code;  // the code current between rounds, as the round stored it
    kept.saved_code = saved_code;
    take_up(kept);
  }
  return true;
}

void native_while(bool check, const int32_t*) {
  check_args(check, {&types.block, &types.block});
  Cell* cond = arg(0);
  collector::Rooted caller_code;
  KeptBody kept = start_loop(arg(1), caller_code);
  while (while_condition(cond, kept) && !ends_loop(kept_round(kept))) {
  }
  end_kept(kept);
  stack::unwind_last();
  stack::set_last_result(cell::unset());
}

void native_until(bool check, const int32_t*) {
  check_args(check, {&types.block});
  collector::Rooted caller_code;
  KeptBody kept = start_loop(arg(0), caller_code);
  for (;;) {
    uint32_t code = kept_round(kept);
    if (ends_loop(code)) break;
    if (code == sys::code_continue) continue;
    if (type_of(*stack::arguments()) == TYPE_UNSET) end_kept(kept);  // the error is raised from the loop frame
    if (logic::result_true_q()) break;
  }
  end_kept(kept);
  stack::unwind_last_copy();
}

void native_loop(bool check, const int32_t*) {
  check_args(check, {&types.count, &types.block});
  int32_t count = count_argument(arg(0));
  Cell* body = arg(1);
  if (count <= 0) {
    stack::set_last_result(cell::none());
    return;
  }
  collector::Rooted caller_code;
  KeptBody kept = start_loop(body, caller_code);
  recall_first_if(kept);
  for (int32_t i = 0; i < count; ++i)
    if (ends_loop(kept_round_here(kept))) break;
  end_kept(kept);
  stack::unwind_last_copy();
}

void native_repeat(bool check, const int32_t*) {
  check_args(check, {&types.word, &types.count, &types.block});
  Cell* word = arg(0);
  Cell* counter = arg(1);
  Cell* body = arg(2);
  int32_t count = count_argument(counter);
  if (count <= 0) {
    stack::set_last_result(cell::none());
    return;
  }
  *counter = cell::integer(1);
  collector::Rooted caller_code;
  KeptBody kept = start_loop(body, caller_code);
  recall_first_if(kept);
  LoopSlot word_slot = recalled_loop_slot(*word);
  for (int32_t i = 1;; ++i) {
    *counter = cell::integer(i);
    if (Cell* slot = loop_slot(*word, word_slot)) {
      *slot = cell::integer(i);  // not read back from the counter: that load waited for the round's stores
    } else {
      end_kept(kept);  // word::set may run code (a change hook): it sees the stack a round leaves
      word::set(word, *counter);  // the word lies on the stack: it keeps the slot index its binding found
    }
    if (ends_loop(kept_round_here(kept)) || i == count) break;
  }
  end_kept(kept);
  stack::unwind_last_copy();
}

void native_forever(bool check, const int32_t*) {
  check_args(check, {&types.block});
  collector::Rooted caller_code;
  KeptBody kept = start_loop(arg(0), caller_code);
  while (!ends_loop(kept_round(kept))) {
  }
  end_kept(kept);
  stack::unwind_last_copy();
}

void native_foreach(bool check, const int32_t*) {
  check_args(check, {&types.word_block, &types.series_map, &types.block});
  Cell* body = arg(2);
  stack::push(*arg(1));
  stack::push(*arg(0));
  collector::Rooted caller_code;
  KeptBody kept = start_loop(body, caller_code);
  uint32_t n = 0;
  Cell words = *loop_word();
  if (type_of(words) == TYPE_BLOCK) {
    n = tail_of(words) > series::head_index(words) ? tail_of(words) - series::head_index(words) : 0;
    if (n == 0) invalid_arg(words);
  } else if (type_of(*loop_series()) == TYPE_MAP) {
    invalid_arg(words);
  }
  if (!n && block_like(type_of(*loop_series()))) {
    // One word over a block-like series (whose type the loop's own copy keeps): the step reads the loop
    // frame's cells where they lie, the kept activation left in place, unless the word is stored by word::set,
    // which may run code: that sees the stack a round leaves, as foreach_next_cell's store does.
    Cell* const series = loop_series();
    const Cell* const word = loop_word();
    recall_first_if(kept);
    LoopSlot word_slot = recalled_loop_slot(*word);
    for (;;) {
      const uint32_t at = series::head_index(*series);
      if (at >= tail_of(*series)) break;
      if (Cell* slot = loop_slot(*word, word_slot)) {
        *slot = cells::get(*series, at);
        series::set_head_index(*series, at + 1);
      } else {
        set_aside(kept);
        foreach_next_cell();
        take_up(kept);
      }
      if (ends_loop(kept_round_here(kept))) break;
    }
  } else {
    for (;;) {
      set_aside(kept);
      const bool more = n ? foreach_next_block(n) : foreach_next();
      take_up(kept);
      if (!more || ends_loop(kept_round(kept))) break;
    }
  }
  end_kept(kept);
  stack::unwind_last_copy();
}

bool forall_series_q(uint32_t t) {
  return block_like(t) || t == TYPE_STRING || t == TYPE_FILE || t == TYPE_URL || t == TYPE_TAG || t == TYPE_EMAIL ||
         t == TYPE_REF || t == TYPE_BINARY || t == TYPE_VECTOR || t == TYPE_IMAGE;
}

void native_forall(bool check, const int32_t*) {
  check_args(check, {&types.word, &types.block});
  Cell* body = arg(1);
  Cell* series = stack::push(*word::get_slot(arg(0)));
  if (!forall_series_q(type_of(*series)))
    fire(err::script_expect_arg, {*forall_word, datatype::make_value(type_of(*series)), *word_word});
  stack::push(*arg(0));
  collector::Rooted caller_code;
  KeptBody kept = start_loop(body, caller_code);
  bool broke = false;
  if (!forall_next_q(false)) {
    for (;;) {
      if (ends_loop(run_round(body, kept.loop_frame, *kept.caller_code))) {
        broke = true;
        break;
      }
      if (forall_next_q(true)) break;
    }
  }
  if (!broke) forall_end();
  stack::unwind_last_copy();
}

void native_remove_each(bool check, const int32_t*) {
  check_args(check, {&types.word_block, &types.series, &types.block});
  Cell* body = arg(2);
  stack::push(cell::integer(0));
  stack::push(*arg(1));
  stack::push(*arg(0));
  collector::Rooted caller_code;
  KeptBody kept = start_loop(body, caller_code);
  Cell words = *loop_word();
  bool block = type_of(words) == TYPE_BLOCK;
  loop_store_length();
  auto n = static_cast<uint32_t>(integer::value(*loop_count()));
  if (!block || n > 0) {
    while (block ? foreach_next_block(n) : foreach_next()) {
      uint32_t code = run_round(body, kept.loop_frame, *kept.caller_code);
      if (ends_loop(code)) break;
      if (code == 0) remove_each_step(n);
    }
  }
  stack::unwind_last();
  stack::set_last_result(*arg(1));
}

// --- conditional natives -----------------------------------------------------------------------------------------

// The condition of if, unless and either is their first argument, in the result slot. Called by the
// interpreter (check false), they skip the typesets it has checked already.
void native_if(bool check, const int32_t*) {
  if (check) check_args(check, {&types.any_type, &types.block});
  if (!logic::truthy(*stack::arguments())) {
    stack::set_last_result(cell::none());
    return;
  }
  run_block<Owner::native>(arg(1), own_frame());
}

void native_unless(bool check, const int32_t*) {
  if (check) check_args(check, {&types.any_type, &types.block});
  if (logic::truthy(*stack::arguments())) {
    stack::set_last_result(cell::none());
    return;
  }
  run_block<Owner::native>(arg(1), own_frame());
}

void native_either(bool check, const int32_t*) {
  if (check) check_args(check, {&types.any_type, &types.block, &types.block});
  const Cell& c = *stack::arguments();
  if (type_of(c) == TYPE_UNSET) [[unlikely]] fire(err::script_no_return);
  run_block<Owner::native>(logic::truthy(c) ? arg(1) : arg(2), own_frame());
}

// either's entry from its statement's road (either_branch), no tracer watching, its condition set and its chosen
// branch one that run_block runs as statements in any case (not empty, and more than four cells or a call pair):
// the branch's activation without run_block's tests for the short roads.
void either_statements(bool, const int32_t*) {
  Cell* branch = logic::truthy(*stack::arguments()) ? arg(1) : arg(2);
  if (interp::tracing() || !run_branch(*branch, series::head_index(*branch), tail_of(*branch), own_frame()))
    run_block<Owner::native>(branch, own_frame());
}

// any and all: one expression at a time into the result slot, stopping when `stop` holds for a value.
void evaluate_until(bool check, bool stop_on_truthy) {
  check_args(check, {&types.block});
  Cell* conds = stack::push(*arg(0));
  uint32_t pos = series::head_index(*conds);
  if (pos >= tail_of(*conds)) {
    stack::set_last_result(cell::none());
    return;
  }
  while (pos < tail_of(*conds)) {
    stack::top = conds + 1;
    pos = interp::eval_single(*conds, pos, tail_of(*conds), interp::Delivery::result);
    if (logic::truthy(*arg(0)) == stop_on_truthy) {
      if (!stop_on_truthy) *arg(0) = cell::none();
      stack::keep();
      return;
    }
  }
  if (stop_on_truthy) *arg(0) = cell::none();
  stack::keep();
}

void native_any(bool check, const int32_t*) { evaluate_until(check, true); }
void native_all(bool check, const int32_t*) { evaluate_until(check, false); }

void native_switch(bool check, const int32_t* refs) {
  check_args(check, {&types.any_type, &types.block});
  check_refinement(check, refs[0], types.block, 3);
  uint32_t own = own_frame();
  Cell cases = *arg(1);
  Cell* found = switch_::find_case(true, true);
  bool at_tail = type_of(*found) == TYPE_BLOCK && series::node(*found) == series::node(cases) &&
                 series::head_index(*found) >= tail_of(cases);
  if (type_of(*found) == TYPE_BLOCK && !at_tail) {
    run_block<Owner::native>(found, own);
  } else if (type_of(*found) == TYPE_NONE && refs[0] >= 0) {
    run_block<Owner::native>(arg(refs[0]), own);
  } else {
    stack::set_last_result(cell::none());
  }
}

void native_case(bool check, const int32_t* refs) {
  check_args(check, {&types.block});
  bool all = refs[0] >= 0;
  uint32_t own = own_frame();
  Cell* cases = stack::push(*arg(0));
  if (series::head_index(*cases) >= tail_of(*cases)) {
    stack::set_last_result(cell::none());
    return;
  }
  stack::mark(interp::anon_word(), stack::header_native);
  bool any_truthy = false;
  bool last_truthy = false;
  uint32_t pos = series::head_index(*cases);
  while (pos < tail_of(*cases)) {
    last_truthy = false;
    stack::reset();
    pos = interp::eval_single(*cases, pos, tail_of(*cases), interp::Delivery::result);
    if (pos >= tail_of(*cases)) fire(err::script_need_value, {*words::globals.case_});
    if (!logic::result_true_q()) {
      ++pos;
      continue;
    }
    Cell next = cells::get(*cases, pos);
    if (type_of(next) == TYPE_BLOCK) {
      stack::reset();
      Cell* block = stack::push(next);
      run_block<Owner::native>(block, own);
      ++pos;
    } else {
      stack::reset();
      pos = interp::eval_single(*cases, pos, tail_of(*cases), interp::Delivery::result);
    }
    if (pending_exit) break;
    any_truthy = last_truthy = true;
    if (!all) break;
  }
  stack::unwind_last_copy();
  if (all ? !last_truthy : !any_truthy) stack::set_last_result(cell::none());
}

// --- non-local exits --------------------------------------------------------------------------------------------

void exit_loop(bool check, uint32_t code, bool has_value) {
  if (!check && direct_target(Owner::loop)) {
    pending_exit = code;
    pending_value = has_value ? *arg(0) : cell::unset();
    return;
  }
  stack::throw_break(has_value, code == sys::code_continue);
}

void native_break(bool check, const int32_t* refs) {
  check_refinement(check, refs[0], types.any_type, 1);
  exit_loop(check, sys::code_break, refs[0] >= 0);
}

void native_continue(bool check, const int32_t*) { exit_loop(check, sys::code_continue, false); }

// return and exit met as statements of a function's body (or of conditionals there) return to it normally.
void exit_function(bool check, bool has_value) {
  if (!check && direct_target(Owner::function)) {
    pending_exit = has_value ? sys::code_return : sys::code_exit;
    pending_value = has_value ? *arg(0) : cell::unset();
    return;
  }
  stack::throw_return(has_value);
}

void native_exit(bool check, const int32_t*) { exit_function(check, false); }

void native_return(bool check, const int32_t*) {
  check_args(check, {&types.any_type});
  exit_function(check, true);
}

void native_throw(bool check, const int32_t* refs) {
  check_args(check, {&types.any_type});
  check_refinement(check, refs[0], types.word, 2);
  if (interp::tracing()) interp::fire_event(interp::ev_throw, nullptr, -1, nullptr, arg(0));
  if (refs[0] < 0) {
    stack::top = arg(1);
    stack::push(cell::unset());
  }
  // A catch directly up the chain of conditionals and loops takes the throw as a loop takes a direct break.
  if (!check && direct_target(Owner::catch_)) {
    if (!stack::throw_frame) stack::throw_frame = stack::frame_top - 1;  // as the thrown road records it
    pending_exit = sys::code_throw;
    pending_value = *arg(0);
    pending_name = *arg(1);
    return;
  }
  stack::throw_code(sys::code_throw);
}

// Whether a thrown name matches the /name argument of catch (a word, or a block of words).
bool name_matches(const Cell& thrown, Cell* wanted) {
  if (type_of(thrown) != TYPE_WORD) return false;
  Symbol symbol = symbol::resolve(word::symbol(thrown));
  if (type_of(*wanted) == TYPE_WORD) return symbol::resolve(word::symbol(*wanted)) == symbol;
  for (uint32_t i = series::head_index(*wanted); i < tail_of(*wanted); ++i) {
    Cell element = cells::get(*wanted, i);
    if (type_of(element) != TYPE_WORD) fire(err::script_invalid_refine_arg, {*words::word_cells.name, *wanted});
    if (symbol::resolve(word::symbol(element)) == symbol) return true;
  }
  return false;
}

// Takes a throw that reached its catch without a C++ throw: the catch frame's base receives the value and
// the name as the throw's back end leaves them.
void take_pending_throw() {
  Cell* base = stack::arguments();
  base[0] = pending_value;
  base[1] = pending_name;
  stack::top = base + 2;
  pending_exit = 0;
  pending_value = cell::unset();
  pending_name = cell::unset();
}

// Ends a catch that a throw reached, the throw's value and name at the catch frame's base: the catch answers
// the value, or passes the throw on when its name is not one the catch wants.
void end_catch(const int32_t* refs, const Cell& saved_code) {
  Cell* base = stack::arguments();
  stack::unwind_last_copy();
  Cell name = base[1];
  if (refs[0] >= 0 && !name_matches(name, arg(refs[0]))) {
    arg(1)[0] = name;
    stack::top = arg(2);
    stack::set_call_top(stack::frame_top - 1);
    stack::throw_code(sys::code_throw);
  }
  sys::set_thrown_code(0);
  // The throw has ended: the next error names its own call, not the throw's.
  stack::throw_frame = nullptr;
  interp::trace_state().code = saved_code;
  stack::keep();
  if (interp::tracing()) interp::fire_event(interp::ev_catch, nullptr, -1, nullptr, arg(0));
}

void native_catch(bool check, const int32_t* refs) {
  check_args(check, {&types.block});
  check_refinement(check, refs[0], types.word_block, 2);
  Cell* block = arg(0);
  Cell* saved_code = stack::push(interp::trace_state().code);
  stack::mark_catch(interp::body_word());
  const uint32_t catch_frame = own_frame();
  try {
    run_block<Owner::catch_>(block, catch_frame);
    if (pending_exit != sys::code_throw) {
      stack::unwind_last_copy();
      return;
    }
    take_pending_throw();
  } catch (const sys::SystemThrow& t) {
    if (t.code != sys::code_throw) throw;
  }
  end_catch(refs, *saved_code);
}

void native_try(bool check, const int32_t* refs) {
  check_args(check, {&types.block});
  bool all = refs[0] >= 0;
  bool keep = refs[1] >= 0;
  Cell* block = arg(0);
  Cell* saved_code = stack::push(interp::trace_state().code);
  stack::mark(words::word_cells.try_, all ? stack::header_try_all : stack::header_try);
  try {
    interp::eval(block, interp::Delivery::push);
    stack::unwind_last_copy();
    return;
  } catch (const sys::SystemThrow& t) {
    if (t.code != sys::code_error) throw;
    interp::trace_state().code = *saved_code;
    stack::keep_error();
    sys::set_thrown_code(0);
    if (keep) error::capture_stack(arg(0));
  }
}

}  // namespace

void run_function_body(const Cell* body) {
  const Cell& code = *body;
  uint32_t end = tail_of(code);
  uint32_t pos = series::head_index(code) < end ? series::head_index(code) : end;
  interp::TraceState& state = interp::trace_state();
  collector::Rooted saved(state.code);  // rooted: an error may leave state.code elsewhere while this waits
  mark_evaluation(own_frame() - 1, Owner::function);
  run_statements(code, pos, end, state);
  // The function is done however it left, so the caller's expression is current again: an error later in it
  // names that expression as Near, not the return that ended the body.
  state.code = *saved;
  take_pending();
  stack::unwind_last_copy();
}

Cell* run_function(Node ctx, const Cell* body) { return run_function_here(ctx, body); }

void take_pending_exit() { take_pending(); }

namespace {

// Whether a cell is a word holding an operator, which would take the value before it as its left operand.
[[gnu::always_inline]] inline bool operator_word_q(const Cell& c) {
  if (type_of(c) != TYPE_WORD) return false;
  const Cell* value = interp::word_value_slot(c);
  return value && type_of(*value) == TYPE_OP;
}

// Whether the argument cache of the native or action `callable` is built (the call by a word builds it first).
bool arguments_read_q(const Cell& callable) {
  Buffer* more = memory::buffer_of(callable::more(callable));
  return more->used() >= 2 * sizeof(Cell) && type_of(more->head_cell()[1]) == TYPE_BLOCK;
}

// A native last found to be the boot's with its argument cache built, and the collections completed then
// (a collection may renumber its nodes): one for if, one for either.
struct KnownNative {
  Cell value{TYPE_UNSET, 0, 0, 0};
  uint32_t cycle = UINT32_MAX;
};
KnownNative known_if;
KnownNative known_either;
KnownNative known_reduce;
KnownNative known_foreach;
KnownNative known_repeat;

// plain_native_q when the memo does not answer: asks and remembers.
[[gnu::noinline]] bool remember_plain_native(const Cell& callable, KnownNative& known) {
  if (!callable::boot_made_q(callable) || !arguments_read_q(callable)) return false;
  known = {callable, collector::stats().cycles};
  return true;
}
// Whether `callable`, a native with the entry `known` stands for, gathers its arguments as the boot's native
// does, its argument cache built as a call by a word would have built it. The memo is read in line: every guard
// and either asks it, and a call here made the guard spill its registers.
[[gnu::always_inline]] inline bool plain_native_q(const Cell& callable, KnownNative& known) {
  if (known.cycle == collector::stats().cycles && std::memcmp(&known.value, &callable, sizeof(Cell)) == 0)
    return true;
  return remember_plain_native(callable, known);
}

// exit_guard_statement's branch taken: the exit statement from `head` to `tail` of its block left pending
// when its target is reached from the statement's evaluation past the conditional's frame (reach), as
// leave_by_exit_word leaves it, the value the statement's.
[[gnu::noinline]] bool leave_guarded(const Cell& block, uint32_t head, uint32_t tail) {
  const DirectExit* exit = exit_statement(*cells::at(block, head), head, tail);
  if (!exit) return false;
  const uint32_t e = registration_in(*stack::top_frame());
  if (!e || !reach(stack::frame_bottom + parent_in(e), owner_in(e), exit->target) ||
      !leave_pending(*exit, block, head, tail))
    return false;
  stack::set_last_result(pending_value);
  return true;
}

// What a guard's condition `a op b` (`if n < 0 [return -1]`: op a comparison, a and b words or integers written
// in the code) was found to be the first time: copies of its cells, where its words find their values and the
// operator its word held, so that later rounds read the operands from their slots without finding the words
// again. It is used only while the live cells equal the copies and the operator word holds the same operator
// (code_cache's rules: a collection makes it again); any other condition, or operands other than two integers,
// is read by plain_operand_value as before.
// The copies on 16 bytes, as a plan's (plan::Either).
struct alignas(16) GuardCondition {
  Node node = no_node;  // the block, and the condition's position in it
  uint32_t pos = 0;
  uint32_t cycle = UINT32_MAX;  // collections completed when it was made
  uint8_t truths = 0;           // bit 0, 1, 2: the truth when left <, =, > right; 0: not a condition read so
  bool words[2]{};              // each operand a word (else an integer)
  Cell cells[3]{};
  Cell op{};
  interp::code_cache::Slot slots[3];
};
constexpr uint32_t guard_bits = 8;
GuardCondition guard_conditions[1u << guard_bits];

[[gnu::always_inline]] inline GuardCondition& guard_for(Node node, uint32_t pos) {
  const uint64_t key = (uint64_t(static_cast<uint32_t>(node)) << 32 | pos) * 0x9E3779B97F4A7C15ull;
  return guard_conditions[key >> (64 - guard_bits)];
}

// An operand of a guard's comparison: an integer in the code, or a word with a value now.
bool guard_operand(const Cell& c, bool& word, interp::code_cache::Slot& slot) {
  word = type_of(c) != TYPE_INTEGER;
  return !word || (type_of(c) == TYPE_WORD && interp::code_cache::read_slot(word::context(c), word::index(c), slot));
}

// Makes the entry of the condition whose cells are `at`; truths stays 0 for a shape it does not read.
[[gnu::noinline]] void make_guard(GuardCondition& g, Node node, uint32_t pos, const Cell* at) {
  namespace cc = interp::code_cache;
  g = GuardCondition{};
  g.node = node;
  g.pos = pos;
  g.cycle = collector::stats().cycles;
  std::copy_n(at, 3, g.cells);
  if (type_of(at[1]) != TYPE_WORD || !cc::read_slot(word::context(at[1]), word::index(at[1]), g.slots[1])) return;
  const Cell* op = cc::slot_at(g.slots[1]);
  if (!op || type_of(*op) != TYPE_OP || callable::fast_op(*op) < callable::fast_equal) return;
  if (!guard_operand(at[0], g.words[0], g.slots[0]) || !guard_operand(at[2], g.words[1], g.slots[2])) return;
  g.op = *op;
  switch (callable::fast_op(*op)) {
    case callable::fast_equal: g.truths = 0b010; break;
    case callable::fast_not_equal: g.truths = 0b101; break;
    case callable::fast_lesser: g.truths = 0b001; break;
    case callable::fast_greater: g.truths = 0b100; break;
    case callable::fast_lesser_equal: g.truths = 0b011; break;
    default: g.truths = 0b110;  // greater or equal
  }
}

// An operand's integer as plain_expression reads it; null for a word without one (plain_operand_value then
// reads it).
[[gnu::always_inline]] inline const Cell* guard_integer(const GuardCondition& g, uint32_t k, const Cell& live) {
  const Cell* value = g.words[k] ? interp::code_cache::slot_at(g.slots[2 * k]) : &live;
  return value && type_of(*value) == TYPE_INTEGER ? value : nullptr;
}

// The truth of the guard's condition from `pos` to `end`, as plain_operand_value reads it: two integers
// compared through the condition's entry, else plain_operand_value's (false, having done nothing, when it
// is not plain or is unset).
[[gnu::always_inline]] inline bool guard_truth(const Cell& code, const Cell* at, uint32_t pos, uint32_t end,
                                               bool& truth) {
  namespace cc = interp::code_cache;
  if (end - pos == 3) {
    const Node node = series::node(code);
    GuardCondition& g = guard_for(node, pos);
    cc::Differences differences;
    for (uint32_t i = 0; i < 3; ++i) differences.add_copy(at[i], g.cells[i]);
    if (g.node != node || g.pos != pos || g.cycle != collector::stats().cycles || differences.any()) [[unlikely]]
      make_guard(g, node, pos, at);
    if (g.truths) {
      const Cell* op = cc::slot_at(g.slots[1]);
      const Cell* right = op && cc::same(*op, g.op) ? guard_integer(g, 1, at[2]) : nullptr;
      const Cell* left = right ? guard_integer(g, 0, at[0]) : nullptr;
      if (left) {
        const int32_t a = integer::value(*left), b = integer::value(*right);
        truth = (g.truths >> ((a > b) - (a < b) + 1)) & 1;
        return true;
      }
    }
  }
  Cell condition;
  if (!interp::plain_operand_value(code, pos, end, condition) || type_of(condition) == TYPE_UNSET) return false;
  truth = logic::truthy(condition);
  return true;
}

// Whether `cell` is a word bound as `word` (a word too): the same context, spelling and slot index, so the
// same value.
[[gnu::always_inline]] inline bool same_binding_q(const Cell& cell, const Cell& word) {
  return type_of(cell) == TYPE_WORD && cell.data1 == word.data1 && cell.data2 == word.data2 &&
         cell.data3 == word.data3;
}

// The statement `if c [x]` at `pos` (`word` its `if`) as if_statement takes it without the call; 0, having done
// nothing, for any other.
[[gnu::always_inline]] inline uint32_t exit_guard_statement(const Cell& code, uint32_t pos, uint32_t end,
                                                            const Cell& word, const Cell& callable) {
  const Cell* at = cells::at(code, pos);
  // The condition: one operand, or two around an operator, then the block.
  uint32_t block_pos = pos + 2;
  if (block_pos < end && type_of(at[2]) != TYPE_BLOCK) block_pos = pos + 4;
  if (block_pos >= end || type_of(at[block_pos - pos]) != TYPE_BLOCK) return 0;
  const Cell block = at[block_pos - pos];
  const uint32_t head = series::head_index(block);
  const uint32_t tail = tail_of(block);
  // A block of more cells takes its activation (run_block).
  if (head >= tail || tail - head > 4) return 0;
  const Cell& exit_word = *cells::at(block, head);
  if (type_of(exit_word) != TYPE_WORD || !exit_symbol_q(word::symbol(exit_word)) || interp::tracing() ||
      !plain_native_q(callable, known_if))
    return 0;
  // The call heads the innermost evaluation (its callable would lie in the result slot), and the room asked
  // covers the call's frame and cells and its branch's short road, so stack-overflow happens where it did.
  if (stack::top != stack::arguments() || stack::empty_frames() || !stack::room(4, 32))
    return 0;
  // An operator after the block takes the call's value (none) as its left operand. A word bound as `word`
  // (the next guard's `if`) holds what it holds, no operator: it needs no look-up.
  if (block_pos + 1 < end && !same_binding_q(at[block_pos + 1 - pos], word) &&
      operator_word_q(at[block_pos + 1 - pos]))
    return 0;
  bool truth;
  if (!guard_truth(code, at + 1, pos + 1, block_pos, truth)) return 0;
  if (truth) return leave_guarded(block, head, tail) ? block_pos + 1 : 0;
  stack::set_last_result(cell::none());
  return block_pos + 1;
}

// The position of the first of the two blocks of `either c [a] [b]` at `pos` (its cells at `at`), c being one
// operand, two around an operator or, with Frameless, a call of one word (`tail? t`), when the call could be
// left out: no tracer, either's own native (not one made later with its entry), room for the call's frame
// and cells and its branch's activation (so stack-overflow happens where it did), and no operator after the
// blocks (it takes the call's value as its left operand). 0 for any other. `RoomAsked`: the caller asked more
// room than that already (set_either_value).
template <bool Frameless, bool RoomAsked = false>
[[gnu::always_inline]] inline uint32_t either_blocks_at(const Cell* at, uint32_t pos, uint32_t end,
                                                        const Cell& callable) {
  uint32_t first = pos + 2;
  if (first < end && type_of(at[2]) != TYPE_BLOCK) {
    if constexpr (Frameless)
      first = pos + 3 < end && type_of(at[3]) == TYPE_BLOCK ? pos + 3 : pos + 4;
    else
      first = pos + 4;
  }
  if (first + 1 >= end || type_of(at[first - pos]) != TYPE_BLOCK || type_of(at[first + 1 - pos]) != TYPE_BLOCK)
    return 0;
  if (type_of(callable) != TYPE_NATIVE || interp::tracing() || !plain_native_q(callable, known_either)) return 0;
  if constexpr (!RoomAsked)
    if (stack::empty_frames() || !stack::room(4, 32)) return 0;
  if (first + 2 < end && operator_word_q(at[first + 2 - pos])) return 0;
  return first;
}

// `either c [a] [b]` at `pos`, when c is one plain expression (interp::plain_operand_value) or a frameless call
// of one word (interp::push_frameless_answer): the position of its first block (either_blocks_at), the
// condition's value in `condition` and the blocks in `branches`, copied (the code may move meanwhile). 0,
// having done nothing, for any other (either_blocks_at's, an unset condition).
uint32_t plain_either(const Cell& code, uint32_t pos, uint32_t end, const Cell& callable, Cell& condition,
                      Cell branches[2]) {
  const Cell* at = cells::at(code, pos);
  const uint32_t first = either_blocks_at<true>(at, pos, end, callable);
  if (!first) return 0;
  branches[0] = at[first - pos];
  branches[1] = at[first + 1 - pos];
  if (first == pos + 3) {
    Cell* base = stack::top;
    if (!interp::push_frameless_answer(code, pos + 1)) return 0;
    condition = stack::top[-1];
    stack::top = base;
  } else if (!interp::plain_operand_value(code, pos + 1, first, condition)) {
    return 0;
  }
  return type_of(condition) == TYPE_UNSET ? 0 : first;
}

// either_value's road; `room_asked`: the caller asked more room than it needs already (set_either_value).
template <bool room_asked>
[[gnu::always_inline]] inline uint32_t either_value_road(const Cell& code, uint32_t pos, uint32_t end,
                                                         const Cell& callable) {
  const Cell* at = cells::at(code, pos);
  const uint32_t first = either_blocks_at<false, room_asked>(at, pos, end, callable);
  if (!first) return 0;
  const Cell branches[2] = {at[first - pos], at[first + 1 - pos]};  // the code may move meanwhile
  Cell condition;
  if (!interp::plain_condition(code, pos + 1, first, condition)) return 0;
  const Cell& branch = branches[logic::truthy(condition) ? 0 : 1];
  if (!interp::push_plain_expressions(branch, series::head_index(branch), tail_of(branch))) return 0;
  return first + 2;
}

}  // namespace

uint32_t either_value(const Cell& code, uint32_t pos, uint32_t end, const Cell& callable) {
  return either_value_road<false>(code, pos, end, callable);
}

uint32_t either_value_in_room(const Cell& code, uint32_t pos, uint32_t end, const Cell& callable) {
  return either_value_road<true>(code, pos, end, callable);
}

namespace {

// The statement `either c [a] [b]` at `pos` once its condition's value is known (plain_either's, or a plan's),
// its chosen branch longer than one plain cell: a branch of plain expressions gives the statement's value
// without the call (a longer one, or a call pair, run_block would not try either); any other runs in the call,
// which takes the condition as found. `first`: the first block's position; `callable`: the boot's either (or a
// copy), so the entry is native_either's (or either_statements, its own for a branch run as statements).
[[gnu::noinline]] uint32_t either_branch(const Cell& code, uint32_t pos, uint32_t first, uint32_t end,
                                         const Cell& word, const Cell& callable, const Cell& condition,
                                         const Cell branches[2]) {
  const Cell& branch = branches[logic::truthy(condition) ? 0 : 1];
  const uint32_t head = series::head_index(branch);
  const uint32_t tail = tail_of(branch);
  // run_block's gate for its short roads, whatever the room: a block that fails it runs as statements.
  const bool short_block = head < tail && tail - head <= 4 && !call_pair_q(branch, head, tail);
  if (short_block && tail - head <= 3 && interp::push_plain_expressions(branch, head, tail)) {
    stack::set_last_result(stack::top[-1]);
    return first + 2;
  }
  const natives::Entry entry = head < tail && !short_block ? either_statements : native_either;
  return interp::call_statement_with3(code, pos, first + 2, end, word, callable, entry, condition, branches[0],
                                      branches[1]);
}

// The same, a chosen branch of one cell (`[n]`, `[1]`, `[[]]`) read in place: no push to take back.
[[gnu::always_inline]] inline uint32_t either_chosen(const Cell& code, uint32_t pos, uint32_t first, uint32_t end,
                                                     const Cell& word, const Cell& callable, const Cell& condition,
                                                     const Cell branches[2]) {
  const Cell& branch = branches[logic::truthy(condition) ? 0 : 1];
  const uint32_t head = series::head_index(branch);
  if (tail_of(branch) - head == 1) {
    if (const Cell* value = interp::plain_cell_value(*cells::at(branch, head))) {
      stack::set_last_result(*value);
      return first + 2;
    }
  }
  return either_branch(code, pos, first, end, word, callable, condition, branches);
}

// The value a plan's word cell finds in its slot (code_cache::slot_at), null when it has none.
// Whether the live cells of a planned statement differ from the copies its plan `e` made: the first `Min`
// cells, which every statement of its kind has, then those up to its count (`Max` at most).
template <uint32_t Min, uint32_t Max>
[[gnu::always_inline]] inline bool planned_cells_differ(const interp::plan::Either& e, const Cell* at) {
  interp::code_cache::Differences differences;
  for (uint32_t i = 0; i < Min; ++i) differences.add_copy(at[i], e.cells[i]);
  for (uint32_t i = Min; i < Max; ++i)
    if (e.count > i) differences.add_copy(at[i], e.cells[i]);
  return differences.any();
}

[[gnu::always_inline]] inline const Cell* planned_value(const interp::plan::Either& e, uint32_t i) {
  return interp::code_cache::slot_at(e.slots[i]);
}

// Whether either's word (cells[0]) and the operator's or action's word (cells[i]) of a planned statement hold
// what they held when the plan was made (planned_value's, compared whole), each looked up in its own slot (the
// plan found them in no one values block: planned_statement_differs reads such a block once for both).
[[gnu::always_inline]] inline bool planned_natives_held(const interp::plan::Either& e, uint32_t i) {
  namespace cc = interp::code_cache;
  const Cell* either = planned_value(e, 0);
  const Cell* held = planned_value(e, i);
  return either && held && cc::same(*either, e.held[0]) && cc::same(*held, e.held[1]);
}

// Whether a planned statement of `count` cells (an operator or action word at cells[i]) differs from what its
// plan read: its live cells from the copies, or either's and that word's values from what they held. When the
// plan found both words' values in one values block (Either::shared) all of it is one test.
template <uint32_t count>
[[gnu::always_inline]] inline bool planned_statement_differs(const interp::plan::Either& e, const Cell* at,
                                                             uint32_t i) {
  if (!e.shared) return planned_cells_differ<count, count>(e, at) || !planned_natives_held(e, i);
  memory::Buffer* values = memory::buffer_of(e.slots[0].node);
  const uint32_t offset = values->offset;
  const uint32_t cells = (values->tail - offset) / sizeof(Cell);
  if (e.values_last >= cells) return true;
  const Cell* base = reinterpret_cast<const Cell*>(values->data() + offset);
  interp::code_cache::Differences differences;
  for (uint32_t c = 0; c < count; ++c) differences.add_copy(at[c], e.cells[c]);
  differences.add_copy(base[e.slots[0].index], e.held[0]);
  differences.add_copy(base[e.slots[i].index], e.held[1]);
  return differences.any();
}

// A comparison's operand as plain_expression reads it: a literal, or a word's value; null for any other than an
// integer (the statement's road then reads it). A literal is the plan's copy, an integer (the plan takes no other).
[[gnu::always_inline]] inline const Cell* planned_integer(const interp::plan::Either& e, uint32_t i, uint32_t k) {
  if (e.operands[k] == interp::plan::Operand::literal) return &e.cells[i];
  const Cell* value = planned_value(e, i);
  return value && type_of(*value) == TYPE_INTEGER ? value : nullptr;
}

// The condition of a planned statement whose condition is of the kind `C`, as plain_either reads it, and whether
// it is truthy; false when it would not read it so (plain_either then reads it, or the call evaluates it).
// The operator's or action's word, for those kinds, was found holding what it held (Either::held[1]) already.
// `Calls` false: the caller found an answer to be tail?'s (Either::tail), read in line without a call.
template <interp::plan::Condition C, bool Calls = true>
[[gnu::always_inline]] inline bool planned_condition_of(const interp::plan::Either& e, Cell& condition, bool& truth) {
  using interp::plan::Condition;
  if constexpr (C == Condition::compare) {
    const Cell* right = planned_integer(e, 3, 1);
    const Cell* left = right ? planned_integer(e, 1, 0) : nullptr;
    if (!left) return false;
    const int32_t a = integer::value(*left), b = integer::value(*right);
    truth = (e.truths >> ((a > b) - (a < b) + 1)) & 1;
    condition = cell::logic(truth);
    return true;
  } else if constexpr (C == Condition::answer) {
    const Cell* value = planned_value(e, 2);
    // tail? (a tree's leaf test) is answered here; the others through their answer's call.
    if (!value || !(!Calls || e.tail ? interp::block_tail_answer(*value, condition) : e.answer(*value, condition)))
      return false;
    truth = logic::truthy(condition);
    return true;
  } else {
    const Cell* value = planned_value(e, 1);
    if (!value || type_of(*value) == TYPE_UNSET || cells::callable_type(type_of(*value))) return false;
    condition = *value;
    truth = logic::truthy(condition);
    return true;
  }
}

// The same for a condition of any kind.
[[gnu::always_inline]] inline bool planned_condition(const interp::plan::Either& e, Cell& condition, bool& truth) {
  using interp::plan::Condition;
  if (e.condition == Condition::word) return planned_condition_of<Condition::word>(e, condition, truth);
  const Cell* held = planned_value(e, e.condition == Condition::compare ? 2 : 1);
  if (!held || !interp::code_cache::same(*held, e.held[1])) return false;
  if (e.condition == Condition::compare) return planned_condition_of<Condition::compare>(e, condition, truth);
  return planned_condition_of<Condition::answer>(e, condition, truth);
}

// The chosen block's only cell `cell` as plain_value reads it, through the plan's copy and slot: null when it
// differs from the copy or a word holds no plain value.
[[gnu::always_inline]] inline const Cell* planned_branch_value(const interp::plan::Either& e, uint32_t k,
                                                               const Cell& cell) {
  using interp::plan::Operand;
  if (e.branches[k] == Operand::other || !interp::code_cache::same(cell, e.branch_cells[k])) return nullptr;
  if (e.branches[k] == Operand::literal) return &cell;
  const Cell* value = interp::code_cache::slot_at(e.branch_slots[k]);
  return value && !interp::in_types(type_of(*value), interp::not_plain_types) ? value : nullptr;
}

// The chosen branch of a planned statement that planned_branch_value did not read. Out of line, so the planned
// road keeps few registers and ends here by a jump.
[[gnu::noinline]] uint32_t planned_branch(const interp::plan::Either& e, const Cell& code, uint32_t pos, uint32_t end,
                                          Cell condition) {
  return either_chosen(code, pos, pos + e.first, end, e.cells[0], e.held[0], condition, e.cells + e.first);
}

// The statement `reduce [..]` at `pos`, the whole of the chosen branch `k` (`end`: its tail), whose word cell was
// found to be the plan's copy: reduce's road as the statement loop's dispatch would reach it (eval_word_statement,
// callable_statement, reduce_statement), its word's value read from the plan's slot and tested as those read it,
// at the same point. 0, having done nothing, when that dispatch would take another road. `at`: the statement's
// cells, as the caller read them (nothing allocated since).
[[gnu::always_inline]] inline uint32_t planned_reduce(const interp::plan::Either& e, uint32_t k, const Cell& code,
                                                      const Cell* at, uint32_t pos, uint32_t end) {
  if (type_of(at[1]) != TYPE_BLOCK) return 0;
  const Cell* value = interp::code_cache::slot_at(e.branch_slots[k]);
  // Either's frame is the innermost: the frames are not empty; planned_either_of asked the room reduce_statement
  // asks (4, 32) above either's frame, its lift and its four cells.
  if (!value) return 0;
  // reduce_statement's test (plain_native_q), its memo compared as one cell: a hit is reduce's own native.
  if (known_reduce.cycle != collector::stats().cycles || !interp::code_cache::same(known_reduce.value, *value)) {
    if (type_of(*value) != TYPE_NATIVE || value->data1 != reduce || !remember_plain_native(*value, known_reduce))
      return 0;
  }
  return interp::reduce_block_statement(code, pos, end, at[0], *value);
}

// How a planned statement's chosen branch starts: as any, on reduce's road (`[reduce [..]]` headed by the word
// the plan read: planned_reduce), from the code-cache entry the plan keeps for its literal chain, or on a paren
// statement's road (`[(f n - 1) + f n - 2]`), the statement loop's dispatch to it made already.
enum class BranchStart : uint8_t { any, reduce, chain, paren };

// The run of a planned statement's chosen branch `k` as statements, its first block at `first`: either's call
// written out (see planned_statements), its first statement started as `start` says. `at`: the branch's cells
// from its head, as the caller read them (reduce's and the chain's starts read them: nothing allocates before).
template <BranchStart start, uint32_t first, uint32_t k>
[[gnu::always_inline]] inline uint32_t planned_branch_statements(const interp::plan::Either& e, const Cell& code,
                                                                 uint32_t pos, uint32_t end, Cell condition,
                                                                 uint32_t head, uint32_t tail,
                                                                 const Cell* at = nullptr) {
  const uint32_t next = pos + first + 2;
  const Cell name = e.cells[0];
  // planned_either_of asked the room for the frames (either's, its lift) and the cells. Either's frame is marked
  // as mark_in_room marks it, the caller's base kept to be restored when it is popped (it is never the bottom
  // frame: planned_either_of found frames).
  Cell* const slot = stack::top;
  Cell* const outer = stack::arguments_;
  CallFrame* const own = stack::frame_top;
  Cell* const base = slot + 1;
  *slot = e.held[0];
  *own = CallFrame{stack::header_interp_native, symbol_from(name.data2), stack::position(outer),
                   node_from(name.data1), no_node, 0};
  stack::frame_top = own + 1;
  base[0] = condition;
  base[1] = e.cells[first];
  base[2] = e.cells[first + 1];
  // The branch leaves its value at the lifted base, base[4] (a traced run, in the frame's result slot, copies it
  // there: the room asked covers it, and nothing reads it above the top). The frame's base and the top over its
  // arguments are set for the traced run; run_marked_branch sets both for its lift, nothing allocating before.
  interp::run_guarded(name, [&]() __attribute__((always_inline)) {
    const Cell& branch = base[1 + k];
    if (interp::tracing()) {
      stack::arguments_ = base;
      stack::top = base + 3;
      run_block<Owner::native>(&branch, frame_index(own));
      base[4] = base[0];
    } else if constexpr (start == BranchStart::reduce) {
      run_marked_branch(own, base, branch, head, tail,
                        [&](const Cell& c, uint32_t p, uint32_t t) __attribute__((always_inline)) {
                          return planned_reduce(e, k, c, at, p, t);
                        });
    } else if constexpr (start == BranchStart::paren) {
      run_marked_branch(own, base, branch, head, tail,
                        [](const Cell& c, uint32_t p, uint32_t t) __attribute__((always_inline)) {
                          return interp::eval_paren_statement(c, p, t);
                        });
    } else if constexpr (start == BranchStart::chain) {
      // Only a branch with a kept chain names an entry (a branch without one has 0).
      interp::code_cache::Entry* const chain = interp::code_cache::table + e.chains[k] - 1;
      run_marked_branch(own, base, branch, head, tail,
                        [chain, at](const Cell& c, uint32_t p, uint32_t t) __attribute__((always_inline)) {
                          return interp::planned_literal_statement(c, *chain, at, p, t);
                        });
    } else {
      run_marked_branch(own, base, branch, head, tail,
                        [](const Cell&, uint32_t, uint32_t) __attribute__((always_inline)) { return 0u; });
    }
  });
  const Cell result = base[4];
  stack::frame_top = own;
  stack::arguments_ = outer;
  if (interp::tracing() || (next < end && type_of(series::buffer(code)->head_cell()[next]) == TYPE_WORD)) [[unlikely]] {
    *slot = result;
    stack::top = slot + 1;
    return interp::native_statement_after(code, pos, next, end, name, slot);
  }
  stack::set_last_result(result);
  return next;
}

// The chosen branch `k` of a planned statement, of more than one cell. One that either_branch would run as
// statements through call_statement_with3 and either_statements runs so here, that call written out with the
// branch known: the same frame, arguments, branch activation, guard and result, without the entry's indirect
// call, the condition tested again or the branch's shape read twice; so does one of four cells or fewer that
// either_branch would hand to native_either, whose run_block runs it as statements (not headed by an exit word,
// and not read as plain expressions). Any other goes to either_branch, or gives its value here as either_branch
// gives it. The plan is not read once the branch has run (it may be made again meanwhile).
// `head` and `tail`: the chosen block's.
template <uint32_t first, uint32_t k>
[[gnu::always_inline]] inline uint32_t planned_statements_of(const interp::plan::Either& e, const Cell& code,
                                                             uint32_t pos, uint32_t end, Cell condition,
                                                             uint32_t head, uint32_t tail) {
  const Cell& chosen = e.cells[first + k];
  if (head >= tail) [[unlikely]]
    return either_branch(code, pos, pos + first, end, e.cells[0], e.held[0], condition, e.cells + first);
  if (tail - head <= 4) {
    // `[reduce [..]]` headed by the word the plan read (a call pair, then).
    if (tail - head == 2 && e.branches[k] == interp::plan::Operand::reduce) {
      const Cell* at = cells::at(chosen, head);
      if (interp::code_cache::same(*at, e.branch_cells[k]))
        return planned_branch_statements<BranchStart::reduce, first, k>(e, code, pos, end, condition, head, tail, at);
    }
    // run_block's short roads: a block headed by an exit word goes to either_branch; one read as plain
    // expressions gives its value as either_branch gives it; any other runs as statements.
    if (!call_pair_q(chosen, head, tail)) {
      if (exit_headed_q(chosen, head))
        return either_branch(code, pos, pos + first, end, e.cells[0], e.held[0], condition, e.cells + first);
      if (tail - head <= 3 && interp::push_plain_expressions(chosen, head, tail)) {
        stack::set_last_result(stack::top[-1]);
        return pos + first + 2;
      }
    }
  }
  if (e.chains[k])
    return planned_branch_statements<BranchStart::chain, first, k>(e, code, pos, end, condition, head, tail,
                                                                   cells::at(chosen, head));
  if (type_of(*cells::at(chosen, head)) == TYPE_PAREN)
    return planned_branch_statements<BranchStart::paren, first, k>(e, code, pos, end, condition, head, tail);
  return planned_branch_statements<BranchStart::any, first, k>(e, code, pos, end, condition, head, tail);
}

// Its arguments pass in registers, so that planned_either_of ends here by a jump. One for each first block's offset
// (`first`, fixed by the kind of condition) and each branch: the cells are read at known places.
template <uint32_t first, uint32_t k>
[[gnu::noinline]] uint32_t planned_statements(const interp::plan::Either& e, const Cell& code, uint32_t pos,
                                              uint32_t end, Cell condition) {
  const Cell& chosen = e.cells[first + k];
  return planned_statements_of<first, k>(e, code, pos, end, condition, series::head_index(chosen), tail_of(chosen));
}

// The same for a condition the plan read as true or false (a comparison, tail?), `k` saying which: the condition
// is made again from `k` rather than passed, and the chosen block's head and tail its caller read are passed
// in its registers instead.
template <uint32_t first, uint32_t k>
[[gnu::noinline]] uint32_t planned_logic_statements(const interp::plan::Either& e, const Cell& code, uint32_t pos,
                                                    uint32_t end, uint32_t head, uint32_t tail) {
  return planned_statements_of<first, k>(e, code, pos, end, cell::logic(k == 0), head, tail);
}

}  // namespace

uint32_t either_statement(const Cell& code, uint32_t pos, uint32_t end, const Cell& word, const Cell& callable) {
  Cell condition;
  Cell branches[2];
  const uint32_t first = plain_either(code, pos, end, callable, condition, branches);
  if (!first) return interp::call_statement(code, pos, end, word, callable);
  return either_chosen(code, pos, first, end, word, callable, condition, branches);
}

namespace {

// planned_either_of's way to the statement's road: its arguments in the registers they arrived in, so that each
// of its tests leaves by a jump with no move.
[[gnu::noinline, gnu::cold]] uint32_t unplanned_either(const void*, const Cell& code, const Cell*, uint32_t pos,
                                                       uint32_t end) {
  return interp::unplanned_word_statement(code, pos, end);
}

// The chosen branch `k` of a planned statement whose condition the plan read as true or false, `k` saying which:
// planned_either_of's end for it, out of line so that neither keeps more registers than its caller saves. A branch
// of one cell gives its value here.
template <uint32_t first, uint32_t k>
[[gnu::noinline]] uint32_t planned_chosen(const interp::plan::Either& e, const Cell& code, uint32_t pos,
                                          uint32_t end) {
  const Cell& branch = e.cells[first + k];
  const uint32_t head = series::head_index(branch);
  const uint32_t tail = tail_of(branch);
  if (tail - head != 1) return planned_logic_statements<first, k>(e, code, pos, end, head, tail);
  if (const Cell* value = planned_branch_value(e, k, *cells::at(branch, head))) {
    stack::set_last_result(*value);
    return pos + first + 2;
  }
  return planned_branch(e, code, pos, end, cell::logic(k == 0));
}

}  // namespace

// The road of a planned either statement whose condition is of the kind `C`, which fixes where its first block
// lies (the plan reads a condition of one cell, of two or of three: plan::first_block) and so its cells: each
// test and index is made with them known.
// `Calls` false: the road makes no call, only jumps to the roads it hands the statement to, so it saves none of
// its caller's registers; a statement whose road would call (a word after the blocks to look up, a frameless
// answer other than tail?'s) goes to the road that may.
template <interp::plan::Condition C, bool Calls>
[[gnu::noinline]] uint32_t planned_either_of(const void* entry, const Cell& code, const Cell* at, uint32_t pos,
                                             uint32_t end) {
  const interp::plan::Either& e = *static_cast<const interp::plan::Either*>(entry);
  namespace cc = interp::code_cache;
  using interp::plan::Condition;
  constexpr uint32_t first = C == Condition::word ? 2 : C == Condition::answer ? 3 : 4;
  constexpr uint32_t count = first + 2;
  const uint32_t next = pos + count;
  if (next > end) return unplanned_either(entry, code, at, pos, end);
  if constexpr (!Calls) {
    if ((next < end && type_of(at[count]) == TYPE_WORD) || (C == Condition::answer && !e.tail))
      return planned_either_of<C, true>(&e, code, at, pos, end);
  }
  if constexpr (C == Condition::word) {
    if (planned_cells_differ<count, count>(e, at)) return unplanned_either(entry, code, at, pos, end);
    const Cell* either = planned_value(e, 0);
    if (!either || !cc::same(*either, e.held[0])) return unplanned_either(entry, code, at, pos, end);
  } else if (planned_statement_differs<count>(e, at, C == Condition::compare ? 2 : 1)) {
    return unplanned_either(entry, code, at, pos, end);
  }
  // The room and the operator after the blocks as either_blocks_at asks them; the room asked covers a reduce
  // branch's road too (planned_reduce: either's frame, its lift and its four cells more), which asks no more.
  // Where it fails and either_blocks_at's would not, the statement's road gives the same.
  if (stack::empty_frames() || !stack::room(6, 37)) return unplanned_either(entry, code, at, pos, end);
  if (Calls && next < end && operator_word_q(at[count])) return unplanned_either(entry, code, at, pos, end);
  Cell condition;
  bool truth;
  if (!planned_condition_of<C, Calls>(e, condition, truth))
    return unplanned_either(entry, code, at, pos, end);
  // A comparison's condition, and tail?'s on the road that makes no call, are true or false.
  if constexpr (C == Condition::compare || (C == Condition::answer && !Calls))
    return truth ? planned_chosen<first, 0>(e, code, pos, end) : planned_chosen<first, 1>(e, code, pos, end);
  const uint32_t k = truth ? 0 : 1;
  const Cell& branch = e.cells[first + k];
  const uint32_t head = series::head_index(branch);
  if (tail_of(branch) - head != 1)
    return truth ? planned_statements<first, 0>(e, code, pos, end, condition)
                 : planned_statements<first, 1>(e, code, pos, end, condition);
  if (const Cell* value = planned_branch_value(e, k, *cells::at(branch, head))) {
    stack::set_last_result(*value);
    return next;
  }
  return planned_branch(e, code, pos, end, condition);
}

template uint32_t planned_either_of<interp::plan::Condition::word>(const void*, const Cell&, const Cell*, uint32_t,
                                                                  uint32_t);
template uint32_t planned_either_of<interp::plan::Condition::compare>(const void*, const Cell&, const Cell*, uint32_t,
                                                                     uint32_t);
template uint32_t planned_either_of<interp::plan::Condition::answer>(const void*, const Cell&, const Cell*, uint32_t,
                                                                    uint32_t);

bool plain_either_q(const Cell& callable) {
  return type_of(callable) == TYPE_NATIVE && callable.data1 == either && plain_native_q(callable, known_either);
}

namespace {

// Whether an exit called by the statement running now reaches `target` (reach from the statement's
// evaluation): a function's body, lifted in its frame, is its own registration, which reach answers at once (a
// return or an exit reaches it, a break or a continue does not); an evaluation registered for the target's
// owner (a loop's body, for a break) is reached at once too, reach's first step, without its call.
[[gnu::always_inline]] inline bool exit_reached(Owner target) {
  const CallFrame& own = *stack::top_frame();
  if ((own.header & stack::flag_lifted) && stack::kind_of(own) == stack::kind_function)
    return target == Owner::function;
  const uint32_t r = registration_in(own);
  return r && (owner_in(r) == target || reach(stack::frame_bottom + parent_in(r), owner_in(r), target));
}

// A planned if statement whose condition held: its block's exit statement as the plan read it, left pending
// as leave_guarded leaves it (the exit's value the statement's, the exit's statement current when it passes on
// beyond the block's owner), when the block, its cells and the exit's word are still those the plan read and
// the exit's target is reached from the statement's evaluation; else the statement's road, nothing done
// before (it reads the condition again: plain, it reads the same). Out of line: planned_if keeps few registers.
// `count`: the statement's cells when the caller knows them (else 0: the plan's count); its block is the last.
template <uint32_t count = 0>
[[gnu::noinline]] uint32_t planned_exit(const interp::plan::If& g, const Cell& code, uint32_t pos, uint32_t end) {
  namespace cc = interp::code_cache;
  using interp::plan::Operand;
  const interp::plan::Either& e = g.head;
  const interp::plan::Exit& x = g.exit;
  const uint32_t cells_count = count ? count : e.count;
  // The exit's target is looked for first: nothing else is held across reach's call.
  if (!x.index || !exit_reached(direct_exits[x.index - 1].target))
    return interp::unplanned_word_statement(code, pos, end);
  const DirectExit& exit = direct_exits[x.index - 1];
  const Cell& block = e.cells[cells_count - 1];
  const uint32_t head = series::head_index(block);
  if (tail_of(block) - head == x.cells) {
    const Cell* cells = cells::at(block, head);
    cc::Differences differences;
    differences.add_copy(cells[0], x.copies[0]);
    if (x.cells > 1) differences.add_copy(cells[1], x.copies[1]);
    const Cell* native = cc::slot_at(x.slots[0]);
    if (!differences.any() && native && cc::same(*native, x.held)) {
      static const Cell unset_value = cell::unset();
      const Cell* value = &unset_value;
      if (x.value == Operand::literal) {
        value = &cells[1];
      } else if (x.value == Operand::word) {
        value = cc::slot_at(x.slots[1]);
        if (value && interp::in_types(type_of(*value), interp::not_plain_types)) value = nullptr;
      }
      if (value) {
        pending_exit = exit.code;
        pending_value = *value;
        if (passing_exit_pending()) {
          interp::TraceState& state = interp::trace_state();
          state.code = block;
          series::set_head_index(state.code, head);
        }
        stack::set_last_result(pending_value);
        return pos + cells_count;
      }
    }
  }
  return interp::unplanned_word_statement(code, pos, end);
}

}  // namespace

namespace {

// A planned if statement whose condition's truth is known: none as its value when false, its exit when true.
// `count`: the statement's cells when the caller knows them (else 0: the plan's count).
template <uint32_t count = 0>
[[gnu::always_inline]] inline uint32_t planned_if_truth(const interp::plan::If& g, const Cell& code, uint32_t pos,
                                                        uint32_t end, bool truth) {
  if (!truth) {
    stack::set_last_result(cell::none());
    return pos + (count ? count : g.head.count);
  }
  return planned_exit<count>(g, code, pos, end);
}

// The condition of a planned if statement that is no comparison (a word, a frameless call), read by
// planned_condition, then the statement's road. Out of line, as is every call the road may make, so that
// planned_if keeps no frame of its own.
[[gnu::noinline]] uint32_t planned_if_other(const interp::plan::If& g, const Cell& code, uint32_t pos, uint32_t end) {
  Cell condition;
  bool truth;
  if (!planned_condition(g.head, condition, truth)) return interp::unplanned_word_statement(code, pos, end);
  return planned_if_truth(g, code, pos, end, truth);
}

// The condition of a planned if statement, a comparison read as planned_condition reads it, then the
// statement's road. `op_checked`: its operator word was found holding the plan's operator already, and the
// statement's cells are known to be a comparison's five.
template <bool op_checked = false>
[[gnu::always_inline]] inline uint32_t planned_if_condition(const interp::plan::If& g, const Cell& code, uint32_t pos,
                                                            uint32_t end) {
  const interp::plan::Either& e = g.head;
  if constexpr (!op_checked) {
    if (e.condition != interp::plan::Condition::compare) return planned_if_other(g, code, pos, end);
    const Cell* op = planned_value(e, 2);
    if (!op || !interp::code_cache::same(*op, e.held[1])) return interp::unplanned_word_statement(code, pos, end);
  }
  const Cell* right = planned_integer(e, 3, 1);
  const Cell* left = right ? planned_integer(e, 1, 0) : nullptr;
  if (!left) return interp::unplanned_word_statement(code, pos, end);
  const int32_t a = integer::value(*left), b = integer::value(*right);
  return planned_if_truth<op_checked ? 5 : 0>(g, code, pos, end, (e.truths >> ((a > b) - (a < b) + 1)) & 1);
}

// A planned if statement whose cell after the block is not the plan's copy: looked up for an operator, which
// would take the call's value; then the statement's road.
[[gnu::noinline]] uint32_t planned_if_after(const interp::plan::If& g, const Cell& code, const Cell* at, uint32_t pos,
                                            uint32_t end) {
  if (operator_word_q(at[g.head.count])) return interp::unplanned_word_statement(code, pos, end);
  return planned_if_condition(g, code, pos, end);
}

// exit_guard_statement's gates: the call would head the innermost evaluation, with room for its frame, its
// cells and its branch's short road (so stack-overflow happens where it did).
[[gnu::always_inline]] inline bool guard_room_q() {
  return stack::top == stack::arguments() && !stack::empty_frames() && stack::room(4, 32);
}

// planned_if for a comparison whose operator word and if's word find their values in one values block
// (If::shared_values): the block is looked up once, and the two values are compared with the cells.
[[gnu::noinline]] uint32_t planned_if_shared(const interp::plan::If& g, const Cell& code, const Cell* at, uint32_t pos,
                                             uint32_t end) {
  namespace cc = interp::code_cache;
  const interp::plan::Either& e = g.head;
  // A comparison's if statement: if, two operands around the operator, the block.
  constexpr uint32_t cells = 5;
  KIV_ASSERT(e.count == cells);
  const uint32_t next = pos + cells;
  memory::Buffer* values = memory::buffer_of(e.slots[0].node);
  const uint32_t offset = values->offset;
  const uint32_t count = (values->tail - offset) / sizeof(Cell);
  if (next > end || g.values_last >= count) return interp::unplanned_word_statement(code, pos, end);
  const Cell* slots = reinterpret_cast<const Cell*>(values->data() + offset);
  cc::Differences differences;
  differences.add_copy(slots[e.slots[0].index], e.held[0]);
  differences.add_copy(slots[e.slots[2].index], e.held[1]);
  for (uint32_t i = 0; i < cells; ++i) differences.add_copy(at[i], e.cells[i]);
  if (differences.any() || !guard_room_q()) return interp::unplanned_word_statement(code, pos, end);
  // planned_if_after reads the operator again: out of line, as every call the road makes.
  if (next < end && !cc::same(at[cells], g.after)) return planned_if_after(g, code, at, pos, end);
  return planned_if_condition<true>(g, code, pos, end);
}

}  // namespace

uint32_t planned_if(const interp::plan::If& g, const Cell& code, const Cell* at, uint32_t pos, uint32_t end) {
  namespace cc = interp::code_cache;
  if (g.shared_values) return planned_if_shared(g, code, at, pos, end);
  const interp::plan::Either& e = g.head;
  const uint32_t next = pos + e.count;
  if (next > end) return interp::unplanned_word_statement(code, pos, end);
  // Every if statement the plan knows has three cells at least.
  if (planned_cells_differ<3, 5>(e, at)) return interp::unplanned_word_statement(code, pos, end);
  const Cell* if_native = planned_value(e, 0);
  if (!if_native || !cc::same(*if_native, e.held[0])) return interp::unplanned_word_statement(code, pos, end);
  if (!guard_room_q()) return interp::unplanned_word_statement(code, pos, end);
  // No operator after the block would take the call's value: a cell after it equal to the plan's copy holds
  // none.
  if (next < end && !cc::same(at[e.count], g.after)) return planned_if_after(g, code, at, pos, end);
  return planned_if_condition(g, code, pos, end);
}

bool plain_if_q(const Cell& callable) {
  return type_of(callable) == TYPE_NATIVE && callable.data1 == if_ && plain_native_q(callable, known_if);
}

uint8_t direct_exit_of(const Cell& value, uint32_t cells) {
  if (type_of(value) != TYPE_NATIVE) return 0;
  const auto native = static_cast<int32_t>(callable::entry(value));
  for (uint32_t i = 0; i < std::size(direct_exits); ++i) {
    if (direct_exits[i].native != native) continue;
    const bool with_value = native == return_;
    if (with_value ? cells < 2 : cells != 1) return 0;
    return callable::boot_made_q(value) ? static_cast<uint8_t>(i + 1) : 0;
  }
  return 0;
}

uint32_t if_statement(const Cell& code, uint32_t pos, uint32_t end, const Cell& word, const Cell& callable) {
  if (type_of(callable) == TYPE_NATIVE)
    if (uint32_t next = exit_guard_statement(code, pos, end, word, callable)) return next;
  return interp::call_statement(code, pos, end, word, callable);
}

uint32_t reduce_statement(const Cell& code, uint32_t pos, uint32_t end, const Cell& word, const Cell& callable) {
  const Cell* at = cells::at(code, pos);
  // An operator after the block takes it as its left operand: the argument is then that operator's value.
  // The room asked covers the call's frame and cells, so stack-overflow happens where it did.
  if (pos + 1 < end && type_of(at[1]) == TYPE_BLOCK && type_of(callable) == TYPE_NATIVE && !interp::tracing() &&
      !(pos + 2 < end && operator_word_q(at[2])) && plain_native_q(callable, known_reduce) &&
      !stack::empty_frames() && stack::room(4, 32)) {
    return interp::reduce_block_statement(code, pos, end, word, callable);
  }
  return interp::call_statement(code, pos, end, word, callable);
}

// operator_word_q with the word's value looked up in line, as the interpreter's peek at a value does: a loop
// statement is mostly followed by another statement headed by a word (`foreach v b [..] none`).
[[gnu::always_inline]] inline bool operator_word_in_line_q(const Cell& c) {
  if (type_of(c) != TYPE_WORD || word::context(c) == no_node || word::index(c) < 0) return false;
  const Cell* value = interp::slot_in_record(context::cell_of(word::context(c)), static_cast<uint32_t>(word::index(c)));
  return value && type_of(*value) == TYPE_OP;
}

uint32_t loop_statement(const Cell& code, uint32_t pos, uint32_t end, const Cell& word, const Cell& callable) {
  // The call by a word walks the argument cache for these (the first argument is quoted): ~250 instructions
  // a loop started, as much as a foreach's ten rounds. Its arguments here are plain cells, checked as it checks
  // them; anything else (a paren or get-word as the loop's word, an argument not plain or of another type, too
  // few cells, an operator after the body, which takes the body as its left operand, too little room) goes to
  // that call, which raises what it raised. The room asked covers the call's frame and cells, so
  // stack-overflow happens where it did.
  if (type_of(callable) == TYPE_NATIVE && pos + 3 < end && !interp::tracing()) {
    const bool each = callable.data1 == foreach;
    const Cell* at = cells::at(code, pos);
    const uint32_t quoted = type_of(at[1]);
    if (type_of(at[3]) == TYPE_BLOCK && (quoted == TYPE_WORD || (each && quoted == TYPE_BLOCK)) &&
        !(pos + 4 < end && operator_word_in_line_q(at[4]))) {
      const Cell* value = interp::plain_cell_value(at[2]);
      if (value && typeset::has(each ? types.series_map : types.count, type_of(*value)) &&
          plain_native_q(callable, each ? known_foreach : known_repeat) && !stack::empty_frames() &&
          stack::room(4, 32))
        return interp::call_statement_with3(code, pos, pos + 4, end, word, callable,
                                            each ? native_foreach : native_repeat, at[1], *value, at[3]);
    }
  }
  return interp::call_statement(code, pos, end, word, callable);
}

bool loop_native_q(const Cell& callable) {
  if (type_of(callable) != TYPE_NATIVE) return false;
  const uint32_t native = callable::entry(callable);
  return (native == foreach || native == repeat) && callable::boot_made_q(callable);
}

bool loop_argument_q(const Cell& callable, const Cell& value) {
  return typeset::has(callable::entry(callable) == foreach ? types.series_map : types.count, type_of(value));
}

uint32_t planned_loop(const interp::plan::Loop& l, const Cell& code, const Cell* at, uint32_t pos, uint32_t end) {
  namespace cc = interp::code_cache;
  const uint32_t next = pos + 4;
  const Cell* callable = cc::slot_at(l.slots[0]);
  if (next > end || !callable) return interp::unplanned_word_statement(code, pos, end);
  cc::Differences differences;
  for (uint32_t i = 0; i < 4; ++i) differences.add_copy(at[i], l.cells[i]);
  differences.add_copy(*callable, l.held);
  if (differences.any()) return interp::unplanned_word_statement(code, pos, end);
  const bool each = callable::entry(*callable) == foreach;
  const Cell* value = &at[2];  // a literal the plan found of a type the loop takes
  if (l.value == interp::plan::Operand::word) {
    value = cc::slot_at(l.slots[1]);
    if (!value || !typeset::has(each ? types.series_map : types.count, type_of(*value)))
      return interp::unplanned_word_statement(code, pos, end);
  }
  // The checks loop_statement makes that the cells compared do not settle: the native's argument cache built,
  // an operator after the body (which would take the body as its left operand), the room the call's frame and
  // cells take.
  if (!plain_native_q(*callable, each ? known_foreach : known_repeat) ||
      (next < end && !cc::same(at[4], l.after) && operator_word_in_line_q(at[4])) || stack::empty_frames() ||
      !stack::room(4, 32))
    return interp::unplanned_word_statement(code, pos, end);
  return interp::call_statement_with3(code, pos, next, end, at[0], *callable, each ? native_foreach : native_repeat,
                                      at[1], *value, at[3]);
}

// --- shared loop steps ----------------------------------------------------------------------------------------------

bool loop_has_more_q(const Cell& series) {
  uint32_t t = type_of(series);
  if (block_like(t) || t == TYPE_MAP) return series::head_index(series) < tail_of(series);
  if (t == TYPE_IMAGE) return image::head(series) < image::pixel_count(series);  // length? ignores the head
  Buffer* b = series::buffer(series);
  uint32_t unit = b->unit() ? b->unit() : 1;
  return static_cast<uint64_t>(b->offset) + static_cast<uint64_t>(series::head_index(series)) * unit < b->tail;
}

namespace {

// Sets the loop word to `value` and steps the series on.
void foreach_set_step(const Cell& value) {
  if (Cell* slot = interp::word_set_slot_in_line(*loop_word()))
    *slot = value;
  else
    word::set(loop_word(), value);  // on the stack: the word keeps the slot index its binding found
  Cell* position = loop_series();
  series::set_head_index(*position, series::head_index(*position) + 1);
}

}  // namespace

bool foreach_next() {
  Cell* series = loop_series();
  if (type_of(*series) == TYPE_MAP) return set_from_map(1);
  if (!loop_has_more_q(*series)) return false;
  foreach_set_step(block_like(type_of(*series)) ? cells::get(*series, series::head_index(*series)) : picked(series, 0));
  return true;
}

// foreach_next for a block-like series, whose type the loop's own copy keeps for the whole loop.
bool foreach_next_cell() {
  const Cell& series = *loop_series();
  const uint32_t at = series::head_index(series);
  if (at >= tail_of(series)) return false;
  foreach_set_step(cells::get(series, at));
  return true;
}

bool foreach_next_block(uint32_t n) {
  Cell* series = loop_series();
  if (type_of(*series) == TYPE_MAP) return set_from_map(n);
  if (n == 0 || !loop_has_more_q(*series)) return false;
  Cell* words = loop_word();
  bool block = block_like(type_of(*series));
  if (block) {
    for (uint32_t i = 0; i < n; ++i) {
      Cell w = cells::get(*words, series::head_index(*words) + i);
      if (!word_kind(type_of(w))) invalid_arg(w);
    }
  }
  for (uint32_t i = 0; i < n; ++i) {
    Cell w = cells::get(*words, series::head_index(*words) + i);
    Cell value;
    if (block) {
      uint32_t at = series::head_index(*series) + i;
      value = at < tail_of(*series) ? cells::get(*series, at) : cell::none();
    } else {
      value = picked(series, static_cast<int32_t>(i));
    }
    set_word(w, value);
  }
  series::set_head_index(*series, series::head_index(*series) + n);
  return true;
}

void remove_each_step(uint32_t n) {
  if (!logic::truthy(*stack::arguments())) return;
  Cell* saved_top = stack::top;
  Cell* series = stack::push(*loop_series());
  series::set_head_index(*series, series::head_index(*series) > n ? series::head_index(*series) - n : 0);
  Cell* part = n == 1 ? nullptr : stack::push(cell::integer(static_cast<int32_t>(n)));
  Cell after = *actions::remove_direct(series, part, nullptr);
  *loop_series() = after;
  stack::top = saved_top;
}

bool forall_next_q(bool advance) {
  Cell* word = loop_word();
  Cell* value = word::get_slot(word);
  if (advance) {
    const Cell& start = *loop_series();
    if (!forall_series_q(type_of(*value)) || series::node(*value) != series::node(start))
      fire(err::script_bad_loop_series, {*value});
    series::set_head_index(*value, series::head_index(*value) + 1);
  }
  return !loop_has_more_q(*word::get_slot(word));
}

void forall_end() { word::set(loop_word(), *loop_series()); }

void float_to_integer_cell(Cell* cell) {
  double v = float_::get(cell);
  int32_t n = std::isnan(v) || v >= 2147483648.0 || v <= -2147483649.0 ? INT32_MIN : static_cast<int32_t>(v);
  *cell = cell::integer(n);
}

void coerce_integer_arg(Cell* cell) {
  if (type_of(*cell) == TYPE_FLOAT) float_to_integer_cell(cell);
}

void loop_store_length() {
  Cell words = *loop_word();
  uint32_t n = 1;
  if (type_of(words) == TYPE_BLOCK) n = tail_of(words) > series::head_index(words) ? tail_of(words) - series::head_index(words) : 0;
  *loop_count() = cell::integer(static_cast<int32_t>(n));
}

void init_control() {
  make_typesets();
  forall_word = root_word("forall");
  word_word = root_word("word");
  for (size_t i = 0; i < std::size(direct_exits); ++i) exit_symbols[i] = symbol::make(direct_exits[i].name);
  static bool marked = false;
  if (!marked) {
    collector::add_marker(mark_pending);
    marked = true;
  }
  set_entry(if_, native_if);
  set_entry(unless, native_unless);
  set_entry(either, native_either);
  set_entry(any, native_any);
  set_entry(all, native_all);
  set_entry(while_, native_while);
  set_entry(until, native_until);
  set_entry(loop, native_loop);
  set_entry(repeat, native_repeat);
  set_entry(forever, native_forever);
  set_entry(foreach, native_foreach);
  set_entry(forall, native_forall);
  set_entry(remove_each, native_remove_each);
  set_entry(switch_, native_switch);
  set_entry(case_, native_case);
  set_entry(try_, native_try);
  set_entry(break_, native_break);
  set_entry(continue_, native_continue);
  set_entry(exit, native_exit);
  set_entry(return_, native_return);
  set_entry(throw_, native_throw);
  set_entry(catch_, native_catch);
  error::init_catalog();
}

}  // namespace kiv::natives
