// The message queue: retrieval order, filters, the single pending quit in nested loops, posts to destroyed
// windows, the send nesting cap, throws out of dispatched messages and timer procedures, and posts from
// other threads and a signal handler.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/win/clock.h"
#include "platform/win/queue.h"
#include "runtime/throw.h"
#include "support.h"

namespace kiv::win::test {
namespace {

using Lines = std::vector<std::string>;

// Runs the tests on the virtual clock, where time moves by advance_virtual_clock or by a
// GetMessageW that waits. Tests that need real threads or signals switch it off themselves.
class Queue : public VirtualClockTest {
 protected:
  void TearDown() override {
    // The hook goes first: it is global, and one that throws must not be left for the base's
    // teardown or the next test.
    set_wake_hook(nullptr);
    VirtualClockTest::TearDown();
  }
};

// Every message waiting now, taken in order, as "name:WM_X" (thread messages are named "thread").
Lines drain(HWND filter = HWND(), UINT lo = 0, UINT hi = 0) {
  // Nothing is dispatched here, so no window procedure reacts and adds messages while the queue is
  // emptied. A lo and hi of 0 mean no range filter.
  Lines out;
  MSG m;
  while (PeekMessageW(&m, filter, lo, hi, PM_REMOVE))
    out.push_back((m.hwnd ? recorder().name_of(m.hwnd) : "thread") + ":" + message_name(m.message));
  return out;
}

// Runs body and tells whether a SystemThrow came out of it. Other exception types are not caught
// and fail the test in the usual way.
template <typename Body>
bool throws(Body&& body) {
  try {
    body();
  } catch (const sys::SystemThrow& t) {
    // The thrown code outlives the exception, so it is cleared before the next step of the test
    // runs.
    sys::set_thrown_code(0);
    return true;
  }
  return false;
}

// Queues the four kinds in the reverse of the order they must come out: the timer is due first,
// then the quit, the key and the post.
TEST_F(Queue, MessagesComeOutPostedThenInputThenQuitThenTimerHoweverQueued) {
  const HWND w = make("w", WS_OVERLAPPEDWINDOW);
  SetTimer(w, 7, 10, nullptr);
  // At 20 ms the 10 ms timer is already due before anything else is queued, and it still comes
  // last.
  advance_virtual_clock(20);
  PostQuitMessage(3);
  post_input_message({w, WM_KEYDOWN, 65, 0, GetTickCount(), {}});
  PostMessageW(w, WM_USER, 0, 0);
  EXPECT_EQ(drain(), (Lines{"w:WM_USER", "w:0x0100", "thread:0x0012", "w:0x0113"}));
}

// Each case posts the same five messages and compares what one filter takes. Filtering by a also
// takes its child kid but not b, and HWND_THREAD_ONLY takes just the message without a window. An
// equal lo and hi pick a single message, here WM_USER + 1.
TEST_F(Queue, FiltersChooseByWindowAndByRange) {
  const HWND a = make("a", WS_OVERLAPPEDWINDOW);
  const HWND kid = make("kid", WS_CHILD, a, {0, 0, 10, 10});
  const HWND b = make("b", WS_OVERLAPPEDWINDOW);
  struct Case {
    HWND filter;
    UINT lo, hi;
    Lines taken;
  } cases[] = {
      {a, 0, 0, {"a:WM_USER", "kid:WM_USER"}},
      {HWND_THREAD_ONLY, 0, 0, {"thread:WM_USER"}},
      {HWND(), WM_USER + 1, WM_USER + 1, {"b:0x0401"}},
      {HWND(), 0, 0, {"a:WM_USER", "b:WM_USER", "kid:WM_USER", "thread:WM_USER", "b:0x0401"}},
  };
  for (const Case& c : cases) {
    // Drops what the previous case's filter left behind, which would otherwise turn up in this
    // one.
    reset_queue();
    PostMessageW(a, WM_USER, 0, 0);
    PostMessageW(b, WM_USER, 0, 0);
    PostMessageW(kid, WM_USER, 0, 0);
    PostThreadMessageW(GetCurrentThreadId(), WM_USER, 0, 0);
    PostMessageW(b, WM_USER + 1, 0, 0);
    EXPECT_EQ(drain(c.filter, c.lo, c.hi), c.taken);
  }
}

TEST_F(Queue, NoRemoveLeavesTheMessageAndAPostToADestroyedWindowVanishes) {
  const HWND w = make("w", WS_OVERLAPPEDWINDOW);
  const HWND gone = make("gone", WS_OVERLAPPEDWINDOW);
  PostMessageW(gone, WM_USER, 0, 0);
  PostMessageW(w, WM_USER, 1, 0);
  // The message for gone was posted before the one for w, so a peek that answers w shows that
  // destroying the window dropped it.
  DestroyWindow(gone);
  MSG m;
  ASSERT_TRUE(PeekMessageW(&m, HWND(), 0, 0, PM_NOREMOVE));
  EXPECT_EQ(m.hwnd, w);
  EXPECT_EQ(drain(), Lines{"w:WM_USER"});
  EXPECT_FALSE(PostMessageW(gone, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_FALSE(PostThreadMessageW(GetCurrentThreadId() + 1, WM_USER, 0, 0));
}

// A loop as the runtime writes it: it ends at WM_QUIT and answers how many messages it dispatched.
int run_loop() {
  MSG m;
  int n = 0;
  // GetMessageW answers 0 for WM_QUIT and -1 on failure. Testing for > 0 ends the loop on both, so
  // an m that was not filled is never dispatched.
  while (GetMessageW(&m, HWND(), 0, 0) > 0) {
    DispatchMessageW(&m);
    ++n;
  }
  return n;
}

// The outer loop dispatches WM_USER, whose reaction runs the inner loop. That one dispatches
// 0x0401, meets the quit and ends; 0x0402 then goes to the outer loop and posts the quit that ends
// it. The outer count is 2, WM_USER and 0x0402, since 0x0401 was counted by the inner loop.
TEST_F(Queue, TwoQuitsInTheInnerOfTwoNestedLoopsEndOnlyIt) {
  Recorder& r = fresh_recorder();
  const HWND w = make("w", WS_OVERLAPPEDWINDOW);
  Lines ends;
  r.react("w", WM_USER, [&](HWND h, WPARAM, LPARAM) -> std::optional<LRESULT> {
    PostMessageW(h, WM_USER + 1, 0, 0);
    run_loop();
    ends.push_back("inner");
    PostMessageW(h, WM_USER + 2, 0, 0);
    return 0;
  });
  r.react("w", WM_USER + 1, [&](HWND, WPARAM, LPARAM) -> std::optional<LRESULT> {
    // Both calls come before any loop looks for a quit, so they must merge into one. A second quit
    // still pending would end the outer loop early and leave the later one for the final peek to
    // find.
    PostQuitMessage(0);
    PostQuitMessage(0);
    return 0;
  });
  r.react("w", WM_USER + 2, [&](HWND, WPARAM, LPARAM) -> std::optional<LRESULT> {
    PostQuitMessage(5);
    return 0;
  });
  PostMessageW(w, WM_USER, 0, 0);
  // Drops the messages logged while the window was made; the post above is not delivered until the
  // loop runs.
  r.clear_log();
  EXPECT_EQ(run_loop(), 2);
  EXPECT_EQ(ends, Lines{"inner"});
  EXPECT_EQ(r.log, (Lines{"w:WM_USER", "w:0x0401", "w:0x0402"}));
  MSG m;
  EXPECT_FALSE(PeekMessageW(&m, HWND(), 0, 0, PM_REMOVE));
}

// With a quit, "after" is seen before "modal ended": the posted WM_USER + 2 comes out ahead of the
// quit, so the modal loop still dispatches it. Then the quit ends that loop, which answers false
// and posts it again with its exit code 7. With done set, the modal loop answers true at once and
// leaves WM_USER + 2 to the outer loop.
TEST_F(Queue, AModalLoopPostsTheQuitItMeetsAgainSoTheOuterLoopEndsToo) {
  struct Case {
    const char* name;
    int quits;          // PostQuitMessage calls from inside the modal loop
    bool done_first;    // the modal loop's own end comes before any quit
    bool modal_answer;
    int outer_exit;     // run_loop's answer: the exit code of the quit that ends it, -1 when it does not end
  } cases[] = {
      {"one quit", 1, false, false, 7},
      {"two quits merge into one", 2, false, false, 7},
      {"ended by its own condition", 0, true, true, -1},
  };
  for (const Case& k : cases) {
    Recorder& r = fresh_recorder();
    reset_queue();
    const HWND w = make("w", WS_OVERLAPPEDWINDOW);
    // Starts as the opposite of the expected answer, so a modal loop that never ran or never
    // returned fails the check.
    bool done = false, answer = !k.modal_answer;
    Lines seen;
    r.react("w", WM_USER, [&](HWND h, WPARAM, LPARAM) -> std::optional<LRESULT> {
      PostMessageW(h, WM_USER + 1, 0, 0);
      answer = run_modal_loop([&] { return done; });
      seen.push_back("modal ended");
      return 0;
    });
    r.react("w", WM_USER + 1, [&](HWND h, WPARAM, LPARAM) -> std::optional<LRESULT> {
      seen.push_back("inside");
      for (int i = 0; i < k.quits; ++i) PostQuitMessage(7);
      if (k.done_first) done = true;
      PostMessageW(h, WM_USER + 2, 0, 0);  // left for the outer loop when the modal one ends first
      return 0;
    });
    r.react("w", WM_USER + 2, [&](HWND, WPARAM, LPARAM) -> std::optional<LRESULT> {
      seen.push_back("after");
      return 0;
    });
    PostMessageW(w, WM_USER, 0, 0);
    MSG m;
    int outer_exit = -1;
    // An outer loop written by hand, so that the exit code can be read from wParam. It peeks
    // because the third case has no quit to wait for, and the limit of 10 turns keeps a quit that
    // is posted over and over from hanging the test.
    for (int turns = 0; turns < 10; ++turns) {
      const BOOL got = PeekMessageW(&m, HWND(), 0, 0, PM_REMOVE);
      if (!got) break;
      if (m.message == WM_QUIT) {
        outer_exit = static_cast<int>(m.wParam);
        break;
      }
      DispatchMessageW(&m);
    }
    EXPECT_EQ(answer, k.modal_answer) << k.name;
    EXPECT_EQ(outer_exit, k.outer_exit) << k.name;
    const Lines expected = k.done_first ? Lines{"inside", "modal ended", "after"}
                                        : Lines{"inside", "after", "modal ended"};
    EXPECT_EQ(seen, expected) << k.name;
    EXPECT_FALSE(PeekMessageW(&m, HWND(), 0, 0, PM_REMOVE)) << k.name << ": one quit in all";
  }
}

TEST_F(Queue, AModalLoopEndsWhenNothingCanComeAndPassesAThrowOn) {
  Recorder& r = fresh_recorder();
  // Under the virtual clock a loop with nothing due would wait for ever: it ends instead.
  EXPECT_FALSE(run_modal_loop([] { return false; }));
  MSG m;
  EXPECT_FALSE(PeekMessageW(&m, HWND(), 0, 0, PM_REMOVE)) << "no quit made up";
  const HWND w = make("w", WS_OVERLAPPEDWINDOW);
  // The throw has to pass through the dispatch and run_modal_loop to reach the catch in throws.
  // WM_USER + 1, posted behind it, must neither be lost nor be dispatched on the way out.
  r.react("w", WM_USER, [&](HWND, WPARAM, LPARAM) -> std::optional<LRESULT> {
    sys::throw_(sys::code_error);
    return 0;
  });
  PostMessageW(w, WM_USER, 0, 0);
  PostMessageW(w, WM_USER + 1, 0, 0);
  EXPECT_TRUE(throws([] { run_modal_loop([] { return false; }); }));
  EXPECT_EQ(drain(), Lines{"w:0x0401"}) << "the rest stays queued";
}

TEST_F(Queue, EndlessSelfSendingGetsTheCappedAnswer) {
  Recorder& r = fresh_recorder();
  const HWND w = make("w", WS_OVERLAPPEDWINDOW);
  int depth = 0;
  // Each run of the reaction adds 1 to the answer of the send inside it. The send refused at the
  // cap answers 0 without running the reaction, so the outermost answer equals the number of runs.
  r.react("w", WM_USER, [&](HWND h, WPARAM, LPARAM) -> std::optional<LRESULT> {
    ++depth;
    return SendMessageW(h, WM_USER, 0, 0) + 1;
  });
  testing::internal::CaptureStderr();
  const LRESULT answer = SendMessageW(w, WM_USER, 0, 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer, depth);
  // Checks only that sends can nest usefully deep, so the cap itself can change without touching
  // this test.
  EXPECT_GT(depth, 10);
  EXPECT_NE(err.find("SendMessageW"), std::string::npos);
  // The depth is restored: a fresh send runs again.
  depth = 0;
  r.react("w", WM_USER, [&](HWND, WPARAM, LPARAM) -> std::optional<LRESULT> { return ++depth; });
  EXPECT_EQ(SendMessageW(w, WM_USER, 0, 0), 1);
}

// Global because a timer procedure is a plain function and cannot capture. A test that counts with
// it sets it to 0 first.
int ticks = 0;
void counting_timer(HWND, UINT, UINT_PTR, DWORD) { ++ticks; }
void throwing_timer(HWND, UINT, UINT_PTR, DWORD) {
  ++ticks;
  sys::throw_(sys::code_error);
}

// An elapse of 0 is raised to 10 ms: nothing after 9 ms, one tick after 10. A 100 ms timer left
// for 1000 ms has passed ten periods but gives one tick, since missed periods are not made up.
TEST_F(Queue, TimersTickAtLeastEveryTenMsWithoutCatchUpBursts) {
  const HWND w = make("w", WS_OVERLAPPEDWINDOW);
  struct Case {
    UINT elapse;
    uint64_t left_ms;
    size_t ticks;
  } cases[] = {{0, 9, 0}, {0, 10, 1}, {100, 99, 0}, {100, 1000, 1}, {5, 1000, 1}};
  for (const Case& c : cases) {
    reset_queue();
    SetTimer(w, 1, c.elapse, nullptr);
    advance_virtual_clock(c.left_ms);
    EXPECT_EQ(drain().size(), c.ticks) << c.elapse << " ms left " << c.left_ms;
  }
  // Stepping 10 ms at a time, a 0 ms timer ticks each step.
  reset_queue();
  SetTimer(w, 1, 0, nullptr);
  for (int i = 0; i < 5; ++i) {
    advance_virtual_clock(10);
    EXPECT_EQ(drain(), Lines{"w:0x0113"});
  }
}

// Killing a timer whose tick is already due, at 150 of 100 ms, takes the tick away too; the second
// KillTimer then finds no timer and fails.
TEST_F(Queue, KillTimerDropsThePendingTickAndAnExistingIdRestarts) {
  const HWND w = make("w", WS_OVERLAPPEDWINDOW);
  SetTimer(w, 1, 100, nullptr);
  advance_virtual_clock(150);
  EXPECT_TRUE(KillTimer(w, 1));
  EXPECT_EQ(drain(), Lines{});
  EXPECT_FALSE(KillTimer(w, 1));
  SetTimer(w, 2, 100, nullptr);
  advance_virtual_clock(60);
  // Setting id 2 again starts its period afresh. 60 ms later, 120 ms have passed since the first
  // call but only 60 since this one, so nothing is due; 40 more make the full 100 and one tick.
  SetTimer(w, 2, 100, nullptr);
  advance_virtual_clock(60);
  EXPECT_EQ(drain(), Lines{});
  advance_virtual_clock(40);
  EXPECT_EQ(drain(), Lines{"w:0x0113"});
  // A window's timers end with it.
  DestroyWindow(w);
  advance_virtual_clock(1000);
  EXPECT_EQ(drain(), Lines{});
}

// With no window and an id of 0 the layer chooses the id. Passing that id back changes the same
// timer rather than adding another.
TEST_F(Queue, AThreadTimerGetsAnIdOfItsOwnAndDispatchCallsItsProcedure) {
  ticks = 0;
  const UINT_PTR id = SetTimer(HWND(), 0, 20, counting_timer);
  ASSERT_NE(id, 0u);
  EXPECT_EQ(SetTimer(HWND(), id, 30, counting_timer), id);
  MSG m;
  ASSERT_EQ(GetMessageW(&m, HWND(), 0, 0), 1);
  EXPECT_EQ(m.message, UINT(WM_TIMER));
  EXPECT_EQ(m.wParam, id);
  // The virtual clock starts at 0 and the wait moved it to the due time. It reads 30, not 20, so
  // the first period was replaced by the second.
  EXPECT_EQ(GetTickCount(), 30u);
  DispatchMessageW(&m);
  EXPECT_EQ(ticks, 1);
  // A posted WM_TIMER naming some procedure of no timer calls nothing.
  PostThreadMessageW(GetCurrentThreadId(), WM_TIMER, id + 1, reinterpret_cast<LPARAM>(counting_timer));
  ASSERT_TRUE(PeekMessageW(&m, HWND(), 0, 0, PM_REMOVE));
  DispatchMessageW(&m);
  EXPECT_EQ(ticks, 1);
}

// No real time is spent: with an empty queue GetMessageW sets the virtual clock to the moment the
// next timer is due, and stamps the message with that time.
TEST_F(Queue, AWaitingGetMessageJumpsToTheNextTimerAndFailsWithNothingDue) {
  const HWND w = make("w", WS_OVERLAPPEDWINDOW);
  SetTimer(w, 1, 50, nullptr);
  const DWORD start = GetTickCount();
  MSG m;
  EXPECT_EQ(GetMessageW(&m, HWND(), 0, 0), 1);
  EXPECT_EQ(m.message, UINT(WM_TIMER));
  EXPECT_EQ(GetTickCount() - start, 50u);
  EXPECT_EQ(m.time, GetTickCount());
  KillTimer(w, 1);
  testing::internal::CaptureStderr();
  // The only timer is gone, so the wait could never end. The call answers -1 and names itself on
  // stderr instead of hanging.
  EXPECT_EQ(GetMessageW(&m, HWND(), 0, 0), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("GetMessageW"), std::string::npos);
}

TEST_F(Queue, TheClocksAgree) {
  SYSTEMTIME t;
  GetLocalTime(&t);
  EXPECT_EQ((std::vector<int>{t.wYear, t.wMonth, t.wDay, t.wDayOfWeek, t.wHour, t.wMinute, t.wSecond}),
            (std::vector<int>{2024, 1, 15, 1, 10, 0, 0}));
  // One day plus 61001 ms, which is 1 minute, 1 second and 1 ms. Monday the 15th at 10:00:00 thus
  // becomes Tuesday the 16th at 10:01:01.001.
  advance_virtual_clock(86400000 + 61001);
  GetLocalTime(&t);
  EXPECT_EQ((std::vector<int>{t.wDay, t.wDayOfWeek, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds}),
            (std::vector<int>{16, 2, 10, 1, 1, 1}));
  LARGE_INTEGER count, frequency;
  QueryPerformanceCounter(&count);
  QueryPerformanceFrequency(&frequency);
  // The frequency is in counts per second, so a thousandth of it is the counts in one millisecond,
  // and the quotient is directly comparable to GetTickCount.
  EXPECT_EQ(count.QuadPart / (frequency.QuadPart / 1000), int64_t(GetTickCount()));
}

// The first run_loop throws from the posted message. The second finds the queue empty, waits for
// the 10 ms timer and throws from its procedure. The third must run normally, and delivered
// staying at 1 shows that a message whose reaction threw is not delivered again.
TEST_F(Queue, AThrowFromADispatchedMessageOrATimerReachesTheCatchAndTheLoopGoesOn) {
  Recorder& r = fresh_recorder();
  const HWND w = make("w", WS_OVERLAPPEDWINDOW);
  int delivered = 0;
  r.react("w", WM_USER, [&](HWND, WPARAM, LPARAM) -> std::optional<LRESULT> {
    ++delivered;
    sys::throw_(sys::code_error);
    return 0;
  });
  r.react("w", WM_USER + 1, [&](HWND, WPARAM, LPARAM) -> std::optional<LRESULT> {
    PostQuitMessage(0);
    return 0;
  });
  ticks = 0;
  SetTimer(w, 9, 10, throwing_timer);
  PostMessageW(w, WM_USER, 0, 0);
  EXPECT_TRUE(throws([] { run_loop(); }));
  EXPECT_EQ(delivered, 1);
  EXPECT_TRUE(throws([] { run_loop(); }));
  EXPECT_EQ(ticks, 1);
  KillTimer(w, 9);
  PostMessageW(w, WM_USER + 1, 0, 0);
  EXPECT_EQ(run_loop(), 1);
  EXPECT_EQ(delivered, 1);
  EXPECT_EQ(ticks, 1);
}

TEST_F(Queue, PostsFromFourThreadsAllArriveInOrderPerThread) {
  // The real clock is needed: on the virtual one GetMessageW fails whenever the queue is empty
  // with no timer set, which can happen here while the posters are still at work.
  use_virtual_clock(false);
  constexpr int threads = 4, each = 10000;
  // Taken outside the lambda, where the same call would name the posting thread.
  const DWORD gui = GetCurrentThreadId();
  std::vector<std::thread> posters;
  for (int t = 0; t < threads; ++t)
    posters.emplace_back([t, gui] {
      // The message number tells which thread posted and wParam is that thread's running count.
      // The reader can so check the order within each thread; the order between threads is left
      // open.
      for (int i = 0; i < each; ++i) PostThreadMessageW(gui, WM_USER + t, static_cast<WPARAM>(i), 0);
    });
  std::vector<int> next(threads, 0);
  bool in_order = true;
  MSG m;
  for (int n = 0; n < threads * each; ++n) {
    ASSERT_EQ(GetMessageW(&m, HWND(), 0, 0), 1);
    const int t = static_cast<int>(m.message - WM_USER);
    ASSERT_TRUE(t >= 0 && t < threads);
    in_order = in_order && m.wParam == static_cast<WPARAM>(next[t]);
    ++next[t];
  }
  for (auto& p : posters) p.join();
  EXPECT_TRUE(in_order);
  EXPECT_EQ(next, std::vector<int>(threads, each));
  EXPECT_FALSE(PeekMessageW(&m, HWND(), 0, 0, PM_REMOVE));
}

std::atomic<bool> halt_requested{false};
// Only sets an atomic flag and wakes the queue, since throwing out of a signal handler is not
// possible in a dependable way. The throw itself is left to throwing_hook, which runs on the
// waiting thread's ordinary stack.
void on_signal(int) {
  halt_requested = true;
  wake();
}
void throwing_hook() {
  // The exchange clears the flag as it reads it, so one signal gives one throw and other wakes
  // pass without any.
  if (halt_requested.exchange(false)) sys::throw_(sys::code_error);
}

TEST_F(Queue, ASignalsWakeWithAThrowingHookReachesTheWaitingCaller) {
  use_virtual_clock(false);
  struct sigaction action {}, old {};
  action.sa_handler = on_signal;
  sigaction(SIGUSR1, &action, &old);
  set_wake_hook(throwing_hook);
  // A timer far away ends the wait should the wake be lost.
  SetTimer(HWND(), 0, 5000, nullptr);
  const pthread_t waiter = pthread_self();
  std::thread signaller([waiter] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Aimed at the waiting thread; a signal sent to the process could be handled on any thread
    // that does not block it.
    pthread_kill(waiter, SIGUSR1);
  });
  MSG m;
  EXPECT_TRUE(throws([&] { GetMessageW(&m, HWND(), 0, 0); }));
  // Joined before the old action is restored, so that SIGUSR1 cannot arrive under its default
  // action, which ends the process.
  signaller.join();
  sigaction(SIGUSR1, &old, nullptr);
}

}  // namespace
}  // namespace kiv::win::test
