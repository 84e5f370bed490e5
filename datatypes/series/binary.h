#pragma once
// binary!: byte strings. A child of string! that takes navigation, search, sort, copy and removal from the
// string and series modules; this module makes, converts, molds, compares and changes binaries.
//
// Invariants:
// - A binary cell is {header (type 41, other bits kept), head index (bytes from the buffer's head), buffer
//   node, 0}. The buffer's unit is 1; its capacity is a multiple of 16 and at least 16.
// - Cells share buffers: a change through one value is seen through every value on that buffer.
// - A head index past the tail reads as an empty value everywhere; only `ks_length_q` and the modifying
//   actions write the clipped index back.
// - Operations that may allocate never keep a byte address into a series across the allocation: sources that
//   may lie in a series are copied aside first, and buffers are read again through their nodes. The cells
//   they take must stay put (value stack or Rooted).
// - The modifying actions gather every byte that the value yields before they change the series, so each
//   conversion error is raised before anything changes and the series grows once.

#include <cstdint>
#include <vector>

#include "core/cell.h"
#include "core/datatype.h"
#include "core/memory.h"

namespace kiv::binary {

// ---- Reading ------------------------------------------------------------------------------------------------

// Bytes from the head to the tail; a head past the tail is first moved back to the tail.
int32_t ks_length_q(Cell* value);
// Bytes from the head to the tail, 0 for a head past the tail (the cell is not changed).
uint32_t length(const Cell& value);
// Address of the byte at the head (clipped to the tail).
uint8_t* ks_head(const Cell& value);
uint8_t* tail_pointer(const Cell& value);
bool at_tail_q(const Cell& value);
// Moves the head by n when the new head stays within 0..tail; answers whether it moved.
bool skip(Cell* value, int32_t n);
inline bool next(Cell* value) { return skip(value, 1); }
// The byte at `offset` from the buffer's head (not from the head index).
uint8_t get_byte(const Cell& value, uint32_t offset);
// Cuts the tail at the head.
void truncate_at_head(const Cell& value);

// ---- Writing ------------------------------------------------------------------------------------------------

// These grow the buffer as needed; `source` may lie anywhere (also in this or another series). Each answers
// the address of the written bytes, valid until the next allocation.
uint8_t* append_bytes(Cell* value, const uint8_t* source, uint32_t n);
// Opens a gap of n bytes at head + offset (growing to 2 * capacity + n when full) and copies the source in.
uint8_t* insert_bytes(Cell* value, uint32_t offset, const uint8_t* source, uint32_t n);
// Writes n bytes over head + offset (growing to 2 * capacity + the overrun when they pass the end); the
// tail moves out to the end of the written bytes when it lay before it.
uint8_t* write_at(Cell* value, uint32_t offset, const uint8_t* source, uint32_t n);
// Writes the integer's 4 bytes at the tail, most significant first. The caller has made the room.
void append_integer(int32_t integer, const Cell& value);
// The low 8 bits of an integer! or of a char!'s code point; any other value raises script invalid-arg.
uint8_t get_byte_arg(const Cell& value);

// ---- Construction -------------------------------------------------------------------------------------------

// The cell becomes an empty binary with room for `capacity` bytes (16 when 0); it reads as unset! while
// the buffer is allocated.
Cell* make_at(Cell* cell, uint32_t capacity);
// The same in a new cell at the tail of a block (which must stay put).
Cell* make_in(Cell* block, uint32_t capacity);
// A new binary holding a copy of n bytes: in a new cell at the tail of `block`, or pushed on the value stack
// when block is null.
Cell* load_in(const uint8_t* source, uint32_t n, Cell* block);
inline Cell* load(const uint8_t* source, uint32_t n) { return load_in(source, n, nullptr); }
Cell* push(const Cell& value);
// A new binary value (not placed anywhere) holding the bytes.
Cell make_value(const uint8_t* source, uint32_t n);

// ---- Comparison and matching ---------------------------------------------------------------------------------

// Compares value1 (a binary) with value2 byte by byte: -1, 0 or 1, or -2 when value2 is not a binary or a
// string kind. A string kind is compared through the UTF-8 encoding of its text. In match mode the answer
// tells whether value2's bytes start value1 at its head (0) or not.
int32_t compare_bytes(Cell* value1, Cell* value2, int32_t op, bool match);
// Whether the byte at the head is in the bitset (false at the tail).
bool match_bitset(const Cell& value, const Cell& bitset);
// Whether the bytes at the head match a char!, a binary or a string kind.
bool match_value(Cell* value, Cell* pattern, int32_t op);
// Decodes an issue!'s spelling as base 16 into `result` (a new binary at head 0) and answers the byte count,
// or -1 when the spelling is not base 16. With `measure`, answers the spelling's length and changes nothing.
int32_t from_issue(const Cell& issue, Cell* result, bool measure);

// ---- The bytes a value yields when it is inserted (binary_modify.cpp) ----------------------------------------

enum WorkerMode : int32_t { measure_mode = 0, write_mode = 1, convert_mode = 2 };
// Appends to `out` the bytes that `value` yields: at most `limit` when 0 < limit (an integer! ignores it);
// in a block the limit counts elements, or bytes across the elements with `only`. In convert mode a value of
// any other type contributes its formed text; otherwise such a value raises script bad-to-arg. Answers the
// number of bytes appended.
uint32_t insert_worker(std::vector<uint8_t>& out, Cell* value, int32_t limit, bool only, WorkerMode mode);

// ---- Actions ------------------------------------------------------------------------------------------------

Cell* to(Cell* result, Cell* spec, uint32_t type);
int32_t form(Cell* value, Cell* buffer, Cell* part, int32_t limit);
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* part, int32_t limit, int32_t indent);
int32_t compare(Cell* value1, Cell* value2, int32_t op);
// append and insert (one implementation: `append_flag` tells which).
Cell* append(Cell* series, Cell* value, const InsertRefinements& how, bool append_flag);
Cell* change(Cell* series, Cell* value, const InsertRefinements& how);
Cell* trim(Cell* series, bool head, bool tail, bool auto_, bool lines, bool all, Cell* with);
// and~, or~, xor~ on arguments 0 and 1 of the current frame: the new binary replaces argument 0.
Cell* and_();
Cell* or_();
Cell* xor_();
Cell* complement(Cell* value);

// Registers binary! (after string!).
void init();

}  // namespace kiv::binary
