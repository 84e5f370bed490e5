#include "core/unicode.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/error.h"
#include "datatypes/series/string.h"
#include "runtime/fatal.h"
#include "runtime/print.h"

namespace kiv::unicode {

using memory::Buffer;

namespace {

// ---- Seam: the UTF-8 units of work of core/utf8 (decode-char-checked, encode-char, encode-char-part) ------

constexpr int32_t incomplete = -1;
constexpr uint32_t invalid_mark = 0xFFFE;  // also what a correctly encoded U+FFFE decodes to, so it is refused

bool continuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// Decodes one sequence from `p` with `n` bytes available: the code point, -1 when the input ends inside the
// sequence, or the invalid mark. `n` receives the bytes consumed.
int32_t decode_char_checked(const uint8_t* p, uint32_t& n) {
  uint32_t b0 = p[0];
  uint32_t cp;
  uint32_t len;
  if (b0 < 0x80) {
    n = 1;
    return static_cast<int32_t>(b0);
  }
  if (b0 < 0xC0) return n = 1, static_cast<int32_t>(invalid_mark);
  if (b0 < 0xE0) {
    len = 2;
  } else if (b0 < 0xF0) {
    len = 3;
  } else if (b0 < 0xF8) {
    len = 4;
  } else {
    return n = 1, static_cast<int32_t>(invalid_mark);
  }
  if (n < len) return incomplete;
  for (uint32_t k = 1; k < len; ++k)
    if (!continuation(p[k])) return n = 1, static_cast<int32_t>(invalid_mark);
  if (len == 2) {
    cp = ((b0 - 0xC0) << 6) | (p[1] - 0x80u);  // overlong two-byte forms are accepted
  } else if (len == 3) {
    cp = ((b0 - 0xE0) << 12) | ((p[1] - 0x80u) << 6) | (p[2] - 0x80u);
    if (cp >= 0xDC00 && cp <= 0xDCFF) cp = invalid_mark;
  } else {
    cp = ((b0 - 0xF0) << 18) | ((p[1] - 0x80u) << 12) | ((p[2] - 0x80u) << 6) | (p[3] - 0x80u);
    if (cp > 0x10FFFF) cp = invalid_mark;
  }
  n = len;
  return static_cast<int32_t>(cp);
}

[[noreturn]] void raise_invalid_char(uint32_t cp) {
  fire("script", "invalid-char", {Cell{TYPE_INTEGER, 0, cp, 0}});
}

uint32_t encode_char(uint32_t cp, uint8_t* out) {
  if (cp < 0x80) {
    out[0] = static_cast<uint8_t>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<uint8_t>(0xC0 | (cp >> 6));
    out[1] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<uint8_t>(0xE0 | (cp >> 12));
    out[1] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    return 3;
  }
  if (cp > 0x10FFFF) raise_invalid_char(cp);
  out[0] = static_cast<uint8_t>(0xF0 | (cp >> 18));
  out[1] = static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
  return 4;
}

int32_t encode_char_part(uint32_t cp, uint8_t* out, int32_t room) {
  if (room <= 0) return 0;
  uint8_t seq[4];
  auto n = static_cast<int32_t>(encode_char(cp, seq));
  if (n > room) n = room;
  std::memcpy(out, seq, static_cast<size_t>(n));
  return n;
}

// ---- Widening ----------------------------------------------------------------------------------------------

Buffer* widen_to(Buffer* b, uint32_t to) {
  uint32_t from = b->unit();
  uint64_t used = b->used();
  uint64_t count = used / from;
  uint64_t needed = count * to + to;
  if (needed > 0xFFFFFFF0u) fire_internal("no-memory");
  if (b->size - b->offset < needed) b = memory::expand_series_copy(b, static_cast<size_t>(needed));
  uint8_t* data = b->head();
  for (uint64_t i = count; i-- > 0;) string::put_unit(data + i * to, to, string::get_char(data + i * from, from));
  b->tail = b->offset + static_cast<uint32_t>(count * to);
  b->flags = (b->flags & ~memory::flag_unit_mask) | to;
  return b;
}

// ---- UTF-8 loading -----------------------------------------------------------------------------------------

// What one pass over UTF-8 input finds: characters, the widest unit they need, bytes consumed.
struct Scan {
  uint32_t chars = 0;
  uint32_t unit = 1;
  uint32_t consumed = 0;  // bytes decoded; the rest forms an incomplete sequence
};

[[noreturn]] void raise_invalid_utf8(const uint8_t* p, uint32_t left) {
  uint8_t copy[4];  // copied before the error allocates: `p` may lie in a series that a collection moves
  uint32_t n = std::min<uint32_t>(left, 4);
  std::memcpy(copy, p, n);
  Node node = memory::alloc_bytes(n);
  Buffer* b = memory::buffer_of(node);
  std::memcpy(b->data(), copy, n);
  b->tail = n;
  fire("access", "invalid-utf8", {Cell{TYPE_BINARY, 0, node, 0}});
}

uint32_t bom_length(const uint8_t* bytes, uint32_t count) {
  return count >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF ? 3 : 0;
}

// Walks the code points of UTF-8 input, turning CR LF and lone CR into LF with `line_break`. `emit` gets each
// code point; invalid input raises before anything is emitted for it.
template <typename Emit>
uint32_t walk_utf8(const uint8_t* bytes, uint32_t count, bool line_break, Emit&& emit) {
  uint32_t i = bom_length(bytes, count);
  while (i < count) {
    uint32_t n = count - i;
    int32_t cp = decode_char_checked(bytes + i, n);
    if (cp == incomplete) break;
    if (static_cast<uint32_t>(cp) == invalid_mark) raise_invalid_utf8(bytes + i, count - i);
    i += n;
    if (line_break && cp == '\r') {
      if (i < count && bytes[i] == '\n') continue;
      cp = '\n';
    }
    emit(static_cast<uint32_t>(cp));
  }
  return i;
}

Scan scan_utf8(const uint8_t* bytes, uint32_t count, bool line_break) {
  Scan s;
  s.consumed = walk_utf8(bytes, count, line_break, [&](uint32_t cp) {
    ++s.chars;
    s.unit = std::max(s.unit, string::latin1_unit(cp));
  });
  return s;
}

// Makes the target ready for `chars` code points of `unit` bytes from its offset, its old content dropped.
// Answers the node (new when `into` is 0).
Node prepare_target(Node into, uint32_t count, uint32_t chars, uint32_t unit) {
  if (!into) {
    uint32_t room = unit == 1 ? std::max(count, chars) : chars;
    return memory::alloc_series(room == 0 ? 1 : room, unit);
  }
  Buffer* b = memory::buffer_of(into);
  uint32_t keep = std::max(b->unit(), unit);
  uint64_t need = static_cast<uint64_t>(std::max(chars, 1u)) * keep;
  if (need > 0xFFFFFFF0u) fire_internal("no-memory");
  b->tail = b->offset;  // the old content is replaced, so neither copy nor conversion is needed
  if (b->size - b->offset < need) b = memory::expand_series(b, static_cast<size_t>(need));
  b->flags = (b->flags & ~memory::flag_unit_mask) | keep;
  return into;
}

void fill_utf8(Node node, const uint8_t* bytes, uint32_t count, bool line_break) {
  Buffer* b = memory::buffer_of(node);
  uint32_t unit = b->unit();
  uint8_t* w = b->head();
  walk_utf8(bytes, count, line_break, [&](uint32_t cp) {
    string::put_unit(w, unit, cp);
    w += unit;
  });
  b->tail = static_cast<uint32_t>(w - b->data());
}

bool needs_allocation(Node into, uint32_t chars, uint32_t unit) {
  if (!into) return true;
  Buffer* b = memory::buffer_of(into);
  uint64_t need = static_cast<uint64_t>(std::max(chars, 1u)) * std::max(b->unit(), unit);
  return b->size - b->offset < need;
}

// ---- UTF-16 -------------------------------------------------------------------------------------------------

[[noreturn]] void fatal_utf16() {
  sys::print_line({"*** Input Error: invalid UTF-16LE codepoint"});
  sys::quit(0);
}

bool high_surrogate(uint16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool low_surrogate(uint16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

Buffer* latin1_to_ucs2(Buffer* b) { return widen_to(b, 2); }
Buffer* latin1_to_ucs4(Buffer* b) { return widen_to(b, 4); }
Buffer* ucs2_to_ucs4(Buffer* b) { return widen_to(b, 4); }

uint8_t* scratch_buffer(Cell* s, uint32_t bytes) {
  if (s->data3 == 0) {
    Node n = memory::alloc_bytes(bytes);
    s->data3 = n;
  } else {
    Buffer* b = memory::buffer_of(s->data3);
    if (b->size < bytes) memory::expand_series_copy(b, bytes);
  }
  Buffer* b = memory::buffer_of(s->data3);
  b->offset = 0;
  return b->data();
}

Node string_to_utf8(Cell* s, int32_t& length, bool line_break) {
  uint32_t n = string::length(*s);
  if (length >= 0 && static_cast<uint32_t>(length) < n) n = static_cast<uint32_t>(length);
  uint32_t unit = string::buffer(*s)->unit();
  uint32_t k = unit == 1 ? 2 : unit == 2 ? 3 : 4;  // also covers the CR before each LF
  uint64_t room = (static_cast<uint64_t>(n) + 1) * k;
  if (room > 0xFFFFFFF0u) fire_internal("no-memory");
  uint8_t* out = scratch_buffer(s, static_cast<uint32_t>(room));
  Buffer* b = string::buffer(*s);  // read after the scratch allocation, which may have moved it
  const uint8_t* p = b->head() + (static_cast<size_t>(s->data1) << string::unit_shift(unit));
  uint8_t* w = out;
  for (uint32_t i = 0; i < n; ++i, p += unit) {
    uint32_t cp = string::get_char(p, unit);
    if (line_break && cp == '\n') *w++ = '\r';
    w += encode_char(cp, w);
  }
  *w = 0;
  length = static_cast<int32_t>(w - out);
  memory::buffer_of(s->data3)->tail = static_cast<uint32_t>(w - out);
  return s->data3;
}

const uint8_t* to_utf8(Cell* s, int32_t& length) { return to_utf8_part(s, length, false); }

const uint8_t* to_utf8_part(Cell* s, int32_t& length, bool line_break) {
  Node n = string_to_utf8(s, length, line_break);
  return memory::buffer_of(n)->data();
}

uint32_t string_to_utf8_into(const Cell& s, uint8_t* target, int32_t limit, bool nul) {
  uint32_t n = string::length(s);
  if (limit >= 0 && static_cast<uint32_t>(limit) < n) n = static_cast<uint32_t>(limit);
  Buffer* b = string::buffer(s);
  uint32_t unit = b->unit();
  const uint8_t* p = b->head() + (static_cast<size_t>(s.data1) << string::unit_shift(unit));
  uint8_t* w = target;
  for (uint32_t i = 0; i < n; ++i, p += unit) w += encode_char(string::get_char(p, unit), w);
  if (nul) *w = 0;
  return static_cast<uint32_t>(w - target);
}

uint32_t string_to_utf8_limited(const Cell& s, uint8_t* target, int32_t room, int32_t limit, bool nul) {
  uint32_t n = string::length(s);
  if (limit > 0 && static_cast<uint32_t>(limit) < n) n = static_cast<uint32_t>(limit);
  Buffer* b = string::buffer(s);
  uint32_t unit = b->unit();
  const uint8_t* p = b->head() + (static_cast<size_t>(s.data1) << string::unit_shift(unit));
  int32_t written = 0;
  for (uint32_t i = 0; i < n && written < room; ++i, p += unit)
    written += encode_char_part(string::get_char(p, unit), target + written, room - written);
  if (nul) target[written] = 0;
  return static_cast<uint32_t>(written);
}

Node load_utf8(const uint8_t* bytes, uint32_t count, Node into, uint32_t* remainder, bool line_break) {
  if (count == 0) {
    Node n = prepare_target(into, 0, 0, 1);
    if (remainder) *remainder = 0;
    return n;
  }
  Scan scan = scan_utf8(bytes, count, line_break);
  std::vector<uint8_t> copy;
  if (needs_allocation(into, scan.chars, scan.unit)) {
    // The input may lie in a series that the allocation's collection moves.
    copy.assign(bytes, bytes + scan.consumed);
    bytes = copy.data();
  }
  Node node = prepare_target(into, count, scan.chars, scan.unit);
  fill_utf8(node, bytes, scan.consumed, line_break);
  if (remainder) *remainder = count - scan.consumed;
  return node;
}

Node load_utf8_into(const uint8_t* bytes, uint32_t count, Cell* s, uint32_t* remainder) {
  return load_utf8(bytes, count, s->data2, remainder, false);
}

Node load_utf8_new(const uint8_t* bytes, uint32_t count) { return load_utf8(bytes, count, 0, nullptr, false); }

uint32_t utf16_unit(const uint16_t* text, uint32_t count) {
  uint32_t unit = 1;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t high = text[i] >> 8;
    if (high >= 0xD8 && high <= 0xDF) return 4;
    if (high) unit = 2;
  }
  return unit;
}

Node load_utf16(const uint16_t* text, uint32_t count, Cell* s, bool cr) {
  std::vector<uint16_t> copy;
  if (!text && s && s->data3) {
    // The scratch buffer is a series: read it before the target's growth can move it.
    Buffer* scratch = memory::buffer_of(s->data3);
    count = std::min(count, scratch->size / 2);
    copy.resize(count);
    std::memcpy(copy.data(), scratch->data(), static_cast<size_t>(count) * 2);
    text = copy.data();
  } else if (!text) {
    count = 0;  // nothing to read from
  } else {
    copy.assign(text, text + count);  // the text may lie in a series as well
    text = copy.data();
  }
  uint32_t unit = utf16_unit(text, count);
  Node node;
  if (!s) {
    node = count == 0 ? memory::alloc_series(1, 2) : memory::alloc_series(count, unit);
  } else {
    node = s->data2;
    Buffer* b = memory::buffer_of(node);
    uint64_t need = static_cast<uint64_t>(count) * unit;
    if (need > 0xFFFFFFF0u) fire_internal("no-memory");
    if (b->size - b->offset < need) b = memory::expand_series_copy(b, static_cast<size_t>(need));
  }
  Buffer* b = memory::buffer_of(node);
  b->flags = (b->flags & ~memory::flag_unit_mask) | unit;
  uint8_t* w = b->head();
  for (uint32_t i = 0; i < count; ++i) {
    uint16_t u = text[i];
    if (cr && u == '\r') continue;
    uint32_t cp = u;
    if (unit == 4 && high_surrogate(u)) {
      if (i + 1 >= count || !low_surrogate(text[i + 1])) fatal_utf16();
      cp = ((((u & 0x3FFu) << 10) | (text[i + 1] & 0x3FFu)) + 0x10000);
      ++i;
    }
    string::put_unit(w, unit, cp);
    w += unit;
  }
  b->tail = static_cast<uint32_t>(w - b->data());
  return node;
}

uint32_t utf16_extra_bytes(const uint8_t* start, const uint8_t* end, uint32_t unit) {
  uint32_t extra = 0;
  for (const uint8_t* p = start; p < end; p += unit) {
    uint32_t cp = string::get_char(p, unit);
    if (cp == '\n' || cp >= 0x10000) extra += 2;
  }
  return extra;
}

uint32_t encode_utf16(uint32_t cp, uint16_t* target) {
  if (cp < 0x10000) {
    target[0] = static_cast<uint16_t>(cp);
    return 1;
  }
  if (cp >= 0x110000) return 0;
  target[0] = static_cast<uint16_t>(0xD800 + ((cp - 0x10000) >> 10));
  target[1] = static_cast<uint16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
  return 2;
}

const uint16_t* to_utf16_part(Cell* s, int32_t& length, bool line_break) {
  uint32_t n = string::length(*s);
  if (length != -1 && length >= 0 && static_cast<uint32_t>(length) < n) n = static_cast<uint32_t>(length);
  Buffer* b = string::buffer(*s);
  uint32_t unit = b->unit();
  const uint8_t* p = b->head() + (static_cast<size_t>(s->data1) << string::unit_shift(unit));
  uint64_t bytes = static_cast<uint64_t>(n) * 2 + 2 + utf16_extra_bytes(p, p + static_cast<size_t>(n) * unit, unit);
  if (bytes > 0xFFFFFFF0u) fire_internal("no-memory");
  auto* out = reinterpret_cast<uint16_t*>(scratch_buffer(s, static_cast<uint32_t>(bytes)));
  b = string::buffer(*s);
  p = b->head() + (static_cast<size_t>(s->data1) << string::unit_shift(unit));
  uint16_t* w = out;
  for (uint32_t i = 0; i < n; ++i, p += unit) {
    uint32_t cp = string::get_char(p, unit);
    if (cp >= 0x110000) sys::quit_on_error(sys::fatal_no_case, sys::error_location());
    if (line_break && cp == '\n') *w++ = '\r';
    w += encode_utf16(cp, w);
  }
  *w = 0;
  length = static_cast<int32_t>(w - out);
  memory::buffer_of(s->data3)->tail = static_cast<uint32_t>(reinterpret_cast<uint8_t*>(w) - reinterpret_cast<uint8_t*>(out));
  return out;
}

const uint16_t* to_utf16(Cell* s) {
  int32_t length = -1;
  return to_utf16_part(s, length, true);
}

uint16_t* ascii_to_utf16(const char* text, uint16_t* target) {
  uint16_t* w = target;
  while (*text) *w++ = static_cast<uint8_t>(*text++);
  *w = 0;
  return target;
}

}  // namespace kiv::unicode
