// Focus, activation and capture: the messages each change sends, in order, with the windows their parameters
// name, and where focus, activation and capture go when their window is hidden, disabled or destroyed.
#include <gtest/gtest.h>

#include "platform/win/focus.h"
#include "support.h"

namespace kiv::win::test {
namespace {

using Lines = std::vector<std::string>;

// Focus-related messages as "window:MESSAGE argument", the argument naming the window or flag it carries.
Lines events;

std::string named(uintptr_t h) { return h ? recorder().name_of(HWND(static_cast<uint32_t>(h))) : "-"; }

void watch(const std::vector<std::string>& names) {
  for (const auto& n : names) {
    recorder().react(n, WM_SETFOCUS, [n](HWND, WPARAM wp, LPARAM) {
      events.push_back(n + ":SETFOCUS " + named(wp));
      return std::optional<LRESULT>();
    });
    recorder().react(n, WM_KILLFOCUS, [n](HWND, WPARAM wp, LPARAM) {
      events.push_back(n + ":KILLFOCUS " + named(wp));
      return std::optional<LRESULT>();
    });
    recorder().react(n, WM_ACTIVATE, [n](HWND, WPARAM wp, LPARAM lp) {
      events.push_back(n + ":ACTIVATE " + std::to_string(LOWORD(wp)) + " " + named(static_cast<uintptr_t>(lp)));
      return std::optional<LRESULT>();
    });
    recorder().react(n, WM_NCACTIVATE, [n](HWND, WPARAM wp, LPARAM) {
      events.push_back(n + ":NCACTIVATE " + std::to_string(wp));
      return std::optional<LRESULT>();
    });
    recorder().react(n, WM_ACTIVATEAPP, [n](HWND, WPARAM wp, LPARAM) {
      events.push_back(n + ":ACTIVATEAPP " + std::to_string(wp));
      return std::optional<LRESULT>();
    });
    recorder().react(n, WM_CAPTURECHANGED, [n](HWND, WPARAM, LPARAM lp) {
      events.push_back(n + ":CAPTURECHANGED " + named(static_cast<uintptr_t>(lp)));
      return std::optional<LRESULT>();
    });
  }
}

class Focus : public ::testing::Test {
 protected:
  void SetUp() override {
    fresh_recorder();
    a = make("a", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    a1 = make("a1", WS_CHILD | WS_VISIBLE, a, {0, 0, 50, 50});
    a2 = make("a2", WS_CHILD | WS_VISIBLE, a, {60, 0, 110, 50});
    b = make("b", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    b1 = make("b1", WS_CHILD | WS_VISIBLE, b, {0, 0, 50, 50});
    events.clear();
    watch({"a", "a1", "a2", "b", "b1"});
  }
  void TearDown() override {
    destroy_all();
    events.clear();
  }
  // Runs `action` and answers the focus events it caused.
  template <typename Action>
  Lines after(Action&& action) {
    events.clear();
    action();
    return events;
  }
 public:
  HWND a, a1, a2, b, b1;
};

TEST_F(Focus, ChangesSendTheirMessagesInOrder) {
  struct Case {
    const char* what;
    std::function<void(Focus&)> setup, action;
    Lines expected;
  };
  const auto nothing = [](Focus&) {};
  const std::vector<Case> cases = {
      {"focusing a child of an inactive program activates its top-level first, raised above the others",
       nothing,
       [](Focus& f) { SetFocus(f.a1); },
       {"a:ACTIVATEAPP 1", "b:ACTIVATEAPP 1", "a:NCACTIVATE 1",
        "a:ACTIVATE 1 -", "a:SETFOCUS -", "a:KILLFOCUS a1", "a1:SETFOCUS a"}},
      {"focus moving between siblings of the active window",
       [](Focus& f) { SetFocus(f.a1); },
       [](Focus& f) { SetFocus(f.a2); },
       {"a1:KILLFOCUS a2", "a2:SETFOCUS a1"}},
      {"focusing the focus window again sends nothing",
       [](Focus& f) { SetFocus(f.a1); },
       [](Focus& f) { SetFocus(f.a1); },
       {}},
      {"focus to another top-level: old deactivates and loses focus, then the new activates",
       [](Focus& f) { SetFocus(f.a1); },
       [](Focus& f) { SetFocus(f.b1); },
       {"a:NCACTIVATE 0", "a:ACTIVATE 0 b", "a1:KILLFOCUS -", "b:NCACTIVATE 1", "b:ACTIVATE 1 a", "b:SETFOCUS -",
        "b:KILLFOCUS b1", "b1:SETFOCUS b"}},
      {"SetFocus(null) only takes the focus away",
       [](Focus& f) { SetFocus(f.a1); },
       [](Focus&) { SetFocus(HWND()); },
       {"a1:KILLFOCUS -"}},
      {"SetActiveWindow(null) deactivates the program",
       [](Focus& f) { SetFocus(f.a1); },
       [](Focus&) { SetActiveWindow(HWND()); },
       {"a:NCACTIVATE 0", "a:ACTIVATE 0 -", "a1:KILLFOCUS -", "a:ACTIVATEAPP 0", "b:ACTIVATEAPP 0"}},
      {"SetForegroundWindow on the active window sends nothing",
       [](Focus& f) { SetActiveWindow(f.b); },
       [](Focus& f) { SetForegroundWindow(f.b); },
       {}},
      {"hiding the focus child gives the focus to its parent",
       [](Focus& f) { SetFocus(f.a1); },
       [](Focus& f) { ShowWindow(f.a1, SW_HIDE); },
       {"a1:KILLFOCUS a", "a:SETFOCUS a1"}},
      {"destroying the focus child gives the focus to its parent",
       [](Focus& f) { SetFocus(f.a1); },
       [](Focus& f) { DestroyWindow(f.a1); },
       {"a1:KILLFOCUS a", "a:SETFOCUS a1"}},
      {"disabling the focus child leaves no focus",
       [](Focus& f) { SetFocus(f.a1); },
       [](Focus& f) { EnableWindow(f.a1, FALSE); },
       {"a1:KILLFOCUS -"}},
      {"hiding the active top-level activates the next one",
       [](Focus& f) { SetFocus(f.a1); },
       [](Focus& f) { ShowWindow(f.a, SW_HIDE); },
       {"a:NCACTIVATE 0", "a:ACTIVATE 0 b", "a1:KILLFOCUS -", "b:NCACTIVATE 1", "b:ACTIVATE 1 a", "b:SETFOCUS -"}},
      {"destroying the last active top-level deactivates the program",
       [](Focus& f) {
         DestroyWindow(f.a);
         SetFocus(f.b1);
       },
       [](Focus& f) { DestroyWindow(f.b); },
       {"b:NCACTIVATE 0", "b:ACTIVATE 0 -", "b1:KILLFOCUS -", "b:ACTIVATEAPP 0"}},
      {"a disabled top-level is neither activated nor focused",
       [](Focus& f) {
         SetFocus(f.a1);
         EnableWindow(f.b, FALSE);
       },
       [](Focus& f) {
         EXPECT_EQ(SetFocus(f.b1), HWND());
         EXPECT_EQ(SetActiveWindow(f.b), HWND());
         EXPECT_FALSE(SetForegroundWindow(f.b1));
         EXPECT_EQ(GetFocus(), f.a1);
       },
       {}},
      {"capture moving to another window tells the old one",
       [](Focus& f) { SetCapture(f.a1); },
       [](Focus& f) { SetCapture(f.b1); },
       {"a1:CAPTURECHANGED b1"}},
      {"releasing capture tells its window",
       [](Focus& f) { SetCapture(f.a1); },
       [](Focus&) { ReleaseCapture(); },
       {"a1:CAPTURECHANGED -"}},
      {"hiding the capture window's parent releases capture",
       [](Focus& f) { SetCapture(f.a1); },
       [](Focus& f) { ShowWindow(f.a, SW_HIDE); },
       {"a1:CAPTURECHANGED -"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    c.setup(*this);
    EXPECT_EQ(after([&] { c.action(*this); }), c.expected);
    TearDown();
  }
}

TEST_F(Focus, GettersFollowTheChangesAndForgetDestroyedWindows) {
  EXPECT_EQ(SetFocus(a1), HWND());
  EXPECT_EQ(GetFocus(), a1);
  EXPECT_EQ(GetActiveWindow(), a);
  EXPECT_EQ(GetForegroundWindow(), a);
  EXPECT_EQ(SetFocus(b1), a1);
  EXPECT_EQ(GetActiveWindow(), b);
  EXPECT_EQ(SetCapture(a2), HWND());
  EXPECT_EQ(SetCapture(b1), a2);
  EXPECT_EQ(GetCapture(), b1);
  DestroyWindow(b);
  EXPECT_EQ(GetCapture(), HWND());
  EXPECT_EQ(GetActiveWindow(), a);
  EXPECT_EQ(GetFocus(), a);
  DestroyWindow(a);
  EXPECT_EQ(GetActiveWindow(), HWND());
  EXPECT_EQ(GetFocus(), HWND());
}

TEST_F(Focus, StaleOrDesktopHandlesFailWithoutChangingAnything) {
  SetFocus(a1);
  const HWND stale = make("gone", WS_CHILD, a, {0, 0, 10, 10});
  DestroyWindow(stale);
  events.clear();
  EXPECT_EQ(SetFocus(stale), HWND());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  EXPECT_EQ(SetActiveWindow(stale), HWND());
  EXPECT_FALSE(SetForegroundWindow(GetDesktopWindow()));
  EXPECT_EQ(SetCapture(stale), HWND());
  EXPECT_EQ(SetFocus(GetDesktopWindow()), HWND());
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(GetFocus(), a1);
  EXPECT_EQ(GetCapture(), HWND());
}

// A handler that moves the focus again while it is being told of a change leaves a consistent state.
TEST_F(Focus, AHandlerRefocusingDuringKillFocusWins) {
  SetFocus(a1);
  recorder().react("a1", WM_KILLFOCUS, [this](HWND, WPARAM, LPARAM) {
    recorder().reactions.erase({"a1", WM_KILLFOCUS});
    SetFocus(a2);
    return std::optional<LRESULT>(0);
  });
  SetFocus(b1);
  EXPECT_EQ(GetActiveWindow(), a);
  EXPECT_EQ(GetFocus(), a2);
}

}  // namespace
}  // namespace kiv::win::test
