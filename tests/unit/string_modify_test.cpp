// append, insert, change and swap of text series.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "datatypes/series/string_internal.h"
#include "string_support.h"

namespace kiv {
namespace {

using namespace kiv::testing;
namespace detail = kiv::string::detail;

// Checks how append, insert, change and swap rewrite the text of a series and where they leave its
// head. The table tests hand their rows to run(), which builds the series, sets its head, makes
// the value, calls the action, and then compares the new head and the full text. The other tests
// call the actions directly for cases a table row can't show: a value sharing the series' buffer,
// unit widening, growth, overflow and swapping. SetUp has to register the test datatype because
// several values are cells whose text comes from its form function.
class StringModify : public ::testing::Test {
 protected:
  void SetUp() override {
    string_setup();
    register_test_type();
  }
};

enum Action { append_, insert_, change_ };

struct Case {
  const char* name;
  Action action;
  std::u32string series;
  uint32_t head;
  // A factory and not a ready cell: run() calls it after it has pushed the series, so the value is
  // made second and lies above the series on the value stack.
  std::function<Cell*()> value;
  // -1 stands for no /part: those rows write the whole value.
  int32_t part = -1;
  bool only = false;
  int32_t dup = 1;
  std::u32string want;
  // Expected head index. Insert and change leave it just past the text they wrote; append puts it
  // at 0, except that appending an empty string leaves it where it was.
  uint32_t head_after;
};

// Runs one row at a time, with the row's name in the trace so that a failure can be told apart.
// series_unit 0 lets text() pick the narrowest unit that holds the series.
void run(const std::vector<Case>& cases, uint32_t series_unit = 0) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Cell* s = text(c.series, series_unit);
    s->data1 = c.head;
    Cell* v = c.value();
    Cell* r = c.action == append_   ? string::append(s, v, {.part = c.part, .only = c.only, .dup = c.dup}, true)
              : c.action == insert_ ? string::insert(s, v, {.part = c.part, .only = c.only, .dup = c.dup})
                                    : string::change(s, v, {.part = c.part, .only = c.only, .dup = c.dup});
    // The actions answer the series cell they were given, not a new one.
    EXPECT_EQ(r, s);
    EXPECT_EQ(s->data1, c.head_after);
    // cps() reads from the head on, so the head goes back to 0 to compare the full text. The new
    // head must be checked before this, or its value would be lost.
    s->data1 = 0;
    EXPECT_EQ(cps(*s), c.want);
  }
}

// The text is captured by value because the argument is gone by the time run() calls the factory.
// A type other than string can change what is written: "b" as a tag goes in as "<b>".
std::function<Cell*()> str(std::u32string t, uint32_t type = TYPE_STRING) {
  return [t, type] { return text(t, 0, type); };
}
std::function<Cell*()> chr(char32_t c) {
  return [c] { return stack::push(char_value(c)); };
}
// Gives a value that is no string, so the actions have to obtain its characters through the
// datatype's form function.
std::function<Cell*()> formed(uint32_t index) {
  return [index] { return stack::push(formed_value(index)); };
}
std::function<Cell*()> block(std::vector<uint32_t> formed_items) {
  return [formed_items] {
    Cell* b = block_of({});
    // The buffer is looked up again for each cell, since adding a tail cell can make it grow and
    // move.
    for (uint32_t i : formed_items) *memory::alloc_tail_cell(memory::buffer_of(node_from(b->data2))) = formed_value(i);
    return b;
  };
}

