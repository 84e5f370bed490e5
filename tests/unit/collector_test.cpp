#include <gtest/gtest.h>

#include <cstring>

#include "core/collector.h"
#include "core/memory.h"
#include "core/stack.h"
#include "support.h"

namespace kiv {
namespace {

using memory::Buffer;

class CollectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::init_runtime_once();
    stack::init();
  }
};

Cell make_block(uint32_t cells) {
  Node n = memory::alloc_cells(cells);
  return Cell{TYPE_BLOCK, 0, n, 0};
}

void append_integer(Cell& block, int32_t v) {
  Cell* c = memory::alloc_tail_cell(memory::buffer_of(block.data2));
  *c = Cell{TYPE_INTEGER, 0, static_cast<uint32_t>(v), 0};
}

TEST_F(CollectorTest, RootedBlockSurvivesAndMoves) {
  // Garbage first, so that the live block lies behind dead buffers and must slide down.
  for (int i = 0; i < 100; ++i) memory::alloc_bytes(1000);
  collector::Rooted block(make_block(4));
  for (int i = 0; i < 50; ++i) append_integer(*block, i);
  Buffer* before = memory::buffer_of(block->data2);
  uint32_t cycles = collector::stats().cycles;
  collector::do_cycle();
  EXPECT_EQ(collector::stats().cycles, cycles + 1);
  Buffer* after = memory::buffer_of(block->data2);
  EXPECT_NE(before, after);
  ASSERT_EQ(after->used(), 50u * sizeof(Cell));
  for (int i = 0; i < 50; ++i) EXPECT_EQ(after->head_cell()[i].data2, static_cast<uint32_t>(i));
  EXPECT_EQ(after->node, block->data2);
}

TEST_F(CollectorTest, ValueStackCellsAreRoots) {
  Cell* slot = stack::push(make_block(2));
  for (int i = 0; i < 10; ++i) append_integer(*slot, i * 3);
  collector::do_cycle();
  Buffer* b = memory::buffer_of(slot->data2);
  ASSERT_EQ(b->used(), 10u * sizeof(Cell));
  EXPECT_EQ(b->head_cell()[9].data2, 27u);
  stack::reset();
}

TEST_F(CollectorTest, NestedBlocksAreMarkedIteratively) {
  // A chain far deeper than any recursive marker could follow on the machine stack.
  collector::Rooted outer(make_block(1));
  Cell current = *outer;
  const int wanted = collector::torture_q() ? 2000 : 200000;  // torture collects at every step
  for (int i = 0; i < wanted; ++i) {
    collector::Rooted inner(make_block(1));
    Cell* c = memory::alloc_tail_cell(memory::buffer_of(current.data2));
    *c = *inner;
    current = *inner;
  }
  collector::do_cycle();
  int depth = 0;
  Cell c = *outer;
  while (memory::buffer_of(c.data2)->used()) {
    c = memory::buffer_of(c.data2)->head_cell()[0];
    ++depth;
  }
  EXPECT_EQ(depth, wanted);
}

TEST_F(CollectorTest, AbandonedBufferIsReclaimedWithoutReleasingItsNode) {
  collector::Rooted block(make_block(1));
  collector::active_q = 0;  // keeps `old` valid until it is checked
  Buffer* old = memory::buffer_of(block->data2);
  Buffer* grown = memory::expand_series_copy(old, 4096);
  collector::active_q = 1;
  EXPECT_EQ(old->node, 0u);
  EXPECT_EQ(old->flags & memory::flag_live_31, 0u);
  EXPECT_EQ(grown->node, block->data2);
  collector::do_cycle();
  EXPECT_EQ(memory::buffer_of(block->data2)->node, block->data2);
  EXPECT_FALSE(memory::node_is_free(block->data2));
}

TEST_F(CollectorTest, DeadBigSeriesIsReleased) {
  uint64_t os_before = memory::record().os_bytes;
  memory::alloc_bytes(3 << 20);
  EXPECT_GT(memory::record().os_bytes, os_before);
  collector::do_cycle();
  EXPECT_LE(memory::record().os_bytes, os_before + (4u << 20));
  memory::BigRecord* r = memory::record().big_list;
  for (; r; r = r->next) EXPECT_NE(r->footprint, (3u << 20) + 24);
}

TEST_F(CollectorTest, NothingIsCollectedWhileDisabled) {
  uint32_t cycles = collector::stats().cycles;
  collector::active_q = 0;
  for (int i = 0; i < 5000; ++i) memory::alloc_bytes(1000);
  collector::active_q = 1;
  EXPECT_EQ(collector::stats().cycles, cycles);
}

}  // namespace
}  // namespace kiv
