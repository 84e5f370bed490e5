// bitset!: specs with ranges and complements, membership, changes, combinations, comparison and text.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/context.h"
#include "core/cycles.h"
#include "core/ownership.h"
#include "core/word.h"
#include "datatypes/series/bitset.h"
#include "sets_support.h"

namespace kiv {
namespace {

using namespace kiv::testing;

class Bitset : public ::testing::Test {
 protected:
  void SetUp() override { string_setup(); }
};

Cell proto() { return datatype_of(TYPE_BITSET); }

// The prototype is a local because make takes it by pointer; it is needed only during the call.
Cell* make_bitset(Cell* spec) {
  Cell p = proto();
  return bitset::make(&p, spec, TYPE_BITSET);
}

Cell* charset(const std::u32string& letters) { return make_bitset(text(letters)); }
Cell minus() { return word_value("-"); }
Cell not_word() { return word_value("not"); }

// Membership shows in the type of the answer: a logic for a member, another type otherwise. The
// logic's own value is not looked at.
bool has(Cell* bs, Cell value) {
  Cell* v = stack::push(value);
  return type_of(*bitset::find(bs, v, {})) ==
         TYPE_LOGIC;
}

// The bytes beyond the tail up to the end of the capacity.
bool capacity_holds_fill(const Cell& bs) {
  // Growth into spare capacity can simply take over the bytes lying there. A byte that differs
  // from the fill would then add or lose members that nobody asked for, so the tests check this
  // after making and changing bitsets. Which fill is right depends on the bitset, hence fill_of.
  memory::Buffer* b = bitset::buffer(bs);
  for (uint32_t k = b->tail; k < b->size; ++k)
    if (b->data()[k] != bitset::fill_of(bs)) return false;
  return true;
}

// Value v lives in byte v / 8, at bit v % 8 counted from the highest. For 'A', 65, that is byte 8
// and bit 1, so 0x40 after eight zero bytes. The range 3 to 12 covers the last five bits of the
// first byte, 1F, and the first five of the second, F8.
TEST_F(Bitset, SpecsMakeTheirBytes) {
  struct Case {
    const char* name;
    // A function, so that the cells of a spec are made when its case runs. A number by itself asks
    // for room, 9 bits rounding up to two bytes, while the same number inside a block is a member.
    std::function<Cell*()> spec;
    const char* want;
  };
  const Case cases[] = {
      {"a number gives room and no member", [] { return stack::push(integer_value(16)); }, "make bitset! #{0000}"},
      {"a number rounds up to whole bytes", [] { return stack::push(integer_value(9)); }, "make bitset! #{0000}"},
      {"zero gives an empty array", [] { return stack::push(integer_value(0)); }, "make bitset! #{}"},
      {"a float number is truncated", [] { return stack::push(float_value(8.9)); }, "make bitset! #{00}"},
      {"a char", [] { return stack::push(char_value('A')); }, "make bitset! #{000000000000000040}"},
      {"a string sets each code point", [] { return text(U"abc"); }, "make bitset! #{00000000000000000000000070}"},
      {"an empty string gives one byte", [] { return text(U""); }, "make bitset! #{00}"},
      {"integers in a block", [] { return block_of({integer_value(0), integer_value(7), integer_value(8)}); },
       "make bitset! #{8180}"},
      {"a float item is truncated", [] { return block_of({float_value(9.99)}); }, "make bitset! #{0040}"},
      {"an integer range", [] { return block_of({integer_value(3), minus(), integer_value(12)}); },
       "make bitset! #{1FF8}"},
      {"a one-value range", [] { return block_of({integer_value(5), minus(), integer_value(5)}); },
       "make bitset! #{04}"},
      {"nested blocks and strings", [] { return block_of({*block_of({integer_value(1)}), *text(U"\x0A")}); },
       "make bitset! #{4020}"},
      {"an empty block gives one byte", [] { return block_of({}); }, "make bitset! #{00}"},
      {"not and a string", [] { return block_of({not_word(), *text(U"abc")}); },
       "make bitset! [not #{00000000000000000000000070}]"},
      {"not alone holds everything", [] { return block_of({not_word()}); }, "make bitset! [not #{00}]"},
      {"not and a binary", [] { return block_of({not_word(), *binary_of({0x0F, 0xF0})}); },
       "make bitset! [not #{0FF0}]"},
      {"a binary is the array", [] { return binary_of({0xA5, 0x01}); }, "make bitset! #{A501}"},
  };
  // Mold and form have to give the same text, and the spare bytes must already hold the fill right
  // after making.
  for (const Case& c : cases) {
    Cell* bs = make_bitset(c.spec());
    EXPECT_EQ(molded(bs), c.want) << c.name;
    EXPECT_EQ(formed(bs), c.want) << c.name;
    EXPECT_TRUE(capacity_holds_fill(*bs)) << c.name;
  }
}

// The length is the size of the array in bits, not the number of members: 'c' is 99, which needs
// 13 bytes, so 104.
TEST_F(Bitset, MembershipOfStringsAndComplements) {
  Cell* abc = charset(U"abc");
  EXPECT_EQ(bitset::length_q(abc), 104);
  EXPECT_TRUE(has(abc, char_value('a')));
  EXPECT_FALSE(has(abc, char_value('d')));
  // Values outside the array, above or below, are simply not members of a plain bitset; asking for
  // them raises nothing.
  EXPECT_FALSE(has(abc, integer_value(1000)));
  EXPECT_FALSE(has(abc, integer_value(-1)));
  // A complemented bitset turns this round: whatever the array does not cover is a member,
  // including negative numbers and 1e12, which is beyond 32 bits.
  Cell* other = bitset::complement(abc);
  EXPECT_TRUE(has(other, char_value('d')));
  EXPECT_TRUE(has(other, integer_value(1000)));
  EXPECT_TRUE(has(other, integer_value(-1)));
  EXPECT_TRUE(has(other, float_value(1e12)));
  EXPECT_FALSE(has(other, char_value('a')));
  EXPECT_EQ(bitset::length_q(other), 104);
  EXPECT_TRUE(capacity_holds_fill(*other));
  // The argument is left as it was.
  EXPECT_TRUE(has(abc, char_value('a')));
  EXPECT_FALSE(bitset::complemented_q(*abc));
  // A made number holds nothing.
  Cell* empty = make_bitset(stack::push(integer_value(0)));
  EXPECT_EQ(bitset::length_q(empty), 0);
  for (int32_t v : std::initializer_list<int32_t>{0, 1, 100}) EXPECT_FALSE(has(empty, integer_value(v)));
  // The loop runs to 19, past the 16 bits of the array, so both the stored zeros and the values
  // behind the end are tested.
  Cell* sixteen = make_bitset(stack::push(integer_value(16)));
  EXPECT_EQ(bitset::length_q(sixteen), 16);
  for (int32_t v = 0; v < 20; ++v) EXPECT_FALSE(has(sixteen, integer_value(v)));
}

// The two forms keep the same digits and differ only in the text around them.
TEST_F(Bitset, NotSpecsMoldAsTheirPlainForm) {
  Cell* plain = charset(U"abc");
  Cell* negated = make_bitset(block_of({not_word(), *text(U"abc")}));
  std::string plain_text = molded(plain);
  // "make bitset! " has 13 characters, so substr(13) leaves the #{...} part.
  EXPECT_EQ(molded(negated), "make bitset! [not " + plain_text.substr(13) + "]");
  EXPECT_EQ(molded(bitset::complement(negated)), plain_text);
  EXPECT_FALSE(has(negated, char_value('b')));
  EXPECT_TRUE(has(negated, char_value('d')));
}

// A test asks whether every value of the spec is a member, and a result above 0 means yes. One
// missing letter is enough for no, and a spec without any value is no as well, not vacuously yes.
TEST_F(Bitset, TestsOfStringsAndBlocks) {
  Cell* abc = charset(U"abc");
  struct Case {
    const char* name;
    std::function<Cell*()> spec;
    bool want;
  };
  const Case cases[] = {
      {"all letters present", [] { return text(U"cab"); }, true},
      {"one letter missing", [] { return text(U"abd"); }, false},
      {"an empty string", [] { return text(U""); }, false},
      {"an empty block", [] { return block_of({}); }, false},
      {"a range inside", [] { return block_of({char_value('a'), minus(), char_value('c')}); }, true},
      {"a range reaching out", [] { return block_of({char_value('a'), minus(), char_value('d')}); }, false},
      {"items and a nested block", [] { return block_of({char_value('a'), *block_of({*text(U"bc")})}); }, true},
      {"a negative value", [] { return stack::push(integer_value(-5)); }, false},
      {"a far value", [] { return stack::push(integer_value(2000000000)); }, false},
  };
  for (const Case& c : cases) {
    Cell* spec = c.spec();
    EXPECT_EQ(bitset::process_spec(spec, abc, bitset::op_test, false, bitset::context_other) > 0, c.want) << c.name;
  }
  // Against a complemented bitset values beyond the array are members, negative ones too.
  Cell* most = make_bitset(block_of({not_word(), char_value('a')}));
  EXPECT_FALSE(bitset::process_spec(text(U"za"), most, bitset::op_test, false, bitset::context_other) > 0);
  EXPECT_TRUE(bitset::process_spec(text(U"zb"), most, bitset::op_test, false, bitset::context_other) > 0);
  // When testing, a negative range start is legal; the same start in a spec for make raises
  // out-of-range.
  Cell* far = block_of({integer_value(-10), minus(), integer_value(50)});
  EXPECT_TRUE(bitset::process_spec(far, most, bitset::op_test, false, bitset::context_other) > 0);
}

TEST_F(Bitset, RangesOfCharsAndTheirErrors) {
  Cell* letters = make_bitset(block_of({char_value('a'), minus(), char_value('z')}));
  // Counting over 256 values also proves that nothing outside the range was set, which checking
  // the 26 letters alone would miss.
  int members = 0;
  for (uint32_t c = 0; c < 256; ++c) members += has(letters, char_value(c)) ? 1 : 0;
  EXPECT_EQ(members, 26);
  struct Case {
    const char* name;
    std::function<Cell*()> spec;
    const char* category;
    const char* id;
  };
  // A range with its ends reversed and one without an end give the same error. Both ends must have
  // the same type, so a char up to an integer fails. A binary is accepted as the whole spec or
  // after not, but not as an item among others. A minus with nothing before it is just an
  // unsupported word.
  const Case cases[] = {
      {"reversed range", [] { return block_of({char_value('z'), minus(), char_value('a')}); }, "script", "past-end"},
      {"range without an end", [] { return block_of({char_value('a'), minus()}); }, "script", "past-end"},
      {"char to integer", [] { return block_of({char_value('a'), minus(), integer_value(120)}); }, "script",
       "invalid-arg"},
      {"negative value", [] { return stack::push(integer_value(-1)); }, "script", "out-of-range"},
      {"negative in a block", [] { return block_of({integer_value(-1)}); }, "script", "out-of-range"},
      {"negative range start", [] { return block_of({integer_value(-3), minus(), integer_value(2)}); }, "script",
       "out-of-range"},
      {"float beyond 32 bits", [] { return block_of({float_value(5e9)}); }, "script", "out-of-range"},
      {"binary inside a block", [] { return block_of({*binary_of({1})}); }, "internal", "not-done"},
      {"unsupported spec", [] { return stack::push(none_cell()); }, "script", "bad-make-arg"},
      {"unsupported item", [] { return block_of({word_value("x")}); }, "script", "bad-make-arg"},
      {"a lone minus", [] { return block_of({minus()}); }, "script", "bad-make-arg"},
  };
  for (const Case& c : cases) {
    auto caught = catch_error([&] { make_bitset(c.spec()); });
    EXPECT_TRUE(caught.raised) << c.name;
    EXPECT_EQ(caught.category, c.category) << c.name;
    EXPECT_EQ(caught.id, c.id) << c.name;
  }
  Cell p = proto();
  // make reads a lone number as a size. A conversion has no such meaning for it, so to refuses
  // what make accepts.
  EXPECT_RAISES("script", "bad-to-arg", [&] { bitset::to(&p, stack::push(integer_value(8)), TYPE_BITSET); });
  EXPECT_RAISES("script", "bad-to-arg", [&] { bitset::to(&p, stack::push(none_cell()), TYPE_BITSET); });
  // The same unsupported value is reported differently by action: invalid-arg when appending,
  // bad-make-arg when making.
  EXPECT_RAISES("script", "invalid-arg", [&] {
    Cell* bs = charset(U"a");
    bitset::append(bs, stack::push(none_cell()), {}, true);
  });
  // to takes what make takes, apart from numbers.
  Cell* copy = bitset::to(&p, text(U"ab"), TYPE_BITSET);
  EXPECT_TRUE(has(copy, char_value('b')));
}

TEST_F(Bitset, SpecNestedInItselfEndsWithAnError) {
  Cell* spec = block_of({integer_value(1), integer_value(2)});
  // Overwrites the second element with the block's own cell, so the spec contains itself and a
  // walk without a limit would not end.
  memory::buffer_of(node_from(spec->data2))->head_cell()[1] = *spec;
  EXPECT_RAISES("internal", "too-deep", [&] { make_bitset(spec); });
  // The error leaves the walk in the middle of its nesting, and the tracked depth must still
  // return to 0, or later walks would start with part of their limit used up.
  EXPECT_EQ(cycles::depth(), 0u);
  // The same block twice is no cycle.
  Cell* inner = block_of({integer_value(9)});
  // Seeing a block again after its walk has finished is allowed; only nesting without end is an
  // error.
  Cell* twice = make_bitset(block_of({*inner, *inner}));
  EXPECT_TRUE(has(twice, integer_value(9)));
}

// Bits are set while the spec is walked, with no check in advance. 1 and 2 are in place when the
// word raises the error, and 3 is never reached. Callers cannot count on an unchanged bitset after
// a failure.
TEST_F(Bitset, ErrorsPartWayKeepEarlierBits) {
  Cell* bs = make_bitset(stack::push(integer_value(16)));
  auto caught = catch_error([&] {
    bitset::append(bs, block_of({integer_value(1), integer_value(2), word_value("x"), integer_value(3)}), {}, true);
  });
  EXPECT_EQ(caught.id, "invalid-arg");
  EXPECT_TRUE(has(bs, integer_value(1)));
  EXPECT_TRUE(has(bs, integer_value(2)));
  EXPECT_FALSE(has(bs, integer_value(3)));
}

TEST_F(Bitset, AppendRemovePokeAndClear) {
  // A complemented bitset whose array ends below z: appending "za" sets a, the array keeps its size.
  Cell* most = make_bitset(block_of({not_word(), char_value('a')}));
  // 'z' is already a member because it lies beyond the array, so adding it needs no growth and the
  // length stays the same.
  uint32_t before = bitset::length_q(most);
  bitset::append(most, text(U"za"), {}, true);
  EXPECT_TRUE(has(most, char_value('a')));
  EXPECT_EQ(bitset::length_q(most), static_cast<int32_t>(before));

  // remove/key makes the value a non-member, also beyond the array.
  bitset::remove(most, nullptr, stack::push(integer_value(5000)));
  EXPECT_FALSE(has(most, integer_value(5000)));
  EXPECT_TRUE(has(most, integer_value(4999)));
  EXPECT_TRUE(has(most, integer_value(5001)));
  EXPECT_TRUE(capacity_holds_fill(*most));
  // The value to remove comes from the key argument; without it the call has nothing to act on and
  // raises an error.
  EXPECT_RAISES("script", "missing-arg", [&] { bitset::remove(most, nullptr, nullptr); });

  // Appending to a plain bitset grows it to whole bytes.
  Cell* plain = make_bitset(stack::push(integer_value(0)));
  // 100 falls into the thirteenth byte, so the length becomes 13 * 8 = 104, not 101.
  bitset::append(plain, stack::push(integer_value(100)), {}, true);
  EXPECT_EQ(bitset::length_q(plain), 104);
  EXPECT_TRUE(has(plain, integer_value(100)));
  // Removing beyond a plain array changes nothing.
  bitset::remove(plain, nullptr, stack::push(integer_value(900)));
  EXPECT_EQ(bitset::length_q(plain), 104);

  // poke: none, false, 0 and 0.0 clear, other values set; the result is the stored value.
  struct Poke {
    Cell value;
    bool member;
  };
  // Set and clear alternate, so each write has to flip the bit left by the one before, and a write
  // that did nothing would be noticed.
  const Poke pokes[] = {{logic_value(true), true}, {none_cell(), false}, {integer_value(1), true},
                        {logic_value(false), false}, {char_value('x'), true}, {integer_value(0), false},
                        {float_value(2.5), true}, {float_value(0.0), false}};
  for (const Poke& p : pokes) {
    Cell* index = stack::push(char_value('q'));
    Cell* value = stack::push(p.value);
    // Compares pointers: the answer is the value cell that was passed in, not a copy or a logic
    // made from it.
    EXPECT_EQ(bitset::poke(plain, 0, value, index), value);
    EXPECT_EQ(has(plain, char_value('q')), p.member);
  }

  // clear: a complemented bitset then holds every value, a plain one none.
  bitset::clear(most);
  for (int32_t v : std::initializer_list<int32_t>{0, 'a', 5000, 100000}) EXPECT_TRUE(has(most, integer_value(v)));
  bitset::clear(plain);
  for (int32_t v : std::initializer_list<int32_t>{0, 'q', 100}) EXPECT_FALSE(has(plain, integer_value(v)));
  // 'q' is 113 and needs 15 bytes. The length is read after clear, so clearing resets the bits and
  // keeps the array's size.
  EXPECT_EQ(bitset::length_q(plain), 120);  // poking q (113) grew it
}

TEST_F(Bitset, PathsReadAndWrite) {
  Cell* bs = charset(U"a");
  Cell* element = stack::push(char_value('b'));
  // A null value argument makes eval_path read. The lambda goes through the element pointer each
  // time, so assigning to the element below changes what the next read asks for.
  auto read = [&] {
    return bitset::eval_path(bs, element, nullptr, nullptr, nullptr, nullptr, 0, false, false, true, false)->data1 != 0;
  };
  EXPECT_FALSE(read());
  const Cell writes[] = {logic_value(true), none_cell(), integer_value(1), logic_value(false)};
  const bool after[] = {true, false, true, false};
  for (int i = 0; i < 4; ++i) {
    Cell* value = stack::push(writes[i]);
    // With a value the same call writes, following the rules of poke: none and false clear, true
    // and 1 set. It answers the value cell itself.
    EXPECT_EQ(bitset::eval_path(bs, element, value, nullptr, nullptr, nullptr, 0, false, false, true, false), value);
    EXPECT_EQ(read(), after[i]) << i;
  }
  *element = integer_value(98);
  EXPECT_FALSE(read());
  // A path element must be a char or an integer. Strings, floats and none are refused here, though
  // pick below accepts a string.
  for (Cell bad : {*text(U"b"), float_value(1.0), none_cell()}) {
    *element = bad;
    EXPECT_RAISES("script", "invalid-type", [&] { read(); });
  }
  // pick takes any spec.
  EXPECT_EQ(bitset::pick(bs, 0, text(U"a"))->data1, 1u);
  // All values of the spec must be present, and 'b' is not, so the answer is false although 'a' is
  // a member.
  EXPECT_EQ(bitset::pick(bs, 0, text(U"ab"))->data1, 0u);
}

// The shorter array counts as zeros beyond its end. Excluding byte by byte, F0 without FF leaves
// 00 and 0F without 00 leaves 0F, then two zero bytes up to the longer length.
TEST_F(Bitset, CombinationsOfPlainBitsets) {
  Cell* two = make_bitset(binary_of({0xF0, 0x0F}));
  Cell* four = make_bitset(binary_of({0xFF, 0x00, 0xAA, 0x55}));
  struct Case {
    int32_t code;
    const char* want;
  };
  const Case cases[] = {
      {6, "make bitset! #{F000}"},           // and~ stops at the shorter array
      {10, "make bitset! #{F0000000}"},      // intersect keeps the longer length
      {5, "make bitset! #{FF0FAA55}"},       // or~
      {9, "make bitset! #{FF0FAA55}"},       // union
      {7, "make bitset! #{0F0FAA55}"},       // xor~
      {12, "make bitset! #{0F0FAA55}"},      // difference
      {11, "make bitset! #{000F0000}"},      // exclude: the first operand is the shorter
  };
  for (const Case& c : cases) {
    // The operands are placed in a call frame, and bitwise takes only the operation code, reading
    // both from there.
    Cell* r = frame_call(*two, *four, [&] { bitset::bitwise(c.code); });
    EXPECT_EQ(molded(r), c.want) << c.code;
    EXPECT_TRUE(capacity_holds_fill(*r)) << c.code;
  }
  // The order of the operands matters for this code: FF without F0 leaves 0F, and the bytes AA55
  // have no counterpart, so they stay.
  Cell* r = frame_call(*four, *two, [&] { bitset::bitwise(11); });
  EXPECT_EQ(molded(r), "make bitset! #{0F00AA55}");
  // unique answers the first argument itself.
  r = frame_call(*four, *two, [&] { bitset::bitwise(8); });
  // Equal data2 means the same node, so this operation makes no new bitset.
  EXPECT_EQ(r->data2, four->data2);
  // The operands are unchanged.
  EXPECT_EQ(molded(two), "make bitset! #{F00F}");
  EXPECT_RAISES("script", "invalid-type", [&] { frame_call(*two, integer_value(1), [] { bitset::and_(); }); });
}

// Results are judged by membership rather than by text, since how a set is stored is not the
// point. 5000 and -1 lie outside both arrays and test the default answer of the result.
TEST_F(Bitset, CombinationsWithComplementsAreSets) {
  // {a} and everything but {b, c}.
  Cell* a = charset(U"a");
  Cell* not_bc = make_bitset(block_of({not_word(), *text(U"bc")}));
  struct Case {
    int32_t code;
    std::vector<int32_t> members, non_members;
  };
  // 'a' is in both operands, so xor drops it, and 'b' and 'c' are in neither. What remains is all
  // of the rest, so the result must itself answer yes beyond its array.
  const Case cases[] = {
      {6, {'a'}, {'b', 'c', 'd', 5000, -1}},                 // and~
      {10, {'a'}, {'b', 'c', 'd', 5000, -1}},                // intersect
      {5, {'a', 'd', 5000, -1}, {'b', 'c'}},                 // or~
      {7, {'d', 5000, -1}, {'a', 'b', 'c'}},                 // xor~
      {11, {}, {'a', 'b', 'c', 'd', 5000, -1}},              // exclude a - not-bc
      {12, {'d', 5000, -1}, {'a', 'b', 'c'}},                // difference
  };
  for (const Case& c : cases) {
    Cell* r = frame_call(*a, *not_bc, [&] { bitset::bitwise(c.code); });
    for (int32_t v : c.members) EXPECT_TRUE(bitset::member_q(*r, v)) << c.code << " " << v;
    for (int32_t v : c.non_members) EXPECT_FALSE(bitset::member_q(*r, v)) << c.code << " " << v;
    EXPECT_TRUE(capacity_holds_fill(*r)) << c.code;
  }
  // not-bc exclude a: everything but a, b and c; and~ of a short complemented one keeps the longer array.
  Cell* r = frame_call(*not_bc, *a, [&] { bitset::bitwise(11); });
  for (int32_t v : std::initializer_list<int32_t>{'a', 'b', 'c'}) EXPECT_FALSE(bitset::member_q(*r, v));
  for (int32_t v : std::initializer_list<int32_t>{'d', 0, 9999}) EXPECT_TRUE(bitset::member_q(*r, v));
  // One operand holds everything in an array of one byte, the other holds just 1000. Stopping at
  // the shorter array would lose 1000 or leave 999 in, so the longer array has to be kept.
  Cell* short_all = make_bitset(block_of({not_word()}));
  Cell* wide = make_bitset(block_of({integer_value(1000)}));
  r = frame_call(*short_all, *wide, [&] { bitset::bitwise(6); });
  EXPECT_TRUE(bitset::member_q(*r, 1000));
  EXPECT_FALSE(bitset::member_q(*r, 999));
}

// Code 0 compares content, so the order of letters in the spec does not matter. Code 9 asks for
// the same bitset: equal bytes in two nodes give 1.
TEST_F(Bitset, Comparison) {
  Cell* ab = charset(U"ab");
  Cell* ab2 = charset(U"ba");
  Cell* ac = charset(U"ac");
  Cell* longer = charset(U"abz");
  EXPECT_EQ(bitset::compare(ab, ab2, 0), 0);
  EXPECT_EQ(bitset::compare(ab, ab2, 9), 1);
  EXPECT_EQ(bitset::compare(ab, ab, 9), 0);
  // The shorter array orders first here: "ab" takes 13 bytes, while 'z' makes the other one 16.
  EXPECT_EQ(bitset::compare(ab, longer, 3), -1);
  EXPECT_EQ(bitset::compare(longer, ab, 3), 1);
  EXPECT_NE(bitset::compare(ab, ac, 0), 0);
  // -2 is the answer for a value of another type, set apart from the ordering results -1, 0 and 1.
  EXPECT_EQ(bitset::compare(ab, stack::push(integer_value(1)), 0), -2);
  // A plain empty bitset and a complemented one are not equal; the plain one orders first.
  Cell* empty = make_bitset(stack::push(integer_value(0)));
  Cell* everything = bitset::complement(empty);
  EXPECT_EQ(bitset::compare(empty, everything, 0), -1);
  EXPECT_EQ(bitset::compare(everything, empty, 0), 1);
  EXPECT_EQ(bitset::compare(empty, make_bitset(stack::push(integer_value(0))), 0), 0);
  // The last byte decides first.
  Cell* low = make_bitset(binary_of({0xFF, 0x01}));
  Cell* high = make_bitset(binary_of({0x00, 0x02}));
  EXPECT_EQ(bitset::compare(low, high, 3), -1);
}

TEST_F(Bitset, CopyNegateAndTextLimits) {
  Cell* abc = charset(U"abc");
  Cell* result = stack::push(none_cell());
  // The copy has its own node, so the 'z' appended to it must not show up in the source.
  bitset::copy(abc, result, {});
  EXPECT_NE(result->data2, abc->data2);
  bitset::append(result, stack::push(char_value('z')), {}, true);
  EXPECT_FALSE(has(abc, char_value('z')));
  // The pushed cell shares its node with abc at first. negate has to give it a new one, since
  // flipping the shared node would complement abc too.
  Cell* negated = stack::push(*abc);
  bitset::negate(negated);
  EXPECT_TRUE(bitset::complemented_q(*negated));
  EXPECT_FALSE(bitset::complemented_q(*abc));

  int32_t left;
  // "make bitset! #{" takes 15 characters. A limit of 17 fits one byte exactly and leaves 0. With
  // 18 one character is left, a second byte is still written whole, and the rest is -1.
  EXPECT_EQ(molded_part(abc, 17, left), "make bitset! #{00");
  EXPECT_EQ(left, 0);
  EXPECT_EQ(molded_part(abc, 18, left), "make bitset! #{0000");
  EXPECT_EQ(left, -1);
  // "make bitset! [not #{" takes 20 characters, so the first byte brings the text to 22 and the
  // rest to 21 - 22 = -1.
  EXPECT_EQ(molded_part(negated, 21, left), "make bitset! [not #{00");
  EXPECT_EQ(left, -1);
  EXPECT_EQ(molded_part(abc, 100, left), "make bitset! #{00000000000000000000000070}");
  // The full text is 15 characters of opening, 26 digits and a closing brace, 42 in all.
  EXPECT_EQ(left, 100 - 42);
}

// Each removal beyond the array makes it grow, and every tenth one is followed by a collection, so
// growth has to survive both the reallocation and the collector without losing bits or fill.
TEST_F(Bitset, GrowthKeepsTheFillUnderCollections) {
  collector::Stats before = collector::stats();
  Cell* most = make_bitset(block_of({not_word(), integer_value(3)}));
  for (int32_t v = 0; v < 3000; v += 37) {
    bitset::remove(most, nullptr, stack::push(integer_value(v)));
    if (v % 370 == 0) collector::do_cycle();
  }
  // The last value removed is 81 * 37 = 2997, and 3 was excluded from the start. Multiples of 37
  // from 3000 on were never removed and must still be members, hence the second half of the
  // condition.
  for (int32_t v = 0; v < 3200; ++v) EXPECT_EQ(bitset::member_q(*most, v), (v % 37 != 0 || v >= 3000) && v != 3) << v;
  EXPECT_TRUE(capacity_holds_fill(*most));
  // Proves that collections really ran, without which the test would say little.
  EXPECT_GT(collector::stats().cycles, before.cycles);
}

// --- ownership ------------------------------------------------------------------------------------------

std::vector<std::string> seen;
// Keeps only the name of the action, so this log checks which reports come and in what order, not
// their index or count.
void record_change(Cell*, Cell*, Cell*, Cell* action, Cell*, int32_t, int32_t) {
  seen.push_back(std::string(symbol::name(word::symbol(*action))));
}

TEST_F(Bitset, OwnedBitsetsReportTheirChanges) {
  seen.clear();
  ownership::hooks().fire_on_deep_change = record_change;
  collector::Rooted owner;
  Node ctx = context::make(4, false, false, nullptr, context::kind_object);
  owner.set(object::make_value(TYPE_OBJECT, ctx));
  context::index_or_add(ctx, word::make_value(TYPE_WORD, no_node, symbol::make("field"), 0));
  // data3 is filled before the owner is copied into the context, so that both cells hold the same
  // node.
  owner->data3 = node_index(memory::alloc_bytes(16));
  *context::owner_cell(ctx) = *owner;
  Cell* bs = charset(U"a");
  Cell field = word_value("field");
  Cell* binding = block_of({*owner, field});
  Cell* owned = stack::push(word_value("owned"));
  // Setting owned to a block of an object and a field word makes that object the owner; setting it
  // to none, further down, releases the bitset. reflect reads the owner back, or none.
  bitset::modify(bs, owned, binding, false);
  Cell* who = bitset::reflect(bs, word::symbol(*owned));
  EXPECT_EQ(type_of(*who), TYPE_OBJECT);
  bitset::append(bs, stack::push(char_value('b')), {}, true);
  bitset::remove(bs, nullptr, stack::push(char_value('a')));
  bitset::poke(bs, 0, stack::push(logic_value(true)), stack::push(char_value('c')));
  bitset::clear(bs);
  // Each change reports twice, first under the plain name and then in the past tense, and the
  // pairs follow the order of the calls.
  const std::vector<std::string> want = {"insert", "inserted", "remove", "removed", "poke", "poked", "clear", "cleared"};
  EXPECT_EQ(seen, want);
  bitset::modify(bs, owned, stack::push(none_cell()), false);
  EXPECT_EQ(type_of(*bitset::reflect(bs, word::symbol(*owned))), TYPE_NONE);
  // Emptied so that a report after the release would stand out: the append must now go unseen.
  seen.clear();
  bitset::append(bs, stack::push(char_value('b')), {}, true);
  EXPECT_TRUE(seen.empty());
  EXPECT_RAISES("internal", "not-done", [&] { bitset::reflect(bs, symbol::make("words")); });
  // The hook outlives this test, so it is reset here to keep later tests from recording into the
  // list.
  ownership::hooks().fire_on_deep_change = nullptr;
}

// Goes through the general actions to prove that the bitset functions are registered under the
// right entries. The comparison here answers a plain yes or no instead of -1, 0 or 1.
TEST_F(Bitset, ActionsDispatchThroughTheTable) {
  Cell* bs = charset(U"ab");
  EXPECT_EQ(actions::length_direct(bs), 104);
  EXPECT_TRUE(actions::compare(bs, charset(U"ba"), 0));
  EXPECT_FALSE(actions::compare(bs, charset(U"b"), 0));
  EXPECT_EQ(type_of(*actions::pick_direct(bs, 'a', stack::push(char_value('a')))), TYPE_LOGIC);
  // An action that does not apply to bitsets has a null entry, so a caller reading the table has
  // to test for that.
  EXPECT_EQ(datatype::entry(TYPE_BITSET, action::sort), nullptr);
  EXPECT_STREQ(datatype::name_of(TYPE_BITSET).name, "bitset!");
}

}  // namespace
}  // namespace kiv
