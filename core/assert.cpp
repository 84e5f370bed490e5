/*
 * Reports a failed check on standard error, then ends the process through sys::quit_on_error with
 * the fatal_assertion code.
 */
#include "core/assert.h"

#include <cstdio>

#include "runtime/fatal.h"

namespace kiv::debug {

void assertion_failed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "*** internal check failed: %s (%s:%d)\n", condition, file, line);
  sys::quit_on_error(sys::fatal_assertion, sys::error_location());
}

}  // namespace kiv::debug
