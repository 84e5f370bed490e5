#include "datatypes/series/string.h"

#include <algorithm>
#include <cstring>

namespace kiv::string {

using memory::Buffer;

namespace {

uint32_t unit_for(uint32_t cp) { return cp < 0x100 ? 1 : cp < 0x10000 ? 2 : 4; }

uint32_t read_unit(const uint8_t* p, uint32_t unit) {
  switch (unit) {
    case 1: return p[0];
    case 2: {
      uint16_t v;
      std::memcpy(&v, p, 2);
      return v;
    }
    default: {
      uint32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
  }
}

void write_unit(uint8_t* p, uint32_t unit, uint32_t cp) {
  switch (unit) {
    case 1: p[0] = static_cast<uint8_t>(cp); break;
    case 2: {
      auto v = static_cast<uint16_t>(cp);
      std::memcpy(p, &v, 2);
      break;
    }
    default: std::memcpy(p, &cp, 4); break;
  }
}

// Decodes one UTF-8 sequence; malformed input yields U+FFFD and consumes one byte.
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

Cell make(uint32_t capacity, uint32_t unit, uint32_t type) {
  Node n = memory::alloc_codepoints(capacity, unit);
  return Cell{type, 0, n, 0};
}

Cell make_from_utf8(std::string_view text, uint32_t type) {
  uint32_t unit = 1;
  uint32_t count = 0;
  for (size_t i = 0; i < text.size(); ++count) unit = std::max(unit, unit_for(next_utf8(text, i)));
  Cell s = make(count, unit, type);
  Buffer* b = memory::buffer_of(s.data2);
  uint8_t* p = b->data();
  for (size_t i = 0; i < text.size(); p += unit) write_unit(p, unit, next_utf8(text, i));
  b->tail = count * unit;
  return s;
}

uint32_t length(const Cell& s) {
  Buffer* b = memory::buffer_of(s.data2);
  uint32_t total = b->used() / b->unit();
  return s.data1 >= total ? 0 : total - s.data1;
}

uint32_t char_at(const Cell& s, uint32_t index) {
  Buffer* b = memory::buffer_of(s.data2);
  uint32_t unit = b->unit();
  return read_unit(b->head() + (static_cast<size_t>(s.data1) + index) * unit, unit);
}

Buffer* widen(Buffer* b, uint32_t unit) {
  uint32_t old_unit = b->unit();
  if (unit <= old_unit) return b;
  uint32_t count = b->used() / old_unit;
  size_t needed = static_cast<size_t>(count) * unit + unit;
  if (b->size - b->offset < needed) b = memory::expand_series_copy(b, needed);
  uint8_t* data = b->head();
  for (uint32_t i = count; i-- > 0;) write_unit(data + static_cast<size_t>(i) * unit, unit, read_unit(data + static_cast<size_t>(i) * old_unit, old_unit));
  b->tail = b->offset + count * unit;
  b->flags = (b->flags & ~memory::flag_unit_mask) | unit;
  return b;
}

void append_char(Cell* s, uint32_t cp) {
  Buffer* b = memory::buffer_of(s->data2);
  // Appending widens a 1-byte string already at 0x80 (forms and molds rely on it).
  uint32_t need = cp < 0x80 ? 1 : cp < 0x10000 ? 2 : 4;
  if (b->unit() < need) b = widen(b, need);
  uint32_t unit = b->unit();
  if (b->tail + unit > b->size) b = memory::expand_series_copy(b, 0);
  write_unit(b->tail_ptr(), unit, cp);
  b->tail += unit;
}

void append_ascii(Cell* s, std::string_view text) {
  for (char c : text) append_char(s, static_cast<uint8_t>(c));
}

void append_utf8(Cell* s, std::string_view text) {
  for (size_t i = 0; i < text.size();) append_char(s, next_utf8(text, i));
}

std::string to_utf8(const Cell& s) {
  std::string out;
  uint32_t n = length(s);
  for (uint32_t i = 0; i < n; ++i) put_utf8(out, char_at(s, i));
  return out;
}

}  // namespace kiv::string
