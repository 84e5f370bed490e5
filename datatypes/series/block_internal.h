#pragma once
// Helpers shared by the block! sources (block.cpp, block_search.cpp, block_sort.cpp, block_setops.cpp,
// path.cpp, hash.cpp). Not for other modules.

#include <cstdint>
#include <exception>

#include "core/cell.h"
#include "core/cell_access.h"
#include "core/cycles.h"
#include "core/memory.h"
#include "core/stack.h"
#include "datatypes/series/series.h"

namespace kiv::block::detail {

inline memory::Buffer* buffer_of(const Cell& b) { return series::buffer(b); }
// Cells from the buffer's first cell to its tail.
inline int64_t whole_of(const memory::Buffer* b) { return static_cast<int64_t>(b->used()) >> 4; }
inline int64_t whole_of(const Cell& b) { return whole_of(buffer_of(b)); }
inline Cell* first_cell(memory::Buffer* b) { return b->head_cell(); }
inline Cell* cell_at(const Cell& b, int64_t index) { return first_cell(buffer_of(b)) + index; }
// The head clipped into 0 .. whole length.
inline int64_t clipped_head(const Cell& b) {
  int64_t head = series::head_of(b);
  int64_t whole = whole_of(b);
  return head < 0 ? 0 : head > whole ? whole : head;
}
// Cells from the clipped head to the tail.
inline int64_t length_from_head(const Cell& b) { return whole_of(b) - clipped_head(b); }


// Drops the temporary values pushed (to keep them rooted) since the mark, when the scope ends normally. A
// throw leaves the stacks as its catcher arranged them, so the mark then does nothing.
class StackMark {
 public:
  StackMark() : top_(stack::top), exceptions_(std::uncaught_exceptions()) {}
  ~StackMark() {
    if (std::uncaught_exceptions() == exceptions_) stack::top = top_;
  }
  StackMark(const StackMark&) = delete;
  StackMark& operator=(const StackMark&) = delete;

 private:
  Cell* top_;
  int exceptions_;
};

// Makes sure the block's buffer has room for `cells` more cells: grows it with copy to `grow_to` bytes.
// Raises internal no-memory when the new size cannot be represented.
memory::Buffer* ensure_room(const Cell& block, uint64_t cells, bool exact, bool twice);

// Repeats the first `run` cells at `at` until `total` cells (a multiple of run) are filled.
void repeat_run(Cell* at, int64_t run, int64_t total);

// Compares the cell at index `i` of `block` with `value` under `op` (the relation of `compare`), keeping
// both on the data stack for the call.
bool equal_at(const Cell& block, int64_t i, Cell* value, int32_t op);

}  // namespace kiv::block::detail
