// url!, file!, issue!, tag!, email! and ref!, and the enhex, dehex and to-local-file natives.
#include <string>

#include "core/context.h"
#include "core/root.h"
#include "core/word.h"
#include "datatypes/series/file.h"
#include "datatypes/series/issue.h"
#include "datatypes/series/url.h"
#include "eval/natives.h"
#include "runtime/os.h"
#include "runtime/record.h"
#include "series_support.h"

namespace kiv {
namespace {

using namespace testing;

// Only the header is replaced, so the cell keeps the series and index that S gave it and merely
// changes type.
Cell T(const std::string& text, uint32_t type) {
  Cell c = S(text);
  c.header = type;
  return c;
}

// Both the source and the output are pushed, so they sit in stack slots while decode fills the
// output. Bad UTF-8 raises out of this helper, and the callers catch it with error_of.
std::string decoded(const std::string& text) {
  Cell* out = stack::push(string::make(16));
  url::decode(*stack::push(S(text)), out);
  return string::to_utf8(*out);
}

// The selector picks the set of bytes that pass unescaped; the others become % and two hex digits.
std::string encoded(const std::string& text, uint32_t selector) {
  Cell* out = stack::push(string::make(16));
  url::encode(*stack::push(S(text)), out, selector);
  return string::to_utf8(*out);
}

// Molds with a part limit; answers the text and the limit left.
std::pair<std::string, int32_t> molded_part(Cell value, int32_t limit) {
  Cell* buffer = stack::push(string::make(16));
  Cell* v = stack::push(value);
  // The answer is the limit less the characters counted, so it goes below zero when a mold
  // overruns.
  int32_t left = actions::mold_direct(v, buffer, false, false, false, true, limit, 0);
  return {string::to_utf8(*buffer), left};
}

class TextKinds : public SeriesTest {};

TEST_F(TextKinds, PercentEncodingSets) {
  EXPECT_EQ(encoded("/?=&:@# ", url::url_set), "/?=&:@#%20");
  // The unreserved set also escapes the URL delimiters that url_set lets through.
  EXPECT_EQ(encoded("/?=&:@# ", url::unreserved_set), "%2F%3F%3D%26%3A%40%23%20");
  EXPECT_EQ(encoded("\xC3\xA9", url::url_set), "%C3%A9");
  EXPECT_EQ(encoded("\xC3\xA9", url::unreserved_set), "%C3%A9");
  EXPECT_EQ(encoded("aZ09-._~", url::unreserved_set), "aZ09-._~");
  EXPECT_EQ(encoded(";[]\\^`{|}\"<>%\x7F", url::url_set), "%3B%5B%5D%5C%5E%60%7B%7C%7D%22%3C%3E%25%7F");
  // No byte from 128 up is in url_set, so each byte of a multi-byte UTF-8 character gets an escape
  // of its own.
  for (uint32_t b = 128; b < 256; ++b) EXPECT_FALSE(url::allowed(url::url_set, static_cast<uint8_t>(b)));
  uint32_t n;
  uint8_t space = ' ';
  EXPECT_STREQ(url::encode_char(url::url_set, &space, n), "%20");
  // The length counts the three characters of the escape, without the closing zero.
  EXPECT_EQ(n, 3u);
}

TEST_F(TextKinds, PercentDecoding) {
  // Escapes that cannot be decoded stay as written. A lead byte with no escaped byte after it is
  // kept too, as in "%C3x". In "%E2%82" the sequence is one byte short, so %E2 remains text and
  // %82 becomes U+0082 by itself, stored as C2 82. In "%%41" the first % is kept and the rest
  // gives A.
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"%41", "A"},       {"%c3%a9", "\xC3\xA9"}, {"%80", "\xC2\x80"}, {"%E9", "%E9"},   {"%4", "%4"},
      {"%ZZ", "%ZZ"},     {"%C3", "%C3"},         {"%C3x", "%C3x"},    {"a%2Fb", "a/b"}, {"%%41", "%A"},
      {"%E2%82%AC", "\xE2\x82\xAC"},              {"%F0%9F%98%80!", "\xF0\x9F\x98\x80!"},
      {"\xC3\xA9%20", "\xC3\xA9 "},               {"%E2%82", "%E2\xC2\x82"},
  };
  for (const Case& c : cases) EXPECT_EQ(decoded(c.text), c.want) << c.text;
  // Here an escape does follow the lead byte, but 0x28 is not a continuation byte, so this raises
  // instead of being kept as text.
  EXPECT_EQ(error_of([] { decoded("%C3%28"); }), "access/invalid-utf8");
  // C0 80 is an overlong form of zero, which UTF-8 forbids.
  EXPECT_EQ(error_of([] { decoded("%C0%80"); }), "access/invalid-utf8");
  uint8_t out = 0;
  EXPECT_TRUE(url::decode_escape(reinterpret_cast<const uint8_t*>("%7e"), 3, out));
  EXPECT_EQ(out, 0x7E);
  // Two bytes are too few for an escape, which needs the % and two hex digits.
  EXPECT_FALSE(url::decode_escape(reinterpret_cast<const uint8_t*>("%7"), 2, out));
  EXPECT_FALSE(url::decode_escape(reinterpret_cast<const uint8_t*>("%\xC3\xA9"), 3, out));
}

