// The heap verifier and the no-collection checks: a sound heap passes after heavy churn, each kind of
// corruption is reported, and (in debug builds) a raw pointer kept across a collection ends the process.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/cell_access.h"
#include "core/collector.h"
#include "core/memory.h"
#include "core/stack.h"
#include "datatypes/series/string.h"
#include "support.h"

namespace kiv {
namespace {

using memory::Buffer;

class HeapVerifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::init_runtime_once();
    stack::init();
  }
};

// Gives an empty string when there are no problems, so comparing with "" prints the whole report
// on failure.
std::string joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  return all;
}

// The result is not rooted, so callers put it into a Rooted before anything else allocates.
Cell new_block(uint32_t cells) { return series::make_value(TYPE_BLOCK, memory::alloc_cells(cells)); }

// `value` must be rooted: the allocation may collect.
void append_cell(const Cell& block, const Cell& value) {
  Cell v = value;  // `value` may lie in a buffer that the allocation moves
  // The write goes through the returned pointer, because growing may have replaced the buffer that
  // was passed in.
  Cell* c = memory::alloc_tail_cell(memory::buffer_of(node_from(block.data2)));
  *c = v;
}

// Rooted blocks of strings, nested blocks and binaries that grow (abandoning buffers) among garbage, with
// collections at every allocation for a stretch, as the torture mode runs them.
void churn(collector::Rooted& keep) {
  bool torture = collector::torture_q();
  collector::set_torture(true);
  for (int i = 0; i < 120; ++i) {
    memory::alloc_bytes(64 + i);  // garbage between the live buffers
    collector::Rooted text(string::make_from_utf8(i % 3 ? "abc" : "\xC3\xA9t\xC3\xA9"));
    // Up to six characters above U+FFFF are appended, which makes short strings grow after they
    // were built.
    for (int k = 0; k < i % 7; ++k) string::append_char(text.get(), 0x10000 + static_cast<uint32_t>(k));
    collector::Rooted inner(new_block(0));
    append_cell(*inner, *text);
    collector::Rooted binary(series::make_value(TYPE_BINARY, memory::alloc_bytes(32)));
    // Each pass appends exactly one cell, so keep ends up with 120. Every fifth pass keeps the
    // binary, leaving that pass's inner block and string as garbage.
    append_cell(*keep, i % 5 ? *inner : *binary);
  }
  collector::set_torture(torture);
}

TEST_F(HeapVerifyTest, SoundHeapPassesAfterChurnAndAfterEachCollection) {
  collector::Rooted keep(new_block(0));
  churn(keep);
  EXPECT_EQ(joined(collector::verify_heap()), "");
  collector::Rooted big(series::make_value(TYPE_BINARY, memory::alloc_bytes(3 << 20)));
  collector::do_cycle();
  // Passing true asks for the stricter check that is valid right after a sweep, when no abandoned
  // buffer may remain.
  EXPECT_EQ(joined(collector::verify_heap(true)), "");
  EXPECT_EQ(memory::buffer_of(node_from(keep->data2))->used(), 120u * sizeof(Cell));
}

TEST_F(HeapVerifyTest, AbandonedBufferIsAProblemOnlyRightAfterASweep) {
  collector::Rooted block(new_block(1));
  // With collection switched off, the copy leaves the old buffer abandoned in the heap and no
  // sweep can remove it before the checks.
  collector::active_q = 0;
  (void)memory::expand_series_copy(memory::buffer_of(node_from(block->data2)), 4096);
  collector::active_q = 1;
  EXPECT_EQ(joined(collector::verify_heap(false)), "");
  EXPECT_NE(joined(collector::verify_heap(true)).find("abandoned"), std::string::npos);
}

// Each corruption is made on a live rooted series (or the stacks), checked, then undone before anything
// can collect.
struct Corruption {
  const char* name;
  std::function<std::function<void()>(Node node, Node other)> apply;  // answers the repair
  // A piece of text that the verifier's report must contain while the corruption is in place.
  const char* reported;
};

