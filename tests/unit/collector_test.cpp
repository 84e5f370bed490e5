#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/cell_access.h"
#include "core/collector.h"
#include "core/memory.h"
#include "core/stack.h"
#include "runtime/external.h"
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
  return series::make_value(TYPE_BLOCK, n);
}

void append_integer(Cell& block, int32_t v) {
  Cell* c = memory::alloc_tail_cell(memory::buffer_of(node_from(block.data2)));
  *c = Cell{TYPE_INTEGER, 0, static_cast<uint32_t>(v), 0};
}

TEST_F(CollectorTest, RootedBlockSurvivesAndMoves) {
  // Garbage first, so that the live block lies behind dead buffers and must slide down.
  for (int i = 0; i < 100; ++i) memory::alloc_bytes(1000);
  collector::Rooted block(make_block(4));
  for (int i = 0; i < 50; ++i) append_integer(*block, i);
  Buffer* before = memory::buffer_of(node_from(block->data2));
  uint32_t cycles = collector::stats().cycles;
  collector::do_cycle();
  EXPECT_EQ(collector::stats().cycles, cycles + 1);
  Buffer* after = memory::buffer_of(node_from(block->data2));
  EXPECT_NE(before, after);
  ASSERT_EQ(after->used(), 50u * sizeof(Cell));
  for (int i = 0; i < 50; ++i) EXPECT_EQ(after->head_cell()[i].data2, static_cast<uint32_t>(i));
  EXPECT_EQ(after->node, series::node(*block));
}

TEST_F(CollectorTest, ValueStackCellsAreRoots) {
  Cell* slot = stack::push(make_block(2));
  for (int i = 0; i < 10; ++i) append_integer(*slot, i * 3);
  collector::do_cycle();
  Buffer* b = memory::buffer_of(node_from(slot->data2));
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
    Cell* c = memory::alloc_tail_cell(memory::buffer_of(node_from(current.data2)));
    *c = *inner;
    current = *inner;
  }
  collector::do_cycle();
  int depth = 0;
  Cell c = *outer;
  while (memory::buffer_of(node_from(c.data2))->used()) {
    c = memory::buffer_of(node_from(c.data2))->head_cell()[0];
    ++depth;
  }
  EXPECT_EQ(depth, wanted);
}

TEST_F(CollectorTest, EveryDeadBufferOfALongSweepFreesItsNode) {
  // More dead buffers than the sweep's list holds, so that it is emptied while the sweep goes on, then at its
  // end. Torture collects at every allocation: the short rounds only.
  constexpr uint32_t rounds[] = {1, 19999, 20000, 20001, 45000};
  for (uint32_t dead : rounds) {
    if (collector::torture_q() && dead > 100) continue;
    collector::do_cycle();
    std::vector<Node> nodes;
    for (uint32_t i = 0; i < dead; ++i) nodes.push_back(memory::alloc_cells(2));
    collector::Rooted kept(make_block(1));
    collector::do_cycle();
    uint32_t still_taken = 0;
    for (Node n : nodes)
      if (n != series::node(*kept) && !memory::node_is_free(n)) ++still_taken;
    EXPECT_EQ(still_taken, 0u) << dead;
    EXPECT_FALSE(memory::node_is_free(series::node(*kept)));
    EXPECT_EQ(collector::verify_heap(true), std::vector<std::string>{}) << dead;
  }
}

