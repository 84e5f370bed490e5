#pragma once
// Shared set-up for unit tests: the runtime is initialised once per test process, as start-up does.
#include "boot/init.h"
#include "runtime/record.h"

namespace kiv::testing {

inline void init_runtime_once() {
  static bool done = false;
  if (done) return;
  done = true;
  boot::init();
  collector::active_q = 1;
  runtime::keep_in_root = 0;
}

}  // namespace kiv::testing
