// The lexer: every literal kind, nesting, errors with their lines, the scan modes, trace events, the value
// buffer and the transcode native.

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/cell_access.h"
#include "core/collector.h"
#include "core/datatype.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/stack.h"
#include "core/word.h"
#include "datatypes/scalar/float_text.h"
#include "datatypes/series/string.h"
#include "eval/natives.h"
#include "io/lexer.h"
#include "io/lexer_seams.h"
#include "runtime/throw.h"
#include "support.h"

namespace kiv {
namespace {

using lexer::seam::word_spelling;

// --- describing values ----------------------------------------------------------------------------------

std::string type_name(uint32_t type) {
  const datatype::TypeName& n = datatype::name_of(type);
  // A registered datatype takes its name from the table; the stored length leaves out the trailing
  // "!", hence the + 1. A length of zero means the table has no entry, and the switch below
  // supplies the name, so the expectations read the same either way.
  if (n.length) return std::string(n.name, n.length + 1);
  switch (type) {
    case TYPE_INTEGER: return "integer!";
    case TYPE_FLOAT: return "float!";
    case TYPE_STRING: return "string!";
    case TYPE_WORD: return "word!";
    case TYPE_SET_WORD: return "set-word!";
    case TYPE_LIT_WORD: return "lit-word!";
    case TYPE_GET_WORD: return "get-word!";
    case TYPE_REFINEMENT: return "refinement!";
    case TYPE_ISSUE: return "issue!";
    case TYPE_CHAR: return "char!";
    case TYPE_FILE: return "file!";
    case TYPE_URL: return "url!";
    case TYPE_EMAIL: return "email!";
    case TYPE_TAG: return "tag!";
    case TYPE_REF: return "ref!";
    case TYPE_BINARY: return "binary!";
    case TYPE_BLOCK: return "block!";
    case TYPE_PAREN: return "paren!";
    case TYPE_PATH: return "path!";
    case TYPE_SET_PATH: return "set-path!";
    case TYPE_GET_PATH: return "get-path!";
    case TYPE_LIT_PATH: return "lit-path!";
    case TYPE_MAP: return "map!";
    case TYPE_PAIR: return "pair!";
    case TYPE_TUPLE: return "tuple!";
    case TYPE_PERCENT: return "percent!";
    case TYPE_TIME: return "time!";
    case TYPE_DATE: return "date!";
    case TYPE_MONEY: return "money!";
    case TYPE_POINT2D: return "point2D!";
    case TYPE_POINT3D: return "point3D!";
    case TYPE_ERROR: return "error!";
    case TYPE_LOGIC: return "logic!";
    case TYPE_NONE: return "none!";
    case TYPE_UNSET: return "unset!";
    default: return "type" + std::to_string(type) + "!";
  }
}

std::string float_text(double d) { return std::string(float_::form_into(d, 0, true).view()); }

std::string float_text(const Cell& c) {
  // The 64 bits of a float are split over two fields, data3 holding the high half and data2 the
  // low one. For 1.5, which is 0x3FF8000000000000, data3 is 0x3FF80000 and data2 is 0. The cast
  // must come before the shift, or the high half would be shifted out of a 32-bit value.
  return float_text(std::bit_cast<double>(static_cast<uint64_t>(c.data3) << 32 | c.data2));
}

// Declared ahead because describe and describe_cells call each other to walk nested series.
std::string describe(const Cell& c);

// Walks from the position of the series, not from its head, so a series moved forward shows just
// its remaining cells. used() counts bytes, which is why it is divided by the cell size. An empty
// series gives the two delimiters and nothing between them.
std::string describe_cells(const Cell& series, const char* open, const char* close, const char* separator) {
  memory::Buffer* b = memory::buffer_of(node_from(series.data2));
  uint32_t count = b->used() / sizeof(Cell);
  std::string out = open;
  for (uint32_t i = series.data1; i < count; ++i) {
    // Compared with the starting index rather than 0, so that a series whose position is past its
    // head gets no leading separator.
    if (i > series.data1) out += separator;
    out += describe(b->head_cell()[i]);
  }
  return out + close;
}

// Gives values that could look alike distinct prefixes, so a test can tell which datatype came
// out: the integer 1 reads "1", the float "f1.0", and a time of 90.5 seconds "time90.5". Quotes
// and control characters inside strings are copied as they are, not escaped.
std::string describe(const Cell& c) {
  std::string mark = has_new_line(c) ? "\xC2\xB6" : "";  // a line break before the value
  // Kept as a lambda so that the conversion runs just for the string-like cases; for other
  // datatypes data2 is not a series node.
  auto s = [&] { return string::to_utf8(c); };
  switch (type_of(c)) {
    case TYPE_WORD: return mark + word_spelling(c);
    case TYPE_SET_WORD: return mark + word_spelling(c) + ":";
    case TYPE_GET_WORD: return mark + ":" + word_spelling(c);
    case TYPE_LIT_WORD: return mark + "'" + word_spelling(c);
    case TYPE_REFINEMENT: return mark + "/" + word_spelling(c);
    case TYPE_ISSUE: return mark + "#" + word_spelling(c);
    case TYPE_INTEGER: return mark + std::to_string(static_cast<int32_t>(c.data2));
    case TYPE_FLOAT: return mark + "f" + float_text(c);
    case TYPE_PERCENT: return mark + "pct" + float_text(c);
    case TYPE_TIME: return mark + "time" + float_text(c);
    case TYPE_CHAR: return mark + "#c" + std::to_string(c.data2);
    case TYPE_STRING: return mark + "\"" + s() + "\"";
    case TYPE_FILE: return mark + "%" + s();
    case TYPE_URL: return mark + "url:" + s();
    case TYPE_EMAIL: return mark + "email:" + s();
    case TYPE_TAG: return mark + "<" + s() + ">";
    case TYPE_REF: return mark + "@" + s();
    // Two hex digits for each byte, high half first, starting from the position of the series: the
    // bytes 0A 0B read "#{0A0B}". Here used() is the limit as it stands, since a binary has one
    // byte per element.
    case TYPE_BINARY: {
      memory::Buffer* b = memory::buffer_of(node_from(c.data2));
      std::string out = "#{";
      static const char digits[] = "0123456789ABCDEF";
      for (uint32_t i = c.data1; i < b->used(); ++i) {
        out += digits[b->head()[i] >> 4];
        out += digits[b->head()[i] & 15];
      }
      return mark + out + "}";
    }
    case TYPE_BLOCK: return mark + describe_cells(c, "[", "]", " ");
    case TYPE_PAREN: return mark + describe_cells(c, "(", ")", " ");
    case TYPE_PATH: return mark + describe_cells(c, "", "", "/");
    case TYPE_LIT_PATH: return mark + describe_cells(c, "'", "", "/");
    case TYPE_GET_PATH: return mark + describe_cells(c, ":", "", "/");
    case TYPE_SET_PATH: return mark + describe_cells(c, "", ":", "/");
    case TYPE_LOGIC: return mark + (c.data1 ? "true" : "false");
    case TYPE_NONE: return mark + "none";
    case TYPE_UNSET: return mark + "unset";
    case TYPE_DATATYPE: return mark + type_name(c.data1);
    case TYPE_PAIR: return mark + std::to_string(static_cast<int32_t>(c.data2)) + "x" + std::to_string(static_cast<int32_t>(c.data3));
    case TYPE_TUPLE: {
      // The number of parts sits in bits 19 to 22 of the header, and the parts are packed four to
      // a word, lowest byte first. In 1.2.3 data1 is 0x00030201; a part with index 5 would come
      // from data2 shifted right by 8. Three words leave room for twelve parts.
      uint32_t n = (c.header >> 19) & 15;
      const uint32_t words[3] = {c.data1, c.data2, c.data3};
      std::string out;
      for (uint32_t i = 0; i < n; ++i) out += (i ? "." : "") + std::to_string(words[i / 4] >> (8 * (i % 4)) & 255);
      return mark + "tuple" + out;
    }
    case TYPE_POINT2D: case TYPE_POINT3D: {
      std::string out = "(";
      // Points hold 32-bit floats starting at data1, whereas a pair holds integers starting at
      // data2. Each is widened to double by the call to float_text.
      const uint32_t words[3] = {c.data1, c.data2, c.data3};
      int n = type_of(c) == TYPE_POINT2D ? 2 : 3;
      for (int i = 0; i < n; ++i) out += (i ? ", " : "") + float_text(std::bit_cast<float>(words[i]));
      return mark + "pt" + out + ")";
    }
    // Datatypes without a notation of their own show just their name, so a map reads "?map!" and
    // its contents go unchecked by such a comparison.
    default: return mark + "?" + type_name(type_of(c));
  }
}

// --- catching errors ------------------------------------------------------------------------------------

struct Raised {
  // The category is recorded but left out of text(), so the expected strings in the tables start
  // with the id.
  std::string category, id;
  std::vector<std::string> args;
  std::string text() const {
    std::string out = id;
    for (const std::string& a : args) out += " | " + a;
    return out;
  }
};

// Filled by capturing_create when an error is made and read by catch_error once the throw arrives.
// It keeps the latest error only, so it must be read before another one is created.
Raised last_raised;
// The creation function found in the hooks before the tests put theirs in; null until the first
// suite is set up.
Cell (*plain_create)(err::Id, const Cell*, int) = nullptr;

// Strings and characters appear bare, without the quotes or the "#c" prefix of describe, so that a
// missing bracket reads "]" and a token reads as it was typed. A character is cut to a single
// byte, which is enough for ASCII brackets.
std::string describe_argument(const Cell& c) {
  if (type_of(c) == TYPE_STRING) return string::to_utf8(c);
  if (type_of(c) == TYPE_CHAR) return std::string(1, static_cast<char>(c.data2));
  return describe(c);
}

// Turns the arguments into plain text before handing them on unchanged. The record then holds no
// cells, which a collection could move, and the error itself is made just as it would be without
// the tests.
Cell capturing_create(err::Id id, const Cell* args, int count) {
  last_raised = Raised{err::category_name(id), err::name(id), {}};
  for (int i = 0; i < count; ++i) last_raised.args.push_back(describe_argument(args[i]));
  return plain_create(id, args, count);
}

// Splits its set-up in two: the error hook is replaced once for a whole suite, while the lexer's
// switches and callback hooks are put back after each test, so a test may change them freely.
class LexerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::init_runtime_once();
    // This runs again for the derived fixture's suite. The check keeps the function found first;
    // if capturing_create were ever stored here, it would call itself without end.
    if (!plain_create) plain_create = error::hooks().create;
    error::hooks().create = capturing_create;
  }
  static void TearDownTestSuite() { error::hooks().create = plain_create; }
  void TearDown() override {
    lexer::allow_unregistered_literals(false);
    lexer::callback_hooks() = lexer::CallbackHooks{};
  }
};

