// The calendar under date!: day numbers, weeks, zones and the normalisation that keeps the stored time and
// the local date consistent. Pure arithmetic: nothing here touches cells or raises.
#include <cmath>
#include <cstdlib>

#include "datatypes/scalar/date.h"

namespace kiv::date {

namespace {

constexpr int64_t days_per_era = 146097;  // 400 Gregorian years

// Floor division and its non-negative remainder: day numbers before 1 March of year 0 are negative, and the
// leap rule must hold there as well.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
int64_t floor_mod(int64_t a, int64_t b) { return a - floor_div(a, b) * b; }

}  // namespace

bool leap_year_q(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int32_t days_in_month(int64_t year, int32_t month) {
  static constexpr int32_t days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && !leap_year_q(year)) return 28;
  return days[month - 1];
}

// Years counted from March, so that the leap day ends a year: each era of 400 years has the same days.
int64_t to_days(int64_t year, int64_t month, int64_t day) {
  year += floor_div(month - 1, 12);
  month = floor_mod(month - 1, 12) + 1;
  int64_t y = month <= 2 ? year - 1 : year;
  int64_t era = floor_div(y, 400);
  int64_t year_of_era = y - era * 400;
  int64_t march_month = month > 2 ? month - 3 : month + 9;
  int64_t day_of_year = (153 * march_month + 2) / 5 + day - 1;
  int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * days_per_era + day_of_era;
}

Civil from_days(int64_t days) {
  int64_t era = floor_div(days, days_per_era);
  int64_t day_of_era = days - era * days_per_era;
  int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  int64_t march_month = (5 * day_of_year + 2) / 153;
  auto day = static_cast<int32_t>(day_of_year - (153 * march_month + 2) / 5 + 1);
  auto month = static_cast<int32_t>(march_month < 10 ? march_month + 3 : march_month - 9);
  int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  return Civil{year, month, day};
}

int64_t year_start(int64_t year) { return to_days(year, 1, 1); }

int32_t weekday(int64_t days) { return static_cast<int32_t>(floor_mod(days + 2, 7)) + 1; }

int32_t yearday(int64_t days) { return static_cast<int32_t>(days - year_start(from_days(days).year) + 1); }

int64_t isoweek_start(int64_t year) {
  int64_t first = year_start(year);
  int64_t monday_based = floor_mod(first + 2, 7);  // 0 Monday
  return monday_based <= 3 ? first - monday_based : first + 7 - monday_based;
}

int32_t week(int64_t days) {
  int64_t start = year_start(from_days(days).year);
  int64_t sunday_based = floor_mod(start + 3, 7);  // of 1 January, 0 Sunday
  int64_t day = days - start + 1;
  return day <= 7 - sunday_based ? 1 : static_cast<int32_t>((day + sunday_based - 1) / 7 + 1);
}

int32_t isoweek(int64_t days) {
  int64_t year = from_days(days).year;
  int64_t start = isoweek_start(year);
  if (days < start) return static_cast<int32_t>((days - isoweek_start(year - 1)) / 7 + 1);
  if (days >= isoweek_start(year + 1)) return 1;
  return static_cast<int32_t>((days - start) / 7 + 1);
}

int64_t week_start(int64_t year, int64_t n) {
  int64_t start = year_start(year);
  if (n <= 1) return start;
  return start + 7 * n - floor_mod(start + 3, 7) - 7;
}

int32_t zone_seconds(uint32_t zone) {
  int32_t magnitude = static_cast<int32_t>((zone >> 2) & 15) * 3600 + static_cast<int32_t>(zone & 3) * 900;
  return (zone & zone_west) ? -magnitude : magnitude;
}

bool zone_from_parts(int64_t hours, int64_t minutes, bool west, uint32_t& zone) {
  hours = std::llabs(hours);
  minutes = std::llabs(minutes);
  if (hours > 15 || minutes > 59) return false;
  zone = static_cast<uint32_t>(hours * 4 + minutes / 15);
  if (west && zone != 0) zone |= zone_west;
  return true;
}

bool zone_from_seconds(int64_t offset, uint32_t& zone) {
  int64_t magnitude = std::llabs(offset);
  return zone_from_parts(magnitude / 3600, magnitude % 3600 / 60, offset < 0, zone);
}

bool normalize(Date& d) {
  // Far past any representable year, and small enough that whole days convert to int64 exactly.
  constexpr double limit = 1e15;
  double z = zone_seconds(d.zone);
  double local = d.seconds + z;
  if (!std::isfinite(local) || std::fabs(local) > limit) return false;
  double whole_days = std::floor(local / seconds_per_day);
  d.days += static_cast<int64_t>(whole_days);
  d.seconds -= whole_days * seconds_per_day;
  // Rounding can leave the local time a hair outside the day.
  if (d.seconds + z >= seconds_per_day) {
    d.seconds -= seconds_per_day;
    d.days += 1;
  } else if (d.seconds + z < 0) {
    d.seconds += seconds_per_day;
    d.days -= 1;
  }
  return true;
}

int64_t to_epoch(const Date& d) {
  return (d.days - epoch_day) * 86400 + static_cast<int64_t>(std::floor(d.seconds + 0.5));
}

}  // namespace kiv::date
