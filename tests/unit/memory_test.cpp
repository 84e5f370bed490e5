/*
 * Tests the heap that holds the runtime's series: buffers reached through nodes, the frames they
 * lie in, buffers too big for a frame, and the collections that allocation sets off. A test keeps
 * a buffer alive with collector::Rooted and asks buffer_of again after growth or a collection,
 * since either may move the buffer behind its node. Where frame counts or sizes matter, the body
 * is a function that runs in fresh memory and returns its number of failed checks. The other tests
 * must allow for frames left by earlier ones.
 */
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/cell_access.h"
#include "core/collector.h"
#include "core/memory.h"
#include "core_support.h"

namespace kiv {
namespace {

using memory::Buffer;

class MemoryTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::init_runtime_once(); }
};

// Searches from each frame's first data byte up to its tail, the tail excluded. Null means that no
// frame holds the address, which is how the tests recognise big and fixed series.
memory::SeriesFrame* frame_holding(const void* p) {
  for (memory::SeriesFrame* f = memory::record().first_frame; f; f = f->next)
    if (p >= f->data() && p < f->tail) return f;
  return nullptr;
}

// Compares addresses only and does not read through b, so it can also be asked about a buffer that
// has been released.
bool in_big_list(const Buffer* b) {
  for (memory::BigRecord* r = memory::record().big_list; r; r = r->next)
    if (r->buffer() == b) return true;
  return false;
}

// Sizes are rounded up to a multiple of 16, and a request for 0 bytes or code points still gets
// 16. Five code points of 4 bytes are 20 bytes, so the size becomes 32.
TEST_F(MemoryTest, RequestsAreRoundedToSixteenBytes) {
  struct Case {
    const char* what;
    Node (*alloc)();
    uint32_t size, unit;
  } cases[] = {
      {"bytes 0", [] { return memory::alloc_bytes(0); }, 16, 1},
      {"bytes 17", [] { return memory::alloc_bytes(17); }, 32, 1},
      {"code points 0 x1", [] { return memory::alloc_codepoints(0, 1); }, 16, 1},
      {"code points 0 x2", [] { return memory::alloc_codepoints(0, 2); }, 16, 2},
      {"code points 0 x4", [] { return memory::alloc_codepoints(0, 4); }, 16, 4},
      {"code points 5 x4", [] { return memory::alloc_codepoints(5, 4); }, 32, 4},
      {"cells 3", [] { return memory::alloc_cells(3); }, 48, 16},
      {"fixed 3 cells", [] { return memory::alloc_fixed_series(3, 16); }, 48, 16},
  };
  for (const Case& c : cases) {
    Buffer* b = memory::buffer_of(c.alloc());
    EXPECT_EQ(b->size, c.size) << c.what;
    EXPECT_EQ(b->unit(), c.unit) << c.what;
    EXPECT_EQ(b->used(), 0u) << c.what;
    EXPECT_EQ(b->flags & (memory::flag_new_29 | memory::flag_live_31), memory::flag_new_29 | memory::flag_live_31) << c.what;
    // Node and buffer name each other. Code that moves a buffer depends on this link to redirect
    // the node, so each way of allocating must set it.
    EXPECT_EQ(memory::buffer_of(b->node), b) << c.what;
  }
}

TEST_F(MemoryTest, FixedSeriesLiesOutsideEveryFrame) {
  Node n = memory::alloc_fixed_series(4, 1);
  Buffer* b = memory::buffer_of(n);
  EXPECT_TRUE(b->flags & memory::flag_fixed);
  EXPECT_EQ(frame_holding(b), nullptr);
  // Nothing roots this series, yet it must survive the collection, and at the same address.
  collector::do_cycle();
  EXPECT_EQ(memory::buffer_of(n), b);
}

TEST_F(MemoryTest, FilledAllocationsCoverTheWholeDataArea) {
  collector::Rooted cells(series::make_value(TYPE_BLOCK, memory::alloc_unset_cells(2)));
  Buffer* b = memory::buffer_of(node_from(cells->data2));
  ASSERT_EQ(b->size, 32u);
  // Filling sets the data area only. The tail stays at 0, so the series counts as empty and the
  // cells are read through data().
  EXPECT_EQ(b->used(), 0u);
  for (int i = 0; i < 2; ++i) {
    const Cell& c = reinterpret_cast<Cell*>(b->data())[i];
    EXPECT_EQ(c.header, uint32_t(TYPE_UNSET));
    EXPECT_EQ(c.data1 | c.data2 | c.data3, 0u);
  }
  // Five bytes are rounded up to 16, and the fill must cover all of them, not just the five asked
  // for.
  Buffer* f = memory::buffer_of(memory::alloc_bytes_filled(5, 0xAB));
  EXPECT_EQ(f->used(), 0u);
  for (uint32_t i = 0; i < f->size; ++i) EXPECT_EQ(f->data()[i], 0xAB);
}

