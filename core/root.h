#pragma once
// The root block: a fixed block whose cells keep their addresses for the life of the process.
//
// Invariants:
// - Its buffer lies on the system heap and is never expanded or moved, so a Cell* into it stays valid
//   across collections; global slots (words kept while `runtime::keep_in_root` is on, the symbol block,
//   refinements, literals) keep such addresses.
// - It is the first collector root. Appending past its capacity raises internal no-memory instead of
//   moving it.

#include <cstdint>

#include "core/cell.h"

namespace kiv::root {

constexpr uint32_t capacity = 9782;

// Makes the root block (once).
void init();
Node node();
// The static cell that holds the root block.
Cell* cell();
uint32_t length();
// A copy of `value` in a new cell at the tail.
Cell* append(const Cell& value);
// A new block of `size` cells held by a new cell at the tail (block/make-in).
Cell* make_block_in(uint32_t size);
bool contains(const Cell* c);

}  // namespace kiv::root
