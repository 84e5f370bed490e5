#pragma once
// string! and the other text types (file!, url!, tag!, email!, ref!) share one layout:
// {header, head index, buffer node, node of a scratch byte series holding the latest UTF-8/UTF-16
// encoding of the string, or 0}. Buffers hold code points in units of 1, 2 or 4 bytes, the narrowest that
// fits; appending a wider code point widens the buffer in place (never narrows).

#include <cstdint>
#include <string>
#include <string_view>

#include "core/cell.h"
#include "core/memory.h"

namespace kiv::string {

// A new empty string value with room for `capacity` code points of `unit` bytes.
Cell make(uint32_t capacity, uint32_t unit = 1, uint32_t type = TYPE_STRING);
// A new string from UTF-8 text (the narrowest unit that fits).
Cell make_from_utf8(std::string_view text, uint32_t type = TYPE_STRING);

uint32_t length(const Cell& s);  // code points from the head
uint32_t char_at(const Cell& s, uint32_t index);  // index from the head

// Appending: `s` must be a cell that stays put (on the value stack or rooted) since buffers move.
void append_char(Cell* s, uint32_t cp);
void append_ascii(Cell* s, std::string_view text);  // bytes taken as Latin-1 code points
void append_utf8(Cell* s, std::string_view text);

std::string to_utf8(const Cell& s);

// Widens a buffer to `unit` bytes per code point in place; answers the (possibly new) buffer.
memory::Buffer* widen(memory::Buffer* b, uint32_t unit);

}  // namespace kiv::string
