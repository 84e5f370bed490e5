// make, to, form, mold, comparison and path access of string!.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/datatype.h"
#include "datatypes/series/string_internal.h"
#include "eval/error.h"
#include "string_support.h"

namespace kiv {
namespace {

using namespace kiv::testing;
namespace detail = kiv::string::detail;

// Checks how a string is turned into text and back: mold with its delimiters and escapes, form,
// make and to, comparison and matching, access by path, and decoding from UTF-8. Most tests are
// tables of inputs and wanted results, and the output of mold and form is read through two small
// helpers that write into a new string. Sources start past their first character in several tests,
// since conversions must begin at the head. The registered test datatype supplies values whose
// text can be had only through their form function.
class StringText : public ::testing::Test {
 protected:
  void SetUp() override {
    string_setup();
    register_test_type();
  }
};

// Molds value into a new string and answers its text. The limit that remains after writing goes to
// left when the caller asks for it; it drops below zero once the output exceeds the limit.
std::u32string molded(Cell* value, bool all = false, Cell* part = nullptr, int32_t limit = 0, int32_t* left = nullptr) {
  Cell* out = stack::push(string::make(16));
  int32_t l = string::mold(value, out, false, all, false, part, limit, 0);
  if (left) *left = l;
  return cps(*out);
}

// The same for form, which adds neither delimiters nor escapes.
std::u32string formed(Cell* value, Cell* part = nullptr, int32_t limit = 0, int32_t* left = nullptr) {
  Cell* out = stack::push(string::make(16));
  int32_t l = string::form(value, out, part, limit);
  if (left) *left = l;
  return cps(*out);
}

TEST_F(StringText, EscapeWriterCoversEveryEscapedCharacter) {
  struct Case {
    char32_t cp;
    bool all;
    // Null for the control characters added by the loop, whose wanted text is computed from the
    // code point.
    const char32_t* want;
  };
  // Without the all flag only control characters, the quote, the caret, and 0x7F to 0x9F are
  // escaped, so 0xE9 is written as it is. With it, whatever lies beyond ASCII takes the
  // hexadecimal form, as in "^(E9)".
  std::vector<Case> cases = {
      {0, false, U"^@"},      {9, false, U"^-"},      {10, false, U"^/"},     {13, false, U"^M"},
      {27, false, U"^["},     {28, false, U"^\\"},    {29, false, U"^]"},     {30, false, U"^(1E)"},
      {31, false, U"^_"},     {'"', false, U"^\""},   {'^', false, U"^^"},    {0x7F, false, U"^~"},
      {0x80, false, U"^(80)"}, {0x85, false, U"^(85)"}, {0x9F, false, U"^(9F)"}, {0xA0, false, U"\u00A0"},
      {0xE9, false, U"\u00E9"}, {0xE9, true, U"^(E9)"}, {0x100, true, U"^(100)"}, {0x1F600, true, U"^(1F600)"},
      {'a', true, U"a"},      {'{', false, U"{"},     {'}', false, U"}"},     {0x5F, false, U"_"},
  };
  // 9 and 10 are left out because they have escapes of their own, "^-" and "^/". The others up to
  // 26 become a caret and a letter.
  for (char32_t c = 1; c <= 26; ++c)
    if (c != 9 && c != 10) cases.push_back({c, false, nullptr});
  for (const Case& c : cases) {
    // Room for four characters only, so a long escape such as "^(1F600)" also has to make the
    // string grow.
    Cell* out = stack::push(string::make(4));
    string::append_escaped_char(out, c.cp, true, c.all);
    // Adding 0x40 leads from the control code to its letter: 1 gives "^A" and 26 gives "^Z".
    std::u32string want = c.want ? c.want : std::u32string{U'^', char32_t(0x40 + c.cp)};
    EXPECT_EQ(cps(*out), want) << "code point " << static_cast<uint32_t>(c.cp);
  }
}

TEST_F(StringText, MoldChoosesItsDelimiters) {
  struct Case {
    const char* name;
    std::u32string s;
    std::u32string want;
  };
  // Quotes are the default; a double quote in the text, a third LF or a fiftieth character
  // switches to braces. Inside braces a "{" that is never closed gets a caret, and so does each
  // brace after it: "{{}" becomes "^{^{^}". Pairs closed before that point stay plain, so in "{}{"
  // only the last brace is escaped.
  const Case cases[] = {
      {"plain", U"abc", U"\"abc\""},
      {"empty", U"", U"\"\""},
      {"one LF stays in quotes", U"a\nb", U"\"a^/b\""},
      {"two LFs stay in quotes", U"\n\n", U"\"^/^/\""},
      {"three LFs take braces", U"\n\n\n", U"{^/^/^/}"},
      {"a double quote takes braces", U"say \"hi\"", U"{say \"hi\"}"},
      {"49 characters stay in quotes", std::u32string(49, U'x'), U"\"" + std::u32string(49, U'x') + U"\""},
      {"50 characters take braces", std::u32string(50, U'x'), U"{" + std::u32string(50, U'x') + U"}"},
      {"balanced braces stay plain", U"a{b}c\"", U"{a{b}c\"}"},
      {"an open brace alone is escaped", U"a{b\"", U"{a^{b\"}"},
      {"a close brace alone is escaped", U"a}b\"", U"{a^}b\"}"},
      {"braces in quotes are plain", U"{", U"\"{\""},
      {"unbalanced: every later brace escaped", U"{{}\"", U"{^{^{^}\"}"},
      {"balanced after an escaped one", U"{}{\"", U"{{}^{\"}"},
      {"a caret in braces", U"^\"", U"{^^\"}"},
      {"tab and LF escape inside braces", U"\t\"\n", U"{^-\"^/}"},
      {"escapes in quotes", U"\u0085\u001E\u007F", U"\"^(85)^(1E)^~\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(molded(text(c.s)), c.want);
  }
}

TEST_F(StringText, MoldOfManyBraces) {
  // Deep nesting: every brace closed, so all stay plain; one "{" too many at the start escapes them all.
  std::u32string nested = std::u32string(50000, U'{') + std::u32string(50000, U'}');
  // 100000 characters are far beyond the limit for quotes, so the text takes braces as delimiters,
  // and the matched pairs inside need no carets.
  EXPECT_EQ(molded(text(nested)), U"{" + nested + U"}");
  std::u32string open = U"{" + nested;
  // The first "{" is never closed: from it on every "{" is escaped, and the "}" then close nothing.
  std::u32string got = molded(text(open));
  // The opening delimiter and four escaped braces, 1 + 4 * 2 = 9 characters.
  EXPECT_EQ(got.substr(0, 9), U"{^{^{^{^{");
  // Two delimiters plus 50001 opening and 50000 closing braces, each doubled by its caret: 200004
  // characters.
  EXPECT_EQ(got.size(), 1 + 2 * 50001 + 2 * 50000 + 1u);
}

TEST_F(StringText, MoldFromTheHeadWithLimits) {
  Cell* s = text(U"abcdef");
  s->data1 = 2;
  int32_t left = 0;
  EXPECT_EQ(molded(s, false, nullptr, 100, &left), U"\"cdef\"");
  // The four characters from the head on and the two quotes are taken off the limit, leaving 94.
  EXPECT_EQ(left, 100 - 4 - 2);
  Cell part = integer_value(3);
  EXPECT_EQ(molded(s, false, &part, 3, &left), U"\"cde\"");
  // Only the three characters within /part count here, then the two quotes: 3 - 3 - 2.
  EXPECT_EQ(left, -2);
  // A limit that is already used up stops the text but not the delimiters, so the output remains a
  // valid empty string.
  EXPECT_EQ(molded(s, false, &part, -1), U"\"\"");
  EXPECT_EQ(molded(text(U"\u00E9"), true), U"\"^(E9)\"");
  EXPECT_EQ(molded(text(U"\u00E9"), false), U"\"\u00E9\"");
}

TEST_F(StringText, FormWritesTheTextFromTheHead) {
  Cell* s = text(U"h\u00E9llo", 1);
  s->data1 = 1;
  int32_t left = 0;
  Cell* out = stack::push(string::make(16));
  // Called directly and not through formed(), because the unit of the output string is checked as
  // well.
  left = string::form(s, out, nullptr, 10);
  EXPECT_EQ(cps(*out), U"\u00E9llo");
  EXPECT_EQ(unit_of(*out), 1u);  // the keep flag: the one-byte text is copied as it is
  EXPECT_EQ(left, 6);
  Cell part = integer_value(2);
  EXPECT_EQ(formed(s, &part, 2, &left), U"\u00E9l");
  // Form takes off the full length from the head, not the part it wrote: two characters are
  // written, yet 2 - 4 leaves -2. Mold counts differently.
  EXPECT_EQ(left, -2);
  EXPECT_EQ(formed(s, &part, 0, &left), U"");
}

TEST_F(StringText, Comparison) {
  struct Case {
    const char32_t* a;
    const char32_t* b;
    int32_t op;
    int32_t want;
  };
  // Ordering operations answer -1, 0 or 1, while the equality ones answer 0 for equal and 1 for
  // different, so "ab" against "abc" gives 1 for op_equal but -1 for op_lesser. op_sort folds case
  // and puts "a" before "B"; op_case_sort compares the code points 0x61 and 0x42 and puts it
  // after. op_same asks for one shared buffer, so equal texts in two buffers give -1.
  const Case cases[] = {
      {U"abc", U"ABC", string::op_equal, 0},
      {U"abc", U"ABC", string::op_strict_equal, 1},
      {U"abc", U"abd", string::op_lesser, -1},
      {U"abd", U"abc", string::op_greater, 1},
      {U"ab", U"abc", string::op_lesser, -1},
      {U"abc", U"ab", string::op_sort, 1},
      {U"ab", U"abc", string::op_equal, 1},
      {U"", U"", string::op_lesser, 0},
      {U"", U"a", string::op_lesser, -1},
      {U"a", U"", string::op_lesser, 1},
      {U"a", U"B", string::op_sort, -1},
      {U"a", U"B", string::op_case_sort, 1},
      {U"\u00E9t\u00E9", U"\u00C9T\u00C9", string::op_equal, 0},
      {U"\u00E9", U"\u00C9", string::op_strict_equal, 1},
      {U"\U00010428", U"\U00010400", string::op_find, 0},
      {U"abc", U"abc", string::op_same, -1},
  };
  for (const Case& c : cases) {
    Cell* a = text(c.a, 0);
    std::u32string bs = c.b;
    // Starting from two bytes makes b wider than a one-byte a, so those rows compare across
    // different units.
    uint32_t wide = 2;  // a wider layout on one side
    for (char32_t ch : bs) wide = std::max(wide, string::latin1_unit(ch));
    Cell* b = text(bs, wide);
    EXPECT_EQ(string::compare(a, b, c.op), c.want) << string::to_utf8(*a) << " vs " << string::to_utf8(*b) << " op " << c.op;
  }
  Cell* s = text(U"abc");
  // A copied cell refers to the same buffer from the same head, which is what op_same requires.
  Cell* same = stack::push(*s);
  EXPECT_EQ(string::compare(s, same, string::op_same), 0);
  EXPECT_EQ(string::compare(s, same, string::op_strict_equal), 0);
}

TEST_F(StringText, OtherTextKindsCompareOnlyForEquality) {
  Cell* s = text(U"abc");
  Cell* f = text(U"ABC", 0, TYPE_FILE);
  EXPECT_EQ(string::compare(s, f, string::op_equal), 0);
  // The answer is a comparison result and not a truth value: 0 says the texts are equal, even when
  // asked for "not equal".
  EXPECT_EQ(string::compare(s, f, string::op_not_equal), 0);
  // -2 says that the two values can't be compared by this operation. A string and a file can be
  // tested for equality but have no order, and strict equality fails on the differing types.
  EXPECT_EQ(string::compare(s, f, string::op_lesser), -2);
  EXPECT_EQ(string::compare(s, f, string::op_strict_equal), -2);
  Cell n = integer_value(1);
  EXPECT_EQ(string::compare(s, &n, string::op_equal), -2);
}

TEST_F(StringText, MatchModeAndParseMatching) {
  Cell* input = text(U"Hello world");
  struct Case {
    const char32_t* pattern;
    int32_t op;
    int32_t want;
  };
  // In match mode the pattern only has to fit at the input's head: "hel" matches "Hello world"
  // unless case counts. A pattern longer than the input gives 1, and one that occurs only further
  // on gives -1. An empty pattern matches for op_equal but not for op_find.
  const Case cases[] = {{U"hel", string::op_equal, 0},
                        {U"hel", string::op_strict_equal, -1},
                        {U"Hello world!", string::op_equal, 1},
                        {U"", string::op_equal, 0},
                        {U"", string::op_find, 1},
                        {U"world", string::op_equal, -1}};
  for (const Case& c : cases)
    EXPECT_EQ(string::compare_text(input, text(c.pattern), c.op, true), c.want) << string::to_utf8(*text(c.pattern));
  Cell h = char_value('h');
  // A char is matched against the single character at the head, under the same case rule as a
  // string.
  EXPECT_TRUE(string::compare_any_string(input, &h, string::op_equal));
  EXPECT_FALSE(string::compare_any_string(input, &h, string::op_strict_equal));
  EXPECT_TRUE(string::compare_any_string(input, text(U"HELLO", 0, TYPE_FILE), string::op_equal));
  Cell n = integer_value(1);
  EXPECT_FALSE(string::compare_any_string(input, &n, string::op_equal));
  Cell* tagged = text(U"<b>x");
  // The tag cell holds its text without brackets, while the input must have them, so "<b>" is
  // compared as a bracket, "b" and a bracket.
  Cell* tag = text(U"B", 0, TYPE_TAG);
  EXPECT_TRUE(string::tag_delimited_q(tagged, tag));
  EXPECT_TRUE(string::compare_any_string(tagged, tag, string::op_equal));
  EXPECT_FALSE(string::compare_any_string(tagged, tag, string::op_strict_equal));
  // Matching a tag has to look past the opening bracket, yet it must leave the input's head where
  // it was.
  EXPECT_EQ(tagged->data1, 0u);
  // The closing bracket is missing, so this is no complete tag although the name fits.
  EXPECT_FALSE(string::tag_delimited_q(text(U"<b"), tag));
}

TEST_F(StringText, MakeBySize) {
  Cell result{};
  Cell zero = integer_value(0);
  string::make(&result, &zero, TYPE_STRING);
  EXPECT_EQ(type_of(result), TYPE_STRING);
  EXPECT_EQ(string::length(result), 0u);
  // A float is accepted as a size and loses its fraction: 20.7 asks for room for 20.
  Cell size = detail::float_cell(20.7);
  string::make(&result, &size, TYPE_FILE);
  EXPECT_EQ(type_of(result), TYPE_FILE);
  // Not an exact comparison, since the allocation may provide more room than was asked for.
  EXPECT_GE(string::buffer(result)->size, 20u);
  Cell negative = integer_value(-1);
  EXPECT_RAISES("script", "out-of-range", [&] { string::make(&result, &negative, TYPE_STRING); });
  // 1e12 doesn't fit in 32 bits, so it must be refused before it is converted to an integer size.
  Cell huge = detail::float_cell(1e12);
  EXPECT_RAISES("script", "out-of-range", [&] { string::make(&result, &huge, TYPE_STRING); });
  Cell money{TYPE_MONEY, 0, 0, 0};
  EXPECT_RAISES("script", "bad-make-arg", [&] { string::make(&result, &money, TYPE_BINARY); });
}

TEST_F(StringText, ToFromEachKindOfValue) {
  // Kept on the value stack, where a collection during the later conversions finds it and keeps
  // its text.
  Cell* result = stack::push(none_value());
  Cell* source = text(U"xyz\u0100");
  source->data1 = 1;
  string::to(result, source, TYPE_FILE);
  EXPECT_EQ(type_of(*result), TYPE_FILE);
  EXPECT_EQ(cps(*result), U"yz\u0100");
  // The result has a buffer of its own, so changing it later can't change the source.
  EXPECT_NE(result->data2, source->data2);

  // A block's elements are formed and joined with nothing between them: "a", "1" and "b" give
  // "a1b".
  Cell* block = block_of({formed_value(0), formed_value(1), *text(U"b")});
  string::to(result, block, TYPE_STRING);
  EXPECT_EQ(cps(*result), U"a1b");

  // A binary is decoded as UTF-8, so these three bytes become two characters.
  Cell* bytes = stack::push(detail::binary_value(reinterpret_cast<const uint8_t*>("h\xC3\xA9"), 3));
  string::to(result, bytes, TYPE_STRING);
  EXPECT_EQ(cps(*result), U"h\u00E9");
  // 0xFF can't occur in UTF-8 at any position, so the conversion raises an error and doesn't let
  // the byte through.
  Cell* bad = stack::push(detail::binary_value(reinterpret_cast<const uint8_t*>("a\xFF"), 2));
  EXPECT_RAISES("access", "invalid-utf8", [&] { string::to(result, bad, TYPE_STRING); });

  // A value of a kind with no conversion of its own is turned into its formed text.
  Cell other = formed_value(6);
  string::to(result, &other, TYPE_TAG);
  EXPECT_EQ(type_of(*result), TYPE_TAG);
  EXPECT_EQ(cps(*result), U"hello");

  Cell none = none_value();
  Caught c = catch_error([&] { string::to(result, &none, TYPE_URL); });
  EXPECT_EQ(c.id, "bad-to-arg");
}

TEST_F(StringText, PathAccessByValue) {
  Cell* s = text(U"a-b");
  Cell* key = text(U"a-");
  // A string used as key is searched for, and the answer is the character right after the match:
  // "a-" is found at the head of "a-b" and gives "b". The null third argument makes this a read.
  Cell* got = string::eval_path(s, key, nullptr, nullptr, nullptr, nullptr, 0, false, true, false, false);
  EXPECT_EQ(type_of(*got), TYPE_CHAR);
  EXPECT_EQ(got->data2, static_cast<uint32_t>('b'));
  Cell word{TYPE_WORD, 0, 0, 0};
  EXPECT_RAISES("script", "invalid-path", [&] { string::eval_path(s, &word, nullptr, nullptr, nullptr, nullptr, 0, false, true, false, false); });
  Cell x = char_value('x');
  Cell* missing = text(U"zz");
  // With a value as third argument the call is an assignment. The key doesn't occur in the text,
  // so there is no place to write to.
  EXPECT_RAISES("script", "bad-path-set", [&] { string::eval_path(s, missing, &x, nullptr, nullptr, nullptr, 0, false, false, false, false); });
}

TEST_F(StringText, RegisteredRow) {
  const ActionRow& row = datatype::row(TYPE_STRING);
  EXPECT_EQ(row.form, &string::form);
  EXPECT_EQ(row.trim, &string::trim);
  EXPECT_EQ(row.insert, &string::insert_action);
  // An empty slot says that strings have no such action; filling it by mistake would make "add" on
  // strings reach some function.
  EXPECT_EQ(row.add, nullptr);
  EXPECT_STREQ(datatype::name_of(TYPE_STRING).name, "string!");
}

}  // namespace
}  // namespace kiv

namespace kiv {
namespace {

using namespace kiv::testing;

// Leaves out the test datatype, as these cases work on plain bytes only.
class StringFromUtf8 : public ::testing::Test {
 protected:
  void SetUp() override { string_setup(); }
};

// Text read from UTF-8 bytes: the code points, or the invalid-utf8 error naming the bytes of an unfinished
// last character.
TEST_F(StringFromUtf8, DecodesOrNamesTheUnfinishedCharacter) {
  struct Case {
    const char* name;
    std::string bytes;
    std::u32string text;     // when it decodes
    // Also tells the two kinds of rows apart: empty means that the bytes decode without an error.
    std::string unfinished;  // when it raises: the bytes the error shows
  };
  const Case cases[] = {
      {"empty", "", U"", ""},
      {"ASCII", "plain text", U"plain text", ""},
      {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", U"\u00E9\u20AC\U0001F600", ""},
      {"a long text", std::string(3000, 'x') + "\xC3\xA9", std::u32string(3000, U'x') + U"\u00E9", ""},
      {"one byte of two", "ab\xC3", U"", "\xC3"},
      {"two bytes of four", "a\xF0\x9F", U"", "\xF0\x9F"},
      {"three bytes of four", "\xF0\x9F\x98", U"", "\xF0\x9F\x98"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Stays null when decoding raises, which is why the check that nothing was raised must be a
    // fatal one.
    Cell* made = nullptr;
    Caught caught = catch_error([&] {
      made = string::make_from_utf8(reinterpret_cast<const uint8_t*>(c.bytes.data()),
                                    static_cast<uint32_t>(c.bytes.size()));
    });
    if (c.unfinished.empty()) {
      ASSERT_FALSE(caught.raised);
      EXPECT_EQ(cps(*made), c.text);
      continue;
    }
    ASSERT_TRUE(caught.raised);
    EXPECT_EQ(caught.id, "invalid-utf8");
    const Cell* shown = error::field(caught.error, error::field_arg1);
    ASSERT_EQ(type_of(*shown), uint32_t(TYPE_BINARY));
    memory::Buffer* b = series::buffer(*shown);
    // Only the bytes of the broken last character are reported, not the text before it: "ab"
    // followed by 0xC3 shows just 0xC3.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b->head()), b->used()), c.unfinished);
  }
}

}  // namespace
}  // namespace kiv
