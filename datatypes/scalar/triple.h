#pragma once
// triple! (type id 31, no parent): three signed 32-bit integers with a text form and nothing else.
//
// Invariants: Cell {header, a, b, c}. Nothing in the language makes a triple! (the value codecs refuse the
// type); form and mold both write "make triple! [a b c]".

#include <cstdint>

#include "core/assert.h"
#include "core/cell.h"

namespace kiv::triple {

inline constexpr Cell make_value(int32_t a, int32_t b, int32_t c) {
  return Cell{TYPE_TRIPLE, static_cast<uint32_t>(a), static_cast<uint32_t>(b), static_cast<uint32_t>(c)};
}
// Component 0, 1 or 2.
inline int32_t component(const Cell& t, int i) {
  KIV_ASSERT(type_of(t) == TYPE_TRIPLE && i >= 0 && i < 3);
  return static_cast<int32_t>(i == 0 ? t.data1 : i == 1 ? t.data2 : t.data3);
}

int32_t form(Cell* value, Cell* buffer, Cell* part, int32_t limit);
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* part, int32_t limit, int32_t indent);

// Registers triple! (start-up).
void init();

}  // namespace kiv::triple
