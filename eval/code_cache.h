#pragma once
// What the evaluator learnt about an expression of a block the first time it ran it without a tracer: a
// direct-mapped table keyed by the block's node and the expression's position. An entry keeps copies of the
// expression's word cells and, for each word, where its value lives; it is used only while the live cells
// still equal the copies, so a changed block, a rebound word or another operator fall back to the general
// evaluation at the same position. Values themselves are never kept: each use reads them again.
//
// An entry holds no reference the collector must mark: the copies are compared, never followed, and the node
// numbers of its slots are used only after the word cell naming that binding was found equal in the live
// block (so its context is alive). Node numbers change or are reused only by a collection: an entry built
// before the last one is built again.

#include <cstdint>
#include <cstring>

#include "core/cell.h"
#include "core/collector.h"
#include "core/context.h"
#include "core/memory.h"
#include "core/stack.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kiv::interp::code_cache {

// Where a word's value lives: in the values block of a context that keeps one (`node`: that block), or on the
// stack for a function's context (`node`: the context, whose record says where its values are now).
struct Slot {
  Node node = no_node;
  uint32_t index = 0;
  bool on_stack = false;
};

// Whether two slots are of one context (their values found from one base).
[[gnu::always_inline]] inline bool same_context(const Slot& a, const Slot& b) {
  return a.node == b.node && a.on_stack == b.on_stack;
}

// The slot of a word bound to `ctx` at `index`, as it is now: false when its context has no values now.
inline bool read_slot(Node ctx, int32_t index, Slot& slot) {
  if (ctx == no_node || index < 0) return false;
  const Cell* record = context::cell_of(ctx);
  slot.index = static_cast<uint32_t>(index);
  slot.on_stack = (record->header & context::flag_on_stack) != 0;
  if (slot.on_stack) {
    slot.node = ctx;
    return true;
  }
  // A context whose values are not on the stack keeps one values block all its life.
  uint32_t ref = context::record_values_reference(record);
  if (!ref) return false;
  slot.node = node_from(ref);
  return true;
}

// A slot found in a buffer or on the stack, never null: said so that a caller's own test for null folds into the
// test that found it, instead of testing the pointer again.
[[gnu::always_inline]] inline Cell* found(Cell* slot) {
  if (!slot) __builtin_unreachable();
  return slot;
}

// The value slot a Slot names now; null when there is none (the general road then raises).
[[gnu::always_inline]] inline Cell* slot_at(const Slot& s) {
  if (s.on_stack) {
    // A context with no values now has reference 0: counted in 64 bits, its position (0 - 1 wrapped, plus the
    // index) falls past the stack, so one test refuses both.
    uint64_t at = uint64_t{context::record_values_reference(context::cell_of(s.node)) - 1u} + s.index;
    if (at >= stack::data_cells) return nullptr;
    return found(stack::bottom + at);
  }
  memory::Buffer* values = memory::buffer_of(s.node);
  // The slot's end compared with the tail in bytes: the cells held are not counted (a subtraction and a shift).
  const uint64_t at = uint64_t{values->offset} + uint64_t{s.index} * sizeof(Cell);
  if (at + sizeof(Cell) > values->tail) return nullptr;
  return found(reinterpret_cast<Cell*>(values->data() + at));
}

// The bits in which two cells differ, folded: 0 when they are the same. Two 8-byte compares: the compiler does
// not always inline memcmp where code is optimised for size. Several guards or'ed test as one.
[[gnu::always_inline]] inline uint64_t difference(const Cell& a, const Cell& b) {
  static_assert(sizeof(Cell) == 16);
  uint64_t x[2], y[2];
  std::memcpy(x, &a, sizeof x);
  std::memcpy(y, &b, sizeof y);
  return (x[0] ^ y[0]) | (x[1] ^ y[1]);
}

[[gnu::always_inline]] inline bool same(const Cell& a, const Cell& b) { return difference(a, b) == 0; }

