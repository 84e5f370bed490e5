// Frames, rectangles, moves, batches, size limits and the relations between windows.
#include <gtest/gtest.h>

#include <limits>

#include "platform/win/metrics.h"
#include "platform/win/presenter.h"
#include "support.h"

namespace kiv::win::test {
namespace {

using Lines = std::vector<std::string>;

RECT rect_of(HWND h) {
  RECT r;
  GetWindowRect(h, &r);
  return r;
}

TEST(Frames, AdjustWindowRectExGrowsByTheFrameTableAtEachDpi) {
  const struct {
    const char* name;
    DWORD style, ex_style;
    bool menu;
    RECT at96, at144;  // thickness of each side
  } cases[] = {
      {"sizable captioned", WS_OVERLAPPEDWINDOW, 0, false, {4, 28, 4, 4}, {6, 42, 6, 6}},
      {"with a menu bar", WS_OVERLAPPEDWINDOW, 0, true, {4, 48, 4, 4}, {6, 72, 6, 6}},
      {"fixed captioned", WS_CAPTION | WS_SYSMENU, 0, false, {1, 25, 1, 1}, {2, 38, 2, 2}},
      {"bordered popup", WS_POPUP | WS_BORDER, 0, false, {1, 1, 1, 1}, {2, 2, 2, 2}},
      {"bare popup", WS_POPUP, 0, false, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {"child with client edge", WS_CHILD, WS_EX_CLIENTEDGE, false, {2, 2, 2, 2}, {3, 3, 3, 3}},
      {"sizing border and client edge", WS_POPUP | WS_THICKFRAME, WS_EX_CLIENTEDGE, false, {6, 6, 6, 6}, {9, 9, 9, 9}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [dpi, frame] : {std::pair<UINT, RECT>{96, c.at96}, {144, c.at144}}) {
      RECT r{100, 200, 400, 500};
      ASSERT_TRUE(AdjustWindowRectExForDpi(&r, c.style, c.menu, c.ex_style, dpi));
      EXPECT_EQ(r, (RECT{100 - frame.left, 200 - frame.top, 400 + frame.right, 500 + frame.bottom})) << dpi;
    }
  }
  // Without a DPI, the system's (the primary monitor's at start, 96 here).
  RECT r{0, 0, 10, 10};
  AdjustWindowRectEx(&r, WS_OVERLAPPEDWINDOW, FALSE, 0);
  EXPECT_EQ(r, (RECT{-4, -28, 14, 14}));
}

TEST(Frames, TheDefaultClientAreaIsTheWindowLessTheSameFrame) {
  auto* screens = dynamic_cast<HeadlessPresenter*>(&presenter());
  ASSERT_NE(screens, nullptr);
  screens->set_screens(parse_screens("0,0,1920x1080@144", 96));
  fresh_recorder();
  for (DWORD style : {DWORD{WS_OVERLAPPEDWINDOW}, DWORD{WS_POPUP | WS_BORDER}, DWORD{WS_OVERLAPPEDWINDOW | WS_VSCROLL}}) {
    const HWND h = make("w", style, HWND(), {50, 60, 650, 560});
    RECT frame{0, 0, 0, 0}, client;
    AdjustWindowRectExForDpi(&frame, style, FALSE, 0, 144);
    GetClientRect(h, &client);
    const int bar = (style & WS_VSCROLL) ? GetSystemMetricsForDpi(SM_CXVSCROLL, 144) : 0;
    EXPECT_EQ(client.right, 600 - (frame.right - frame.left) - bar);
    EXPECT_EQ(client.bottom, 500 - (frame.bottom - frame.top));
    POINT origin{0, 0};
    ClientToScreen(h, &origin);
    EXPECT_EQ(origin, (POINT{50 - frame.left, 60 - frame.top}));
  }
  destroy_all();
  screens->set_screens(screens_from_environment());
}

struct MoveCase {
  const char* name;
  HWND after;
  RECT to;  // x, y, cx, cy
  UINT flags;
  Lines messages;
};

TEST(SetWindowPos, SendsWhatTheChangeCallsFor) {
  Recorder& r = fresh_recorder();
  const HWND p = make("p", WS_OVERLAPPEDWINDOW);
  const HWND first = make("first", WS_CHILD | WS_VISIBLE, p, {0, 0, 20, 20});
  const HWND w = make("w", WS_CHILD | WS_VISIBLE, p, {10, 10, 110, 60});
  const MoveCase cases[] = {
      {"move", HWND(), {20, 30, 0, 0}, SWP_NOSIZE | SWP_NOZORDER,
       {"w:WM_WINDOWPOSCHANGING", "w:WM_WINDOWPOSCHANGED", "w:WM_MOVE"}},
      {"resize", HWND(), {0, 0, 50, 70}, SWP_NOMOVE | SWP_NOZORDER,
       {"w:WM_WINDOWPOSCHANGING", "w:WM_NCCALCSIZE", "w:WM_WINDOWPOSCHANGED", "w:WM_SIZE"}},
      {"move and resize", HWND(), {5, 5, 60, 60}, SWP_NOZORDER,
       {"w:WM_WINDOWPOSCHANGING", "w:WM_NCCALCSIZE", "w:WM_WINDOWPOSCHANGED", "w:WM_SIZE", "w:WM_MOVE"}},
      {"to the top", HWND_TOP, {0, 0, 0, 0}, SWP_NOMOVE | SWP_NOSIZE,
       {"w:WM_WINDOWPOSCHANGING", "w:WM_WINDOWPOSCHANGED"}},
      {"to the top again: no change", HWND_TOP, {0, 0, 0, 0}, SWP_NOMOVE | SWP_NOSIZE, {"w:WM_WINDOWPOSCHANGING"}},
      {"same rectangle: no change", HWND(), {5, 5, 60, 60}, SWP_NOZORDER, {"w:WM_WINDOWPOSCHANGING", "w:WM_NCCALCSIZE"}},
      {"hide", HWND(), {0, 0, 0, 0}, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_HIDEWINDOW,
       {"w:WM_WINDOWPOSCHANGING", "w:WM_WINDOWPOSCHANGED"}},
      {"without WM_WINDOWPOSCHANGING", HWND(), {7, 7, 0, 0}, SWP_NOSIZE | SWP_NOZORDER | SWP_NOSENDCHANGING,
       {"w:WM_WINDOWPOSCHANGED", "w:WM_MOVE"}},
  };
  for (const MoveCase& c : cases) {
    SCOPED_TRACE(c.name);
    r.clear_log();
    EXPECT_TRUE(SetWindowPos(w, c.after, c.to.left, c.to.top, c.to.right, c.to.bottom, c.flags));
    EXPECT_EQ(r.log, c.messages);
  }
  EXPECT_EQ(GetWindow(p, GW_CHILD), w);
  EXPECT_EQ(GetWindow(w, GW_HWNDNEXT), first);
  EXPECT_FALSE(IsWindowVisible(w));
  RECT client;
  GetClientRect(w, &client);
  EXPECT_EQ(client, (RECT{0, 0, 60, 60}));
  destroy_all();
}

TEST(SetWindowPos, WmWindowPosChangedKeptFromDefWindowProcSendsNoSizeOrMove) {
  Recorder& r = fresh_recorder();
  const HWND w = make("w", WS_OVERLAPPEDWINDOW);
  r.react("w", WM_WINDOWPOSCHANGED, [](HWND, WPARAM, LPARAM) { return std::optional<LRESULT>(0); });
  r.clear_log();
  SetWindowPos(w, HWND(), 20, 20, 400, 300, SWP_NOZORDER);
  EXPECT_EQ(r.log, (Lines{"w:WM_WINDOWPOSCHANGING", "w:WM_GETMINMAXINFO", "w:WM_NCCALCSIZE", "w:WM_WINDOWPOSCHANGED"}));
  EXPECT_EQ(rect_of(w), (RECT{20, 20, 420, 320}));
  destroy_all();
}

TEST(SetWindowPos, SizesStayWithinTheMinMaxInfoLimits) {
  Recorder& r = fresh_recorder();
  r.react("w", WM_GETMINMAXINFO, [](HWND, WPARAM, LPARAM lp) {
    auto* mm = reinterpret_cast<MINMAXINFO*>(lp);
    mm->ptMinTrackSize = {200, 150};
    mm->ptMaxTrackSize = {400, 300};
    return std::optional<LRESULT>(0);
  });
  const HWND w = make("w", WS_OVERLAPPEDWINDOW, HWND(), {0, 0, 1000, 50});
  EXPECT_EQ(rect_of(w), (RECT{0, 0, 400, 150}));
  const struct {
    int cx, cy;
    RECT expected;
  } cases[] = {{1000, 1000, {0, 0, 400, 300}}, {10, 10, {0, 0, 200, 150}}, {250, 250, {0, 0, 250, 250}}};
  for (const auto& c : cases) {
    SetWindowPos(w, HWND(), 0, 0, c.cx, c.cy, SWP_NOMOVE | SWP_NOZORDER);
    EXPECT_EQ(rect_of(w), c.expected);
  }
  destroy_all();
}

TEST(DeferWindowPos, ABatchMovesEveryWindowBeforeTheFirstWmWindowPosChanged) {
  Recorder& r = fresh_recorder();
  const HWND p = make("p", WS_OVERLAPPEDWINDOW);
  const HWND a = make("a", WS_CHILD, p, {0, 0, 10, 10});
  const HWND b = make("b", WS_CHILD, p, {0, 0, 10, 10});
  const HWND c = make("c", WS_CHILD, p, {0, 0, 10, 10});
  RECT c_seen_by_a{};
  r.react("a", WM_WINDOWPOSCHANGED, [&](HWND, WPARAM, LPARAM) {
    GetWindowRect(c, &c_seen_by_a);
    return std::nullopt;
  });
  r.clear_log();
  HDWP batch = BeginDeferWindowPos(3);
  batch = DeferWindowPos(batch, a, HWND(), 10, 0, 20, 20, SWP_NOZORDER);
  batch = DeferWindowPos(batch, b, HWND(), 20, 0, 20, 20, SWP_NOZORDER);
  batch = DeferWindowPos(batch, c, HWND(), 30, 0, 20, 20, SWP_NOZORDER);
  EXPECT_TRUE(r.log.empty());
  ASSERT_TRUE(EndDeferWindowPos(batch));
  const Lines expected = {"a:WM_WINDOWPOSCHANGING", "a:WM_NCCALCSIZE", "b:WM_WINDOWPOSCHANGING", "b:WM_NCCALCSIZE",
                          "c:WM_WINDOWPOSCHANGING", "c:WM_NCCALCSIZE", "a:WM_WINDOWPOSCHANGED",  "a:WM_SIZE",
                          "a:WM_MOVE",              "b:WM_WINDOWPOSCHANGED", "b:WM_SIZE",        "b:WM_MOVE",
                          "c:WM_WINDOWPOSCHANGED",  "c:WM_SIZE",       "c:WM_MOVE"};
  EXPECT_EQ(r.log, expected);
  POINT origin{0, 0};
  ClientToScreen(p, &origin);
  EXPECT_EQ(c_seen_by_a, (RECT{origin.x + 30, origin.y, origin.x + 50, origin.y + 20}));
  // An ended batch, and one abandoned by a failed entry, are gone.
  EXPECT_FALSE(EndDeferWindowPos(batch));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_DWP_HANDLE);
  HDWP abandoned = BeginDeferWindowPos(1);
  EXPECT_FALSE(DeferWindowPos(abandoned, HWND(12345), HWND(), 0, 0, 1, 1, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_FALSE(EndDeferWindowPos(abandoned));
  destroy_all();
}

TEST(Placement, MaximizeMinimizeAndRestoreChangeStateAndRectangle) {
  Recorder& r = fresh_recorder();
  const HWND w = make("w", WS_OVERLAPPEDWINDOW | WS_VISIBLE, HWND(), {100, 100, 500, 400});
  const WPARAM* kind = nullptr;
  WPARAM last_size_kind = 99;
  r.react("w", WM_SIZE, [&](HWND, WPARAM wp, LPARAM) {
    last_size_kind = wp;
    return std::nullopt;
  });
  (void)kind;
  MONITORINFO info;
  GetMonitorInfoW(MonitorFromWindow(w, MONITOR_DEFAULTTONEAREST), &info);
  ShowWindow(w, SW_MAXIMIZE);
  EXPECT_TRUE(IsZoomed(w));
  EXPECT_EQ(last_size_kind, WPARAM{SIZE_MAXIMIZED});
  EXPECT_EQ(rect_of(w), (RECT{info.rcWork.left - 4, info.rcWork.top - 4, info.rcWork.right + 4, info.rcWork.bottom + 4}));
  ShowWindow(w, SW_MINIMIZE);
  EXPECT_TRUE(IsIconic(w));
  EXPECT_FALSE(IsZoomed(w));
  EXPECT_EQ(last_size_kind, WPARAM{SIZE_MINIMIZED});
  EXPECT_LT(rect_of(w).left, -9999);
  r.clear_log();
  ShowWindow(w, SW_RESTORE);
  EXPECT_FALSE(IsIconic(w));
  EXPECT_EQ(last_size_kind, WPARAM{SIZE_RESTORED});
  EXPECT_EQ(rect_of(w), (RECT{100, 100, 500, 400}));
  destroy_all();
}

TEST(Relations, ParentsOwnersAncestorsAndTheDesktop) {
  fresh_recorder();
  const HWND top = make("top", WS_OVERLAPPEDWINDOW);
  const HWND child = make("child", WS_CHILD, top);
  const HWND grandchild = make("grandchild", WS_CHILD, child);
  const HWND popup = make("popup", WS_POPUP, grandchild);
  const HWND popup2 = make("popup2", WS_POPUP, popup);
  const HWND desktop = GetDesktopWindow();
  const struct {
    const char* name;
    HWND got, expected;
  } cases[] = {
      {"child's parent", GetParent(child), top},
      {"popup's parent is its owner, the top-level of the window given", GetParent(popup), top},
      {"a top-level without owner has no parent", GetParent(top), HWND()},
      {"GA_PARENT of a top-level is the desktop", GetAncestor(top, GA_PARENT), desktop},
      {"GA_PARENT of a popup is the desktop", GetAncestor(popup, GA_PARENT), desktop},
      {"GA_ROOT", GetAncestor(grandchild, GA_ROOT), top},
      {"GA_ROOT of a popup is itself", GetAncestor(popup2, GA_ROOT), popup2},
      {"GA_ROOTOWNER follows owners", GetAncestor(popup2, GA_ROOTOWNER), top},
      {"GA_ROOTOWNER of a child", GetAncestor(grandchild, GA_ROOTOWNER), top},
      {"GW_OWNER", GetWindow(popup2, GW_OWNER), popup},
      {"newest top-level is on top", GetWindow(desktop, GW_CHILD), popup2},
      {"the desktop has no ancestor", GetAncestor(desktop, GA_ROOT), HWND()},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
  EXPECT_TRUE(IsChild(top, grandchild));
  EXPECT_FALSE(IsChild(top, popup));
  DWORD process = 1;
  GetWindowThreadProcessId(desktop, &process);
  EXPECT_EQ(process, 0u);
  GetWindowThreadProcessId(top, &process);
  EXPECT_NE(process, 0u);
  EXPECT_FALSE(DestroyWindow(desktop));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // Reparenting keeps the rectangle in the new parent's client coordinates.
  const HWND other = make("other", WS_OVERLAPPEDWINDOW, HWND(), {300, 300, 700, 700});
  SetWindowPos(grandchild, HWND(), 3, 4, 10, 10, SWP_NOZORDER);
  EXPECT_EQ(SetParent(grandchild, other), child);
  EXPECT_EQ(GetParent(grandchild), other);
  POINT p{0, 0}, q{0, 0};
  MapWindowPoints(grandchild, other, &p, 1);
  EXPECT_EQ(p, (POINT{3, 4}));
  ClientToScreen(grandchild, &q);
  EXPECT_EQ(q, (POINT{304 + 3, 328 + 4}));
  EXPECT_FALSE(SetParent(other, grandchild));
  destroy_all();
}


TEST(SetWindowPos, RequestsBeyondTheCoordinateRangeAreCut) {
  fresh_recorder();
  const HWND w = make("w", WS_POPUP);
  const int huge = std::numeric_limits<int>::max();
  EXPECT_TRUE(SetWindowPos(w, HWND(), huge - 5, std::numeric_limits<int>::min(), huge, huge, SWP_NOZORDER));
  EXPECT_EQ(rect_of(w), (RECT{1 << 20, -(1 << 20), (1 << 20) + 32767, -(1 << 20) + 32767}));
  const HWND v = CreateWindowExW(0, recorder_class(), nullptr, WS_POPUP, huge, huge, huge, -5, HWND(), HMENU(),
                                 GetModuleHandleW(nullptr), const_cast<char*>("v"));
  EXPECT_EQ(rect_of(v), (RECT{1 << 20, 1 << 20, (1 << 20) + 32767, 1 << 20}));
  destroy_all();
}

TEST(Relations, OwnedWindowsStayAboveTheirOwnerAndOwnerChainsNeverLoop) {
  fresh_recorder();
  const HWND owner = make("owner", WS_OVERLAPPEDWINDOW);
  const HWND popup = make("popup", WS_POPUP, owner);
  const HWND other = make("other", WS_OVERLAPPEDWINDOW);
  auto order = [] {
    std::vector<std::string> names;
    for (HWND h = GetWindow(GetDesktopWindow(), GW_CHILD); h; h = GetWindow(h, GW_HWNDNEXT)) names.push_back(recorder().name_of(h));
    return names;
  };
  EXPECT_EQ(order(), (std::vector<std::string>{"other", "popup", "owner"}));
  BringWindowToTop(owner);
  EXPECT_EQ(order(), (std::vector<std::string>{"popup", "owner", "other"}));
  BringWindowToTop(other);
  SetWindowPos(owner, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOOWNERZORDER);
  EXPECT_EQ(order(), (std::vector<std::string>{"owner", "other", "popup"}));
  // popup is owned by owner: owner cannot become popup's owned window.
  EXPECT_EQ(SetWindowLongPtrW(owner, GWLP_HWNDPARENT, to_lparam(popup)), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(GetWindow(owner, GW_OWNER));
  EXPECT_EQ(SetWindowLongPtrW(other, GWLP_HWNDPARENT, to_lparam(popup)), 0);
  EXPECT_EQ(GetAncestor(other, GA_ROOTOWNER), owner);
  destroy_all();
}

}  // namespace
}  // namespace kiv::win::test