// formed_value texts: 0 "a", 1 "1", 2 "b", 3 "abc", 4 "def", 5 "", 6 "hello", 7 "12345".
TEST_F(StringModify, Append) {
  // /part has two meanings for a block. On {"a", "b", "abc"}, /part 2 takes two elements and gives
  // "xab"; with /only, /part 4 on {"abc", "def"} takes four characters and gives "xabcd". For a
  // tag the brackets count too, so three characters of "<bold>" are "<bo".
  run({
      {"strings", append_, U"ab", 0, str(U"cd"), -1, false, 1, U"abcd", 0},
      {"answers at its head", append_, U"ab", 1, str(U"cd"), -1, false, 1, U"abcd", 0},
      {"an empty string changes nothing", append_, U"ab", 1, str(U""), -1, false, 1, U"ab", 1},
      {"a char", append_, U"x", 0, chr(U'y'), -1, false, 1, U"xy", 0},
      {"a block's elements", append_, U"x", 0, block({0, 2, 3}), -1, false, 1, U"xababc", 0},
      {"/part counts elements", append_, U"x", 0, block({0, 2, 3}), 2, false, 1, U"xab", 0},
      {"/part/only counts characters", append_, U"x", 0, block({3, 4}), 4, true, 1, U"xabcd", 0},
      {"a tag", append_, U"x", 0, str(U"b", TYPE_TAG), -1, false, 1, U"x<b>", 0},
      {"a tag with /part", append_, U"x", 0, str(U"bold", TYPE_TAG), 3, false, 1, U"x<bo", 0},
      {"a tag with /part 1", append_, U"x", 0, str(U"bold", TYPE_TAG), 1, false, 1, U"x<", 0},
      {"/dup", append_, U"x", 0, str(U"ab"), -1, false, 3, U"xababab", 0},
      {"/dup of a char", append_, U"", 0, chr(U'\u00E9'), -1, false, 4, U"\u00E9\u00E9\u00E9\u00E9", 0},
      {"/dup of formed text", append_, U"x", 0, formed(6), -1, false, 2, U"xhellohello", 0},
      {"/part of formed text", append_, U"x", 0, formed(7), 2, false, 1, U"x12", 0},
      {"a file's text", append_, U"x", 0, str(U"/a", TYPE_FILE), -1, false, 1, U"x/a", 0},
      {"a four-byte char", append_, U"ab", 0, chr(U'\U0001F600'), -1, false, 1, U"ab\U0001F600", 0},
  });
}

TEST_F(StringModify, Insert) {
  // Unlike append, insert counts characters in a block even without /only: four of "abc" and "def"
  // give "abcd". The head moves by what was written: "abc" twice from index 1 ends at 1 + 6 = 7.
  run({
      {"at the head", insert_, U"cd", 0, str(U"ab"), -1, false, 1, U"abcd", 2},
      {"in the middle", insert_, U"ad", 1, str(U"bc"), -1, false, 1, U"abcd", 3},
      {"at the tail", insert_, U"ab", 2, str(U"cd"), -1, false, 1, U"abcd", 4},
      {"a char with /dup", insert_, U"x", 0, chr(U'-'), -1, false, 2, U"--x", 2},
      {"/part of a string", insert_, U"x", 0, str(U"abc"), 2, false, 1, U"abx", 2},
      {"/part counts characters of a block", insert_, U"x", 0, block({3, 4}), 4, false, 1, U"abcdx", 4},
      {"a block", insert_, U"xy", 1, block({0, 1, 2}), -1, false, 1, U"xa1by", 4},
      {"formed text with /dup", insert_, U"ab", 1, formed(3), -1, false, 2, U"aabcabcb", 7},
      {"a tag", insert_, U"x", 0, str(U"b", TYPE_TAG), -1, false, 1, U"<b>x", 3},
      {"a tag with /part", insert_, U"x", 0, str(U"bold", TYPE_TAG), 3, false, 1, U"<box", 3},
      {"a wide char into narrow text", insert_, U"abc", 1, chr(U'\U00010000'), -1, false, 1, U"a\U00010000bc", 2},
      {"an empty string", insert_, U"ab", 1, str(U""), -1, false, 1, U"ab", 1},
  });
}

