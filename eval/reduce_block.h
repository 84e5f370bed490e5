#pragma once
// reduce's reduction of a block into a new block, in line both for the native and for the evaluator's road of
// a `reduce [...]` statement, which runs it inside the call's frame without going through the native's entry.

#include <emmintrin.h>

#include <algorithm>
#include <cstdint>

#include "core/cell.h"
#include "core/cell_access.h"
#include "core/cells.h"
#include "core/memory.h"
#include "core/stack.h"
#include "eval/interpreter.h"

namespace kiv::natives {

// The values wait on the value stack and the block is made at the first flush: exactly sized when the code
// gives at most one batch (`reduce [a b]` makes a 2-cell block), else with room for one value per code cell,
// which no reduction exceeds. Nothing can reach the block before reduce returns, so its late birth is unseen.
// `*code` is a block cell that stays put; the new block is written to `*result` at the end. `in_room`: the
// caller asked for room for two more cells and three more frames first, so no overflow check is left to make,
// pushed the block's cell (unset) and marked the body frame over it itself, and pops that frame with its own.
// `lifted`: interp::eval_lifted_values, or a caller's copy of it in line.
template <bool in_room = false, typename Lifted = decltype(&interp::eval_lifted_values)>
[[gnu::always_inline]] inline void reduce_to_new_block(const Cell* code, Cell* result,
                                                      Lifted lifted_values = &interp::eval_lifted_values) {
  constexpr uint32_t batch = 64;
  // The code's bounds, read once before anything is pushed: nothing changes the code until an expression runs.
  uint32_t end = cells::tail_of(*code);
  uint32_t pos = std::min(series::head_index(*code), end);
  const uint32_t room = end - pos;
  Cell* block;
  if constexpr (in_room) {
    block = stack::top - 1;
  } else {
    block = stack::push(cell::unset());
    stack::mark_native(interp::body_word());
  }
  Cell* held = stack::top;
  auto flush = [&](bool last) {
    uint32_t n = static_cast<uint32_t>(stack::top - held);
    if (type_of(*block) != TYPE_BLOCK) {
      // The new block has room for them all: they are copied in without asking for room.
      const uint32_t capacity = last ? n : room;
      const Cell made = series::make_value(TYPE_BLOCK, memory::alloc_cells_copied(capacity ? capacity : 1, held, n));
      // One 16-byte store: the cell is read back whole at once, which a load cannot take from the smaller stores
      // a cell built field by field is written with (it waits for them to reach the cache). Made at the last
      // flush, nothing else can reach it before reduce returns: it goes to the result at once.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(last ? result : block),
                       _mm_set_epi32(static_cast<int>(made.data3), static_cast<int>(made.data2),
                                     static_cast<int>(made.data1), static_cast<int>(made.header)));
    } else if (n) {
      std::memcpy(memory::alloc_tail_bytes(series::buffer(*block), n * sizeof(Cell)), held, n * sizeof(Cell));
    }
    stack::top = held;
  };
  // Untraced, each expression runs in the frame above, lifted over the values held, in place of an anonymous
  // frame of its own, as a conditional's branch does (eval/natives_control.cpp): the lift counts as
  // that frame wherever frames are counted and each expression's base is where that frame's would be. A
  // tracer started by an expression sends the rest to eval_single.
  if (pos < end && !interp::tracing()) {
    stack::Lift lifted(stack::top_frame(), in_room);
    while (pos < end && !interp::tracing()) {
      pos = lifted_values(*code, pos, end, held, batch);
      if (stack::top - held == batch) flush(false);
    }
    lifted.ended();
  }
  while (pos < end) {
    pos = interp::eval_single(*code, pos, end, interp::Delivery::push);
    set_new_line(stack::top[-1], false);
    if (stack::top - held == batch) flush(false);
    uint32_t now = cells::tail_of(*code);
    if (now < end) end = now;  // the code may have shrunk while it ran
  }
  const bool made_before = type_of(*block) == TYPE_BLOCK;
  flush(true);
  if constexpr (!in_room) stack::unwind();
  if (made_before) *result = *block;  // in room: the caller pops the body frame with its own
}

}  // namespace kiv::natives
