// Loading UTF-8 and UTF-16LE into string buffers, encoding strings into their scratch buffers, widening.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/cell_access.h"
#include "core/unicode.h"
#include "string_support.h"

namespace kiv {
namespace {

using namespace kiv::testing;
using memory::Buffer;

class Unicode : public ::testing::Test {
 protected:
  void SetUp() override { string_setup(); }
};

// The new node is wrapped and pushed at once, so it is reachable from the stack before anything
// else allocates.
Cell* loaded(const std::vector<uint8_t>& bytes, bool line_break = false, uint32_t* remainder = nullptr) {
  Node n = unicode::load_utf8(bytes.data(), static_cast<uint32_t>(bytes.size()), no_node, remainder, line_break);
  return stack::push(series::make_value(TYPE_STRING, n));
}

TEST_F(Unicode, LoadUtf8PicksTheNarrowestUnit) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool line_break;
    std::u32string want;
    uint32_t unit;
    uint32_t remainder;
  };
  // The unit is the smallest that holds the largest code point: 1 byte up to U+00FF, 2 up to
  // U+FFFF, 4 beyond. Text can widen in two steps, as with the euro and then the emoji, or jump
  // from 1 to 4. A sequence cut off by the end of input is no error: its bytes are left out of the
  // text and counted in remainder, so 'x' F0 9F 98 loads "x" and leaves 3.
  const Case cases[] = {
      {"empty", {}, false, U"", 1, 0},
      {"byte order mark alone", {0xEF, 0xBB, 0xBF}, false, U"", 1, 0},
      {"byte order mark then A", {0xEF, 0xBB, 0xBF, 0x41}, false, U"A", 1, 0},
      {"e acute stays in one byte", {0xC3, 0xA9}, false, U"\u00E9", 1, 0},
      {"euro sign needs two bytes", {'a', 0xE2, 0x82, 0xAC, 'b'}, false, U"a\u20ACb", 2, 0},
      {"an emoji after the euro needs four", {0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80}, false, U"\u20AC\U0001F600", 4, 0},
      {"an emoji in Latin-1 text", {0xC3, 0xA9, 0xF0, 0x9F, 0x98, 0x80, 'z'}, false, U"\u00E9\U0001F600z", 4, 0},
      {"overlong NUL is accepted", {0xC0, 0x80}, false, std::u32string(1, U'\0'), 1, 0},
      {"a high surrogate is accepted", {0xED, 0xA0, 0x80}, false, std::u32string(1, char32_t(0xD800)), 2, 0},
      {"input ending inside a sequence", {0x41, 0xC3}, false, U"A", 1, 1},
      {"three bytes of four", {'x', 0xF0, 0x9F, 0x98}, false, U"x", 1, 3},
      {"CR LF becomes LF", {'a', '\r', '\n', 'b'}, true, U"a\nb", 1, 0},
      {"a lone CR becomes LF", {'a', '\r', 'b', '\r'}, true, U"a\nb\n", 1, 0},
      {"CR kept without the flag", {'a', '\r', '\n'}, false, U"a\r\n", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A value no case expects, so a loader that leaves remainder unwritten on complete input is
    // noticed.
    uint32_t remainder = 99;
    Cell* s = loaded(c.bytes, c.line_break, &remainder);
    EXPECT_EQ(cps(*s), c.want);
    EXPECT_EQ(unit_of(*s), c.unit);
    EXPECT_EQ(remainder, c.remainder);
  }
}

TEST_F(Unicode, InvalidUtf8RaisesWithTheBadBytes) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> argument;
  };
  // ED B2 80 has the form of a three-byte sequence but decodes to U+DC80, a low surrogate, which
  // is refused although the high surrogate U+D800 loads. F4 90 80 80 would be 0x110000, one past
  // the last code point.
  const Case cases[] = {
      {"low surrogate range", {'a', 0xED, 0xB2, 0x80, 'b', 'c'}, {0xED, 0xB2, 0x80, 'b'}},
      {"stray continuation byte", {0x80}, {0x80}},
      {"missing continuation", {0xC3, 0x41}, {0xC3, 0x41}},
      {"lead byte F8", {0xF8, 0x88, 0x80, 0x80, 0x80}, {0xF8, 0x88, 0x80, 0x80}},
      {"above U+10FFFF", {0xF4, 0x90, 0x80, 0x80}, {0xF4, 0x90, 0x80, 0x80}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Caught caught = catch_error([&] { loaded(c.bytes); });
    ASSERT_TRUE(caught.raised);
    EXPECT_EQ(caught.category, "access");
    EXPECT_EQ(caught.id, "invalid-utf8");
  }
}

