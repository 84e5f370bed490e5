// Monitors from a screens text, their handles across display changes, and DPI changes of top-level windows.
#include <gtest/gtest.h>

#include "platform/win/metrics.h"
#include "platform/win/presenter.h"
#include "runtime/throw.h"
#include "support.h"

namespace kiv::win::test {
namespace {

using Lines = std::vector<std::string>;

// The cast is to a reference, so a presenter of another type throws std::bad_cast here.
HeadlessPresenter& headless() { return dynamic_cast<HeadlessPresenter&>(presenter()); }

// Puts the screens in place for one test and the environment's back after it.
struct Screens {
  // The 96 is the DPI for a screen whose text has no "@" part. The texts passed to this
  // constructor all name theirs.
  explicit Screens(const char* text) { headless().set_screens(parse_screens(text, 96)); }
  // Runs on an early return from a failed ASSERT too, so one test's screens don't reach the next.
  ~Screens() { headless().set_screens(screens_from_environment()); }
};

std::vector<HMONITOR> listed_monitors() {
  std::vector<HMONITOR> out;
  // A lambda converts to the plain callback pointer only without captures, so the vector travels
  // through the LPARAM. Returning TRUE keeps the enumeration going.
  EnumDisplayMonitors(HDC(), nullptr, [](HMONITOR m, HDC, RECT*, LPARAM data) {
    reinterpret_cast<std::vector<HMONITOR>*>(data)->push_back(m);
    return TRUE;
  }, reinterpret_cast<LPARAM>(&out));
  return out;
}

TEST(Screens, TheScreensTextGivesRectanglesAndDpis) {
  const struct {
    const char* text;
    // Position and size become edges: 1920 + 1280 gives the right edge 3200, and -100 + 1024 the
    // bottom 924. One bad entry rejects the whole text, as with the overlapping pair, whose first
    // screen alone would be valid.
    std::vector<std::pair<RECT, UINT>> screens;  // empty: rejected
  } cases[] = {
      {"0,0,1920x1080@96;1920,0,1280x1024@144", {{{0, 0, 1920, 1080}, 96}, {{1920, 0, 3200, 1024}, 144}}},
      {"-1280,-100,1280x1024", {{{-1280, -100, 0, 924}, 120}}},
      {"0,0,800x600@96;", {{{0, 0, 800, 600}, 96}}},
      {"0,0,800x600@96;0,0,640x480@96", {}},
      {"0,0,800x600@20", {}},
      {"0,0,0x600", {}},
      {"0,0,800x600@96x", {}},
      {"0,0,800", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = parse_screens(c.text, 120);
    // Must stop the test on a mismatch, as the loop below indexes both lists by the same i.
    ASSERT_EQ(got.size(), c.screens.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].rect, c.screens[i].first);
      EXPECT_EQ(got[i].dpi, c.screens[i].second);
    }
  }
}

TEST(Monitors, ARectangleGoesToTheMonitorWithItsLargerPart) {
  Screens two("0,0,1920x1080@96;1920,0,1280x1024@144");
  const auto listed = listed_monitors();
  ASSERT_EQ(listed.size(), 2u);
  const HMONITOR left = listed[0], right = listed[1];
  // The first rectangle has 120 of its 400 pixels of width left of x = 1920 and 280 right of it,
  // so the right monitor wins; the second has 420 against 80. The last is empty and counts as the
  // point it stands on.
  const struct {
    RECT r;
    DWORD flags;
    HMONITOR expected;
  } cases[] = {
      {{1800, 100, 2200, 400}, MONITOR_DEFAULTTONULL, right},
      {{1500, 100, 2000, 400}, MONITOR_DEFAULTTONULL, left},
      {{5000, 100, 5100, 200}, MONITOR_DEFAULTTONULL, HMONITOR()},
      {{5000, 100, 5100, 200}, MONITOR_DEFAULTTONEAREST, right},
      {{-500, 100, -400, 200}, MONITOR_DEFAULTTONEAREST, left},
      {{5000, 100, 5100, 200}, MONITOR_DEFAULTTOPRIMARY, left},
      {{2000, 50, 2000, 50}, MONITOR_DEFAULTTONULL, right},
  };
  for (const auto& c : cases) EXPECT_EQ(MonitorFromRect(&c.r, c.flags), c.expected);
  MONITORINFOEXW info;
  ASSERT_TRUE(GetMonitorInfoW(right, &info));
  EXPECT_EQ(info.rcMonitor, (RECT{1920, 0, 3200, 1024}));
  EXPECT_EQ(info.dwFlags, 0u);
  EXPECT_EQ(std::u16string(info.szDevice), u"DISPLAY@1920,0");
  GetMonitorInfoW(left, &info);
  EXPECT_EQ(info.dwFlags, DWORD{MONITORINFOF_PRIMARY});
  UINT x = 0, y = 0;
  EXPECT_EQ(GetDpiForMonitor(right, MDT_EFFECTIVE_DPI, &x, &y), S_OK);
  EXPECT_EQ(x, 144u);
  // The virtual screen spans both monitors, 1920 + 1280.
  EXPECT_EQ(GetSystemMetrics(SM_CXVIRTUALSCREEN), 3200);
  EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), 2);
}

