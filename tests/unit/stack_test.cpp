#include <gtest/gtest.h>

#include "core/cell_access.h"
#include "core/context.h"
#include "core/cycles.h"
#include "core/memory.h"
#include "core/stack.h"
#include "core_support.h"
#include "runtime/throw.h"

namespace kiv {
namespace {

using testing::raised_error;
using testing::thrown_by;

const Cell word{TYPE_WORD, 0, 0, 0};

Cell integer(int32_t v) { return Cell{TYPE_INTEGER, 0, static_cast<uint32_t>(v), 0}; }

uint32_t top_index() { return stack::position(stack::top); }
uint32_t arguments_index() { return stack::position(stack::arguments()); }
uint32_t frame_count() { return static_cast<uint32_t>(stack::frame_top - stack::frame_bottom); }

class StackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::init_runtime_once();
    stack::init();
    cycles::reset();
    // A function context whose values live on the data stack: its values reference is a stack position.
    context_.set(series::make_value(TYPE_BLOCK, memory::alloc_cells(2)));
    Cell* c = memory::buffer_of(node_from(context_->data2))->head_cell();
    c[0] = Cell{uint32_t(TYPE_CONTEXT) | context::flag_on_stack, 0, saved_reference, 0};
    c[1] = Cell{TYPE_NONE, 0, 0, 0};
    memory::buffer_of(node_from(context_->data2))->tail = 32;
  }
  void TearDown() override { stack::init(); }

  Node context() { return node_from(context_->data2); }
  uint32_t values_reference() { return context::values_reference(context()); }

  static constexpr uint32_t saved_reference = 777;
  collector::Rooted context_;
};

// An outer frame with two values, then the frame under test (base 2) with three values of its own.
void outer_and_inner(uint32_t inner_header, Node function_context) {
  stack::mark_native(&word);
  stack::push(integer(10));
  stack::push(integer(11));
  if (function_context != no_node) {
    stack::mark_func(&word, function_context);
    stack::top_frame()->header = (stack::top_frame()->header & ~stack::kind_mask) | inner_header;
  } else {
    stack::mark(&word, inner_header);
  }
  stack::push(integer(20));
  stack::push(integer(21));
  stack::push(integer(22));
}

TEST_F(StackTest, EachUnwindLeavesItsOwnTopAndBase) {
  struct Case {
    const char* name;
    void (*unwind)();
    uint32_t top;            // index after the unwind; the callee base is 2
    bool restores_function;  // for a kind-1 frame
    bool restores_any_kind;  // for a frame of another kind with a function context
    bool copies;             // the callee's result lands in the caller's result slot
  } cases[] = {
      {"unwind", stack::unwind, 2, true, false, false},
      {"unwind-pop", stack::unwind_pop, 4, true, false, false},
      {"unwind-last", stack::unwind_last, 3, false, false, false},
      {"unwind-func", stack::unwind_func, 3, true, true, false},
      {"unwind-func-reset", stack::unwind_func_reset, 0, true, true, false},
      {"unwind-reset", stack::unwind_reset, 0, false, false, false},
      {"unwind-func-copy", stack::unwind_func_copy, 3, true, true, true},
      {"unwind-last-copy", stack::unwind_last_copy, 3, false, false, true},
  };
  for (const Case& c : cases) {
    for (uint32_t kind : {stack::header_func, stack::header_native}) {
      stack::init();
      outer_and_inner(kind, context());
      context::set_values_reference(context(), 5);
      c.unwind();
      EXPECT_EQ(frame_count(), 1u) << c.name;
      EXPECT_EQ(top_index(), c.top) << c.name;
      EXPECT_EQ(arguments_index(), 0u) << c.name;
      bool restores = kind == stack::header_func ? c.restores_function : c.restores_any_kind;
      EXPECT_EQ(values_reference(), restores ? saved_reference : 5u) << c.name << " kind " << (kind >> 24);
      EXPECT_EQ(stack::bottom[0].data2, c.copies ? 20u : 10u) << c.name;
      context::set_values_reference(context(), saved_reference);
    }
  }
}

TEST_F(StackTest, UnwindOfTheBottomFrameEmptiesTheStack) {
  stack::mark_native(&word);
  stack::push(integer(1));
  stack::unwind();
  EXPECT_TRUE(stack::empty_frames());
  EXPECT_EQ(stack::top, stack::bottom);
  EXPECT_EQ(stack::arguments(), stack::bottom);
}