// Runs f inside a try frame; answers the error it raised, if any.
std::optional<Raised> catch_error(const std::function<void()>& f) {
  // The three stack registers are saved before the try frame is pushed, so restoring them drops
  // that frame together with whatever f left behind. The same restore serves success and failure,
  // and callers may rely on finding the stack as it was.
  Cell* saved_top = stack::top;
  Cell* saved_arguments = stack::arguments_;
  stack::CallFrame* saved_frames = stack::frame_top;
  Cell word{TYPE_WORD, 0, 0, 0};
  stack::mark_try(&word);
  auto restore = [&] {
    stack::top = saved_top;
    stack::arguments_ = saved_arguments;
    stack::frame_top = saved_frames;
  };
  try {
    f();
  } catch (const sys::SystemThrow& t) {
    restore();
    sys::set_thrown_code(0);
    // Only errors become a result. Another kind of throw goes on to the caller, after the stack
    // has been restored and the pending code cleared.
    if (t.code != sys::code_error) throw;
    return last_raised;
  }
  restore();
  return std::nullopt;
}

// When an error is raised, lexer::scan does not return, so type stays 0; raised tells that apart
// from a scan that found no value, which also has type 0.
struct Scan {
  std::string value;   // the result described, or the error's text
  int32_t type = 0;
  int64_t end = 0;
  bool raised = false;
};

// Runs the lexer once over the whole text and puts either the described result or the error's text
// in value. With load false the lexer just classifies the token instead of converting it, which is
// what the prescan tests use.
Scan run_scan(std::string_view text, bool one_value, bool load, bool keep, const Cell* callback = nullptr) {
  Scan out;
  // The result cell is pushed before catch_error saves the stack top, so it survives the restore
  // and can still be described afterwards. Being on the stack also lets the collector update it if
  // the loaded series move during the scan. One pop at the end balances it on both paths.
  Cell* result = stack::push(Cell{TYPE_UNSET, 0, 0, 0});
  auto error = catch_error([&] {
    out.type = lexer::scan(result, reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()),
                           one_value, load, keep, &out.end, callback, nullptr, nullptr);
  });
  if (error) {
    out.raised = true;
    out.value = error->text();
  } else {
    out.value = describe(*result);
  }
  stack::pop(1);
  return out;
}

// Answers the loaded block or the error's text, so one table can mix texts that load with texts
// that fail.
std::string load(std::string_view text) { return run_scan(text, false, true, true).value; }
// The lexer answers type 0 when the text holds no value, as with an empty text or a lone comment.
std::string type_or_none(int32_t type) { return type ? type_name(static_cast<uint32_t>(type)) : "none!"; }
// With keep false, a malformed token comes back as the type error! instead of being thrown, so
// "1x" gives "error!" here while load("1x") gives the text of an error.
std::string scan_type(std::string_view text) { return type_or_none(run_scan(text, true, true, false).type); }
std::string prescan_type(std::string_view text) { return type_or_none(run_scan(text, true, false, false).type); }

// Both fields end at their first NUL. A test whose text or result contains one has to build a
// string with an explicit length instead.
struct Case {
  const char* text;
  const char* expected;
};

void expect_loads(std::initializer_list<Case> cases) {
  // The text has no outer brackets but the expected result does, because a full load collects its
  // values in a block. A mismatch is reported with its text and the remaining cases still run.
  for (const Case& c : cases) EXPECT_EQ(load(c.text), c.expected) << "text: " << c.text;
}

// --- literals -------------------------------------------------------------------------------------------

TEST_F(LexerTest, Words) {
  // In the last case the letter a is written \x61 because a plain "a" after \xA0 would be taken as
  // another hex digit of the escape. That text is a no-break space, the letter, then U+2000, and
  // both spaces must separate words as a plain space does.
  expect_loads({
      {"  abc", "[abc]"},
      {"abc def", "[abc def]"},
      {"abc: :abc 'abc /abc #abc", "[abc: :abc 'abc /abc #abc]"},
      {"a-b a? <= <> < > = == + - * ** // / . .. ... -- ++", "[a-b a? <= <> < > = == + - * ** // / . .. ... -- ++]"},
      {"% %% '% :% %:", "[% %% '% :% %:]"},
      {"/: <: =", "[/: <: =]"},
      {"'+ :- '< :/", "['+ :- '< :/]"},
      {"a'b a_b a|b a~b a&b a!b", "[a'b a_b a|b a~b a&b a!b]"},
      {"FFh/x ABC Ahx", "[FFh/x ABC Ahx]"},
      {"\xC3\xA9t\xC3\xA9 \xE4\xB8\xAD", "[\xC3\xA9t\xC3\xA9 \xE4\xB8\xAD]"},
      {" \xC2\xA0 ", "[]"},
      {"\xC2\xA0\x61\xE2\x80\x80", "[a]"},
  });
}