TEST_F(TextKinds, DecodePushStoresTheFrameResult) {
  Cell word{TYPE_WORD, 0, 0, 0};
  Cell* saved = stack::top;
  stack::mark_native(&word);
  // decode_push writes its result to the first argument of the current frame, so the frame needs a
  // slot there before the call.
  stack::push(N());
  Cell* r = url::decode_push(reinterpret_cast<const uint8_t*>("a%20b"), 5);
  EXPECT_EQ(r, stack::arguments());
  EXPECT_EQ(string::to_utf8(*r), "a b");
  stack::unwind_last();
  // The top goes back to its value from before the frame, so nothing of this test stays on the
  // stack.
  stack::top = saved;
}

TEST_F(TextKinds, UrlMold) {
  // Molding escapes the % itself, so text that already holds %20 comes out as %2520.
  EXPECT_EQ(molded(T("http://h/a%20b", TYPE_URL)), "http://h/a%2520b");
  EXPECT_EQ(molded(T("http://h/\xC3\xA9 x", TYPE_URL)), "http://h/%C3%A9%20x");
  EXPECT_EQ(formed(T("http://h/a b", TYPE_URL)), "http://h/a b");
  EXPECT_EQ(molded_part(T("", TYPE_URL), 5), (std::pair<std::string, int32_t>{"", 5}));
  EXPECT_EQ(molded_part(T("abcdef", TYPE_URL), 3), (std::pair<std::string, int32_t>{"abc", 0}));
  // The a uses one of the two, then the escaped space uses three: 2 - 1 - 3 = -2. An escape is
  // written whole even when it passes the limit, and b is not reached.
  EXPECT_EQ(molded_part(T("a b", TYPE_URL), 2), (std::pair<std::string, int32_t>{"a%20", -2}));
}

TEST_F(TextKinds, UrlFromBlock) {
  // The flag chooses between to and make. The result slot starts as the url! datatype value and is
  // overwritten.
  auto make = [](Cell* spec, bool to) {
    Cell* result = stack::push(datatype::make_value(TYPE_URL));
    return molded(to ? *url::to(result, spec, TYPE_URL) : *url::make(result, spec, TYPE_URL));
  };
  // The first element is the scheme and the second the host. An integer after the host becomes the
  // port, and the remaining parts are joined with slashes.
  EXPECT_EQ(make(B({W("http"), W("host"), cell::integer(8080), W("docs"), S("index.html")}), false),
            "http://host:8080/docs/index.html");
  EXPECT_EQ(make(B({W("http"), W("host")}), true), "http://host");
  EXPECT_EQ(make(B({W("http")}), true), "http://");
  // An issue brings its own #, so no slash goes before it, but the part after it gets one again.
  EXPECT_EQ(make(B({W("ftp"), W("h"), W("a"), W("b", TYPE_ISSUE), W("c")}), true), "ftp://h/a#b/c");
  EXPECT_EQ(make(B({W("ftp"), W("h"), W("a"), W("b", TYPE_ISSUE)}, TYPE_PAREN), true), "ftp://h/a#b");
  // An empty block has no scheme to start from.
  EXPECT_EQ(error_of([&] { make(B({}), false); }), "script/bad-to-arg");
  Cell* file = stack::push(datatype::make_value(TYPE_FILE));
  // For a string the result takes the type passed in, here file!, which explains the quotes round
  // a name with a space.
  EXPECT_EQ(molded(*url::make(file, stack::push(S("a b")), TYPE_FILE)), "%\"a b\"");
}