TEST_F(StringModify, Change) {
  // Here /part counts the characters removed from the series, not those taken from the value.
  // Without it, as many are removed as are written: "abc" at index 1 of "abcdef" replaces "bcd"
  // and gives "aabcef". With /part 1, "hello" replaces only "b". A count past the tail is cut
  // there, so /part 10 at index 2 of "abcd" removes "cd".
  run({
      {"as many as it writes", change_, U"abcd", 0, str(U"XY"), -1, false, 1, U"XYcd", 2},
      {"/part 1", change_, U"abcd", 0, str(U"XY"), 1, false, 1, U"XYbcd", 2},
      {"/part 3", change_, U"abcd", 0, str(U"X"), 3, false, 1, U"Xd", 1},
      {"/part beyond the end", change_, U"abcd", 2, str(U"X"), 10, false, 1, U"abX", 3},
      {"at the tail appends", change_, U"ab", 2, str(U"c"), -1, false, 1, U"abc", 3},
      {"longer than the rest", change_, U"abcd", 3, str(U"XYZ"), -1, false, 1, U"abcXYZ", 6},
      {"a char", change_, U"abc", 1, chr(U'Z'), -1, false, 1, U"aZc", 2},
      {"/dup", change_, U"abcdef", 1, str(U"XY"), -1, false, 2, U"aXYXYf", 5},
      {"formed text", change_, U"abcdef", 1, formed(3), -1, false, 1, U"aabcef", 4},
      {"formed text with /part", change_, U"abcdef", 1, formed(6), 1, false, 1, U"ahellocdef", 6},
      {"a block's elements", change_, U"abcdef", 0, block({0, 1}), -1, false, 1, U"a1cdef", 2},
      {"a wide char", change_, U"abc", 0, chr(U'\u0100'), -1, false, 1, U"\u0100bc", 1},
  });
}

TEST_F(StringModify, ValueFromTheSameBuffer) {
  Cell* s = text(U"abcd");
  // Copying the cell copies its reference to the buffer, so both cells share one text and differ
  // only in their heads.
  Cell* view = stack::push(*s);
  view->data1 = 2;
  s->data1 = 1;
  string::change(s, view, {.part = 2});  // "cd" read as it was before the change
  s->data1 = 0;
  EXPECT_EQ(cps(*s), U"acdd");
  Cell* t = text(U"abcd");
  Cell* tail_view = stack::push(*t);
  tail_view->data1 = 2;
  t->data1 = 1;
  // The inserted text shifts the "cd" that the view refers to, so the source has to be taken
  // before the move: "a", then "cd" twice, then the old rest "bcd".
  string::insert(t, tail_view, {.dup = 2});
  t->data1 = 0;
  EXPECT_EQ(cps(*t), U"acdcdbcd");
  Cell* u = text(U"ab");
  // Series and value are one and the same cell. The source is the two characters present before
  // the call, not the text as it grows, so "ab" gains "ab" twice.
  string::append(u, u, {.dup = 2}, true);
  EXPECT_EQ(cps(*u), U"ababab");
}

// The unit depends on the kind of value as well as on its code points. U+00E9 fits in one byte and
// stays so when it comes from a one-byte string, but as a char it widens the series to two. A
// series is not narrowed for a narrower value.
TEST_F(StringModify, UnitsOfTheResult) {
  struct UnitCase {
    const char* name;
    uint32_t series_unit;
    std::function<Cell*()> value;
    Action action;
    uint32_t want;
  };
  const UnitCase cases[] = {
      {"append of the char e acute widens", 1, chr(U'\u00E9'), append_, 2},
      {"append of a one-byte string with e acute keeps one byte", 1, str(U"\u00E9"), append_, 1},
      {"insert of a four-byte char converts straight to four", 1, chr(U'\U00010000'), insert_, 4},
      {"change with a two-byte string", 1, str(U"\u0100"), change_, 2},
      {"a two-byte series stays", 2, str(U"x"), insert_, 2},
  };
  for (const UnitCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The unit is given explicitly because "xyz" would otherwise be made with one byte, and the
    // two-byte row would not test anything.
    Cell* s = text(U"xyz", c.series_unit);
    s->data1 = 1;
    Cell* v = c.value();
    if (c.action == append_) string::append(s, v, {}, true);
    if (c.action == insert_) string::insert(s, v, {});
    if (c.action == change_) string::change(s, v, {});
    EXPECT_EQ(unit_of(*s), c.want);
  }
}