TEST_F(LexerTest, WordErrors) {
  // Ah has the h ending of a hex integer but a single digit, and is refused, while FFh in the
  // number test loads as 255. In a\xC3( the byte C3 needs a continuation byte that does not come,
  // so the error text shows U+FFFD in its place. Note that a:b: is no error: it reads as a url.
  expect_loads({
      {"a:b:", "[url:a:b:]"},
      {"'a:", "invalid | (line 1) | lit-word! | 'a:"},
      {":a:", "invalid | (line 1) | word! | :a:"},
      {"=:", "invalid | (line 1) | word! | =:"},
      {"Ah", "invalid | (line 1) | word! | Ah"},
      {"a\xC3(", "invalid | (line 1) | word! | a\xEF\xBF\xBD("},
      {"':", "invalid | (line 1) | word! | ':"},
      {"/a:", "invalid | (line 1) | refinement! | /a:"},
      {"#", "invalid | (line 1) | issue! | #"},
      {"# ", "invalid | (line 1) | issue! | # "},
      {"#:", "invalid | (line 1) | issue! | #:"},
  });
}

TEST_F(LexerTest, Numbers) {
  // An integer outside the 32-bit range becomes a float: 2147483647 stays an integer, 2147483648
  // does not. Length counts too, since 00000000001 has eleven digits and gives 1.0 although its
  // value would fit. Hex integers are bit patterns, so FFFFFFFFh is -1.
  expect_loads({
      {"0 7 -7 +7 123 1'000'000 1' -2147483648 2147483647", "[0 7 -7 7 123 1000000 1 -2147483648 2147483647]"},
      {"2147483648 12345678901 -2147483649 00000000001", "[f2147483648.0 f12345678901.0 f-2147483649.0 f1.0]"},
      {"1.5 -1.5 .5 -.5 1. 1e3 1E3 1.5e-3 1'000.5 1.0e+2", "[f1.5 f-1.5 f0.5 f-0.5 f1.0 f1000.0 f1000.0 f0.0015 f1000.5 f100.0]"},
      {"1.#INF -1.#inf 1.#NaN +1.#nan", "[f1.#INF f-1.#INF f1.#NaN f1.#NaN]"},
      {"0Ah 12h FFh FFFFFFFFh 7FFFFFFFh 00h", "[10 18 255 -1 2147483647 0]"},
      {"1.5;x", "[f1.5]"},
  });
}

TEST_F(LexerTest, NumberErrors) {
  // Several cases sit just past a limit: 123456789h has nine hex digits where eight fill 32 bits,
  // 256.1.1 has a part that does not fit a byte, and the long tuple has thirteen parts where the
  // cell holds twelve.
  expect_loads({
      {"1''0", "invalid | (line 1) | integer! | 1''0"},
      {"1a", "invalid | (line 1) | integer! | 1a"},
      {"1h", "invalid | (line 1) | integer! | 1h"},
      {"123456789h", "invalid | (line 1) | integer! | 123456789h"},
      {"+1h", "invalid | (line 1) | integer! | +1h"},
      {"1.#IND", "invalid | (line 1) | float! | 1.#IND"},
      {"1.#1", "invalid | (line 1) | float! | 1.#1"},
      {".5;x", "invalid | (line 1) | float! | .5;x"},
      {"1e", "invalid | (line 1) | float! | 1e"},
      {"1..2", "invalid | (line 1) | float! | 1..2"},
      {"1.2.3.4.5.6.7.8.9.10.11.12.13", "invalid | (line 1) | tuple! | 1.2.3.4.5.6.7.8.9.10.11.12.13"},
      {"256.1.1", "invalid | (line 1) | tuple! | 256.1.1"},
  });
  // A float text past 312 bytes is refused.
  EXPECT_EQ(load("1." + std::string(310, '5')), "[f1.5555555555555556]");
  // The text above is 2 + 310 = 312 bytes and loads; this one is 313 and fails. Only the first 28
  // characters are compared, up to the start of the token text.
  EXPECT_EQ(load("1." + std::string(311, '5')).substr(0, 28), "invalid | (line 1) | float! ");
}

TEST_F(LexerTest, Strings) {
  // A caret with a letter gives the control character at that place in the alphabet: ^a is 1, ^Z
  // is 26, and ^q is 17, or \x11. Raw strings close only on as many percent signs as they opened
  // with, so "}%" inside %%{...}%% is content, and carets in them stay as typed.
  expect_loads({
      {"\"abc\" \"\"", "[\"abc\" \"\"]"},
      {"\"a^\"b^^c^/d^-e\"", "[\"a\"b^c\nd\te\"]"},
      {"\"^(41)^(line)^(TAB)^(esc)x\"", "[\"A\n\t\x1Bx\"]"},
      {"\"^a^Z^[^~^{^}^q\"", "[\"\x01\x1A\x1B\x7F{}\x11\"]"},
      {"\"^(263A)^(1F600)\xC3\xA9\"", "[\"\xE2\x98\xBA\xF0\x9F\x98\x80\xC3\xA9\"]"},
      {"{abc} {a{b}c} {a^{b} {a\nb}", "[\"abc\" \"a{b}c\" \"a{b\" \"a\nb\"]"},
      {"{a\"b} {}", "[\"a\"b\" \"\"]"},
      {"%{a}% %%{a}% b}%% %{a}b}% %{}%", "[\"a\" \"a}% b\" \"a}b\" \"\"]"},
      {"%{a^/b}%", "[\"a^/b\"]"},
  });
}

TEST_F(LexerTest, NulEscapes) {
  // The expected value contains NUL bytes, so its length of 10 is given explicitly; a plain
  // literal would stop after the first "a". This is also why the case is not in a table.
  EXPECT_EQ(load("\"a^@b^(null)c^(0)\""), std::string("[\"a\0b\0c\0\"]", 10));
}

TEST_F(LexerTest, StringErrors) {
  // ^(110000) is one past 10FFFF, the last Unicode code point. A quoted string may not cross a
  // line end, and its error text stops there. Raw strings fail when the percent signs differ in
  // number on the two sides, or when other text follows the closing sign directly, as in %{a}%b.
  expect_loads({
      {"\"abc", "invalid | (line 1) | string! | \"abc"},
      {"\"a\nb\"", "invalid | (line 1) | string! | \"a"},
      {"\"^(12345678)\"", "invalid | (line 1) | string! | \"^(12345678)\""},
      {"\"^(110000)\"", "invalid | (line 1) | string! | \"^(110000)\""},
      {"\"^(xyz)\"", "invalid | (line 1) | string! | \"^(xyz)\""},
      {"\"\xC3\x28\"", "invalid | (line 1) | string! | \"\xEF\xBF\xBD(\""},
      {"{abc", "invalid | (line 1) | string! | {abc"},
      {"{a{b}", "invalid | (line 1) | string! | {a{b}"},
      {"%%{a}%", "invalid | (line 1) | string! | %%{a}%"},
      {"%{a}%%", "invalid | (line 1) | string! | %{a}%%"},
      {"%{a}%b", "invalid | (line 1) | string! | %{a}%b"},
  });
}

