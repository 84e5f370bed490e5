// KIVBIN images, compact and standard: the bytes written for values whose encoding is fixed, round trips that keep values
// (under mold/all), their string widths and their sharing, and images that must be refused with a Kiv error
// (truncated, damaged, too deep, hostile counts), never with a crash.

#include "io/kivbin.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/cells.h"
#include "core/collector.h"
#include "core/root.h"
#include "core/text_buffer.h"
#include "eval/object.h"
#include "datatypes/scalar/float.h"
#include "io/lz.h"
#include "language_support.h"
#include "library/loader.h"
#include "library/routines_kivbin.h"

namespace kiv {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::define;
using testing::run;
using testing::value_of;

class Kivbin : public ::testing::Test {
 protected:
  void SetUp() override { testing::init_language_environment(); }
};

std::string hex(const Bytes& b, size_t from = 0) {
  std::string s;
  char t[4];
  for (size_t i = from; i < b.size(); ++i) {
    std::snprintf(t, sizeof t, "%s%02X", s.empty() ? "" : " ", b[i]);
    s += t;
  }
  return s;
}

Bytes from_hex(const std::string& text) {
  Bytes b;
  for (size_t i = 0; i < text.size(); i += 3) b.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  return b;
}

// The records area of an image without a symbol table whose records size fits one varint byte.
std::string records_of(const Bytes& image) {
  EXPECT_EQ(image[7], 1) << "a symbol table where none was expected";
  return hex(image, 10);
}

// Runs `body` under a try frame; answers "" or the "category/id" of the error it raised.
template <typename Fn>
std::string failure_of(Fn&& body) {
  stack::init();
  try {
    stack::mark(interp::body_word(), stack::header_try);
    body();
    stack::unwind();
    return "";
  } catch (const sys::SystemThrow& t) {
    sys::set_thrown_code(0);
    if (t.code != sys::code_error) return "throw";
    return testing::error_text(stack::top[-1]);
  }
}

// The offset argument of the last kb-invalid-record raised (0 when the last error is another one).
int32_t failed_offset() {
  const Cell& e = stack::top[-1];
  Cell arg = *context::value_at(object::context(e), 3);
  return type_of(arg) == TYPE_INTEGER ? static_cast<int32_t>(arg.data2) : 0;
}

// Decodes into a new block; answers the block (none after an error, which `error` then names).
Cell decoded(const Bytes& image, std::string* error = nullptr) {
  collector::Rooted result(cells::make_block(1));
  std::string e = failure_of([&] { kivbin::decode(image.data(), image.size(), result.get()); });
  if (error) *error = e;
  else EXPECT_EQ(e, "");
  return e.empty() ? *result : cell::none();
}

std::string mold_all(const Cell& v) {
  define("kivbin-probe", v);
  Cell s = run("mold/all :kivbin-probe");
  return string::to_utf8(s);
}

Bytes encoded(const Cell& v, std::string* error = nullptr, bool compact = true) {
  Bytes image;
  std::string e = failure_of([&] { image = kivbin::encode(v, compact); });
  if (error) *error = e;
  else EXPECT_EQ(e, "");
  return image;
}

Cell float_cell(double d, uint32_t type = TYPE_FLOAT) {
  Cell c{type, 0, 0, 0};
  float_::set_value(c, d);
  return c;
}

TEST_F(Kivbin, WritesTheBytesOfFixedEncodings) {
  struct Case {
    const char* code;
    const char* records;
  };
  const Case cases[] = {
      {"63", "BF"},
      {"0", "80"},
      {"64", "0B 80 01"},
      {"-1", "0B 01"},
      {"-2147483648", "0B FF FF FF FF 0F"},
      {"2.0", "4C 04"},
      {"0.0", "4C 00"},
      {"-3.0", "4C 05"},
      {"0.5", "0C 00 00 00 00 00 00 E0 3F"},
      {"-0.0", "0C 00 00 00 00 00 00 00 80"},
      {"3000000000.0", "0C 00 00 00 C0 0B 5A E6 41"},
      {"1%", "66 02"},
      {"12.5%", "26 00 00 00 00 00 00 C0 3F"},
      {"1:00", "6B A0 38"},
      {"1.2.3", "27 01 02 03"},
      {"1.2.3.4", "67 04 01 02 03 04"},
      {"true", "C2"},
      {"false", "C3"},
      {"none", "03"},
      {"3x-4", "25 06 07"},
      {"#\"a\"", "0A 61"},
      {"#\"\u20AC\"", "0A AC 41"},
      {"integer!", "01 0B"},
      {"\"abc\"", "07 0C 61 62 63"},
      {"\"\"", "07 00"},
      {"next \"ab\"", "47 01 08 61 62"},
      {"#{0102FF}", "29 03 01 02 FF"},
      {"[]", "05 00"},
      {"next next [1 2 3]", "45 02 03 81 82 83"},
      {"[1 [2]]", "05 02 81 05 01 82"},
      {"[1\n2]", "05 02 81 C0 82"},
      {"b: [1] reduce [b b]", "05 02 05 01 81 C1 05 02 00 00"},
      {"b: \"x\" reduce [b next b]", "05 02 07 04 78 C1 47 01 02 00 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(records_of(encoded(run(c.code))), c.records);
  }
}

TEST_F(Kivbin, WritesInfinitiesAndNotANumberAsDoubles) {
  for (double d : {float_::infinity, -float_::infinity, float_::quiet_nan, 2147483647.0, 1e-300})
    EXPECT_EQ(hex(encoded(float_cell(d)), 10).substr(0, 2), "0C") << d;
}

TEST_F(Kivbin, WritesWholeImages) {
  EXPECT_EQ(hex(encoded(cell::integer(5))), "4B 49 56 42 49 4E 02 01 01 01 85");
  // Symbols are listed once, by id: the table holds "a", then "A".
  EXPECT_EQ(hex(encoded(run("[a A a]"))),
            "4B 49 56 42 49 4E 02 05 01 08 02 04 00 00 00 00 02 00 00 00 61 00 41 00 05 03 0F 00 0F 01 0F 00");
}

// The standard form: 32-bit words, floats 8-aligned after a padding word, strings padded to 4 bytes, names
// padded to 8.
TEST_F(Kivbin, WritesTheStandardForm) {
  struct Case {
    const char* code;
    const char* image;  // from the version byte on
  };
  const Case cases[] = {
      {"5", "02 00 01 00 00 00 08 00 00 00 0B 00 00 00 05 00 00 00"},
      {"[1.5]", "02 00 01 00 00 00 1C 00 00 00 05 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 "
                "0C 00 00 00 00 00 F8 3F 00 00 00 00"},
      {"next next \"abcd\"", "02 00 01 00 00 00 10 00 00 00 07 01 00 00 02 00 00 00 04 00 00 00 61 62 63 64"},
      {"\"\u03B1\u03B2\"", "02 00 01 00 00 00 10 00 00 00 07 02 00 00 00 00 00 00 02 00 00 00 B1 03 B2 03"},
      {"\"abc\"", "02 00 01 00 00 00 10 00 00 00 07 01 00 00 00 00 00 00 03 00 00 00 61 62 63 00"},
      {"first ['a]", "02 04 01 00 00 00 0C 00 00 00 01 00 00 00 08 00 00 00 00 00 00 00 61 00 00 00 00 00 00 00 "
             "11 00 00 02 00 00 00 00 00 00 00 00"},
      {"true", "02 00 01 00 00 00 08 00 00 00 04 00 00 00 01 00 00 00"},
      {"b: [1] reduce [b b]", "02 00 01 00 00 00 38 00 00 00 05 00 00 00 00 00 00 00 02 00 00 00 "
                             "05 00 00 00 00 00 00 00 01 00 00 00 0B 00 00 00 01 00 00 00 "
                             "05 00 08 00 00 00 00 00 FF 00 00 00 02 00 00 00 00 00 00 00 00 00 00 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(hex(encoded(run(c.code), nullptr, false), 6), c.image);
  }
  EXPECT_EQ(encoded(cell::integer(5), nullptr, false).size(), 24u);
}

TEST_F(Kivbin, DecodesTheStandardForm) {
  struct Case {
    const char* image;
    const char* result;  // mold/all of the decoded block, or the error
  };
  const Case cases[] = {
      {"4B 49 56 42 49 4E 02 00 01 00 00 00 08 00 00 00 0B 00 00 00 05 00 00 00", "[5]"},
      // Padding words before a record are skipped.
      {"4B 49 56 42 49 4E 02 00 01 00 00 00 0C 00 00 00 00 00 00 00 0B 00 00 00 05 00 00 00", "[5]"},
      {"4B 49 56 42 49 4E 02 00 01 00 00 00 08 00 00 00 0D 00 00 00 05 00 00 00", "script/kb-invalid-record"},
      {"4B 49 56 42 49 4E 02 00 01 00 00 00 08 00 00 00 2A 00 00 00 05 00 00 00", "script/kb-invalid-record"},
      {"4B 49 56 42 49 4E 02 00 01 00 00 00 0C 00 00 00 0B 00 00 00 05 00 00 00", "script/kb-invalid-record"},
      {"4B 49 56 42 49 4E 02 00 01 00 00 00 08 00 00 00 FF 00 00 00 00 00 00 00", "script/kb-invalid-record"},
      // A 3-byte unit width, and a string running past the records.
      {"4B 49 56 42 49 4E 02 00 01 00 00 00 10 00 00 00 07 03 00 00 00 00 00 00 01 00 00 00 61 62 63 00",
       "script/kb-invalid-record"},
      {"4B 49 56 42 49 4E 02 00 01 00 00 00 10 00 00 00 07 01 00 00 00 00 00 00 09 00 00 00 61 62 63 00",
       "script/kb-invalid-record"},
      {"4B 49 56 42 49 4E 02 00 01 00 00 00 08 00 00 00 1D 00 00 00 05 00 00 00", "access/no-codec"},
      // Vectors: 16-bit integers, then the same record with a unit width of 0 and of 3.
      {"4B 49 56 42 49 4E 02 00 01 00 00 00 14 00 00 00 23 02 00 00 00 00 00 00 02 00 00 00 0B 00 00 00 "
       "01 00 02 00",
       "[make vector! [integer! 16 [1 2]]]"},
      {"4B 49 56 42 49 4E 02 00 01 00 00 00 14 00 00 00 23 00 00 00 00 00 00 00 02 00 00 00 0B 00 00 00 "
       "01 00 02 00",
       "script/kb-invalid-record"},
      {"4B 49 56 42 49 4E 02 00 01 00 00 00 14 00 00 00 23 03 00 00 00 00 00 00 01 00 00 00 0B 00 00 00 "
       "01 00 02 00",
       "script/kb-invalid-record"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    std::string error;
    Cell block = decoded(from_hex(c.image), &error);
    EXPECT_EQ(error.empty() ? mold_all(block) : error, c.result);
  }
}

// Both forms may come with everything after the first 8 bytes LZ-packed.
TEST_F(Kivbin, DecodesLzPackedImagesOfBothForms) {
  collector::Rooted original(run("append/dup copy [\"text\" 1.5] [a b c d e f g h 12345678] 40"));
  for (bool compact : {true, false}) {
    const Bytes image = encoded(*original, nullptr, compact);
    Bytes packed(image.begin(), image.begin() + 8);
    packed[7] |= 2;
    Bytes rest(image.size());
    const int32_t n = lz::compress(image.data() + 8, static_cast<int32_t>(image.size() - 8), rest.data());
    ASSERT_GT(n, 0);
    packed.insert(packed.end(), rest.begin(), rest.begin() + n);
    EXPECT_EQ(mold_all(cells::get(decoded(packed), 0)), mold_all(*original)) << compact;
  }
}

TEST_F(Kivbin, DecodesTheImageOfFive) {
  Cell block = decoded(from_hex("4B 49 56 42 49 4E 02 01 01 01 85"));
  ASSERT_EQ(cells::tail_of(block), 1u);
  EXPECT_EQ(mold_all(cells::get(block, 0)), "5");
}

TEST_F(Kivbin, RoundTripsKeepValues) {
  const char* codes[] = {
      "0",
      "63",
      "-2147483648",
      "2147483647",
      "0.1",
      "-0.0",
      "1.7976931348623157e308",
      "12.5%",
      "-0.03%",
      "1:02:03.5",
      "-100:00",
      "1-Jan-2020",
      "29-Feb-2024/10:11:12+2:00",
      "3x-4",
      "1.2.3.4.5.6.7.8.9.10.11.12",
      "$1.23",
      "-$5",
      "EUR$2.50",
      "#\"^(10FFFF)\"",
      "#issue",
      "\"abc\"",
      "\"\u03B1\u03B2\u03B3\"",
      "\"a\U0001F600b\"",
      "next \"\u03B1\u03B2\u03B3\"",
      "%dir/file.txt",
      "http://example.org/a?b",
      "<tag attr>",
      "someone@example.org",
      "#{}",
      "#{00FF10}",
      "integer!",
      "any-word!",
      "none",
      "[a b: 'c :d /e]",
      "[a/b c/d: 'e/f :g/h (1 + 2)]",
      "[[[]] [[1] \"s\"] #{01}]",
      "[1\n2\n]",
      "back tail [1 2 3]",
      "make vector! [integer! 16 [1 -2 3]]",
      "next make vector! [integer! 32 [1 -2 3]]",
      "make vector! [float! 64 [1.5 -2.5]]",
      "make vector! [float! 32 [1.5]]",
      "make vector! [char! 8 [#\"a\"]]",
      "make vector! [percent! 64 [50%]]",
      "make bitset! \"abc\"",
      "complement make bitset! \"a\"",
      "make bitset! 0",
      "make hash! [a 1 \"b\" 2 [c] 3]",
      "make map! [a 1 \"b\" [2] 3x4 none]",
      "make map! []",
      "make object! [a: 1 b: [x] c: \"s\" d: none]",
      "make object! [a: 1 f: func [x] [x + a] o: make object! [b: 2]]",
      "func [a [integer!] /b c \"doc\"] [a + c]",
      "function [a] [b: a * 2 b]",
      "[make object! [] make object! []]",
      ":append",
      ":add",
      ":+",
      "make error! [script invalid-data 5]",
      "make image! [2x1 #{FF000080FFFF}]",
      "next make image! [2x1 #{FF000080FFFF}]",
      "make image! 0x3",
  };
  for (bool compact : {true, false}) {
    for (const char* code : codes) {
      SCOPED_TRACE(std::string(code) + (compact ? " compact" : " standard"));
      Cell original = run(code);
      collector::Rooted kept(original);
      Cell block = decoded(encoded(*kept, nullptr, compact));
      ASSERT_EQ(cells::tail_of(block), 1u);
      collector::Rooted copy(cells::get(block, 0));
      EXPECT_EQ(mold_all(*copy), mold_all(*kept));
    }
  }
}

TEST_F(Kivbin, StringsKeepTheirUnitWidth) {
  for (bool compact : {true, false}) {
    for (const char* code : {"\"abc\"", "\"\u03B1\"", "\"\U0001F600\""}) {
      collector::Rooted original(run(code));
      Cell copy = cells::get(decoded(encoded(*original, nullptr, compact)), 0);
      EXPECT_EQ(series::buffer(copy)->unit(), series::buffer(*original)->unit()) << code;
    }
  }
}

TEST_F(Kivbin, SharedSeriesStaySharedAfterDecoding) {
  for (bool compact : {true, false}) {
    collector::Rooted block(decoded(encoded(run("b: [1] s: \"x\" reduce [b b s next s]"), nullptr, compact)));
    define("kivbin-shared", cells::get(*block, 0));
    Cell text = run("x: kivbin-shared append x/1 2 append x/3 \"y\" mold x");
    EXPECT_EQ(string::to_utf8(text), "[[1 2] [1 2] \"xy\" \"y\"]") << compact;
  }
}

// The decoded hash! and map! answer lookups through an index built for the decoded cells; a map keeps only
// its live entries.
TEST_F(Kivbin, HashesAndMapsAreIndexedAfterDecoding) {
  struct Case {
    const char* code;
    const char* lookup;
    const char* result;
  };
  const Case cases[] = {
      {"make hash! [a 1 b 2 \"k\" 3]", "select kivbin-copy 'b", "2"},
      {"make hash! [a 1 b 2 \"k\" 3]", "select kivbin-copy \"K\"", "3"},
      {"m: make map! [a 1 b 2 c 3] remove/key m 'b m", "mold/all/flat kivbin-copy", "#[a: 1 c: 3]"},
      {"m: make map! [a 1 b 2 c 3] remove/key m 'b m", "kivbin-copy/c", "3"},
      {"m: make map! [a 1 b 2 c 3] remove/key m 'a m/d: 4 m", "kivbin-copy/d", "4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    collector::Rooted original(run(c.code));
    define("kivbin-copy", cells::get(decoded(encoded(*original)), 0));
    collector::Rooted result(run(c.lookup));
    EXPECT_EQ(type_of(*result) == TYPE_STRING ? string::to_utf8(*result) : mold_all(*result), c.result);
  }
}

TEST_F(Kivbin, ASelfContainingBlockComesBackContainingItself) {
  collector::Rooted original(run("x: [1] append/only x x x"));
  Bytes image = encoded(*original);
  EXPECT_EQ(records_of(image), "05 02 81 C1 05 01 00");
  Cell copy = cells::get(decoded(image), 0);
  EXPECT_EQ(series::node(cells::get(copy, 1)), series::node(copy));
}

// What decoded objects, functions, natives, ops and errors do, and what they still share.
TEST_F(Kivbin, DecodedContextsAndCallablesWork) {
  struct Case {
    const char* code;
    const char* use;  // Kiv code over `kivbin-copy`
    const char* result;
  };
  const Case cases[] = {
      {"o: make object! [a: 1 b: 2] reduce [in o 'a in o 'b]", "set kivbin-copy/1 10 reduce [get kivbin-copy/1 get kivbin-copy/2]", "[10 2]"},
      // A word and the object of its context come back on one context.
      {"o: make object! [a: 1 get-a: func [] [a]] reduce [in o 'a o]", "set kivbin-copy/1 5 kivbin-copy/2/get-a", "5"},
      {"o: make object! [a: 1 get-a: func [] [a]] reduce [o in o 'a]", "set kivbin-copy/2 6 kivbin-copy/1/get-a", "6"},
      {"o: make object! [me: none] o/me: o o", "same? kivbin-copy kivbin-copy/me", "#(true)"},
      {"f: func [n] [n * 10] reduce [:f :f]", "same? first kivbin-copy second kivbin-copy", "#(true)"},
      {"func [a b /c d] [either c [d] [a * 10 + b]]", "reduce [kivbin-copy 4 2 kivbin-copy/c 0 0 7]", "[42 7]"},
      {"function [a] [b: a + 1 b * 2]", "kivbin-copy 3", "8"},
      {"f: func [x] [x] reduce [:f first body-of :f]", "kivbin-copy/2", "x"},
      {"f: func [x] [x] reduce [first body-of :f :f]", "kivbin-copy/2 7", "7"},
      {"make object! [a: 1 log: [] on-change*: func [word old new] [append log word]]",
       "kivbin-copy/a: 5 kivbin-copy/log", "[a]"},
      {":add", "kivbin-copy 2 3", "5"},
      {":+", "2 kivbin-copy 3", "5"},
      {"e: make error! [script invalid-data] e/arg1: 5 e", "reduce [kivbin-copy/type kivbin-copy/id kivbin-copy/arg1]",
       "[script invalid-data 5]"},
      {"make image! [2x1 #{FF000080FFFF}]", "reduce [kivbin-copy/2 kivbin-copy/size]", "[128.255.255.0 2x1]"},
  };
  for (bool compact : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.code) + (compact ? " compact" : " standard"));
      collector::Rooted original(run(c.code));
      Cell block = decoded(encoded(*original, nullptr, compact));
      ASSERT_EQ(type_of(block), TYPE_BLOCK);
      define("kivbin-copy", cells::get(block, 0));
      collector::Rooted result(run(c.use));
      EXPECT_EQ(mold_all(*result), c.result);
    }
  }
}

// Offset of the records area of an image: past the header's fields and the symbol table.
size_t records_start(const Bytes& image) {
  size_t p = 8;
  auto varint = [&] {
    uint32_t v = 0;
    for (int shift = 0;; shift += 7) {
      const uint8_t b = image[p++];
      v |= static_cast<uint32_t>(b & 0x7F) << shift;
      if (!(b & 0x80)) return v;
    }
  };
  varint();
  varint();
  if (image[7] & 4) {
    const uint32_t n = varint();
    p += 4 * static_cast<size_t>(n) + varint();
  }
  return p;
}

// Images of objects, words and callables, changed in one place to what later code would trust: each change
// is refused with a Kiv error before the value exists.
TEST_F(Kivbin, RefusesDamagedContextsAndCallables) {
  struct Case {
    const char* code;
    bool from_context;  // the offset counts from the first context header byte, else from the records
    int offset;
    uint8_t byte;
    const char* error;
  };
  const Case cases[] = {
      // A bound word: 4F, symbol, zigzag index, the object.
      {"o: make object! [a: 1 b: 2] in o 'b", false, 2, 0x06, "script/kb-invalid-record"},  // index 3 of 2
      {"o: make object! [a: 1 b: 2] in o 'b", false, 2, 0x00, "script/kb-invalid-record"},  // a's slot
      // Handler positions just before the context: on-change* at 1, none for on-deep-change*.
      {"make object! [a: 1 on-change*: func [w o n] []]", true, -2, 0x0A, "script/kb-invalid-record"},
      {"make object! [a: 1 on-change*: func [w o n] []]", true, -1, 0x04, "script/kb-invalid-record"},
      // A function: 18, spec and body lengths, 0E, flags, count, the words a and b.
      {"func [a b] [a]", false, 6, 0x01, "script/kb-invalid-record"},  // context [b b]
      {"func [a b] [a]", false, 4, 0x01, "script/kb-invalid-record"},  // values off the stack
      {"func [a b] [a]", false, 4, 0x06, "script/kb-invalid-record"},  // an object's context
      {"func [a b] [a]", false, 0, 0x58, "script/kb-invalid-record"},  // flagged function header
      // A native: 15, index, spec.
      {":add", false, 1, 0x00, "script/kb-invalid-record"},
      {":add", false, 1, 0x7F, "script/bad-make-arg"},  // another entry for add's spec
      {":+", false, 1, 0x17, "script/kb-invalid-record"},  // an op over an op
      // An error: 22 and its code as two bytes.
      {"make error! [script invalid-data]", false, 2, 0x7F, "script/kb-invalid-record"},
      // An image's width, past its pixels.
      {"make image! 2x2", false, 1, 0x7F, "script/kb-invalid-record"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.code) + " @" + std::to_string(c.offset));
    Bytes image = encoded(run(c.code));
    size_t at = records_start(image);
    if (c.from_context)
      while (image[at] != 0x0E) ++at;
    image[at + static_cast<size_t>(static_cast<long>(c.offset))] = c.byte;
    std::string error;
    decoded(image, &error);
    EXPECT_EQ(error, c.error);
  }
}

// Every truncation of `image` past its magic fails with kb-invalid-record; four flips of every byte after the
// header decode or fail with a Kiv error, one of `allowed` when it names any (the empty name: no error).
// Under collector torture every allocation of every decode collects: offsets spread over the image stand for
// all of them (some 60 of each), which the plain run tests.
void expect_damage_refused(const Bytes& image, const std::vector<std::string>& allowed = {}) {
  const size_t step = collector::torture_q() ? std::max<size_t>(1, image.size() / 60) : 1;
  for (size_t n = 6; n < image.size(); n += step) {
    std::string error;
    decoded(Bytes(image.begin(), image.begin() + static_cast<long>(n)), &error);
    EXPECT_EQ(error, "script/kb-invalid-record") << n;
  }
  for (size_t i = 8; i < image.size(); i += step) {
    for (uint8_t flip : {0x01, 0x40, 0x80, 0xFF}) {
      Bytes damaged = image;
      damaged[i] ^= flip;
      std::string error;
      decoded(damaged, &error);
      if (allowed.empty())
        EXPECT_NE(error, "throw") << i;
      else
        EXPECT_NE(std::find(allowed.begin(), allowed.end(), error), allowed.end()) << i << " " << error;
    }
  }
}

TEST_F(Kivbin, ContextsAndCallablesSurviveEveryDamagedByte) {
  collector::Rooted original(
      run("o: make object! [a: 1 s: \"x\" on-change*: func [w o n] [s]] f: func [x /y z] [x + a]\n"
          "reduce [o in o 'a :f first body-of :f :add :+ make error! [math zero-divide] make image! 1x2 o :f]"));
  for (bool compact : {true, false}) {
    SCOPED_TRACE(compact ? "compact" : "standard");
    expect_damage_refused(encoded(*original, nullptr, compact));
  }
}

TEST_F(Kivbin, RefusesDamagedImages) {
  struct Case {
    const char* image;
    const char* error;
    int32_t offset;
  };
  const Case cases[] = {
      {"4B 49 56 42 49 4E 02 01 01 05 85", "script/kb-invalid-record", 10},     // records size past the end
      {"4B 49 56 42 49 4E 02 01 01 02 0B 80", "script/kb-invalid-record", 13},  // a record cut short
      {"4B 49 56 42 49 4E 02 01 01 02 FF 00", "script/kb-invalid-record", 12},  // empty reference path
      {"4B 49 56 42 49 4E 02 01 01 05 FF 81 80 04 00", "script/kb-invalid-record", 12},  // 65537 indexes
      {"4B 49 56 42 49 4E 02 01 01 03 FF 01 00", "script/kb-invalid-record", 12},  // nothing decoded yet
      {"4B 49 56 42 49 4E 02 01 01 01 C5", "script/kb-invalid-record", 11},
      {"4B 49 56 42 49 4E 02 01 01 02 C1 85", "script/kb-invalid-record", 12},  // shared small integer
      {"4B 49 56 42 49 4E 02 01 01 02 C4 0F", "script/kb-invalid-record", 11},  // assignments are start-up's
      {"4B 49 56 42 49 4E 02 01 01 01 00", "script/kb-invalid-record", 11},
      {"4B 49 56 42 49 4E 02 01 01 01 04", "script/kb-invalid-record", 11},
      {"4B 49 56 42 49 4E 02 01 01 01 37", "script/kb-invalid-record", 11},
      {"4B 49 56 42 49 4E 02 01 01 06 0B FF FF FF FF 1F", "script/kb-invalid-record", 16},  // varint past 32 bits
      {"4B 49 56 42 49 4E 02 01 01 02 07 03", "script/kb-invalid-record", 12},  // unit code 3
      {"4B 49 56 42 49 4E 02 01 01 03 07 05 41", "script/kb-invalid-record", 12},  // 1 unit of 2 bytes in 1
      {"4B 49 56 42 49 4E 02 01 01 04 07 05 00 D8", "script/kb-invalid-record", 13},  // a surrogate
      {"4B 49 56 42 49 4E 02 01 01 02 05 02", "script/kb-invalid-record", 12},  // count past the bytes
      {"4B 49 56 42 49 4E 02 01 01 06 45 80 80 80 80 08 00", "script/kb-invalid-record", 12},  // head 2^31
      {"4B 49 56 42 49 4E 02 01 01 05 2F 00 00 01 00", "script/kb-invalid-record", 11},  // time bit, flag clear
      {"4B 49 56 42 49 4E 02 01 01 03 67 0D 01", "script/kb-invalid-record", 11},  // 13-byte tuple
      {"4B 49 56 42 49 4E 02 01 01 02 21 0D", "script/kb-invalid-record", 11},     // 13-byte typeset
      {"4B 49 56 42 49 4E 02 01 01 05 31 00 00 00 00", "script/kb-invalid-record", 12},  // money cut short
      {"4B 49 56 42 49 4E 02 01 01 0D 31 FF 00 00 00 00 00 00 00 00 00 00 01", "script/kb-invalid-record", 12},
      {"4B 49 56 42 49 4E 02 01 01 0D 31 00 00 00 00 00 00 00 00 00 00 00 1A", "script/kb-invalid-record", 11},
      {"4B 49 56 42 49 4E 02 01 01 02 0F 00", "script/kb-invalid-record", 12},  // a word without symbols
      {"4B 49 56 42 49 4E 02 05 01 02 01 02 00 00 00 00 61 62 0F 00", "script/kb-invalid-record", 18},  // no NUL
      {"4B 49 56 42 49 4E 02 05 01 02 01 02 00 00 00 00 61 00 0F 01", "script/kb-invalid-record", 20},
      {"4B 49 56 42 49 4E 02 05 01 02 01 02 05 00 00 00 61 00 0F 00", "script/kb-invalid-record", 20},
      {"4B 49 56 42 49 4E 02 05 01 02 09 02 00 00 00 00 61 00 0F 00", "script/kb-invalid-record", 11},
      {"4B 49 56 42 49 4E 02 03 01 01 85", "script/kb-invalid-record", 9},  // packed, but not LZ
      {"4B 49 56 42 49 4E 02 01 01 01 1D", "access/no-codec", 0},
      {"4B 49 56 42 49 4E 02 01 01 01 2E", "access/no-codec", 0},
      {"4B 49 56 42 49 4E 02 01 01 01 36", "access/no-codec", 0},
      {"4B 49 56 42 49", "script/invalid-data", 0},
      {"4B 49 56 42 49 4F 02 01 01 01 85", "script/invalid-data", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    std::string error;
    decoded(from_hex(c.image), &error);
    EXPECT_EQ(error, c.error);
    if (c.offset) {
      EXPECT_EQ(failed_offset(), c.offset);
    }
  }
}

TEST_F(Kivbin, RefusesEveryTruncationAndSurvivesEveryDamagedByte) {
  collector::Rooted original(
      run("b: [x] reduce [b 1.5 \"\u03B1\" #{0102} next b 'w/v pick [p/q:] 1 $3 1-Jan-2000/1:00 1.2.3.4 \"\U0001F600\" b\n"
          "make map! [a 1 \"s\" [2]] make hash! [x 1]]"));
  for (bool compact : {true, false}) {
    SCOPED_TRACE(compact ? "compact" : "standard");
    // A flipped standard header word can name any type, natives and functions included, whose makers raise
    // errors of their own.
    expect_damage_refused(encoded(*original, nullptr, compact),
                          compact ? std::vector<std::string>{"", "script/kb-invalid-record", "access/no-codec",
                                                             "internal/not-done"}
                                  : std::vector<std::string>{});
  }
}

// Dates whose fields no date! can hold are refused: the date code trusts them.
TEST_F(Kivbin, RefusesDatesOutOfRange) {
  struct Case {
    uint32_t year, month, day, zone;
    bool time;
    uint64_t seconds_bits;
    const char* error;
  };
  const uint64_t one_hour = 0x40AC200000000000, nan = 0x7FF8000000000000, day_and_hour = 0x40F5F90000000000;
  const Case cases[] = {
      {2000, 2, 29, 0, true, one_hour, ""},
      {2000, 2, 30, 0, true, one_hour, "script/kb-invalid-record"},
      {2001, 2, 29, 0, false, 0, "script/kb-invalid-record"},
      {2000, 13, 1, 0, false, 0, "script/kb-invalid-record"},
      {2000, 1, 0, 0, false, 0, "script/kb-invalid-record"},
      {2000, 1, 1, 4, false, 0, "script/kb-invalid-record"},  // a zone without a time
      {2000, 1, 1, 0, true, nan, "script/kb-invalid-record"},
      {2000, 1, 1, 0, true, day_and_hour, "script/kb-invalid-record"},
  };
  for (const Case& c : cases) {
    const uint32_t w = c.year << 17 | (c.time ? 1u << 16 : 0) | c.month << 12 | c.day << 7 | c.zone;
    Bytes image = {'K', 'I', 'V', 'B', 'I', 'N', 2, 1, 1, static_cast<uint8_t>(c.time ? 13 : 5),
                   static_cast<uint8_t>(c.time ? 0x6F : 0x2F)};
    for (int i = 0; i < 4; ++i) image.push_back(static_cast<uint8_t>(w >> (8 * i)));
    if (c.time)
      for (int i = 0; i < 8; ++i) image.push_back(static_cast<uint8_t>(c.seconds_bits >> (8 * i)));
    std::string error;
    decoded(image, &error);
    EXPECT_EQ(error, c.error) << c.year << "-" << c.month << "-" << c.day;
  }
}

TEST_F(Kivbin, NestingIsBoundedOnBothSides) {
  std::string deep = "x: [] loop " + std::to_string(kivbin::max_depth) + " [x: reduce [x]] x";
  collector::Rooted deepest(run(deep));
  std::string error;
  encoded(*deepest, &error);
  EXPECT_EQ(error, "internal/too-deep");
  collector::Rooted limit(run(deep + "/1"));
  EXPECT_EQ(cells::tail_of(decoded(encoded(*limit))), 1u);

  Bytes records;
  for (uint32_t i = 0; i <= kivbin::max_depth; ++i) records.insert(records.end(), {0x05, 0x01});
  records.back() = 0x00;
  Bytes image = {'K', 'I', 'V', 'B', 'I', 'N', 2, 1, 1};
  for (uint32_t v = static_cast<uint32_t>(records.size()); ; v >>= 7) {
    image.push_back(static_cast<uint8_t>((v & 0x7F) | (v >= 0x80 ? 0x80 : 0)));
    if (v < 0x80) break;
  }
  image.insert(image.end(), records.begin(), records.end());
  decoded(image, &error);
  EXPECT_EQ(error, "script/kb-invalid-record");
}

TEST_F(Kivbin, RefusesValuesWithoutACodecAndStartsCleanAfterwards) {
  Cell handle{TYPE_HANDLE, 0, 0, 0};
  std::string error;
  encoded(handle, &error);
  EXPECT_EQ(error, "access/no-codec");
  EXPECT_EQ(records_of(encoded(run("b: [1] reduce [b b]"))), "05 02 05 01 81 C1 05 02 00 00");
}

// The codec's routines, made the way the codecs stage makes them, under the names it asks for.
void define_codec_routines() {
  const char* specs[] = {"data [any-type!] compact? [logic!]", "payload [any-type!]"};
  const auto rows = library::kivbin_routines();
  ASSERT_EQ(rows.size(), 2u);
  for (size_t i = 0; i < rows.size(); ++i)
    testing::define_routine(rows[i].word, specs[i], rows[i].code, rows[i].result, false);
}

TEST_F(Kivbin, CodecRoutinesEncodeAndDecode) {
  define_codec_routines();
  const std::string file = ::testing::TempDir() + "kivbin-routine-" + std::to_string(::getpid()) + ".kivbin";
  define("kivbin-file", run(("%" + file).c_str()));
  struct Case {
    const char* code;
    const char* result;  // mold/all of the result, or the error's category/id
  };
  const Case cases[] = {
      {"kivbin-encode* 5 true", "#{4B495642494E0201010185}"},
      {"kivbin-decode kivbin-encode* [a \"b\" [c]] true", "[a \"b\" [c]]"},
      {"kivbin-decode kivbin-encode* 5 true", "5"},
      {"kivbin-decode kivbin-encode* [a \"b\" [c]] false", "[a \"b\" [c]]"},
      // Several root values come back as the block of them.
      {"kivbin-decode #{4B495642494E020102028586}", "[5 6]"},
      {"write kivbin-file kivbin-encode* [x 1.5] true kivbin-decode kivbin-file", "[x 1.5]"},
      {"kivbin-decode #{4B495642494E020101}", "script/invalid-data"},
      {"kivbin-decode #{00000000000000000000000000}", "script/invalid-data"},
      {"kivbin-decode \"KIVBIN...........\"", "script/invalid-data"},
      {"kivbin-decode #{4B495642494E02010101C5}", "script/kb-invalid-record"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    std::string error;
    Cell result = testing::run_block(testing::load_text(c.code), &error);
    EXPECT_EQ(error.empty() ? mold_all(result) : error, c.result);
  }
  std::remove(file.c_str());
}

// --- the start-up dialect -------------------------------------------------------------------------------

// Decodes in the start-up dialect while it lives, as the program's own image is decoded.
struct StartUpDialect {
  StartUpDialect() { kivbin::codec_q = false; }
  ~StartUpDialect() { kivbin::codec_q = true; }
};

// A compact start-up image (version 1) of `records` over a symbol table of `names`; counts below 128.
Bytes start_up_image(const std::vector<std::string>& names, const std::string& records) {
  Bytes image = {'K', 'I', 'V', 'B', 'I', 'N', 1, 5, 1};
  const Bytes r = records.empty() ? Bytes{} : from_hex(records);
  Bytes table;
  for (const std::string& name : names) table.insert(table.end(), name.begin(), name.end() + 1);
  image.insert(image.end(), {static_cast<uint8_t>(r.size()), static_cast<uint8_t>(names.size()),
                             static_cast<uint8_t>(table.size())});
  uint32_t offset = 0;
  for (const std::string& name : names) {
    image.insert(image.end(), {static_cast<uint8_t>(offset), 0, 0, 0});
    offset += static_cast<uint32_t>(name.size()) + 1;
  }
  image.insert(image.end(), table.begin(), table.end());
  image.insert(image.end(), r.begin(), r.end());
  return image;
}

// Decodes in the start-up dialect into a block that already holds the integer 99, so root positions count
// from 1; answers the block (none after an error, which `error` then names).
Cell decoded_at_start_up(const Bytes& image, std::string* error) {
  StartUpDialect dialect;
  collector::Rooted result(cells::make_block(4));
  cells::append(result.get(), cell::integer(99));
  *error = failure_of([&] { kivbin::decode(image.data(), image.size(), result.get()); });
  return error->empty() ? *result : cell::none();
}

// Hand-built images: "kb-a" is symbol 0, "kb-b" symbol 1. 0E 12 02 00 01 85 86 is an object's context!
// record (kind 2, values follow) with kb-a: 5 and kb-b: 6, at root position 0.
TEST_F(Kivbin, StartUpImagesAssignWordsAndBindByRootPosition) {
  struct Case {
    const char* records;
    const char* block;  // mold/all of the destination afterwards
    const char* probe;  // evaluated afterwards (the destination is kb-dest), with its mold
    const char* probed;
  };
  const Case cases[] = {
      {"C4 10 00 85", "[99]", "kb-a", "5"},
      {"C0 C4 10 01 07 08 61 62", "[99]", "kb-b", "\"ab\""},
      {"0E 12 02 00 01 85 86 4F 01 00 02", "[99 make object! [kb-a: 5 kb-b: 6] kb-b]", "get third kb-dest", "6"},
      // -1 as the index: looked up by the word's symbol.
      {"0E 12 02 00 01 85 86 4F 01 00 01", "[99 make object! [kb-a: 5 kb-b: 6] kb-b]", "get third kb-dest", "6"},
      // A field of the object at root position 0 assigned, the object alone staying.
      {"0E 12 02 00 01 85 86 C4 50 00 00 00 8A", "[99 make object! [kb-a: 10 kb-b: 6]]", "kb-dest/2/kb-a", "10"},
      // Before an issue! the prefix means nothing.
      {"C4 14 00", "[99 #kb-a]", "1", "1"},
      // Inside a nested block: only the pair leaves it.
      {"05 03 81 C4 10 00 85 82", "[99 [1 2]]", "kb-a", "5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.records);
    std::string error;
    Cell block = decoded_at_start_up(start_up_image({"kb-a", "kb-b"}, c.records), &error);
    ASSERT_EQ(error, "");
    define("kb-dest", block);
    EXPECT_EQ(string::to_utf8(run("mold/all/flat kb-dest")), c.block);
    EXPECT_EQ(string::to_utf8(run((std::string("mold ") + c.probe).c_str())), c.probed);
  }
}

TEST_F(Kivbin, StartUpImagesRefuseWhatTheirDialectCannotHold) {
  struct Case {
    const char* records;
    int32_t offset;  // from the first record byte
  };
  const Case cases[] = {
      {"4F 00 00 00", 0},                           // root position 1 holds nothing yet
      {"85 4F 00 00 00", 1},                        // the integer at root position 1 carries no context
      {"0E 12 02 00 01 85 86 4F 01 00 04", 7},      // index 2 of a context of 2 words
      {"0E 12 02 00 01 85 86 4F 01 00 00", 7},      // index 0 names kb-a
      {"0E 12 01 00 85 4F 01 00 01", 5},            // kb-b is not in the context
      {"0E 12 02 00 01 85 86 C1 4F 01 00 02", 8},   // a start-up word is never found by path
      {"C4 85", 1},                                 // only words are assigned
      {"C4 05 00", 1},
      {"C4 10 00 C4 10 01 85", 1},                  // an assignment has no value of its own
      {"C4 10 00", 3},                              // nothing to assign
      {"C4", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.records);
    const Bytes image = start_up_image({"kb-a", "kb-b"}, c.records);
    std::string error;
    decoded_at_start_up(image, &error);
    EXPECT_EQ(error, "script/kb-invalid-record");
    const int32_t first_record = static_cast<int32_t>(image.size() - from_hex(c.records).size()) + 1;
    EXPECT_EQ(failed_offset(), first_record + c.offset);
  }
  // The same images from a script: no assignment, and flagged words read as the codec writes them.
  std::string error;
  const Bytes image = start_up_image({"kb-a"}, "C4 10 00 85");
  decoded(image, &error);
  EXPECT_EQ(error, "script/kb-invalid-record");
  EXPECT_EQ(failed_offset(), static_cast<int32_t>(image.size() - 4) + 1);
}

// The start-up encoder's images, byte for byte (their last bytes), and what no start-up image can hold.
TEST_F(Kivbin, WritesStartUpImages) {
  struct Case {
    const char* roots;
    bool compact;
    const char* records;  // or the error's category/id
  };
  const Case cases[] = {
      {"[kb-a: 5]", true, "C4 10 00 85"},
      {"[kb-a: 5 [kb-a:]]", true, "C4 10 00 85 05 01 10 00"},
      {"[6 kb-a:]", true, "86 10 00"},  // a set-word last is a literal
      {"[kb-a: 5]", false, "10 00 00 02 00 00 00 00 FF FF FF FF FF FF FF FF 0B 00 00 00 05 00 00 00"},
      {"kb-s: [1] reduce [kb-s kb-s]", true, "access/no-codec"},
      {"kb-s: [1] reduce [kb-s kb-s]", false, "access/no-codec"},
      {"kb-o: make object! [kb-a: 1] reduce [kb-o kb-o]", true, "access/no-codec"},
      // A word of a context that no root literal carries.
      {"kb-o: make object! [kb-a: 1] reduce [in kb-o 'kb-a]", true, "access/no-codec"},
      {"kb-o: make object! [kb-a: 1] reduce [[x] in kb-o 'kb-a]", false, "access/no-codec"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.roots);
    collector::Rooted roots(run(c.roots));
    Bytes image;
    const std::string error = failure_of([&] { image = kivbin::encode_boot(*roots, c.compact); });
    if (!error.empty()) {
      EXPECT_EQ(error, c.records);
      continue;
    }
    const Bytes records = from_hex(c.records);
    ASSERT_GT(image.size(), records.size());
    EXPECT_EQ(hex(image, image.size() - records.size()), c.records);
    EXPECT_EQ(image[6], 1);  // the version of the program's own image
    EXPECT_EQ(image[7], c.compact ? 5 : 4);
  }
}

// The roots of the round trips: an object literal, a word bound to it, an assignment to its field, a block,
// a global assignment, and a function whose body is bound to its own context.
constexpr const char* start_up_roots =
    "kb-o: make object! [kb-a: 1 kb-b: [kb-x]] kb-f: func [kb-n] [kb-n + 1]\n"
    "reduce [kb-o in kb-o 'kb-b to set-word! in kb-o 'kb-a 10 [kb-p \"s\" 1.5] to set-word! 'kb-g 7 :kb-f]";

TEST_F(Kivbin, StartUpImagesRoundTrip) {
  collector::Rooted roots(run(start_up_roots));
  for (bool compact : {true, false}) {
    SCOPED_TRACE(compact ? "compact" : "standard");
    run("kb-g: none");
    std::string error;
    Cell block = decoded_at_start_up(kivbin::encode_boot(*roots, compact), &error);
    ASSERT_EQ(error, "");
    define("kb-dest", block);
    struct Probe {
      const char* code;
      const char* result;
    };
    const Probe probes[] = {
        {"length? kb-dest", "5"},
        {"mold/all/flat copy/part kb-dest 4", "[99 make object! [kb-a: 10 kb-b: [kb-x]] kb-b [kb-p \"s\" 1.5]]"},
        {"mold get third kb-dest", "[kb-x]"},
        {"set third kb-dest [kb-y] mold kb-dest/2/kb-b", "[kb-y]"},
        {"kb-g", "7"},
        {"do reduce [last kb-dest 4]", "5"},
        // The original objects are untouched.
        {"kb-o/kb-a", "1"},
    };
    for (const Probe& probe : probes) {
      SCOPED_TRACE(probe.code);
      Cell r = run(probe.code);
      EXPECT_EQ(type_of(r) == TYPE_STRING ? string::to_utf8(r) : mold_all(r), probe.result);
    }
    // The program's objects keep their classes; the codec's get none.
    EXPECT_EQ(object::class_id(cells::get(block, 1)), object::class_id(value_of("kb-o")));
    Cell from_codec = decoded(encoded(value_of("kb-o"), nullptr, compact));
    EXPECT_NE(object::class_id(cells::get(from_codec, 0)), object::class_id(value_of("kb-o")));
  }
  // A function's words have no values to assign outside a call.
  collector::Rooted into_function(run("reduce [:kb-f to set-word! first body-of :kb-f 1]"));
  std::string error;
  decoded_at_start_up(kivbin::encode_boot(*into_function), &error);
  EXPECT_EQ(error, "script/kb-invalid-record");
}

TEST_F(Kivbin, StartUpImagesRefuseEveryTruncationAndSurviveEveryDamagedByte) {
  // Every symbol is a kb- word: a damaged byte may turn any record into an assignment of any of them.
  collector::Rooted roots(
      run("kb-o: make object! [kb-a: 1 kb-b: [kb-x]] kb-f: func [kb-n] [kb-n]\n"
          "reduce [kb-o in kb-o 'kb-b to set-word! in kb-o 'kb-a 10 [kb-p \"s\" 1.5] to set-word! 'kb-g 7 :kb-f]"));
  for (bool compact : {true, false}) {
    SCOPED_TRACE(compact ? "compact" : "standard");
    StartUpDialect dialect;
    expect_damage_refused(kivbin::encode_boot(*roots, compact));
  }
}

// The program's own image: decoded into the root block with the collector off, its literals found from the
// position answered; the switches come back as they were.
TEST_F(Kivbin, DecodesTheProgramsImageIntoTheRootBlock) {
  collector::Rooted roots(run("[kb-boot: 42 [kb-p 1] \"kb\"]"));
  const Bytes image = kivbin::encode_boot(*roots);
  const uint32_t before = root::length();
  const uint32_t active = collector::active_q;
  const uint32_t first = kivbin::decode_boot(image.data(), image.size());
  EXPECT_EQ(first, before);
  ASSERT_EQ(root::length(), before + 2);
  EXPECT_EQ(collector::active_q, active);
  EXPECT_TRUE(kivbin::codec_q);
  EXPECT_EQ(mold_all(value_of("kb-boot")), "42");
  collector::do_cycle();
  EXPECT_EQ(mold_all(cells::get(*root::cell(), first)), "[kb-p 1]");
  EXPECT_EQ(mold_all(cells::get(*root::cell(), first + 1)), "\"kb\"");
}

// A damaged image of the program's own ends the process with its line on standard error.
TEST_F(Kivbin, ADamagedProgramImageEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* image;
    const char* message;
  };
  const Case cases[] = {
      {"4B 49 56 42 49 4F 01 05 00 00", "Error: Not a Kivbin file!"},
      {"4B 49 56", "Error: Not a Kivbin file!"},
      {"4B 49 56 42 49 4E 01 07 00 00 FF FF", "Error: Kivbin compressed data corrupted!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    const Bytes image = from_hex(c.image);
    EXPECT_EXIT(kivbin::decode_boot(image.data(), image.size()), ::testing::ExitedWithCode(1), c.message);
  }
  // Other damage is the decoder's error, as from a script.
  const Bytes cut = from_hex("4B 49 56 42 49 4E 01 05 01 05 85");
  EXPECT_EQ(failure_of([&] { kivbin::decode_boot(cut.data(), cut.size()); }), "script/kb-invalid-record");
  EXPECT_TRUE(kivbin::codec_q);
}

// The stages' sources (files NN-*.kiv of library/stages, stage NN) read from the source tree, in name order.
// Stage `number`'s sources, read from the source tree: each one's name (relative to library/) and text.
std::vector<std::pair<std::string, std::string>> stage_sources(int number) {
  char prefix[8];
  std::snprintf(prefix, sizeof prefix, "%02d-", number);
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(KIV_TEST_SOURCE_DIR) / "library" / "stages"))
    if (entry.path().extension() == ".kiv" && entry.path().filename().string().rfind(prefix, 0) == 0)
      files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  std::vector<std::pair<std::string, std::string>> found;
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    found.emplace_back("stages/" + file.filename().string(), text.str());
  }
  return found;
}

// The program's own image holds each stage's code as one block literal: the name of each of its sources and
// the values the source loads to; the literals live in the root block and a collection leaves them as they were.
TEST_F(Kivbin, TheProgramsImageHoldsEachStagesCode) {
  const std::span<const uint8_t> image = library::start_up_image();
  if (image.empty()) GTEST_SKIP() << "this build starts from the library's sources";
  EXPECT_EQ(image[6], 1);
  EXPECT_EQ(image[7], 5);
  std::vector<std::string> molded;
  for (int number = 1; number <= library::max_stage; ++number) {
    SCOPED_TRACE(number);
    const Cell* literal = library::boot_literal(static_cast<uint32_t>(number - 1));
    ASSERT_TRUE(root::contains(literal));
    ASSERT_EQ(type_of(*literal), static_cast<uint32_t>(TYPE_BLOCK));
    collector::Rooted loaded(cells::make_block(8));
    for (const auto& [name, text] : stage_sources(number)) {
      collector::Rooted file(text_buffer::make_from_utf8(name, TYPE_FILE));
      cells::append(loaded.get(), *file);
      collector::Rooted code(testing::load_text(text));
      cells::append(loaded.get(), *code);
    }
    molded.push_back(mold_all(*literal));
    EXPECT_EQ(molded.back(), mold_all(*loaded));
  }
  collector::do_cycle();
  for (int number = 1; number <= library::max_stage; ++number)
    EXPECT_EQ(mold_all(*library::boot_literal(static_cast<uint32_t>(number - 1))), molded[number - 1]) << number;
  // From a script the image is refused: its assignments are the program's alone.
  std::string error;
  decoded(Bytes(image.begin(), image.end()), &error);
  EXPECT_EQ(error, "script/kb-invalid-record");
}

}  // namespace
}  // namespace kiv
