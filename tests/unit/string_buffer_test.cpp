// The string layer: unit widening by each writer, reading, construction, buffer operations, hexadecimal text.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/collector.h"
#include "core/root.h"
#include "core/unicode.h"
#include "runtime/heap.h"
#include "string_support.h"

namespace kiv {
namespace {

using namespace kiv::testing;
using memory::Buffer;

class StringBuffer : public ::testing::Test {
 protected:
  void SetUp() override { string_setup(); }
};

// Which unit each writer leaves when it stores a code point into a string, and that the text around the
// store survives the conversion. The stores land in the middle of a string.
TEST_F(StringBuffer, WritersWidenAsTheirRulesSay) {
  // The four writers differ in what they do with the text: append adds after the tail, poke and
  // put replace one character, and insert shifts the rest along.
  enum Writer { append, poke, insert, put };
  struct Case {
    const char* name;
    Writer writer;
    uint32_t start_unit;
    char32_t cp;
    uint32_t unit_after;
  };
  // The boundary for leaving one byte depends on the writer. Append already widens at 0x80, while
  // poke, insert and put keep everything up to 0xFF in one byte, so 0xE9 ends in two bytes when
  // appended and in one when inserted. Above 0xFFFF they all go to four bytes, without stopping at
  // two.
  const Case cases[] = {
      {"append keeps ASCII in one byte", append, 1, 0x7F, 1},
      {"append widens at 0x80", append, 1, 0x80, 2},
      {"append widens 0xE9 to two bytes", append, 1, 0xE9, 2},
      {"append goes straight to four bytes", append, 1, 0x10000, 4},
      {"append widens two bytes to four", append, 2, 0x1F600, 4},
      {"poke keeps 0xFF in one byte", poke, 1, 0xFF, 1},
      {"poke widens at 0x100", poke, 1, 0x100, 2},
      {"poke widens 0xFFFF to two bytes", poke, 1, 0xFFFF, 2},
      {"poke goes straight to four bytes", poke, 1, 0x10000, 4},
      {"poke widens two bytes at 0x10000", poke, 2, 0x10000, 4},
      {"insert keeps 0xE9 in one byte", insert, 1, 0xE9, 1},
      {"insert widens at 0x100", insert, 1, 0x100, 2},
      {"insert goes straight to four bytes", insert, 1, 0x10FFFF, 4},
      {"put keeps 0xFF in one byte", put, 1, 0xFF, 1},
      {"put widens at 0x100", put, 1, 0x100, 2},
      {"put goes straight to four bytes", put, 1, 0x10000, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Cell* s = text(U"abcdef", c.start_unit);
    std::u32string want;
    memory::Buffer* answered = nullptr;  // the buffer to continue with: the one the node holds now
    switch (c.writer) {
      case append:
        answered = string::append_char(string::buffer(*s), c.cp);
        want = std::u32string(U"abcdef") + c.cp;
        break;
      case poke:
        // Index 3 is the place of 'd', which poke replaces; the insert case below uses the same
        // index and keeps the 'd'.
        answered = string::poke_char(string::buffer(*s), 3, c.cp);
        want = std::u32string(U"abc") + c.cp + U"ef";
        break;
      case insert:
        answered = string::insert_char(string::buffer(*s), 3, c.cp);
        want = std::u32string(U"abc") + c.cp + U"def";
        break;
      case put:
        answered = string::put_char_at(string::buffer(*s), 2, c.cp);
        want = std::u32string(U"ab") + c.cp + U"def";
        break;
    }
    // Widening may give the node another buffer, so a caller must go on with the returned pointer
    // and not with the one it passed in.
    EXPECT_EQ(answered, string::buffer(*s));
    EXPECT_EQ(unit_of(*s), c.unit_after);
    EXPECT_EQ(cps(*s), want);
  }
}

// Appending a whole text at once (in the units its widest character needs) leaves the characters and the unit that appending them one by one leaves,
// growing past the buffer's room as often as needed.
TEST_F(StringBuffer, AppendingCodePointsMatchesAppendingEachCharacter) {
  struct Case {
    const char* name;
    uint32_t start_unit;
    std::u32string added;
  };
  const Case cases[] = {
      {"nothing", 1, U""},
      {"ASCII stays in one byte", 1, U"xyz"},
      {"0x80 widens to two bytes", 1, U"a\u0080b"},
      {"0xE9 then an emoji goes to four bytes", 1, U"\u00E9z\U0001F600"},
      {"two-byte text takes 0xFFFF as it is", 2, U"\uFFFFa"},
      {"two-byte text widens for 0x10FFFF", 2, U"\U0010FFFF"},
      {"four-byte text takes ASCII", 4, U"abc"},
      {"a long text grows the buffer several times", 1, std::u32string(5000, U'q') + U"\u00E9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Cell* whole = text(U"abcdef", c.start_unit);
    Cell* each = text(U"abcdef", c.start_unit);
    uint32_t unit = 1;
    // The block of units has a single width, the largest that any character needs. For a, 0x80, b
    // that is two bytes, so the array holds 3 * 2 = 6 bytes and the two ASCII letters are stored
    // in two bytes as well.
    for (char32_t cp : c.added) unit = std::max(unit, text_buffer::char_unit(cp));
    std::vector<uint8_t> units(c.added.size() * unit);
    for (size_t i = 0; i < c.added.size(); ++i) text_buffer::put_unit(units.data() + i * unit, unit, c.added[i]);
    text_buffer::append_units(whole, units.data(), c.added.size(), unit);
    // The reference result: one string takes the whole run, the other the same characters singly,
    // and both must end with equal text and equal unit.
    for (char32_t cp : c.added) text_buffer::append_char(each, cp);
    EXPECT_EQ(cps(*whole), cps(*each));
    EXPECT_EQ(unit_of(*whole), unit_of(*each));
  }
}

TEST_F(StringBuffer, SameTextInEitherLayoutReadsTheSame) {
  Cell* appended = stack::push(string::make(0));
  string::append_char(appended, 0xE9);
  Cell* poked = text(U"x", 1);
  (void)string::poke_char(string::buffer(*poked), 0, 0xE9);
  // The same character is held in different widths, two bytes after append and one after poke.
  // Comparison and UTF-8 output must therefore work on code points and not on the raw bytes of the
  // buffers.
  EXPECT_EQ(unit_of(*appended), 2u);
  EXPECT_EQ(unit_of(*poked), 1u);
  EXPECT_EQ(string::compare(appended, poked, string::op_strict_equal), 0);
  EXPECT_EQ(string::to_utf8(*appended), string::to_utf8(*poked));
}

TEST_F(StringBuffer, PutPastTheTailGrowsAndFillsTheGap) {
  Cell* s = text(U"ab");
  (void)string::put_char_at(string::buffer(*s), 40, 'z');
  // The text ends at index 2 and the store goes to index 40, so indexes 2 to 39 are the gap: 38
  // zero characters, then the z.
  std::u32string want = U"ab" + std::u32string(38, U'\0') + U"z";
  EXPECT_EQ(cps(*s), want);
  (void)string::put_char_at(string::buffer(*s), 5000, 'q');  // far beyond two doublings
  // The length becomes the stored index plus one, here 5000 + 1.
  EXPECT_EQ(string::length(*s), 5001u);
  EXPECT_EQ(string::char_at(*s, 5000), U'q');
}

TEST_F(StringBuffer, InsertGrowsAFullBuffer) {
  Cell* s = text(U"");
  // Every insertion goes to index 0, so the buffer has to shift its whole content each time and
  // also grow along the way. The letters end up in reverse order of insertion.
  for (int i = 0; i < 300; ++i) (void)string::insert_char(string::buffer(*s), 0, static_cast<uint32_t>('a' + i % 26));
  EXPECT_EQ(string::length(*s), 300u);
  // The last letter inserted stands first: 299 % 26 is 13, which gives 'n'.
  EXPECT_EQ(string::char_at(*s, 0), static_cast<uint32_t>('a' + 299 % 26));
}

TEST_F(StringBuffer, HeadPastTheTailIsClipped) {
  Cell* s = text(U"abcdef");
  Cell* other = stack::push(*s);
  // Both cells refer to the same node but keep their own head. Truncating through one leaves the
  // other's head at 5, beyond the new tail of 2.
  other->data1 = 5;
  string::truncate_to(string::buffer(*s), 2);
  EXPECT_EQ(string::length(*other), 0u);
  EXPECT_TRUE(string::at_tail_q(*other));
  EXPECT_EQ(string::head_pointer(other), string::tail_pointer(*other));
  // The stored head itself has been corrected from 5 to 2 by now, not just the values derived from
  // it.
  EXPECT_EQ(other->data1, 2u);
}

TEST_F(StringBuffer, SkipStopsAtTheEnds) {
  Cell* s = text(U"abc");
  // The result tells whether the head is at the tail after the move: moving from 0 to 2 in a text
  // of three is not there yet, one more step is.
  EXPECT_FALSE(string::skip(s, 2));
  EXPECT_EQ(s->data1, 2u);
  EXPECT_TRUE(string::skip(s, 1));
  EXPECT_TRUE(string::skip(s, 5));  // refused, still at the tail
  EXPECT_EQ(s->data1, 3u);
  string::skip(s, -10);
  // A backward move that is too long leaves the head where it was; it is not clamped to 0.
  EXPECT_EQ(s->data1, 3u);
}

TEST_F(StringBuffer, ResetToLatin1EmptiesAndNarrows) {
  Cell* s = text(U"\U0001F600x", 4);
  // The head is moved off the start so that the reset has to bring it back; left at 1, it would
  // lie past the tail of the emptied string.
  s->data1 = 1;
  string::reset_to_latin1(s);
  EXPECT_EQ(string::length(*s), 0u);
  EXPECT_EQ(s->data1, 0u);
  string::append_char(s, 0x41);
  EXPECT_EQ(unit_of(*s), 1u);
  // One appended character occupies one byte, so neither the old four-byte unit nor the old
  // content remains.
  EXPECT_EQ(string::buffer(*s)->used(), 1u);
}

TEST_F(StringBuffer, HexadecimalText) {
  struct Case {
    int32_t value;
    bool trim;
    const char* want;
  };
  // Negative values print as their 32-bit two's complement, so -256 gives FFFFFF00. Trimming drops
  // leading zeros and may leave an odd number of digits, as 0x100 gives 100, but zero still keeps
  // two digits.
  const Case cases[] = {{-1, false, "FFFFFFFF"}, {255, true, "FF"}, {0, true, "00"},    {0, false, "00000000"},
                        {0xE9, true, "E9"},      {0x1E, true, "1E"}, {0x100, true, "100"}, {-256, false, "FFFFFF00"},
                        {0x7FFFFFFF, false, "7FFFFFFF"}, {0x12345, false, "00012345"}};
  for (const Case& c : cases) EXPECT_STREQ(string::int_to_hex(c.value, c.trim), c.want) << c.value;
  EXPECT_STREQ(string::byte_to_hex(0xA7), "A7");
  EXPECT_STREQ(string::byte_to_hex(0x0F), "0F");
}

TEST_F(StringBuffer, StartsWithIsCaseSensitive) {
  struct Case {
    const char32_t* s;
    bool want;
  };
  // The last case holds U+0174, whose low byte 0x74 is the letter t. It would pass if just the low
  // byte of each unit were compared. A text shorter than the prefix fails, and one equal to it
  // matches.
  const Case cases[] = {{U"http://x", true}, {U"htt", false}, {U"HTTP://x", false}, {U"http", true}, {U"h\u0174tp", false}};
  for (const Case& c : cases) EXPECT_EQ(string::starts_with_q(*text(c.s), "http"), c.want);
}

TEST_F(StringBuffer, MatchBitsetAtItsCapacity) {
  // A bitset of 16 bytes (128 bits) holding only 'a'.
  Cell* bits = stack::push(series::make_value(TYPE_BITSET, memory::alloc_bytes_filled(16, 0)));
  Buffer* b = memory::buffer_of(node_from(bits->data2));
  // The bytes are written directly into the buffer, so the tail has to be set by hand for the 16
  // bytes to count as content.
  b->tail = 16;
  // Bits are numbered from the high end of each byte. 'a' is 97, so it falls in byte 97 >> 3 = 12
  // under the mask 0x80 >> 1 = 0x40.
  b->data()['a' >> 3] |= 0x80 >> ('a' & 7);
  EXPECT_TRUE(string::match_bitset(*text(U"abc"), *bits));
  EXPECT_FALSE(string::match_bitset(*text(U"bc"), *bits));
  EXPECT_FALSE(string::match_bitset(*text(U"\u0080"), *bits));  // the capacity: answered by the flag
  memory::buffer_of(node_from(bits->data2))->flags |= memory::flag_complement;
  EXPECT_TRUE(string::match_bitset(*text(U"\u0080"), *bits));
  EXPECT_TRUE(string::match_bitset(*text(U"\U0001F600"), *bits));
  // An empty text has no first character to test, so it fails even against a complemented bitset.
  EXPECT_FALSE(string::match_bitset(*text(U""), *bits));
}

TEST_F(StringBuffer, FindCharAndFoldedSearch) {
  Cell* s = text(U"xAbC\u00E9");
  // The result is a zero-based index, or -1 when the character is absent; this search
  // distinguishes case.
  EXPECT_EQ(string::find_char(*s, 'b'), 2);
  EXPECT_EQ(string::find_char(*s, 'B'), -1);
  // The third argument is the step between candidates and the last one asks for an exact match, so
  // 'c' finds the 'C' until that flag is set.
  EXPECT_TRUE(string::find_char_folded(*s, 'c', 1, false));
  EXPECT_FALSE(string::find_char_folded(*s, 'c', 1, true));
  EXPECT_TRUE(string::find_char_folded(*s, 0xC9, 1, false));  // É finds é
  // With step 2 the candidates are indexes 0, 2 and 4, that is x, b and é; the 'A' at index 1 is
  // passed over.
  EXPECT_FALSE(string::find_char_folded(*s, 'a', 2, false));  // only every second unit is a candidate
  EXPECT_TRUE(string::find_char_folded(*s, 'a', 1, false));
}

TEST_F(StringBuffer, ConcatenateWidensTheTargetOrTheSource) {
  // Keep flag: the 1-byte target takes the 4-byte source's unit.
  Cell* target = text(U"ab", 1);
  Cell* wide = text(U"\U0001F600", 4);
  string::concatenate(target, wide, -1, 0, true, string::concat_append);
  EXPECT_EQ(unit_of(*target), 4u);
  EXPECT_EQ(cps(*target), U"ab\U0001F600");
  // Without the keep flag a narrower source is widened in place, its text unchanged.
  Cell* target2 = text(U"\u0100", 2);
  Cell* narrow = text(U"xyz", 1);
  // Although it is the source, narrow is modified here: its unit changes from one byte to two. A
  // caller that needs the source's layout untouched must pass the keep flag.
  string::concatenate(target2, narrow, -1, 0, false, string::concat_append);
  EXPECT_EQ(unit_of(*narrow), 2u);
  EXPECT_EQ(cps(*narrow), U"xyz");
  EXPECT_EQ(cps(*target2), U"\u0100xyz");
  // With the keep flag the source stays as it was.
  Cell* target3 = text(U"\u0100", 2);
  Cell* narrow3 = text(U"xyz", 1);
  // A part of 2 takes just the first two characters of the source, where -1 took all of it.
  string::concatenate(target3, narrow3, 2, 0, true, string::concat_append);
  EXPECT_EQ(unit_of(*narrow3), 1u);
  EXPECT_EQ(cps(*target3), U"\u0100xy");
}

TEST_F(StringBuffer, ConcatenateModes) {
  struct Case {
    const char* name;
    int32_t mode;
    uint32_t head;
    int32_t part;
    const char32_t* want;
  };
  // Overwrite replaces as many characters as the source supplies. From head 1 of abcd, XYZ covers
  // bcd exactly; from head 3, X covers d and YZ extends the text; with a part of 1 the remaining
  // bcd stays.
  const Case cases[] = {
      {"append ignores the head", string::concat_append, 1, -1, U"abcdXYZ"},
      {"insert at the head", string::concat_insert, 1, -1, U"aXYZbcd"},
      {"insert with a part", string::concat_insert, 0, 2, U"XYabcd"},
      {"overwrite inside", string::concat_overwrite, 1, -1, U"aXYZ"},
      {"overwrite short keeps the rest", string::concat_overwrite, 0, 1, U"Xbcd"},
      {"overwrite past the end extends", string::concat_overwrite, 3, -1, U"abcXYZ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Cell* t = text(U"abcd");
    t->data1 = c.head;
    Cell* src = text(U"XYZ");
    string::concatenate(t, src, c.part, 0, false, c.mode);
    // The text is read from the head, so it goes back to 0 to compare the whole string, including
    // what precedes the insertion point.
    t->data1 = 0;
    EXPECT_EQ(cps(*t), c.want);
  }
}

TEST_F(StringBuffer, ConcatenateWithItself) {
  Cell* s = text(U"abc");
  // Source and target are one buffer that grows during the copy. The amount to copy must be the
  // length before the call, which gives abcabc.
  string::concatenate(s, s, -1, 0, false, string::concat_append);
  EXPECT_EQ(cps(*s), U"abcabc");
  Cell* t = text(U"abc");
  Cell* view = stack::push(*t);
  // The view shares the buffer of t but starts at index 1. Inserting at the head shifts the very
  // characters being copied, and the result must still start with the original bc.
  view->data1 = 1;
  string::concatenate(t, view, -1, 0, false, string::concat_insert);
  EXPECT_EQ(cps(*t), U"bcabc");
}

TEST_F(StringBuffer, ConcatenateGrowsLargeTargets) {
  Cell* t = text(U"");
  Cell* src = text(std::u32string(1000, U'q'));
  // Fifty appends of 1000 characters force repeated growth, giving 50000 characters with the last
  // one still in place.
  for (int i = 0; i < 50; ++i) string::concatenate(t, src, -1, 0, false, string::concat_append);
  EXPECT_EQ(string::length(*t), 50000u);
  EXPECT_EQ(string::char_at(*t, 49999), U'q');
}

TEST_F(StringBuffer, CopyUnitsIntoANewBufferWidens) {
  Cell* s = text(U"hello", 1);
  Node node = node_from(s->data2);
  Buffer* b = string::copy_units(string::buffer(*s), nullptr, 64, 4, 0, 0, 0, false);
  // The new buffer has taken the old one's place under the same node, so the cell stays valid
  // without being changed.
  EXPECT_EQ(b, string::buffer(*s));
  EXPECT_EQ(series::node(*s), node);
  EXPECT_EQ(unit_of(*s), 4u);
  EXPECT_EQ(cps(*s), U"hello");
  EXPECT_GE(b->size, 64u);
}

TEST_F(StringBuffer, RemoveAndMove) {
  Cell* s = text(U"abcdef");
  string::remove_units(s, 1, 2);
  EXPECT_EQ(cps(*s), U"adef");
  // The count is cut at the tail: ten units are asked for at index 3, where one is left. The call
  // after it starts past the tail and removes nothing.
  string::remove_units(s, 3, 10);
  EXPECT_EQ(cps(*s), U"ade");
  string::remove_units(s, 9, 1);
  EXPECT_EQ(cps(*s), U"ade");

  Cell* from = text(U"xy\u0100z", 2);
  from->data1 = 1;
  Cell* to = text(U"ab", 1);
  to->data1 = 1;
  // The length is in bytes of the source's unit, so 4 moves y and U+0100. They leave the source
  // and land at index 1 of the target, which must widen from one byte to two to hold them.
  string::move_chars(from, to, 2 * 2);  // two characters of two bytes
  from->data1 = to->data1 = 0;
  EXPECT_EQ(cps(*from), U"xz");
  EXPECT_EQ(cps(*to), U"ay\u0100b");
  EXPECT_EQ(unit_of(*to), 2u);
}

TEST_F(StringBuffer, SwapRunsExchangesEitherWay) {
  // The first run is once the shorter (3 and 8 bytes) and once the longer (8 and 3), so the swap
  // is tried in both directions.
  for (uint32_t a : {3u, 8u}) {
    std::vector<uint8_t> data;
    for (uint32_t i = 0; i < a; ++i) data.push_back(static_cast<uint8_t>('A' + i));
    for (uint32_t i = 0; i < 11 - a; ++i) data.push_back(static_cast<uint8_t>('a' + i));
    // The expected result is the second run followed by the first, each in its original order:
    // ABCabcdefgh becomes abcdefghABC.
    std::vector<uint8_t> want(data.begin() + a, data.end());
    want.insert(want.end(), data.begin(), data.begin() + a);
    string::swap_runs(data.data(), a, data.data() + a, 11 - a, 0);
    EXPECT_EQ(data, want) << a;
  }
  // Runs longer than the swap buffer's capacity go through a larger one for that swap.
  std::vector<uint8_t> big(200000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = i < 100000 ? 1 : 2;
  string::swap_runs(big.data(), 100000, big.data() + 100000, 100000, 0);
  EXPECT_EQ(big[0], 2);
  EXPECT_EQ(big[199999], 1);
}

TEST_F(StringBuffer, DecodeAndMake) {
  const uint8_t euro[] = {0xE2, 0x82, 0xAC};
  // Encoding 0 reads the input as UTF-8: the three bytes E2 82 AC give the single character
  // U+20AC.
  Cell* s = string::decode_push(euro, 3, 0);
  EXPECT_EQ(type_of(*s), TYPE_STRING);
  EXPECT_EQ(cps(*s), U"\u20AC");
  const uint16_t wide[] = {'h', 0xE9};
  // Encoding -1 reads 16-bit units, and the length counts units rather than bytes. Both units fit
  // in a byte, so the string made from them is one byte wide.
  Cell* w = string::decode(reinterpret_cast<const uint8_t*>(wide), 2, nullptr, -1);
  EXPECT_EQ(cps(*w), U"h\u00E9");
  EXPECT_EQ(unit_of(*w), 1u);
  Cell* block = block_of({});
  Cell* in = string::decode_in(euro, 3, block, 0);
  EXPECT_EQ(cps(*in), U"\u20AC");
  // The block was empty and now holds exactly one cell, the decoded string.
  EXPECT_EQ(memory::buffer_of(node_from(block->data2))->used(), sizeof(Cell));
  uint32_t rooted = root::length();
  Cell* kept = string::decode_in_root(euro, 3, 0);
  EXPECT_EQ(root::length(), rooted + 1);
  EXPECT_TRUE(root::contains(kept));
  EXPECT_EQ(cps(*kept), U"\u20AC");
  Cell* made = string::make_at(stack::push_slot(), 0);
  EXPECT_EQ(string::length(*made), 0u);
  // Asking for size 0 still yields a buffer with room, while the length remains 0.
  EXPECT_GE(string::buffer(*made)->size, 1u);
  Cell* wide_made = string::make_at_unit(stack::push_slot(), 4, 4);
  EXPECT_EQ(unit_of(*wide_made), 4u);
}

TEST_F(StringBuffer, ScanFloat) {
  std::size_t leftover = 9;
  // The comparison is exact, so the scan must give the same double as the compiler does for 0.1.
  // The count starts at 9 to show that a complete scan sets it to 0.
  EXPECT_EQ(string::scan_float("0.1", 3, leftover), 0.1);
  EXPECT_EQ(leftover, 0u);
  EXPECT_EQ(string::scan_float("2.5e3x", 6, leftover), 2500.0);
  // The trailing x is not part of the number and is reported as one unread character.
  EXPECT_EQ(leftover, 1u);
}

TEST_F(StringBuffer, DecodeOfAnUnknownEncodingEndsTheProcess) {
  const uint8_t bytes[] = {'a'};
  // The call does not return but ends the process with status 0. EXPECT_EXIT runs it in a child
  // process, so the remaining tests can go on.
  EXPECT_EXIT(string::decode_push(bytes, 1, 3), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kiv
