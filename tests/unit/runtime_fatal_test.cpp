// Fatal runtime errors: the report on standard error and the exit status, for real faults and for the
// numbers that runtime code raises itself.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/fatal.h"
#include "runtime/heap.h"

namespace {

using namespace kiv::sys;

// The faults are real, so the sanitizers must not catch them first.
#define KIV_REAL_FAULT __attribute__((noinline, no_sanitize("address", "undefined")))

KIV_REAL_FAULT void write_through_null() {
  install_fault_handlers();
  // The pointer itself is volatile, so the compiler has to load it and cannot assume that it is
  // null. Without that it could drop or replace the store, and the child would not take a real
  // access violation.
  int* volatile p = nullptr;
  *static_cast<volatile int*>(p) = 1;
}

KIV_REAL_FAULT void divide_integer_by_zero() {
  install_fault_handlers();
  // Volatile operands stop the compiler from folding 1 / 0, and the volatile result keeps the
  // division from being dropped as unused, so it is carried out at run time.
  volatile int one = 1, zero = 0;
  volatile int r = one / zero;
  (void)r;
}

void execute_illegal_instruction() {
  install_fault_handlers();
  // On x86 this becomes an invalid instruction and raises SIGILL. It must not end in abort, which
  // is reported as 98 instead of 17.
  __builtin_trap();
}

void fail_assertion() {
  install_fault_handlers();
  std::abort();
}

// The functions from here on install no handlers, because their numbers come from runtime calls
// and not from a signal.
void allocate_beyond_address_space() { allocate(SIZE_MAX); }
// With a 64-bit size_t this asks for 2^62 - 1 elements of 8 bytes, and the product 2^65 - 8 does
// not fit in size_t.
void allocate_overflowing_array() { allocate_array<uint64_t>(SIZE_MAX / 4); }
// The first call must succeed, so that the failure comes from resizing a live block. SIZE_MAX - 8
// leaves no room to add a block header without wrapping.
void reallocate_beyond_address_space() { reallocate(allocate(16), SIZE_MAX - 8); }
void report_no_catch() { uncaught_throw(); }
void report_unknown_number() { quit_on_error(50, error_location()); }
void report_no_case() { quit_on_error(fatal_no_case, error_location()); }
void report_no_switch() { quit_on_error(fatal_no_switch, error_location()); }
void report_number_above_a_byte() { quit_on_error(300, error_location()); }

// The anchors make the whole of standard error match, so extra output fails the case. The text
// goes in as part of the regular expression, so it must hold no special characters. The final line
// feed is not part of what format_report returns.
std::string report_pattern(int number, const char* text) {
  return "^\\*\\*\\* Runtime Error " + std::to_string(number) + ": " + text +
         "\n\\*\\*\\* at: [0-9A-F]{8,16}h\n$";
}

struct FatalCase {
  const char* name;
  void (*run)();
  int number;
  const char* text;
  // Kept apart from the number because the parent sees only the low eight bits of a status: 300
  // leaves 300 - 256 = 44.
  int status;
};

TEST(FatalErrorDeathTest, ReportAndExitStatus) {
  const FatalCase cases[] = {
      {"null write", write_through_null, 1, "access violation", 1},
      {"integer division by zero", divide_integer_by_zero, 13, "integer divide by zero", 13},
      {"illegal instruction", execute_illegal_instruction, 17, "illegal instruction", 17},
      {"abort", fail_assertion, 98, "assertion failed", 98},
      {"heap size beyond the address space", allocate_beyond_address_space, 94, "out of memory", 94},
      {"array size overflow", allocate_overflowing_array, 94, "out of memory", 94},
      {"reallocation beyond the address space", reallocate_beyond_address_space, 94, "out of memory", 94},
      {"uncaught throw", report_no_catch, 95, "no CATCH for THROW", 95},
      {"number outside the table", report_unknown_number, 50, "unknown error code!", 50},
      {"case without a match", report_no_case, 100, "no value matched in CASE", 100},
      {"switch without a match", report_no_switch, 101, "no value matched in SWITCH", 101},
      {"status taken modulo 256", report_number_above_a_byte, 300, "unknown error code!", 44},
  };
  for (const FatalCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each run gets its own child process, so handlers and damage do not carry over to the next
    // case. ExitedWithCode rejects a child killed by a signal, so the handler has to finish with a
    // normal exit.
    EXPECT_EXIT(c.run(), ::testing::ExitedWithCode(c.status), report_pattern(c.number, c.text));
  }
}

TEST(FatalErrorDeathTest, QuietExits) {
  EXPECT_EXIT(quit_on_error(0, error_location()), ::testing::ExitedWithCode(0), "^$");
  EXPECT_EXIT(
      {
        install_fault_handlers();
        std::raise(SIGINT);
      },
      ::testing::ExitedWithCode(0), "^$");
}

// Dividing a double by zero gives infinity as long as floating-point traps stay masked, so
// installing the handlers must not unmask them. Infinity exceeds 1e308 and selects status 3.
TEST(FatalErrorDeathTest, FloatDivisionByZeroDoesNotFault) {
  EXPECT_EXIT(
      {
        install_fault_handlers();
        volatile double zero = 0.0;
        double r = 1.0 / zero;
        std::_Exit(r > 1e308 ? 3 : 4);
      },
      ::testing::ExitedWithCode(3), "^$");
}

// Addresses are padded to eight digits and grow when they need more, as the twelve digits of
// 7FFF12345678 show. Numbers are printed signed.
TEST(FatalError, ReportFormat) {
  struct Case {
    int32_t number;
    uintptr_t address;
    const char* report;
  } cases[] = {
      {1, 0x401A2C, "*** Runtime Error 1: access violation\n*** at: 00401A2Ch"},
      {95, 0, "*** Runtime Error 95: no CATCH for THROW\n*** at: 00000000h"},
      {6, 0xDEADBEEF, "*** Runtime Error 6: float denormal operan\n*** at: DEADBEEFh"},
      {50, 0x7FFF12345678, "*** Runtime Error 50: unknown error code!\n*** at: 7FFF12345678h"},
      {-2, 0x10, "*** Runtime Error -2: unknown error code!\n*** at: 00000010h"},
  };
  for (const Case& c : cases) {
    char out[256];
    int n = format_report(c.number, c.address, out, sizeof out);
    EXPECT_EQ(std::string(out, static_cast<size_t>(n)), c.report);
  }
}

TEST(FatalError, ReportIsCutToTheRoomGiven) {
  char out[12];
  std::memset(out, 'x', sizeof out);
  // The room given is two bytes less than the array, which leaves out[10] as a guard. Nine
  // characters and the terminator fill the ten bytes, and the result counts only the characters.
  int n = format_report(1, 0, out, 10);
  EXPECT_EQ(n, 9);
  EXPECT_STREQ(out, "*** Runti");
  EXPECT_EQ(out[10], 'x');
}

TEST(FatalError, TextsOfNumbers) {
  struct Case {
    int32_t number;
    const char* text;
  } cases[] = {
      {1, "access violation"},   {19, "stack error or overflow"}, {22, "invalid handle"},
      {23, "illegal operand"},   {34, "Bus error"},               {94, "out of memory"},
      {99, "unknown error"},     {0, "unknown error code!"},      {35, "unknown error code!"},
      {96, "unknown error code!"}, {102, "unknown error code!"},  {-1, "unknown error code!"},
  };
  // Gaps in the table and numbers outside it, negative ones too, share one fallback text. Number
  // 99 has a similar text of its own, without "code!".
  for (const Case& c : cases) EXPECT_STREQ(fatal_text(c.number), c.text) << c.number;
}

}  // namespace
