#pragma once
// The 62 generic actions: their stack entries, what action! values call. The direct forms that apply an
// action to any value are core's (core/dispatch.h); an entry reads its frame and calls one.
//
// A stack entry reads its arguments from the current frame and its refinements from the refinement list:
// -1 when a refinement is absent, else the cell index (from the arguments base) of its first argument.
// It normalises /part and /dup, calls the type's implementation and stores the result over argument 0.

#include <cstdint>

#include "core/cell.h"
#include "core/datatype.h"
#include "core/dispatch.h"

namespace kiv::actions {

using Entry = void (*)(const int32_t* refinements);

// Number of refinements in each action's spec, by slot.
int32_t refinement_count(uint32_t slot);
// Read in line: every call of an action by a word looks its entry up here.
extern Entry entries[action::slot_count + 1];
inline Entry entry(uint32_t slot) { return slot <= action::slot_count ? entries[slot] : nullptr; }
void init();

// The index argument of pick and poke: integer! its value, char! its code point, logic! 1 or 2, else 0.
int32_t get_index_arg(const Cell* index);

}  // namespace kiv::actions
