#pragma once
// The statement loop of a block's activation and the run of a function's body, in line for the call roads that
// run them most (natives_control.cpp and the interpreter's call by a word): their call would cost the call
// itself more than the rest of a one-statement body's entry.

#include <cstdint>

#include "core/cell.h"
#include "core/cell_access.h"
#include "core/cells.h"
#include "core/collector.h"
#include "core/context.h"
#include "core/stack.h"
#include "eval/interpreter.h"
#include "eval/natives_control.h"
#include "eval/statement_plan.h"
#include "runtime/throw.h"

namespace kiv::natives {

// Takes a pending exit at its function (natives_control.cpp's take_pending, out of line).
void take_pending_exit();

// The statements of an activated block from `pos` to `end`, each current in `state.code` while it runs, stopping
// after one that left an exit pending; an empty block gives unset. Inlined: it is every body's and block's loop.
// each_expression's loop, but a statement that reached the end stops it without reading the tail again: the
// tail only ever lowers the end, and nothing here wants the tail itself.
// What the statement loop does between two statements: false when the one that ended at `next` was the last
// (the end reached, an exit pending, or the tail lowered below it); else the stack is reset for the next one.
[[gnu::always_inline]] inline bool next_statement_q(const Cell& code, uint32_t next, uint32_t& end) {
  if (next >= end || pending_exit) return false;
  // The end is tested again only when the tail lowered it: a statement's test then costs what it did.
  const uint32_t now = cells::tail_of(code);
  if (now < end) [[unlikely]] {
    end = now;
    if (next >= end) return false;
  }
  stack::reset();
  return true;
}

// The roads a kept statement takes (interp::FirstStatement::Road), by its entry; an either's is
// planned_either_of itself.
inline uint32_t if_road(const void* entry, const Cell& code, const Cell* at, uint32_t pos, uint32_t end) {
  return planned_if(*static_cast<const interp::plan::If*>(entry), code, at, pos, end);
}
inline uint32_t loop_road(const void* entry, const Cell& code, const Cell* at, uint32_t pos, uint32_t end) {
  return planned_loop(*static_cast<const interp::plan::Loop*>(entry), code, at, pos, end);
}
inline uint32_t unplanned_road(const void*, const Cell& code, const Cell*, uint32_t pos, uint32_t end) {
  return interp::unplanned_word_statement(code, pos, end);
}

// eval_word_statement for the first statement of a function's body (at `pos`, its cells at `at`), the plan's
// entry and its road taken from `first` (found again when not current). Each road compares the live cells with
// its entry's copies: a body changed since takes the statement's own.
[[gnu::always_inline]] inline uint32_t first_word_statement(interp::FirstStatement& first, const Cell& code,
                                                            const Cell* at, uint32_t pos, uint32_t end) {
  if (first.cycle != collector::stats().cycles) [[unlikely]]
    return interp::find_first_statement(first, code, pos, end);
  return first.road(first.entry, code, at, pos, end);
}

// eval_statement for the second statement of a function's body (at `pos`), a word-headed one taking the plan's
// entry kept in `second` when it was found for the same place (the first statement's length may change).
[[gnu::always_inline]] inline uint32_t second_statement(interp::FirstStatement& second, const Cell& code,
                                                        uint32_t pos, uint32_t end, interp::TraceState& state) {
  const Cell* const at = cells::at(code, pos);
  if (state.tracing || type_of(*at) != TYPE_WORD) return interp::eval_statement(code, pos, end);
  if (second.pos != pos) [[unlikely]] {
    second.pos = pos;
    return interp::find_first_statement(second, code, pos, end);
  }
  return first_word_statement(second, code, at, pos, end);
}

// `first_read`: the caller knows no tracer watches, starts at the code's head (`pos`) and has read the type of
// the first statement's head, `first_type`, so that statement is dispatched at once; with `first` (a function's
// call record keeps it), a word-headed one takes the plan's entry found there (its cells at `first_at`), and the
// second statement the one in `second`.
template <bool first_read = false>
[[gnu::always_inline]] inline void run_statements(const Cell& code, uint32_t pos, uint32_t end,
                                                  interp::TraceState& state, uint32_t first_type = 0,
                                                  interp::FirstStatement* first = nullptr,
                                                  const Cell* first_at = nullptr,
                                                  interp::FirstStatement* second = nullptr) {
  if (pos >= end) {
    stack::set_last_result(cell::unset());
    return;
  }
  if constexpr (first_read) {
    // At the code's head: the copy holds the position already.
    state.code = code;
    // A word first (either, if, a call) is the commonest body: dispatched at once; any other first statement
    // takes eval_statement's road.
    if (first_type != TYPE_WORD) {
      pos = interp::eval_statement(code, pos, end);
    } else if (first) {
      pos = first_word_statement(*first, code, first_at, pos, end);
      // The second statement's entry is kept only behind a word-headed first one: after any other, the test
      // would cost the body more than it saves.
      if (second) {
        if (!next_statement_q(code, pos, end)) return;
        state.code = code;
        series::set_head_index(state.code, pos);
        pos = second_statement(*second, code, pos, end, state);
      }
    } else {
      pos = interp::eval_word_statement(code, pos, end);
    }
    if (!next_statement_q(code, pos, end)) return;
  }
  for (;;) {
    state.code = code;
    series::set_head_index(state.code, pos);
    pos = interp::eval_statement(code, pos, end);
    if (!next_statement_q(code, pos, end)) return;
  }
}

// stack::Lift for a function's frame, which sets the in-function flag with the lift's own and clears both
// with one store each: the same room test, error and frame count.
class FunctionLift {
 public:
  // `in_room`: the caller made sure of the room when it marked the frame (two frames left then).
  explicit FunctionLift(stack::CallFrame* f, bool in_room = false) : frame_(f) {
    if (!in_room && stack::frame_top >= stack::frame_end) stack::overflow();
    --stack::frame_end;
    f->header |= stack::flag_lifted | stack::flag_in_function | stack::flag_code_saved;
  }
  ~FunctionLift() { stack::give_back_lift(); }
  void ended() { frame_->header &= ~(stack::flag_lifted | stack::flag_in_function); }
  FunctionLift(const FunctionLift&) = delete;
  FunctionLift& operator=(const FunctionLift&) = delete;

