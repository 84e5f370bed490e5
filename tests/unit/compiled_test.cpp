/*
 * Drives the operations that compiled code calls: argument checks, word, local and field stores,
 * refinements, switch lookup, loading from text, float conversion and forming. Tests that need a
 * call frame push cells on the value stack and aim `stack::arguments_` at the first one, since the
 * callee finds its operands through the stack instead of taking them as parameters. Expected
 * failures run inside `raised`, which gives an error id to compare. The stack and its argument
 * pointer are global, so the fixture resets them between tests.
 */
#include "core/cell_access.h"
#include "core/compiled.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "core/datatype.h"
#include "core/typeset.h"
#include "core/word.h"
#include "words_test_support.h"

namespace kiv {
namespace {

using namespace kiv::testing;

class Compiled : public ::testing::Test {
 protected:
  void SetUp() override {
    init_runtime_once();
    stack::reset();
  }
  void TearDown() override {
    // Tests leave `arguments_` aimed at cells they pushed, so it goes back to the bottom together
    // with the stack.
    stack::arguments_ = stack::bottom;
    stack::reset();
  }
};

// Runs `fn` with the frame's arguments at `args` (inside the try frame that `raised` opens).
template <typename Fn>
std::string raised_at(Cell* args, Fn&& fn) {
  return raised([&] {
    stack::arguments_ = args;
    fn();
  });
}

TEST_F(Compiled, ArgumentTypeChecks) {
  // The typeset takes word! and none!. Argument 0 is a word and passes, coming back as the same
  // pointer; argument 1 is an integer and is refused.
  Cell ts = typeset::make_value();
  typeset::add(ts, TYPE_WORD);
  typeset::add(ts, TYPE_NONE);
  Cell* args = stack::push(word::make_value(TYPE_WORD, no_node, sym("arg"), 0));
  stack::push(integer(1));
  stack::arguments_ = args;
  EXPECT_EQ(check::arg_type(ts, 0, args), args);
  EXPECT_EQ(raised([&] { check::arg_type(ts, 1, args + 1); }), "script/expect-arg");
  EXPECT_EQ(raised_at(args, [&] { check::arg_type_at(1, ts, 1); }), "script/expect-arg");
  // With -1 as its first number the call answers nullptr instead of raising, though the rest
  // matches the refused call above.
  EXPECT_EQ(check::arg_type_at(-1, ts, 1), nullptr);
  // A logic cell keeps its truth in `data1`. While the refinement is off its argument goes
  // unchecked, so the same integer passes with `off` and raises with `on`.
  Cell off{TYPE_LOGIC, 0, 0, 0}, on{TYPE_LOGIC, 1, 0, 0};
  EXPECT_EQ(check::optional_arg_type(off, ts, 1, args + 1), args + 1);
  EXPECT_EQ(raised([&] { check::optional_arg_type(on, ts, 1, args + 1); }), "script/expect-arg");
  Cell unset{TYPE_UNSET, 0, 0, 0};
  EXPECT_EQ(raised([&] { check::arg_set(0, &unset); }), "script/expect-arg");
  EXPECT_EQ(check::arg_set(0, args), args);
}

TEST_F(Compiled, SettingAWordRefusesUnset) {
  Cell* w = stack::push(global_word("compiled-set"));
  word::set(w, integer(1));
  Cell* args = stack::push(Cell{TYPE_UNSET, 0, 0, 0});
  EXPECT_EQ(raised([&] { word::set_checked(w); }), "script/need-value");
  // The refused store must leave the earlier value 1 in place.
  EXPECT_EQ(word::get_slot(w)->data2, 1u);
  *args = integer(2);
  stack::arguments_ = args;
  // The value 2 is taken from the cell at `arguments_`, and `top` ends on that cell, so the
  // operand is popped.
  word::set_result(w);
  EXPECT_EQ(word::get_slot(w)->data2, 2u);
  EXPECT_EQ(stack::top, args);
  EXPECT_EQ(word::get_checked(w)->data2, 2u);
}

TEST_F(Compiled, LocalsAndFields) {
  Node ctx = context::make(2, false, false, nullptr, context::kind_object);
  // The root keeps the context alive through the allocations that follow.
  collector::Rooted keep(series::make_value(TYPE_BLOCK, ctx));
  context::index_or_add(ctx, word::make_value(TYPE_WORD, no_node, sym("fa"), 0));
  context::index_or_add(ctx, word::make_value(TYPE_WORD, no_node, sym("fb"), 0));
  Cell* base = stack::push(none());
  stack::push(integer(4));
  stack::arguments_ = base;
  // The value comes from the last cell pushed, not from `arguments_`: base holds none, yet 4 lands
  // in field 1.
  word::set_local(ctx, 1);
  EXPECT_EQ(word::get_local(ctx, 1)->data2, 4u);
  stack::push(Cell{TYPE_UNSET, 0, 0, 0});
  EXPECT_EQ(raised_at(base, [&] { word::set_local(ctx, 0); }), "script/need-value");
  // A field store takes unset! and marks the field.
  stack::arguments_ = base;
  object::set_field(ctx, 0);
  EXPECT_EQ(type_of(*context::value_at(ctx, 0)), TYPE_UNSET);
  EXPECT_TRUE(context::word_at(ctx, 0)->header & context::word_changed);
  EXPECT_EQ(stack::top, base);
  // A function context without a frame has no values.
  Node fn = context::make(2, true, false, nullptr, context::kind_function);
  collector::Rooted keep_fn(series::make_value(TYPE_BLOCK, fn));
  context::index_or_add(fn, word::make_value(TYPE_WORD, no_node, sym("x"), 0));
  EXPECT_EQ(raised([&] { word::get_local(fn, 0); }), "script/not-defined");
}

TEST_F(Compiled, RefinementsDecidedAtRunTime) {
  Cell* args = stack::push(Cell{TYPE_LOGIC, 0, 0, 0});
  stack::push(integer(1));
  stack::push(integer(2));
  stack::arguments_ = args;
  // args[0] is the refinement's logic cell and the next two are its arguments. A none value leaves
  // it off and overwrites 1 and 2 with none.
  function::set_refinement(none(), 0, 2);
  EXPECT_EQ(args[0].data1, 0u);
  EXPECT_EQ(type_of(args[1]), TYPE_NONE);
  EXPECT_EQ(type_of(args[2]), TYPE_NONE);
  // Integer 0 is neither none nor false, so it turns the refinement on.
  function::set_refinement(integer(0), 0, 2);
  EXPECT_EQ(type_of(args[0]), TYPE_LOGIC);
  EXPECT_EQ(args[0].data1, 1u);
}

Cell cases_of(std::initializer_list<Cell> items) {
  // The block is rooted only while it is being filled. The returned cell is not, so callers push
  // it, root it or store it in a stack slot at once.
  collector::Rooted b(block(4));
  for (const Cell& c : items) append(b.get(), c);
  return *b;
}

TEST_F(Compiled, SwitchCases) {
  collector::Rooted body(cases_of({word::make_value(TYPE_WORD, no_node, sym("a"), 0)}));
  Cell* args = stack::push(integer(1));
  stack::push(cases_of({integer(1), integer(2), *body}));
  stack::arguments_ = args;
  // Value 1 matches the first cell, and the search then runs on past 2 to the next block, so
  // several values can share one body.
  Cell* r = switch_::find_case(true, true);
  EXPECT_EQ(type_of(*r), TYPE_BLOCK);
  EXPECT_EQ(r->data2, body->data2);
  // The table form: value, branch number pairs.
  args[0] = integer(2);
  args[1] = cases_of({integer(1), integer(10), integer(2), integer(20)});
  // `top` is set just past args[1], so that both rewritten operands count as pushed.
  stack::top = args + 2;
  EXPECT_EQ(switch_::find_case(false, false)->data2, 20u);
  args[0] = integer(3);
  EXPECT_EQ(type_of(*switch_::find_case(false, false)), TYPE_NONE);
  // A block value never matches, even an equal block.
  args[0] = *body;
  args[1] = cases_of({*body, integer(1)});
  EXPECT_EQ(type_of(*switch_::find_case(false, false)), TYPE_NONE);
  // A match on the last cell answers that cell.
  args[0] = integer(5);
  args[1] = cases_of({integer(4), integer(5)});
  EXPECT_EQ(switch_::find_case(true, false)->data2, 5u);
}

// A stand-in lexer: one integer per digit; it stops (leaving the rest) at anything else.
uint32_t digits_only(const Cell& text, Cell* block_value) {
  std::string s = text_of(text);
  uint32_t i = 0;
  // For "12x" this appends 1 and 2 and returns 2, the index of the first character left unread.
  // The cast is needed because isdigit is undefined for negative chars.
  for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) append(block_value, integer(s[i] - '0'));
  return i;
}

TEST_F(Compiled, LoadingAValueFromText) {
  Cell* destination = stack::push(none());
  collector::Rooted text(string::make_from_utf8("7"));
  // The hook is global, so the lexer found here is put back at the end. The checks between are
  // EXPECTs, which do not leave the test early.
  auto* lexer = compiled::hooks().scan_string_input;
  compiled::hooks().scan_string_input = nullptr;
  EXPECT_EQ(raised([&] { load::value_from_text(*text, destination); }), "internal/not-done");
  compiled::hooks().scan_string_input = digits_only;
  EXPECT_EQ(load::value_from_text(*text, destination)->data2, 7u);
  // Text without a value gives unset!, while "12x", with two values and a rest, gives none.
  text.set(string::make_from_utf8(""));
  EXPECT_EQ(type_of(*load::value_from_text(*text, destination)), TYPE_UNSET);
  text.set(string::make_from_utf8("12x"));
  EXPECT_EQ(type_of(*load::value_from_text(*text, destination)), TYPE_NONE);
  compiled::hooks().scan_string_input = lexer;
}

Cell float_cell(double d) {
  Cell c{TYPE_FLOAT, 0, 0, 0};
  // The double's eight bytes fill `data2` and `data3` together.
  std::memcpy(&c.data2, &d, sizeof d);
  return c;
}

TEST_F(Compiled, FloatToIntegerChecked) {
  struct Case {
    double value;
    int32_t expected;
  };
  for (Case c : {Case{2147483647.0, 2147483647}, Case{-2147483648.0, -2147483647 - 1}, Case{-1.9, -1}, Case{1.9, 1}})
    EXPECT_EQ(float_::to_integer_checked(float_cell(c.value)), c.expected) << c.value;
  // The range check applies before truncation: 2147483647.5 would truncate to a value that fits,
  // yet it is refused.
  for (double bad : {2147483647.5, -2147483648.5, std::numeric_limits<double>::quiet_NaN(), 1e300})
    EXPECT_EQ(raised([&] { float_::to_integer_checked(float_cell(bad)); }), "script/out-of-range") << bad;
  EXPECT_EQ(float_::to_integer_checked(integer(-5)), -5);
}

TEST_F(Compiled, FormIntoANewString) {
  Cell* value = stack::push(word::make_value(TYPE_SET_WORD, no_node, sym("formed-word"), 0));
  // A set-word forms without its colon. The second argument limits the length, and 0 means no
  // limit.
  EXPECT_EQ(text_of(*form::into_new_string(value, 0)), "formed-word");
  EXPECT_EQ(text_of(*form::into_new_string(value, 4)), "form");
}

}  // namespace
}  // namespace kiv
