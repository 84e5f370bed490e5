/*
 * Keeps the value stack and the call-frame stack consistent while calls begin, end or are
 * abandoned. Marking a frame stores the caller's base as an index and makes the current top the
 * new base; the unwind functions reverse this and differ in where they leave the top and the
 * result. Break, return and throw first search the frames for a receiver, then cut both stacks
 * back to it, place the result at its base and raise a C++ exception through sys::throw_. All of
 * them share the global pointers, so a base must be worked out before the frame top moves.
 */
#include "core/stack.h"

#include <cstring>

#include "core/collector.h"
#include "core/context.h"
#include "core/cycles.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/word.h"
#include "runtime/heap.h"
#include "runtime/throw.h"

namespace kiv::stack {

Cell* bottom = nullptr;
Cell* top = nullptr;
Cell* data_end = nullptr;
Cell* arguments_ = nullptr;
CallFrame* frame_bottom = nullptr;
CallFrame* frame_top = nullptr;
CallFrame* frame_end = nullptr;
// Where get_call_frame starts its search, exclusive; throw_code records it and a null means the
// current frame top.
CallFrame* throw_frame = nullptr;

namespace {

Symbols the_symbols;

}  // namespace

void overflow() {
  // Lowering the top leaves a few cells free for raising the error. With only 3 live cells the top
  // stops at the bottom.
  top = top - 5 < bottom ? bottom : top - 5;
  cycles::reset();
  fire(err::internal_stack_overflow);
}

namespace {

void restore_values(const CallFrame& f) {
  // A frame still holding values_unread never started its body, so the context's reference was not
  // replaced and must stay as it is.
  if (f.function_context != no_node && f.saved_values != values_unread)
    context::set_values_reference(f.function_context, f.saved_values);
}

bool anonymous(Symbol symbol) {
  return symbol == the_symbols.anon || symbol == the_symbols.body;
}

struct Saved {
  Cell* arguments;
  Cell* top;
  CallFrame* frame_top;
  void restore() const {
    arguments_ = arguments;
    stack::top = top;
    stack::frame_top = frame_top;
  }
};

Saved save() { return Saved{arguments_, top, frame_top}; }

}  // namespace

Symbols& symbols() { return the_symbols; }

void init() {
  // The buffers are allocated on the first call only. A later call keeps them and just resets the
  // pointers, which empties both stacks.
  if (!bottom) {
    // The fixed buffers come from the system heap: they never move.
    Node data = memory::alloc_fixed_series(data_cells, sizeof(Cell));
    // The frames, then the same room again for the callers' codes that function frames keep (saved_code).
    Node frames = memory::alloc_fixed_series(2 * frame_records * sizeof(CallFrame) / sizeof(Cell) + 1, sizeof(Cell));
    collector::set_stack_nodes(data, frames);
    bottom = memory::buffer_of(data)->head_cell();
    data_end = bottom + data_cells;
    frame_bottom = reinterpret_cast<CallFrame*>(memory::buffer_of(frames)->head());
  }
  arguments_ = top = bottom;
  frame_top = frame_bottom;
  frame_end = frame_bottom + frame_records;
  throw_frame = nullptr;
}


Cell* mark_func(const Cell* word, Node function_context) {
  return mark(word, header_func, function_context,
              function_context != no_node ? context::values_reference(function_context) : 0);
}

Cell* mark_func_body(const Cell* word, Node function_context) {
  // This must come before mark, which moves arguments_. With the base at cell 40 and the top at
  // 43, the context refers to its values at 40, while the new frame saves 40 and gets base 43.
  context::set_values_reference(function_context, context::stack_reference(position(arguments_)));
  return mark(word, header_func_body);
}

namespace {

// Pops the innermost frame; answers the callee base it had.
Cell* pop_frame(bool restore_kind1_only, bool restore) {
  Cell* callee = arguments_;
  if (frame_top == frame_bottom) return callee;  // nothing to pop: never read below the stack
  --frame_top;
  const CallFrame& f = *frame_top;
  // The popped record is still readable because only frame_top has moved. Callers passing false
  // for the first flag restore the context whatever the frame's kind.
  if (restore && (!restore_kind1_only || kind_of(f) == kind_function)) restore_values(f);
  if (frame_top == frame_bottom) {
    arguments_ = bottom;
  } else {
    arguments_ = at_position(f.saved_base);
  }
  return callee;
}

}  // namespace

void unwind_function_frame() {
  Cell* callee = pop_frame(true, true);
  top = frame_top == frame_bottom ? bottom : callee;
}

void unwind_pop() {
  pop_frame(true, true);
  if (top > bottom) --top;
}

// The callee's base cell stays live as the result, and everything above it is dropped.
void unwind_func() { top = pop_frame(false, true) + 1; }

void unwind_func_reset() {
  pop_frame(false, true);
  top = arguments_;
}

void unwind_func_copy() {
  Cell* callee = pop_frame(false, true);
  top = callee + 1;
  if (arguments_ != callee) copy_cell(callee, arguments_);
}

namespace {

// Pops frames down to the nearest one of `kind` (or try/all, or the bottom frame), which stays on the
// stack; answers that frame's own base.
Cell* unwind_to_found(uint32_t kind, bool keep) {
  CallFrame* entry = frame_top;
  Cell* entry_arguments = arguments_;
  // A frame's own base is saved in the record above it, so this trails the walk by one frame. With
  // bases 10, 20 and 30, it starts at 30 and becomes 20 once the innermost frame is passed over.
  Cell* own_base = arguments_;
  CallFrame* found = nullptr;
  while (frame_top > frame_bottom) {
    CallFrame* f = --frame_top;
    if (kind_of(*f) == kind_function) restore_values(*f);
    found = f;
    uint32_t k = kind_of(*f);
    if (k == kind || k == kind_try_all) break;
    own_base = at_position(f->saved_base);
  }
  if (!found) {
    arguments_ = top = bottom;
    return bottom;
  }
  // The innermost frame is itself the one wanted, so its base is already current.
  if (keep && found + 1 == entry) {
    top = arguments_ + 1;
  } else if (!keep && found == frame_bottom) {
    arguments_ = top = bottom;
  } else {
    // The cell at the entry base holds the result and stays live, even though the base moves down
    // to the found frame or its caller.
    top = entry_arguments + 1;
    arguments_ = keep ? own_base : at_position(found->saved_base);
  }
  // The found record stays even when `keep` is false; that flag only chooses the base. A caller
  // that wants the frame gone must drop it, as throw_error does.
  frame_top = found + 1;
  return own_base;
}

}  // namespace

void unwind_to(uint32_t kind, bool keep) { unwind_to_found(kind, keep); }

void unwind_to_copy(uint32_t kind) {
  Cell* callee = arguments_;
  // The callee base is read beforehand because this call changes arguments_. The result then goes
  // to the found frame's own base, overriding the base and top set by the call.
  Cell* base = unwind_to_found(kind, false);
  copy_cell(callee, base);
  arguments_ = top = base;
}


// Comparing counts first avoids forming a pointer below the buffer: popping 5 of 3 cells just
// empties the stack.
void pop(uint32_t n) { top = static_cast<uint32_t>(top - bottom) < n ? bottom : top - n; }

void pop_under() {
  if (top - bottom < 2) return;
  copy_cell(top - 1, top - 2);
  --top;
}

Cell* set_last(const Cell& value) {
  *arguments_ = value;
  return arguments_;
}


void keep_error() {
  // An error on top replaces the result at the base; otherwise the base cell is kept unchanged.
  if (top > bottom && type_of(top[-1]) == TYPE_ERROR) copy_cell(top - 1, arguments_);
  top = arguments_ + 1;
}

Cell* get_top() { return top == bottom ? bottom : top - 1; }

uint32_t top_type() { return type_of(*get_top()); }

bool top_function_q() {
  uint32_t t = top_type();
  return t == TYPE_FUNCTION || t == TYPE_ROUTINE;
}

void set_call_top(CallFrame* position) { frame_top = position; }

void set_in_func_flag_to(bool on) {
  CallFrame& f = *top_frame();
  f.header = on ? (f.header | flag_in_function) : (f.header & ~flag_in_function);
}

CallFrame* set_in_func_flag() {
  // This is the frame beneath the innermost one. A null answer means no flag was set here, so the
  // caller has none to clear.
  CallFrame* f = frame_top - 2;
  if (f < frame_bottom) return nullptr;
  if (f->header & flag_in_function) return nullptr;
  f->header |= flag_in_function;
  return f;
}


void set_interpreted_flag() { top_frame()->header |= flag_interpreted; }

bool eval_q(CallFrame* from, bool only_next) {
  // The search begins below `from`, which is not tested itself.
  CallFrame* f = (from ? from : frame_top) - 1;
  for (; f >= frame_bottom; --f) {
    if (f->header & flag_interpreted) return true;
    if (only_next) return false;
  }
  return false;
}

CallFrame* get_call_frame() {
  // A recorded throw frame above the current top is ignored. It serves one call only, so the next
  // search starts from the top again.
  CallFrame* start = throw_frame && throw_frame <= frame_top ? throw_frame : frame_top;
  throw_frame = nullptr;
  for (CallFrame* f = start - 1; f >= frame_bottom; --f)
    if (!anonymous(f->symbol)) return f;
  return nullptr;
}

void throw_error(const Cell& error) {
  Cell err = error;
  bool uncaught = empty_frames();
  if (!uncaught) {
    error::record_where(err);
    // The depth must be taken before unwinding removes the frames it counts.
    error::record_stack_position(err, depth());
    Cell* saved_top = top;
    unwind_to(kind_try, false);
    CallFrame* found = --frame_top;  // the try frame goes too
    // Unwinding lowered the top; putting it back makes the error land above the cells that were
    // live when it was raised.
    top = saved_top;
    uint32_t k = kind_of(*found);
    // The unwind also stops at the bottom frame when it finds no try, so the kind tells a real
    // catcher from the end of the stack.
    uncaught = frame_top == frame_bottom && k != kind_try && k != kind_try_all;
  }
  if (uncaught) error::report_uncaught(err);
  push(err);
  sys::throw_(sys::code_error);
  __builtin_unreachable();
}

namespace {

// Walks down from below the innermost frame to a target; a try/all frame on the way is an error.
CallFrame* find_target(bool (*is_target)(const CallFrame&), err::Id error_id, const Cell* arg) {
  Saved saved = save();
  // The innermost frame belongs to the exit in progress and is never a target, yet a try/all there
  // still blocks the exit.
  CallFrame* own = frame_top - 1;
  if (own >= frame_bottom && kind_of(*own) == kind_try_all) {
    fire_throw(error_id, arg);
  }
  for (CallFrame* f = own - 1; f >= frame_bottom; --f) {
    // The target test comes first, so a try/all frame that carries the wanted flag receives the
    // exit.
    if (is_target(*f)) return f;
    if (kind_of(*f) == kind_try_all) {
      saved.restore();
      fire_throw(error_id, arg);
    }
  }
  saved.restore();
  fire_throw(error_id, arg);
}

Cell* base_of(CallFrame* f) {
  // A frame's own base is the saved base of the frame above it, or the current base for the innermost.
  return f + 1 < frame_top ? at_position((f + 1)->saved_base) : arguments_;
}

}  // namespace

void throw_break(bool has_value, bool continue_) {
  // Copied first because the stacks are about to be cut back and the target's base overwritten.
  Cell value = *arguments_;
  CallFrame* target = find_target([](const CallFrame& f) { return kind_of(f) == kind_loop; },
                                  continue_ ? err::throw_continue : err::throw_break, nullptr);
  // Must precede the change of frame_top: base_of would then take the target for the innermost
  // frame and answer the current base.
  Cell* base = base_of(target);
  frame_top = target + 1;
  arguments_ = base;
  top = base;
  *arguments_ = has_value && !continue_ ? value : cell::unset();
  sys::throw_(continue_ ? sys::code_continue : sys::code_break);
  __builtin_unreachable();
}

void throw_return(bool return_) {
  Cell value = *arguments_;
  // The receiver is chosen by flag and not by kind, so it need not be a function frame.
  CallFrame* target = find_target([](const CallFrame& f) { return (f.header & flag_in_function) != 0; }, err::throw_return, nullptr);
  Cell* base = base_of(target);
  frame_top = target + 1;
  arguments_ = base;
  top = base;
  *arguments_ = return_ ? value : cell::unset();
  sys::throw_(return_ ? sys::code_return : sys::code_exit);
  __builtin_unreachable();
}

void throw_code(uint32_t code) {
  if (!throw_frame) throw_frame = frame_top - 1;  // the throw native's own record
  Cell value = *arguments_;
  // The name is optional: with only the value below the top, unset stands in for it. The catch
  // frame receives the value at its base and the name one cell above.
  Cell name = arguments_ + 1 < top ? arguments_[1] : cell::unset();
  CallFrame* target = find_target([](const CallFrame& f) { return kind_of(f) == kind_catch; }, err::throw_throw, &value);
  Cell* base = base_of(target);
  frame_top = target + 1;
  arguments_ = base;
  top = base;
  push(value);
  push(name);
  sys::throw_(code);
  __builtin_unreachable();
}

void mark_frames() {
  for (CallFrame* f = frame_bottom; f < frame_top; ++f) {
    if (f->word_context != no_node) {
      // Frames named by `self` hold a block node in word_context. The second test keeps unnamed
      // frames from matching while `self` has no symbol yet.
      if (f->symbol == the_symbols.self && the_symbols.self != no_symbol)
        collector::mark_block_node(f->word_context);
      else
        collector::mark_context(f->word_context);
    }
    // Without the flag this place may hold leftovers from an earlier frame, so it is not marked.
    if (f->header & flag_code_saved) collector::mark_cell(saved_code(f));
    if (f->function_context != no_node) {
      collector::mark_context(f->function_context);
      if (f->saved_values && f->saved_values != values_unread && !context::values_on_stack(f->function_context))
        collector::mark_block_node_word(f->saved_values);
    }
  }
}

}  // namespace kiv::stack