TEST_F(MemoryTest, BigSeriesThreshold) {
  // 2097121 rounds to 2097136: a footprint of 2097160, above the 2 MB frame.
  collector::Rooted big(series::make_value(TYPE_BINARY, memory::alloc_bytes(2097121)));
  Buffer* b = memory::buffer_of(node_from(big->data2));
  // A footprint is the rounded size plus a 24-byte buffer header. The limit of 2097152 lies
  // between the footprints of the two requests, which are one byte apart.
  EXPECT_EQ(b->size, 2097136u);
  EXPECT_TRUE(b->flags & memory::flag_big);
  EXPECT_TRUE(in_big_list(b));
  EXPECT_EQ(frame_holding(b), nullptr);

  // 2097120 has a footprint of 2097144: not big, and only an empty 2 MB frame holds it.
  collector::Rooted large(series::make_value(TYPE_BINARY, memory::alloc_bytes(2097120)));
  b = memory::buffer_of(node_from(large->data2));
  EXPECT_FALSE(b->flags & memory::flag_big);
  memory::SeriesFrame* f = frame_holding(b);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->size, memory::max_frame_size);
  // The buffer starts at the frame's first data byte, so nothing lies before it.
  EXPECT_EQ(reinterpret_cast<uint8_t*>(b), f->data());
}

int frame_sizes_in_fresh_memory() {
  int failures = 0;
  auto& rec = memory::record();
  // The later checks count frames from zero, so they hold only if nothing was allocated before
  // this function ran.
  KIV_CHECK(failures, rec.first_frame == nullptr && rec.next_frame_size == memory::first_frame_size);
  // A single byte is enough to bring the first 1 MB frame, and the size for the next one then
  // doubles to 2 MB.
  collector::Rooted keep(series::make_value(TYPE_BINARY, memory::alloc_bytes(1)));
  KIV_CHECK(failures, memory::series_frame_count() == 1);
  KIV_CHECK(failures, rec.first_frame->size == 1048576);
  KIV_CHECK(failures, rec.next_frame_size == 2097152);

  collector::Rooted large(series::make_value(TYPE_BINARY, memory::alloc_bytes(2097120)));
  Buffer* b = memory::buffer_of(node_from(large->data2));
  memory::SeriesFrame* f = frame_holding(b);
  KIV_CHECK(failures, f && f->size == 2097152 && reinterpret_cast<uint8_t*>(b) == f->data());
  KIV_CHECK(failures, memory::series_frame_count() == 2);

  // With the collector off, a full frame is never collected: each time a new 2 MB frame comes.
  uint32_t cycles = collector::stats().cycles;
  for (int i = 0; i < 6; ++i) {
    uint32_t frames = memory::series_frame_count();
    // Each buffer has a footprint of 1500024 bytes, which leaves 597128 in a 2 MB frame. The next
    // one cannot fit there, so six requests need six frames.
    Buffer* m = memory::buffer_of(memory::alloc_bytes(1500000));
    memory::SeriesFrame* g = frame_holding(m);
    KIV_CHECK(failures, memory::series_frame_count() == frames + 1);
    KIV_CHECK(failures, g && g->size == 2097152 && reinterpret_cast<uint8_t*>(m) == g->data());
  }
  KIV_CHECK(failures, collector::stats().cycles == cycles);
  return failures;
}

TEST_F(MemoryTest, FirstFrameHoldsOneMegabyteAndLaterOnesTwo) { KIV_EXPECT_IN_FRESH_MEMORY(frame_sizes_in_fresh_memory); }

// A 1 MB frame holds one live buffer, leaving `room` bytes once a dead 20000-byte buffer behind it is
// collected. A request too large for the room before the collection but not after it goes into that frame
// only when the room is at least 52428 bytes; else a new frame is made.
int min_room_case(size_t room, bool expect_same_frame) {
  int failures = 0;
  // Taking the 24-byte header off must leave a multiple of 16, or rounding would shrink the room.
  // That allows rooms such as 52424 and 52440, the nearest ones on either side of 52428.
  size_t live_footprint = 1048576 - room;
  collector::Rooted live(series::make_value(TYPE_BINARY, memory::alloc_bytes(static_cast<uint32_t>(live_footprint - 24))));
  memory::SeriesFrame* a = memory::record().first_frame;
  memory::alloc_bytes(20000);  // dead
  KIV_CHECK(failures, memory::series_frame_count() == 1);
  // The dead buffer takes 20024 bytes with its header. For a room of 52424 that leaves 32400, too
  // little for the 40024 bytes of the request below, so the request has to collect first.
  KIV_CHECK(failures, static_cast<size_t>(a->tail - a->heap) == room - 20024);
  // Turned on only now, so that the one cycle counted below belongs to the request under test and
  // not to the set-up.
  collector::active_q = 1;
  uint32_t cycles = collector::stats().cycles;
  Buffer* b = memory::buffer_of(memory::alloc_bytes(40000));
  KIV_CHECK(failures, collector::stats().cycles == cycles + 1);
  if (expect_same_frame) {
    KIV_CHECK(failures, frame_holding(b) == a);
    // The new buffer begins right behind the live one, where the dead buffer lay, which shows that
    // its space was taken back.
    KIV_CHECK(failures, reinterpret_cast<uint8_t*>(b) == a->data() + live_footprint);
    KIV_CHECK(failures, memory::series_frame_count() == 1);
  } else {
    KIV_CHECK(failures, frame_holding(b) != a);
    KIV_CHECK(failures, memory::series_frame_count() == 2);
  }
  return failures;
}

TEST_F(MemoryTest, FrameWithLessThanMinimumRoomAfterCollectionIsLeft) {
  KIV_EXPECT_IN_FRESH_MEMORY([] { return min_room_case(52424, false); });
}

TEST_F(MemoryTest, FrameWithMinimumRoomAfterCollectionIsUsed) {
  KIV_EXPECT_IN_FRESH_MEMORY([] { return min_room_case(52440, true); });
}

