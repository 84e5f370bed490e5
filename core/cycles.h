#pragma once
// The cycle guard: the series that recursive walks (form, mold, compare, copy) are inside of.
//
// A fixed stack of 1000 entries: the push that fills the last entry empties the stack and raises
// internal too-deep, so at most 999 series are entered at once. Code that raises from inside a walk
// empties it first.

#include <cstdint>

#include "core/cell.h"

namespace kiv::cycles {

constexpr uint32_t capacity = 1000;

void init();
void push(Node node);
void pop();
void pop_n(uint32_t n);
void reset();
bool find(Node node);
uint32_t depth();
// When the value's series is on the stack, appends the cycle marker to the string `buffer`, lowers
// `part` by its length and answers true.
bool detect(const Cell* value, Cell* buffer, int32_t& part, bool mold);
// Collector support: marks every entry.
void mark();

// Keeps the stack at its depth at construction on every way out of a scope (an error included), entering
// `node` first when one is given.
class Scope {
 public:
  Scope() : depth_(depth()) {}
  explicit Scope(Node node) : depth_(depth()) { cycles::push(node); }
  ~Scope() {
    if (depth() > depth_) pop_n(depth() - depth_);
  }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
  void push(Node node) { cycles::push(node); }

 private:
  uint32_t depth_;
};

}  // namespace kiv::cycles

namespace kiv::mold {
// Appends n indentation steps of four spaces to the string `buffer`; answers part - 4 * n.
int32_t indent(Cell* buffer, int32_t n, int32_t part);
}  // namespace kiv::mold

namespace kiv::memory {
// The first `size` bytes at `destination` hold a pattern: fills size * count bytes with copies of it (the
// copied block doubles at each step). Answers the address just past the filled area.
uint8_t* fill_pattern(uint8_t* destination, int32_t size, int32_t count);
}  // namespace kiv::memory
