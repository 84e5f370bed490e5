/*
 * Checks word values from spelling to binding: how they mold, compare and convert, and how values
 * are read and written through them. Most tests build cells by hand, push them on the runtime's
 * stack and call the datatype rows or the word functions directly, with raised() turning a runtime
 * error into a "category/id" text. Functions that take arguments read them through
 * stack::arguments_, which a test must point at its own cells beforehand and set back to the stack
 * bottom afterwards. Symbols and the global context are shared by all tests, while the stack is
 * reset before each one.
 */
#include "core/cell_access.h"
#include "core/word.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/compiled.h"
#include "core/datatype.h"
#include "core/root.h"
#include "words_test_support.h"

namespace kiv {
namespace {

using namespace kiv::testing;

class Words : public ::testing::Test {
 protected:
  // Tests may leave cells pushed, so the stack is reset here. The runtime is set up just once, so
  // global words keep their values from test to test; one that must start without a value needs a
  // spelling of its own.
  void SetUp() override {
    init_runtime_once();
    stack::reset();
  }
};

// Molds `value` into a fresh buffer, with `left` receiving what remains of `limit`. Both cells
// stay on the stack during the call, and the text is copied out before they are popped.
std::string molded(Cell value, int32_t limit, int32_t& left) {
  Cell* v = stack::push(value);
  Cell* buffer = stack::push(string::make(8));
  left = datatype::row(type_of(*v)).mold(v, buffer, false, false, false, nullptr, limit, 0);
  std::string text = text_of(*buffer);
  stack::pop(2);
  return text;
}

TEST_F(Words, MoldAndFormOfEachKind) {
  struct Case {
    uint32_t type;
    const char* spelling;
    const char* mold;
    int32_t left;  // of a limit of 100
  };
  // The remainder counts characters of the molded text, sigil included: "foo:" takes 4 of 100 and
  // leaves 96. The accented word is five UTF-8 bytes but four characters, so it leaves 96 as well.
  const Case cases[] = {
      {TYPE_WORD, "foo", "foo", 97},          {TYPE_SET_WORD, "foo", "foo:", 96},
      {TYPE_LIT_WORD, "foo", "'foo", 96},     {TYPE_GET_WORD, "foo", ":foo", 96},
      {TYPE_REFINEMENT, "only", "/only", 95}, {TYPE_WORD, "caf\xC3\xA9", "caf\xC3\xA9", 96},
  };
  for (const Case& c : cases) {
    int32_t left;
    EXPECT_EQ(molded(word::make_value(c.type, no_node, sym(c.spelling), 0), 100, left), c.mold);
    EXPECT_EQ(left, c.left) << c.mold;
  }
  // form is the spelling alone, for every kind.
  Cell* v = stack::push(word::make_value(TYPE_SET_WORD, no_node, sym("bar"), 0));
  Cell* buffer = stack::push(string::make(8));
  // Three characters off a limit of 10 leave 7, which shows that the set-word's colon is not
  // counted either.
  EXPECT_EQ(datatype::row(TYPE_SET_WORD).form(v, buffer, nullptr, 10), 7);
  EXPECT_EQ(text_of(*buffer), "bar");
}

TEST_F(Words, CompareByCodes) {
  Cell abc = word::make_value(TYPE_WORD, no_node, sym("abc"), 0);
  Cell upper = word::make_value(TYPE_WORD, no_node, sym("ABC"), 0);
  Cell set = word::make_value(TYPE_SET_WORD, no_node, sym("abc"), 0);
  Cell lit = word::make_value(TYPE_LIT_WORD, no_node, sym("abc"), 0);
  Cell lit_upper = word::make_value(TYPE_LIT_WORD, no_node, sym("ABC"), 0);
  Cell issue = word::make_value(TYPE_ISSUE, no_node, sym("abc"), 0);
  struct Case {
    Cell a, b;
    int32_t op, expected;
  };
  // Codes 0 and 1 ignore case, and 0 also ignores the word kind. Code 2 wants the same case and
  // kind. Code 10 lets a word equal a lit-word of the same case but not a set-word, and 11 does
  // the same without case. The result -2 means the types do not compare, and the left operand
  // decides that: a word refuses an issue, while an issue accepts a word.
  const Case cases[] = {
      {abc, upper, 0, 0},  {abc, upper, 1, 0},     {abc, upper, 2, 1},   {abc, abc, 2, 0},
      {abc, set, 0, 0},    {abc, set, 2, 1},       {abc, abc, 9, 0},     {abc, lit, 9, 1},
      {abc, lit, 10, 0},   {lit, abc, 10, 0},      {abc, set, 10, 1},    {abc, lit_upper, 10, 1},
      {abc, lit_upper, 11, 0}, {set, set, 10, 0},  {abc, issue, 0, -2},  {issue, abc, 0, 0},
      {abc, integer(1), 0, -2},
  };
  for (const Case& c : cases) {
    Cell a = c.a, b = c.b;
    EXPECT_EQ(word::compare(&a, &b, c.op), c.expected) << "op " << c.op;
  }
  // Other codes order by spelling, so words sort alphabetically without case.
  std::vector<Cell> ws;
  for (const char* s : {"pear", "Apple", "fig", "banana"}) ws.push_back(word::make_value(TYPE_WORD, no_node, sym(s), 0));
  std::sort(ws.begin(), ws.end(), [](Cell x, Cell y) { return word::compare(&x, &y, 7) < 0; });
  std::vector<std::string> order;
  for (const Cell& w : ws) order.emplace_back(symbol::name(word::symbol(w)));
  EXPECT_EQ(order, (std::vector<std::string>{"Apple", "banana", "fig", "pear"}));
}

TEST_F(Words, IndexOfBoundAndUnboundWords) {
  Node ctx = context::make(4, false, false, nullptr, context::kind_object);
  // The context is a bare node in a local variable, so this rooted block value keeps it alive
  // while the calls below allocate.
  collector::Rooted keep(series::make_value(TYPE_BLOCK, ctx));
  context::index_or_add(ctx, word::make_value(TYPE_WORD, no_node, sym("first-field"), 0));
  context::index_or_add(ctx, word::make_value(TYPE_WORD, no_node, sym("second-field"), 0));
  Cell* args = stack::push(*context::word_at(ctx, 1));
  stack::arguments_ = args;
  // Context positions count from 0 and index? from 1, so the word at position 1 answers 2. The
  // result for an unbound word, made with index -1, is none.
  EXPECT_EQ(word::index_q()->data2, 2u);
  *args = word::make_value(TYPE_WORD, no_node, sym("free"), -1);
  EXPECT_EQ(type_of(*word::index_q()), TYPE_NONE);
  stack::arguments_ = stack::bottom;
  // refinement! has no index? action.
  EXPECT_EQ(datatype::row(TYPE_REFINEMENT).index_q, nullptr);
  EXPECT_NE(datatype::row(TYPE_SET_WORD).index_q, nullptr);
}

// A stand-in lexer for these tests: whitespace-separated tokens; digits make integers, a trailing ':' a
// set-word, anything else a word.
uint32_t fake_scan(const Cell& text, Cell* block_value) {
  std::string s = text_of(text);
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    size_t j = i;
    while (j < s.size() && s[j] != ' ') ++j;
    // No characters were taken, which happens only at the end of the text, for instance after
    // trailing spaces. Leaving here also keeps empty tokens from the tests below, where back()
    // would have nothing to read.
    if (j == i) break;
    std::string token = s.substr(i, j - i);
    Cell c;
    if (std::all_of(token.begin(), token.end(), ::isdigit)) {
      c = integer(std::stoi(token));
    } else if (token.back() == ':') {
      // The colon is cut from the spelling, so "a:" gives a set-word with the symbol `a`, unbound
      // because its index is -1.
      c = word::make_value(TYPE_SET_WORD, no_node, sym(token.substr(0, token.size() - 1).c_str()), -1);
    } else {
      c = word::make_value(TYPE_WORD, no_node, sym(token.c_str()), -1);
    }
    append(block_value, c);
    i = j;
  }
  // The full length is returned whatever the tokens were, as this scanner has none it stops at.
  return string::length(text);
}

// The hook is global, so it is installed only for the lifetime of this object and cleared in the
// destructor, even when a test leaves early. A test that converts strings must declare one first.
struct FakeLexer {
  FakeLexer() { compiled::hooks().scan_string_input = fake_scan; }
  ~FakeLexer() { compiled::hooks().scan_string_input = nullptr; }
};

// Runs the `to` action of the target type and returns the error it raised, if any. The result cell
// starts as none and is copied to `out` even after a failure, so `out` means something only when
// no error came back. On an error raised() restores the stack top, so the pop of two stays
// balanced in both cases.
std::string make_word(uint32_t type, Cell spec, Cell* out = nullptr) {
  Cell* result = stack::push(none());
  Cell* s = stack::push(spec);
  std::string error = raised([&] { datatype::row(type).to(result, s, type); });
  if (out) *out = *result;
  stack::pop(2);
  return error;
}

TEST_F(Words, ToWordFromEachKindOfSpec) {
  FakeLexer lexer;
  Cell out;
  // A string loads as one value of a word kind; only its type changes.
  EXPECT_EQ(make_word(TYPE_WORD, string::make_from_utf8("a:"), &out), "");
  EXPECT_EQ(type_of(out), TYPE_WORD);
  EXPECT_EQ(word::symbol(out), sym("a"));
  // The text loads without trouble, but as an integer, and only a word kind is accepted.
  EXPECT_EQ(make_word(TYPE_WORD, string::make_from_utf8("1")), "script/invalid-chars");
  EXPECT_EQ(make_word(TYPE_WORD, string::make_from_utf8("")), "script/invalid-chars");
  EXPECT_EQ(make_word(TYPE_WORD, Cell{TYPE_CHAR, 0, 'x', 0}, &out), "");
  EXPECT_EQ(word::symbol(out), sym("x"));
  // A word kind keeps its binding.
  Cell foo = global_word("to-foo", TYPE_LIT_WORD);
  EXPECT_EQ(make_word(TYPE_SET_WORD, foo, &out), "");
  // The whole header is compared, not just the type, so no extra bits may come along from the
  // source word. The next two checks cover the binding, which lives in data1 and data3.
  EXPECT_EQ(out.header, TYPE_SET_WORD);
  EXPECT_EQ(out.data1, foo.data1);
  EXPECT_EQ(out.data3, foo.data3);
  // A refinement binds to the global context when its word is there.
  Cell refine = global_word("refine");
  EXPECT_EQ(make_word(TYPE_WORD, word::make_value(TYPE_REFINEMENT, no_node, sym("refine"), -1), &out), "");
  EXPECT_EQ(out.header, TYPE_WORD);
  EXPECT_EQ(word::context(out), context::global());
  EXPECT_EQ(out.data3, refine.data3);
  EXPECT_EQ(make_word(TYPE_WORD, word::make_value(TYPE_REFINEMENT, no_node, sym("1x"), 0)), "script/bad-to-arg");
  // A datatype gives its name's word; logic! the word true or false.
  EXPECT_EQ(make_word(TYPE_WORD, datatype::make_value(TYPE_TYPESET), &out), "");
  EXPECT_EQ(symbol::name(word::symbol(out)), "typeset!");
  EXPECT_EQ(make_word(TYPE_WORD, Cell{TYPE_LOGIC, 1, 0, 0}, &out), "");
  EXPECT_EQ(word::symbol(out), words::symbols.true_);
  EXPECT_EQ(word::context(out), context::global());
  EXPECT_EQ(make_word(TYPE_WORD, integer(3)), "script/bad-to-arg");
}

TEST_F(Words, ValuesThroughWords) {
  Cell* w = stack::push(global_word("word-value-test"));
  // Making the word adds it to the global context without giving it a value, so reading it raises
  // an error until the first set.
  EXPECT_EQ(raised([&] { word::get(w); }), "script/no-value");
  word::set(w, integer(12));
  EXPECT_EQ(word::get(w)->data2, 12u);
  EXPECT_EQ(word::push_value_unchecked(w)->data2, 12u);
  // set-from-argument refuses unset! and leaves the word as it was.
  Cell* args = stack::push(*w);
  // The two cells must be adjacent, with the word in args[0] and the value in args[1], as
  // set_from_argument reads them in that order.
  stack::push(Cell{TYPE_UNSET, 0, 0, 0});
  stack::arguments_ = args;
  // (a try frame starts its own arguments, so the test points them back at the cells)
  EXPECT_EQ(raised([&] {
              stack::arguments_ = args;
              word::set_from_argument();
            }),
            "script/need-value");
  stack::arguments_ = args;
  // Read with get_slot, which looks at the stored cell directly: the refused call must have left
  // 12 there.
  EXPECT_EQ(word::get_slot(w)->data2, 12u);
  args[1] = integer(13);
  EXPECT_EQ(word::set_from_argument()->data2, 13u);
  EXPECT_EQ(word::get_slot(w)->data2, 13u);
  // check-value copies the result unless it is unset!.
  Cell target = none();
  // This takes the first argument cell, where set_from_argument has just left its result of 13, so
  // the order of these calls matters.
  word::check_value(&target);
  EXPECT_EQ(target.data2, 13u);
  *args = Cell{TYPE_UNSET, 0, 0, 0};
  EXPECT_EQ(raised([&] {
              stack::arguments_ = args;
              word::check_value(&target);
            }),
            "script/need-value");
  stack::arguments_ = stack::bottom;
}

TEST_F(Words, SpellingIsTheSymbolsOwnCache) {
  Cell w = word::make_value(TYPE_WORD, no_node, sym("spelled"), 0);
  Cell* s = word::push_spelling(w);
  EXPECT_EQ(text_of(*s), "spelled");
  // Equal data2 means both cells refer to the same string node. The pushed spelling is therefore
  // shared with the symbol and not a copy, and changing it in place would change the symbol's
  // name.
  EXPECT_EQ(s->data2, symbol::get(word::symbol(w))->data2);
  EXPECT_EQ(word::scan_valid_q(w), static_cast<uint32_t>(TYPE_WORD));
}

TEST_F(Words, KindLoadersNeverRetypeTheGlobalWordList) {
  Cell* w = word_kind::load("kind-loaded", TYPE_SET_WORD);
  EXPECT_EQ(type_of(*w), TYPE_SET_WORD);
  int32_t position = context::find_word(context::global(), sym("kind-loaded"), false);
  // A negative position means the word was not found, so the test stops here before the cast would
  // turn it into a huge index.
  ASSERT_GE(position, 0);
  // The loader changed the type on its own cell only. The context's word list must still hold a
  // plain word, since other users bind through the same entry.
  EXPECT_EQ(type_of(*context::word_at(context::global(), static_cast<uint32_t>(position))), TYPE_WORD);
  Cell* r = word_kind::refinement_in_root("kind-ref");
  EXPECT_TRUE(root::contains(r));
  EXPECT_EQ(r->data1, 0u);
  EXPECT_EQ(type_of(*word_kind::push(*w, TYPE_GET_WORD)), TYPE_GET_WORD);
}

TEST_F(Words, RuntimeWordTables) {
  EXPECT_EQ(words::symbols.stack, sym("stack"));
  EXPECT_EQ(words::symbols.trace, sym("trace"));
  EXPECT_EQ(words::symbols.code, sym("code"));
  EXPECT_EQ(words::changed_symbol, word::symbol(*words::word_cells.changed));
  EXPECT_EQ(symbol::name(word::symbol(*words::word_cells.put_ed)), "put-ed");
  EXPECT_EQ(symbol::name(word::symbol(*words::word_cells.swaped)), "swaped");
  EXPECT_EQ(symbol::name(word::symbol(*words::word_cells.throw_category)), "throw");
  // Two separate table entries share one symbol, as data2 of a word holds the symbol.
  EXPECT_EQ(words::word_cells.throw_->data2, words::word_cells.throw_category->data2);
  EXPECT_EQ(symbol::name(word::symbol(*words::globals.bar)), "|");
  EXPECT_EQ(stack::symbols().body, sym("<body>"));
  EXPECT_EQ(stack::symbols().self, sym("self"));
  EXPECT_EQ(words::refinements.part->header, static_cast<uint32_t>(TYPE_REFINEMENT));
  EXPECT_EQ(words::refinements.part->data1, 0u);
  EXPECT_EQ(type_of(*words::ooo), TYPE_ISSUE);
  EXPECT_EQ(symbol::name(word::symbol(*words::ooo)), "ooo");
  EXPECT_TRUE(root::contains(words::word_cells.append));
  EXPECT_TRUE(root::contains(words::globals.insert));
  EXPECT_TRUE(symbol::same_resolved_q(word::make_value(TYPE_WORD, no_node, sym("ANY-TYPE!"), 0)));
  // The datatype names have their words.
  EXPECT_EQ(symbol::name(word::symbol(datatype::name_of(TYPE_TYPESET).word)), "typeset!");
  // Slots keep their cells across collections.
  collector::do_cycle();
  EXPECT_EQ(symbol::name(word::symbol(*words::word_cells.appended)), "appended");
  Cell* w = stack::push(*words::word_cells.load);
  // The value is set through a copy of the table's word and read back through the table's own cell
  // after another collection, so both must still lead to the same slot.
  word::set(w, integer(5));
  collector::do_cycle();
  EXPECT_EQ(word::get_slot(words::word_cells.load)->data2, 5u);
}

}  // namespace
}  // namespace kiv
