#include "eval/system_object.h"
#include "eval/interpreter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>
#include <exception>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/cell_access.h"
#include "core/collector.h"
#include "core/context.h"
#include "core/error.h"
#include "core/logic.h"
#include "core/memory.h"
#include "core/stack.h"
#include "core/symbol.h"
#include "core/typeset.h"
#include "core/word.h"
#include "core/words.h"
#include "datatypes/scalar/float.h"
#include "datatypes/scalar/integer.h"
#include "datatypes/series/series.h"
#include "eval/actions.h"
#include "eval/code_cache.h"
#include "eval/statement_plan.h"
#include "eval/word_slots.h"
#include "eval/callable.h"
#include "eval/function.h"
#include "eval/library_code.h"
#include "eval/natives.h"
#include "eval/natives_control.h"
#include "eval/function_run.h"
#include "eval/object.h"
#include "eval/reduce_block.h"
#include "eval/routine.h"
#include "runtime/interrupt.h"
#include "runtime/throw.h"

namespace kiv::interp {

TraceState trace_record;

Cell* body_word_cell = nullptr;

namespace {

using memory::Buffer;

// The hot paths test `state.tracing` on every expression: an alias of the global, not a call.
TraceState& state = trace_record;
const Cell* event_words[16] = {};
Cell* anon_word_cell = nullptr;
Cell* set_path_word_cell = nullptr;
Cell* callback_word_cell = nullptr;


// --- code access ----------------------------------------------------------------------------------

using cells::tail_of;

static_assert(TYPE_TOTAL <= 64);  // a call shape keeps an argument's types in 64 bits

[[gnu::always_inline]] constexpr bool callable_type(uint32_t t) { return in_types(t, callable_types); }

Cell more_cell(const Cell& callable, uint32_t i) {
  Buffer* b = memory::buffer_of(callable::more(callable));
  return i < b->used() / sizeof(Cell) ? b->head_cell()[i] : cell::none();
}

// more_cell for a function! value, without the bounds check: every function's more block is made holding all
// its cells (function making, the start-up image's decoder) and never shrinks.
[[gnu::always_inline]] inline Cell function_more_cell(const Cell& function, function::MoreCell i) {
  return memory::buffer_of(callable::more(function))->head_cell()[i];
}

void deliver(const Cell& value, Delivery delivery) {
  if (delivery == Delivery::push)
    stack::push(value);
  else
    stack::set_last_result(value);
}

int32_t offset_of(const Cell* code, uint32_t pos) {
  if (!code || type_of(*code) != TYPE_BLOCK) return -1;
  return pos <= tail_of(*code) ? static_cast<int32_t>(pos) : -1;
}

// Whether a tracer watches and its mask lets `ev` through: an event the mask leaves out costs this test and
// nothing else (no call, no arguments gathered).
[[gnu::always_inline]] inline bool wants(uint32_t ev) { return state.tracing && (state.mask & ev); }

[[gnu::always_inline]] inline void event(uint32_t ev, const Cell* code, uint32_t pos, const Cell* reference,
                                         const Cell* value) {
  if (wants(ev)) fire_event(ev, code, offset_of(code, pos), reference, value);
}

// The word's value slot without raising: null when the word is unbound, unresolved or its context has no
// values right now (the callers then take the general road, which raises the right error).
[[gnu::always_inline]] inline const Cell* peek_value_inline(const Cell& word) {
  Node ctx = word::context(word);
  int32_t index = word::index(word);
  if (ctx == no_node || index < 0) return nullptr;
  return slot_in_record(context::cell_of(ctx), static_cast<uint32_t>(index));  // one lookup: reference and flag
}
inline const Cell* peek_value(const Cell& word) { return peek_value_inline(word); }

// The slot a set-word stores into straight away, with one lookup of its context's record: a word of a context
// other than an object's, whose values may be on the stack (an object's fields go through the change hooks),
// or a field of an object without change hooks (`*field` set: its value is stored as it is, and the field
// marked as changed by field_set); null otherwise.
[[gnu::always_inline]] inline Cell* set_word_slot(const Cell& set_word, bool* field) {
  Node ctx = word::context(set_word);
  int32_t index = word::index(set_word);
  if (ctx == no_node || index < 0) return nullptr;
  const Cell* record = context::cell_of(ctx);
  *field = false;
  if (((record->header & context::kind_mask) >> context::kind_shift) == context::kind_object &&
      !(record->header & context::flag_on_stack)) {
    const Cell& owner = record[1];
    if (type_of(owner) == TYPE_OBJECT && object::hook_record(owner) != no_node) return nullptr;
    *field = true;
  }
  return slot_in_record(record, static_cast<uint32_t>(index));
}

// The slot a set-word stores into straight away when it is no object's field; null otherwise.
inline Cell* direct_slot(const Cell& set_word) {
  bool field;
  Cell* slot = set_word_slot(set_word, &field);
  return field ? nullptr : slot;
}

// Marks the field a set-word has just set through set_word_slot as changed, as every set of a field does.
inline void field_set(const Cell& set_word) {
  if (Cell* w = context::word_at(word::context(set_word), static_cast<uint32_t>(word::index(set_word))))
    w->header |= context::word_changed;
}

inline void assign_from_argument() {
  Cell* args = stack::arguments();
  Cell value = args[1];
  Cell* slot = type_of(value) != TYPE_UNSET ? direct_slot(args[0]) : nullptr;
  if (!slot) {
    word::set_from_argument();
    return;
  }
  *slot = value;
  *args = value;  // stack::set_last's store, without its call
}

// The word's value, raising as word/get-slot does when there is none.
inline Cell value_of(Cell& word) {
  const Cell* slot = peek_value(word);
  return slot ? *slot : *word::get_slot(&word);
}

// The n-th argument word (counting word!, lit-word!, get-word! and refinement! items) of a spec.
Cell argument_word(const Cell& callable, uint32_t n) {
  if (!callable_type(type_of(callable)) || callable::spec(callable) == no_node) return cell::none();
  Buffer* b = memory::buffer_of(callable::spec(callable));
  uint32_t count = b->used() / sizeof(Cell);
  for (uint32_t i = 0; i < count; ++i) {
    Cell c = b->head_cell()[i];
    uint32_t t = type_of(c);
    if (t == TYPE_WORD || t == TYPE_LIT_WORD || t == TYPE_GET_WORD || t == TYPE_REFINEMENT) {
      if (n == 0) {
        c.header = (c.header & ~header_type_mask) | TYPE_WORD;
        return c;
      }
      --n;
    }
  }
  return cell::none();
}

[[noreturn]] void expect_arg(const Cell& name, const Cell& value, const Cell& arg_word) {
  fire(err::script_expect_arg, {name, datatype::make_value(type_of(value)), arg_word});
}

// --- argument cache ---------------------------------------------------------------------------------

// Releases the call shape a dead argument cache's buffer names (the collector's sweep calls it).
void release_shape(uint32_t spare);
// Whether a spare word names a function's call record, and releases the one a dead more block names.
bool record_spare(uint32_t spare);
void release_record(uint32_t spare);

void set_kind(Cell* ts, uint32_t kind) { ts->header = (ts->header & ~(3u << arg_kind_shift)) | (kind << arg_kind_shift); }

}  // namespace

const Cell* word_value_slot(const Cell& word) { return peek_value(word); }
Cell* word_set_slot(const Cell& word) { return word_set_slot_in_line(word); }
const Cell* anon_word() { return anon_word_cell; }

void init() {
  static const char* const names[16] = {"init", "end", "prolog", "epilog", "enter", "exit", "open", "return",
                                        "fetch", "push", "set", "call", "error", "throw", "catch", "expr"};
  for (int i = 0; i < 16; ++i) event_words[i] = word::load(names[i]);
  body_word_cell = word::load("<body>");
  anon_word_cell = word::load("<anon>");
  set_path_word_cell = word::load("set-path");
  callback_word_cell = word::load("<interp-callback>");
  library_code::init();
  state = TraceState{};
  collector::add_marker(mark);
  // A buffer's spare word names a block's plan, an argument cache's call shape or a function's call record.
  plan::init();
  collector::hooks().release_spare = [](uint32_t spare) {
    plan::tagged(spare) ? plan::release(spare) : record_spare(spare) ? release_record(spare) : release_shape(spare);
  };
  error::hooks().trace = trace_error;
}

// The `error` event, with the pending throw code hidden from the tracer and put back afterwards.
void trace_error(const Cell& error) {
  if (!state.tracing) return;
  uint32_t pending = sys::thrown_code();
  sys::set_thrown_code(0);
  collector::Rooted value(error);
  fire_event(ev_error, nullptr, -1, nullptr, value.get());
  sys::set_thrown_code(pending);
}

void mark() {
  collector::mark_cell(state.tracer);
  collector::mark_cell(state.code);
}

Node args_cache(const Cell& callable) {
  Cell cached = more_cell(callable, 1);
  if (type_of(cached) == TYPE_BLOCK) return series::node(cached);
  bool native = type_of(callable) == TYPE_NATIVE || type_of(callable) == TYPE_ACTION;
  collector::Rooted spec(series::make_value(TYPE_BLOCK, callable::spec(callable)));
  collector::Rooted cache(series::make_value(TYPE_BLOCK, memory::alloc_cells(8)));
  uint32_t refinements = 0;
  uint32_t n = tail_of(*spec);
  for (uint32_t i = 0; i < n; ++i) {
    Cell c = cells::get(*spec, i);
    uint32_t t = type_of(c);
    if (t == TYPE_WORD || t == TYPE_GET_WORD || t == TYPE_LIT_WORD || t == TYPE_SET_WORD) {
      uint32_t kind = t == TYPE_GET_WORD ? arg_literal : t == TYPE_LIT_WORD ? arg_quoted : arg_evaluated;
      if (t == TYPE_SET_WORD) {
        if (word::symbol(c) != words::symbols.return_ && symbol::resolve(word::symbol(c)) != symbol::resolve(words::symbols.return_))
          fire(err::script_bad_func_def, {c});
        kind = arg_skipped;
      }
      // A type block may follow, after documentation strings.
      uint32_t j = i + 1;
      while (j < n && type_of(cells::get(*spec, j)) == TYPE_STRING) ++j;
      Cell* ts;
      if (j < n && type_of(cells::get(*spec, j)) == TYPE_BLOCK) {
        collector::Rooted types(cells::get(*spec, j));
        ts = typeset::make_from_block(cache.get(), *types);
      } else {
        ts = typeset::make_all_in(cache.get());
      }
      set_kind(ts, kind);
      continue;
    }
    if (t == TYPE_REFINEMENT) {
      Symbol sym = symbol::resolve(word::symbol(c));
      if (sym == symbol::resolve(word::symbol(*words::refinements.local))) {
        if (!native) {
          int32_t locals = 0;
          for (uint32_t k = i; k < n && type_of(cells::get(*spec, k)) != TYPE_SET_WORD; ++k) {
            uint32_t kt = type_of(cells::get(*spec, k));
            if (kt == TYPE_REFINEMENT || kt == TYPE_WORD) ++locals;
          }
          Cell* last = memory::alloc_tail_cell(series::buffer(*cache));
          *last = cell::integer(locals);
        }
        break;
      }
      if (sym == symbol::resolve(word::symbol(*words::refinements.extern_))) break;
      Cell* r = memory::alloc_tail_cell(series::buffer(*cache));
      *r = c;
      if (native) word::set_index(*r, static_cast<int32_t>(++refinements));
      continue;
    }
  }
  if (native && refinements) {
    Cell* last = memory::alloc_tail_cell(series::buffer(*cache));
    *last = cell::integer(static_cast<int32_t>(refinements));
  }
  Buffer* more = memory::buffer_of(callable::more(callable));
  if (more->used() >= 2 * sizeof(Cell)) more->head_cell()[1] = *cache;
  return series::node(*cache);
}

void push_unused_refinement(int32_t count) {
  if (count <= 0) return;
  // The room for them all asked at once: pushed one by one, the first that found none raised the same error, and
  // nothing between them could be seen.
  Cell* at = stack::push_slots(static_cast<uint32_t>(count));
  at[0] = logic::make_value(false);
  for (int32_t i = 1; i < count; ++i) at[i] = cell::none();
}

int32_t count_locals(Node spec, uint32_t start, bool flag) {
  Buffer* b = memory::buffer_of(spec);
  uint32_t n = b->used() / sizeof(Cell);
  for (uint32_t i = start; i < n; ++i) {
    Cell c = b->head_cell()[i];
    if (type_of(c) == TYPE_REFINEMENT && symbol::resolve(word::symbol(c)) == symbol::resolve(word::symbol(*words::refinements.local))) {
      int32_t count = 0;
      for (uint32_t k = i; k < n; ++k) {
        uint32_t t = type_of(b->head_cell()[k]);
        if (t == TYPE_REFINEMENT || t == TYPE_WORD) ++count;
      }
      return count;
    }
  }
  return flag ? -1 : 0;
}

// --- trace events -----------------------------------------------------------------------------------

uint32_t events_mask(const Cell& tracer) {
  Cell body = more_cell(tracer, 0);
  if (type_of(body) != TYPE_BLOCK || tail_of(body) <= series::head_index(body)) return 0x1FFFF;
  Cell first = cells::get(body, series::head_index(body));
  if (type_of(first) != TYPE_BLOCK) return 0x1FFFF;
  uint32_t mask = 0;
  for (uint32_t i = series::head_index(first); i < tail_of(first); ++i) {
    Cell w = cells::get(first, i);
    if (type_of(w) != TYPE_WORD) continue;
    for (int e = 0; e < 16; ++e)
      if (symbol::resolve(word::symbol(*event_words[e])) == symbol::resolve(word::symbol(w))) mask |= 1u << e;
  }
  return mask;
}

namespace {

// A tracer's body usually opens with its mask block, a literal whose value the next statement replaces:
// evaluating it shows nothing, so the body starts after it when a statement follows that no operator can join
// (anything but a word, which might hold an operator taking the block as its left operand).
void step_over_mask(Cell& body) {
  const uint32_t head = series::head_index(body);
  if (head + 1 >= tail_of(body) || type_of(cells::get(body, head)) != TYPE_BLOCK) return;
  if (type_of(cells::get(body, head + 1)) == TYPE_WORD) return;
  series::set_head_index(body, head + 1);
}

// Runs the tracer on the arguments fire_event pushed, with the tracing flag cleared. A tracer that asks for no
// trace setting of its own runs in one activation, as an untraced call of a function does.
void run_tracer(const Cell& tracer) {
  if (tracer.header & (function::flag_trace | function::flag_no_trace)) {
    eval_function(tracer, context::global(), callback_word_cell, callback_none);
    return;
  }
  Cell body = more_cell(tracer, 0);
  if (type_of(body) != TYPE_BLOCK) {
    stack::set_last_result(cell::unset());
    return;
  }
  step_over_mask(body);
  natives::run_function(callable::context(tracer), &body);  // fire_event drops the tracer's value
}

}  // namespace

void fire_event(uint32_t ev, const Cell* code, int32_t offset, const Cell* reference, const Cell* value) {
  if (!(state.mask & ev) || type_of(state.tracer) != TYPE_FUNCTION) return;
  if (code && library_code::marked(*code)) return;
  const int e = __builtin_ctz(ev);  // the event's word: its bit's index (the mask test leaves ev nonzero)
  uint32_t base = stack::position(stack::arguments());
  uint32_t top = stack::position(stack::top);
  Cell* saved_top = stack::top;
  stack::CallFrame* saved_frames = stack::frame_top;
  stack::push(cell::unset());  // keeps the value on top of the stack intact
  Cell tracer = state.tracer;
  stack::mark_func(callback_word_cell, callable::context(tracer));
  stack::push(*event_words[e]);
  stack::push(code ? *code : cell::none());
  stack::push(cell::integer(offset));
  stack::push(value ? *value : cell::none());
  stack::push(reference ? *reference : cell::none());
  stack::push(Cell{TYPE_PAIR, 0, base, top});
  push_unused_refinement(state.tracer_locals);
  state.tracing = false;
  run_tracer(tracer);
  state.tracing = true;
  stack::unwind_func();
  stack::top = saved_top;
  stack::frame_top = saved_frames;
}

// --- evaluation ---------------------------------------------------------------------------------------

namespace {

template <bool native_entries = false>
[[gnu::always_inline]] inline uint32_t callable_statement(const Cell& code, uint32_t pos, uint32_t end, const Cell& word,
                                                          const Cell& value);

// activate_span's stand-in for a lift where its statements run in a frame of their own.
struct Unlifted {
  explicit Unlifted(const stack::CallFrame*) {}
};

// The activation of a block or paren `code` (a copy that stays put): every expression in an anonymous frame,
// each current in `state.code` while it runs. In line: eval's body, and a paren heading an expression.
// `first_call` (with `first_called`): what the word heading the first statement was found to hold, a callable,
// when the caller looked already (a paren of one call) and no tracer watches; that statement is then called
// without a second look at the word.
// `first_word`: that word's cell, when the caller has it at hand (else it is read again).
// `first` and `end`: the code's head and tail, the head no further than the tail.
// `lifted`: the statements run in the innermost frame, lifted above the top (core/stack.h), in place of an
// anonymous frame of their own, as a conditional's branch runs (eval/natives_control.cpp): nothing can tell them
// apart (the lift counts as that frame, the base is where that frame's would be, and an anonymous frame is
// skipped by Where, the back-traces and every exit). For a pushed value, under a frame its caller marked just
// before and has not lifted.
// `untraced`: the caller found no tracer watching, and nothing has run since: no enter event is asked for.
template <bool first_called = false, bool lifted = false, bool untraced = false>
[[gnu::always_inline]] inline void activate_span(const Cell& code, const uint32_t first, uint32_t end, Delivery delivery,
                                                 const Cell* first_call = nullptr,
                                                 const Cell* first_word = nullptr) {
  collector::Rooted saved(state.code);  // rooted: an error may leave state.code elsewhere while this waits
  Cell* const outer_base = stack::arguments();
  KIV_ASSERT(!lifted || (delivery == Delivery::push && !(stack::top_frame()->header & stack::flag_lifted)));
  std::conditional_t<lifted, stack::Lift, Unlifted> lift(lifted ? stack::top_frame() : nullptr);
  if constexpr (lifted)
    stack::arguments_ = stack::top;
  else
    stack::mark(body_word_cell, stack::header_interp_eval);
  KIV_ASSERT(!untraced || !state.tracing);
  if constexpr (!untraced) event(ev_enter, &code, first, nullptr, nullptr);
  if (first >= end) {
    stack::set_last_result(cell::unset());
  } else {
    // each_expression's loop, but a statement that reached the end stops it without reading the tail: only the
    // exit event wants the end lowered by the tail, and it reads the tail itself (nothing runs in between).
    uint32_t pos = first;
    // Whether a statement follows the one that ended at `pos`; the stack reset for it when one does.
    const auto more = [&]() __attribute__((always_inline)) {
      if (pos >= end) return false;
      end = std::min(end, cells::tail_of(code));
      if (pos >= end) return false;
      stack::reset();
      return true;
    };
    bool next = true;
    if constexpr (first_called) {
      // The first statement before the loop, which then asks no question of its position.
      sys::check_halt();
      state.code = code;
      series::set_head_index(state.code, pos);
      // Nothing has run since the word was read: what it holds is still first_call.
      pos = callable_statement(code, pos, end, first_word ? *first_word : series::buffer(code)->head_cell()[pos],
                               *first_call);
      next = more();
    }
    while (next) {
      sys::check_halt();
      state.code = code;
      series::set_head_index(state.code, pos);
      pos = eval_statement(code, pos, end);
      next = more();
    }
  }
  if (wants(ev_exit)) {
    end = std::min(end, cells::tail_of(code));
    Cell result = *stack::arguments();
    event(ev_exit, &code, end, nullptr, &result);
  }
  state.code = *saved;
  if constexpr (lifted) {
    lift.ended();
    stack::top = stack::arguments_ + 1;
    stack::arguments_ = outer_base;
  } else {
    // The frame marked above, over the base kept then: its record is not read again.
    Cell* const value = stack::arguments_;
    stack::pop_marked_frame_to(outer_base);
    stack::top = value + 1;
    if (delivery == Delivery::result && stack::arguments_ != value) copy_cell(value, stack::arguments_);
  }
}

template <bool lifted = false, bool untraced = false>
[[gnu::always_inline]] inline void activate(const Cell& code, Delivery delivery) {
  uint32_t end = tail_of(code);
  activate_span<false, lifted, untraced>(code, series::head_index(code) < end ? series::head_index(code) : end, end,
                                         delivery);
}

}  // namespace

void eval(const Cell* block, Delivery delivery) {
  const Cell code = *block;
  activate(code, delivery);
}

uint32_t eval_next(const Cell* block) {
  Cell code = *block;
  uint32_t end = tail_of(code);
  uint32_t pos = series::head_index(code);
  if (pos >= end) {
    stack::set_last_result(cell::unset());
    return pos;
  }
  return eval_single(code, pos, end, Delivery::result);
}

namespace {

// Operators over two integers are computed in place when nothing watches the evaluation (no tracer): the
// result is the one the called action or native gives, without a call frame.
using callable::FastOp;
using enum callable::FastOp;

// The FastOp of an op! `op`: the one found when it was made.
[[gnu::always_inline]] inline FastOp integer_fast_op(const Cell& op) { return callable::fast_op(op); }

[[gnu::always_inline]] inline bool number_q(const Cell& c) { return type_of(c) == TYPE_INTEGER || type_of(c) == TYPE_FLOAT; }

[[gnu::always_inline]] inline double number_of(const Cell& c) {
  if (type_of(c) == TYPE_INTEGER) return static_cast<double>(integer::value(c));
  return float_::value(c);
}

// Answers false when the result does not fit the fast path (overflow): the caller calls the operator.
[[gnu::always_inline]] inline bool integer_op(FastOp f, int32_t a, int32_t b, Cell& result) {
  int64_t x = a, y = b, r;
  switch (f) {
    case fast_add: r = x + y; break;
    case fast_subtract: r = x - y; break;
    case fast_multiply: r = x * y; break;
    case fast_divide: return false;  // integers divide exactly or not: the action decides
    case fast_power: return false;   // an integer power may not fit: the action decides
    default: {
      bool v = f == fast_equal ? a == b : f == fast_not_equal ? a != b : f == fast_lesser ? a < b
             : f == fast_greater ? a > b : f == fast_lesser_equal ? a <= b : a >= b;
      result = cell::logic(v);
      return true;
    }
  }
  if (r < INT32_MIN || r > INT32_MAX) return false;
  result = cell::integer(static_cast<int32_t>(r));
  return true;
}

// Runs the entry of the native or action `callable`, guarded as run_guarded says.
[[gnu::always_inline]] inline void run_entry_inline(const Cell& callable, const int32_t* refinements, const Cell& name) {
  run_guarded(name, [&]() __attribute__((always_inline)) {
    if (type_of(callable) == TYPE_NATIVE) {
      natives::Entry e = natives::entry(static_cast<int32_t>(callable::entry(callable)));
      if (!e) fire(err::internal_not_done);
      e(false, refinements);
    } else {
      actions::Entry e = actions::entry(callable::entry(callable));
      if (!e) fire(err::internal_not_done);
      e(refinements);
    }
  });
}

void run_entry(const Cell& callable, const int32_t* refinements, const Cell& name) {
  run_entry_inline(callable, refinements, name);
}

// The value a path `word/index` or `word/:word` picks when its word holds a block! or paren! and its index (an
// integer!) lies inside it, unless that value is a callable (a path calls those); null for any other path.
// Valid until the next allocation.
[[gnu::always_inline]] inline const Cell* picked_plain(const Cell& path) {
  uint32_t head = series::head_index(path);
  if (cells::tail_of(path) != head + 2) return nullptr;
  const Cell* elements = series::buffer(path)->head_cell() + head;
  if (type_of(elements[0]) != TYPE_WORD) return nullptr;
  const Cell* index = elements + 1;
  if (type_of(*index) == TYPE_GET_WORD && !(index = peek_value(*index))) return nullptr;
  if (type_of(*index) != TYPE_INTEGER) return nullptr;
  const Cell* parent = peek_value(elements[0]);
  if (!parent || (type_of(*parent) != TYPE_BLOCK && type_of(*parent) != TYPE_PAREN)) return nullptr;
  int64_t at = static_cast<int64_t>(series::head_index(*parent)) + integer::value(*index) - 1;
  if (integer::value(*index) < 1 || at >= cells::tail_of(*parent)) return nullptr;
  const Cell* picked = cells::at(*parent, static_cast<uint32_t>(at));
  return callable_type(type_of(*picked)) ? nullptr : picked;
}

// The slot of the object! `parent`'s field that the word `element` is bound to already; null when the word is
// bound elsewhere or the object's values live on the stack.
[[gnu::always_inline]] inline Cell* object_field(const Cell& parent, const Cell& element) {
  Node ctx = object::context(parent);
  if (word::context(element) != ctx || word::index(element) < 0) return nullptr;
  const Cell* record = context::cell_of(ctx);
  if (record->header & context::flag_on_stack) return nullptr;
  return slot_in_record(record, static_cast<uint32_t>(word::index(element)));
}

// The field a path `word/field` reaches when the word holds an object! and the field element is bound to that
// object's context already (a walked path keeps the binding it found), with the object; null otherwise.
[[gnu::always_inline]] inline Cell* bound_field(const Cell& path, const Cell** object) {
  uint32_t head = series::head_index(path);
  if (cells::tail_of(path) != head + 2) return nullptr;
  const Cell* elements = series::buffer(path)->head_cell() + head;
  if (type_of(elements[0]) != TYPE_WORD || type_of(elements[1]) != TYPE_WORD) return nullptr;
  const Cell* parent = peek_value(elements[0]);
  if (!parent || type_of(*parent) != TYPE_OBJECT) return nullptr;
  *object = parent;
  return object_field(*parent, elements[1]);
}

// The value of a field that a path `word/field` reads as it is (neither unset!, which the path refuses, nor a
// callable, which it calls); null otherwise. Valid until the next allocation.
[[gnu::always_inline]] inline const Cell* field_plain(const Cell& path) {
  const Cell* object;
  const Cell* field = bound_field(path, &object);
  if (!field || type_of(*field) == TYPE_UNSET || callable_type(type_of(*field))) return nullptr;
  return field;
}

// plain_path for any path but the commonest, out of line: its registers are then not kept by the other.
[[gnu::noinline]] const Cell* other_plain_path(const Cell& path) {
  if (const Cell* picked = picked_plain(path)) return picked;
  return field_plain(path);
}

// The value a path operand reads as picked_plain or field_plain read it; null otherwise. Out of line: inlined
// into every operand site it pushed the compiler past its inlining budget for the evaluator's hot functions.
[[gnu::noinline]] const Cell* plain_path(const Cell& path) {
  // Room for the general road's scratch cells, as an operand under an operator's frame.
  if (!stack::room(0, 12)) return nullptr;
  // `w/k`, w a function's argument or local (its values on the stack) holding a block, k an integer: picked
  // as picked_plain picks it, with its tests in the fewest steps (a null slot and the index's two ends folded
  // into the compares that find them). field_plain never reads a path whose second element is an integer: a
  // refusal here is the answer. Any other path goes the other road.
  const uint32_t head = series::head_index(path);
  memory::Buffer* b = series::buffer(path);
  const Cell* elements = b->head_cell() + head;
  if (b->used() / sizeof(Cell) == head + 2 && type_of(elements[0]) == TYPE_WORD &&
      type_of(elements[1]) == TYPE_INTEGER) [[likely]] {
    const Node ctx = word::context(elements[0]);
    if (ctx != no_node) [[likely]] {
      const Cell* record = context::cell_of(ctx);
      if (record->header & context::flag_on_stack) [[likely]] {
        // A context with no values now has reference 0, and an unresolved word a negative index: counted in 64
        // bits, the position of either falls past the stack.
        const uint64_t at = uint64_t{context::record_values_reference(record) - 1u} +
                            static_cast<uint32_t>(word::index(elements[0]));
        if (at >= stack::data_cells) return nullptr;
        const Cell& parent = stack::bottom[at];
        if (type_of(parent) != TYPE_BLOCK && type_of(parent) != TYPE_PAREN) return nullptr;
        // k - 1 unsigned: a k below 1 wraps past any tail. The head may lie past the tail.
        const uint32_t k = static_cast<uint32_t>(integer::value(elements[1])) - 1u;
        memory::Buffer* pb = series::buffer(parent);
        // The picked cell's end compared with the tail in bytes: the cells held are not counted.
        const uint64_t picked_at = uint64_t{pb->offset} + (uint64_t{series::head_index(parent)} + k) * sizeof(Cell);
        if (picked_at + sizeof(Cell) > pb->tail) return nullptr;
        const Cell* picked = reinterpret_cast<const Cell*>(pb->data() + picked_at);
        // Every type id is below 64: callable_type's test as one shift of a 64-bit set, without its range test.
        return (uint64_t{callable_types} >> (type_of(*picked) & 63)) & 1 ? nullptr : picked;
      }
    }
  }
  return other_plain_path(path);
}

// The value of a plain operand when no tracer watches: a literal that evaluates to itself, a word whose value
// is neither unset!, a callable nor an operator, a get-word with a value, or a path that picked_plain or
// field_plain reads; null for any other cell.
[[gnu::always_inline]] inline const Cell* plain_value(const Cell* at) {
  switch (type_of(*at)) {
    case TYPE_WORD: {
      const Cell* value = peek_value(*at);
      if (!value) return nullptr;
      return in_types(type_of(*value), not_plain_types) ? nullptr : value;
    }
    case TYPE_GET_WORD:
      return peek_value(*at);
    case TYPE_PATH:
      return plain_path(*at);
    case TYPE_PAREN: case TYPE_SET_WORD: case TYPE_SET_PATH: case TYPE_LIT_WORD: case TYPE_GET_PATH:
    case TYPE_LIT_PATH: case TYPE_OP: case TYPE_NATIVE: case TYPE_ACTION: case TYPE_FUNCTION: case TYPE_ROUTINE:
    case TYPE_ISSUE:
      return nullptr;
    default:
      return at;
  }
}

const Cell* paren_value(const Cell& paren, Cell& value);
const Cell* chain_paren_value(const Cell& paren, Cell& value);

const Cell* cached_infix_value(const Cell& block, uint32_t pos, uint32_t end, Cell& result);

// Computes `left op right` in place for the operators of integer_fast_op: two integers (false on overflow, for a
// division or a power), or numbers with a float for + - * / **. Answers false for anything else.
// float! arithmetic for the operators of integer_fast_op up to fast_power.
[[gnu::always_inline]] inline double float_op(FastOp f, double x, double y) {
  return f == fast_add ? x + y : f == fast_subtract ? x - y : f == fast_multiply ? x * y
       : f == fast_divide ? x / y : std::pow(x, y);
}

// The same through a jump table, for the roads that try two floats first: the operator costs one branch
// whichever it is. fast_arithmetic keeps the compares: the integer roads that inline it were slower with this.
[[gnu::always_inline]] inline double float_op_jump(FastOp f, double x, double y) {
  switch (f) {
    case fast_add: return x + y;
    case fast_subtract: return x - y;
    case fast_multiply: return x * y;
    case fast_divide: return x / y;
    default: return std::pow(x, y);
  }
}

// A copy of `c` whose header keeps the bits `keep` and gains `bits`, made in one register where the processor has
// them: copied and then changed, it was assembled from its four 32-bit parts (a dozen instructions).
[[gnu::always_inline]] inline Cell with_header_bits(const Cell& c, uint32_t keep, uint32_t bits) {
  Cell r;
#if defined(__SSE2__)
  const __m128i mask = _mm_set_epi32(-1, -1, -1, static_cast<int32_t>(keep));
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&c));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&r),
                   _mm_or_si128(_mm_and_si128(v, mask), _mm_cvtsi32_si128(static_cast<int32_t>(bits))));
#else
  r = c;
  r.header = (r.header & keep) | bits;
#endif
  return r;
}

// A copy of `c` with the type `type`.
[[gnu::always_inline]] inline Cell retyped(const Cell& c, uint32_t type) {
  return with_header_bits(c, ~header_type_mask, type);
}

// The callable an op! cell wraps (callable::unwrap_op on a copy).
[[gnu::always_inline]] inline Cell unwrapped_op(const Cell& op) {
  Cell header{op.header, 0, 0, 0};
  callable::unwrap_op(header);
  return with_header_bits(op, 0, header.header);
}

// A float! cell for the roads that try two floats first, built in one register where the processor has them: its
// four 32-bit parts assembled one by one took eight instructions. fast_arithmetic keeps its own: the roads that
// inline it for integers (an object's field set) lost registers to this one.
[[gnu::always_inline]] inline Cell float_cell(double v) {
  Cell c;
#if defined(__SSE2__)
  const __m128i header = _mm_cvtsi32_si128(TYPE_FLOAT);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&c), _mm_unpacklo_epi64(header, _mm_castpd_si128(_mm_set_sd(v))));
#else
  c = Cell{TYPE_FLOAT, 0, 0, 0};
  float_::set_value(c, v);
#endif
  return c;
}

// A float computed by a set statement's road, `v`, written to its place and delivered as the statements' loops
// take it (pushed, and copied to the frame's first cell), read once into one register where the processor has
// them: the pushed copy was read back from the place, after stores the compiler could not tell apart from it.
// The place is written first, as before. (The integer roads were slower with it: their results are built in
// memory.)
[[gnu::always_inline]] inline void set_and_deliver(Cell* place, const Cell& v) {
#if defined(__SSE2__)
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&v));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(place), x);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(stack::push_slot()), x);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(stack::arguments()), x);
#else
  *place = v;
  copy_cell(stack::push(*place), stack::arguments());
#endif
}

[[gnu::always_inline]] inline bool fast_arithmetic(FastOp f, const Cell& left, const Cell& right, Cell& result) {
  if (type_of(left) == TYPE_INTEGER && type_of(right) == TYPE_INTEGER)
    return integer_op(f, integer::value(left), integer::value(right), result);
  if (f <= fast_power && number_q(left) && number_q(right)) {
    // A float and an integer give a float, as float! and integer! do (an integer divided by or raised to an
    // integer is not here: it is one of two integers).
    double x = number_of(left), y = number_of(right);
    double r = float_op(f, x, y);
    result = Cell{TYPE_FLOAT, 0, 0, 0};
    float_::set_value(result, r);
    return true;
  }
  return false;
}

// The operator a cell names when it is a word holding an op!, else null (the general evaluation's infix loop
// stops at such a cell too).
[[gnu::always_inline]] inline const Cell* op_after(const Cell& c) {
  if (type_of(c) != TYPE_WORD) return nullptr;
  const Cell* slot = peek_value_inline(c);
  return slot && type_of(*slot) == TYPE_OP ? slot : nullptr;
}

const Cell* plain_chain(const Cell& code, uint32_t pos, uint32_t end, Cell& result, uint32_t& taken);

// plain_chain for an expression whose first cell is a paren; null for any other.
[[gnu::always_inline]] inline const Cell* paren_first(const Cell& code, uint32_t pos, uint32_t end, Cell& result,
                                                     uint32_t& taken) {
  if (type_of(series::buffer(code)->head_cell()[pos]) != TYPE_PAREN) return nullptr;
  return plain_chain(code, pos, end, result, taken);
}

// Whether the operator takes a left operand of this type: it checks one other than an integer against its spec
// first, as eval_infix_fast does (with the argument cache it has built; none yet: the general road builds it).
[[gnu::always_inline]] inline bool left_accepted(const Cell& op, const Cell& left) {
  if (type_of(left) == TYPE_INTEGER) return true;
  Buffer* more = memory::buffer_of(callable::more(op));
  if (more->used() < 2 * sizeof(Cell)) return false;
  const Cell& cache = more->head_cell()[1];
  return type_of(cache) == TYPE_BLOCK && typeset::has(series::buffer(cache)->head_cell()[0], type_of(left));
}

// The value of an operand of a plain expression: plain_value's, or a paren's holding one (paren_value, the
// value kept in `scratch`).
// An integer, the commonest right operand (`n - 1`), is told first: plain_value's dispatch costs it more.
[[gnu::always_inline]] inline const Cell* plain_operand(const Cell* at, Cell& scratch) {
  if (type_of(*at) == TYPE_INTEGER) return at;
  return type_of(*at) == TYPE_PAREN ? paren_value(*at, scratch) : plain_value(at);
}

// `left op right` computed in place into `result` for the operator `op` (a FastOp `f`), when it takes them.
[[gnu::always_inline]] inline const Cell* plain_infix(const Cell& op, FastOp f, const Cell& left, const Cell& right,
                                                     Cell& result) {
  if (!left_accepted(op, left) || !fast_arithmetic(f, left, right, result)) return nullptr;
  return &result;
}

// The value of one plain expression at `pos`: one plain operand with no operator after it (or taking none), or
// two plain operands around an arithmetic or comparison operator that computes them in place, with no operator
// after them, or a chain of those (read out of line). Operands are plain values or parens holding one plain
// expression. Its value could be computed without a frame or event being seen when no tracer watches (the
// operator's frame names errors of a right operand that cannot fail). Answers where the value is (a slot, a
// code cell or `result`) and the cells taken in `taken`; null, having done nothing, for every other expression.
[[gnu::always_inline]] inline const Cell* plain_expression(const Cell& code, uint32_t pos, uint32_t end, bool no_infix,
                                                          Cell& result, uint32_t& taken) {
  const Cell* at = series::buffer(code)->head_cell() + pos;
  // The word after the first operand, when it holds an operator: the general evaluation goes on with it.
  const Cell* op = no_infix || pos + 1 >= end ? nullptr : op_after(at[1]);
  if (!op) {
    taken = 1;
    if (const Cell* value = plain_value(at)) return value;
    // A paren is read out of line; a right operand the general road reads (no_infix) is a paren holding a
    // call more often than not: that is left to the general road.
    return no_infix ? nullptr : paren_first(code, pos, end, result, taken);
  }
  if (pos + 2 >= end) return nullptr;
  // A chain of operators is read out of line.
  if (pos + 3 < end && op_after(at[3])) [[unlikely]] return plain_chain(code, pos, end, result, taken);
  // The general road pushes the operator's frame and both operands: it raises stack-overflow where they fail.
  if (!stack::room(1, 4)) return nullptr;
  FastOp f = integer_fast_op(*op);
  if (f == fast_none) return nullptr;
  // The right operand first: it is the one that most often takes the general road (a call).
  Cell scratch;
  const Cell* right = plain_operand(at + 2, scratch);
  if (!right) return nullptr;
  const Cell* left = plain_value(at);
  if (!left) return paren_first(code, pos, end, result, taken);
  taken = 3;
  return plain_infix(*op, f, *left, *right, result);
}