TEST(Monitors, RemovingOneKeepsTheOthersHandleAndTellsTheWindows) {
  Screens two("0,0,1920x1080@96;1920,0,1280x1024@144");
  Recorder& r = fresh_recorder();
  // The window lies wholly on the monitor that stays, so its DPI holds and the log below has no
  // WM_DPICHANGED.
  ASSERT_TRUE(make("w", WS_OVERLAPPEDWINDOW, HWND(), {2000, 100, 2400, 400}));
  const auto before = listed_monitors();
  r.clear_log();
  // The remaining screen keeps its rectangle and DPI but moves from second to first in the list,
  // so its handle can't depend on the index.
  headless().set_screens(parse_screens("1920,0,1280x1024@144", 96));
  const auto after = listed_monitors();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0], before[1]);
  MONITORINFO info;
  EXPECT_FALSE(GetMonitorInfoW(before[0], &info));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_MONITOR_HANDLE);
  UINT x, y;
  EXPECT_EQ(GetDpiForMonitor(before[0], MDT_EFFECTIVE_DPI, &x, &y), E_INVALIDARG);
  EXPECT_EQ(r.log, Lines{"w:WM_DISPLAYCHANGE"});
  // A monitor that comes back is a new one.
  headless().set_screens(parse_screens("0,0,1920x1080@96;1920,0,1280x1024@144", 96));
  EXPECT_NE(listed_monitors()[0], before[0]);
  destroy_all();
}

TEST(Monitors, AWindowMovedAcrossGetsOneDpiChangeWithItsRectangleScaled) {
  Screens two("0,0,1920x1080@96;1920,0,1280x1024@144");
  Recorder& r = fresh_recorder();
  const HWND w = make("w", WS_OVERLAPPEDWINDOW, HWND(), {100, 100, 500, 400});
  const HWND c = make("c", WS_CHILD, w, {0, 0, 10, 10});
  EXPECT_EQ(GetDpiForWindow(w), 96u);
  RECT suggested{};
  WPARAM announced = 0;
  // As the backend does: take the suggested rectangle.
  r.react("w", WM_DPICHANGED, [&](HWND h, WPARAM wp, LPARAM lp) {
    // The reaction stores both values in the test's locals, because the rectangle behind lp
    // belongs to the sender of the message.
    announced = wp;
    suggested = *reinterpret_cast<const RECT*>(lp);
    // This nested call resizes the window while the outer move is still under way, and must not
    // set off a second announcement.
    SetWindowPos(h, HWND(), suggested.left, suggested.top, suggested.right - suggested.left,
                 suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
    return std::optional<LRESULT>(0);
  });
  r.clear_log();
  // At 1800 the 400 wide window has 280 pixels on the right monitor, enough to change its DPI.
  SetWindowPos(w, HWND(), 1800, 100, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  EXPECT_EQ(std::count(r.log.begin(), r.log.end(), "w:WM_DPICHANGED"), 1);
  EXPECT_EQ(announced, MAKEWPARAM(144, 144));
  // The corner stays and the size grows by 144/96: 400x300 becomes 600x450, so the edges are 2400
  // and 550.
  EXPECT_EQ(suggested, (RECT{1800, 100, 2400, 550}));
  EXPECT_EQ(GetDpiForWindow(w), 144u);
  EXPECT_EQ(GetDpiForWindow(c), 144u);
  // A move within the monitor announces nothing; back across announces 96.
  r.clear_log();
  SetWindowPos(w, HWND(), 2000, 100, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  EXPECT_EQ(std::count(r.log.begin(), r.log.end(), "w:WM_DPICHANGED"), 0);
  SetWindowPos(w, HWND(), 100, 100, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  EXPECT_EQ(announced, MAKEWPARAM(96, 96));
  // Scaled from the current 600x450 by 96/144, which returns exactly to 400x300.
  EXPECT_EQ(suggested, (RECT{100, 100, 500, 400}));
  destroy_all();
}

TEST(Monitors, AMonitorChangingItsDpiAnnouncesItToItsWindowsEvenAfterAThrow) {
  Screens one("0,0,1920x1080@96");
  Recorder& r = fresh_recorder();
  const HWND w = make("w", WS_OVERLAPPEDWINDOW, HWND(), {100, 100, 500, 400});
  r.react("w", WM_DPICHANGED, [](HWND, WPARAM, LPARAM) -> std::optional<LRESULT> {
    sys::throw_(sys::code_error);
    return 0;
  });
  try {
    // The message is sent within this call, so the reaction's throw comes out of set_screens.
    headless().set_screens(parse_screens("0,0,1920x1080@120", 96));
    ADD_FAILURE() << "the throw did not arrive";
  } catch (const sys::SystemThrow&) {
    sys::set_thrown_code(0);
  }
  // The new DPI holds although the window's reaction threw.
  EXPECT_EQ(GetDpiForWindow(w), 120u);
  // Without this the throwing reaction would run again at the next change, which no try block
  // surrounds.
  r.reactions.clear();
  r.clear_log();
  headless().set_screens(parse_screens("0,0,1920x1080@192", 96));
  EXPECT_EQ(r.log, (Lines{"w:WM_DISPLAYCHANGE", "w:WM_DPICHANGED"}));
  EXPECT_EQ(GetDpiForWindow(w), 192u);
  destroy_all();
}

}  // namespace
}  // namespace kiv::win::test