TEST_F(TextKinds, PathJoining) {
  // Parent and element meet with exactly one slash, whether neither, one or both of them supply
  // it. A number is joined as its text, and wide characters may be added to a narrower parent.
  struct Case {
    Cell parent, element;
    const char* want;
  } cases[] = {
      {T("http://a/", TYPE_URL), W("page"), "http://a/page"},
      {T("http://a", TYPE_URL), S("/page"), "http://a/page"},
      {T("http://a/", TYPE_URL), S("/page"), "http://a/page"},
      {T("dir", TYPE_FILE), S("file.txt"), "%dir/file.txt"},
      {T("dir", TYPE_FILE), cell::integer(1), "%dir/1"},
      {T("d\xC3\xA9", TYPE_FILE), S("\xE4\xB8\xAD"), "%d\xC3\xA9/\xE4\xB8\xAD"},
  };
  for (const Case& c : cases) {
    Cell* parent = stack::push(c.parent);
    // The parent's text is kept for comparison, because joining must build a new string and leave
    // the parent alone.
    std::string before = molded(*parent);
    Cell* joined = url::eval_path(parent, stack::push(c.element), nullptr, nullptr, nullptr, nullptr, 0, false, true,
                                  false, false);
    EXPECT_EQ(molded(*joined), c.want);
    EXPECT_EQ(molded(*parent), before);
  }
  EXPECT_EQ(error_of([] {
              // The third argument is the value to store. Giving one turns the access into a set,
              // which a url! does not accept.
              url::eval_path(stack::push(T("http://a", TYPE_URL)), stack::push(W("x")), stack::push(N()), nullptr,
                             nullptr, nullptr, 0, false, false, false, false);
            }),
            "script/bad-path-set");
}

TEST_F(TextKinds, InputAndOutputAreNotYetSupported) {
  Cell* u = stack::push(T("ftp://a", TYPE_URL));
  Cell* f = stack::push(T("x", TYPE_FILE));
  // Other urls become ports through the library's URL parser (tests/scripts/ports.kiv).
  // http urls go to the HTTP client (tests/oracle/test_http_client.py), which refuses /part before sending
  // and takes no file! as data.
  Cell* h = stack::push(T("http://a", TYPE_URL));
  EXPECT_EQ(error_of([&] { url::read(h, h, nullptr, false, false, false, nullptr); }), "internal/not-done");
  EXPECT_EQ(error_of([&] { url::write(h, f, false, false, false, false, nullptr, nullptr, nullptr, nullptr); }),
            "script/invalid-arg");
  // read, write, query, delete and rename of a file work (tests/oracle/test_file_io.py); only /as and
  // /allow are reserved.
  EXPECT_EQ(error_of([&] { file::read(f, nullptr, nullptr, false, false, false, u); }), "internal/not-done");
  // The same u is passed in the ninth argument here and in the tenth in the next check, so each
  // reserved refinement is refused by itself.
  EXPECT_EQ(error_of([&] { file::write(f, u, false, false, false, false, nullptr, nullptr, u, nullptr); }),
            "internal/not-done");
  EXPECT_EQ(error_of([&] { file::write(f, u, false, false, false, false, nullptr, nullptr, nullptr, u); }),
            "internal/not-done");
  // file! takes url!'s row but not its open.
  EXPECT_EQ(datatype::row(TYPE_FILE).open, nullptr);
  EXPECT_NE(datatype::row(TYPE_URL).open, nullptr);
}

