#pragma once
// string! and the other text kinds (file!, url!, tag!, email!, ref!) share one layout.
//
// Invariants:
// - A string cell is {header, head index (units from the buffer's offset), buffer node, scratch node or 0}.
//   The scratch node is a byte series holding the latest UTF-8/UTF-16 encoding made from the string.
// - A buffer holds code points in units of 1, 2 or 4 bytes (flag bits 0-4), little-endian, all of one width.
// - Buffers widen in place, never narrow, except `reset_to_latin1` on an emptied string. Which code points a
//   writer keeps in 1-byte units depends on the writer: `append_char` (and every form and mold) keeps only
//   0-0x7F, while `poke_char`, `insert_char`, `put_char_at` and the UTF-8 loader keep 0-0xFF.
// - Every operation that may allocate may move any buffer: operations that take a Buffer* answer the buffer
//   to continue with; callers keep nodes and indexes, never addresses, across them. A Cell* argument that an
//   operation writes must stay put (value stack or a Rooted).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/cell.h"
#include "core/datatype.h"
#include "core/memory.h"
#include "core/text_buffer.h"

namespace kiv::string {

using memory::Buffer;

// ---- Units ------------------------------------------------------------------------------------------------

// The unit layer and the operations that core modules share live in core/text_buffer.h.
using text_buffer::append_ascii;
using text_buffer::append_char;
using text_buffer::append_utf8;
using text_buffer::buffer;
using text_buffer::char_at;
using text_buffer::char_unit;
using text_buffer::ensure_unit;
using text_buffer::get_char;
using text_buffer::latin1_unit;
using text_buffer::length;
using text_buffer::make;
using text_buffer::make_from_utf8;
using text_buffer::put_unit;
using text_buffer::to_utf8;
using text_buffer::total_length;
using text_buffer::unit_address;
using text_buffer::unit_shift;
using text_buffer::units_in_use;
using text_buffer::widen;

inline bool any_string_q(uint32_t type) { return any_string_type(type); }

// ---- Reading ----------------------------------------------------------------------------------------------

// Moves the head by n units unless that passes the tail; answers whether the new position is at the tail.
bool skip(Cell* s, int32_t n);
inline bool next(Cell* s) { return skip(s, 1); }
// The head address; a head index past the tail is first set to the tail (the cell changes).
uint8_t* head_pointer(Cell* s);
uint8_t* tail_pointer(const Cell& s);
bool at_tail_q(const Cell& s);
// Index from the head of the first unit equal to the code point, or -1.
int32_t find_char(const Cell& s, uint32_t cp);
// Whether a unit equal to the code point lies at the head or every `skip` units after it; without `case_`
// both sides are compared upper-cased.
bool find_char_folded(const Cell& s, uint32_t cp, uint32_t skip, bool case_);
// Case-sensitive prefix test against bytes taken as code points.
bool starts_with_q(const Cell& s, const char* text);
// Whether the code point at the head is in the bitset.
bool match_bitset(const Cell& s, const Cell& bitset);
// Membership of a code point in a bitset: beyond its bits, the complement flag answers.
bool bitset_has(const Cell& bitset, uint32_t cp);

// ---- Construction -----------------------------------------------------------------------------------------

// The cell becomes an empty string! of 1-byte units (capacity 0 counts as 1).
Cell* make_at(Cell* cell, uint32_t capacity);
Cell* make_at_unit(Cell* cell, uint32_t capacity, uint32_t unit);
Cell* push(const Cell& s);
// Empties the string and returns it to 1-byte units.
Cell* reset_to_latin1(Cell* s);

// Decodes external text into `cell`, or into a new value-stack slot when `cell` is null. Encoding 0 is UTF-8,
// -1 UTF-16LE with `count` code units; any other encoding ends the process (status 0) with a message.
Cell* decode(const uint8_t* bytes, uint32_t count, Cell* cell, int32_t encoding);
// The same into a new cell at the tail of a block.
Cell* decode_in(const uint8_t* bytes, uint32_t count, Cell* block, int32_t encoding);
// The same into a new cell at the tail of the root block (values that live for the whole run).
Cell* decode_in_root(const uint8_t* bytes, uint32_t count, int32_t encoding);
inline Cell* decode_push(const uint8_t* bytes, uint32_t count, int32_t encoding) {
  return decode(bytes, count, nullptr, encoding);
}
// A new value-stack string from UTF-8; invalid or truncated UTF-8 raises access invalid-utf8.
Cell* make_from_utf8(const uint8_t* bytes, uint32_t count);

// ---- Writing ----------------------------------------------------------------------------------------------

// Overwrites the unit at `index` (from the offset), widening when the code point does not fit.
[[nodiscard]] Buffer* poke_char(Buffer* b, uint32_t index, uint32_t cp);
// Inserts a code point at `index` (from the offset), moving the units behind it up.
[[nodiscard]] Buffer* insert_char(Buffer* b, uint32_t index, uint32_t cp);
// Stores at `index` (from the offset), growing the buffer as needed; a store at or past the tail moves the
// tail just after it (units skipped over become NUL).
[[nodiscard]] Buffer* put_char_at(Buffer* b, uint32_t index, uint32_t cp);
// Bytes taken as Latin-1 code points, through `append_char`.
Buffer* append_literal(Cell* s, const char* text);
Buffer* append_bytes(Cell* s, const uint8_t* bytes, uint32_t n);

// Copies the source's units [source_offset, source_end) (byte offsets from the data start; an end of 0 or less
// means its tail) to `target_offset` of the target, converting each to `new_unit`. With no target, the
// source's series first moves into a new buffer of `size` bytes, which becomes the target while the old one
// is read. Unless `keep`, the target's tail is set after the last unit and its unit to `new_unit`.
[[nodiscard]] Buffer* copy_units(Buffer* source, Buffer* target, uint32_t size, uint32_t new_unit, uint32_t source_offset,
                   uint32_t target_offset, int64_t source_end, bool keep);

enum ConcatMode : int32_t { concat_append = 0, concat_insert = 1, concat_overwrite = 2 };
// Writes the source's text (from its head; a symbol! record from its cached string) into the target at its
// tail, before its head, or over its head; at most `part` units when 0 <= part.
Buffer* concatenate(Cell* target, Cell* source, int32_t part, int32_t unused, bool keep, int32_t mode);
inline Buffer* concatenate_part(Cell* target, Cell* source, int32_t part, int32_t unused, bool keep, int32_t mode) {
  return concatenate(target, source, part, unused, keep, mode);
}
// The form fixed to overwriting (nothing calls it).
inline Buffer* concatenate_symbol(Cell* target, Cell* source, int32_t part, int32_t unused, bool keep) {
  return concatenate(target, source, part, unused, keep, concat_overwrite);
}
// Cuts the buffer to n units from its offset when that lies before the tail.
Buffer* truncate_to(Buffer* b, uint32_t n);
// Removes `count` units at `index` (from the offset).
Cell* remove_units(Cell* s, uint32_t index, uint32_t count);
inline Cell* remove_unit(Cell* s, uint32_t index) { return remove_units(s, index, 1); }
// Moves `bytes` bytes of text from the source's head to the target's head, character by character.
void move_chars(Cell* source, Cell* target, uint32_t bytes);
// Exchanges run A (a bytes at p) with run B (b bytes at q): afterwards B starts at p and A `gap` bytes after
// B's end. Only the shorter run goes through the swap buffer; no series allocation happens.
void swap_runs(uint8_t* p, uint32_t a, uint8_t* q, uint32_t b, uint32_t gap);

// ---- Numbers and hexadecimal text (static buffers, valid until the next call) -------------------------------

const char* byte_to_hex(uint8_t byte);
// Eight upper-case digits; trimmed, from the first digit produced (0 gives "00").
const char* int_to_hex(int32_t value, bool trim);
// The decimal number written in [start, start + length), correctly rounded; `leftover` receives the bytes
// not consumed.
double scan_float(const char* start, uint32_t length, std::size_t& leftover);

// ---- Text forms and comparison (string_text.cpp) ----------------------------------------------------------

// Appends one code point as mold writes it inside a string.
void append_escaped_char(Cell* buffer, uint32_t cp, bool escape, bool all);
void count_quotes(const uint8_t* start, const uint8_t* end, uint32_t unit, uint32_t& quotes, uint32_t& line_feeds);
// Whether the "{" at `start` is closed within the run.
bool count_braces(const uint8_t* start, const uint8_t* end, uint32_t unit);

// Comparison codes.
enum CompareOp : int32_t {
  op_equal = 0, op_not_equal = 1, op_strict_equal = 2, op_lesser = 3, op_lesser_equal = 4, op_greater = 5,
  op_greater_equal = 6, op_sort = 7, op_case_sort = 8, op_same = 9, op_find = 12,
};
// The comparison engine: -1, 0 or 1. Either side may be a text kind or a symbol! record. In match mode it
// tells whether b is a prefix of a at a's head (0) or not.
int32_t compare_text(Cell* a, Cell* b, int32_t op, bool match);
bool compare_any_string(Cell* input, Cell* value, int32_t op);
// Whether two texts are equal from their heads, told from their units alone where that is possible: texts of
// different lengths differ, texts in units of one width with the same units are equal, and without folding
// (`fold` false) any other pair in units of one width differs. `unsure` leaves the pair to compare_text.
enum class UnitsEqual { no, yes, unsure };
UnitsEqual equal_by_units(const Cell& a, const Cell& b, bool fold);
bool tag_delimited_q(Cell* input, Cell* tag);

// ---- The action row -----------------------------------------------------------------------------------------

void init();

Cell* make(Cell* result, Cell* spec, uint32_t type);
Cell* to(Cell* result, Cell* spec, uint32_t type);
int32_t form(Cell* value, Cell* buffer, Cell* part, int32_t limit);
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* part, int32_t limit, int32_t indent);
// A read when `value` is null; a write otherwise.
Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell* container, Cell* previous, int32_t index,
                bool case_, bool get, bool tail, bool notify);
