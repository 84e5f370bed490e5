#pragma once
// Internal invariants, checked in debug builds (KIV_DEBUG) and compiled away elsewhere.
//
// KIV_ASSERT states what a header promises (a cell's type before its words are read, a buffer that a
// collection has not moved); a failure is a bug in Kiv, never a user error, so it ends the process through
// the fatal "assertion failed" path with the file and line on standard error.

namespace kiv::debug {
[[noreturn]] void assertion_failed(const char* condition, const char* file, int line);
}

#if defined(KIV_DEBUG)
#define KIV_ASSERT(condition) \
  ((condition) ? static_cast<void>(0) : ::kiv::debug::assertion_failed(#condition, __FILE__, __LINE__))
#else
#define KIV_ASSERT(condition) static_cast<void>(0)
#endif
