#pragma once
// percent! (type id 38, child of float!): a fraction written times 100 with a "%" sign (50% holds 0.5).
//
// Invariants:
// - Cell: float!'s layout, the fraction as a double; every action but form and mold is float!'s, which
//   keeps the percent! type of a percent! left operand.
// - The text is the fraction times 100.0 in float/to-text's percent kind, so 0.5% molds as "0.5%" and loads
//   back to the same fraction.

#include <cstdint>

#include "core/cell.h"

namespace kiv::percent {

// --- values ---------------------------------------------------------------------------------------

double get(const Cell* c);
// Makes the cell a percent! holding the fraction, keeping its other header bits.
Cell* make_in(Cell* c, double fraction);
// The same from the double's two 32-bit halves (compiled literals and the value decoder).
Cell* make_in_bits(Cell* c, uint32_t high, uint32_t low);
Cell* push(double fraction);
// Argument 0 of the current frame becomes the percent!.
Cell* set_result(double fraction);
// A new percent! at the tail of a block value (the block cell must stay put: on the stack or rooted).
Cell* append_new(Cell* block, double fraction);

// --- actions --------------------------------------------------------------------------------------

int32_t form(Cell* value, Cell* buffer, Cell* part, int32_t limit);
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* part, int32_t limit, int32_t indent);

// Registers percent! (start-up, after float!).
void init();

}  // namespace kiv::percent