TEST_F(LexerTest, OtherStringTypes) {
  // Escapes depend on the form. A quoted file name decodes carets, so %"a^(41)" gives aA; a bare
  // one decodes percent codes, so %a%20b gives "a b", and leaves a caret alone. In a url %C3%A9
  // becomes the two bytes of one accented letter. A ">" inside quotes does not end a tag.
  expect_loads({
      {"%abc %a/b.txt %\"a b\" %\"a^(41)^/b\" %a%20b %a^b", "[%abc %a/b.txt %a b %aA\nb %a b %a^b]"},
      {"<a> <a href=\"x>y\"> <a 'b>c'>", "[<a> <a href=\"x>y\"> <a 'b>c'>]"},
      {"http://a.b/c?d=e&f http://a/%41%C3%A9 a:b", "[url:http://a.b/c?d=e&f url:http://a/A\xC3\xA9 url:a:b]"},
      {"a@b.c a.b@c 1@2", "[email:a@b.c email:a.b@c email:1@2]"},
      {"@abc @ @a.b", "[@abc @ @a.b]"},
      {"#\"a\" #\"^\"\" #\"^(41)\" #\"^(line)\" #\"\xC3\xA9\" #\"^/\" #\"^@\"", "[#c97 #c34 #c65 #c10 #c233 #c10 #c0]"},
  });
  // A char literal must hold exactly one character: the first case has none, the second has two,
  // and the third lies beyond the Unicode range.
  expect_loads({
      {"#\"\"", "invalid | (line 1) | char! | #\"\""},
      {"#\"ab\"", "invalid | (line 1) | char! | #\"ab\""},
      {"#\"^(110000)\"", "invalid | (line 1) | char! | #\"^(110000)\""},
      {"%\"abc", "invalid | (line 1) | file! | %\"abc"},
      {":a:b", "invalid | (line 1) | get-word! | :a:b"},
      {"<a", "invalid | (line 1) | tag! | <a"},
  });
}

TEST_F(LexerTest, Binaries) {
  // Spaces, line breaks and comments between digits are skipped. Base 64 takes four characters for
  // three bytes: AQID gives 01 02 03, and each "=" drops one byte, so AQI= gives 01 02 and AQ==
  // gives 01. QU JD is read as QUJD, the bytes 41 42 43.
  expect_loads({
      {"#{0A 0b} #{} #{ff\n00 ; comment\n 11}", "[#{0A0B} #{} #{FF0011}]"},
      {"2#{00000001 11111111} 16#{CAFE} 64#{AQID} 64#{AQ==} 64#{AQI=} 64#{ QU JD }", "[#{01FF} #{CAFE} #{010203} #{01} #{0102} #{414243}]"},
  });
  // Digits must make up whole bytes: 0A1 has three hex digits, 0000001 has seven bits, and AQI is
  // one short of a base 64 group. A base of 8 is refused whatever the contents.
  expect_loads({
      {"#{0A1}", "invalid | (line 1) | binary! | #{0A1}"},
      {"2#{0000001}", "invalid | (line 1) | binary! | 2#{0000001}"},
      {"8#{00}", "invalid | (line 1) | binary! | 8#{00}"},
      {"64#{AQI}", "invalid | (line 1) | binary! | 64#{AQI}"},
      {"64#{A=}", "invalid | (line 1) | binary! | 64#{A=}"},
      {"#{0G}", "invalid | (line 1) | binary! | #{0G}"},
      {"#{00", "invalid | (line 1) | binary! | #{00"},
  });
}

TEST_F(LexerTest, Construction) {
  expect_loads({
      {"#(true) #(TRUE) #(false) #(none) #(unset)", "[true true false none unset]"},
      {"#(datatype!) #(data) #(DATATYPE!)", "[datatype! datatype! datatype!]"},
  });
  // An unknown name is malconstruct with the whole literal as its argument, while a missing ")" is
  // reported as bad-char before the name is looked at.
  expect_loads({
      {"#(tr)", "malconstruct | (line 1) | #(tr)"},
      {"#()", "malconstruct | (line 1) | #()"},
      {"#(nothing!)", "malconstruct | (line 1) | #(nothing!)"},
      {"#(true", "bad-char | (line 1) | #(true"},
  });
}

// --- nesting --------------------------------------------------------------------------------------------

TEST_F(LexerTest, BlocksAndParens) {
  // The paragraph sign marks a value that follows a line break. It is written as a separate
  // literal before "b" because the b would otherwise be read as a third hex digit of \xB6.
  expect_loads({
      {"[] [a [b c] (d)] ()", "[[] [a [b c] (d)] ()]"},
      {"[a\n b\n] c\n[d]", "[[a \xC2\xB6" "b] c \xC2\xB6[d]]"},
      {"(1 2) (1 2 3)", "[(1 2) (1 2 3)]"},
  });
  expect_loads({
      {"[a b", "missing | (line 1) | ] | [a b"},
      {"a]", "missing | (line 1) | [ | a]"},
      {"(a]", "missing | (line 1) | ) | (a]"},
      {"[a)", "missing | (line 1) | ] | [a)"},
      {"[\n(\n", "missing | (line 3) | ) | ("},
      {"}", "bad-char | (line 1) | }"},
      {"a ,b", "invalid | (line 1) | point2D! | ,b"},
      {"(x , y)", "missing | (line 1) | ( | (x , y)"},
      {"(x , [y])", "invalid | (line 1) | point2D! | [y])"},
      {"(x, y)", "invalid | (line 1) | word! | x, y)"},
  });
}

TEST_F(LexerTest, Paths) {
  // A paren may be a path segment and may hold paths of its own, so the path around it has to
  // resume after the ")". The stray "]" case checks that the paths before it do not disturb the
  // bracket matching.
  expect_loads({
      {"a/b a/b/c 'a/b :a/b a/b: a/1/(b c)/\"d\"/#\"e\"/1.5", "[a/b a/b/c 'a/b :a/b a/b: a/1/(b c)/\"d\"/#c101/f1.5]"},
      {"a/(b/c)/d [a/b] (a/b) a/b]", "missing | (line 1) | [ | a/(b/c)/d [a/b] (a/b) a/b]"},
      {"a/(b/c)/d [a/b] (a/b)", "[a/(b/c)/d [a/b] (a/b)]"},
      {"a /b", "[a /b]"},
      {"a/:b a/'b a/b:g a/b: 1", "[a/:b a/'b a/b: g a/b: 1]"},
      {"a/b:c", "invalid | (line 1) | word! | b:c"},
      {"FFh/b +/b", "[FFh/b +/b]"},
  });
  // A slash must be followed directly by a segment, and a block cannot be one although a paren
  // can.
  expect_loads({
      {"a/ b", "invalid | (line 1) | path! | a/ b"},
      {"a/", "invalid | (line 1) | path! | a/"},
      {"a/b/", "invalid | (line 1) | path! | a/b/"},
      {"a/b:/c", "invalid | (line 1) | word! | b:/c"},
      {"x\na/[b]", "invalid | (line 2) | path! | a/[b]"},
  });
}

TEST_F(LexerTest, MapsCheckTheirKeys) {
  // describe shows a map by name only, so this checks that the literal is accepted; the next line
  // checks that a block is refused as a key.
  EXPECT_EQ(load("#[a 1]"), "[?map!]");
  EXPECT_EQ(load("#[[a] 1]"), "invalid | (line 1) | map! | #[[a] 1]");
  EXPECT_EQ(scan_type("#[a 1]"), "map!");
  EXPECT_EQ(load("#[a 1"), "missing | (line 1) | ] | #[a 1");
}

// --- datatypes that arrive later ------------------------------------------------------------------------

