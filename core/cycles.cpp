/*
 * Tracks the series that nested walks are inside of, on one fixed stack shared by all walkers. A
 * walker asks find or detect before it enters a series, pushes the node, and pops it on leaving.
 * Two small output helpers, for indentation and for repeating a byte pattern, sit beside the
 * guard.
 */
#include "core/cycles.h"

#include <cstring>

#include "core/cell_access.h"
#include "core/collector.h"
#include "core/error.h"
#include "core/text_buffer.h"
#include "runtime/heap.h"

namespace kiv::cycles {

namespace {
Node* base = nullptr;
Node* top = nullptr;
Node* end = nullptr;

void ensure() {
  if (base) return;
  base = top = sys::allocate_array<Node>(capacity);
  end = base + capacity;
}
}  // namespace

void init() { ensure(); }

void push(Node node) {
  ensure();
  *top++ = node;
  // The check follows the write, so the last entry is filled but never kept. The stack is emptied
  // before the error is raised, so that later walks do not meet stale entries.
  if (top == end) {
    reset();
    fire(err::internal_too_deep);
  }
}

void pop() {
  if (top > base) --top;
}

// Popping more than is there empties the stack: with 3 entries, pop_n(5) ends at the base.
void pop_n(uint32_t n) { top = static_cast<uint32_t>(top - base) < n ? base : top - n; }

void reset() {
  ensure();
  top = base;
}

bool find(Node node) {
  for (Node* p = base; p < top; ++p)
    if (*p == node) return true;
  return false;
}

uint32_t depth() { return static_cast<uint32_t>(top - base); }

void mark() {
  for (Node* p = base; p < top; ++p)
    if (*p != no_node) collector::mark_node(*p);
}

namespace {

// The text written in place of a series already being walked; null for values that are never walked.
const char* marker_of(uint32_t type, bool mold) {
  switch (type) {
    case TYPE_BLOCK: case TYPE_HASH: return mold ? "[...]" : "...";
    case TYPE_PAREN: return mold ? "(...)" : "...";
    case TYPE_MAP: return mold ? "#[...]" : "...";
    case TYPE_OBJECT: return mold ? "make object! [...]" : "...";
    case TYPE_PATH: case TYPE_LIT_PATH: case TYPE_SET_PATH: case TYPE_GET_PATH: return "...";
    default: return nullptr;
  }
}

}  // namespace

bool detect(const Cell* value, Cell* buffer, int32_t& part, bool mold) {
  const char* marker = marker_of(type_of(*value), mold);
  if (!marker) return false;
  Node node = type_of(*value) == TYPE_OBJECT ? object::context(*value) : series::node(*value);
  if (!find(node)) return false;
  std::string_view text(marker);
  text_buffer::append_ascii(buffer, text);
  // The molded block marker "[...]" lowers `part` by 5, the formed "..." by 3.
  part -= static_cast<int32_t>(text.size());
  return true;
}

}  // namespace kiv::cycles

namespace kiv::mold {

int32_t indent(Cell* buffer, int32_t n, int32_t part) {
  for (int32_t i = 0; i < n; ++i) text_buffer::append_ascii(buffer, "    ");
  return n > 0 ? part - 4 * n : part;
}

}  // namespace kiv::mold

namespace kiv::memory {

uint8_t* fill_pattern(uint8_t* destination, int32_t size, int32_t count) {
  if (size <= 0 || count <= 0) return destination;
  size_t total = static_cast<size_t>(size) * static_cast<size_t>(count);
  size_t done = static_cast<size_t>(size);
  // Each copy doubles the filled area without overlapping it. A size of 3 and a count of 5 fill 3,
  // 6, then 12 bytes, and the last copy adds the remaining 3.
  while (total - done >= done) {
    std::memcpy(destination + done, destination, done);
    done *= 2;
  }
  if (total > done) std::memcpy(destination + done, destination, total - done);
  return destination + total;
}

}  // namespace kiv::memory