TEST_F(StackTest, MarkFuncBodyPointsTheContextAtTheArguments) {
  stack::push(integer(1));
  stack::mark_func(&word, context());
  EXPECT_EQ(stack::top_frame()->saved_values, saved_reference);
  stack::push(integer(2));
  stack::mark_func_body(&word, context());
  EXPECT_EQ(values_reference(), context::stack_reference(1));
  EXPECT_EQ(stack::kind_of(*stack::top_frame()), uint32_t(stack::kind_native));
  EXPECT_TRUE(stack::top_frame()->header & stack::flag_in_function);
  stack::unwind_to_copy(stack::kind_function);
  EXPECT_EQ(values_reference(), saved_reference);
}

TEST_F(StackTest, UnwindToKeepsTheFoundFrame) {
  // frames: loop (base 0), native (base 1), native (base 2, innermost)
  stack::mark_loop(&word);
  stack::push(integer(1));
  stack::mark_native(&word);
  stack::push(integer(2));
  stack::mark_native(&word);
  stack::push(integer(3));

  stack::unwind_to_loop(true);
  EXPECT_EQ(frame_count(), 1u);
  EXPECT_EQ(stack::kind_of(*stack::top_frame()), uint32_t(stack::kind_loop));
  EXPECT_EQ(arguments_index(), 0u);  // with keep: the loop's own base

  stack::init();
  stack::mark_native(&word);
  stack::push(integer(1));
  stack::mark_loop(&word);
  stack::push(integer(2));
  stack::mark_native(&word);
  stack::unwind_to_loop(false);
  EXPECT_EQ(frame_count(), 2u);
  EXPECT_EQ(arguments_index(), 0u);  // without keep: the loop's caller's base
}

TEST_F(StackTest, UnwindToWithKeepOnTheInnermostFramePopsNothing) {
  stack::mark_native(&word);
  stack::push(integer(1));
  stack::mark_loop(&word);
  stack::push(integer(2));
  stack::push(integer(3));
  stack::unwind_to(stack::kind_loop, true);
  EXPECT_EQ(frame_count(), 2u);
  EXPECT_EQ(arguments_index(), 1u);
  EXPECT_EQ(top_index(), 2u);
}

TEST_F(StackTest, UnwindToStopsAtTryAll) {
  stack::mark_loop(&word);
  stack::mark_try_all(&word);
  stack::mark_native(&word);
  stack::unwind_to(stack::kind_loop, false);
  EXPECT_EQ(frame_count(), 2u);
  EXPECT_EQ(stack::kind_of(*stack::top_frame()), uint32_t(stack::kind_try_all));
}

TEST_F(StackTest, UnwindToCopyMovesTheResultIntoTheFoundFrame) {
  stack::mark_native(&word);
  stack::push(integer(1));
  stack::mark_func(&word, no_node);  // base 1
  stack::push(integer(2));
  stack::mark_native(&word);  // base 2
  stack::push(integer(99));
  stack::unwind_to_copy(stack::kind_function);
  EXPECT_EQ(frame_count(), 2u);
  EXPECT_EQ(arguments_index(), 1u);
  EXPECT_EQ(top_index(), 1u);
  EXPECT_EQ(stack::bottom[1].data2, 99u);
}

TEST_F(StackTest, DataStackAccess) {
  stack::mark_native(&word);
  stack::push(integer(1));
  stack::push(integer(2));
  stack::push(integer(3));
  stack::pop_under();
  EXPECT_EQ(top_index(), 2u);
  EXPECT_EQ(stack::bottom[1].data2, 3u);
  EXPECT_EQ(stack::get_top()->data2, 3u);
  EXPECT_EQ(stack::top_type(), uint32_t(TYPE_INTEGER));
  stack::set_last(integer(7));
  EXPECT_EQ(stack::bottom[0].data2, 7u);
  stack::keep();
  EXPECT_EQ(top_index(), 1u);
  stack::set_last_result(integer(8));
  EXPECT_EQ(top_index(), 1u);
  stack::reset();
  EXPECT_EQ(top_index(), 0u);
  stack::pop(5);
  EXPECT_EQ(stack::top, stack::bottom);
  EXPECT_EQ(stack::get_top(), stack::bottom);
}

TEST_F(StackTest, FrameFlags) {
  stack::mark_interp_eval(&word);
  stack::mark_native(&word);
  EXPECT_TRUE(stack::eval_q(nullptr, false));
  EXPECT_FALSE(stack::eval_q(nullptr, true));
  stack::CallFrame* below = stack::set_in_func_flag();
  ASSERT_EQ(below, stack::frame_bottom);
  EXPECT_EQ(stack::set_in_func_flag(), nullptr);
  stack::clear_in_func_flag(below);
  EXPECT_FALSE(below->header & stack::flag_in_function);
  stack::set_in_func_flag_to(true);
  EXPECT_TRUE(stack::top_frame()->header & stack::flag_in_function);
  stack::set_interpreted_flag();
  EXPECT_TRUE(stack::eval_q(nullptr, true));
}

// --- non-local exits ------------------------------------------------------------------------------