// The differences of many pairs of cells gathered for one test (a statement's guard of ten cells): each pair is
// read whole into SSE registers, three instructions a pair where difference's two halves take six.
class Differences {
 public:
#if defined(__SSE2__)
  [[gnu::always_inline]] void add(const Cell& a, const Cell& b) {
    bits_ = _mm_or_si128(bits_, _mm_xor_si128(load(a), load(b)));
  }
  // The same, `copy` a plan's copy kept on 16 bytes: read by the compare itself, with no load of its own.
  [[gnu::always_inline]] void add_copy(const Cell& a, const Cell& copy) {
    bits_ = _mm_or_si128(bits_, _mm_xor_si128(load(a), _mm_load_si128(reinterpret_cast<const __m128i*>(&copy))));
  }
  [[gnu::always_inline]] bool any() const {
    return _mm_movemask_epi8(_mm_cmpeq_epi8(bits_, _mm_setzero_si128())) != 0xFFFF;
  }

 private:
  static __m128i load(const Cell& c) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(&c)); }
  __m128i bits_ = _mm_setzero_si128();
#else
  [[gnu::always_inline]] void add(const Cell& a, const Cell& b) { bits_ |= difference(a, b); }
  [[gnu::always_inline]] void add_copy(const Cell& a, const Cell& copy) { add(a, copy); }
  [[gnu::always_inline]] bool any() const { return bits_ != 0; }

 private:
  uint64_t bits_ = 0;
#endif
};

// The first value slot of the context a Slot names, when its cells up to `last` exist now; null otherwise.
[[gnu::always_inline]] inline Cell* values_base(const Slot& s, uint32_t last) {
  if (s.on_stack) {
    // As in slot_at: reference 0 (no values now) falls past the stack, counted in 64 bits.
    uint64_t first = context::record_values_reference(context::cell_of(s.node)) - 1u;
    if (first + last >= stack::data_cells) return nullptr;
    return found(stack::bottom + first);
  }
  memory::Buffer* values = memory::buffer_of(s.node);
  uint32_t offset = values->offset;
  // Counted in 32 bits, as `last` is: no register is spent widening it.
  if (last >= (values->tail - offset) / uint32_t{sizeof(Cell)}) return nullptr;
  return reinterpret_cast<Cell*>(values->data() + offset);
}

enum Kind : uint8_t {
  kind_none,   // not an expression of the shapes below: the general evaluation runs it
  kind_value,  // `a`
  kind_infix,  // `a op b`, op one computed in place
  kind_step,   // `w/n: w/n op (a op b)`, read as one statement (a Step)
  kind_paren_call,  // `w: (p) ...` or `w: a op (p) ...`, p a paren holding a call (its CallPlace)
  kind_either,      // `w: either c [a] [b]`, c a word: either's word in the op place, c's in the left one
  kind_call_after,  // `w: a op f ...`, a a word, f a word holding a callable
  kind_tree,        // `w: a op (b op c) ...`, floats with parens among the operands, read as one (the interpreter's tree)
  kind_literal_chain,  // `l op (p) op f ...`, l a literal, f a word holding a callable: its words are the two
                       // operators', the paren and f's (place_set to place_right in that order); the second
                       // operator's value is kept in step.inner_op_value and f's in step.inner[0], the two
                       // operators unwrapped in step.inner[1] and [2]; `shared` and `last` say whether the
                       // second operator's and f's values have one base
  kind_native_call,  // `f a b`, f a word holding a native or action with a call record (`op_value`, its shape's
                     // index in `last`), up to three arguments, each a literal or a word (bit k of `fast` set):
                     // argument k's cell in words[1 + k], a word's slot in slots[1 + k]
};

// The words of an entry: its set-word, its operands and its operator.
enum Place : uint8_t { place_set, place_left, place_op, place_right, places };

// A set-path statement `w/n: w/n op (a op b)` (`b/4: b/4 - (dx * cm)`, `b/1: b/1 + (dt * b/4)`): the place the
// paths name, read and written in one go, and the paren computed in place. Its operands a and b are words or
// picks `w/k` of the same place's block; the entry's words are the paths' word, the path, the operator and
// the paren, and its `base` is the context of w.
enum StepOperand : uint8_t {
  step_shared,  // a word whose value lives in w's context
  step_slot,    // a word whose value lives elsewhere
  step_pick,    // `w/k`
};

