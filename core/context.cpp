/*
 * Looks up, adds and binds words in contexts and reads or writes their value slots. A search goes
 * through add_word, which hashes the canonical symbol and yields a position in the word list;
 * slot_index turns that into a slot number, and slot_of finds the cell in the values block or on
 * the data stack. Callers that add a word also append a value, so both lists grow together. The
 * global functions share global_node, which init_global must create first. Allocation can move
 * cells, so values are copied or rooted beforehand and addresses are read again afterwards.
 */
#include "core/context.h"

#include "core/cell_access.h"
#include "core/collector.h"
#include "core/cycles.h"
#include "core/datatype.h"
#include "core/error.h"
#include "core/hashing.h"
#include "core/hashtable.h"
#include "core/root.h"
#include "core/stack.h"
#include "core/symbol.h"
#include "core/word.h"
#include "runtime/record.h"

namespace kiv::context {

using memory::Buffer;

namespace {

Node global_node = no_node;
Hooks the_hooks;



bool block_kind(uint32_t t) {
  return t == TYPE_BLOCK || t == TYPE_PAREN || t == TYPE_HASH || t == TYPE_PATH || t == TYPE_LIT_PATH ||
         t == TYPE_SET_PATH || t == TYPE_GET_PATH;
}

// Keeps the values block in step after a word was added. A context with its values on the stack
// has no block, so the call does nothing there. The value is copied first because the allocation
// may move the cell it refers to.
void append_value(Node ctx, const Cell& value) {
  Node values = node_from(cell_of(ctx)->data2);
  if (values == no_node || values_on_stack(ctx)) return;
  Cell v = value;
  *memory::alloc_tail_cell(memory::buffer_of(values)) = v;
}

// The slot index of the word at a position (see the header: global case variants share slots).
int32_t slot_index(Node ctx, int32_t position) {
  if (position < 0) return -1;
  Cell* w = word_at(ctx, static_cast<uint32_t>(position));
  return w ? static_cast<int32_t>(w->data3) : -1;
}

Symbol self_symbol() { return stack::symbols().self; }

// Grows a values block to `count` cells (new ones unset!), so that every word has its value slot.
void set_values_length(Node ctx, uint32_t count) {
  if (values_on_stack(ctx)) return;
  while (memory::buffer_of(node_from(cell_of(ctx)->data2))->used() / sizeof(Cell) < count)
    (void)memory::alloc_tail_cell(memory::buffer_of(node_from(cell_of(ctx)->data2)));
  // The block ends at exactly `count` cells, even when it started out longer than the word list.
  memory::buffer_of(node_from(cell_of(ctx)->data2))->tail = count * sizeof(Cell);
}

// The value slot `index` of a context: on the data stack or in its values block; null when outside.
Cell* slot_of(Node ctx, int32_t index) {
  uint32_t ref = values_reference(ctx);
  if (!ref || index < 0) return nullptr;
  if (values_on_stack(ctx)) {
    // The reference is the position plus 1: reference 6 and index 2 give 6 - 1 + 2 = position 7.
    // The sum is taken in 64 bits so that a huge index fails the range check instead of wrapping
    // round to a valid position.
    uint64_t at = static_cast<uint64_t>(ref) - 1 + static_cast<uint32_t>(index);
    return at < stack::data_cells ? stack::at_position(static_cast<uint32_t>(at)) : nullptr;
  }
  return value_at(ctx, static_cast<uint32_t>(index));
}

}  // namespace

Hooks& hooks() { return the_hooks; }

Node global() { return global_node; }

void init_global() {
  if (global_node != no_node) return;
  global_node = make(4000, false, false, nullptr, kind_plain);
  collector::set_global_context(&global_node);
}

// Builds the two-cell series first and roots it, then allocates the word table and the values
// block, reading the context node back from the rooted cell after each allocation. With
// `on_stack`, data2 stays 0, which means that no frame provides values yet. The source cell is
// copied up front because these allocations could move it.
Node make(uint32_t size, bool on_stack, bool maker, const Cell* source, uint32_t kind) {
  if (size == 0) size = 1;
  Cell from = source ? *source : cell::none();
  collector::Rooted keep(series::make_value(TYPE_BLOCK, memory::alloc_unset_cells(2)));
  Buffer* b = memory::buffer_of(node_from(keep->data2));
  b->tail = 2 * sizeof(Cell);
  b->head_cell()[0] = Cell{TYPE_CONTEXT, 0, 0, 0};
  Node table = hashtable::init(size, source ? &from : nullptr, hashtable::kind_symbol, 2);
  Node ctx = node_from(keep->data2);
  cell_of(ctx)->data1 = node_index(table);
  if (!on_stack) {
    Node values = memory::alloc_unset_cells(size);
    ctx = node_from(keep->data2);
    cell_of(ctx)->data2 = node_index(values);
  }
  // The final header is written once the references are in place. Kind 2, for instance, becomes 2
  // << 11 = 0x1000, which lies inside kind_mask.
  cell_of(ctx)->header = TYPE_CONTEXT | (on_stack ? uint32_t(flag_on_stack) : 0u) | ((kind << kind_shift) & kind_mask) |
                         (maker ? uint32_t(flag_maker) : 0u);
  return ctx;
}

// Adds the words, get-words, lit-words and refinements of the spec and skips its other cells.
// `length` is just the initial size: a spec of four cells [a b "x" a] asks for four slots, but the
// repeated word is found again, so two words remain and the values block is cut to two.
Node make_from_spec(const Cell& spec, bool on_stack, bool maker, uint32_t kind) {
  collector::Rooted block(spec);
  Buffer* b = memory::buffer_of(node_from(block->data2));
  uint32_t cells = b->used() / sizeof(Cell);
  uint32_t length = block->data1 < cells ? cells - block->data1 : 0;
  collector::Rooted keep(series::make_value(TYPE_BLOCK, make(length, on_stack, maker, nullptr, kind)));
  for (uint32_t i = 0;; ++i) {
    // Adding a word may allocate, so the spec's buffer is looked up on each pass and the cell is
    // copied out of it.
    b = memory::buffer_of(node_from(block->data2));
    if (i >= b->used() / sizeof(Cell)) break;
    Cell c = b->head_cell()[i];
    uint32_t t = type_of(c);
    if (t != TYPE_WORD && t != TYPE_GET_WORD && t != TYPE_LIT_WORD && t != TYPE_REFINEMENT) continue;
    int32_t ignored;
    find_word_of(node_from(keep->data2), word::symbol(c), true, ignored);
  }
  Node ctx = node_from(keep->data2);
  set_values_length(ctx, word_count(ctx));
  return ctx;
}

// Makes a context with the same words as the one `value` refers to, and redirects `value` to it.
// The values are not copied from the source. `value` is written after several allocations, so it
// must lie where they do not move it.
Node clone_words(Cell* value, uint32_t kind) {
  Node source = node_from(value->data1);
  Cell source_cell = *cell_of(source);
  collector::Rooted keep_source(series::make_value(TYPE_BLOCK, source));
  uint32_t count = word_count(source);
  bool on_stack = (source_cell.header & flag_on_stack) != 0;
  Node ctx = make(count, on_stack, (source_cell.header & flag_maker) != 0, &source_cell, kind);
  Buffer* words = words_buffer(ctx);
  // The words must name the new context, or a lookup through them would lead back to the source.
  // Nothing in this loop allocates, so the new context need not be rooted before it.
  for (Cell* w = words->head_cell(); w < words->tail_cell(); ++w) w->data1 = node_index(ctx);
  collector::Rooted keep(series::make_value(TYPE_BLOCK, ctx));
  set_values_length(node_from(keep->data2), count);
  ctx = node_from(keep->data2);
  value->data1 = node_index(ctx);
  return ctx;
}

// Searches a word table and, when `ctx` is given, adds a missing word. A word already present
// gives its position both as the result and in index_out. A newly added one gives -1 and its
// position in index_out, so callers can tell the two apart. A failed search without `ctx` leaves
// index_out untouched.
int32_t add_word(Node table, Symbol symbol, bool case_insensitive, Node ctx, int32_t& index_out) {
  {
    hashtable::Record& r = hashtable::record(table);
    // Room is made before the probe, because a resize afterwards would invalidate the bucket
    // chosen for insertion. With r.n at 4, a size of 1 requests 3 and a size of 2 requests 5;
    // resize receives sixteen times the request.
    if (ctx != no_node && r.occupied >= r.upper) {
      uint32_t request = 2 * r.size < r.n ? r.n - 1 : r.n + 1;
      if (request > (1u << 23)) fire(err::internal_no_memory);
      hashtable::resize(table, 16 * request);
    }
  }
  hashtable::Record& r = hashtable::record(table);
  Symbol canonical = symbol::resolve(symbol);
  Symbol key = case_insensitive ? canonical : symbol;
  Buffer* words = memory::buffer_of(r.block);
  uint32_t count = words->used() / sizeof(Cell);
  int64_t insert_at;
  // The hash uses the canonical symbol even for a case-sensitive search, since that is how words
  // were entered. Keys outside the word list are rejected before the list is read.
  int64_t found = hashtable::probe(r, hashing::mix32(symbol_index(canonical)), [&](uint32_t b) {
    int32_t k = hashtable::bucket::keys_of(r)[b];
    if (k < 0 || static_cast<uint32_t>(k) >= count) return false;
    Symbol s = word::symbol(words->head_cell()[k]);
    // The same spelling matches either way: only another spelling needs its canonical id.
    return s == symbol || (case_insensitive && symbol::resolve(s) == key);
  }, insert_at);
  if (found >= 0) {
    index_out = hashtable::bucket::keys_of(r)[found];
    return index_out;
  }
  if (ctx == no_node) return -1;
  if (insert_at < 0) fire(err::internal_no_memory);
  // `count` was taken before the append, so it is the new word's position: in a list of three
  // words the new one gets 3, both in its own index and in the bucket.
  Node list = r.block;
  *memory::alloc_tail_cell(memory::buffer_of(list)) = word::make_value(TYPE_WORD, ctx, symbol, static_cast<int32_t>(count));
  hashtable::take_bucket(table, static_cast<uint32_t>(insert_at), static_cast<int32_t>(count));
  index_out = static_cast<int32_t>(count);
  return -1;
}

int32_t find_word(Node ctx, Symbol symbol, bool case_insensitive) {
  int32_t ignored;
  return add_word(table_of(ctx), symbol, case_insensitive, no_node, ignored);
}

int32_t find_word_of(Node ctx, Symbol symbol, bool case_insensitive, int32_t& index_out) {
  return add_word(table_of(ctx), symbol, case_insensitive, ctx, index_out);
}

// Answers a slot index whether the word was there or not. A new word gets an unset value at once,
// so its position is also its slot.
int32_t index_or_add(Node ctx, const Cell& word) {
  Symbol symbol = word::symbol(word);
  int32_t added;
  int32_t found = find_word_of(ctx, symbol, true, added);
  if (found >= 0) return slot_index(ctx, found);
  append_value(ctx, cell::unset());
  return added;
}

uint32_t word_count(Node ctx) { return words_buffer(ctx)->used() / sizeof(Cell); }

Cell* value_at(Node ctx, uint32_t index) {
  Node values = values_node(ctx);
  if (values == no_node || values_on_stack(ctx)) return nullptr;
  Buffer* b = memory::buffer_of(values);
  return index < b->used() / sizeof(Cell) ? b->head_cell() + index : nullptr;
}

// A context with its values on the stack has no block to address, so the search moves to the
// global context. A missing word gives index -1, which as an unsigned number lies beyond the
// block, and value_at answers null.
Cell* value_slot(Symbol symbol, Node ctx) {
  if (values_on_stack(ctx)) ctx = global_node;
  return value_at(ctx, static_cast<uint32_t>(slot_index(ctx, find_word(ctx, symbol, true))));
}

Cell* global_slot(Symbol symbol) { return value_slot(symbol, global_node); }

// Searches for the exact spelling, so a new case variant gets a word of its own; the index in that
// word may still name the slot of an earlier variant. The value is copied because adding the word
// can allocate.
void set_global(Symbol symbol, const Cell& value) {
  Cell v = value;
  int32_t index = slot_index(global_node, find_word(global_node, symbol, false));
  if (index < 0) index = static_cast<int32_t>(add_global(symbol)->data3);
  if (Cell* slot = value_at(global_node, static_cast<uint32_t>(index))) *slot = v;
}

Cell* add_global(Symbol symbol) {
  Cell* w = add_symbol(symbol, false, true);
  // When words are kept in the root block, the answer is the address of the copy there rather than
  // of the word in the global list.
  if (runtime::keep_in_root && !root::contains(w)) return root::append(*w);
  return w;
}

Cell* add_symbol(Symbol symbol, bool case_insensitive, bool spelling) {
  int32_t added;
  int32_t found = find_word_of(global_node, symbol, case_insensitive, added);
  if (found < 0) {
    if (symbol::alias_of(symbol) > 0) {
      // Case variants of a global word share the first one's slot.
      int32_t first = slot_index(global_node, find_word(global_node, symbol, true));
      if (first >= 0) word_at(global_node, static_cast<uint32_t>(added))->data3 = static_cast<uint32_t>(first);
    }
    // A variant gets a cell too, although its index names another slot. If the word at position 7
    // shares slot 3, cell 7 still exists, and the next word has both position and slot 8.
    append_value(global_node, cell::unset());
    return word_at(global_node, static_cast<uint32_t>(added));
  }
  Cell* w = word_at(global_node, static_cast<uint32_t>(found));
  // The listed word keeps its own spelling; the caller gets a copy in the root block with the
  // requested spelling and the same slot.
  if (case_insensitive && spelling && word::symbol(*w) != symbol) {
    Cell copy = *w;
    word::set_symbol(copy, symbol);
    return root::append(copy);
  }
  return w;
}

void put_in(Node ctx, const Cell& word, const Cell& value) {
  Cell v = value;
  // The index is settled before the slot's address is taken, because adding a word may move the
  // values block. Without a slot, as in a function context with no frame, nothing is written.
  int32_t index = index_or_add(ctx, word);
  if (Cell* slot = slot_of(ctx, index)) *slot = v;
}

// Answers null and changes nothing when the word exists in any case variant. With values on the
// stack a missing word is still added, but the answer is null as there is no block.
Cell* add_value_if_absent(Node ctx, const Cell& word, const Cell& value) {
  Cell v = value;
  int32_t added;
  if (find_word_of(ctx, word::symbol(word), true, added) >= 0) return nullptr;
  append_value(ctx, v);
  return value_at(ctx, static_cast<uint32_t>(added));
}

Cell* get_value(Cell* word, Node ctx) {
  // Index -1 marks a word without a slot. The self word uses it on purpose and yields the owner
  // cell of its context; another word with -1 has no value.
  if (static_cast<int32_t>(word->data3) == -1) {
    if (word::symbol(*word) == self_symbol() && word->data1) return owner_cell(node_from(word->data1));
    fire(err::script_no_value, {*word});
  }
  if (!values_reference(ctx)) fire(err::script_not_in_context, {*word});
  Cell* slot = slot_of(ctx, static_cast<int32_t>(word->data3));
  if (!slot) fire(err::script_not_in_context, {*word});
  return slot;
}

void bind_cached(Cell* word, int32_t value) {
  _context::set_in(word, cell::integer(value), node_from(word->data1), false);
}

// A word not found keeps its earlier binding, so a block can be bound to several contexts in turn.
int32_t bind_word(Node ctx, Cell* word) {
  int32_t index = slot_index(ctx, find_word(ctx, word::symbol(*word), true));
  if (index >= 0) {
    word->data1 = node_index(ctx);
    word->data3 = static_cast<uint32_t>(index);
  }
  return index;
}

// Binds words in place from the block's position onward and descends into nested blocks and paths.
// A series already being walked is left at once, before anything is pushed, so each pop matches
// its own push and a block that contains itself ends the recursion.
Cell* bind_block(Cell* block, Node ctx, bool self) {
  Node n = node_from(block->data2);
  if (cycles::find(n)) return block;
  cycles::push(n);
  // Binding only looks words up: nothing here allocates, so addresses inside the block stay valid.
  collector::NoCollectionScope no_collection;
  Buffer* b = memory::buffer_of(n);
  for (Cell* c = b->head_cell() + block->data1; c < b->tail_cell(); ++c) {
    uint32_t t = type_of(*c);
    if (self && t == TYPE_WORD && word::symbol(*c) == self_symbol()) {
      c->data1 = node_index(ctx);
      c->data3 = static_cast<uint32_t>(-1);
    } else if (word_kind_type(t)) {
      bind_word(ctx, c);
    } else if (block_kind(t)) {
      bind_block(c, ctx, self);
    }
  }
  cycles::pop();
  return block;
}

// Adds the set-words at the top level of the spec, from its position on, and tells whether the
// word list grew. With `a` known, [a: 1 b: 2] adds `b` and answers true; [a: 1] answers false.
bool collect_set_words(Node ctx, const Cell& spec) {
  collector::Rooted block(spec);
  collector::Rooted keep(series::make_value(TYPE_BLOCK, ctx));
  uint32_t before = word_count(ctx);
  for (uint32_t i = block->data1;; ++i) {
    Buffer* b = memory::buffer_of(node_from(block->data2));
    if (i >= b->used() / sizeof(Cell)) break;
    Cell c = b->head_cell()[i];
    if (type_of(c) == TYPE_SET_WORD) index_or_add(node_from(keep->data2), c);
  }
  return word_count(node_from(keep->data2)) > before;
}

void init() { datatype::register_type(TYPE_CONTEXT, 0, "context!", ActionRow{}); }

}  // namespace kiv::context