 private:
  stack::CallFrame* frame_;
};

// The context's values reference put back and the tracing flag cleared, once a body has run however it ended.
[[gnu::always_inline]] inline void finish_body(Node ctx, uint32_t saved_values, interp::TraceState& state) {
  context::set_values_reference(ctx, saved_values);
  state.tracing = false;
}

// The body's result, or a thrown return's value (base_of in core/stack.cpp gives the lifted base), left at the
// lifted base for the caller to copy once, where it wants it; the function's base `base` current again.
[[gnu::always_inline]] inline Cell* leave_body(Cell* base) {
  Cell* result = stack::arguments();
  stack::arguments_ = base;
  stack::keep();
  return result;
}

// run_function's body (natives_control.h), in line. `caller_pops`: the caller pops the frame and sets the top
// as soon as the body has run, so a body that ran to its end leaves the lifted base and the top as they are.
// Plain functions rather than lambdas over references: the compiler then builds no closure for the handlers.
// `untraced`: the caller has just tested that no tracer watches, so the body's first statement is dispatched
// without testing it again. `in_room`: the frame was marked with the room for its lift (FunctionLift).
// `first`, `second`: the call record's entries of the body's first two statements (run_statements).
// `own_frame`: where the function's frame is given back, for a caller that pops it without reading the top.
// `known_base`: the function's base, for a caller that knows it (the cell after the callable's slot): it is then
// not read, nor kept for an error's way, where the slot is kept anyway. `known_frame`: the function's frame, for
// a caller that marked it and kept it (the innermost again once the arguments' calls have popped theirs): the
// frame stack's top is then not read again.
template <bool caller_pops = false, bool untraced = false, bool in_room = false>
[[gnu::always_inline]] inline Cell* run_function_here(Node ctx, const Cell* body,
                                                      interp::FirstStatement* first = nullptr,
                                                      interp::FirstStatement* second = nullptr,
                                                      stack::CallFrame** own_frame = nullptr,
                                                      Cell* known_base = nullptr,
                                                      stack::CallFrame* known_frame = nullptr) {
  interp::TraceState& state = interp::trace_state();
  Cell* base = known_base ? known_base : stack::arguments();
  KIV_ASSERT(base == stack::arguments());
  stack::CallFrame* frame = known_frame ? known_frame : stack::frame_top - 1;
  KIV_ASSERT(frame == stack::frame_top - 1);
  // The context's values reference is read where it is set, and kept in the frame to restore from here on (its
  // mark may have left it unread: stack::values_unread).
  Cell* record = context::cell_of(ctx);
  const uint32_t saved_values = context::record_values_reference(record);
  frame->saved_values = saved_values;
  context::set_record_values_reference(record, context::stack_reference(stack::position(base)));
  // The in-function flag is set with the lift and cleared with it: nothing between reads it.
  // The caller's expression, current again once the call ends however it ends (a thrown return skips the
  // body's own restore), kept beside the frame, which a return lands on, and which the collector marks from the
  // lift on (flag_code_saved, set with it; nothing allocates before): an error may leave state.code elsewhere
  // while this waits.
  stack::saved_code(frame) = state.code;
  // The body runs in the function's frame lifted above its arguments and locals, where an anonymous frame of
  // its own would have its base.
  try {
    const Cell& code = *body;
    // The body's buffer looked up once for its end and its first statement's type, before the lift's stores.
    memory::Buffer* const cells = series::buffer(code);
    uint32_t end = cells->used() / sizeof(Cell);
    const uint32_t head = series::head_index(code);
    uint32_t pos = end;
    uint32_t first_type = 0;
    if (head < end) [[likely]] {
      pos = head;
      if (untraced) first_type = type_of(cells->head_cell()[pos]);
    }
    FunctionLift lifted(frame, in_room);
    stack::arguments_ = stack::top;
    run_statements<untraced>(code, pos, end, state, first_type, first, cells->head_cell() + pos, second);
    // A frame its caller pops at once keeps its flags: nothing reads a popped record's, and the next mark
    // writes the whole record.
    if constexpr (!caller_pops) lifted.ended();
  } catch (const sys::SystemThrow& t) {
    stack::clear_in_func_flag(frame);
    // Not read back from the frame: an error has popped it, and the handlers that ran before this one (a traced
    // do's error event calls its tracer) may have pushed frames over its record.
    finish_body(ctx, saved_values, state);
    if (t.code != sys::code_return && t.code != sys::code_exit) throw;
    state.code = stack::saved_code(frame);
    sys::set_thrown_code(0);
    frame->header &= ~stack::flag_lifted;  // the return ended the body, and the function's frame goes on
    if (own_frame) *own_frame = frame;
    return leave_body(base);
  } catch (...) {
    state.tracing = false;
    throw;
  }
  state.code = stack::saved_code(frame);
  // The context and the reference to restore are read back from the frame, which names them however the body
  // ended (an error's unwinding leaves the records it popped as they were: back-traces read them), rather than
  // kept across the body.
  const Node own_ctx = frame->function_context;
  const uint32_t own_saved_values = frame->saved_values;
  if (pending_exit) take_pending_exit();
  finish_body(own_ctx, own_saved_values, state);
  if (own_frame) *own_frame = frame;
  if constexpr (caller_pops) return stack::arguments();
  return leave_body(base);
}

}  // namespace kiv::natives
