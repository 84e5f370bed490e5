/*
 * Tests the stack of nodes that stops a series holding itself from being written without end,
 * along with mold indentation and the pattern fill. The fixture starts each test with an empty
 * node stack, a try frame and a string buffer on the data stack. The tests push nodes by hand in
 * place of a real walk, let detect or indent write into that buffer, and read the text back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/cell_access.h"
#include "core/cycles.h"
#include "core_support.h"
#include "datatypes/series/string.h"

namespace kiv {
namespace {

using testing::raised_error;
using testing::thrown_by;

class CyclesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::init_runtime_once();
    testing::reset_stacks_with_try();
    cycles::reset();
    // The cell lives on the data stack, so buffer_ is valid only until the next stack::init.
    buffer_ = stack::push(string::make(16));
  }
  void TearDown() override {
    cycles::reset();
    stack::init();
  }
  std::string text() { return string::to_utf8(*buffer_); }
  // Empties the string in place, so buffer_ can be used again for the next case.
  void clear_text() { memory::buffer_of(node_from(buffer_->data2))->tail = 0; }

  Cell* buffer_ = nullptr;
};

TEST_F(CyclesTest, DetectWritesTheMarkerOfASeriesBeingWalked) {
  struct Case {
    uint32_t type;
    const char *mold, *form;
  } cases[] = {
      {TYPE_BLOCK, "[...]", "..."},     {TYPE_HASH, "[...]", "..."},
      {TYPE_PAREN, "(...)", "..."},     {TYPE_MAP, "#[...]", "..."},
      {TYPE_OBJECT, "make object! [...]", "..."},
      {TYPE_PATH, "...", "..."},        {TYPE_LIT_PATH, "...", "..."},
      {TYPE_SET_PATH, "...", "..."},    {TYPE_GET_PATH, "...", "..."},
  };
  // One node serves all the cases: the type only picks the marker and the word in which the node
  // is looked up.
  Node node = memory::alloc_cells(1);
  for (const Case& c : cases) {
    // An object is found by its context node (word 1), a series by its buffer node (word 2).
    Cell value = c.type == TYPE_OBJECT ? object::make_value(c.type, node) : series::make_value(c.type, node);
    for (bool mold : {true, false}) {
      const char* marker = mold ? c.mold : c.form;
      clear_text();
      int32_t part = 50;
      EXPECT_FALSE(cycles::detect(&value, buffer_, part, mold));
      EXPECT_EQ(part, 50);
      EXPECT_EQ(text(), "");
      cycles::push(node);
      EXPECT_TRUE(cycles::detect(&value, buffer_, part, mold)) << marker;
      EXPECT_EQ(text(), marker);
      // The marker's length comes off the remaining part: "[...]" leaves 45 of 50, "make object!
      // [...]" leaves 32.
      EXPECT_EQ(part, 50 - static_cast<int32_t>(std::strlen(marker)));
      cycles::pop();
    }
  }
  // A string cannot contain other values, so it gets no marker even with its node on the stack.
  Cell text_value = series::make_value(TYPE_STRING, node);
  cycles::push(node);
  int32_t part = 10;
  EXPECT_FALSE(cycles::detect(&text_value, buffer_, part, true));
}

TEST_F(CyclesTest, PushPopAndFind) {
  cycles::push(node_from(11));
  cycles::push(node_from(12));
  cycles::push(node_from(13));
  EXPECT_TRUE(cycles::find(node_from(12)));
  EXPECT_FALSE(cycles::find(node_from(14)));
  // Takes off 13 and 12, which leaves 11 alone.
  cycles::pop_n(2);
  EXPECT_EQ(cycles::depth(), 1u);
  EXPECT_FALSE(cycles::find(node_from(12)));
  cycles::pop();
  cycles::pop();  // nothing left: no effect
  EXPECT_EQ(cycles::depth(), 0u);
}

TEST_F(CyclesTest, TheThousandthNestedSeriesIsTooDeep) {
  // The loop stops one short of capacity. The next push throws and empties the stack, so the depth
  // afterwards is 0 and not 999.
  for (uint32_t i = 1; i < cycles::capacity; ++i) cycles::push(node_from(i));
  EXPECT_EQ(cycles::depth(), 999u);
  EXPECT_EQ(thrown_by([] { cycles::push(node_from(5000)); }), sys::code_error);
  EXPECT_EQ(raised_error(), "internal/too-deep");
  EXPECT_EQ(cycles::depth(), 0u);
}

TEST_F(CyclesTest, NodesOnTheStackSurviveACollection) {
  Node n = memory::alloc_bytes(100);
  memory::buffer_of(n)->data()[0] = 0x5A;
  cycles::push(n);
  collector::do_cycle();
  // The buffer is fetched through its node again below, since a collection may move it.
  collector::do_cycle();
  EXPECT_FALSE(memory::node_is_free(n));
  EXPECT_EQ(memory::buffer_of(n)->node, n);
  EXPECT_EQ(memory::buffer_of(n)->data()[0], 0x5A);
}

TEST_F(CyclesTest, MoldIndent) {
  // Two levels write eight spaces, and 20 - 8 leaves 12. Level 0 writes nothing and leaves the
  // count alone.
  EXPECT_EQ(mold::indent(buffer_, 2, 20), 12);
  EXPECT_EQ(text(), "        ");
  EXPECT_EQ(mold::indent(buffer_, 0, 20), 20);
  EXPECT_EQ(text(), "        ");
}

TEST(FillPatternTest, RepeatsThePattern) {
  struct Case {
    int32_t size, count;
    const char* expected;  // the whole 20-byte area afterwards
  } cases[] = {
      {3, 5, "abcabcabcabcabc....."},
      {3, 1, "abc................."},
      {1, 7, "aaaaaaa............."},
      {4, 4, "abcdabcdabcdabcd...."},
      {0, 5, "abcd................"},
      {2, 0, "ab.................."},
  };
  for (const Case& c : cases) {
    uint8_t area[20];
    std::memset(area, '.', sizeof area);
    std::memcpy(area, "abcd", 4);
    // Clears the letters past the pattern, so only its own bytes are there to be copied. With size
    // 0 all four letters stay, which shows that nothing was written.
    if (c.size < 4 && c.size > 0) std::memset(area + c.size, '.', 4 - static_cast<size_t>(c.size));
    uint8_t* end = memory::fill_pattern(area, c.size, c.count);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(area), sizeof area), c.expected) << c.size << " x " << c.count;
    EXPECT_EQ(end, area + (c.size > 0 && c.count > 0 ? c.size * c.count : 0));
  }
}

}  // namespace
}  // namespace kiv