TEST_F(TextKinds, FileMold) {
  // Quotes appear when the name is empty or holds a space, a double quote, a semicolon or a
  // percent sign. Slashes, non-ASCII letters and 0x7F need none. A double quote inside the name is
  // written as it is.
  struct Case {
    std::string text;
    const char* want;
  } cases[] = {
      {"dir/a.txt", "%dir/a.txt"},   {"a b.txt", "%\"a b.txt\""}, {"", "%\"\""},
      {"a\"b", "%\"a\"b\""},         {"a;b", "%\"a;b\""},         {"\xC3\xA7" "a/\xC3\xBC", "%\xC3\xA7" "a/\xC3\xBC"},
      {"a\x7F" "b", "%a\x7F" "b"},   {"x%y", "%\"x%y\""},         {"/c/Program Files", "%\"/c/Program Files\""},
  };
  for (const Case& c : cases) EXPECT_EQ(molded(T(c.text, TYPE_FILE)), c.want) << c.text;
  EXPECT_EQ(formed(T("a b", TYPE_FILE)), "a b");
  Cell late = T("abc", TYPE_FILE);
  // An index of 9 is past the three characters, so the file molds as empty rather than failing.
  late.data1 = 9;
  EXPECT_EQ(molded(late), "%\"\"");
  // The limit cuts the name to three characters, but the leading % counts as well: 3 - 4 = -1.
  EXPECT_EQ(molded_part(T("abcdef", TYPE_FILE), 3), (std::pair<std::string, int32_t>{"%abc", -1}));
}

TEST_F(TextKinds, LocalFiles) {
  std::string cwd = os::get_current_dir();
  // file::get_current_dir answers with a closing slash, so the expected text gets one unless it is
  // already there, as it is for the root directory.
  if (cwd.back() != '/') cwd += '/';
  Cell* dir = file::get_current_dir();
  EXPECT_EQ(string::to_utf8(*dir), cwd);
  // With full set, a relative path is put after the current directory, and an empty one becomes
  // that directory. An absolute path is the same either way, and backslashes are left alone.
  struct Case {
    std::string path;
    bool full;
    std::string want;
  } cases[] = {
      {"/c/Program Files/x.txt", false, "/c/Program Files/x.txt"},
      {"/", false, "/"},
      {"//srv/x", false, "//srv/x"},
      {"dir/x.txt", false, "dir/x.txt"},
      {"dir/x.txt", true, cwd + "dir/x.txt"},
      {"/abs", true, "/abs"},
      {"", false, ""},
      {"", true, cwd},
      {"a\\b", false, "a\\b"},
  };
  for (const Case& c : cases) {
    Cell* out = stack::push(string::make(16));
    file::convert_to_local(*stack::push(T(c.path, TYPE_FILE)), out, c.full);
    EXPECT_EQ(string::to_utf8(*out), c.want) << c.path;
  }
  EXPECT_EQ(file::to_os_path(T("d\xC3\xA9/x", TYPE_FILE)), "d\xC3\xA9/x");
  Cell* f = stack::push(T("a\\b\\c", TYPE_FILE));
  // Conversion starts at the index. The backslash at position 1 lies before it and stays, while
  // the one at position 3 becomes a slash.
  f->data1 = 2;
  file::to_forward_slashes(f);
  f->data1 = 0;
  EXPECT_EQ(string::to_utf8(*f), "a\\b/c");
  // The length is in bytes: x, the slash and the two bytes of é make four.
  Cell* decoded = file::decode_push(reinterpret_cast<const uint8_t*>("x/\xC3\xA9"), 4, 0);
  EXPECT_EQ(molded(*decoded), "%x/\xC3\xA9");
}

