#pragma once
// Fatal runtime errors: faults and conditions the language cannot report as error! values.
//
// Each has a number; the report "*** Runtime Error N: text\n*** at: ADDRESSh" goes to standard error, the
// system heap is freed and the process exits with the number as its status (taken modulo 256).

#include <cstdint>

namespace kiv::sys {

enum FatalError : int32_t {
  fatal_quiet_exit = 0,
  fatal_access_violation = 1,
  fatal_float_divide_by_zero = 7,
  fatal_integer_divide_by_zero = 13,
  fatal_stack_overflow = 19,
  fatal_out_of_memory = 94,
  fatal_no_catch = 95,
  fatal_assertion = 98,
  fatal_unknown = 99,
  fatal_no_case = 100,
  fatal_no_switch = 101,
};

// The text of a fatal error number ("unknown error code!" for a number not in the table).
const char* fatal_text(int32_t number);

// Formats the report into `out` (NUL-terminated); async-signal-safe. Answers its length.
int format_report(int32_t number, uintptr_t address, char* out, int room);

[[noreturn]] void quit_on_error(int32_t number, uintptr_t address);

// Ends the process with `status` (no report): output flushed, system heap freed.
[[noreturn]] void quit(int32_t status);

// A code address inside the caller, to locate where a fatal error was raised.
[[gnu::noinline]] uintptr_t error_location();

// Installs the fault handlers (on an alternate stack) and the process-level signal dispositions.
void install_fault_handlers();

// Tells the fault handler where the evaluation thread's stack lies, so that a fault just below it is
// reported as a stack overflow.
void set_stack_bounds(uintptr_t low, uintptr_t high);

// Ends the process after an uncaught system throw (fatal error 95).
[[noreturn]] void uncaught_throw();

}  // namespace kiv::sys
