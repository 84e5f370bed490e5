/*
 * Pins down the hash functions so that a change in their results is noticed. The vectors establish
 * murmur3 first, and later tests use it as the yardstick: they build the bytes that a string,
 * symbol or tuple should be reduced to and compare the hashes. Integers and characters are checked
 * against mix32 instead. Tests that need strings, symbols or blocks call init_runtime_once before
 * making them.
 */
#include "core/hashing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/memory.h"
#include "core/symbol.h"
#include "core/word.h"
#include "words_test_support.h"

namespace kiv {
namespace {

using namespace kiv::testing;

// The bytes are a std::string and not a C string, because some inputs contain zero bytes and need
// an explicit length.
struct Vector {
  std::string bytes;
  uint32_t seed;
  uint32_t expected;
};

// Published MurmurHash3 x86 32-bit verification values.
TEST(Hashing, Murmur3MatchesPublishedVectors) {
  // Murmur3 reads 4 bytes at a time and treats the last 1 to 3 separately, so the short inputs
  // reach each size of remainder. "Hello, world!" has 13 bytes, three blocks and 1 left over,
  // while the 256-byte input divides evenly into 64 blocks.
  const std::vector<Vector> vectors = {
      {"", 0, 0},
      {"", 1, 0x514E28B7},
      {"", 0xFFFFFFFF, 0x81F16F39},
      {std::string("\xFF\xFF\xFF\xFF", 4), 0, 0x76293B50},
      {std::string("\x21\x43\x65\x87", 4), 0, 0xF55B516B},
      {std::string("\x21\x43\x65\x87", 4), 0x5082EDEE, 0x2362F9DE},
      {std::string("\x21\x43\x65", 3), 0, 0x7E4A8634},
      {std::string("\x21\x43", 2), 0, 0xA0F7B07A},
      {std::string("\x21", 1), 0, 0x72661CF4},
      {std::string("\0\0\0\0", 4), 0, 0x2362F9DE},
      {std::string("\0\0\0", 3), 0, 0x85F0B427},
      {std::string("\0\0", 2), 0, 0x30F4C306},
      {std::string("\0", 1), 0, 0x514E28B7},
      {"aaaa", 0x9747B28C, 0x5A97808A},
      {"aaa", 0x9747B28C, 0x283E0130},
      {"aa", 0x9747B28C, 0x5D211726},
      {"a", 0x9747B28C, 0x7FA09EA6},
      {"abcd", 0x9747B28C, 0xF0478627},
      {"abc", 0x9747B28C, 0xC84A62DD},
      {"ab", 0x9747B28C, 0x74875592},
      {"Hello, world!", 0x9747B28C, 0x24884CBA},
      {"The quick brown fox jumps over the lazy dog", 0x9747B28C, 0x2FA826CD},
      {std::string(256, 'a'), 0x9747B28C, 0x37405BDC},
  };
  for (const Vector& v : vectors)
    EXPECT_EQ(hashing::murmur3(v.bytes.data(), static_cast<uint32_t>(v.bytes.size()), v.seed), v.expected)
        << "input of " << v.bytes.size() << " bytes, seed " << v.seed;
}

TEST(Hashing, SeedIsTheFixedConstant) {
  // Leaving out the seed must mean this number. The two-argument calls in the tests below depend
  // on it, and another default would change the hashes that they compare.
  EXPECT_EQ(hashing::murmur3("abc", 3), hashing::murmur3("abc", 3, 5928460));
}

TEST(Hashing, Mix32IsTheFinaliser) {
  // The finaliser of an empty input under seed s is mix32(s).
  for (uint32_t s : {0u, 1u, 0xFFFFFFFFu, 0x9747B28Cu}) EXPECT_EQ(hashing::mix32(s), hashing::murmur3("", 0, s));
}

TEST(Hashing, NextPowerOfTwo) {
  // Exact powers stay as they are, other values go up, as 1000 does to 1024, and 0 stays 0 instead
  // of becoming 1. The last pair is the highest power that fits 32 bits; larger inputs have no
  // representable answer and are not tried.
  const std::pair<uint32_t, uint32_t> cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 4}, {5, 8}, {8, 8}, {1000, 1024},
                                                 {10389, 16384}, {0x80000000u, 0x80000000u}};
  for (auto [n, expected] : cases) EXPECT_EQ(hashing::next_power_of_2(n), expected) << n;
}

std::string utf32(const std::u32string& s) {
  // Gives the raw bytes in the byte order of the machine, four for each code point and no
  // terminator, so "ABC" becomes 12 bytes.
  return std::string(reinterpret_cast<const char*>(s.data()), s.size() * 4);
}

TEST(Hashing, StringHashIsMurmurOfFoldedUtf32WhateverTheUnit) {
  init_runtime_once();
  collector::Rooted narrow(string::make_from_utf8("abc"));
  collector::Rooted wide(string::make_from_utf8("abc"));
  // Widen the second buffer to 4-byte units, as appending a wide character and removing it would.
  (void)string::widen(memory::buffer_of(node_from(wide->data2)), 4);
  // Makes sure the two strings really differ in unit size; otherwise the comparison below would
  // test one path twice.
  ASSERT_EQ(memory::buffer_of(node_from(wide->data2))->unit(), 4u);
  std::string folded = utf32(U"ABC"), exact = utf32(U"abc");
  // Without case, letters are folded to capitals, so "abc" hashes as the 12 bytes of "ABC". With
  // case, the characters are hashed as they stand.
  EXPECT_EQ(hashing::hash_string(*narrow, false), hashing::murmur3(folded.data(), 12));
  EXPECT_EQ(hashing::hash_string(*wide, false), hashing::hash_string(*narrow, false));
  EXPECT_EQ(hashing::hash_string(*narrow, true), hashing::murmur3(exact.data(), 12));
  collector::Rooted upper(string::make_from_utf8("ABC"));
  EXPECT_EQ(hashing::hash_string(*upper, false), hashing::hash_string(*narrow, false));
  EXPECT_NE(hashing::hash_string(*upper, true), hashing::hash_string(*narrow, true));
  // The head index counts: "bc" from index 1.
  Cell tail = *narrow;
  // Only the position in the copied cell moves. The skipped a must not enter the hash, which
  // leaves two characters, or 8 bytes.
  tail.data1 = 1;
  std::string bc = utf32(U"BC");
  EXPECT_EQ(hashing::hash_string(tail, false), hashing::murmur3(bc.data(), 8));
}

