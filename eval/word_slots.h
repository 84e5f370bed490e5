// Where a word's value lies, read in line by the evaluator's and the loops' hot roads.
#pragma once

#include <cstdint>

#include "core/cell.h"
#include "core/context.h"
#include "core/memory.h"
#include "core/stack.h"
#include "core/word.h"

namespace kiv::interp {

// The value slot at `index` of a context whose record is `record`: null when no values are there now.
[[gnu::always_inline]] inline Cell* slot_in_record(const Cell* record, uint32_t index) {
  uint32_t ref = context::record_values_reference(record);
  if (!ref) return nullptr;
  if (record->header & context::flag_on_stack) {
    uint32_t at = ref - 1 + index;
    return at < stack::data_cells ? stack::at_position(at) : nullptr;
  }
  memory::Buffer* values = memory::buffer_of(node_from(ref));
  // The slot's end compared with the tail in bytes: the cells held are not counted (a subtraction and a shift).
  const uint64_t at = uint64_t{values->offset} + uint64_t{index} * sizeof(Cell);
  if (at + sizeof(Cell) > values->tail) return nullptr;
  return reinterpret_cast<Cell*>(values->data() + at);
}

// word_set_slot in line, for the roads that store a word every round (a loop's word) or read an exit's word:
// the slot a set of the word stores into as it is, or null for a cell that is no word, a word with no values
// now, or an object's field (set through word::set, which reports the change).
[[gnu::always_inline]] inline Cell* word_set_slot_in_line(const Cell& w) {
  if (!word::any_word_type_q(type_of(w))) return nullptr;
  const Node ctx = word::context(w);
  const int32_t index = word::index(w);
  if (ctx == no_node || index < 0) return nullptr;
  const Cell* record = context::cell_of(ctx);
  if (!(record->header & context::flag_on_stack) &&
      ((record->header & context::kind_mask) >> context::kind_shift) == context::kind_object)
    return nullptr;
  return slot_in_record(record, static_cast<uint32_t>(index));
}

}  // namespace kiv::interp
