#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "core/cell_access.h"
#include "core/datatype.h"
#include "core/logic.h"
#include "core/random.h"
#include "core_support.h"
#include "datatypes/series/string.h"

namespace kiv {
namespace {

using testing::raised_error;
using testing::thrown_by;

Cell integer(int32_t v) { return Cell{TYPE_INTEGER, 0, static_cast<uint32_t>(v), 0}; }

Cell number(uint32_t type, double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof d);
  return Cell{type, 0, static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32)};
}

Cell block_value() { return series::make_value(TYPE_BLOCK, memory::alloc_cells(1)); }

class LogicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::init_runtime_once();
    testing::reset_stacks_with_try();
  }
  void TearDown() override { stack::init(); }

  // Forms or molds `value` into a fresh string and answers the text and the limit left.
  template <typename Fn>
  std::string text_of(Fn&& write, int32_t* left = nullptr) {
    Cell* buffer = stack::push(string::make(16));
    int32_t limit = write(buffer, 100);
    if (left) *left = limit;
    std::string text = string::to_utf8(*buffer);
    stack::pop(1);
    return text;
  }
};

TEST_F(LogicTest, OnlyNoneAndFalseAreFalse) {
  struct Case {
    const char* name;
    Cell value;
    bool truth;
  } cases[] = {
      {"none", none_value, false},         {"false", false_value, false},
      {"true", true_value, true},          {"0", integer(0), true},
      {"unset", unset_value, true},        {"0.0", number(TYPE_FLOAT, 0.0), true},
      {"empty block", block_value(), true}, {"logic false with other bits", Cell{TYPE_LOGIC | header_new_line, 0, 1, 1}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(logic::true_q(&c.value, false, nullptr), c.truth) << c.name;
    stack::set_last_result(c.value);
    EXPECT_EQ(logic::top_true_q(), c.truth) << c.name;
    EXPECT_EQ(logic::top_false_q(), !c.truth) << c.name;
    EXPECT_EQ(logic::result_false_q(), !c.truth) << c.name;
    if (type_of(c.value) != TYPE_UNSET) {
      EXPECT_EQ(logic::result_true_q(), c.truth) << c.name;
    }
  }
}

TEST_F(LogicTest, TopTruthTakesTheLastPushedValue) {
  stack::set_last(false_value);
  stack::reset();
  EXPECT_FALSE(logic::top_true_q());  // nothing pushed: the result slot
  stack::push(integer(0));
  stack::push(true_value);
  EXPECT_TRUE(logic::top_true_q());
}

TEST_F(LogicTest, UnsetConditionsRaise) {
  Cell word{TYPE_WORD, 0, 4, 0};
  EXPECT_EQ(thrown_by([&] { logic::true_q(&unset_value, true, &word); }), sys::code_error);
  EXPECT_EQ(raised_error(), "script/no-value");
  testing::reset_stacks_with_try();
  stack::set_last_result(unset_value);
  EXPECT_EQ(thrown_by([] { logic::result_true_q(); }), sys::code_error);
  EXPECT_EQ(raised_error(), "script/no-return");
}

TEST_F(LogicTest, ValueMakers) {
  stack::push(integer(5));
  EXPECT_EQ(logic::box(true), stack::arguments());
  EXPECT_TRUE(logic::get(stack::arguments()));
  EXPECT_EQ(type_of(*none::set_result()), uint32_t(TYPE_NONE));
  EXPECT_EQ(type_of(*unset::set_result()), uint32_t(TYPE_UNSET));
  EXPECT_EQ(type_of(*none::push()), uint32_t(TYPE_NONE));
  EXPECT_EQ(type_of(*unset::push()), uint32_t(TYPE_UNSET));
  EXPECT_FALSE(logic::get(logic::push(false)));
  collector::Rooted block(block_value());
  none::append_new(block.get());
  unset::append_new(block.get());
  logic::append_new(block.get(), true);
  Cell* cells = memory::buffer_of(node_from(block->data2))->head_cell();
  EXPECT_EQ(memory::buffer_of(node_from(block->data2))->used(), 48u);
  EXPECT_EQ(type_of(cells[0]), uint32_t(TYPE_NONE));
  EXPECT_EQ(type_of(cells[1]), uint32_t(TYPE_UNSET));
  EXPECT_EQ(cells[2].header, uint32_t(TYPE_LOGIC));
  EXPECT_EQ(cells[2].data1, 1u);
}

TEST_F(LogicTest, MakeAndToLogic) {
  double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    Cell spec;
    bool make, to;
  } cases[] = {
      {"0", integer(0), false, true},
      {"2", integer(2), true, true},
      {"-1", integer(-1), true, true},
      {"0.0", number(TYPE_FLOAT, 0.0), false, true},
      {"-0.0", number(TYPE_FLOAT, -0.0), false, true},
      {"0.5", number(TYPE_FLOAT, 0.5), true, true},
      {"NaN", number(TYPE_FLOAT, nan), true, true},
      {"0%", number(TYPE_PERCENT, 0.0), false, true},
      {"none", none_value, false, false},
      {"false", false_value, false, false},
      {"true", true_value, true, true},
      {"unset", unset_value, true, true},
  };
  for (const Case& c : cases) {
    Cell proto = false_value, spec = c.spec;
    Cell* made = logic::make(&proto, &spec, TYPE_LOGIC);
    EXPECT_EQ(type_of(*made), uint32_t(TYPE_LOGIC)) << c.name;
    EXPECT_EQ(logic::get(made), c.make) << "make " << c.name;
    Cell* converted = logic::to(&proto, &spec, TYPE_LOGIC);
    EXPECT_EQ(logic::get(converted), c.to) << "to " << c.name;
  }
}