class ExitTest : public StackTest {
 protected:
  void SetUp() override {
    StackTest::SetUp();
    testing::reset_stacks_with_try();
  }
};

TEST_F(ExitTest, BreakAndContinueLandOnTheLoop) {
  struct Case {
    bool has_value, continue_;
    uint32_t code;
    uint32_t result_type;
  } cases[] = {
      {true, false, sys::code_break, TYPE_INTEGER},
      {false, false, sys::code_break, TYPE_UNSET},
      {true, true, sys::code_continue, TYPE_UNSET},
  };
  for (const Case& c : cases) {
    testing::reset_stacks_with_try();
    stack::push(integer(1));
    stack::mark_loop(&word);  // base 1
    stack::push(integer(2));
    stack::mark_native(&word);
    stack::mark_native(&word);  // the break native's own frame
    stack::push(integer(42));
    EXPECT_EQ(thrown_by([&] { stack::throw_break(c.has_value, c.continue_); }), c.code);
    EXPECT_EQ(frame_count(), 2u);
    EXPECT_EQ(stack::kind_of(*stack::top_frame()), uint32_t(stack::kind_loop));
    EXPECT_EQ(arguments_index(), 1u);
    EXPECT_EQ(top_index(), 1u);
    EXPECT_EQ(type_of(stack::bottom[1]), c.result_type);
    if (c.result_type == TYPE_INTEGER) {
      EXPECT_EQ(stack::bottom[1].data2, 42u);
    }
  }
}

TEST_F(ExitTest, ReturnAndExitLandOnTheFunctionBody) {
  for (bool return_ : {true, false}) {
    testing::reset_stacks_with_try();
    stack::mark_func(&word, no_node);
    stack::push(integer(1));
    stack::mark_func_body(&word, context());  // base 1, in-function
    stack::mark_loop(&word);
    stack::mark_native(&word);  // return's own frame
    stack::push(integer(5));
    EXPECT_EQ(thrown_by([&] { stack::throw_return(return_); }), return_ ? sys::code_return : sys::code_exit);
    EXPECT_EQ(frame_count(), 3u);
    EXPECT_TRUE(stack::top_frame()->header & stack::flag_in_function);
    EXPECT_EQ(arguments_index(), 1u);
    EXPECT_EQ(top_index(), 1u);
    EXPECT_EQ(type_of(stack::bottom[1]), uint32_t(return_ ? TYPE_INTEGER : TYPE_UNSET));
  }
}

TEST_F(ExitTest, ThrowLandsOnCatchWithValueAndName) {
  stack::push(integer(1));
  stack::mark_catch(&word);  // base 1
  stack::mark_loop(&word);
  stack::mark_native(&word);  // throw's own frame
  stack::push(integer(8));
  stack::push(Cell{TYPE_WORD, 0, 3, 0});
  EXPECT_EQ(thrown_by([] { stack::throw_code(sys::code_throw); }), sys::code_throw);
  EXPECT_EQ(frame_count(), 2u);
  EXPECT_EQ(stack::kind_of(*stack::top_frame()), uint32_t(stack::kind_catch));
  EXPECT_EQ(arguments_index(), 1u);
  ASSERT_EQ(top_index(), 3u);
  EXPECT_EQ(stack::bottom[1].data2, 8u);
  EXPECT_EQ(type_of(stack::bottom[2]), uint32_t(TYPE_WORD));
}

// An exit with no target below, or with a try/all frame before it, raises its throw error; the try/all
// (or the bottom try) catches it.
TEST_F(ExitTest, ExitsWithoutTargetRaiseThrowErrors) {
  struct Case {
    const char* name;
    uint32_t target_header;  // 0: no target frame at all
    bool try_all_between;
    void (*exit)();
    const char* error;
  } cases[] = {
      {"break", 0, false, [] { stack::throw_break(false, false); }, "throw/break"},
      {"continue", 0, false, [] { stack::throw_break(false, true); }, "throw/continue"},
      {"return", 0, false, [] { stack::throw_return(true); }, "throw/return"},
      {"throw", 0, false, [] { stack::throw_code(sys::code_throw); }, "throw/throw"},
      {"break in try/all", stack::header_loop, true, [] { stack::throw_break(true, false); }, "throw/break"},
      {"continue in try/all", stack::header_loop, true, [] { stack::throw_break(false, true); }, "throw/continue"},
      {"return in try/all", stack::header_func_body, true, [] { stack::throw_return(true); }, "throw/return"},
      {"exit in try/all", stack::header_func_body, true, [] { stack::throw_return(false); }, "throw/return"},
      {"throw in try/all", stack::header_catch, true, [] { stack::throw_code(sys::code_throw); }, "throw/throw"},
  };
  for (const Case& c : cases) {
    testing::reset_stacks_with_try();
    stack::throw_frame = nullptr;
    if (c.target_header) stack::mark(&word, c.target_header);
    uint32_t frames_before_try_all = frame_count();
    if (c.try_all_between) stack::mark_try_all(&word);
    stack::mark_native(&word);
    stack::push(integer(1));
    EXPECT_EQ(thrown_by(c.exit), sys::code_error) << c.name;
    EXPECT_EQ(raised_error(), c.error) << c.name;
    // The error unwound to the nearest try or try/all frame and removed it.
    EXPECT_EQ(frame_count(), c.try_all_between ? frames_before_try_all : 0u) << c.name;
  }
}

