// The evaluation natives: do in each form, reduce and compose with their refinements, apply in each mode, and
// do/trace.
#include <gtest/gtest.h>

#include <string>

#include "core/cell_access.h"
#include "eval/natives_eval.h"
#include "language_support.h"

namespace kiv {
namespace {

using testing::run;
using testing::show;
using testing::show_run;

class EvalNativesTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::init_language_environment(); }
};

struct Case {
  const char* code;
  const char* expected;  // shown result, or "category/id"
};

void expect_cases(std::initializer_list<Case> cases) {
  for (const Case& c : cases) EXPECT_EQ(show_run(c.code), c.expected) << c.code;
}

TEST_F(EvalNativesTest, DoEvaluatesEachKindOfValue) {
  collector::Rooted paren(*series::buffer(testing::load_text("(1 + 1 5)"))->head_cell());
  testing::define("a-paren", *paren);
  expect_cases({
      {"do []", "unset"},
      {"do [1 + 2]", "3"},
      {"do [1 2 3]", "3"},
      {"do \"1 + 2\"", "3"},
      {"do \"x: 10 x * 2\"", "20"},
      {"do \"\"", "unset"},
      {"do \"1 +\"", "script/no-arg"},
      {"do \"[\"", "syntax/missing"},
      {"do 5", "5"},
      {"do 'undefined-word-for-do", "script/no-value"},
      {"v: 7 do 'v", "7"},
      {"do :add", "action"},
      {"do :a-paren", "5"},
      {"b: [1 2 3] do 'b/2", "2"},
      {"do %no-such-file.kiv", "access/cannot-open"},
      {"do/args [1] 2", "1"},
  });
}

TEST_F(EvalNativesTest, DoNextStepsThroughABlock) {
  expect_cases({
      {"do/next [1 + 2 3] 'pos", "3"},
      {"do/next [1 + 2 3] 'pos pos", "[3]"},
      {"do/next [1 + 2 3] 'pos do/next pos 'pos", "3"},
      {"do/next [1 + 2 3] 'pos do/next pos 'pos index? pos", "5"},
      {"do/next [] 'pos", "unset"},
      {"do/next [] 'pos index? pos", "1"},
      {"do/next \"1 + 2 3\" 'pos pos", "[3]"},
      {"do/next [x: 1 + 1 x * 10] 'pos do pos", "20"},
      {"do/next [1] 'pos-not-set-anywhere-before index? pos-not-set-anywhere-before", "2"},
  });
}

TEST_F(EvalNativesTest, DoRaisesAnErrorValue) {
  collector::Rooted error(error::create(err::math_zero_divide, nullptr, 0));
  testing::define("an-error", *error);
  EXPECT_EQ(show_run("do :an-error"), "math/zero-divide");
  // Errors of the evaluated code pass through.
  EXPECT_EQ(show_run("do [undefined-word-in-do]"), "script/no-value");
}

TEST_F(EvalNativesTest, Reduce) {
  collector::Rooted paren(*series::buffer(testing::load_text("(1 2)"))->head_cell());
  testing::define("a-paren", *paren);
  expect_cases({
      {"reduce [1 + 2 \"a\"]", "[3 \"a\"]"},
      {"reduce []", "[]"},
      {"reduce [[1 + 2] (3 + 4)]", "[[1 + 2] 7]"},
      {"x: 5 reduce [x 'x :x]", "[5 x 5]"},
      {"reduce :print", "native"},
      {"reduce :add", "action"},
      {"f: func [] [1] reduce :f", "function"},
      {"reduce :a-paren", "2"},
      {"reduce 5", "5"},
      {"reduce [1 +]", "script/no-arg"},
      // /into: appended when out is at its tail (the result stands where out stood), else inserted in order
      // at its position (the result stands after them)
      {"out: [0] r: reduce/into [1 + 1 3] tail out reduce [r head r]", "[[2 3] [0 2 3]]"},
      {"out: [0 9] r: reduce/into [1 2] next out reduce [r out]", "[[9] [0 1 2 9]]"},
      {"out: [0] r: reduce/into [1 2] out reduce [r out]", "[[0] [1 2 0]]"},
      {"out: [0] reduce/into 7 tail out out", "[0 7]"},
      {"out: [0] reduce/into 7 out out", "[7 0]"},
      {"out: [] reduce/into [] out", "[]"},
      {"reduce/into [1] 5", "script/expect-arg"},
  });
  // Results lose their new-line marks.
  Cell r = run("reduce [\n 1\n 2]");
  memory::Buffer* b = memory::buffer_of(node_from(r.data2));
  ASSERT_EQ(b->used() / sizeof(Cell), 2u);
  EXPECT_FALSE(has_new_line(b->head_cell()[0]));
  EXPECT_FALSE(has_new_line(b->head_cell()[1]));
}

