// binary!: the byte-level operations, conversions, text form, comparison, matching and the modifying actions.
#include <cstring>

#include "core/context.h"
#include "core/ownership.h"
#include "core/word.h"
#include "datatypes/series/binary.h"
#include "series_support.h"

namespace kiv {
namespace {

using namespace testing;

// A binary on the data stack (rooted until the test ends) holding the bytes.
Cell* bin(std::vector<uint8_t> bytes) { return stack::push(binary::make_value(bytes.data(), static_cast<uint32_t>(bytes.size()))); }

// Copies from the cell's head position to the tail, so bytes in front of the head are missing from
// the result. Checks that must see them use whole().
std::vector<uint8_t> bytes_of(const Cell& b) {
  const uint8_t* p = binary::ks_head(b);
  return std::vector<uint8_t>(p, p + binary::length(b));
}

// Sets the head to 0 in a copy of the cell, so the tested cell keeps its own head while the bytes
// before it become visible.
std::vector<uint8_t> whole(const Cell& b) {
  Cell c = b;
  c.data1 = 0;
  return bytes_of(c);
}

Cell I(int32_t v) { return cell::integer(v); }
Cell C(uint32_t cp) { return Cell{TYPE_CHAR, 0, cp, 0}; }
// The 64-bit pattern is split with the low half in data2 and the high half in data3. 1.0 is
// 0x3FF0000000000000, so data2 becomes 0 and data3 becomes 0x3FF00000.
Cell F(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  return Cell{TYPE_FLOAT, 0, static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32)};
}
// The byte count goes into the header from bit 19 up, and the bytes are packed four to a word,
// lowest byte first: {1, 2, 3, 4, 5} gives data1 0x04030201 and data2 5. Twelve bytes is the
// limit, because a thirteenth would index past the three words.
Cell tuple(std::vector<uint8_t> bytes) {
  Cell c{static_cast<uint32_t>(bytes.size()) << 19 | TYPE_TUPLE, 0, 0, 0};
  uint32_t* words[3] = {&c.data1, &c.data2, &c.data3};
  for (size_t i = 0; i < bytes.size(); ++i) *words[i / 4] |= static_cast<uint32_t>(bytes[i]) << (8 * (i % 4));
  return c;
}
// A bitset over the stored bytes, complemented or not.
Cell bitset(std::vector<uint8_t> bytes, bool complemented) {
  // The cell is a copy, but the pushed original stays on the stack and keeps the node alive. The
  // complement flag is set on that node rather than in the cell, so another cell for the same node
  // sees it as well.
  Cell b = *bin(bytes);
  if (complemented) memory::set_flag(node_from(b.data2), memory::flag_complement);
  b.header = TYPE_BITSET;
  return b;
}

// The result gets a stack slot of its own, starting as unset, so the conversion does not write
// over its argument. The slot stays pushed, which keeps the new node rooted after the cell is
// returned by value.
Cell to_binary(Cell spec) {
  Cell* s = stack::push(spec);
  Cell* result = stack::push(cell::unset());
  return *binary::to(result, s, TYPE_BINARY);
}

class Binary : public SeriesTest {};

TEST_F(Binary, ToBinary) {
  // An issue is read as pairs of hex digits: "4142" becomes the two bytes 0x41 and 0x42, not the
  // four characters.
  Cell issue = W("4142", TYPE_ISSUE);
  struct Case {
    const char* name;
    Cell spec;
    std::vector<uint8_t> want;
  } cases[] = {
      {"integer 1", I(1), {0, 0, 0, 1}},
      {"integer -1", I(-1), {0xFF, 0xFF, 0xFF, 0xFF}},
      {"float 1.0", F(1.0), {0x3F, 0xF0, 0, 0, 0, 0, 0, 0}},
      {"char 233", C(233), {0xC3, 0xA9}},
      {"char 0x1F600", C(0x1F600), {0xF0, 0x9F, 0x98, 0x80}},
      {"issue", issue, {0x41, 0x42}},
      {"string", S("a\xC3\xA9"), {0x61, 0xC3, 0xA9}},
      {"block", *B({I(1), *bin({2})}), {1, 2}},
      {"tuple", tuple({1, 2, 3, 4, 5}), {1, 2, 3, 4, 5}},
      {"bitset", bitset({0xF0, 0x01}, false), {0xF0, 0x01}},
      {"complemented bitset: the stored bytes", bitset({0xF0, 0x01}, true), {0xF0, 0x01}},
  };
  // An integer alone becomes four bytes, high byte first, while an integer inside a block becomes
  // a single byte. Chars and strings give their UTF-8 encoding, so char 233 becomes C3 A9.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bytes_of(to_binary(c.spec)), c.want);
  }
  // Only the header differs from a string cell here, so the file must convert through the same
  // text data.
  Cell file = S("x/y");
  file.header = TYPE_FILE;
  EXPECT_EQ(bytes_of(to_binary(file)), (std::vector<uint8_t>{'x', '/', 'y'}));
  // Converting from head 1 copies just {2, 3}. Reading the copy with whole() proves that the
  // leading 1 was not carried along, and the differing data2 proves that the result has a node of
  // its own.
  Cell later = *bin({1, 2, 3});
  later.data1 = 1;
  Cell copy = to_binary(later);
  EXPECT_EQ(whole(copy), (std::vector<uint8_t>{2, 3}));
  EXPECT_NE(copy.data2, later.data2);
}

