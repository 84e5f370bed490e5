// The system heap's list of blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime_test_support.h"

namespace {

namespace sys = kiv::sys;
using sys::allocate;
using sys::allocate_array;
using sys::allocate_zeroed;
using sys::dump_heap;
using sys::free_all;
using sys::reallocate;
using kiv::HeapBlock;
using kiv::runtime_record;

class SystemHeap : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so every test gets its own instance and can
  // count on the empty list that EmptyAtStart checks.
  kiv::testing::IsolatedHeap heap;

  // The caller's bytes start directly after the header, so this turns a list entry into the
  // address that allocate returned.
  static void* data(HeapBlock* b) { return reinterpret_cast<char*>(b) + sizeof(HeapBlock); }

  // The data addresses from head to tail, after checking that the backward links mirror the forward ones.
  static std::vector<void*> blocks() {
    std::vector<HeapBlock*> forward, backward;
    for (HeapBlock* b = runtime_record().heap_head; b; b = b->next) forward.push_back(b);
    // Inserting at the front turns the tail-to-head walk back into head-to-tail order. A block
    // missing from one direction, or out of place in it, makes the two vectors differ.
    for (HeapBlock* b = runtime_record().heap_tail; b; b = b->previous) backward.insert(backward.begin(), b);
    EXPECT_EQ(forward, backward);
    if (!forward.empty()) {
      EXPECT_EQ(forward.front()->previous, nullptr);
    }
    std::vector<void*> out;
    for (HeapBlock* b : forward) out.push_back(data(b));
    return out;
  }
};

TEST_F(SystemHeap, EmptyAtStart) {
  EXPECT_EQ(runtime_record().heap_head, nullptr);
  EXPECT_EQ(runtime_record().heap_tail, nullptr);
}

TEST_F(SystemHeap, FreeingRelinksTheNeighbours) {
  struct Case {
    const char* name;
    // For example, freeing position 1 must join blocks 0 and 2, while freeing 0 or 2 must also
    // move the head or the tail.
    std::vector<int> freed;  // positions among three blocks, in the order they are freed
    std::vector<int> left;
  } cases[] = {
      {"middle", {1}, {0, 2}},      {"first", {0}, {1, 2}},     {"last", {2}, {0, 1}},
      {"all, middle first", {1, 0, 2}, {}}, {"all, in order", {0, 1, 2}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    void* p[3] = {allocate(8), allocate(16), allocate(24)};
    for (int i : c.freed) sys::free(p[i]);
    std::vector<void*> want;
    for (int i : c.left) want.push_back(p[i]);
    EXPECT_EQ(blocks(), want);
    // An empty list needs both ends null, since a stale tail would point at freed memory.
    if (want.empty()) {
      EXPECT_EQ(runtime_record().heap_head, nullptr);
      EXPECT_EQ(runtime_record().heap_tail, nullptr);
    }
    // All cases share one fixture, so the blocks left over must go before the next case allocates
    // its three.
    free_all();
  }
}

TEST_F(SystemHeap, ReallocationKeepsTheBlocksPlaceAndContents) {
  // The three rounds resize the head, the middle and the tail. When a block moves, its neighbours'
  // links, or the record's head or tail, must follow it to the new address.
  for (int which = 0; which < 3; ++which) {
    SCOPED_TRACE(which);
    void* p[3] = {allocate(8), allocate(8), allocate(8)};
    // Seven digits and the terminator fill the 8-byte block exactly, so losing any byte of it
    // shows.
    std::memcpy(p[which], "1234567", 8);
    p[which] = reallocate(p[which], 100000);  // large enough that the block usually moves
    EXPECT_STREQ(static_cast<char*>(p[which]), "1234567");
    EXPECT_EQ(blocks(), (std::vector<void*>{p[0], p[1], p[2]}));
    EXPECT_EQ(data(runtime_record().heap_head), p[0]);
    EXPECT_EQ(data(runtime_record().heap_tail), p[2]);
    free_all();
  }
}

// A null block makes reallocate append a new block at the tail. Size zero unlinks the block and
// returns null, so the old address must not be used again.
TEST_F(SystemHeap, ReallocateOfNullAllocatesAndOfSizeZeroFrees) {
  void* a = allocate(4);
  void* b = reallocate(nullptr, 32);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(blocks(), (std::vector<void*>{a, b}));
  EXPECT_EQ(reallocate(a, 0), nullptr);
  EXPECT_EQ(blocks(), (std::vector<void*>{b}));
}

TEST_F(SystemHeap, FreeIgnoresAddressesThatAreNotLiveBlocks) {
  void* a = allocate(64);
  void* b = allocate(64);
  sys::free(b);
  int on_stack = 0;
  // In order: null, a stack address, the inside of a live block, an address too low to have a
  // header before it, and a block already freed. None of them may change the list or crash, so
  // block a must remain alone.
  void* foreign[] = {nullptr, &on_stack, static_cast<char*>(a) + 16, reinterpret_cast<void*>(8), b};
  for (void* f : foreign) sys::free(f);
  EXPECT_EQ(blocks(), (std::vector<void*>{a}));
}

TEST_F(SystemHeap, FreeAllEmptiesTheListAndANewOneStarts) {
  allocate(1), allocate(2);
  free_all();
  EXPECT_TRUE(blocks().empty());
  void* c = allocate(3);
  EXPECT_EQ(blocks(), (std::vector<void*>{c}));
  // A single block is both head and tail, which shows that free_all reset both ends before the new
  // list began.
  EXPECT_EQ(runtime_record().heap_head, runtime_record().heap_tail);
}

TEST_F(SystemHeap, AskedSizesAndZeroedBlocks) {
  auto* z = static_cast<unsigned char*>(allocate_zeroed(300));
  // Both strings are built with an explicit length, so the comparison covers all 300 bytes and
  // does not stop at the first zero.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(z), 300), std::string(300, '\0'));
  auto* arr = allocate_array<uint64_t>(7);
  EXPECT_EQ(arr[6], 0u);
  EXPECT_EQ(runtime_record().heap_head->asked, 300u);
  // The block records the bytes asked for without its header: 7 elements of 8 bytes make 56. New
  // blocks join at the tail, so the array is found there and the 300-byte block at the head.
  EXPECT_EQ(runtime_record().heap_tail->asked, 56u);
  // Blocks come out aligned for any scalar.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(z) % 16, 0u);
}

TEST_F(SystemHeap, DumpListsAskedAndRealSizes) {
  kiv::testing::OutputCapture capture(kiv::testing::OutputCapture::pipe);
  dump_heap();
  EXPECT_EQ(capture.take(), "-- Heap-allocations --\nAsked   Real\n-- Sum: 0 --\n");
  allocate(10);
  allocate(100);
  // Each real size is 32 bytes above the asked one, 10 giving 42 and 100 giving 132. The sum adds
  // the real sizes: 42 + 132 = 174.
  dump_heap();
  // The output's own buffers are not on the system heap, so the dump sees only the test's blocks.
  EXPECT_EQ(capture.take(), "-- Heap-allocations --\nAsked   Real\n10\t42\n100\t132\n-- Sum: 174 --\n");
}

}  // namespace
