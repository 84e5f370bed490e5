// function! and routine!: spec validation, making functions, frames and refinements, locals, reflection,
// routines and their conversions, and recursion bounded by the stacks.
#include <gtest/gtest.h>

#include <pthread.h>

#include <string>

#include "eval/function.h"
#include "eval/routine.h"
#include "language_support.h"

namespace kiv {
namespace {

using testing::error_of;
using testing::run;
using testing::show;
using testing::show_run;

class FunctionTest : public ::testing::Test {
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

TEST_F(FunctionTest, SpecValidation) {
  expect_cases({
      {"func [a [integer!] \"doc\"] [a] 1", "1"},
      {"func [a \"doc\" [integer!]] [a]", "script/bad-func-def"},
      {"func [a a] []", "script/dup-vars"},
      {"func [a /a] []", "script/dup-vars"},
      {"func [a /local a] []", "script/dup-vars"},
      {"func [A /r /R] []", "script/dup-vars"},
      {"func [[trace] a] [a] 1", "1"},
      {"func [[trace no-trace other] a] [a] 1", "1"},
      {"func [[\"x\"] a] [a]", "script/bad-func-def"},
      {"func [return: [integer!] a] [a]", "script/bad-func-def"},
      {"func [a return: [integer!] /local b] [a] 1", "1"},
      {"func [a return: [integer!] \"doc\"] [a] 1", "1"},
      {"func [a return: [integer!] return: [integer!]] [a]", "script/bad-func-def"},
      {"func [a return: integer!] [a]", "script/bad-func-def"},
      {"func [a result: [integer!]] [a]", "script/bad-func-def"},
      {"func [a /local b return: [integer!]] [a]", "script/bad-func-def"},
      {"func [a /local 'b] [a]", "script/bad-func-def"},
      {"func [a /local b /r] [a]", "script/bad-func-def"},
      {"func [a return: [integer!] /r] [a]", "script/bad-func-def"},
      {"func [/r [integer!]] []", "script/bad-func-def"},
      {"func [/r 1] []", "script/bad-func-def"},
      {"func [a [integer!] [string!]] []", "script/bad-func-def"},
      {"func [a 1] []", "script/bad-func-def"},
      {"func [a ['word]] [a]", "script/invalid-type-spec"},
      {"func [a [no-such-type-word]] [a]", "script/invalid-type-spec"},
      {"func [a [integer! any-block!] 'b :c /r d \"doc\" /local e] [a] 1", "1"},
      {"f: make function! [[a] [a + 1]] f 1", "2"},
      {"make function! [[a]]", "script/bad-func-def"},
      {"make function! [[a] 1]", "script/bad-func-def"},
      {"make function! [[a a] []]", "script/dup-vars"},
  });
}

TEST_F(FunctionTest, AttributesSetHeaderFlags) {
  Cell f = run("func [[trace] a] [a]");
  EXPECT_TRUE(f.header & function::flag_trace);
  EXPECT_FALSE(f.header & function::flag_no_trace);
  f = run("func [[no-trace]] []");
  EXPECT_TRUE(f.header & function::flag_no_trace);
}

TEST_F(FunctionTest, ArgumentsAndRefinementsFillTheFrameInSpecOrder) {
  run("g: func [a /r b /s c d] [reduce [a r b s c d]]");
  expect_cases({
      {"g 1", "[1 false none false none none]"},
      {"g/r 1 2", "[1 true 2 false none none]"},
      {"g/s/r 1 3 4 2", "[1 true 2 true 3 4]"},
      {"g/r/r 1 2 3", "script/dup-refine"},
      {"g/x 1", "script/no-refine"},
      // A get-word names the refinement and its value says whether it is active.
      {"r: false g/:r 1 2", "[1 false none false none none]"},
      {"r: true g/:r 1 2", "[1 true 2 false none none]"},
      {"g", "script/no-arg"},
      {"h: func [a [integer!]] [a] h \"x\"", "script/expect-arg"},
      {"q: func ['a :b] [reduce [a b]] q x (1 + 1)", "[x (1 + 1)]"},
      {"q: func ['a] [a] q (1 + 1)", "2"},
  });
}

TEST_F(FunctionTest, LocalsStayLocalAcrossRecursion) {
  run("count: func [n /local x] [x: n do choose gt? n 0 [count n - 1] [0] x]");
  EXPECT_EQ(show_run("count 5"), "5");
  run("sum: func [n] [do choose gt? n 0 [n + sum n - 1] [0]]");
  EXPECT_EQ(show_run("sum 100"), "5050");
  // Arguments of the callers are intact after deeper calls return.
  run("pairs: func [n] [do choose gt? n 0 [reduce [n pairs n - 1]] [[]]]");
  EXPECT_EQ(show_run("pairs 3"), "[3 [2 [1 []]]]");
}

TEST_F(FunctionTest, BodyAndSpecAreCopiedAndTheBodyBoundToTheFunction) {
  run("body: [a + 1] f: func [a] body");
  // Changing the given blocks later changes nothing in the function.
  memory::buffer_of(node_from(testing::value_of("body").data2))->head_cell()[2] = Cell{TYPE_INTEGER, 0, 100, 0};
  EXPECT_EQ(show_run("f 1"), "2");
  run("spec: [a] f2: func spec [a]");
  memory::buffer_of(node_from(testing::value_of("spec").data2))->head_cell()[0] = *word::load("b");
  EXPECT_EQ(show_run("f2 7"), "7");
  EXPECT_EQ(show_run("reflect :f2 'spec"), "[a]");
  // Words of the body that the spec does not name stay global.
  EXPECT_EQ(show_run("outer: 10 f3: func [a] [a + outer] f3 1"), "11");
  // A spec or body given at an index is used from there; past the tail it is empty.
  Cell s = testing::load_text("[x a] [zz a * 2]");
  Cell spec = memory::buffer_of(node_from(s.data2))->head_cell()[0];
  Cell body = memory::buffer_of(node_from(s.data2))->head_cell()[1];
  spec.data1 = 1;
  body.data1 = 1;
  testing::define("s", spec);
  testing::define("b", body);
  EXPECT_EQ(show_run("f4: func s b f4 3"), "6");
  EXPECT_EQ(show_run("reflect :f4 'spec"), "[a]");
  body.data1 = 9;
  testing::define("b", body);
  EXPECT_EQ(show_run("f5: func [] b f5"), "unset");
  // Every series of the body is copied: the given block's string stays as it was.
  EXPECT_EQ(show_run("src: [append \"\" \"x\"] f6: func [] src f6 reduce [f6 pick src 2]"), "[\"xx\" \"\"]");
  EXPECT_EQ(show_run("cycle: [x] append/only cycle cycle func [] cycle"), "internal/no-cycle");
}

TEST_F(FunctionTest, FunctionCollectsLocals) {
  expect_cases({
      {"reflect function [x] [y: x foreach [i j] [1 2] [k: i]] 'spec", "[x /local y i j k]"},
      {"reflect function [x /local z] [y: x] 'spec", "[x /local z y]"},
      {"reflect function [x] [repeat i 3 [] foreach w [] [] remove-each [a b] [] []] 'spec", "[x /local i w a b]"},
      {"reflect function [x] [(p: 1) [q: [r: 2]] x: 3] 'spec", "[x /local p q r]"},
      {"reflect function [x] [local: 1] 'spec", "[x /local]"},
      {"reflect function [x /extern y] [y: x] 'spec", "[x]"},
      {"reflect function [x /extern y /local z] [y: z: x] 'spec", "[x /local z]"},
      {"reflect function [x /extern y 1] [y: x]", "script/bad-func-extern"},
      {"reflect function [x] [x: 1] 'spec", "[x]"},
  });
  // Collected locals do not touch the global words; external ones do.
  EXPECT_EQ(show_run("y: 100 f: function [n] [y: n + 1 y] reduce [f 1 y]"), "[2 100]");
  EXPECT_EQ(show_run("y: 100 f: function [n /extern y] [y: n + 1] f 1 y"), "2");
}

TEST_F(FunctionTest, FunctionsCloseOverNothing) {
  // A function's body binds only the function's own words: a loop word used in it is read where the
  // function runs, not kept from where it was made.
  EXPECT_EQ(show_run("i: 1 f: func [] [i] i: 2 f"), "2");
  // `function` makes the words of foreach its own, so they never reach the global word.
  EXPECT_EQ(show_run("w: 'global f: function [] [[foreach w [] []] w] reduce [f w]"), "[none global]");
}

TEST_F(FunctionTest, DoesAndHas) {
  expect_cases({
      {"reflect does [1] 'spec", "[]"},
      {"f: does [1 + 1] f", "2"},
      {"reflect has [a b] [a] 'spec", "[/local a b]"},
      {"f: has [a] [a] f", "none"},
      {"a: 5 f: has [a] [a: 1] f a", "5"},
      {"has [a a] []", "script/dup-vars"},
      {"has [1] []", "script/bad-func-def"},
  });
}

TEST_F(FunctionTest, Reflection) {
  run("f: func [a /r b /local c] [a + 1]");
  expect_cases({
      {"reflect :f 'spec", "[a /r b /local c]"},
      {"reflect :f 'body", "[a + 1]"},
      {"reflect :f 'words", "[a r b local c]"},
      {"reflect :f 'other", "internal/not-done"},
  });
  // The words of words-of are bound to the function's context.
  Cell words = run("reflect :f 'words");
  Cell f = testing::value_of("f");
  memory::Buffer* b = memory::buffer_of(node_from(words.data2));
  ASSERT_EQ(b->used() / sizeof(Cell), 5u);
  for (uint32_t i = 0; i < 5; ++i) {
    EXPECT_EQ(b->head_cell()[i].data1, f.data1);
    EXPECT_EQ(b->head_cell()[i].data3, i);
  }
  // spec-of shares the function's spec.
  EXPECT_EQ(run("reflect :f 'spec").data2, f.data2);
  // The context's second cell holds the function.
  EXPECT_EQ(context::owner_cell(node_from(f.data1))->data3, f.data3);
  EXPECT_EQ(show_run("form :f"), "\"?function?\"");
}

TEST_F(FunctionTest, CompareByIdentity) {
  run("f: func [] [] g: :f h: func [] []");
  Cell f = testing::value_of("f"), g = testing::value_of("g"), h = testing::value_of("h");
  for (int32_t op : {0, 1, 2, 7, 8, 9, 12}) {
    EXPECT_EQ(function::compare(&f, &g, op), 0) << op;
    EXPECT_NE(function::compare(&f, &h, op), 0) << op;
  }
  EXPECT_EQ(function::compare(&f, &g, 3), -2);
  Cell i = Cell{TYPE_INTEGER, 0, 1, 0};
  EXPECT_EQ(function::compare(&f, &i, 0), -2);
}

TEST_F(FunctionTest, RoutinesConvertTheirArguments) {
  struct Seen {
    int32_t a = 0, b = 0;
    double c = 0;
    Cell* d = nullptr;
  };
  static Seen seen;
  auto code = [](const routine::Value* p, uint32_t n) {
    EXPECT_EQ(n, 4u);
    seen = Seen{p[0].integer, p[1].integer, p[2].number, p[3].cell};
    routine::Value r{};
    r.number = p[2].number * 2;
    return r;
  };
  testing::define_routine("conv", "a [integer!] b [logic!] c [float!] d [string!] /local x", code, routine::return_float,
                          false);
  EXPECT_EQ(show_run("conv 7 false 1.5 \"s\""), "3");
  EXPECT_EQ(seen.a, 7);
  EXPECT_EQ(seen.b, 0);
  EXPECT_EQ(seen.c, 1.5);
  ASSERT_NE(seen.d, nullptr);
  EXPECT_EQ(type_of(*seen.d), static_cast<uint32_t>(TYPE_STRING));
  EXPECT_EQ(show_run("conv 1 true 0.25 \"s\""), "0.5");
  EXPECT_EQ(seen.b, 1);
  expect_cases({
      {"gt? 2 1", "true"},
      {"gt? 1 2", "false"},
      {"conv 1 true 1.0 2", "script/expect-arg"},
      {"choose true 1 2", "1"},
      {"choose none 1 2", "2"},
  });
  Cell r = testing::value_of("gt?");
  EXPECT_EQ(routine::arity(r), 2u);
  EXPECT_EQ(show_run("form :gt?"), "\"?routine?\"");
  EXPECT_EQ(show_run("reflect :gt? 'spec"), "[a [integer!] b [integer!]]");
  EXPECT_EQ(show_run("make routine! [[a] []]"), "script/expect-arg");
}

TEST_F(FunctionTest, RoutineChecksTypesItself) {
  // A routine called from C++ code checks its arguments against its spec, last argument first.
  testing::define_routine("typed", "s [string!] n [integer!]", testing::routine_greater, routine::return_logic, false);
  Cell typed = testing::value_of("typed");
  struct ArgumentCase {
    Cell a, b;
    const char* error;
  };
  collector::Rooted text(string::make_from_utf8("x"));
  const ArgumentCase cases[] = {
      {*text, Cell{TYPE_INTEGER, 0, 1, 0}, ""},
      {Cell{TYPE_INTEGER, 0, 1, 0}, Cell{TYPE_INTEGER, 0, 1, 0}, "script/expect-arg"},
      {*text, *text, "script/expect-arg"},
  };
  for (const ArgumentCase& c : cases) {
    stack::init();
    std::string error;
    try {
      stack::mark(interp::body_word(), stack::header_try);
      stack::mark(interp::anon_word(), stack::header_native);
      stack::push(c.a);
      stack::push(c.b);
      interp::call_routine(typed);
    } catch (const sys::SystemThrow&) {
      sys::set_thrown_code(0);
      error = testing::error_text(stack::top[-1]);
    }
    EXPECT_EQ(error, c.error);
  }
}

TEST_F(FunctionTest, RoutineWithoutCodeIsNotDone) {
  collector::Rooted spec(testing::load_text("a"));
  routine::create(*spec, Cell{TYPE_NONE, 0, 0, 0}, 0, routine::return_code, false);
  testing::define("codeless", stack::top[-1]);
  EXPECT_EQ(show_run("codeless 1"), "internal/not-done");
}

// Runs `body` on a thread with the evaluator's stack size, as the program does.
void on_big_stack(void (*body)()) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, size_t(512) << 20);
  pthread_t thread;
  auto run_body = [](void* f) -> void* {
    reinterpret_cast<void (*)()>(f)();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run_body, reinterpret_cast<void*>(body)), 0);
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
}

