#pragma once
// Contexts: ordered word lists with one value slot per word.
//
// A context is a series of two cells {context! cell, owner cell}; its node is what words, objects and
// functions refer to. The context! cell holds the node of its word table (data1) and its values reference
// (data2): the node of its values block, or, with flag 22 (function contexts), the data-stack position of
// the value of word 0 while a frame provides it (0 while none does).
//
// Invariants:
// - The word list is the table's block: word! cells {15, context, symbol as written, index}; word i is
//   cell i. Words are only appended. The table hashes a word under its canonical symbol, so all case
//   variants of a spelling share one probe chain.
// - A word's index names its value slot. It equals the word's position, except in the global context,
//   where a later case variant of a word shares the slot of the first one.
// - The values block (none for function contexts) is kept in step with the word list; it is only
//   appended to.
// - Functions that take a word by address write its binding back: such a word must lie where
//   allocations do not move it (the value stack, the root block, a `collector::Rooted`). Returned Cell*
//   are valid until the next allocation.

#include <cstdint>

#include "core/cell.h"
#include "core/hashtable.h"
#include "core/memory.h"

namespace kiv::context {

enum : uint32_t {
  flag_on_stack = 0x00400000,
  flag_maker = 0x01000000,
  flag_owns_series = 0x00010000,
  kind_shift = 11,
  kind_mask = 0x1800,
};

enum Kind : uint32_t { kind_plain = 0, kind_function = 1, kind_object = 2 };

// The header bit of an object's word whose field has been assigned.
constexpr uint32_t word_changed = 0x2000;

inline Cell* cell_of(Node ctx) { return memory::buffer_of(ctx)->head_cell(); }
// The same through a record already looked up (hot paths read the reference and the flag from one lookup).
inline uint32_t record_values_reference(const Cell* record) { return record->data2; }
inline void set_record_values_reference(Cell* record, uint32_t ref) { record->data2 = ref; }
inline uint32_t values_reference(Node ctx) { return record_values_reference(cell_of(ctx)); }
inline void set_values_reference(Node ctx, uint32_t ref) { set_record_values_reference(cell_of(ctx), ref); }
// The values block of a context whose values are not on the stack (its values reference is a node).
inline Node values_node(Node ctx) { return node_from(values_reference(ctx)); }
inline bool values_on_stack(Node ctx) { return (cell_of(ctx)->header & flag_on_stack) != 0; }
// The values reference of a context whose values start at data-stack position `p`: p + 1, so that 0 keeps
// meaning "no frame provides them" even for a frame at the bottom of the stack.
inline uint32_t stack_reference(uint32_t p) { return p + 1; }
inline uint32_t kind_of(Node ctx) { return (cell_of(ctx)->header & kind_mask) >> kind_shift; }
inline Cell* owner_cell(Node ctx) { return cell_of(ctx) + 1; }

// The global context (a collector root).
Node global();
void init_global();

// Making and cloning.
Node make(uint32_t size, bool on_stack, bool maker, const Cell* source, uint32_t kind);
Node make_from_spec(const Cell& spec, bool on_stack, bool maker, uint32_t kind);
Node clone_words(Cell* value, uint32_t kind);

// Finding and adding words: answers a position, or -1.
int32_t add_word(Node table, Symbol symbol, bool case_insensitive, Node ctx, int32_t& index_out);
int32_t find_word(Node ctx, Symbol symbol, bool case_insensitive);
int32_t find_word_of(Node ctx, Symbol symbol, bool case_insensitive, int32_t& index_out);
int32_t index_or_add(Node ctx, const Cell& word);
// Inline: an object's field set marks its word here each time.
inline Node table_of(Node ctx) { return node_from(cell_of(ctx)->data1); }
inline Node words_node(Node ctx) { return hashtable::record(table_of(ctx)).block; }
inline memory::Buffer* words_buffer(Node ctx) { return memory::buffer_of(words_node(ctx)); }
inline Cell* word_at(Node ctx, uint32_t position) {
  memory::Buffer* b = words_buffer(ctx);
  return position < b->used() / sizeof(Cell) ? b->head_cell() + position : nullptr;
}
uint32_t word_count(Node ctx);
Cell* value_at(Node ctx, uint32_t index);
// Null when the symbol is absent.
Cell* value_slot(Symbol symbol, Node ctx);
Cell* global_slot(Symbol symbol);
void set_global(Symbol symbol, const Cell& value);
Cell* add_global(Symbol symbol);
Cell* add_symbol(Symbol symbol, bool case_insensitive, bool spelling);
void put_in(Node ctx, const Cell& word, const Cell& value);
Cell* add_value_if_absent(Node ctx, const Cell& word, const Cell& value);

// Values.
Cell* get_value(Cell* word, Node ctx);
void bind_cached(Cell* word, int32_t value);

// Binding.
int32_t bind_word(Node ctx, Cell* word);
Cell* bind_block(Cell* block, Node ctx, bool self);
bool collect_set_words(Node ctx, const Cell& spec);

// Registers context!.
void init();

// What contexts need from objects.
struct Hooks {
  // object/fire-on-change: runs the owner object's on-change* with the word, the old and the new value.
  void (*fire_on_change)(Cell* owner, Cell* word, Cell* old_value, Cell* new_value) = nullptr;
};
Hooks& hooks();

}  // namespace kiv::context

namespace kiv::_context {
// Sets the word's value in `ctx` (resolving an unresolved index first); answers the slot.
Cell* set_in(Cell* word, const Cell& value, Node ctx, bool fire);
}  // namespace kiv::_context
