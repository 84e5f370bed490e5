/*
 * Turns the characters between a JSON string's quotes into the code points they stand for. One
 * pass copies plain characters and hands each escape to a helper; the first escape that cannot be
 * read makes the whole result nullopt, never a partial text.
 */
#include "library/json_text.h"

namespace kiv::library::json {

namespace {

std::optional<uint32_t> hex_quad(std::u32string_view in, size_t at) {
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
std::optional<uint32_t> unicode_escape(std::u32string_view in, size_t& at) {
  std::optional<uint32_t> high = hex_quad(in, at + 1);
  if (!high) return std::nullopt;
  at += 5;
  // Only a high surrogate needs a partner; a lone low one such as DC00 is answered as it stands.
  if (*high < 0xD800 || *high > 0xDBFF) return high;
  if (at + 6 > in.size() || in[at] != '\\' || in[at + 1] != 'u') return std::nullopt;
  std::optional<uint32_t> low = hex_quad(in, at + 2);
  if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
  at += 6;
  // D83D then DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
  return 0x10000 + ((*high - 0xD800) << 10) + (*low - 0xDC00);
}

}  // namespace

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

std::optional<std::u32string> unescaped(std::u32string_view in) {
  std::u32string out;
  // An escape never yields more characters than it takes, so this room suffices.
  out.reserve(in.size());
  for (size_t at = 0; at < in.size();) {
    if (in[at] != '\\') {
      out.push_back(in[at++]);
      continue;
    }
    if (++at >= in.size()) return std::nullopt;
    // unicode_escape needs `at` still on the "u" and advances it itself.
    std::optional<uint32_t> cp = in[at] == 'u' ? unicode_escape(in, at) : simple_escape(in[at++]);
    if (!cp) return std::nullopt;
    out.push_back(*cp);
  }
  return out;
}

}  // namespace kiv::library::json
