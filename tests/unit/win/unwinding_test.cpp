// The runtime's throw leaving a window procedure: it reaches the caller's catch through every layer call,
// half-made and half-destroyed windows are freed without further messages, and the layer goes on working.
#include <gtest/gtest.h>

#include "runtime/throw.h"
#include "support.h"

namespace kiv::win::test {
namespace {

using Lines = std::vector<std::string>;

// The return after the throw is never reached; it only gives the lambda body a value of its
// declared result type.
Reaction throwing() {
  return [](HWND, WPARAM, LPARAM) -> std::optional<LRESULT> {
    sys::throw_(sys::code_error);
    return 0;
  };
}

// Runs `body`, answering whether the system throw left it; settles the thrown code as a catcher does.
template <typename Body>
bool throws(Body&& body) {
  // Only SystemThrow is caught, so any other exception passes on to gtest and fails the test
  // instead of counting as the expected throw.
  try {
    body();
  } catch (const sys::SystemThrow& t) {
    EXPECT_EQ(t.code, sys::code_error);
    // The runtime keeps the code apart from the exception object, so catching alone does not clear
    // it; it goes back to 0 before the layer is used again.
    sys::set_thrown_code(0);
    return true;
  }
  return false;
}

void expect_layer_works() {
  // The count is compared with its value on entry, not with zero, because some callers still hold
  // live windows. Destroying the parent must take the child along for the two counts to agree.
  const size_t before = live_window_count();
  const HWND p = make("after", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  const HWND c = make("after-child", WS_CHILD | WS_VISIBLE, p, {0, 0, 20, 20});
  EXPECT_TRUE(p && c);
  EXPECT_TRUE(SetWindowPos(c, HWND(), 5, 5, 30, 30, SWP_NOZORDER));
  EXPECT_TRUE(DestroyWindow(p));
  EXPECT_EQ(live_window_count(), before);
}

TEST(Unwinding, AThrowFromWmNcCreateFreesTheHalfMadeWindowSilently) {
  Recorder& r = fresh_recorder();
  HWND seen;
  r.react("w", WM_NCCREATE, [&](HWND h, WPARAM, LPARAM) -> std::optional<LRESULT> {
    seen = h;
    sys::throw_(sys::code_error);
    return 0;
  });
  EXPECT_TRUE(throws([] { make("w", WS_OVERLAPPEDWINDOW | WS_VISIBLE); }));
  // The log ends at the message that threw: neither WM_DESTROY nor WM_NCDESTROY is sent for a
  // window whose creation never finished.
  EXPECT_EQ(r.log, Lines{"w:WM_NCCREATE"});
  EXPECT_FALSE(IsWindow(seen));
  EXPECT_EQ(live_window_count(), 0u);
  expect_layer_works();
}

TEST(Unwinding, AThrowFromWmCreateFreesTheWindowWithTheChildAndPopupItMade) {
  Recorder& r = fresh_recorder();
  HWND made[3];
  r.react("w", WM_CREATE, [&](HWND h, WPARAM, LPARAM) -> std::optional<LRESULT> {
    made[0] = h;
    made[1] = make("child", WS_CHILD | WS_VISIBLE, h, {0, 0, 10, 10});
    made[2] = make("popup", WS_POPUP | WS_VISIBLE, h);
    // Drops the messages of the creations so far, so an empty log afterwards shows that the
    // unwinding itself sent nothing.
    r.clear_log();
    sys::throw_(sys::code_error);
    return 0;
  });
  EXPECT_TRUE(throws([] { make("w", WS_OVERLAPPEDWINDOW); }));
  EXPECT_TRUE(r.log.empty());
  for (HWND h : made) EXPECT_FALSE(IsWindow(h));
  EXPECT_EQ(live_window_count(), 0u);
  expect_layer_works();
}

TEST(Unwinding, AThrowThreeSendsDeepReachesTheOutermostCaller) {
  Recorder& r = fresh_recorder();
  const HWND a = make("a", WS_OVERLAPPEDWINDOW);
  const HWND b = make("b", WS_CHILD, a);
  const HWND c = make("c", WS_POPUP, a);
  r.react("a", WM_USER, [&](HWND, WPARAM, LPARAM) { return std::optional<LRESULT>(SendMessageW(b, WM_USER, 0, 0)); });
  r.react("b", WM_USER, [&](HWND, WPARAM, LPARAM) { return std::optional<LRESULT>(SendMessageW(c, WM_USER, 0, 0)); });
  r.react("c", WM_USER, throwing());
  r.clear_log();
  EXPECT_TRUE(throws([&] { SendMessageW(a, WM_USER, 0, 0); }));
  EXPECT_EQ(r.log, (Lines{"a:WM_USER", "b:WM_USER", "c:WM_USER"}));
  // The reactions capture this test's locals by reference, and c's would throw again, so they go
  // before the windows are used further.
  r.reactions.clear();
  for (HWND h : {a, b, c}) EXPECT_TRUE(IsWindow(h));
  EXPECT_EQ(live_window_count(), 3u);
  expect_layer_works();
  destroy_all();
}

TEST(Unwinding, AThrowFromWmDestroyFreesTheRestOfTheTreeSilently) {
  Recorder& r = fresh_recorder();
  const HWND p = make("p", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  const HWND a = make("a", WS_CHILD, p);
  const HWND b = make("b", WS_CHILD, p);
  const HWND o = make("o", WS_POPUP, p);
  r.react("a", WM_DESTROY, throwing());
  r.clear_log();
  EXPECT_TRUE(throws([&] { DestroyWindow(p); }));
  // The visible parent is hidden first, then its owned popup is destroyed completely, then the
  // parent and child a get WM_DESTROY. The throw from a stops the sequence there: b gets no
  // message, and neither p nor a gets WM_NCDESTROY, yet all four handles are dead.
  EXPECT_EQ(r.log, (Lines{"p:WM_WINDOWPOSCHANGING", "p:WM_WINDOWPOSCHANGED", "o:WM_DESTROY", "o:WM_NCDESTROY",
                          "p:WM_DESTROY", "a:WM_DESTROY"}));
  for (HWND h : {p, a, b, o}) EXPECT_FALSE(IsWindow(h));
  EXPECT_EQ(live_window_count(), 0u);
  expect_layer_works();
}

TEST(Unwinding, AThrowDuringABatchEndsTheBatch) {
  Recorder& r = fresh_recorder();
  const HWND p = make("p", WS_OVERLAPPEDWINDOW);
  const HWND a = make("a", WS_CHILD, p);
  const HWND b = make("b", WS_CHILD, p);
  r.react("b", WM_WINDOWPOSCHANGING, throwing());
  HDWP batch = BeginDeferWindowPos(2);
  batch = DeferWindowPos(batch, a, HWND(), 1, 1, 10, 10, SWP_NOZORDER);
  batch = DeferWindowPos(batch, b, HWND(), 2, 2, 10, 10, SWP_NOZORDER);
  EXPECT_TRUE(throws([&] { EndDeferWindowPos(batch); }));
  // The handle was used up by the call that threw, so ending it a second time must fail as an
  // invalid batch and not resume the remaining moves.
  EXPECT_FALSE(EndDeferWindowPos(batch));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_DWP_HANDLE);
  r.reactions.clear();
  expect_layer_works();
  destroy_all();
}

}  // namespace
}  // namespace kiv::win::test
