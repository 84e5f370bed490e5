#pragma once
// The parse dialect: matches an input series (any-block, any-string or binary) against a block of rules.
//
// Invariants:
// - The engine walks the rules in one loop over a fixed set of states; nesting of rule blocks, iterations and
//   commands lives on two global block stacks (input levels and rule entries), never on the machine stack.
//   The collector sees both stacks.
// - A parse works above the entries that were in use when it began (a parse started from a paren, the trace
//   callback or a change handler leaves the outer parse's entries intact) and cuts both stacks back to where
//   it began when it ends, normally or by any throw.
// - Positions are node and index, read again after anything that may run code or allocate; every index is
//   clamped to the input's current tail before it is used, since the rules may change the input.

#include <cstdint>

#include "core/cell.h"

namespace kiv::parse {

// Makes the two stacks and registers them with the collector (start-up).
void init();

// Runs `rules` over `input` (cells that stay put). `case_mode` is 0 (case-insensitive) or 2; `limit` an
// absolute input index that ends the input early, or -1; `callback` a function! to trace with, or null.
// Answers logic! (whether the input matched) or the block of an outermost collect.
Cell process(const Cell* input, const Cell* rules, int32_t case_mode, int64_t limit, const Cell* callback);

// Cells in use on the rule stack and the input stack (for tests).
uint32_t rule_stack_depth();
uint32_t input_stack_depth();

}  // namespace kiv::parse
