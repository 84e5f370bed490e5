#pragma once
// Text in and out of string buffers: UTF-8 and UTF-16LE loaders, encoders into a string's scratch buffer,
// and in-place widening of a buffer's unit. The conversions of unit arrays themselves are in core/utf8.h;
// this module grows, widens and fills the series buffers around them.
//
// Invariants:
// - A string's scratch buffer (word 4 of its cell) is a byte series that this module alone writes; its
//   content is valid until the next conversion of the same string. Callers must not keep its address across
//   an allocation.
// - Loaders store each code point in the narrowest unit that fits (0-0xFF in one byte), widening the
//   buffer in place as they meet wider code points; they never narrow a buffer.
// - Widening converts from the last unit to the first, so source and target may overlap.

#include <cstdint>

#include "core/cell.h"
#include "core/memory.h"

namespace kiv::unicode {

// ---- Widening ------------------------------------------------------------------------------------------------

[[nodiscard]] memory::Buffer* latin1_to_ucs2(memory::Buffer* b);
[[nodiscard]] memory::Buffer* latin1_to_ucs4(memory::Buffer* b);
[[nodiscard]] memory::Buffer* ucs2_to_ucs4(memory::Buffer* b);

// ---- Scratch buffer and strings to UTF-8 ------------------------------------------------------------------

// The scratch byte series of string `s` with room for `bytes` bytes (made or grown as needed); answers the
// address of its first byte. `s` must stay put (value stack or Rooted).
[[nodiscard]] uint8_t* scratch_buffer(Cell* s, uint32_t bytes);

// Encodes the string from its head into its scratch buffer: at most `length` characters (-1: all), LF as
// CR LF with `line_break`, a NUL after. `length` receives the bytes written; answers the scratch node.
Node string_to_utf8(Cell* s, int32_t& length, bool line_break);
const uint8_t* to_utf8(Cell* s, int32_t& length);
const uint8_t* to_utf8_part(Cell* s, int32_t& length, bool line_break);
// Encodes into a buffer that the caller provides (large enough); answers the bytes written (without NUL).
uint32_t string_to_utf8_into(const Cell& s, uint8_t* target, int32_t limit, bool nul);
// Encodes at most `limit` characters (0 or less: all) into at most `room` bytes; a sequence that does not fit
// is cut after the bytes that fit, and later characters write nothing.
uint32_t string_to_utf8_limited(const Cell& s, uint8_t* target, int32_t room, int32_t limit, bool nul);

// ---- UTF-8 to strings ---------------------------------------------------------------------------------------

// Decodes UTF-8 into the buffer of node `into` (its content is replaced, its unit kept or widened) or into a
// new series (into = 0). A leading byte order mark is skipped; with `line_break` CR LF becomes LF and a lone
// CR becomes LF. Invalid UTF-8 raises access invalid-utf8; input that ends inside a sequence stops there and
// `remainder` (when given) receives the bytes left over. Answers the node.
Node load_utf8(const uint8_t* bytes, uint32_t count, Node into, uint32_t* remainder, bool line_break);
Node load_utf8_into(const uint8_t* bytes, uint32_t count, Cell* s, uint32_t* remainder);
Node load_utf8_new(const uint8_t* bytes, uint32_t count);
// A string of UTF-8 bytes that no allocation can move (a file's contents in C++ memory, or a series' bytes
// while collections are off): they decode straight into the string's buffer instead of into a copy first. `slot` is a
// root that holds the string while it is made (the value to use when this returns). A leading byte order mark
// is skipped; invalid UTF-8, or input that ends inside a sequence, raises access invalid-utf8 with the bytes
// from where decoding stopped.
void load_utf8_unmoved(const uint8_t* bytes, uint32_t count, Cell* slot);

// ---- UTF-16 (the unit-array helpers utf16_unit, encode_utf16, ... are in core/utf8.h) ----------------------

// Loads `count` UTF-16LE code units (from `text`, or from the string's scratch buffer when text is null)
// into `s`'s buffer (its old content is overwritten) or into a new series (s = null); with `cr` every CR is
// dropped. An unpaired high surrogate ends the process (status 0) with an input error message.
Node load_utf16(const uint16_t* text, uint32_t count, Cell* s, bool cr);
// The string from its head as NUL-terminated UTF-16 in its scratch buffer: at most `length` characters (-1:
// all), LF as CR LF with `line_break`; `length` receives the code units written.
const uint16_t* to_utf16_part(Cell* s, int32_t& length, bool line_break);

}  // namespace kiv::unicode
