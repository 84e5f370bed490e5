/*
 * Hands out numbered cells from one growable table, threading the free cells into a list through
 * their own integer values. init must run before alloc, since it creates the table and registers
 * it as a root.
 */
#include "core/face_slots.h"

#include "core/collector.h"
#include "core/memory.h"

namespace kiv::face_slots {

namespace {

Node table = no_node;
uint32_t slots = 0;
int32_t free_head = -1;

Cell* cells() { return memory::buffer_of(table)->head_cell(); }

Cell free_cell(int32_t next) { return cell::integer(next); }

}  // namespace

void init() {
  if (table != no_node) return;
  slots = initial_capacity;
  table = memory::alloc_cells(slots);
  collector::add_root_node(&table);
  init_free_list(0);
}

void init_free_list(uint32_t first) {
  Cell* c = cells();
  // With 100 slots and first 0, cell 0 points to 1 and cell 99 holds -1.
  for (uint32_t i = first; i < slots; ++i) c[i] = free_cell(i + 1 < slots ? static_cast<int32_t>(i + 1) : -1);
  free_head = first < slots ? static_cast<int32_t>(first) : -1;
  memory::Buffer* b = memory::buffer_of(table);
  b->tail = b->offset + slots * sizeof(Cell);
}

uint32_t alloc(const Cell& value) {
  // Copied first, as value may refer to a cell of this table, which growing can move.
  Cell v = value;
  if (free_head == -1) {
    uint32_t old = slots;
    (void)memory::expand_series_copy(memory::buffer_of(table), static_cast<size_t>(old) * 2 * sizeof(Cell));
    slots = old * 2;
    // Growing from 100 to 200 links only cells 100 to 199, so slot 101 is given out next.
    init_free_list(old);
  }
  auto index = static_cast<uint32_t>(free_head);
  Cell* c = cells() + index;
  free_head = static_cast<int32_t>(c->data2);
  *c = v;
  return index + 1;
}

Cell* cell(uint32_t slot) { return slot >= 1 && slot <= slots ? cells() + (slot - 1) : nullptr; }

void free(uint32_t slot) {
  if (slot == 0 || slot > slots) return;
  cells()[slot - 1] = free_cell(free_head);
  free_head = static_cast<int32_t>(slot - 1);
}

uint32_t capacity() { return slots; }

}  // namespace kiv::face_slots
