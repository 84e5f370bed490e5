/*
 * Checks which words the interpreter stack reports for its open frames: the current call, the list
 * of calls and two forms of trace. The fixture initialises the stack before and after each test,
 * because the tests open frames and do not unwind them. Frames are opened through mark, and
 * words_of turns result blocks into strings for comparison.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/cell_access.h"
#include "core/collector.h"
#include "core/memory.h"
#include "core/stack.h"
#include "core/symbol.h"
#include "core/word.h"
#include "datatypes/series/string.h"
#include "eval/interpreter.h"
#include "support.h"

namespace kiv {
namespace {

class StackWords : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::init_runtime_once();
    stack::init();
  }
  void TearDown() override { stack::init(); }
  static void mark(const char* name) {
    Cell w = *word::load(name);
    stack::mark(&w, stack::header_native);
  }
  // Words become their names and other cells their data2 in decimal, so call names and frame bases
  // can be compared in one list.
  static std::vector<std::string> words_of(const Cell& block) {
    std::vector<std::string> out;
    memory::Buffer* b = memory::buffer_of(node_from(block.data2));
    for (uint32_t i = 0; i < b->used() / sizeof(Cell); ++i) {
      const Cell& c = b->head_cell()[i];
      out.push_back(type_of(c) == TYPE_WORD ? std::string(symbol::name(word::symbol(c))) : std::to_string(c.data2));
    }
    return out;
  }
};

TEST_F(StackWords, TheCallWordSkipsAnonymousFrames) {
  EXPECT_EQ(symbol::name(word::symbol(stack::get_call())), "<not-found>");
  mark("outer-call");
  mark("inner-call");
  stack::mark(interp::body_word(), stack::header_native);
  EXPECT_EQ(symbol::name(word::symbol(stack::get_call())), "inner-call");
  stack::set_frame_word(*word::load("renamed-call"));
  EXPECT_EQ(symbol::name(word::symbol(stack::get_call())), "renamed-call");
}

TEST_F(StackWords, CallsAreListedInnermostFirstAndTracesBottomUp) {
  mark("bottom-call");
  // This cell lies between the first two frames, so their bases differ: 0 for bottom-call, 1 for
  // middle-call.
  stack::push(Cell{TYPE_NONE, 0, 0, 0});
  mark("middle-call");  // its base is cell 1, the saved base of the frame above it
  mark("top-call");
  collector::Rooted calls(series::make_value(TYPE_BLOCK, memory::alloc_cells(8)));
  stack::collect_calls(calls.get());
  EXPECT_EQ(words_of(*calls), (std::vector<std::string>{"top-call", "1", "middle-call", "0"}));
  collector::Rooted trace(series::make_value(TYPE_BLOCK, memory::alloc_cells(8)));
  stack::trace_words(1, trace.get(), 3);
  EXPECT_EQ(words_of(*trace), (std::vector<std::string>{"bottom-call", "middle-call", "top-call"}));
  Cell* text = stack::push(string::make(16));
  int32_t left = stack::trace_form(1, Cell{TYPE_INTEGER, 0, 2, 0}, text, 100);
  EXPECT_EQ(string::to_utf8(*text), "bottom-call middle-call ");
  // Each of the two words takes 11 characters and a space, so 24 of the 100 are spent.
  EXPECT_EQ(left, 100 - 24);
}

}  // namespace
}  // namespace kiv
