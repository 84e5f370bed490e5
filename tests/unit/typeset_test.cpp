/*
 * Exercises typesets, sets of datatype ids kept as bits in the three data words of one cell,
 * through construction, search, set algebra, comparison and conversion to text or blocks. The
 * helpers that call natives push the operands next to one another, point stack::arguments_ at the
 * first where the native needs it, and take the answer before they reset the stack. A cell that
 * must outlive such a helper belongs in a local variable or a collector::Rooted, because the reset
 * gives up the stack slots.
 */
#include "core/typeset.h"

#include <gtest/gtest.h>

#include "core/datatype.h"
#include "words_test_support.h"

namespace kiv {
namespace {

using namespace kiv::testing;

class Typesets : public ::testing::Test {
 protected:
  void SetUp() override {
    init_runtime_once();
    stack::reset();
  }
};

Cell of(std::initializer_list<uint32_t> types) {
  Cell t = typeset::make_value();
  for (uint32_t id : types) typeset::add(t, id);
  return t;
}

// The Rooted holds the block only while it is being filled. The returned cell is a plain copy, so
// the caller has to push it or root it before allocating further.
Cell types_block(std::initializer_list<Cell> items) {
  collector::Rooted b(block(4));
  for (const Cell& c : items) append(b.get(), c);
  return *b;
}

// The type must be pushed directly after the typeset, and the answer is read from the result
// cell's data1 before the reset lets that slot be reused.
bool found(Cell t, uint32_t type) {
  Cell* series = stack::push(t);
  Cell* value = stack::push(datatype::make_value(type));
  stack::arguments_ = series;
  bool answer = typeset::find(series, value, {})->data1 != 0;
  stack::arguments_ = stack::bottom;
  stack::reset();
  return answer;
}

// Ids count down from the top bit of a byte: id n is 0x80 >> (n % 8) in byte n / 8. Ids 32 to 63
// therefore fall into data2.
TEST_F(Typesets, BitLayout) {
  Cell t = of({TYPE_DATATYPE, TYPE_TYPESET});
  EXPECT_EQ(t.data1, 0x40u);         // id 1: 0x40 of byte 0
  EXPECT_EQ(t.data2, 0x40u);         // id 33: 0x40 of byte 4
  EXPECT_EQ(typeset::count(t), 2u);
}

TEST_F(Typesets, MakeFromBlockFindAndErrors) {
  Cell* spec = stack::push(types_block({datatype::make_value(TYPE_WORD), datatype::make_value(TYPE_TYPESET),
                                        datatype::make_value(TYPE_WORD)}));
  Cell* proto = stack::push(none());
  // Copied out of the returned cell because found resets the stack between the checks. The spec
  // names word! twice, yet the count is 2: adding a type again changes nothing.
  Cell made = *typeset::make(proto, spec, TYPE_TYPESET);
  EXPECT_EQ(typeset::count(made), 2u);
  EXPECT_TRUE(found(made, TYPE_WORD));
  EXPECT_FALSE(found(made, TYPE_FLOAT));
  // A typeset spec is the result itself; other specs are refused.
  Cell* same = stack::push(made);
  // Compares addresses, not contents: the spec cell itself comes back.
  EXPECT_EQ(typeset::make(proto, same, TYPE_TYPESET), same);
  Cell* bad = stack::push(integer(1));
  EXPECT_EQ(raised([&] { typeset::make(proto, bad, TYPE_TYPESET); }), "script/bad-to-arg");
  Cell* bad_element = stack::push(types_block({integer(1)}));
  EXPECT_EQ(raised([&] { typeset::make(proto, bad_element, TYPE_TYPESET); }), "script/invalid-arg");
  Cell* series = stack::push(made);
  Cell* not_type = stack::push(integer(3));
  EXPECT_EQ(raised([&] {
              typeset::find(series, not_type, {});
            }),
            "script/invalid-arg");
}

TEST_F(Typesets, ComplementOfEmptyHoldsEverything) {
  Cell empty = typeset::make_value();
  Cell all = *typeset::complement(&empty);
  for (uint32_t t = 1; t <= datatype::highest_id(); ++t) EXPECT_TRUE(found(all, t));
  // Complement flips the whole 96 bits, including id 0 and the ids above highest_id that stand for
  // no datatype.
  EXPECT_EQ(all.data1 & all.data2 & all.data3, 0xFFFFFFFFu);
}

Cell set_operation(uint32_t code, Cell a, Cell b) {
  Cell* args = stack::push(a);
  stack::push(b);
  stack::arguments_ = args;
  Cell r = *typeset::bitwise(code);
  stack::arguments_ = stack::bottom;
  stack::reset();
  return r;
}

TEST_F(Typesets, SetOperations) {
  Cell a = of({TYPE_WORD, TYPE_BLOCK});
  Cell b = of({TYPE_BLOCK, TYPE_TYPESET});
  struct Case {
    uint32_t code;
    Cell expected;
  };
  // With a = {word, block} and b = {block, typeset}, 5 and 9 give the union, 6 and 10 the
  // intersection, 7 and 12 the types in just one operand. 11 keeps what a has and b lacks, so
  // operand order matters there, and 8 returns a unchanged.
  const Case cases[] = {
      {5, of({TYPE_WORD, TYPE_BLOCK, TYPE_TYPESET})}, {9, of({TYPE_WORD, TYPE_BLOCK, TYPE_TYPESET})},
      {6, of({TYPE_BLOCK})},                          {10, of({TYPE_BLOCK})},
      {7, of({TYPE_WORD, TYPE_TYPESET})},             {12, of({TYPE_WORD, TYPE_TYPESET})},
      {11, of({TYPE_WORD})},                          {8, a},
  };
  for (const Case& c : cases) {
    Cell r = set_operation(c.code, a, b);
    EXPECT_EQ(r.data1, c.expected.data1) << c.code;
    EXPECT_EQ(r.data2, c.expected.data2) << c.code;
    EXPECT_EQ(r.data3, c.expected.data3) << c.code;
  }
  // A datatype second argument counts as a one-type typeset.
  Cell u = set_operation(9, a, datatype::make_value(TYPE_INTEGER));
  EXPECT_TRUE(typeset::has(u, TYPE_INTEGER));
  EXPECT_EQ(raised([&] {
              Cell* args = stack::push(a);
              stack::push(integer(1));
              stack::arguments_ = args;
              typeset::bitwise(5);
            }),
            "script/invalid-arg");
  // The raise left set_operation's usual clean-up undone, so the argument pointer would still aim
  // at cells of this test.
  stack::arguments_ = stack::bottom;
}

// Codes 7 and 8 look at the number of types alone, so two different pairs tie with 0. Code 0
// compares contents and gives 1 for the same two. An operation without a meaning for typesets, or
// an operand of another type, gives -2.
TEST_F(Typesets, CompareBySizeForSorting) {
  Cell three = of({TYPE_WORD, TYPE_BLOCK, TYPE_CHAR});
  Cell two = of({TYPE_WORD, TYPE_BLOCK});
  Cell other_two = of({TYPE_INTEGER, TYPE_FLOAT});
  EXPECT_EQ(typeset::compare(&three, &two, 7), 1);
  EXPECT_EQ(typeset::compare(&two, &three, 8), -1);
  EXPECT_EQ(typeset::compare(&two, &other_two, 7), 0);
  EXPECT_EQ(typeset::compare(&two, &other_two, 0), 1);
  EXPECT_EQ(typeset::compare(&two, &two, 2), 0);
  EXPECT_EQ(typeset::compare(&two, &two, 3), -2);
  Cell i = integer(1);
  EXPECT_EQ(typeset::compare(&two, &i, 0), -2);
}

// The molder returns what remains of limit after its output. The buffer starts with room for 8 and
// has to grow for the longer texts.
std::string mold(Cell t, bool only, int32_t limit, int32_t* left = nullptr) {
  Cell* v = stack::push(t);
  Cell* buffer = stack::push(string::make(8));
  int32_t l = typeset::mold(v, buffer, only, false, false, nullptr, limit, 0);
  if (left) *left = l;
  std::string text = text_of(*buffer);
  stack::reset();
  return text;
}

TEST_F(Typesets, Molding) {
  int32_t left;
  EXPECT_EQ(mold(of({TYPE_WORD, TYPE_TYPESET}), false, 100, &left), "make typeset! [word! typeset!]");
  EXPECT_EQ(left, 100 - 15 - 6 - 9);
  EXPECT_EQ(mold(typeset::make_value(), false, 100), "make typeset! []");
  EXPECT_EQ(mold(of({TYPE_WORD, TYPE_TYPESET}), true, 100, &left), "word! typeset!");
  // The two types are charged 6 and 9 with a space after each. The last space is then removed and
  // its 1 given back, leaving 86 for 14 characters.
  EXPECT_EQ(left, 100 - 6 - 9 + 1);
  EXPECT_EQ(mold(typeset::make_value(), true, 100, &left), "");
  EXPECT_EQ(left, 100);
}

TEST_F(Typesets, ArgumentTypeBlocksAndToBlock) {
  collector::Rooted holder(block(2));
  Cell* w = stack::push(global_word("typeset-test-word"));
  word::set(w, datatype::make_value(TYPE_WORD));
  // A word stands for the datatype it is set to, and the nested block adds no type, hence the
  // count of 2 from three elements.
  collector::Rooted types(types_block({*w, datatype::make_value(TYPE_BLOCK), types_block({})}));
  Cell t = *typeset::make_from_block(holder.get(), *types);
  EXPECT_TRUE(typeset::has(t, TYPE_WORD));
  EXPECT_TRUE(typeset::has(t, TYPE_BLOCK));
  EXPECT_EQ(typeset::count(t), 2u);
  collector::Rooted bad(types_block({integer(4)}));
  EXPECT_EQ(raised([&] { typeset::make_from_block(holder.get(), *bad); }), "script/invalid-type-spec");
  Cell all = *typeset::make_all_in(holder.get());
  EXPECT_FALSE(typeset::has(all, TYPE_UNSET));
  EXPECT_TRUE(typeset::has(all, TYPE_NONE));
  Cell* destination = stack::push(none());
  // The types come out in bit order, not in the order they were added: typeset! went in first but
  // is listed second.
  typeset::to_block(of({TYPE_TYPESET, TYPE_WORD}), destination);
  ASSERT_EQ(length(*destination), 2u);
  EXPECT_EQ(at(*destination, 0).data1, static_cast<uint32_t>(TYPE_WORD));
  EXPECT_EQ(at(*destination, 1).data1, static_cast<uint32_t>(TYPE_TYPESET));
}

}  // namespace
}  // namespace kiv
