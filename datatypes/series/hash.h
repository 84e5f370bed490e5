#pragma once
// hash!: a block whose cells are also held in a hash index, so that find, select and put find a value in
// constant expected time. It behaves as a block in every respect but speed and its mold.
//
// Invariants:
// - A hash! value is a block cell whose extra word holds the node of its index (a hash table of kind 0 over
//   the block's cells, which refers to cells by their position from the buffer's first cell).
// - Every cell of the block is indexed, keys and values alike. Every action that moves, adds or removes
//   cells keeps the index true through the upkeep operations below; a value whose extra word is 0 has no
//   index, and then the upkeep does nothing and searches scan the cells.
// - Index operations may allocate (growth, rebuilds): buffers are read again after each of them.

#include <cstdint>

#include "core/assert.h"
#include "core/cell.h"
#include "core/datatype.h"
#include "core/cell_access.h"

namespace kiv::hash {

// --- Index upkeep, called by the shared series and block actions ------------------------------------

// The node of the index (0 when the value has none), kept in the cell's extra word.
inline Node index_node(const Cell& h) {
  KIV_ASSERT(type_of(h) == TYPE_HASH);
  return node_from(series::extra(h));
}
inline void set_index_node(Cell& h, Node table) {
  KIV_ASSERT(type_of(h) == TYPE_HASH);
  series::set_extra(h, node_index(table));
}
inline bool indexed(const Cell& h) { return type_of(h) == TYPE_HASH && index_node(h) != no_node; }
// Puts the cell at `index` (from the buffer's first cell) into the index; answers true when that made the
// index rebuild itself from the whole block, so the caller puts no further cells.
bool put(const Cell& h, uint32_t index);
// Takes the cell at `index` out of the index.
void remove_key(const Cell& h, uint32_t index);
void clear_range(const Cell& h, uint32_t first, uint32_t count);
// The `count` cells from `first` have moved by `delta` positions (with delta < 0, the cells just before
// `first` were removed). Answers false when the run is too long to adjust: the caller rebuilds instead.
bool shift(const Cell& h, int32_t delta, uint32_t first, uint32_t count);
void rebuild(const Cell& h);
// The index side of moving a run inside the block (`target` is where the run's first cell lands when it
// moves back, the cell its last cell lands on when it moves forward).
void move_run(const Cell& h, uint32_t target, uint32_t first, uint32_t count);
// Re-indexes every cell from `first` on (after sort and trim reordered them).
void reindex_from(const Cell& h, uint32_t first);
// Makes `value` (a block of any kind) a hash! with a new index over its cells, sized for `size` cells.
void index_new(Cell* value, uint32_t size);
// The cell index that the index finds for `key` under comparison `op` among the candidates of find (see
// block_search.cpp), or -1. Only for indexed values.
int64_t lookup(const Cell& h, Cell* key, int32_t head, int32_t skip, int32_t op, bool reverse, bool last);

// --- Actions of hash! --------------------------------------------------------------------------------

Cell* make(Cell* result, Cell* spec, uint32_t type);
Cell* to(Cell* result, Cell* spec, uint32_t type);
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* part, int32_t limit, int32_t indent);
Cell* copy(Cell* value, Cell* result, const CopyRefinements& how);
Cell* sort(Cell* series, const SortRefinements& how);
Cell* trim(Cell* series, bool head, bool tail, bool auto_, bool lines, bool all, Cell* with);

// Registers hash! (type 36, parent block!).
void init();

}  // namespace kiv::hash
