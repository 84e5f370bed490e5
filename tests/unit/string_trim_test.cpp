// trim of string!: each refinement, the white-space sets, the removal sets.

#include <gtest/gtest.h>

#include <optional>

#include "datatypes/series/string_internal.h"
#include "string_support.h"

namespace kiv {
namespace {

using namespace kiv::testing;
namespace detail = kiv::string::detail;

class StringTrim : public ::testing::Test {
 protected:
  void SetUp() override { string_setup(); }
};

enum Kind { plain, head, tail, head_tail, lines, all };

// The trim runs on a string whose index is from, but the result is read from index 0, so whatever
// stood before from comes back in the answer as well.
std::u32string trimmed(const std::u32string& s, Kind k, uint32_t unit = 0, Cell* with = nullptr, uint32_t from = 0) {
  Cell* c = text(s, unit);
  c->data1 = from;
  // Kind plain sets no flag at all, and head_tail sets both end flags. The fourth argument is
  // auto, which stays false here because it has a test of its own.
  string::trim(c, k == head || k == head_tail, k == tail || k == head_tail, false, k == lines, k == all, with);
  c->data1 = 0;
  return cps(*c);
}

TEST_F(StringTrim, EachKind) {
  struct Case {
    const char* name;
    std::u32string s;
    Kind kind;
    std::u32string want;
  };
  // Plain trimming works line by line yet keeps the line feeds: " a \n  b \n " loses the spaces
  // round each break and becomes "a\nb\n". With /tail the final LF goes too.
  const Case cases[] = {
      {"both ends", U"  a  b  ", plain, U"a  b"},
      {"/head", U"  a  b  ", head, U"a  b  "},
      {"/tail", U"  a  b  ", tail, U"  a  b"},
      {"/head/tail", U"  a \n b  ", head_tail, U"a \n b"},
      {"spaces around line breaks", U" a \n  b \n ", plain, U"a\nb\n"},
      {"tab and LF at the end", U"a\t\n", plain, U"a\n"},
      {"/tail drops the LF", U"a\t\n", tail, U"a"},
      {"no LF at the end", U"a \n b  ", plain, U"a\nb"},
      {"CR stays inside", U"a \r\n b", plain, U"a \r\nb"},
      {"spaces inside a line stay", U"x  y\n z", plain, U"x  y\nz"},
      {"/lines", U" a \n\n b ", lines, U"a b"},
      {"/lines joins runs", U"\ta\t\tb\r\nc\n", lines, U"a b c"},
      {"/all", U" a b\tc\n", all, U"abc"},
      {"/all keeps other white space", U"a\u00A0b\u000B", all, U"a\u00A0b\u000B"},
      {"white space only", U" \t\n\r ", plain, U""},
      {"white space only, /lines", U" \t\n ", lines, U""},
      {"NUL is not white space", std::u32string{U' ', U'\0', U' '}, plain, std::u32string(1, U'\0')},
      {"Unicode spaces", U"\u3000\u2003a\u00A0\u0085", plain, U"a"},
      {"Unicode spaces inside lines", U"a\u2009\nb", plain, U"a\nb"},
      {"control characters are white space", U"\x01\x1F" U"a\x02", plain, U"a"},
      {"empty", U"", plain, U""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trimmed(c.s, c.kind), c.want);
    // The row runs again with unit 4 passed to text, and the code points must come out the same.
    EXPECT_EQ(trimmed(c.s, c.kind, 4), c.want);
  }
}

TEST_F(StringTrim, RemovalSets) {
  Cell dash = char_value('-');
  EXPECT_EQ(trimmed(U"a-b-c", plain, 0, &dash), U"abc");
  EXPECT_EQ(trimmed(U"aAa", plain, 0, text(U"a")), U"A");  // exact comparison
  EXPECT_EQ(trimmed(U"abc", plain, 0, text(U"")), U"abc");
  // The set takes b, d, f, g and h out, which leaves "ace"; its z matches nothing.
  EXPECT_EQ(trimmed(U"abcdefgh", plain, 0, text(U"hgfbdz")), U"ace");  // more than four code points
  // An integer in the removal set stands for a code point, here U+0100.
  Cell code = integer_value(0x100);
  EXPECT_EQ(trimmed(U"x\u0100y", plain, 0, &code), U"xy");
  // Each byte of a binary counts as one code point to remove, so a and b go and "cabbage" leaves
  // "cge".
  Cell* bytes = stack::push(detail::binary_value(reinterpret_cast<const uint8_t*>("ab"), 2));
  EXPECT_EQ(trimmed(U"cabbage", plain, 0, bytes), U"cge");
  Cell* set = text(U"xyz");
  // With the index at 1 the set is just "yz", so the x of "xyzzy" survives.
  set->data1 = 1;
  EXPECT_EQ(trimmed(U"xyzzy", plain, 0, set), U"x");  // the set is read from its head
  // The removal set may be the trimmed string itself.
  Cell* self = text(U"abc");
  string::trim(self, false, false, false, false, false, self);
  EXPECT_EQ(cps(*self), U"");
}

TEST_F(StringTrim, TextBeforeTheHeadIsKept) {
  EXPECT_EQ(trimmed(U"  x  y  ", plain, 0, nullptr, 2), U"  x  y");
  EXPECT_EQ(trimmed(U" a  b ", lines, 0, nullptr, 1), U" a b");
  // The first two characters, " a", lie before the index and stay; the rest, "  b ", shrinks to
  // "b".
  EXPECT_EQ(trimmed(U" a  b ", all, 0, nullptr, 2), U" ab");
  Cell* s = text(U"ab  ");
  s->data1 = 9;  // past the tail: nothing to trim
  string::trim(s, false, false, false, false, false, nullptr);
  s->data1 = 0;
  EXPECT_EQ(cps(*s), U"ab  ");
}

TEST_F(StringTrim, AutoIsNotDone) {
  Cell* s = text(U" a ");
  EXPECT_RAISES("internal", "not-done", [&] { string::trim(s, false, false, true, false, false, nullptr); });
  // The error must come before any change to the text.
  EXPECT_EQ(cps(*s), U" a ");
}

}  // namespace
}  // namespace kiv
