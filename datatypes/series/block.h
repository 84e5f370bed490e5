#pragma once
// block!: arrays of value cells and the block! actions. paren!, hash! and the four path kinds share the
// layout and most of these actions; in this module "a block" means any of them.
//
// Invariants:
// - A block value is {header, head index (cells), node, extra}; its buffer's unit is 16. The extra word is
//   0, or the index node for hash!. Bit 30 of an element's header is its new-line mark; copying a cell
//   keeps it.
// - Lengths are in cells from the head; a head past the tail gives a negative length where the operation
//   says "not clipped", and is clipped to the tail everywhere else.
// - Every operation that makes a block writes the cell's header as unset! first and the block header last,
//   after the allocation, so that a collection during the allocation sees no half-made value.
// - Operations that may allocate take block cells that stay put (on the value stack or rooted), and never
//   keep a Cell* into a buffer across an allocation: they keep the node and an index.
// - Recursive walks (form, mold, compare, clone, deep copy) keep the series they are inside of on the
//   cycle stack and pop it on every way out.

#include <cstdint>

#include "core/cell.h"
#include "core/datatype.h"

namespace kiv::block {

// --- Cell arrays ---------------------------------------------------------------------------------------

// Length from the head (not clipped: negative when the head lies past the tail).
int32_t ks_length_q(const Cell& block);
// Address of the head cell; a head past the tail is first written back as the whole length.
Cell* ks_head(Cell* block);
Cell* ks_tail(const Cell& block);
bool ks_tail_q(const Cell& block);
// Address of cell `index` counted from the buffer's first cell.
Cell* ks_abs_at(const Cell& block, int32_t index);
void truncate_at_head(const Cell& block);
void set_tail_index(const Cell& block, int32_t n);
// Appends a copy of `value` (which may lie anywhere, even in this block) and answers the new cell.
Cell* append_value(Cell* block, const Cell& value);
Cell* append_all(Cell* destination, Cell* source);
// The cell after the first cell equal to `key` (find equality), or null.
Cell* select_value(const Cell& block, Cell* key);
// Removes the first cell equal to `value`; answers whether its index was at most the head index.
bool remove_value(Cell* block, Cell* value, bool from_start);
// Pushes a shallow (or deep) copy of the block on the data stack and answers it. A deep clone of a block
// that contains itself raises internal no-cycle.
Cell* clone(Cell* block, bool deep, bool all_blocks);
// Replaces, every `step` cells from `first` (an index from the buffer's first cell) up to `end`, each
// series, map!, bitset!, object! or error! value of the given datatype or typeset by its copy.
void copy_by_type(Cell* block, int32_t first, int32_t end, int32_t step, bool deep, Cell* types);
Cell* insert_value(Cell* block, const Cell& value, bool advance, bool at_first);
Cell* insert_all(Cell* destination, Cell* source);
void insert_stack_top();
Cell* append_argument();
void append_stack_top();
// The value after the first any-word! cell with the word's symbol (canonical unless strict), or null.
Cell* find_word(const Cell& block, const Cell& word, bool strict);
Cell* make_at(Cell* cell, int32_t size);
Cell* make_fixed_at(Cell* cell, int32_t size, bool fixed);
// A new block in a new cell at the parent's tail, or at the root block's tail when parent is null.
Cell* make_fixed_in(Cell* parent, int32_t size);
Cell* make_in(Cell* parent, int32_t size);
Cell* push(const Cell& block);
Cell* push_only(int32_t size);
int32_t mold_cells(Cell* block, Cell* buffer, bool only, bool all, bool flat, Cell* part, int32_t limit, int32_t indent);
int32_t compare_cells(Cell* block1, Cell* block2, int32_t op);

// --- Actions ------------------------------------------------------------------------------------------

Cell* make(Cell* result, Cell* spec, uint32_t type);
Cell* to(Cell* result, Cell* spec, uint32_t type);
int32_t form(Cell* block, Cell* buffer, Cell* part, int32_t limit);
int32_t mold(Cell* block, Cell* buffer, bool only, bool all, bool flat, Cell* part, int32_t limit, int32_t indent);
int32_t compare(Cell* value1, Cell* value2, int32_t op);
Cell* append(Cell* series, Cell* value, const InsertRefinements& how, bool append);
Cell* change(Cell* series, Cell* value, const InsertRefinements& how);
Cell* take(Cell* series, Cell* part, bool deep, bool last);
Cell* swap(Cell* series1, Cell* series2);
Cell* trim(Cell* series, bool head, bool tail, bool auto_, bool lines, bool all, Cell* with);
Cell* copy(Cell* series, Cell* result, const CopyRefinements& how);

// Search (block_search.cpp).
Cell* find(Cell* series, Cell* value, const FindRefinements& how);
Cell* select(Cell* series, Cell* value, const FindRefinements& how);
Cell* put(Cell* series, Cell* key, Cell* value, bool case_);
Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell* container, Cell* previous, int32_t index,
                bool case_, bool get, bool tail, bool notify);

// Sort (block_sort.cpp).
Cell* sort(Cell* series, const SortRefinements& how);
// The comparison callbacks: record a, record b, comparison code or function, flags word (bit 0 reverse,
// bit 1 all fields, bits 2 and up the field offset or the record size).
// The records must stay put during the call (the function callback runs Kiv code). With bit 1, the
// function receives two blocks holding the records: `scratch` points at two block cells of this sort's own,
// which are refilled for each call.
int32_t sort_compare(Cell* a, Cell* b, int32_t op, uint32_t flags);
int32_t sort_compare_call(Cell* a, Cell* b, const Cell& function, uint32_t flags, Cell* scratch);

// Set operations (block_setops.cpp): 8 unique, 9 union, 10 intersect, 11 exclude, 12 difference, on
// arguments 0 and 1 of the current frame; the result replaces argument 0.
enum SetOp : int32_t { set_unique = 8, set_union = 9, set_intersect = 10, set_exclude = 11, set_difference = 12 };
Cell* set_operation(bool case_, Cell* skip, int32_t op);

// Registers block! (type 5, parent series!).
void init();

}  // namespace kiv::block