TEST_F(LexerTest, LiteralsOfLaterDatatypes) {
  // Lets literals load whose datatypes are not registered yet. TearDown turns it off again, so it
  // does not leak into the next test.
  lexer::allow_unregistered_literals(true);
  // The meaning of a two-part time depends on the decimal point: 1:30 is hours and minutes, 3600 +
  // 1800 = 5400 seconds, but 1:30.5 is minutes and seconds, 60 + 30.5 = 90.5. A tuple that ends in
  // a dot gets a last part of 0, so 1.2. reads 1.2.0.
  expect_loads({
      {"50% 1.5% -1'0% .5%", "[pct0.5 pct0.015 pct-0.1 pct0.005]"},
      {"1.2.3 1.2. 255.0.0.1 1.2.3.4.5.6.7.8.9.10.11.12", "[tuple1.2.3 tuple1.2.0 tuple255.0.0.1 tuple1.2.3.4.5.6.7.8.9.10.11.12]"},
      {"1x2 -1x-2 10X20 +1x+2", "[1x2 -1x-2 10x20 1x2]"},
      {"(1, 2) (1.5,-2e1) (1, 2, 3) ( 1 , 2 ) (1.#INF, 0)", "[pt(1.0, 2.0) pt(1.5, -20.0) pt(1.0, 2.0, 3.0) pt(1.0, 2.0) pt(1.#INF, 0.0)]"},
      {"1:30 1:30.5 -1:00 1:02:03 1:02:03.5 +2:00 100:00", "[time5400.0 time90.5 time-3600.0 time3723.0 time3723.5 time7200.0 time360000.0]"},
      {"x\n(1, 2)\n[(3, 4)]", "[x \xC2\xB6pt(1.0, 2.0) \xC2\xB6[pt(3.0, 4.0)]]"},
  });
  expect_loads({
      {"1x2.5", "invalid | (line 1) | pair! | 1x2.5"},
      {"1x", "invalid | (line 1) | pair! | 1x"},
      {"1:", "invalid | (line 1) | time! | 1:"},
      {"1:30:45e", "invalid | (line 1) | time! | 1:30:45e"},
      {"(1 2, 3)", "invalid | (line 1) | point2D! | (1 2, 3)"},
      {"(1, 2, 3 4)", "invalid | (line 1) | point3D! | (1, 2, 3 4)"},
      {"(a, b)", "invalid | (line 1) | float! | (a, b)"},
      {"(1, 2,)", "invalid | (line 1) | point2D! | (1, 2,)"},
  });
}

TEST_F(LexerTest, DatesAndMoneyAreCheckedWhileScanning) {
  struct TypeCase {
    const char* text;
    const char* type;
  };
  // The refused dates have the right shape but impossible parts: month 25, 29 February in a common
  // year, 31 April, weekday 8, day 0 of the year, hour 24. They are told apart from valid ones
  // already during the scan, and scan_type sees them as error! because nothing is thrown in that
  // mode.
  const TypeCase cases[] = {
      {"25-Dec-2024", "date!"}, {"2024-12-25", "date!"}, {"25/12/2024", "date!"}, {"2024-W01-1", "date!"},
      {"2024-032", "date!"}, {"20240115T1030Z", "date!"}, {"1-jan-05/10:30:15.5+5:30", "date!"},
      {"29-Feb-2024", "date!"}, {"2024-12-25T10:00-05:00", "date!"}, {"20240115T103045+0100", "date!"},
      {"12/25/24", "error!"}, {"29-Feb-2023", "error!"}, {"31-Apr-2024", "error!"}, {"1-Ja-2024", "error!"},
      {"2024-W01-8", "error!"}, {"2024-000", "error!"}, {"1-1-2024/24:00", "error!"}, {"1-1-2024/1:00+16", "error!"},
      {"USD$1'234.56", "money!"}, {"-$0.5", "money!"}, {"$0001.5", "money!"}, {"$1'000", "money!"},
      {"$.5", "error!"}, {"$1.123456", "error!"}, {"US$1", "error!"}, {"$1''0", "error!"}, {"$1'.5", "error!"},
      {"$123456789012345678", "error!"},
  };
  for (const TypeCase& c : cases) EXPECT_EQ(scan_type(c.text), c.type) << c.text;
}

// --- errors ---------------------------------------------------------------------------------------------