// A plain expression's value (plain_expression) delivered as the general evaluation delivers it when no tracer
// watches. Answers the cells it took, or 0, having done nothing, for every other expression.
[[gnu::always_inline]] inline uint32_t eval_plain(const Cell& code, uint32_t pos, uint32_t end, Expression how) {
  Cell result;
  uint32_t taken;
  const Cell* value = plain_expression(code, pos, end, how.no_infix, result, taken);
  if (!value) return 0;
  deliver(*value, how.delivery);
  return taken;
}

// A chain (plain_chain) delivered; out of line, as the chain is.
[[gnu::noinline, gnu::cold]] uint32_t deliver_plain_chain(const Cell& code, uint32_t pos, uint32_t end, Delivery delivery) {
  Cell result;
  uint32_t taken;
  if (!plain_chain(code, pos, end, result, taken)) return 0;
  deliver(result, delivery);
  return taken;
}

// deliver, in line, for a value whose push had its room asked already.
[[gnu::always_inline]] inline void deliver_in_room(const Cell& value, Delivery delivery) {
  if (delivery == Delivery::push)
    *stack::top++ = value;
  else
    stack::set_last_result(value);
}

// The same for an expression whose first cell `at` is a word found to hold `left`, a plain value.
[[gnu::always_inline]] inline uint32_t eval_plain_from(const Cell& code, const Cell* at, const Cell* left, uint32_t pos,
                                                      uint32_t end, Expression how) {
  const Cell* op = how.no_infix || pos + 1 >= end ? nullptr : op_after(at[1]);
  if (!op) {
    deliver(*left, how.delivery);
    return 1;
  }
  if (pos + 2 >= end) return 0;
  if (pos + 3 < end && op_after(at[3])) [[unlikely]] return deliver_plain_chain(code, pos, end, how.delivery);
  if (!stack::room(1, 4)) return 0;
  FastOp f = integer_fast_op(*op);
  if (f == fast_none) return 0;
  // Two integers pushed (an argument `n - 1`): computed straight into the pushed cell, which the room above
  // covers. integer_op writes nothing when it declines.
  if (how.delivery == Delivery::push && type_of(*left) == TYPE_INTEGER && type_of(at[2]) == TYPE_INTEGER) {
    if (!integer_op(f, integer::value(*left), integer::value(at[2]), *stack::top)) return 0;
    ++stack::top;
    return 3;
  }
  // A paren as the right operand changes nothing the left operand's slot could see.
  Cell scratch;
  const Cell* right = plain_operand(at + 2, scratch);
  if (!right) return 0;
  Cell result;
  if (!plain_infix(*op, f, *left, *right, result)) return 0;
  deliver_in_room(result, how.delivery);  // room(1, 4) above covers the push
  return 3;
}

// A set-word whose value is one plain expression (plain_expression): the value can neither raise nor call, so
// nothing could see the set-word's frame; without a tracer the value is stored straight into the word's slot,
// leaving the stack as the frame's unwinding does. The room asked covers the frame and every cell the general
// road would take, so stack-overflow happens where it did. Answers the cells taken, or 0 having done nothing.
[[gnu::always_inline]] inline uint32_t set_plain(const Cell& set_word, const Cell& code, uint32_t pos, uint32_t end,
                                                bool push) {
  if (pos + 1 >= end || !stack::room(2, 16)) return 0;
  bool field;
  Cell* slot = set_word_slot(set_word, &field);
  if (!slot) return 0;
  Cell result;
  uint32_t taken;
  const Cell* value = plain_expression(code, pos + 1, end, false, result, taken);
  // An unset value is refused by the general road.
  if (!value || type_of(*value) == TYPE_UNSET) return 0;
  if (field) field_set(set_word);
  *slot = *value;
  Cell* pushed = stack::push(*slot);
  if (!push) copy_cell(pushed, stack::arguments());
  return 1 + taken;
}

// The value of a chain (`(dx * dx) + (dy * dy) + (dz * dz)`): operators left to right, each taking the value so
// far as its left operand, or a paren first followed by none or some. Its cells are `at`, the block's from `pos`
// to `end`. With Known, `known` is the chain's entry: where its operator (op_value, which computes floats in place
// when step.floats says so) stands, two floats are computed without asking the operator's types again.
template <bool Known = false>
[[gnu::always_inline]] inline const Cell* chain_value(const Cell* at, uint32_t pos, uint32_t end, Cell& result,
                                                     uint32_t& taken, const code_cache::Entry* known = nullptr) {
  // The general road pushes each operator's frame and both operands: it raises stack-overflow where they fail.
  if (!stack::room(1, 4)) return nullptr;
  Cell scratch[2];
  // Chains of parens (`(dx * dx) + (dy * dy)`) read each with chain_paren_value.
  auto operand = [](const Cell* c, Cell& value) {
    return type_of(*c) == TYPE_PAREN ? chain_paren_value(*c, value) : plain_value(c);
  };
  const Cell* left = operand(at, scratch[0]);
  if (!left) return nullptr;
  uint32_t k = 1;
  for (const Cell* op = pos + 1 < end ? op_after(at[1]) : nullptr; op; op = pos + k < end ? op_after(at[k]) : nullptr) {
    if (pos + k + 1 >= end) return nullptr;
    const bool floats = Known && known->step.floats && code_cache::same(*op, known->op_value);
    FastOp f = floats ? static_cast<FastOp>(known->fast) : integer_fast_op(*op);
    if (f == fast_none) return nullptr;
    const Cell* right = operand(at + k + 1, scratch[1]);
    if (!right) return nullptr;
    if (floats && type_of(*left) == TYPE_FLOAT && type_of(*right) == TYPE_FLOAT)
      result = float_cell(float_op_jump(f, float_::value(*left), float_::value(*right)));
    else if (!plain_infix(*op, f, *left, *right, result))
      return nullptr;
    left = &result;
    k += 2;
  }
  if (left != &result) result = *left;  // a paren alone
  taken = k;
  return &result;
}

// The out-of-line part of plain_expression: a chain, or a paren first.
[[gnu::noinline, gnu::noclone]] const Cell* plain_chain(const Cell& code, uint32_t pos, uint32_t end, Cell& result,
                                                        uint32_t& taken) {
  return chain_value(series::buffer(code)->head_cell() + pos, pos, end, result, taken);
}

// Delivers what picked_plain or field_plain finds, as the path's evaluation delivers it when no tracer
// watches. Answers false, having done nothing, for any other path.
[[gnu::always_inline]] inline bool pick_plain(const Cell& path, Delivery delivery) {
  // The general road keeps six scratch cells on the stack: it raises stack-overflow where they fail.
  if (!stack::room(0, 8)) return false;
  const Cell* picked = picked_plain(path);
  if (!picked && !(picked = field_plain(path))) return false;
  deliver(*picked, delivery);
  return true;
}

// A set-path `word/index: value` or `word/:word: value` whose word holds a block! that no object owns (so no
// change is reported) and whose index (an integer!) lies inside it: stores the value at that place as the
// path's set does. Answers false, having done nothing, for any other set-path.
[[gnu::always_inline]] inline bool poke_plain(const Cell& path, const Cell& value) {
  // The general road keeps six scratch cells on the stack: it raises stack-overflow where they fail.
  if (!stack::room(0, 8)) return false;
  uint32_t head = series::head_index(path);
  if (cells::tail_of(path) != head + 2) return false;
  const Cell* elements = series::buffer(path)->head_cell() + head;
  if (type_of(elements[0]) != TYPE_WORD) return false;
  const Cell* index = elements + 1;
  if (type_of(*index) == TYPE_GET_WORD && !(index = peek_value(*index))) return false;
  if (type_of(*index) != TYPE_INTEGER || integer::value(*index) < 1) return false;
  const Cell* parent = peek_value_inline(elements[0]);
  if (!parent || type_of(*parent) != TYPE_BLOCK) return false;
  Buffer* b = series::buffer(*parent);
  if (b->flags & memory::flag_owned) return false;
  int64_t at = static_cast<int64_t>(series::head_index(*parent)) + integer::value(*index) - 1;
  if (at >= static_cast<int64_t>(b->used() / sizeof(Cell))) return false;
  copy_cell(&value, b->head_cell() + at);
  return true;
}

// A path `word/field` calling the function, native or action held by an object's field, the field element
// bound to the object already: the call eval_path makes for it, with the same cells under it (its six scratch
// cells and the owner), the same frames and errors. Any other path is call_refined's to take or refuse;
// otherwise moves `pos` past the call's arguments.
uint32_t call_by_word(const Cell& callable_in, const Cell& code, uint32_t pos, uint32_t end, Delivery delivery,
                      const Cell& name);

// Whether call_by_word runs a call of `callable` itself rather than handing it to eval_code: a native, action
// or function whose argument cache is built, the function asking for no trace setting of its own.
// `cache`: the callable's argument cache cell, read on the way.
[[gnu::always_inline]] inline bool by_word_call_q(const Cell& callable, Cell& cache) {
  const uint32_t type = type_of(callable);
  if (type == TYPE_ROUTINE) return false;
  cache = more_cell(callable, 1);
  if (type_of(cache) != TYPE_BLOCK) return false;
  return type != TYPE_FUNCTION || !(callable.header & (function::flag_trace | function::flag_no_trace));
}
[[gnu::always_inline]] inline bool by_word_call_q(const Cell& callable) {
  Cell cache;
  return by_word_call_q(callable, cache);
}

// A call by a word under a tracer: the open event eval_code fires first, then the call by word's road, which
// evaluates the arguments through the generic road (their events) and fires the call and return events
// where eval_code does, with the same frames.
uint32_t call_traced(const Cell& callable, const Cell& code, uint32_t pos, uint32_t end, Delivery delivery,
                     const Cell& name) {
  if (!by_word_call_q(callable)) return eval_code(callable, &code, pos, end, {.delivery = delivery, .name = &name});
  event(ev_open, &code, pos, &name, &name);
  return call_by_word(callable, code, pos, end, delivery, name);
}

// A path! `word/refinement...` calling the function, native or action its word holds: the call eval_path makes
// for it (no scratch cells under it), with the same frames and errors. Answers false, having done nothing, for
// any other path; otherwise moves `pos` past the call's arguments.
// `held` is the value of the path's head word.
bool call_refined(const Cell& path, const Cell& held, const Cell& code, uint32_t& pos, uint32_t end, Delivery delivery);
// call_refined's work in line, for the road of an operator's right operand (refined_call_operand).
[[gnu::always_inline]] inline bool call_refined_here(const Cell& path, const Cell& held, const Cell& code,
                                                     uint32_t& pos, uint32_t end, Delivery delivery);

// The value of the head word of a path of two or more elements that call_field may call, with the room its
// call asks; null otherwise.
[[gnu::always_inline]] inline const Cell* called_path_head(const Cell& path) {
  if (!stack::room(0, 16)) return nullptr;
  const uint32_t head = series::head_index(path);
  const Cell* elements = series::buffer(path)->head_cell() + head;
  if (cells::tail_of(path) < head + 2 || type_of(elements[0]) != TYPE_WORD) return nullptr;
  return peek_value(elements[0]);
}

bool call_field(const Cell& path_in, const Cell& code, uint32_t& pos, uint32_t end, Delivery delivery) {
  // The head word is read once for both roads: an object's field, or the callable a refined call names.
  const Cell* held = called_path_head(path_in);
  if (!held) return false;
  if (type_of(*held) != TYPE_OBJECT) return call_refined(path_in, *held, code, pos, end, delivery);
  const uint32_t head = series::head_index(path_in);
  const uint32_t tail = cells::tail_of(path_in);
  const Cell* elements = series::buffer(path_in)->head_cell() + head;
  const Cell* field = tail == head + 2 && type_of(elements[1]) == TYPE_WORD ? object_field(*held, elements[1]) : nullptr;
  if (!field) return false;
  uint32_t t = type_of(*field);
  if (t != TYPE_FUNCTION && t != TYPE_NATIVE && t != TYPE_ACTION) return false;
  Cell callable = *field;
  Cell owner = *held;
  Cell element = elements[1];
  // The general road's scratch cells under the call, in the room asked above.
  Cell* entry_top = stack::top;
  entry_top[0] = owner;
  entry_top[1] = cell::unset();
  entry_top[2] = cell::none();
  entry_top[3] = elements[0];
  entry_top[4] = cell::unset();
  entry_top[5] = cell::none();
  entry_top[6] = owner;
  stack::top = entry_top + 7;
  // Without refinements in the path, the owner and the path matter to a traced call only: a callable that
  // call_by_word runs itself takes that road, which reads the path no more.
  if (by_word_call_q(callable)) {
    pos = call_by_word(callable, code, pos + 1, end, Delivery::push, element);
  } else {
    collector::Rooted path(path_in);
    pos = eval_code(callable, &code, pos + 1, end,
                    {.delivery = Delivery::push, .name = &element, .path = path.get(), .path_pos = head + 2, .owner = &owner});
  }
  Cell result = stack::top[-1];
  stack::top = entry_top;
  deliver(result, delivery);
  return true;
}

// A set-path `word/field: value` whose word holds an object! without change hooks and whose field element is
// bound to it already: stores the value as the path's set does. Answers false, having done nothing, otherwise.
[[gnu::always_inline]] inline bool set_field_plain(const Cell& path, const Cell& value) {
  if (!stack::room(0, 8)) return false;  // the general road's scratch cells
  const Cell* object;
  Cell* field = bound_field(path, &object);
  if (!field || object::hook_record(*object) != no_node) return false;
  *field = value;
  return true;
}

// A paren holding one plain expression (`(dx * cm)`) gives its value as its activation would when no tracer
// watches: nothing inside could see the frame. The stack is left as the activation's unwinding leaves it (the
// value at the entry top). The room asked covers the frame and what the expression takes. Answers false,
// having done nothing, for any other paren.
[[gnu::always_inline]] inline bool plain_paren(const Cell& paren, Delivery delivery) {
  uint32_t head = series::head_index(paren);
  uint32_t end = cells::tail_of(paren);
  if (head >= end || end - head > 3 || !stack::room(3, 16)) return false;
  Cell* value = stack::top;
  Cell result;
  if (const Cell* cached = end - head == 3 ? cached_infix_value(paren, head, end, result) : nullptr) {
    stack::push(*cached);
    if (delivery == Delivery::result) copy_cell(value, stack::arguments());
    return true;
  }
  if (eval_plain(paren, head, end, {.delivery = Delivery::push}) != end - head) {
    stack::top = value;
    return false;
  }
  if (delivery == Delivery::result) copy_cell(value, stack::arguments());
  return true;
}

uint32_t finish_expression(const Cell& code, uint32_t start, uint32_t pos, uint32_t end, Expression how,
                           Cell* entry_top);

// Whether the infix loop of finish_expression may find an operator at `pos`: it stops at once before any cell
// that is not a word.
[[gnu::always_inline]] inline bool operator_may_follow(const Cell& code, uint32_t pos, uint32_t end, Expression how) {
  return !how.no_infix && pos < end && type_of(series::buffer(code)->head_cell()[pos]) == TYPE_WORD;
}

// finish_expression after a call or an assignment followed by a word: most often no operator (`reduce [f a f
// b]`, `reduce [o/f a o/f b]`, `u: either c [a] [b] u`), which is seen here first when no tracer watches,
// before the infix loop's set-up.
[[gnu::noinline]] uint32_t finish_after_call(const Cell& code, uint32_t start, uint32_t pos, uint32_t end,
                                             Expression how, Cell* entry_top) {
  if (!state.tracing && !op_after(series::buffer(code)->head_cell()[pos])) return pos;
  return finish_expression(code, start, pos, end, how, entry_top);
}

// An expression headed by a word holding a callable (`fib n - 1`, `either c [a] [b]`), when no tracer watches:
// the call eval_expression makes for it, with the value the word was found to hold, then the operators after
// it. `pos` is the word's position.
[[gnu::always_inline]] inline uint32_t call_headed(const Cell& code, uint32_t pos, uint32_t end, Expression how,
                     const Cell& word, const Cell& callable) {
  // Copies: the code's buffer and the word's values may move while the arguments are evaluated.
  const Cell name = word;
  const Cell value = callable;
  Cell* entry_top = stack::top;
  uint32_t next = call_by_word(value, code, pos + 1, end, how.delivery, name);
  if (!state.tracing && !operator_may_follow(code, next, end, how)) return next;
  return finish_after_call(code, pos, next, end, how, entry_top);
}

// call_headed for an expression of a reduce, its look at what follows in line: there the next expression's word
// (`reduce [f a f b]`) is most often no operator, which finish_after_call's call cost more than the look.
[[gnu::always_inline]] inline uint32_t reduced_call(const Cell& code, uint32_t pos, uint32_t end, const Cell& word,
                                                  const Cell& callable) {
  // Copies: the code's buffer and the word's values may move while the arguments are evaluated.
  const Cell name = word;
  const Cell value = callable;
  Cell* entry_top = stack::top;
  const uint32_t next = call_by_word(value, code, pos + 1, end, Delivery::push, name);
  if (!state.tracing) {
    if (next >= end) return next;
    const Cell& c = series::buffer(code)->head_cell()[next];
    if (type_of(c) != TYPE_WORD) return next;
    const Cell* slot = peek_value_inline(c);
    if (!slot || type_of(*slot) != TYPE_OP) return next;
  }
  return finish_expression(code, pos, next, end, {.delivery = Delivery::push}, entry_top);
}

// An expression's evaluation, taking a plain expression's short road when no tracer watches (the value of an
// assignment: kept small, inside eval_expression).
[[gnu::always_inline]] inline uint32_t eval_value_operand(const Cell& code, uint32_t pos, uint32_t end, Expression how) {
  if (!state.tracing) {
    if (uint32_t taken = eval_plain(code, pos, end, how)) return pos + taken;
  }
  return eval_expression(code, pos, end, how);
}

// An expression headed by a path that call_field calls, when no tracer watches: the call eval_expression makes
// for it, then the operators after it; 0, having done nothing, for a path call_field refuses.
[[gnu::noinline]] uint32_t call_path_headed(const Cell& code, uint32_t pos, uint32_t end, Expression how) {
  const Cell path = cells::get(code, pos);
  Cell* entry_top = stack::top;
  uint32_t next = pos;
  if (!call_field(path, code, next, end, how.delivery)) return 0;
  if (!state.tracing && !operator_may_follow(code, next, end, how)) return next;
  return finish_after_call(code, pos, next, end, how, entry_top);
}

// An operator's right operand that is a path whose head word holds a callable (`s + f/scale i 2`), when no
// tracer watches: call_path_headed's call, without the try of a plain path first, which never reads such a
// path. 0, having done nothing, for any other operand.
[[gnu::always_inline]] inline uint32_t refined_call_operand(const Cell& code, uint32_t pos, uint32_t end,
                                                            Expression how) {
  const Cell path = cells::get(code, pos);
  const Cell* held = called_path_head(path);
  if (!held || !callable_type(type_of(*held))) return 0;
  Cell* entry_top = stack::top;
  uint32_t next = pos;
  if (!call_refined_here(path, *held, code, next, end, how.delivery)) return 0;
  if (!state.tracing) return next;  // no operator is taken after a right operand
  return finish_after_call(code, pos, next, end, how, entry_top);
}

// An operator's right operand headed by a path, when no tracer watches (eval_operand's road for it): a call of
// what its head word holds, a plain path's value, a call of an object's method, or the general evaluation.
// path_right_operand's roads after the refined call's, out of line: their frame is not the call's to set up.
[[gnu::noinline]] uint32_t plain_path_right_operand(const Cell& code, uint32_t pos, uint32_t end) {
  constexpr Expression how{.delivery = Delivery::push, .no_infix = true};
  if (uint32_t taken = eval_plain(code, pos, end, how)) return pos + taken;
  if (uint32_t next = call_path_headed(code, pos, end, how)) return next;
  return eval_expression(code, pos, end, how);
}

[[gnu::noinline]] uint32_t path_right_operand(const Cell& code, uint32_t pos, uint32_t end) {
  constexpr Expression how{.delivery = Delivery::push, .no_infix = true};
  if (uint32_t next = refined_call_operand(code, pos, end, how)) return next;
  return plain_path_right_operand(code, pos, end);
}

uint32_t paren_operand(const Cell& code, uint32_t pos, uint32_t end, Expression how);
uint32_t unplain_paren_operand(const Cell& code, uint32_t pos, uint32_t end, Expression how,
                               const Cell* first_call = nullptr);
// unplain_paren_operand for an operator's right operand (no operator after it is taken) in the road of a
// kind_paren_call entry, in line there: the paren's activation, its first statement the call `first_call` (a
// callable the word heading it was found holding, with nothing run since) when known.
[[gnu::always_inline]] inline uint32_t right_paren_call_operand(const Cell& code, uint32_t pos, uint32_t end,
                                                                const Cell* first_call);

// What the caller of an operator knows of its right operand: nothing, that it is a word holding a callable
// (found already), or that it is a paren found holding a call (plain_paren would give up on it).
enum class RightKnown : uint8_t { nothing, call, paren_call };

// Whether an operator after the operand at `at` takes it as its left operand, as plain_expression looks.
[[gnu::always_inline]] inline bool operator_taken_after(const Cell* at, uint32_t pos, uint32_t end, Expression how) {
  return !how.no_infix && pos + 1 < end && op_after(at[1]);
}

// An expression's evaluation, taking the short road of a call by a word or of a plain expression when no
// tracer watches. The word heading it is read once for both. `right_operand`: an operator's right operand,
// where a path calling what its head word holds (`s + f/scale i 2`) is called without the plain try first.
// `reduced`: an expression of a reduce (pushed), a call by a word taking reduced_call.
template <bool right_operand = false, bool reduced = false>
[[gnu::always_inline]] inline uint32_t eval_operand(const Cell& code, uint32_t pos, uint32_t end, Expression how) {
  if (!state.tracing) {
    const Cell* at = series::buffer(code)->head_cell() + pos;
    const uint32_t t = type_of(*at);
    if (t == TYPE_WORD) {
      const Cell* value = peek_value(*at);
      if (value) {
        const uint32_t vt = type_of(*value);
        if constexpr (reduced)
          if (callable_type(vt)) return reduced_call(code, pos, end, *at, *value);
        if (callable_type(vt)) return call_headed(code, pos, end, how, *at, *value);
        if (!in_types(vt, not_plain_types))
          if (uint32_t taken = eval_plain_from(code, at, value, pos, end, how)) return pos + taken;
      }
    } else {
      if constexpr (reduced) {
        // A lit-word gives its word (code a reduce builds: `reduce [i '* 2]`), unless an operator takes it.
        if (t == TYPE_LIT_WORD && !(pos + 1 < end && op_after(at[1]))) {
          deliver(retyped(*at, TYPE_WORD), how.delivery);
          return pos + 1;
        }
      }
      if constexpr (right_operand) {
        // No operator after it is taken: a paren is never plain here, and a path takes its own road.
        if (t == TYPE_PAREN) return paren_operand(code, pos, end, how);
        if (t == TYPE_PATH) return path_right_operand(code, pos, end);
      }
      if (t == TYPE_PATH && !operator_taken_after(at, pos, end, how)) {
        // A path on its own (an argument `f t/1`): plain_path's value as eval_plain would deliver it, without
        // its dispatch. When plain_path declines, eval_plain would too.
        if (const Cell* value = plain_path(*at)) {
          deliver_in_room(*value, how.delivery);  // plain_path asked for its room
          return pos + 1;
        }
      } else if (uint32_t taken = eval_plain(code, pos, end, how)) {
        return pos + taken;
      }
    }
    if (t == TYPE_PATH) if (uint32_t next = call_path_headed(code, pos, end, how)) return next;
    if (t == TYPE_PAREN) return paren_operand(code, pos, end, how);
  }
  return eval_expression(code, pos, end, how);
}

// eval_infix_fast's work, its right operand evaluated by `right(pos, checked)` (answering the position after it),
// `checked` true when the left operand's type was checked against the operator's spec first, which may have
// run a collection (a callable found before is then to be read again).
// How a round of infix_fast_with uses the operator's frame: marks it and pops it (own); marks it and, when both
// operands were computed in place, leaves it for the caller's next round (keep, telling `kept`); or finds it
// marked by such a round already, for an integer left operand, whose check it skips (kept; `kept_base`, when
// given, is the base that round's caller had, which the frame's record keeps).
enum class OpFrame : uint8_t { own, keep, kept };

// The typeset of an operator's left operand when its argument cache is built; null otherwise.
[[gnu::always_inline]] inline const Cell* built_left_spec_types(const Cell& op) {
  Buffer* more = memory::buffer_of(callable::more(op));
  if (more->used() >= 2 * sizeof(Cell) && type_of(more->head_cell()[1]) == TYPE_BLOCK) [[likely]]
    return series::buffer(more->head_cell()[1])->head_cell();
  return nullptr;
}

// The typeset of an operator's left operand, from its argument cache: read in line when the cache is built (a
// float on the left of `+` asks each time), else from args_cache, which builds it.
[[gnu::always_inline]] inline const Cell& left_spec_types(const Cell& op) {
  if (const Cell* types = built_left_spec_types(op)) [[likely]] return *types;
  return memory::buffer_of(args_cache(op))->head_cell()[0];
}

// `at_base`: `left` is the caller's base and the delivery is the result (a chain's round): a result computed in
// place is where set_last_result would put it.
template <OpFrame frame = OpFrame::own, bool at_base = false, typename Right>
[[gnu::always_inline]] inline uint32_t infix_fast_with(const Cell& op, FastOp f, uint32_t pos, Delivery delivery,
                                                      const Cell& name, Cell* left, Right right,
                                                      bool* kept = nullptr, Cell* kept_base = nullptr) {
  // The left operand is checked first, as a call checks its arguments in order.
  bool checked = false;
  if (frame == OpFrame::kept) {
    // The frame the previous round left is the one this round would mark: nothing ran between them.
  } else if (type_of(*left) != TYPE_INTEGER) {
    // The operator's spec may be read for the first time here: the collection that allocation can run may
    // move or renumber the copied callable's node, so its word is read again below.
    checked = true;
    if (!typeset::has(left_spec_types(op), type_of(*left))) expect_arg(name, *left, argument_word(op, 0));
  }
  // The operator's frame names the place of errors in the right operand, as a call's frame does.
  if (frame != OpFrame::kept) {
    // mark's room test and record in line: out of line, the call and its arguments' moves cost every round.
    if (stack::frame_top >= stack::frame_end) [[unlikely]] {
      stack::top = left;
      stack::overflow();
    }
    stack::top = left;
    stack::mark_in_room(&name, stack::header_interp_native);
    stack::top = left + 1;
  }
  pos = right(pos, checked);
  Cell* right_value = left + 1;
  // The result is written over the left operand, which fast_arithmetic reads first (and leaves alone when it
  // declines): stored field by field, where a result cell copied over it was assembled in a register first.
  // A chain's operator is most often `+`: its two integers are added before fast_arithmetic's dispatch.
  if ((at_base && f == fast_add && type_of(*left) == TYPE_INTEGER && type_of(*right_value) == TYPE_INTEGER)
          ? integer_op(fast_add, integer::value(*left), integer::value(*right_value), *left)
          : fast_arithmetic(f, *left, *right_value, *left)) {
    if constexpr (frame == OpFrame::keep) {
      // The stack as the pop below leaves it, but for the frame: its base is `left` (the frame result's
      // place) as the caller's is, so the result is where delivery puts it.
      stack::top = left + 1;
      *kept = true;
      return pos;
    }
    if constexpr (at_base) {
      // The frame was marked over `left`, the caller's base, which its pop gives back: the result lies where
      // set_last_result puts it.
      if (frame == OpFrame::kept && kept_base) {
        stack::pop_marked_frame_to(kept_base);
      } else {
        stack::pop_plain_frame();
      }
      KIV_ASSERT(stack::arguments_ == left);
      stack::top = left + 1;
      return pos;
    }
  } else {
    Buffer* b = memory::buffer_of(args_cache(op));
    for (uint32_t i = 0; i < 2; ++i)
      if (!typeset::has(b->head_cell()[i], type_of(left[i]))) expect_arg(name, left[i], argument_word(op, i));
    stack::top = left + 2;
    int32_t refinements[1] = {-1};
    run_entry(op, refinements, name);
  }
  if (frame == OpFrame::kept && kept_base) {
    // The base is known: the frame's record is not read again.
    Cell* const callee = stack::arguments_;
    stack::pop_marked_frame_to(kept_base);
    stack::top = callee + 1;
  } else {
    stack::top = stack::pop_plain_frame() + 1;  // unwind_last, which the compiler may leave out of line here
  }
  if (stack::top - 1 != left) *left = stack::top[-1];
  stack::top = left + 1;
  if (delivery == Delivery::result) stack::set_last_result(*left);
  return pos;
}

// Evaluates the right operand, then computes two integers in place or calls the operator with both
// operands already evaluated, checking them against its spec as a call does. `f`: the operator's
// integer_fast_op, which the caller found already. `right_call`: a copy of what the right operand's word was
// found to hold when the caller knows it holds a callable and no tracer watches (eval_operand's call road,
// without looking again); null otherwise. `known` says what the caller knows of the right operand.
// `frame` and `kept`: how the operator's frame is used (infix_fast_with).
template <RightKnown known = RightKnown::nothing, OpFrame frame = OpFrame::own>
uint32_t eval_infix_fast(const Cell& op, FastOp f, const Cell& code, uint32_t pos, uint32_t end, Delivery delivery,
                         const Cell& name, Cell* left, const Cell* right_call = nullptr, bool* kept = nullptr) {
  // A paren's call copied with nothing allocating since: only a collection while the left operand is checked
  // could leave the copy stale.
  const uint32_t cycles = known == RightKnown::paren_call ? collector::stats().cycles : 0;
  return infix_fast_with<frame>(op, f, pos, delivery, name, left, [&](uint32_t at, bool checked) __attribute__((always_inline)) {
    constexpr Expression how{.delivery = Delivery::push, .no_infix = true};
    if constexpr (known == RightKnown::paren_call)
      return right_paren_call_operand(code, at, end,
                                      checked && collector::stats().cycles != cycles ? nullptr : right_call);
    else if (known == RightKnown::call && right_call && !checked)
      return call_headed(code, at, end, how, series::buffer(code)->head_cell()[at], *right_call);
    else
      return eval_operand<true>(code, at, end, how);
  }, kept);
}

}  // namespace

// One expression in its own anonymous frame (reduce, any, all, case), taking the short roads of a call by a
// word or a plain expression when no tracer watches.
uint32_t eval_single(const Cell& code, uint32_t pos, uint32_t end, Delivery delivery) {
  stack::mark(body_word_cell, stack::header_interp_native);
  pos = eval_operand(code, pos, end, {.delivery = Delivery::push});
  if (delivery == Delivery::push)
    stack::unwind_last();
  else
    stack::unwind_last_copy();
  return pos;
}

namespace {

// `literals`: a literal or a lit-word that no operator takes gives itself (a lit-word its word) with nothing
// run, so the code is as it was, and no base is lifted for it (`reduce [i '* 2 '+ 1]`).
template <bool literals>
[[gnu::always_inline]] inline uint32_t lifted_values(const Cell& code, uint32_t pos, uint32_t& end, Cell* held,
                                                   uint32_t room) {
  Cell* value;
  do {
    if constexpr (literals) {
      const Cell* at = series::buffer(code)->head_cell() + pos;
      const uint32_t t = type_of(*at);
      if ((t == TYPE_LIT_WORD || (t < TYPE_WORD && t != TYPE_PAREN)) && !(pos + 1 < end && op_after(at[1]))) {
        value = stack::push(t == TYPE_LIT_WORD ? retyped(*at, TYPE_WORD) : *at);
        set_new_line(*value, false);
        ++pos;
        continue;
      }
    }
    value = stack::arguments_ = stack::top;
    pos = eval_operand<false, true>(code, pos, end, {.delivery = Delivery::push});
    stack::top = value + 1;
    stack::arguments_ = held;
    set_new_line(*value, false);
    const uint32_t now = tail_of(code);
    if (now < end) end = now;
  } while (pos < end && !state.tracing && value + 1 - held < room);
  return pos;
}

// lifted_values for reduce's statement road, whose blocks are mostly calls (`reduce [make-tree d - 1 make-tree
// d - 1]`; the literals' test cost more there than it saved). After a call, the code's buffer is found once for
// the look at the word that follows (an operator takes the call as its left operand), the code's new tail and
// the next expression's cells: nothing runs between those reads. That word's slot, when it holds no operator,
// heads the next expression without a second look-up. The base is given back once, at the end.
[[gnu::always_inline]] inline uint32_t statement_values(const Cell& code, uint32_t pos, uint32_t& end, Cell* held,
                                                      uint32_t room) {
  Cell* value = stack::top;
  const Cell* at = series::buffer(code)->head_cell() + pos;
  const Cell* slot = type_of(*at) == TYPE_WORD ? peek_value(*at) : nullptr;
  for (;;) {
    stack::arguments_ = value;
    if (slot && callable_type(type_of(*slot))) {
      // call_headed's road (tracing is off: the loop stops when it starts). Copies: the code's buffer and the
      // word's values may move while the arguments are evaluated.
      const Cell name = *at;
      const Cell callee = *slot;
      const uint32_t next = call_by_word(callee, code, pos + 1, end, Delivery::push, name);
      if (!state.tracing) [[likely]] {
        memory::Buffer* b = series::buffer(code);
        slot = nullptr;
        if (next < end) {
          at = b->head_cell() + next;
          if (type_of(*at) == TYPE_WORD) {
            slot = peek_value_inline(*at);
            if (slot && type_of(*slot) == TYPE_OP) {
              pos = finish_expression(code, pos, next, end, {.delivery = Delivery::push}, value);
              goto general;
            }
          }
        }
        pos = next;
        stack::top = value + 1;
        set_new_line(*value, false);
        const uint32_t now = b->used() / sizeof(Cell);
        if (now < end) end = now;
        if (pos >= end || value + 1 - held >= room) break;
        ++value;
        continue;
      }
      pos = finish_expression(code, pos, next, end, {.delivery = Delivery::push}, value);
    } else {
      pos = eval_operand<false, true>(code, pos, end, {.delivery = Delivery::push});
    }
  general:
    stack::top = value + 1;
    set_new_line(*value, false);
    const uint32_t now = tail_of(code);
    if (now < end) end = now;
    if (!(pos < end && !state.tracing && value + 1 - held < room)) break;
    value = stack::top;
    at = series::buffer(code)->head_cell() + pos;
    slot = type_of(*at) == TYPE_WORD ? peek_value(*at) : nullptr;
  }
  stack::arguments_ = held;
  return pos;
}

}  // namespace

uint32_t eval_lifted_values(const Cell& code, uint32_t pos, uint32_t& end, Cell* held, uint32_t room) {
  return lifted_values<true>(code, pos, end, held, room);
}