// After a collection that left L bytes live in frames, full frames are followed by new ones until the
// program has allocated L more bytes; past that budget a full frame collects again.
int budget_case() {
  int failures = 0;
  collector::active_q = 1;
  collector::Rooted a(series::make_value(TYPE_BINARY, memory::alloc_bytes(900000)));
  collector::Rooted b(series::make_value(TYPE_BINARY, memory::alloc_bytes(900000)));
  collector::do_cycle();
  // The two rooted buffers hold 1800000 bytes, so this collection sets a budget of at least that
  // much.
  KIV_CHECK(failures, memory::record().live_after >= 1800000);
  uint32_t cycles = collector::stats().cycles;
  for (int i = 0; i < 15; ++i) memory::alloc_bytes(100000);  // 1.5 MB of garbage: within the budget
  KIV_CHECK(failures, collector::stats().cycles == cycles);
  KIV_CHECK(failures, memory::series_frame_count() >= 3);
  // Together with the first 15 this makes 40 requests and 4 MB, well beyond the budget, so a frame
  // that fills up on the way must set off a collection.
  for (int i = 0; i < 25; ++i) memory::alloc_bytes(100000);  // past it
  KIV_CHECK(failures, collector::stats().cycles > cycles);
  return failures;
}

TEST_F(MemoryTest, CollectionWaitsForAnAllocationBudgetOfTheLiveSize) {
  KIV_EXPECT_IN_FRESH_MEMORY(budget_case);
}

// Appends n bytes of a pattern that starts again at 1 on each call: 1, 8, 15 and so on, repeating
// after 256 bytes. The caller must make sure that n bytes are free, as nothing is checked here.
void fill_bytes(Buffer* b, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) b->data()[b->tail + i] = static_cast<uint8_t>(i * 7 + 1);
  b->tail += n;
}

TEST_F(MemoryTest, ExpandKeepsContentsAndTailDistance) {
  struct Case {
    uint32_t size, used, head;
    size_t new_size;  // 0 doubles
    uint32_t expect_size, expect_used;
  } cases[] = {
      {64, 40, 0, 0, 128, 40},     // doubling
      {64, 40, 16, 200, 208, 24},  // head past the start: only head..tail travels, tail distance kept
      {64, 64, 0, 20, 32, 32},     // shrinking keeps what fits
      {0, 0, 0, 0, 16, 0},         // an empty buffer still grows
  };
  for (const Case& c : cases) {
    collector::Rooted s(series::make_value(TYPE_BINARY, memory::alloc_series(c.size, 1)));
    Buffer* b = memory::buffer_of(node_from(s->data2));
    fill_bytes(b, c.used);
    // The head moves only after the fill, so used() becomes the distance from head to tail: 40
    // bytes with a head of 16 leave 24.
    b->offset = c.head;
    // Copied before the expansion, because the old buffer is given up by it. The minimum covers
    // the shrinking case, where only the first 32 of 64 bytes are expected.
    std::vector<uint8_t> expected(b->head(), b->head() + std::min(b->used(), c.expect_used));
    Buffer* fresh = memory::expand_series_copy(b, c.new_size);
    // The node stays the same and now leads to the new buffer, so cells that hold the node need no
    // change.
    EXPECT_EQ(fresh, memory::buffer_of(node_from(s->data2)));
    EXPECT_EQ(fresh->node, series::node(*s));
    EXPECT_EQ(fresh->size, c.expect_size) << c.size << " -> " << c.new_size;
    EXPECT_EQ(fresh->used(), c.expect_used) << c.size << " -> " << c.new_size;
    EXPECT_EQ(std::vector<uint8_t>(fresh->head(), fresh->head() + fresh->used()), expected);
    EXPECT_EQ(fresh->unit(), 1u);
  }
}

TEST_F(MemoryTest, ExpandAbandonsTheOldBuffer) {
  collector::Rooted s(series::make_value(TYPE_BINARY, memory::alloc_bytes(32)));
  collector::active_q = 0;  // keeps `old` readable until it is checked
  Buffer* old = memory::buffer_of(node_from(s->data2));
  old->flags |= memory::flag_owned;
  Buffer* fresh = memory::expand_series(old, 100);
  // The old buffer must let go of its node and lose its live mark, or two buffers would claim one
  // node. The owned flag moves to the new buffer, whose 100 bytes are rounded up to 112.
  EXPECT_EQ(old->node, no_node);
  EXPECT_EQ(old->flags & memory::flag_live_31, 0u);
  EXPECT_TRUE(fresh->flags & memory::flag_owned);
  EXPECT_EQ(fresh->size, 112u);
  collector::active_q = 1;
}

TEST_F(MemoryTest, ExpandFilledSetsTheNewBytes) {
  collector::Rooted s(series::make_value(TYPE_BINARY, memory::alloc_bytes(16)));
  Buffer* b = memory::buffer_of(node_from(s->data2));
  fill_bytes(b, 16);
  // Only the bytes past the old contents get the fill value; the first 16 keep their pattern. 64
  // is already a multiple of 16, so the loops cover the whole data area.
  Buffer* fresh = memory::expand_series_filled(b, 64, 0xEE);
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(fresh->data()[i], static_cast<uint8_t>(i * 7 + 1));
  for (uint32_t i = 16; i < 64; ++i) EXPECT_EQ(fresh->data()[i], 0xEE);
}

TEST_F(MemoryTest, ExpandingAFixedSeriesMovesItIntoAFrame) {
  Node n = memory::alloc_fixed_series(16, 1);
  // The new buffer loses the fixed flag and from then on is an ordinary series in a frame, reached
  // through the same node.
  Buffer* fresh = memory::expand_series_copy(memory::buffer_of(n), 0);
  EXPECT_FALSE(fresh->flags & memory::flag_fixed);
  EXPECT_NE(frame_holding(fresh), nullptr);
}