TEST_F(LexerTest, ErrorLinesAndTokenText) {
  expect_loads({
      {"a\nb\n\n  1x", "invalid | (line 4) | pair! | 1x"},
      {"{a\nb\nc", "invalid | (line 3) | string! | {a"},
      {"[\n\n", "missing | (line 3) | ] | ["},
      {"a b c d e f g h i j k l m n o p q r s ]", "missing | (line 1) | [ | a b c d e f g h i j k l m n o "},
      {"\"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
       "invalid | (line 1) | string! | \"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},
      {"\x01\x7F", "bad-char | (line 1) | \x7F"},
      {"\xC0", "bad-char | (line 1) | \xEF\xBF\xBD"},
  });
}

TEST_F(LexerTest, NulEndsTheInput) {
  // The lengths 7 and 5 are passed explicitly, so the bytes after the NUL do reach the lexer and
  // it is the lexer that stops there. Inside a string the NUL leaves the string unclosed.
  EXPECT_EQ(load(std::string_view("a b\0c d", 7)), "[a b]");
  EXPECT_EQ(load(std::string_view("\"a\0b\"", 5)), "invalid | (line 1) | string! | \"a");
}

TEST_F(LexerTest, CommentsAndNewLineMarks) {
  // Only a line break between values sets the mark. A break inside a string or a binary belongs to
  // that literal, so y carries none after {a\nb} or #{00\n11}.
  expect_loads({
      {"a ; comment\nb ;last", "[a \xC2\xB6" "b]"},
      {"\n\na", "[\xC2\xB6" "a]"},
      {"x {a\nb} y\n{c}", "[x \"a\nb\" y \xC2\xB6\"c\"]"},
      {"x #{00\n11} y", "[x #{0011} y]"},
      {"x\na/b", "[x \xC2\xB6" "a/b]"},
  });
}

// --- modes ----------------------------------------------------------------------------------------------

TEST_F(LexerTest, ScanAndPrescanTypes) {
  struct TypeCase {
    const char* text;
    const char* scanned;
    const char* prescanned;
  };
  // The two columns differ where the type depends on more than the token's shape. Prescan sees
  // abc: as word!, 12345678901 as integer! and 1''0 as integer!, while a scan finds the set-word,
  // the float and the error. Since one value is asked for, "a]" is a plain word: the stray bracket
  // is not reached.
  const TypeCase cases[] = {
      {"", "none!", "none!"},
      {"  ; only a comment", "none!", "none!"},
      {"abc def", "word!", "word!"},
      {"abc: 1", "set-word!", "word!"},
      {"12345678901", "float!", "integer!"},
      {"[a b] c", "block!", "block!"},
      {"(a [b]) c", "paren!", "paren!"},
      {"a/b/c d", "path!", "path!"},
      {"a/b: 1", "set-path!", "set-path!"},
      {"\"abc\" x", "string!", "string!"},
      {"{a{b}c} x", "string!", "string!"},
      {"#\"a\" x", "char!", "char!"},
      {"1x", "error!", "error!"},
      {"[a", "error!", "error!"},
      {"a]", "word!", "word!"},
      {"]", "error!", "error!"},
      {"#(true)", "logic!", "logic!"},
      {"#(datatype!)", "datatype!", "datatype!"},
      {"#(nothing)", "error!", "error!"},
      {"(1, 2)", "point2D!", "point2D!"},
      {"50%", "percent!", "percent!"},
      {"1.2.3", "tuple!", "tuple!"},
      {"%%{a}% b}%% c", "string!", "string!"},
      {"http://x", "url!", "url!"},
      {"1''0", "error!", "integer!"},
  };
  for (const TypeCase& c : cases) {
    EXPECT_EQ(scan_type(c.text), c.scanned) << c.text;
    EXPECT_EQ(prescan_type(c.text), c.prescanned) << c.text;
  }
}

TEST_F(LexerTest, OneValueModeStopsAfterTheFirstValue) {
  struct OneCase {
    const char* text;
    const char* value;
    int64_t end;
  };
  // end is the offset just past the first value, with skipped blanks and comments counted: "; c"
  // and its line break take 4 bytes, the space 1 and "12" 2, giving 7. An empty text reads as
  // unset, the value run_scan starts the result with.
  const OneCase cases[] = {
      {"abc def", "abc", 3},
      {"  [a b] c", "[a b]", 7},
      {"a/b/c d", "a/b/c", 5},
      {"{a} b", "\"a\"", 3},
      {"; c\n 12 13", "\xC2\xB6" "12", 7},
      {"", "unset", 0},
  };
  for (const OneCase& c : cases) {
    Scan s = run_scan(c.text, true, true, true);
    EXPECT_EQ(s.value, c.value) << c.text;
    EXPECT_EQ(s.end, c.end) << c.text;
  }
}

// --- the value buffer and the collector -----------------------------------------------------------------

TEST_F(LexerTest, ValueBufferGrows) {
  std::string text = "[";
  std::string expected = "[[";
  // Puts 10000 values in one block, all of them waiting in the value buffer until the final "]"
  // arrives, while the small inner blocks open and close on top of them.
  for (int i = 0; i < 5000; ++i) {
    text += "\"s" + std::to_string(i) + "\" [" + std::to_string(i) + "] ";
    expected += (i ? " \"s" : "\"s") + std::to_string(i) + "\" [" + std::to_string(i) + "]";
  }
  text += "]";
  expected += "]]";
  EXPECT_EQ(load(text), expected);
}

TEST_F(LexerTest, CollectionsDuringAScanKeepTheValues) {
  // A callback that collects on every load event: every value piled up so far must survive and move.
  lexer::callback_hooks().call = [](const Cell&, Cell*) {
    collector::do_cycle();
    return true;
  };
  // The hook stands in for the call of the function, so an empty function! cell is enough; passing
  // it is what turns the events on.
  Cell callback{TYPE_FUNCTION, 0, 0, 0};
  std::string text;
  for (int i = 0; i < 300; ++i) text += "\"" + std::string(i % 40, 'x') + "\" [a/b " + std::to_string(i) + "] ";
  Scan s = run_scan(text, false, true, true, &callback);
  ASSERT_FALSE(s.raised) << s.value;
  EXPECT_EQ(s.value.substr(0, 30), "[\"\" [a/b 0] \"x\" [a/b 1] \"xx\" [");
  // The second load passes no callback, so no collection is forced during it, and serves as the
  // reference. Only the lengths of the two descriptions are compared, with the start checked
  // above.
  EXPECT_EQ(s.value.size(), load(text).size());
}

TEST_F(LexerTest, DeepNesting) {
  const int depth = 2000;
  // 2000 brackets that stay open must end in an ordinary error, not in exhausted stack. The 24
  // characters compared stop just before the token text.
  EXPECT_EQ(load(std::string(depth, '[')).substr(0, 24), "missing | (line 1) | ] |");
  Cell* result = stack::push(Cell{TYPE_UNSET, 0, 0, 0});
  std::string text = std::string(depth, '(') + "x" + std::string(depth, ')');
  auto error = catch_error([&] {
    lexer::scan(result, reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()), false, true,
                true, nullptr, nullptr, nullptr, nullptr);
  });
  ASSERT_FALSE(error);
  int levels = 0;
  Cell c = *result;
  // Goes down through the first cell of each level in a loop, which keeps the check itself free of
  // deep recursion; describe is called on the innermost word alone.
  while (type_of(c) == TYPE_BLOCK || type_of(c) == TYPE_PAREN) {
    ++levels;
    c = memory::buffer_of(node_from(c.data2))->head_cell()[c.data1];
  }
  // The extra level is the block that a full load puts around its values.
  EXPECT_EQ(levels, depth + 1);
  EXPECT_EQ(describe(c), "x");
  stack::pop(1);
}

// --- trace events ---------------------------------------------------------------------------------------

struct Recorded {
  std::vector<std::string> events;
  // Decides what the callback answers: false refuses the event. It may also change the arguments
  // in place, which is how a test moves the scan. Left empty, each event is accepted.
  std::function<bool(const std::string& event, Cell* args)> answer;
  // Runs after the event has been added to events, so it can look at the last entry to learn which
  // event it is in.
  std::function<void()> during;
};
// Points at the running fixture's record. record_event uses it without a null check, so it has to
// be set whenever the hook can fire.
Recorded* recording = nullptr;

// An event's type argument is either a datatype or another value, such as none or the word naming
// an exit state; the latter go through describe.
std::string describe_event_type(const Cell& c) {
  if (type_of(c) == TYPE_DATATYPE) return type_name(c.data1);
  return describe(c);
}

// Writes one event as "event type line @index token". The token is a pair of start and end
// positions, except on load, where it is the value itself. Positions in the pair count from 1 and
// the end is exclusive, while the index counts from 0: in "[a 1]" the word a gives "scan word! 1
// @2 2x3".
bool record_event(const Cell&, Cell* args) {
  std::string event = word_spelling(args[0]);
  std::string token = type_of(args[4]) == TYPE_PAIR
                          ? std::to_string(args[4].data2) + "x" + std::to_string(args[4].data3)
                          : describe(args[4]);
  recording->events.push_back(event + " " + describe_event_type(args[2]) + " " + std::to_string(args[3].data2) + " @" +
                              std::to_string(args[1].data1) + " " + token);
  if (recording->during) recording->during();
  return recording->answer ? recording->answer(event, args) : true;
}

class LexerEventTest : public LexerTest {
 protected:
  void SetUp() override {
    recording = &rec;
    lexer::callback_hooks().call = record_event;
  }
  void TearDown() override {
    // Cleared before the base class resets the hooks, which it must still be asked to do, since
    // this override replaces its TearDown.
    recording = nullptr;
    LexerTest::TearDown();
  }
  Scan trace(std::string_view text, bool load = true, bool keep = true) {
    Cell callback{TYPE_FUNCTION, 0, 0, 0};
    return run_scan(text, false, load, keep, &callback);
  }
  Recorded rec;
};

TEST_F(LexerEventTest, EventsOfABlock) {
  Scan s = trace("[a 1]");
  EXPECT_EQ(s.value, "[[a 1]]");
  // Each scalar goes through prescan, scan and load, while a block has open and close events and
  // no load of its own. The last entry is the prescan that finds the end of the input, with start
  // and end both one past the last character.
  const std::vector<std::string> expected = {
      "prescan none 1 @0 1x1",  "open block! 1 @0 1x1",   "prescan word! 1 @2 2x3",  "scan word! 1 @2 2x3",
      "load word! 1 @2 a",      "prescan integer! 1 @4 4x5", "scan integer! 1 @4 4x5", "load integer! 1 @4 1",
      "prescan none 1 @4 5x5",  "close block! 1 @5 5x6",  "prescan none 1 @5 6x6",
  };
  EXPECT_EQ(rec.events, expected);
}