namespace {

// --- cached expressions -------------------------------------------------------------------------------

namespace cc = code_cache;

// The types plain_value takes as they are: literals that evaluate to themselves.
constexpr uint64_t type_bit64(uint32_t t) { return uint64_t(1) << t; }
constexpr uint64_t not_literal_types =
    type_bit64(TYPE_WORD) | type_bit64(TYPE_GET_WORD) | type_bit64(TYPE_PATH) | type_bit64(TYPE_PAREN) |
    type_bit64(TYPE_SET_WORD) | type_bit64(TYPE_SET_PATH) | type_bit64(TYPE_LIT_WORD) | type_bit64(TYPE_GET_PATH) |
    type_bit64(TYPE_LIT_PATH) | type_bit64(TYPE_OP) | type_bit64(TYPE_NATIVE) | type_bit64(TYPE_ACTION) |
    type_bit64(TYPE_FUNCTION) | type_bit64(TYPE_ROUTINE) | type_bit64(TYPE_ISSUE);
[[gnu::always_inline]] inline bool literal_type(uint32_t t) { return t < 64 && !((not_literal_types >> t) & 1); }

// An operand of a cached expression: a word read through its slot, or a cell read from the live code each time
// as plain_operand reads it (a literal, a path picking a plain value, a paren holding a plain expression).
// operand_pick: a path `w/k` (k an integer) whose word w shares the set-word's context, given to an entry
// `w: p/k op q/k`, `w: p/k op x` or `w: x op p/k` once built (build_picks); operand_kind never answers it.
// operand_indexed: a path `p/:i` whose get-word i shares the set-word's context, given to an entry `w: p/:i`
// (build_indexed); the entry keeps p in its left place and i in its right one.
enum OperandKind : uint8_t { operand_literal, operand_word, operand_path, operand_paren, operand_pick,
                             operand_indexed };

[[gnu::always_inline]] inline uint8_t operand_kind(uint32_t t) {
  return t == TYPE_WORD ? operand_word : t == TYPE_PATH ? operand_path : t == TYPE_PAREN ? operand_paren
       : literal_type(t) ? operand_literal : UINT8_MAX;
}

// Reads an operand of an expression being cached: a word with a plain value now (false for any other value:
// most likely a call), or a cell of another operand kind.
bool build_operand(cc::Entry& e, cc::Place place, const Cell& c, uint8_t& kind) {
  kind = operand_kind(type_of(c));
  if (kind == UINT8_MAX) return false;
  if (kind != operand_word) return true;
  if (!cc::read_slot(word::context(c), word::index(c), e.slots[place])) return false;
  const Cell* value = peek_value(c);
  if (!value || in_types(type_of(*value), not_plain_types)) return false;
  e.words[place] = c;
  return true;
}

// Whether the set-word and operand words of the entry have their values in one context (the first word's).
void find_shared(cc::Entry& e) {
  const cc::Slot* first = nullptr;
  uint32_t last = 0;
  // The operator's word is read on its own: operators mostly live in another context than the operands.
  const bool used[cc::places] = {e.set, e.left_kind == operand_word, false,
                                 (e.kind == cc::kind_infix || e.kind == cc::kind_call_after) &&
                                     e.right_kind == operand_word};
  for (uint32_t p = 0; p < cc::places; ++p) {
    if (!used[p]) continue;
    const cc::Slot& s = e.slots[p];
    if (!first) first = &s;
    if (s.node != first->node || s.on_stack != first->on_stack) return;
    if (s.index > last) last = s.index;
  }
  if (!first) return;
  e.shared = true;
  e.base = *first;
  e.step.op_shared = e.kind == cc::kind_infix && cc::same_context(e.slots[cc::place_op], *first);
  if (e.step.op_shared) last = std::max(last, e.slots[cc::place_op].index);
  e.last = last;
}

cc::Runner runner_for(const cc::Entry& e);
cc::ValueRunner value_runner_for(const cc::Entry& e, const Cell* right);

// The elements of a path or set-path of exactly two; null for any other.
[[gnu::always_inline]] inline const Cell* two_elements(const Cell& path) {
  Buffer* b = series::buffer(path);
  const uint32_t head = series::head_index(path);
  return b->used() / sizeof(Cell) == head + 2 ? b->head_cell() + head : nullptr;
}

// The cell of the block `parent` (its buffer `b`) that a pick `w/k` names, when it lies inside it; null
// otherwise.
[[gnu::always_inline]] inline Cell* picked_cell(const Cell& parent, Buffer* b, const Cell& k) {
  const int64_t index = static_cast<int64_t>(series::head_index(parent)) + integer::value(k) - 1;
  return index < static_cast<int64_t>(b->used() / sizeof(Cell)) ? b->head_cell() + index : nullptr;
}

// The word and index of a pick `w/k` (k an integer) whose word has its value at `base`'s context, recorded for
// the entry's place p; false for any other cell.
bool build_pick(cc::Entry& e, cc::Place p, const Cell& c) {
  if (type_of(c) != TYPE_PATH) return false;
  const Cell* elements = two_elements(c);
  // A key below 1 picks nothing in place: the general road's. The live key is compared with this one each time.
  if (!elements || type_of(elements[0]) != TYPE_WORD || type_of(elements[1]) != TYPE_INTEGER ||
      integer::value(elements[1]) < 1)
    return false;
  cc::Slot slot;
  if (!cc::read_slot(word::context(elements[0]), word::index(elements[0]), slot)) return false;
  if (slot.node != e.base.node || slot.on_stack != e.base.on_stack) return false;
  e.words[p] = elements[0];
  e.slots[p] = slot;
  e.step.picks[p == cc::place_left ? 0 : 1] = elements[1];
  return true;
}

// Whether an operand of this kind may stand beside a pick: a word of the shared context, a literal or a path
// that is a pick itself.
[[gnu::always_inline]] inline bool pick_partner(uint8_t kind) {
  return kind == operand_word || kind == operand_literal || kind == operand_path;
}

// `w: p/k op q/k` (`dx: b/1 - c/1`), `w: p/k op x` (`bm: b/7 * mag`) or `w: x op p/k`, whose words all share
// the set-word's context: each pick reads the block its word holds straight from that context (its values at
// once, as the other words').
void build_picks(cc::Entry& e, const Cell* operands) {
  if (!e.set || !e.shared || e.field || e.kind != cc::kind_infix) return;
  if (!pick_partner(e.left_kind) || !pick_partner(e.right_kind)) return;
  cc::Entry picks = e;
  uint32_t last = e.last;
  const cc::Place places[2] = {cc::place_left, cc::place_right};
  uint8_t* kinds[2] = {&picks.left_kind, &picks.right_kind};
  for (uint32_t i = 0; i < 2; ++i) {
    if (*kinds[i] != operand_path) continue;
    if (!build_pick(picks, places[i], operands[2 * i])) return;
    *kinds[i] = operand_pick;
    last = std::max(last, picks.slots[places[i]].index);
  }
  picks.last = last;
  e = picks;
}

// `w: p/:i` (`b: bodies/:i`), i sharing the set-word's context: the index is read from that context and p's
// block from its slot, not through plain_path's two lookups.
void build_indexed(cc::Entry& e, const Cell& path) {
  if (!e.set || !e.shared || e.field || e.kind != cc::kind_value) return;
  const Cell* elements = two_elements(path);
  if (!elements || type_of(elements[0]) != TYPE_WORD || type_of(elements[1]) != TYPE_GET_WORD) return;
  cc::Slot block, index;
  if (!cc::read_slot(word::context(elements[0]), word::index(elements[0]), block) ||
      !cc::read_slot(word::context(elements[1]), word::index(elements[1]), index))
    return;
  if (index.node != e.base.node || index.on_stack != e.base.on_stack) return;
  e.words[cc::place_left] = elements[0];
  e.slots[cc::place_left] = block;
  e.words[cc::place_right] = elements[1];
  e.slots[cc::place_right] = index;
  e.last = std::max(e.last, index.index);
  e.left_kind = operand_indexed;
}

// The types the operator's spec takes on its left, once its argument cache is built (an integer is taken
// without asking, as eval_infix_fast does); `complete` tells whether the cache was there to read.
uint64_t left_types_of(const Cell& op, bool& complete) {
  uint64_t types = type_bit64(TYPE_INTEGER);
  complete = false;
  Buffer* more = memory::buffer_of(callable::more(op));
  if (more->used() >= 2 * sizeof(Cell) && type_of(more->head_cell()[1]) == TYPE_BLOCK) {
    const Cell& spec_types = series::buffer(more->head_cell()[1])->head_cell()[0];
    for (uint32_t t = 0; t < TYPE_TOTAL; ++t)
      if (typeset::has(spec_types, t)) types |= type_bit64(t);
    complete = true;
  }
  return types;
}

// Whether an operator (its FastOp and the left types read for it) computes floats in place whatever the run:
// its types are read from its built argument cache and take a float on the left.
bool takes_floats(FastOp f, uint64_t left_types, bool complete) {
  return f >= fast_add && f <= fast_power && complete && ((left_types >> TYPE_FLOAT) & 1);
}

// Records the entry's operator (its FastOp `f`): its value, the left types it takes, and whether it computes floats
// in place.
void take_operator(cc::Entry& e, const Cell& op, FastOp f) {
  e.op_value = op;
  e.fast = static_cast<uint8_t>(f);
  e.left_types = left_types_of(op, e.left_types_complete);
  e.step.floats = takes_floats(f, e.left_types, e.left_types_complete);
}

// An empty entry (kind none) for the expression at `pos` in the block of node `node`, its first cell at `at`.
void start_entry(cc::Entry& e, Node node, const Cell* at, uint32_t pos) {
  e = cc::Entry{};
  e.node = node;
  e.pos = pos;
  e.cycle = collector::stats().cycles;
  e.first = at[0];
}

// Builds the shape of the expression at `pos`: `a`, `a op b`, or either after one set-word of a context other
// than an object's. Anything else gets an entry of kind none, which sends it to the general evaluation until
// its first cell changes. Allocates nothing.
void build_shape(cc::Entry& e, Node node, const Cell* at, uint32_t pos, uint32_t end) {
  start_entry(e, node, at, pos);
  uint32_t k = 0;
  if (type_of(at[0]) == TYPE_SET_WORD) {
    Node ctx = word::context(at[0]);
    if (!cc::read_slot(ctx, word::index(at[0]), e.slots[cc::place_set])) return;
    // An object's field is set as set_word_slot sets it: marked as changed, the object having no change hooks.
    e.field = !e.slots[cc::place_set].on_stack && context::kind_of(ctx) == context::kind_object;
    e.set_context = ctx;
    e.words[cc::place_set] = at[0];
    k = 1;
  }
  if (pos + k >= end || !build_operand(e, cc::place_left, at[k], e.left_kind)) return;
  const Cell* op = pos + k + 1 < end ? op_after(at[k + 1]) : nullptr;
  if (op) {
    FastOp f = integer_fast_op(*op);
    if (pos + k + 2 >= end || f == fast_none || !build_operand(e, cc::place_right, at[k + 2], e.right_kind)) return;
    // A chain of operators is left to the general evaluation.
    if (pos + k + 3 < end && op_after(at[k + 3])) return;
    if (!cc::read_slot(word::context(at[k + 1]), word::index(at[k + 1]), e.slots[cc::place_op])) return;
    e.words[cc::place_op] = at[k + 1];
    take_operator(e, *op, f);
  }
  e.kind = op ? cc::kind_infix : cc::kind_value;
  e.set = k == 1;
  e.cells = static_cast<uint8_t>(k + (op ? 3 : 1));
  find_shared(e);
  if (e.left_kind == operand_path || e.right_kind == operand_path) build_picks(e, at + k);
  if (e.left_kind == operand_path) build_indexed(e, at[k]);
  e.run = runner_for(e);
  e.value = value_runner_for(e, op ? at + k + 2 : nullptr);
}

// The entry of the expression at `pos` (its first cell at `at`), null when it is missing, stale or its first cell
// changed: the caller then builds it out of line, so that the hit keeps no registers for the build's call.
[[gnu::always_inline]] inline cc::Entry* current_entry(Node node, const Cell* at, uint32_t pos) {
  cc::Entry& e = cc::entry_for(node, pos);
  return cc::current(e, node, pos) && cc::same(at[0], e.first) ? &e : nullptr;
}

// The cells of the block `code` from `pos`.
[[gnu::always_inline]] inline const Cell* cells_from(const Cell& code, uint32_t pos) {
  return memory::buffer_of(series::node(code))->head_cell() + pos;
}

// A statement's entry built by Build, then run.
template <auto Build>
[[gnu::noinline]] uint32_t build_and_run(const Cell& code, uint32_t pos, uint32_t end) {
  const Node node = series::node(code);
  cc::Entry& e = cc::entry_for(node, pos);
  const Cell* at = cells_from(code, pos);
  Build(e, node, at, pos, end);
  return e.run ? e.run(code, e, at, pos, end) : 0;
}

// A statement run from its entry (built by Build when missing) when no tracer watches. Answers the cells
// taken, or 0 having done nothing.
template <auto Build>
[[gnu::always_inline]] inline uint32_t cached_statement(const Cell& code, uint32_t pos, uint32_t end) {
  const Cell* at = cells_from(code, pos);
  cc::Entry* e = current_entry(series::node(code), at, pos);
  if (!e) [[unlikely]] return build_and_run<Build>(code, pos, end);
  return e->run ? e->run(code, *e, at, pos, end) : 0;
}

void build_entry(cc::Entry& e, Node node, const Cell* at, uint32_t pos, uint32_t end);

// An expression's entry without a set-word built, then run.
[[gnu::noinline]] const Cell* build_and_value(const Cell& code, uint32_t pos, uint32_t end, Cell& result) {
  const Node node = series::node(code);
  cc::Entry& e = cc::entry_for(node, pos);
  const Cell* at = cells_from(code, pos);
  build_entry(e, node, at, pos, end);
  return e.value ? e.value(e, at, pos, end, result) : nullptr;
}

// The value of `a op b` at `pos` (its cells at `at`, in the block of node `node`) run from its entry
// (run_infix_value) when no tracer watches; null, having done nothing, for any other expression.
[[gnu::always_inline]] inline const Cell* infix_value_at(const Cell& block, Node node, const Cell* at, uint32_t pos,
                                                        uint32_t end, Cell& result) {
  cc::Entry* e = current_entry(node, at, pos);
  if (!e) [[unlikely]] return build_and_value(block, pos, end, result);
  return e->value ? e->value(*e, at, pos, end, result) : nullptr;
}

const Cell* unmemoed_paren_value(const Cell& paren, Node node, uint32_t head, uint32_t end, Cell& value);

// How many parens paren_value_here is inside now.
uint32_t paren_depth = 0;

// The value of a paren holding one plain expression (plain_expression), in `value`; null, having done nothing,
// for any other paren. Its activation could not be seen: the room asked covers the frames of the general road
// (the paren's activation and its operator's frame, under an operator and a set-word), and parens nest only a
// few deep here.
// Inlined into the infix roads whose operand is a paren (`mag: dt / (d2 * (d2 ** 0.5))`): paren_value's call
// was most of a nested paren's cost.
[[gnu::always_inline]] inline const Cell* paren_value_here(const Cell& paren, Cell& value) {
  const Node node = series::node(paren);
  Buffer* b = memory::buffer_of(node);
  const uint32_t head = series::head_index(paren);
  const uint32_t end = b->used() / sizeof(Cell);
  if (head >= end || paren_depth >= 4 || !stack::room(8, 32)) return nullptr;
  ++paren_depth;
  const Cell* found = end - head == 3 ? infix_value_at(paren, node, b->head_cell() + head, head, end, value) : nullptr;
  if (!found) found = unmemoed_paren_value(paren, node, head, end, value);
  --paren_depth;
  if (found && found != &value) {
    value = *found;
    found = &value;
  }
  return found;
}

// Where the entry's words have their values now: `base` when they share one context, else found one by one.
struct Slots {
  const cc::Entry& e;
  Cell* base;
  [[gnu::always_inline]] Cell* at(cc::Place p) const { return base ? base + e.slots[p].index : cc::slot_at(e.slots[p]); }
};

// Whether the live operand cell still is what the entry was built for: the same word, or a cell of the same
// other kind.
[[gnu::always_inline]] inline bool same_operand(uint8_t kind, const Cell& word, const Cell& at) {
  return kind == operand_word ? cc::same(at, word) : operand_kind(type_of(at)) == kind;
}

// The value of an operand: a word's plain value, or what the live cell gives.
[[gnu::always_inline]] inline const Cell* operand_value(const Slots& slots, cc::Place p, uint8_t kind, const Cell* at,
                                                       Cell& scratch) {
  if (kind == operand_word) {
    const Cell* value = slots.at(p);
    return value && !in_types(type_of(*value), not_plain_types) ? value : nullptr;
  }
  if (kind == operand_literal) return at;
  return kind == operand_path ? plain_path(*at) : paren_value(*at, scratch);
}

// An infix entry's operator computed in place: false, having done nothing, when the left operand is of a type
// the operator does not take or its fast code declines the operands.
[[gnu::always_inline]] inline bool computed_infix(cc::Entry& e, uint8_t fast, uint64_t left_types, bool complete,
                                                  const Cell& left, const Cell& right, Cell& result) {
  const uint32_t lt = type_of(left);
  // Two integers first, the commonest operands (`i: i + 1`): every operator with a fast code takes an integer
  // on the left (left_types_of), so its types need no look.
  if (lt == TYPE_INTEGER && type_of(right) == TYPE_INTEGER)
    return integer_op(static_cast<FastOp>(fast), integer::value(left), integer::value(right), result);
  if (lt >= 64 || !((left_types >> lt) & 1)) {
    if (!complete) e.cycle = UINT32_MAX;  // read the spec's types once its cache is built
    return false;
  }
  return fast_arithmetic(static_cast<FastOp>(fast), left, right, result);
}

[[gnu::always_inline]] inline bool cached_infix(cc::Entry& e, const Cell& left, const Cell& right, Cell& result) {
  return computed_infix(e, e.fast, e.left_types, e.left_types_complete, left, right, result);
}

// cached_infix for operands that are floats more often than not (picks of a block, parens of a chain): two
// floats for an operator that takes them (the entry's `step.floats`) are computed at once, no type asked again.
// Op: the entry's operator when its road was chosen for it on floats (fast_none: read from the entry).
template <uint8_t Op = fast_none>
[[gnu::always_inline]] inline bool floats_first_infix(cc::Entry& e, const Cell& left, const Cell& right,
                                                      Cell& result) {
  if ((Op != fast_none || e.step.floats) && type_of(left) == TYPE_FLOAT && type_of(right) == TYPE_FLOAT) {
    result = float_cell(
        float_op_jump(static_cast<FastOp>(Op != fast_none ? Op : e.fast), float_::value(left), float_::value(right)));
    return true;
  }
  return cached_infix(e, left, right, result);
}

// The value of a cached expression whose operands start at `at` (after its set-word), computed from the live
// cells and slots; null, having done nothing, when a guard fails (an entry whose cells no longer match is
// built again at its next use). The set-word's cell is checked by the caller.
[[gnu::always_inline]] inline const Cell* cached_value(cc::Entry& e, const Slots& slots, const Cell* at, Cell& result) {
  if (!same_operand(e.left_kind, e.words[cc::place_left], at[0])) {
    e.cycle = UINT32_MAX;
    return nullptr;
  }
  if (e.kind == cc::kind_value) return operand_value(slots, cc::place_left, e.left_kind, at, result);
  if (!cc::same(at[1], e.words[cc::place_op]) || !same_operand(e.right_kind, e.words[cc::place_right], at[2])) {
    e.cycle = UINT32_MAX;
    return nullptr;
  }
  // The operator is compared each time: its word may hold another one now.
  const Cell* op = cc::slot_at(e.slots[cc::place_op]);
  if (!op || !cc::same(*op, e.op_value)) return nullptr;
  // The right operand first, as plain_expression reads them.
  Cell scratch[2];
  const Cell* right = operand_value(slots, cc::place_right, e.right_kind, at + 2, scratch[1]);
  if (!right) return nullptr;
  const Cell* left = operand_value(slots, cc::place_left, e.left_kind, at, scratch[0]);
  if (!left) return nullptr;
  return cached_infix(e, *left, *right, result) ? &result : nullptr;
}

// The slots of an entry's words: null base when they do not share a context; false when that context has no
// values now.
[[gnu::always_inline]] inline bool find_slots(const cc::Entry& e, Cell*& base) {
  base = nullptr;
  if (!e.shared) return true;
  base = cc::values_base(e.base, e.last);
  return base != nullptr;
}

}  // namespace

namespace {

// Whether the live operand cell is still the operand of kind K the entry was built for.
template <uint8_t K>
[[gnu::always_inline]] inline bool same_operand_as(const Cell& at, const Cell& word) {
  if constexpr (K == operand_word) return cc::same(at, word);
  else if constexpr (K == operand_literal) return literal_type(type_of(at));
  else return type_of(at) == (K == operand_path || K == operand_pick ? TYPE_PATH : TYPE_PAREN);
}

// The value of an operand of kind K: a word's plain value (its slot at `base`), the literal, or what a path or
// a paren gives; null when there is none.
template <uint8_t K>
[[gnu::always_inline]] inline const Cell* operand_as(const Cell* at, Cell* base, uint32_t index, Cell& scratch) {
  if constexpr (K == operand_word) {
    const Cell* value = base + index;
    return in_types(type_of(*value), not_plain_types) ? nullptr : value;
  } else if constexpr (K == operand_literal) {
    return at;
  } else if constexpr (K == operand_path) {
    return plain_path(*at);
  } else {
    return paren_value_here(*at, scratch);
  }
}

// The value a pick operand `w/k` reads, as picked_plain reads it, w's value being at `base` + `index`, once its
// live path was found to be the entry's (pick_guard); null when there is none.
[[gnu::always_inline]] inline const Cell* pick_as(const Cell& k, Cell* base, uint32_t index) {
  const Cell& parent = base[index];
  if (type_of(parent) != TYPE_BLOCK && type_of(parent) != TYPE_PAREN) return nullptr;
  const Cell* picked = picked_cell(parent, series::buffer(parent), k);
  return picked && !callable_type(type_of(*picked)) ? picked : nullptr;
}

// The value of an entry's operand of kind K at place p (its cell at `at`): a pick's (pick_as) or operand_as's.
template <uint8_t K>
[[gnu::always_inline]] inline const Cell* shared_operand(cc::Entry& e, cc::Place p, const Cell* at, Cell* base,
                                                        Cell& scratch) {
  if constexpr (K == operand_pick)
    return pick_as(e.step.picks[p == cc::place_left ? 0 : 1], base, e.slots[p].index);
  else
    return operand_as<K>(at, base, e.slots[p].index, scratch);
}

// Adds to `d` how the operand of kind K at place p (its live cell `c`, of that kind) differs from the entry's: a
// word's cell, both elements of a pick's path; false when a pick's path no longer has two.
template <uint8_t K>
[[gnu::always_inline]] inline bool add_operand_differences(cc::Differences& d, const cc::Entry& e, cc::Place p,
                                                           const Cell& c) {
  if constexpr (K == operand_word) {
    d.add(c, e.words[p]);
  } else if constexpr (K == operand_pick) {
    const Cell* elements = two_elements(c);
    if (!elements) return false;
    d.add(elements[0], e.words[p]);
    d.add(elements[1], e.step.picks[p == cc::place_left ? 0 : 1]);
  }
  return true;
}

// The guard of an entry with a pick operand, its operands at `at` (a left word already compared when
// `left_checked`): the operands' kinds, then its operator word, word operands and picks' paths compared as one
// (cc::Differences); false when any differs.
template <uint8_t L, uint8_t R, bool left_checked>
[[gnu::always_inline]] inline bool pick_guard(const cc::Entry& e, const Cell* at) {
  if ((L != operand_word && !same_operand_as<L>(at[0], e.words[cc::place_left])) ||
      (R != operand_word && !same_operand_as<R>(at[2], e.words[cc::place_right])))
    return false;
  cc::Differences d;
  d.add(at[1], e.words[cc::place_op]);
  if constexpr (!left_checked) {
    if (!add_operand_differences<L>(d, e, cc::place_left, at[0])) return false;
  }
  return add_operand_differences<R>(d, e, cc::place_right, at[2]) && !d.any();
}

// The operands (the cells after the set-word) of the last set-word statement whose entry found `w op (paren)`
// with a paren paren_value gives up on: eval_set_statement, which runs it next, need not try its plain roads
// (value_then_call). Only ever a shortcut to the general road, so a stale one can cost time, never a result.
const Cell* paren_gave_up = nullptr;

// `a op b` of an entry whose words share one context, `a` and `b` of the kinds L and R, its operands at `at`
// (after the set-word when Set), computed into `result` from the live cells with no branch on its shape; false,
// having done nothing, when a guard fails. `base`: where the context's values are now (null without words).
// Two floats are tried first with a pick (`b/1 - c/1`), a paren on the right (`d2 * (d2 ** 0.5)`) or when Floats
// asks for it.
// OpShared: the operator's word is of the same context too (the entry's step.op_shared), read from `base`. Op:
// as floats_first_infix's.
template <bool Set, uint8_t L, uint8_t R, bool Floats = false, bool OpShared = false, uint8_t Op = fast_none>
[[gnu::always_inline]] inline bool shared_infix(cc::Entry& e, const Cell* at, Cell*& base, Cell& result) {
  // Without a set-word, a left word is the entry's first cell, which finding the entry compared already.
  constexpr bool left_checked = !Set && L == operand_word;
  if constexpr (L == operand_pick || R == operand_pick) {
    if (!pick_guard<L, R, left_checked>(e, at)) {
      e.cycle = UINT32_MAX;
      return false;
    }
  } else if ((!left_checked && !same_operand_as<L>(at[0], e.words[cc::place_left])) ||
             !cc::same(at[1], e.words[cc::place_op]) || !same_operand_as<R>(at[2], e.words[cc::place_right])) {
    e.cycle = UINT32_MAX;
    return false;
  }
  if constexpr (Set || L == operand_word || R == operand_word) {
    base = cc::values_base(e.base, e.last);
    if (!base) return false;
  } else {
    base = nullptr;  // no word: no context to find (a set-path's value `b/4 - (dx * cm)`)
  }
  const Cell* op = OpShared ? base + e.slots[cc::place_op].index : cc::slot_at(e.slots[cc::place_op]);
  if (!op || !cc::same(*op, e.op_value)) return false;
  // The right operand first, as plain_expression reads them.
  Cell scratch[2];
  const Cell* right = shared_operand<R>(e, cc::place_right, at + 2, base, scratch[1]);
  if (!right) {
    if constexpr (Set && R == operand_paren) paren_gave_up = at;
    return false;
  }
  const Cell* left = shared_operand<L>(e, cc::place_left, at, base, scratch[0]);
  if constexpr (Floats || L == operand_pick || R == operand_pick || R == operand_paren)
    return left && floats_first_infix<Op>(e, *left, *right, result);
  else
    return left && cached_infix(e, *left, *right, result);
}

// `w: a op b` whose set-word and operand words share one context, run as cached_set_statement runs it: the
// commonest statement of a loop.
// Op: as floats_first_infix's.
template <uint8_t L, uint8_t R, bool OpShared = false, uint8_t Op = fast_none>
uint32_t run_set_infix(const Cell& code, cc::Entry& e, const Cell* at, uint32_t pos, uint32_t end) {
  if (pos + 4 > end || !stack::room(2, 16)) return 0;
  Cell* base;
  Cell result;
  if (!shared_infix<true, L, R, false, OpShared, Op>(e, at + 1, base, result)) return 0;
  if (pos + 4 < end && op_after(at[4])) return 0;
  Cell* slot = base + e.slots[cc::place_set].index;
  if constexpr (Op != fast_none) {
    set_and_deliver(slot, result);  // mostly a float computed in a register
  } else {
    *slot = result;
    copy_cell(stack::push(result), stack::arguments());
  }
  return 4;
}

// `a op b` without a set-word (a condition `i < n`, a paren `(dx * cm)`, a set-path's value) whose words share
// one context, as plain_expression computes it.
template <uint8_t L, uint8_t R, bool Floats = false, bool OpShared = false>
[[gnu::always_inline]] inline const Cell* infix_value(cc::Entry& e, const Cell* at, uint32_t pos, uint32_t end,
                                                     Cell& result) {
  // The general road pushes the operator's frame and both operands: it raises stack-overflow where they fail.
  if (pos + 3 > end || !stack::room(1, 4)) return nullptr;
  Cell* base;
  if (!shared_infix<false, L, R, Floats, OpShared>(e, at, base, result)) return nullptr;
  if (pos + 3 < end && op_after(at[3])) return nullptr;
  return &result;
}

// --- parens holding a call ---
// Every road of paren_value reads the cells at even offsets of a paren as operands and gives up on one whose
// plain value it cannot find. So a paren with a call's word at such an offset, or with a paren like that at
// such an offset (`((index? e) - (index? s))`), is never plain: the memo remembers, per paren, where such a
// word was found, and paren_value gives up at once while the live cells still show it there, without trying
// roads that would all fail. The memo is only a place to look: what it names is read again from the live cells
// each time, so a node number reused after a collection can only make it look in vain.
struct CallMemo {
  Node node = no_node;  // the paren's block and head
  uint32_t head = 0;
  cc::CallPlace place;
};
constexpr uint32_t call_memo_bits = 8;
CallMemo call_memos[1u << call_memo_bits];

[[gnu::always_inline]] inline CallMemo& call_memo_for(Node node, uint32_t head) {
  const uint64_t key = (uint64_t(static_cast<uint32_t>(node)) << 32 | head) * 0x9E3779B97F4A7C15ull;
  return call_memos[key >> (64 - call_memo_bits)];
}

// Whether a cell read as an operand is a word whose plain value cannot be found (a call's word, mostly).
[[gnu::always_inline]] inline bool unplain_word(const Cell& c) { return type_of(c) == TYPE_WORD && !plain_value(&c); }

// The live cell at a place found holding a call, in the paren whose cells are `cells` from `head` to `end`; null
// when the parens on the way are no longer there.
[[gnu::always_inline]] inline const Cell* call_cell(const cc::CallPlace& p, const Cell* cells, uint32_t head,
                                                   uint32_t end) {
  for (uint32_t d = 0;; ++d) {
    const uint32_t i = head + p.at[d];
    if (i >= end) return nullptr;
    const Cell& c = cells[i];
    if (d + 1 == p.depth) return &c;
    if (type_of(c) != TYPE_PAREN) return nullptr;
    Buffer* inner = memory::buffer_of(series::node(c));
    cells = inner->head_cell();
    head = series::head_index(c);
    end = inner->used() / sizeof(Cell);
  }
}

// Whether the live cells still show the memo's word where it says, the paren's cells being `cells` up to `end`.
// Out of line: the parens that are plain pay only for finding no memo.
[[gnu::noinline]] bool memo_holds(const CallMemo& m, const Cell* cells, uint32_t head, uint32_t end) {
  const Cell* c = call_cell(m.place, cells, head, end);
  return c && unplain_word(*c);
}

// Looks for a call's word among the first operands of a paren (its cells `cells`, from `head` to `end`) and of
// the parens among them, `depth` levels down already; fills the place's offsets from level `depth` on.
bool find_call(cc::CallPlace& p, const Cell* cells, uint32_t head, uint32_t end, uint32_t depth) {
  if (depth >= 4) return false;
  for (uint32_t k = 0; k < 8 && head + k < end; k += 2) {
    const Cell& c = cells[head + k];
    p.at[depth] = static_cast<uint8_t>(k);
    if (unplain_word(c)) {
      p.depth = static_cast<uint8_t>(depth + 1);
      return true;
    }
    if (type_of(c) != TYPE_PAREN) continue;
    Buffer* inner = memory::buffer_of(series::node(c));
    if (find_call(p, inner->head_cell(), series::head_index(c), inner->used() / sizeof(Cell), depth + 1)) return true;
  }
  return false;
}

// Remembers where a paren that was found not plain holds a call, if it does. Out of line: only a paren whose
// memo no longer holds comes here.
[[gnu::noinline, gnu::cold]] void remember_call(Node node, const Cell* cells, uint32_t head, uint32_t end) {
  CallMemo& m = call_memo_for(node, head);
  m.node = no_node;
  if (find_call(m.place, cells, head, end, 0)) {
    m.node = node;
    m.head = head;
  }
}

// Whether the paren's memo still holds.
[[gnu::always_inline]] inline bool holds_call(Node node, const Cell* cells, uint32_t head, uint32_t end) {
  const CallMemo& m = call_memo_for(node, head);
  return m.node == node && m.head == head && memo_holds(m, cells, head, end);
}


// The callable the call of a kind_paren_call entry names, while the paren `paren` still holds it: its word where
// it was found, holding a callable; null otherwise.
// `value`: the word's value slot, when the caller found it (else it is looked up here).
[[gnu::always_inline]] inline const Cell* held_call(const cc::Entry& e, const Cell& paren,
                                                    const Cell* value = nullptr) {
  Buffer* b = series::buffer(paren);
  const Cell* word = call_cell(e.call, b->head_cell(), series::head_index(paren), b->used() / sizeof(Cell));
  if (!word || !cc::same(*word, e.words[cc::place_set])) return nullptr;
  if (!value) value = cc::slot_at(e.slots[cc::place_set]);
  return value && callable_type(type_of(*value)) ? value : nullptr;
}

// The runners of the statements build_paren_call and build_call_after find, beside the roads they run in line.
template <bool head>
uint32_t run_set_paren_call(const Cell& code, cc::Entry& e, const Cell* at, uint32_t pos, uint32_t end);
uint32_t run_set_call_after(const Cell& code, cc::Entry& e, const Cell* at, uint32_t pos, uint32_t end);

// Keeps a word of an entry at its place: its cell and its slot. False when the slot cannot be read.
bool keep_word(cc::Entry& e, cc::Place place, const Cell& word) {
  if (!cc::read_slot(word::context(word), word::index(word), e.slots[place])) return false;
  e.words[place] = word;
  return true;
}

// `w: a op f ...`, a a word holding a plain value, op a word holding an operator and f a word holding a
// callable (`s: s + sign i - 500000`): no plain road takes it, and eval_set_statement finds its road by looking
// the three words up; the entry keeps their slots (run_set_call_after). Leaves the entry of any other statement
// as it is.
void build_call_after(cc::Entry& e, Node node, const Cell* at, uint32_t pos, uint32_t end) {
  if (e.kind != cc::kind_none || pos + 3 >= end || type_of(at[3]) != TYPE_WORD || !op_after(at[2])) return;
  const Cell* call = peek_value(at[3]);
  if (!call || !callable_type(type_of(*call))) return;
  cc::Entry c;
  start_entry(c, node, at, pos);
  if (!keep_word(c, cc::place_set, at[0]) || !build_operand(c, cc::place_left, at[1], c.left_kind) ||
      c.left_kind != operand_word || !keep_word(c, cc::place_op, at[2]) || !keep_word(c, cc::place_right, at[3]))
    return;
  c.right_kind = operand_word;
  c.kind = cc::kind_call_after;
  c.set = true;
  find_shared(c);
  c.run = run_set_call_after;
  e = c;
}

// The call a paren holds (find_call) for a kind_paren_call entry, when its word holds a callable now; false for
// any other paren.
bool build_call(cc::Entry& e, const Cell& paren) {
  Buffer* b = series::buffer(paren);
  const Cell* cells = b->head_cell();
  const uint32_t head = series::head_index(paren), end = b->used() / sizeof(Cell);
  if (!find_call(e.call, cells, head, end, 0)) return false;
  const Cell& word = *call_cell(e.call, cells, head, end);
  if (!cc::read_slot(word::context(word), word::index(word), e.slots[cc::place_set])) return false;
  e.words[cc::place_set] = word;
  const Cell* value = cc::slot_at(e.slots[cc::place_set]);
  return value && callable_type(type_of(*value));
}

// `w: (p) ...` or `w: a op (p) ...`, a a word holding a plain value or a literal and p a paren holding a call:
// every plain road gives up on it, so its entry sends it to the general road at once. Leaves the entry of any
// other statement as it is.
void build_paren_call(cc::Entry& e, Node node, const Cell* at, uint32_t pos, uint32_t end) {
  const bool head = pos + 1 < end && type_of(at[1]) == TYPE_PAREN;
  const uint32_t k = head ? 1 : 3;
  if (pos + k >= end || type_of(at[k]) != TYPE_PAREN) return;
  cc::Entry c;
  start_entry(c, node, at, pos);
  c.left_kind = operand_paren;
  if (!head) {
    if (!op_after(at[2]) || !build_operand(c, cc::place_left, at[1], c.left_kind) ||
        (c.left_kind != operand_word && c.left_kind != operand_literal) ||
        !cc::read_slot(word::context(at[2]), word::index(at[2]), c.slots[cc::place_op]))
      return;
    c.words[cc::place_op] = at[2];
  }
  if (!build_call(c, at[k])) return;
  // The call's word and a word left operand in one context (the script's, mostly): one look-up finds both.
  if (!head && c.left_kind == operand_word && cc::same_context(c.slots[cc::place_set], c.slots[cc::place_left])) {
    c.shared = true;
    c.base = c.slots[cc::place_set];
    c.last = std::max(c.slots[cc::place_set].index, c.slots[cc::place_left].index);
  }
  c.words[head ? cc::place_left : cc::place_right] = at[k];
  c.kind = cc::kind_paren_call;
  c.set = true;
  c.run = head ? run_set_paren_call<true> : run_set_paren_call<false>;
  e = c;
}

// The slot of a set-word that sets no object's field; false for any other.
bool read_set_slot(const Cell& set_word, cc::Slot& slot) {
  const Node ctx = word::context(set_word);
  return cc::read_slot(ctx, word::index(set_word), slot) &&
         (slot.on_stack || context::kind_of(ctx) != context::kind_object);
}

bool push_plain_after_infix(const Cell& code, uint32_t pos, uint32_t end);

// The slot of a word of the entry `e`'s shared context, read from `values` (where e found them) when that
// context's values are on the stack (a function's): values_base found them up to e.last there, so a slot no
// further is where peek_value would look. Null for a cell that is no such word, or no values.
[[gnu::always_inline]] inline const Cell* local_slot(const cc::Entry& e, const Cell* values, const Cell& word) {
  // The type first: a word's index and context are read only from a word.
  if (!values || !e.base.on_stack || type_of(word) != TYPE_WORD || word::context(word) != e.base.node)
    return nullptr;
  const uint32_t index = static_cast<uint32_t>(word::index(word));
  return index <= e.last ? values + index : nullptr;
}

// A branch `a op b` (its cells at `at`) whose a and b are words local_slot reads holding integers, and op a word
// holding an operator computed in place: its value as the infix loop's round for it computes it, into
// `result`. False for any other, or a result that does not fit (the branch's own roads then take it).
[[gnu::always_inline]] inline bool local_integer_infix(const cc::Entry& e, const Cell* values, const Cell* at,
                                                       Cell& result) {
  const Cell* left = local_slot(e, values, at[0]);
  const Cell* right = local_slot(e, values, at[2]);
  if (!left || !right || type_of(*left) != TYPE_INTEGER || type_of(*right) != TYPE_INTEGER) return false;
  const Cell* op = op_after(at[1]);
  const FastOp f = op ? integer_fast_op(*op) : fast_none;
  return f != fast_none && integer_op(f, integer::value(*left), integer::value(*right), result);
}

// push_plain_expressions for an either's branch when no tracer watches, its shapes of one word (`[t]`) and of
// `a op b` taken here: the same value pushed, or false having done nothing, without its call and the tests for
// the shapes of others. `values`: where the entry `e` found its shared context's values, or null: the words of
// a function's context are read from them (local_slot).
[[gnu::always_inline]] inline bool push_branch_value(const Cell& branch, const cc::Entry& e, const Cell* values) {
  const uint32_t head = series::head_index(branch);
  Buffer* b = series::buffer(branch);
  const uint32_t tail = b->used() / sizeof(Cell);
  if (tail == head + 1 && type_of(b->head_cell()[head]) == TYPE_WORD) {
    const Cell& word = b->head_cell()[head];
    const Cell* value = local_slot(e, values, word);
    if (!value) value = peek_value_inline(word);
    if (!value || in_types(type_of(*value), not_plain_types)) return false;
    stack::push(*value);
    return true;
  }
  if (tail == head + 3) {
    Cell result;
    // Two integers of the function's own context need no look-up of the branch's entry.
    if (local_integer_infix(e, values, b->head_cell() + head, result)) {
      stack::push(result);
      return true;
    }
    // cached_infix_value's look-up in line, from the buffer read above: its call and the second read of the
    // branch's buffer were a good part of a branch `[t * k]`.
    if (const Cell* value = infix_value_at(branch, series::node(branch), b->head_cell() + head, head, tail, result)) {
      stack::push(*value);
      return true;
    }
    return push_plain_after_infix(branch, head, tail);
  }
  return push_plain_expressions(branch, head, tail);
}

// `w: either c [a] [b]` (build_set_either): set_either_value's road, while the live words are the entry's and
// either's word holds the native the entry was built for, which takes the plain road. Answers 0, having done
// nothing, for any other (a tracer is the caller's to rule out), which the general road then takes.
// `then_w`: the entry found the statement followed by `w` alone, bound as the set-word is, at the end of its block
// (a function's last statement `u`): while that holds, that statement is taken too when w's new value is plain,
// as its own road would take it (the result w's value, no operator after it). Only a statement loop runs a
// set-word's entry, and after the block's last cell it has nothing left to do between statements.
template <bool then_w>
uint32_t run_set_either(const Cell& code, cc::Entry& e, const Cell* at, uint32_t pos, uint32_t end) {
  if constexpr (then_w)
    if (pos + 6 != end || !cc::same(at[5], e.words[cc::place_right])) [[unlikely]]
      return run_set_either<false>(code, e, at, pos, end);
  if (pos + 5 > end || stack::empty_frames() || !stack::room(12, 96)) return 0;
  cc::Differences words;
  words.add(at[1], e.words[cc::place_op]);
  words.add(at[2], e.words[cc::place_left]);
  if (words.any() || type_of(at[3]) != TYPE_BLOCK || type_of(at[4]) != TYPE_BLOCK) return 0;
  const Cell* either = cc::slot_at(e.slots[cc::place_op]);
  if (!either || !cc::same(*either, e.op_value)) return 0;
  if (!e.fast) [[unlikely]] {
    if (!natives::plain_either_q(*either)) return 0;
    e.fast = 1;
  }
  // An operator after the blocks takes either's value as its left operand. w after them is found in its slot.
  if constexpr (!then_w)
    if (pos + 5 < end && op_after(at[5])) return 0;
  // A function's set-word and condition mostly share its context: its values found once.
  Cell* values;
  if (!find_slots(e, values)) return 0;
  const Slots slots{e, values};
  const Cell* condition = slots.at(cc::place_left);
  Cell* slot = slots.at(cc::place_set);
  if (!condition || !slot || in_types(type_of(*condition), not_plain_types)) return 0;
  if constexpr (then_w)
    if (type_of(*slot) == TYPE_OP) return 0;
  const Cell branch = at[logic::truthy(*condition) ? 3 : 4];
  Cell* base = stack::top;
  if (!push_branch_value(branch, e, values)) return 0;
  // An unset value is refused by the general road.
  if (type_of(*base) == TYPE_UNSET) {
    stack::top = base;
    return 0;
  }
  *slot = *base;
  copy_cell(base, stack::arguments());
  if constexpr (then_w) {
    // The statement `w`: the stack as its delivery leaves it, after the loop's reset between statements.
    if (!in_types(type_of(*slot), not_plain_types)) {
      stack::set_last_result(*slot);
      return 6;
    }
  }
  return 5;
}

// `w: either c [a] [b]`, w no object's field, c a word and either's word holding a native with either's entry:
// its road (run_set_either). Leaves the entry of any other statement as it is.
void build_set_either(cc::Entry& e, Node node, const Cell* at, uint32_t pos, uint32_t end) {
  if (e.kind != cc::kind_none || pos + 5 > end || type_of(at[1]) != TYPE_WORD || type_of(at[2]) != TYPE_WORD ||
      type_of(at[3]) != TYPE_BLOCK || type_of(at[4]) != TYPE_BLOCK)
    return;
  const Cell* either = peek_value(at[1]);
  if (!either || type_of(*either) != TYPE_NATIVE || either->data1 != natives::either) return;
  cc::Entry c;
  start_entry(c, node, at, pos);
  if (!read_set_slot(at[0], c.slots[cc::place_set]) ||
      !cc::read_slot(word::context(at[1]), word::index(at[1]), c.slots[cc::place_op]) ||
      !cc::read_slot(word::context(at[2]), word::index(at[2]), c.slots[cc::place_left]))
    return;
  c.words[cc::place_set] = at[0];
  c.words[cc::place_op] = at[1];
  c.words[cc::place_left] = at[2];
  c.op_value = *either;
  c.left_kind = operand_word;
  c.kind = cc::kind_either;
  c.set = true;
  find_shared(c);
  c.cells = 5;
  c.run = run_set_either<false>;
  // `w: either c [a] [b] w` ending its block.
  if (pos + 6 == end && type_of(at[5]) == TYPE_WORD && word::context(at[5]) == word::context(at[0]) &&
      word::index(at[5]) == word::index(at[0])) {
    c.words[cc::place_right] = at[5];
    c.run = run_set_either<true>;
  }
  e = c;
}

// `w: (p) op b op c ...` (`d2: (dx * dx) + (dy * dy) + (dz * dz)`), w no object's field: set_plain's road for
// it, which for a value headed by a paren is the chain's (chain_value), without the general set-word
// statement's look at its head first. A head that is no paren any more is the general road's, and the entry
// is built again.
uint32_t run_set_chain(const Cell& code, cc::Entry& e, const Cell* at, uint32_t pos, uint32_t end) {
  if (pos + 1 >= end || !stack::room(2, 16)) return 0;
  if (type_of(at[1]) != TYPE_PAREN) {
    e.cycle = UINT32_MAX;
    return 0;
  }
  Cell* slot = cc::slot_at(e.slots[cc::place_set]);
  if (!slot) return 0;
  Cell result;
  uint32_t taken;
  const Cell* value = chain_value<true>(at + 1, pos + 1, end, result, taken, &e);
  // An unset value is refused by the general road.
  if (!value || type_of(*value) == TYPE_UNSET) return 0;
  *slot = *value;
  copy_cell(stack::push(*slot), stack::arguments());
  return 1 + taken;
}

// The chain road for a set-word statement of no other shape whose value is a paren followed by two operators or
// more; the entry of any other statement is left as it is.
void build_chain(cc::Entry& e, const Cell* at, uint32_t pos, uint32_t end) {
  if (e.kind != cc::kind_none || type_of(at[0]) != TYPE_SET_WORD || pos + 4 >= end ||
      type_of(at[1]) != TYPE_PAREN || !op_after(at[2]) || !op_after(at[4]))
    return;
  cc::Slot slot;
  if (!read_set_slot(at[0], slot)) return;
  e.slots[cc::place_set] = slot;
  // The chain's first operator, which its later ones mostly repeat (`+` between parens).
  const Cell& op = *op_after(at[2]);
  take_operator(e, op, integer_fast_op(op));
  e.set = true;
  e.run = run_set_chain;
}

// --- float trees ---
// A set-word statement whose value is operators over words and literals holding floats, with parens among its
// operands (`d2: (dx * dx) + (dy * dy) + (dz * dz)`, `mag: dt / (d2 * (d2 ** 0.5))`): the chain and paren roads
// look up an entry, the context's values and the operator again for each paren. A tree reads them once: the
// statement's cells and its parens' are compared with their copies as one guard, each operator word's value is
// compared once, and the floats are computed in place, left to right as those roads compute them. Built while its
// words hold floats; another value sends the statement to the general road, and its entry is built again.
namespace tree {

constexpr uint32_t most_cells = 16;  // the value's cells and its parens'
constexpr uint32_t most_parens = 4;
constexpr uint32_t most_operators = 4;  // operator words, told apart by their cells
// Parens inside parens: the paren roads give up below four (paren_depth), the general road then runs them.
constexpr uint32_t most_depth = 3;

// Where a step's operand comes from: a word's slot (`at` its byte offset from the shared context's first value), a
// literal (`at` its cell's byte offset in the tree's cells) or the value computed last, a paren's (the value before
// it taken back as the left operand). Offsets in bytes: reading one takes no multiplication.
enum Leaf : uint8_t { leaf_word, leaf_literal, leaf_computed };

// One step of the computation, in the order the general road takes them, on a value being computed: an operator
// (`fast`) taking it as its left operand and the step's operand as its right one, or, with fast_none, the start of
// a run (the value so far set aside, the operand becoming the value). Its leaf and operator are kept as one
// number (code_of), so that running a step branches once, through a table. The program ends with code_end, so
// that the loop running it tests no count.
struct Instruction {
  uint8_t code;
  uint16_t at;
};

constexpr uint8_t code_of(Leaf leaf, uint8_t fast) { return static_cast<uint8_t>(leaf * (fast_power + 1) + fast); }
constexpr uint8_t code_end = code_of(leaf_computed, fast_power) + 1;

// A paren among the operands: its own `count` cells, copied from `first`, and its series' node and head as its
// copied cell names them.
struct Paren {
  uint8_t first, count;
  Node node;
  uint32_t head;
};

// An operator word: its value, at `index` of the operators' context.
struct Operator {
  Cell word{};
  Cell value{};
  uint32_t index = 0;
  uint8_t fast = 0;
};

struct Tree {
  Cell cells[most_cells]{};          // the value's cells, then each paren's
  uint8_t value_cells = 0, count = 0, parens = 0, operators = 0, length = 0;
  Paren paren[most_parens]{};
  Operator operators_[most_operators];
  // The context all its operator words share (the one the operators are read from: their values are found at
  // once), and the highest of their indexes.
  cc::Slot operators_base;
  uint32_t operators_last = 0;
  Instruction program[most_cells + 1]{};  // room for code_end after a step per cell
};

// An entry's tree lies at its own index of the table (its pages are touched only by the trees built).
Tree trees[1u << cc::table_bits];

[[gnu::always_inline]] inline Tree& tree_for(const cc::Entry& e) { return trees[&e - cc::table]; }

// Reads a tree being built: the entry's words, its shared context (`e.base`) and the tree's cells so far.
struct Builder {
  cc::Entry& e;
  Tree& t;
  // An operator's argument cache is not built yet, so its types are not known: the general road builds it the
  // first time it runs the statement (every other road gives up on a float with no types to read).
  bool waiting = false;