TEST_F(FunctionTest, DeepRecursionRaisesStackOverflowAndEvaluationGoesOn) {
  on_big_stack([] {
    run("down: func [n] [do choose gt? n 0 [down n - 1] [0]]");
    EXPECT_EQ(show_run("down 100"), "0");
    EXPECT_EQ(show_run("down 100000"), "internal/stack-overflow");
    EXPECT_EQ(show_run("spin: func [] [spin] spin"), "internal/stack-overflow");
    EXPECT_EQ(show_run("deep: func [n] [1 + deep n] deep 1"), "internal/stack-overflow");
    EXPECT_EQ(show_run("down 100"), "0");
  });
}

TEST_F(FunctionTest, MachineStackPerCallFitsTheFrameLimit) {
  // The call-frame stack ends recursion long before the evaluator's machine stack does: measure the machine
  // stack one interpreted call takes and check the deepest recursion the frames allow against it.
  on_big_stack([] {
    run("probe: func [n] [do choose gt? n 0 [probe n - 1] [machine-stack]]");
    int32_t shallow = static_cast<int32_t>(run("probe 10").data2);
    int32_t deep = static_cast<int32_t>(run("probe 1010").data2);
    int64_t per_call_kib = (static_cast<int64_t>(shallow) - deep) / 1000 + 1;
    int64_t deepest_kib = per_call_kib * stack::frame_records;
    std::printf("machine stack per interpreted call: about %lld KiB\n", static_cast<long long>(per_call_kib));
    EXPECT_LT(deepest_kib, 256 * 1024);
  });
}

}  // namespace
}  // namespace kiv