TEST_F(MemoryTest, CopySeriesKeepsUnitAndTailAndDropsOwnership) {
  collector::Rooted s(series::make_value(TYPE_STRING, memory::alloc_codepoints(8, 2)));
  Buffer* b = memory::buffer_of(node_from(s->data2));
  fill_bytes(b, 10);
  // The head is set one code point in, so 8 of the 10 bytes lie between head and tail. Only these
  // are expected in the copy.
  b->offset = 2;
  b->flags |= memory::flag_owned;
  std::vector<uint8_t> expected(b->head(), b->tail_ptr());
  collector::Rooted copy(series::make_value(TYPE_STRING, memory::copy_series(b)));
  Buffer* c = memory::buffer_of(node_from(copy->data2));
  EXPECT_EQ(c->unit(), 2u);
  EXPECT_FALSE(c->flags & memory::flag_owned);
  EXPECT_EQ(c->size, 16u);
  EXPECT_EQ(c->used(), 8u);
  EXPECT_EQ(std::vector<uint8_t>(c->head(), c->tail_ptr()), expected);
}

TEST_F(MemoryTest, AllocTailCellDoublesAFullBlock) {
  collector::Rooted block(series::make_value(TYPE_BLOCK, memory::alloc_cells(16)));
  // The buffer is looked up again on each pass, since alloc_tail_cell may replace it. The 16 cells
  // fill the 256 bytes exactly and do not cause growth.
  for (uint32_t i = 0; i < 16; ++i)
    *memory::alloc_tail_cell(memory::buffer_of(node_from(block->data2))) = Cell{TYPE_INTEGER, 0, i, 0};
  EXPECT_EQ(memory::buffer_of(node_from(block->data2))->size, 256u);
  Cell* c = memory::alloc_tail_cell(memory::buffer_of(node_from(block->data2)));
  Buffer* b = memory::buffer_of(node_from(block->data2));
  EXPECT_EQ(b->size, 512u);
  EXPECT_EQ(b->used(), 17u * 16);
  EXPECT_EQ(c, b->head_cell() + 16);
  // The added cell is already a valid unset value, so the block can be read before the caller
  // fills the cell in.
  EXPECT_EQ(type_of(*c), uint32_t(TYPE_UNSET));
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(b->head_cell()[i].data2, i);
}

TEST_F(MemoryTest, AllocTailCellGrowsAnEmptyBlock) {
  collector::Rooted block(series::make_value(TYPE_BLOCK, memory::alloc_cells(0)));
  // Unlike a request for 0 bytes, one for 0 cells gets no room at all. Doubling a size of 0 would
  // gain nothing, so the first append needs a minimum.
  EXPECT_EQ(memory::buffer_of(node_from(block->data2))->size, 0u);
  Cell* appended = memory::alloc_tail_cell(memory::buffer_of(node_from(block->data2)));
  EXPECT_EQ(memory::buffer_of(node_from(block->data2))->used(), 16u);
  EXPECT_EQ(appended, memory::buffer_of(node_from(block->data2))->head_cell());
}

TEST_F(MemoryTest, AllocTailBytesGrowsByTheLargerOfTwiceTheRequestOrTheSize) {
  struct Case {
    uint32_t size, used, n, expect_size;
  } cases[] = {{32, 32, 8, 64}, {32, 30, 100, 208}, {32, 10, 22, 32}};
  for (const Case& c : cases) {
    collector::Rooted s(series::make_value(TYPE_BINARY, memory::alloc_bytes(c.size)));
    fill_bytes(memory::buffer_of(node_from(s->data2)), c.used);
    uint8_t* at = memory::alloc_tail_bytes(memory::buffer_of(node_from(s->data2)), c.n);
    Buffer* b = memory::buffer_of(node_from(s->data2));
    EXPECT_EQ(b->size, c.expect_size);
    // The returned address is the old tail, and the tail has already moved on by n. The caller has
    // to write the bytes but not advance the tail.
    EXPECT_EQ(at, b->data() + c.used);
    EXPECT_EQ(b->used(), c.used + c.n);
    EXPECT_EQ(b->data()[c.used - 1], static_cast<uint8_t>((c.used - 1) * 7 + 1));
  }
}