  // The operator word `c`'s index in the tree, added when new; false when it is no operator computing floats
  // in place, or may be none (`waiting`).
  bool take_operator(const Cell& c, uint8_t& index) {
    const Cell* op = op_after(c);
    if (!op) return false;
    for (uint8_t i = 0; i < t.operators; ++i)
      if (cc::same(t.operators_[i].word, c)) {
        index = i;
        return true;
      }
    const FastOp f = integer_fast_op(*op);
    bool complete;
    const uint64_t types = left_types_of(*op, complete);
    waiting = waiting || !complete;
    cc::Slot slot;
    if (t.operators == most_operators || !takes_floats(f, complete ? types : type_bit64(TYPE_FLOAT), true) ||
        !cc::read_slot(word::context(c), word::index(c), slot))
      return false;
    if (t.operators == 0) t.operators_base = slot;
    if (!cc::same_context(slot, t.operators_base)) return false;
    t.operators_last = std::max(t.operators_last, slot.index);
    Operator& o = t.operators_[t.operators];
    o.index = slot.index;
    o.word = c;
    o.value = *op;
    o.fast = static_cast<uint8_t>(f);
    index = t.operators++;
    return true;
  }

  bool emit(uint8_t fast, Leaf leaf, uint64_t at) {
    if (t.length == most_cells || at > UINT16_MAX) return false;
    t.program[t.length++] = {code_of(leaf, fast), static_cast<uint16_t>(at)};
    return true;
  }

  // An operand, the tree's cell `at`, taken by the operator `fast` (fast_none: the first of a run): a word of the
  // shared context holding a float, a float literal or a paren.
  bool operand(uint8_t fast, uint32_t at, uint32_t depth) {
    const Cell& c = t.cells[at];
    switch (type_of(c)) {
      case TYPE_FLOAT:
        return emit(fast, leaf_literal, at * sizeof(Cell));
      case TYPE_WORD: {
        cc::Slot s;
        const Cell* value = peek_value(c);
        if (!value || type_of(*value) != TYPE_FLOAT || !cc::read_slot(word::context(c), word::index(c), s) ||
            s.node != e.base.node || s.on_stack != e.base.on_stack)
          return false;
        e.last = std::max(e.last, s.index);
        return emit(fast, leaf_word, s.index * sizeof(Cell));
      }
      case TYPE_PAREN:
        return paren(c, depth + 1) && (fast == fast_none || emit(fast, leaf_computed, 0));
      default:
        return false;
    }
  }

  // A paren's cells copied and read as a run of their own.
  bool paren(const Cell& c, uint32_t depth) {
    Buffer* b = series::buffer(c);
    const uint32_t head = series::head_index(c), end = b->used() / sizeof(Cell);
    if (depth > most_depth || t.parens == most_parens || head >= end || end - head > most_cells - t.count)
      return false;
    const uint32_t count = end - head;
    const uint32_t index = t.parens++;
    t.paren[index] = {t.count, static_cast<uint8_t>(count), series::node(c), head};
    std::copy_n(b->head_cell() + head, count, t.cells + t.count);
    t.count = static_cast<uint8_t>(t.count + count);
    return run(t.paren[index].first, count, depth);
  }

  // A run of cells `a op b op c ...` (the tree's cells from `first`, `count` of them).
  bool run(uint32_t first, uint32_t count, uint32_t depth) {
    if (count % 2 == 0 || !operand(fast_none, first, depth)) return false;
    for (uint32_t k = 1; k < count; k += 2) {
      uint8_t op;
      if (!take_operator(t.cells[first + k], op) || !operand(t.operators_[op].fast, first + k + 1, depth))
        return false;
    }
    return true;
  }
};

// Whether the live cells of a tree's value (from `value`) and of its parens are still its copies.
// Each paren's own cell is among the cells compared (the value's or an outer paren's), so the guard passes only
// when the live paren is the copied one, whose series is read: the copy's node names the buffer it named when the
// tree was built, as only a collection frees a paren's node and the entry is of the collector's current cycle.
[[gnu::always_inline]] inline bool same_cells(const Tree& t, const Cell* value) {
  cc::Differences d;
  for (uint32_t i = 0; i < t.value_cells; ++i) d.add(value[i], t.cells[i]);
  for (uint32_t p = 0; p < t.parens; ++p) {
    const Paren& r = t.paren[p];
    Buffer* b = memory::buffer_of(r.node);
    if (b->used() / sizeof(Cell) != r.head + r.count) return false;
    const Cell* cells = b->head_cell() + r.head;
    const Cell* copies = t.cells + r.first;
    if (r.count == 3) {  // `(a op b)`, the commonest
      d.add(cells[0], copies[0]);
      d.add(cells[1], copies[1]);
      d.add(cells[2], copies[2]);
    } else {
      for (uint32_t i = 0; i < r.count; ++i) d.add(cells[i], copies[i]);
    }
  }
  return !d.any();
}

}  // namespace tree

// `w: <tree>` from its entry's tree, when no tracer watches: what the chain and paren roads compute for it.
// Answers the cells taken, or 0 having done nothing.
uint32_t run_set_tree(const Cell& code, cc::Entry& e, const Cell* at, uint32_t pos, uint32_t end) {
  const tree::Tree* __restrict t = &tree::tree_for(e);
  const uint32_t taken = 1u + t->value_cells;
  // The room the paren roads ask, at the depth where they would not give up.
  if (pos + taken > end || paren_depth != 0 || !stack::room(8, 32)) return 0;
  if (!tree::same_cells(*t, at + 1)) {
    e.cycle = UINT32_MAX;
    return 0;
  }
  // An operator after the value takes it as its left operand.
  if (pos + taken < end && op_after(at[taken])) return 0;
  Cell* base = cc::values_base(e.base, e.last);
  if (!base) return 0;
  // The operators are compared each time: their words may hold others now.
  const Cell* operators = cc::values_base(t->operators_base, t->operators_last);
  if (!operators) return 0;
  cc::Differences d;
  for (uint32_t i = 0; i < t->operators; ++i) d.add(operators[t->operators_[i].index], t->operators_[i].value);
  if (d.any()) return 0;
  double value = 0, set_aside[tree::most_cells];
  uint32_t n = 0;
  // Each step's operand read (a word's float, a literal's, or the value computed last with the value before it
  // taken back), then its operator applied, as float_op computes it.
#define KIV_TREE_STEPS(LEAF, READ)                                   \
  case tree::code_of(LEAF, fast_none):                               \
    READ;                                                            \
    set_aside[n++] = value;                                          \
    value = x;                                                       \
    continue;                                                        \
  case tree::code_of(LEAF, fast_add):                                \
    READ;                                                            \
    value = value + x;                                               \
    continue;                                                        \
  case tree::code_of(LEAF, fast_subtract):                           \
    READ;                                                            \
    value = value - x;                                               \
    continue;                                                        \
  case tree::code_of(LEAF, fast_multiply):                           \
    READ;                                                            \
    value = value * x;                                               \
    continue;                                                        \
  case tree::code_of(LEAF, fast_divide):                             \
    READ;                                                            \
    value = value / x;                                               \
    continue;                                                        \
  case tree::code_of(LEAF, fast_power):                              \
    READ;                                                            \
    value = std::pow(value, x);                                      \
    continue;
  const auto* words = reinterpret_cast<const uint8_t*>(base);
  const auto* literals = reinterpret_cast<const uint8_t*>(t->cells);
  for (const tree::Instruction* s = t->program;; ++s) {
    double x;
    switch (s->code) {
      KIV_TREE_STEPS(tree::leaf_word, {
        const Cell& v = *reinterpret_cast<const Cell*>(words + s->at);
        if (type_of(v) != TYPE_FLOAT) [[unlikely]] {
          e.cycle = UINT32_MAX;  // built again for what its words hold now
          return 0;
        }
        x = float_::value(v);
      })
      KIV_TREE_STEPS(tree::leaf_literal, x = float_::value(*reinterpret_cast<const Cell*>(literals + s->at)))
      KIV_TREE_STEPS(tree::leaf_computed, {
        x = value;
        value = set_aside[--n];
      })
      case tree::code_end: {
        set_and_deliver(base + e.slots[cc::place_set].index, float_cell(value));
        return taken;
      }
      default:
        __builtin_unreachable();
    }
  }
#undef KIV_TREE_STEPS
}

// The tree road for a set-word statement of a context other than an object's whose value holds a paren and whose
// words share the set-word's context and hold floats; the entry of any other statement is left as it is (set to
// be built again when it is one but for an operator's types not read yet).
[[gnu::noinline]] void build_tree_here(cc::Entry& e, const Cell* at, uint32_t pos, uint32_t end) {
  if (e.kind == cc::kind_paren_call || &e < cc::table || &e >= cc::table + std::size(cc::table)) return;
  // The value: its cells up to the first that no operator word follows.
  uint32_t n = 1;
  while (pos + n + 1 < end && op_after(at[n + 1])) n += 2;
  if (pos + n >= end || n > tree::most_cells) return;
  cc::Slot set;
  const Node ctx = word::context(at[0]);
  if (!cc::read_slot(ctx, word::index(at[0]), set) || (!set.on_stack && context::kind_of(ctx) == context::kind_object))
    return;
  cc::Entry c = e;
  c.base = set;
  c.last = set.index;
  tree::Tree t;
  t.value_cells = t.count = static_cast<uint8_t>(n);
  std::copy_n(at + 1, n, t.cells);
  tree::Builder b{c, t};
  // With no operator word there is nothing to compute in place, nor a context to read operators from.
  if (!b.run(0, n, 0) || t.parens == 0 || t.operators == 0) return;
  t.program[t.length] = {tree::code_end, 0};
  if (b.waiting) {
    e.cycle = UINT32_MAX;  // built again at the next run, when the general road has read the operator's types
    return;
  }
  tree::tree_for(e) = t;
  c.slots[cc::place_set] = set;
  c.kind = cc::kind_tree;
  c.set = true;
  c.shared = true;
  c.run = run_set_tree;
  e = c;
}

// build_tree_here for a set-word statement whose value has a paren as its first or second operand. Inlined:
// most statements leave at once, without a call.
[[gnu::always_inline]] inline void build_tree(cc::Entry& e, const Cell* at, uint32_t pos, uint32_t end) {
  if ((pos + 1 < end && type_of(at[1]) == TYPE_PAREN) || (pos + 3 < end && type_of(at[3]) == TYPE_PAREN))
    build_tree_here(e, at, pos, end);
}

// Whether an entry's road computes plain values only (its operands' and parens', an operator in place, a float
// tree, a step) and writes a word's slot or a block's cell: it calls nothing, so it leaves no exit pending,
// starts no tracer, and keeps every block's tail where it was.
[[gnu::always_inline]] inline bool runs_no_code(const cc::Entry& e) {
  return e.kind == cc::kind_value || e.kind == cc::kind_infix || e.kind == cc::kind_tree || e.kind == cc::kind_step;
}

uint32_t run_then_following(const Cell& code, cc::Entry& e, const Cell* at, uint32_t pos, uint32_t end);

// A set-word statement's road that runs no code goes on to the statements after it (run_then_following) where
// that is likely to pay: before a step, or a set-word whose value does not start with a call, with more after
// it than one statement of four cells (a loop body of two, `i: i + 1 s: s + i`, does better through its loop;
// a function's `t: a + 1 u: either ...` would only pay for the try). Only a guess from the cells as they are
// now: what follows is read again each time.
void chain_following(cc::Entry& e, const Cell* at, uint32_t pos, uint32_t end) {
  if (!e.run || !runs_no_code(e)) return;
  const uint32_t n = e.kind == cc::kind_tree ? 1u + tree::tree_for(e).value_cells : e.cells;
  if (pos + n + 4 >= end) return;
  const uint32_t t = type_of(at[n]);
  if (t == TYPE_SET_PATH ? type_of(at[n + 1]) != TYPE_PATH || type_of(at[n + 3]) != TYPE_PAREN : t != TYPE_SET_WORD)
    return;
  if (t == TYPE_SET_WORD && type_of(at[n + 1]) == TYPE_WORD) {
    const Cell* value = peek_value(at[n + 1]);
    if (!value || callable_type(type_of(*value))) return;
  }
  e.step.then = e.run;
  e.run = run_then_following;
}

// Builds the entry of the expression at `pos`: its shape (build_shape), for a set-word statement whose value is
// a chain headed by a paren its road (build_chain), for one whose paren holds a call, the road to its general
// evaluation (build_paren_call), for `w: a op f ...` its words' slots (build_call_after), for one whose value is
// either's, either's road (build_set_either), or for floats with parens among the operands, their tree
// (build_tree).
[[gnu::noinline]] void build_entry(cc::Entry& e, Node node, const Cell* at, uint32_t pos, uint32_t end) {
  build_shape(e, node, at, pos, end);
  if (type_of(at[0]) != TYPE_SET_WORD) return;
  build_chain(e, at, pos, end);
  build_paren_call(e, node, at, pos, end);
  build_call_after(e, node, at, pos, end);
  build_set_either(e, node, at, pos, end);
  build_tree(e, at, pos, end);
  chain_following(e, at, pos, end);
}

template <uint8_t L, uint8_t R, bool Floats = false, bool OpShared = false>
const Cell* run_infix_value(cc::Entry& e, const Cell* at, uint32_t pos, uint32_t end, Cell& result) {
  // `(paren) op b` (`((index? e) - (index? s))`) holds a call more often than not: its memo first, bounded to
  // its own three cells.
  if constexpr (L == operand_paren) {
    if (holds_call(e.node, at - pos, pos, std::min(end, pos + 3))) return nullptr;
  }
  return infix_value<L, R, Floats, OpShared>(e, at, pos, end, result);
}

// A paren operand of a chain: one holding `a op b` of two words of one context (`(dx * dx)`) computed here
// from its entry, without paren_value's call and the entry's own road; any other paren, or a guard failing,
// is paren_value's. The room asked is paren_value's, so both roads stop at the same stack depth; words inside
// nest no further parens. Its operands, mostly floats, are tried as two floats first.
const Cell* chain_paren_value(const Cell& paren, Cell& value) {
  const Node node = series::node(paren);
  Buffer* b = memory::buffer_of(node);
  const uint32_t head = series::head_index(paren);
  if (b->used() / sizeof(Cell) == head + 3 && stack::room(8, 32)) {
    const Cell* at = b->head_cell() + head;
    cc::Entry* e = current_entry(node, at, head);
    // infix_value's own room and bound checks are answered already: more room was asked, and the paren holds
    // no cell after its operand.
    Cell* base;
    if (e &&
        (e->value == run_infix_value<operand_word, operand_word> ||
         e->value == run_infix_value<operand_word, operand_word, false, true>) &&
        shared_infix<false, operand_word, operand_word, true>(*e, at, base, value))
      return &value;
  }
  return paren_value(paren, value);
}

// `w: a`, as run_set_infix runs `w: a op b`.
template <uint8_t K>
uint32_t run_set_value(const Cell& code, cc::Entry& e, const Cell* at, uint32_t pos, uint32_t end) {
  if (pos + 2 > end || !stack::room(2, 16)) return 0;
  if (!same_operand_as<K>(at[1], e.words[cc::place_left])) {
    e.cycle = UINT32_MAX;
    return 0;
  }
  Cell* base = cc::values_base(e.base, e.last);
  if (!base) return 0;
  Cell scratch;
  const Cell* value = operand_as<K>(at + 1, base, e.slots[cc::place_left].index, scratch);
  // An unset value is refused by the general road; an operator after the expression takes it as its left.
  if (!value || type_of(*value) == TYPE_UNSET) return 0;
  if (pos + 2 < end && op_after(at[2])) return 0;
  Cell* slot = base + e.slots[cc::place_set].index;
  *slot = *value;
  copy_cell(stack::push(*slot), stack::arguments());
  return 2;
}

// `w: p/:i` (build_indexed), as run_set_value runs `w: a`: the value picked_plain reads, from the entry's slots.
uint32_t run_set_indexed(const Cell& code, cc::Entry& e, const Cell* at, uint32_t pos, uint32_t end) {
  if (pos + 2 > end || !stack::room(2, 16)) return 0;
  const Cell* elements = type_of(at[1]) == TYPE_PATH ? two_elements(at[1]) : nullptr;
  if (!elements || !cc::same(elements[0], e.words[cc::place_left]) ||
      !cc::same(elements[1], e.words[cc::place_right])) {
    e.cycle = UINT32_MAX;
    return 0;
  }
  Cell* base = cc::values_base(e.base, e.last);
  if (!base) return 0;
  const Cell& index = base[e.slots[cc::place_right].index];
  const Cell* parent = cc::slot_at(e.slots[cc::place_left]);
  if (type_of(index) != TYPE_INTEGER || integer::value(index) < 1 || !parent ||
      (type_of(*parent) != TYPE_BLOCK && type_of(*parent) != TYPE_PAREN))
    return 0;
  const Cell* value = picked_cell(*parent, series::buffer(*parent), index);
  // A callable is called by the path, an unset value refused: both are the general road's.
  if (!value || callable_type(type_of(*value)) || type_of(*value) == TYPE_UNSET) return 0;
  if (pos + 2 < end && op_after(at[2])) return 0;
  Cell* slot = base + e.slots[cc::place_set].index;
  *slot = *value;
  copy_cell(stack::push(*slot), stack::arguments());
  return 2;
}

// The roads made for `a op b` per operand kinds, with or without a set-word.
struct SetInfixRoads {
  template <uint8_t L, uint8_t R>
  static constexpr cc::Runner road = run_set_infix<L, R>;
};
struct InfixValueRoads {
  template <uint8_t L, uint8_t R>
  static constexpr cc::ValueRunner road = run_infix_value<L, R>;
};

template <typename Roads, uint8_t L>
auto infix_road(uint8_t r) {
  switch (r) {
    case operand_literal: return Roads::template road<L, operand_literal>;
    case operand_word: return Roads::template road<L, operand_word>;
    case operand_path: return Roads::template road<L, operand_path>;
    default: return Roads::template road<L, operand_paren>;
  }
}

template <typename Roads>
auto infix_road(uint8_t l, uint8_t r) {
  switch (l) {
    case operand_literal: return infix_road<Roads, operand_literal>(r);
    case operand_word: return infix_road<Roads, operand_word>(r);
    case operand_path: return infix_road<Roads, operand_path>(r);
    default: return infix_road<Roads, operand_paren>(r);
  }
}

// The road of a set-word entry with a pick on one side at least (build_picks), the other a pick, a word or a
// literal.
// A road of `w: p/k op a` on floats with its operator fixed (`dx: b/1 - c/1`, `bm: b/7 * mag`), a the kind R.
template <uint8_t R>
cc::Runner fixed_pick_road(const cc::Entry& e) {
  if (!e.step.floats) return run_set_infix<operand_pick, R>;
  switch (e.fast) {
    case fast_add: return run_set_infix<operand_pick, R, false, fast_add>;
    case fast_subtract: return run_set_infix<operand_pick, R, false, fast_subtract>;
    case fast_multiply: return run_set_infix<operand_pick, R, false, fast_multiply>;
    default: return run_set_infix<operand_pick, R>;
  }
}

cc::Runner pick_road(const cc::Entry& e, uint8_t l, uint8_t r) {
  if (l == operand_pick) {
    return r == operand_pick ? fixed_pick_road<operand_pick>(e)
         : r == operand_word ? fixed_pick_road<operand_word>(e) : run_set_infix<operand_pick, operand_literal>;
  }
  return l == operand_word ? run_set_infix<operand_word, operand_pick> : run_set_infix<operand_literal, operand_pick>;
}

// A set-word statement `w: a` or `w: a op b` of any other shape (its words in several contexts, or an object's
// field set), run from its entry as set_plain runs it.
uint32_t run_set_any(const Cell& code, cc::Entry& e, const Cell* at, uint32_t pos, uint32_t end) {
  if (pos + e.cells > end) return 0;
  // The room the general road's frames and cells take: stack-overflow happens where it did.
  if (!stack::room(2, 16)) return 0;
  Cell* base;
  if (!find_slots(e, base)) return 0;
  const Slots slots{e, base};
  Cell* slot = slots.at(cc::place_set);
  if (!slot) return 0;
  if (e.field) [[unlikely]] {
    const Cell& owner = context::cell_of(e.set_context)[1];
    if (type_of(owner) == TYPE_OBJECT && object::hook_record(owner) != no_node) return 0;
  }
  Cell result;
  const Cell* value = cached_value(e, slots, at + 1, result);
  // An unset value is refused by the general road; an operator after the expression takes it as its left.
  if (!value || type_of(*value) == TYPE_UNSET) return 0;
  if (pos + e.cells < end && op_after(at[e.cells])) return 0;
  if (e.field) [[unlikely]] field_set(at[0]);
  *slot = *value;
  copy_cell(stack::push(*slot), stack::arguments());
  return e.cells;
}

// The value of an operand of kind K (a word or a literal) at place p, its cell at `at`, its slot found on its own:
// a word's plain value, or the literal; null when there is none.
template <uint8_t K>
[[gnu::always_inline]] inline const Cell* slot_operand(const cc::Entry& e, cc::Place p, const Cell* at) {
  if constexpr (K == operand_literal) {
    return at;
  } else {
    const Cell* value = cc::slot_at(e.slots[p]);
    return value && !in_types(type_of(*value), not_plain_types) ? value : nullptr;
  }
}

// `f: a op b` setting a field of an object (a method's `total: total + k`), a and b words or literals whose
// slots are found one by one: run_set_any's road without its branches on the shape.
template <uint8_t L, uint8_t R>
uint32_t run_set_field(const Cell& code, cc::Entry& e, const Cell* at, uint32_t pos, uint32_t end) {
  if (pos + 4 > end || !stack::room(2, 16)) return 0;
  if (!same_operand_as<L>(at[1], e.words[cc::place_left]) || !cc::same(at[2], e.words[cc::place_op]) ||
      !same_operand_as<R>(at[3], e.words[cc::place_right])) {
    e.cycle = UINT32_MAX;
    return 0;
  }
  Cell* slot = cc::slot_at(e.slots[cc::place_set]);
  if (!slot) return 0;
  // A field of an object with change hooks is set by the general road, which calls them.
  const Cell& owner = context::cell_of(e.set_context)[1];
  if (type_of(owner) == TYPE_OBJECT && object::hook_record(owner) != no_node) return 0;
  const Cell* op = cc::slot_at(e.slots[cc::place_op]);
  if (!op || !cc::same(*op, e.op_value)) return 0;
  // The right operand first, as plain_expression reads them.
  const Cell* right = slot_operand<R>(e, cc::place_right, at + 3);
  if (!right) return 0;
  const Cell* left = slot_operand<L>(e, cc::place_left, at + 1);
  Cell result;
  if (!left || !cached_infix(e, *left, *right, result)) return 0;
  if (pos + 4 < end && op_after(at[4])) return 0;
  field_set(at[0]);
  *slot = result;
  copy_cell(stack::push(result), stack::arguments());
  return 4;
}

// The road of a set-word entry that sets an object's field: run_set_field's for `f: a op b` of words and
// literals, run_set_any's for any other.
cc::Runner field_road(const cc::Entry& e) {
  const uint8_t l = e.left_kind, r = e.right_kind;
  const auto simple = [](uint8_t k) { return k == operand_word || k == operand_literal; };
  if (e.kind != cc::kind_infix || !simple(l) || !simple(r)) return run_set_any;
  if (l == operand_word) return r == operand_word ? run_set_field<operand_word, operand_word>
                                                  : run_set_field<operand_word, operand_literal>;
  return r == operand_word ? run_set_field<operand_literal, operand_word>
                           : run_set_field<operand_literal, operand_literal>;
}

// The road made for a set-word entry's shape: straight roads for a set-word of a context other than an
// object's whose words share that context, field_road's for an object's field, run_set_any for the others;
// none for an entry of no set-word.
cc::Runner runner_for(const cc::Entry& e) {
  if (!e.set || e.kind == cc::kind_none) return nullptr;
  if (e.field) return field_road(e);
  if (!e.shared) return run_set_any;
  const uint8_t l = e.left_kind, r = e.right_kind;
  if (l == operand_pick || r == operand_pick) return pick_road(e, l, r);
  if (l == operand_indexed) return run_set_indexed;
  if (e.kind == cc::kind_value) {
    switch (l) {
      case operand_literal: return run_set_value<operand_literal>;
      case operand_word: return run_set_value<operand_word>;
      case operand_path: return run_set_value<operand_path>;
      default: return run_set_value<operand_paren>;
    }
  }
  // An operator of the operands' context (a top-level loop's `i: i + 1`) gets roads that read it from their base.
  if (e.step.op_shared && l == operand_word && r == operand_literal)
    return run_set_infix<operand_word, operand_literal, true>;
  if (e.step.op_shared && l == operand_word && r == operand_word) return run_set_infix<operand_word, operand_word, true>;
  return infix_road<SetInfixRoads>(l, r);
}

// The road made for `a op b` without a set-word whose words (if any) share one context, its right operand's cell
// at `right`; none for any other entry.
cc::ValueRunner value_runner_for(const cc::Entry& e, const Cell* right) {
  if (e.set || e.kind != cc::kind_infix) return nullptr;
  if (!e.shared && (e.left_kind == operand_word || e.right_kind == operand_word)) return nullptr;
  // `d2 ** 0.5`: a word met with a float literal holds a float more often than not. Chosen here, so that an
  // integer literal's road (`j <= 5`) pays nothing for the try.
  if (e.left_kind == operand_word && e.right_kind == operand_literal && e.step.floats && type_of(*right) == TYPE_FLOAT)
    return run_infix_value<operand_word, operand_literal, true>;
  if (e.step.op_shared && e.left_kind == operand_word && e.right_kind == operand_literal)
    return run_infix_value<operand_word, operand_literal, false, true>;
  if (e.step.op_shared && e.left_kind == operand_word && e.right_kind == operand_word)
    return run_infix_value<operand_word, operand_word, false, true>;
  return infix_road<InfixValueRoads>(e.left_kind, e.right_kind);
}

// The cells of a paren of exactly three; null for any other.
[[gnu::always_inline]] inline const Cell* three_cells(const Cell& paren) {
  Buffer* b = series::buffer(paren);
  const uint32_t head = series::head_index(paren);
  return b->used() / sizeof(Cell) == head + 3 ? b->head_cell() + head : nullptr;
}

// Adds to `d` how the paren's operand i of a step (its live cell `cell`) differs from the entry's, when it is a
// pick: both elements of its path; false when the cell is no path of two now.
[[gnu::always_inline]] inline bool add_step_pick_differences(cc::Differences& d, const cc::Entry& e, uint32_t i,
                                                             const Cell& cell) {
  if (e.step.kinds[i] != cc::step_pick) return true;
  const Cell* elements = type_of(cell) == TYPE_PATH ? two_elements(cell) : nullptr;
  if (!elements) return false;
  d.add(elements[0], e.words[cc::place_set]);
  d.add(elements[1], e.step.picks[i]);
  return true;
}

// The value of the paren's operand i of a step, its guard passed: a word's or a pick's, when it is plain; null
// otherwise.
template <bool Picks>
[[gnu::always_inline]] inline const Cell* step_operand(const cc::Entry& e, uint32_t i, Cell* base,
                                                      const Cell& parent, Buffer* b) {
  const cc::Step& s = e.step;
  if (s.kinds[i] == cc::step_shared) return base + s.operands[i].index;
  if (!Picks || s.kinds[i] == cc::step_slot) return cc::slot_at(s.operands[i]);
  return picked_cell(parent, b, s.picks[i]);  // a value that is not plain is no number: the arithmetic refuses it
}

// Whether a step's operator words hold the operators its entry was built for: they are compared each time, as
// their words may hold others now. Words of one context (the commonest: the global `-` and `*`) are read from
// its values found once and compared as one.
[[gnu::always_inline]] inline bool step_operators_same(const cc::Entry& e) {
  const cc::Step& s = e.step;
  const cc::Slot& outer = e.slots[cc::place_op];
  if (s.operators_shared) {
    const Cell* values = cc::values_base(outer, std::max(outer.index, s.inner_op.index));
    if (!values) return false;
    cc::Differences d;
    d.add(values[outer.index], e.op_value);
    d.add(values[s.inner_op.index], s.inner_op_value);
    return !d.any();
  }
  const Cell* op = cc::slot_at(outer);
  if (!op || !cc::same(*op, e.op_value)) return false;
  const Cell* inner_op = cc::slot_at(s.inner_op);
  return inner_op && cc::same(*inner_op, s.inner_op_value);
}

// `w/n: w/n op (a op b)` (a cc::Step) from its entry, when no tracer watches: what set_path_plain does for it
// (picked_plain's reads, the paren's and the operators' values computed in place, poke_plain's write), its
// guards those roads' own, read in one go. Answers 4, or 0 having done nothing. Picks: whether the paren has a
// pick operand, whose path the guard then reads too. Outer and Inner: the operators' FastOps when the entry's
// were fixed when it was built for floats (the commonest pairs get a road each, without the operators'
// dispatch); fast_none reads them from the entry.
template <bool Picks, uint8_t Outer = fast_none, uint8_t Inner = fast_none>
uint32_t run_step(const Cell& code, cc::Entry& e, const Cell* at, uint32_t pos, uint32_t end) {
  // The room the general road's deepest point takes (the paren's activation and the operators' frames under
  // the set-path's): stack-overflow happens where it did.
  if (pos + 4 > end || !stack::room(8, 32)) return 0;
  const cc::Step& s = e.step;
  // The statement's cells, the paths' and the paren's, and the paren's picks' paths are read as one guard: a
  // single test of all their differences. Their types are the caller's to check (step_shaped), so the paths' and
  // the paren's cells can be found before their series are compared.
  const Cell* set = two_elements(at[0]);
  const Cell* get = two_elements(at[1]);
  const Cell* inner = three_cells(at[3]);
  if (!set || !get || !inner) {
    e.cycle = UINT32_MAX;
    return 0;
  }
  cc::Differences d;
  d.add(at[1], e.words[cc::place_left]);
  d.add(at[2], e.words[cc::place_op]);
  d.add(at[3], e.words[cc::place_right]);
  d.add(set[0], e.words[cc::place_set]);
  d.add(set[1], s.index);
  d.add(get[0], e.words[cc::place_set]);
  d.add(get[1], s.index);
  for (uint32_t i = 0; i < 3; ++i) d.add(inner[i], s.inner[i]);
  if ((Picks && (!add_step_pick_differences(d, e, 0, inner[0]) || !add_step_pick_differences(d, e, 1, inner[2]))) ||
      d.any()) {
    e.cycle = UINT32_MAX;
    return 0;
  }
  // An operator after the paren takes the value as its left operand.
  if (pos + 4 < end && op_after(at[4])) return 0;
  Cell* base = cc::values_base(e.base, e.last);
  if (!base) return 0;
  if (!step_operators_same(e)) return 0;
  // The place: inside a block no object owns (a change there is reported). A callable there (which the path
  // calls) is no number: the arithmetic refuses it.
  const Cell& parent = base[s.parent];
  if (type_of(parent) != TYPE_BLOCK) return 0;
  Buffer* b = series::buffer(parent);
  if (b->flags & memory::flag_owned) return 0;
  Cell* place = picked_cell(parent, b, s.index);
  if (!place) return 0;
  const Cell* a = step_operand<Picks>(e, 0, base, parent, b);
  const Cell* c = a ? step_operand<Picks>(e, 1, base, parent, b) : nullptr;
  if (!c) return 0;
  if ((Outer != fast_none || s.floats) && type_of(*a) == TYPE_FLOAT && type_of(*c) == TYPE_FLOAT &&
      type_of(*place) == TYPE_FLOAT) {
    const double product =
        float_op_jump(static_cast<FastOp>(Inner != fast_none ? Inner : s.inner_fast), float_::value(*a), float_::value(*c));
    set_and_deliver(place, float_cell(float_op_jump(static_cast<FastOp>(Outer != fast_none ? Outer : e.fast),
                                                    float_::value(*place), product)));
    return 4;
  }
  Cell product, result;
  if (!computed_infix(e, s.inner_fast, s.inner_left_types, s.inner_left_types_complete, *a, *c, product) ||
      !cached_infix(e, *place, product, result))
    return 0;
  copy_cell(&result, place);
  copy_cell(stack::push(result), stack::arguments());
  return 4;
}

// The road of a step: with its operators fixed for `w/n: w/n + (a * b)` and `w/n: w/n - (a * b)` on floats.
template <bool Picks>
cc::Runner step_road_of(bool floats, FastOp f, FastOp g) {
  if (floats && g == fast_multiply) {
    if (f == fast_add) return run_step<Picks, fast_add, fast_multiply>;
    if (f == fast_subtract) return run_step<Picks, fast_subtract, fast_multiply>;
  }
  return run_step<Picks>;
}

cc::Runner step_road(bool picks, bool floats, FastOp f, FastOp g) {
  return picks ? step_road_of<true>(floats, f, g) : step_road_of<false>(floats, f, g);
}

// Reads the paren's operand i of a step being built (its cell `c`, the statement's word `w` bound at `slot`):
// a word with a slot, or a pick `w/k`; false for any other cell.
bool build_step_operand(cc::Entry& e, uint32_t i, const Cell& c, const Cell& w, const cc::Slot& slot) {
  cc::Step& s = e.step;
  if (type_of(c) == TYPE_PATH) {
    const Cell* elements = two_elements(c);
    if (!elements || !cc::same(elements[0], w) || type_of(elements[1]) != TYPE_INTEGER ||
        integer::value(elements[1]) < 1)
      return false;
    s.kinds[i] = cc::step_pick;
    s.picks[i] = elements[1];
    return true;
  }
  cc::Slot& own = s.operands[i];
  if (type_of(c) != TYPE_WORD || !cc::read_slot(word::context(c), word::index(c), own)) return false;
  const bool shared = cc::same_context(own, slot);
  s.kinds[i] = shared ? cc::step_shared : cc::step_slot;
  if (shared) e.last = std::max(e.last, own.index);
  return true;
}

// Builds the entry of the set-path statement at `pos`: a cc::Step for `w/n: w/n op (a op b)`, an entry of kind
// none for any other. Allocates nothing.
[[gnu::noinline]] void build_step_entry(cc::Entry& e, Node node, const Cell* at, uint32_t pos, uint32_t end) {
  start_entry(e, node, at, pos);
  if (pos + 4 > end || type_of(at[1]) != TYPE_PATH || type_of(at[3]) != TYPE_PAREN) return;
  const Cell* set = two_elements(at[0]);
  const Cell* get = two_elements(at[1]);
  if (!set || !get || type_of(set[0]) != TYPE_WORD || type_of(set[1]) != TYPE_INTEGER ||
      integer::value(set[1]) < 1 || !cc::same(get[0], set[0]) || !cc::same(get[1], set[1]))
    return;
  const Cell* inner = three_cells(at[3]);
  const Cell* op = op_after(at[2]);
  if (!op || !inner) return;
  const Cell* inner_op = op_after(inner[1]);
  if (!inner_op) return;
  const FastOp f = integer_fast_op(*op);
  const FastOp g = integer_fast_op(*inner_op);
  if (f == fast_none || g == fast_none) return;
  cc::Step& s = e.step;
  cc::Slot w;
  if (!cc::read_slot(word::context(set[0]), word::index(set[0]), w) ||
      !cc::read_slot(word::context(at[2]), word::index(at[2]), e.slots[cc::place_op]) ||
      !cc::read_slot(word::context(inner[1]), word::index(inner[1]), s.inner_op))
    return;
  e.last = w.index;
  if (!build_step_operand(e, 0, inner[0], set[0], w) || !build_step_operand(e, 1, inner[2], set[0], w)) return;
  e.words[cc::place_set] = set[0];
  e.words[cc::place_left] = at[1];
  e.words[cc::place_op] = at[2];
  e.words[cc::place_right] = at[3];
  e.op_value = *op;
  e.fast = static_cast<uint8_t>(f);
  e.left_types = left_types_of(*op, e.left_types_complete);
  s.index = set[1];
  for (uint32_t i = 0; i < 3; ++i) s.inner[i] = inner[i];
  s.inner_op_value = *inner_op;
  s.operators_shared = cc::same_context(s.inner_op, e.slots[cc::place_op]);
  s.inner_fast = static_cast<uint8_t>(g);
  s.inner_left_types = left_types_of(*inner_op, s.inner_left_types_complete);
  s.floats = takes_floats(f, e.left_types, e.left_types_complete) &&
             takes_floats(g, s.inner_left_types, s.inner_left_types_complete);
  s.parent = w.index;
  e.shared = true;
  e.base = w;
  e.kind = cc::kind_step;
  e.set = true;
  e.cells = 4;
  e.run = step_road(s.kinds[0] == cc::step_pick || s.kinds[1] == cc::step_pick, s.floats, f, g);
}

}  // namespace