// Each case damages one structure, collects the report, repairs the damage and then requires a
// clean result. The repairs hold raw buffer pointers and saved values, so nothing may allocate on
// the collected heap in between.
TEST_F(HeapVerifyTest, EachCorruptionIsReported) {
  const Corruption cases[] = {
      {"buffer names another node",
       [](Node node, Node other) {
         Buffer* b = memory::buffer_of(node);
         // A node's slot leads to its buffer and the buffer names its node; this breaks the second
         // link while the first still works.
         b->node = other;
         return [b, node] { b->node = node; };
       },
       "its buffer"},
      {"tail past the end",
       [](Node node, Node) {
         Buffer* b = memory::buffer_of(node);
         uint32_t tail = b->tail;
         b->tail = b->size + 16;
         return [b, tail] { b->tail = tail; };
       },
       "out of order"},
      {"head past the tail",
       [](Node node, Node) {
         Buffer* b = memory::buffer_of(node);
         uint32_t offset = b->offset;
         b->offset = b->tail + 16;
         return [b, offset] { b->offset = offset; };
       },
       "out of order"},
      {"mark left set",
       [](Node node, Node) {
         // Mark bits belong to a running collection and must be clear outside one.
         memory::buffer_of(node)->flags |= memory::flag_mark;
         return [node] { memory::buffer_of(node)->flags &= ~memory::flag_mark; };
       },
       "still marked"},
      {"node frame count off",
       [](Node node, Node) {
         memory::NodeFrame& f = memory::node_frame(memory::frame_of_node(node));
         ++f.used;
         return [&f] { --f.used; };
       },
       "used and"},
      {"slot of a live node freed",
       [](Node node, Node) {
         uintptr_t slot = memory::node_slot(node);
         // The old slot value is saved first, since with the slot at 0 the node no longer leads to
         // its buffer.
         memory::node_slot(node) = 0;
         return [node, slot] { memory::node_slot(node) = slot; };
       },
       "holds no buffer"},
      {"arguments above the top",
       [](Node, Node) {
         Cell* saved = stack::arguments_;
         stack::arguments_ = stack::top + 8;
         return [saved] { stack::arguments_ = saved; };
       },
       "value stack out of order"},
  };
  collector::Rooted subject(new_block(4));
  collector::Rooted other(new_block(4));
  append_cell(*subject, Cell{TYPE_INTEGER, 0, 7, 0});
  // A clean start ensures that a problem reported later comes from the case and not from earlier
  // tests.
  ASSERT_EQ(joined(collector::verify_heap()), "");
  for (const Corruption& c : cases) {
    SCOPED_TRACE(c.name);
    std::function<void()> repair = c.apply(series::node(*subject), series::node(*other));
    std::string report = joined(collector::verify_heap());
    // The repair comes before the expectations, so that a failed one still leaves a sound heap for
    // the next case. The second verification shows that the repair was complete.
    repair();
    EXPECT_NE(report.find(c.reported), std::string::npos) << report;
    EXPECT_EQ(joined(collector::verify_heap()), "");
  }
}

TEST_F(HeapVerifyTest, EpochTellsWhetherACollectionRan) {
  collector::Rooted block(new_block(2));
  uint64_t before = collector::epoch();
  EXPECT_FALSE(collector::collected_since(before));
  collector::do_cycle();
  EXPECT_TRUE(collector::collected_since(before));
  // An epoch taken after the collection counts as current again, so only later collections make it
  // stale.
  EXPECT_FALSE(collector::collected_since(collector::epoch()));
}

TEST_F(HeapVerifyTest, ScopeAroundAReadingLoopPasses) {
  collector::Rooted block(new_block(2));
  append_cell(*block, Cell{TYPE_INTEGER, 0, 5, 0});
  append_cell(*block, Cell{TYPE_INTEGER, 0, 6, 0});
  uint32_t sum = 0;
  {
    // Both appends are done before the scope opens. Inside it nothing allocates, so the buffer and
    // cell pointers stay valid for the whole loop, and check confirms that.
    collector::NoCollectionScope scope;
    Buffer* b = memory::buffer_of(node_from(block->data2));
    for (Cell* c = b->head_cell(); c < b->tail_cell(); ++c) sum += c->data2;
    scope.check();
  }
  EXPECT_EQ(sum, 11u);
}

