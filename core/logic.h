#pragma once
// unset!, none! and logic!, the global cells that stand for them, and the truth rule.
//
// Invariants:
// - only none! and logic! false are false; every other value (0, empty series, unset! when not checked)
//   is true;
// - a logic! cell is {header, boolean (1 true, 0 false), -, -};
// - the four global cells are set up by the inits and answered wherever a constant result is wanted:
//   callers copy them, never write through them.

#include <cstdint>

#include "core/assert.h"
#include "core/cell.h"
#include "core/datatype.h"

namespace kiv {

extern Cell unset_value;
extern Cell none_value;
extern Cell true_value;
extern Cell false_value;

namespace unset {
void init();
Cell* set_result();
Cell* append_new(Cell* block);
Cell* push();
Cell* make(Cell* proto, Cell* spec, uint32_t type);
int32_t form(Cell* value, Cell* buffer, Cell* part, int32_t limit);
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* part, int32_t limit, int32_t indent);
int32_t compare(Cell* value, Cell* other, int32_t op);
}  // namespace unset

namespace none {
void init();
Cell* set_result();
Cell* append_new(Cell* block);
Cell* push();
Cell* make(Cell* proto, Cell* spec, uint32_t type);
int32_t form(Cell* value, Cell* buffer, Cell* part, int32_t limit);
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* part, int32_t limit, int32_t indent);
int32_t compare(Cell* value, Cell* other, int32_t op);
// Series actions on none answer none; length? answers -1, which the action turns into none.
Cell* clear(Cell* value);
Cell* find(Cell* series, Cell* value, const FindRefinements& how);
Cell* remove(Cell* series, Cell* part, Cell* key);
Cell* select(Cell* series, Cell* value, const FindRefinements& how);
Cell* take(Cell* series, Cell* part, bool deep, bool last);
int32_t length_q(Cell* value);
}  // namespace none

namespace logic {
void init();
inline Cell make_value(bool b) { return cell::logic(b); }
inline bool value(const Cell& c) {
  KIV_ASSERT(type_of(c) == TYPE_LOGIC);
  return c.data1 != 0;
}
// Sets the result slot (the cell at the current arguments base) to the boolean; answers it.
Cell* box(bool b);
Cell* append_new(Cell* block, bool b);
Cell* push(bool b);

// The truth rule on one cell.
inline bool truthy(const Cell& c) { return !(type_of(c) == TYPE_NONE || (type_of(c) == TYPE_LOGIC && c.data1 == 0)); }
// With check_unset, an unset! value raises script no-value naming `word` (when given).
bool true_q(const Cell* value, bool check_unset, const Cell* word);
// The last value of the current frame, or its result slot when the frame has pushed nothing.
bool top_true_q();
bool top_false_q();
// The result slot; an unset! raises script no-return.
bool result_true_q();
// The result slot; an unset! counts as true.
bool result_false_q();
bool get(const Cell* value);

Cell* make(Cell* proto, Cell* spec, uint32_t type);
Cell* to(Cell* proto, Cell* spec, uint32_t type);
int32_t form(Cell* value, Cell* buffer, Cell* part, int32_t limit);
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* part, int32_t limit, int32_t indent);
int32_t compare(Cell* value, Cell* other, int32_t op);
Cell* random(Cell* value, bool seed, bool secure, bool only);
Cell* complement(Cell* value);
// Operate on the value at the arguments base and the one after it; the result is the first.
Cell* and_();
Cell* or_();
Cell* xor_();
}  // namespace logic

}  // namespace kiv