TEST_F(CollectorTest, AbandonedBufferIsReclaimedWithoutReleasingItsNode) {
  collector::Rooted block(make_block(1));
  collector::active_q = 0;  // keeps `old` valid until it is checked
  Buffer* old = memory::buffer_of(node_from(block->data2));
  Buffer* grown = memory::expand_series_copy(old, 4096);
  collector::active_q = 1;
  EXPECT_EQ(old->node, no_node);
  EXPECT_EQ(old->flags & memory::flag_live_31, 0u);
  EXPECT_EQ(grown->node, series::node(*block));
  collector::do_cycle();
  EXPECT_EQ(series::buffer(*block)->node, series::node(*block));
  EXPECT_FALSE(memory::node_is_free(node_from(block->data2)));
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

namespace kiv {
namespace {

class CollectorSweepTest : public CollectorTest {};

uintptr_t released_resource = 0;
int released_count = 0;
void release_fake(uintptr_t r) {
  released_resource = r;
  ++released_count;
}

TEST_F(CollectorSweepTest, UnreachableHandleReleasesItsResource) {
  static int32_t kind = external::register_kind("test-kind", release_fake);
  int32_t kept = external::store(0xAAA0, kind);
  int32_t dropped = external::store(0xBBB0, kind);
  collector::Rooted handle(Cell{TYPE_HANDLE, 0, 0, static_cast<uint32_t>(kept)});
  released_count = 0;
  collector::do_cycle();
  EXPECT_EQ(released_count, 1);
  EXPECT_EQ(released_resource, 0xBBB0u);
  EXPECT_EQ(external::slot(kept).data, 0xAAA0u);
  EXPECT_TRUE(external::slot(dropped).header & external::slot_free);
  // The freed slot is the next one handed out.
  EXPECT_EQ(external::store(0xCCC0, kind), dropped);
}

TEST_F(CollectorSweepTest, EmptiedMiddleFrameIsReleased) {
  collector::do_cycle();
  uint32_t frames_before = memory::series_frame_count();
  // Fill at least two further frames with garbage, then keep one block made after them.
  collector::active_q = 0;
  for (int i = 0; i < 6000; ++i) memory::alloc_bytes(1000);
  collector::Rooted last(make_block(1));
  EXPECT_GE(memory::series_frame_count(), frames_before + 2);
  collector::active_q = 1;
  collector::do_cycle();
  // The garbage frames in the middle go back to the system; the first and last frames stay.
  EXPECT_LE(memory::series_frame_count(), frames_before + 1);
  EXPECT_EQ(series::buffer(*last)->node, series::node(*last));
}

TEST_F(CollectorSweepTest, EvacuatedNodeFrameLeavesRootsHoldingNewNodes) {
  if (collector::torture_q()) GTEST_SKIP() << "tens of thousands of allocations";
  collector::do_cycle();
  const int32_t first_new = memory::record().last_node_frame;
  collector::Rooted keep(make_block(16));
  // Three fresh node frames' worth of binaries, each tagged with its number in its first byte.
  const uint32_t total = 3 * memory::nodes_per_frame;
  for (uint32_t i = 0; i < total; ++i) {
    Node n = memory::alloc_bytes(4);
    memory::buffer_of(n)->data()[0] = static_cast<uint8_t>(i);
    memory::buffer_of(n)->tail = 1;
    Cell* c = memory::alloc_tail_cell(memory::buffer_of(node_from(keep->data2)));
    *c = series::make_value(TYPE_BINARY, n, 0, i);
  }
  // Thin the frames out: keep 4999 nodes of the last frame made and few elsewhere.
  const int32_t last = memory::record().last_node_frame;
  ASSERT_NE(last, first_new);
  Buffer* b = memory::buffer_of(node_from(keep->data2));
  uint32_t kept_in_last = 0;
  for (uint32_t i = 0; i < total; ++i) {
    Cell& c = b->head_cell()[i];
    bool in_last = memory::frame_of_node(node_from(c.data2)) == last;
    bool keep_it = in_last ? kept_in_last++ < 4999 : i % 10 == 0;
    if (!keep_it) c = Cell{TYPE_NONE, 0, 0, 0};
  }
  for (int i = 0; i < 8; ++i) collector::do_cycle();  // the frames' use is now stable
  uint32_t nodes_cycles = collector::stats().nodes_cycles;
  uint32_t node_frames = memory::node_frame_count();
  collector::evacuation_q = 1;
  collector::do_cycle();
  collector::evacuation_q = 0;
  EXPECT_EQ(collector::stats().nodes_cycles, nodes_cycles + 1);
  EXPECT_LT(memory::node_frame_count(), node_frames);
  b = memory::buffer_of(node_from(keep->data2));
  for (uint32_t i = 0; i < total; ++i) {
    const Cell& c = b->head_cell()[i];
    if (type_of(c) != TYPE_BINARY) continue;
    ASSERT_FALSE(memory::node_is_free(node_from(c.data2)));
    Buffer* bin = memory::buffer_of(node_from(c.data2));
    EXPECT_EQ(bin->node, series::node(c));
    EXPECT_EQ(bin->head()[0], static_cast<uint8_t>(c.data3));
  }
}

}  // namespace
}  // namespace kiv