TEST_F(EvalNativesTest, Compose) {
  expect_cases({
      {"compose [() (none) ([]) ([a b]) [(1)]]", "[none a b [(1)]]"},
      {"compose/only [() (none) ([]) ([a b]) [(1)]]", "[none [] [a b] [(1)]]"},
      {"compose/deep [() (none) ([]) ([a b]) [(1)]]", "[none a b [1]]"},
      {"compose/deep/only [[([x])] [[(1 + 1)]]]", "[[[x]] [[2]]]"},
      {"compose [(do []) 1]", "[1]"},
      {"compose [a (1 + 2) b]", "[a 3 b]"},
      {"compose [(pick [(x)] 1)]", "[(x)]"},
      {"compose []", "[]"},
      {"compose 1", "script/expect-arg"},
      {"out: [0] r: compose/into [(1 + 1) x] tail out reduce [r head r]", "[[2 x] [0 2 x]]"},
      {"out: [0 9] r: compose/into [(1 + 1) x] next out reduce [r out]", "[[9] [0 2 x 9]]"},
      {"out: [0] compose/into/deep [[(1)] ([2 3])] tail out out", "[0 [1] 2 3]"},
  });
  // The source is not changed, and nested blocks are new only with /deep.
  EXPECT_EQ(show_run("src: [[(1)] (2)] compose/deep src src"), "[[(1)] (2)]");
  // Without /deep the nested blocks are the source's own.
  EXPECT_EQ(show_run("src: [[a]] c: compose src append pick src 1 'b c"), "[[a b]]");
  EXPECT_EQ(show_run("src: [[a]] c: compose/deep src append pick src 1 'b c"), "[[a]]");
  // A value that is not a block is refused even when the caller does not check types.
  collector::Rooted one(Cell{TYPE_INTEGER, 0, 1, 0});
  std::string error;
  try {
    stack::init();
    stack::mark(interp::body_word(), stack::header_try);
    natives::compose_block(one.get(), false, false, nullptr, true);
  } catch (const sys::SystemThrow&) {
    sys::set_thrown_code(0);
    error = testing::error_text(stack::top[-1]);
  }
  EXPECT_EQ(error, "script/expect-val");
}

TEST_F(EvalNativesTest, ComposeOfASelfContainingBlockIsAnError) {
  EXPECT_EQ(show_run("b: [x] append/only b b compose/deep b"), "internal/no-cycle");
  EXPECT_EQ(show_run("b: [x] append/only b b length? compose b"), "2");
  EXPECT_EQ(show_run("compose/deep [[[1]]]"), "[[[1]]]");
}

TEST_F(EvalNativesTest, IntoTheirOwnSource) {
  // Evaluating a block into itself ends, reading what the block held at the start.
  expect_cases({
      {"b: [(1 + 1) x] compose/into b tail b b", "[(1 + 1) x 2 x]"},
      {"b: [(b)] compose/into b tail b b", "[(b) (b)]"},
      {"b: [1 + 1] reduce/into b tail b b", "[1 + 1 2]"},
      {"b: [1 2] reduce/into b b b", "[1 2 1 2]"},
  });
}

