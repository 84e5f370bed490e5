// Update regions and WM_PAINT: erase then paint, UpdateWindow at once, no paint for hidden windows, parents
// before children, and the 16 ms hold of a region left invalid (also by a throw).
#include <gtest/gtest.h>

#include <functional>

#include "platform/win/clock.h"
#include "platform/win/gdi.h"
#include "platform/win/paint.h"
#include "platform/win/queue.h"
#include "runtime/throw.h"
#include "support.h"

namespace kiv::win::test {
namespace {

using Lines = std::vector<std::string>;

class Paint : public VirtualClockTest {};

// Dispatches what waits now; answers the loop turns.
int pump() {
  MSG m;
  int turns = 0;
  while (PeekMessageW(&m, HWND(), 0, 0, PM_REMOVE)) {
    DispatchMessageW(&m);
    ++turns;
  }
  return turns;
}

// A window as shown, with the paint its showing asks for already done.
HWND made_valid(const char* name, DWORD style, HWND parent, RECT r) {
  const HWND w = make(name, style, parent, r);
  ValidateRect(w, nullptr);
  return w;
}

RECT update_rect(HWND w) {
  RECT r{-1, -1, -1, -1};
  GetUpdateRect(w, &r, FALSE);
  return r;
}

TEST_F(Paint, BeginPaintErasesFirstAndValidates) {
  Recorder& r = fresh_recorder();
  const HWND w = make("w", WS_POPUP | WS_VISIBLE, HWND(), {0, 0, 200, 100});
  r.clear_log();
  EXPECT_TRUE(InvalidateRect(w, nullptr, TRUE));
  EXPECT_EQ(update_rect(w), (RECT{0, 0, 200, 100}));
  EXPECT_EQ(pump(), 1);
  EXPECT_EQ(r.log, (Lines{"w:0x000F", "w:WM_ERASEBKGND"}));
  EXPECT_FALSE(GetUpdateRect(w, nullptr, FALSE));
  // Without erase, only the paint.
  r.clear_log();
  InvalidateRect(w, nullptr, FALSE);
  pump();
  EXPECT_EQ(r.log, Lines{"w:0x000F"});
}

TEST_F(Paint, ValidateRectRemovesOnlyItsPartAndInvalidationIsCutToTheClient) {
  const HWND w = make("w", WS_POPUP, HWND(), {0, 0, 200, 100});
  const RECT wide{-50, -50, 100, 500};
  InvalidateRect(w, &wide, FALSE);
  EXPECT_EQ(update_rect(w), (RECT{0, 0, 100, 100}));
  const RECT left{0, 0, 50, 100};
  ValidateRect(w, &left);
  EXPECT_EQ(update_rect(w), (RECT{50, 0, 100, 100}));
  ValidateRect(w, nullptr);
  EXPECT_FALSE(GetUpdateRect(w, nullptr, FALSE));
}

TEST_F(Paint, UpdateWindowPaintsAtOnceAndHiddenWindowsGetNoPaint) {
  Recorder& r = fresh_recorder();
  const HWND shown = made_valid("shown", WS_POPUP | WS_VISIBLE, HWND(), {0, 0, 50, 50});
  const HWND hidden = make("hidden", WS_POPUP, HWND(), {0, 0, 50, 50});
  r.clear_log();
  InvalidateRect(hidden, nullptr, FALSE);
  InvalidateRect(shown, nullptr, FALSE);
  UpdateWindow(shown);
  UpdateWindow(hidden);
  EXPECT_EQ(r.log, Lines{"shown:0x000F"});
  EXPECT_EQ(pump(), 0);
  EXPECT_TRUE(GetUpdateRect(hidden, nullptr, FALSE));
}

TEST_F(Paint, ParentsPaintBeforeTheirChildren) {
  Recorder& r = fresh_recorder();
  const HWND p = made_valid("p", WS_POPUP | WS_VISIBLE, HWND(), {0, 0, 100, 100});
  const HWND c = made_valid("c", WS_CHILD | WS_VISIBLE, p, {10, 10, 50, 50});
  r.clear_log();
  InvalidateRect(c, nullptr, FALSE);
  InvalidateRect(p, nullptr, FALSE);
  pump();
  EXPECT_EQ(r.log, (Lines{"p:0x000F", "c:0x000F"}));
}

TEST_F(Paint, AParentWithoutClipChildrenInvalidatesTheChildrenItCovers) {
  struct Case {
    DWORD parent_style;
    RECT area;
    Lines painted;
  } cases[] = {
      {0, {0, 0, 100, 100}, {"p:0x000F", "c:0x000F"}},
      {0, {60, 60, 100, 100}, {"p:0x000F"}},
      {WS_CLIPCHILDREN, {0, 0, 100, 100}, {"p:0x000F"}},
  };
  for (const Case& k : cases) {
    Recorder& r = fresh_recorder();
    const HWND p = make("p", WS_POPUP | WS_VISIBLE | k.parent_style, HWND(), {0, 0, 100, 100});
    const HWND c = make("c", WS_CHILD | WS_VISIBLE, p, {10, 10, 50, 50});
    ValidateRect(p, nullptr);
    ValidateRect(c, nullptr);
    r.clear_log();
    InvalidateRect(p, &k.area, FALSE);
    pump();
    EXPECT_EQ(r.log, k.painted) << k.parent_style;
    EXPECT_FALSE(GetUpdateRect(c, nullptr, FALSE));
  }
}

TEST_F(Paint, RedrawWindowInvalidatesValidatesAndPaintsNow) {
  struct Case {
    UINT flags;
    Lines log;
    bool left_invalid;
  } cases[] = {
      {RDW_INVALIDATE, {}, true},
      {RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW, {"w:0x000F", "w:WM_ERASEBKGND"}, false},
      {RDW_INVALIDATE | RDW_UPDATENOW, {"w:0x000F"}, false},
      {RDW_INVALIDATE | RDW_VALIDATE, {}, false},
  };
  for (const Case& k : cases) {
    Recorder& r = fresh_recorder();
    const HWND w = made_valid("w", WS_POPUP | WS_VISIBLE, HWND(), {0, 0, 50, 50});
    r.clear_log();
    EXPECT_TRUE(RedrawWindow(w, nullptr, HRGN(), k.flags));
    EXPECT_EQ(r.log, k.log) << k.flags;
    EXPECT_EQ(GetUpdateRect(w, nullptr, FALSE) != 0, k.left_invalid) << k.flags;
  }
}

TEST_F(Paint, ShowingResizingAndMovingInvalidateWhatTheyExpose) {
  const HWND p = make("p", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, HWND(), {0, 0, 200, 200});
  EXPECT_EQ(update_rect(p), (RECT{0, 0, 200, 200}));
  const HWND c = make("c", WS_CHILD | WS_VISIBLE, p, {10, 10, 50, 50});
  struct Case {
    RECT to;
    RECT child_update, parent_update;
  } cases[] = {
      // The recording class redraws wholly on a new width or height.
      {{10, 10, 60, 50}, {0, 0, 50, 40}, {}},
      // A move keeps the child valid and gives the parent what it left.
      {{20, 10, 70, 50}, {}, {10, 10, 20, 50}},
  };
  for (const Case& k : cases) {
    ValidateRect(p, nullptr);
    ValidateRect(c, nullptr);
    MoveWindow(c, k.to.left, k.to.top, k.to.right - k.to.left, k.to.bottom - k.to.top, TRUE);
    EXPECT_EQ(update_rect(c), k.child_update);
    EXPECT_EQ(update_rect(p), k.parent_update);
  }
  ValidateRect(p, nullptr);
  ShowWindow(c, SW_HIDE);
  EXPECT_EQ(update_rect(p), (RECT{20, 10, 70, 50}));
}

TEST_F(Paint, AnUnvalidatedPaintComesBackAfterSixteenMsWithNoTurnsBetween) {
  Recorder& r = fresh_recorder();
  const HWND w = make("w", WS_POPUP | WS_VISIBLE, HWND(), {0, 0, 50, 50});
  r.react("w", WM_PAINT, [](HWND, WPARAM, LPARAM) -> std::optional<LRESULT> { return 0; });
  InvalidateRect(w, nullptr, FALSE);
  MSG m;
  ASSERT_EQ(GetMessageW(&m, HWND(), 0, 0), 1);
  const DWORD first = GetTickCount();
  DispatchMessageW(&m);
  EXPECT_EQ(pump(), 0);
  ASSERT_EQ(GetMessageW(&m, HWND(), 0, 0), 1);
  EXPECT_EQ(m.message, UINT(WM_PAINT));
  EXPECT_EQ(GetTickCount() - first, 16u);
}

TEST_F(Paint, AThrowFromAPaintReachesTheCatchAndThePaintIsHeldNotRepeated) {
  Recorder& r = fresh_recorder();
  const HWND w = make("w", WS_POPUP | WS_VISIBLE, HWND(), {0, 0, 50, 50});
  int paints = 0;
  r.react("w", WM_PAINT, [&](HWND, WPARAM, LPARAM) -> std::optional<LRESULT> {
    ++paints;
    sys::throw_(sys::code_error);
    return 0;
  });
  InvalidateRect(w, nullptr, FALSE);
  bool caught = false;
  try {
    pump();
  } catch (const sys::SystemThrow&) {
    sys::set_thrown_code(0);
    caught = true;
  }
  EXPECT_TRUE(caught);
  EXPECT_EQ(paints, 1);
  EXPECT_EQ(pump(), 0);
  r.reactions.clear();
  advance_virtual_clock(16);
  EXPECT_EQ(pump(), 1);
  EXPECT_FALSE(GetUpdateRect(w, nullptr, FALSE));
}

// Whether every probe point lies in the window's update region exactly when `inside` says so.
void expect_update_area(HWND w, const std::function<bool(int, int)>& inside, const char* what) {
  const HRGN region = CreateRectRgn(0, 0, 0, 0);
  ASSERT_NE(GetUpdateRgn(w, region, FALSE), ERROR_REGION) << what;
  for (int y = -5; y < 105; y += 5)
    for (int x = -5; x < 105; x += 5)
      EXPECT_EQ(PtInRegion(region, x, y) != 0, inside(x, y)) << what << " at " << x << "," << y;
  DeleteObject(region);
}

bool in(const RECT& r, int x, int y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

TEST_F(Paint, UpdateRegionsKeepTheirExactShape) {
  const HWND w = made_valid("w", WS_POPUP | WS_VISIBLE, HWND(), {0, 0, 100, 100});
  const RECT a{10, 10, 60, 40}, b{40, 30, 90, 80}, hole{45, 35, 55, 45};
  InvalidateRect(w, &a, FALSE);
  InvalidateRect(w, &b, FALSE);
  ValidateRect(w, &hole);
  expect_update_area(w, [&](int x, int y) { return (in(a, x, y) || in(b, x, y)) && !in(hole, x, y); }, "two less a hole");
  RECT box;
  EXPECT_TRUE(GetUpdateRect(w, &box, FALSE));
  EXPECT_EQ(box, (RECT{10, 10, 90, 80}));
  // A region handle in place of the rectangle, to invalidate and to validate.
  ValidateRect(w, nullptr);
  const HRGN cross = CreateRectRgn(40, 0, 60, 100), bar = CreateRectRgn(0, 40, 100, 60);
  ASSERT_EQ(CombineRgn(cross, cross, bar, RGN_OR), COMPLEXREGION);
  EXPECT_TRUE(RedrawWindow(w, nullptr, cross, RDW_INVALIDATE));
  const RECT keep{0, 0, 100, 50};
  EXPECT_TRUE(RedrawWindow(w, &keep, HRGN(), RDW_VALIDATE));
  expect_update_area(w, [&](int x, int y) { return y >= 50 && (in({40, 0, 60, 100}, x, y) || in({0, 40, 100, 60}, x, y)); },
                     "the lower half of a cross");
  EXPECT_TRUE(ValidateRgn(w, bar));
  expect_update_area(w, [&](int x, int y) { return y >= 60 && in({40, 0, 60, 100}, x, y); }, "the cross's foot");
  EXPECT_TRUE(InvalidateRgn(w, bar, FALSE));
  const HRGN got = CreateRectRgn(0, 0, 0, 0);
  EXPECT_EQ(GetUpdateRgn(w, got, FALSE), COMPLEXREGION);
  EXPECT_FALSE(RedrawWindow(w, nullptr, HRGN(0x7777), RDW_INVALIDATE)) << "not a region";
  EXPECT_EQ(GetUpdateRgn(w, HRGN(0x7777), FALSE), ERROR_REGION);
  ValidateRect(w, nullptr);
  EXPECT_EQ(GetUpdateRgn(w, got, FALSE), NULLREGION);
  for (HRGN h : {cross, bar, got}) DeleteObject(h);
}

TEST_F(Paint, GetUpdateRectErasesWhenAskedAndLeavesTheAreaToPaint) {
  struct Case {
    BOOL erase_pending, erase_asked;
    Lines at_once, after;
  } cases[] = {
      {TRUE, TRUE, {"w:WM_ERASEBKGND"}, {"w:0x000F"}},
      {TRUE, FALSE, {}, {"w:0x000F", "w:WM_ERASEBKGND"}},
      {FALSE, TRUE, {}, {"w:0x000F"}},
  };
  for (const Case& k : cases) {
    Recorder& r = fresh_recorder();
    const HWND w = made_valid("w", WS_POPUP | WS_VISIBLE, HWND(), {0, 0, 50, 50});
    const RECT part{5, 5, 20, 20};
    InvalidateRect(w, &part, k.erase_pending);
    r.clear_log();
    RECT box{};
    EXPECT_TRUE(GetUpdateRect(w, &box, k.erase_asked));
    EXPECT_EQ(box, part);
    EXPECT_EQ(r.log, k.at_once) << k.erase_pending << k.erase_asked;
    EXPECT_TRUE(GetUpdateRect(w, nullptr, FALSE)) << "still to paint";
    r.clear_log();
    pump();
    EXPECT_EQ(r.log, k.after) << k.erase_pending << k.erase_asked;
    destroy_all();
  }
  Recorder& r = fresh_recorder();
  const HWND valid = made_valid("v", WS_POPUP | WS_VISIBLE, HWND(), {0, 0, 50, 50});
  r.clear_log();
  RECT box{1, 1, 1, 1};
  EXPECT_FALSE(GetUpdateRect(valid, &box, TRUE));
  EXPECT_EQ(box, (RECT{0, 0, 0, 0}));
  EXPECT_TRUE(r.log.empty()) << "nothing to erase";
}

TEST_F(Paint, RedrawWindowReachesTheChildrenItsFlagsName) {
  struct Case {
    DWORD parent_style;
    UINT flags;
    bool child_invalid;
  } cases[] = {
      {0, RDW_INVALIDATE, true},
      {WS_CLIPCHILDREN, RDW_INVALIDATE, false},
      {WS_CLIPCHILDREN, RDW_INVALIDATE | RDW_ALLCHILDREN, true},
      {0, RDW_INVALIDATE | RDW_NOCHILDREN, false},
      {WS_CLIPCHILDREN, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_NOCHILDREN, false},
  };
  for (const Case& k : cases) {
    const HWND p = made_valid("p", WS_POPUP | WS_VISIBLE | k.parent_style, HWND(), {0, 0, 100, 100});
    const HWND c = made_valid("c", WS_CHILD | WS_VISIBLE, p, {10, 10, 50, 50});
    const HWND g = made_valid("g", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, c, {0, 0, 20, 20});
    const HWND gg = made_valid("gg", WS_CHILD | WS_VISIBLE, g, {0, 0, 10, 10});
    EXPECT_TRUE(RedrawWindow(p, nullptr, HRGN(), k.flags));
    EXPECT_EQ(GetUpdateRect(c, nullptr, FALSE) != 0, k.child_invalid) << k.parent_style << " " << k.flags;
    EXPECT_EQ(GetUpdateRect(gg, nullptr, FALSE) != 0, k.child_invalid && (k.flags & RDW_ALLCHILDREN))
        << "a clipping grandchild keeps its own children unless all are named: " << k.flags;
    // Validation reaches the same children.
    EXPECT_TRUE(RedrawWindow(p, nullptr, HRGN(), (k.flags & ~RDW_INVALIDATE) | RDW_VALIDATE));
    EXPECT_FALSE(GetUpdateRect(c, nullptr, FALSE) && k.child_invalid) << k.flags;
    destroy_all();
  }
}

TEST_F(Paint, EraseNowUpdateNowAndInternalPaints) {
  struct Case {
    const char* name;
    UINT flags;
    Lines at_once, after;
  } cases[] = {
      {"erase now", RDW_INVALIDATE | RDW_ERASE | RDW_ERASENOW, {"p:WM_ERASEBKGND", "c:WM_ERASEBKGND"},
       {"p:0x000F", "c:0x000F"}},
      {"erase now, no children", RDW_INVALIDATE | RDW_ERASE | RDW_ERASENOW | RDW_NOCHILDREN, {"p:WM_ERASEBKGND"},
       {"p:0x000F"}},
      {"update now, no children", RDW_INVALIDATE | RDW_UPDATENOW | RDW_NOCHILDREN | RDW_ALLCHILDREN, {"p:0x000F"}, {}},
      {"update now", RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW, {"p:0x000F", "c:0x000F"}, {}},
      {"internal paint", RDW_INTERNALPAINT, {}, {"p:0x000F"}},
      {"internal paint now", RDW_INTERNALPAINT | RDW_UPDATENOW, {"p:0x000F"}, {}},
      {"internal paint withdrawn", RDW_INTERNALPAINT | RDW_NOINTERNALPAINT, {}, {}},
      {"validation keeps an internal paint", RDW_INTERNALPAINT | RDW_VALIDATE, {}, {"p:0x000F"}},
  };
  for (const Case& k : cases) {
    Recorder& r = fresh_recorder();
    const HWND p = made_valid("p", WS_POPUP | WS_VISIBLE, HWND(), {0, 0, 100, 100});
    made_valid("c", WS_CHILD | WS_VISIBLE, p, {10, 10, 50, 50});
    r.clear_log();
    EXPECT_TRUE(RedrawWindow(p, nullptr, HRGN(), k.flags)) << k.name;
    EXPECT_EQ(r.log, k.at_once) << k.name;
    r.clear_log();
    pump();
    EXPECT_EQ(r.log, k.after) << k.name;
    r.clear_log();
    EXPECT_EQ(pump(), 0) << k.name << ": one paint, also when internal";
    destroy_all();
  }
}

TEST_F(Paint, BeginPaintTellsWhetherTheBackgroundStillNeedsErasing) {
  struct Case {
    BOOL erase;
    LRESULT erase_answer;
    BOOL f_erase;
  } cases[] = {{FALSE, 1, FALSE}, {TRUE, 1, FALSE}, {TRUE, 0, TRUE}};
  for (const Case& k : cases) {
    Recorder& r = fresh_recorder();
    const HWND w = made_valid("w", WS_POPUP | WS_VISIBLE, HWND(), {0, 0, 50, 50});
    BOOL seen = -1;
    r.react("w", WM_ERASEBKGND, [&](HWND, WPARAM, LPARAM) -> std::optional<LRESULT> { return k.erase_answer; });
    r.react("w", WM_PAINT, [&](HWND h, WPARAM, LPARAM) -> std::optional<LRESULT> {
      PAINTSTRUCT ps;
      BeginPaint(h, &ps);
      seen = ps.fErase;
      EndPaint(h, &ps);
      return 0;
    });
    InvalidateRect(w, nullptr, k.erase);
    pump();
    EXPECT_EQ(seen, k.f_erase) << k.erase << " " << k.erase_answer;
    destroy_all();
  }
}

}  // namespace
}  // namespace kiv::win::test