TEST_F(LogicTest, UnsetAndNoneMakeAndToPushTheirValue) {
  Cell spec = integer(3);
  Cell* top = stack::top;
  EXPECT_EQ(unset::make(nullptr, &spec, TYPE_UNSET), top);
  EXPECT_EQ(type_of(*top), uint32_t(TYPE_UNSET));
  EXPECT_EQ(none::make(nullptr, &spec, TYPE_NONE), top + 1);
  EXPECT_EQ(type_of(top[1]), uint32_t(TYPE_NONE));
}

TEST_F(LogicTest, FormAndMold) {
  struct Case {
    Cell value;
    const char *form, *mold, *mold_all;
  } cases[] = {
      {unset_value, "", "unset", "#(unset)"},
      {none_value, "none", "none", "#(none)"},
      {true_value, "true", "true", "#(true)"},
      {false_value, "false", "false", "#(false)"},
  };
  for (const Case& c : cases) {
    Cell v = c.value;
    const ActionRow& row = datatype::row(type_of(v));
    int32_t left = 0;
    EXPECT_EQ(text_of([&](Cell* b, int32_t limit) { return row.form(&v, b, nullptr, limit); }, &left), c.form);
    EXPECT_EQ(left, 100 - static_cast<int32_t>(std::strlen(c.form)));
    EXPECT_EQ(text_of([&](Cell* b, int32_t limit) { return row.mold(&v, b, false, false, false, nullptr, limit, 0); }, &left), c.mold);
    EXPECT_EQ(left, 100 - static_cast<int32_t>(std::strlen(c.mold)));
    EXPECT_EQ(text_of([&](Cell* b, int32_t limit) { return row.mold(&v, b, false, true, false, nullptr, limit, 0); }, &left), c.mold_all);
    EXPECT_EQ(left, 100 - static_cast<int32_t>(std::strlen(c.mold_all)));
  }
}

