#pragma once
// Text buffers: the code-point units of string! and its kinds, and the few operations that core modules
// need to read and build text (word spellings, molded typesets, symbol strings). The string! datatype
// (datatypes/series/string.h) builds everything else on these.
//
// Invariants:
// - A text cell is {header, head index (units from the buffer's offset), buffer node, scratch node or 0}.
// - A buffer holds code points in units of 1, 2 or 4 bytes (flag bits 0-4), little-endian, all of one width.
//   `append_char` keeps only 0-0x7F in 1-byte units and widens the buffer in place for the rest.
// - Every operation that may allocate may move any buffer: operations that take a Buffer* answer the buffer
//   to continue with; callers keep nodes and indexes, never addresses, across them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/cell.h"
#include "core/memory.h"

namespace kiv::text_buffer {

using memory::Buffer;

// ---- Units ------------------------------------------------------------------------------------------------

// log2 of a unit of 1, 2 or 4 bytes (8 for vector! items); any other unit is a broken invariant (fatal
// error 101).
[[noreturn]] void unit_out_of_range();
inline uint32_t unit_shift(uint32_t unit) {
  switch (unit) {
    case 1: return 0;
    case 2: return 1;
    case 4: return 2;
    case 8: return 3;  // vector! items reach the shared search, sort and take
    default: unit_out_of_range();
  }
}

// Reads one unit of width 1, 2 or 4 (little-endian).
inline uint32_t get_char(const uint8_t* p, uint32_t unit) {
  switch (unit) {
    case 1: return p[0];
    case 2: return static_cast<uint32_t>(p[0] | (p[1] << 8));
    default: return static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16)) | (static_cast<uint32_t>(p[3]) << 24);
  }
}

inline void put_unit(uint8_t* p, uint32_t unit, uint32_t cp) {
  p[0] = static_cast<uint8_t>(cp);
  if (unit == 1) return;
  p[1] = static_cast<uint8_t>(cp >> 8);
  if (unit == 2) return;
  p[2] = static_cast<uint8_t>(cp >> 16);
  p[3] = static_cast<uint8_t>(cp >> 24);
}

// The unit that `append_char` needs for a code point in a 1-byte buffer (and that a char! value needs).
inline uint32_t char_unit(uint32_t cp) { return cp < 0x80 ? 1 : cp < 0x10000 ? 2 : 4; }
// The narrowest unit that holds a code point (poke, insert, the loaders).
inline uint32_t latin1_unit(uint32_t cp) { return cp < 0x100 ? 1 : cp < 0x10000 ? 2 : 4; }

// The address of the unit at `index` (from the buffer's offset).
inline uint8_t* unit_address(Buffer* b, uint32_t index) {
  return b->head() + (static_cast<size_t>(index) << unit_shift(b->unit()));
}
inline uint32_t units_in_use(const Buffer* b) { return b->used() >> unit_shift(b->unit()); }

// ---- Reading ----------------------------------------------------------------------------------------------

inline Buffer* buffer(const Cell& s) { return memory::buffer_of(node_from(s.data2)); }
// The code point at a unit index counted from the buffer's offset (not from the head).
uint32_t char_at(const Cell& s, uint32_t index);
// Units from the buffer's offset to the tail.
inline uint32_t total_length(const Cell& s) { return units_in_use(buffer(s)); }
// Units from the head to the tail; a head past the tail counts 0.
inline uint32_t length(const Cell& s) {
  uint32_t total = total_length(s);
  return s.data1 >= total ? 0 : total - s.data1;
}
// The text from the head as UTF-8.
std::string to_utf8(const Cell& s);

// ---- Construction -----------------------------------------------------------------------------------------

// A new empty text value with room for `capacity` code points of `unit` bytes.
Cell make(uint32_t capacity, uint32_t unit = 1, uint32_t type = TYPE_STRING);
// A text from the runtime's own UTF-8, answered as a cell: malformed bytes become U+FFFD (the language's
// conversions raise instead, datatypes/series/string.h).
Cell make_from_utf8(std::string_view text, uint32_t type = TYPE_STRING);

// ---- Writing ----------------------------------------------------------------------------------------------

// Converts a buffer from `unit` to `new_unit` bytes per code point.
[[nodiscard]] Buffer* ensure_unit(Buffer* b, uint32_t unit, uint32_t new_unit);
// Widens a buffer to `unit` bytes per code point in place; answers the (possibly new) buffer.
[[nodiscard]] Buffer* widen(Buffer* b, uint32_t unit);
// Stores a code point at the tail (widening 1-byte buffers from 0x80 on).
[[nodiscard]] Buffer* append_char(Buffer* b, uint32_t cp);
// The same through a text cell.
void append_char(Cell* s, uint32_t cp);
// Bytes taken as Latin-1 code points, through `append_char`.
void append_ascii(Cell* s, std::string_view text);
// `count` characters held in units of `unit` bytes, as `append_char` would store them one by one: `unit` is
// the widest that any of them needs by char_unit (1 for ASCII, 2 from 0x80, 4 past 0xFFFF).
void append_units(Cell* s, const uint8_t* units, size_t count, uint32_t unit);
// UTF-8 read leniently (malformed bytes become U+FFFD), through `append_char`.
void append_utf8(Cell* s, std::string_view text);

}  // namespace kiv::text_buffer