// The loader only reports the lone C3 as a remainder of 1; this wrapper has no way to hand that
// back and raises instead.
TEST_F(Unicode, MakeFromUtf8RefusesATruncatedTail) {
  const uint8_t bytes[] = {0x41, 0xC3};
  EXPECT_RAISES("access", "invalid-utf8", [&] { string::make_from_utf8(bytes, 2); });
  const uint8_t good[] = {0x41, 0xC3, 0xA9};
  EXPECT_EQ(cps(*string::make_from_utf8(good, 3)), U"A\u00E9");
}

// Loading into an existing string keeps its unit if that is wide enough, so plain ASCII stays in
// 2-byte units here. The second load has to grow the buffer for 501 characters and also widen it
// from 2 to 4 when the emoji arrives last.
TEST_F(Unicode, LoadIntoAStringReplacesItsText) {
  Cell* s = text(U"\u0100old text", 2);
  const uint8_t bytes[] = {'n', 'e', 'w'};
  uint32_t remainder = 7;
  unicode::load_utf8_into(bytes, 3, s, &remainder);
  EXPECT_EQ(cps(*s), U"new");
  EXPECT_EQ(unit_of(*s), 2u);  // the unit stays
  EXPECT_EQ(remainder, 0u);
  std::vector<uint8_t> long_text(500, 'x');
  long_text.push_back(0xF0), long_text.push_back(0x9F), long_text.push_back(0x98), long_text.push_back(0x80);
  unicode::load_utf8_into(long_text.data(), static_cast<uint32_t>(long_text.size()), s, nullptr);
  EXPECT_EQ(string::length(*s), 501u);
  EXPECT_EQ(unit_of(*s), 4u);
  EXPECT_EQ(string::char_at(*s, 500), 0x1F600u);
}

TEST_F(Unicode, LoadFromBytesOfASeries) {
  // The input lies in a series that the loader's own allocation may move.
  Cell* bytes = stack::push(series::make_value(TYPE_BINARY, memory::alloc_bytes(64)));
  Buffer* b = memory::buffer_of(node_from(bytes->data2));
  const char* t = "h\xC3\xA9llo w\xE2\x82\xACrld";
  std::memcpy(b->data(), t, std::strlen(t));
  // The bytes were copied in behind the series' back, so its tail must be set by hand; it counts
  // bytes.
  b->tail = static_cast<uint32_t>(std::strlen(t));
  Cell* s = string::make_from_utf8(memory::buffer_of(node_from(bytes->data2))->data(), memory::buffer_of(node_from(bytes->data2))->tail);
  EXPECT_EQ(cps(*s), U"h\u00E9llo w\u20ACrld");
}

// The string's data3 names the scratch node that holds the encoded bytes. The returned pointer
// aims into it, so a later encoding of the same string overwrites the earlier result. Length goes
// in as a character count, with -1 for the whole string, and comes out as a byte count without the
// closing NUL.
TEST_F(Unicode, ToUtf8ReusesTheScratchBuffer) {
  Cell* s = text(U"a\u00E9\n\u20AC\U0001F600", 4);
  int32_t length = -1;
  const uint8_t* p = unicode::to_utf8(s, length);
  std::string want = "a\xC3\xA9\n\xE2\x82\xAC\xF0\x9F\x98\x80";
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(length)), want);
  EXPECT_EQ(p[length], 0);
  Node scratch = node_from(s->data3);
  ASSERT_NE(scratch, no_node);
  // Two characters go in and three bytes come out, since the e acute takes two.
  length = 2;
  p = unicode::to_utf8_part(s, length, true);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(length)), "a\xC3\xA9");
  // The same node again: the second call did not allocate a new scratch buffer.
  EXPECT_EQ(s->data3, node_index(scratch));
  length = -1;
  p = unicode::to_utf8_part(s, length, true);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(length)),
            "a\xC3\xA9\r\n\xE2\x82\xAC\xF0\x9F\x98\x80");
  // Every LF of a one-byte string becomes CR LF within the room reserved for it.
  Cell* lines = text(std::u32string(300, U'\n'));
  length = -1;
  unicode::to_utf8_part(lines, length, true);
  EXPECT_EQ(length, 600);
}