TEST_F(MemoryTest, SeriesRunsAreLaidOutAsSeparateAllocationsAndSurviveACollection) {
  struct Case {
    const char* what;
    std::vector<uint32_t> counts;
    uint32_t unit;
    bool adjacent;  // one run in one frame; a run of a frame's size or more goes series by series
  } cases[] = {
      {"one byte", {1}, 1, true},
      {"around sixteen", {1, 15, 16, 17, 31, 32, 33}, 1, true},
      {"empty among others", {4, 0, 4}, 1, true},
      {"wide units", {3, 5, 4}, 4, true},
      {"cells", {1, 2}, 16, true},
      {"over a frame", {1500000, 1500000}, 1, false},
  };
  for (const Case& c : cases) {
    uint32_t n = static_cast<uint32_t>(c.counts.size());
    std::vector<Node> nodes(n);
    // The block that keeps the run comes first: an allocation after the run could collect it.
    collector::Rooted keep(series::make_value(TYPE_BLOCK, memory::alloc_cells(n)));
    memory::alloc_series_run(c.counts.data(), n, c.unit, nodes.data());
    // Looked up after the run, because allocating the run may have collected and moved the block.
    Buffer* block = memory::buffer_of(node_from(keep->data2));
    for (uint32_t i = 0; i < n; ++i) {
      Buffer* b = memory::buffer_of(nodes[i]);
      // A count of 0 keeps a size of 0 in a run, while alloc_bytes gives at least 16: here {4, 0,
      // 4} has the sizes 16, 0 and 16.
      EXPECT_EQ(b->size, (c.counts[i] * c.unit + 15) / 16 * 16) << c.what << " " << i;
      EXPECT_EQ(b->unit(), c.unit) << c.what << " " << i;
      EXPECT_EQ(b->used(), 0u) << c.what << " " << i;
      EXPECT_EQ(b->node, nodes[i]) << c.what << " " << i;
      EXPECT_EQ(b->flags & (memory::flag_new_29 | memory::flag_live_31), memory::flag_new_29 | memory::flag_live_31) << c.what;
      if (c.adjacent && i + 1 < n) {
        EXPECT_EQ(b->end(), reinterpret_cast<uint8_t*>(memory::buffer_of(nodes[i + 1]))) << c.what << " " << i;
      }
      // Each series is filled with its own letter over its full size, so the check after the
      // collection finds bytes that were lost or copied from a neighbour.
      std::memset(b->data(), static_cast<int>('a' + i), b->size);
      b->tail = b->size;
      block->head_cell()[i] = series::make_value(TYPE_BINARY, nodes[i]);
    }
    // The cells were written directly, past the block's tail. Until the tail covers them the block
    // counts as empty and would not keep the run alive, so this must come before the collection.
    block->tail = n * sizeof(Cell);
    collector::do_cycle();
    block = memory::buffer_of(node_from(keep->data2));
    for (uint32_t i = 0; i < n; ++i) {
      Buffer* b = memory::buffer_of(node_from(block->head_cell()[i].data2));
      ASSERT_EQ(b->used(), (c.counts[i] * c.unit + 15) / 16 * 16) << c.what << " " << i;
      for (uint32_t k = 0; k < b->used(); ++k) ASSERT_EQ(b->data()[k], 'a' + i) << c.what << " " << i << " " << k;
    }
  }
}

// Each node frame's count of used nodes agrees with its slots: taking a run's nodes a frame at a time must
// write the count and the free list back.
void expect_node_frames_consistent(const char* what) {
  for (int32_t k = memory::record().first_node_frame; k != -1; k = memory::node_frame(k).next) {
    const memory::NodeFrame& f = memory::node_frame(k);
    uint32_t free = 0;
    for (uint32_t i = 0; i < f.size; ++i) free += memory::node_is_free(node_from(node_index(memory::first_node_of(k)) + i));
    EXPECT_EQ(f.used + free, f.size) << what << " frame " << k;
  }
}

TEST_F(MemoryTest, RunsOfMixedUnitsAnswerTheirBuffersAndSurviveACollection) {
  struct Case {
    const char* what;
    std::vector<memory::SeriesShape> shapes;
  } cases[] = {
      {"a block and its strings", {{3, 16}, {5, 1}, {1, 1}, {17, 1}}},
      {"an empty block first", {{0, 16}, {2, 1}}},
      {"every unit", {{2, 4}, {3, 2}, {1, 16}, {9, 1}, {0, 4}}},
      {"more nodes than a node frame holds", std::vector<memory::SeriesShape>(memory::nodes_per_frame + 7, {1, 1})},
      {"over a frame", {{1, 16}, {1500000, 1}, {1500000, 1}}},
  };
  for (const Case& c : cases) {
    uint32_t n = static_cast<uint32_t>(c.shapes.size());
    std::vector<Node> nodes(n);
    std::vector<Buffer*> buffers(n);
    collector::Rooted keep(series::make_value(TYPE_BLOCK, memory::alloc_cells(n)));
    // The run also reports the buffer addresses. They must be those that the nodes lead to, so
    // that a caller can fill the series without another lookup.
    memory::alloc_series_run(c.shapes.data(), n, nodes.data(), buffers.data());
    // Checked straight after the run and again after the collection, since both change the counts
    // and free lists.
    expect_node_frames_consistent(c.what);
    Buffer* block = memory::buffer_of(node_from(keep->data2));
    for (uint32_t i = 0; i < n; ++i) {
      const memory::SeriesShape& shape = c.shapes[i];
      Buffer* b = memory::buffer_of(nodes[i]);
      ASSERT_EQ(buffers[i], b) << c.what << " " << i;
      ASSERT_EQ(b->node, nodes[i]) << c.what << " " << i;
      ASSERT_EQ(b->size, (shape.count * shape.unit + 15) / 16 * 16) << c.what << " " << i;
      ASSERT_EQ(b->unit(), shape.unit) << c.what << " " << i;
      ASSERT_EQ(b->used(), 0u) << c.what << " " << i;
      // The letters wrap after 26, because one case has more series than a node frame has nodes.
      std::memset(b->data(), static_cast<int>('a' + i % 26), b->size);
      b->tail = b->size;
      block->head_cell()[i] = series::make_value(TYPE_BINARY, nodes[i]);
    }
    block->tail = n * sizeof(Cell);
    collector::do_cycle();
    expect_node_frames_consistent(c.what);
    block = memory::buffer_of(node_from(keep->data2));
    for (uint32_t i = 0; i < n; ++i) {
      Buffer* b = memory::buffer_of(node_from(block->head_cell()[i].data2));
      ASSERT_EQ(b->used(), (c.shapes[i].count * c.shapes[i].unit + 15) / 16 * 16) << c.what << " " << i;
      for (uint32_t k = 0; k < b->used(); ++k) ASSERT_EQ(b->data()[k], 'a' + i % 26) << c.what << " " << i << " " << k;
    }
  }
}