// ---- Debug builds end the process on a broken rule ----------------------------------------------------

class HeapVerifyDeathTest : public HeapVerifyTest {
 protected:
  void SetUp() override {
#if !defined(KIV_DEBUG)
    // GTEST_SKIP returns from SetUp, so in other builds neither the base set-up nor the test body
    // runs.
    GTEST_SKIP() << "the checks are compiled away without KIV_DEBUG";
#endif
    HeapVerifyTest::SetUp();
  }
};

// The exit status expected from a failed internal check; comparing it tells such an exit apart
// from a crash.
constexpr int assertion_status = 98;

void write_through_pointer_kept_across_a_collection() {
  collector::Rooted block(new_block(2));
  // The macro below may expand to nothing, which would leave this variable unused.
  [[maybe_unused]] uint64_t taken = collector::epoch();
  Cell* first = memory::buffer_of(node_from(block->data2))->head_cell();
  collector::do_cycle();  // moves the block: `first` is stale now
  // The check has to end the process here, before the write through the stale pointer is reached.
  KIV_NO_COLLECTION_SINCE(taken);
  first->header = TYPE_NONE;
}

void allocate_inside_a_no_collection_scope() {
  // Rooting the block allocates, so it must happen before the scope forbids allocation.
  collector::Rooted block(new_block(2));
  collector::NoCollectionScope scope;
  Cell* first = memory::buffer_of(node_from(block->data2))->head_cell();
  Node fresh = memory::alloc_bytes(16);  // may collect: the scope forbids it
  first->data2 = node_index(fresh);
}

void collect_inside_a_no_collection_scope() {
  collector::NoCollectionScope scope;
  collector::do_cycle();
}

void collect_with_a_cell_naming_a_free_node() {
  Node n = memory::alloc_bytes(16);
  collector::Rooted binary(series::make_value(TYPE_BINARY, n));
  // The root still holds the node's id after the slot is freed, so marking from that root must
  // notice that the node is not live.
  memory::free_node(n);  // the cell now names a free slot
  collector::do_cycle();
}

// verify_heap is not called here: the collection itself has to notice the damage and stop.
void collect_with_a_head_past_the_tail() {
  collector::Rooted binary(series::make_value(TYPE_BINARY, memory::alloc_bytes(16)));
  Buffer* b = memory::buffer_of(node_from(binary->data2));
  b->offset = b->tail + 16;
  collector::do_cycle();
}

TEST_F(HeapVerifyDeathTest, PointerKeptAcrossACollectionFails) {
  // The statement runs in a child process, so the damage it does never reaches the heap of later
  // tests.
  EXPECT_EXIT(write_through_pointer_kept_across_a_collection(), ::testing::ExitedWithCode(assertion_status),
              "internal check failed: !::kiv::collector::collected_since");
}

TEST_F(HeapVerifyDeathTest, AllocationOrCollectionInsideANoCollectionScopeFails) {
  // The message comes from the allocation's own check, so the rule is enforced even when that
  // allocation would not have collected. The second case reaches a separate check inside the
  // collector.
  EXPECT_EXIT(allocate_inside_a_no_collection_scope(), ::testing::ExitedWithCode(assertion_status),
              "internal check failed: collector::allocation_allowed");
  EXPECT_EXIT(collect_inside_a_no_collection_scope(), ::testing::ExitedWithCode(assertion_status),
              "internal check failed: allocation_allowed");
}

TEST_F(HeapVerifyDeathTest, ReachableCellNamingAFreeNodeFailsTheCollection) {
  EXPECT_EXIT(collect_with_a_cell_naming_a_free_node(), ::testing::ExitedWithCode(assertion_status),
              "names node [0-9]+, which is not live");
}

TEST_F(HeapVerifyDeathTest, CorruptionFailsTheNextCollection) {
  EXPECT_EXIT(collect_with_a_head_past_the_tail(), ::testing::ExitedWithCode(assertion_status), "heap: .*out of order");
}

}  // namespace
}  // namespace kiv
