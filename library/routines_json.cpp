// The JSON decoder's string unescaping: read the code points after the head, decode the escapes, then write
// the result back over the same string (it only shrinks; append_char widens the buffer when a code point
// needs it).

#include "library/routines_json.h"

#include <optional>
#include <vector>

#include "core/cell_access.h"
#include "core/error.h"
#include "core/stack.h"
#include "core/text_buffer.h"
#include "datatypes/series/string.h"
#include "library/routines.h"

namespace kiv::library {

namespace {

using routine::Value;

std::optional<uint32_t> hex_quad(const std::vector<uint32_t>& in, size_t at) {
  if (at + 4 > in.size()) return std::nullopt;
  uint32_t v = 0;
  for (size_t i = at; i < at + 4; ++i) {
    uint32_t c = in[i], d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else return std::nullopt;
    v = v << 4 | d;
  }
  return v;
}

// The code point of the \u escape whose "u" stands at `at`, a high surrogate joined with the low one that
// must follow it; `at` moves past what was read.
std::optional<uint32_t> unicode_escape(const std::vector<uint32_t>& in, size_t& at) {
  std::optional<uint32_t> high = hex_quad(in, at + 1);
  if (!high) return std::nullopt;
  at += 5;
  if (*high < 0xD800 || *high > 0xDBFF) return high;
  if (at + 6 > in.size() || in[at] != '\\' || in[at + 1] != 'u') return std::nullopt;
  std::optional<uint32_t> low = hex_quad(in, at + 2);
  if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
  at += 6;
  return 0x10000 + ((*high - 0xD800) << 10) + (*low - 0xDC00);
}

std::optional<uint32_t> simple_escape(uint32_t c) {
  switch (c) {
    case '"': case '\\': case '/': return c;
    case 'b': return 0x08;
    case 'f': return 0x0C;
    case 'n': return 0x0A;
    case 'r': return 0x0D;
    case 't': return 0x09;
    default: return std::nullopt;
  }
}

// Decoded code points of the escaped text, or nothing when an escape is broken.
std::optional<std::vector<uint32_t>> decoded(const std::vector<uint32_t>& in) {
  std::vector<uint32_t> out;
  out.reserve(in.size());
  for (size_t at = 0; at < in.size();) {
    if (in[at] != '\\') {
      out.push_back(in[at++]);
      continue;
    }
    if (++at >= in.size()) return std::nullopt;
    std::optional<uint32_t> cp = in[at] == 'u' ? unicode_escape(in, at) : simple_escape(in[at++]);
    if (!cp) return std::nullopt;
    out.push_back(*cp);
  }
  return out;
}

Value unescape(const Value* p, uint32_t) {
  Cell* str = p[0].cell;
  const uint32_t head = series::head_index(*str);
  const uint32_t total = text_buffer::total_length(*str);
  std::vector<uint32_t> in;
  in.reserve(total > head ? total - head : 0);
  for (uint32_t i = head; i < total; ++i) in.push_back(text_buffer::char_at(*str, i));
  std::optional<std::vector<uint32_t>> out = decoded(in);
  if (!out) fire(err::script_invalid_data, {*str});
  (void)string::truncate_to(text_buffer::buffer(*str), head);
  for (uint32_t cp : *out) text_buffer::append_char(str, cp);
  stack::set_last_result(*str);
  return Value{};
}

constexpr RoutineRow rows[] = {
    {"json-unescape", nullptr, unescape, routine::return_code},
};

}  // namespace

void register_json_routines() { register_routines(rows); }

}  // namespace kiv::library
