#pragma once
// The month calendar's dates: the proleptic Gregorian calendar over the years SYSTEMTIME may hold there
// (1601-9999), the six-week grid of a month, and the names and first weekday of the user's LC_TIME.

#include <array>
#include <string>

namespace kiv::win::monthcal {

inline constexpr int min_year = 1601;
inline constexpr int max_year = 9999;

struct Date {
  int year = 0, month = 0, day = 0;
  bool operator==(const Date&) const = default;
  auto operator<=>(const Date&) const = default;
};

bool is_leap_year(int year);
int days_in_month(int year, int month);
// A real day of a year within min_year..max_year.
bool is_valid(const Date& d);
// 0 for Sunday to 6 for Saturday (SYSTEMTIME's wDayOfWeek).
int day_of_week(const Date& d);
// The date `days` later (earlier when negative); the day count is unbounded by the year range.
Date add_days(const Date& d, int days);
// The same day `months` later, the day cut to the new month's length (31 Jan + 1 = 29 Feb 2024).
Date add_months(const Date& d, int months);

// The month shown as six weeks of seven days, starting on the week's first day on or before the 1st.
inline constexpr int grid_days = 42;
Date grid_start(int year, int month, int first_weekday);
// The cell of a date in that grid, or -1 when the grid does not hold it.
int grid_cell(int year, int month, int first_weekday, const Date& d);

// Names from LC_TIME (the environment's, LC_ALL first), UTF-16: abbreviated weekday names with Sunday
// first, month names with January first, and the first day of the week (0 Sunday).
struct LocaleNames {
  std::array<std::u16string, 7> weekdays;
  std::array<std::u16string, 12> months;
  int first_weekday = 0;
};
const LocaleNames& locale_names();
// The first weekday glibc describes as a day number (yyyymmdd) counted from `first_weekday_index` (1-based).
int first_weekday_from(unsigned week_1stday, int first_weekday_index);

}  // namespace kiv::win::monthcal
