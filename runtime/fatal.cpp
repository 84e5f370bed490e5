/*
 * Turns fatal errors into a report on standard error and an exit status, along two paths. A signal
 * enters on_fault(), which maps it to an error number, formats the report on its own stack and
 * leaves at once, without flushing output or freeing the heap. Errors raised by ordinary code
 * enter quit_on_error(), which flushes, reports and goes on to quit(). Both share format_report(),
 * so it and its helpers use no allocation or stdio.
 */
#include "runtime/fatal.h"

#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "runtime/heap.h"
#include "runtime/stdout.h"

namespace kiv::sys {

namespace {

struct FatalEntry {
  int32_t number;
  const char* text;
};

constexpr FatalEntry fatal_table[] = {
    {1, "access violation"},
    {2, "invalid alignment"},
    {3, "breakpoint"},
    {4, "single step"},
    {5, "bounds exceeded"},
    {6, "float denormal operan"},
    {7, "float divide by zero"},
    {8, "float inexact result"},
    {9, "float invalid operation"},
    {10, "float overflow"},
    {11, "float stack check"},
    {12, "float underflow"},
    {13, "integer divide by zero"},
    {14, "integer overflow"},
    {15, "privileged instruction"},
    {16, "invalid virtual address"},
    {17, "illegal instruction"},
    {18, "non-continuable exception"},
    {19, "stack error or overflow"},
    {20, "invalid disposition"},
    {21, "guard page"},
    {22, "invalid handle"},
    {23, "illegal operand"},
    {24, "illegal addressing mode"},
    {25, "illegal trap"},
    {26, "coprocessor error"},
    {27, "non-existent physical address"},
    {28, "object specific hardware error"},
    {29, "hardware memory error consumed AR"},
    {30, "hardware memory error consumed AO"},
    {31, "privileged register"},
    {32, "segmentation fault"},
    {33, "FPU error"},
    {34, "Bus error"},
    {94, "out of memory"},
    {95, "no CATCH for THROW"},
    {98, "assertion failed"},
    {99, "unknown error"},
    {100, "no value matched in CASE"},
    {101, "no value matched in SWITCH"},
};

uintptr_t stack_low = 0;
uintptr_t stack_high = 0;

// The append helpers take the write position and answer the new one, so calls chain. They cut text
// off at room - 1 to keep a place for the NUL, and need `at` below `room` on entry.
int append(char* out, int at, int room, const char* text) {
  while (*text && at < room - 1) out[at++] = *text++;
  out[at] = 0;
  return at;
}

int append_decimal(char* out, int at, int room, int32_t v) {
  char buf[12];
  int n = 0;
  // Negating as unsigned keeps the lowest int32_t defined: -2147483648 gives 2147483648, whose ten
  // digits and sign fit in `buf`.
  uint32_t u = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
  do {
    buf[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u);
  if (v < 0) buf[n++] = '-';
  while (n > 0 && at < room - 1) out[at++] = buf[--n];
  out[at] = 0;
  return at;
}

// Pads to at least eight digits, so 0x1A prints as 0000001A; a 64-bit value can take sixteen.
int append_hex(char* out, int at, int room, uintptr_t v) {
  char buf[17];
  int n = 0;
  do {
    buf[n++] = "0123456789ABCDEF"[v & 15];
    v >>= 4;
  } while (v);
  while (n < 8) buf[n++] = '0';
  while (n > 0 && at < room - 1) out[at++] = buf[--n];
  out[at] = 0;
  return at;
}

int32_t number_of_signal(int sig, const siginfo_t* info) {
  switch (sig) {
    case SIGSEGV: {
      // With stack_low at 0x500000, a fault at 0x4FFFF8 is a stack overflow, while one at 0x3FFFFF
      // is an access violation. While stack_low is 0, every SIGSEGV is an access violation.
      auto addr = reinterpret_cast<uintptr_t>(info->si_addr);
      // A fault within a megabyte below the evaluation stack is the stack running out.
      if (stack_low && addr < stack_low && addr + (1u << 20) >= stack_low) return fatal_stack_overflow;
      return fatal_access_violation;
    }
    case SIGBUS: return info->si_code == BUS_ADRALN ? 2 : 16;
    case SIGFPE:
      switch (info->si_code) {
        case FPE_INTDIV: return 13;
        case FPE_INTOVF: return 14;
        case FPE_FLTDIV: return 7;
        case FPE_FLTOVF: return 10;
        case FPE_FLTUND: return 12;
        case FPE_FLTRES: return 8;
        case FPE_FLTINV: return 9;
        case FPE_FLTSUB: return 5;
        default: return 99;
      }
    case SIGILL: return info->si_code == ILL_PRVOPC ? 15 : 17;
    case SIGABRT: return fatal_assertion;
    default: return fatal_unknown;
  }
}

void on_fault(int sig, siginfo_t* info, void* context) {
  uintptr_t address = reinterpret_cast<uintptr_t>(info->si_addr);
#if defined(__x86_64__)
  // si_addr of a SIGSEGV is the memory accessed; the saved instruction pointer tells which code
  // was running, so it is preferred where available.
  if (context) address = static_cast<uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#endif
  int32_t number = number_of_signal(sig, info);
  char report[256];
  int n = format_report(number, address, report, sizeof report);
  // The newline takes the place of the NUL. It fits even in a full buffer, since the length is at
  // most 255, and the write is given an explicit count.
  report[n++] = '\n';
  (void)!::write(2, report, static_cast<size_t>(n));
  _exit(number & 0xFF);
}

void on_interrupt(int) { _exit(0); }

}  // namespace

const char* fatal_text(int32_t number) {
  for (const FatalEntry& e : fatal_table)
    if (e.number == number) return e.text;
  return "unknown error code!";
}

int format_report(int32_t number, uintptr_t address, char* out, int room) {
  int at = append(out, 0, room, "*** Runtime Error ");
  at = append_decimal(out, at, room, number);
  at = append(out, at, room, ": ");
  at = append(out, at, room, fatal_text(number));
  at = append(out, at, room, "\n*** at: ");
  at = append_hex(out, at, room, address);
  return append(out, at, room, "h");
}

void quit_on_error(int32_t number, uintptr_t address) {
  if (number != 0) {
    // Pending program output goes out first, so that the report follows it. Number 0 skips the
    // report and just quits.
    stdout_::flush();
    char report[256];
    int n = format_report(number, address, report, sizeof report);
    report[n++] = '\n';
    (void)!::write(2, report, static_cast<size_t>(n));
  }
  quit(number);
}

void quit(int32_t status) {
  stdout_::flush();
  free_all();
  // _exit() runs no atexit handlers or static destructors, so none can touch the heap just freed.
  // Only the low byte survives: status 300 ends as 44.
  _exit(status & 0xFF);
}

uintptr_t error_location() { return reinterpret_cast<uintptr_t>(__builtin_return_address(0)); }

void set_stack_bounds(uintptr_t low, uintptr_t high) {
  stack_low = low;
  stack_high = high;
}

void install_fault_handlers() {
  static char alt_stack[1 << 16];
  stack_t ss{};
  ss.ss_sp = alt_stack;
  ss.ss_size = sizeof alt_stack;
  // A handler for a stack overflow cannot run on the exhausted stack. The alternate stack holds
  // only for the thread that calls sigaltstack(), whereas the handlers below serve the whole
  // process.
  sigaltstack(&ss, nullptr);

  struct sigaction sa {};
  sa.sa_sigaction = on_fault;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(sig, &sa, nullptr);

  struct sigaction quiet {};
  quiet.sa_handler = on_interrupt;
  sigemptyset(&quiet.sa_mask);
  sigaction(SIGINT, &quiet, nullptr);
  // Writing to a closed pipe then fails with EPIPE instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);  // a write past `ulimit -f` then fails with EFBIG and raises a Kiv error
}

void uncaught_throw() { quit_on_error(fatal_no_catch, error_location()); }

}  // namespace kiv::sys
