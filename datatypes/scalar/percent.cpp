/*
 * Handles percent! as a float! cell with a different type tag, where the stored number is the
 * fraction itself. Each constructor ends in make_in, and only the text conversion multiplies by
 * 100.
 */
#include "datatypes/scalar/percent.h"

#include <bit>

#include "core/cell_access.h"
#include "core/datatype.h"
#include "core/memory.h"
#include "core/stack.h"
#include "datatypes/scalar/float.h"
#include "datatypes/scalar/float_text.h"
#include "datatypes/series/string.h"

namespace kiv::percent {

// --- values ---------------------------------------------------------------------------------------

double get(const Cell* c) { return float_::get(c); }

Cell* make_in(Cell* c, double fraction) { return float_::make_at(c, fraction, TYPE_PERCENT); }

Cell* make_in_bits(Cell* c, uint32_t high, uint32_t low) {
  // The halves are joined as raw bits with no numeric conversion: high 0x3FE00000 and low 0 give
  // 0.5.
  return make_in(c, std::bit_cast<double>(static_cast<uint64_t>(high) << 32 | low));
}

Cell* push(double fraction) { return make_in(stack::push_slot(), fraction); }

Cell* set_result(double fraction) { return make_in(stack::arguments(), fraction); }

Cell* append_new(Cell* block, double fraction) {
  return make_in(memory::alloc_tail_cell(series::buffer(*block)), fraction);
}

// --- actions --------------------------------------------------------------------------------------

int32_t form(Cell* value, Cell* buffer, Cell*, int32_t limit) {
  // The scaling exists only in this temporary, so a stored 0.5 is written from 50.0 and the cell
  // keeps 0.5.
  float_::FloatText text = float_::to_text(get(value) * 100.0, float_::TextKind::percent);
  string::append_ascii(buffer, text.view());
  return limit - text.length;
}

int32_t mold(Cell* value, Cell* buffer, bool, bool, bool, Cell* part, int32_t limit, int32_t) {
  return form(value, buffer, part, limit);
}

void init() {
  // Starting from a row of inherited entries, only the two text actions are replaced.
  ActionRow row = datatype::inheriting_row();
  row.form = form;
  row.mold = mold;
  datatype::register_type(TYPE_PERCENT, TYPE_FLOAT, "percent!", row);
}

}  // namespace kiv::percent
