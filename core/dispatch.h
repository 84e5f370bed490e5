#pragma once
// Generic action dispatch: applies one of the 62 generic actions to any value through its type's row (one
// read of the row per call). Datatypes call these direct forms on the values they hold (a block forms its
// items, a map compares its keys); the interpreter's action! entries (eval/actions.h) call them too.

#include <cstdint>

#include "core/cell.h"
#include "core/datatype.h"

namespace kiv::actions {

// Raises the error for a type that lacks the action.
[[noreturn]] void unsupported(uint32_t type, uint32_t slot);

// The type's implementation of an action, or the error for a type that lacks it.
template <typename Fn>
Fn impl(Cell* value, uint32_t slot) {
  void* e = datatype::entry(type_of(*value), slot);
  if (!e) unsupported(type_of(*value), slot);
  return reinterpret_cast<Fn>(e);
}

// Direct forms.
Cell* make_direct(Cell* proto, Cell* spec);
Cell* to_direct(Cell* proto, Cell* spec);
Cell* random_direct(Cell* value, bool seed, bool secure, bool only);
Cell* reflect_direct(Cell* value, Symbol field_symbol);
// Appends the form/mold of `value` to the string `buffer`; answers the limit left (negative when cut).
int32_t form_direct(Cell* value, Cell* buffer, bool part, int32_t limit);
int32_t mold_direct(Cell* value, Cell* buffer, bool only, bool all, bool flat, bool part, int32_t limit, int32_t indent);
int32_t compare_direct(Cell* value1, Cell* value2, int32_t op);
// Whether the relation named by `op` holds; ordering incomparable values raises invalid-compare.
bool compare(Cell* value1, Cell* value2, int32_t op);
Cell* copy_direct(Cell* value, Cell* result, const CopyRefinements& how);
Cell* find_direct(Cell* series, Cell* value, const FindRefinements& how);
Cell* select_direct(Cell* series, Cell* value, const FindRefinements& how);
Cell* pick_direct(Cell* series, int32_t index, Cell* index_cell);
Cell* poke_direct(Cell* series, int32_t index, Cell* value, Cell* index_cell);
Cell* append_direct(Cell* series, Cell* value, const InsertRefinements& how);
Cell* insert_direct(Cell* series, Cell* value, const InsertRefinements& how);
Cell* change_direct(Cell* series, Cell* value, const InsertRefinements& how);
int32_t length_direct(Cell* value);
Cell* remove_direct(Cell* series, Cell* part, Cell* key);
Cell* clear_direct(Cell* series);
Cell* put_direct(Cell* series, Cell* key, Cell* value, bool case_);
Cell* eval_path_direct(Cell* parent, Cell* element, Cell* value, Cell* path, Cell* container, Cell* previous,
                       int32_t index, bool case_, bool get, bool tail, bool notify);

}  // namespace kiv::actions