namespace {

// Whether the set-path statement at `pos` may be a step `w/n: w/n op (a op b)`: the cells' types, read
// before its entry is looked for, so that other set-paths pay next to nothing.
[[gnu::always_inline]] inline bool step_shaped(const Cell& code, uint32_t pos, uint32_t end) {
  if (pos + 4 > end) return false;
  const Cell* at = cells_from(code, pos);
  return type_of(at[1]) == TYPE_PATH && type_of(at[3]) == TYPE_PAREN;
}

// After a statement whose road ran no code (runs_no_code) ended at `pos`: the set-word statements and steps that
// follow it in the block, one after the other, while each has a current entry whose road runs no code and does
// what it does; between two, what the statements' loops (run_statements, activate_span, the only callers of the
// roads that come here) do: the statement made current, the stack reset. Nothing the loops test between two
// statements can change meanwhile. Stops, answering where, at a statement it does not take (any other, one
// whose entry is missing or whose road did nothing: the loop then runs it as before) and at a pending halt,
// which the loop then takes at that statement.
[[gnu::noinline]] uint32_t run_following(const Cell& code, const uint32_t start, uint32_t pos, const uint32_t end) {
  const Node node = series::node(code);
  while (pos < end && !sys::halt_pending()) {
    const Cell* at = cells_from(code, pos);
    const uint32_t t = type_of(at[0]);
    if (t != TYPE_SET_WORD && (t != TYPE_SET_PATH || !step_shaped(code, pos, end))) break;
    cc::Entry* e = current_entry(node, at, pos);
    if (!e || !e->run || !runs_no_code(*e)) break;
    state.code = code;
    series::set_head_index(state.code, pos);
    stack::reset();
    const uint32_t taken = (e->run == run_then_following ? e->step.then : e->run)(code, *e, at, pos, end);
    if (!taken) break;
    pos += taken;
  }
  return pos - start;
}

// The road of a set-word statement that goes on to the statements after it (see chain_following): its own
// road, then run_following's.
uint32_t run_then_following(const Cell& code, cc::Entry& e, const Cell* at, uint32_t pos, uint32_t end) {
  const uint32_t taken = e.step.then(code, e, at, pos, end);
  return taken ? run_following(code, pos, pos + taken, end) : 0;
}

}  // namespace

// A set-word statement `w: a` or `w: a op b` run from its entry when no tracer watches, as set_plain runs it,
// or one its entry found holding a paren with a call, as eval_set_statement runs it. Answers the cells taken, or
// 0 having done nothing. Kept small: most statements that are none of these leave at once.
uint32_t cached_set_statement(const Cell& code, uint32_t pos, uint32_t end) {
  return cached_statement<build_entry>(code, pos, end);
}

namespace {

// The same found from the block alone.
const Cell* cached_infix_value(const Cell& block, uint32_t pos, uint32_t end, Cell& result) {
  return infix_value_at(block, series::node(block), cells_from(block, pos), pos, end, result);
}

// plain_expression's value for an expression whose code cache entry has no road. Out of line: the cached road
// then saves no registers for it.
[[gnu::noinline]] const Cell* uncached_plain_value(const Cell& code, uint32_t pos, uint32_t end, Cell& result,
                                                   uint32_t& taken) {
  return plain_expression(code, pos, end, false, result, taken);
}

// paren_value's road for a paren its entry's road did not compute (it has none, or it gave up): none while the
// memo holds, else plain_expression's. Out of line: a paren its entry computes (`(dx * cm)`) pays nothing for
// the memo.
[[gnu::noinline]] const Cell* unmemoed_paren_value(const Cell& paren, Node node, uint32_t head, uint32_t end,
                                                   Cell& value) {
  const Cell* cells = memory::buffer_of(node)->head_cell();
  if (holds_call(node, cells, head, end)) return nullptr;
  uint32_t taken;
  const Cell* found = uncached_plain_value(paren, head, end, value, taken);
  if (found && taken == end - head) return found;
  remember_call(node, cells, head, end);
  return nullptr;
}

// paren_value_here's, out of line.
[[gnu::noinline]] const Cell* paren_value(const Cell& paren, Cell& value) { return paren_value_here(paren, value); }

}  // namespace

namespace {

// push_plain_expressions after its try of `a op b`'s entry.
[[gnu::always_inline]] inline bool push_plain_rest(const Cell& code, uint32_t pos, uint32_t end) {
  // An assignment is never a plain expression, nor is a call by a word: short loop bodies often are one of
  // them (`append s "x"`).
  const Cell& head = cells_from(code, pos)[0];
  const uint32_t first = type_of(head);
  if (first == TYPE_SET_WORD || first == TYPE_SET_PATH) return false;
  if (first == TYPE_WORD) {
    const Cell* value = peek_value_inline(head);
    if (!value || in_types(type_of(*value), not_plain_types)) return false;
    if (end - pos == 1) {  // a branch `[n]`: its value is the word's
      stack::push(*value);
      return true;
    }
  }
  Cell* entry_top = stack::top;
  if (eval_plain(code, pos, end, {.delivery = Delivery::push}) == end - pos) return true;
  stack::top = entry_top;
  return false;
}

}  // namespace

bool push_plain_expressions(const Cell& code, uint32_t pos, uint32_t end) {
  if (state.tracing || pos >= end) return false;
  Cell result;
  if (end - pos == 3) {
    if (const Cell* value = cached_infix_value(code, pos, end, result)) {
      stack::push(*value);
      return true;
    }
  }
  return push_plain_rest(code, pos, end);
}

namespace {

// The same for a branch of three cells whose try of `a op b`'s entry gave nothing.
[[gnu::noinline]] bool push_plain_after_infix(const Cell& code, uint32_t pos, uint32_t end) {
  return push_plain_rest(code, pos, end);
}

}  // namespace

bool plain_operand_value(const Cell& code, uint32_t pos, uint32_t end, Cell& value) {
  if (state.tracing || pos >= end) return false;
  Cell result;
  uint32_t taken;
  const Cell* found = plain_expression(code, pos, end, false, result, taken);
  if (!found || taken != end - pos) return false;
  value = *found;
  return true;
}

const Cell* plain_cell_value(const Cell& cell) { return plain_value(&cell); }

bool plain_condition(const Cell& code, uint32_t pos, uint32_t end, Cell& condition) {
  if (state.tracing || pos >= end) return false;
  const Cell* value = end - pos == 1 ? plain_value(cells_from(code, pos)) : nullptr;
  if (value)
    condition = *value;
  else if (!plain_operand_value(code, pos, end, condition))
    return false;
  return type_of(condition) != TYPE_UNSET;
}

namespace {

// A set-path `v` at `pos` and its value: the value computed in the set-path's frame, then stored through the path.
// `v` is the caller's own copy of the cell (the code may move meanwhile). Answers the position after the value.
[[gnu::always_inline]] inline uint32_t set_path_expression(const Cell& v, const Cell& code, uint32_t pos, uint32_t end,
                                                          bool push) {
  if (++pos >= end) fire(err::script_need_value, {v});
  // Library code shows no frame while the value is computed, then `eval-set-path` while it is stored.
  const bool library = library_code::marked_code(code);
  stack::mark(library ? anon_word_cell : set_path_word_cell, stack::header_interp_native);
  pos = eval_value_operand(code, pos, end, {.delivery = Delivery::push});
  if (library) library_code::name_assignment_frame();
  if (wants(ev_set)) {
    Cell value = *stack::arguments();
    event(ev_set, &code, pos, &v, &value);
  }
  if (!state.tracing && (poke_plain(v, *stack::arguments()) || set_field_plain(v, *stack::arguments()))) {
    stack::set_last_result(*stack::arguments());
  } else {
    collector::Rooted path(v);
    eval_path(*path, &code, pos, end, {.access = PathAccess::set});
  }
  if (push)
    stack::unwind_last();
  else
    stack::unwind_last_copy();
  return pos;
}

}  // namespace

namespace {

// What value_then_call finds after a set-word's head value: the operator's value, and the callable the word on
// its right holds (for a paren, the callable heading it when a kind_paren_call entry knows it, else null).
struct CallAfter {
  const Cell* op = nullptr;
  const Cell* call = nullptr;
};

// What value_then_call found for the statement it just let through, left for finish_known_after, which that
// statement reaches next with nothing run in between that allocates (a stack overflow raises), so the slots
// still hold what was found. A cue rather than an argument, so the statements that do not take this road pay
// nothing for it.
CallAfter call_after_cue;

// Declared in line here: set_word_headed, which comes before its definition, takes it in line only then.
template <RightKnown known>
[[gnu::always_inline]] inline uint32_t finish_known_after(const Cell& code, uint32_t start, uint32_t end,
                                                          Cell* entry_top);

// A set-word statement's frame around its value (`value_road(value_top)` answers the position after it), as
// eval_expression makes it: the set-word pushed, the value, the assignment, the operators after it. `at`: the
// statement's cells.
template <typename ValueRoad>
[[gnu::always_inline]] inline uint32_t in_set_word_frame(const Cell& code, const Cell* at, uint32_t pos, uint32_t end,
                                                        ValueRoad value_road) {
  const Cell v = at[0];  // the code may move while the value is computed
  const uint32_t start = pos;
  Cell* entry_top = stack::top;
  stack::mark(&v, stack::header_interp_native);
  stack::push(v);
  pos = value_road(stack::top);
  if (wants(ev_set)) {  // the value's call started a trace
    Cell set = stack::arguments()[1];
    event(ev_set, &code, pos, &v, &set);
  }
  assign_from_argument();
  stack::unwind_last_copy();
  if (!state.tracing && !operator_may_follow(code, pos, end, {})) return pos;
  return finish_after_call(code, start, pos, end, {}, entry_top);
}

// A set-word `w: either c [a] [b]` whose value either's plain road gives (natives::either_value): as set_plain
// stores a plain expression's value, without the set-word's frame, which nothing on that road could see (it
// steps aside under a tracer, and for an operator after the blocks). With room to spare, the road takes or
// refuses the statement as it would inside the frame: a refusal sends it to either's call (0, `framed` false).
// With less room, or a value the general road must refuse or store, the frame's own road decides (0, `framed`
// true), as it did before.
[[gnu::noinline]] uint32_t set_either_value(const Cell& set_word, const Cell& code, uint32_t pos, uint32_t end,
                                            const Cell& callable, bool& framed) {
  framed = true;
  if (stack::empty_frames() || !stack::room(12, 96)) return 0;
  bool field;
  Cell* slot = set_word_slot(set_word, &field);
  if (!slot) return 0;
  Cell* base = stack::top;
  const uint32_t next = natives::either_value_in_room(code, pos + 1, end, callable);
  if (!next) {
    framed = false;
    return 0;
  }
  // An unset value is refused by the general road.
  if (type_of(*base) == TYPE_UNSET) {
    stack::top = base;
    return 0;
  }
  if (field) field_set(set_word);
  *slot = *base;
  copy_cell(base, stack::arguments());
  return next;
}

// A set-word statement whose value is an expression headed by a word holding a callable (`x: tail? t`) or a
// plain value (`s: s + f x`), when no tracer watches: what eval_expression does for it (the set-word's frame,
// the value with the operators after it, the assignment, the operators after that), without the general
// dispatch for the statement and again for its value. `value` is what the word at `pos + 1` holds; `right`
// other than nothing says the plain try is known to fail and what follows the value was found (value_then_call
// or a kind_paren_call entry). `plain`: the caller found `value` to be plain (no callable), so its tests for a
// callable are left out.
template <bool plain = false>
[[gnu::always_inline]] inline uint32_t set_word_headed(const Cell& code, uint32_t pos, uint32_t end, const Cell& value,
                                                      RightKnown right = RightKnown::nothing,
                                                      const Cell* cells = nullptr) {
  // `cells`: the statement's cells, when the caller has them from its entry's look-up.
  const Cell* at = cells ? cells : series::buffer(code)->head_cell() + pos;
  // A value whose right is known is a plain left operand: every caller that knows it found it no callable (as
  // does every caller that says `plain`).
  const bool callable = !plain && right == RightKnown::nothing && callable_type(type_of(value));
  // either's plain road in the set-word's frame when set_either_value lacks the room to decide without it.
  bool either = false;
  if (callable && value.data1 == natives::either) [[unlikely]] {
    if (uint32_t next = set_either_value(at[0], code, pos, end, value, either)) return next;
  }
  return in_set_word_frame(code, at, pos, end, [&](Cell* value_top) __attribute__((always_inline)) {
    if (callable) {
      if (either) [[unlikely]]
        if (uint32_t next = natives::either_value(code, pos + 1, end, value)) return next;
      return call_headed(code, pos + 1, end, {.delivery = Delivery::push}, at[1], value);
    }
    if (uint32_t taken = right != RightKnown::nothing ? 0 : eval_plain_from(code, at + 1, &value, pos + 1, end,
                                                                            {.delivery = Delivery::push}))
      return pos + 1 + taken;
    // The operators after the word take its value as their left operand (a call on their right).
    deliver(value, Delivery::push);
    if (right == RightKnown::call) return finish_known_after<RightKnown::call>(code, pos + 1, end, value_top);
    if (right == RightKnown::paren_call)
      return finish_known_after<RightKnown::paren_call>(code, pos + 1, end, value_top);
    return finish_expression(code, pos + 1, pos + 2, end, {.delivery = Delivery::push}, value_top);
  });
}

// A set-word statement whose entry found it `w: (p) ...` or `w: a op (p) ...` at `pos`, p a paren holding a
// call, and for the second a's plain value `left` and the operator `op`: what eval_set_statement does for it,
// the paren evaluated at once without the plain roads that would all give up on it. Answers the cells it ran,
// as a runner does; `at`: the statement's cells, as its runner was given them. In line in run_set_paren_call,
// its only caller: out of line, its call and the registers saved around it cost every such statement.
[[gnu::always_inline]] inline uint32_t paren_call_statement(const Cell& code, const Cell* at, uint32_t pos,
                                                           uint32_t end, const Cell* left, const Cell* op,
                                                           const Cell* first_call) {
  if (op) {
    call_after_cue = {op, first_call};
    return set_word_headed<true>(code, pos, end, *left, RightKnown::paren_call, at) - pos;
  }
  // Copied before the set-word's frame is marked; nothing in between allocates.
  const Cell call = first_call ? *first_call : Cell{};
  return in_set_word_frame(code, at, pos, end, [&](Cell*) __attribute__((always_inline)) {
           return unplain_paren_operand(code, pos + 1, end, {.delivery = Delivery::push}, first_call ? &call : nullptr);
         }) -
         pos;
}

// `w: (p) ...` or `w: a op (p) ...` (build_paren_call): while the live cells are still the entry's and p still
// holds its call, the statement's general road without the plain roads that would all give up on it
// (paren_call_statement), given for `w: a op (p) ...` a's value and the operator's, read here before anything
// allocates, so the slots still hold them. Answers 0, having done nothing, when a guard fails.
// A call heading the paren (`(f i)`) is handed on with its callable, so the paren's first statement starts at
// the call without looking its word up again.
// `head`: the paren heads the value (`w: (p) ...`); a road for each shape, which tests its cells' copies as one.
template <bool head>
uint32_t run_set_paren_call(const Cell& code, cc::Entry& e, const Cell* at, uint32_t pos, uint32_t end) {
  constexpr uint32_t k = head ? 1 : 3;
  bool changed = pos + k >= end;
  if (!changed) {
    if constexpr (head) {
      changed = !cc::same(at[1], e.words[cc::place_left]);
    } else {
      cc::Differences words;
      words.add(at[3], e.words[cc::place_right]);
      words.add(at[2], e.words[cc::place_op]);
      if (e.left_kind == operand_word) words.add(at[1], e.words[cc::place_left]);
      changed = words.any() || (e.left_kind != operand_word && !same_operand(e.left_kind, e.words[cc::place_left], at[1]));
    }
  }
  // A shared context's base gives the call's value and the left operand's (else each is looked up alone).
  const Cell* base = !head && e.shared ? cc::values_base(e.base, e.last) : nullptr;
  const Cell* call = changed ? nullptr : held_call(e, at[k], base ? base + e.slots[cc::place_set].index : nullptr);
  if (!call) {
    e.cycle = UINT32_MAX;
    return 0;
  }
  const Cell* first_call = e.call.depth == 1 && e.call.at[0] == 0 ? call : nullptr;
  if constexpr (head) return paren_call_statement(code, at, pos, end, nullptr, nullptr, first_call);
  const Cell* left = e.left_kind != operand_word ? at + 1
                     : base                      ? base + e.slots[cc::place_left].index
                                                 : cc::slot_at(e.slots[cc::place_left]);
  const Cell* op = cc::slot_at(e.slots[cc::place_op]);
  if (!left || in_types(type_of(*left), not_plain_types) || !op || type_of(*op) != TYPE_OP) return 0;
  return paren_call_statement(code, at, pos, end, left, op, first_call);
}

// A set-word statement `w: a op f ...` whose entry found a's plain value `left`, the operator `op` and the
// callable `call` f holds: what eval_set_statement does for it once value_then_call has found them. In line in
// run_set_call_after, its only caller, as paren_call_statement is in its runner.
[[gnu::always_inline]] inline uint32_t call_after_statement(const Cell& code, const Cell* at, uint32_t pos,
                                                           uint32_t end, const Cell* left, const Cell* op,
                                                           const Cell* call) {
  call_after_cue = {op, call};
  return set_word_headed<true>(code, pos, end, *left, RightKnown::call, at);
}

// `w: a op f ...` (build_call_after): while the live words are the entry's and hold what value_then_call looks
// for (a a plain value, op an operator, f a callable), runs the statement with what it found, read from the
// entry's slots (call_after_statement). Answers 0, having done nothing, when a guard fails.
uint32_t run_set_call_after(const Cell& code, cc::Entry& e, const Cell* at, uint32_t pos, uint32_t end) {
  if (pos + 3 >= end) return 0;
  cc::Differences words;
  words.add(at[1], e.words[cc::place_left]);
  words.add(at[2], e.words[cc::place_op]);
  words.add(at[3], e.words[cc::place_right]);
  if (words.any()) {
    e.cycle = UINT32_MAX;
    return 0;
  }
  Cell* base;
  if (!find_slots(e, base)) return 0;
  const Slots slots{e, base};
  const Cell* left = slots.at(cc::place_left);
  const Cell* call = slots.at(cc::place_right);
  const Cell* op = cc::slot_at(e.slots[cc::place_op]);
  if (!left || !call || !op || in_types(type_of(*left), not_plain_types) || type_of(*op) != TYPE_OP ||
      !callable_type(type_of(*call)))
    return 0;
  return call_after_statement(code, at, pos, end, left, op, call) - pos;
}


// The value of the word at `pos + 1` when it heads a set-word's value and holds a callable (`plain` false) or
// a plain value (`plain` true); null otherwise.
[[gnu::always_inline]] inline const Cell* value_head(const Cell& code, uint32_t pos, uint32_t end, bool plain) {
  const Cell* at = series::buffer(code)->head_cell() + pos;
  if (pos + 1 >= end || type_of(at[1]) != TYPE_WORD) return nullptr;
  const Cell* value = peek_value(at[1]);
  if (!value) return nullptr;
  const uint32_t t = type_of(*value);
  return (plain ? !in_types(t, not_plain_types) : callable_type(t)) ? value : nullptr;
}

// Whether a paren is one paren_value gives up on at once (holds_call).
[[gnu::noinline]] bool paren_holds_call(const Cell& paren) {
  const Node node = series::node(paren);
  Buffer* b = memory::buffer_of(node);
  return holds_call(node, b->head_cell(), series::head_index(paren), b->used() / sizeof(Cell));
}

// Whether the set-word's value is `w op f ...`, its head a plain value, `op` a word holding an operator and `f` a
// word holding a callable (`s: s + sign i`) or a paren found holding one (`size: size + ((index? e) - 1)`), or
// a paren the statement's entry just found with no plain value (paren_gave_up), or a path whose head word holds
// a callable (`s: s + f/scale i 2`), which no plain road reads: set_plain and eval_plain_from both give up at
// `f`, having done nothing, so they need not be tried.
// When it answers true, it leaves the operator and the callable it found (none for a paren or a path) in
// call_after_cue.
[[gnu::always_inline]] inline bool value_then_call(const Cell& code, uint32_t pos, uint32_t end) {
  if (pos + 3 >= end) return false;
  const Cell* at = series::buffer(code)->head_cell() + pos;
  const uint32_t t = type_of(at[3]);
  if (t != TYPE_WORD && t != TYPE_PAREN && t != TYPE_PATH) return false;
  const Cell* op = op_after(at[2]);
  if (!op) return false;
  if (t == TYPE_PAREN) {
    if (std::exchange(paren_gave_up, nullptr) != at + 1 && !paren_holds_call(at[3])) return false;
    call_after_cue = {op};
    return true;
  }
  if (t == TYPE_PATH) {
    // The operand's own road (path_right_operand) calls it.
    const Cell* held = called_path_head(at[3]);
    if (!held || !callable_type(type_of(*held))) return false;
    call_after_cue = {op};
    return true;
  }
  const Cell* right = peek_value(at[3]);
  if (!right || !callable_type(type_of(*right))) return false;
  call_after_cue = {op, right};
  return true;
}

}  // namespace

// A call heading the value goes first; a plain value is tried without the set-word's frame first.
uint32_t eval_set_statement(const Cell& code, uint32_t pos, uint32_t end) {
  const Cell* at = cells_from(code, pos);
  const Cell* head = pos + 1 < end && type_of(at[1]) == TYPE_WORD ? peek_value(at[1]) : nullptr;
  if (head && callable_type(type_of(*head))) return set_word_headed(code, pos, end, *head);
  if (head && !in_types(type_of(*head), not_plain_types) && value_then_call(code, pos, end))
    return set_word_headed<true>(code, pos, end, *head, RightKnown::call);
  if (uint32_t taken = set_plain(series::buffer(code)->head_cell()[pos], code, pos, end, false)) return pos + taken;
  if (const Cell* plain = value_head(code, pos, end, true)) return set_word_headed<true>(code, pos, end, *plain);
  return eval_expression(code, pos, end, {});
}

namespace {

// A set-path statement whose value is one plain expression (plain_expression) and whose place poke_plain or
// set_field_plain reaches: the value can neither raise nor call and the store reports nothing, so nothing
// could see the set-path's frame; without a tracer the value is stored straight away, leaving the stack as the
// frame's unwinding does. The room asked covers the frame and every cell the general road would take, so
// stack-overflow happens where it did. Answers the cells taken, or 0 having done nothing.
[[gnu::always_inline]] inline uint32_t set_path_plain(const Cell& code, uint32_t pos, uint32_t end) {
  if (state.tracing || pos + 1 >= end || !stack::room(2, 16)) return 0;
  const Cell* at = cells_from(code, pos);
  const Cell& path = at[0];
  Cell result;
  uint32_t taken = 3;
  const Cell* found = pos + 4 <= end ? infix_value_at(code, series::node(code), at + 1, pos + 1, end, result) : nullptr;
  if (!found) found = uncached_plain_value(code, pos + 1, end, result, taken);
  // An unset value is left to the general road.
  if (!found || type_of(*found) == TYPE_UNSET) return 0;
  const Cell value = *found;  // it may be read from the place written (`b/1: b/2`)
  if (!poke_plain(path, value) && !set_field_plain(path, value)) return 0;
  copy_cell(stack::push(value), stack::arguments());
  return 1 + taken;
}

}  // namespace

namespace {

// A set-path statement as eval_expression runs it, then the operators after it. Out of line: set_path_plain's
// road then saves no registers for it.
[[gnu::noinline]] uint32_t general_set_path_statement(const Cell& code, uint32_t pos, uint32_t end) {
  Cell* entry_top = stack::top;
  const Cell v = cells::get(code, pos);
  uint32_t next = set_path_expression(v, code, pos, end, false);
  if (!state.tracing && !operator_may_follow(code, next, end, {})) return next;
  return finish_expression(code, pos, next, end, {}, entry_top);
}

}  // namespace

namespace {

// `w/f: w/f op v` (`counter/count: counter/count + 1`), both paths naming the same field of an object! without
// change hooks that the field word is bound to already, `op` an operator integer_fast_op computes and `v` a
// plain value: what set_path_plain does for it, with the field found once for the read and the write and no
// entry looked up. The room asked is set_path_plain's. Answers 4, or 0 having done nothing.
[[gnu::always_inline]] inline uint32_t field_update(const Cell& code, uint32_t pos, uint32_t end) {
  if (state.tracing || pos + 4 > end) return 0;
  const Cell* at = cells_from(code, pos);
  if (type_of(at[1]) != TYPE_PATH) return 0;
  // A pick's index is no word: block picks leave here.
  const Cell* set = two_elements(at[0]);
  if (!set || type_of(set[1]) != TYPE_WORD) return 0;
  const Cell* get = two_elements(at[1]);
  if (!get || (cc::difference(set[0], get[0]) | cc::difference(set[1], get[1]))) return 0;
  if (!stack::room(2, 16)) return 0;
  const Cell* op = op_after(at[2]);
  if (!op || (pos + 4 < end && op_after(at[4]))) return 0;
  const FastOp f = integer_fast_op(*op);
  if (f == fast_none) return 0;
  const Cell* object;
  Cell* field = bound_field(at[0], &object);
  if (!field || object::hook_record(*object) != no_node || in_types(type_of(*field), not_plain_types)) return 0;
  const Cell* right = plain_value(at + 3);
  Cell result;
  if (!right || !plain_infix(*op, f, *field, *right, result)) return 0;
  *field = result;
  copy_cell(stack::push(result), stack::arguments());
  return 4;
}

// A set-path statement that is no step its entry runs: field_update's or set_path_plain's road, else the general
// one. Out of line: a step's road then saves no registers for them.
[[gnu::noinline]] uint32_t unstepped_set_path_statement(const Cell& code, uint32_t pos, uint32_t end) {
  if (uint32_t taken = field_update(code, pos, end)) return pos + taken;
  if (uint32_t taken = set_path_plain(code, pos, end)) return pos + taken;
  return general_set_path_statement(code, pos, end);
}

// A set-path statement shaped as a step: its entry's road, then the statements after it that run_following
// takes; else the other roads.
[[gnu::noinline]] uint32_t step_set_path_statement(const Cell& code, uint32_t pos, uint32_t end) {
  if (uint32_t taken = cached_statement<build_step_entry>(code, pos, end)) return run_following(code, 0, pos + taken, end);
  return unstepped_set_path_statement(code, pos, end);
}

}  // namespace

// Each road out of line: the statement itself saves no registers for any of them.
uint32_t eval_set_path_statement(const Cell& code, uint32_t pos, uint32_t end) {
  if (!state.tracing && step_shaped(code, pos, end)) return step_set_path_statement(code, pos, end);
  return unstepped_set_path_statement(code, pos, end);
}

uint32_t call_statement(const Cell& code, uint32_t pos, uint32_t end, const Cell& word, const Cell& callable) {
  return call_headed(code, pos, end, {}, word, callable);
}

namespace {

uint32_t entry_native_call(const Cell& code, cc::Entry& e, uint32_t pos, uint32_t end, const Cell& word,
                           const Cell& callable);
uint32_t building_native_call(const Cell& code, cc::Entry& e, uint32_t pos, uint32_t end, const Cell& word,
                              const Cell& callable);

// A statement headed by the word `word` (its cell in the block) holding the native or action `callable`: run from
// its code-cache entry (kind_native_call, found by its callable) when it has one, else call_headed's road at once
// when the entry says the statement has none; the entry built first when missing, stale or another statement's.
[[gnu::always_inline]] inline uint32_t native_call_statement(const Cell& code, uint32_t pos, uint32_t end,
                                                            const Cell& word, const Cell& callable) {
  const Node node = series::node(code);
  cc::Entry& e = cc::entry_for(node, pos);
  if (cc::current(e, node, pos)) {
    if (e.kind == cc::kind_native_call) {
      if (cc::same(callable, e.op_value)) return entry_native_call(code, e, pos, end, word, callable);
    } else if (cc::same(word, e.first)) {
      return call_headed(code, pos, end, {}, word, callable);
    }
  }
  return building_native_call(code, e, pos, end, word, callable);
}

// A statement of a word holding a plain value (a function's last statement `u`): its value becomes the result
// as eval_expression delivers it, then the operators after it. Out of line: a call's road keeps its registers.
[[gnu::noinline]] uint32_t plain_word_statement(const Cell& code, uint32_t pos, uint32_t end, const Cell& value) {
  if (in_types(type_of(value), not_plain_types)) return eval_expression(code, pos, end, {});
  Cell* entry_top = stack::top;
  deliver(value, Delivery::result);
  if (!operator_may_follow(code, pos + 1, end, {})) return pos + 1;
  return finish_expression(code, pos, pos + 1, end, {}, entry_top);
}

// A statement headed by the word `word` found holding the callable `value`: if's and either's statements take
// their own roads, any other call call_headed's; with `native_entries` a native's or action's native_call_statement's
// (unplanned_word_statement's only: a paren's first statement keeps the statement loop it is in small enough to
// stay in line).
template <bool native_entries>
[[gnu::always_inline]] inline uint32_t callable_statement(const Cell& code, uint32_t pos, uint32_t end, const Cell& word,
                                                          const Cell& value) {
  // The entry field alone is tested here: a function's context node seldom has the same number. The numbers of
  // if, either, reduce, repeat and foreach differ only in the bits `known_bits` (so do those of not, union and
  // unique, which go on to the call), so one test turns away the calls of nearly every other callable.
  constexpr uint32_t known_bits = 0x2a;
  static_assert((natives::if_ & ~known_bits) == 1 && (natives::either & ~known_bits) == 1 &&
                (natives::reduce & ~known_bits) == 1 && (natives::repeat & ~known_bits) == 1 &&
                (natives::foreach & ~known_bits) == 1);
  if ((value.data1 & ~known_bits) == 1) [[unlikely]] {
    if (value.data1 == natives::if_) return natives::if_statement(code, pos, end, word, value);
    if (value.data1 == natives::either) return natives::either_statement(code, pos, end, word, value);
    if (value.data1 == natives::reduce) return natives::reduce_statement(code, pos, end, word, value);
    if (value.data1 == natives::repeat || value.data1 == natives::foreach)
      return natives::loop_statement(code, pos, end, word, value);
  }
  if (native_entries && (type_of(value) == TYPE_NATIVE || type_of(value) == TYPE_ACTION))
    return native_call_statement(code, pos, end, word, value);
  return call_headed(code, pos, end, {}, word, value);
}

}  // namespace

uint32_t unplanned_word_statement(const Cell& code, uint32_t pos, uint32_t end) {
  const Cell* at = cells_from(code, pos);
  const Cell* value = peek_value(*at);
  if (value && callable_type(type_of(*value))) return callable_statement<true>(code, pos, end, *at, *value);
  if (value) return plain_word_statement(code, pos, end, *value);
  return eval_expression(code, pos, end, {});
}

namespace {

// The statement at `pos` whose entry in the block's plan `p` is numbered `k` (plan::Plan::at): the road of its
// kind (an either's, of its condition's kind), or unplanned_word_statement's for none. An either entry is told
// apart with the test for none.
[[gnu::always_inline]] inline uint32_t planned_word_statement(const plan::Plan* p, uint32_t k, Buffer* b,
                                                              const Cell& code, uint32_t pos, uint32_t end) {
  if (k - 1 < plan::max_entries) {
    const plan::Either& e = p->entries[k - 1];
    const Cell* at = b->head_cell() + pos;
    if (e.condition == plan::Condition::compare)
      return natives::planned_either_of<plan::Condition::compare>(&e, code, at, pos, end);
    if (e.condition == plan::Condition::answer)
      return natives::planned_either_of<plan::Condition::answer>(&e, code, at, pos, end);
    return natives::planned_either_of<plan::Condition::word>(&e, code, at, pos, end);
  }
  if (const plan::If* g = plan::if_entry(p, k)) return natives::planned_if(*g, code, b->head_cell() + pos, pos, end);
  if (k) return natives::planned_loop(plan::loop_entry(p, k), code, b->head_cell() + pos, pos, end);
  return unplanned_word_statement(code, pos, end);
}

// eval_word_statement when its block's plan is to be made, or made again after a collection or for another
// block. Out of line, with make's call: the road of a current plan then calls nothing and ends in a jump.
[[gnu::noinline]] uint32_t planning_word_statement(const Cell& code, uint32_t pos, uint32_t end) {
  Buffer* b = series::buffer(code);
  const plan::Plan* p = nullptr;
  const uint32_t k = plan::either_at(b, code, pos, p);
  return planned_word_statement(p, k, b, code, pos, end);
}

}  // namespace

uint32_t eval_word_statement(const Cell& code, uint32_t pos, uint32_t end) {
  Buffer* b = series::buffer(code);
  // The statement its block's plan knows takes the plan's road first; it goes on to unplanned_word_statement
  // itself when the statement is not the one the plan read.
  bool current;
  const plan::Plan* p = nullptr;
  const uint32_t k = plan::current_entry_at(b, pos, current, p);
  if (!current) [[unlikely]]
    return planning_word_statement(code, pos, end);
  return planned_word_statement(p, k, b, code, pos, end);
}