// Inside a block each integer has to fit one byte, so 256 fails there although it converts alone.
// A float is likewise accepted alone but refused as a block element.
TEST_F(Binary, ToBinaryErrors) {
  EXPECT_EQ(error_of([] { to_binary(N()); }), "script/bad-to-arg");
  EXPECT_EQ(error_of([] { to_binary(W("4G", TYPE_ISSUE)); }), "script/invalid-data");
  EXPECT_EQ(error_of([] { to_binary(W("ABC", TYPE_ISSUE)); }), "script/invalid-data");  // an unpaired digit
  EXPECT_EQ(error_of([] { to_binary(*B({I(1), F(1.5)})); }), "script/bad-to-arg");
  EXPECT_EQ(error_of([] { to_binary(*B({I(256)})); }), "script/invalid-arg");
}

TEST_F(Binary, SelfContainingBlockIsAnErrorNotAHang) {
  Cell* b = B({I(1)});
  // Appending the block's own cell makes it its second element, so a plain recursive walk would
  // never end. The depth check after the error shows that the cycle tracking is unwound also when
  // the conversion is left by an exception.
  block::append_value(b, *b);
  EXPECT_EQ(error_of([&] { to_binary(*b); }), "internal/no-cycle");
  EXPECT_EQ(cycles::depth(), 0u);
}

// Up to 30 bytes stay on one line. From 31 on the digits go on indented lines of 32 bytes each. A
// line that is exactly full is followed at once by a break and indent, so with 32 bytes the
// closing brace lands behind four spaces, while with 31 or 33 it starts its line.
TEST_F(Binary, MoldLayout) {
  std::vector<uint8_t> bytes(64);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
  auto first = [&](size_t n) { return *bin(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(n))); };
  std::string hex30 = "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D";
  std::string hex32 = hex30 + "1E1F";
  EXPECT_EQ(molded(*bin({0x0A, 0x0B})), "#{0A0B}");
  EXPECT_EQ(molded(*bin({})), "#{}");
  EXPECT_EQ(molded(first(30)), "#{" + hex30 + "}");
  EXPECT_EQ(molded(first(31)), "#{\n    " + hex30 + "1E\n}");
  EXPECT_EQ(molded(first(32)), "#{\n    " + hex32 + "\n    }");
  EXPECT_EQ(molded(first(33)), "#{\n    " + hex32 + "\n    20\n}");
  // With the last argument true the 33 bytes stay on one line, without breaks or indents.
  EXPECT_EQ(molded(first(33), false, true), "#{" + hex32 + "20}");
  // With the second argument true just the digits are written, without the #{ and } around them.
  EXPECT_EQ(molded(*bin({0x0A, 0x0B}), true), "0A0B");
  EXPECT_EQ(formed(*bin({0x0A, 0x0B})), "#{0A0B}");
  EXPECT_EQ(formed(first(31)), "#{\n    " + hex30 + "1E\n}");
  // Nested one level: lines at two levels, the closing brace at one.
  Cell* buffer = stack::push(string::make(16));
  Cell* v = stack::push(first(31));
  // The final 1 is the indent level, which adds four spaces to the digit lines and to the closing
  // brace. INT32_MAX as the limit keeps the text from being cut.
  actions::mold_direct(v, buffer, false, false, false, false, INT32_MAX, 1);
  EXPECT_EQ(string::to_utf8(*buffer), "#{\n        " + hex30 + "1E\n    }");
}