struct Step {
  Cell index{};       // the paths' second element, an integer
  Cell inner[3]{};    // the paren's cells
  Slot inner_op;
  union {
    Cell inner_op_value{};
    // A set-word statement's entry whose road goes on to the statements after it (of a kind that keeps no
    // inner operator: kept here, where the entry has room): the road for the statement itself.
    uint32_t (*then)(const Cell& code, struct Entry& e, const Cell* at, uint32_t pos, uint32_t end);
  };
  uint64_t inner_left_types = 0;  // as the entry's left_types, for the paren's operator
  bool inner_left_types_complete = false;
  uint8_t inner_fast = 0;
  bool floats = false;            // both operators take floats for their in-place computation
  bool operators_shared = false;  // both operator words live in one context (inner_op's and the entry's op's)
  uint32_t parent = 0;            // the index of w in its context
  StepOperand kinds[2]{};         // the paren's operands a and b
  // An infix entry's (kept here, where the entry has room): its operator's word lives in the context of its
  // shared words (a loop at the top level, `i: i + 1`), so it is read from their base.
  bool op_shared = false;
  Slot operands[2];               // where a word operand's value lives
  Cell picks[2]{};                // a pick's index, an integer (also an infix entry's, `w: p/k op q/k`)
};

// Where a paren holds a call's word (`(index? e)`, `((index? e) - (index? s))`): its offset from the paren's
// head, or from the head of the paren found at the offset before when `depth` is above 1.
struct CallPlace {
  uint8_t depth = 0;
  uint8_t at[4]{};
};

struct Entry;
// A road made for one shape of entry: answers the cells it took, or 0 having done nothing. `code`: the block
// whose cells from `pos` are `at`, for a road that runs the general evaluation itself (first, where its caller
// has it already).
using Runner = uint32_t (*)(const Cell& code, Entry& e, const Cell* at, uint32_t pos, uint32_t end);
// A road for an entry without a set-word, `a op b`: answers where its value is (`result` or a slot), or null
// having done nothing.
using ValueRunner = const Cell* (*)(Entry& e, const Cell* at, uint32_t pos, uint32_t end, Cell& result);

struct Entry {
  Runner run = nullptr;  // the road for this entry's shape, when one was made for it
  ValueRunner value = nullptr;  // the same for an entry without a set-word
  Node node = no_node;  // the block
  uint32_t pos = 0;
  uint32_t cycle = UINT32_MAX;  // collections completed when it was built
  Kind kind = kind_none;
  bool set = false;             // headed by a set-word: `w: a` or `w: a op b`
  uint8_t fast = 0;             // the operator's in-place computation (the interpreter's FastOp); kind_either:
                                // 1 once either's native was found to take the plain road
  uint8_t cells = 0;            // cells covered, the set-word included
  bool left_types_complete = false;  // left_types was read from the operator's built argument cache
  bool field = false;           // the set-word sets a field of the object whose context is `set_context`
  // kind_paren_call: where its paren holds the call, whose word and slot take the set-word's place (the
  // set-word is `first`). Kept among the small fields, with set_context after op_value: the entry keeps the
  // size whose table index costs one multiplication.
  CallPlace call;
  uint8_t left_kind = 0;        // the operands' kinds (the interpreter's OperandKind)
  uint8_t right_kind = 0;
  bool shared = false;          // the set-word's and operands' values live in the context of `base` (one
  uint32_t last = 0;            // lookup finds them all), at indexes up to `last`
  uint64_t left_types = 0;      // bit t: the operator takes a left operand of type t
  Cell first{};                 // the first cell (a none entry is built again once it changes)
  Cell words[places]{};         // copies of the word cells
  Slot slots[places];
  Slot base;
  Cell op_value{};              // the operator the op word held
  Node set_context = no_node;
  Step step;                    // kind_step only, but for its picks
};

constexpr uint32_t table_bits = 10;
extern Entry table[1u << table_bits];

[[gnu::always_inline]] inline Entry& entry_for(Node node, uint32_t pos) {
  const uint64_t key = (uint64_t(static_cast<uint32_t>(node)) << 32 | pos) * 0x9E3779B97F4A7C15ull;
  return table[key >> (64 - table_bits)];
}

// Whether the entry was built for this block and position since the last collection.
[[gnu::always_inline]] inline bool current(const Entry& e, Node node, uint32_t pos) {
  return e.node == node && e.pos == pos && e.cycle == collector::stats().cycles;
}

}  // namespace kiv::interp::code_cache
