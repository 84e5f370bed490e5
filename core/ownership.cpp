/*
 * Records which object owns a series and reports changes of that series to it. Binding walks a
 * value down through blocks and the fields of plain objects, flags the series not owned yet and
 * stores value, owner and field word in one table under the series' node; unbinding walks down
 * likewise and takes flag and record away. A change is looked up by node in the same table and
 * handed to a hook, which stays null until it is set. `init` must come first, as it makes the
 * table and registers its marking and sweeping with the collector.
 */
#include "core/ownership.h"

#include "core/cell_access.h"
#include "core/collector.h"
#include "core/context.h"
#include "core/cycles.h"
#include "core/hashtable.h"
#include "core/memory.h"
#include "core/words.h"

namespace kiv::ownership {

namespace {

Node table_node = no_node;
Hooks the_hooks;


void mark_table() { hashtable::mark(table_node); }

bool block_kind(uint32_t t) {
  return t == TYPE_BLOCK || t == TYPE_PAREN || t == TYPE_HASH || t == TYPE_PATH || t == TYPE_LIT_PATH ||
         t == TYPE_SET_PATH || t == TYPE_GET_PATH;
}

bool series_kind(uint32_t t) {
  return block_kind(t) || t == TYPE_STRING || t == TYPE_FILE || t == TYPE_URL || t == TYPE_TAG || t == TYPE_EMAIL ||
         t == TYPE_REF || t == TYPE_BINARY || t == TYPE_VECTOR || t == TYPE_IMAGE;
}

bool ownable(uint32_t t) { return series_kind(t) || t == TYPE_BITSET; }

// An image carries the flag in the value's own header, other kinds in the shared buffer: two
// values of one string always agree, two image values of one node may not. Outside images, data2
// must name a live node.
bool owned_q(const Cell& v) {
  if (type_of(v) == TYPE_IMAGE) return (v.header & image_owned) != 0;
  return (memory::buffer_of(node_from(v.data2))->flags & memory::flag_owned) != 0;
}

void set_owned(Cell* v, bool on) {
  if (type_of(*v) == TYPE_IMAGE) {
    v->header = on ? v->header | image_owned : v->header & ~image_owned;
    return;
  }
  memory::Buffer* b = memory::buffer_of(node_from(v->data2));
  b->flags = on ? b->flags | memory::flag_owned : b->flags & ~memory::flag_owned;
}

// `i` counts from the buffer's head, not from the start of its data; null past the last cell is
// what ends `for_each_cell`.
Cell* cell_of_block(Node n, uint32_t i) {
  memory::Buffer* b = memory::buffer_of(n);
  return i < b->used() / sizeof(Cell) ? b->head_cell() + i : nullptr;
}

// Calls fn(cell) for each cell of a block from `first`, reading the block again after every call.
template <typename Fn>
void for_each_cell(Node n, uint32_t first, Fn&& fn) {
  // Since the length is read again too, a block that shrinks during the walk ends it early and
  // cells appended meanwhile are visited.
  for (uint32_t i = first; Cell* c = cell_of_block(n, i); ++i) fn(c);
}

void bind_fields(const Cell& object, const Cell& owner, const Cell& word);

void bind_value(Cell* value, const Cell& owner_in, const Cell& word_in) {
  // Copied because the references may point into a series that an allocation further down moves;
  // the node ids inside the copies stay valid.
  Cell owner = owner_in;
  Cell word = word_in;
  uint32_t t = type_of(*value);
  if (t == TYPE_OBJECT) {
    Cell object = *value;
    bind_fields(object, owner, word);
    return;
  }
  if (!ownable(t) || !value->data2) return;
  if (!owned_q(*value)) {
    set_owned(value, true);
    // Taken after the flag is set, so that the recorded cell of an image carries it as well.
    Cell v = *value;
    Cell* cells = hashtable::put_key(table_node, v.data2);
    cells[0] = v;
    cells[1] = owner;
    cells[2] = word;
  }
  Cell v = *value;
  // A block that was already owned is still walked: it keeps its first owner, but cells added to
  // it since get records with the owner given here. Only a block on the current path stops the
  // descent, which ends the recursion when a block contains itself.
  if (!block_kind(t) || cycles::find(node_from(v.data2))) return;
  cycles::push(node_from(v.data2));
  // The walk starts at the value's own position: with the head index at 2 in a block of 5 cells,
  // cells 2, 3 and 4 are bound and the two before them are left alone.
  for_each_cell(series::node(v), series::head_index(v), [&](Cell* c) { bind_value(c, owner, word); });
  cycles::pop();
}

void bind_fields(const Cell& object, const Cell& owner, const Cell&) {
  Node ctx = node_from(object.data1);
  // An object that owns series itself is a boundary: its fields keep reporting to it, not to the
  // outer owner.
  if ((context::cell_of(ctx)->header & context::flag_owns_series) || cycles::find(ctx)) return;
  cycles::push(ctx);
  for (uint32_t i = 0; i < context::word_count(ctx); ++i) {
    Cell* value = context::value_at(ctx, i);
    if (!value) continue;
    // A field that leads back to the owner is skipped by comparing contexts, because the owner's
    // flag may not be set yet while its own fields are being bound.
    if (type_of(*value) == TYPE_OBJECT && value->data1 == owner.data1) continue;
    // A series inside a nested plain object is owned by the outer owner through the nested field's word.
    Cell field_word = *context::word_at(ctx, i);
    // Values are looked up by index, never kept from one turn to the next, since binding a field
    // may allocate and move them.
    bind_value(context::value_at(ctx, i), owner, field_word);
  }
  cycles::pop();
}

// Removes a record whoever its owner is. Objects that own series are left as they are, as in
// `bind_fields`.
void unbind_value(Cell* value) {
  uint32_t t = type_of(*value);
  if (t == TYPE_OBJECT) {
    Node ctx = node_from(value->data1);
    if ((context::cell_of(ctx)->header & context::flag_owns_series) || cycles::find(ctx)) return;
    cycles::push(ctx);
    for (uint32_t i = 0; i < context::word_count(ctx); ++i)
      if (Cell* v = context::value_at(ctx, i)) unbind_value(v);
    cycles::pop();
    return;
  }
  if (!ownable(t) || !value->data2) return;
  set_owned(value, false);
  Cell v = *value;
  // `cells` points into the table, so it is used up before anything else can move the table's
  // storage.
  Cell* cells = hashtable::get_key(table_node, v.data2);
  if (!cells) return;
  cells[0] = cells[1] = cells[2] = cell::unset();
  hashtable::remove_key(table_node, v.data2);
  // No cycle guard is needed for blocks: the record is already gone, so a block that contains
  // itself finds no entry the second time and returns above.
  if (block_kind(t)) for_each_cell(series::node(v), series::head_index(v), [](Cell* c) { unbind_value(c); });
}

}  // namespace

Hooks& hooks() { return the_hooks; }

void init() {
  if (table_node != no_node) return;
  table_node = hashtable::init(initial_size, nullptr, hashtable::kind_owner, 3);
  // `table_node` is a plain global, so this marker is what makes the collector see the table.
  collector::add_marker(mark_table);
  collector::hooks().sweep_owner_keys = sweep;
}

Node table() { return table_node; }

void bind(Cell* value, const Cell& owner, const Cell& word) { bind_value(value, owner, word); }

void bind_object(Cell* value, const Cell& owner, const Cell& word) {
  Cell o = owner;
  bind_value(value, o, word);
  // Set only after the walk: `bind_fields` returns at once for a flagged object, so setting it
  // earlier would leave the fields unbound when `value` is the owner itself.
  context::cell_of(node_from(o.data1))->header |= context::flag_owns_series;
}

void unbind(Cell* value) { unbind_value(value); }

void unbind_range(const Cell& block, uint32_t index, uint32_t count) {
  Node n = node_from(block.data2);
  for (uint32_t k = 0; k < count; ++k) {
    memory::Buffer* b = memory::buffer_of(n);
    uint32_t i = index + k;
    if (i >= b->used() / sizeof(Cell)) break;
    unbind_value(reinterpret_cast<Cell*>(b->data()) + i);
  }
}

// The answer points into the table's storage: copy the cell before anything that may allocate.
Cell* owner_q(Node key) {
  Cell* cells = hashtable::get_key(table_node, node_index(key));
  return cells ? cells + 1 : nullptr;
}

Cell* report_word(Report action) {
  const words::WordSlots& w = words::word_cells;
  switch (action) {
    case Report::append: return w.append;
    case Report::appended: return w.appended;
    case Report::insert: return words::globals.insert;
    case Report::inserted: return w.inserted;
    case Report::change: return w.change;
    case Report::changed: return w.changed;
    case Report::clear: return w.clear;
    case Report::cleared: return w.cleared;
    case Report::move: return w.move;
    case Report::moved: return w.moved;
    case Report::poke: return w.poke;
    case Report::poked: return w.poked;
    case Report::put: return w.put;
    case Report::put_ed: return w.put_ed;
    case Report::remove: return words::globals.remove;
    case Report::removed: return w.removed;
    case Report::reverse: return w.reverse;
    case Report::reversed: return w.reversed;
    case Report::sort: return w.sort;
    case Report::sorted: return w.sorted;
    case Report::swap: return w.swap;
    case Report::swaped: return w.swaped;
    case Report::take: return w.take;
    case Report::taken: return w.taken;
    case Report::trim: return w.trim;
    case Report::trimmed: return w.trimmed;
    case Report::random: return w.random;
    case Report::randomized: return w.randomized;
    case Report::set_path: return w.set_path;
    case Report::uppercase: return w.uppercase;
    case Report::lowercase: return w.lowercase;
  }
  return nullptr;
}

// Answers 0 without calling anything when the value has no node or no record, when the recorded
// owner is not an object or has data3 0, or when no hook is set.
int32_t check(const Cell& value, Report report, const Cell* new_value, int32_t index, int32_t count) {
  const Cell* action = report_word(report);
  if (!action) return 0;
  uint32_t t = type_of(value);
  Node key = t == TYPE_OBJECT ? object::context(value) : ownable(t) ? series::node(value) : no_node;
  if (key == no_node) return 0;
  Cell* cells = hashtable::get_key(table_node, node_index(key));
  if (!cells) return 0;
  if (type_of(cells[1]) != TYPE_OBJECT || cells[1].data3 == 0 || !the_hooks.fire_on_deep_change) return 0;
  // The handler runs language code: everything it receives lives in roots.
  collector::Rooted owner(cells[1]);
  collector::Rooted word(cells[2]);
  collector::Rooted target(value);
  collector::Rooted act(*action);
  // The root needs some cell, so none stands in for a missing value; the hook still gets null then
  // and can tell it from a real none.
  collector::Rooted added(new_value ? *new_value : cell::none());
  the_hooks.fire_on_deep_change(owner.get(), word.get(), target.get(), act.get(), new_value ? added.get() : nullptr,
                                index, count);
  return 1;
}

void sweep() { hashtable::sweep_keys(table_node); }

}  // namespace kiv::ownership
