// Typed system printing and the print hooks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "runtime/print.h"
#include "runtime_test_support.h"

namespace {

using kiv::testing::OutputCapture;
using namespace kiv::sys;
namespace hooks = kiv::print_hooks;

class Printing : public ::testing::Test {
 protected:
  // The hook lists are global, so they are reset before each test and again after it, and no hook
  // outlives the test that added it.
  void SetUp() override { hooks::init(); }
  void TearDown() override { hooks::init(); }
};

struct PrintCase {
  const char* name;
  // A plain function pointer is enough because the lambdas capture nothing.
  void (*print)();
  std::string expected;
};

// print_spaced looks at the last character printed and puts a space before the next value unless
// that character is a space, line feed, tab or carriage return. Thus 'x', 5, ' ', 6 gives "x 5
// 6": one space follows the 5, the byte adds the second, and nothing is added after it. An empty
// text has no last character and still gets the space.
TEST_F(Printing, TypedPrinters) {
  // The lowest integer is written as -2147483647 - 1 because 2147483648 does not fit in an int. A
  // type code without a printer of its own falls back to eight hexadecimal digits. For a string
  // part the length is an upper limit: printing stops at the terminator if that comes first, and a
  // negative length prints nothing.
  const PrintCase cases[] = {
      {"line of one text", [] { print_line({"hello"}); }, "hello\n"},
      {"line of a letter and an integer", [] { print_line({"a", 5}); }, "a5\n"},
      {"prin adds no line end", [] { prin({"a", 5}); }, "a5"},
      {"spaced after a text ending in a letter", [] { print_spaced({"a", 5}); }, "a 5"},
      {"spaced after a text ending in a space", [] { print_spaced({"a ", 5}); }, "a 5"},
      {"spaced after a line feed, tab or CR", [] { print_spaced({"a\n", "b\t", "c\r", 5}); }, "a\nb\tc\r5"},
      {"spaced after an empty text", [] { print_spaced({"", 5}); }, " 5"},
      {"spaced after a byte", [] { print_spaced({'x', 5, ' ', 6}); }, "x 5  6"},
      {"spaced: nothing after the last", [] { print_spaced({"a", "b"}); }, "a b"},
      {"logic", [] { print_spaced({PrintArg::logic_value(true), PrintArg::logic_value(false)}); }, "true false"},
      {"nonzero logic is true", [] { prin({PrintArg::raw(PrintArg::logic, 2)}); }, "true"},
      {"integer extremes", [] { print_spaced({-2147483647 - 1, 2147483647}); }, "-2147483648 2147483647"},
      {"type code 7 as hexadecimal", [] { prin({PrintArg::raw(7, 0xBEEF)}); }, "0000BEEF"},
      {"unknown type code as hexadecimal", [] { prin({PrintArg::raw(99, 0xDEADBEEF)}); }, "DEADBEEF"},
      {"byte", [] { prin({'Z'}); }, "Z"},
      {"print-integer", [] { EXPECT_EQ(print_integer(-42), -42); }, "-42"},
      {"print-hex", [] { EXPECT_EQ(print_hex(0xAB), 0xABu); }, "000000AB"},
      {"print-hex-byte", [] { EXPECT_EQ(print_hex_byte(0x0F), 0x0F); }, "0F"},
      {"print-float", [] { EXPECT_EQ(print_float(2.5), 2.5); }, "2.5"},
      {"print-float32", [] { EXPECT_EQ(print_float32(0.1f), 0.1f); }, "0.1"},
      {"print-char", [] { EXPECT_EQ(print_char('q'), 'q'); }, "q"},
      {"print-text", [] { EXPECT_STREQ(print_text("t\xC3\xA9"), "t\xC3\xA9"); }, "t\xC3\xA9"},
      {"string part shorter than the text", [] { print_string_part("abcdef", 3); }, "abc"},
      {"string part longer than the text", [] { print_string_part("ab", 10); }, "ab"},
      {"string part of no length", [] { print_string_part("ab", -1); }, ""},
  };
  OutputCapture capture(OutputCapture::pipe);
  ASSERT_TRUE(capture.ready());
  for (const PrintCase& c : cases) {
    c.print();
    // Taking the output after each case empties the capture, so a case is compared only with its
    // own bytes.
    EXPECT_EQ(capture.take(), c.expected) << c.name;
  }
}

// Doubles are held to 16 significant digits, and the list straddles the point where %g changes
// notation: 1e15 is written out in full, while 1e16 becomes "1e+16". The smallest denormal, the
// largest value and both infinities cover the ends of the range.
TEST_F(Printing, FloatsAsTheCFormatsPrintThem) {
  const double doubles[] = {0.0, -0.0, 0.1, 1.0 / 3, 2.5, 1e15, 1e16, 1e17, 123456789012345678.0, 1e-5, 5e-324,
                            1.7976931348623157e308, -2.2250738585072014e-308,
                            std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
  for (double d : doubles) {
    char want[64], got[64];
    std::snprintf(want, sizeof want, "%.16g", d);
    format_arg(PrintArg(d), got, sizeof got);
    EXPECT_STREQ(got, want);
  }
  // A float needs a kind of its own: 0.1f shown with 16 digits would be 0.1000000014901161, while
  // seven digits give 0.1.
  const float floats[] = {0.0f, 0.1f, 1.0f / 3, 3.14159274f, 1e7f, 1e8f, 1.17549435e-38f, 3.40282347e38f, 1e-45f};
  for (float f : floats) {
    char want[64], got[64];
    std::snprintf(want, sizeof want, "%.7g", static_cast<double>(f));
    format_arg(PrintArg::float32_value(f), got, sizeof got);
    EXPECT_STREQ(got, want);
  }
}

// Most control bytes here appear as ^ and the character 64 places higher, so 1 gives ^A and 13
// gives ^M. The bytes 9, 10 and 27 break that rule with ^-, ^/ and ^]. From 128 on the byte is
// shown in hexadecimal within parentheses, and 127 goes out unchanged.
TEST_F(Printing, CharacterNotation) {
  struct Case {
    uint8_t byte;
    const char* shown;
  } cases[] = {
      {0, "#\"^@\""},   {9, "#\"^-\""},   {10, "#\"^/\""},     {27, "#\"^]\""},     {1, "#\"^A\""},
      {31, "#\"^_\""},  {13, "#\"^M\""},  {32, "#\" \""},      {'a', "#\"a\""},     {127, "#\"\x7F\""},
      {128, "#\"^(80)\""}, {0xE9, "#\"^(E9)\""}, {255, "#\"^(FF)\""},
  };
  OutputCapture capture(OutputCapture::pipe);
  for (const Case& c : cases) {
    print_char_escaped(c.byte);
    EXPECT_EQ(capture.take(), c.shown) << int(c.byte);
  }
}

// Hooks record what they receive, tagged with their own number.
std::vector<std::string> hook_log;

// Each N makes a separate function with its own address, which is what lets the tests register and
// remove hooks individually. The cell is not read, so the tests can pass null.
template <int N>
void value_hook(const kiv::Cell*, bool line_feed) {
  hook_log.push_back("value" + std::to_string(N) + (line_feed ? "+lf" : ""));
}

template <int N>
void text_hook(const char* text, int32_t length, bool line_feed) {
  // A negative length means that the text ends at its terminator; otherwise exactly that many
  // bytes are taken.
  std::string t = length < 0 ? std::string(text) : std::string(text, static_cast<size_t>(length));
  hook_log.push_back("text" + std::to_string(N) + ":" + t + (line_feed ? "+lf" : ""));
}

class PrintHooks : public Printing {
 protected:
  void SetUp() override {
    // This override replaces the base version, so it has to call it to get the hook lists reset.
    // The log is global too and would otherwise keep entries from an earlier test.
    Printing::SetUp();
    hook_log.clear();
  }
};

TEST_F(PrintHooks, CalledInRegistrationOrder) {
  hooks::add(value_hook<1>, text_hook<1>);
  hooks::add(value_hook<2>, text_hook<2>);
  hooks::call_text("hi", 2, false);
  hooks::call_value(nullptr, true);
  hooks::call_text("abc", -1, true);
  EXPECT_EQ(hook_log, (std::vector<std::string>{"text1:hi", "text2:hi", "value1+lf", "value2+lf", "text1:abc+lf",
                                                "text2:abc+lf"}));
}

TEST_F(PrintHooks, NullHookIsNotAdded) {
  // Value hooks and text hooks are in separate lists, so a null on one side leaves that list alone
  // while the other still grows.
  hooks::add(nullptr, text_hook<1>);
  EXPECT_EQ(hooks::value_count(), 0);
  EXPECT_EQ(hooks::text_count(), 1);
  hooks::add(value_hook<1>, nullptr);
  EXPECT_EQ(hooks::value_count(), 1);
  EXPECT_EQ(hooks::text_count(), 1);
}

TEST_F(PrintHooks, NoHooksNothingCalled) {
  hooks::call_text("x", 1, false);
  hooks::call_value(nullptr, false);
  EXPECT_TRUE(hook_log.empty());
}

TEST_F(PrintHooks, ListsGrowByFive) {
  // The room for five exists before anything is added. The fifth hook fills it and the sixth
  // brings it to 10; five more make 11 hooks and a capacity of 15.
  EXPECT_EQ(hooks::value_capacity(), 5);
  hooks::add(value_hook<1>, nullptr);
  hooks::add(value_hook<2>, nullptr);
  hooks::add(value_hook<3>, nullptr);
  hooks::add(value_hook<4>, nullptr);
  hooks::add(value_hook<5>, nullptr);
  EXPECT_EQ(hooks::value_capacity(), 5);
  hooks::add(value_hook<6>, nullptr);
  EXPECT_EQ(hooks::value_capacity(), 10);
  EXPECT_EQ(hooks::value_count(), 6);
  for (int i = 0; i < 5; ++i) hooks::add(value_hook<7>, nullptr);
  EXPECT_EQ(hooks::value_capacity(), 15);
  hooks::call_value(nullptr, false);
  EXPECT_EQ(hook_log, (std::vector<std::string>{"value1", "value2", "value3", "value4", "value5", "value6", "value7",
                                                "value7", "value7", "value7", "value7"}));
}

TEST_F(PrintHooks, RemoveTakesOutTheFirstEqualEntry) {
  hooks::add(value_hook<1>, text_hook<1>);
  hooks::add(value_hook<2>, text_hook<2>);
  hooks::add(value_hook<1>, text_hook<1>);
  // The value list goes from 1, 2, 1 to 2, 1, so only the earliest match leaves and the order of
  // the others holds. The null text hook leaves the text list as it was.
  hooks::remove(value_hook<1>, nullptr);
  hooks::remove(nullptr, text_hook<3>);  // not registered: nothing happens
  hooks::call_value(nullptr, false);
  hooks::call_text("t", 1, false);
  EXPECT_EQ(hook_log, (std::vector<std::string>{"value2", "value1", "text1:t", "text2:t", "text1:t"}));
}

TEST_F(PrintHooks, PrintedTextReachesTheHooksWithItsEscapes) {
  hooks::add(nullptr, text_hook<1>);
  OutputCapture capture(OutputCapture::pipe);
  print_line({"\x1b[31mred", 5});
  EXPECT_EQ(capture.take(), "red5\n");
  std::string seen;
  // Joining the entries without their tags makes the check independent of how many calls the text
  // is split into. A "+lf" suffix would show up in the result, so the line end must arrive as a
  // character of the text.
  for (const std::string& entry : hook_log) seen += entry.substr(std::string("text1:").size());
  EXPECT_EQ(seen, "\x1b[31mred5\n");
}

}  // namespace
