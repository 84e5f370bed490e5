#pragma once
// routine!: functions of the language whose body is C++ code taking plain machine values.
//
// Invariants:
// - A routine! cell is {29 | flags | argument count << 25, context node, spec node, more node}; header bit
//   15 marks the cells variant (the code receives the addresses of the argument cells and answers the
//   address of its result cell). The argument count is the number of word! values at the top level of
//   the spec.
// - The more block has 5 cells: {body or none!, argument cache, integer! routine-table index, op copy,
//   integer! return type (4 logic!, 11 integer!, 12 float!, -1 the code writes its own result)}.
// - Code is reached only through the routine table by index; index 0 is never used. Routines are made at
//   start-up only: `make routine!` is refused.

#include <cstdint>
#include <string_view>

#include "core/cell.h"

namespace kiv::routine {

// A parameter or result of routine code: a 32-bit integer (logic! passes 1 or 0), a double, or the
// address of a value cell.
union Value {
  int32_t integer;
  double number;
  Cell* cell;
};
using Code = Value (*)(const Value* params, uint32_t count);

enum : uint32_t { flag_cells = 0x8000, arity_shift = 25, arity_mask = 0x1Fu << 25, max_arguments = 31 };
enum ReturnType : int32_t { return_code = -1, return_logic = 4, return_integer = 11, return_float = 12 };

// The routine table: registering the same name again replaces its code and keeps its index.
int32_t register_code(std::string_view name, Code code);
// The index of a name, or 0.
int32_t find_code(std::string_view name);
// The code at an index, or null.
Code code_of(int32_t index);

// Makes a routine! on top of the value stack; answers its context.
Node create(const Cell& spec, const Cell& body, int32_t code_index, int32_t return_type, bool cells);
uint32_t count_arguments(const Cell& spec);
inline uint32_t arity(const Cell& routine) { return (routine.header & arity_mask) >> arity_shift; }

// Actions (reflect is function!'s).
int32_t form(Cell* value, Cell* buffer, Cell* part, int32_t limit);
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* part, int32_t limit, int32_t indent);

// Registers routine! (type 29, parent function!).
void init();

}  // namespace kiv::routine

namespace kiv::interp {
// Runs a routine whose arguments lie at the current arguments base.
void call_routine(const Cell& routine);
}  // namespace kiv::interp
