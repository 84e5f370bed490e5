/*
 * Checks the integer map's sizing, replacement, growth, deletion and iteration through its calls
 * and its buckets, upper, size and occupied fields. The small tests fix exact table sizes, so they
 * depend on the load limit and on when the map rebuilds. The last one compares a long mixed run
 * with std::map. Each test creates its own map and destroys it at the end.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "core/intmap.h"

namespace kiv {
namespace {

TEST(IntmapTest, CreateSizesForTheExpectedCount) {
  struct Case {
    // Each upper is 77% of the buckets, rounded down: 16384 buckets would hold only 12615 keys, so
    // 20000 needs 32768.
    uint32_t expected, buckets, upper;
  } cases[] = {{0, 8, 6}, {4, 8, 6}, {6, 8, 6}, {7, 16, 12}, {20000, 32768, 25231}};
  for (const Case& c : cases) {
    intmap::Map* m = intmap::create(c.expected);
    EXPECT_EQ(m->buckets, c.buckets) << c.expected;
    EXPECT_EQ(m->upper, c.upper) << c.expected;
    EXPECT_EQ(m->size, 0u);
    EXPECT_EQ(intmap::get(m, 1), nullptr);
    intmap::destroy(m);
  }
  intmap::destroy(nullptr);
}

TEST(IntmapTest, PuttingAKeyTwiceReplacesItsValue) {
  intmap::Map* m = intmap::create(0);
  EXPECT_EQ(intmap::put(m, 42, 1), 0);
  EXPECT_EQ(intmap::put(m, 42, 2), 1);
  EXPECT_EQ(m->size, 1u);
  // A fatal check, because the next line dereferences the result.
  ASSERT_NE(intmap::get(m, 42), nullptr);
  EXPECT_EQ(*intmap::get(m, 42), 2u);
  intmap::destroy(m);
}

TEST(IntmapTest, TheSeventhKeyOfEightBucketsDoublesTheMap) {
  intmap::Map* m = intmap::create(0);
  for (uint32_t k = 1; k <= 6; ++k) intmap::put(m, k * 1000, k);
  EXPECT_EQ(m->buckets, 8u);
  intmap::put(m, 7000, 7);
  EXPECT_EQ(m->buckets, 16u);
  EXPECT_EQ(m->upper, 12u);
  for (uint32_t k = 1; k <= 7; ++k) EXPECT_EQ(*intmap::get(m, k * 1000), k);
  intmap::destroy(m);
}

TEST(IntmapTest, DeletedBucketsAreReusedAndDroppedByARehash) {
  intmap::Map* m = intmap::create(0);
  for (uint32_t k = 0; k < 6; ++k) intmap::put(m, k, k);
  for (uint32_t k = 0; k < 5; ++k) EXPECT_TRUE(intmap::remove(m, k));
  EXPECT_FALSE(intmap::remove(m, 0));
  EXPECT_EQ(intmap::count(m), 1u);
  // Removal leaves occupied alone: 1 live key plus 5 deleted buckets still make 6, the limit for 8
  // buckets.
  EXPECT_EQ(m->occupied, 6u);
  // Full of deleted buckets with few keys: the table is rebuilt at its own size.
  intmap::put(m, 100, 100);
  EXPECT_EQ(m->buckets, 8u);
  EXPECT_EQ(m->occupied, 2u);
  EXPECT_EQ(*intmap::get(m, 5), 5u);
  EXPECT_EQ(*intmap::get(m, 100), 100u);
  intmap::clear(m);
  EXPECT_EQ(intmap::count(m), 0u);
  EXPECT_EQ(intmap::get(m, 5), nullptr);
  intmap::destroy(m);
}

TEST(IntmapTest, AgreesWithAnOrderedMapUnderRandomUse) {
  // The fixed seed repeats the same sequence on every run.
  std::mt19937 rng(7);
  std::map<uint32_t, uint32_t> model;
  intmap::Map* m = intmap::create(0);
  for (int i = 0; i < 20000; ++i) {
    uint32_t key = rng() % 3000;
    if (rng() % 3 == 0) {
      EXPECT_EQ(intmap::remove(m, key), model.erase(key) == 1);
    } else {
      uint32_t value = rng();
      // The model is asked before it is updated, as put answers 1 only for a key already present.
      EXPECT_EQ(intmap::put(m, key, value), model.count(key) ? 1 : 0);
      model[key] = value;
    }
  }
  EXPECT_EQ(intmap::count(m), model.size());
  std::map<uint32_t, uint32_t> seen;
  // Starting from -1 includes bucket 0; a result of m->buckets or more ends the walk.
  for (uint32_t b = intmap::next_used(m, -1); b < m->buckets; b = intmap::next_used(m, b))
    seen[m->pairs[b].key] = m->pairs[b].value;
  EXPECT_EQ(seen, model);
  intmap::destroy(m);
}

}  // namespace
}  // namespace kiv
