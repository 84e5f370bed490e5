// The month calendar's date arithmetic, checked against the C library's own calendar (timegm, gmtime_r) and
// against dates anyone can look up.
#include <gtest/gtest.h>

#include <ctime>

#include "platform/win/controls/monthcal_dates.h"

namespace kiv::win::monthcal {
namespace {

struct tm libc_date(int year, int month, int day) {
  struct tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = 12;
  const time_t at = timegm(&t);
  struct tm out = {};
  gmtime_r(&at, &out);
  return out;
}

TEST(MonthcalDates, WeekdaysAndDayStepsAgreeWithTheCLibrary) {
  // Every 37th day from 1601 to 9999: the weekday, and the date reached by days added.
  Date d{1601, 1, 1};
  while (d.year <= 9999) {
    const struct tm t = libc_date(d.year, d.month, d.day);
    ASSERT_EQ(day_of_week(d), t.tm_wday) << d.year << "-" << d.month << "-" << d.day;
    const Date next = add_days(d, 37);
    const struct tm u = libc_date(d.year, d.month, d.day + 37);  // timegm normalises the overflowing day
    ASSERT_EQ(next, (Date{u.tm_year + 1900, u.tm_mon + 1, u.tm_mday}));
    d = next;
  }
}

TEST(MonthcalDates, Validity) {
  struct Case {
    Date date;
    bool valid;
  };
  const Case cases[] = {
      {{2024, 2, 29}, true},   {{2023, 2, 29}, false}, {{1900, 2, 29}, false}, {{2000, 2, 29}, true},
      {{1601, 1, 1}, true},    {{1600, 12, 31}, false}, {{9999, 12, 31}, true}, {{10000, 1, 1}, false},
      {{2024, 4, 31}, false},  {{2024, 0, 1}, false},  {{2024, 13, 1}, false}, {{2024, 1, 0}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_valid(c.date), c.valid) << c.date.year << "-" << c.date.month << "-" << c.date.day;
}

TEST(MonthcalDates, MonthStepsCutTheDay) {
  struct Case {
    Date from;
    int months;
    Date to;
  };
  const Case cases[] = {
      {{2024, 1, 31}, 1, {2024, 2, 29}},  {{2023, 1, 31}, 1, {2023, 2, 28}}, {{2024, 12, 15}, 1, {2025, 1, 15}},
      {{2024, 1, 15}, -1, {2023, 12, 15}}, {{2024, 3, 31}, -1, {2024, 2, 29}}, {{2024, 5, 31}, 13, {2025, 6, 30}},
  };
  for (const Case& c : cases) EXPECT_EQ(add_months(c.from, c.months), c.to);
}

TEST(MonthcalDates, TheGridStartsOnTheWeeksFirstDay) {
  // January 2024 began on a Monday.
  EXPECT_EQ(grid_start(2024, 1, 0), (Date{2023, 12, 31}));
  EXPECT_EQ(grid_start(2024, 1, 1), (Date{2024, 1, 1}));
  EXPECT_EQ(grid_cell(2024, 1, 0, {2024, 1, 15}), 15);
  EXPECT_EQ(grid_cell(2024, 1, 1, {2024, 1, 15}), 14);
  EXPECT_EQ(grid_cell(2024, 1, 0, {2024, 2, 10}), 41);
  EXPECT_EQ(grid_cell(2024, 1, 0, {2024, 2, 11}), -1);
  EXPECT_EQ(grid_cell(2024, 1, 0, {2023, 12, 30}), -1);
}

TEST(MonthcalDates, FirstWeekdayFromGlibcsDescription) {
  // 1997-11-30 was a Sunday, 1997-12-01 a Monday.
  EXPECT_EQ(first_weekday_from(19971130, 1), 0);
  EXPECT_EQ(first_weekday_from(19971130, 2), 1);
  EXPECT_EQ(first_weekday_from(19971201, 1), 1);
  EXPECT_EQ(first_weekday_from(19971130, 7), 6);
  EXPECT_EQ(first_weekday_from(0, 1), 0) << "a nonsense description falls back to Sunday";
}

TEST(MonthcalDates, TheTestLocaleNamesSundayFirst) {
  // The tests run under LC_ALL=C.UTF-8 or no locale at all: the C names.
  const LocaleNames& names = locale_names();
  EXPECT_EQ(names.first_weekday, 0);
  EXPECT_EQ(names.weekdays[0], u"Sun");
  EXPECT_EQ(names.weekdays[6], u"Sat");
  EXPECT_EQ(names.months[0], u"January");
}

}  // namespace
}  // namespace kiv::win::monthcal
