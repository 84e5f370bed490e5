#pragma once
// native!, action! and op!: the built-in functions, the generic actions and infix operators.
//
// native! and action! cells are {header, entry index (native table index or action slot), spec node, more
// node}; the more block holds {spec context, argument cache (none until the first interpreted call)}. An op!
// is a copy of the callable it wraps with the source type in header bits 16-23 and its FastOp in bits 24-27.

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

// The operators the interpreter computes in place over two numbers: the boot's arithmetic actions and comparison
// natives, or copies of them. An op!'s is found when it is made and kept in its header: one made over an action or
// native whose spec takes fewer types has none, so its operands are checked as its call checks them.
enum FastOp : uint8_t { fast_none, fast_add, fast_subtract, fast_multiply, fast_divide, fast_power, fast_equal,
                        fast_not_equal, fast_lesser, fast_greater, fast_lesser_equal, fast_greater_equal };
constexpr uint32_t op_fast_shift = 24;
constexpr uint32_t op_fast_mask = 0xFu << op_fast_shift;
// The FastOp of an op!.
inline FastOp fast_op(const Cell& op) { return static_cast<FastOp>((op.header & op_fast_mask) >> op_fast_shift); }
// Whether a spec can make an operator: exactly two arguments, the left one evaluated.
bool op_spec_q(Node spec);

void init();

}  // namespace kiv::callable
