#pragma once
// The face slot table: a block of cells, marked as a root, through which native windows reach the face
// object they display by a 32-bit slot number.
//
// Invariants: every cell up to the capacity is in use as a cell; a free slot is an integer! cell whose
// value is the 0-based index of the next free slot (-1 ends the list); slot numbers given out are 1-based
// and 0 means none. The last freed slot is the first reused.

#include <cstdint>

#include "core/cell.h"

namespace kiv::face_slots {

constexpr uint32_t initial_capacity = 100;

void init();
void init_free_list(uint32_t first);
uint32_t alloc(const Cell& value);
// The slot's cell, or null for a number outside the table (valid until the next allocation).
Cell* cell(uint32_t slot);
void free(uint32_t slot);
uint32_t capacity();

}  // namespace kiv::face_slots