TEST_F(LexerEventTest, ExitStatesNameStructuralTokens) {
  lexer::callback_hooks().exit_states = [] {
    // Static because its address is registered as a collector root and so must outlive the test.
    // The block is built on the first call and the same one is handed out afterwards.
    static Cell block{TYPE_NONE, 0, 0, 0};
    if (type_of(block) != TYPE_BLOCK) {
      Cell kinds[3];  // made first: making a word may allocate
      for (int i = 0; i < 3; ++i) kinds[i] = lexer::seam::make_word(TYPE_WORD, "kind" + std::to_string(i));
      Node n = memory::alloc_cells(3);
      memory::Buffer* b = memory::buffer_of(n);
      for (int i = 0; i < 3; ++i) b->head_cell()[i] = kinds[i];
      // The tail is in bytes and is set by hand, as the cells are written straight into the
      // buffer.
      b->tail = 3 * sizeof(Cell);
      block = series::make_value(TYPE_BLOCK, n);
      collector::add_root_cells(&block, 1);
    }
    return block;
  };
  // The open bracket makes this scan fail, which does not matter: the first event comes before
  // that. Without exit states the same event says none, as in the block test; here it takes the
  // word at index 2.
  trace("[");
  ASSERT_FALSE(rec.events.empty());
  EXPECT_EQ(rec.events[0], "prescan kind2 1 @0 1x1");
}

TEST_F(LexerEventTest, RefusedLoadsLeaveAnEmptyBlock) {
  // The scalars vanish because their load is refused, but the inner block is made by its open and
  // close events, which are accepted, so it remains and is empty.
  rec.answer = [](const std::string& event, Cell*) { return event != "load"; };
  EXPECT_EQ(trace("a 1 \"s\" [b]").value, "[[]]");
}

TEST_F(LexerEventTest, RefusingEverythingEndsTheScan) {
  rec.answer = [](const std::string&, Cell*) { return false; };
  // Most of these texts are malformed or unfinished. As the error events are refused as well,
  // nothing may be raised, and the scan must still reach its end instead of trying the same spot
  // again.
  for (const char* text : {"a [b] \"c\" #\"d\" (1, 2) (3, x", "1x", "{a", "a/b/c", "%%{a}% b}%% c"}) {
    Scan s = trace(text);
    EXPECT_FALSE(s.raised) << text << ": " << s.value;
  }
  EXPECT_EQ(trace("a #\"b\" c").value, "[]");
}

TEST_F(LexerEventTest, MaskSelectsEvents) {
  // Selects just the error event. Its answer stays true, so the error is still raised after being
  // reported. In "a [b\n" the pair 3x6 runs from the bracket at position 3 to one past the five
  // characters.
  lexer::callback_hooks().events_mask = [](const Cell&) { return uint32_t{lexer::event_error}; };
  Scan s = trace("a [b\n");
  EXPECT_TRUE(s.raised);
  EXPECT_EQ(s.value, "missing | (line 2) | ] | [b");
  const std::vector<std::string> expected = {"error block! 2 @5 3x6"};
  EXPECT_EQ(rec.events, expected);
}

TEST_F(LexerEventTest, RefusedErrorsLetTheScanGoOn) {
  // With the error refused, the lexer drops the offending piece and goes on: the stray "]" and 1x
  // disappear, and the block around d is closed by the end of the input.
  rec.answer = [](const std::string& event, Cell*) { return event != "error"; };
  Scan s = trace("a ] b 1x c [d");
  EXPECT_FALSE(s.raised) << s.value;
  EXPECT_EQ(s.value, "[a b c [d]]");
}

TEST_F(LexerEventTest, CallbackMovesTheScan) {
  // Moving the input index on the prescan event of "skip" jumps over the next word.
  rec.answer = [](const std::string& event, Cell* args) {
    // After the prescan of "skip" the index is 4; 9 is the end of "skip this". The word already
    // recognised is still loaded, and the scan resumes at " next".
    if (event == "prescan" && args[1].data1 == 4) args[1].data1 = 9;
    return true;
  };
  EXPECT_EQ(trace("skip this next").value, "[skip next]");
}

TEST_F(LexerEventTest, NestedScanFromACallback) {
  rec.during = [] {
    // A test for the prefix "load": rfind with position 0 can match only at the start. The entry
    // pushed below starts with "nested", so it is not mistaken for a load event.
    if (recording->events.back().rfind("load", 0) != 0) return;
    Recorded* outer = recording;
    // The inner scan passes no callback, so nothing may be recorded during it. The outer record is
    // kept aside and put back afterwards, as the outer scan goes on sending events.
    recording = nullptr;
    Cell* result = stack::push(Cell{TYPE_UNSET, 0, 0, 0});
    const char inner[] = "[x y z]";
    // The length 7 leaves out the NUL that ends the array.
    lexer::scan(result, reinterpret_cast<const uint8_t*>(inner), 7, false, true, true, nullptr, nullptr, nullptr, nullptr);
    outer->events.push_back("nested " + describe(*result));
    stack::pop(1);
    recording = outer;
  };
  Scan s = trace("a [b c]");
  EXPECT_EQ(s.value, "[a [b c]]");
  // One nested scan for each load event, and these come from a, b and c; the block itself has
  // none.
  EXPECT_EQ(std::count_if(rec.events.begin(), rec.events.end(), [](const std::string& e) { return e == "nested [[x y z]]"; }), 3);
}

TEST_F(LexerEventTest, StringInputIndexesCountCodePoints) {
  Cell* result = stack::push(Cell{TYPE_UNSET, 0, 0, 0});
  // Pushed so that the string stays reachable during the scan; together with the result cell it is
  // removed by the pop of 2 at the end.
  Cell* input = stack::push(string::make_from_utf8("\xC3\xA9t\xC3\xA9 \xE4\xB8\xAD"));
  Cell callback{TYPE_FUNCTION, 0, 0, 0};
  int64_t end = 0;
  lexer::scan_string_input(result, *input, -1, false, true, true, &end, &callback, nullptr);
  // The text is 9 bytes long but has 5 code points, and the end as well as the event positions
  // count the latter. The first word is 5 bytes and 3 code points, hence "@3 1x4".
  EXPECT_EQ(end, 5);
  ASSERT_GE(rec.events.size(), 4u);
  EXPECT_EQ(rec.events[0], "prescan word! 1 @3 1x4");
  EXPECT_EQ(rec.events[3], "prescan word! 1 @5 5x6");
  stack::pop(2);
}

// --- transcode ------------------------------------------------------------------------------------------

struct Transcode {
  std::string value;
  bool raised = false;
};

// Calls the native with the source and, by refinement name, its arguments.
Transcode transcode(const Cell& source, std::initializer_list<std::pair<const char*, Cell>> refinements, bool check = false) {
  // The order is that of the refs array handed to the native. The first four are plain switches;
  // those from index 4 on take an argument.
  static const char* const names[] = {"next", "one", "prescan", "scan", "part", "into", "trace"};
  Transcode out;
  Cell* saved_top = stack::top;
  auto error = catch_error([&] {
    Cell word{TYPE_WORD, 0, 0, 0};
    stack::mark_native(&word);
    stack::push(source);
    // -1 stands for a refinement that was not used.
    int32_t refs[7] = {-1, -1, -1, -1, -1, -1, -1};
    for (auto& [name, arg] : refinements) {
      for (int i = 0; i < 7; ++i) {
        if (std::strcmp(names[i], name) != 0) continue;
        // Holds the offset from the frame's arguments to where the next value will be pushed. With
        // just part, the source is at offset 0, so refs[4] becomes 1 and its argument lands there.
        // For a switch nothing is pushed, and it is enough that the value is no longer -1. The
        // offset must be taken before the push.
        refs[i] = static_cast<int32_t>(stack::top - stack::arguments());
        if (i >= 4) stack::push(arg);
      }
    }
    natives::entry(natives::transcode)(check, refs);
    // The native leaves its result in the first argument slot, so it has to be described before
    // unwind drops the frame.
    out.value = describe(*stack::arguments());
    stack::unwind();
  });
  stack::top = saved_top;
  if (error) {
    out.raised = true;
    out.value = error->text();
  }
  return out;
}