TEST_F(MemoryTest, CellOperations) {
  // The extra 0x1200 stands for header bits that neither set_type nor clear_new_line may touch; it
  // must come through both calls.
  Cell c{TYPE_INTEGER | header_new_line | 0x1200, 1, 2, 3};
  // Copying a cell onto itself is allowed and must leave it whole.
  EXPECT_EQ(copy_cell(&c, &c), &c);
  EXPECT_EQ(c.data2, 2u);
  cell::set_type(&c, TYPE_FLOAT);
  EXPECT_EQ(c.header, uint32_t(TYPE_FLOAT | header_new_line | 0x1200));
  cell::clear_new_line(&c);
  EXPECT_EQ(c.header, uint32_t(TYPE_FLOAT | 0x1200));
  EXPECT_EQ(memory::align_up(17, 16), 32u);
  EXPECT_EQ(memory::align_up(32, 16), 32u);
}

// Torture mode collects at every allocation, whichever road makes it, and a mode not yet read is read from
// the environment at the first allocation.
TEST_F(MemoryTest, TortureModeCollectsAtEveryAllocation) {
  struct Allocation {
    const char* what;
    void (*make)();
  } allocations[] = {
      {"cells", [] { memory::alloc_cells(2); }},
      {"bytes", [] { memory::alloc_bytes(40); }},
      {"series buffer", [] {
         Buffer* b = memory::alloc_series_buffer(3, 4);
         // alloc_series_buffer gives a buffer without a node, so the case links the two itself, in
         // both directions, to leave the heap whole for the next collection. The pair must still
         // count as a single cycle.
         Node n = memory::alloc_node();
         memory::set_node(n, b);
         b->node = n;
       }},
      {"run", [] {
         Node nodes[2];
         const uint32_t counts[] = {1, 5};
         memory::alloc_series_run(counts, 2, 16, nodes);
       }},
  };
  struct Mode {
    const char* what;
    int mode;             // torture_mode before the allocation
    const char* env;      // KIV_TORTURE, null for unset
    bool collects;
    int mode_after;
  } modes[] = {
      {"on", 1, "0", true, 1},
      {"off", 0, "1", false, 0},
      {"unread, on in the environment", -1, "1", true, 1},
      {"unread, 0 in the environment", -1, "0", false, 0},
      {"unread, empty in the environment", -1, "", false, 0},
      {"unread, not in the environment", -1, nullptr, false, 0},
      {"unread, after start-up in the environment", -1, "after-start-up", false, 0},
  };
  const char* env_before = std::getenv("KIV_TORTURE");
  // The text is copied, because setenv and unsetenv may invalidate the pointer from getenv.
  // Afterwards that pointer is only tested for null, which tells an unset variable from an empty
  // one.
  const std::string saved_env = env_before ? env_before : "";
  const int saved_mode = collector::torture_mode;
  const uint32_t saved_active = collector::active_q;
  collector::active_q = 1;
  for (const Mode& m : modes) {
    for (const Allocation& a : allocations) {
      if (m.env)
        setenv("KIV_TORTURE", m.env, 1);
      else
        unsetenv("KIV_TORTURE");
      // Set again for each allocation, since the first one with mode -1 replaces it by what the
      // environment says. A mode of 0 or 1 stands, whatever the environment holds.
      collector::torture_mode = m.mode;
      const uint32_t cycles = collector::stats().cycles;
      a.make();
      // Exactly one collection more, not at least one: an allocation that passes through two entry
      // points must not collect twice.
      EXPECT_EQ(collector::stats().cycles, cycles + (m.collects ? 1 : 0)) << m.what << ", " << a.what;
      EXPECT_EQ(collector::torture_mode, m.mode_after) << m.what << ", " << a.what;
    }
  }
  if (env_before)
    setenv("KIV_TORTURE", saved_env.c_str(), 1);
  else
    unsetenv("KIV_TORTURE");
  collector::torture_mode = saved_mode;
  collector::active_q = saved_active;
}

// KIV_TORTURE=after-start-up leaves start-up alone and turns the mode on when start-up ends; the other
// settings keep the mode they give.
TEST_F(MemoryTest, TortureAfterStartUpBeginsWhenStartUpEnds) {
  struct Case {
    const char* env;  // null for unset
    int mode_after;
  } cases[] = {{"after-start-up", 1}, {"1", 1}, {"0", 0}, {"after", 1}, {nullptr, 0}};
  const char* env_before = std::getenv("KIV_TORTURE");
  const std::string saved_env = env_before ? env_before : "";
  const int saved_mode = collector::torture_mode;
  for (const Case& c : cases) {
    if (c.env)
      setenv("KIV_TORTURE", c.env, 1);
    else
      unsetenv("KIV_TORTURE");
    collector::torture_mode = -1;
    collector::start_torture_after_start_up();
    EXPECT_EQ(collector::torture_mode, c.mode_after) << (c.env ? c.env : "unset");
  }
  if (env_before)
    setenv("KIV_TORTURE", saved_env.c_str(), 1);
  else
    unsetenv("KIV_TORTURE");
  collector::torture_mode = saved_mode;
}

