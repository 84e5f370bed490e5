// Trackbars (range, clamped positions, pages by click, drags, keys) and progress bars (range, positions,
// steps, the direction they fill), with their looks.
#include <gtest/gtest.h>

#include "platform/win/controls/progress.h"
#include "platform/win/controls/trackbar.h"
#include "platform/win/dwm.h"
#include "platform/win/monitors.h"
#include "canvas.h"
#include "control_support.h"

namespace kiv::win::test {
namespace {

using Trackbar = ControlTest;
using Progress = ControlTest;

TEST_F(Trackbar, PositionsStayWithinTheRange) {
  const HWND t = control(u"msctls_trackbar32", u"", TBS_HORZ, {10, 10, 210, 40});
  // MAKELPARAM puts the minimum in the low word and the maximum in the high word.
  SendMessageW(t, TBM_SETRANGE, TRUE, MAKELPARAM(0, 300));
  EXPECT_EQ(SendMessageW(t, TBM_GETRANGEMIN, 0, 0), 0);
  EXPECT_EQ(SendMessageW(t, TBM_GETRANGEMAX, 0, 0), 300);
  EXPECT_EQ(SendMessageW(t, TBM_GETPAGESIZE, 0, 0), 60) << "a fifth of the range";
  // One value inside the range and one beyond each end: 400 is held at 300 and -20 at 0.
  for (const auto& [asked, got] : {std::pair{225, 225}, std::pair{400, 300}, std::pair{-20, 0}}) {
    SendMessageW(t, TBM_SETPOS, TRUE, asked);
    EXPECT_EQ(SendMessageW(t, TBM_GETPOS, 0, 0), got) << asked;
  }
  SendMessageW(t, TBM_SETPOS, TRUE, 250);
  // The position of 250 lies above the new maximum, so the control has to pull it down to 200
  // itself.
  SendMessageW(t, TBM_SETRANGEMAX, TRUE, 200);
  EXPECT_EQ(SendMessageW(t, TBM_GETPOS, 0, 0), 200) << "a smaller range takes the position with it";
  // Answers the size it replaces. None had been set, so that is still derived from the range: 200
  // / 5 = 40.
  EXPECT_EQ(SendMessageW(t, TBM_SETPAGESIZE, 0, 7), 40) << "a fifth of the new range";
  EXPECT_EQ(SendMessageW(t, TBM_GETPAGESIZE, 0, 0), 7);
  EXPECT_TRUE(notices.empty()) << "messages move it silently";
}

// A click on the channel pages toward it (moved before the parent hears), then ends the action.
TEST_F(Trackbar, ClicksPageTowardThePointer) {
  struct Case {
    const char* name;
    DWORD style;
    int start;
    bool before_thumb;
    std::vector<std::string> notices;
    int pos;
  };
  // Code 3 pages forward, 2 pages back and 8 ends the action. A page is 300 / 5 = 60, so 0 goes to
  // 60 and 200 to 140, while 290 + 60 is held at 300. At the end already, nothing moves and only
  // the 8 is sent.
  const Case cases[] = {
      {"below a vertical thumb", TBS_VERT, 0, false, {"VSCROLL 3 0 ctl 60", "VSCROLL 8 0 ctl 60"}, 60},
      {"above a vertical thumb", TBS_VERT, 200, true, {"VSCROLL 2 0 ctl 140", "VSCROLL 8 0 ctl 140"}, 140},
      {"right of a horizontal thumb", TBS_HORZ, 290, false, {"HSCROLL 3 0 ctl 300", "HSCROLL 8 0 ctl 300"}, 300},
      {"at the end already", TBS_HORZ, 300, false, {"HSCROLL 8 0 ctl 300"}, 300},
  };
  for (const Case& c : cases) {
    // Run by hand for each case, with TearDown at the end of the loop, so that one case's notices
    // and windows do not reach the next.
    SetUp();
    const bool v = (c.style & TBS_VERT) != 0;
    const HWND t = control(u"msctls_trackbar32", u"", c.style, v ? RECT{10, 10, 40, 210} : RECT{10, 10, 210, 40});
    for (UINT msg : {WM_HSCROLL, WM_VSCROLL})
      recorder().react("parent", msg, [&, msg](HWND, WPARAM wp, LPARAM lp) {
        // A scroll notice carries the control's handle in LPARAM, which is how a parent tells its
        // trackbars apart.
        EXPECT_EQ(handle_from<HWND>(static_cast<uintptr_t>(lp)), t);
        // The position is asked for inside the reaction, so the notice shows that the control had
        // moved before the parent heard. msg is captured by copy, because the loop variable is
        // gone by the time this runs.
        notices.push_back(std::string(msg == WM_HSCROLL ? "HSCROLL " : "VSCROLL ") + std::to_string(LOWORD(wp)) + " " +
                          std::to_string(HIWORD(wp)) + " ctl " + std::to_string(SendMessageW(t, TBM_GETPOS, 0, 0)));
        return std::optional<LRESULT>(0);
      });
    SendMessageW(t, TBM_SETRANGE, TRUE, MAKELPARAM(0, 300));
    SendMessageW(t, TBM_SETPOS, TRUE, c.start);
    RECT thumb;
    SendMessageW(t, TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&thumb));
    const int across = v ? (thumb.left + thumb.right) / 2 : (thumb.top + thumb.bottom) / 2;
    // Ten pixels past the thumb's edge on the chosen side: on the channel, not on the thumb, which
    // would start a drag instead.
    const int along = c.before_thumb ? (v ? thumb.top : thumb.left) - 10 : (v ? thumb.bottom : thumb.right) + 10;
    // With the thumb at or near the right end, ten pixels further could fall outside the 200-pixel
    // control; 199 is its last column.
    click_at(t, v ? POINT{across, along} : POINT{std::min(along, 199), across});
    EXPECT_EQ(notices, c.notices) << c.name;
    EXPECT_EQ(SendMessageW(t, TBM_GETPOS, 0, 0), c.pos) << c.name;
    TearDown();
  }
}

// Held on the channel, it pages again after 500 ms and every 50 ms after, until the thumb reaches the pointer.
TEST_F(Trackbar, PagingRepeatsUntilTheThumbReachesThePointer) {
  const HWND t = control(u"msctls_trackbar32", u"", TBS_VERT, {10, 10, 40, 210});
  SendMessageW(t, TBM_SETRANGE, TRUE, MAKELPARAM(0, 300));
  // Filled in step with notices, one position for each, so the two can be compared by index.
  std::vector<LRESULT> positions;
  recorder().react("parent", WM_VSCROLL, [&](HWND, WPARAM wp, LPARAM) {
    notices.push_back(std::to_string(LOWORD(wp)));
    positions.push_back(SendMessageW(t, TBM_GETPOS, 0, 0));
    return std::optional<LRESULT>(0);
  });
  // The thumb starts at 0, at the top, so a press halfway down the 200-pixel control lies after it
  // and pages forward.
  press_at(t, {15, 100});
  // Long enough to prove the stop: after the first 500 ms, repeats every 50 ms would reach 300 in
  // five pages if nothing held them back.
  hold(1000);
  release_at(t, {15, 100});
  // At least two pages and the end notice, so one or more of the pages came from the repeat.
  ASSERT_GE(notices.size(), 3u);
  EXPECT_EQ(notices.back(), "8");
  notices.pop_back();
  // Takes the entry of the end notice out of both lists; what is left are pages only.
  positions.pop_back();
  EXPECT_EQ(notices, std::vector<std::string>(positions.size(), "3"));
  // Each page adds 60 and none is skipped: 60, 120 and so on.
  for (size_t i = 0; i < positions.size(); ++i) EXPECT_EQ(positions[i], 60 * static_cast<LRESULT>(i + 1));
  // It stopped on reaching the pointer: the thumb now covers or passes it, one page less did not.
  RECT thumb;
  SendMessageW(t, TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&thumb));
  EXPECT_GT(thumb.bottom, 100);
  // Puts the thumb one page back, to show that it did not yet reach the pointer there and the last
  // page was needed.
  SendMessageW(t, TBM_SETPOS, TRUE, positions.back() - 60);
  SendMessageW(t, TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&thumb));
  EXPECT_LE(thumb.bottom, 100);
  EXPECT_LT(positions.back(), 300) << "far short of the end";
}

