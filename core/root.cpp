/*
 * Keeps one block of fixed capacity whose node is registered with the collector as its root. The
 * buffer never moves or grows, so cell pointers answered by `append` stay valid; `init` must run
 * before the rest.
 */
#include "core/root.h"

#include "core/cell_access.h"
#include "core/collector.h"
#include "core/error.h"
#include "core/memory.h"

namespace kiv::root {

namespace {

Cell root_cell{TYPE_UNSET, 0, 0, 0};

memory::Buffer* buffer() { return memory::buffer_of(node_from(root_cell.data2)); }

}  // namespace

void init() {
  if (root_cell.data2) return;
  Node n = memory::alloc_fixed_series(capacity, sizeof(Cell));
  root_cell = series::make_value(TYPE_BLOCK, n);
  collector::set_root_node(&root_cell.data2);
}

Node node() { return node_from(root_cell.data2); }
Cell* cell() { return &root_cell; }
uint32_t length() { return buffer()->used() / sizeof(Cell); }

Cell* append(const Cell& value) {
  memory::Buffer* b = buffer();
  // A full block raises an error, since expanding it would abandon the buffer those pointers lead
  // into.
  if (b->tail + sizeof(Cell) > b->size) fire(err::internal_no_memory);
  Cell* c = b->tail_cell();
  *c = value;
  b->tail += sizeof(Cell);
  return c;
}

Cell* make_block_in(uint32_t size) {
  // The slot holds a valid none before `alloc_cells`, which may start a collection.
  Cell* c = append(cell::none());
  Node n = memory::alloc_cells(size);
  *c = series::make_value(TYPE_BLOCK, n);
  return c;
}

bool contains(const Cell* c) {
  memory::Buffer* b = buffer();
  return c >= b->head_cell() && c < b->tail_cell();
}

}  // namespace kiv::root
