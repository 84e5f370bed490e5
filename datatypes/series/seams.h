#pragma once
// Services of neighbouring modules that the series code calls: generic action dispatch, ownership reports,
// symbols, refinement words, the lexer, comparator calls and the like.
//
// Each one forwards to its module; the lexer and the interpreter sit above the series, so their services
// (scanning text, calling a function!) go through hooks that those modules install when they start. The few
// whose module does not exist yet raise internal not-done. Series code reaches these services only
// through this header, so wiring a module in touches one file.
//
// Cells passed in must stay put across the call (value stack or rooted): most of these may allocate.

#include <cstddef>
#include <cstdint>

#include "core/cell.h"
#include "core/datatype.h"
#include "core/ownership.h"

namespace kiv::seams {

// --- Simple values ---------------------------------------------------------------------------------

// The shared none! cell that actions answer when they find nothing.
Cell* none_cell();

// --- Typesets of the environment -----------------------------------------------------------------

inline bool any_list(uint32_t t) { return any_list_type(t); }
inline bool any_path(uint32_t t) { return any_path_type(t); }
inline bool any_block(uint32_t t) { return any_block_type(t); }
inline bool any_string(uint32_t t) { return any_string_type(t); }
inline bool any_word(uint32_t t) { return t >= TYPE_WORD && t <= TYPE_GET_WORD; }
inline bool any_number(uint32_t t) { return t == TYPE_INTEGER || t == TYPE_FLOAT || t == TYPE_PERCENT; }
// Every kind of series value (the ones deep copies descend into).
inline bool any_series(uint32_t t) {
  return any_block(t) || any_string(t) || t == TYPE_BINARY || t == TYPE_VECTOR || t == TYPE_IMAGE;
}
bool typeset_has(const Cell& typeset, uint32_t type);

// --- Generic actions (the evaluator's dispatch, eval/actions.h) ------------------------------------
// Series code passes the /part argument cell along; the direct forms only want to know whether it is given.

// The raw answer of value 1's compare implementation: -1, 0, 1, or -2 when not comparable.
int32_t compare_direct(Cell* a, Cell* b, int32_t op);
// Whether the relation named by `op` holds; -2 is "unequal" under the equality codes and raises script
// invalid-compare under the order codes.
bool compare(Cell* a, Cell* b, int32_t op);
int32_t form_direct(Cell* value, Cell* buffer, Cell* part, int32_t limit);
int32_t mold_direct(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* part, int32_t limit, int32_t indent);
// Copies through the value's own copy implementation (value and result may be the same cell).
Cell* copy_direct(Cell* value, Cell* result, const CopyRefinements& how);
Cell* find_direct(Cell* series, Cell* value, const FindRefinements& how);

// Comparison codes.
enum Op : int32_t {
  op_equal = 0, op_not_equal = 1, op_strict_equal = 2, op_lesser = 3, op_lesser_equal = 4, op_greater = 5,
  op_greater_equal = 6, op_sort = 7, op_case_sort = 8, op_same = 9, op_equal_10 = 10, op_equal_11 = 11,
  op_find = 12,
};

// --- Ownership ------------------------------------------------------------------------------------

// The action words that modifications report, before and after their change.
using ownership::Report;
// Whether the series' buffer carries the owned mark.
bool owned_q(const Cell& series);
// Reports a change of an owned series to its owner (nothing for a series without an owner). `value` may be
// null. The owner's handler runs Kiv code: buffers may move and the series may change meanwhile.
void report(Cell* series, Report action, const Cell* value, int32_t index, int32_t count);
// The owner object of an owned series, or none.
Cell owner_of(const Cell& series);
void unbind(Cell* series);
void bind_object(Cell* series, Cell* owner, Cell* word);

// --- Symbols and words ----------------------------------------------------------------------------

// The canonical symbol of a symbol id (case variants share it).
Symbol canonical(Symbol symbol);
bool is_owned_word(const Cell& word);
bool is_owned_symbol(Symbol symbol);
enum class Refinement { part, skip, compare };
// A refinement! value naming /part, /skip or /compare, for error arguments.
Cell refinement(Refinement r);
// An unbound word! value with that spelling, for error arguments.
Cell word(const char* spelling);

// --- Conversions owned by other datatypes ---------------------------------------------------------

// Scans text into a new block in `result` (the lexer).
void scan_text(Cell* text, Cell* result);
// The body block of an object! or map!, or the items of a vector!, as a new block! in `result`.
void body_block(Cell* value, Cell* result);
// The datatypes of a typeset as a new block in `result` (room for 4 cells at least).
void typeset_to_block(Cell* typeset, Cell* result);

// --- Randomness ------------------------------------------------------------------------------------

uint32_t murmur3(const uint8_t* data, size_t length);

// --- Calling a function! from runtime code --------------------------------------------------------

// Runs a two-argument function! value (its refinements not given) through the interpreter and answers its
// result. A hook, when installed, takes the call over (tests stand in for functions with it).
using Call2 = Cell (*)(const Cell& function, const Cell& arg1, const Cell& arg2);
extern Call2 call2_hook;
// The interpreter's call, which function! installs when it registers (the evaluator sits above the series).
extern Call2 interpreter_call2;
Cell call2(const Cell& function, const Cell& arg1, const Cell& arg2);

}  // namespace kiv::seams