TEST_F(Trackbar, TheThumbFollowsADrag) {
  const HWND t = control(u"msctls_trackbar32", u"", TBS_HORZ, {10, 10, 210, 40});
  SendMessageW(t, TBM_SETRANGE, TRUE, MAKELPARAM(0, 300));
  RECT thumb;
  SendMessageW(t, TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&thumb));
  const int y = (thumb.top + thumb.bottom) / 2;
  // Pressed at the thumb's centre, so that the later pointer positions stand for the thumb's
  // centre too.
  press_at(t, {(thumb.left + thumb.right) / 2, y});
  EXPECT_TRUE(notices.empty()) << "taking the thumb moves nothing";
  move_to(t, {100, y});
  const LRESULT middle = SendMessageW(t, TBM_GETPOS, 0, 0);
  // x = 100 is the middle of the control and so about 150 of 300; the wide bounds leave room for
  // the thumb's size and the margins.
  EXPECT_GT(middle, 100);
  EXPECT_LT(middle, 200);
  // Beyond the 200-pixel control: the drag must go on outside it, with the position held at the
  // maximum.
  move_to(t, {250, y});
  release_at(t, {250, y});
  EXPECT_EQ(SendMessageW(t, TBM_GETPOS, 0, 0), 300);
  // Code 5 follows the drag and 4 ends it, both with the position beside them; the closing 8
  // carries 0.
  EXPECT_EQ(notices, (std::vector<std::string>{"HSCROLL 5 " + std::to_string(middle) + " ctl", "HSCROLL 5 300 ctl",
                                               "HSCROLL 4 300 ctl", "HSCROLL 8 0 ctl"}));
}

