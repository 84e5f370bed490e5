// Scroll bars, controls and window bars: the position clamp, every SIF field, showing, enabling, the actions a
// press starts with their repeats on the virtual clock, thumb drags, sizes by DPI, and their looks.
#include <gtest/gtest.h>

#include "platform/win/controls/scrollbar.h"
#include "platform/win/dwm.h"
#include "platform/win/metrics.h"
#include "platform/win/monitors.h"
#include "control_support.h"

namespace kiv::win::test {
namespace {

using ScrollBar = ControlTest;

// Builds both the values to set and the buffers to read into. The mask decides which fields count,
// so a case can put odd values in the rest to show that they are ignored.
SCROLLINFO info(UINT mask, int min = 0, int max = 0, UINT page = 0, int pos = 0) {
  SCROLLINFO si;
  si.fMask = mask;
  si.nMin = min;
  si.nMax = max;
  si.nPage = page;
  si.nPos = pos;
  return si;
}

// The highest position is max - (page - 1), so that the last page ends at max: 100 - 9 = 91, and
// 50 - 19 = 31 for the range that starts at -50. Pages of 0 and 1 both leave max itself reachable.
// A page of 500 is cut to the 101 positions of the range, which leaves only 0.
TEST_F(ScrollBar, PositionsStayWithinTheRangeLessThePage) {
  const HWND ctl = control(u"SCROLLBAR", u"", SBS_VERT, {10, 10, 27, 210});
  const HWND win = make("w", WS_POPUP | WS_VISIBLE | WS_VSCROLL, HWND(), {600, 100, 800, 300});
  struct Case {
    int min, max;
    UINT page;
    int asked, got;
  };
  const Case cases[] = {
      {0, 100, 10, 95, 91}, {0, 100, 10, -5, 0}, {0, 100, 10, 50, 50}, {0, 100, 0, 100, 100},
      {0, 100, 1, 100, 100}, {-50, 50, 20, 50, 31}, {0, 100, 500, 30, 0},  // a page past the range is cut to it
  };
  // The same table runs against a scroll bar control and a window's own bar, which must clamp
  // alike.
  for (const auto& [hwnd, bar] : {std::pair{ctl, SB_CTL}, std::pair{win, SB_VERT}}) {
    for (const Case& c : cases) {
      // SIF_DISABLENOSCROLL keeps the window's bar in place in the case whose page covers the
      // whole range.
      const SCROLLINFO set = info(SIF_ALL | SIF_DISABLENOSCROLL, c.min, c.max, c.page, c.asked);
      EXPECT_EQ(SetScrollInfo(hwnd, bar, &set, FALSE), c.got) << bar << " " << c.asked;
      EXPECT_EQ(GetScrollPos(hwnd, bar), c.got);
    }
  }
}

TEST_F(ScrollBar, EveryFieldIsSetAndReadByItsFlag) {
  const HWND ctl = control(u"SCROLLBAR", u"", SBS_HORZ, {10, 10, 210, 27});
  const SCROLLINFO all = info(SIF_ALL, 10, 60, 5, 20);
  SetScrollInfo(ctl, SB_CTL, &all, TRUE);
  struct Case {
    const char* name;
    SCROLLINFO set;
    SCROLLINFO expected;  // after, read with SIF_ALL
  };
  // The cases build on each other, so their order matters. A page of 40 lowers the highest
  // position to 60 - 39 = 21 and pulls 30 back to it; the wider range that follows keeps 21, and a
  // mask of 0 changes nothing.
  const Case cases[] = {
      {"SIF_POS alone", info(SIF_POS, 99, 99, 99, 30), info(SIF_ALL, 10, 60, 5, 30)},
      {"SIF_PAGE alone clamps the position", info(SIF_PAGE, 0, 0, 40, 0), info(SIF_ALL, 10, 60, 40, 21)},
      {"SIF_RANGE alone", info(SIF_RANGE, 0, 200, 0, 0), info(SIF_ALL, 0, 200, 40, 21)},
      {"nothing", info(0, 1, 2, 3, 4), info(SIF_ALL, 0, 200, 40, 21)},
  };
  for (const Case& c : cases) {
    SetScrollInfo(ctl, SB_CTL, &c.set, TRUE);
    // Filled with values that no case expects, so a field the call leaves alone shows up. With no
    // drag going on, nTrackPos must equal nPos.
    SCROLLINFO got = info(SIF_ALL, -1, -1, 999, -1);
    ASSERT_TRUE(GetScrollInfo(ctl, SB_CTL, &got));
    EXPECT_EQ((std::vector<int>{got.nMin, got.nMax, static_cast<int>(got.nPage), got.nPos, got.nTrackPos}),
              (std::vector<int>{c.expected.nMin, c.expected.nMax, static_cast<int>(c.expected.nPage), c.expected.nPos,
                                c.expected.nPos}))
        << c.name;
  }
  // Each read flag fills its fields only.
  SCROLLINFO only_page = info(SIF_PAGE, -7, -7, 0, -7);
  GetScrollInfo(ctl, SB_CTL, &only_page);
  EXPECT_EQ((std::vector<int>{only_page.nMin, only_page.nMax, static_cast<int>(only_page.nPage), only_page.nPos}),
            (std::vector<int>{-7, -7, 40, -7}));
  int min = 0, max = 0;
  EXPECT_TRUE(GetScrollRange(ctl, SB_CTL, &min, &max));
  EXPECT_EQ(std::make_pair(min, max), std::make_pair(0, 200));
  // Asking for 500 is clamped to 200 - 39 = 161, which the next line reads back.
  EXPECT_EQ(SetScrollPos(ctl, SB_CTL, 500, TRUE), 21) << "answers the old position";
  EXPECT_EQ(GetScrollPos(ctl, SB_CTL), 161);
}

TEST_F(ScrollBar, WindowBarsTakeTheirWidthByDpiAndGoWhenNothingScrolls) {
  auto& screens = dynamic_cast<HeadlessPresenter&>(presenter());
  // The width grows with the DPI: 17 at 96, and 17 * 1.5 = 25.5, which comes out as 26, at 144.
  // The popup has no frame, so its 300x200 loses only the bars.
  for (const auto& [dpi, width] : {std::pair{96u, 17}, std::pair{144u, 26}}) {
    // Set before the window is made, so that the window is created on a monitor with the DPI under
    // test.
    screens.set_screens(parse_screens(dpi == 96 ? "0,0,1920x1080@96" : "0,0,1920x1080@144", 96));
    const HWND w = make("w", WS_POPUP | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL, HWND(), {100, 100, 400, 300});
    RECT client = client_rect_of(w);
    EXPECT_EQ(client.right, 300 - width) << dpi;
    EXPECT_EQ(client.bottom, 200 - width) << dpi;
    EXPECT_EQ(GetSystemMetricsForDpi(SM_CXVSCROLL, dpi), width);
    // A range that fits its page hides the bar and gives its room to the client area.
    const SCROLLINFO fits = info(SIF_RANGE | SIF_PAGE, 0, 9, 10);
    SetScrollInfo(w, SB_VERT, &fits, TRUE);
    EXPECT_FALSE(GetWindowLongW(w, GWL_STYLE) & WS_VSCROLL);
    EXPECT_EQ(client_rect_of(w).right, 300) << dpi;
    // Asked to stay, it stays, disabled: a press on it does nothing.
    const SCROLLINFO stays = info(SIF_RANGE | SIF_PAGE | SIF_DISABLENOSCROLL, 0, 9, 10);
    SetScrollInfo(w, SB_VERT, &stays, TRUE);
    EXPECT_TRUE(GetWindowLongW(w, GWL_STYLE) & WS_VSCROLL);
    log_notices("w");
    notices.clear();
    // client still holds the size from before the bar was hidden, so client.right + 5 falls inside
    // the bar that has come back, at its upper arrow. The point is in client coordinates although
    // it lies outside the client area.
    click_at(w, {client.right + 5, 5});
    EXPECT_EQ(notices, std::vector<std::string>{}) << dpi;
    // Something to scroll brings it back, enabled.
    const SCROLLINFO more = info(SIF_RANGE | SIF_PAGE, 0, 99, 10);
    SetScrollInfo(w, SB_VERT, &more, TRUE);
    click_at(w, {client.right + 5, 5});
    EXPECT_EQ(notices, (std::vector<std::string>{"VSCROLL 0 0 win", "VSCROLL 8 0 win"})) << dpi;
    // ShowScrollBar and EnableScrollBar.
    ShowScrollBar(w, SB_BOTH, FALSE);
    EXPECT_EQ(client_rect_of(w), (RECT{0, 0, 300, 200}));
    ShowScrollBar(w, SB_HORZ, TRUE);
    EXPECT_EQ(client_rect_of(w), (RECT{0, 0, 300, 200 - width}));
    ShowScrollBar(w, SB_VERT, TRUE);
    EnableScrollBar(w, SB_VERT, ESB_DISABLE_DOWN);
    notices.clear();
    // Read again because both bars are showing now. The vertical bar ends where the client area
    // does, above the corner, so client.bottom - 5 is on its down arrow.
    client = client_rect_of(w);
    click_at(w, {client.right + 5, client.bottom - 5});
    click_at(w, {client.right + 5, 5});
    // Both notices come from the second click, on the up arrow; the first click, on the disabled
    // down arrow, sends nothing, not even the end code.
    EXPECT_EQ(notices, (std::vector<std::string>{"VSCROLL 0 0 win", "VSCROLL 8 0 win"})) << "the down arrow is off";
    DestroyWindow(w);
  }
  // The screens belong to the shared presenter, so the ones from the environment are put back for
  // later tests.
  screens.set_screens(screens_from_environment());
}

// A press on an arrow: one line at once, repeats while held (the first after 500 ms, then every 50), and the
// end; the bar itself never moves.
TEST_F(ScrollBar, ArrowsRepeatWhileHeld) {
  const HWND ctl = control(u"SCROLLBAR", u"", SBS_VERT, {10, 10, 27, 210}, 5);
  const SCROLLINFO range = info(SIF_ALL, 0, 100, 10, 0);
  SetScrollInfo(ctl, SB_CTL, &range, TRUE);
  struct Case {
    int held_ms;
    POINT at;
    const char* line;
  };
  // In a bar 200 high, y 195 is the down arrow, 5 the up arrow and 150 the track below the thumb,
  // which pages. Since nothing answers the notices by moving the bar, the thumb stays at the top
  // and the page case goes on repeating.
  for (const Case& c : {Case{0, {8, 195}, "VSCROLL 1 0 ctl"}, Case{1000, {8, 195}, "VSCROLL 1 0 ctl"},
                        Case{730, {8, 5}, "VSCROLL 0 0 ctl"}, Case{1000, {8, 150}, "VSCROLL 3 0 ctl"}}) {
    notices.clear();
    press_at(ctl, c.at);
    hold(c.held_ms);
    release_at(ctl, c.at);
    // Held for 730 ms, repeats come at 500, 550, 600, 650 and 700: 1 + 230 / 50 = 5, so six line
    // notices with the first. For 1000 ms it is 1 + 500 / 50 = 11.
    const int repeats = c.held_ms < 500 ? 0 : 1 + (c.held_ms - 500) / 50;
    std::vector<std::string> expected(static_cast<size_t>(1 + repeats), c.line);
    expected.push_back("VSCROLL 8 0 ctl");
    EXPECT_EQ(notices, expected) << c.held_ms << " ms at " << c.at.y;
    EXPECT_EQ(GetScrollPos(ctl, SB_CTL), 0) << "a bar never moves itself";
  }
  // Moving off the arrow stops the repeats without ending the action.
  notices.clear();
  press_at(ctl, {8, 195});
  // x 60 is well outside the bar, which is 17 wide. The bar still gets the release there and sends
  // the end code.
  move_to(ctl, {60, 195});
  hold(1000);
  release_at(ctl, {60, 195});
  EXPECT_EQ(notices, (std::vector<std::string>{"VSCROLL 1 0 ctl", "VSCROLL 8 0 ctl"}));
}

// The second case has positions that do not fit the 16 bits of a WM_HSCROLL. Its last one is
// 100000 - 1000 + 1 = 99001, which arrives in the high word as 33465, so an owner has to read
// nTrackPos to get the whole number.
TEST_F(ScrollBar, ThumbDragsTellTrackPositionsThenTheFinalOne) {
  struct Case {
    int max;
    UINT page;
  };
  for (const Case& c : {Case{100, 10}, Case{100000, 1000}}) {
    // Starts each case on a fresh parent and an empty notice list; the TearDown at the end of the
    // loop belongs to it.
    SetUp();
    const HWND ctl = control(u"SCROLLBAR", u"", SBS_HORZ, {10, 10, 310, 27}, 5);
    const SCROLLINFO range = info(SIF_ALL, 0, c.max, c.page, 0);
    SetScrollInfo(ctl, SB_CTL, &range, TRUE);
    std::vector<int> whole_positions;
    // Records each notice as "code position". It reads the bar from inside the message because the
    // track position differs from nPos only while the drag lasts.
    recorder().react("parent", WM_HSCROLL, [&](HWND, WPARAM wp, LPARAM) {
      notices.push_back(std::to_string(LOWORD(wp)) + " " + std::to_string(HIWORD(wp)));
      SCROLLINFO track = info(SIF_TRACKPOS | SIF_POS);
      GetScrollInfo(ctl, SB_CTL, &track);
      if (LOWORD(wp) == SB_THUMBTRACK) whole_positions.push_back(track.nTrackPos);
      EXPECT_EQ(track.nPos, 0) << "the bar's own position waits for its owner";
      return std::optional<LRESULT>(0);
    });
    // x 20 is just past the left arrow, where the thumb sits at position 0, so this takes hold of
    // the thumb instead of paging.
    press_at(ctl, {20, 8});
    // Goes on to 400, past the right end of the 300 wide bar, so the thumb is pushed against its
    // limit and the last position must be reached exactly.
    for (int x = 40; x <= 400; x += 40) move_to(ctl, {x, 8});
    release_at(ctl, {400, 8});
    const int last = c.max - static_cast<int>(c.page) + 1;
    ASSERT_GE(notices.size(), 3u);
    // The release sends the final position with code 4, then the end code 8. What came before is
    // thumb tracking, code 5, which is why the loop below stops two entries short of the end.
    EXPECT_EQ(notices[notices.size() - 2], "4 " + std::to_string(last & 0xFFFF));
    EXPECT_EQ(notices.back(), "8 0");
    ASSERT_FALSE(whole_positions.empty());
    EXPECT_EQ(whole_positions.back(), last) << "SIF_TRACKPOS has all the bits";
    EXPECT_TRUE(std::is_sorted(whole_positions.begin(), whole_positions.end()));
    for (size_t i = 0; i + 2 < notices.size(); ++i)
      EXPECT_EQ(notices[i], "5 " + std::to_string(whole_positions[i] & 0xFFFF)) << "THUMBTRACK in the high word";
    TearDown();
  }
}

TEST_F(ScrollBar, ABarDestroyedWhileHeldLeavesTheNextOneWorking) {
  const HWND first = control(u"SCROLLBAR", u"", SBS_VERT, {10, 10, 27, 210}, 5);
  press_at(first, {8, 195});
  DestroyWindow(first);
  // Runs past the 500 ms at which the destroyed bar's first repeat would have come. A repeat timer
  // or a mouse capture left over from it would disturb the second bar.
  hold(600);
  const HWND second = control(u"SCROLLBAR", u"", SBS_VERT, {10, 10, 27, 210}, 6);
  notices.clear();
  click_at(second, {8, 195});
  EXPECT_EQ(notices, (std::vector<std::string>{"VSCROLL 1 0 ctl", "VSCROLL 8 0 ctl"}));
}

TEST_F(ScrollBar, KeysOnAControl) {
  const HWND ctl = control(u"SCROLLBAR", u"", SBS_VERT, {10, 10, 27, 210}, 5);
  // Keys go to the window with the focus, so the control has to have it before they are sent.
  SetFocus(ctl);
  // The Down, Page Up and End keys send line down, page up and bottom. Each press is closed by the
  // end code, and the position sent with these codes is 0.
  for (const auto& [vk, code] : {std::pair{0x28, 1}, std::pair{0x21, 2}, std::pair{0x23, 7}}) {
    notices.clear();
    key(vk);
    EXPECT_EQ(notices, (std::vector<std::string>{"VSCROLL " + std::to_string(code) + " 0 ctl", "VSCROLL 8 0 ctl"}));
  }
}

TEST_F(ScrollBar, GoldenLooks) {
  struct Case {
    const char* name;
    const char* screens;
    bool dark;
  };
  auto& screens = dynamic_cast<HeadlessPresenter&>(presenter());
  for (const Case& c : {Case{"scrollbar-light-96", "0,0,1920x1080@96", false}, Case{"scrollbar-dark-96", "0,0,1920x1080@96", true},
                        Case{"scrollbar-light-144", "0,0,1920x1080@144", false},
                        Case{"scrollbar-dark-144", "0,0,1920x1080@144", true}}) {
    // The screens come before SetUp and the windows, since the bars and the scaled rectangles both
    // follow the DPI.
    screens.set_screens(parse_screens(c.screens, 96));
    SetUp();
    const HWND w = make("w", WS_POPUP | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL, HWND(), {100, 100, 100 + scale(200), 100 + scale(120)});
    const HWND h = control(u"SCROLLBAR", u"", SBS_HORZ, {scale(10), scale(10), scale(190), scale(27)}, 1, w);
    const HWND v = control(u"SCROLLBAR", u"", SBS_VERT, {scale(10), scale(35), scale(27), scale(95)}, 2, w);
    const HWND off = control(u"SCROLLBAR", u"", SBS_HORZ, {scale(40), scale(60), scale(160), scale(77)}, 3, w);
    if (c.dark)
      for (HWND each : {w, h, v, off}) SetWindowTheme(each, u"DarkMode_Explorer", nullptr);
    // A page of 25 in 0 to 99 allows positions up to 75, so 40 puts the thumb near the middle.
    // With the window's horizontal bar at its start and the third control disabled, one picture
    // holds the three states.
    const SCROLLINFO half = info(SIF_ALL, 0, 99, 25, 40);
    for (HWND each : {h, v}) SetScrollInfo(each, SB_CTL, &half, TRUE);
    SetScrollInfo(w, SB_VERT, &half, TRUE);
    const SCROLLINFO start = info(SIF_ALL, 0, 999, 100, 0);
    SetScrollInfo(w, SB_HORZ, &start, TRUE);
    EnableWindow(off, FALSE);
    Scene s(scale(200), scale(120), RGB(255, 0, 255));
    ASSERT_TRUE(PrintWindow(w, s.dc, 0));
    check_golden(c.name, s.write(c.name));
    TearDown();
  }
  screens.set_screens(screens_from_environment());
}

}  // namespace
}  // namespace kiv::win::test
