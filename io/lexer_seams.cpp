/*
 * Turns text and parts the lexer has already separated into finished values. Words, maps, dates
 * and money are handed to their own modules, with only small adjustments to the cells before or
 * after. URL decoding is done here in two passes, first from percent escapes to bytes and then
 * from bytes to UTF-8. The functions keep no state of their own between calls.
 */
#include "io/lexer_seams.h"

#include <string>

#include "core/cell_access.h"
#include "core/collector.h"
#include "core/memory.h"
#include "core/symbol.h"
#include "core/utf8.h"
#include "core/word.h"
#include "datatypes/scalar/date.h"
#include "datatypes/scalar/money.h"
#include "datatypes/series/map.h"

namespace kiv::lexer::seam {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_utf8(std::string& out, uint32_t cp) {
  // No code point needs more than four bytes in UTF-8.
  uint8_t bytes[4];
  int n = utf8::encode_char(cp, bytes);
  out.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(n));
}

}  // namespace

Cell make_word(uint32_t type, std::string_view spelling) {
  Symbol symbol = kiv::symbol::make_from_text(spelling.data(), static_cast<uint32_t>(spelling.size()));
  Cell word{TYPE_WORD, 0, 0, 0};
  kiv::word::make_at(symbol, &word);  // loaded words are bound to the global context
  // Only the type bits change, so the symbol and binding set by make_at stay as they are for the
  // other word types.
  word.header = (word.header & ~header_type_mask) | type;
  return word;
}

std::string word_spelling(const Cell& word) { return std::string(kiv::symbol::name(kiv::word::symbol(word))); }

bool map_valid_key(const Cell& key) { return kiv::map::valid_key_q(type_of(key)); }

// Key types and the even cell count must be checked beforehand, as scan_block_close does; this
// function reports success every time.
bool make_map(Cell& block) {
  // The cell stays rooted while the map is built from it, and the result is then copied back over
  // the caller's block.
  collector::Rooted map(block);
  uint32_t cells = kiv::series::buffer(block)->used() / sizeof(Cell);
  kiv::map::make_at(map.get(), map.get(), cells);
  block = *map;
  return true;
}

bool make_date(Cell& out, const DateParts& d) {
  switch (d.form) {
    case DateParts::week_form:
      return kiv::date::make_week_at(&out, d.year, d.week, d.weekday, d.seconds, d.zone_hours, d.zone_minutes,
                                     d.has_time);
    case DateParts::ordinal_form:
      return kiv::date::make_yearday_at(&out, d.year, d.yearday, d.seconds, d.zone_hours, d.zone_minutes,
                                        d.has_time);
    default:
      return kiv::date::make_at(&out, d.year, d.month, d.day, d.seconds, d.zone_hours, d.zone_minutes, d.has_time);
  }
}

bool make_money(Cell& out, bool negative, std::string_view code, std::string_view integral,
                std::string_view fraction) {
  return kiv::money::make_at(out, negative, code, integral, fraction);
}

std::string url_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // An escape counts only when two hex digits follow: %41 gives 4 * 16 + 1 = 65, the letter A,
    // while a cut-off %4 is kept as written.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  // The decoded bytes as UTF-8; stray bytes stand for themselves (Latin-1).
  std::string out;
  // Decoding waits until all bytes are known, because one character may span several escapes:
  // %C3%A9 gives the bytes C3 A9, which form U+00E9.
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  const uint8_t* end = p + bytes.size();
  while (p < end) {
    if (*p < 0x80) {
      out += static_cast<char>(*p++);
      continue;
    }
    int32_t cp;
    const uint8_t* next = utf8::decode_char(p, end, cp);
    // On failure just one byte is consumed, so the loop still moves on and decoding can pick up
    // again at the next byte.
    if (cp < 0) {
      append_utf8(out, *p);
      ++p;
    } else {
      append_utf8(out, static_cast<uint32_t>(cp));
      p = next;
    }
  }
  return out;
}

}  // namespace kiv::lexer::seam
