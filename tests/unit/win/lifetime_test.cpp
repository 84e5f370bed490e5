// The messages a window receives while it is made and destroyed, in order.
#include <gtest/gtest.h>

#include "support.h"

namespace kiv::win::test {
namespace {

using Lines = std::vector<std::string>;

// The engaged optional is what makes the value the message's answer. The WM_CREATE handler further
// down returns nullopt instead, and creation goes on as if it had only looked.
Reaction answer(LRESULT value) {
  return [value](HWND, WPARAM, LPARAM) { return std::optional<LRESULT>(value); };
}

struct CreationCase {
  const char* name;
  DWORD style;
  bool child;
  std::optional<std::pair<UINT, LRESULT>> refusal;  // a message answered to fail creation
  Lines messages;
  bool made;
};

// The two refusals end differently: FALSE from WM_NCCREATE is followed by WM_NCDESTROY alone,
// while -1 from WM_CREATE brings WM_DESTROY and then WM_NCDESTROY. Both rows ask for WS_VISIBLE,
// so their lists also show that a refused window gets no WM_SHOWWINDOW.
TEST(WindowLifetime, CreationSendsItsMessagesInOrderBeforeReturning) {
  const CreationCase cases[] = {
      {"hidden top-level", WS_OVERLAPPEDWINDOW, false, {},
       {"w:WM_NCCREATE", "w:WM_GETMINMAXINFO", "w:WM_NCCALCSIZE", "w:WM_CREATE", "w:WM_SIZE", "w:WM_MOVE"}, true},
      {"visible top-level", WS_OVERLAPPEDWINDOW | WS_VISIBLE, false, {},
       {"w:WM_NCCREATE", "w:WM_GETMINMAXINFO", "w:WM_NCCALCSIZE", "w:WM_CREATE", "w:WM_SIZE", "w:WM_MOVE",
        "w:WM_SHOWWINDOW", "w:WM_WINDOWPOSCHANGING", "w:WM_WINDOWPOSCHANGED"},
       true},
      {"visible child", WS_CHILD | WS_VISIBLE, true, {},
       {"w:WM_NCCREATE", "w:WM_NCCALCSIZE", "w:WM_CREATE", "w:WM_SIZE", "w:WM_MOVE", "w:WM_SHOWWINDOW",
        "w:WM_WINDOWPOSCHANGING", "w:WM_WINDOWPOSCHANGED"},
       true},
      {"WM_NCCREATE answers FALSE", WS_OVERLAPPEDWINDOW | WS_VISIBLE, false, std::pair<UINT, LRESULT>{WM_NCCREATE, FALSE},
       {"w:WM_NCCREATE", "w:WM_NCDESTROY"}, false},
      {"WM_CREATE answers -1", WS_OVERLAPPEDWINDOW | WS_VISIBLE, false, std::pair<UINT, LRESULT>{WM_CREATE, -1},
       {"w:WM_NCCREATE", "w:WM_GETMINMAXINFO", "w:WM_NCCALCSIZE", "w:WM_CREATE", "w:WM_DESTROY", "w:WM_NCDESTROY"},
       false},
  };
  for (const CreationCase& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder& r = fresh_recorder();
    // The parent is made before the log is cleared and the windows are counted, so neither its own
    // messages nor its own existence enters the comparison.
    const HWND parent = c.child ? make("parent", WS_OVERLAPPEDWINDOW) : HWND();
    // The refusal must be in place before make, because the messages it answers are sent from
    // inside the creation call.
    if (c.refusal) r.react("w", c.refusal->first, answer(c.refusal->second));
    r.clear_log();
    const size_t before = live_window_count();
    const HWND hwnd = make("w", c.style, parent);
    EXPECT_EQ(r.log, c.messages);
    EXPECT_EQ(static_cast<bool>(hwnd), c.made);
    // For the visible child the parent is already part of the count taken before, so a made window
    // adds exactly one. A refused window must leave the count where it was.
    EXPECT_EQ(live_window_count(), before + (c.made ? 1 : 0));
    if (hwnd) {
      EXPECT_EQ(GetWindowLongW(hwnd, GWL_STYLE) & WS_VISIBLE, c.style & WS_VISIBLE);
    }
  }
  destroy_all();
}

TEST(WindowLifetime, CreationPassesTheParameterAndTheRequestedStyleWithoutVisibility) {
  fresh_recorder();
  DWORD style_in_create = 0;
  const void* param = nullptr;
  // The handler writes to locals by reference. That holds because WM_CREATE is sent while
  // CreateWindowExW below is still running.
  recorder().react("w", WM_CREATE, [&](HWND h, WPARAM, LPARAM lp) {
    param = reinterpret_cast<const CREATESTRUCTW*>(lp)->lpCreateParams;
    style_in_create = static_cast<DWORD>(GetWindowLongW(h, GWL_STYLE));
    return std::nullopt;
  });
  // The parameter does two jobs: it gives the window the name "w", under which the handler above
  // is registered, and its address is compared with lpCreateParams, so the same pointer has to
  // arrive and not just equal text.
  const char* name = "w";
  const HWND h = CreateWindowExW(0, recorder_class(), u"title", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 300, 200,
                                 HWND(), HMENU(), GetModuleHandleW(nullptr), const_cast<char*>(name));
  ASSERT_TRUE(h);
  EXPECT_EQ(param, name);
  // WS_VISIBLE was asked for but is not yet set during WM_CREATE, which fits the order in the
  // table above, where WM_SHOWWINDOW follows WM_CREATE.
  EXPECT_EQ(style_in_create & WS_VISIBLE, 0u);
  char16_t text[16];
  EXPECT_EQ(GetWindowTextW(h, text, 16), 5);
  EXPECT_EQ(std::u16string(text), u"title");
  destroy_all();
}

TEST(WindowLifetime, DestroyingAParentDestroysItsOwnedPopupThenSendsDestroyParentsFirstAndNcDestroyChildrenFirst) {
  Recorder& r = fresh_recorder();
  const HWND p = make("p", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  const HWND a = make("a", WS_CHILD | WS_VISIBLE, p, {0, 0, 50, 50});
  const HWND b = make("b", WS_CHILD, p, {50, 0, 100, 50});
  const HWND o = make("o", WS_POPUP | WS_VISIBLE, a);  // owned by a's top-level window, p
  // The owner passed was the child a, but a popup is owned by a top-level window, so both calls
  // answer p.
  EXPECT_EQ(GetParent(o), p);
  EXPECT_EQ(GetWindow(o, GW_OWNER), p);
  r.clear_log();
  ASSERT_TRUE(DestroyWindow(p));
  // First p is hidden, then its owned popup o is hidden and destroyed completely. Only then does
  // p's own tree go: WM_DESTROY runs from p down to a and b, WM_NCDESTROY from a and b back up to
  // p. The visible child a gets no position messages of its own, since hiding p is enough.
  const Lines expected = {"p:WM_WINDOWPOSCHANGING", "p:WM_WINDOWPOSCHANGED", "o:WM_WINDOWPOSCHANGING",
                          "o:WM_WINDOWPOSCHANGED",  "o:WM_DESTROY",         "o:WM_NCDESTROY",
                          "p:WM_DESTROY",           "a:WM_DESTROY",         "b:WM_DESTROY",
                          "a:WM_NCDESTROY",         "b:WM_NCDESTROY",       "p:WM_NCDESTROY"};
  EXPECT_EQ(r.log, expected);
  for (HWND h : {p, a, b, o}) EXPECT_FALSE(IsWindow(h));
  EXPECT_EQ(live_window_count(), 0u);
}

// DestroyWindow runs inside the window's own WM_USER, so both destroy messages are logged before
// that handler returns. DefWindowProcW answers 0 for the gone window, and 0 + 7 gives the 7 that
// SendMessageW must still deliver.
TEST(WindowLifetime, AProcedureMayDestroyItsOwnWindowAndKeepsRunning) {
  Recorder& r = fresh_recorder();
  const HWND w = make("w", WS_OVERLAPPEDWINDOW);
  bool valid_after = true;
  r.react("w", WM_USER, [&](HWND h, WPARAM, LPARAM) {
    DestroyWindow(h);
    valid_after = IsWindow(h);
    // The record is still there for this call: default processing of a gone window is harmless.
    return std::optional<LRESULT>(DefWindowProcW(h, WM_GETTEXTLENGTH, 0, 0) + 7);
  });
  r.clear_log();
  EXPECT_EQ(SendMessageW(w, WM_USER, 0, 0), 7);
  EXPECT_FALSE(valid_after);
  EXPECT_EQ(r.log, (Lines{"w:WM_USER", "w:WM_DESTROY", "w:WM_NCDESTROY"}));
}

TEST(WindowLifetime, WmCloseDestroysByDefault) {
  fresh_recorder();
  const HWND w = make("w", WS_OVERLAPPEDWINDOW);
  SendMessageW(w, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(w));
}


TEST(WindowLifetime, CreationFailsWithTheDocumentedErrorAndSendsNothing) {
  Recorder& r = fresh_recorder();
  // A window made and then destroyed leaves a handle that is not null but names nothing. The table
  // needs the difference: WS_CHILD with a null parent fails with ERROR_TLW_WITH_WSCHILD, with this
  // handle it fails with ERROR_INVALID_WINDOW_HANDLE.
  const HWND gone = make("gone", WS_OVERLAPPEDWINDOW);
  DestroyWindow(gone);
  const struct {
    const char* name;
    const char16_t* cls;
    DWORD style;
    HWND parent;
    DWORD error;
  } cases[] = {
      {"unknown class", u"NoSuchClass", WS_POPUP, HWND(), ERROR_CANNOT_FIND_WND_CLASS},
      {"no class name", nullptr, WS_POPUP, HWND(), ERROR_CANNOT_FIND_WND_CLASS},
      {"child without a parent", recorder_class(), WS_CHILD, HWND(), ERROR_TLW_WITH_WSCHILD},
      {"child of a destroyed window", recorder_class(), WS_CHILD, gone, ERROR_INVALID_WINDOW_HANDLE},
      {"popup owned by a destroyed window", recorder_class(), WS_POPUP, gone, ERROR_INVALID_WINDOW_HANDLE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    r.clear_log();
    // Cleared for each row, so that the error read afterwards comes from this call and not from
    // the row before.
    SetLastError(0);
    EXPECT_FALSE(CreateWindowExW(0, c.cls, nullptr, c.style, 0, 0, 10, 10, c.parent, HMENU(), GetModuleHandleW(nullptr),
                                 const_cast<char*>("w")));
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_TRUE(r.log.empty());
  }
  EXPECT_EQ(live_window_count(), 0u);
}

}  // namespace
}  // namespace kiv::win::test