TEST_F(ExitTest, ErrorsUnwindToTheNearestTry) {
  stack::push(integer(1));
  stack::mark_try(&word);
  stack::push(integer(2));
  stack::mark_loop(&word);
  stack::mark_native(&word);
  stack::push(integer(3));
  uint32_t top = top_index();
  EXPECT_EQ(thrown_by([] { fire(err::script_no_value); }), sys::code_error);
  EXPECT_EQ(frame_count(), 1u);  // the inner try is gone, the outer one stays
  EXPECT_EQ(top_index(), top + 1);
  EXPECT_EQ(raised_error(), "script/no-value");
}

TEST_F(ExitTest, DataStackOverflowRaisesStackOverflow) {
  cycles::push(memory::alloc_bytes(1));
  // The stack holds 20000 cells; the last one is never used.
  for (uint32_t i = 0; i < stack::data_cells - 1; ++i) stack::push(integer(static_cast<int32_t>(i)));
  EXPECT_EQ(top_index(), 19999u);
  EXPECT_EQ(thrown_by([] { stack::push(integer(-1)); }), sys::code_error);
  EXPECT_EQ(raised_error(), "internal/stack-overflow");
  // Five cells were given back before the error was pushed.
  EXPECT_EQ(top_index(), 19999u - 5 + 1);
  EXPECT_EQ(cycles::depth(), 0u);
}

TEST_F(ExitTest, FrameStackOverflowRaisesStackOverflow) {
  for (uint32_t i = 1; i < stack::frame_records; ++i) stack::mark_native(&word);
  EXPECT_EQ(frame_count(), 12000u);
  EXPECT_EQ(thrown_by([] { stack::mark_native(&word); }), sys::code_error);
  EXPECT_EQ(raised_error(), "internal/stack-overflow");
  EXPECT_EQ(frame_count(), 0u);
}

TEST_F(StackTest, AnUncaughtErrorEndsTheProcessWithMinusTwo) {
  EXPECT_EXIT(fire(err::script_no_value), ::testing::ExitedWithCode(254), "\\*\\*\\* Script Error: none has no value");
}

TEST_F(StackTest, ErrorsReportedFromCallbacksArePrintedAndLeaveUnset) {
  stack::mark_native(&word);
  stack::push(integer(1));
  ::testing::internal::CaptureStdout();
  error::report_from_callback(err::access_no_create);
  std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed.substr(0, printed.find("\n*** Near : ")), "*** Access Error: cannot create: none\n*** Where: ???");
  EXPECT_EQ(frame_count(), 1u);
  EXPECT_EQ(top_index(), 2u);
  EXPECT_EQ(type_of(stack::bottom[1]), uint32_t(TYPE_UNSET));
}

TEST_F(StackTest, UnwindWithoutFramesStaysInsideTheStack) {
  stack::push(integer(1));
  stack::unwind();
  stack::unwind_last();
  EXPECT_TRUE(stack::empty_frames());
  EXPECT_EQ(stack::arguments(), stack::bottom);
}

TEST_F(StackTest, TopFunctionTest) {
  stack::push(integer(1));
  EXPECT_FALSE(stack::top_function_q());
  stack::push(Cell{TYPE_ROUTINE, 0, 0, 0});
  EXPECT_TRUE(stack::top_function_q());
}

TEST_F(StackTest, CallFramesSkipAnonymousNames) {
  const stack::Symbols saved = stack::symbols();
  stack::symbols().body = symbol_from(5);
  stack::symbols().anon = symbol_from(6);
  stack::mark_symbol(symbol_from(9), no_node, stack::header_native);
  stack::mark_symbol(symbol_from(5), no_node, stack::header_func_body);
  stack::mark_symbol(symbol_from(6), no_node, stack::header_native);
  stack::CallFrame* f = stack::get_call_frame();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->symbol, symbol_from(9));
  stack::init();
  stack::mark_symbol(symbol_from(6), no_node, stack::header_native);
  EXPECT_EQ(stack::get_call_frame(), nullptr);
  stack::symbols() = saved;
}

}  // namespace
}  // namespace kiv