int32_t compare(Cell* value1, Cell* value2, int32_t op);
Cell* take(Cell* series, Cell* part, bool deep, bool last);

// string_find.cpp
Cell* find(Cell* series, Cell* value, const FindRefinements& how);
Cell* select(Cell* series, Cell* value, const FindRefinements& how);

// string_sort.cpp
Cell* sort(Cell* series, const SortRefinements& how);
enum SetOp : int32_t { set_unique = 8, set_union = 9, set_intersect = 10, set_exclude = 11, set_difference = 12 };
// Works on the two values at the current frame's arguments base; the result replaces the first, the second
// is popped.
Cell* set_operation(bool case_, Cell* skip, int32_t op);
// The same on two given cells: the result replaces `a`.
Cell* set_operation_on(Cell* a, Cell* b, bool case_, Cell* skip, int32_t op);
// The record comparators of the sorting engines (record a, record b, case argument or call, record flags):
// positive when a sorts after b. The case argument and the flags travel as integers in the pointers.
int sort_compare_unit1(const void* a, const void* b, void* case_arg, void* flags);
int sort_compare_unit2(const void* a, const void* b, void* case_arg, void* flags);
int sort_compare_unit4(const void* a, const void* b, void* case_arg, void* flags);
int sort_compare_float32(const void* a, const void* b, void* case_arg, void* flags);
int sort_compare_float64(const void* a, const void* b, void* case_arg, void* flags);
int sort_compare_call(const void* a, const void* b, void* call, void* flags);

// string_modify.cpp
Cell* append(Cell* series, Cell* value, const InsertRefinements& how, bool notify);
Cell* insert(Cell* series, Cell* value, const InsertRefinements& how);
// The insert slot's entry: the generic action's append flag does not concern insert.
Cell* insert_action(Cell* series, Cell* value, const InsertRefinements& how, bool append_flag);
Cell* change(Cell* series, Cell* value, const InsertRefinements& how);
Cell* swap(Cell* series, Cell* other);

// string_trim.cpp
Cell* trim(Cell* series, bool head, bool tail, bool auto_, bool lines, bool all, Cell* with);
void trim_chars(Cell* s, Cell* with);
void trim_lines(Cell* s);
void trim_ends(Cell* s, bool head, bool tail);

// ---- Conveniences for the runtime's own code and for tests -------------------------------------------------

std::u32string code_points(const Cell& s);

}  // namespace kiv::string
