#pragma once
// The value stack and the call-frame stack.
//
// Both live in fixed buffers on the system heap that never move, so positions into them stay valid across
// collections. Every call marks a frame: the frame records the caller's arguments base; the cell at the
// current base (`arguments()`) is argument 0 and the frame's result slot. Non-local exits search the frames
// for their target, leave the stacks as the receiver expects and throw (runtime/throw.h).
//
// Frame kinds (header bits 24-27): 1 function, 2 native/action/function body, 4 try, 5 try/all, 6 catch,
// 7 interpreted block evaluation, 8 loop, 9 other. Bit 28: return and exit land here. Bit 29: lifted (below).
// Bit 30: a function frame whose body runs, its caller's code kept beside it (saved_code). Bit 31: interpreted.
// The naming word's symbol id is kept whole in its own field.

#include <cstdint>

#include "core/assert.h"
#include "core/cell.h"

namespace kiv::stack {

enum : uint32_t {
  kind_shift = 24,
  kind_mask = 0x0F000000,
  flag_in_function = 0x10000000,
  flag_lifted = 0x20000000,
  flag_code_saved = 0x40000000,
  flag_interpreted = 0x80000000,
  header_func = 0x01000000,
  header_interp_func = 0x81000000,
  header_native = 0x02000000,
  header_interp_native = 0x82000000,
  header_func_body = 0x12000000,
  header_try = 0x04000000,
  header_try_all = 0x05000000,
  header_catch = 0x06000000,
  header_interp_eval = 0x87000000,
  header_loop = 0x08000000,
  header_9 = 0x09000000,
};

enum Kind : uint32_t { kind_function = 1, kind_native = 2, kind_try = 4, kind_try_all = 5, kind_catch = 6, kind_eval = 7, kind_loop = 8 };

constexpr uint32_t data_cells = 20000;
constexpr uint32_t frame_records = 12000;

struct CallFrame {
  uint32_t header;        // kind and flags
  Symbol symbol;          // symbol id of the naming word
  uint32_t saved_base;    // the caller's arguments base, a cell index from the bottom
  Node word_context;      // context of the naming word
  Node function_context;  // function frames: the called function's context, else 0
  uint32_t saved_values;  // that context's values reference when the frame was marked; block evaluations of the
                          // control natives (kind 7): their registration (eval/natives_control.cpp)
};

inline uint32_t kind_of(const CallFrame& f) { return (f.header & kind_mask) >> kind_shift; }

// The place beside frame `f` where a function's body keeps its caller's code while it runs (flag_code_saved):
// a record's room at a fixed distance past the frame stack's end, found from the frame with no look-up, and
// left as it is by the frames above `f` (each has its own).
inline Cell& saved_code(CallFrame* f) {
  return *reinterpret_cast<Cell*>(reinterpret_cast<char*>(f) + frame_records * sizeof(CallFrame));
}

// A function frame's `saved_values` before its body starts, for a mark that did not read the context's values
// reference: the body's start reads it, and until then nothing is to be restored (every call run meanwhile puts
// it back). No values reference takes this value.
constexpr uint32_t values_unread = 0xFFFFFFFF;

// Pointers of the two stacks; cells below `top` are live.
extern Cell* bottom;
extern Cell* top;
extern Cell* data_end;
extern Cell* arguments_;
extern CallFrame* frame_bottom;
extern CallFrame* frame_top;
extern CallFrame* frame_end;
extern CallFrame* throw_frame;

// Symbols that name anonymous frames, set once the symbol table exists.
struct Symbols {
  Symbol body{}, anon{}, not_found{}, self{};
};
Symbols& symbols();

void init();
inline Cell* arguments() { return arguments_; }

// Raises internal stack-overflow after lowering the top by five cells (the frame or value is not added).
[[noreturn]] void overflow();

// mark_symbol for a caller that has made sure a frame is left (frames_left() > 0). A function frame's context
// and its values reference to restore come in the same store.
inline Cell* mark_symbol_in_room(Symbol symbol, Node context, uint32_t header, Node function_context = no_node,
                                 uint32_t saved_values = 0) {
  // The pointers read before the record is written: a store through a CallFrame* could otherwise be taken to
  // change them, and each read again.
  CallFrame* const frame = frame_top;
  Cell* const base = top;
  *frame = CallFrame{header, symbol, static_cast<uint32_t>(arguments_ - bottom), context, function_context, saved_values};
  frame_top = frame + 1;
  arguments_ = base;
  return base;
}
// Marks a frame named by a symbol of a context: the frame records the caller's base; the new base is the top.
inline Cell* mark_symbol(Symbol symbol, Node context, uint32_t header, Node function_context = no_node,
                         uint32_t saved_values = 0) {
  if (frame_top >= frame_end) overflow();
  return mark_symbol_in_room(symbol, context, header, function_context, saved_values);
}
// A word cell names a frame: {header, context, symbol, index}.
inline Cell* mark(const Cell* word, uint32_t header, Node function_context = no_node, uint32_t saved_values = 0) {
  return mark_symbol(symbol_from(word->data2), node_from(word->data1), header, function_context, saved_values);
}
inline Cell* mark_in_room(const Cell* word, uint32_t header) {
  return mark_symbol_in_room(symbol_from(word->data2), node_from(word->data1), header);
}

inline Cell* reset() {
  top = arguments_;
  return arguments_;
}
inline Cell* keep() {
  top = arguments_ + 1;
  return arguments_;
}
// Reserves the cell at the top; the last cell of the buffer is never used.
inline Cell* push_slot() {
  if (top + 1 >= data_end) overflow();
  return top++;
}
// Reserves `n` cells at the top at once (the caller fills them before anything can look): the same room test
// and error as `n` push_slot calls, made once.
inline Cell* push_slots(uint32_t n) {
  Cell* first = top;
  if (first + n >= data_end) overflow();
  top = first + n;
  return first;
}
inline Cell* push(const Cell& value) {
  Cell* slot = push_slot();
  *slot = value;
  return slot;
}
inline Cell* set_last_result(const Cell& value) {
  top = arguments_ + 1;
  *arguments_ = value;
  return arguments_;
}
inline uint32_t position(const Cell* c) { return static_cast<uint32_t>(c - bottom); }
inline Cell* at_position(uint32_t p) { return bottom + p; }
inline bool empty_frames() { return frame_top == frame_bottom; }
inline CallFrame* top_frame() {
  KIV_ASSERT(frame_top > frame_bottom);
  return frame_top - 1;
}

Cell* mark_func(const Cell* word, Node function_context);
Cell* mark_func_body(const Cell* word, Node function_context);
inline Cell* mark_native(const Cell* w) { return mark(w, header_native); }
inline Cell* mark_try(const Cell* w) { return mark(w, header_try); }
inline Cell* mark_try_all(const Cell* w) { return mark(w, header_try_all); }
inline Cell* mark_catch(const Cell* w) { return mark(w, header_catch); }
inline Cell* mark_interp_eval(const Cell* w) { return mark(w, header_interp_eval); }
inline Cell* mark_loop(const Cell* w) { return mark(w, header_loop); }
inline Cell* mark_interp_native(const Cell* w) { return mark(w, header_interp_native); }
inline Cell* mark_interp_func(const Cell* w) { return mark(w, header_interp_func); }
inline Cell* mark_9(const Cell* w) { return mark(w, header_9); }

// Pops the innermost frame without restoring a function context; answers the callee base it had. Every pop
// but those of function frames on the way out of a call takes this inline path.
// pop_marked_frame is the same for a caller that marked that frame itself, so one is there to pop.
inline Cell* pop_marked_frame() {
  Cell* callee = arguments_;
  --frame_top;
  arguments_ = frame_top == frame_bottom ? bottom : bottom + frame_top->saved_base;
  return callee;
}
// The same for a caller that kept the base it had when it marked that frame, `caller_base` (the base its record
// keeps), and holds the frame, `frame` (the innermost): neither the record nor the top is read again.
inline void pop_marked_frame_at(CallFrame* frame, Cell* caller_base) {
  frame_top = frame;
  arguments_ = frame == frame_bottom ? bottom : caller_base;
}
inline void pop_marked_frame_to(Cell* caller_base) { pop_marked_frame_at(frame_top - 1, caller_base); }
// The same for `n` frames a caller marked itself over a frame of its own, whose base it kept: `base`.
inline void pop_marked_frames(uint32_t n, Cell* base) {
  frame_top -= n;
  arguments_ = base;
}
inline Cell* pop_plain_frame() {
  if (frame_top == frame_bottom) return arguments_;  // nothing to pop: never read below the stack
  return pop_marked_frame();
}
void unwind_function_frame();
inline void unwind() {
  if (frame_top != frame_bottom && kind_of(frame_top[-1]) == kind_function) return unwind_function_frame();
  Cell* callee = pop_plain_frame();
  top = frame_top == frame_bottom ? bottom : callee;
}
void unwind_pop();
inline void unwind_last() { top = pop_plain_frame() + 1; }
void unwind_func();
void unwind_func_reset();
inline void unwind_reset() {
  pop_plain_frame();
  top = arguments_;
}
void unwind_func_copy();
inline void unwind_last_copy() {
  Cell* callee = pop_plain_frame();
  top = callee + 1;
  if (arguments_ != callee) copy_cell(callee, arguments_);
}
void unwind_to(uint32_t kind, bool keep);
void unwind_to_copy(uint32_t kind);
inline void unwind_to_loop(bool keep) { unwind_to(kind_loop, keep); }

void pop(uint32_t n);
void pop_under();
Cell* set_last(const Cell& value);
void keep_error();
Cell* get_top();
uint32_t top_type();
bool top_function_q();

void set_call_top(CallFrame* position);
void set_in_func_flag_to(bool on);
CallFrame* set_in_func_flag();
inline void clear_in_func_flag(CallFrame* frame) { frame->header &= ~flag_in_function; }
void set_interpreted_flag();
bool eval_q(CallFrame* from, bool only_next);
// The innermost named frame (not anonymous), or null; clears the recorded throw frame.
CallFrame* get_call_frame();
// The word of the innermost named frame, or the word `<not-found>`.
Cell get_call();
// Renames the frame that `get_call` would name first.
void set_frame_word(const Cell& word);
// Appends, innermost first, the word and base position of every named frame above the bottom one.
void collect_calls(const Cell* block);
// Appends the words of the named frames below position `end` (level > 1: only frames naming functions).
void trace_words(int32_t level, const Cell* block, uint32_t end);
// Forms those words into the string `buffer`, each followed by a space; answers the limit left.
int32_t trace_form(int32_t level, const Cell& position, Cell* buffer, int32_t limit);

// Throw back ends; none returns.
[[noreturn]] void throw_error(const Cell& error);
[[noreturn]] void throw_break(bool has_value, bool continue_);
[[noreturn]] void throw_return(bool return_);
[[noreturn]] void throw_code(uint32_t code);

// Marks the nodes named by frames (for the collector).
void mark_frames();

// A lifted frame runs an anonymous block evaluation above its own arguments in place of a frame of that
// evaluation's own (eval/natives_control.cpp). It counts as two frames wherever frames are counted: its lift
// takes one record's room off the end of the stack until it is dropped, and an error's stack position and
// the back-traces read from one count both.
inline uint32_t lifted_frames() { return static_cast<uint32_t>(frame_bottom + frame_records - frame_end); }
// Gives one lift's room back, as every lift's end does. The empty asm holds the store where the lift's scope
// ends: GCC 12 at -O3 may otherwise sink it out of the cleanup that runs while an error unwinds into the
// landing pad of an enclosing try, then drop that cleanup as empty; the unwinder enters the try's landing pad
// only for an exception it catches, so every other error (stack-overflow among them) kept the room.
inline void give_back_lift() {
  ++frame_end;
  asm volatile("" : "+m"(frame_end));
}
// Lifts frame `f` for the scope of one evaluation; the room goes back however the scope ends. The flag is
// cleared by `ended` once the evaluation has ended normally. A frame that an exit or error popped keeps it: an
// error's back-trace is read from the records of the frames it unwound (trace_words), each as it was when the
// error was raised.
class Lift {
 public:
  // `in_room`: the caller made sure a frame is left (frames_left() > 0), so there is no check to make.
  explicit Lift(CallFrame* f, bool in_room = false) : frame_(f) {
    if (!in_room && frame_top >= frame_end) overflow();
    --frame_end;
    f->header |= flag_lifted;
  }
  ~Lift() { give_back_lift(); }
  void ended() { frame_->header &= ~flag_lifted; }
  Lift(const Lift&) = delete;
  Lift& operator=(const Lift&) = delete;

 private:
  CallFrame* frame_;
};
// The frames counted as if no frame were lifted.
inline uint32_t depth() { return static_cast<uint32_t>(frame_top - frame_bottom) + lifted_frames(); }

// Room left, for callers that must not start deep work near the limits.
inline uint32_t frames_left() { return static_cast<uint32_t>(frame_end - frame_top); }
inline uint32_t cells_left() { return static_cast<uint32_t>(data_end - top); }
// Whether there is room for `frames` more frames and `cells` more cells (frames_left() >= frames and
// cells_left() >= cells; the top never passes the end), the tops advanced and compared with the ends: no
// distance is counted, nor divided by a frame's size, on every road that asks.
inline bool room(uint32_t frames, uint32_t cells) {
  return frame_top + frames <= frame_end && top + cells <= data_end;
}

}  // namespace kiv::stack