TEST(Hashing, ByteStringsHashAsTheirWideCopies) {
  // Byte strings fold through their own table; 4-byte units fold code point by code point.
  init_runtime_once();
  // These texts use code points up to 0xFF, so each still fits a 1-byte unit, which the assertion
  // below confirms. They include accented letters and values at the edges of the non-ASCII range,
  // where two separate ways of folding could easily disagree. Equal strings must hash alike
  // whatever their unit, or a lookup would miss one of them.
  for (const char* text : {"key42", "\xC3\xA9t\xC3\xA9", "\xC3\xBF\xC3\x9F\xC2\xB5", "\x7F\xC2\x80\xC3\x80\xC3\x9E\xC3\xBE"}) {
    collector::Rooted narrow(string::make_from_utf8(text));
    collector::Rooted wide(string::make_from_utf8(text));
    ASSERT_EQ(memory::buffer_of(node_from(narrow->data2))->unit(), 1u) << text;
    (void)string::widen(memory::buffer_of(node_from(wide->data2)), 4);
    for (bool case_ : {false, true})
      EXPECT_EQ(hashing::hash_string(*narrow, case_), hashing::hash_string(*wide, case_)) << text << case_;
  }
}

TEST(Hashing, SymbolNamesFoldAsciiOnly) {
  init_runtime_once();
  auto h = [](const char* name) { return hashing::hash_symbol(*symbol::get(symbol::make(name))); };
  EXPECT_EQ(h("Abc"), h("abc"));
  // Symbols fold the other way from strings: the hash runs over the lower-case UTF-8 bytes, one
  // for each ASCII letter. The hash of a symbol therefore cannot stand in for that of a string
  // with the same text.
  EXPECT_EQ(h("abc"), hashing::murmur3("abc", 3));
  EXPECT_NE(h("\xC3\xA9t\xC3\xA9"), h("\xC3\x89t\xC3\xA9"));  // été, Été
}

TEST(Hashing, ValuesByDatatype) {
  init_runtime_once();
  EXPECT_EQ(hashing::hash_value(none(), false), 0xFFFFFFFFu);
  EXPECT_EQ(hashing::hash_value(Cell{TYPE_UNSET, 0, 0, 0}, false), 0xFFFFFFFEu);
  EXPECT_EQ(hashing::hash_value(Cell{TYPE_BITSET, 0, 123, 0}, false), 0u);
  // The type is not mixed in: the integer gives mix32(42), and the character gives mix32 of its
  // code, 97. Equal hashes therefore do not prove that two values are equal.
  EXPECT_EQ(hashing::hash_value(integer(42), false), hashing::mix32(42));
  EXPECT_EQ(hashing::hash_value(Cell{TYPE_CHAR, 0, 'a', 0}, false), hashing::mix32('a'));
  // Case variants of a word, and every word kind, hash alike.
  EXPECT_EQ(hashing::hash_value(word::make_value(TYPE_WORD, no_node, sym("hashme"), 0), false),
            hashing::hash_value(word::make_value(TYPE_REFINEMENT, no_node, sym("HashMe"), 0), false));
  // A block hashes by identity and position, not contents.
  collector::Rooted a(block()), b(block());
  append(a.get(), integer(1));
  append(b.get(), integer(1));
  // The copy points to the same block but stands at index 1, which is enough to change the hash.
  // The blocks a and b, by contrast, both hold a single 1 and differ only in identity.
  Cell a1 = *a;
  a1.data1 = 1;
  EXPECT_NE(hashing::hash_value(*a, false), hashing::hash_value(*b, false));
  EXPECT_NE(hashing::hash_value(*a, false), hashing::hash_value(a1, false));
  EXPECT_TRUE(hashing::address_hashed_q(*a));
  EXPECT_FALSE(hashing::address_hashed_q(integer(1)));
  // money! ignores header bits other than the type and the sign.
  Cell money{TYPE_MONEY, 1, 2, 3};
  Cell marked = money;
  // The new-line mark lives in the header but says nothing about the amount, so it must not affect
  // the hash. Bit 14, set on the other copy, is the sign and must.
  set_new_line(marked, true);
  Cell negative = money;
  negative.header |= 1u << 14;
  EXPECT_EQ(hashing::hash_value(money, false), hashing::hash_value(marked, false));
  EXPECT_NE(hashing::hash_value(money, false), hashing::hash_value(negative, false));
  // A tuple hashes only as many bytes as it has components.
  Cell tuple{TYPE_TUPLE | (3u << 19), 0x00030201, 0xFFFFFFFF, 0};
  // The header stores the count of 3 from bit 19 up. On a little-endian machine 0x00030201 lies in
  // memory as 1, 2, 3, 0, so only the first three bytes count; the zero and the 0xFFFFFFFF behind
  // them would change the result if they were read.
  uint8_t bytes[3] = {1, 2, 3};
  EXPECT_EQ(hashing::hash_value(tuple, false), hashing::murmur3(bytes, 3));
}

}  // namespace
}  // namespace kiv