// Looks up the plan's entry of a function body's first statement for `first`, then runs the statement as
// eval_word_statement does. A block whose plan is yet to be made (or made again) is looked at again next call:
// this run makes it.
uint32_t find_first_statement(FirstStatement& first, const Cell& code, uint32_t pos, uint32_t end) {
  bool current;
  const plan::Plan* p = nullptr;
  const uint32_t k = plan::current_entry_at(series::buffer(code), pos, current, p);
  first.cycle = current ? collector::stats().cycles : UINT32_MAX;
  first.road = natives::unplanned_road;
  if (current && k - 1 < plan::max_entries) {
    const plan::Either& e = p->entries[k - 1];
    first.entry = &e;
    first.road = e.condition == plan::Condition::compare  ? natives::planned_either_of<plan::Condition::compare>
                 : e.condition == plan::Condition::answer ? natives::planned_either_of<plan::Condition::answer>
                                                          : natives::planned_either_of<plan::Condition::word>;
  } else if (const plan::If* g = current && k ? plan::if_entry(p, k) : nullptr) {
    first.entry = g;
    first.road = natives::if_road;
  } else if (current && k) {
    first.entry = &plan::loop_entry(p, k);
    first.road = natives::loop_road;
  }
  return eval_word_statement(code, pos, end);
}

namespace {

// The round after one that kept its operator's frame (pushed, its result at `left`, `pos` after its right
// operand): taken in that frame when its operator is named by the same word (`+ ... +`, the frame this round
// would mark at the same base), computed in place and its left operand needing no check (an integer) or passing
// it (a float its built spec takes: a sum past the integer range), a check that runs before the frame is
// marked; otherwise the frame is popped and the infix loop goes on as it would have, its check raising any error
// there. Answers the position after the rounds it took.
[[gnu::always_inline]] inline uint32_t next_round_in_kept_frame(const Cell& code, uint32_t pos, uint32_t end,
                                                                const Cell& first_word, Cell* left) {
  const uint32_t lt = type_of(*left);
  if (pos + 1 < end && !natives::pending_exit && !state.tracing && (lt == TYPE_INTEGER || lt == TYPE_FLOAT)) {
    const Cell* at = series::buffer(code)->head_cell() + pos;
    if (cc::same(first_word, at[0])) {
      const Cell* slot = peek_value_inline(at[0]);
      if (slot && type_of(*slot) == TYPE_OP) {
        const FastOp f = integer_fast_op(*slot);
        const Cell op = unwrapped_op(*slot);
        const Cell* types = lt == TYPE_INTEGER ? nullptr : built_left_spec_types(op);
        if (f != fast_none && (lt == TYPE_INTEGER || (types && typeset::has(*types, lt)))) {
          const Cell name = at[0];
          collector::Rooted callable(op);
          return eval_infix_fast<RightKnown::nothing, OpFrame::kept>(*callable, f, code, pos + 1, end,
                                                                     Delivery::push, name, left);
        }
      }
    }
  }
  stack::top = stack::pop_marked_frame() + 1;  // unwind_last, knowing the frame is there
  return pos;
}

// The rest of an expression whose first value is delivered (`start` its position, `pos` the position after
// it): its push event, the operators that take it as their left operand, its expr event.
// `after`, when given, is what value_then_call found the first operator and its right operand to hold, or what
// a kind_paren_call entry found the first operator to hold (`known`: what the right operand is).
// `pushed`: the push event's place was passed already (a road that took the first operators itself).
template <RightKnown known = RightKnown::nothing, bool pushed = false>
[[gnu::always_inline]] inline uint32_t finish_expression_inline(const Cell& code, uint32_t start, uint32_t pos,
                                                               uint32_t end, Expression how, Cell* entry_top,
                                                               CallAfter after = {}) {
  const bool push = how.delivery == Delivery::push;
  if (!pushed && wants(ev_push)) {
    Cell value = push ? stack::top[-1] : *stack::arguments();
    event(ev_push, &code, start, nullptr, &value);
  }
  // Infix operators take the value just produced as their left operand, left to right.
  if (!how.no_infix) {
    while (pos < end) {
      if (natives::pending_exit) break;  // the call just made leaves its block: nothing after it runs
      Cell next = cells::get(code, pos);
      const Cell* slot = nullptr;
      const Cell* right_call = nullptr;
      if constexpr (known != RightKnown::nothing) {
        slot = std::exchange(after.op, nullptr);
        right_call = std::exchange(after.call, nullptr);
      }
      const bool paren_call = known == RightKnown::paren_call && slot;  // the first operator's
      if (!slot) {
        if (type_of(next) != TYPE_WORD) break;
        slot = peek_value(next);
        if (!slot || type_of(*slot) != TYPE_OP) break;
      }
      if (wants(ev_fetch)) {
        // The tracer may have moved the word's context values or given the word another value: look again.
        event(ev_fetch, &code, pos, nullptr, nullptr);
        slot = peek_value(next);
        if (!slot || type_of(*slot) != TYPE_OP) break;
      }
      const FastOp f = state.tracing || pos + 1 >= end ? fast_none : integer_fast_op(*slot);
      const Cell op = unwrapped_op(*slot);
      if (!push) {
        // In result mode the left operand is the frame result; it becomes the first argument slot.
        stack::top = stack::arguments();
        entry_top = stack::top;
        stack::top = entry_top + 1;
      } else {
        stack::top = entry_top + 1;
      }
      collector::Rooted callable(op);
      if (f != fast_none) {
        if (paren_call && push) {
          bool kept = false;
          pos = eval_infix_fast<RightKnown::paren_call, OpFrame::keep>(*callable, f, code, pos + 1, end, how.delivery,
                                                                        next, entry_top, right_call, &kept);
          if (kept) pos = next_round_in_kept_frame(code, pos, end, next, entry_top);
        } else if (paren_call)
          pos = eval_infix_fast<RightKnown::paren_call>(*callable, f, code, pos + 1, end, how.delivery, next,
                                                        entry_top, right_call);
        else if (known == RightKnown::call && right_call)
          pos = eval_infix_fast<RightKnown::call>(*callable, f, code, pos + 1, end, how.delivery, next, entry_top,
                                                  right_call);
        else
          pos = eval_infix_fast(*callable, f, code, pos + 1, end, how.delivery, next, entry_top);
        continue;
      }
      pos = eval_code(*callable, &code, pos + 1, end, {.delivery = how.delivery, .name = &next, .infix = true});
    }
  }
  if (!push && wants(ev_expr)) {
    Cell value = *stack::arguments();
    Cell reference{TYPE_INTEGER, 0, start, 0};
    event(ev_expr, &code, pos, &reference, &value);
  }
  return pos;
}

uint32_t finish_expression(const Cell& code, uint32_t start, uint32_t pos, uint32_t end, Expression how,
                           Cell* entry_top) {
  return finish_expression_inline(code, start, pos, end, how, entry_top);
}

// The callable held by the word heading a paren of other than three cells (`(index? e)`, `(fib n - 1)`): a
// call, which plain_paren would give up on after reading both cells, or at once (four cells or more), and which
// the activation's statement loop would find again through its dispatch. Three cells are left to plain_paren,
// which reads them all (`(a + b)`). Null for any other paren. `head` and `end` are left the paren's head and
// tail, for its activation, and `word` the word's cell.
[[gnu::always_inline]] inline const Cell* short_call_paren(const Cell& paren, uint32_t& head, uint32_t& end,
                                                           const Cell*& word) {
  head = series::head_index(paren);
  end = cells::tail_of(paren);
  if (head >= end || end - head == 3) return nullptr;
  const Cell& first = series::buffer(paren)->head_cell()[head];
  if (type_of(first) != TYPE_WORD) return nullptr;
  word = &first;
  const Cell* value = peek_value(first);
  return value && callable_type(type_of(*value)) ? value : nullptr;
}

bool answered_paren(const Cell& callee, const Cell& paren, Delivery delivery);

// An expression headed by a paren when no tracer watches: a frameless answer of the paren's one call,
// plain_paren's short road or the paren's activation, as eval_expression runs them but without its dispatch,
// then the operators after it.
// `lifted`: its activation runs lifted in the innermost frame (activate_span), for a pushed right operand, whose
// caller found no tracer watching.
template <bool try_plain = true, bool lifted = false>
[[gnu::always_inline]] inline uint32_t paren_headed(const Cell& code, uint32_t pos, uint32_t end, Expression how) {
  Cell* entry_top = stack::top;
  const Cell paren = retyped(*cells::at(code, pos), TYPE_PAREN);
  // A paren already found holding a call (try_plain false) is activated without a look at its head, which
  // would cost every such paren (`s + (f i)`) for the few that answer without a frame.
  uint32_t head = 0, tail = 0;
  const Cell* word = nullptr;
  const Cell* callee = try_plain ? short_call_paren(paren, head, tail, word) : nullptr;
  // Only a paren of one call and its argument is answered without its activation.
  if (callee && type_of(*callee) == TYPE_ACTION && tail - head <= 2 && answered_paren(*callee, paren, how.delivery)) {
    // answered in place of the activation
  } else if (callee) {
    activate_span<true, lifted, lifted>(paren, head, tail, how.delivery, callee, word);
  } else if (!try_plain || !plain_paren(paren, how.delivery)) {
    activate<lifted, lifted>(paren, how.delivery);
  }
  if (!state.tracing && !operator_may_follow(code, pos + 1, end, how)) return pos + 1;
  return finish_expression_inline(code, pos, pos + 1, end, how, entry_top);
}

// A paren heading an operand (eval_operand's road for it).
[[gnu::noinline]] uint32_t paren_operand(const Cell& code, uint32_t pos, uint32_t end, Expression how) {
  return paren_headed(code, pos, end, how);
}

// The same for a right operand whose value is pushed (a literal chain's): its delivery and the operators it
// takes (none) known, not passed and tested. Called right after the operator's frame is marked, no tracer
// watching: the paren runs lifted in that frame.
[[gnu::noinline]] uint32_t pushed_paren_operand(const Cell& code, uint32_t pos, uint32_t end) {
  return paren_headed<true, true>(code, pos, end, {.delivery = Delivery::push, .no_infix = true});
}

// paren_headed's activation of the paren at `pos`, its first statement the call of `first_call` at once.
// `lifted`: as activate_span's.
template <bool lifted = false>
[[gnu::always_inline]] inline void activate_called_paren(const Cell& code, uint32_t pos, Delivery delivery,
                                                         const Cell& first_call) {
  const Cell paren = retyped(*cells::at(code, pos), TYPE_PAREN);
  activate_span<true, lifted>(paren, series::head_index(paren), cells::tail_of(paren), delivery, &first_call);
}

// The same for a paren found holding a call, on which plain_paren would give up. `first_call`: what the word
// heading the paren holds, a callable, when the caller found it with nothing run since (else null).
[[gnu::noinline]] uint32_t unplain_paren_operand(const Cell& code, uint32_t pos, uint32_t end, Expression how,
                                                 const Cell* first_call) {
  if (!first_call) return paren_headed<false>(code, pos, end, how);
  Cell* entry_top = stack::top;
  activate_called_paren(code, pos, how.delivery, *first_call);
  if (!state.tracing && !operator_may_follow(code, pos + 1, end, how)) return pos + 1;
  return finish_expression_inline(code, pos, pos + 1, end, how, entry_top);
}

uint32_t right_paren_call_operand(const Cell& code, uint32_t pos, uint32_t end, const Cell* first_call) {
  constexpr Expression how{.delivery = Delivery::push, .no_infix = true};
  if (!first_call) return unplain_paren_operand(code, pos, end, how, nullptr);
  Cell* entry_top = stack::top;
  // Under the operator's frame, marked just before its right operand: the paren runs lifted in it.
  activate_called_paren<true>(code, pos, how.delivery, *first_call);
  if (!state.tracing) return pos + 1;  // no operator is taken after a right operand
  return finish_expression(code, pos, pos + 1, end, how, entry_top);
}

// The operators after a set-word's plain head value, the first one and the callable on its right known
// (value_then_call's cue, taken here once), or the first one and a paren holding a call on its right. In line in
// set_word_headed: out of line, its call and the registers saved around it cost every such statement.
template <RightKnown known>
[[gnu::always_inline]] inline uint32_t finish_known_after(const Cell& code, uint32_t start, uint32_t end,
                                                          Cell* entry_top) {
  CallAfter after = std::exchange(call_after_cue, {});
  // The callable is copied before anything allocates: a collection may move the values its slot points into.
  const Cell call = after.call ? *after.call : Cell{};
  if (after.call) after.call = &call;
  return finish_expression_inline<known>(code, start, start + 1, end, {.delivery = Delivery::push}, entry_top, after);
}

}  // namespace

uint32_t eval_paren_statement(const Cell& code, uint32_t pos, uint32_t end) { return paren_headed(code, pos, end, {}); }

uint32_t eval_path_statement(const Cell& code, uint32_t pos, uint32_t end) {
  if (uint32_t next = call_path_headed(code, pos, end, {})) return next;
  return eval_expression(code, pos, end, {});
}

namespace {

// The operators of a statement after the ones a road took itself (a literal chain's), as the general
// evaluation goes on with them: its push event was passed already.
[[gnu::noinline]] uint32_t finish_after_operators(const Cell& code, uint32_t start, uint32_t pos, uint32_t end,
                                                  Cell* entry_top) {
  return finish_expression_inline<RightKnown::nothing, true>(code, start, pos, end, {}, entry_top);
}

// One round of finish_expression's infix loop in result mode, for the operator its word `word` holds, `op` (that
// value unwrapped, computed in place as `f`), the right operand's road `right` in line. `callable`: the chain's
// root for the operator, which the round sets to `op` (one root serves both rounds).
template <OpFrame frame = OpFrame::own, typename Right>
[[gnu::always_inline]] inline uint32_t chain_round(collector::Rooted& callable, const Cell& word, const Cell& op,
                                                   FastOp f, uint32_t pos, Right right, bool* kept = nullptr) {
  const Cell name = word;
  // The operator copied whole in its root: built from its fields, the copy costs more.
  callable.set(op);
  // In result mode the left operand is the frame result; it becomes the first argument slot.
  stack::top = stack::arguments();
  Cell* left = stack::top;
  stack::top = left + 1;
  // A kept frame was marked by the chain's first round over the same base, `left` (the frame result's place).
  return infix_fast_with<frame, true>(*callable, f, pos, Delivery::result, name, left, right, kept,
                                      frame == OpFrame::kept ? left : nullptr);
}

// Pops the operator's frame a chain's first round kept (chain_round<OpFrame::keep>), when it kept one: the stack
// as that round leaves it without keeping it.
[[gnu::always_inline]] inline void drop_kept_frame(bool kept) {
  if (kept) stack::top = stack::pop_marked_frame() + 1;  // unwind_last, knowing the frame is there
}

// `l op (p) op f ...` at `pos` (its cells at `at`), l a literal (the entry's first cell), p a paren and f a word
// holding a callable (`1 + (check t/1) + check t/2`), no tracer watching: what eval_literal_statement runs for
// it, with both operators and f's callable found by their entry's slots and compared with what they held when
// it was built, each when the general road would read it (the first operator at once; the second and f after
// the paren, which may change the code or the words). The paren takes paren_operand's road and f's call
// call_headed's, each operator's round in line. Answers the cells it ran, or 0 having done nothing.
// `shape_known`: the caller found the statement's five cells and the paren among them already.
template <bool shape_known = false>
[[gnu::always_inline]] inline uint32_t literal_chain(const Cell& code, cc::Entry& e, const Cell* at, uint32_t pos,
                                                     uint32_t end) {
  // The first operator alone: the rest is read after the paren, which may change it.
  if (natives::pending_exit || (!shape_known && (pos + 5 > end || type_of(at[2]) != TYPE_PAREN))) return 0;
  const Cell* op = cc::slot_at(e.slots[cc::place_set]);
  if (!op) return 0;
  cc::Differences differences;
  differences.add(at[1], e.words[cc::place_set]);
  differences.add(*op, e.op_value);
  if (differences.any()) return 0;
  const Node node = e.node;
  const uint32_t start = pos;
  stack::set_last_result(at[0]);
  // When both operands were computed in place, the first operator's frame is kept for the second: named by the
  // same word (`+ ... +`), it would mark the same frame at the same base.
  const Cell first_word = at[1];
  bool kept = false;
  collector::Rooted callable;
  pos = chain_round<OpFrame::keep>(callable, at[1], e.step.inner[1], static_cast<FastOp>(e.fast), pos + 2, [&](uint32_t p, bool) __attribute__((always_inline)) {
    return pushed_paren_operand(code, p, end);
  }, &kept);
  // The paren ran code: the entry (a collection may have renumbered its slots' nodes, a statement of the same
  // place built it again), the cells and the words are read again, as the infix loop reads them.
  if (natives::pending_exit || state.tracing || !cc::current(e, node, start) || pos + 1 >= end) [[unlikely]] {
    drop_kept_frame(kept);
    return finish_after_operators(code, start, pos, end, nullptr) - start;
  }
  at = cells_from(code, pos);
  cc::Differences again;
  again.add(at[0], e.words[cc::place_op]);
  again.add(at[1], e.words[cc::place_right]);
  // Both words' values found from one base when they live in one context (the operators' and the script's).
  const Cell* then;
  const Cell* call;
  if (e.shared) {
    const Cell* base = cc::values_base(e.slots[cc::place_op], e.last);
    then = base ? base + e.slots[cc::place_op].index : nullptr;
    call = base ? base + e.slots[cc::place_right].index : nullptr;
  } else {
    then = cc::slot_at(e.slots[cc::place_op]);
    call = cc::slot_at(e.slots[cc::place_right]);
  }
  if (!then || !call) [[unlikely]] {
    drop_kept_frame(kept);
    return finish_after_operators(code, start, pos, end, nullptr) - start;
  }
  again.add(*then, e.step.inner_op_value);
  again.add(*call, e.step.inner[0]);
  if (again.any()) [[unlikely]] {
    drop_kept_frame(kept);
    return finish_after_operators(code, start, pos, end, nullptr) - start;
  }
  const Cell callee = *call;  // copied before anything allocates
  const auto call_right = [&](uint32_t p, bool checked) __attribute__((always_inline)) {
    constexpr Expression how{.delivery = Delivery::push, .no_infix = true};
    // A collection the left operand's check ran may have moved what the copy names.
    if (checked) return eval_operand<true>(code, p, end, how);
    // call_headed's call, the callee a copy already: only the word's cell is copied, from the cells read after
    // the paren (nothing has run since).
    Cell* entry_top = stack::top;
    const Cell name = at[1];
    const uint32_t next = call_by_word(callee, code, p + 1, end, how.delivery, name);
    if (!state.tracing) return next;  // no operator is taken after a right operand
    return finish_after_call(code, p, next, end, how, entry_top);
  };
  // The kept frame serves the second operator when it is named by the same word (the entry may have been built
  // again for other cells while the paren ran) and its left operand needs no check, which runs before the
  // frame is marked.
  if (kept && cc::same(first_word, at[0]) && type_of(*stack::arguments()) == TYPE_INTEGER) {
    pos = chain_round<OpFrame::kept>(callable, at[0], e.step.inner[2], static_cast<FastOp>(e.step.inner_fast), pos + 1,
                                     call_right);
  } else {
    drop_kept_frame(kept);
    pos = chain_round(callable, at[0], e.step.inner[2], static_cast<FastOp>(e.step.inner_fast), pos + 1, call_right);
  }
  if (!state.tracing && !operator_may_follow(code, pos, end, {})) return pos - start;
  return finish_after_operators(code, start, pos, end, nullptr) - start;
}

uint32_t run_literal_chain(const Cell& code, cc::Entry& e, const Cell* at, uint32_t pos, uint32_t end) {
  return literal_chain(code, e, at, pos, end);
}

// The entry of `l op (p) op f ...` at `pos` (run_literal_chain); kind none for any other statement.
void build_literal_chain(cc::Entry& e, Node node, const Cell* at, uint32_t pos, uint32_t end) {
  start_entry(e, node, at, pos);
  if (pos + 5 > end) return;
  const uint32_t t = type_of(at[0]);
  if (t >= TYPE_WORD || t == TYPE_PAREN || type_of(at[2]) != TYPE_PAREN || type_of(at[4]) != TYPE_WORD) return;
  const Cell* op = op_after(at[1]);
  const Cell* then = op_after(at[3]);
  const Cell* call = peek_value(at[4]);
  if (!op || !then || !call || !callable_type(type_of(*call))) return;
  const FastOp f = integer_fast_op(*op), g = integer_fast_op(*then);
  if (f == fast_none || g == fast_none) return;
  if (!cc::read_slot(word::context(at[1]), word::index(at[1]), e.slots[cc::place_set]) ||
      !cc::read_slot(word::context(at[3]), word::index(at[3]), e.slots[cc::place_op]) ||
      !cc::read_slot(word::context(at[4]), word::index(at[4]), e.slots[cc::place_right]))
    return;
  for (uint32_t i = 0; i < 4; ++i) e.words[i] = at[i + 1];
  e.op_value = *op;
  e.step.inner_op_value = *then;
  e.step.inner[0] = *call;
  // Both operators unwrapped once here: what each round calls, the same while the values they are compared with
  // hold (the entry is built again after a collection).
  e.step.inner[1] = *op;
  callable::unwrap_op(e.step.inner[1]);
  e.step.inner[2] = *then;
  callable::unwrap_op(e.step.inner[2]);
  e.fast = static_cast<uint8_t>(f);
  e.step.inner_fast = static_cast<uint8_t>(g);
  e.shared = cc::same_context(e.slots[cc::place_op], e.slots[cc::place_right]);
  e.last = std::max(e.slots[cc::place_op].index, e.slots[cc::place_right].index);
  e.kind = cc::kind_literal_chain;
  e.cells = 5;
  e.run = run_literal_chain;
}

}  // namespace

namespace {

// A literal statement as eval_expression runs it, then the operators after it. Out of line: the chain's road
// then saves no registers for it.
[[gnu::noinline]] uint32_t general_literal_statement(const Cell& code, uint32_t pos, uint32_t end) {
  Cell* entry_top = stack::top;
  deliver(cells::get(code, pos), Delivery::result);
  if (!operator_may_follow(code, pos + 1, end, {})) return pos + 1;
  return finish_expression_inline(code, pos, pos + 1, end, {}, entry_top);
}

}  // namespace

uint32_t eval_literal_statement(const Cell& code, uint32_t pos, uint32_t end) {
  const Cell* at = cells_from(code, pos);
  // A literal that no word follows (a body's last `1`) is its own value: no operator can take it.
  if (pos + 1 >= end || type_of(at[1]) != TYPE_WORD) {
    stack::set_last_result(at[0]);
    return pos + 1;
  }
  // Only a statement whose third cell is a paren may be a chain: the others are not looked up.
  if (pos + 4 < end && type_of(at[2]) == TYPE_PAREN && type_of(at[1]) == TYPE_WORD)
    if (uint32_t taken = cached_statement<build_literal_chain>(code, pos, end)) return pos + taken;
  return general_literal_statement(code, pos, end);
}

uint32_t planned_literal_statement(const Cell& code, cc::Entry& e, const Cell* at, uint32_t pos, uint32_t end) {
  // A chain's entry was built for a head of a type that passes the dispatch and the gate: a head equal to its
  // copy needs no test of its type. Nor does the operator's cell: literal_chain compares it with its copy, a
  // word, first, and any other takes the general road.
  if (e.kind == cc::kind_literal_chain && cc::current(e, series::node(code), pos) && cc::same(at[0], e.first)) {
    if (pos + 4 >= end || type_of(at[2]) != TYPE_PAREN) return 0;
    if (const uint32_t taken = literal_chain<true>(code, e, at, pos, end)) return pos + taken;
    return general_literal_statement(code, pos, end);
  }
  // eval_statement's dispatch and eval_literal_statement's gate, then current_entry's test without the look-up.
  const uint32_t t = type_of(at[0]);
  if (t >= TYPE_WORD || t == TYPE_PAREN || pos + 4 >= end || type_of(at[2]) != TYPE_PAREN ||
      type_of(at[1]) != TYPE_WORD || !cc::current(e, series::node(code), pos) || !cc::same(at[0], e.first))
    return 0;
  // A plan keeps the entries of literal chains: that road in line above, without the shape's tests made again.
  const uint32_t taken = e.run ? e.run(code, e, at, pos, end) : 0;
  if (taken) return pos + taken;
  return general_literal_statement(code, pos, end);
}

uint32_t eval_expression(const Cell& code, uint32_t pos, uint32_t end, Expression how) {
  const bool push = how.delivery == Delivery::push;
  Cell* entry_top = stack::top;
  uint32_t start = pos;
  event(ev_fetch, &code, pos, nullptr, nullptr);
  Cell v = cells::get(code, pos);
  switch (type_of(v)) {
    case TYPE_PAREN: {
      if (!state.tracing && plain_paren(v, how.delivery)) {
        ++pos;
        break;
      }
      v.header = (v.header & ~header_type_mask) | TYPE_PAREN;
      eval(&v, how.delivery);
      ++pos;
      break;
    }
    case TYPE_SET_WORD: {
      if (!state.tracing) {
        if (uint32_t taken = set_plain(v, code, pos, end, push)) {
          pos += taken;
          break;
        }
      }
      stack::mark(&v, stack::header_interp_native);
      stack::push(v);
      if (++pos >= end) fire(err::script_need_value, {v});
      pos = eval_value_operand(code, pos, end, {.delivery = Delivery::push});
      if (wants(ev_set)) {
        Cell value = stack::arguments()[1];
        event(ev_set, &code, pos, &v, &value);
      }
      assign_from_argument();
      if (push)
        stack::unwind_last();
      else
        stack::unwind_last_copy();
      break;
    }
    case TYPE_SET_PATH:
      pos = set_path_expression(v, code, pos, end, push);
      break;
    case TYPE_GET_WORD:
      deliver(value_of(v), how.delivery);
      ++pos;
      break;
    case TYPE_LIT_WORD:
      v.header = (v.header & ~header_type_mask) | TYPE_WORD;
      deliver(v, how.delivery);
      ++pos;
      break;
    case TYPE_WORD: {
      Cell value = value_of(v);
      ++pos;
      switch (type_of(value)) {
        case TYPE_UNSET: fire(err::script_no_value, {v});
        case TYPE_NATIVE: case TYPE_ACTION: case TYPE_FUNCTION: case TYPE_ROUTINE:
          if (!state.tracing)
            pos = call_by_word(value, code, pos, end, how.delivery, v);
          else
            pos = call_traced(value, code, pos, end, how.delivery, v);
          break;
        case TYPE_OP: fire(err::script_no_op_arg, {v});
        default: deliver(value, how.delivery);
      }
      break;
    }
    case TYPE_PATH: case TYPE_GET_PATH: {
      if (!state.tracing && type_of(v) == TYPE_PATH) {
        if (pick_plain(v, how.delivery)) {
          ++pos;
          break;
        }
        if (call_field(v, code, pos, end, how.delivery)) break;
      }
      collector::Rooted path(v);
      PathAccess access = type_of(v) == TYPE_GET_PATH ? PathAccess::get : PathAccess::evaluate;
      pos = eval_path(*path, &code, pos + 1, end, {.access = access, .delivery = how.delivery});
      break;
    }
    case TYPE_LIT_PATH:
      v.header = (v.header & ~header_type_mask) | TYPE_PATH;
      series::set_extra(v, 0);
      deliver(v, how.delivery);
      ++pos;
      break;
    case TYPE_OP: fire(err::internal_not_done);
    case TYPE_NATIVE: case TYPE_ACTION: case TYPE_FUNCTION: case TYPE_ROUTINE:
      ++pos;
      if (how.passive) {
        deliver(v, how.delivery);
      } else {
        collector::Rooted callable(v);
        pos = eval_code(*callable, &code, pos < end ? pos : end, end, {.delivery = how.delivery});
      }
      break;
    case TYPE_ISSUE:
      if (pos + 1 < end && type_of(cells::get(code, pos + 1)) == TYPE_BLOCK) {
        Symbol sym = symbol::resolve(word::symbol(v));
        if (sym == symbol::resolve(words::symbols.system) || sym == symbol::resolve(words::symbols.system_global))
          fire(err::internal_kiv_system);
      }
      deliver(v, how.delivery);
      ++pos;
      break;
    default:
      deliver(v, how.delivery);
      ++pos;
  }
  return finish_expression_inline(code, start, pos, end, how, entry_top);
}

namespace {

// --- call shapes ----------------------------------------------------------------------------------------

// What a call by a word without refinements does with a callable's argument cache, read from the cache once
// (a cache never changes once built): the types its required arguments take, all evaluated; for a function
// the cells its inactive refinements take and its locals (a native or action reads no_refinements).
// A cache's buffer names its shape in its spare word (index + 1); the sweep releases the shape of a dead
// buffer. Caches that fit no shape (literal or quoted arguments, many of them) take the general fetch.
// A shape is also a callable's call record: a function's, native's or action's more block names it too
// (record_tag | index + 1), so that a call finds the shape (and a function's block body) from the more block in
// one step (call_by_word_of).
constexpr uint32_t shape_max_required = 6;
// What a native or action called without refinements reads for each of them (it never writes there).
constexpr std::array<int32_t, 32> no_refinements = [] {
  std::array<int32_t, 32> refs{};
  refs.fill(-1);
  return refs;
}();
constexpr uint32_t shape_max_tail = 64;
// What a call reads first lies in the first 64 bytes. Shapes lie a power of two apart, so that a record is found
// from its index by a shift.
struct alignas(512) CallShape {
  Node cache = no_node;       // the cache it was read from; no_node: free (next_free links the free ones)
  uint32_t required = 0;
  // The function whose more block names this shape as its record (no_node: none), and that function's body,
  // read from the more block when the record was made: a more block's body never changes, and its cache is
  // set once. Cleared when the more block or the cache dies.
  Node more = no_node;
  bool tail_or_locals = false;  // function: tail_count or locals is not 0 (one test for a call with neither)
  uint8_t plain_cells = 0;      // function: its plain_frames entry's cells (the tail and locals); 0: it has none
  Cell body{};
  uint64_t accepts[shape_max_required];  // bit t: the argument takes a value of type t (every type id is below 64)
  uint64_t tail_false = 0;    // function: tail cell k is logic false when bit k is set, else none
  uint32_t tail_count = 0;
  int32_t locals = 0;         // function: the cells of /local and after it
  uint32_t next_free = 0;
  uint32_t index = 0;         // its own index
  mutable FirstStatement first;  // function: its body's first statement, when a word heads it
  mutable FirstStatement second;  // and its second one
  // Refinements that paths named, found once: the name's symbol, its context word index and cache position,
  // and how many arguments it takes when they are all evaluated and at most refinement_args_max (else -1),
  // with their types.
  static constexpr uint32_t refinements_max = 4;
  static constexpr int32_t refinement_args_max = 2;
  mutable uint32_t refinements_known = 0;
  mutable Symbol refinement_symbol[refinements_max] = {};
  mutable int32_t refinement_word[refinements_max] = {};
  mutable int32_t refinement_cell[refinements_max] = {};
  mutable int32_t refinement_args[refinements_max] = {};
  mutable uint64_t refinement_accepts[refinements_max][refinement_args_max] = {};

  // The memo entry of a refinement named by `symbol`, or -1.
  int32_t known_refinement(Symbol symbol) const {
    for (uint32_t k = 0; k < refinements_known; ++k)
      if (refinement_symbol[k] == symbol) return static_cast<int32_t>(k);
    return -1;
  }
};
// Each shape stays put while calls nested in its arguments add others. The first ones lie in a static array,
// whose address is a constant, so that a spare word gives its shape with no load; the others in chunks of the
// same size.
constexpr uint32_t shape_chunk = 1024;
CallShape first_shapes[shape_chunk];
std::vector<std::unique_ptr<CallShape[]>> shape_chunks;
uint32_t shape_count = 0;
uint32_t free_shape = 0;       // index + 1 of the first free shape

// The cells after the required arguments of a call naming one known refinement of a shape with no other, for
// up to frame_template_max of them: what push_refined_frame copies, the refinement's argument slots none until
// it writes them. One for each of the first shapes, beside them: a shape's size stays a power of two.
struct alignas(128) FrameTemplate {
  static constexpr uint32_t frame_template_max = 7;
  Cell cells[frame_template_max];
  int32_t refinement = -1;  // the shape's memo entry it was written for; -1: none yet
  uint32_t count = 0;       // the frame's cells among them
};
FrameTemplate frame_templates[shape_chunk];

// The cells after the required arguments of a call naming no refinement (the tail's false and none, then the
// locals), for a function shape among the first ones with up to plain_frame_max of them: written when the shape
// is read (its tail never changes), what run_shaped_function copies.
struct alignas(128) PlainFrame {
  static constexpr uint32_t plain_frame_max = 6;
  Cell cells[plain_frame_max];
};
PlainFrame plain_frames[shape_chunk];

[[gnu::always_inline]] inline CallShape& shape_at(uint32_t index) {
  if (index < shape_chunk) [[likely]] return first_shapes[index];
  return shape_chunks[index / shape_chunk - 1][index % shape_chunk];
}

void release_shape(uint32_t spare) {
  if (spare == 0 || spare > shape_count) return;
  CallShape& s = shape_at(spare - 1);
  if (s.cache == no_node) return;
  s.cache = no_node;
  s.more = no_node;
  s.next_free = free_shape;
  free_shape = spare;
}

constexpr uint32_t record_tag = 0x80000000u;
constexpr uint32_t spare_tag_mask = 0xC0000000u;

bool record_spare(uint32_t spare) { return (spare & spare_tag_mask) == record_tag; }

// A dead more block's record: its shape stays its cache's.
void release_record(uint32_t spare) {
  const uint32_t index = (spare & ~spare_tag_mask) - 1;
  if (index < shape_count) shape_at(index).more = no_node;
}

// The types an argument's typeset takes, one bit per type.
uint64_t accepted_types(const Cell& ts) {
  uint64_t accepts = 0;
  for (uint32_t t = 0; t < TYPE_TOTAL; ++t)
    if (typeset::has(ts, t)) accepts |= uint64_t(1) << t;
  return accepts;
}

// Reads the shape of the argument cache `cache` of a function (else a native or action); false when the cache
// fits none.
bool read_shape(Node cache, bool function, CallShape& s) {
  Buffer* b = memory::buffer_of(cache);
  const uint32_t count = b->used() / sizeof(Cell);
  const Cell* cells = b->head_cell();
  uint32_t i = 0;
  for (; i < count && type_of(cells[i]) == TYPE_TYPESET; ++i) {
    if (((cells[i].header >> arg_kind_shift) & 3) != arg_evaluated || s.required == shape_max_required) return false;
    s.accepts[s.required++] = accepted_types(cells[i]);
  }
  Cell last = count ? cells[count - 1] : cell::none();
  if (!function) return true;  // a native's or action's refinements all read no_refinements
  for (; i < count; ++i) {
    uint32_t t = type_of(cells[i]);
    bool flag = t == TYPE_REFINEMENT;
    if (!flag && (t != TYPE_TYPESET || ((cells[i].header >> arg_kind_shift) & 3) == arg_skipped)) continue;
    if (s.tail_count == shape_max_tail) return false;
    if (flag) s.tail_false |= uint64_t(1) << s.tail_count;
    ++s.tail_count;
  }
  s.locals = type_of(last) == TYPE_INTEGER ? integer::value(last) : 0;
  s.tail_or_locals = s.tail_count != 0 || s.locals > 0;
  return true;
}

// The `count` cells after a function's required arguments when no refinement is named: the tail's false and none,
// then, with locals, the /local flag false (as push_unused_refinement) and the locals' none.
void write_unrefined_tail(const CallShape& shape, Cell* first, uint32_t count) {
  const uint32_t tail = shape.tail_count;
  const uint64_t falses = shape.tail_false | (count > tail ? uint64_t(1) << tail : 0);
  for (uint32_t c = 0; c < count; ++c) first[c] = (falses >> c) & 1 ? logic::make_value(false) : cell::none();
}

// The plain_frames entry of the shape `s` (among the first ones), when its tail and locals fit one.
void write_plain_frame(CallShape& s) {
  const uint32_t locals = s.locals > 0 ? static_cast<uint32_t>(s.locals) : 0;
  const uint32_t count = s.tail_count + locals;
  if (count == 0 || count > PlainFrame::plain_frame_max) return;
  Cell* cells = plain_frames[s.index].cells;
  for (uint32_t c = count; c < PlainFrame::plain_frame_max; ++c) cells[c] = cell::none();
  write_unrefined_tail(s, cells, count);
  s.plain_cells = static_cast<uint8_t>(count);
}

// shape_of's first reading of a cache, out of line: its callers then keep no room for a shape.
[[gnu::noinline]] const CallShape* read_new_shape(Node cache, bool function) {
  Buffer* b = memory::buffer_of(cache);
  CallShape s;
  s.cache = cache;
  if (!read_shape(cache, function, s)) {
    b->spare = UINT32_MAX;
    return nullptr;
  }
  uint32_t index;
  if (free_shape) {
    index = free_shape - 1;
    free_shape = shape_at(index).next_free;
  } else {
    index = shape_count++;
    if (index >= shape_chunk && index % shape_chunk == 0) shape_chunks.push_back(std::make_unique<CallShape[]>(shape_chunk));
  }
  s.index = index;
  shape_at(index) = s;
  if (index < shape_chunk) {
    frame_templates[index].refinement = -1;  // the memo it was written for is gone
    write_plain_frame(shape_at(index));
  }
  b->spare = index + 1;
  return &shape_at(index);
}

// The shape of an argument cache, read at its first use; null when the cache fits none. Allocates nothing
// the collector sees.
[[gnu::always_inline]] inline const CallShape* shape_of(Node cache, bool function) {
  const uint32_t spare = memory::buffer_of(cache)->spare;
  if (spare) {
    if (spare == UINT32_MAX) return nullptr;  // read before: it fits no shape
    // Only this function sets a cache's spare word, to a shape's index + 1, and shapes are never dropped: it
    // is in range.
    const CallShape* found = &shape_at(spare - 1);
    if (found->cache == cache) return found;
  }
  return read_new_shape(cache, function);
}

// Makes the shape `shape` of the callable whose more block is `more` (spare word 0) its record.
void make_record(Node more, const CallShape& shape, const Cell& body) {
  CallShape& s = shape_at(shape.index);
  s.more = more;
  s.body = body;
  s.first = {};
  s.second = {};
  memory::buffer_of(more)->spare = record_tag | (shape.index + 1);
}

// The record that the more block `more`, whose spare word is `spare`, names; null when it names none.
const CallShape* named_record(uint32_t spare, Node more) {
  if (!record_spare(spare)) return nullptr;
  const CallShape& s = shape_at((spare & ~spare_tag_mask) - 1);
  return s.more == more ? &s : nullptr;
}

// The shape of the callable `callable` from its more block's record; null when it has none. A record among the
// first shapes is told from any other spare word by one compare: a spare word without the record's tag, or past
// those shapes, lies outside that range once the tag and the 1 are taken off.
[[gnu::always_inline]] inline const CallShape* record_of(const Cell& callable) {
  const Node more = callable::more(callable);
  const uint32_t spare = memory::buffer_of(more)->spare;
  const uint32_t index = spare - (record_tag | 1);
  if (index >= shape_chunk) [[unlikely]] return named_record(spare, more);
  const CallShape& s = first_shapes[index];
  return s.more == more ? &s : nullptr;
}

}  // namespace

