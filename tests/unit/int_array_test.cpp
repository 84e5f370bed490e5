/*
 * Tests the arrays of fixed-size units that live in series buffers, mostly with 4-byte integers
 * and once with bytes. The fixture wraps an array in a binary! value inside holder_, so the
 * collector sees it. After a collection the tests fetch the node again through node() and do not
 * rely on a Node kept from before it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/cell_access.h"
#include "core/collector.h"
#include "core/int_array.h"
#include "core/memory.h"
#include "support.h"

namespace kiv {
namespace {

class IntArrayTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::init_runtime_once(); }

  // The array stays reachable (and its node current) while the test runs.
  Node make(uint32_t count, uint32_t unit) {
    holder_.set(series::make_value(TYPE_BINARY, array::make(count, unit)));
    return node_from(holder_->data2);
  }
  Node node() { return node_from(holder_->data2); }

  collector::Rooted holder_;
};

std::vector<uint32_t> ints(Node a) {
  std::vector<uint32_t> v;
  // Picking counts from 1, so the last element is at the length itself.
  for (uint32_t i = 1; i <= array::length_q(a); ++i) v.push_back(array::pick_int(a, i));
  return v;
}

TEST_F(IntArrayTest, LengthAndClear) {
  // Room for two units but three appends, so the array has to grow on the way; clearing then drops
  // the contents.
  Node a = make(2, 4);
  for (uint32_t v : {7u, 8u, 9u}) array::append_int(a, v);
  EXPECT_EQ(array::length_q(a), 3u);
  EXPECT_EQ(memory::buffer_of(a)->unit(), 4u);
  array::clear(a);
  EXPECT_EQ(array::length_q(a), 0u);
}

TEST_F(IntArrayTest, FindAnswersByteOffsets) {
  Node a = make(4, 4);
  for (uint32_t v : {7u, 8u, 9u}) array::append_ptr(a, v);
  // Offset 0 is a valid answer for the first element, so absence is -1. The second element of 4
  // bytes starts at offset 4.
  EXPECT_EQ(array::find_int(a, 7), 0);
  EXPECT_EQ(array::find_int(a, 8), 4);
  EXPECT_EQ(array::find_ptr(a, 10), -1);
}

TEST_F(IntArrayTest, RemoveCutAndInsert) {
  // The operations count differently: remove_at takes a byte offset and a byte length, remove_ptr
  // answers a byte offset, insert_int takes the value and then an index from 0, while cut_at and
  // poke_int count from 1. So cut-at 3 keeps two elements, and insert at 3 appends to three.
  struct Case {
    const char* name;
    void (*edit)(Node);
    std::vector<uint32_t> expected;
  } cases[] = {
      {"remove-at 4 4", [](Node a) { array::remove_at(a, 4, 4); }, {1, 3}},
      {"remove-ptr", [](Node a) { EXPECT_EQ(array::remove_ptr(a, 3), 8); }, {1, 2}},
      {"remove-ptr absent", [](Node a) { EXPECT_EQ(array::remove_ptr(a, 5), -1); }, {1, 2, 3}},
      {"cut-at 1", [](Node a) { array::cut_at(a, 1); }, {}},
      {"cut-at 3", [](Node a) { array::cut_at(a, 3); }, {1, 2}},
      {"cut-at past the tail", [](Node a) { array::cut_at(a, 9); }, {1, 2, 3}},
      {"insert at 0", [](Node a) { array::insert_int(a, 0, 0); }, {0, 1, 2, 3}},
      {"insert at 2", [](Node a) { array::insert_int(a, 9, 2); }, {1, 2, 9, 3}},
      {"insert at the tail", [](Node a) { array::insert_int(a, 9, 3); }, {1, 2, 3, 9}},
      {"poke 2", [](Node a) { array::poke_int(a, 2, 5); }, {1, 5, 3}},
  };
  for (const Case& c : cases) {
    Node a = make(3, 4);
    for (uint32_t v : {1u, 2u, 3u}) array::append_int(a, v);
    c.edit(a);
    EXPECT_EQ(ints(node()), c.expected) << c.name;
  }
}

TEST_F(IntArrayTest, InsertIntoAFullArrayGrowsIt) {
  Node a = make(4, 4);
  for (uint32_t v : {1u, 2u, 3u, 4u}) array::append_int(a, v);
  // Four units of 4 bytes fill the buffer exactly, so the insert must both make room and move the
  // old elements up by one.
  EXPECT_EQ(memory::buffer_of(a)->size, 16u);
  array::insert_int(a, 0, 0);
  EXPECT_EQ(ints(node()), (std::vector<uint32_t>{0, 1, 2, 3, 4}));
}

TEST_F(IntArrayTest, ManyAppendsSurviveCollections) {
  Node a = make(1, 4);
  for (uint32_t i = 0; i < 5000; ++i) {
    array::append_int(node(), i * 3);
    // Collections run at i = 0, 1000, 2000, 3000 and 4000, between appends that also make the
    // buffer grow.
    if (i % 1000 == 0) collector::do_cycle();
  }
  a = node();
  ASSERT_EQ(array::length_q(a), 5000u);
  for (uint32_t i = 1; i <= 5000; ++i) ASSERT_EQ(array::pick_int(a, i), (i - 1) * 3);
  // From here on holder_ keeps only the copy, so the checks below read the copied data.
  holder_.set(series::make_value(TYPE_BINARY, array::copy(a)));
  EXPECT_EQ(array::length_q(node()), 5000u);
  EXPECT_EQ(array::pick_int(node(), 5000), 4999u * 3);
}

TEST_F(IntArrayTest, ByteArrays) {
  // Starts with no capacity at all, so the first append already has to grow the array.
  Node a = make(0, 1);
  array::append_byte(a, 'k');
  const uint8_t more[] = {'i', 'v'};
  array::append_bytes(node(), more, 2);
  EXPECT_EQ(array::length_q(node()), 3u);
  EXPECT_EQ(array::pick_byte(node(), 1), 'k');
  EXPECT_EQ(array::pick_byte(node(), 3), 'v');
  // Picking past the tail answers 0 and does not fail.
  EXPECT_EQ(array::pick_byte(node(), 4), 0);
  // Appending an array to itself across a growth keeps the source intact.
  for (int i = 0; i < 4; ++i) array::append_bytes(node(), array::head(node()), array::length_q(node()));
  // Each pass doubles the length: 3, 6, 12, 24, 48.
  EXPECT_EQ(array::length_q(node()), 48u);
  for (uint32_t i = 0; i < 48; ++i) EXPECT_EQ(array::pick_byte(node(), i + 1), "kiv"[i % 3]);
}

}  // namespace
}  // namespace kiv