TEST_F(StringModify, GrowthOfLargeTexts) {
  // Many insertions in the middle and a large /dup: the buffer moves and grows while text is written.
  Cell* s = text(U"<>");
  s->data1 = 1;
  // Each round inserts four characters three times, so 200 rounds add 2400. U+0100 also forces the
  // series from one byte to two in the first round.
  for (int i = 0; i < 200; ++i) {
    Cell* v = text(U"abc\u0100");
    string::insert(s, v, {.dup = 3});
    stack::pop(1);
  }
  // The head moved past each insertion and the next one went in there, so only ">" is left after
  // it.
  EXPECT_EQ(string::length(*s), 1u);
  s->data1 = 0;
  EXPECT_EQ(string::length(*s), 2u + 200 * 12);
  EXPECT_EQ(string::char_at(*s, 0), static_cast<uint32_t>('<'));
  EXPECT_EQ(string::char_at(*s, 2 + 200 * 12 - 1), static_cast<uint32_t>('>'));
  Cell* big = text(U"x");
  string::append(big, text(std::u32string(1000, U'q')), {.dup = 100}, true);
  EXPECT_EQ(string::length(*big), 100001u);
  Cell* formed_big = text(U"ab");
  formed_big->data1 = 1;
  // This cell holds an index into the test texts and no buffer, so it can live outside the value
  // stack.
  Cell hello = formed_value(6);
  string::change(formed_big, &hello, {.dup = 5000});
  // "hello" 5000 times is 25000 characters, written from index 1. They replace the single "b"
  // after the head, so the head ends at the tail.
  EXPECT_EQ(formed_big->data1, 1u + 25000);
  formed_big->data1 = 0;
  EXPECT_EQ(string::length(*formed_big), 1u + 25000);
}

TEST_F(StringModify, GrowthOverflowRaisesNoMemory) {
  Cell* s = text(U"ab");
  Cell* v = text(U"xyz");
  // Three characters times 0x7FFFFFFF is 6442450941, more than 32 bits hold. The size has to be
  // refused before anything is moved or written, which the last check confirms.
  EXPECT_RAISES("internal", "no-memory", [&] { string::insert(s, v, {.dup = 0x7FFFFFFF}); });
  EXPECT_RAISES("internal", "no-memory", [&] { string::append(s, v, {.dup = 0x7FFFFFFF}, true); });
  EXPECT_EQ(cps(*s), U"ab");
}

// Swap exchanges the single characters at the two heads and leaves the rest alone: "ab" and "cd"
// become "cb" and "ad".
TEST_F(StringModify, Swap) {
  Cell* a = text(U"ab");
  Cell* b = text(U"cd");
  EXPECT_EQ(string::swap(a, b), a);
  EXPECT_EQ(cps(*a), U"cb");
  EXPECT_EQ(cps(*b), U"ad");
  Cell* wide = text(U"\U0001F600");
  string::swap(a, wide);
  // The incoming emoji needs four bytes, so the whole of a is widened, including the "b" that
  // stays.
  EXPECT_EQ(unit_of(*a), 4u);
  EXPECT_EQ(cps(*a), U"\U0001F600b");
  Cell* at_tail = text(U"xy");
  // With the head at the tail there is no character to exchange, so swap changes nothing.
  at_tail->data1 = 2;
  string::swap(at_tail, b);
  at_tail->data1 = 0;
  EXPECT_EQ(cps(*at_tail), U"xy");
  Cell* bytes = stack::push(detail::binary_value(reinterpret_cast<const uint8_t*>("\x41"), 1));
  Cell* e = text(U"\u00E9");
  string::swap(e, bytes);
  EXPECT_EQ(cps(*e), U"A");
  // The binary is read as a raw byte: it received the code point 0xE9 itself, not the two bytes of
  // its UTF-8 form.
  EXPECT_EQ(memory::buffer_of(node_from(bytes->data2))->head()[0], 0xE9);
  Cell* emoji = text(U"\U0001F600");
  // A binary holds one byte per element, so U+1F600 can't go into it. The error comes before
  // either side is written.
  EXPECT_RAISES("script", "invalid-arg", [&] { string::swap(bytes, emoji); });
  EXPECT_EQ(cps(*emoji), U"\U0001F600");
  Cell n = integer_value(1);
  EXPECT_RAISES("script", "invalid-arg", [&] { string::swap(a, &n); });
}

}  // namespace
}  // namespace kiv
