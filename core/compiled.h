#pragma once
// Support of compiled code: the small operations that compiled library code calls instead of the
// interpreter (argument type checks, word and field stores with the unset! rules, run-time refinements,
// switch tables, loading a value from text, checked conversions). Each raises the errors the interpreter
// raises in the same situation.
//
// Invariants: a typeset's bits start at its second 32-bit word; id t is bit 0x80 >> (t & 7) of byte t >> 3.
// Argument positions are cells from `stack::arguments()` upward.

#include <cstdint>

#include "core/cell.h"

namespace kiv::check {
Cell* arg_type(const Cell& typeset, uint32_t argument, Cell* value);
// A negative offset (refinement absent) is skipped.
Cell* arg_type_at(int32_t offset, const Cell& typeset, uint32_t argument);
Cell* optional_arg_type(const Cell& refinement, const Cell& typeset, uint32_t argument, Cell* value);
Cell* arg_set(uint32_t argument, Cell* value);
}  // namespace kiv::check

namespace kiv::word {
void set_checked(Cell* word);
void set_result(Cell* word);
Cell* get_checked(Cell* word);
void set_local(Node ctx, uint32_t index);
Cell* get_local(Node ctx, uint32_t index);
}  // namespace kiv::word

namespace kiv::object {
// Stores the last value into a field (unset! allowed) without on-change*.
void set_field(Node ctx, uint32_t index);
}  // namespace kiv::object

namespace kiv::function {
// `index`: the refinement's cell, counted from `stack::arguments()`.
void set_refinement(const Cell& deciding, uint32_t index, uint32_t count);
}  // namespace kiv::function

namespace kiv::switch_ {
Cell* find_case(bool push, bool skip_to_block);
}  // namespace kiv::switch_

namespace kiv::load {
// The first value loaded from the whole text (in `destination`'s new block), none when the lexer left part
// of it, unset! (in `destination`) when it holds no value.
Cell* value_from_text(const Cell& string, Cell* destination);
}  // namespace kiv::load

namespace kiv::form {
// Forms `value` into a new string! pushed on the data stack, cut to `part` units when part > 0.
Cell* into_new_string(Cell* value, int32_t part);
}  // namespace kiv::form

namespace kiv::float_ {
int32_t to_integer_checked(const Cell& value);
}  // namespace kiv::float_

namespace kiv::compiled {

// What this module needs from the lexer and the evaluator.
struct Hooks {
  // lexer/scan-string-input: loads the whole string into `block`; answers the code points consumed.
  uint32_t (*scan_string_input)(const Cell& string, Cell* block) = nullptr;
  // error/function-name: the word of argument n in the spec of the function being called.
  Cell (*argument_word)(uint32_t n) = nullptr;
};
Hooks& hooks();

}  // namespace kiv::compiled