namespace {

struct CallContext {
  const Cell* callable;
  const Cell* code;
  uint32_t end;
  const Cell* path;
  Cell name;
  Apply apply;
  bool apply_safer;
  bool infix;
};

// Raises no-arg for argument `arg_index` of the call named `name`. Out of line and cold: a call's hot loop
// then keeps nothing ready for it.
[[noreturn, gnu::noinline, gnu::cold]] void missing_argument(const Cell& name, const Cell& callable, uint32_t arg_index) {
  fire(err::script_no_arg, {name, argument_word(callable, arg_index)});
}

// Fetches one argument of `kind` at `pos` and pushes it; answers the next position.
uint32_t fetch_argument(const CallContext& call, uint32_t pos, uint32_t kind, uint32_t arg_index) {
  uint32_t end = call.end;
  // A path done on its own has no code at all (null): nothing to fetch.
  if (pos >= end || !call.code) fire(err::script_no_arg, {call.name, argument_word(*call.callable, arg_index)});
  const Cell& code = *call.code;
  if (call.apply_safer && end > pos + 1) end = pos + 1;
  switch (kind) {
    case arg_evaluated:
      return eval_operand(code, pos, end, {.delivery = Delivery::push, .no_infix = call.infix});
    case arg_literal: {
      event(ev_fetch, &code, pos, nullptr, nullptr);
      Cell v = cells::get(code, pos);
      stack::push(v);
      event(ev_push, &code, pos, nullptr, &v);
      return pos + 1;
    }
    default: {
      Cell v = cells::get(code, pos);
      switch (type_of(v)) {
        case TYPE_PAREN: eval(&v, Delivery::push); break;
        case TYPE_GET_WORD: stack::push(value_of(v)); break;
        case TYPE_GET_PATH: {
          collector::Rooted path(v);
          eval_path(*path, &code, pos + 1, end, {.access = PathAccess::get, .delivery = Delivery::push});
          break;
        }
        default: stack::push(v);
      }
      return pos + 1;
    }
  }
}

void check_argument(const CallContext& call, const Cell& ts, uint32_t arg_index, const Cell& value) {
  if (!typeset::has(ts, type_of(value))) expect_arg(call.name, value, argument_word(*call.callable, arg_index));
}

// Pushes what a function's inactive refinements take (false, none for their arguments), `shape.tail_count` cells.
[[gnu::always_inline]] inline void push_shaped_tail(const CallShape& shape) {
  // As push_unused_refinement: the room for them all asked at once.
  // The shape's fields read once: the stores to the cells might otherwise be taken to change them.
  const uint32_t count = shape.tail_count;
  const uint64_t falses = shape.tail_false;
  Cell* at = stack::push_slots(count);
  for (uint32_t k = 0; k < count; ++k) at[k] = (falses >> k) & 1 ? logic::make_value(false) : cell::none();
}

// Fetches from the code the required arguments of a call whose callable's shape is `shape`, checking each as
// a call does, then pushes what a function's inactive refinements take (false, none for their arguments).
// The callable lies in `slot`; answers the next position. `with_tail` false: the caller pushes the tail itself
// (push_shaped_tail).
template <bool infix = false, bool with_tail = true>
[[gnu::always_inline]] inline uint32_t fetch_shaped(const CallShape& shape, bool function, const Cell& code, uint32_t pos,
                                                    uint32_t end, const Cell& name, const Cell* slot) {
  for (uint32_t k = 0; k < shape.required; ++k) {
    // An operator's left operand is its first argument, in place already: it is only checked.
    if (!(infix && k == 0)) {
      if (pos >= end) missing_argument(name, *slot, k);
      pos = eval_operand(code, pos, end, {.delivery = Delivery::push, .no_infix = infix});
    }
    const Cell& value = infix && k == 0 ? *stack::arguments() : stack::top[-1];
    // Every value's type id is below TYPE_TOTAL (at most 64): masked to 6 bits, one bit test and no range check.
    if (!((shape.accepts[k] >> (type_of(value) & 63)) & 1)) expect_arg(name, value, argument_word(*slot, k));
  }
  if (with_tail && function && shape.tail_count) push_shaped_tail(shape);
  return pos;
}

// What fetch_shaped's loop does for a function's argument `k`, in line: the road of one argument, and of each of two.
[[gnu::always_inline]] inline uint32_t fetch_function_argument(const CallShape& shape, uint32_t k, const Cell& code,
                                                               uint32_t pos, uint32_t end, const Cell& name,
                                                               const Cell* slot) {
  if (pos >= end) missing_argument(name, *slot, k);
  pos = eval_operand(code, pos, end, {.delivery = Delivery::push});
  const Cell& value = stack::top[-1];
  if (!((shape.accepts[k] >> (type_of(value) & 63)) & 1)) expect_arg(name, value, argument_word(*slot, k));
  return pos;
}

// fetch_shaped for a function road's arguments, out of line: the road of the calls that take more than one
// argument, so that the commonest call (one argument) runs its fetch with no loop around it. Two arguments,
// the commonest of these, are fetched with no loop either: a loop round around the operand's evaluation in
// line costs more than the round itself.
[[gnu::noinline]] uint32_t fetch_function_arguments(const CallShape& shape, const Cell& code, uint32_t pos, uint32_t end,
                                                    const Cell& name, const Cell* slot) {
  if (shape.required != 2) return fetch_shaped<false, false>(shape, true, code, pos, end, name, slot);
  pos = fetch_function_argument(shape, 0, code, pos, end, name, slot);
  return fetch_function_argument(shape, 1, code, pos, end, name, slot);
}

// Index of a refinement among the callable's context words, or -1.
int32_t refinement_index(const Cell& callable, const Cell& element) {
  Node ctx = type_of(callable) == TYPE_FUNCTION || type_of(callable) == TYPE_ROUTINE
                 ? callable::context(callable)
                 : object::context(more_cell(callable, 0));
  if (ctx == no_node) return -1;
  // Context word lists hold plain words; whether the name is a refinement is the argument cache's answer.
  return context::find_word(ctx, word::symbol(element), true);
}

// The cache position of the refinement named `symbol`, or -1.
int32_t cache_refinement(Node cache, Symbol symbol) {
  Buffer* b = memory::buffer_of(cache);
  uint32_t n = b->used() / sizeof(Cell);
  const Symbol wanted = symbol::resolve(symbol);
  for (uint32_t i = 0; i < n; ++i) {
    Cell c = b->head_cell()[i];
    if (type_of(c) == TYPE_REFINEMENT && symbol::resolve(word::symbol(c)) == wanted) return static_cast<int32_t>(i);
  }
  return -1;
}

// The argument frame of a call under construction: the callable's argument cache and, for natives and
// actions, where each active refinement's arguments start on the stack (-1: inactive).
struct ArgumentFrame {
  Cell cache;             // block! cell of the cache, which the callable's more block keeps reachable
  uint32_t count;         // cells in the cache
  Cell* base;             // the first argument slot
  bool function;          // function! or routine!: every argument and refinement has a slot
  bool has_refinements = false;
  int32_t locals = 0;     // function locals after the arguments
  int32_t nrefs = 0;
  int32_t refs[32];
};

// Reads the cache's trailing count: locals for a function, refinements for a native or action.
void open_frame(const CallContext& call, ArgumentFrame& frame) {
  const Cell& callable = *call.callable;
  frame.function = type_of(callable) == TYPE_FUNCTION || type_of(callable) == TYPE_ROUTINE;
  frame.base = stack::arguments();
  frame.cache = series::make_value(TYPE_BLOCK, args_cache(callable));
  frame.count = tail_of(frame.cache);
  if (frame.count) {
    Cell last = cells::get(frame.cache, frame.count - 1);
    if (type_of(last) == TYPE_INTEGER) {
      if (frame.function)
        frame.locals = integer::value(last);
      else
        frame.nrefs = integer::value(last) > 32 ? 32 : integer::value(last);
    }
  }
  for (int32_t i = 0; i < frame.nrefs; ++i) frame.refs[i] = -1;
}

// Fills the arguments in spec order: the required ones from the code, and under apply/all the refinement
// flags and their arguments too; refinements stay inactive otherwise.
uint32_t fetch_in_spec_order(const CallContext& call, ArgumentFrame& frame, uint32_t pos) {
  bool applied = call.apply != Apply::none;
  bool required = true;
  bool first = true;
  uint32_t arg_index = 0;
  for (uint32_t i = 0; i < frame.count; ++i) {
    Cell c = cells::get(frame.cache, i);
    uint32_t t = type_of(c);
    if (t == TYPE_TYPESET) {
      uint32_t kind = (c.header >> arg_kind_shift) & 3;
      if (kind == arg_skipped) continue;
      if (required) {
        if (call.infix && first) {
          check_argument(call, c, arg_index, *frame.base);
        } else if (pos >= call.end && applied) {
          stack::push(cell::none());
        } else if (pos >= call.end && kind == arg_quoted && typeset::has(c, TYPE_UNSET)) {
          stack::push(cell::unset());
        } else {
          pos = fetch_argument(call, pos, kind, arg_index);
          check_argument(call, c, arg_index, stack::top[-1]);
        }
      } else {
        if (frame.function) stack::push(cell::none());
        // apply/all gives a value for every argument: an inactive refinement's are evaluated and dropped.
        if (call.apply == Apply::all && !call.apply_safer && !call.path && pos < call.end) {
          pos = eval_expression(*call.code, pos, call.end, {.delivery = Delivery::push});
          stack::pop(1);
        }
      }
      first = false;
      ++arg_index;
    } else if (t == TYPE_REFINEMENT) {
      frame.has_refinements = true;
      ++arg_index;
      if (call.apply == Apply::all && !call.path && pos < call.end) {
        pos = eval_expression(*call.code, pos, call.end, {.delivery = Delivery::push});
        Cell flag = stack::top[-1];
        if (type_of(flag) != TYPE_LOGIC) fire(err::script_expect_arg, {call.name, datatype::make_value(type_of(flag)), c});
        if (!frame.function) {
          stack::pop(1);
          int32_t number = word::index(c);  // the refinement's number in the argument cache
          if (logic::value(flag) && static_cast<uint32_t>(number) >= 1 && number <= frame.nrefs)
            frame.refs[number - 1] = static_cast<int32_t>(stack::top - frame.base);
        }
        required = logic::value(flag);
      } else {
        if (frame.function) stack::push(logic::make_value(false));
        required = false;
      }
    }
  }
  return pos;
}

// Marks the refinement at cache position `ci` (context word `index`) active or not, then fetches its
// arguments; an inactive refinement's arguments are fetched and dropped.
uint32_t fetch_refinement(const CallContext& call, ArgumentFrame& frame, uint32_t pos, const Cell& path, int32_t index,
                          uint32_t ci, bool active) {
  Cell rcell = cells::get(frame.cache, ci);
  uint32_t arg_slot = 0;
  if (frame.function) {
    Cell* flag = frame.base + index;
    if (type_of(*flag) == TYPE_LOGIC && logic::value(*flag)) fire(err::script_dup_refine, {path});
    *flag = logic::make_value(active);
    arg_slot = static_cast<uint32_t>(index) + 1;
  } else if (active) {
    int32_t& r = frame.refs[word::index(rcell) - 1];
    if (r != -1) fire(err::script_dup_refine, {path});
    r = static_cast<int32_t>(stack::top - frame.base);
  }
  for (uint32_t k = ci + 1; k < tail_of(frame.cache); ++k) {
    Cell ts = cells::get(frame.cache, k);
    if (type_of(ts) != TYPE_TYPESET || ((ts.header >> arg_kind_shift) & 3) == arg_skipped) break;
    if (call.apply_safer && !active) {
      ++pos;
      continue;
    }
    uint32_t arg_index = static_cast<uint32_t>(index) + (k - ci);
    pos = fetch_argument(call, pos, (ts.header >> arg_kind_shift) & 3, arg_index);
    Cell value = stack::top[-1];
    if (active) check_argument(call, ts, arg_index, value);
    if (frame.function) {
      if (active) frame.base[arg_slot] = value;  // an inactive refinement's arguments are dropped
      ++arg_slot;
      stack::pop(1);
    } else if (!active) {
      stack::pop(1);
    }
  }
  return pos;
}

// Refinements named by a path from `path_pos`, or by the refinement! values of the block under apply's
// named layout, each followed there by whether it is active.
uint32_t fetch_named_refinements(const CallContext& call, ArgumentFrame& frame, uint32_t pos, uint32_t path_pos) {
  bool by_path = call.path && type_of(*call.path) != TYPE_NONE;
  bool by_block = !by_path && call.apply == Apply::named;
  if (!by_path && !by_block) return pos;
  bool applied = call.apply != Apply::none;
  for (uint32_t p = path_pos; by_path ? p < tail_of(*call.path) : pos < call.end; ++p) {
    Cell element = by_path ? cells::get(*call.path, p) : cells::get(*call.code, pos);
    bool active = true;
    if (by_block) {
      if (type_of(element) != TYPE_REFINEMENT) {
        if (!frame.has_refinements) break;
        fire(err::script_bad_refine, {element});
      }
      // The value after the refinement says whether it is active (none left: inactive).
      active = ++pos < call.end;
      if (active) {
        pos = eval_expression(*call.code, pos, call.apply_safer ? pos + 1 : call.end, {.delivery = Delivery::push});
        active = logic::truthy(stack::top[-1]);
        stack::pop(1);
      }
    } else if (type_of(element) == TYPE_GET_WORD) {
      active = logic::truthy(*word::get_slot(&element));
    } else if (type_of(element) != TYPE_WORD) {
      if (applied && !frame.has_refinements) break;
      fire(err::script_bad_refine, {element});
    }
    int32_t index = refinement_index(*call.callable, element);
    if (index < 0) fire(err::script_no_refine, {call.name, element});
    int32_t ci = cache_refinement(series::node(frame.cache), word::symbol(element));
    if (ci < 0) fire(err::script_no_refine, {call.name, element});
    pos = fetch_refinement(call, frame, pos, by_path ? *call.path : element, index, static_cast<uint32_t>(ci), active);
  }
  return pos;
}

// The end of every argument fetch: the call event, then a function's locals (its caller runs the body) or
// the native's or action's entry.
inline uint32_t finish_arguments(const CallContext& call, bool function, int32_t locals, const int32_t* refs,
                                 uint32_t pos) {
  if (state.tracing) event(ev_call, call.code, pos, call.path ? call.path : &call.name, call.callable);
  if (function) {
    if (locals > 0) push_unused_refinement(locals);
    return pos;
  }
  run_entry(*call.callable, refs, call.name);
  return pos;
}

// Remembers in the shape a refinement found in the argument cache `cache` at `ci` (context word `index`), with
// its arguments when they are all evaluated and few.
void learn_refinement(const CallShape& shape, const Cell& cache, Symbol symbol, int32_t index, int32_t ci) {
  if (shape.refinements_known == CallShape::refinements_max) return;
  const uint32_t k = shape.refinements_known++;
  shape.refinement_symbol[k] = symbol;
  shape.refinement_word[k] = index;
  shape.refinement_cell[k] = ci;
  int32_t args = 0;
  for (uint32_t c = static_cast<uint32_t>(ci) + 1; c < tail_of(cache); ++c) {
    const Cell ts = cells::get(cache, c);
    const uint32_t kind = (ts.header >> arg_kind_shift) & 3;
    if (type_of(ts) != TYPE_TYPESET || kind == arg_skipped) break;
    if (kind != arg_evaluated || args == CallShape::refinement_args_max) {
      args = -1;
      break;
    }
    shape.refinement_accepts[k][args++] = accepted_types(ts);
  }
  shape.refinement_args[k] = args;
}

// A refinement's argument that is a literal with no operator after it (`f/scale x 2`), when no tracer watches:
// pushed as eval_operand pushes it, without its dispatch. False, having done nothing, for any other.
[[gnu::always_inline]] inline bool push_literal_argument(const Cell& code, uint32_t pos, uint32_t end) {
  const Cell* at = series::buffer(code)->head_cell() + pos;
  if (state.tracing || !literal_type(type_of(*at)) || (pos + 1 < end && op_after(at[1]))) return false;
  stack::push(*at);
  return true;
}

// For a function: the refinements a path names from `p` that the shape knows with their arguments: each one's
// flag set and its arguments fetched into their slots, checked, as fetch_refinement does for an active one.
// Answers the path position of the first element left to the general road (unknown, named twice, or other).
[[gnu::always_inline]] inline uint32_t name_known_refinements(const CallShape& shape, const Cell& path,
                                                              const Cell& code, uint32_t end, const Cell& name,
                                                              const Cell& callable, uint32_t& pos, uint32_t p) {
  Cell* base = stack::arguments();
  for (; p < tail_of(path); ++p) {
    const Cell element = cells::get(path, p);
    if (type_of(element) != TYPE_WORD) break;
    const int32_t k = shape.known_refinement(word::symbol(element));
    if (k < 0) break;
    const int32_t args = shape.refinement_args[k];  // a learnt refinement's entry never changes
    if (args < 0) break;
    const int32_t index = shape.refinement_word[k];
    Cell* flag = base + index;
    if (type_of(*flag) == TYPE_LOGIC && logic::value(*flag)) break;  // the general road raises dup-refine
    *flag = logic::make_value(true);
    for (int32_t a = 0; a < args; ++a) {
      const uint32_t arg_index = static_cast<uint32_t>(index + 1 + a);
      if (pos >= end) missing_argument(name, callable, arg_index);
      pos = push_literal_argument(code, pos, end) ? pos + 1 : eval_operand(code, pos, end, {.delivery = Delivery::push});
      const Cell value = stack::top[-1];
      const uint32_t t = type_of(value);
      if (t >= 64 || !((shape.refinement_accepts[k][a] >> t) & 1))
        expect_arg(name, value, argument_word(callable, arg_index));
      base[arg_index] = value;
      --stack::top;  // the value just pushed, now in its slot
    }
  }
  return p;
}

// The rest of a call whose required arguments are fetched, whose path names refinements: what eval_arguments
// does after fetch_in_spec_order.
// Words naming the callable's refinements are looked up once per shape; anything else (and every error) is
// left to fetch_named_refinements from that element on.
[[gnu::noinline]] uint32_t name_refinements(const CallContext& call, const CallShape& shape, uint32_t pos,
                                            uint32_t path_pos) {
  const Cell& path = *call.path;
  uint32_t p = path_pos;
  if (type_of(*call.callable) == TYPE_FUNCTION) {
    p = name_known_refinements(shape, path, *call.code, call.end, call.name, *call.callable, pos, p);
    if (p == tail_of(path)) return finish_arguments(call, true, shape.locals, no_refinements.data(), pos);
  }
  ArgumentFrame frame;
  open_frame(call, frame);
  for (; p < tail_of(path); ++p) {
    const Cell element = cells::get(path, p);
    if (type_of(element) != TYPE_WORD) break;
    const Symbol symbol = word::symbol(element);
    int32_t index = -1;
    int32_t ci = -1;
    if (const int32_t k = shape.known_refinement(symbol); k >= 0) {
      index = shape.refinement_word[k];
      ci = shape.refinement_cell[k];
    } else {
      index = refinement_index(*call.callable, element);
      ci = index < 0 ? -1 : cache_refinement(series::node(frame.cache), symbol);
      if (ci < 0) break;
      learn_refinement(shape, frame.cache, symbol, index, ci);
    }
    pos = fetch_refinement(call, frame, pos, path, index, static_cast<uint32_t>(ci), true);
  }
  if (p < tail_of(path)) pos = fetch_named_refinements(call, frame, pos, p);
  return finish_arguments(call, frame.function, frame.locals, frame.refs, pos);
}

// name_refinements for a function in `slot` called by a path: the refinements its shape knows are named
// without the general road's call record, which only the rest (and a tracer's call event) needs. In line in
// call_refined, its only caller: out of line, its call and saved registers cost each refined call more.
[[gnu::always_inline]] inline uint32_t name_function_refinements(const CallShape& shape, const Cell& path,
                                                                  const Cell& code, uint32_t end, const Cell& name,
                                                                  const Cell* slot, uint32_t pos, uint32_t path_pos) {
  const uint32_t p = name_known_refinements(shape, path, code, end, name, *slot, pos, path_pos);
  if (p == tail_of(path) && !state.tracing) {
    if (shape.locals > 0) push_unused_refinement(shape.locals);
    return pos;
  }
  return name_refinements({slot, &code, end, &path, name, Apply::none, false, false}, shape, pos, p);
}

// Fills the call's arguments from the code (or the path, or apply's block); then a native or action runs,
// while a function's frame gets its locals and is left for the caller to run.
uint32_t eval_arguments(const CallContext& call, uint32_t pos, uint32_t path_pos) {
  // A call with its arguments from the code and no refinement named (a path calling a method, an operator
  // computed by its function, say) fetches them through its callable's shape.
  // A path naming refinements (`f/only x`) takes the same road for its required arguments, then names them.
  // The shape only says what the arguments are: each is still evaluated by eval_operand, which under a tracer
  // takes the generic road and fires its events, so traced calls see the same events on this road.
  const uint32_t type = type_of(*call.callable);
  if (call.apply == Apply::none && !call.apply_safer && call.code && type != TYPE_ROUTINE) {
    Cell cache_cell = more_cell(*call.callable, 1);
    const bool function = type == TYPE_FUNCTION;
    const bool refined = call.path && type_of(*call.path) != TYPE_NONE && path_pos < tail_of(*call.path);
    if (type_of(cache_cell) == TYPE_BLOCK && !(refined && call.infix)) {
      const CallShape* shape = shape_of(series::node(cache_cell), function);
      if (shape && !(call.infix && shape->required < 2)) {
        pos = call.infix ? fetch_shaped<true>(*shape, function, *call.code, pos, call.end, call.name, call.callable)
                         : fetch_shaped(*shape, function, *call.code, pos, call.end, call.name, call.callable);
        if (refined) return name_refinements(call, *shape, pos, path_pos);
        return finish_arguments(call, function, shape->locals, no_refinements.data(), pos);
      }
    }
  }
  ArgumentFrame frame;
  open_frame(call, frame);
  pos = fetch_in_spec_order(call, frame, pos);
  pos = fetch_named_refinements(call, frame, pos, path_pos);
  return finish_arguments(call, frame.function, frame.locals, frame.refs, pos);
}

// The context's values reference is left for the body's start to read (run_function_here, eval_body).
void mark_function_frame(const Cell* name, Node ctx) {
  stack::mark(name, stack::header_interp_func, ctx, stack::values_unread);
}

// A return or exit thrown out of a function body ends the call here, and the caller's code comes back;
// any other throw goes on.
bool absorb_exit(const sys::SystemThrow& t, const Cell& caller_code) {
  if (t.code != sys::code_return && t.code != sys::code_exit) return false;
  state.code = caller_code;
  sys::set_thrown_code(0);
  stack::keep();
  return true;
}

// Runs a function called by the interpreter when no tracer watches and the function asks for no trace
// setting of its own: what eval_function and eval_body do, in one activation and without trace events.
// Answers the cell holding the call's result, for the caller to copy at once (natives::run_function).
[[gnu::always_inline]] inline Cell* run_function(const Cell& function) {
  const Cell body = function_more_cell(function, function::more_body);
  if (type_of(body) != TYPE_BLOCK) return stack::set_last_result(cell::unset());
  return natives::run_function(callable::context(function), &body);
}

void eval_body(const Cell& function, const Cell& body, const Cell* name) {
  Node ctx = callable::context(function);
  uint32_t saved_values = context::values_reference(ctx);
  context::set_values_reference(ctx, context::stack_reference(stack::position(stack::arguments())));
  stack::set_in_func_flag_to(true);
  bool saved_tracing = state.tracing;
  if (function.header & 0x400) state.tracing = state.requested;
  if (function.header & 0x200) state.tracing = false;
  stack::CallFrame* frame = stack::top_frame();
  if (frame->saved_values == stack::values_unread) frame->saved_values = saved_values;  // mark_function_frame's
  collector::Rooted caller_code(state.code);  // a thrown return skips the body's own restore
  auto finish = [&] {
    stack::clear_in_func_flag(frame);
    context::set_values_reference(ctx, saved_values);
    state.tracing = saved_tracing;
  };
  if (state.tracing) event(ev_prolog, &body, series::head_index(body), name, &function);
  try {
    if (state.tracing)
      eval(&body, Delivery::result);
    else
      natives::run_function_body(&body);
  } catch (const sys::SystemThrow& t) {
    finish();
    if (!absorb_exit(t, *caller_code)) throw;
    return;
  }
  if (state.tracing) event(ev_epilog, &body, tail_of(body), name, &function);
  finish();
}

}  // namespace

void eval_function(const Cell& function, Node self_context, const Cell* name, uint32_t callback_kind) {
  (void)self_context;
  bool saved_tracing = state.tracing;
  // Runtime callbacks stay silent unless system/state/callbacks/bits lets their kind through.
  if (state.tracing && callback_kind != callback_none &&
      (system_object::integer_field({"state", "callbacks", "bits"}, 0) & static_cast<int32_t>(callback_kind)) == 0)
    state.tracing = false;
  Cell body = more_cell(function, 0);
  try {
    if (type_of(body) == TYPE_BLOCK)
      eval_body(function, body, name);
    else
      stack::set_last_result(cell::unset());
  } catch (...) {
    state.tracing = saved_tracing;
    throw;
  }
  state.tracing = saved_tracing;
}

uint32_t eval_code(const Cell& callable_in, const Cell* code, uint32_t pos, uint32_t end, const CallSite& site) {
  const Cell* name = site.name;
  const Cell* path = site.path;
  bool infix = site.infix;
  Cell call_name = name ? *name : (code && pos > 0 && !path ? cells::get(*code, pos - 1) : (path ? *path : cell::none()));
  if (type_of(call_name) != TYPE_WORD) call_name = *anon_word_cell;
  if (state.tracing) event(ev_open, code, pos, &call_name, &call_name);
  // The callable stays reachable during the call: pushed in its slot, or rooted by the infix caller.
  Cell* slot;
  const Cell* callable;
  if (infix) {
    slot = stack::top - 1;  // the left operand: the first argument and later the result
    stack::top = slot;
    callable = &callable_in;
  } else {
    slot = stack::push(callable_in);
    callable = slot;
  }
  uint32_t slot_position = stack::position(slot);
  CallContext call{callable, code, end, path, call_name, site.apply, site.apply_safer, infix};
  switch (type_of(*callable)) {
    case TYPE_NATIVE: case TYPE_ACTION:
      stack::mark(&call_name, stack::header_interp_native);
      if (infix) ++stack::top;
      pos = eval_arguments(call, pos, site.path_pos);
      break;
    case TYPE_ROUTINE:
      stack::mark(&call_name, stack::header_interp_native);
      if (infix) ++stack::top;
      pos = eval_arguments(call, pos, site.path_pos);
      call_routine(*callable);
      break;
    case TYPE_FUNCTION: {
      Node self = callable::context(*callable);
      if (site.owner && type_of(*site.owner) == TYPE_OBJECT && object::context(*site.owner) != context::global())
        self = object::context(*site.owner);
      mark_function_frame(&call_name, callable::context(*callable));
      if (infix) ++stack::top;
      pos = eval_arguments(call, pos, site.path_pos);
      if (!state.tracing && !(callable->header & (function::flag_trace | function::flag_no_trace))) {
        const Cell* value = run_function(*callable);
        copy_cell(value, stack::arguments());
      } else {
        eval_function(*callable, self, &call_name, callback_none);
      }
      break;
    }
    default:
      fire(err::internal_not_done);
  }
  stack::unwind_last();
  Cell* result = stack::top - 1;
  Cell* place = stack::at_position(slot_position);
  if (result != place) *place = *result;
  stack::top = place + 1;
  if (state.tracing) event(ev_return, code, pos, &call_name, place);
  if (site.delivery == Delivery::result) stack::set_last_result(*place);
  return pos;
}

