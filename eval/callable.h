#pragma once
// native!, action! and op!: the built-in functions, the generic actions and infix operators.
//
// native! and action! cells are {header, entry index (native table index or action slot), spec node, more
// node}; the more block holds {spec context, argument cache (none until the first interpreted call)}. An op!
// is a copy of the callable it wraps with the source type in header bits 16-23.

#include <cstdint>

#include "core/cell.h"

namespace kiv::callable {

// Makes a native! or action! value from a spec block and an index (what `make native! [spec index]` does).
Cell make_native(const Cell& spec, int32_t index, uint32_t type);
// Ends the boot: from now on a native! or action! made from a spec and an index must gather what the
// boot's one with that index gathers (the same arguments and refinements, types within its types).
void seal_entries();
// Whether a native! or action! is the boot's one for its entry, or a copy of it: it gathers its arguments with
// the boot's types (one made later may take fewer types).
bool boot_made_q(const Cell& callable);
// The boot's action! of each action slot (unset where it made none), kept and marked here.
extern Cell boot_actions[];
// boot_made_q for an action! whose slot the caller knows, in line: the boot's action of that slot has its spec.
inline bool boot_action_q(const Cell& action, uint32_t slot) {
  return type_of(boot_actions[slot]) == TYPE_ACTION && boot_actions[slot].data2 == action.data2;
}
// Makes an op! from a callable; raises invalid-type or bad-op-spec.
Cell make_op(const Cell& source);
// Whether a spec can make an operator: exactly two arguments, the left one evaluated.
bool op_spec_q(Node spec);

void init();

}  // namespace kiv::callable
