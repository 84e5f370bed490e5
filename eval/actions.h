#pragma once
// The 62 generic actions: their stack entries (what action! values call) and their direct forms (what
// runtime code calls to apply an action to any value). Dispatch is one read of the per-type row.
//
// A stack entry reads its arguments from the current frame and its refinements from the refinement list:
// -1 when a refinement is absent, else the cell index (from the arguments base) of its first argument.
// It normalises /part and /dup, calls the type's implementation and stores the result over argument 0.

#include <cstdint>

#include "core/cell.h"
#include "core/datatype.h"

namespace kiv::actions {

using Entry = void (*)(const int32_t* refinements);

// Number of refinements in each action's spec, by slot.
int32_t refinement_count(uint32_t slot);
Entry entry(uint32_t slot);
void init();

// Raises the error for a type that lacks the action.
[[noreturn]] void unsupported(uint32_t type, uint32_t slot);

// Direct forms.
Cell* make_direct(Cell* proto, Cell* spec);
Cell* to_direct(Cell* proto, Cell* spec);
Cell* random_direct(Cell* value, bool seed, bool secure, bool only);
Cell* reflect_direct(Cell* value, uint32_t field_symbol);
// Appends the form/mold of `value` to the string `buffer`; answers the limit left (negative when cut).
int32_t form_direct(Cell* value, Cell* buffer, bool part, int32_t limit);
int32_t mold_direct(Cell* value, Cell* buffer, bool only, bool all, bool flat, bool part, int32_t limit, int32_t indent);
int32_t compare_direct(Cell* value1, Cell* value2, int32_t op);
// Whether the relation named by `op` holds; ordering incomparable values raises invalid-compare.
bool compare(Cell* value1, Cell* value2, int32_t op);
Cell* copy_direct(Cell* value, Cell* result, Cell* part, bool deep, Cell* types);
Cell* find_direct(Cell* series, Cell* value, Cell* part, bool only, bool case_, bool same, bool any, Cell* with,
                  Cell* skip, bool last, bool reverse, bool tail, bool match);
Cell* select_direct(Cell* series, Cell* value, Cell* part, bool only, bool case_, bool same, bool any, Cell* with,
                    Cell* skip, bool last, bool reverse);
Cell* pick_direct(Cell* series, int32_t index, Cell* index_cell);
Cell* poke_direct(Cell* series, int32_t index, Cell* value, Cell* index_cell);
Cell* append_direct(Cell* series, Cell* value, int32_t part, bool only, int32_t dup);
Cell* insert_direct(Cell* series, Cell* value, int32_t part, bool only, int32_t dup);
Cell* change_direct(Cell* series, Cell* value, int32_t part, bool only, int32_t dup);
int32_t length_direct(Cell* value);
Cell* remove_direct(Cell* series, Cell* part, Cell* key);
Cell* clear_direct(Cell* series);
Cell* put_direct(Cell* series, Cell* key, Cell* value, bool case_);
Cell* eval_path_direct(Cell* parent, Cell* element, Cell* value, Cell* path, Cell* container, Cell* previous,
                       int32_t index, bool case_, bool get, bool tail, bool notify);

// The index argument of pick and poke: integer! its value, char! its code point, logic! 1 or 2, else 0.
int32_t get_index_arg(const Cell* index);

}  // namespace kiv::actions
