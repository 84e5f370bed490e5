// Calls through the lazy-loading trampolines into a library the program does not link.
#include "probe.h"

#include <gtest/gtest.h>

#include <barrier>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

TEST(LazyLibraries, CallsArriveWithEveryArgument) {
  struct Case {
    const char* what;
    // Lambdas without captures convert to this plain pointer, so no probe runs until the loop
    // calls it.
    double (*call)();
    double expected;
  };
  // Row order matters: the first row for each function makes its first call, and later rows reuse
  // the resolved address. In the second row the weights give 1 + 32 + 32 + 16384 + 16384 - 32768 =
  // 65.
  const Case cases[] = {
      {"registers and stack, first call",
       [] { return kiv_probe_arguments(1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1); }, 65535},
      {"registers and stack, resolved",
       [] { return kiv_probe_arguments(1, 0, 0, 0, 0, 1, 0.5, 0, 0, 0, 0, 0, 0, 2, 1, -1); },
       1 + 32 + 32 + 16384 + 16384 - 32768},
      {"variadic doubles, first call", [] { return kiv_probe_sum(3, 1.5, 2.0, 4.0); }, 1.5 + 4 + 12},
      {"variadic doubles, resolved", [] { return kiv_probe_sum(9, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0); }, 45},
      {"variadic, none", [] { return kiv_probe_sum(0); }, 0},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(c.call(), c.expected) << c.what;
}

TEST(LazyLibraries, ThreadsRacingToTheFirstCallAllArrive) {
  constexpr int threads = 8;
  std::barrier start(threads);
  std::vector<long> results(threads);
  std::vector<std::thread> running;
  for (int i = 0; i < threads; ++i)
    running.emplace_back([&, i] {
      // Holds each thread until all eight have arrived, so that their first calls overlap.
      start.arrive_and_wait();
      // Each thread writes only its own element, so the vector needs no lock; i is captured by
      // value because the loop goes on changing it.
      results[i] = kiv_probe_raced(i);
    });
  for (std::thread& thread : running) thread.join();
  for (int i = 0; i < threads; ++i) EXPECT_EQ(results[i], 3 * i);
}

TEST(LazyLibrariesDeathTest, WhatCannotBeLoadedStopsTheProgramWithItsName) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The call runs in a child process, so its exit leaves this one alive for the next check.
  EXPECT_EXIT(kiv_probe_absent(), testing::ExitedWithCode(EXIT_FAILURE),
              "kiv: cannot find the symbol in libkiv_lazy_probe.so \\(needed for kiv_probe_absent\\)");
  EXPECT_EXIT(kiv_probe_gone(), testing::ExitedWithCode(EXIT_FAILURE),
              "kiv: cannot load the library libkiv-lazy-nowhere.so.1 \\(needed for kiv_probe_gone\\)");
}

}  // namespace
