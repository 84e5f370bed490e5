#pragma once
// The "SysMonthCal32" control: one month with its title and arrows, the weekday names and the first day of
// the week from LC_TIME, six weeks of days, and today (from the layer's clock) marked and written below
// unless MCS_NOTODAY. A click on a day, on the today line or a key selects and sends MCN_SELCHANGE, then
// MCN_SELECT; the arrows change the month and, unless MCS_NOSELCHANGEONNAV, move the selection with it
// (MCN_SELCHANGE). MCM_SETCURSEL is silent and answers FALSE, changing nothing, for a day that does not
// exist or a year outside 1601-9999.

#include "platform/win/clock.h"
#include "platform/win/controls/control.h"
#include "platform/win/types.h"

namespace kiv::win {

enum : UINT {
  MCM_GETCURSEL = 0x1001,
  MCM_SETCURSEL = 0x1002,
  MCM_GETMAXSELCOUNT = 0x1003,
  MCM_GETMINREQRECT = 0x1009,
  MCM_SETCOLOR = 0x100A,
  MCM_GETCOLOR = 0x100B,
  MCM_SETTODAY = 0x100C,
  MCM_GETTODAY = 0x100D,
  MCM_HITTEST = 0x100E,
  MCM_SETFIRSTDAYOFWEEK = 0x100F,
  MCM_GETFIRSTDAYOFWEEK = 0x1010,
  MCM_GETCURRENTVIEW = 0x1016,
  MCM_GETCALENDARCOUNT = 0x1017,
};

enum : int {
  MCSC_BACKGROUND = 0,
  MCSC_TEXT = 1,
  MCSC_TITLEBK = 2,
  MCSC_TITLETEXT = 3,
  MCSC_MONTHBK = 4,
  MCSC_TRAILINGTEXT = 5,
};

enum : DWORD {
  MCS_DAYSTATE = 0x0001,
  MCS_MULTISELECT = 0x0002,
  MCS_WEEKNUMBERS = 0x0004,
  MCS_NOTODAYCIRCLE = 0x0008,
  MCS_NOTODAY = 0x0010,
  MCS_NOTRAILINGDATES = 0x0040,
  MCS_SHORTDAYSOFWEEK = 0x0080,
  MCS_NOSELCHANGEONNAV = 0x0100,
};

enum : UINT {
  MCN_SELECT = static_cast<UINT>(-746),
  MCN_SELCHANGE = static_cast<UINT>(-749),
};

// MCN_SELCHANGE's and MCN_SELECT's record: the header, then the selection's first and last day.
struct NMSELCHANGE {
  NMHDR nmhdr;
  SYSTEMTIME stSelStart;
  SYSTEMTIME stSelEnd;
};

LRESULT monthcal_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

}  // namespace kiv::win