namespace kiv::_context {

Cell* set_in(Cell* word, const Cell& value, Node ctx, bool fire) {
  using namespace context;
  Cell v = value;
  if (static_cast<int32_t>(word->data3) == -1) {
    // The exact spelling is tried first; failing that, any case variant is accepted, and the word
    // is added if there is none. The index is stored in the word, so the next access skips the
    // search.
    int32_t index = slot_index(ctx, find_word(ctx, word::symbol(*word), false));
    if (index < 0) index = index_or_add(ctx, *word);
    word->data3 = static_cast<uint32_t>(index);
  }
  if (!values_reference(ctx)) kiv::fire(err::script_not_defined, {*word});
  auto index = static_cast<int32_t>(word->data3);
  Cell* slot = slot_of(ctx, index);
  if (!slot) kiv::fire(err::script_not_defined, {*word});
  if (values_on_stack(ctx) || kind_of(ctx) != kind_object) {
    *slot = v;
    return slot;
  }
  // The mark goes on the word in the context's list, not on the caller's cell. For an object the
  // slot index equals the word's position.
  if (Cell* w = word_at(ctx, static_cast<uint32_t>(index))) w->header |= word_changed;
  Cell owner = *owner_cell(ctx);
  if (!fire || type_of(owner) != TYPE_OBJECT || owner.data3 == 0 || !hooks().fire_on_change) {
    *slot = v;
    return slot;
  }
  // The handler receives cell addresses, so the owner, the old value and the new one are put on
  // the stack, which does not move. The old value is saved before the slot is overwritten, and the
  // handler runs with the new value already in place.
  Cell* saved_top = stack::top;
  Cell* old = stack::push(*slot);
  *slot = v;
  Cell* owner_on_stack = stack::push(owner);
  Cell* new_on_stack = stack::push(v);
  hooks().fire_on_change(owner_on_stack, word, old, new_on_stack);
  stack::top = saved_top;
  // The handler may have allocated: the slot is read again.
  return slot_of(ctx, index);
}

}  // namespace kiv::_context
