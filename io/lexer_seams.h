#pragma once
// The lexer's seams to modules that land after it: words, maps, dates, money and URL decoding. Each
// function here is the one place that switches to the module's own operation when it arrives.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/cell.h"

namespace kiv::lexer::seam {

// A word cell of a word type (word!, set-word!, lit-word!, get-word!, refinement!, issue!) for a UTF-8
// spelling, bound to the global context (`symbol/make-from-text`, `word/make-at`).
Cell make_word(uint32_t type, std::string_view spelling);
// The spelling of a word cell.
std::string word_spelling(const Cell& word);

// `map/valid-key?`.
bool map_valid_key(const Cell& key);
// `map/make-at`: turns a block cell into a map in place.
bool make_map(Cell& block);

// A date literal, read and checked (`date/make-at`, `date/set-week`, `date/set-weekday`, `date/set-yearday`).
struct DateParts {
  enum Form { calendar_form, week_form, ordinal_form } form = calendar_form;
  int32_t year = 0, month = 1, day = 1;
  int32_t week = 0, weekday = 0;  // week form; weekday 0 when none was given
  int32_t yearday = 0;            // ordinal form
  bool has_time = false;
  double seconds = 0;             // of the day
  bool has_zone = false;
  int32_t zone_hours = 0, zone_minutes = 0;  // both carry the zone's sign
};
// False when the parts make no date.
bool make_date(Cell& out, const DateParts& parts);

// `money/make-at` from the sign, the currency code (empty for none) and the digits; false when the value is
// not valid (an unknown currency).
bool make_money(Cell& out, bool negative, std::string_view code, std::string_view integral,
                std::string_view fraction);

// `url/decode`: every %XX escape becomes the byte it names, and the bytes are read as UTF-8 (a byte that is
// not part of a UTF-8 sequence stands for itself).
std::string url_decode(std::string_view text);

}  // namespace kiv::lexer::seam