namespace {

// Ends a call by a word: its frame is popped and its result, lying at `result`, takes the callable's slot
// `place`, then is delivered. The slot is kept as a pointer across the call: the stack's cells are a fixed buffer
// that never moves. Every caller marked the frame itself.
[[gnu::always_inline]] inline uint32_t finish_call_from(const Cell& code, uint32_t pos, Delivery delivery,
                                                        const Cell& name, Cell* place, const Cell* result) {
  *place = *result;
  stack::pop_marked_frame();
  stack::top = place + 1;
  if (state.tracing) event(ev_return, &code, pos, &name, place);
  if (delivery == Delivery::result) stack::set_last_result(*place);
  return pos;
}

// The same for a caller that kept its own base from before the mark, `caller_base`.
[[gnu::always_inline]] inline uint32_t finish_call_to(const Cell& code, uint32_t pos, Delivery delivery,
                                                      const Cell& name, Cell* place, const Cell* result,
                                                      Cell* caller_base) {
  *place = *result;
  stack::pop_marked_frame_to(caller_base);
  stack::top = place + 1;
  if (state.tracing) event(ev_return, &code, pos, &name, place);
  if (delivery == Delivery::result) stack::set_last_result(*place);
  return pos;
}

// finish_call_to for a body that ran untraced: its end left no tracer watching (natives::finish_body), so there
// is no event to fire. A result delivered as the last one goes straight to the caller's base: the slot then lies
// at that base or above the top, where nothing reads it. `frame`: the call's frame when the body's run gave it
// back (else the innermost one is popped).
[[gnu::always_inline]] inline uint32_t finish_untraced_call(uint32_t pos, Delivery delivery, Cell* place,
                                                            const Cell* result, Cell* caller_base,
                                                            stack::CallFrame* frame = nullptr) {
  const Cell value = *result;
  stack::pop_marked_frame_at(frame ? frame : stack::frame_top - 1, caller_base);
  if (delivery == Delivery::result) {
    stack::set_last_result(value);
    return pos;
  }
  *place = value;
  stack::top = place + 1;
  return pos;
}

// The same for a result lying at the popped frame's base, the cell after the callable's slot.
[[gnu::always_inline]] inline uint32_t finish_call(const Cell& code, uint32_t pos, Delivery delivery, const Cell& name,
                                                   Cell* place) {
  return finish_call_from(code, pos, delivery, name, place, stack::arguments());
}

// Pushes the callable into its slot and marks the call's frame, as eval_code does; answers the slot.
[[gnu::always_inline]] inline Cell* enter_call(const Cell& callable, bool function, const Cell& name) {
  Cell* slot = stack::push(callable);
  if (function)
    mark_function_frame(&name, callable::context(*slot));
  else
    stack::mark(&name, stack::header_interp_native);
  return slot;
}

// Whether a function call's frame and its body's lift both have room (function_call_in_room then marks it): the
// frame test of the mark, made before the callable is pushed, and the lift's. A call without it takes the
// reading road, which makes the tests in their own order.
[[gnu::always_inline]] inline bool room_for_function_call() { return stack::frame_top + 1 < stack::frame_end; }
// enter_call for a function whose call has that room.
[[gnu::always_inline]] inline Cell* enter_function_call_in_room(const Cell& callable, const Cell& name) {
  Cell* slot = stack::push(callable);
  stack::mark_symbol_in_room(symbol_from(name.data2), node_from(name.data1), stack::header_interp_func,
                             callable::context(*slot), stack::values_unread);
  return slot;
}

// Runs the function in `slot` whose frame holds its arguments: in one activation unless a tracer watches (an
// argument may have started a trace). Answers the cell holding its result, for finish_call_from.
[[gnu::always_inline]] inline const Cell* run_called_function(const Cell* slot, const Cell& name) {
  if (!state.tracing) return run_function(*slot);
  eval_function(*slot, callable::context(*slot), &name, callback_none);
  return stack::arguments();
}

// The same for the call by a word's road, which most calls take: the activation's code in the caller's, not
// called, and the frame then popped by finish_call_from. `body` is the function's body cell, read with its
// argument cache before the arguments: a function's more block keeps the body it was made with. `block_body`:
// the body is known to be a block (a call record's is). `in_room`: the frame was marked with its lift's room.
// Its caller has tested that no tracer watches (else eval_function runs the body).
template <bool block_body = false, bool in_room = false>
[[gnu::always_inline]] inline const Cell* run_called_body(const Cell* slot, const Cell& body,
                                                          FirstStatement* first = nullptr,
                                                          FirstStatement* second = nullptr,
                                                          stack::CallFrame** own_frame = nullptr,
                                                          stack::CallFrame* marked = nullptr) {
  if (!block_body && type_of(body) != TYPE_BLOCK) return stack::set_last_result(cell::unset());
  // The function's base is the cell after its slot: the call marked its frame there. A frame kept from the mark
  // names the function's context as the slot's value does (the collector keeps both).
  KIV_ASSERT(!marked || marked->function_context == callable::context(*slot));
  const Node ctx = marked ? marked->function_context : callable::context(*slot);
  return natives::run_function_here<true, true, in_room>(ctx, &body, first, second, own_frame,
                                                         const_cast<Cell*>(slot) + 1, marked);
}

// Actions whose answer for a word holding a value of the kinds they take needs no frame: nothing in it can
// raise or see the frame (`either tail? t [..] [..]`). An answer gives false, having done nothing, for a value
// it does not take; the call then runs as ever.
bool block_tail_q(const Cell& value, Cell& answer) { return block_tail_answer(value, answer); }

bool block_head_q(const Cell& value, Cell& answer) {
  if (type_of(value) != TYPE_BLOCK) return false;
  answer = cell::logic(series::head_of(value) == 0);
  return true;
}

// length? of a block: what is left from its head (its head read signed, as the action reads it); none of it
// past the tail, the whole block before the head.
bool block_length_q(const Cell& value, Cell& answer) {
  if (type_of(value) != TYPE_BLOCK) return false;
  const int64_t whole = tail_of(value);
  const int64_t head = series::head_of(value);
  answer = cell::integer(static_cast<int32_t>(head > whole ? 0 : head < 0 ? whole : whole - head));
  return true;
}

// index? of a block or string: its head, counted from 1.
bool series_index_q(const Cell& value, Cell& answer) {
  if (type_of(value) != TYPE_BLOCK && type_of(value) != TYPE_STRING) return false;
  answer = cell::integer(series::head_of(value) + 1);
  return true;
}

struct FramelessRow {
  uint32_t slot;
  FramelessAnswer answer;
};
constexpr FramelessRow frameless_rows[] = {{action::tail_q, block_tail_q},
                                           {action::head_q, block_head_q},
                                           {action::length_q, block_length_q},
                                           {action::index_q, series_index_q}};

// A frameless answer for a plain word argument, no tracer watching and no operator after the word. The
// callable's slot and the frame's and argument's room are taken and checked in the call's order, so
// stack-overflow happens where it did; the stack is left as the call leaves it. False, having done nothing,
// for any other call.
template <uint32_t slot, FramelessAnswer answer_of>
[[gnu::always_inline]] inline bool plain_answer(const Cell& callable, const Cell& code, uint32_t pos, uint32_t end,
                                                Delivery delivery) {
  if (state.tracing || pos >= end) return false;
  const Cell* at = cells_from(code, pos);
  if (type_of(at[0]) != TYPE_WORD) return false;
  const Cell* value = peek_value(at[0]);
  if (!value || (pos + 1 < end && op_after(at[1]))) return false;
  // One made later with the action's entry may take fewer types: its call checks them.
  if (!callable::boot_action_q(callable, slot)) return false;
  Cell answer;
  if (!answer_of(*value, answer)) return false;
  Cell* place = stack::push(callable);
  if (stack::frame_top >= stack::frame_end || stack::top + 1 >= stack::data_end) stack::overflow();
  *place = answer;
  if (delivery == Delivery::result) stack::set_last_result(answer);
  return true;
}

// call_by_word_of's road for a cache that fits no shape (literal or quoted arguments, many of them): the
// arguments fetched by walking the cache.
template <bool function>
[[gnu::always_inline]] inline uint32_t call_by_walking_cache(Node cache, Cell* slot, const Cell& code, uint32_t pos,
                                                            uint32_t end, Delivery delivery, const Cell& name) {
  CallContext call{slot, &code, end, nullptr, name, Apply::none, false, false};
  // Required arguments, in spec order, up to the first refinement. The cache is read again after each one:
  // evaluating an argument may move its buffer.
  uint32_t i = 0;
  uint32_t arg_index = 0;
  for (;; ++i) {
    Buffer* b = memory::buffer_of(cache);
    if (i >= b->used() / sizeof(Cell)) break;
    Cell ts = b->head_cell()[i];
    if (type_of(ts) != TYPE_TYPESET) break;
    uint32_t kind = (ts.header >> arg_kind_shift) & 3;
    if (kind == arg_skipped) continue;
    if (kind == arg_evaluated && pos < end) {
      pos = eval_operand(code, pos, end, {.delivery = Delivery::push});
      check_argument(call, ts, arg_index, stack::top[-1]);
    } else if (pos >= end && kind == arg_quoted && typeset::has(ts, TYPE_UNSET)) {
      stack::push(cell::unset());
    } else {
      pos = fetch_argument(call, pos, kind, arg_index);
      check_argument(call, ts, arg_index, stack::top[-1]);
    }
    ++arg_index;
  }
  // The inactive refinements: a function gets false for each and none for each of their arguments, then its
  // locals; a native or action gets -1 for each.
  Buffer* b = memory::buffer_of(cache);
  const uint32_t count = b->used() / sizeof(Cell);
  const Cell* cells = b->head_cell();
  Cell last = count ? cells[count - 1] : cell::none();
  if (function) {
    for (; i < count; ++i) {
      uint32_t t = type_of(cells[i]);
      if (t == TYPE_REFINEMENT)
        stack::push(logic::make_value(false));
      else if (t == TYPE_TYPESET && ((cells[i].header >> arg_kind_shift) & 3) != arg_skipped)
        stack::push(cell::none());
    }
    if (state.tracing) event(ev_call, &code, pos, &name, slot);  // an argument may have started a trace
    if (type_of(last) == TYPE_INTEGER && integer::value(last) > 0) push_unused_refinement(integer::value(last));
    return finish_call_from(code, pos, delivery, name, slot, run_called_function(slot, name));
  } else {
    int32_t refs[32];
    int32_t nrefs = type_of(last) == TYPE_INTEGER ? (integer::value(last) > 32 ? 32 : integer::value(last)) : 0;
    for (int32_t r = 0; r < nrefs; ++r) refs[r] = -1;
    if (state.tracing) event(ev_call, &code, pos, &name, slot);
    run_entry(*slot, refs, name);
  }
  return finish_call(code, pos, delivery, name, slot);
}

// The same for a function, out of line: the shaped road of call_by_word_of<true>, which functions take far more
// often, then keeps fewer registers. A native's stays in line, where its calls by this road cost least.
[[gnu::noinline]] uint32_t call_function_by_walking_cache(Node cache, Cell* slot, const Cell& code, uint32_t pos,
                                                          uint32_t end, Delivery delivery, const Cell& name) {
  return call_by_walking_cache<true>(cache, slot, code, pos, end, delivery, name);
}

// The shaped road of a function call by a word, its slot entered and its arguments fetched by `shape`: the tail
// and locals, the event, the body run in line and the call finished.
// `caller_base`: the caller's base from before the call's mark. `marked`: the call's frame, when the caller kept
// it from the mark (run_function_here's `known_frame`).
template <bool block_body = false, bool in_room = false>
[[gnu::always_inline]] inline uint32_t run_shaped_function(const CallShape& shape, const Cell& body, Cell* slot,
                                                           const Cell& code, uint32_t pos, uint32_t end,
                                                           Delivery delivery, const Cell& name, Cell* caller_base,
                                                           stack::CallFrame* marked = nullptr) {
  if (shape.required == 1) [[likely]]
    pos = fetch_function_argument(shape, 0, code, pos, end, name, slot);
  else if (shape.required)
    pos = fetch_function_arguments(shape, code, pos, end, name, slot);
  // The tail and the locals in turn around the event, as ever; a call with neither tests that once. Untraced,
  // with the room for the whole copy, they are the shape's plain frame; with less room, pushed in their order.
  if (shape.tail_or_locals) [[unlikely]] {
    constexpr uint32_t plain_max = PlainFrame::plain_frame_max;
    Cell* const first = stack::top;
    if (shape.plain_cells && !state.tracing && first + plain_max + 1 < stack::data_end) [[likely]] {
      const Cell* cells = plain_frames[shape.index].cells;
      for (uint32_t c = 0; c < plain_max; ++c) first[c] = cells[c];
      stack::top = first + shape.plain_cells;
    } else {
      if (shape.tail_count) push_shaped_tail(shape);
      if (state.tracing) event(ev_call, &code, pos, &name, slot);  // an argument may have started a trace
      if (shape.locals > 0) push_unused_refinement(shape.locals);
    }
  } else if (state.tracing) {
    event(ev_call, &code, pos, &name, slot);
  }
  if (!state.tracing) {
    stack::CallFrame* frame = nullptr;
    const Cell* result = run_called_body<block_body, in_room>(slot, body, block_body ? &shape.first : nullptr,
                                                                 block_body ? &shape.second : nullptr, &frame, marked);
    return finish_untraced_call(pos, delivery, slot, result, caller_base, frame);
  }
  eval_function(*slot, callable::context(*slot), &name, callback_none);
  return finish_call_to(code, pos, delivery, name, slot, stack::arguments(), caller_base);
}

// A call by a word, with arguments from the code and no tracer watching, of a native, action or function whose
// argument cache is built: what eval_code and eval_arguments do for such a site (the same stack, frames,
// checks and errors, refinements all inactive), without the general site's choices. `function`: the copy for
// function! values, which reads the more block again for a function without a call record.
template <bool function>
[[gnu::always_inline]] inline uint32_t call_by_word_reading(const Cell& callable_in, const Cell& code, uint32_t pos,
                                                           uint32_t end, Delivery delivery, const Cell& name) {
  const uint32_t type = type_of(callable_in);
  // The function copy is called for function! values only: a routine! comes to the other.
  const Cell cache_cell = function ? function_more_cell(callable_in, function::more_cache) : more_cell(callable_in, 1);
  // A function's body, read with its cache: its more block is looked up once, and before the arguments.
  const Cell body = function ? function_more_cell(callable_in, function::more_body) : Cell{};
  if ((!function && type == TYPE_ROUTINE) || type_of(cache_cell) != TYPE_BLOCK ||
      (function && (callable_in.header & (function::flag_trace | function::flag_no_trace))))
    return eval_code(callable_in, &code, pos, end, {.delivery = delivery, .name = &name});
  const Node cache = series::node(cache_cell);
  // The first call of a function, native or action: its record made, for this call and the next ones.
  const Node more = callable::more(callable_in);
  // A function's record holds a block body: the record's road then runs it without testing it.
  if (memory::buffer_of(more)->spare == 0 && (!function || type_of(body) == TYPE_BLOCK)) {
    // A shape is the record of one more block at most; another one sharing the cache reads its own.
    if (const CallShape* shape = shape_of(cache, function); shape && shape->more == no_node) {
      make_record(more, *shape, body);
      if constexpr (function) {
        Cell* caller_base = stack::arguments();
        Cell* slot = enter_call(callable_in, true, name);
        return run_shaped_function<true>(*shape, body, slot, code, pos, end, delivery, name, caller_base);
      }
    }
  }
  Cell* caller_base = stack::arguments();
  Cell* slot = enter_call(callable_in, function, name);
  if (const CallShape* shape = shape_of(cache, function)) {
    if constexpr (function)
      return run_shaped_function(*shape, body, slot, code, pos, end, delivery, name, caller_base);
    pos = fetch_shaped(*shape, function, code, pos, end, name, slot);
    if (state.tracing) event(ev_call, &code, pos, &name, slot);
    run_entry_inline(*slot, no_refinements.data(), name);  // the commonest native call: straight to its entry
    return finish_call(code, pos, delivery, name, slot);
  }
  if constexpr (function) return call_function_by_walking_cache(cache, slot, code, pos, end, delivery, name);
  return call_by_walking_cache<false>(cache, slot, code, pos, end, delivery, name);
}

// call_by_word_reading's function copy, out of line: the road of a function without a call record.
[[gnu::noinline]] uint32_t call_function_reading(const Cell& callable_in, const Cell& code, uint32_t pos, uint32_t end,
                                                 Delivery delivery, const Cell& name) {
  return call_by_word_reading<true>(callable_in, code, pos, end, delivery, name);
}

// Its other copy, out of line: the road of a native or action without a call record, and of a routine.
[[gnu::noinline]] uint32_t call_native_reading(const Cell& callable_in, const Cell& code, uint32_t pos, uint32_t end,
                                               Delivery delivery, const Cell& name) {
  return call_by_word_reading<false>(callable_in, code, pos, end, delivery, name);
}

// One copy for functions and one for natives and actions: each copy's branches (argument counts, types,
// deliveries) are then predicted from its own kind of calls instead of from a mix of both. A function with a
// call record finds its shape and body there, in fewer dependent loads than through its more block and cache.
template <bool function>
[[gnu::noinline]] uint32_t call_by_word_of(const Cell& callable_in, const Cell& code, uint32_t pos, uint32_t end,
                                           Delivery delivery, const Cell& name) {
  if constexpr (function) {
    const CallShape* shape = record_of(callable_in);
    // The record's cache is built; the trace settings are the value's own, tested as the reading road does.
    if (!shape || (callable_in.header & (function::flag_trace | function::flag_no_trace)) ||
        !room_for_function_call()) [[unlikely]]
      return call_function_reading(callable_in, code, pos, end, delivery, name);
    const Cell body = shape->body;
    Cell* caller_base = stack::arguments();
    Cell* slot = enter_function_call_in_room(callable_in, name);
    stack::CallFrame* const marked = stack::frame_top - 1;
    return run_shaped_function<true, true>(*shape, body, slot, code, pos, end, delivery, name, caller_base, marked);
  }
  // A routine goes the general road (the reading road sends it there and makes it no record).
  const CallShape* shape = record_of(callable_in);
  if (!shape || type_of(callable_in) == TYPE_ROUTINE) [[unlikely]]
    return call_native_reading(callable_in, code, pos, end, delivery, name);
  Cell* slot = enter_call(callable_in, false, name);
  pos = fetch_shaped(*shape, false, code, pos, end, name, slot);
  if (state.tracing) event(ev_call, &code, pos, &name, slot);
  run_entry_inline(*slot, no_refinements.data(), name);  // the commonest native call: straight to its entry
  return finish_call(code, pos, delivery, name, slot);
}

// A call of the action in `slot` with a frameless answer (by any name): plain_answer's short road, else the call.
template <uint32_t slot, FramelessAnswer answer_of>
[[gnu::noinline]] uint32_t call_answering(const Cell& callable_in, const Cell& code, uint32_t pos, uint32_t end,
                                          Delivery delivery, const Cell& name) {
  if (plain_answer<slot, answer_of>(callable_in, code, pos, end, delivery)) return pos + 1;
  return call_by_word_of<false>(callable_in, code, pos, end, delivery, name);
}

// The paren's part of answered_paren: plain_answer for the argument after the paren's first word, the answer
// pushed.
template <uint32_t slot, FramelessAnswer answer_of>
[[gnu::noinline]] bool paren_answer(const Cell& callable, const Cell& paren) {
  return plain_answer<slot, answer_of>(callable, paren, series::head_index(paren) + 1, cells::tail_of(paren),
                                 Delivery::push);
}

// A table by action slot of what `road` makes of each frameless row, so a caller finds its road with a single
// load; empty for the other slots.
template <typename Road, size_t... row>
constexpr std::array<Road, action::slot_count + 1> by_answering_slot(auto road, std::index_sequence<row...>) {
  std::array<Road, action::slot_count + 1> by_slot{};
  ((by_slot[frameless_rows[row].slot] = road.template operator()<frameless_rows[row].slot, frameless_rows[row].answer>()), ...);
  return by_slot;
}
constexpr auto frameless_row_indices = std::make_index_sequence<std::size(frameless_rows)>();

using AnsweringCall = uint32_t (*)(const Cell&, const Cell&, uint32_t, uint32_t, Delivery, const Cell&);
constexpr auto answering_calls = by_answering_slot<AnsweringCall>(
    []<uint32_t slot, FramelessAnswer answer_of>() { return &call_answering<slot, answer_of>; }, frameless_row_indices);

using ParenAnswer = bool (*)(const Cell&, const Cell&);
constexpr auto paren_answers = by_answering_slot<ParenAnswer>(
    []<uint32_t slot, FramelessAnswer answer_of>() { return &paren_answer<slot, answer_of>; }, frameless_row_indices);

// A paren holding one call of an action with a frameless answer (`(index? e)`, callee what its word holds): the
// answer left where the paren's activation leaves its value, without the paren's frame or the call's. Room for
// both frames and the call's cell is asked first: with less, the activation raises stack-overflow where it did.
// False, having done nothing, for any other paren.
[[gnu::noinline]] bool answered_paren(const Cell& callee, const Cell& paren, Delivery delivery) {
  const ParenAnswer answer = paren_answers[callable::entry(callee)];
  if (!answer || !stack::room(2, 3)) return false;
  sys::check_halt();  // the activation's test before its expression
  Cell* value = stack::top;
  if (!answer(callee, paren)) return false;
  if (delivery == Delivery::result && stack::arguments() != value) copy_cell(value, stack::arguments());
  return true;
}

// The frameless answers by action slot; empty for the others.
using FramelessAnswers = std::array<FramelessAnswer, action::slot_count + 1>;
constexpr FramelessAnswers frameless_answers = [] {
  FramelessAnswers by_slot{};
  for (const FramelessRow& row : frameless_rows) by_slot[row.slot] = row.answer;
  return by_slot;
}();

// A statement `f a b` calling a native or action with `n` plain arguments, run from its code-cache entry
// (kind_native_call): call_headed's road with the arguments read straight from their cells and slots. The
// arguments' values are all read first and the road is left, having done nothing, unless each is one the
// general evaluation would push as it is (a literal, or a word holding a value that is no callable, operator or
// unset!) with no operator after it, and the stack has room for the frame and every push (the general road then
// raises stack-overflow where it did); the frame, pushes, checks, errors and events are then call_by_word_of's.
// 0 when the entry does not fit the statement now (a changed cell marks it to be built again).
template <uint32_t n>
[[gnu::always_inline]] inline uint32_t run_native_call(const Cell& code, cc::Entry& e, const Cell* at, uint32_t pos,
                                                      uint32_t end, const Cell& callable) {
  const uint32_t next = pos + 1 + n;
  if (next > end) return 0;
  // A word argument is the word it was; a literal one any literal (its value is read from the cell).
  const Cell* values[n ? n : 1];
  for (uint32_t k = 0; k < n; ++k) {
    const Cell& cell = at[1 + k];
    if ((e.fast >> k) & 1) {
      if (!cc::same(cell, e.words[1 + k])) [[unlikely]] {
        e.cycle = UINT32_MAX;
        return 0;
      }
      values[k] = cc::slot_at(e.slots[1 + k]);
      if (!values[k] || in_types(type_of(*values[k]), not_plain_types)) return 0;
    } else {
      if (!literal_type(type_of(cell))) [[unlikely]] {
        e.cycle = UINT32_MAX;
        return 0;
      }
      values[k] = &cell;
    }
  }
  if ((next < end && op_after(at[n + 1])) || !stack::room(1, n + 2)) return 0;
  // Copies: the code's buffer may move while the entry runs.
  const Cell name = at[0];
  Cell* entry_top = stack::top;
  Cell* slot = entry_top;
  *slot = callable;
  stack::top = slot + 1;
  stack::mark_in_room(&name, stack::header_interp_native);
  if constexpr (n > 0) {
    const CallShape& shape = shape_at(e.last);
    for (uint32_t k = 0; k < n; ++k) {
      Cell& value = *stack::top++;
      value = *values[k];
      if (!((shape.accepts[k] >> (type_of(value) & 63)) & 1)) expect_arg(name, value, argument_word(*slot, k));
    }
  }
  if (state.tracing) event(ev_call, &code, next, &name, slot);
  run_entry_inline(*slot, no_refinements.data(), name);
  const Expression how{};
  const uint32_t after = finish_call(code, next, how.delivery, name, slot);
  if (!state.tracing && !operator_may_follow(code, after, end, how)) return after;
  return finish_after_call(code, pos, after, end, how, entry_top);
}

// Builds the kind_native_call entry of the statement at `pos` headed by a word holding `callable`; answers
// whether it is one. Any other statement's entry is left current as kind_none, so that it goes its general road
// at once, but for a callable without its record yet, which its first call makes.
[[gnu::noinline]] bool build_native_call(cc::Entry& e, Node node, const Cell* at, uint32_t pos, uint32_t end,
                                         const Cell& callable) {
  e = cc::Entry{};
  e.node = node;
  e.pos = pos;
  e.cycle = collector::stats().cycles;
  e.first = at[0];
  // An action with a frameless answer takes its own road.
  if (type_of(callable) == TYPE_ACTION && answering_calls[callable::entry(callable)]) return false;
  const CallShape* shape = record_of(callable);
  if (!shape) {
    e.cycle = UINT32_MAX;
    return false;
  }
  const uint32_t n = shape->required;
  if (n > 3 || pos + 1 + n > end) return false;
  uint8_t words = 0;
  for (uint32_t k = 0; k < n; ++k) {
    const Cell& c = at[1 + k];
    if (type_of(c) == TYPE_WORD) {
      // A word holding a callable now (`put d append s x`) most often always does: left to the general road.
      if (!cc::read_slot(word::context(c), word::index(c), e.slots[1 + k])) return false;
      const Cell* value = cc::slot_at(e.slots[1 + k]);
      if (!value || in_types(type_of(*value), not_plain_types)) return false;
      words |= uint8_t(1u << k);
    } else if (!literal_type(type_of(c))) {
      return false;
    }
    e.words[1 + k] = c;
  }
  e.kind = cc::kind_native_call;
  e.fast = words;
  e.cells = static_cast<uint8_t>(1 + n);
  e.op_value = callable;
  e.last = shape->index;
  return true;
}

// A statement headed by a word holding the native or action `callable`, its kind_native_call entry `e` current:
// run_native_call's road when it fits, call_headed's otherwise.
[[gnu::noinline]] uint32_t entry_native_call(const Cell& code, cc::Entry& e, uint32_t pos, uint32_t end,
                                             const Cell& word, const Cell& callable) {
  const Cell* at = cells_from(code, pos);
  uint32_t next;
  switch (e.cells) {
    case 1: next = run_native_call<0>(code, e, at, pos, end, callable); break;
    case 2: next = run_native_call<1>(code, e, at, pos, end, callable); break;
    case 3: next = run_native_call<2>(code, e, at, pos, end, callable); break;
    default: next = run_native_call<3>(code, e, at, pos, end, callable); break;
  }
  if (next) return next;
  return call_headed(code, pos, end, {}, word, callable);
}

// The same with its entry `e` built first.
[[gnu::noinline]] uint32_t building_native_call(const Cell& code, cc::Entry& e, uint32_t pos, uint32_t end,
                                                const Cell& word, const Cell& callable) {
  if (build_native_call(e, series::node(code), cells_from(code, pos), pos, end, callable))
    return entry_native_call(code, e, pos, end, word, callable);
  return call_headed(code, pos, end, {}, word, callable);
}

uint32_t call_by_word(const Cell& callable_in, const Cell& code, uint32_t pos, uint32_t end, Delivery delivery,
                      const Cell& name) {
  if (type_of(callable_in) == TYPE_FUNCTION) return call_by_word_of<true>(callable_in, code, pos, end, delivery, name);
  if (type_of(callable_in) == TYPE_ACTION)
    if (AnsweringCall answering = answering_calls[callable::entry(callable_in)]) [[unlikely]]
      return answering(callable_in, code, pos, end, delivery, name);
  return call_by_word_of<false>(callable_in, code, pos, end, delivery, name);
}

// run_called_function's work for call_refined, with the body read before the arguments (run_called_body's
// reading): the activation's code in the caller's, not called. run_called_body's own activation is not taken:
// a second caller of it would leave a part of that activation out of line for every call by a word.
[[gnu::always_inline]] inline const Cell* run_refined_body(const Cell* slot, const Cell& body, const Cell& name) {
  if (!state.tracing) {
    if (type_of(body) != TYPE_BLOCK) return stack::set_last_result(cell::unset());
    return natives::run_function_here<true>(callable::context(*slot), &body);  // finish_call_from pops the frame
  }
  eval_function(*slot, callable::context(*slot), &name, callback_none);
  return stack::arguments();
}

// The shape of a callable that call_refined runs itself, and a function's body (its more block keeps the body it
// was made with, which then runs in the call's own code): from the callable's record when it has one, as the
// call by a word finds them, else through its cache as by_word_call_q reads it. Null for any other callable.
// `recorded`: the shape is the callable's record (a function's body then a block).
[[gnu::always_inline]] inline const CallShape* refined_shape(const Cell& held, bool function, Cell& body,
                                                            bool& recorded) {
  // A routine is never given a record.
  const CallShape* shape = record_of(held);
  if (shape && !(function && (held.header & (function::flag_trace | function::flag_no_trace)))) [[likely]] {
    body = shape->body;
    recorded = true;
    return shape;
  }
  recorded = false;
  Cell cache;
  if (!by_word_call_q(held, cache)) return nullptr;
  body = function ? function_more_cell(held, function::more_body) : Cell{};
  shape = shape_of(series::node(cache), function);
  // A callable without a record gets one here, as its first call by a word would give it, so that its next
  // refined calls find it (a callable only ever called by a path, say). A function's record holds a block body.
  const Node more = callable::more(held);
  if (shape && shape->more == no_node && memory::buffer_of(more)->spare == 0 &&
      (!function || type_of(body) == TYPE_BLOCK))
    make_record(more, *shape, body);
  return shape;
}

// The cells after a function's required arguments (`count` of them from `first`) for a call naming the known
// refinement `k` alone: the inactive refinements' false and none, then the locals (/local false, then none),
// that refinement's flag true and its argument slots none.
void write_refined_tail(const CallShape& shape, int32_t k, Cell* first, uint32_t count) {
  write_unrefined_tail(shape, first, count);
  first[shape.refinement_word[k] - static_cast<int32_t>(shape.required)] = logic::make_value(true);
}

// Whether the refinement `k`'s `args` arguments at `at` (position `pos`) are literals of the types it takes with
// no operator after them, the values the general road's naming would fetch as they are.
[[gnu::always_inline]] inline bool literal_refinement_arguments(const CallShape& shape, int32_t k, int32_t args,
                                                                const Cell* at, uint32_t pos, uint32_t end) {
  for (int32_t a = 0; a < args; ++a) {
    // Every value's type id is below 64: the accepted literal types as one mask.
    const uint32_t t = type_of(at[a]) & 63;
    if (!(((shape.refinement_accepts[k][a] & ~not_literal_types) >> t) & 1) || (pos + a + 1 < end && op_after(at[a + 1])))
      return false;
  }
  return true;
}

// push_refined_frame for a refinement `k` the shape has no frame template for: the cells written one by one,
// the template made first when the shape has none yet and they fit (a memo entry and the shape's tail never
// change, so it is made once; a shape keeps the first refinement's).
[[gnu::noinline]] bool push_untemplated_frame(const CallShape& shape, int32_t k, const Cell& code, uint32_t& pos,
                                              uint32_t end) {
  const int32_t args = shape.refinement_args[k];  // a learnt refinement's entry never changes
  const uint32_t locals = shape.locals > 0 ? static_cast<uint32_t>(shape.locals) : 0;
  const uint32_t count = shape.tail_count + locals;
  Cell* const first = stack::top;
  if (args < 0 || count > 63 || pos + static_cast<uint32_t>(args) > end || first + count + 1 >= stack::data_end)
    return false;
  const Cell* at = series::buffer(code)->head_cell() + pos;
  if (!literal_refinement_arguments(shape, k, args, at, pos, end)) return false;
  if (shape.index < shape_chunk && frame_templates[shape.index].refinement < 0 &&
      count <= FrameTemplate::frame_template_max) {
    FrameTemplate& t = frame_templates[shape.index];
    for (Cell& cell : t.cells) cell = cell::none();
    write_refined_tail(shape, k, t.cells, count);
    t.count = count;
    t.refinement = k;
  }
  stack::top = first + count;  // the room tested above
  write_refined_tail(shape, k, first, count);
  Cell* flag = stack::arguments() + shape.refinement_word[k];
  for (int32_t a = 0; a < args; ++a) flag[1 + a] = at[a];
  pos += static_cast<uint32_t>(args);
  return true;
}

// The cells after a function's required arguments as the general road leaves them for a path naming, from
// `path_pos`, the one refinement the shape knows, its arguments literals at `pos` with no operator after them
// (`f/scale x 2`): the shape's frame template copied (write_refined_tail's cells, for a frame of few cells),
// then the refinement's arguments in their slots. Nothing is evaluated between them, so the frame is written
// in its final form. False, having done nothing, for any other path or code, an argument of a type refused
// (the general road raises the error) or too little room (the general road pushes and tests in its order).
[[gnu::always_inline]] inline bool push_refined_frame(const CallShape& shape, const Cell& path, uint32_t path_pos,
                                                      const Cell& code, uint32_t& pos, uint32_t end) {
  Buffer* const elements = series::buffer(path);
  if (elements->used() / sizeof(Cell) != path_pos + 1) return false;
  const Cell element = elements->head_cell()[path_pos];
  if (type_of(element) != TYPE_WORD) return false;
  const int32_t k = shape.known_refinement(word::symbol(element));
  if (k < 0) return false;
  if (shape.index >= shape_chunk || frame_templates[shape.index].refinement != k) [[unlikely]]
    return push_untemplated_frame(shape, k, code, pos, end);
  const FrameTemplate& frame = frame_templates[shape.index];
  // A template is made for a refinement of evaluated arguments only, and a tail that fits it.
  const uint32_t args = static_cast<uint32_t>(shape.refinement_args[k]);
  constexpr uint32_t template_max = FrameTemplate::frame_template_max;
  Cell* const first = stack::top;
  // The copy writes all the template's cells, past the frame's when it has fewer.
  if (pos + args > end || first + template_max + 1 >= stack::data_end) return false;
  const Cell* at = series::buffer(code)->head_cell() + pos;
  if (!literal_refinement_arguments(shape, k, static_cast<int32_t>(args), at, pos, end)) return false;
  for (uint32_t c = 0; c < template_max; ++c) first[c] = frame.cells[c];
  stack::top = first + frame.count;  // the room tested above
  Cell* flag = stack::arguments() + shape.refinement_word[k];
  for (uint32_t a = 0; a < args; ++a) flag[1 + a] = at[a];
  pos += args;
  return true;
}

// call_refined_here's road for a function with a call record and the room for its frame and lift
// (room_for_function_call): the frame marked, the body run and the call finished as call_by_word_of does, the
// refinement's frame written at once when it can be (push_refined_frame). Answers the next position. Out of line:
// in line, its body's run would leave too little of the inlining budget for its callers' own work.
[[gnu::noinline]] uint32_t call_refined_function(const CallShape& shape, const Cell& held,
                                                             const Cell& path, uint32_t path_pos, const Cell& name,
                                                             const Cell& code, uint32_t pos, uint32_t end) {
  const Cell body = shape.body;
  Cell* caller_base = stack::arguments();
  Cell* slot = enter_function_call_in_room(held, name);
  // The required arguments as run_shaped_function fetches them: one in line, more out of line.
  if (shape.required == 1) [[likely]]
    pos = fetch_function_argument(shape, 0, code, pos, end, name, slot);
  else if (shape.required)
    pos = fetch_function_arguments(shape, code, pos, end, name, slot);
  // An argument may have started a trace: the general naming then fires the call event.
  if (state.tracing || !push_refined_frame(shape, path, path_pos, code, pos, end)) {
    if (shape.tail_count) push_shaped_tail(shape);
    pos = name_function_refinements(shape, path, code, end, name, slot, pos, path_pos);
  }
  if (!state.tracing) {
    const Cell* result = run_called_body<true, true>(slot, body, &shape.first);
    return finish_untraced_call(pos, Delivery::push, slot, result, caller_base);
  }
  eval_function(*slot, callable::context(*slot), &name, callback_none);
  return finish_call_to(code, pos, Delivery::push, name, slot, stack::arguments(), caller_base);
}

// call_refined_here's road for any other callable or frame: the frame marked, the arguments fetched and the
// path's refinements named one by one, as eval_code's call does. Answers the next position. Out of line: its
// registers and frame would cost the road of a function with a record, in line beside it.
[[gnu::noinline]] uint32_t call_refined_named(const CallShape& shape, const Cell& held, bool function,
                                              const Cell& body, const Cell& path, uint32_t path_pos, const Cell& name,
                                              const Cell& code, uint32_t pos, uint32_t end) {
  Cell* slot = enter_call(held, function, name);
  pos = fetch_shaped(shape, function, code, pos, end, name, slot);
  pos = function ? name_function_refinements(shape, path, code, end, name, slot, pos, path_pos)
                 : name_refinements({slot, &code, end, &path, name, Apply::none, false, false}, shape, pos, path_pos);
  return finish_call_from(code, pos, Delivery::push, name, slot,
                          function ? run_refined_body(slot, body, name) : stack::arguments());
}

[[gnu::always_inline]] inline bool call_refined_here(const Cell& path_in, const Cell& held, const Cell& code,
                                                     uint32_t& pos, uint32_t end, Delivery delivery) {
  if (!callable_type(type_of(held))) return false;
  const bool function = type_of(held) == TYPE_FUNCTION;
  Cell body;
  bool recorded;
  const CallShape* shape = refined_shape(held, function, body, recorded);
  if (!shape) return false;
  const uint32_t head = series::head_index(path_in);
  const Cell name = *cells::at(path_in, head);
  collector::Rooted path(path_in);
  if (function && recorded && room_for_function_call()) [[likely]]
    pos = call_refined_function(*shape, held, *path, head + 1, name, code, pos + 1, end);
  else
    pos = call_refined_named(*shape, held, function, body, *path, head + 1, name, code, pos + 1, end);
  const Cell result = stack::top[-1];
  if (delivery == Delivery::result) stack::set_last_result(result);
  if (state.tracing) event(ev_exit, path.get(), cells::tail_of(*path), nullptr, &result);
  return true;
}

[[gnu::noinline]] bool call_refined(const Cell& path, const Cell& held, const Cell& code, uint32_t& pos, uint32_t end,
                                    Delivery delivery) {
  return call_refined_here(path, held, code, pos, end, delivery);
}

}  // namespace

bool tail_answer_q(FramelessAnswer answer) { return answer == block_tail_q; }

FramelessAnswer frameless_answer(const Cell& action) {
  if (type_of(action) != TYPE_ACTION) return nullptr;
  const uint32_t slot = callable::entry(action);
  return callable::boot_action_q(action, slot) ? frameless_answers[slot] : nullptr;
}

bool push_frameless_answer(const Cell& code, uint32_t pos) {
  if (state.tracing) return false;
  const Cell* at = cells_from(code, pos);
  if (type_of(at[0]) != TYPE_WORD || type_of(at[1]) != TYPE_WORD) return false;
  const Cell* action = peek_value(at[0]);
  if (!action || type_of(*action) != TYPE_ACTION) return false;
  const uint32_t slot = callable::entry(*action);
  const FramelessAnswer answer_of = frameless_answers[slot];
  const Cell* value = answer_of ? peek_value(at[1]) : nullptr;
  Cell answer;
  if (!value || !callable::boot_action_q(*action, slot) || !answer_of(*value, answer)) return false;
  stack::push(answer);
  return true;
}

uint32_t call_statement_with3(const Cell& code, uint32_t pos, uint32_t next, uint32_t end, const Cell& word,
                              const Cell& callable, natives::Entry entry, const Cell& a, const Cell& b,
                              const Cell& c) {
  const Cell name = word;
  Cell* entry_top = stack::top;
  // The caller asked for room for the frame and the cells first: no overflow check is left to make.
  Cell* slot = entry_top;
  *slot = callable;
  stack::top = slot + 1;
  stack::mark_in_room(&name, stack::header_interp_native);
  // One by one: a copy of a counted array costs a memmove call.
  stack::top[0] = a;
  stack::top[1] = b;
  stack::top[2] = c;
  stack::top += 3;
  run_guarded(name, [&]() __attribute__((always_inline)) { entry(false, no_refinements.data()); });
  next = finish_call(code, next, Delivery::result, name, slot);
  if (!state.tracing && !operator_may_follow(code, next, end, {})) return next;
  return finish_after_call(code, pos, next, end, {}, entry_top);
}

uint32_t native_statement_after(const Cell& code, uint32_t pos, uint32_t next, uint32_t end, const Cell& name,
                                Cell* slot) {
  if (state.tracing) event(ev_return, &code, next, &name, slot);
  stack::set_last_result(*slot);
  if (!state.tracing && !operator_may_follow(code, next, end, {})) return next;
  return finish_after_call(code, pos, next, end, {}, slot);
}

uint32_t reduce_block_statement(const Cell& code, uint32_t pos, uint32_t end, const Cell& word,
                                const Cell& callable) {
  const Cell block = series::buffer(code)->head_cell()[pos + 1];
  uint32_t next = pos + 2;
  const Cell name = word;
  // The caller asked for room for the frames and the cells first: no overflow check is left to make. The stack's
  // pointers are read once and written once, after the frames and cells: a cell's store could otherwise be taken
  // to change them, and each read again.
  Cell* const entry_top = stack::top;
  Cell* const caller_base = stack::arguments_;
  stack::CallFrame* const frame = stack::frame_top;
  Cell* const bottom = stack::bottom;
  const Cell* const body = body_word();
  Cell* const slot = entry_top;
  // The call's frame (as mark_in_room marks it), then the body frame reduce_to_new_block runs in, over the
  // argument, the copy the native keeps of it (the code it reduces), as reduce's entry would push it, and the
  // new block's cell.
  Cell* const argument = slot + 1;
  frame[0] = stack::CallFrame{stack::header_interp_native, symbol_from(name.data2),
                              static_cast<uint32_t>(caller_base - bottom), node_from(name.data1), no_node, 0};
  frame[1] = stack::CallFrame{stack::header_native, symbol_from(body->data2),
                              static_cast<uint32_t>(argument - bottom), node_from(body->data1), no_node, 0};
  slot[0] = callable;
  argument[0] = block;
  argument[1] = block;
  argument[2] = cell::unset();
  stack::frame_top = frame + 2;
  stack::arguments_ = argument + 3;
  stack::top = argument + 3;
  run_guarded(name, [&]() __attribute__((always_inline)) {
    natives::reduce_to_new_block<true>(argument + 1, slot,
        [](const Cell& c, uint32_t at, uint32_t& last, Cell* held, uint32_t room) __attribute__((always_inline)) {
          return statement_values(c, at, last, held, room);
        });
  });
  // The body frame and the call's at once: the caller's base is the one kept above, so neither frame's saved
  // base is read, nor the base between them set only to be overwritten.
  stack::pop_marked_frames(2, caller_base);
  if (state.tracing) {
    // The tracer sees the stack as a call's return leaves it; set_last_result sets the top otherwise.
    stack::top = slot + 1;
    event(ev_return, &code, next, &name, slot);
  }
  stack::set_last_result(*slot);
  if (!state.tracing && !operator_may_follow(code, next, end, {})) return next;
  return finish_after_call(code, pos, next, end, {}, entry_top);
}

namespace {

// Values whose path set changes the walk's own copy of them, not a buffer they share with their holder.
bool held_by_value(uint32_t type) {
  return type == TYPE_TIME || type == TYPE_DATE || type == TYPE_PAIR || type == TYPE_TUPLE || type == TYPE_POINT2D ||
         type == TYPE_POINT3D;
}

// Stores the changed copy back where the walk found it: in the head word, or in its container under the
// previous element's value; that store is what an owning object or series hears about.
void store_back(Cell& head_word, const Cell& changed, int32_t step, Cell* container, Cell* previous_value,
                Cell* path, bool case_sensitive) {
  if (step == 0) {
    word::set(&head_word, changed);
    return;
  }
  if (!container) return;
  Cell* value = stack::push(changed);
  actions::eval_path_direct(container, previous_value, value, path, nullptr, nullptr, step - 1, case_sensitive, false,
                            true, false);
}

}  // namespace

uint32_t eval_path(const Cell& path_in, const Cell* code, uint32_t pos, uint32_t end, PathMode how) {
  const bool set = how.access == PathAccess::set;
  const bool get = how.access == PathAccess::get;
  collector::Rooted path(path_in);
  uint32_t head = series::head_index(*path);
  uint32_t ptail = tail_of(*path);
  if (head >= ptail) fire(err::script_empty_path);
  if (state.tracing) {
    event(ev_enter, path.get(), head, nullptr, nullptr);
    event(ev_fetch, path.get(), head, nullptr, nullptr);
  }
  Cell* entry_top = stack::top;
  Cell value_to_set = set ? *stack::arguments() : cell::unset();
  Cell head_word = cells::get(*path, head);
  if (type_of(head_word) != TYPE_WORD) fire(err::script_word_first, {*path});
  Cell parent = *word::get_slot(&head_word);
  if (callable_type(type_of(parent))) {
    if (set) fire(err::script_invalid_path_set, {*path});
    if (get) fire(err::script_invalid_path_get, {*path});
    pos = eval_code(parent, code, pos, end, {.delivery = Delivery::push, .name = &head_word, .path = path.get(), .path_pos = head + 1});
    Cell result = stack::top[-1];
    if (how.delivery == Delivery::result) stack::set_last_result(result);
    if (state.tracing) event(ev_exit, path.get(), ptail, nullptr, &result);
    return pos;
  }
  if (type_of(parent) == TYPE_UNSET) fire(err::script_unset_path, {*path, head_word});
  if (state.tracing) event(ev_push, path.get(), head, &head_word, &parent);
  // Scratch cells on the value stack, which never moves: parent, element, container, previous, value, and
  // the value of the previous element (a paren's or get-word's result).
  Cell* scratch = stack::push(parent);
  stack::push(cell::unset());
  Cell container = cell::none();
  bool has_container = false;
  if (word::context(head_word) != no_node && word::context(head_word) != context::global()) {
    Cell owner = *context::owner_cell(word::context(head_word));
    if (type_of(owner) != TYPE_OBJECT) {
      container = owner;
      has_container = true;
    }
  }
  stack::push(container);
  stack::push(head_word);
  stack::push(value_to_set);
  stack::push(cell::none());
  Cell* parent_cell = scratch;
  Cell* element_cell = scratch + 1;
  Cell* container_cell = scratch + 2;
  Cell* previous_cell = scratch + 3;
  Cell* set_cell = scratch + 4;
  Cell* previous_value_cell = scratch + 5;
  Cell* scratch_end = scratch + 6;
  Cell result = parent;
  bool called = false;
  for (uint32_t i = head + 1; i < ptail; ++i) {
    int32_t step = static_cast<int32_t>(i - head - 1);
    Cell element = cells::get(*path, i);
    if (state.tracing) event(ev_fetch, path.get(), i, nullptr, nullptr);
    Cell element_value = element;
    if (type_of(element) == TYPE_GET_WORD) {
      element_value = *word::get_slot(&element);
    } else if (type_of(element) == TYPE_PAREN) {
      eval(&element, Delivery::push);
      element_value = stack::top[-1];
      stack::top = scratch_end;
      // The paren may have changed the head word's value, or the object field the parent came from: read it
      // again.
      if (step == 0) {
        *parent_cell = *word::get_slot(&head_word);
      } else if (const Cell* field = object::refetch_field(*container_cell, *previous_cell)) {
        *parent_cell = *field;
      }
    }
    if (state.tracing) event(ev_push, path.get(), i, &element, &element_value);
    if (type_of(element_value) == TYPE_UNSET) fire(err::script_invalid_path, {*path, element});
    bool tail = i + 1 == ptail;
    *element_cell = element_value;
    uint32_t ct = type_of(*container_cell);
    bool series_container = ct == TYPE_BLOCK || ct == TYPE_PAREN || ct == TYPE_HASH || (ct >= TYPE_PATH && ct <= TYPE_GET_PATH);
    bool notify = set && tail && step >= 1 &&
                  (series_container || object::notifies_owner_q(*container_cell, *previous_cell));
    Cell* r = actions::eval_path_direct(parent_cell, element_cell, set && tail ? set_cell : nullptr, path.get(),
                                        has_container ? container_cell : nullptr, previous_cell, step, how.case_sensitive, get, tail,
                                        notify);
    Cell next = *r;
    stack::top = scratch_end;
    if (set && tail && held_by_value(type_of(*parent_cell))) {
      store_back(head_word, *parent_cell, step, has_container ? container_cell : nullptr, previous_value_cell,
                 path.get(), how.case_sensitive);
      stack::top = scratch_end;
    }
    if (!get && !set && callable_type(type_of(next))) {
      Cell owner = *parent_cell;
      stack::push(owner);
      pos = eval_code(next, code, pos, end,
                      {.delivery = Delivery::push, .name = &element, .path = path.get(), .path_pos = i + 1, .owner = &owner});
      result = stack::top[-1];
      called = true;
      break;
    }
    *container_cell = *parent_cell;
    has_container = true;
    *previous_cell = element;
    *previous_value_cell = element_value;
    *parent_cell = next;
    result = next;
  }
  if (state.tracing) event(ev_exit, path.get(), ptail, nullptr, &result);
  (void)called;
  stack::top = entry_top;
  if (set) result = value_to_set;
  deliver(result, how.delivery);
  return pos;
}

}  // namespace kiv::interp
