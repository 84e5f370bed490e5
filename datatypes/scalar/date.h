#pragma once
// date! (type id 47, no parent): a day of the proleptic Gregorian calendar, optionally with a time of day and
// a zone.
//
// Invariants:
// - Cell: {header, date word, float64 seconds (low word, high word)}. The date word holds the year (bits
//   17-31, signed: -16384 to 16383), the time flag (bit 16), the month (12-15), the day (7-11) and the zone
//   (bits 0-6: bit 6 west of zone 0, bits 2-5 whole hours, bits 0-1 quarter hours).
// - The word's year, month and day are the local date (in the date's own zone); the stored seconds t are the
//   local time of day minus the zone offset z, so that t + z lies in 0 to 86400. A date without time has
//   t = 0 and zone 0.
// - Day numbers count from 1 March of year 0 (day 0) with floor division, so negative years keep the
//   Gregorian leap rule; day number x 86400 + t is the instant, which is what dates compare by.
// - No operation wraps the year: leaving -16384..16383 raises math/overflow (arithmetic, path sets) or
//   script/bad-to-arg (make, to).
// - The twelve month names that the text form reads come from one block (months()), made at start-up.

#include <bit>
#include <cstdint>

#include "core/assert.h"
#include "core/cell.h"
#include "core/cell_access.h"

namespace kiv::date {

inline constexpr uint32_t time_flag = 1u << 16;
inline constexpr uint32_t zone_mask = 0x7F;
inline constexpr uint32_t zone_west = 0x40;
inline constexpr int32_t lowest_year = -16384;
inline constexpr int32_t highest_year = 16383;
inline constexpr int64_t epoch_day = 719468;  // 1 January 1970
inline constexpr double seconds_per_day = 86400.0;

// --- cell words -------------------------------------------------------------------------------------

inline uint32_t word(const Cell& c) {
  KIV_ASSERT(type_of(c) == TYPE_DATE);
  return c.data1;
}
// Sets a date cell's words: the packed date word and the stored seconds.
inline void set_words(Cell& c, uint32_t word, double seconds) {
  KIV_ASSERT(type_of(c) == TYPE_DATE);
  auto bits = std::bit_cast<uint64_t>(seconds);
  cell::set_payload(c, {word, static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32)});
}
inline double seconds(const Cell& c) {
  KIV_ASSERT(type_of(c) == TYPE_DATE);
  return std::bit_cast<double>(static_cast<uint64_t>(c.data3) << 32 | c.data2);
}
inline int32_t year_of(uint32_t w) { return static_cast<int32_t>(w) >> 17; }
inline int32_t month_of(uint32_t w) { return static_cast<int32_t>((w >> 12) & 15); }
inline int32_t day_of(uint32_t w) { return static_cast<int32_t>((w >> 7) & 31); }
inline bool has_time(uint32_t w) { return (w & time_flag) != 0; }
inline uint32_t zone_of(uint32_t w) { return w & zone_mask; }

// --- calendar core (date_calendar.cpp) ----------------------------------------------------------------

struct Civil {
  int64_t year;
  int32_t month;  // 1-12
  int32_t day;    // 1-31
};

bool leap_year_q(int64_t year);
int32_t days_in_month(int64_t year, int32_t month);
// The day number of a year, month and day; a month outside 1-12 carries into the year and a day outside the
// month into the neighbouring months (day 0 is the previous month's last day).
int64_t to_days(int64_t year, int64_t month, int64_t day);
Civil from_days(int64_t days);
inline int64_t to_days(uint32_t w) { return to_days(year_of(w), month_of(w), day_of(w)); }
int64_t year_start(int64_t year);
// 1 Monday to 7 Sunday.
int32_t weekday(int64_t days);
int32_t yearday(int64_t days);
// The Monday that starts ISO week 1 of the year.
int64_t isoweek_start(int64_t year);
// Week of the year, weeks starting on Sunday, week 1 holding 1 January.
int32_t week(int64_t days);
int32_t isoweek(int64_t days);
// The Sunday that starts week n (1 January for n <= 1).
int64_t week_start(int64_t year, int64_t n);