TEST_F(LogicTest, Compare) {
  Cell t = true_value, f = false_value, n = none_value, u = unset_value, i = integer(1);
  struct Case {
    const char* name;
    Cell *a, *b;
    int32_t op, expected;
  } cases[] = {
      {"false = true", &f, &t, 0, -1},   {"true = true", &t, &t, 0, 0},    {"true <> false", &t, &f, 1, 1},
      {"false < true", &f, &t, 3, -2},   {"true >= false", &t, &f, 6, -2}, {"sort false true", &f, &t, 7, -1},
      {"sort/case true false", &t, &f, 8, 1}, {"same", &t, &t, 9, 0},   {"key", &f, &f, 12, 0},
      {"true = 1", &t, &i, 0, -2},       {"none = none", &n, &n, 0, 0},    {"none < none", &n, &n, 3, -2},
      {"none = false", &n, &f, 0, -2},   {"unset = unset", &u, &u, 2, 0},  {"unset = none", &u, &n, 0, -2},
      {"unset sort", &u, &u, 7, 0},      {"equality code 10", &t, &t, 10, -2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(datatype::row(type_of(*c.a)).compare(c.a, c.b, c.op), c.expected) << c.name;
}

TEST_F(LogicTest, SeriesActionsOnNoneAnswerNone) {
  Cell n = none_value, one = integer(1);
  const ActionRow& row = datatype::row(TYPE_NONE);
  EXPECT_EQ(type_of(*row.clear(&n)), uint32_t(TYPE_NONE));
  EXPECT_EQ(type_of(*row.find(&n, &one, {})), uint32_t(TYPE_NONE));
  EXPECT_EQ(type_of(*row.select(&n, &one, {})), uint32_t(TYPE_NONE));
  EXPECT_EQ(type_of(*row.remove(&n, nullptr, nullptr)), uint32_t(TYPE_NONE));
  EXPECT_EQ(type_of(*row.take(&n, nullptr, false, false)), uint32_t(TYPE_NONE));
  EXPECT_EQ(row.length_q(&n), -1);
}

TEST_F(LogicTest, ComplementAndOperators) {
  Cell v = true_value;
  EXPECT_FALSE(logic::get(logic::complement(&v)));
  EXPECT_TRUE(logic::get(logic::complement(&v)));
  struct Case {
    Cell* (*op)();
    bool a, b, expected;
  } cases[] = {
      {logic::and_, true, true, true},   {logic::and_, true, false, false}, {logic::and_, false, false, false},
      {logic::or_, false, false, false}, {logic::or_, false, true, true},   {logic::or_, true, true, true},
      {logic::xor_, true, true, false},  {logic::xor_, true, false, true},  {logic::xor_, false, false, false},
  };
  for (const Case& c : cases) {
    stack::reset();
    stack::push(logic::make_value(c.a));
    stack::push(logic::make_value(c.b));
    Cell* result = c.op();
    EXPECT_EQ(result, stack::arguments());
    EXPECT_EQ(logic::get(result), c.expected) << c.a << " " << c.b;
  }
}

TEST_F(LogicTest, OperatorsRefuseANonLogicSecondValue) {
  for (Cell* (*op)() : {logic::and_, logic::or_, logic::xor_}) {
    testing::reset_stacks_with_try();
    stack::push(true_value);
    stack::push(integer(1));
    EXPECT_EQ(thrown_by(op), sys::code_error);
    EXPECT_EQ(raised_error(), "script/expect-arg");
  }
}

TEST_F(LogicTest, Random) {
  Cell v = true_value;
  EXPECT_EQ(type_of(*logic::random(&v, true, false, false)), uint32_t(TYPE_UNSET));
  auto draws = [](bool secure) {
    std::string s;
    for (int i = 0; i < 64; ++i) {
      Cell c = false_value;
      s += logic::get(logic::random(&c, false, secure, false)) ? 'T' : 'F';
    }
    return s;
  };
  std::string first = draws(false);
  v = true_value;
  logic::random(&v, true, false, false);
  EXPECT_EQ(draws(false), first);  // the same seed gives the same draws
  for (bool secure : {false, true}) {
    std::string s = draws(secure) + draws(secure);
    EXPECT_NE(s.find('T'), std::string::npos);
    EXPECT_NE(s.find('F'), std::string::npos);
  }
  random::init();
}

TEST_F(LogicTest, RegisteredActionRows) {
  struct Case {
    uint32_t type;
    const char* name;
    std::initializer_list<uint32_t> slots;
  } cases[] = {
      {TYPE_UNSET, "unset!", {action::make, action::to, action::form, action::mold, action::compare}},
      {TYPE_NONE, "none!", {action::make, action::to, action::form, action::mold, action::compare, action::clear,
                            action::find, action::length_q, action::remove, action::select, action::take}},
      {TYPE_LOGIC, "logic!", {action::make, action::random, action::to, action::form, action::mold, action::compare,
                              action::and_, action::complement, action::or_, action::xor_}},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(datatype::name_of(c.type).name, c.name);
    for (uint32_t s = 1; s <= action::slot_count; ++s) {
      bool listed = std::find(c.slots.begin(), c.slots.end(), s) != c.slots.end();
      EXPECT_EQ(datatype::entry(c.type, s) != nullptr, listed) << c.name << " slot " << s;
    }
  }
}

}  // namespace
}  // namespace kiv