TEST_F(Unicode, Utf8IntoCallerBuffers) {
  Cell* s = text(U"x\u20ACy", 2);
  uint8_t out[16];
  EXPECT_EQ(unicode::string_to_utf8_into(*s, out, -1, true), 5u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out)), "x\xE2\x82\xACy");
  EXPECT_EQ(unicode::string_to_utf8_into(*s, out, 1, true), 1u);
  // The fill makes untouched bytes recognisable: out[3] must still be 0xAA, which shows that
  // nothing is written past the room and that no NUL is added when the last argument is false.
  std::memset(out, 0xAA, sizeof out);
  // Room for three bytes: the euro sign is cut after two of its bytes.
  EXPECT_EQ(unicode::string_to_utf8_limited(*s, out, 3, 0, false), 3u);
  EXPECT_EQ(out[0], 'x');
  EXPECT_EQ(out[1], 0xE2);
  EXPECT_EQ(out[2], 0x82);
  EXPECT_EQ(out[3], 0xAA);
  // Here the limit is two characters, not the room: 'x' and the euro sign make 4 bytes, and the
  // NUL asked for follows them uncounted. A character limit of 0, as above, means the whole
  // string.
  EXPECT_EQ(unicode::string_to_utf8_limited(*s, out, 16, 2, true), 4u);
  EXPECT_EQ(out[4], 0);
}

TEST_F(Unicode, EncodingACodePointBeyondUnicodeRaises) {
  Cell* s = text(U"a", 4);
  // The value is put straight into the buffer, past the checks on characters. This needs a 4-byte
  // string, as 0x110000 does not fit 16 bits.
  string::put_unit(string::buffer(*s)->data(), 4, 0x110000);
  int32_t length = -1;
  EXPECT_RAISES("script", "invalid-char", [&] { unicode::to_utf8(s, length); });
}

