#pragma once
// series!: the abstract parent of every series datatype, holding the navigation and modification actions
// that all series share whatever their unit (1, 2 or 4 bytes for text and binaries, the item size for
// vectors, 16 bytes for the cells of blocks). No value ever carries its type id (42).
//
// Invariants:
// - A series value is {header, head index (signed, in units from the buffer's first unit), node, extra}; the
//   extra word is the item type of a vector!, the index node of a hash!, and 0 for the other kinds in
//   values that these actions make.
// - A head index may lie past the tail (the series was shortened through another value); each operation
//   says whether it clips it. Lengths are counted in units; unit sizes are powers of two.
// - Every modification reports itself to the series' owner before and after the change (seams::report);
//   the owner's handler may run Kiv code, so positions are read again after a report.
// - Nothing is changed before the argument checks have passed.

#include <cstdint>

#include "core/cell.h"
#include "core/cell_access.h"
#include "core/datatype.h"
#include "core/memory.h"

namespace kiv::series {

// --- Layout helpers ---------------------------------------------------------------------------------

inline int32_t head_of(const Cell& s) { return static_cast<int32_t>(head_index(s)); }
inline void set_head(Cell& s, int64_t head) { set_head_index(s, static_cast<uint32_t>(static_cast<int32_t>(head))); }
// log2 of the unit: the highest set bit of the flags' unit bits (inline: scans of text ask it at every call).
inline uint32_t unit_shift(const memory::Buffer* b) {
  uint32_t unit = b->flags & memory::flag_unit_mask;
  return unit ? 31u - static_cast<uint32_t>(__builtin_clz(unit)) : 0u;
}
inline uint32_t unit_of(const memory::Buffer* b) { return 1u << unit_shift(b); }
// Address of unit `index` counted from the buffer's first unit.
inline uint8_t* unit_at(memory::Buffer* b, int64_t index) {
  return b->head() + (static_cast<size_t>(index) << unit_shift(b));
}
// Whether two values are positions in the same series (same type and node).
inline bool same_series(const Cell& a, const Cell& b) { return type_of(a) == type_of(b) && node(a) == node(b); }

// --- Support operations -----------------------------------------------------------------------------

bool at_tail_q(const Cell& s);
// Moves the head by n unless that passes the tail; answers whether the (new) head is at or past the tail.
bool advance_head(Cell& s, int32_t n);
// New head index for at (base 1) and skip (base 0) from arguments 0 and 1 of the current frame.
int32_t at_index_argument(int32_t base);
// Units from the head (or from the first unit) to the tail; a head past the tail is written back as the
// whole length and gives 0.
int32_t remaining_length(Cell& s, bool from_start);

// A count given by /part: an integer!, or a position in the same series as `s` (its distance from the
// head); anything else raises script invalid-refine-arg naming /part.
int64_t part_count(const Cell& s, const Cell& part);

// --- Actions registered by series! --------------------------------------------------------------------

Cell* random(Cell* series, bool seed, bool secure, bool only);
Cell* reflect(Cell* series, Symbol field_symbol);
Cell* at();
Cell* back();
Cell* clear(Cell* series);
Cell* copy(Cell* series, Cell* result, const CopyRefinements& how);
Cell* head();
Cell* head_q();
Cell* index_q();
int32_t length_q(Cell* series);
Cell* move(Cell* origin, Cell* target, Cell* part);
Cell* next();
Cell* pick(Cell* series, int32_t index, Cell* index_cell);
Cell* poke(Cell* series, int32_t index, Cell* value, Cell* index_cell);
Cell* remove(Cell* series, Cell* part, Cell* key);
Cell* reverse(Cell* series, Cell* part, Cell* skip);
Cell* skip();
Cell* tail();
Cell* tail_q();
Cell* take(Cell* series, Cell* part, bool deep, bool last);
Cell* modify(Cell* target, Cell* field, Cell* value, bool case_);

// Registers series! (type 42, no parent).
void init();

}  // namespace kiv::series