Cell binary_of(std::string_view bytes) {
  Node n = memory::alloc_bytes(static_cast<uint32_t>(bytes.size()));
  memory::Buffer* b = memory::buffer_of(n);
  std::memcpy(b->data(), bytes.data(), bytes.size());
  // Copying does not change the tail, so it is set by hand; it tells readers of the buffer how
  // many bytes are in use.
  b->tail = static_cast<uint32_t>(bytes.size());
  return series::make_value(TYPE_BINARY, n);
}

TEST_F(LexerTest, TranscodeModes) {
  Cell none{TYPE_NONE, 0, 0, 0};
  // Kept in a root because each call below may allocate, and the same source is used again
  // afterwards.
  collector::Rooted src(string::make_from_utf8("a [b] 1x"));
  EXPECT_EQ(transcode(*src, {{"prescan", none}}).value, "word!");
  EXPECT_EQ(transcode(*src, {{"scan", none}}).value, "word!");
  EXPECT_EQ(transcode(*src, {{"one", none}}).value, "a");
  EXPECT_EQ(transcode(*src, {{"next", none}}).value, "[a \" [b] 1x\"]");
  // Five characters are "a [b]", which stops the scan before the faulty 1x. Without a limit, as on
  // the next line, the same source fails.
  EXPECT_EQ(transcode(*src, {{"part", Cell{TYPE_INTEGER, 0, 5, 0}}}).value, "[a [b]]");
  EXPECT_EQ(transcode(*src, {}).value, "invalid | (line 1) | pair! | 1x");
  collector::Rooted empty(string::make_from_utf8(""));
  EXPECT_EQ(transcode(*empty, {{"scan", none}}).value, "none");
  EXPECT_EQ(transcode(*empty, {}).value, "[]");
}

TEST_F(LexerTest, TranscodeNextGivesTheRest) {
  Cell none{TYPE_NONE, 0, 0, 0};
  collector::Rooted src(string::make_from_utf8("\xC3\xA9t\xC3\xA9 [b] c"));
  Transcode t = transcode(*src, {{"next", none}});
  EXPECT_EQ(t.value, "[\xC3\xA9t\xC3\xA9 \" [b] c\"]");
  // The binary starts with a UTF-8 byte order mark, which must not become part of the first word.
  // Its literal is kept apart from "abc", since those letters are hex digits too. The rest comes
  // back as a binary as well: 20 64 65 66 is " def".
  collector::Rooted bin(binary_of("\xEF\xBB\xBF" "abc def"));
  EXPECT_EQ(transcode(*bin, {{"next", none}}).value, "[abc #{20646566}]");
  EXPECT_EQ(transcode(*bin, {}).value, "[abc def]");
}

TEST_F(LexerTest, TranscodePartAndInto) {
  collector::Rooted src(string::make_from_utf8("a b c d"));
  // The limit may also be a position in the same series: index 3 leaves "a b". A negative count
  // gives no input at all, and a series of another type is refused.
  Cell part = *src;
  part.data1 = 3;
  EXPECT_EQ(transcode(*src, {{"part", part}}).value, "[a b]");
  EXPECT_EQ(transcode(*src, {{"part", Cell{TYPE_INTEGER, 0, static_cast<uint32_t>(-4), 0}}}).value, "[]");
  collector::Rooted bin(binary_of("x y"));
  Transcode wrong = transcode(*src, {{"part", *bin}});
  EXPECT_TRUE(wrong.raised);
  EXPECT_EQ(wrong.value, "not-same-type");
  // The target already holds a 9 and has room requested for four cells, while the result has five,
  // so the native must append after the existing value and enlarge the block when needed.
  Node n = memory::alloc_cells(4);
  memory::Buffer* b = memory::buffer_of(n);
  b->head_cell()[0] = Cell{TYPE_INTEGER, 0, 9, 0};
  b->tail = sizeof(Cell);
  collector::Rooted into(series::make_value(TYPE_BLOCK, n));
  EXPECT_EQ(transcode(*src, {{"into", *into}}).value, "[9 a b c d]");
}

TEST_F(LexerEventTest, TranscodeTraces) {
  collector::Rooted src(binary_of("a b"));
  EXPECT_EQ(transcode(*src, {{"trace", Cell{TYPE_FUNCTION, 0, 0, 0}}}).value, "[a b]");
  // Three events for each of the two words, plus the final prescan at the end of the input.
  ASSERT_EQ(rec.events.size(), 7u);
  EXPECT_EQ(rec.events[3], "prescan word! 1 @3 3x4");
}

TEST_F(LexerTest, TranscodeChecksItsArgumentsWhenAsked) {
  // The third argument asks the native to check its argument types; the error then names the
  // native, the type received and the parameter.
  Transcode t = transcode(Cell{TYPE_INTEGER, 0, 1, 0}, {}, true);
  EXPECT_TRUE(t.raised);
  EXPECT_EQ(t.value, "expect-arg | transcode | integer! | src");
}

TEST_F(LexerTest, WordsAskTheTypeOfASpelling) {
  // Answers a type only when the whole spelling is one value; "a b" and "a[" have something left
  // over, "1a" is malformed and "" has nothing, so they give 0.
  auto type = [](std::string_view s) { return word::hooks().scan_type(s.data(), static_cast<uint32_t>(s.size())); };
  EXPECT_EQ(type("abc"), TYPE_WORD);
  EXPECT_EQ(type("abc:"), TYPE_SET_WORD);
  EXPECT_EQ(type(":abc"), TYPE_GET_WORD);
  EXPECT_EQ(type("'abc"), TYPE_LIT_WORD);
  EXPECT_EQ(type("/abc"), TYPE_REFINEMENT);
  EXPECT_EQ(type("12"), TYPE_INTEGER);
  EXPECT_EQ(type("a:b"), TYPE_URL);
  EXPECT_EQ(type("a b"), 0u);
  EXPECT_EQ(type("a["), 0u);
  EXPECT_EQ(type(""), 0u);
  EXPECT_EQ(type("1a"), 0u);
}

// --- machine helpers ------------------------------------------------------------------------------------

TEST_F(LexerTest, PointLookAhead) {
  // The text handed over starts after the "(", with the end pointer exclusive. A comma alone does
  // not decide it: "x, y)" is not taken for a point, and neither is "1," with nothing after it.
  auto ahead = [](std::string_view s) {
    return lexer::point_ahead_q(reinterpret_cast<const uint8_t*>(s.data()), reinterpret_cast<const uint8_t*>(s.data() + s.size()));
  };
  EXPECT_TRUE(ahead("1, 2)"));
  EXPECT_TRUE(ahead("1.#INF, 0)"));
  EXPECT_TRUE(ahead("1 2 3"));
  EXPECT_FALSE(ahead("1 2)"));
  EXPECT_FALSE(ahead("x, y)"));
  EXPECT_FALSE(ahead("1,"));
}

TEST_F(LexerTest, UnicodeWhitespaceSet) {
  for (uint32_t cp : {133u, 160u, 5760u, 6158u, 8192u, 8203u, 8232u, 8233u, 8239u, 8287u})
    EXPECT_TRUE(lexer::unicode_space_q(cp)) << cp;
  // The plain space is not in this set, nor is U+3000 (12288). 134 and 8204 come directly after
  // members of the set and check its edges.
  for (uint32_t cp : {32u, 134u, 8204u, 8290u, 12288u}) EXPECT_FALSE(lexer::unicode_space_q(cp)) << cp;
}

}  // namespace
}  // namespace kiv
