// The "SysMonthCal32" control: the selection by message and by the user, its notifications, colours, the
// size it needs, and how it looks.
#include "platform/win/controls/monthcal.h"

#include "platform/win/dwm.h"
#include "platform/win/metrics.h"
#include "control_support.h"

namespace kiv::win::test {
namespace {

SYSTEMTIME day(int y, int m, int d) {
  SYSTEMTIME t;
  t.wYear = static_cast<WORD>(y);
  t.wMonth = static_cast<WORD>(m);
  t.wDay = static_cast<WORD>(d);
  return t;
}

class CalendarTest : public ControlTest {
 protected:
  void SetUp() override {
    ControlTest::SetUp();
    recorder().react("parent", WM_NOTIFY, [this](HWND, WPARAM, LPARAM lp) {
      const auto* change = reinterpret_cast<const NMSELCHANGE*>(lp);
      const std::string name = change->nmhdr.code == MCN_SELCHANGE ? "SELCHANGE" : change->nmhdr.code == MCN_SELECT ? "SELECT" : "other";
      notices.push_back(name + " " + std::to_string(change->stSelStart.wYear) + "-" + std::to_string(change->stSelStart.wMonth) +
                        "-" + std::to_string(change->stSelStart.wDay));
      return std::optional<LRESULT>(0);
    });
  }
  HWND calendar(DWORD style = 0, HWND in = HWND()) {
    const HWND h = control(u"SysMonthCal32", u"", style, {0, 0, 10, 10}, 3, in);
    RECT need;
    EXPECT_TRUE(SendMessageW(h, MCM_GETMINREQRECT, 0, reinterpret_cast<LPARAM>(&need)));
    SetWindowPos(h, HWND(), 0, 0, need.right, need.bottom, SWP_NOMOVE | SWP_NOZORDER);
    return h;
  }
  std::string selection(HWND h) {
    SYSTEMTIME t;
    EXPECT_TRUE(SendMessageW(h, MCM_GETCURSEL, 0, reinterpret_cast<LPARAM>(&t)));
    return std::to_string(t.wYear) + "-" + std::to_string(t.wMonth) + "-" + std::to_string(t.wDay);
  }
  // The centre of a day's cell of January 2024, found from where the 1st's highlight is drawn.
  POINT cell_of_day(HWND h, int d);
};


POINT CalendarTest::cell_of_day(HWND h, int d) {
  SYSTEMTIME t = day(2024, 1, 1);
  SendMessageW(h, MCM_SETCURSEL, 0, reinterpret_cast<LPARAM>(&t));
  const RECT c = client_rect_of(h);
  Scene s(c.right, c.bottom, RGB(255, 0, 255));
  PrintWindow(h, s.dc, PW_CLIENTONLY);
  // The highlight of the 1st: the first run of its colour from the top left.
  int left = -1, top = -1, right = -1, bottom = -1;
  for (int y = 0; y < c.bottom && top < 0; ++y)
    for (int x = 0; x < c.right; ++x) {
      const uint8_t* p = s.pixel(x, y);
      if (RGB(p[2], p[1], p[0]) == RGB(204, 232, 255)) {
        left = x, top = y;
        break;
      }
    }
  EXPECT_GE(left, 0) << "no highlighted day";
  right = left, bottom = top;
  while (right + 1 < c.right && RGB(s.pixel(right + 1, top)[2], s.pixel(right + 1, top)[1], s.pixel(right + 1, top)[0]) == RGB(204, 232, 255)) ++right;
  while (bottom + 1 < c.bottom && RGB(s.pixel(left, bottom + 1)[2], s.pixel(left, bottom + 1)[1], s.pixel(left, bottom + 1)[0]) == RGB(204, 232, 255)) ++bottom;
  const int w = right - left + 1, hgt = bottom - top + 1;
  const int index = d;  // the 1st, a Monday, sits in column 1 of row 0 when weeks start on Sunday
  const int col = index % 7, row = index / 7;
  return {left - w + col * w + w / 2, top + row * hgt + hgt / 2};
}

TEST_F(CalendarTest, SetCurSelTakesRealDaysOnlyAndSaysNothing) {
  const HWND cal = calendar();
  EXPECT_EQ(selection(cal), "2024-1-15") << "today from the layer's clock";
  struct Case {
    SYSTEMTIME date;
    BOOL answer;
    const char* after;
  };
  const Case cases[] = {
      {day(2024, 2, 29), TRUE, "2024-2-29"}, {day(2023, 2, 29), FALSE, "2024-2-29"}, {day(1600, 12, 31), FALSE, "2024-2-29"},
      {day(10000, 1, 1), FALSE, "2024-2-29"}, {day(1601, 1, 1), TRUE, "1601-1-1"},   {day(9999, 12, 31), TRUE, "9999-12-31"},
      {day(2024, 13, 1), FALSE, "9999-12-31"}, {day(2024, 4, 31), FALSE, "9999-12-31"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SendMessageW(cal, MCM_SETCURSEL, 0, reinterpret_cast<LPARAM>(&c.date)), c.answer) << c.after;
    EXPECT_EQ(selection(cal), c.after);
  }
  SYSTEMTIME t;
  SendMessageW(cal, MCM_GETCURSEL, 0, reinterpret_cast<LPARAM>(&t));
  EXPECT_EQ(t.wDayOfWeek, 5) << "31 December 9999 is a Friday";
  EXPECT_TRUE(notices.empty());
}

TEST_F(CalendarTest, AClickOnADaySelectsAndNotifies) {
  const HWND cal = calendar();
  const POINT tenth = cell_of_day(cal, 10);
  notices.clear();
  click_at(cal, tenth);
  EXPECT_EQ(notices, (std::vector<std::string>{"SELCHANGE 2024-1-10", "SELECT 2024-1-10"}));
  EXPECT_EQ(selection(cal), "2024-1-10");
  notices.clear();
  tap(0x27);  // right: the next day
  EXPECT_EQ(notices, (std::vector<std::string>{"SELCHANGE 2024-1-11", "SELECT 2024-1-11"}));
}

TEST_F(CalendarTest, TheArrowsChangeTheMonthAndTheSelectionUnlessTold) {
  for (DWORD style : {DWORD{0}, DWORD{MCS_NOSELCHANGEONNAV}}) {
    const HWND cal = calendar(style);
    SYSTEMTIME t = day(2024, 1, 31);
    SendMessageW(cal, MCM_SETCURSEL, 0, reinterpret_cast<LPARAM>(&t));
    notices.clear();
    RECT c = client_rect_of(cal);
    click_at(cal, {c.right - 12, 12});  // the next month's arrow
    if (style) {
      EXPECT_TRUE(notices.empty());
      EXPECT_EQ(selection(cal), "2024-1-31");
    } else {
      EXPECT_EQ(notices, (std::vector<std::string>{"SELCHANGE 2024-2-29"}));
      EXPECT_EQ(selection(cal), "2024-2-29");
    }
    DestroyWindow(cal);
  }
}

TEST_F(CalendarTest, SetColorAnswersTheOldColour) {
  const HWND cal = calendar();
  for (int part = MCSC_BACKGROUND; part <= MCSC_TRAILINGTEXT; ++part) {
    const auto old = static_cast<COLORREF>(SendMessageW(cal, MCM_GETCOLOR, part, 0));
    EXPECT_EQ(static_cast<COLORREF>(SendMessageW(cal, MCM_SETCOLOR, part, RGB(1, 2, part))), old) << part;
    EXPECT_EQ(static_cast<COLORREF>(SendMessageW(cal, MCM_SETCOLOR, part, RGB(3, 4, 5))), RGB(1, 2, part)) << part;
  }
  EXPECT_EQ(SendMessageW(cal, MCM_SETCOLOR, 6, 0), -1);
  EXPECT_EQ(static_cast<COLORREF>(SendMessageW(cal, MCM_GETCOLOR, MCSC_TEXT, 0)), RGB(3, 4, 5));
}

TEST_F(CalendarTest, TheSizeNeededLosesTheTodayLineWithNoToday) {
  const HWND with = calendar(), without = calendar(MCS_NOTODAY);
  RECT a, b;
  SendMessageW(with, MCM_GETMINREQRECT, 0, reinterpret_cast<LPARAM>(&a));
  SendMessageW(without, MCM_GETMINREQRECT, 0, reinterpret_cast<LPARAM>(&b));
  EXPECT_EQ(a.right, b.right);
  EXPECT_GT(a.bottom, b.bottom);
  EXPECT_GT(a.right, 7 * 16);
  // Monday first by message; Windows counts that day as 0.
  EXPECT_EQ(LOWORD(static_cast<uintptr_t>(SendMessageW(with, MCM_GETFIRSTDAYOFWEEK, 0, 0))), 6) << "Sunday from the locale";
  SendMessageW(with, MCM_SETFIRSTDAYOFWEEK, 0, 0);
  EXPECT_EQ(SendMessageW(with, MCM_GETFIRSTDAYOFWEEK, 0, 0), MAKELPARAM(0, 1));
}

class CalendarGolden : public CalendarTest {
 protected:
  void shoot(const std::string& name, DWORD style, bool dark) {
    const HWND box = make("box", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, parent, {0, 0, 280, 260});
    const HWND cal = calendar(style, box);
    SetWindowPos(cal, HWND(), 8, 8, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    if (dark) SetWindowTheme(cal, u"DarkMode_Explorer", nullptr);
    pump();
    golden(name, box);
  }
};

TEST_F(CalendarGolden, January2024) { shoot("monthcal", 0, false); }
TEST_F(CalendarGolden, January2024NoToday) { shoot("monthcal-notoday", MCS_NOTODAY | MCS_SHORTDAYSOFWEEK, false); }
TEST_F(CalendarGolden, January2024Dark) { shoot("monthcal-dark", 0, true); }

TEST_F(CalendarGolden, January2024At144Dpi) {
  auto* screens = dynamic_cast<HeadlessPresenter*>(&presenter());
  ASSERT_NE(screens, nullptr);
  screens->set_screens(parse_screens("0,0,1280x1024@144", 96));
  const HWND top = make("top", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, HWND(), {0, 0, 100, 100});
  const HWND cal = calendar(0, top);
  RECT need;
  SendMessageW(cal, MCM_GETMINREQRECT, 0, reinterpret_cast<LPARAM>(&need));
  SetWindowPos(top, HWND(), 0, 0, need.right, need.bottom, SWP_NOMOVE | SWP_NOZORDER);
  EXPECT_GT(need.right, 7 * 24) << "the cells grow with the DPI";
  pump();
  golden("monthcal-144", top);
  DestroyWindow(top);
  screens->set_screens(screens_from_environment());
}

}  // namespace
}  // namespace kiv::win::test