TEST_F(Trackbar, KeysStepIt) {
  struct Case {
    const char* name;
    DWORD style;
    int vk;
    std::string notice;
    int pos;
  };
  // No range is set, so the default of 0 to 100 holds: a page is 20, taking 50 to 70, and End
  // gives 100. TBS_DOWNISLEFT swaps the direction of Up and Down, codes included.
  const Case cases[] = {
      {"Right", TBS_HORZ, 0x27, "HSCROLL 1 0 ctl", 51},
      {"Left", TBS_HORZ, 0x25, "HSCROLL 0 0 ctl", 49},
      {"Up", TBS_VERT, 0x26, "VSCROLL 0 0 ctl", 49},
      {"Down", TBS_VERT, 0x28, "VSCROLL 1 0 ctl", 51},
      {"Down, down is left", TBS_VERT | TBS_DOWNISLEFT, 0x28, "VSCROLL 0 0 ctl", 49},
      {"Up, down is left", TBS_VERT | TBS_DOWNISLEFT, 0x26, "VSCROLL 1 0 ctl", 51},
      {"Page Down", TBS_HORZ, 0x22, "HSCROLL 3 0 ctl", 70},
      {"Home", TBS_HORZ, 0x24, "HSCROLL 6 0 ctl", 0},
      {"End", TBS_HORZ, 0x23, "HSCROLL 7 0 ctl", 100},
  };
  for (const Case& c : cases) {
    SetUp();
    // A square serves both the horizontal and the vertical cases.
    const HWND t = control(u"msctls_trackbar32", u"", c.style, {10, 10, 210, 210});
    SendMessageW(t, TBM_SETPOS, TRUE, 50);
    SetFocus(t);
    tap(c.vk);
    // The first eight characters are "HSCROLL " or "VSCROLL ", so the end notice is expected in
    // the same direction as the step.
    EXPECT_EQ(notices, (std::vector<std::string>{c.notice, c.notice.substr(0, 8) + "8 0 ctl"})) << c.name;
    EXPECT_EQ(SendMessageW(t, TBM_GETPOS, 0, 0), c.pos) << c.name;
    TearDown();
  }
}

TEST_F(Progress, PositionsStepsAndRanges) {
  const HWND p = control(u"msctls_progress32", u"", 0, {10, 10, 210, 30});
  struct Step {
    UINT msg;
    WPARAM wp;
    LPARAM lp;
    LRESULT answer;
    LRESULT pos;
  };
  // Each step starts from the position the one before left, so the order matters. The answer is
  // the value before the change: setting 500 answers 40 and stops at 100. With a step of 20, 90 +
  // 20 = 110 passes the end by 10 and lands on 10; the new range from 20 then lifts it to 20.
  const Step steps[] = {
      {PBM_SETPOS, 40, 0, 0, 40},
      {PBM_SETPOS, 500, 0, 40, 100},
      {PBM_DELTAPOS, static_cast<WPARAM>(-30), 0, 100, 70},
      {PBM_SETSTEP, 20, 0, 10, 70},
      {PBM_STEPIT, 0, 0, 70, 90},
      {PBM_STEPIT, 0, 0, 90, 10},  // past the end it starts over
      {PBM_SETRANGE, 0, MAKELPARAM(20, 60), MAKELPARAM(0, 100), 20},
      {PBM_SETRANGE32, 0, 1000, MAKELPARAM(20, 60), 20},
      {PBM_GETRANGE, TRUE, 0, 0, 20},
      {PBM_GETRANGE, FALSE, 0, 1000, 20},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(SendMessageW(p, s.msg, s.wp, s.lp), s.answer) << std::hex << s.msg;
    EXPECT_EQ(SendMessageW(p, PBM_GETPOS, 0, 0), s.pos) << std::hex << s.msg;
  }
  PBRANGE range;
  // Given a structure, the same message fills in both limits at once instead of answering just
  // one.
  SendMessageW(p, PBM_GETRANGE, TRUE, reinterpret_cast<LPARAM>(&range));
  EXPECT_EQ(std::make_pair(range.iLow, range.iHigh), std::make_pair(0, 1000));
}

