#pragma once
// Non-local exits of the runtime.
//
// Every non-local exit (language errors, break, continue, return, exit, throw, the lexer's syntax errors,
// page failures) is one C++ exception type carrying a 32-bit throw code. A region that catches has a catch
// level: it admits every code up to its level (unsigned), handles the codes it owns and rethrows the rest
// unchanged, so catches happen in the same order as frames are left. The outermost region admits every
// code and ends the process with fatal error 95.
//
// Invariant: `thrown_code()` is non-zero exactly while a throw unwinds and until its catcher settles it.

#include <cstdint>

namespace kiv::sys {

// Throw codes (and the catch levels that admit them).
enum : uint32_t {
  code_lexer = 10,
  code_page_release = 0x7FFFFFF6,
  code_page_alloc = 0x7FFFFFF7,
  level_pages = 0x7FFFFFF8,
  code_int_power = 0x7FFFFFF9,
  code_throw = 0x7FFFFFFA,
  code_exit = 0x7FFFFFFB,
  code_return = 0x7FFFFFFC,
  code_continue = 0x7FFFFFFD,
  code_break = 0x7FFFFFFE,
  code_error = 0x7FFFFFFF,
  level_all = 0xFFFFFFFF,
};

struct SystemThrow {
  uint32_t code;
};

uint32_t thrown_code();
void set_thrown_code(uint32_t code);

// Stores `code` and unwinds to the nearest region that admits it. A code of 0 leaves nothing and returns.
void throw_(uint32_t code);

// Rethrows `t` when its code lies above `level` (the region does not admit it); otherwise returns.
inline void admit_or_rethrow(const SystemThrow& t, uint32_t level) {
  if (t.code > level) throw t;
}

// Runs `body` inside a region of catch level `level`. An admitted throw reaches `handler(code)`, which
// answers true when it handled the code (the thrown code is reset to 0) and false to pass it on unchanged.
// Answers the code handled, or 0 when the body completed.
template <typename Body, typename Handler>
uint32_t catch_region(uint32_t level, Body&& body, Handler&& handler) {
  try {
    body();
    return 0;
  } catch (const SystemThrow& t) {
    admit_or_rethrow(t, level);
    set_thrown_code(t.code);
    if (!handler(t.code)) throw;
    set_thrown_code(0);
    return t.code;
  }
}

}  // namespace kiv::sys
