#pragma once
// Helpers for the tests of the memory manager, the stacks and the core datatypes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/cell.h"
#include "core/collector.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/stack.h"
#include "runtime/throw.h"
#include "support.h"

namespace kiv::testing {

// Runs `body` and answers the code of the system throw that left it (0 when none); the throw is settled.
template <typename Fn>
uint32_t thrown_by(Fn&& body) {
  try {
    body();
  } catch (const sys::SystemThrow& t) {
    sys::set_thrown_code(0);
    return t.code;
  }
  return 0;
}

// "category/id" of an error value, or "" when it is not one.
inline std::string error_name(const Cell& error) {
  std::string category, id;
  if (!error::ids(error, category, id)) return "";
  return category + "/" + id;
}

// The error that the last raise left on top of the data stack.
inline std::string raised_error() { return stack::top > stack::bottom ? error_name(stack::top[-1]) : ""; }

// A try frame at the bottom of an empty frame stack, so that raised errors are caught instead of ending
// the process.
inline void reset_stacks_with_try() {
  stack::init();
  Cell word{TYPE_WORD, 0, 0, 0};
  stack::mark_try(&word);
}

// Runs `body` in a child process on a memory manager that has no frame yet, as at start-up, with the
// collector off and no torture; `body` answers the number of failed checks (it prints what failed), which
// becomes the child's exit status.
#define KIV_EXPECT_IN_FRESH_MEMORY(body)                          \
  EXPECT_EXIT(                                                    \
      {                                                           \
        ::kiv::memory::init();                                    \
        ::kiv::collector::active_q = 0;                           \
        ::kiv::collector::set_torture(false);                     \
        std::fflush(stdout);                                      \
        std::_Exit(body());                                       \
      },                                                          \
      ::testing::ExitedWithCode(0), "")

// A check inside a fresh-memory body: prints the failure and counts it.
#define KIV_CHECK(failures, condition)                                             \
  do {                                                                             \
    if (!(condition)) {                                                            \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      ++(failures);                                                                \
    }                                                                              \
  } while (0)

}  // namespace kiv::testing