TEST_F(Progress, FillsFromItsStart) {
  struct Case {
    DWORD style;
    RECT r;
    POINT filled, empty;
  };
  // At 30 of 100 the bar covers the first 30 pixels: the left end when horizontal, the bottom when
  // vertical. The probes lie at 10 and 90, well clear of the edge between the colours.
  for (const Case& c : {Case{0, {0, 0, 100, 20}, {10, 10}, {90, 10}}, Case{PBS_VERTICAL, {0, 0, 20, 100}, {10, 90}, {10, 10}}}) {
    const HWND p = control(u"msctls_progress32", u"", c.style, c.r);
    SendMessageW(p, PBM_SETPOS, 30, 0);
    // The rectangles start at 0, 0, so right and bottom are also the width and height.
    DibCanvas canvas(c.r.right, c.r.bottom, true);
    SendMessageW(p, WM_PRINTCLIENT, canvas.dc.value, PRF_CLIENT);
    const uint8_t* on = canvas.pixel(c.filled.x, c.filled.y);
    const uint8_t* off = canvas.pixel(c.empty.x, c.empty.y);
    EXPECT_EQ(RGB(on[2], on[1], on[0]), RGB(6, 176, 37)) << c.style;
    EXPECT_EQ(RGB(off[2], off[1], off[0]), RGB(230, 230, 230)) << c.style;
    DestroyWindow(p);
  }
}

TEST_F(Trackbar, GoldenLooksOfTrackbarsAndProgressBars) {
  struct Case {
    const char* name;
    const char* screens;
    bool dark;
  };
  // The cast is to a reference, so it throws std::bad_cast if the presenter in use is not the
  // headless one.
  auto& screens = dynamic_cast<HeadlessPresenter&>(presenter());
  for (const Case& c : {Case{"slider-progress-light-96", "0,0,1920x1080@96", false},
                        Case{"slider-progress-dark-96", "0,0,1920x1080@96", true},
                        Case{"slider-progress-light-144", "0,0,1920x1080@144", false},
                        Case{"slider-progress-dark-144", "0,0,1920x1080@144", true}}) {
    // Has to come before SetUp and the scale calls, so that windows and sizes are made for the
    // case's screen.
    screens.set_screens(parse_screens(c.screens, 96));
    SetUp();
    SetWindowPos(parent, HWND(), 0, 0, scale(240), scale(150), SWP_NOMOVE | SWP_NOZORDER);
    const HWND a = control(u"msctls_trackbar32", u"", TBS_HORZ | TBS_AUTOTICKS, {scale(4), scale(4), scale(184), scale(34)});
    const HWND b = control(u"msctls_trackbar32", u"", TBS_VERT, {scale(196), scale(4), scale(226), scale(144)});
    const HWND d = control(u"msctls_trackbar32", u"", TBS_HORZ, {scale(4), scale(40), scale(184), scale(70)});
    const HWND p = control(u"msctls_progress32", u"", 0, {scale(4), scale(80), scale(184), scale(96)});
    const HWND q = control(u"msctls_progress32", u"", PBS_VERTICAL, {scale(170), scale(100), scale(186), scale(144)});
    const HWND e = control(u"msctls_progress32", u"", 0, {scale(4), scale(104), scale(150), scale(120)});
    if (c.dark)
      for (HWND h : {a, b, d, p, q, e}) SetWindowTheme(h, u"DarkMode_Explorer", nullptr);
    SendMessageW(a, TBM_SETTICFREQ, 10, 0);
    SendMessageW(a, TBM_SETPOS, TRUE, 30);
    SendMessageW(b, TBM_SETPOS, TRUE, 70);
    SendMessageW(d, TBM_SETPOS, TRUE, 50);
    EnableWindow(d, FALSE);
    SendMessageW(p, PBM_SETPOS, 60, 0);
    SendMessageW(q, PBM_SETPOS, 40, 0);
    SendMessageW(e, PBM_SETPOS, 80, 0);
    // Puts one bar in the error state, so that its colour stands beside that of the normal bars.
    SendMessageW(e, PBM_SETSTATE, PBST_ERROR, 0);
    SetFocus(b);
    golden(c.name);
    TearDown();
  }
  // The presenter outlives this test, so the screens are put back for the tests that follow.
  screens.set_screens(screens_from_environment());
}

}  // namespace
}  // namespace kiv::win::test
