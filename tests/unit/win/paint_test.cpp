// Update regions and WM_PAINT: erase then paint, UpdateWindow at once, no paint for hidden windows, parents
// before children, and the 16 ms hold of a region left invalid (also by a throw).
#include <gtest/gtest.h>

#include "platform/win/clock.h"
#include "platform/win/paint.h"
#include "platform/win/queue.h"
#include "runtime/throw.h"
#include "support.h"

namespace kiv::win::test {
namespace {

using Lines = std::vector<std::string>;

class Paint : public ::testing::Test {
 protected:
  void SetUp() override {
    fresh_recorder();
    reset_queue();
    use_virtual_clock(true);
  }
  void TearDown() override {
    destroy_all();
    reset_queue();
    use_virtual_clock(false);
  }
};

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

}  // namespace
}  // namespace kiv::win::test