// The limit is tested between whole bytes, not between characters. Of 5, the opening #{ leaves 3,
// "01" leaves 1 and "02" leaves -1, so writing stops there, one character over and without a
// closing brace.
TEST_F(Binary, MoldPartStopsWhenTheLimitIsUsedUp) {
  Cell* buffer = stack::push(string::make(16));
  Cell* v = bin({1, 2, 3, 4, 5});
  int32_t left = binary::mold(v, buffer, false, false, false, v, 5, 0);
  EXPECT_EQ(string::to_utf8(*buffer), "#{0102");
  EXPECT_EQ(left, -1);
}

// Two cells share one node, and shortening it through one leaves the other with head 3 behind tail
// 1. Readers must treat that as empty instead of computing a negative length.
TEST_F(Binary, HeadPastTheTailReadsEmpty) {
  Cell* b = bin({1, 2, 3});
  Cell late = *b;
  late.data1 = 3;
  Cell* shortened = stack::push(*b);
  binary::truncate_at_head(Cell{TYPE_BINARY, 1, shortened->data2, 0});
  EXPECT_EQ(binary::length(late), 0u);
  EXPECT_TRUE(binary::at_tail_q(late));
  EXPECT_EQ(molded(late), "#{}");
  EXPECT_EQ(bytes_of(to_binary(late)), std::vector<uint8_t>{});
  // Appending through the stale cell has to write at the real tail: the 9 lands at index 1, not at
  // index 3, where it would leave a gap.
  Cell* appended = stack::push(late);
  binary::append(appended, bin({9}), {}, true);
  EXPECT_EQ(whole(*b), (std::vector<uint8_t>{1, 9}));
  // The tail is now 2, so head 7 would give 2 - 7 = -5 if the length were not held at 0.
  EXPECT_EQ(binary::ks_length_q(stack::push(Cell{TYPE_BINARY, 7, b->data2, 0})), 0);
}