TEST_F(MemoryTest, FreedNodesAreReused) {
  Node a = memory::alloc_node();
  // A node without a buffer has 0 in its slot, and after free_node the slot marks it as free. The
  // next allocation takes the node freed last.
  EXPECT_EQ(memory::node_slot(a), 0u);
  memory::free_node(a);
  EXPECT_TRUE(memory::node_is_free(a));
  EXPECT_EQ(memory::alloc_node(), a);
  memory::free_node(a);
}

TEST_F(MemoryTest, PagesAreCountedInOsBytes) {
  uint64_t before = memory::record().os_bytes;
  void* p = memory::alloc_pages(10000);
  // 10000 bytes take three pages of 4096, and the count goes by whole pages: 12288. free_pages is
  // given no size, so the same amount must be known from the allocation.
  EXPECT_EQ(memory::record().os_bytes, before + 12288);
  std::memset(p, 1, 10000);
  memory::free_pages(p);
  EXPECT_EQ(memory::record().os_bytes, before);
}

// Whether the page at p is mapped into the process.
bool page_mapped(const void* p) {
  auto page = reinterpret_cast<uintptr_t>(p) & ~static_cast<uintptr_t>(sysconf(_SC_PAGESIZE) - 1);
  return msync(reinterpret_cast<void*>(page), 1, MS_ASYNC) == 0;
}

TEST_F(MemoryTest, ReleasedSeriesGiveBackTheirNodeAndBigPagesAtOnce) {
  struct Case {
    const char* what;
    uint32_t count;
    bool big;
  } cases[] = {
      {"in a frame", 100, false},
      {"just under big", 2097120, false},
      {"big", 2097121, true},
      {"several megabytes", 9000000, true},
  };
  for (const Case& c : cases) {
    Node n = memory::alloc_bytes(c.count);
    Buffer* b = memory::buffer_of(n);
    // Both numbers are read before the release, because a big buffer's header goes away together
    // with its pages.
    uint64_t os_held = memory::record().os_bytes, size = b->size;
    ASSERT_EQ((b->flags & memory::flag_big) != 0, c.big) << c.what;
    std::memset(b->data(), 'k', b->size);
    memory::release_series(n);
    EXPECT_TRUE(memory::node_is_free(n)) << c.what;
    // For a big series b is only compared as an address from here on, as reading it would fault. A
    // buffer in a frame is still readable until the next collection, so its cleared node and live
    // mark can be checked.
    if (c.big) {
      EXPECT_FALSE(in_big_list(b)) << c.what;
      EXPECT_LE(memory::record().os_bytes + size, os_held) << c.what;
      EXPECT_FALSE(page_mapped(b->data() + c.count / 2)) << c.what;  // not kept back for reuse
    } else {
      EXPECT_EQ(b->node, no_node) << c.what;
      EXPECT_EQ(b->flags & memory::flag_live_31, 0u) << c.what;
    }
    collector::do_cycle();
    // An empty list means that the heap check found nothing wrong after the released series was
    // swept.
    EXPECT_EQ(collector::verify_heap(true), std::vector<std::string>{}) << c.what;
    collector::Rooted next(series::make_value(TYPE_BINARY, memory::alloc_bytes(c.count)));
    EXPECT_EQ(memory::buffer_of(node_from(next->data2))->node, node_from(next->data2)) << c.what;
  }
}

// A node frame that holds 4999 nodes unchanged for six collections, while another frame has more than
// 10000 free nodes, is emptied by the next collection: its nodes move, every reference is rewritten
// through the relocation map, and the frame is released.
int evacuation_in_fresh_memory() {
  int failures = 0;
  constexpr uint32_t kept = 4999;
  // Room for 4999 + 16 cells holds the 9 + 4999 that are appended, so the holder does not grow and
  // leave further buffers behind. Its own node is the one for which the loop below starts at 1.
  collector::Rooted holder(series::make_value(TYPE_BLOCK, memory::alloc_cells(kept + 16)));
  auto keep = [&](Node n) {
    *memory::alloc_tail_cell(memory::buffer_of(node_from(holder->data2))) = series::make_value(TYPE_BINARY, n);
  };
  // Fill the first node frame (only 9 of its nodes stay alive), then put 4999 live nodes in a second.
  for (uint32_t i = 1; i < memory::nodes_per_frame; ++i) {
    Node n = memory::alloc_bytes(1);
    if (i < 10) keep(n);
  }
  int32_t first = memory::record().first_node_frame;
  std::vector<Node> moved;
  for (uint32_t i = 0; i < kept; ++i) {
    Node n = memory::alloc_bytes(4);
    // Each buffer carries its own index, so the check at the end can tell whether a moved node
    // still leads to the right data.
    std::memcpy(memory::buffer_of(n)->data(), &i, 4);
    keep(n);
    moved.push_back(n);
  }
  int32_t second = memory::frame_of_node(moved.front());
  KIV_CHECK(failures, second != first && memory::frame_of_node(moved.back()) == second);
  KIV_CHECK(failures, memory::node_frame_count() == 2);

  collector::active_q = 1;
  collector::evacuation_q = 1;
  uint32_t nodes_cycles = collector::stats().nodes_cycles;
  for (int i = 0; i < 7; ++i) collector::do_cycle();
  // The low six bits of the history are all set after seven collections. The evacuation must not
  // have come yet; it belongs to the next cycle.
  KIV_CHECK(failures, (memory::node_frame(second).history & 63) == 63);
  KIV_CHECK(failures, collector::stats().nodes_cycles == nodes_cycles);
  collector::do_cycle();
  KIV_CHECK(failures, collector::stats().nodes_cycles == nodes_cycles + 1);
  KIV_CHECK(failures, memory::node_frame_count() == 1);
  Buffer* h = memory::buffer_of(node_from(holder->data2));
  for (uint32_t i = 0; i < kept; ++i) {
    // Cells 0 to 8 hold the nine nodes kept from the first frame, so the moved ones start at index
    // 9, in the order they were made.
    Node n = node_from(h->head_cell()[9 + i].data2);
    uint32_t v = 0;
    std::memcpy(&v, memory::buffer_of(n)->data(), 4);
    KIV_CHECK(failures, memory::frame_of_node(n) == first);
    KIV_CHECK(failures, memory::buffer_of(n)->node == n);
    KIV_CHECK(failures, v == i);
    // Stops early, since one mistake in the move would otherwise be reported thousands of times.
    if (failures > 5) break;
  }
  return failures;
}

