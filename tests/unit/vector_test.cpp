// vector!: specs, packed items, text forms, comparison, arithmetic and the modifications of its own.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "core/context.h"
#include "core/ownership.h"
#include "core/word.h"
#include "datatypes/series/string_internal.h"
#include "datatypes/series/vector.h"
#include "sets_support.h"

namespace kiv {
namespace {

using namespace kiv::testing;

// Each test builds vectors through the real make and append paths, runs one operation, and
// compares the result as molded or formed text, so a failure shows the items directly. The short
// helpers wrap C++ values in cells, and most cells then go on the runtime stack because the vector
// functions take cell pointers. A vector cell carries its head index in data1 and its buffer node
// in data2, so tests move the head by writing data1 and detect a shared buffer by comparing data2.
class Vector : public ::testing::Test {
 protected:
  void SetUp() override { string_setup(); }
};

// The datatype cell stands in for the vector! word of a script's make call, so the spec goes
// through the same entry that a program would use.
Cell* make_vector(Cell* spec) {
  Cell proto = datatype_of(TYPE_VECTOR);
  return vector::make(&proto, spec, TYPE_VECTOR);
}

Cell w(const char* spelling) { return word_value(spelling); }
Cell i(int32_t v) { return integer_value(v); }
Cell f(double d) { return float_value(d); }
Cell pct(double d) { return float_value(d, TYPE_PERCENT); }
Cell c(char32_t cp) { return char_value(cp); }

// An integer vector of the given bits holding the values.
Cell* int_vector(std::initializer_list<int32_t> values, int bits = 32) {
  // Starts with no items and a fixed item size in bytes, so 8, 16 and 32 bits become 1, 2 and 4.
  // The type is set here, which is why even an empty list gives an integer vector.
  Cell* v = vector::alloc_items(stack::push(none_cell()), 0, TYPE_INTEGER, static_cast<uint32_t>(bits / 8));
  // Appending one value at a time narrows each to the item size, so int_vector({200}, 8) would
  // hold the byte 0xC8 and read back as -56.
  for (int32_t x : values) vector::append_checked(v, stack::push(i(x)));
  return v;
}

// The formed text has the items alone, without type or size. Tests that care about the item size
// compare molded text instead.
std::string items_of(Cell* v) { return formed(v); }

TEST_F(Vector, SpecsMakeTheirVectors) {
  // The spec is a function so that its cells are built when the case runs, just before they are
  // used, and not all together while the table is filled.
  struct Case {
    const char* name;
    std::function<Cell*()> spec;
    const char* want;
  };
  // Molding leaves the type and size out when the items alone would rebuild the vector: 32-bit
  // integers, 64-bit floats and percents. An empty vector has no item to tell its type, so the
  // full spec appears. Narrow integers show the wrap: 300 is 256 + 44 and reads back as 44 from 8
  // bits, and 200 - 256 gives -56.
  const Case cases[] = {
      {"a count of zeros", [] { return stack::push(i(3)); }, "make vector! [0 0 0]"},
      {"a float count", [] { return stack::push(f(2.7)); }, "make vector! [0 0]"},
      {"zero", [] { return stack::push(i(0)); }, "make vector! [integer! 32 []]"},
      {"a negative count", [] { return stack::push(i(-3)); }, "make vector! [integer! 32 []]"},
      {"an empty block", [] { return block_of({}); }, "make vector! [integer! 32 []]"},
      {"integers", [] { return block_of({i(1), i(2), i(3)}); }, "make vector! [1 2 3]"},
      {"floats", [] { return block_of({f(1.5), f(-2.0)}); }, "make vector! [1.5 -2.0]"},
      {"percents", [] { return block_of({pct(0.5), pct(0.125)}); }, "make vector! [50% 12.5%]"},
      {"chars", [] { return block_of({c('a'), c('"'), c(0xE9)}); }, "make vector! [#\"a\" #\"^\"\" #\"\u00E9\"]"},
      {"8-bit integers keep their low bits", [] { return block_of({w("integer!"), i(8), *block_of({i(1), i(2), i(300)})}); },
       "make vector! [integer! 8 [1 2 44]]"},
      {"200 reads back as -56", [] { return block_of({w("integer!"), i(8), *block_of({i(200)})}); },
       "make vector! [integer! 8 [-56]]"},
      {"8-bit chars read unsigned", [] { return block_of({w("char!"), i(8), *block_of({c(0xE9), c(0x41)})}); },
       "make vector! [char! 8 [#\"\u00E9\" #\"A\"]]"},
      {"16-bit chars read unsigned", [] { return block_of({w("char!"), i(16), *block_of({c(0xFFFF)})}); },
       "make vector! [char! 16 [#\"\uFFFF\"]]"},
      {"a type word in capitals", [] { return block_of({w("INTEGER!"), i(16), i(2)}); }, "make vector! [integer! 16 [0 0]]"},
      {"a count and fewer values", [] { return block_of({w("integer!"), i(16), i(4), *block_of({i(1), i(2)})}); },
       "make vector! [integer! 16 [1 2 0 0]]"},
      {"values beyond the count raise it", [] { return block_of({w("integer!"), i(32), i(1), *block_of({i(7), i(8)})}); },
       "make vector! [7 8]"},
      {"anything after the count is ignored", [] { return block_of({w("integer!"), i(32), i(2), *text(U"x")}); },
       "make vector! [0 0]"},
      {"percent takes 64 bits whatever is named", [] { return block_of({w("percent!"), i(16), *block_of({pct(0.25)})}); },
       "make vector! [25%]"},
      {"percent without a size", [] { return block_of({w("percent!"), *block_of({pct(0.5)})}); }, "make vector! [50%]"},
      {"single floats", [] { return block_of({w("float!"), i(32), *block_of({f(0.1), f(3.0)})}); },
       "make vector! [float! 32 [0.1 3.0]]"},
  };
  for (const Case& cs : cases) EXPECT_EQ(molded(make_vector(cs.spec())), cs.want) << cs.name;
}

TEST_F(Vector, SpecErrors) {
  struct Case {
    const char* name;
    std::function<Cell*()> spec;
    const char* category;
    const char* id;
  };
  // The ids separate the stages that reject a spec: a type or size that cannot be used, a missing
  // or wrong part after it, then the values themselves. The last case asks for 2000000000 items of
  // 4 bytes, 8000000000 bytes, which is past the 32-bit limit of 4294967295.
  const Case cases[] = {
      {"a type word alone", [] { return block_of({w("integer!")}); }, "script", "bad-make-arg"},
      {"an unknown type word", [] { return block_of({w("string!"), i(8)}); }, "script", "bad-make-arg"},
      {"a float of 16 bits", [] { return block_of({w("float!"), i(16), i(1)}); }, "script", "bad-make-arg"},
      {"an integer of 64 bits", [] { return block_of({w("integer!"), i(64), i(1)}); }, "script", "bad-make-arg"},
      {"char without a size", [] { return block_of({w("char!"), *block_of({c('a')})}); }, "script",
       "invalid-spec-field"},
      {"a spec that ends after the size", [] { return block_of({w("integer!"), i(8)}); }, "script",
       "invalid-spec-field"},
      {"percent with a size and nothing else", [] { return block_of({w("percent!"), i(2)}); }, "script",
       "invalid-spec-field"},
      {"a string after the size", [] { return block_of({w("integer!"), i(8), *text(U"x")}); }, "script",
       "invalid-spec-field"},
      {"values of another type", [] { return block_of({*text(U"a"), *text(U"b")}); }, "script", "invalid-type"},
      {"mixed values", [] { return block_of({i(1), f(2.0)}); }, "script", "invalid-arg"},
      {"floats given to an integer spec", [] { return block_of({w("integer!"), i(32), *block_of({f(1.0)})}); },
       "script", "invalid-arg"},
      {"a string spec", [] { return text(U"abc"); }, "internal", "not-done"},
      {"a count beyond 32 bits of bytes", [] { return stack::push(i(2000000000)); }, "internal", "no-memory"},
  };
  for (const Case& cs : cases) {
    // The spec is built inside the caught call, so an error raised while building it would be
    // reported under the case's name too.
    auto caught = catch_error([&] { make_vector(cs.spec()); });
    EXPECT_TRUE(caught.raised) << cs.name;
    EXPECT_EQ(caught.category, cs.category) << cs.name;
    EXPECT_EQ(caught.id, cs.id) << cs.name;
  }
}

TEST_F(Vector, ItemWorkers) {
  // The items are little-endian. One byte is 0xC8, two are 0xFFC8 and four are 0xFFFFFFC8, and
  // each is -56 when sign-extended, so the three signed reads agree while the unsigned ones give
  // 200 and 65480.
  uint8_t bytes[8] = {0xC8, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
  EXPECT_EQ(vector::get_integer(bytes, 1), -56);
  EXPECT_EQ(vector::get_integer(bytes, 2), -56);
  EXPECT_EQ(vector::get_integer(bytes, 4), -56);
  EXPECT_EQ(vector::get_unsigned(bytes, 1), 200u);
  EXPECT_EQ(vector::get_unsigned(bytes, 2), 0xFFC8u);
  // Two bytes keep the low half, 0x5678, stored as 0x78 and then 0x56. The third byte must still
  // hold the 0xFF from the start.
  vector::set_item(bytes, i(0x12345678), 2);
  EXPECT_EQ(bytes[0], 0x78);
  EXPECT_EQ(bytes[1], 0x56);
  EXPECT_EQ(bytes[2], 0xFF);  // only the item's own bytes are written
  vector::set_item(bytes, f(0.1), 4);
  // A 4-byte item rounds 0.1 to single precision, so the value read back equals 0.1f widened to
  // double and not the double 0.1. The 8-byte item further down returns it exactly.
  EXPECT_EQ(vector::get_float(bytes, 4), static_cast<double>(0.1f));
  // 1e300 is far above the largest single float, about 3.4e38, so the narrowing gives infinity and
  // raises nothing.
  vector::set_item(bytes, f(1e300), 4);
  EXPECT_TRUE(std::isinf(vector::get_float(bytes, 4)));
  vector::set_item(bytes, f(0.1), 8);
  EXPECT_EQ(vector::get_float(bytes, 8), 0.1);
  EXPECT_RAISES("script", "invalid-type", [&] { vector::set_item(bytes, *text(U"x"), 4); });
  // The bytes hold no type of their own. The caller names it, and the cell made from them must
  // carry that type.
  Cell item = vector::item_value(bytes, 8, TYPE_PERCENT);
  EXPECT_EQ(type_of(item), TYPE_PERCENT);
  Cell chr = vector::item_value(bytes, 1, TYPE_CHAR);
  EXPECT_EQ(type_of(chr), TYPE_CHAR);
}

TEST_F(Vector, ElementWiseArithmetic) {
  Cell* a = int_vector({1, 2, 3});
  Cell* b = int_vector({10, 20, 30, 40, 50});
  // The result is as long as the shorter operand: 1+10, 2+20 and 3+30, with 40 and 50 left out. It
  // gets its own buffer, and the checks below make sure that neither operand was changed.
  Cell* sum = frame_call(*a, *b, [] { vector::add(); });
  EXPECT_EQ(items_of(sum), "11 22 33");
  EXPECT_NE(sum->data2, a->data2);
  EXPECT_EQ(items_of(a), "1 2 3");
  EXPECT_EQ(items_of(b), "10 20 30 40 50");
  // The wider item size wins; each side is read with its own.
  Cell* narrow = int_vector({-1, 100}, 8);
  // Reading the left side as 8-bit and the right as 16-bit gives -1 + 1000 = 999 and 100 + 1000 =
  // 1100. Neither sum would fit the 8-bit items of the left operand.
  Cell* wide = frame_call(*narrow, *int_vector({1000, 1000}, 16), [] { vector::add(); });
  EXPECT_EQ(molded(wide), "make vector! [integer! 16 [999 1100]]");
  struct Case {
    std::function<Cell*()> op;
    const char* want;
  };
  // The pairs are picked for their edges: -7 with 2 shows division rounding toward zero, with
  // quotient -3 and remainder -1, 12 with 5 shows the bit operations (1100 and 0101 give 13, 4 and
  // 9), and 2147483647 with 1 shows addition wrapping to -2147483648.
  Cell* x = int_vector({7, -7, 12, 2147483647});
  Cell* y = int_vector({2, 2, 5, 1});
  const Case cases[] = {
      {[&] { return frame_call(*x, *y, [] { vector::subtract(); }); }, "5 -9 7 2147483646"},
      {[&] { return frame_call(*x, *y, [] { vector::multiply(); }); }, "14 -14 60 2147483647"},
      {[&] { return frame_call(*x, *y, [] { vector::divide(); }); }, "3 -3 2 2147483647"},
      {[&] { return frame_call(*x, *y, [] { vector::remainder(); }); }, "1 -1 2 0"},
      {[&] { return frame_call(*x, *y, [] { vector::add(); }); }, "9 -5 17 -2147483648"},
      {[&] { return frame_call(*x, *y, [] { vector::or_(); }); }, "7 -5 13 2147483647"},
      {[&] { return frame_call(*x, *y, [] { vector::and_(); }); }, "2 0 4 1"},
      {[&] { return frame_call(*x, *y, [] { vector::xor_(); }); }, "5 -5 9 2147483646"},
  };
  // The cases can share x and y because an operation on two vectors writes to a new one. If it
  // changed its left operand, each case would start from the result of the one before.
  for (const Case& cs : cases) EXPECT_EQ(items_of(cs.op()), cs.want);
  // One zero among the divisors is enough to raise, even though the items before it divide well.
  EXPECT_RAISES("math", "zero-divide", [&] { frame_call(*x, *int_vector({1, 0, 1, 1}), [] { vector::divide(); }); });
  // The quotient of -2147483648 and -1 would be 2147483648, one more than 32 bits can hold. The
  // remainder raises for this pair instead of computing it.
  EXPECT_RAISES("math", "overflow",
                [&] { frame_call(*int_vector({INT32_MIN}), *int_vector({-1}), [] { vector::remainder(); }); });
  Cell* floats = make_vector(block_of({f(1.0), f(-1.0)}));
  EXPECT_RAISES("script", "not-same-type", [&] { frame_call(*x, *floats, [] { vector::add(); }); });
  EXPECT_RAISES("script", "cannot-use", [&] { frame_call(*floats, *floats, [] { vector::or_(); }); });
  Cell* zeros = make_vector(block_of({f(0.0), f(0.0)}));
  // Float items follow IEEE rules, so 1.0 / 0.0 and -1.0 / 0.0 give the two infinities, where
  // integer vectors raise zero-divide.
  Cell* q = frame_call(*floats, *zeros, [] { vector::divide(); });
  EXPECT_EQ(items_of(q), "1.#INF -1.#INF");
  // Float items of two sizes: the result takes 8 bytes.
  Cell* singles = make_vector(block_of({w("float!"), i(32), *block_of({f(0.5), f(0.25)})}));
  Cell* mixed = frame_call(*singles, *floats, [] { vector::multiply(); });
  EXPECT_EQ(molded(mixed), "make vector! [0.5 -0.25]");
}

TEST_F(Vector, ScalarArithmeticChangesTheVector) {
  Cell* v = int_vector({1, 2, 3});
  // The node is noted before the call because a scalar operand works in place: the result must
  // refer to this same buffer, and v itself must show the new items.
  Node node = node_from(v->data2);
  Cell* r = frame_call(*v, i(1), [] { vector::add(); });
  EXPECT_EQ(series::node(*r), node);
  EXPECT_EQ(items_of(v), "2 3 4");
  struct Case {
    Cell scalar;
    std::function<void()> op;
    const char* want;
  };
  // Each case works on what the case before it left, so the order matters. The scalar is cut to an
  // integer first: 1.5 multiplies by 1 and leaves 2 3 4, 50% multiplies by 0, and 7.9 adds 7 to
  // give 9. In between, -5 / -2 gives 2, and 2 modulo 3 stays 2.
  const Case cases[] = {
      {i(0), [] { vector::add(); }, "2 3 4"},
      {f(1.5), [] { vector::multiply(); }, "2 3 4"},
      {pct(0.5), [] { vector::multiply(); }, "0 0 0"},
      {i(5), [] { vector::subtract(); }, "-5 -5 -5"},
      {i(-2), [] { vector::divide(); }, "2 2 2"},
      {i(3), [] { vector::remainder(); }, "2 2 2"},
      {f(7.9), [] { vector::add(); }, "9 9 9"},
  };
  for (const Case& cs : cases) {
    frame_call(*v, cs.scalar, cs.op);
    EXPECT_EQ(items_of(v), cs.want);
  }
  EXPECT_RAISES("math", "zero-divide", [&] { frame_call(*v, i(0), [] { vector::divide(); }); });
  EXPECT_RAISES("internal", "not-done", [&] { frame_call(*v, *text(U"x"), [] { vector::add(); }); });
  // 1e20 cannot be turned into a 32-bit integer, so the scalar is refused before the addition. An
  // addition that overflows later, as with top below, wraps instead.
  EXPECT_RAISES("script", "type-limit", [&] { frame_call(*v, f(1e20), [] { vector::add(); }); });
  Cell* top = int_vector({2147483647, 7});
  frame_call(*top, i(1), [] { vector::add(); });
  EXPECT_EQ(items_of(top), "-2147483648 8");
  // Dividing after the wrap shows that the stored item is read as signed: -2147483648 / 2 is
  // -1073741824.
  frame_call(*top, i(2), [] { vector::divide(); });
  EXPECT_EQ(items_of(top), "-1073741824 4");
  // Integer items keep their low bits.
  Cell* bytes = int_vector({100, -100}, 8);
  // 100 + 100 is 200, which 8 bits read back as 200 - 256 = -56, while -100 + 100 fits and gives
  // 0.
  frame_call(*bytes, i(100), [] { vector::add(); });
  EXPECT_EQ(items_of(bytes), "-56 0");
  Cell* floats = make_vector(block_of({f(1.0), f(2.0)}));
  // With float items the scalar is widened and not cut, so the integer 2 acts as 2.0 and, below,
  // 50% adds 0.5.
  frame_call(*floats, i(2), [] { vector::multiply(); });
  EXPECT_EQ(items_of(floats), "2.0 4.0");
  frame_call(*floats, pct(0.5), [] { vector::add(); });
  EXPECT_EQ(items_of(floats), "2.5 4.5");
  EXPECT_RAISES("script", "cannot-use", [&] { frame_call(*floats, i(1), [] { vector::xor_(); }); });
  // From its head on.
  Cell* tail_part = int_vector({1, 2, 3});
  // With the head at 2 the addition reaches the third item alone, 3 + 10 = 13. The head goes back
  // to 0 afterwards because the formed text also starts at the head.
  tail_part->data1 = 2;
  frame_call(*tail_part, i(10), [] { vector::add(); });
  tail_part->data1 = 0;
  EXPECT_EQ(items_of(tail_part), "1 2 13");
}

TEST_F(Vector, Comparison) {
  Cell* a = int_vector({1, 2});
  Cell* b = int_vector({1, 2, 3});
  // The last argument picks the comparison: 0 tests equality, 3 gives an order, and 9 asks for the
  // very same vector. A result of 0 means equal, and -2 below means that the other value is no
  // vector and cannot be compared.
  EXPECT_EQ(vector::compare(a, b, 0), 1);    // equality: lengths differ
  EXPECT_EQ(vector::compare(a, b, 3), -1);   // order: the shorter first
  EXPECT_EQ(vector::compare(b, a, 3), 1);
  // The items are compared by value, each side read with its own size, so 32-bit and 8-bit vectors
  // holding 1 2 are equal.
  EXPECT_EQ(vector::compare(a, int_vector({1, 2}, 8), 0), 0);
  EXPECT_EQ(vector::compare(a, int_vector({1, 3}), 3), -1);
  EXPECT_EQ(vector::compare(a, a, 9), 0);
  // The items are equal but the buffers are not, so mode 9 does not answer 0 here as it does for a
  // against itself.
  EXPECT_EQ(vector::compare(a, int_vector({1, 2}), 9), -1);
  EXPECT_EQ(vector::compare(a, stack::push(i(1)), 0), -2);
  EXPECT_EQ(vector::compare(int_vector({}), int_vector({}, 8), 0), 0);
  EXPECT_RAISES("script", "not-same-type", [&] { vector::compare(a, make_vector(block_of({f(1.0)})), 0); });
  // NaN pairs count as equal; chars compare unsigned.
  Cell* nan1 = make_vector(block_of({f(std::nan("")), f(1.0)}));
  Cell* nan2 = make_vector(block_of({f(2.0), f(2.0)}));
  // The NaN and 2.0 count as equal and do not settle the order, so the second pair, 1.0 against
  // 2.0, gives -1.
  EXPECT_EQ(vector::compare(nan1, nan2, 3), -1);
  Cell* high = make_vector(block_of({w("char!"), i(8), *block_of({c(0xE9)})}));
  Cell* low = make_vector(block_of({w("char!"), i(8), *block_of({c('a')})}));
  // 'a' is 0x61, 97, and 0xE9 is 233. Read as a signed byte it would be -23 and the order would
  // turn around.
  EXPECT_EQ(vector::compare(low, high, 3), -1);
  EXPECT_TRUE(actions::compare(a, int_vector({1, 2}), 0));
}

TEST_F(Vector, AppendAndInsert) {
  Cell* v = int_vector({1, 2});
  vector::append(v, stack::push(i(3)), {}, true);
  EXPECT_EQ(items_of(v), "1 2 3");
  // For append, part limits the values taken from the source, so 4 and 5 go in and 6 stays out. In
  // change, part counts the items being replaced.
  vector::append(v, block_of({i(4), i(5), i(6)}), {.part = 2}, true);
  EXPECT_EQ(items_of(v), "1 2 3 4 5");
  vector::append(v, block_of({i(7), i(8)}), {.dup = 3}, true);
  EXPECT_EQ(items_of(v), "1 2 3 4 5 7 8 7 8 7 8");
  vector::append(v, block_of({}), {}, true);
  EXPECT_EQ(vector::length(*v), 11u);
  Cell* w2 = int_vector({1, 2, 3});
  w2->data1 = 1;
  vector::append(w2, block_of({i(9), i(9)}), {}, false);
  // The head was at 1 and two items went in, so it stands at 3, on the old item 2. Forming the
  // whole vector needs the head set back to 0.
  EXPECT_EQ(w2->data1, 3u);  // just after the inserted items
  w2->data1 = 0;
  EXPECT_EQ(items_of(w2), "1 9 9 2 3");
  // A head past the tail is clamped; inserting at the tail appends.
  w2->data1 = 99;
  vector::append(w2, stack::push(i(4)), {.dup = 2}, false);
  w2->data1 = 0;
  EXPECT_EQ(items_of(w2), "1 9 9 2 3 4 4");
  // A value of another type raises after the values before it are stored.
  auto caught = catch_error([&] { vector::append(v, block_of({i(10), f(1.0), i(11)}), {.dup = 2}, true); });
  EXPECT_EQ(caught.id, "invalid-arg");
  // Of 10, 1.0 and 11 just the 10 was stored, taking the length from 11 to 12. The error ends the
  // first pass, so the repetition asked for by dup does not happen.
  EXPECT_EQ(vector::length(*v), 12u);
  Cell* ins = int_vector({1, 2});
  caught = catch_error([&] { vector::append(ins, block_of({i(5), *text(U"x")}), {}, false); });
  EXPECT_EQ(caught.id, "invalid-arg");
  EXPECT_EQ(ins->data1, 1u);
  ins->data1 = 0;
  EXPECT_EQ(items_of(ins), "5 1 2");
  EXPECT_RAISES("script", "invalid-arg", [&] { vector::append(ins, stack::push(f(1.0)), {}, true); });
  // Large repetitions grow the buffer once and double the copies.
  Cell* big = int_vector({}, 16);
  // 3 values repeated 10000 times make 30000 items of 2 bytes. The last item starts 2 bytes before
  // the tail, and reading 3 there shows that the final copy is complete.
  vector::append(big, block_of({i(1), i(2), i(3)}), {.dup = 10000}, true);
  EXPECT_EQ(vector::length(*big), 30000u);
  const uint8_t* last = vector::tail_address(*big) - 2;
  EXPECT_EQ(vector::get_integer(last, 2), 3);
}

TEST_F(Vector, Change) {
  // In this table a part of -1 means that no part is given, and head is the position at which the
  // change starts.
  struct Case {
    const char* name;
    std::function<Cell*()> value;
    int32_t part, dup;
    uint32_t head;
    const char* want;
    uint32_t head_after;
  };
  // With no part, as many items are replaced as values arrive: 7 8 9 at head 2 overwrite 3 4 and
  // add one item. With a part, exactly that many are removed, or those left when it is too large.
  // So 5 6 twice with part 1 at head 1 swaps the 2 for four items, and the head ends at 1 + 4 = 5.
  const Case cases[] = {
      {"one value", [] { return stack::push(i(9)); }, -1, 1, 1, "1 9 3 4", 2},
      {"a block past the tail", [] { return block_of({i(7), i(8), i(9)}); }, -1, 1, 2, "1 2 7 8 9", 5},
      {"a shorter part", [] { return block_of({i(7), i(8), i(9)}); }, 1, 1, 0, "7 8 9 2 3 4", 3},
      {"a longer part", [] { return stack::push(i(0)); }, 3, 1, 0, "0 4", 1},
      {"a part beyond the tail", [] { return stack::push(i(0)); }, 99, 1, 2, "1 2 0", 3},
      {"repeated values", [] { return block_of({i(5), i(6)}); }, 1, 2, 1, "1 5 6 5 6 3 4", 5},
      {"a vector of another size", [] { return int_vector({-1, 300}, 16); }, -1, 1, 0, "-1 300 3 4", 2},
  };
  for (const Case& cs : cases) {
    // A new vector for each case, since change writes to the items and moves the head.
    Cell* v = int_vector({1, 2, 3, 4});
    v->data1 = cs.head;
    Cell* value = cs.value();
    vector::change(v, value, {.part = cs.part, .dup = cs.dup});
    EXPECT_EQ(v->data1, cs.head_after) << cs.name;
    v->data1 = 0;
    EXPECT_EQ(items_of(v), cs.want) << cs.name;
  }
  // The vector itself as the value.
  Cell* self = int_vector({1, 2, 3});
  self->data1 = 1;
  Cell* whole = stack::push(*self);
  whole->data1 = 0;
  // Source and target share one buffer. The values 1 2 3 replace 2 3 from position 1 and need one
  // more item, so they must be taken before the writing starts, or the copy would read items that
  // it had already overwritten.
  vector::change(self, whole, {});
  self->data1 = 0;
  EXPECT_EQ(items_of(self), "1 1 2 3");
  // A failing value changes nothing.
  Cell* kept = int_vector({1, 2, 3});
  // The 5 is valid, but the 1.0 after it must stop the change before a single item is written.
  // Append differs: it keeps the values stored before the error.
  EXPECT_RAISES("script", "invalid-arg", [&] { vector::change(kept, block_of({i(5), f(1.0)}), {.part = 2}); });
  EXPECT_EQ(items_of(kept), "1 2 3");
  EXPECT_RAISES("script", "invalid-arg", [&] { vector::change(kept, make_vector(block_of({f(1.0)})), {}); });
  // Through the generic action.
  Cell* chars = make_vector(block_of({c('a'), c('b')}));
  // The change leaves the head behind the new item, so it is set back to 0 before the whole vector
  // is formed.
  actions::change_direct(chars, stack::push(c('z')), {});
  chars->data1 = 0;
  EXPECT_EQ(items_of(chars), "z b");
}

TEST_F(Vector, Positions) {
  Cell* v = int_vector({1, 2, 3});
  // The result tells whether the tail was reached: false while an item is left at the new
  // position, true once the head stands at the tail or could go no further.
  EXPECT_FALSE(vector::skip(v, 2));
  EXPECT_EQ(v->data1, 2u);
  EXPECT_TRUE(vector::next(v));
  EXPECT_TRUE(vector::skip(v, 5));  // out of range: the head stays
  EXPECT_EQ(v->data1, 3u);
  EXPECT_FALSE(vector::skip(v, -3));
  EXPECT_EQ(vector::head_address(*v), vector::buffer(*v)->head());
  EXPECT_EQ(vector::length(*v), 3u);
  v->data1 = 1;
  // Drops the items from the head on, so with the head at 1 just the first one stays.
  vector::truncate_at_head(*v);
  v->data1 = 0;
  EXPECT_EQ(items_of(v), "1");
  vector::alloc_tail(v, 77);
  vector::alloc_tail(v, -1);
  EXPECT_EQ(items_of(v), "1 77 -1");
  v->data1 = 5;
  // The head, 5, lies past the 3 items. The length must come out as 0 and not as an unsigned 3 -
  // 5, which would be a huge number.
  EXPECT_EQ(vector::length(*v), 0u);
  EXPECT_TRUE(vector::at_tail_q(*v));
  Cell* block = stack::push(none_cell());
  v->data1 = 1;
  // The copy starts at the head, so from position 1 the block gets 77 and -1, two cells.
  // Converting an empty vector into the same cell below must leave no old items in the block.
  vector::to_block(v, block);
  EXPECT_EQ(type_of(*block), TYPE_BLOCK);
  memory::Buffer* cells = memory::buffer_of(node_from(block->data2));
  ASSERT_EQ(cells->used(), 2 * sizeof(Cell));
  EXPECT_EQ(static_cast<int32_t>(cells->head_cell()[1].data2), -1);
  Cell* empty = int_vector({});
  vector::to_block(empty, block);
  EXPECT_EQ(memory::buffer_of(node_from(block->data2))->used(), 0u);
  // 0x40000000 items of 8 bytes are 2 to the power of 33 bytes. A 32-bit product would wrap to 0
  // and look like a tiny request, so the size has to be checked before it is used.
  EXPECT_RAISES("internal", "no-memory",
                [&] { vector::alloc_items(stack::push(none_cell()), 0x40000000, TYPE_FLOAT, 8); });
}

TEST_F(Vector, TextForms) {
  Cell* v = int_vector({1, 2, 3});
  EXPECT_EQ(formed(v), "1 2 3");
  // The second argument leaves off the make vector! wrapper and its outer brackets. What remains
  // is the bare items for a default size, or the whole spec for another one, as with the 8-bit
  // vector below.
  EXPECT_EQ(molded(v, true), "1 2 3");
  Cell* bytes = int_vector({1, 2}, 8);
  EXPECT_EQ(molded(bytes, true), "integer! 8 [1 2]");
  EXPECT_EQ(molded(int_vector({})), "make vector! [integer! 32 []]");
  Cell* chars = make_vector(block_of({c('a'), c('\n'), c(0xE9)}));
  EXPECT_EQ(formed(chars), "a ^/ \u00E9");
  EXPECT_EQ(molded(chars, false, true), "make vector! [#\"a\" #\"^/\" #\"^(E9)\"]");
  Cell* singles = make_vector(block_of({w("percent!"), i(64), *block_of({pct(0.125)})}));
  EXPECT_EQ(formed(singles), "12.5%");
  int32_t left;
  // The writer stops before an item once the limit is spent; the entry cuts the text at the limit.
  EXPECT_EQ(molded_part(v, 16, left), "make vector! [1 2]");
  EXPECT_EQ(left, -2);
  EXPECT_EQ(molded_part(v, 15, left), "make vector! [1]");
  EXPECT_EQ(left, -1);
  // The buffer still has three items, but with the head at the tail there is nothing to show, so
  // it molds like an empty vector.
  v->data1 = 3;
  EXPECT_EQ(molded(v), "make vector! [integer! 32 []]");
}

TEST_F(Vector, StringActionsReadItemsThroughTheVector) {
  Cell* chars = make_vector(block_of({w("char!"), i(8), *block_of({c('a'), c(0xE9)})}));
  // The search has to read each byte as the vector's type says: 0xE9 as the unsigned char 233
  // here, and 0xC8 as the signed integer -56 below. The result is a vector with its head on the
  // match.
  Cell* found = string::find(chars, stack::push(c(0xE9)), {});
  EXPECT_EQ(type_of(*found), TYPE_VECTOR);
  EXPECT_EQ(found->data1, 1u);
  Cell* ints8 = int_vector({5, -56}, 8);
  found = string::find(ints8, stack::push(i(-56)), {});
  EXPECT_EQ(found->data1, 1u);
  Cell* sorted = make_vector(block_of({w("char!"), i(8), *block_of({c(0xE9), c('b'), c('a')})}));
  // Sorting reads the chars unsigned as well: 97, 98 and 233. Signed bytes would put 0xE9 first.
  string::sort(sorted, {});
  EXPECT_EQ(formed(sorted), "a b \u00E9");
  Cell item = string::detail::item_value(*sorted, 2);
  EXPECT_EQ(type_of(item), TYPE_CHAR);
  EXPECT_EQ(item.data2, 0xE9u);
}

TEST_F(Vector, Registration) {
  EXPECT_STREQ(datatype::name_of(TYPE_VECTOR).name, "vector!");
  // A null entry means that the datatype has no handler for that action. Find is the very function
  // registered for string!, which is why the string code must be able to read vector items.
  EXPECT_EQ(datatype::entry(TYPE_VECTOR, action::to), nullptr);
  EXPECT_EQ(datatype::entry(TYPE_VECTOR, action::negate), nullptr);
  EXPECT_EQ(datatype::entry(TYPE_VECTOR, action::put), nullptr);
  EXPECT_EQ(datatype::entry(TYPE_VECTOR, action::find), datatype::entry(TYPE_STRING, action::find));
  EXPECT_EQ(datatype::entry(TYPE_VECTOR, action::swap), nullptr);
}

// --- ownership ------------------------------------------------------------------------------------------

std::vector<std::string> seen;
// Keeps just the name of the action word, in the order of the calls, so that the test can check
// which reports came and in what order.
void record_change(Cell*, Cell*, Cell*, Cell* action, Cell*, int32_t, int32_t) {
  seen.push_back(std::string(symbol::name(word::symbol(*action))));
}

TEST_F(Vector, ChangeReportsToTheOwner) {
  seen.clear();
  // The hook is shared by the whole program, so it is set back to null at the end of the test.
  // EXPECT checks do not leave the function, so a mismatch in seen still gets there.
  ownership::hooks().fire_on_deep_change = record_change;
  collector::Rooted owner;
  Node ctx = context::make(4, false, false, nullptr, context::kind_object);
  owner.set(object::make_value(TYPE_OBJECT, ctx));
  context::index_or_add(ctx, word::make_value(TYPE_WORD, no_node, symbol::make("field"), 0));
  owner->data3 = node_index(memory::alloc_bytes(16));
  *context::owner_cell(ctx) = *owner;
  // The object's field receives a copy of this cell, and both refer to one buffer. The change
  // below is made through v, so the report to the owner cannot depend on which cell was used.
  Cell* v = int_vector({1, 2});
  *context::value_at(node_from(owner->data1), 0) = *v;
  // Binding comes after the vector is stored in the field, since it is the object's values at this
  // moment that get tied to the owner.
  ownership::bind_object(owner.get(), *owner, none_cell());
  vector::change(v, stack::push(i(5)), {});
  EXPECT_EQ(seen, (std::vector<std::string>{"change", "changed"}));
  ownership::hooks().fire_on_deep_change = nullptr;
}

}  // namespace
}  // namespace kiv