TEST_F(TextKinds, Issue) {
  Cell* made = stack::push(N());
  // All conversions write to the one slot made, so the lambda returns a copy of the cell;
  // from_string is still good after later calls.
  auto to_issue = [&](Cell spec) { return *issue::make(made, stack::push(spec), TYPE_ISSUE); };
  Cell from_string = to_issue(S("abc"));
  EXPECT_EQ(molded(from_string), "#abc");
  EXPECT_EQ(formed(from_string), "abc");
  EXPECT_EQ(word::context(from_string), context::global());
  // An issue made from a string gets the global context and all ones in data3, while one made from
  // a bound word, below, keeps that word's data1 and data3.
  EXPECT_EQ(from_string.data3, 0xFFFFFFFFu);
  Cell later = S("xabc");
  // Only the text from the index on is used, so the x is skipped.
  later.data1 = 1;
  EXPECT_EQ(molded(to_issue(later)), "#abc");
  EXPECT_EQ(molded(to_issue(Cell{TYPE_CHAR, 0, 'z', 0})), "#z");
  Cell bound = *word::load("abc");
  Cell from_word = to_issue(bound);
  EXPECT_EQ(type_of(from_word), TYPE_ISSUE);
  EXPECT_EQ(from_word.data1, bound.data1);
  EXPECT_EQ(from_word.data3, bound.data3);
  EXPECT_EQ(molded(to_issue(W("q", TYPE_ISSUE))), "#q");
  EXPECT_EQ(error_of([&] { to_issue(cell::integer(1)); }), "script/bad-to-arg");
  Cell* a = stack::push(from_string);
  // Both are spelled abc, but a word! is not an issue!, so the answer is -2, not equal.
  EXPECT_EQ(issue::compare(a, stack::push(W("abc")), seams::op_equal), -2);
  // Plain equality ignores case; the strict test on the next line does not.
  EXPECT_EQ(issue::compare(a, stack::push(W("ABC", TYPE_ISSUE)), seams::op_equal), 0);
  EXPECT_NE(issue::compare(a, stack::push(W("ABC", TYPE_ISSUE)), seams::op_strict_equal), 0);
  EXPECT_EQ(issue::compare(a, stack::push(W("abd", TYPE_ISSUE)), seams::op_lesser), -1);
  EXPECT_EQ(molded(*issue::load("f00")), "#f00");
  Cell* pushed = issue::push(W("w"));
  EXPECT_EQ(type_of(*pushed), TYPE_ISSUE);
  Cell* block = B({});
  issue::load_in("x1", block);
  EXPECT_EQ(molded(*block), "[#x1]");
  // keep_in_root is global, so it is saved and put back right after the load. While it is 1, the
  // loaded cell is stored in the root block, which the last check confirms.
  uint32_t saved = runtime::keep_in_root;
  runtime::keep_in_root = 1;
  Cell* kept = issue::load("kept");
  runtime::keep_in_root = saved;
  EXPECT_TRUE(root::contains(kept));
}

TEST_F(TextKinds, TagEmailRef) {
  EXPECT_EQ(molded(T("b", TYPE_TAG)), "<b>");
  EXPECT_EQ(formed(T("a href=\"x\"", TYPE_TAG)), "<a href=\"x\">");
  // The opening < counts toward the limit of 3, leaving room for two characters, yet the tag is
  // still closed. The -5 equals 3 minus 8, the length of the whole "<abcdef>".
  EXPECT_EQ(molded_part(T("abcdef", TYPE_TAG), 3), (std::pair<std::string, int32_t>{"<ab>", -5}));
  EXPECT_EQ(molded(T("a\"b@c", TYPE_EMAIL)), "a\"b@c");
  EXPECT_EQ(molded(T("name", TYPE_REF)), "@name");
  EXPECT_EQ(formed(T("name", TYPE_REF)), "name");
  EXPECT_EQ(error_of([] { actions::append_direct(stack::push(T("r", TYPE_REF)), stack::push(S("x")), {}); }),
            "script/expect-arg");
  // A ref! has no path access at all, whereas a tag! shares the handler of string!.
  EXPECT_EQ(datatype::row(TYPE_REF).eval_path, nullptr);
  EXPECT_EQ(datatype::row(TYPE_TAG).eval_path, datatype::row(TYPE_STRING).eval_path);
}