TEST_F(EvalNativesTest, ApplyInEachMode) {
  run("g: func [a /r b /s c] [reduce [a r b s c]]");
  expect_cases({
      {"apply :add [1 2]", "3"},
      {"apply 'add [1 2]", "3"},
      {"apply :+ [1 2]", "3"},
      {"apply :append [[] 1]", "[1]"},
      {"apply :append [[] [1 2] /only true]", "[[1 2]]"},
      {"apply :append [[] [1 2] /only false]", "[1 2]"},
      {"apply 'append/only [[] [1 2]]", "[[1 2]]"},
      {"apply/all :append [[] [1 2] false none false false none]", "[1 2]"},
      {"apply/all :append [[] [1 2] false none true false none]", "[[1 2]]"},
      {"apply/all :append [[] [1 2] false none true true 2]", "[[1 2] [1 2]]"},
      // functions: ordinary mode with refinements named in the block
      {"apply :g [1]", "[1 false none false none]"},
      {"apply :g [1 /r true 2]", "[1 true 2 false none]"},
      {"apply :g [1 /s 1 + 1 3 /r false 2]", "[1 false none true 3]"},
      {"apply :g [1 /r]", "script/no-arg"},
      {"apply :g [1 /r true 2 /r true 3]", "script/dup-refine"},
      {"apply :g [1 /x true]", "script/no-refine"},
      {"apply :g [1 2]", "script/bad-refine"},
      {"apply :g []", "[none false none false none]"},
      // /all: every argument and refinement in spec order
      {"apply/all :g [1 true 2 false 3]", "[1 true 2 false none]"},
      {"apply/all :g [1 false 2 true 3]", "[1 false none true 3]"},
      {"apply/all :g [1 true 2]", "[1 true 2 false none]"},
      {"apply/all :g [1 1 2]", "script/expect-arg"},
      // a path names the refinements
      {"apply 'g/s [1 5]", "[1 false none true 5]"},
      // /safer: an inactive refinement's argument is skipped without evaluation
      {"apply/safer :g [1 /r false (undefined-word-in-apply) /s true 4]", "[1 false none true 4]"},
      {"apply :g [1 /r false (undefined-word-in-apply)]", "script/no-value"},
      {"apply :add [1 + 1 2]", "4"},
      {"apply/safer :add [(1 + 1) 2]", "4"},
      {"apply/safer :add [1 + 1 2]", "script/no-op-arg"},
      // not a function
      {"foo: 1 apply 'foo [1]", "script/invalid-arg"},
      {"apply 'undefined-word-in-apply [1]", "script/invalid-arg"},
  });
}

TEST_F(EvalNativesTest, FunctionsMoldAndForm) {
  expect_cases({
      {"mold func [a] [a + 1]", "\"func [a][a + 1]\""},
      {"mold does []", "\"func [][]\""},
      {"form func [a] [a + 1]", "\"?function?\""},
      {"mold :gt?", "\"routine [a [integer!] b [integer!]] none\""},
  });
}

TEST_F(EvalNativesTest, TraceReportsEventsToTheTracer) {
  testing::recorded().clear();
  run("tracer: func [event code offset value ref frame] [[fetch push] record-event event :value]");
  EXPECT_EQ(show_run("do/trace [1 + 2] :tracer"), "3");
  // 1, then the operator and its right operand; the operator's result is reported by `return`.
  std::vector<std::string> expected = {"fetch", "push 1", "fetch", "fetch", "push 2"};
  EXPECT_EQ(testing::recorded(), expected);
  EXPECT_FALSE(interp::trace_state().requested);
  EXPECT_FALSE(interp::trace_state().tracing);
  // A tracer without an event block gets every event, init and end among them.
  testing::recorded().clear();
  run("all-events: func [event code offset value ref frame] [record-event event none]");
  EXPECT_EQ(show_run("do/trace [a: 1] :all-events"), "1");
  ASSERT_FALSE(testing::recorded().empty());
  EXPECT_EQ(testing::recorded().front(), "init");
  EXPECT_EQ(testing::recorded().back(), "end");
  // A trace inside a running trace does not replace the running tracer.
  testing::recorded().clear();
  run("other: func [event code offset value ref frame] [[push] record-event 'other none]");
  EXPECT_EQ(show_run("do/trace [do/trace [5] :other] :tracer"), "5");
  for (const std::string& e : testing::recorded()) EXPECT_NE(e, "other");
  // An error in the traced code still removes the tracer.
  EXPECT_EQ(show_run("do/trace [undefined-word-in-trace] :tracer"), "script/no-value");
  EXPECT_FALSE(interp::trace_state().requested);
}

// give-back value: returns the value from the function that runs it.
routine::Value routine_give_back(const routine::Value*, uint32_t) { stack::throw_return(true); }

TEST_F(EvalNativesTest, ReturnInsideATracedBlockReachesTheFunction) {
  testing::define_routine("give-back", "value", routine_give_back, routine::return_code, false);
  run("tracer: func [event code offset value ref frame] [[expr]]");
  run("r: func [] [do [give-back 6 8] 9]");
  EXPECT_EQ(show_run("r"), "6");
  run("r: func [] [do/trace [give-back 7 8] :tracer 9]");
  EXPECT_EQ(show_run("r"), "7");
  EXPECT_FALSE(interp::trace_state().requested);
}

}  // namespace
}  // namespace kiv
