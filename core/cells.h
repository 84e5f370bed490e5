#pragma once
// Small block accessors for natives, callables and the datatypes: reading cells by node and index and
// building new blocks cell by cell.
//
// Rules: a Cell* answered here is valid until the next allocation; callers keep the block value (not an
// address into its buffer) across anything that allocates. Appends root the value before they allocate,
// so a value that lies in the block being appended to, or that nothing else holds, is safe.

#include <cstdint>
#include <cstring>

#include "core/cell.h"
#include "core/cell_access.h"
#include "core/collector.h"
#include "core/memory.h"
#include "core/symbol.h"

namespace kiv::cells {

// Cells in the buffer, from its first cell.
inline uint32_t tail_of(const Cell& block) { return series::buffer(block)->used() / sizeof(Cell); }
// The head index clipped to the tail.
inline uint32_t head_of(const Cell& block) {
  uint32_t t = tail_of(block);
  uint32_t head = series::head_index(block);
  return head < t ? head : t;
}
inline Cell* at(const Cell& block, uint32_t index) { return series::buffer(block)->head_cell() + index; }
inline Cell get(const Cell& block, uint32_t index) { return *at(block, index); }

inline bool callable_type(uint32_t t) {
  return t == TYPE_NATIVE || t == TYPE_ACTION || t == TYPE_FUNCTION || t == TYPE_ROUTINE || t == TYPE_OP;
}
// Same word, letter case aside.
inline bool same_symbol(Symbol a, Symbol b) { return a == b || symbol::resolve(a) == symbol::resolve(b); }

// A new empty block with room for `capacity` cells (a new buffer's tail is 0).
inline Cell make_block(uint32_t capacity, uint32_t type = TYPE_BLOCK) {
  return series::make_value(type, memory::alloc_cells(capacity ? capacity : 1));
}

// Appends a copy of `value` at the tail of the buffer of `*block` (a cell that stays put). The value is
// kept rooted while the block grows.
inline void append(const Cell* block, const Cell& value) {
  collector::Rooted v(value);
  Cell* slot = memory::alloc_tail_cell(series::buffer(*block));
  *slot = *v;
}

// A new block holding the cells of `*source` (a cell that stays put) from its clipped head: a shallow copy
// at index 0.
inline Cell copy_from_head(const Cell* source, uint32_t type = TYPE_BLOCK) {
  uint32_t n = tail_of(*source) - head_of(*source);
  Cell result = make_block(n, type);
  memory::Buffer* b = series::buffer(result);
  if (n) std::memcpy(b->head_cell(), at(*source, head_of(*source)), n * sizeof(Cell));
  b->tail = n * sizeof(Cell);
  return result;
}

}  // namespace kiv::cells
