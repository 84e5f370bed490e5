/*
 * Tests the control and comparison natives by running snippets of the language and comparing a
 * short text for each result. A test passes a table of cases to check(), which sends each snippet
 * through outcome(), and that runs it and turns the result cell or the raised error into text.
 * Where a script can't build the value or reach the path, tests make cells by hand and call the
 * native's entry directly on a stack they set up. Words set by a snippet are global and outlive
 * it, so snippets that count start by setting their own words.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/symbol.h"
#include "core/word.h"
#include "datatypes/scalar/float.h"
#include "eval/natives.h"
#include "eval/natives_control.h"
#include "language_support.h"

namespace kiv {
namespace {

using testing::define;
using testing::value_of;
using testing::int_cell;
using testing::make_function;
using testing::load_text;
using testing::run;

// A short description of a result, for tables of cases.
std::string describe(const Cell& v) {
  // The payload's place depends on the type: integers are in data2, logic values and datatype ids
  // in data1. A float goes through std::to_string and so has six decimals, as in "float 1.500000".
  switch (type_of(v)) {
    case TYPE_INTEGER: return std::to_string(static_cast<int32_t>(v.data2));
    case TYPE_FLOAT: return "float " + std::to_string(float_::get(&v));
    case TYPE_NONE: return "none";
    case TYPE_UNSET: return "unset";
    case TYPE_LOGIC: return v.data1 ? "true" : "false";
    case TYPE_WORD: return "word " + std::string(symbol::name(word::symbol(v)));
    case TYPE_DATATYPE: return std::string("datatype ") + datatype::name_of(v.data1).name;
    case TYPE_ERROR: {
      std::string category, id;
      error::ids(v, category, id);
      return "error! " + category + "/" + id;
    }
    // Types without a name of their own show their number, which is how the remove-each cases come
    // to expect "type 5".
    default: return "type " + std::to_string(type_of(v));
  }
}

// The result of the code, or "raised category/id".
std::string outcome(const char* code) {
  // The prefix tells two outcomes apart: "raised math/zero-divide" is an error that left the
  // snippet, while "error! math/zero-divide" is an error value the snippet returned, as try does.
  std::string error;
  Cell v = run(code, &error);
  return error.empty() ? describe(v) : "raised " + error;
}

// One row of a table: a snippet and the exact text that outcome() must give for it.
struct Case {
  const char* code;
  const char* expected;
};

class Control : public ::testing::Test {
 protected:
  void SetUp() override { testing::init_language_environment(); }

  void check(std::initializer_list<Case> cases) {
    // The snippet is printed with a failure, since all rows share this one assertion.
    for (const Case& c : cases) EXPECT_EQ(outcome(c.code), c.expected) << c.code;
  }
};

TEST_F(Control, Conditionals) {
  // Only none and false are falsy, so 0 and unset select the branch in `if`. `either` differs in
  // that it raises on an unset condition. `any` and `all` stop at the value that decides them,
  // which is why x-undefined after false is never evaluated.
  check({
      {"if true [1]", "1"},
      {"if false [1]", "none"},
      {"if none [1]", "none"},
      {"if 0 [1]", "1"},
      {"if () [1]", "1"},
      {"if true []", "unset"},
      {"unless () [1]", "none"},
      {"unless none [1]", "1"},
      {"unless 1 [1]", "none"},
      {"either 1 [1] [2]", "1"},
      {"either false [1] [2]", "2"},
      {"either () [1] [2]", "raised script/no-return"},
      {"any []", "none"},
      {"any [none false 3]", "3"},
      {"any [none ()]", "unset"},
      {"any [false none]", "none"},
      {"all []", "none"},
      {"all [1 2 none]", "none"},
      {"all [1 2]", "2"},
      {"all [() 1]", "1"},
      {"all [1 false x-undefined]", "none"},
  });
}

TEST_F(Control, Switch) {
  // Labels match by type as well as value, so 1 passes over 1.0 and takes 20. Blocks are bodies
  // and not labels, so [a] never matches. Several labels may share the next block. A label that
  // matches with no block after it gives none, and since it did match, the /default block doesn't
  // run either.
  check({
      {"switch 1 [1.0 [10] 1 [20]]", "20"},
      {"switch [a] [[a] [10]]", "none"},
      {"switch/default [a] [[a] [10]] [30]", "30"},
      {"switch 2 [1 2 [10]]", "10"},
      {"switch 1 [1 2 [10]]", "10"},
      {"switch 3 [1 [10] 3]", "none"},
      {"switch/default 3 [1 [10] 3] [30]", "none"},
      {"switch 5 [1 [10]]", "none"},
      {"switch/default 5 [1 [10]] [30]", "30"},
      {"switch 'b [a [1] b [2]]", "2"},
      {"switch 1 [1 []]", "unset"},
  });
}

TEST_F(Control, Case) {
  // Plain `case` stops at the first truthy condition, while /all goes on and answers for the last
  // pair: a falsy last condition gives none even though an earlier one ran its block. The
  // expression after a condition may be any expression, as `true 1 + 2` shows.
  check({
      {"case [false [1] true [2] true [3]]", "2"},
      {"case/all [false [1] true [2] true [3]]", "3"},
      {"case/all [true [1] false [2]]", "none"},
      {"case [true 1 + 2]", "3"},
      {"case []", "none"},
      {"case [false [1]]", "none"},
      // After a falsy condition exactly one value is skipped: 20 is the next condition, 30 its expression.
      {"case [false 10 20 30 [5]]", "30"},
      {"case [true]", "raised script/need-value"},
      {"case [false [1] true]", "raised script/need-value"},
      {"case [() [1]]", "raised script/no-return"},
  });
}

TEST_F(Control, Loops) {
  // Float counts are truncated, and 1e10, too large for an integer, becomes a negative count that
  // runs nothing. `repeat` keeps its count apart from the word: setting i to 10 in the body still
  // gives three rounds, so n * 100 + i is 310. With [a b] over three values the last b is none:
  // the first round gives 12, the second 12 * 100 + 30 + 0 = 1230.
  check({
      {"loop 0 [x-undefined]", "none"},
      {"loop -1 [x-undefined]", "none"},
      {"n: 0 loop 2.9 [n: n + 1] n", "2"},
      {"loop 1e10 [x-undefined]", "none"},
      {"loop 3 [1]", "1"},
      {"loop 3 []", "unset"},
      {"repeat i 0 [x-undefined]", "none"},
      {"i: 7 repeat i 0 [x-undefined] i", "7"},
      {"n: 0 repeat i 3 [n: n + 1 i: 10] n * 100 + i", "310"},
      {"repeat i 3 [] i", "3"},
      {"repeat i 2.5 [i]", "2"},
      {"n: 0 while [n < 5] [n: n + 1] n", "5"},
      {"n: 0 while [n < 5] [n: n + 1]", "unset"},
      {"while [false] [1]", "unset"},
      {"while [()] [1]", "raised script/no-return"},
      {"n: 0 until [n: n + 1 n = 3]", "true"},
      {"n: 0 until [n: n + 1 if n = 4 [n]]", "4"},
      {"until [()]", "raised script/no-return"},
      {"forever [break/return 4]", "4"},
      {"n: 0 forever [n: n + 1 if n = 6 [break]] n", "6"},
      {"foreach x [] [1]", "unset"},
      {"n: 0 foreach x [1 2 3] [n: n * 10 + x] n", "123"},
      {"foreach x [1 2 3] [x * 2]", "6"},
      {"r: 0 foreach [a b] [1 2 3] [r: r * 100 + (a * 10) + either b [b] [0]] r", "1230"},
      {"foreach [] [1 2] [1]", "raised script/invalid-arg"},
      {"foreach [a 1] [1 2] [1]", "raised script/invalid-arg"},
      {"n: 0 s: [1 2 3] forall s [n: n + 1] n", "3"},
      {"s: [] forall s [1]", "unset"},
      {"s: 1 forall s []", "raised script/expect-arg"},
      {"s: [1 2] forall s [s: [3 4]]", "raised script/bad-loop-series"},
      {"remove-each x [1 2] [false]", "type 5"},
      {"remove-each [] [1 2] [true]", "type 5"},
  });
}

TEST_F(Control, ExitsOfLoops) {
  // The condition of `while` is not part of its loop, so break or continue there raises
  // throw/while-cond, even from inside an `if`. In `until`, continue skips the rest of the body,
  // including the final value that would end the loop: rounds 1 and 2 leave early and round 3
  // reaches true, so n is 3.
  check({
      {"while [true] [break]", "unset"},
      {"until [break/return 5]", "5"},
      {"loop 3 [continue]", "unset"},
      {"loop 3 [break/return 7]", "7"},
      {"loop 3 [break]", "unset"},
      {"loop 3 [if true [break/return 7]]", "7"},
      {"while [break] [1]", "raised throw/while-cond"},
      {"while [continue] [1]", "raised throw/while-cond"},
      {"while [if true [break]] [1]", "raised throw/while-cond"},
      {"n: 0 until [n: n + 1 if n < 3 [continue] true] n", "3"},
      {"n: 0 while [n < 10] [n: n + 1 if n = 5 [break]] n", "5"},
      {"break", "raised throw/break"},
      {"continue", "raised throw/continue"},
      {"if true [break]", "raised throw/break"},
  });
}

// Each exit runs once through a path that returns (conditionals at the top level of the body) and once through
// one that throws (a paren, an argument, a set-word, any/all, a function): both give the same result.
TEST_F(Control, NestedLoopsBreakAndContinueAtEachLevel) {
  // The digits of r record which steps ran. In 12012120 the inner loop appends 1 and 2 and breaks
  // at 3, then the outer body multiplies by 10 except when i is 2: 120, then 12012, then 1201212
  // and 12012120. In 624, i = 1 gives 1, i = 2 adds 5 and appends 2 for 62, i = 3 is skipped by
  // the default block, and i = 4 gives 624.
  check({
      {"r: 0 loop 3 [r: r + 1 loop 3 [r: r + 10 break] r: r + 100] r", "333"},
      {"r: 0 loop 3 [r: r + 1 loop 3 [r: r + 10 (break)] r: r + 100] r", "333"},
      {"r: 0 repeat i 3 [repeat j 3 [if j = 2 [continue] r: r * 10 + j]] r", "131313"},
      {"r: 0 repeat i 3 [repeat j 3 [all [j = 2 continue] r: r * 10 + j]] r", "131313"},
      {"r: 0 repeat i 3 [repeat j 3 [r: r * 10 + j] if i = 2 [break]] r", "123123"},
      {"r: 0 repeat i 3 [repeat j 3 [r: r * 10 + j] x: if i = 2 [break]] r", "123123"},
      {"r: 0 repeat i 3 [repeat j 3 [if j = 3 [break] r: r * 10 + j] if i = 2 [continue] r: r * 10] r", "12012120"},
      {"r: 0 repeat i 3 [repeat j 3 [either j = 3 [break] [r: r * 10 + j]] unless i <> 2 [continue] r: r * 10] r",
       "12012120"},
      {"r: 0 repeat i 5 [case [i = 2 [continue] i = 4 [break]] r: r * 10 + i] r", "13"},
      {"r: 0 repeat i 5 [case/all [i = 2 [continue] i = 4 [break]] r: r * 10 + i] r", "13"},
      {"r: 0 repeat i 4 [switch i [2 [continue] 3 [break]] r: r * 10 + i] r", "1"},
      {"r: 0 repeat i 4 [switch/default i [2 [r: r + 5]] [if i = 3 [continue]] r: r * 10 + i] r", "624"},
      // Operators after a call bind to its last argument; an exit alone leaves before its operator.
      {"loop 1 [if true [1] + 1]", "raised script/expect-arg"},
      {"r: 0 loop 3 [r: r + 1 continue + 1 r: 100] r", "3"},
      {"loop 2 [break + 1]", "unset"},
      {"r: 0 loop 5 [r: r + 1 all [r = 3 break]] r", "3"},
      {"r: 0 loop 5 [r: r + 1 if r = 3 [break]] r", "3"},
      {"r: 0 loop 5 [r: r + 1 (if r = 3 [break])] r", "3"},
      {"r: 0 foreach x [1 2 3 4] [if x = 2 [continue] if x = 4 [break] r: r * 10 + x] r", "13"},
      {"loop 2 [loop 2 [if true [if true [break/return 5]]]]", "5"},
      {"r: 0 loop 2 [r: r + 1 loop 2 [if true [if true [break/return 5]]] r: r * 10] r", "110"},
  });
}

TEST_F(Control, ForallLeavesTheWordWhereBreakLeftIt) {
  // For a series value data1 is the index of its head. Breaking in the second round leaves s at
  // index 1, while a loop that runs to the end puts s back at its start, index 0.
  run("s0: s: [1 2 3] n: 0 forall s [n: n + 1 if n = 2 [break]]");
  EXPECT_EQ(value_of("s").data1, 1u);
  run("s0: s: [1 2 3] forall s []");
  EXPECT_EQ(value_of("s").data1, 0u);
  // s0 keeps the starting position, so same? also shows the difference: it compares the position
  // as well as the series.
  EXPECT_EQ(outcome("s0: s: [1 2 3] n: 0 forall s [n: n + 1 if n = 2 [break]] same? s s0"), "false");
  EXPECT_EQ(outcome("s0: s: [1 2 3] forall s [] same? s s0"), "true");
}

TEST_F(Control, ThrowAndCatch) {
  // Plain catch takes a throw with or without a name, while catch/name takes only a throw whose
  // name matches, ignoring case, and lets the rest go on outwards. A block of names is checked in
  // order and only as far as needed: [b 3] works for 'b because the match comes before the 3, but
  // looking for 'a in [b 3 a] meets the 3 and raises.
  check({
      {"catch [throw 1]", "1"},
      {"catch [throw/name 1 'a]", "1"},
      {"catch [1 2]", "2"},
      {"catch/name [throw 1] 'a", "raised throw/throw"},
      {"catch [catch/name [throw 1] 'a]", "1"},
      {"catch/name [throw/name 1 'a] [b a]", "1"},
      {"catch/name [throw/name 1 'a] [b 3 a]", "raised script/invalid-refine-arg"},
      {"catch/name [throw/name 1 'b] [b 3]", "1"},
      {"catch/name [throw/name 1 'A] 'a", "1"},
      {"catch [catch/name [throw/name 5 'y] 'x]", "5"},
      {"catch/name [catch/name [throw/name 5 'y] 'x] 'y", "5"},
      {"catch [loop 3 [throw 9]]", "9"},
      {"throw 1", "raised throw/throw"},
      {"catch [throw ()]", "unset"},
  });
  Cell e{};
  std::string ids;
  // A throw that nothing catches becomes an error, and the thrown value must survive in its arg1
  // field.
  testing::run_block(load_text("throw 1"), &ids, &e);
  ASSERT_EQ(type_of(e), uint32_t(TYPE_ERROR));
  EXPECT_EQ(error::field(e, error::field_arg1)->data2, 1u);
}

TEST_F(Control, TryCatchesErrorsAndEachExitWithAll) {
  // return and exit need a function around them, so these cases are defined as functions first and
  // then called by name.
  define("f-return", make_function("", "try/all [return 1]"));
  define("f-exit", make_function("", "try/all [exit]"));
  define("f-plain", make_function("", "try [return 1] 2"));
  define("f-exit-value", make_function("", "exit 1"));
  define("f-loop", make_function("", "loop 5 [if true [return 42]] 0"));
  // Plain try lets break, throw and return pass to a loop, catch or function that takes them,
  // while /all stops them and answers an error. The counts show it: with try/all [break] the loop
  // runs all 3 rounds, with try [break] it ends in round 1. With no loop around it, break is
  // itself an error, so plain try answers one too. f-plain gives 1 because return passes through
  // try before the 2 is reached.
  check({
      {"try [1 + 1]", "2"},
      {"try [1 / 0]", "error! math/zero-divide"},
      {"try [x-undefined]", "error! script/no-value"},
      {"try [break]", "error! throw/break"},
      {"try [throw 1]", "error! throw/throw"},
      {"try/all [break]", "error! throw/break"},
      {"try/all [continue]", "error! throw/continue"},
      {"try/all [throw 1]", "error! throw/throw"},
      {"f-return", "error! throw/return"},
      {"f-exit", "error! throw/return"},
      {"f-plain", "1"},
      {"f-exit-value", "unset"},
      {"f-loop", "42"},
      {"return 1", "raised throw/return"},
      {"try/all [loop 2 [break/return 3]]", "3"},
      {"try/all [catch [throw 4]]", "4"},
      {"loop 1 [try/all [break]]", "error! throw/break"},
      {"r: 0 loop 3 [r: r + 1 try/all [break]] r", "3"},
      {"r: 0 loop 3 [r: r + 1 try [break]] r", "1"},
      {"catch [try [throw 5]]", "5"},
      {"catch [try/all [throw 5]]", "error! throw/throw"},
  });
}

TEST_F(Control, Comparisons) {
  // The two special floats are made as cells and bound to words so that the snippets below can
  // name them.
  Cell nan{};
  float_::make_at(&nan, std::numeric_limits<double>::quiet_NaN());
  define("nan", nan);
  Cell inf{};
  float_::make_at(&inf, std::numeric_limits<double>::infinity());
  define("inf", inf);
  // same? is stricter than =: the types must agree and so must the sign of zero, and two blocks
  // with equal contents are still different. NaN is neither zero, negative nor positive, and its
  // sign? is 0. Ordering 1 against none raises, while testing them for equality just gives false.
  check({
      {"1 = 1", "true"},
      {"equal? 1 2", "false"},
      {"not-equal? 1 2", "true"},
      {"1 < 2", "true"},
      {"lesser? 2 1", "false"},
      {"greater? 2 1", "true"},
      {"lesser-or-equal? 2 2", "true"},
      {"greater-or-equal? 1 2", "false"},
      {"strict-equal? 1 1", "true"},
      {"1 < none", "raised script/invalid-compare"},
      {"1 = none", "false"},
      {"same? 1 1.0", "false"},
      {"same? 0.0 -0.0", "false"},
      {"same? 1.5 1.5", "true"},
      {"same? none none", "true"},
      {"same? 1 1", "true"},
      {"s: [1] same? s s", "true"},
      {"same? [1] [1]", "false"},
      {"same? 'a 'a", "true"},
      {"not 0", "false"},
      {"not none", "true"},
      {"not false", "true"},
      {"not ()", "false"},
      {"type? 1", "datatype integer!"},
      {"type?/word 1", "word integer!"},
      {"type? ()", "datatype unset!"},
      {"zero? 0", "true"},
      {"zero? 0.0", "true"},
      {"zero? 1", "false"},
      {"zero? nan", "false"},
      {"zero? \"\"", "raised script/expect-arg"},
      {"sign? -0.5", "-1"},
      {"sign? 7", "1"},
      {"sign? 0", "0"},
      {"sign? nan", "0"},
      {"negative? nan", "false"},
      {"positive? nan", "false"},
      {"negative? -3", "true"},
      {"positive? 0.1", "true"},
      {"NaN? nan", "true"},
      {"NaN? inf", "false"},
      {"NaN? 5", "false"},
  });
}

// Payload identity of values that scripts cannot write yet.
TEST_F(Control, SameAndZeroOfOtherDatatypes) {
  struct SameCase {
    Cell a, b;
    bool same;
  };
  // The fields that count depend on the type: data1 is ignored for a pair and an operator and
  // data3 for a native, but a handle compares data3. A tuple's size is in the header from bit 19
  // up, so equal bytes with sizes 3 and 4 are not the same.
  const SameCase same_cases[] = {
      {Cell{TYPE_PAIR, 9, 1, 2}, Cell{TYPE_PAIR, 0, 1, 2}, true},
      {Cell{TYPE_PAIR, 0, 1, 2}, Cell{TYPE_PAIR, 0, 1, 3}, false},
      {Cell{TYPE_CHAR, 0, 65, 0}, Cell{TYPE_CHAR, 0, 65, 0}, true},
      {Cell{TYPE_NATIVE, 3, 7, 1}, Cell{TYPE_NATIVE, 3, 7, 2}, true},
      {Cell{TYPE_OP, 1, 7, 8}, Cell{TYPE_OP, 2, 7, 8}, true},
      {Cell{TYPE_HANDLE, 1, 2, 3}, Cell{TYPE_HANDLE, 1, 2, 4}, false},
      {Cell{TYPE_TUPLE | (3u << 19), 0x030201, 0, 0}, Cell{TYPE_TUPLE | (4u << 19), 0x030201, 0, 0}, false},
      {Cell{TYPE_TUPLE | (3u << 19), 0x030201, 0, 0}, Cell{TYPE_TUPLE | (3u << 19), 0x030201, 0, 0}, true},
  };
  for (const SameCase& c : same_cases) EXPECT_EQ(natives::same_value_q(c.a, c.b), c.same) << type_of(c.a);

  // zero? by its entry, as compiled callers that skip the type check reach it.
  struct ZeroCase {
    Cell v;
    bool zero;
  };
  // Bits that are not part of the number must not count, such as a tuple's size in the header or a
  // money value's currency. The empty string answers false here, while the checked call in the
  // comparison cases raises for it.
  const ZeroCase zero_cases[] = {
      {Cell{TYPE_PAIR, 0, 0, 0}, true},
      {Cell{TYPE_PAIR, 0, 0, 1}, false},
      {Cell{TYPE_TIME, 0, 0, 0}, true},
      {Cell{TYPE_CHAR, 0, 0, 0}, true},
      {Cell{TYPE_TUPLE | (3u << 19), 0, 0, 0}, true},
      {Cell{TYPE_TUPLE | (3u << 19), 0x010000, 0, 0}, false},
      {Cell{TYPE_MONEY | (1u << 14), 0x05, 0, 0}, true},  // currency 5, digits 0
      {Cell{TYPE_POINT3D, 0, 0x80000000, 0}, true},         // -0.0 is zero
      {string::make_from_utf8(""), false},
  };
  for (const ZeroCase& c : zero_cases) {
    stack::init();
    stack::push(c.v);
    // The native finds its argument at the bottom of the fresh stack and writes the logic result
    // over it, so the answer is read from bottom[0]. Passing false skips the argument check.
    natives::entry(natives::zero_q)(false, nullptr);
    EXPECT_EQ(stack::bottom[0].data1, c.zero ? 1u : 0u) << type_of(c.v);
  }
}

// Compiled callers pass check? true: the natives check their own arguments and name them.
TEST_F(Control, CheckedCallsNameTheArgument) {
  // One direct call: the native's name and index, two argument cells, the refinement array and the
  // name of the argument that must be reported. A refinement entry of -1 means it is not used. For
  // catch, 1 is the stack offset of the word that goes with /name, which is why the bad value is
  // the second argument.
  struct CheckCase {
    const char* native;
    int32_t index;
    Cell args[2];
    int32_t refinements[2];
    const char* argument;
  };
  const CheckCase cases[] = {
      {"loop", natives::loop, {int_cell(1), int_cell(2)}, {-1, -1}, "body"},
      {"if", natives::if_, {int_cell(1), int_cell(2)}, {-1, -1}, "then-blk"},
      {"negative?", natives::negative_q, {Cell{TYPE_NONE, 0, 0, 0}, {}}, {-1, -1}, "number"},
      {"catch", natives::catch_, {Cell{TYPE_BLOCK, 0, 0, 0}, int_cell(3)}, {1, -1}, "word"},
  };
  for (const CheckCase& c : cases) {
    stack::init();
    // A block argument is made here: nothing roots the table.
    collector::Rooted keep0(type_of(c.args[0]) == TYPE_BLOCK ? load_text("1") : c.args[0]);
    std::string error;
    // If the native raises nothing, this stays a zeroed cell and the type assertion after the try
    // block fails.
    Cell raised{};
    try {
      // The try frame must be marked before the native's, so that the raised error has a frame to
      // land in. The frame named after the native then holds its arguments, pushed in order from
      // offset 0.
      stack::mark(interp::body_word(), stack::header_try);
      Cell name = testing::word_cell(c.native);
      stack::mark(&name, stack::header_native);
      stack::push(*keep0);
      stack::push(c.args[1]);
      natives::entry(c.index)(true, c.refinements);
    } catch (const sys::SystemThrow&) {
      // The thrown code is cleared before the next row runs. The error is then taken from just
      // below the stack top, where raising left it.
      sys::set_thrown_code(0);
      raised = stack::top[-1];
    }
    ASSERT_EQ(type_of(raised), uint32_t(TYPE_ERROR)) << c.native;
    std::string category, id;
    error::ids(raised, category, id);
    EXPECT_EQ(id, "expect-arg") << c.native;
    // The error carries the name of the rejected argument in arg3, so this checks which argument
    // was refused and not just that one was.
    EXPECT_EQ(symbol::name(word::symbol(*error::field(raised, error::field_arg3))), c.argument) << c.native;
  }
}

TEST_F(Control, FloatCountsTruncateTowardZero) {
  // NaN and values outside the 32-bit range all become INT32_MIN, which the loops treat as a
  // negative count. 2147483647.5 is above the largest integer but truncates to it, so it must be
  // kept and not taken for overflow.
  const std::pair<double, int32_t> cases[] = {{2.9, 2}, {-2.9, -2}, {1e10, INT32_MIN}, {-1e10, INT32_MIN},
                                              {std::nan(""), INT32_MIN}, {2147483647.5, 2147483647}};
  for (const auto& [value, expected] : cases) {
    Cell c{};
    float_::make_at(&c, value);
    natives::float_to_integer_cell(&c);
    EXPECT_EQ(static_cast<int32_t>(c.data2), expected) << value;
  }
}

TEST_F(Control, LoopsLeaveTheStacksAsTheyFoundThem) {
  // Up to r = 50 each round breaks out of an inner loop and then continues from inside try. From
  // 51 on it continues from inside `if`. A frame or cell left behind by one of these exits would
  // add up over the 100 rounds.
  run("r: 0 loop 100 [r: r + 1 if r > 50 [continue] loop 2 [if true [break]] try [continue]]");
  EXPECT_EQ(describe(value_of("r")), "100");
  run("r: 0 repeat i 200 [catch [throw i] r: r + 1]");
  EXPECT_EQ(describe(value_of("r")), "200");
  // Both stacks must be empty after the second run, whose 200 rounds each throw and catch once.
  EXPECT_EQ(stack::top, stack::bottom);
  EXPECT_TRUE(stack::empty_frames());
}

}  // namespace
}  // namespace kiv
