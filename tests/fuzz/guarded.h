#pragma once
// What every fuzz target over the runtime needs: a call whose Kiv errors are caught and whose stacks are back
// where they were afterwards, so the next input starts clean.

#include <cstdlib>

#include "core/stack.h"
#include "runtime/throw.h"

namespace kiv::fuzz {

// Runs f in a try frame; anything thrown but an error is a fault the fuzzer must see (abort).
template <typename F>
void guarded(F&& f) {
  Cell* top = stack::top;
  Cell* arguments = stack::arguments_;
  stack::CallFrame* frames = stack::frame_top;
  Cell word{TYPE_WORD, 0, 0, 0};
  stack::mark_try(&word);
  try {
    f();
  } catch (const sys::SystemThrow& t) {
    if (t.code != sys::code_error) std::abort();
    sys::set_thrown_code(0);
  }
  stack::top = top;
  stack::arguments_ = arguments;
  stack::frame_top = frames;
}

}  // namespace kiv::fuzz
