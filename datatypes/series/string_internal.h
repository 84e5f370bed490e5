#pragma once
// Helpers shared by the string modules (string*.cpp). A seam marked "Seam:" reaches a module that is not
// written yet (vector!) and is replaced by a call to it once it exists.

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/case_folding.h"
#include "core/cell.h"
#include "core/cell_access.h"
#include "core/dispatch.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/ownership.h"
#include "datatypes/series/string.h"

namespace kiv::string::detail {

// ---- Simple value cells -------------------------------------------------------------------------------------

inline Cell char_cell(uint32_t cp) { return Cell{TYPE_CHAR, 0, cp, 0}; }
inline Cell datatype_cell(uint32_t type) { return Cell{TYPE_DATATYPE, type, 0, 0}; }
inline Cell float_cell(double d, uint32_t type = TYPE_FLOAT) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof d);
  return Cell{type, 0, static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32)};
}
// A new binary! holding a copy of the bytes (error arguments).
Cell binary_value(const uint8_t* bytes, uint32_t n);

[[noreturn]] void raise_no_memory();
// Checks a size in bytes before it narrows to a buffer size.
uint32_t checked_bytes(uint64_t units, uint32_t unit);

// The units of a vector! are items; its cell's fourth word holds the item type.
bool vector_float_items(const Cell& series);
// The element at a unit index (from the offset) as a value: a char! of text, an integer! of a binary!, the
// item of a vector!.
Cell item_value(const Cell& series, uint32_t index);

// ---- Ranges -------------------------------------------------------------------------------------------------

// The head index clipped to the tail (the cell is not changed).
uint32_t head_index(const Cell& s);
// A /part argument as a unit count: an integer!, or the distance to a position in the same series. Anything
// else raises script invalid-refine-arg naming part.
int64_t part_count(const Cell& series, const Cell& part);
// A refinement argument that must be an integer! (else invalid-refine-arg naming the refinement).
int32_t integer_argument(const Cell& value, const char* refinement);

// A snapshot of text: code points and the unit they need in the target.
struct Text {
  std::vector<uint32_t> cps;
  uint32_t unit = 1;
};
// The code points of a text kind from its head, at most `part` when 0 <= part.
Text snapshot(const Cell& s, int64_t part);

// Puts the buffer of `fresh_node` (made by `alloc_series`) under `node`, in place of the node's current
// buffer, which stays readable under `fresh_node` until the next collection (then it is garbage).
[[nodiscard]] Buffer* adopt_buffer(Node node, Node fresh_node);

// Repeats the `n` bytes at `at` so that `count` copies follow one another.
void fill_pattern(uint8_t* at, uint32_t n, uint32_t count);

// Case-insensitive text operations compare upper-cased code points.
// ASCII, by far the most common text, folds without the table lookup (the table maps it the same way).
inline uint32_t fold_upper(uint32_t cp) {
  if (cp < 0x80) return cp >= 'a' && cp <= 'z' ? cp - 32 : cp;
  return case_folding::change_char(cp, true);
}

using actions::form_direct;
using actions::mold_direct;


// Reports a change of the series to its owner (core/ownership); answers whether a handler ran. Nothing is
// reported for a series without an owner.
bool report(const Cell& series, ownership::Report action, const Cell* value, int32_t index, int32_t count);
inline bool owned_q(const Cell& series) { return (series::buffer(series)->flags & memory::flag_owned) != 0; }

// The refinement word named in an error (part, skip, compare, with).
Cell name_word(const char* spelling);

// The spelling of a symbol! record (its string cache, or its UTF-8 name when the cache is not built yet), or
// of a word, as a string at index 0.
Cell symbol_string(const Cell& symbol);
Cell word_string(const Cell& word);

// The call of the user comparator of sort: the function value with two arguments; answers its result. The
// interpreter makes the call; tests put a function of their own in its place.
using CallFunction2 = Cell (*)(Cell* function, Cell* a, Cell* b);
extern CallFunction2 call_function2;  // the interpreter's, installed by function! (eval sits above)

}  // namespace kiv::string::detail
