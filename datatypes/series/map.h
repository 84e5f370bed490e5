#pragma once
// map! (type id 40, no parent): key/value entries in the order their keys were first added, indexed by a
// hash table of kind 1 (core/hashtable.h).
//
// Invariants:
// - Cell: {header, 0, node of the entry block, node of the hash table}. The entry block holds each entry as
//   two cells, key then value, from the buffer's first cell; new entries are appended at the tail.
// - A removed entry keeps its cells; its value cell's header is 0. Every walk skips such pairs; storing under
//   the key again fills the pair, so the entry comes back at its first position. Only clear empties the block.
// - The table's size field counts the live entries; it is what length? answers.
// - Keys are stored in a fixed form: word kinds as set-word!, text and binary kinds as a copy of their own.
//   Lookups fold case unless asked not to; the hash of a key is always taken folded.
// - Operations that answer a Cell* of an entry answer an address inside the entry block, valid until the next
//   allocation.

#include <cstdint>

#include "core/assert.h"
#include "core/cell.h"
#include "core/cell_access.h"
#include "core/datatype.h"

namespace kiv::map {

// Lookup codes of the generic comparison.
enum Lookup : int32_t { lookup_equal = 0, lookup_strict = 2, lookup_same = 9 };

// --- the cell's words -------------------------------------------------------------------------------------

// The node of the hash table over the entries, kept in the cell's extra word.
inline Node table_node(const Cell& m) {
  KIV_ASSERT(type_of(m) == TYPE_MAP);
  return node_from(series::extra(m));
}
inline void set_table_node(Cell& m, Node table) {
  KIV_ASSERT(type_of(m) == TYPE_MAP);
  series::set_extra(m, node_index(table));
}

// --- workers ----------------------------------------------------------------------------------------------

// Makes `cell` a map: over `block` (a block cell, which the map takes as its entry block; repeated keys are
// merged, the later value winning) or, when it is null or none, over a new block with room for `size` cells.
// `cell` must stay put.
Cell* make_at(Cell* cell, const Cell* block, uint32_t size);
// Whether a datatype may be a key.
bool valid_key_q(uint32_t type);
// Refuses a key of another type (script invalid-path with the context value and the key's datatype), turns
// a word kind into set-word!, replaces a text or binary key by its copy. `key` must stay put.
void check_key(Cell* key, const Cell& context);
// Adds the pairs of a block (extend); the map and the block must stay put.
Cell* extend(Cell* map, Cell* block, bool case_);
// One step of foreach over a map: sets the loop words from the entry at the cursor (a cell over the entry
// block whose head index moves past removed pairs); false when no entry is left.
bool assign_words(Cell* words, Cell* cursor, uint32_t word_count);
// Writes the live entries (see mold and form); answers the limit left.
int32_t serialize_pairs(Cell* map, Cell* buffer, bool only, bool all, bool flat, Cell* part, int32_t limit,
                        bool indent_pairs, int32_t indent, bool mold);
// 0 when the two maps hold the same live entries under the comparison code, else non-zero.
int32_t compare_entries(Cell* map1, Cell* map2, int32_t op);
Cell* push(const Cell& map);

// Live entries.
uint32_t count(const Cell& map);
// The stored key cell equal to `key` under `code`, or null (removed entries included).
Cell* find_key(const Cell& map, const Cell& key, int32_t code);
inline bool removed_q(const Cell* key_cell) { return key_cell[1].header == 0; }

// --- actions ------------------------------------------------------------------------------------------

Cell* make(Cell* proto, Cell* spec, uint32_t type);
Cell* to(Cell* proto, Cell* spec, uint32_t type);
Cell* reflect(Cell* map, Symbol field_symbol);
int32_t form(Cell* map, Cell* buffer, Cell* part, int32_t limit);
int32_t mold(Cell* map, Cell* buffer, bool only, bool all, bool flat, Cell* part, int32_t limit, int32_t indent);
// A read when `value` is null, a write otherwise (`path` is the error context of an invalid key).
Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell* container, Cell* previous, int32_t index,
                bool case_, bool get, bool tail, bool notify);
int32_t compare(Cell* value1, Cell* value2, int32_t op);
Cell* clear(Cell* map);
Cell* copy(Cell* map, Cell* result, const CopyRefinements& how);
Cell* find(Cell* map, Cell* key, const FindRefinements& how);
int32_t length_q(Cell* map);
Cell* put(Cell* map, Cell* key, Cell* value, bool case_);
Cell* remove(Cell* map, Cell* part, Cell* key);
Cell* select(Cell* map, Cell* key, const FindRefinements& how);

// Registers map! (start-up, after vector!) and installs the hash table's key check.
void init();

}  // namespace kiv::map