TEST_F(TextKinds, EmailFields) {
  // A null value argument makes eval_path read the field; the set lambda below passes a value and
  // changes the email in place.
  auto get = [](Cell* e, const char* field) {
    return molded(*email::eval_path(e, stack::push(W(field)), nullptr, nullptr, nullptr, nullptr, 0, false, true,
                                    false, false));
  };
  auto set = [](Cell* e, const char* field, Cell value) {
    email::eval_path(e, stack::push(W(field)), stack::push(value), nullptr, nullptr, nullptr, 0, false, false, false,
                     false);
  };
  Cell* e = stack::push(T("user@host", TYPE_EMAIL));
  EXPECT_EQ(get(e, "user"), "\"user\"");
  // Field names match without regard to case.
  EXPECT_EQ(get(e, "HOST"), "\"host\"");
  set(e, "user", S("admin"));
  EXPECT_EQ(molded(*e), "admin@host");
  set(e, "host", S("example.org"));
  EXPECT_EQ(molded(*e), "admin@example.org");
  Cell* later = stack::push(T("a@b@c", TYPE_EMAIL));
  // From index 2 the email reads "b@c", so the search for @ must begin at the index and not find
  // the earlier one.
  later->data1 = 2;
  EXPECT_EQ(get(later, "user"), "\"b\"");
  EXPECT_EQ(get(later, "host"), "\"c\"");
  Cell* bare = stack::push(T("nobody", TYPE_EMAIL));
  EXPECT_EQ(get(bare, "user"), "\"nobody\"");
  // With no @, the whole text is the user and the host is an empty string, not an error.
  EXPECT_EQ(get(bare, "host"), "\"\"");
  set(bare, "host", S("h"));
  // Setting the host of an address without @ adds the missing sign first.
  EXPECT_EQ(molded(*bare), "nobody@h");
  Cell* empty_host = stack::push(T("u@", TYPE_EMAIL));
  set(empty_host, "host", S("h"));
  // The @ is already there, so no second one is added.
  EXPECT_EQ(molded(*empty_host), "u@h");
  EXPECT_EQ(error_of([&] { get(e, "domain"); }), "script/invalid-path");
  EXPECT_EQ(error_of([&] {
              // The field must be a word!; a string! with the same spelling is refused.
              email::eval_path(e, stack::push(S("user")), nullptr, nullptr, nullptr, nullptr, 0, false, true, false,
                               false);
            }),
            "script/invalid-path");
}

// --- the natives ------------------------------------------------------------------------------------------

std::string call(int32_t index, Cell value, bool refinement = false) {
  std::string out;
  // An error leaves the lambda before out is filled, and error_of then answers its name. A call
  // therefore returns either the molded result or the error's name.
  std::string error = error_of([&] {
    Cell word{TYPE_WORD, 0, 0, 0};
    // The native reads its argument from the frame opened here and leaves its result in the same
    // first slot, so value must be pushed after the mark and the result molded before the unwind.
    stack::mark_native(&word);
    stack::push(value);
    // One entry for the native's single refinement, with -1 when it is not given.
    int32_t refs[1] = {refinement ? 1 : -1};
    natives::entry(index)(false, refs);
    out = molded(*stack::arguments());
    stack::unwind();
  });
  return error.empty() ? out : error;
}

TEST_F(TextKinds, Natives) {
  EXPECT_EQ(call(natives::enhex, S("a b/c")), "\"a%20b%2Fc\"");
  // The set depends on the type of the argument: a slash in a url! stays, while in the string!
  // above it became %2F. The result is a string! in both cases, as its quotes show.
  EXPECT_EQ(call(natives::enhex, T("a b/c", TYPE_URL)), "\"a%20b/c\"");
  EXPECT_EQ(call(natives::enhex, T("a;b", TYPE_FILE)), "\"a%3Bb\"");
  EXPECT_EQ(call(natives::dehex, S("%C3%A9%41")), "\"\xC3\xA9" "A\"");
  EXPECT_EQ(call(natives::dehex, T("a%20b", TYPE_URL)), "\"a b\"");
  EXPECT_EQ(call(natives::dehex, S("%C3%28")), "access/invalid-utf8");
  EXPECT_EQ(call(natives::to_local_file, T("dir/x", TYPE_FILE)), "\"dir/x\"");
  std::string cwd = os::get_current_dir();
  if (cwd.back() != '/') cwd += '/';
  // With the refinement given, the relative path is completed from the current directory.
  EXPECT_EQ(call(natives::to_local_file, S("x"), true), "\"" + cwd + "x\"");
}

}  // namespace
}  // namespace kiv
