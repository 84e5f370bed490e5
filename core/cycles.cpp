#include "core/cycles.h"

#include <cstring>

#include "core/collector.h"
#include "core/error.h"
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
  if (top == end) {
    reset();
    fire_internal("too-deep");
  }
}

void pop() {
  if (top > base) --top;
}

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
    if (*p) collector::mark_node(*p);
}

}  // namespace kiv::cycles
