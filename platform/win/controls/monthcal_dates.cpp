/*
 * Does the calendar's date arithmetic by turning a date into a running day number and back, so
 * that adding days, finding weekdays and placing a date in the month grid become integer sums.
 * Results are not held to the supported years; callers test them with is_valid. The second half
 * reads weekday and month names and the week's first day from the user's locale, converts them to
 * UTF-16 and keeps them for the life of the process.
 */
#include "platform/win/controls/monthcal_dates.h"

#include <langinfo.h>
#include <locale.h>

#include <cstdint>

namespace kiv::win::monthcal {

// 2000 is a leap year, 1900 is not.
bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
  static const int lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && is_leap_year(year) ? 29 : lengths[month - 1];
}

bool is_valid(const Date& d) {
  return d.year >= min_year && d.year <= max_year && d.month >= 1 && d.month <= 12 && d.day >= 1 &&
         d.day <= days_in_month(d.year, d.month);
}

namespace {

// Days since 1 March of year 0 in the proleptic Gregorian calendar (the era arithmetic of civil calendars).
int64_t day_number(const Date& d) {
  // Years start in March here, which puts a leap day at the very end: January and February count
  // with the year before.
  const int64_t y = d.month <= 2 ? d.year - 1 : d.year;
  // Rounds down for negative years too, where plain division would round towards zero.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t year_of_era = y - era * 400;
  const int64_t m = d.month;
  // Gives the days before each month from March: 0, 31, 61, 92 and so on. 29 February 2024 is 337
  // + 28 = 365, the last day of its year.
  const int64_t day_of_year = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d.day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era;
}

Date from_day_number(int64_t n) {
  const int64_t era = (n >= 0 ? n : n - 146096) / 146097;
  const int64_t day_of_era = n - era * 146097;
  // Takes out the leap days before dividing by 365. For an era's last day, 146096, that is (146096
  // - 100 + 4 - 1) / 365 = 399; undivided leap days would give 400.
  const int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const int64_t mp = (5 * day_of_year + 2) / 153;
  const int day = static_cast<int>(day_of_year - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const int year = static_cast<int>(year_of_era + era * 400 + (month <= 2 ? 1 : 0));
  return {year, month, day};
}

}  // namespace

int day_of_week(const Date& d) {
  // Day 0 (1 March of year 0) was a Wednesday.
  const int64_t r = (day_number(d) + 3) % 7;
  // The remainder is negative for days well before day 0, so it is lifted into 0 to 6.
  return static_cast<int>(r < 0 ? r + 7 : r);
}

Date add_days(const Date& d, int days) { return from_day_number(day_number(d) + days); }

Date add_months(const Date& d, int months) {
  // Counts months from year 0: November 2024 plus 3 is 24301, which is 2025 and remainder 1,
  // February.
  const int index = d.year * 12 + (d.month - 1) + months;
  Date out{index / 12, index % 12 + 1, d.day};
  const int length = days_in_month(out.year, out.month);
  if (out.day > length) out.day = length;
  return out;
}

Date grid_start(int year, int month, int first_weekday) {
  const Date first{year, month, 1};
  // Adding 7 keeps the remainder positive. 1 May 2024 is a Wednesday, so with Monday first it is
  // (3 - 1 + 7) % 7 = 2 days back, 29 April.
  const int back = (day_of_week(first) - first_weekday + 7) % 7;
  return add_days(first, -back);
}

int grid_cell(int year, int month, int first_weekday, const Date& d) {
  const int64_t offset = day_number(d) - day_number(grid_start(year, month, first_weekday));
  return offset >= 0 && offset < grid_days ? static_cast<int>(offset) : -1;
}

int first_weekday_from(unsigned week_1stday, int first_weekday_index) {
  const Date base{static_cast<int>(week_1stday / 10000), static_cast<int>(week_1stday / 100 % 100),
                  static_cast<int>(week_1stday % 100)};
  if (base.month < 1 || base.month > 12 || base.day < 1 || base.day > 31 || first_weekday_index < 1) return 0;
  // A base of 19971130, a Sunday, with index 2 gives (0 + 2 - 1) % 7 = 1, Monday.
  return (day_of_week(base) + first_weekday_index - 1) % 7;
}

namespace {

std::u16string utf16_of(const char* s) {
  std::u16string out;
  const auto* p = reinterpret_cast<const unsigned char*>(s ? s : "");
  while (*p) {
    uint32_t c = *p;
    int extra = c < 0x80 ? 0 : c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
    if (extra < 0) {
      out.push_back(u'\uFFFD');
      ++p;
      continue;
    }
    c &= extra == 0 ? 0x7F : (0x3F >> extra);
    ++p;
    for (int i = 0; i < extra; ++i, ++p) {
      // The terminating zero fails this test as well, so a cut-off sequence does not read past the
      // end. The failing byte is not consumed and is decoded next.
      if ((*p & 0xC0) != 0x80) {
        c = 0xFFFD;
        break;
      }
      c = c << 6 | (*p & 0x3F);
    }
    if (c >= 0x10000) {
      // Beyond 16 bits a surrogate pair is needed: U+1F600 becomes D83D DE00.
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

LocaleNames read_locale_names() {
  // The environment's LC_TIME, whatever locale the program itself set.
  locale_t loc = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(nullptr));
  if (!loc) loc = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(nullptr));
  LocaleNames names;
  static const nl_item days[7] = {ABDAY_1, ABDAY_2, ABDAY_3, ABDAY_4, ABDAY_5, ABDAY_6, ABDAY_7};
  static const nl_item months[12] = {MON_1, MON_2, MON_3, MON_4, MON_5, MON_6, MON_7, MON_8, MON_9, MON_10, MON_11, MON_12};
  for (int i = 0; i < 7; ++i) names.weekdays[i] = utf16_of(nl_langinfo_l(days[i], loc));
  for (int i = 0; i < 12; ++i) names.months[i] = utf16_of(nl_langinfo_l(months[i], loc));
#ifdef _NL_TIME_FIRST_WEEKDAY
  // glibc answers the week's first day as a date (a number, yyyymmdd, where the pointer would be) and the
  // first weekday as a 1-based count from it.
  const auto week_1stday = static_cast<unsigned>(reinterpret_cast<uintptr_t>(nl_langinfo_l(_NL_TIME_WEEK_1STDAY, loc)));
  const int index = *nl_langinfo_l(_NL_TIME_FIRST_WEEKDAY, loc);
  names.first_weekday = first_weekday_from(week_1stday, index);
#endif
  // The names were copied above, since nl_langinfo_l's strings belong to the locale.
  freelocale(loc);
  return names;
}

}  // namespace

const LocaleNames& locale_names() {
  // Read once, at the first call; later changes to the environment are not seen.
  static const LocaleNames names = read_locale_names();
  return names;
}

}  // namespace kiv::win::monthcal
