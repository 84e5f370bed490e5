#include "core/face_slots.h"

#include <gtest/gtest.h>

#include <vector>

#include "words_test_support.h"

namespace kiv {
namespace {

using namespace kiv::testing;

TEST(FaceSlots, AllocateFreeAndGrow) {
  init_runtime_once();
  ASSERT_EQ(face_slots::capacity(), face_slots::initial_capacity);
  // Faces referenced only by their slots stay alive.
  std::vector<uint32_t> slots;
  for (uint32_t i = 0; i < face_slots::initial_capacity; ++i) {
    Cell face = block(1);
    *memory::alloc_tail_cell(memory::buffer_of(node_from(face.data2))) = integer(static_cast<int32_t>(i));
    slots.push_back(face_slots::alloc(face));
  }
  for (uint32_t i = 0; i < slots.size(); ++i) EXPECT_EQ(slots[i], i + 1);
  EXPECT_EQ(face_slots::capacity(), 100u);
  uint32_t extra = face_slots::alloc(integer(-1));
  EXPECT_EQ(extra, 101u);
  EXPECT_EQ(face_slots::capacity(), 200u);
  collector::do_cycle();
  for (uint32_t i = 0; i < slots.size(); ++i) {
    Cell* c = face_slots::cell(slots[i]);
    ASSERT_EQ(type_of(*c), TYPE_BLOCK);
    EXPECT_EQ(at(*c, 0).data2, i);
  }
  // The last freed slot is the first reused; slot 0 and numbers outside the table change nothing.
  face_slots::free(7);
  face_slots::free(42);
  face_slots::free(0);
  face_slots::free(100000);
  EXPECT_EQ(face_slots::alloc(integer(1)), 42u);
  EXPECT_EQ(face_slots::alloc(integer(2)), 7u);
  EXPECT_EQ(face_slots::alloc(integer(3)), 102u);
  EXPECT_EQ(face_slots::cell(0), nullptr);
  EXPECT_EQ(face_slots::cell(201), nullptr);
}

}  // namespace
}  // namespace kiv