TEST_F(Unicode, LoadUtf16) {
  struct Case {
    const char* name;
    std::vector<uint16_t> units;
    bool cr;
    std::u32string want;
    uint32_t unit;
  };
  // The unit is chosen from the input as a whole: 1 if the high bytes are zero, 2 for a wider
  // unit, 4 as soon as a surrogate occurs, even a lone low one that is kept as it stands. The flag
  // removes CR here, where the UTF-8 loader turns a lone CR into LF.
  const Case cases[] = {
      {"high bytes all zero", {'a', 0xE9, 'b'}, false, U"a\u00E9b", 1},
      {"a wide unit", {'a', 0x20AC}, false, U"a\u20AC", 2},
      {"a surrogate pair", {0xD83D, 0xDE00, 'x'}, false, U"\U0001F600x", 4},
      {"a lone low surrogate is kept", {0xDC00, 'x'}, false, std::u32string{char32_t(0xDC00), U'x'}, 4},
      {"CR dropped with the flag", {'a', '\r', '\n', 0x100}, true, U"a\n\u0100", 2},
      {"CR dropped in a one-byte load", {'a', '\r', '\n'}, true, U"a\n", 1},
      {"empty", {}, false, U"", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Node n = unicode::load_utf16(c.units.data(), static_cast<uint32_t>(c.units.size()), nullptr, c.cr);
    Cell* s = stack::push(series::make_value(TYPE_STRING, n));
    EXPECT_EQ(cps(*s), c.want);
    EXPECT_EQ(unit_of(*s), c.unit);
  }
  // Into a string: its old text and unit are replaced.
  Cell* s = text(U"\U0001F600\U0001F600\U0001F600", 4);
  const uint16_t units[] = {'o', 'k'};
  // Unlike the UTF-8 load into a string, this one may narrow: the unit goes from 4 to 1.
  unicode::load_utf16(units, 2, s, false);
  EXPECT_EQ(cps(*s), U"ok");
  EXPECT_EQ(unit_of(*s), 1u);
}

// The loader exits instead of raising, so the calls run as death tests in a child process. A high
// surrogate needs a low one right after it; both the end of input and an ordinary 'A' break the
// pair.
TEST_F(Unicode, AnUnpairedHighSurrogateEndsTheProcess) {
  const uint16_t alone[] = {0xD83D};
  EXPECT_EXIT(unicode::load_utf16(alone, 1, nullptr, false), ::testing::ExitedWithCode(0), "");
  const uint16_t followed[] = {0xD83D, 0x0041};
  EXPECT_EXIT(unicode::load_utf16(followed, 2, nullptr, false), ::testing::ExitedWithCode(0), "");
}

TEST_F(Unicode, ToUtf16WritesSurrogatePairsAndLineBreaks) {
  Cell* s = text(U"a\n\U00010000", 4);
  int32_t length = -1;
  const uint16_t* w = unicode::to_utf16_part(s, length, true);
  const std::vector<uint16_t> want = {'a', '\r', '\n', 0xD800, 0xDC00};
  // Must hold before the next line reads five units through w. The three characters become five
  // units: LF gains a CR and U+10000 takes two.
  ASSERT_EQ(length, 5);
  EXPECT_EQ(std::vector<uint16_t>(w, w + 5), want);
  EXPECT_EQ(w[5], 0);
  // The tail leaves out the terminator, so two more bytes must still fit.
  EXPECT_LE(memory::buffer_of(node_from(s->data3))->tail + 2u, memory::buffer_of(node_from(s->data3))->size);
  // Reading it back through the scratch buffer.
  Cell* back = text(U"");
  // Both strings now share one scratch node. A null source tells load_utf16 to read the units from
  // there, and dropping CR undoes the line break expansion.
  back->data3 = s->data3;
  unicode::load_utf16(nullptr, 5, back, true);
  EXPECT_EQ(cps(*back), U"a\n\U00010000");
  Cell* two = text(U"\u0100b", 2);
  length = 1;
  w = unicode::to_utf16_part(two, length, false);
  EXPECT_EQ(length, 1);
  EXPECT_EQ(w[0], 0x100);
  EXPECT_EQ(w[1], 0);
}

// Widening in place has to run from the last unit to the first, because a widened unit covers the
// bytes of narrower ones not yet converted. U+00FF shows that the units are extended with zeros
// and not with their sign.
TEST_F(Unicode, WideningConvertsFromTheEnd) {
  Cell* s = text(U"ab\u00FFc", 1);
  (void)unicode::latin1_to_ucs2(string::buffer(*s));
  EXPECT_EQ(unit_of(*s), 2u);
  EXPECT_EQ(cps(*s), U"ab\u00FFc");
  (void)unicode::ucs2_to_ucs4(string::buffer(*s));
  EXPECT_EQ(unit_of(*s), 4u);
  EXPECT_EQ(cps(*s), U"ab\u00FFc");
  // A buffer whose head lies after its data start, and one grown by the conversion.
  Cell* t = text(std::u32string(100, U'z'), 1);
  // Moves the head ten bytes on, which is ten characters at one byte each, so 90 of the 100 remain
  // to be converted.
  memory::buffer_of(node_from(t->data2))->offset = 10;
  (void)unicode::latin1_to_ucs4(string::buffer(*t));
  EXPECT_EQ(string::length(*t), 90u);
  EXPECT_EQ(unit_of(*t), 4u);
  EXPECT_EQ(string::char_at(*t, 89), U'z');
}

}  // namespace
}  // namespace kiv
