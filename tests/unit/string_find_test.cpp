// find and select of text, bytes and vector items.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>

#include "datatypes/scalar/float.h"
#include "datatypes/series/string_internal.h"
#include "string_support.h"

namespace kiv {
namespace {

using namespace kiv::testing;
namespace detail = kiv::string::detail;

class StringFind : public ::testing::Test {
 protected:
  void SetUp() override {
    string_setup();
    register_test_type();
  }
};

// One test case's options for find. An empty part or skip means that the refinement is absent,
// which differs from a value of 0: a part of 0 searches nothing.
struct Refinements {
  std::optional<int32_t> part, skip;
  bool case_ = false, last = false, reverse = false, tail = false, match = false;
};

// The found position's text, or "none".
std::u32string find_text(Cell* series, Cell* value, const Refinements& r = {}) {
  // These cells live on this function's frame, and find gets their addresses only when the option
  // is set. Otherwise it gets a null pointer, and the 0 used as a filler is not passed on.
  Cell part = integer_value(r.part.value_or(0));
  Cell skip = integer_value(r.skip.value_or(0));
  Cell* result = string::find(series, value,
                              {.part = r.part ? &part : nullptr,
                               .case_ = r.case_,
                               .skip = r.skip ? &skip : nullptr,
                               .last = r.last,
                               .reverse = r.reverse,
                               .tail = r.tail,
                               .match = r.match});
  if (type_of(*result) == TYPE_NONE) return U"none";
  // A match is a position in the searched series, so it must have the same type as that series.
  EXPECT_EQ(type_of(*result), type_of(*series));
  return cps(*result);
}

TEST_F(StringFind, TextSearchWithEachRefinement) {
  struct Case {
    const char* name;
    std::u32string s;
    uint32_t head;
    std::u32string pattern;
    Refinements r;
    std::u32string want;
  };
  // Builds a Refinements from a lambda that sets just the fields a case needs, so each table row
  // stays a single expression.
  auto with = [](auto f) {
    Refinements r;
    f(r);
    return r;
  };
  // Expected values are the text from the found position onwards. A reverse search takes matches
  // that end before the head: in abcabc from head 4, the ab at index 3 would cover index 4, so the
  // one at 0 is found. Part limits the window in either direction: from head 6 a part of 2 reaches
  // indexes 4 and 5, which hold b but no a. A match must lie wholly inside the window, so cd fails
  // in the first three characters of abcdef.
  const Case cases[] = {
      {"plain", U"abcABC", 0, U"c", {}, U"cABC"},
      {"case-insensitive by default", U"abcABC", 0, U"C", {}, U"cABC"},
      {"/case", U"abcABC", 0, U"C", with([](Refinements& r) { r.case_ = true; }), U"C"},
      {"/tail", U"abc", 0, U"b", with([](Refinements& r) { r.tail = true; }), U"c"},
      {"/match at the start", U"abc", 0, U"ab", with([](Refinements& r) { r.match = true; }), U"abc"},
      {"/match/tail", U"abc", 0, U"ab", with([](Refinements& r) { r.match = r.tail = true; }), U"c"},
      {"/match elsewhere fails", U"abc", 0, U"b", with([](Refinements& r) { r.match = true; }), U"none"},
      {"/last", U"abcabc", 0, U"b", with([](Refinements& r) { r.last = true; }), U"bc"},
      {"/last pattern", U"abcabc", 0, U"ab", with([](Refinements& r) { r.last = true; }), U"abc"},
      {"/last/tail", U"abcabc", 0, U"ab", with([](Refinements& r) { r.last = r.tail = true; }), U"c"},
      {"/reverse from the last character", U"abcabc", 5, U"b", with([](Refinements& r) { r.reverse = true; }), U"bc"},
      {"/reverse pattern ends before the head", U"abcabc", 4, U"ab", with([](Refinements& r) { r.reverse = true; }), U"abcabc"},
      {"/reverse at the head", U"abc", 0, U"a", with([](Refinements& r) { r.reverse = true; }), U"none"},
      {"/reverse/match", U"abc", 2, U"b", with([](Refinements& r) { r.reverse = r.match = true; }), U"none"},
      {"/skip 2", U"aXbXcX", 0, U"b", with([](Refinements& r) { r.skip = 2; }), U"bXcX"},
      {"/skip 2 misses odd places", U"aXbXcX", 0, U"X", with([](Refinements& r) { r.skip = 2; }), U"none"},
      {"/part too short", U"abcdef", 0, U"e", with([](Refinements& r) { r.part = 3; }), U"none"},
      {"/part long enough", U"abcdef", 0, U"c", with([](Refinements& r) { r.part = 3; }), U"cdef"},
      {"/part cuts a pattern", U"abcdef", 0, U"cd", with([](Refinements& r) { r.part = 3; }), U"none"},
      {"/part 0", U"abc", 0, U"a", with([](Refinements& r) { r.part = 0; }), U"none"},
      {"/reverse/part", U"abcabc", 6, U"a", with([](Refinements& r) { r.reverse = true, r.part = 2; }), U"none"},
      {"/reverse/part reaches", U"abcabc", 6, U"b", with([](Refinements& r) { r.reverse = true, r.part = 2; }), U"bc"},
      {"from the head", U"abcabc", 2, U"a", {}, U"abc"},
      {"empty series", U"", 0, U"a", {}, U"none"},
      {"at the tail", U"abc", 3, U"a", {}, U"none"},
      {"pattern longer than text", U"ab", 0, U"abc", {}, U"none"},
      {"empty pattern", U"abc", 0, U"", {}, U"none"},
      {"mixed widths fold", U"x\u00E9t\u00E9", 0, U"\u00C9T", {}, U"\u00E9t\u00E9"},
      {"wide pattern folds onto narrow text", U"STRASSE \u03B1\u03B2", 0, U"\u0391\u0392", {}, U"\u03B1\u03B2"},
      {"four-byte letters fold", U"a\U00010428b", 0, U"\U00010400B", {}, U"\U00010428b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (uint32_t unit : {0u, 4u}) {  // the same text in its narrowest and in its widest layout
      Cell* s = text(c.s, unit);
      s->data1 = c.head;
      uint32_t pattern_unit = unit == 4 ? 1 : 2;  // the other width than the text's, where it fits
      // A character too wide for the chosen unit raises it, so the pattern can always be stored.
      for (char32_t ch : c.pattern) pattern_unit = std::max(pattern_unit, string::latin1_unit(ch));
      EXPECT_EQ(find_text(s, text(c.pattern, pattern_unit), c.r), c.want) << "unit " << unit;
    }
  }
}

TEST_F(StringFind, SingleCharactersAndBitsets) {
  Cell* s = text(U"xxAa\u0100");
  Cell a = char_value('a');
  // Folding is on by default, so the 'A' at index 2 comes first; the exact search below passes it
  // and stops at index 3.
  EXPECT_EQ(find_text(s, &a), U"Aa\u0100");
  Refinements exact;
  exact.case_ = true;
  EXPECT_EQ(find_text(s, &a, exact), U"a\u0100");
  Refinements tail;
  tail.tail = true;
  EXPECT_EQ(find_text(s, &a, tail), U"a\u0100");
  Refinements back;
  back.last = back.tail = true;
  // The last match is the 'a' at index 3, so the tail position is index 4.
  EXPECT_EQ(find_text(s, &a, back), U"\u0100");  // the matched unit plus one step

  Cell* bits = stack::push(series::make_value(TYPE_BITSET, memory::alloc_bytes_filled(16, 0)));
  memory::Buffer* b = memory::buffer_of(node_from(bits->data2));
  b->tail = 16;
  b->data()['a' >> 3] |= 0x80 >> ('a' & 7);
  EXPECT_EQ(find_text(text(U"xxa"), bits), U"a");
  EXPECT_EQ(find_text(text(U"xxA"), bits), U"none");  // bitsets never fold
  EXPECT_EQ(find_text(text(U"x\u0100"), bits), U"none");
  memory::buffer_of(node_from(bits->data2))->flags |= memory::flag_complement;
  EXPECT_EQ(find_text(text(U"x\u0100"), bits), U"\u0100");  // beyond the array: the complement flag answers
}

TEST_F(StringFind, OtherValuesAreFormedIntoPatterns) {
  Cell hello = formed_value(6);
  EXPECT_EQ(find_text(text(U"say hello"), &hello), U"hello");
  Cell* s = text(U"a12345b");
  Cell number = formed_value(7);
  // The pattern is the text the value forms, here digits found inside a longer string from index
  // 1.
  EXPECT_EQ(find_text(s, &number), U"12345b");
}

TEST_F(StringFind, BinaryAndVectorSeries) {
  Cell* bytes = stack::push(detail::binary_value(reinterpret_cast<const uint8_t*>("\x00\x01\x02"), 3));
  Cell* pattern = stack::push(detail::binary_value(reinterpret_cast<const uint8_t*>("\x01"), 1));
  Cell* found = string::find(bytes, pattern, {});
  EXPECT_EQ(type_of(*found), TYPE_BINARY);
  EXPECT_EQ(found->data1, 1u);
  Cell two = integer_value(2);
  found = string::find(bytes, &two, {});
  // In a binary an integer stands for a byte value, so 2 finds the byte 0x02, which happens to be
  // at index 2.
  EXPECT_EQ(found->data1, 2u);
  Cell* upper = stack::push(detail::binary_value(reinterpret_cast<const uint8_t*>("aA"), 2));
  Cell* lower = text(U"A");
  found = string::find(upper, lower, {});
  EXPECT_EQ(found->data1, 1u);  // a binary! is never folded
  Cell* sel = string::select(bytes, &two, {});
  // The match is the last byte, so no element follows it and select answers none.
  EXPECT_EQ(type_of(*sel), TYPE_NONE);
  Cell zero = integer_value(0);
  sel = string::select(bytes, &zero, {});
  EXPECT_EQ(type_of(*sel), TYPE_INTEGER);
  // Byte 0 is found at index 0, and select gives the element after it, byte 1, as an integer.
  EXPECT_EQ(sel->data2, 1u);

  // A vector of 64-bit floats: numbers compare by value, NaN equals nothing.
  Cell* vec = stack::push(series::make_value(TYPE_VECTOR, memory::alloc_series(3, 8), 0, TYPE_FLOAT));
  memory::Buffer* vb = memory::buffer_of(node_from(vec->data2));
  const double items[] = {1.5, std::nan(""), -2.0};
  std::memcpy(vb->data(), items, sizeof items);
  // The tail counts bytes, not items. The items were copied in directly, so without this the
  // vector would still be empty.
  vb->tail = sizeof items;
  Cell minus_two = detail::float_cell(-2.0);
  found = string::find(vec, &minus_two, {});
  EXPECT_EQ(found->data1, 2u);
  Cell nan = detail::float_cell(std::nan(""));
  found = string::find(vec, &nan, {});
  // The vector does hold a NaN at index 1, but as NaN is unequal even to itself the search cannot
  // find it.
  EXPECT_EQ(type_of(*found), TYPE_NONE);
  Cell one_five = detail::float_cell(1.5);
  sel = string::select(vec, &one_five, {});
  EXPECT_EQ(type_of(*sel), TYPE_FLOAT);
  // The item after 1.5 is the NaN. It has to be checked with isnan, since an equality test would
  // fail on it.
  EXPECT_TRUE(std::isnan(float_::value(*sel)));
}

TEST_F(StringFind, Select) {
  struct Case {
    std::u32string s;
    std::u32string key;
    std::optional<char32_t> want;
  };
  // Select answers the element after the whole match: in a-b the key a- leads to b. A match at the
  // very end has no successor and gives none, just like a key that is not found, and Y matches y
  // because folding applies here too.
  const Case cases[] = {
      {U"abc", U"b", U'c'}, {U"abc", U"c", std::nullopt}, {U"a-b", U"a-", U'b'}, {U"xyz", U"Y", U'z'},
      {U"", U"a", std::nullopt},
  };
  for (const Case& c : cases) {
    Cell* got = string::select(text(c.s), text(c.key), {});
    if (!c.want) {
      EXPECT_EQ(type_of(*got), TYPE_NONE);
    } else {
      EXPECT_EQ(type_of(*got), TYPE_CHAR);
      EXPECT_EQ(got->data2, static_cast<uint32_t>(*c.want));
    }
  }
  Cell number = formed_value(7);
  Cell* got = string::select(text(U"a12345b"), &number, {});
  EXPECT_EQ(got->data2, static_cast<uint32_t>('b'));  // the element after the whole formed match
}

TEST_F(StringFind, Errors) {
  Cell* s = text(U"abc");
  Cell a = char_value('a');
  Cell zero = integer_value(0);
  Cell* bytes = stack::push(detail::binary_value(reinterpret_cast<const uint8_t*>("a"), 1));
  // A step of zero would never advance, so it is rejected as out of range.
  EXPECT_RAISES("script", "out-of-range", [&] {
    string::find(s, &a, {.skip = &zero});
  });
  EXPECT_RAISES("internal", "not-done", [&] {
    string::find(s, &a, {.any = true});
  });
  EXPECT_RAISES("internal", "not-done", [&] {
    string::find(s, &a, {.with = &a});
  });
  // A binary is not accepted as a pattern for a string, although the reverse, a string searched
  // for in a binary, works.
  EXPECT_RAISES("script", "invalid-arg", [&] {
    string::find(s, bytes, {});
  });
  // The text is equal but it is another series; a part given as a position must belong to the
  // series being searched.
  Cell* other = text(U"abc");
  EXPECT_RAISES("script", "invalid-refine-arg", [&] {
    string::find(s, &a, {.part = other});
  });
  // A part given as a position in the same series.
  Cell* to = stack::push(*s);
  // The position is an exclusive end: at 2 the window is ab and c is missed, while at 3 it covers
  // index 2 and c is found.
  to->data1 = 2;
  Cell c = char_value('c');
  Cell* got = string::find(s, &c, {.part = to});
  EXPECT_EQ(type_of(*got), TYPE_NONE);
  to->data1 = 3;
  got = string::find(s, &c, {.part = to});
  EXPECT_EQ(got->data1, 2u);
}

}  // namespace
}  // namespace kiv