// Zone bits <-> offsets. The sign comes from the offset as a whole (-0:30 is west), the hours and quarters
// from its magnitude; a magnitude past 15:45 does not fit and answers false.
int32_t zone_seconds(uint32_t zone);
bool zone_from_seconds(int64_t offset, uint32_t& zone);
bool zone_from_parts(int64_t hours, int64_t minutes, bool west, uint32_t& zone);

// A date taken apart: day number (the local date), stored seconds, zone bits, time flag.
struct Date {
  int64_t days = 0;
  double seconds = 0;
  uint32_t zone = 0;
  bool has_time = false;
};
// Moves whole days between the stored seconds and the day number so that the local time lies in 0 to 86400;
// false when the seconds are not finite or too large for any date.
bool normalize(Date& d);
// Seconds since 1970-01-01T00:00:00 at zone 0, the stored time rounded half up.
int64_t to_epoch(const Date& d);

// --- values (date.cpp) ----------------------------------------------------------------------------------

Date unpack(const Cell& c);
// How a date that leaves the year range is refused.
enum class Refusal { overflow, bad_to_arg };
// Normalises the date and writes it into the cell as a date! (other header bits kept). A year out of range
// raises math/overflow, or script/bad-to-arg with date! and `spec`.
Cell* store(Cell* c, Date d, Refusal refusal = Refusal::overflow, const Cell* spec = nullptr);
Cell* push(const Date& d);

// The lexer's constructor: the seconds are the local time of day (with has_time), the zone parts carry their
// sign. Answers false when the parts do not make a date (zone past 15:45, year out of range).
bool make_at(Cell* c, int64_t year, int64_t month, int64_t day, double seconds, int64_t zone_hours,
             int64_t zone_minutes, bool has_time);
// Week and ordinal literals: 1 January of the year moved to a week (and weekday, 0 for none) or a year day.
bool make_week_at(Cell* c, int64_t year, int64_t week, int64_t weekday, double seconds, int64_t zone_hours,
                  int64_t zone_minutes, bool has_time);
bool make_yearday_at(Cell* c, int64_t year, int64_t yearday, double seconds, int64_t zone_hours,
                     int64_t zone_minutes, bool has_time);

// Turns `first` into a time! holding the exact distance between the two instants (first - other).
Cell* difference(Cell* first, const Cell* other);
// `to integer!`: seconds since 1970 at zone 0; script/type-limit with integer! outside 32 bits.
int32_t to_integer(const Cell& c);
// An integer! or time! in argument 0 and a date! in argument 1: exchanges them and adds.
Cell* add_to_date();

// The block of the twelve month names (system/locale/months once the system object exists).
const Cell& months();
void init_months();

// --- actions ----------------------------------------------------------------------------------------------

Cell* make(Cell* proto, Cell* spec, uint32_t type);
Cell* to(Cell* proto, Cell* spec, uint32_t type);
Cell* random(Cell* value, bool seed, bool secure, bool only);
int32_t form(Cell* value, Cell* buffer, Cell* part, int32_t limit);
int32_t mold(Cell* value, Cell* buffer, bool only, bool all, bool flat, Cell* part, int32_t limit, int32_t indent);
Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell* container, Cell* previous, int32_t index,
                bool case_, bool get, bool tail, bool notify);
int32_t compare(Cell* value1, Cell* value2, int32_t op);
Cell* add();
Cell* subtract();
Cell* pick(Cell* value, int32_t index, Cell* index_cell);

enum Field : int {
  field_date = 1, field_year, field_month, field_day, field_zone, field_time, field_hour, field_minute,
  field_second, field_weekday, field_yearday, field_timezone, field_week, field_isoweek,
};
// The field number of a word (case-folded), or -1.
int field_index(const Cell& word);
// Pushes field 1-14 of the date.
Cell* get_field(const Cell* date, int field);

// Registers date! (start-up, after time!).
void init();

}  // namespace kiv::date
