// Base 2, 16, 58 and 64 encoders and decoders, and the enbase and debase natives.
#include <string>
#include <vector>

#include "core/cell_access.h"
#include "datatypes/series/base_codecs.h"
#include "datatypes/series/binary.h"
#include "eval/natives.h"
#include "series_support.h"

namespace kiv {
namespace {

using namespace testing;

// Base 2 needs the most room, eight characters per byte, and the 4 extra cover the padded base 64
// group of a single byte. The encoders return the end of what they wrote, which gives the text's
// length.
std::string encoded(int base, const std::string& bytes) {
  std::vector<uint8_t> room(bytes.size() * 8 + 4);
  const auto* source = reinterpret_cast<const uint8_t*>(bytes.data());
  auto n = static_cast<uint32_t>(bytes.size());
  uint8_t* end = base == 2 ? binary::encode_2(room.data(), source, n)
                 : base == 16 ? binary::encode_16(room.data(), source, n)
                 : base == 58 ? binary::encode_58(room.data(), source, n)
                              : binary::encode_64(room.data(), source, n);
  return std::string(room.begin(), room.begin() + (end - room.data()));
}

// Decodes text given as code points stored in `unit` bytes each; "<none>" for invalid text.
std::string decoded(int base, const std::u32string& text, uint32_t unit = 1) {
  std::vector<uint8_t> units(text.size() * unit);
  for (size_t i = 0; i < text.size(); ++i) string::put_unit(units.data() + i * unit, unit, text[i]);
  // decode_room is an upper bound, not the exact size. The added byte keeps the buffer from being
  // empty when the text is.
  std::vector<uint8_t> out(binary::decode_room(base, static_cast<uint32_t>(text.size())) + 1);
  int64_t n = binary::decode_into(base, units.data(), static_cast<uint32_t>(text.size()), unit, out.data());
  // Tested before the cast below, which would turn a negative count into a huge unsigned one.
  if (n < 0) return "<none>";
  EXPECT_LE(static_cast<uint64_t>(n), binary::decode_room(base, static_cast<uint32_t>(text.size())));
  return std::string(out.begin(), out.begin() + n);
}

class BaseCodecs : public SeriesTest {};

// In base 58 each leading zero byte becomes a "1" and the rest is one big number: 00 00 FF gives
// "11", then 255 = 4 * 58 + 23, digits "5" and "Q". Likewise 0x39 is the last single digit, "z",
// and 0x3A is 58, written "21".
TEST_F(BaseCodecs, Encoders) {
  // Bytes that contain a zero need the explicit length in the table, since a plain literal would
  // end at the first zero.
  struct Case {
    int base;
    std::string bytes, text;
  } cases[] = {
      {64, "", ""},        {64, "f", "Zg=="},   {64, "fo", "Zm8="}, {64, "foo", "Zm9v"},
      {64, "foobar", "Zm9vYmFy"}, {64, std::string("\xFB\xFF\xBF", 3), "+/+/"},
      {16, "", ""},        {16, "\x0A\xFF", "0AFF"}, {16, "foobar", "666F6F626172"},
      {2, "", ""},         {2, std::string("\x01\x80", 2), "0000000110000000"},
      {58, "", ""},        {58, std::string(1, '\0'), "1"}, {58, std::string(3, '\0'), "111"},
      {58, "hello world", "StV1DL6CwTryKyV"}, {58, std::string("\0\0\xFF", 3), "115Q"},
      {58, "\x01", "2"},   {58, "\x39", "z"},   {58, "\x3A", "21"},
  };
  for (const Case& c : cases) EXPECT_EQ(encoded(c.base, c.bytes), c.text) << c.base << " " << c.text;
}

// White space and comments running from ";" to a line feed are skipped in every base. Base 64
// padding may be left out, but one character alone cannot make a byte, and no group may follow
// padding. Base 58 ignores the spaces in " St V1": digits 25, 51, 28 and 0 make 5050988, or
// 4D126C.
TEST_F(BaseCodecs, Decoders) {
  const std::string none = "<none>";
  // U+00C1 is in the table because its low seven bits are those of "A", so a decoder that masks
  // instead of comparing the whole code point would accept it.
  struct Case {
    const char* name;
    int base;
    std::u32string text;
    std::string want;
  } cases[] = {
      {"64 padded", 64, U"TWE=", "Ma"},
      {"64 unpadded 3", 64, U"TWE", "Ma"},
      {"64 unpadded 2", 64, U"TQ", "M"},
      {"64 lone character", 64, U"TWFuT", none},
      {"64 padding after 1", 64, U"T===", none},
      {"64 padding first", 64, U"=", none},
      {"64 group after padding", 64, U"TWE=TWFu", none},
      {"64 padding, spaces, comment", 64, U"TQ= = ; c\n", "M"},
      {"64 white space and apostrophes", 64, U"\tT'W\bE\f\r\n =", "Ma"},
      {"64 vertical tab", 64, U"TW\vE=", none},
      {"64 comment to the end", 64, U"TWFu;TWFu", "Man"},
      {"64 comment ends at a line feed", 64, U"TW;x\nFu", "Man"},
      {"64 non-ASCII", 64, U"TW\u00C1u", none},
      {"64 non-ASCII in a comment", 64, U"TWFu ; \u00E9\u4E2D", "Man"},
      {"64 empty", 64, U"", ""},
      {"16 mixed case", 16, U"0aFf", "\x0A\xFF"},
      {"16 separated", 16, U"0A FF\n", "\x0A\xFF"},
      {"16 unpaired digit", 16, U"0AF", none},
      {"16 not a digit", 16, U"0AG", none},
      {"16 non-ASCII whose low bits are a digit", 16, U"\u00C1\u00C1", none},
      {"16 control characters skipped", 16, U"\x01" "41\x1F", "A"},
      {"16 comment", 16, U"41;42\n43", "AC"},
      {"16 empty", 16, U"", ""},
      {"2 seven bits", 2, U"0000000", none},
      {"2 two bytes", 2, U"00000001\n00000010", std::string("\x01\x02", 2)},
      {"2 other digit", 2, U"00000002", none},
      {"58 zeros", 58, U"112", std::string("\0\0\x01", 3)},
      {"58 one zero", 58, U"1", std::string(1, '\0')},
      {"58 hello", 58, U"StV1DL6CwTryKyV", "hello world"},
      {"58 excluded letters", 58, U"0", none},
      {"58 O", 58, U"2O", none},
      {"58 I", 58, U"I", none},
      {"58 l", 58, U"l", none},
      {"58 non-ASCII", 58, U"2\u00E93", none},
      {"58 spaces", 58, U" St V1\n", "\x4D\x12\x6C"},
      {"58 empty", 58, U"", ""},
      {"only a comment", 58, U"; nothing\n", ""},
  };
  for (const Case& c : cases) {
    // Each text runs in every unit that can hold it, and the answer must not depend on the width.
    for (uint32_t unit : {1u, 2u, 4u}) {
      bool fits = true;
      // A text with U+4E2D, for example, is left out for unit 1 and run for units 2 and 4.
      for (char32_t ch : c.text) fits &= unit == 4 || ch < (unit == 1 ? 0x100u : 0x10000u);
      if (!fits) continue;
      EXPECT_EQ(decoded(c.base, c.text, unit), c.want) << c.name << " unit " << unit;
    }
  }
}

TEST_F(BaseCodecs, WhiteSpaceOnlyGivesEmpty) {
  for (int base : {2, 16, 58, 64}) EXPECT_EQ(decoded(base, U" \t\n ; c\n \r"), "") << base;
}

// Checks before appending, so the lengths run from 0 to 199 and cover each remainder of base 64's
// three-byte groups.
TEST_F(BaseCodecs, RoundTripsOfEveryLength) {
  std::string bytes;
  for (int n = 0; n < 200; ++n) {
    for (int base : {2, 16, 58, 64}) {
      std::string text = encoded(base, bytes);
      EXPECT_EQ(decoded(base, std::u32string(text.begin(), text.end())), bytes) << base << " " << n;
    }
    // The bytes begin 0, 110, 207, 0. The zero in front makes every non-empty round trip in base
    // 58 depend on leading zeros being kept.
    bytes += static_cast<char>(n % 3 == 0 ? 0 : (n * 97 + 13) & 0xFF);
  }
}

TEST_F(BaseCodecs, DecodeReadsTheTextFromItsHead) {
  Cell* text = stack::push(S("xxTWFu"));
  // data1 is the head as an index in code points, so decoding starts after "xx".
  text->data1 = 2;
  Node n = binary::decode_64(*text);
  ASSERT_NE(n, no_node);
  Cell* result = stack::push(series::make_value(TYPE_BINARY, n));  // rooted before molding allocates
  EXPECT_EQ(molded(*result), "#{4D616E}");
  text->data1 = 9;  // past the tail: empty
  n = binary::decode_16(*text);
  ASSERT_NE(n, no_node);
  // Empty text gives a real node holding no bytes; no_node is kept for invalid text, as in the
  // next check.
  EXPECT_EQ(memory::buffer_of(n)->used(), 0u);
  EXPECT_EQ(binary::decode_2(*stack::push(S("2"))), no_node);
}

// --- the natives ------------------------------------------------------------------------------------------

// Calls a native with its value and the optional /base argument; answers the molded result or the error.
std::string call(int32_t index, Cell value, const Cell* base) {
  // Builds the call frame by hand: mark the native, push the value, then the optional base. If the
  // native throws, the molding and unwinding are skipped and the error's name is the answer.
  std::string out;
  std::string error = error_of([&] {
    Cell word{TYPE_WORD, 0, 0, 0};
    stack::mark_native(&word);
    stack::push(value);
    // -1 means that the refinement is absent.
    int32_t refs[1] = {-1};
    if (base) {
      // Taken before the push, while top is still the slot the base will go into. The native finds
      // the argument by this offset from the frame's first argument.
      refs[0] = static_cast<int32_t>(stack::top - stack::arguments());
      stack::push(*base);
    }
    natives::entry(index)(false, refs);
    // The native leaves its result in the first argument's slot, so it must be molded before
    // unwind drops the frame.
    out = molded(*stack::arguments());
    stack::unwind();
  });
  return error.empty() ? out : error;
}

// Without a base both natives use 64. An unsupported base such as 10 raises an error, while text
// that is invalid in a supported base answers none.
TEST_F(BaseCodecs, Natives) {
  Cell b16 = cell::integer(16), b58 = cell::integer(58), b2 = cell::integer(2), b10 = cell::integer(10);
  uint8_t bytes[] = {0x0A, 0xFF};
  Cell* bin = binary::load(bytes, 2);
  EXPECT_EQ(call(natives::enbase, S("Man"), nullptr), "\"TWFu\"");
  EXPECT_EQ(call(natives::enbase, S("\xC3\xA9"), &b16), "\"C3A9\"");
  EXPECT_EQ(call(natives::enbase, *bin, &b16), "\"0AFF\"");
  EXPECT_EQ(call(natives::enbase, *bin, &b2), "\"0000101011111111\"");
  EXPECT_EQ(call(natives::enbase, S("hello world"), &b58), "\"StV1DL6CwTryKyV\"");
  EXPECT_EQ(call(natives::enbase, *bin, &b10), "script/invalid-arg");
  EXPECT_EQ(call(natives::debase, S("ff"), &b16), "#{FF}");
  EXPECT_EQ(call(natives::debase, S("TWFu"), nullptr), "#{4D616E}");
  EXPECT_EQ(call(natives::debase, S("T!"), nullptr), "none");
  EXPECT_EQ(call(natives::debase, S("ff"), &b10), "script/invalid-arg");
  // A copy of the cell shares the same bytes, so moving its head to 1 leaves bin alone and encodes
  // only the FF.
  Cell later = *bin;
  later.data1 = 1;
  EXPECT_EQ(call(natives::enbase, later, &b16), "\"FF\"");
}

}  // namespace
}  // namespace kiv
