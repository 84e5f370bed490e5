#include "core/text_buffer.h"

#include <algorithm>
#include <cstring>

#include "core/cell_access.h"
#include "core/unicode.h"
#include "runtime/fatal.h"

namespace kiv::text_buffer {

namespace {

// Lenient UTF-8 for the runtime's own texts: malformed input yields U+FFFD and consumes one byte.
uint32_t next_utf8(std::string_view s, size_t& i) {
  auto b = static_cast<uint8_t>(s[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  int n = b >= 0xC2 && b < 0xE0 ? 1 : b >= 0xE0 && b < 0xF0 ? 2 : b >= 0xF0 && b < 0xF5 ? 3 : -1;
  if (n < 0 || i + static_cast<size_t>(n) >= s.size()) {
    ++i;
    return 0xFFFD;
  }
  uint32_t cp = b & (0x3F >> n);
  for (int k = 1; k <= n; ++k) {
    auto c = static_cast<uint8_t>(s[i + k]);
    if ((c & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  i += static_cast<size_t>(n) + 1;
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
  return cp;
}

void put_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

// ---- Units and reading ---------------------------------------------------------------------------------------

void unit_out_of_range() { sys::quit_on_error(sys::fatal_no_switch, sys::error_location()); }

uint32_t char_at(const Cell& s, uint32_t index) {
  Buffer* b = buffer(s);
  return get_char(unit_address(b, index), b->unit());
}


std::string to_utf8(const Cell& s) {
  std::string out;
  uint32_t n = length(s);
  for (uint32_t i = 0; i < n; ++i) put_utf8(out, char_at(s, s.data1 + i));
  return out;
}

// ---- Construction --------------------------------------------------------------------------------------------

Cell make(uint32_t capacity, uint32_t unit, uint32_t type) {
  Node n = memory::alloc_codepoints(capacity, unit);
  return series::make_value(type, n);
}

Cell make_from_utf8(std::string_view text, uint32_t type) {
  std::string copy(text);  // the text may lie in a series that the allocation moves
  uint32_t unit = 1;
  uint32_t count = 0;
  for (size_t i = 0; i < copy.size(); ++count) unit = std::max(unit, latin1_unit(next_utf8(copy, i)));
  Cell s = make(count, unit, type);
  Buffer* b = buffer(s);
  uint8_t* p = b->data();
  for (size_t i = 0; i < copy.size(); p += unit) put_unit(p, unit, next_utf8(copy, i));
  b->tail = count * unit;
  return s;
}

// ---- Writing -------------------------------------------------------------------------------------------------

Buffer* ensure_unit(Buffer* b, uint32_t unit, uint32_t new_unit) {
  if (unit == 1 && new_unit == 2) return unicode::latin1_to_ucs2(b);
  if (unit == 1 && new_unit == 4) return unicode::latin1_to_ucs4(b);
  if (unit == 2 && new_unit == 4) return unicode::ucs2_to_ucs4(b);
  return b;
}

Buffer* widen(Buffer* b, uint32_t unit) { return unit > b->unit() ? ensure_unit(b, b->unit(), unit) : b; }

Buffer* append_char(Buffer* b, uint32_t cp) {
  uint32_t unit = b->unit();
  if (unit == 1 && cp >= 0x80) b = widen(b, cp < 0x10000 ? 2 : 4);
  else if (unit == 2 && cp > 0xFFFF) b = widen(b, 4);
  unit = b->unit();
  if (b->tail + unit > b->size) b = memory::expand_series_copy(b, 0);
  put_unit(b->tail_ptr(), unit, cp);
  b->tail += unit;
  return b;
}

void append_char(Cell* s, uint32_t cp) { (void)append_char(buffer(*s), cp); }

void append_ascii(Cell* s, std::string_view text) {
  // ASCII never widens: the buffer doubles as often as appending one character at a time would make it,
  // then takes the whole text (formed numbers come here). A byte past ASCII goes the widening road.
  if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<uint8_t>(c) >= 0x80; })) {
    for (char c : text) append_char(s, static_cast<uint8_t>(c));
    return;
  }
  Buffer* b = buffer(*s);
  uint32_t unit = b->unit();
  uint64_t end = b->tail + static_cast<uint64_t>(text.size()) * unit;
  while (end > b->size) b = memory::expand_series_copy(b, 0);
  uint8_t* at = b->tail_ptr();
  if (unit == 1) {
    std::memcpy(at, text.data(), text.size());
  } else {
    for (size_t i = 0; i < text.size(); ++i) put_unit(at + i * unit, unit, static_cast<uint8_t>(text[i]));
  }
  b->tail = static_cast<uint32_t>(end);
}

void append_units(Cell* s, const uint8_t* units, size_t count, uint32_t unit) {
  // One widening and one growth for the whole text, to the unit appending each character would reach.
  Buffer* b = buffer(*s);
  uint32_t to = std::max(b->unit(), unit);
  if (to != b->unit()) b = widen(b, to);
  uint64_t end = b->tail + static_cast<uint64_t>(count) * to;
  // The size repeated doubling would reach, taken in one step: each big allocation may run a collection.
  uint64_t size = b->size;
  while (end > size) size = size ? size * 2 : 16;
  if (size != b->size) b = memory::expand_series_copy(b, size);
  uint8_t* at = b->tail_ptr();
  if (unit == to) {
    if (count) std::memcpy(at, units, count * to);  // an empty run may come with no units at all
  } else {
    for (size_t i = 0; i < count; ++i, at += to) put_unit(at, to, get_char(units + i * unit, unit));
  }
  b->tail = static_cast<uint32_t>(end);
}

void append_utf8(Cell* s, std::string_view text) {
  std::string copy(text);
  for (size_t i = 0; i < copy.size();) append_char(s, next_utf8(copy, i));
}

}  // namespace kiv::text_buffer