TEST_F(MemoryTest, StableUnderusedNodeFrameIsEvacuated) { KIV_EXPECT_IN_FRESH_MEMORY(evacuation_in_fresh_memory); }


// A new node frame of any size lists its nodes in order through its free list, the last linking to none.
TEST_F(MemoryTest, ANewNodeFrameListsItsNodesInOrder) {
  for (uint32_t slots : {1u, 2u, 3u, 17u, memory::nodes_per_frame, memory::nodes_per_frame + 5}) {
    const int32_t k = memory::alloc_node_frame(slots);
    const memory::NodeFrame& f = memory::node_frame(k);
    // A request above nodes_per_frame is cut down to it, so asking for 5 more gives a frame of the
    // usual size.
    const uint32_t expected = std::min(slots, memory::nodes_per_frame);
    EXPECT_EQ(f.size, expected) << slots;
    const Node first = memory::first_node_of(k);
    EXPECT_EQ(f.free, first) << slots;
    uint32_t count = 0;
    // A free node's slot holds the index of the next free node, shifted left by one, so the walk
    // shifts it back to get the link.
    for (Node n = f.free; n != no_node; n = node_from(static_cast<uint32_t>(memory::node_slot(n) >> 1))) {
      // Bounds the walk: a list that runs in a circle fails here instead of looping for ever.
      ASSERT_LT(count, expected) << slots;
      ASSERT_EQ(node_index(n), node_index(first) + count) << slots;
      ASSERT_TRUE(memory::node_is_free(n)) << slots;
      ++count;
    }
    EXPECT_EQ(count, expected) << slots;
    memory::free_node_frame(k);
  }
}


// Freeing nodes as a batch leaves each frame's list and count as freeing them one by one would: each node links
// to the one freed before it in its frame (the first to the frame's old head), which the last one becomes, and
// the count drops by the nodes freed there; runs within a frame, across two and back and forth.
TEST_F(MemoryTest, NodesFreedAsABatchLinkAsFreedOneByOne) {
  struct Case {
    const char* what;
    std::vector<uint32_t> offsets;  // below nodes_per_frame: the first frame; from it on: the second
  } cases[] = {
      {"none", {}},
      {"one", {5}},
      {"a run in one frame", {1, 2, 3, 7}},
      {"a run across the frames' edge", {9998, 9999, 10000, 10001}},
      {"back and forth", {3, 10003, 4, 10004, 10005, 6}},
      {"the second frame only", {10000, 19999}},
  };
  for (const Case& c : cases) {
    const int32_t frames[2] = {memory::alloc_node_frame(memory::nodes_per_frame),
                               memory::alloc_node_frame(memory::nodes_per_frame)};
    // Taken before the batch: the first node freed in a frame must link to that frame's old head,
    // and the count is checked by how far it drops.
    Node heads[2];
    uint32_t used[2];
    for (int i = 0; i < 2; ++i) {
      heads[i] = memory::node_frame(frames[i]).free;
      used[i] = memory::node_frame(frames[i]).used;
    }
    std::vector<Node> nodes;
    for (uint32_t offset : c.offsets) {
      const int32_t k = frames[offset / memory::nodes_per_frame];
      nodes.push_back(memory::node_after(memory::first_node_of(k), offset % memory::nodes_per_frame));
    }
    memory::free_nodes(nodes.data(), static_cast<uint32_t>(nodes.size()));
    // Replays the frees one at a time with a separate head for each frame. In the back and forth
    // case node 4 must link to 3 and not to 10003, which was freed just before it in the other
    // frame.
    Node expected_head[2] = {heads[0], heads[1]};
    uint32_t freed[2] = {0, 0};
    for (size_t j = 0; j < nodes.size(); ++j) {
      const uint32_t i = c.offsets[j] / memory::nodes_per_frame;
      EXPECT_TRUE(memory::node_is_free(nodes[j])) << c.what << " " << j;
      EXPECT_EQ(memory::node_slot(nodes[j]) >> 1, node_index(expected_head[i])) << c.what << " " << j;
      expected_head[i] = nodes[j];
      ++freed[i];
    }
    // A frame that the batch does not touch must keep its old head and count; in the case with no
    // nodes this holds for both.
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(memory::node_frame(frames[i]).free, expected_head[i]) << c.what << " frame " << i;
      EXPECT_EQ(used[i] - memory::node_frame(frames[i]).used, freed[i]) << c.what << " frame " << i;
    }
    memory::free_node_frame(frames[1]);
    memory::free_node_frame(frames[0]);
  }
}

}  // namespace
}  // namespace kiv