// When one series is a prefix of the other, the shorter one orders first. For equality just zero
// or nonzero counts, so the same pair gives -1 with op_lesser and 1 with op_equal.
TEST_F(Binary, Compare) {
  struct Case {
    std::vector<uint8_t> a, b;
    int32_t op, want;
  } cases[] = {
      {{1}, {1, 2}, seams::op_lesser, -1},
      {{1}, {1, 2}, seams::op_equal, 1},
      {{1, 2}, {1, 2}, seams::op_equal, 0},
      {{1, 2}, {1, 2}, seams::op_strict_equal, 0},
      {{2}, {1, 2}, seams::op_lesser, 1},
      {{1, 2}, {1}, seams::op_greater, 1},
      {{}, {}, seams::op_lesser, 0},
      {{0x80}, {0x7F}, seams::op_lesser, 1},  // bytes are unsigned
      {{1}, {1}, seams::op_same, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(binary::compare(bin(c.a), bin(c.b), c.op), c.want);
  // op_same looks at identity, not content: a pushed copy of the cell gives 0, while two separate
  // binaries holding {1} gave -1 in the table.
  Cell* a = bin({1});
  EXPECT_EQ(binary::compare(a, stack::push(*a), seams::op_same), 0);
  // -2 means that the types cannot be compared. compare refuses a string, whereas compare_bytes
  // takes the string's encoded bytes and still refuses an integer.
  EXPECT_EQ(binary::compare(a, stack::push(S("\x01")), seams::op_equal), -2);
  EXPECT_EQ(binary::compare_bytes(a, stack::push(S("\x01")), seams::op_equal, false), 0);
  EXPECT_EQ(binary::compare_bytes(a, stack::push(I(1)), seams::op_equal, false), -2);
}

// A match asks whether the value starts with the pattern, so {2} fails although it occurs later in
// {1, 2, 3}, and an empty pattern fits.
TEST_F(Binary, MatchMode) {
  Cell* value = bin({1, 2, 3});
  EXPECT_TRUE(binary::match_value(value, bin({1, 2}), seams::op_equal));
  EXPECT_FALSE(binary::match_value(bin({1}), bin({1, 2}), seams::op_equal));
  EXPECT_FALSE(binary::match_value(value, bin({2}), seams::op_equal));
  EXPECT_TRUE(binary::match_value(value, bin({}), seams::op_equal));
  EXPECT_EQ(binary::compare_bytes(value, bin({}), seams::op_not_equal, true), 1);
  // A char stands for its encoded bytes and can match, but an integer is no pattern here, even
  // with the same number.
  EXPECT_TRUE(binary::match_value(value, stack::push(C(1)), seams::op_equal));
  EXPECT_FALSE(binary::match_value(value, stack::push(I(1)), seams::op_equal));
  // A text matches through its UTF-8 encoding.
  EXPECT_TRUE(binary::match_value(bin({0xC3, 0xA9, 0x21}), stack::push(S("\xC3\xA9")), seams::op_equal));
  // 0xE9 is the code point of the letter, but its encoding is C3 A9, and bytes are compared with
  // bytes.
  EXPECT_FALSE(binary::match_value(bin({0xE9}), stack::push(S("\xC3\xA9")), seams::op_equal));
}

// Bits count from the highest one down, so 0x40 in the first byte stands for value 1. The byte at
// the head is what gets looked up, and an empty binary has none, so it does not match.
TEST_F(Binary, MatchBitset) {
  Cell set = bitset({0x40}, false);  // byte 1 only
  EXPECT_TRUE(binary::match_bitset(*bin({1}), set));
  EXPECT_FALSE(binary::match_bitset(*bin({2}), set));
  EXPECT_FALSE(binary::match_bitset(*bin({}), set));
  uint8_t beyond = 200;  // past the bit array: the complement flag answers
  EXPECT_FALSE(binary::match_bitset(*bin({beyond}), set));
  EXPECT_TRUE(binary::match_bitset(*bin({beyond}), bitset({0x40}, true)));
}

TEST_F(Binary, LowLevelWriters) {
  Cell* b = bin({1, 2, 3});
  binary::append_bytes(b, binary::ks_head(*b), 3);  // from its own buffer, which grows meanwhile
  EXPECT_EQ(whole(*b), (std::vector<uint8_t>{1, 2, 3, 1, 2, 3}));
  b->data1 = 1;
  // The position counts from the head: offset 1 from head 1 is index 2. The source bytes sit at
  // indexes 1 and 2, on both sides of the gap being opened, so the second one is shifted by the
  // insertion itself and must still arrive as 3.
  binary::insert_bytes(b, 1, binary::ks_head(*b), 2);
  EXPECT_EQ(whole(*b), (std::vector<uint8_t>{1, 2, 2, 3, 3, 1, 2, 3}));
  // Offset 6 from head 1 is index 7, the last byte. One byte is overwritten and two extend the
  // series, from 8 bytes to 10.
  binary::write_at(b, 6, reinterpret_cast<const uint8_t*>("\xAA\xBB\xCC"), 3);
  EXPECT_EQ(whole(*b), (std::vector<uint8_t>{1, 2, 2, 3, 3, 1, 2, 0xAA, 0xBB, 0xCC}));
  std::vector<uint8_t> big(100, 7);
  // Writing 100 bytes from head 1 makes 101 in all, of which 100 count from the head. get_byte
  // ignores the head, so index 0 still answers the untouched 1.
  binary::write_at(b, 0, big.data(), 100);
  EXPECT_EQ(binary::length(*b), 100u);
  EXPECT_EQ(binary::get_byte(*b, 0), 1);
  // The integer is stored high byte first at indexes 101 to 104, hence 1 at the first and 4 at the
  // last.
  binary::append_integer(0x01020304, *b);
  EXPECT_EQ(binary::get_byte(*b, 101), 1);
  EXPECT_EQ(binary::get_byte(*b, 104), 4);
  // The head may rest on the tail but not go past it. From 2, a step of 1 and a step of -3 both
  // leave the range, answer false and keep the head at 2.
  Cell* c = bin({5, 6});
  EXPECT_TRUE(binary::next(c));
  EXPECT_TRUE(binary::skip(c, 1));
  EXPECT_FALSE(binary::skip(c, 1));
  EXPECT_FALSE(binary::skip(c, -3));
  EXPECT_EQ(c->data1, 2u);
  // Only the low eight bits are kept: 0x141 gives 0x41 and -1 gives 0xFF. Nothing is range checked
  // here, in contrast to append, which refuses 256.
  EXPECT_EQ(binary::get_byte_arg(C(0x141)), 0x41);
  EXPECT_EQ(binary::get_byte_arg(I(-1)), 0xFF);
  EXPECT_EQ(error_of([] { binary::get_byte_arg(N()); }), "script/invalid-arg");
}

// A requested size of 0 still gets room for 16 bytes. make_in and load_in both add their binary to
// the block, which therefore molds with two elements.
TEST_F(Binary, Construction) {
  Cell* block = B({});
  Cell* made = binary::make_in(block, 0);
  EXPECT_EQ(type_of(*made), TYPE_BINARY);
  EXPECT_EQ(memory::buffer_of(node_from(made->data2))->size, 16u);
  uint8_t bytes[] = {7, 8};
  binary::load_in(bytes, 2, block);
  EXPECT_EQ(molded(*block), "[#{} #{0708}]");
  EXPECT_EQ(molded(*binary::load(bytes, 1)), "#{07}");
  Cell issue = W("0aff", TYPE_ISSUE);
  Cell* result = stack::push(cell::unset());
  // With true the result cell is left alone and the answer is 4, as many as the digits. With false
  // the bytes are stored and the answer is 2, their count.
  EXPECT_EQ(binary::from_issue(issue, result, true), 4);
  EXPECT_EQ(type_of(*result), TYPE_UNSET);
  EXPECT_EQ(binary::from_issue(issue, result, false), 2);
  EXPECT_EQ(molded(*result), "#{0AFF}");
}

// --- Modification -------------------------------------------------------------------------------------

enum Kind { append_, insert_, change_ };

// One change with its expected outcome. A part of -1 means no limit, and dup repeats the value
// after it has been cut to part. want lists the buffer from index 0, so bytes before the head are
// checked too.
struct Modify {
  const char* name;
  Kind kind;
  std::vector<uint8_t> series;
  uint32_t head;
  // A function, so that a value it builds is created while its case runs.
  std::function<Cell()> value;
  int32_t part;
  bool only;
  int32_t dup;
  std::vector<uint8_t> want;
  uint32_t head_after;
};

// Places the head by hand, applies the change and requires the answer to be the very cell passed
// in, since these actions move the head of their argument in place.
void run(const std::vector<Modify>& cases) {
  for (const Modify& c : cases) {
    SCOPED_TRACE(c.name);
    Cell* s = bin(c.series);
    s->data1 = c.head;
    Cell* v = stack::push(c.value());
    Cell* r = c.kind == change_ ? binary::change(s, v, {.part = c.part, .only = c.only, .dup = c.dup})
                                : binary::append(s, v, {.part = c.part, .only = c.only, .dup = c.dup}, c.kind == append_);
    EXPECT_EQ(r, s);
    EXPECT_EQ(s->data1, c.head_after);
    EXPECT_EQ(whole(*s), c.want);
  }
}

TEST_F(Binary, AppendAndInsert) {
  // Builds the binary anew at each call, whereas v below hands out a cell that already exists.
  auto b = [](std::vector<uint8_t> v) { return [v] { return *bin(v); }; };
  auto v = [](Cell c) { return [c] { return c; }; };
  // Append answers the head of the series. Insert moves behind what it wrote, so two bytes
  // inserted at 1 give head 3. An empty value leaves the head alone. For a block, part counts
  // elements unless only is set, when it counts bytes: 3 takes {1, 2} from the first element and 3
  // from the second.
  run({
      {"255", append_, {}, 0, v(I(255)), -1, false, 1, {0xFF}, 0},
      {"-1", append_, {}, 0, v(I(-1)), -1, false, 1, {0xFF}, 0},
      {"-128", append_, {}, 0, v(I(-128)), -1, false, 1, {0x80}, 0},
      {"char 233", append_, {}, 0, v(C(233)), -1, false, 1, {0xC3, 0xA9}, 0},
      {"char cut by part", append_, {}, 0, v(C(233)), 1, false, 1, {0xC3}, 0},
      {"dup 3", append_, {}, 0, b({1}), -1, false, 3, {1, 1, 1}, 0},
      {"insert dup 3", insert_, {9}, 0, b({1}), -1, false, 3, {1, 1, 1, 9}, 3},
      {"append answers the head", append_, {1, 2}, 1, b({3}), -1, false, 1, {1, 2, 3}, 0},
      {"insert in the middle", insert_, {1, 2}, 1, b({3, 4}), -1, false, 1, {1, 3, 4, 2}, 3},
      {"empty value: unchanged", append_, {1, 2}, 1, b({}), -1, false, 1, {1, 2}, 1},
      {"binary part", append_, {}, 0, b({1, 2, 3}), 2, false, 1, {1, 2}, 0},
      {"string part counts bytes", append_, {}, 0, v(S("\xC3\xA9z")), 1, false, 1, {0xC3}, 0},
      {"tuple", append_, {}, 0, v(tuple({1, 2, 3})), -1, false, 1, {1, 2, 3}, 0},
      {"block part counts elements", append_, {}, 0, [] { return *B({*bin({1, 2}), *bin({3, 4})}); }, 1, false, 1,
       {1, 2}, 0},
      {"block only part counts bytes", append_, {}, 0, [] { return *B({*bin({1, 2}), *bin({3, 4})}); }, 1, true, 1,
       {1}, 0},
      {"block only part across elements", append_, {}, 0, [] { return *B({*bin({1, 2}), *bin({3, 4})}); }, 3, true,
       1, {1, 2, 3}, 0},
      {"nested block", append_, {}, 0, [] { return *B({I(1), *B({I(2), C('A')})}); }, -1, false, 1, {1, 2, 0x41}, 0},
  });
}

// Integers from -128 to 255 are accepted, so 256 and -129 are the nearest failures. In the block
// the 2 is valid and comes before the float, yet it must not stay behind: the whole value has to
// be converted before the series is touched.
TEST_F(Binary, AppendErrorsChangeNothing) {
  Cell* s = bin({1});
  EXPECT_EQ(error_of([&] { binary::append(s, stack::push(I(256)), {}, true); }), "script/invalid-arg");
  EXPECT_EQ(error_of([&] { binary::append(s, stack::push(I(-129)), {}, true); }), "script/invalid-arg");
  EXPECT_EQ(error_of([&] { binary::append(s, stack::push(F(1.5)), {}, true); }), "script/bad-to-arg");
  EXPECT_EQ(error_of([&] { binary::append(s, stack::push(C(0x110000)), {}, true); }), "script/invalid-char");
  EXPECT_EQ(error_of([&] { binary::append(s, B({I(2), F(1.5)}), {}, true); }), "script/bad-to-arg");
  EXPECT_EQ(whole(*s), std::vector<uint8_t>{1});
  // Two bytes repeated 0x7FFFFFFF times would need 0xFFFFFFFE bytes. The size has to be refused
  // before anything is written.
  EXPECT_EQ(error_of([&] { binary::append(s, bin({1, 2}), {.dup = 0x7FFFFFFF}, true); }), "internal/no-memory");
  EXPECT_EQ(whole(*s), std::vector<uint8_t>{1});
}

TEST_F(Binary, Change) {
  auto b = [](std::vector<uint8_t> v) { return [v] { return *bin(v); }; };
  auto v = [](Cell c) { return [c] { return c; }; };
  // Without part, as many bytes are replaced as are written, and the series grows if the rest is
  // too short. With part exactly that many go: part 2 with one new byte turns {1, 2, 3} into {FF,
  // 3}. The head ends behind the new bytes. A float is written as its text, "1.5", though append
  // refuses it.
  run({
      {"one byte", change_, {1, 2, 3}, 0, b({0xFF}), -1, false, 1, {0xFF, 2, 3}, 1},
      {"part 2", change_, {1, 2, 3}, 0, b({0xFF}), 2, false, 1, {0xFF, 3}, 1},
      {"longer than the rest", change_, {1, 2}, 1, b({7, 8, 9}), -1, false, 1, {1, 7, 8, 9}, 4},
      {"dup", change_, {1, 2}, 0, b({0xAB}), -1, false, 3, {0xAB, 0xAB, 0xAB}, 3},
      {"a float is formed", change_, {1, 2, 3, 4}, 0, v(F(1.5)), -1, false, 1, {'1', '.', '5', 4}, 3},
      {"a block's elements", change_, {0, 0, 0, 0}, 1, [] { return *B({I(1), F(2.5)}); }, -1, false, 1,
       {0, 1, '2', '.', '5'}, 5},
      {"empty value with part removes", change_, {1, 2, 3}, 0, b({}), 2, false, 1, {3}, 0},
      {"at the tail appends", change_, {1}, 1, b({2}), -1, false, 1, {1, 2}, 2},
  });
}

TEST_F(Binary, ChangeWithAPartOfItself) {
  // The value is the same series seen from value_head, so its bytes can be overwritten or moved
  // while they are still needed. Starting at 2 without part, {3, 4, 5, 6} replaces the first four
  // bytes and leaves 5, 6 behind it; with part 3 it replaces three and 4, 5, 6 remain.
  struct Case {
    const char* name;
    uint32_t value_head;
    int32_t part;
    int32_t dup;
    std::vector<uint8_t> want;
  } cases[] = {
      {"after the changed range", 3, 1, 1, {4, 5, 6, 2, 3, 4, 5, 6}},
      {"inside the changed range, growing", 2, 3, 1, {3, 4, 5, 6, 4, 5, 6}},
      {"inside the changed range, shrinking", 2, -1, 1, {3, 4, 5, 6, 5, 6}},
      {"the whole series, dup", 0, -1, 2, {1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Cell* s = bin({1, 2, 3, 4, 5, 6});
    // Copies the cell, not the bytes: both cells name one node, and setting data1 moves just the
    // start of the value.
    Cell* v = stack::push(*s);
    v->data1 = c.value_head;
    binary::change(s, v, {.part = c.part, .dup = c.dup});
    EXPECT_EQ(whole(*s), c.want);
  }
}

TEST_F(Binary, Trim) {
  // With neither head, tail, all nor with given, zeros go from both ends. A with value removes its
  // bytes wherever they occur, even if all is false: an integer or char names one byte, a binary
  // or string a set of them.
  struct Case {
    const char* name;
    std::vector<uint8_t> series;
    bool head, tail, all;
    std::function<Cell*()> with;
    std::vector<uint8_t> want;
  } cases[] = {
      {"both ends", {0, 0, 1, 0, 0}, false, false, false, nullptr, {1}},
      {"head", {0, 0, 1, 0, 0}, true, false, false, nullptr, {1, 0, 0}},
      {"tail", {0, 0, 1, 0, 0}, false, true, false, nullptr, {0, 0, 1}},
      {"head and tail", {0, 1, 0}, true, true, false, nullptr, {1}},
      {"all zeros", {0, 1, 0, 2}, false, false, true, nullptr, {1, 2}},
      {"with an integer", {1, 2, 3, 1}, false, false, false, [] { return stack::push(I(1)); }, {2, 3}},
      {"with a char", {0x41, 2}, false, false, false, [] { return stack::push(C('A')); }, {2}},
      {"with a binary", {1, 2, 3, 1}, false, false, true, [] { return bin({1, 3}); }, {2}},
      {"with a string", {0x61, 2, 0x62}, false, false, false, [] { return stack::push(S("ab")); }, {2}},
      {"only zeros", {0, 0}, false, false, false, nullptr, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Cell* s = bin(c.series);
    Cell* with = c.with ? c.with() : nullptr;
    binary::trim(s, c.head, c.tail, false, false, c.all, with);
    EXPECT_EQ(whole(*s), c.want);
  }
  // Trimming works from the head on, so the two zeros go and the 5 in front stays.
  Cell* s = bin({5, 0, 0});
  s->data1 = 1;
  binary::trim(s, false, false, false, false, false, nullptr);
  EXPECT_EQ(whole(*s), std::vector<uint8_t>{5});  // before the head stays
  // The fourth and fifth arguments have no meaning for a binary and raise an error instead of
  // being ignored.
  EXPECT_EQ(error_of([] { binary::trim(bin({0}), false, false, true, false, false, nullptr); }), "internal/not-done");
  EXPECT_EQ(error_of([] { binary::trim(bin({0}), false, false, false, true, false, nullptr); }), "internal/not-done");
  EXPECT_EQ(error_of([] { binary::trim(bin({0}), false, false, false, false, true, stack::push(N())); }),
            "script/invalid-arg");
}

// The shorter operand counts as if padded with zeros to the longer length. So and_ clears the
// surplus bytes, while or_ and xor_ keep them, whichever side is the shorter.
TEST_F(Binary, Bitwise) {
  struct Case {
    Cell* (*fn)();
    std::vector<uint8_t> a, b, want;
  } cases[] = {
      {binary::and_, {0xFF, 0x00, 0xFF}, {0x0F}, {0x0F, 0x00, 0x00}},
      {binary::or_, {0xFF, 0x00, 0xFF}, {0x0F}, {0xFF, 0x00, 0xFF}},
      {binary::xor_, {0xFF, 0x00, 0xFF}, {0x0F}, {0xF0, 0x00, 0xFF}},
      {binary::and_, {0x0F}, {0xFF, 0x00, 0xFF}, {0x0F, 0x00, 0x00}},
      {binary::xor_, {0x0F}, {0xFF, 0x01}, {0xF0, 0x01}},
      {binary::or_, {}, {}, {}},
  };
  for (const Case& c : cases) {
    Cell* a = bin(c.a);
    Cell* b = bin(c.b);
    Cell result = call_frame({*a, *b}, c.fn);
    EXPECT_EQ(bytes_of(result), c.want);
    EXPECT_EQ(bytes_of(*a), c.a);  // the inputs are unchanged
  }
  EXPECT_EQ(error_of([] { call_frame({*bin({1}), I(1)}, binary::and_); }), "script/invalid-arg");
}

// Works from the head in place: with head 1 the first byte stays 0x00, while FF and 0F become 00
// and F0. The second cell shares the node and sees the change.
TEST_F(Binary, ComplementChangesTheValueItself) {
  Cell* a = bin({0x00, 0xFF, 0x0F});
  Cell* other = stack::push(*a);
  a->data1 = 1;
  EXPECT_EQ(binary::complement(a), a);
  EXPECT_EQ(whole(*other), (std::vector<uint8_t>{0x00, 0x00, 0xF0}));
}

// --- Owner reports ----------------------------------------------------------------------------------------

std::vector<std::string> reports;

// Keeps the action's name, index and count as one text, such as "append 3 -1", so that a whole
// sequence can be compared at once.
void record_deep_change(Cell*, Cell*, Cell*, Cell* action, Cell*, int32_t index, int32_t count) {
  reports.push_back(std::string(symbol::name(word::symbol(*action))) + " " + std::to_string(index) + " " +
                    std::to_string(count));
}

class BinaryOwnership : public SeriesTest {
 protected:
  void SetUp() override {
    SeriesTest::SetUp();
    reports.clear();
    ownership::hooks().fire_on_deep_change = record_deep_change;
  }
  // The hook is shared state outside the fixture, so it has to be cleared or later tests would go
  // on recording here.
  void TearDown() override {
    ownership::hooks().fire_on_deep_change = nullptr;
    SeriesTest::TearDown();
  }
  // An object with one field holding a binary that it owns.
  Cell* owned(std::vector<uint8_t> bytes) {
    Node ctx = context::make(4, false, false, nullptr, context::kind_object);
    Cell* owner = stack::push(object::make_value(TYPE_OBJECT, ctx, 1000000));
    context::index_or_add(ctx, W("data"));
    // data3 must be filled before the next line copies the owner into the context, or the two
    // cells would differ.
    owner->data3 = node_index(memory::alloc_bytes(16));
    *context::owner_cell(ctx) = *owner;
    // The binary is stored in the field before bind_object runs. The returned cell shares its node
    // with the field, so changes made through it reach the owner.
    Cell* value = bin(bytes);
    *context::value_at(ctx, 0) = *value;
    ownership::bind_object(owner, *owner, N());
    return value;
  }
};

// A change is reported once before and once after it happens, under two names. Appending nothing
// gives the first report alone, and so does trim, which finds no zero in {1, 2, 3}. For change,
// the count includes dup: one byte twice is 2.
TEST_F(BinaryOwnership, ChangesReportToTheOwner) {
  using Action = void (*)(Cell* s);
  struct Case {
    const char* name;
    Action action;
    std::vector<std::string> want;
  } cases[] = {
      {"append", [](Cell* s) { binary::append(s, bin({9}), {}, true); }, {"append 3 -1", "appended 3 1"}},
      {"insert", [](Cell* s) { binary::append(s, bin({9, 9}), {.part = 2}, false); }, {"append 3 2", "appended 3 2"}},
      {"append nothing", [](Cell* s) { binary::append(s, bin({}), {}, true); }, {"append 3 -1"}},
      {"change", [](Cell* s) { binary::change(s, bin({9}), {.dup = 2}); }, {"change 0 2", "changed 0 2"}},
      {"trim", [](Cell* s) { binary::trim(s, false, false, false, false, true, nullptr); }, {"trim 0 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The list is shared by the cases, so leftovers from one would fail the next.
    reports.clear();
    c.action(owned({1, 2, 3}));
    EXPECT_EQ(reports, c.want);
  }
}

}  // namespace
}  // namespace kiv
