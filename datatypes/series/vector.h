#pragma once
// vector! (type id 35, parent string!): a series of packed numbers of one item type.
//
// Invariants:
// - Cell: {header, head index in items, node of the item buffer, item type (10 char!, 11 integer!, 12 float!,
//   38 percent!)}. The buffer's unit (flag bits 0-4) is the item size: 1, 2 or 4 bytes for char! and
//   integer!, 4 or 8 for float! and percent! (percent! made here always takes 8). Items are little-endian.
// - integer! items are signed numbers of their size; char! items are unsigned (a 1-byte item holds 0-255,
//   a 2-byte one 0-65535). float! items are IEEE single or double; a percent! item holds the fraction.
// - Writing an integer item keeps its low bytes; a 4-byte float item takes the double rounded to single.
// - Integer item arithmetic wraps modulo 2^32 before the result is narrowed to the item size.
// - Nothing here keeps an item address across an allocation: callers get addresses that are valid until the
//   next allocation, and operations re-read the buffer through the node.

#include <cstdint>

#include "core/assert.h"
#include "core/cell.h"
#include "core/cell_access.h"
#include "core/datatype.h"
#include "core/memory.h"

namespace kiv::vector {

// The size in bytes an item type takes when a spec names none.
uint32_t default_size(uint32_t item_type);
inline bool float_items_q(uint32_t item_type) { return item_type == TYPE_FLOAT || item_type == TYPE_PERCENT; }
inline memory::Buffer* buffer(const Cell& vector) { return series::buffer(vector); }
// The type of every item (char!, integer!, float! or percent!), kept in the cell's extra word.
inline uint32_t item_type(const Cell& vector) {
  KIV_ASSERT(type_of(vector) == TYPE_VECTOR);
  return series::extra(vector);
}
inline uint32_t item_size(const Cell& vector) { return buffer(vector)->unit(); }

// --- items --------------------------------------------------------------------------------------------

// The sign-extended item.
int32_t get_integer(const uint8_t* item, uint32_t size);
// The item read without sign (char! items).
uint32_t get_unsigned(const uint8_t* item, uint32_t size);
// A single widened to double, or the double.
double get_float(const uint8_t* item, uint32_t size);
// The item as a value of the item type.
Cell item_value(const uint8_t* item, uint32_t size, uint32_t item_type);
Cell* push_item(const uint8_t* item, uint32_t size, uint32_t item_type);
// Stores a char! or integer! into a 1-, 2- or 4-byte item, a float! or percent! into a 4- or 8-byte item;
// another value raises script invalid-type. Only the item's own bytes are written.
void set_item(uint8_t* item, const Cell& value, uint32_t size);

// Adds one item at the tail; a value of another type than the item type raises script invalid-arg.
Cell* append_checked(Cell* vector, Cell* value);
// `append_checked` for every value from the block's head.
void append_block(Cell* vector, Cell* block);
// Overwrite (or append at the tail) / insert one checked item at an item index from the head.
Cell* append_value(Cell* vector, int32_t index, Cell* value);
Cell* insert_value(Cell* vector, int32_t index, Cell* value);
// A new block in `result` with one value per item from the head.
Cell* to_block(Cell* vector, Cell* result);

// --- buffers and positions --------------------------------------------------------------------------------

// The cell becomes an empty vector with room for `count` items; count x size beyond 32 bits raises internal
// no-memory.
Cell* alloc_items(Cell* cell, uint32_t count, uint32_t item_type, uint32_t size);
// Appends a 32-bit integer at the tail (4-byte integer vectors).
void alloc_tail(Cell* vector, int32_t value);
// Items from the head to the tail (0 when the head lies past it).
uint32_t length(const Cell& vector);
void truncate_at_head(const Cell& vector);
// Moves the head by n items unless that leaves 0..tail; answers whether the head is at the tail.
bool skip(Cell* vector, int32_t n);
inline bool next(Cell* vector) { return skip(vector, 1); }
uint8_t* head_address(const Cell& vector);
uint8_t* tail_address(const Cell& vector);
bool at_tail_q(const Cell& vector);
Cell* push(const Cell& vector);

// --- text, arithmetic ----------------------------------------------------------------------------------

// Writes the items from the head separated by spaces; `mold` writes chars as char! literals. Answers the
// limit left; with `part` it stops before an item once the limit is 0 or less.
int32_t mold_items(Cell* vector, Cell* buffer, bool only, bool all, bool flat, Cell* part, int32_t limit, bool mold);
// Integer item arithmetic (0 add .. 7 xor): wraps; math zero-divide and overflow as integer! raises them.
int32_t integer_op(int32_t a, int32_t b, int32_t op);
// Every item from the head becomes item op scalar, in place; answers the vector.
Cell* do_math_scalar(int32_t op, Cell* vector, Cell* scalar);
// Arguments 0 and 1 of the current frame: with two vectors a new vector of the shorter length and the wider
// item size replaces argument 0; with a scalar the vector changes in place.
Cell* do_math(int32_t op);

// --- actions ------------------------------------------------------------------------------------------

Cell* make(Cell* proto, Cell* spec, uint32_t type);
int32_t form(Cell* vector, Cell* buffer, Cell* part, int32_t limit);
int32_t mold(Cell* vector, Cell* buffer, bool only, bool all, bool flat, Cell* part, int32_t limit, int32_t indent);
int32_t compare(Cell* value1, Cell* value2, int32_t op);
Cell* add();
Cell* divide();
Cell* multiply();
Cell* remainder();
Cell* subtract();
Cell* and_();
Cell* or_();
Cell* xor_();
Cell* append(Cell* vector, Cell* value, const InsertRefinements& how, bool append_flag);
Cell* change(Cell* vector, Cell* value, const InsertRefinements& how);

// Registers vector! (start-up, after string!).
void init();

}  // namespace kiv::vector
