#pragma once
// Contexts: ordered word lists with one value slot per word.
//
// A context is a series of two cells {context! cell, owner cell}; its node is what words, objects and
// functions refer to. The context! cell holds the node of its word table (data1) and its values reference
// (data2): the node of its values block, or, with flag 22 (function contexts), the data-stack position of
// the value of word 0 while a frame provides it.

#include <cstdint>

#include "core/cell.h"
#include "core/memory.h"

namespace kiv::context {

enum : uint32_t {
  flag_on_stack = 0x00400000,
  flag_maker = 0x01000000,
  flag_owns_series = 0x00010000,
  kind_shift = 11,
  kind_mask = 0x1800,
};

inline Cell* cell_of(Node ctx) { return memory::buffer_of(ctx)->head_cell(); }
inline uint32_t values_reference(Node ctx) { return cell_of(ctx)->data2; }
inline void set_values_reference(Node ctx, uint32_t ref) { cell_of(ctx)->data2 = ref; }
inline bool values_on_stack(Node ctx) { return (cell_of(ctx)->header & flag_on_stack) != 0; }

}  // namespace kiv::context
