/*
 * Runs the hash tables behind hash!, map!, contexts and address keys beside plain C++ models and
 * compares their answers. Value tables refer to cells by index, so a test appends a cell first and
 * then passes its position to put; address tables are keyed by node id. The random tests repeat
 * each change in a vector or unordered_map, while the smaller ones check n, size and occupied
 * directly. The last fixture turns torture mode off and forces node ids to change, to show that
 * lookups still work after a collection. Tables and cells stay alive through rooted cells.
 */
#include "core/cell_access.h"
#include "core/hashtable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <unordered_map>
#include <vector>

#include "core/hashing.h"
#include "core/word.h"
#include "words_test_support.h"

namespace kiv {
namespace {

using namespace kiv::testing;
using hashtable::record;

// Starts each test with an empty stack on a runtime that is set up once, so the symbol table and
// heap carry over from one test to the next.
class HashTable : public ::testing::Test {
 protected:
  void SetUp() override {
    init_runtime_once();
    stack::reset();
  }
};

// Turns a lookup result into a position by subtracting the current head of the block's buffer. The
// pointer must come from that same buffer with no allocation in between; null gives -1, which
// matches the models' answer for an absent value.
int32_t index_of(const Cell& block_value, const Cell* c) {
  return c ? static_cast<int32_t>(c - memory::buffer_of(node_from(block_value.data2))->head_cell()) : -1;
}

// A hash! value over a new block: the cell roots both the block and its table.
Cell* new_hash(collector::Rooted& holder, uint32_t size) {
  // The block is rooted before init allocates the table. The new table's node is reachable from
  // nowhere until it is stored in data3, so nothing may allocate between those two steps.
  holder.set(block(size));
  Node t = hashtable::init(size, holder.get(), hashtable::kind_hash, 1);
  holder->header = TYPE_HASH;
  holder->data3 = node_index(t);
  return holder.get();
}

// Removes cell i of a hash! as remove does: index side first, then the cells.
void remove_cell(Cell* hash, uint32_t i) {
  memory::Buffer* b = memory::buffer_of(node_from(hash->data2));
  uint32_t count = b->used() / sizeof(Cell);
  // Shifts the indexes of the cells after i down by one. With 5 cells and i = 1 it renumbers the 3
  // cells from index 2, so 2, 3, 4 become 1, 2, 3. A result other than 0 ends the helper before
  // the cells are touched.
  ASSERT_EQ(hashtable::move_keys(node_from(hash->data3), -1, i + 1, count - i - 1, true), 0);
  // The buffer is looked up again after the call, so the head pointer does not depend on the
  // buffer having stayed where it was.
  b = memory::buffer_of(node_from(hash->data2));
  Cell* head = b->head_cell();
  // Source and destination overlap, hence memmove. The tail is counted in bytes and drops by one
  // cell afterwards; when i is the last cell, zero bytes are moved.
  std::memmove(head + i, head + i + 1, (count - i - 1) * sizeof(Cell));
  b->tail -= sizeof(Cell);
}

// Asks for each value in 0..range-1 and expects the first position the model has for it, or -1. A
// range wider than the stored values also exercises misses. An assertion failing here leaves this
// helper only, not the calling test.
void expect_lookups(Cell* hash, const std::vector<int32_t>& model, int32_t range) {
  for (int32_t v = 0; v < range; ++v) {
    auto first = std::find(model.begin(), model.end(), v);
    int32_t expected = first == model.end() ? -1 : static_cast<int32_t>(first - model.begin());
    Cell* found = hashtable::get(node_from(hash->data3), integer(v), 0, 1, 0, false, false);
    ASSERT_EQ(index_of(*hash, found), expected) << "value " << v;
  }
}

// The expected limits agree with 0.77 of n rounded down: 8 buckets give 6.16, so 6, and 16 give
// 12.32, so 12. Requests of 0 to 3 all get the same 8 buckets.
TEST_F(HashTable, SizingAtCreation) {
  for (uint32_t size : {0u, 1u, 2u, 3u}) {
    collector::Rooted t(series::make_value(TYPE_MAP, no_node, 0, node_index(hashtable::init(size, nullptr, hashtable::kind_map, 0))));
    EXPECT_EQ(record(node_from(t->data3)).n, 8u) << size;
    EXPECT_EQ(record(node_from(t->data3)).upper, 6u) << size;
  }
  collector::Rooted t(series::make_value(TYPE_MAP, no_node, 0, node_index(hashtable::init(10, nullptr, hashtable::kind_map, 0))));
  EXPECT_EQ(record(node_from(t->data3)).n, 16u);
  EXPECT_EQ(record(node_from(t->data3)).upper, 12u);
  // The symbol table was made for 4000 names, doubled for its kind.
  EXPECT_EQ(record(symbol::table()).n, 16384u);
  // 16384 * 0.77 is 12615.68, cut to 12615. Half as many buckets would allow 6307 entries, too few
  // for the doubled request of 8000.
  EXPECT_EQ(record(symbol::table()).upper, 12615u);
}

// The vector holds the block's values in order, so its first match for a value is the position the
// table must answer, even after removals have shifted the cells.
TEST_F(HashTable, HashIndexFollowsAModelUnderInsertionsAndRemovals) {
  collector::Rooted holder;
  Cell* hash = new_hash(holder, 4);
  std::vector<int32_t> model;
  // The fixed seed makes a failing step number reproducible for a given step count.
  std::mt19937 rng(7);
  const int32_t range = 60;
  const int steps = collector::torture_q() ? 250 : 1500;
  uint32_t grown = record(node_from(hash->data3)).n;
  for (int step = 0; step < steps; ++step) {
    // Six draws in ten insert, so the block gains about one cell in five steps. An empty model
    // forces an insertion, since there is nothing to remove.
    bool insert = model.empty() || rng() % 10 < 6;
    if (insert) {
      int32_t v = static_cast<int32_t>(rng() % range);
      append(hash, integer(v));
      // put is given a position, so the cell must already be in the block. The model has not grown
      // yet, and its size is therefore the index of the cell just appended.
      hashtable::put(node_from(hash->data3), static_cast<uint32_t>(model.size()));
      model.push_back(v);
    } else {
      uint32_t i = rng() % model.size();
      remove_cell(hash, i);
      model.erase(model.begin() + i);
    }
    // Equal values share one bucket, so size counts distinct values and not cells: a model of 5,
    // 1, 5 has size 2.
    std::unordered_map<int32_t, int> distinct;
    for (int32_t v : model) ++distinct[v];
    ASSERT_EQ(record(node_from(hash->data3)).size, distinct.size()) << "step " << step;
    ASSERT_LE(record(node_from(hash->data3)).occupied, record(node_from(hash->data3)).n);
    grown = std::max(grown, record(node_from(hash->data3)).n);
    // A full comparison searches the model once per value, so it runs on every tenth step and on
    // the last one.
    if (step % 10 == 0 || step == steps - 1) expect_lookups(hash, model, range);
  }
  // Sixty possible values far exceed the 6 that the first 8 buckets admit, so a run that never
  // grew did not exercise rehashing.
  EXPECT_GT(grown, 8u);
}

// A map keeps key and value in neighbouring cells, and a deleted key keeps its cells with the
// value's header cleared. get still returns such a key, so a non-null result alone does not mean
// that the key is present.
TEST_F(HashTable, MapKeysFollowAModel) {
  collector::Rooted map(block(2));
  map->header = TYPE_MAP;
  map->data3 = node_index(hashtable::init(0, nullptr, hashtable::kind_map, 0));
  // Without a block to index, init makes its own. The map must adopt that block, because the table
  // reads its keys there and the cells appended below have to land in it.
  map->data2 = node_index(record(node_from(map->data3)).block);
  std::unordered_map<int32_t, int32_t> model;
  std::mt19937 rng(11);
  const int32_t range = 300;
  const int steps = collector::torture_q() ? 300 : 2000;
  for (int step = 0; step < steps; ++step) {
    int32_t key = static_cast<int32_t>(rng() % range);
    Cell* found = hashtable::get(node_from(map->data3), integer(key), 0, 0, 2, false, false);
    if (rng() % 4 == 0) {
      // The model is asked as well, because get also finds keys that were deleted earlier. For
      // those, and for keys never stored, this step changes nothing.
      if (found && model.count(key)) {
        hashtable::delete_(node_from(map->data3), static_cast<uint32_t>(index_of(*map, found)));
        model.erase(key);
      }
    } else if (found) {
      // Writing the value is enough both to update a live key and to revive a deleted one. The key
      // is already indexed, so no put follows and the block does not grow.
      found[1] = integer(step);
      model[key] = step;
    } else {
      // The length before the two appends is the index of the key cell, and that is what put
      // takes. Both cells are written first, so the table never refers to an incomplete pair.
      uint32_t i = length(*map);
      append(map.get(), integer(key));
      append(map.get(), integer(step));
      hashtable::put(node_from(map->data3), i);
      model[key] = step;
    }
    if (step % 25 != 0 && step != steps - 1) continue;
    for (int32_t k = 0; k < range; ++k) {
      Cell* c = hashtable::get(node_from(map->data3), integer(k), 0, 0, 2, false, false);
      auto m = model.find(k);
      if (m == model.end()) {
        // An absent key was either never stored, which gives null, or deleted, which gives its key
        // cell followed by a value with header 0.
        ASSERT_TRUE(!c || c[1].header == 0) << k;
      } else {
        ASSERT_NE(c, nullptr) << k;
        ASSERT_EQ(type_of(c[1]), TYPE_INTEGER);
        ASSERT_EQ(static_cast<int32_t>(c[1].data2), m->second);
      }
    }
  }
  uint32_t n = record(node_from(map->data3)).n;
  // A power of two has a single bit set, so n & (n - 1) is 0: 256 & 255 gives 0.
  EXPECT_EQ(n & (n - 1), 0u);
  // Even the short run stores roughly 158 different keys, and 128 buckets would admit 98.
  EXPECT_GE(n, 256u);
}

// The block keeps all 200 binaries alive, so a key removed from the table remains a valid node
// that can be put back later.
TEST_F(HashTable, AddressKeysFollowAModel) {
  // Keys are nodes of live series, as the collector marks them through the table.
  const uint32_t keys = 200;
  collector::Rooted series(block(keys));
  for (uint32_t i = 0; i < keys; ++i) append(series.get(), series::make_value(TYPE_BINARY, memory::alloc_bytes(4)));
  collector::Rooted table(series::make_value(TYPE_MAP, no_node, 0, node_index(hashtable::init(0, nullptr, hashtable::kind_address, 1))));
  // The model is keyed by node id as well, so the comparison relies on the nodes keeping their ids
  // throughout this test.
  std::unordered_map<Node, int32_t> model;
  std::mt19937 rng(3);
  const int steps = collector::torture_q() ? 300 : 3000;
  uint32_t largest = 0;
  for (int step = 0; step < steps; ++step) {
    Node key = series::node(at(*series, rng() % keys));
    if (rng() % 3 == 0) {
      Cell* removed = hashtable::remove_key(node_from(table->data3), node_index(key));
      // remove_key answers non-null exactly when the key was present, just as erase then returns
      // 1. Both sides are changed in the same assertion.
      ASSERT_EQ(removed != nullptr, model.erase(key) == 1);
    } else {
      Cell* value = hashtable::put_key(node_from(table->data3), node_index(key));
      // The value cell comes back unset even when the key was already there, so an old value
      // cannot pass for the new one.
      ASSERT_EQ(type_of(*value), TYPE_UNSET);
      *value = integer(step);
      model[key] = step;
    }
    ASSERT_EQ(record(node_from(table->data3)).size, model.size());
    largest = std::max(largest, record(node_from(table->data3)).n);
    if (step % 20 != 0) continue;
    for (uint32_t i = 0; i < keys; ++i) {
      Node k = node_from(at(*series, i).data2);
      Cell* value = hashtable::get_key(node_from(table->data3), node_index(k));
      auto m = model.find(k);
      ASSERT_EQ(value != nullptr, m != model.end());
      if (value) {
        ASSERT_EQ(static_cast<int32_t>(value->data2), m->second);
      }
    }
  }
  // Two steps in three put a key and one removes, so in a long run about 133 of the 200 keys are
  // live. 64 buckets would admit 49. Even with all 200 live, 512 suffice, as 256 admit 197.
  EXPECT_GE(largest, 128u);
  // Growth never happens past what the live keys need.
  EXPECT_LE(largest, 512u);
}

TEST_F(HashTable, AddressTableEdgeCases) {
  collector::Rooted series(block(64));
  for (int i = 0; i < 64; ++i) append(series.get(), series::make_value(TYPE_BINARY, memory::alloc_bytes(4)));
  // Each key carries two value cells here, v[0] and v[1], so the repeated put has to reset both.
  collector::Rooted table(series::make_value(TYPE_MAP, no_node, 0, node_index(hashtable::init(4, nullptr, hashtable::kind_address, 2))));
  Node t = node_from(table->data3);
  Node k1 = node_from(at(*series, 0).data2);
  // Putting a key twice keeps one entry and resets its values.
  Cell* v = hashtable::put_key(t, node_index(k1));
  v[0] = integer(1);
  v[1] = integer(2);
  v = hashtable::put_key(t, node_index(k1));
  EXPECT_EQ(type_of(v[0]), TYPE_UNSET);
  EXPECT_EQ(type_of(v[1]), TYPE_UNSET);
  EXPECT_EQ(record(t).size, 1u);
  // Removing an absent key changes nothing; removing a present one lowers size, not occupied.
  uint32_t occupied = record(t).occupied;
  EXPECT_EQ(hashtable::remove_key(t, at(*series, 1).data2), nullptr);
  EXPECT_EQ(record(t).size, 1u);
  EXPECT_NE(hashtable::remove_key(t, node_index(k1)), nullptr);
  EXPECT_EQ(record(t).size, 0u);
  // The removed entry still takes up its bucket until the table is rehashed or the bucket is
  // reused, so occupied stays the same while size falls to 0.
  EXPECT_EQ(record(t).occupied, occupied);
  // A key landing in the removed key's bucket reuses its entry storage.
  uint32_t mask = record(t).n - 1;
  Node same = no_node;
  // The low bits of the mixed node id choose the first bucket to try. With 8 buckets the mask is
  // 7, so about one in eight of the 63 candidates shares the bucket of k1.
  for (uint32_t i = 1; i < 64 && same == no_node; ++i)
    if ((hashing::mix32(at(*series, i).data2) & mask) == (hashing::mix32(node_index(k1)) & mask)) same = node_from(at(*series, i).data2);
  ASSERT_NE(same, no_node);
  uint32_t used = memory::buffer_of(record(t).block)->used();
  hashtable::put_key(t, node_index(same));
  // An unchanged used count shows that the new key took over the old entry's cells and that
  // nothing was appended to the table's block.
  EXPECT_EQ(memory::buffer_of(record(t).block)->used(), used);
  EXPECT_EQ(hashtable::get_key(t, node_index(k1)), nullptr);
  EXPECT_NE(hashtable::get_key(t, node_index(same)), nullptr);
}

// Eight buckets admit 6 occupied ones. After six puts and five removals, size is 1 but occupied is
// still 6, so the next put must rehash. The two live keys fit easily, so n stays 8 and the removed
// entries disappear.
TEST_F(HashTable, TableFullOfRemovedEntriesIsCleanedAtTheSameSize) {
  collector::Rooted series(block(16));
  for (int i = 0; i < 16; ++i) append(series.get(), series::make_value(TYPE_BINARY, memory::alloc_bytes(4)));
  collector::Rooted table(series::make_value(TYPE_MAP, no_node, 0, node_index(hashtable::init(4, nullptr, hashtable::kind_address, 1))));
  Node t = node_from(table->data3);
  ASSERT_EQ(record(t).n, 8u);
  for (int i = 0; i < 6; ++i) hashtable::put_key(t, at(*series, i).data2);
  for (int i = 0; i < 5; ++i) hashtable::remove_key(t, at(*series, i).data2);
  EXPECT_EQ(record(t).occupied, 6u);
  hashtable::put_key(t, at(*series, 10).data2);
  EXPECT_EQ(record(t).n, 8u);
  EXPECT_EQ(record(t).size, 2u);
  EXPECT_EQ(record(t).occupied, 2u);
  EXPECT_NE(hashtable::get_key(t, at(*series, 5).data2), nullptr);
  EXPECT_NE(hashtable::get_key(t, at(*series, 10).data2), nullptr);
  // Filling it with live keys doubles it.
  for (int i = 0; i < 8; ++i) hashtable::put_key(t, at(*series, i).data2);
  // Keys 0 to 7 together with key 10 make nine live keys, key 5 being there already. That is more
  // than 6, so this time the rehash has to enlarge the table.
  EXPECT_EQ(record(t).n, 16u);
}

// The first 8 buckets admit 6 words, so adding seven names forces one growth, from 8 to 8 * 32 =
// 256. The table's node is read again from the context afterwards, and each name must still be
// found.
TEST_F(HashTable, ContextTablesGrowThirtyTwoFold) {
  collector::Rooted ctx(series::make_value(TYPE_BLOCK, context::make(4, false, false, nullptr, context::kind_object)));
  Node table = node_from(context::cell_of(node_from(ctx->data2))->data1);
  ASSERT_EQ(record(table).n, 8u);
  const char* names[] = {"g1", "g2", "g3", "g4", "g5", "g6", "g7"};
  for (const char* n : names) context::index_or_add(node_from(ctx->data2), word::make_value(TYPE_WORD, no_node, sym(n), 0));
  EXPECT_EQ(record(node_from(context::cell_of(node_from(ctx->data2))->data1)).n, 256u);
  for (const char* n : names) EXPECT_GE(context::find_word(node_from(ctx->data2), sym(n), false), 0);
}

// Strings compare without case under code 0 and exactly under code 2 (string! itself lands elsewhere).
bool text_equal(Cell* a, Cell* b, int32_t code) {
  if (type_of(*a) != type_of(*b)) return false;
  if (type_of(*a) != TYPE_STRING) return hashtable::default_equal(a, b, code);
  std::string x = text_of(*a), y = text_of(*b);
  // Folding works byte by byte, which is enough for the ASCII letters in these tests.
  if (code != 2) {
    std::transform(x.begin(), x.end(), x.begin(), ::toupper);
    std::transform(y.begin(), y.end(), y.begin(), ::toupper);
  }
  return x == y;
}

// Installs text_equal for the lifetime of the object. The destructor puts the previous function
// back even when a failed assertion leaves the test early.
struct EqualHook {
  // This initializer runs before the constructor's body, so it captures the function that was
  // installed before the replacement.
  bool (*saved)(Cell*, Cell*, int32_t) = hashtable::hooks().equal;
  EqualHook() { hashtable::hooks().equal = text_equal; }
  ~EqualHook() { hashtable::hooks().equal = saved; }
};

TEST_F(HashTable, EqualValuesShareABucketInArrivalOrder) {
  EqualHook hook;
  collector::Rooted holder(block(4));
  for (const char* s : {"a", "A", "a"}) append(holder.get(), string::make_from_utf8(s));
  Node t = hashtable::init(4, holder.get(), hashtable::kind_hash, 1);
  holder->header = TYPE_HASH;
  holder->data3 = node_index(t);
  // The three strings differ in case at most, so they hash alike and share a single bucket listing
  // cells 0, 1 and 2.
  EXPECT_EQ(record(t).size, 1u);
  collector::Rooted key(string::make_from_utf8("A"));
  EXPECT_EQ(index_of(*holder, hashtable::get(t, *key, 0, 1, 0, false, false)), 0);
  // The exact code passes over "a" at 0 and finds "A" at 1, although both are in the same bucket.
  EXPECT_EQ(index_of(*holder, hashtable::get(t, *key, 0, 1, 2, false, false)), 1);
  EXPECT_EQ(index_of(*holder, hashtable::get(t, *key, 1, 1, 0, false, false)), 1);
  // The backward search starts before the given head: from 3 it meets cell 2 first.
  EXPECT_EQ(index_of(*holder, hashtable::get(t, *key, 3, 1, 0, false, true)), 2);
  // Removing one of three leaves the bucket live; removing all marks it deleted.
  hashtable::delete_(t, 1);
  EXPECT_EQ(record(t).size, 1u);
  // delete_ changes the index alone. The "A" cell is still in the block but can no longer be
  // found.
  EXPECT_EQ(index_of(*holder, hashtable::get(t, *key, 0, 1, 2, false, false)), -1);
  hashtable::delete_(t, 0);
  hashtable::delete_(t, 2);
  EXPECT_EQ(record(t).size, 0u);
  EXPECT_EQ(hashtable::get(t, *key, 0, 1, 0, false, false), nullptr);
  // A copy shares no list with its original.
  collector::Rooted other(block(4));
  for (const char* s : {"b", "B"}) append(other.get(), string::make_from_utf8(s));
  Node t2 = hashtable::init(4, other.get(), hashtable::kind_hash, 1);
  other->header = TYPE_HASH;
  other->data3 = node_index(t2);
  // The copy indexes the same block node as the original, so positions from both tables can be
  // measured against the same buffer. Unindexing cell 0 in the original must leave it findable
  // through the copy.
  collector::Rooted copy(series::make_value(TYPE_HASH, node_from(other->data2), 0, node_index(hashtable::copy(t2, node_from(other->data2)))));
  hashtable::delete_(t2, 0);
  collector::Rooted b(string::make_from_utf8("b"));
  EXPECT_EQ(index_of(*other, hashtable::get(node_from(copy->data3), *b, 0, 1, 0, false, false)), 0);
  EXPECT_EQ(index_of(*other, hashtable::get(t2, *b, 0, 1, 0, false, false)), 1);
}

TEST_F(HashTable, MapBuiltFromABlockKeepsTheLaterValueOfARepeatedKey) {
  collector::Rooted map(block(6));
  for (int32_t v : {1, 10, 2, 20, 1, 30}) append(map.get(), integer(v));
  map->header = TYPE_MAP;
  // init also compacts the block it is given: 1 10 2 20 1 30 becomes 1 30 2 20. The repeated key
  // keeps its first position and takes the later value.
  map->data3 = node_index(hashtable::init(3, map.get(), hashtable::kind_map, 0));
  ASSERT_EQ(length(*map), 4u);
  EXPECT_EQ(at(*map, 1).data2, 30u);
  EXPECT_EQ(at(*map, 3).data2, 20u);
  EXPECT_EQ(record(node_from(map->data3)).size, 2u);
  // A removed key stays in its bucket; the map revives the same entry.
  Cell* one = hashtable::get(node_from(map->data3), integer(1), 0, 0, 2, false, false);
  hashtable::delete_(node_from(map->data3), static_cast<uint32_t>(index_of(*map, one)));
  EXPECT_EQ(at(*map, 1).header, 0u);
  // The deleted key is still found at index 0, so writing a value into the next cell is enough to
  // bring it back.
  EXPECT_EQ(index_of(*map, hashtable::get(node_from(map->data3), integer(1), 0, 0, 2, false, false)), 0);
}

TEST_F(HashTable, MovingARunRenumbersItsIndexes) {
  collector::Rooted holder;
  Cell* hash = new_hash(holder, 8);
  std::vector<int32_t> model = {5, 1, 5, 2, 1, 3, 5, 4};
  for (size_t i = 0; i < model.size(); ++i) {
    append(hash, integer(model[i]));
    hashtable::put(node_from(hash->data3), static_cast<uint32_t>(i));
  }
  struct Move {
    uint32_t target, first, count;
  };
  // The moves cover a run going forward, one going back to the front, a single cell going to the
  // end, a short step back, and a target inside the run itself.
  for (Move m : {Move{6, 0, 2}, Move{0, 5, 3}, Move{7, 2, 1}, Move{1, 3, 2}, Move{3, 3, 2}}) {
    // move renumbers the index and leaves the cells alone, so the test has to rearrange them
    // itself before looking anything up.
    hashtable::move(node_from(hash->data3), m.target, m.first, m.count);
    // The same move on the cells: the run lands so that it ends at a forward target.
    if (!(m.first <= m.target && m.target < m.first + m.count)) {
      int64_t d = int64_t(m.target) - m.first;
      // For target 6, first 0 and count 2, d goes from 6 to 5, so the run fills positions 5 and 6.
      // A backward move needs no such correction, because there the run starts at the target.
      if (d > 0) d -= m.count - 1;
      std::vector<int32_t> run(model.begin() + m.first, model.begin() + m.first + m.count);
      model.erase(model.begin() + m.first, model.begin() + m.first + m.count);
      model.insert(model.begin() + (m.first + d), run.begin(), run.end());
    }
    for (size_t i = 0; i < model.size(); ++i) at(*hash, static_cast<uint32_t>(i)) = integer(model[i]);
    expect_lookups(hash, model, 7);
    for (int32_t v = 0; v < 7; ++v) {
      // Every equal value is found from each head position.
      for (uint32_t h = 0; h < model.size(); ++h) {
        // Starting at h must skip earlier equal values, which checks that the renumbered indexes
        // are still in ascending order within their bucket.
        auto it = std::find(model.begin() + h, model.end(), v);
        int32_t expected = it == model.end() ? -1 : static_cast<int32_t>(it - model.begin());
        ASSERT_EQ(index_of(*hash, hashtable::get(node_from(hash->data3), integer(v), static_cast<int32_t>(h), 1, 0, false, false)),
                  expected);
      }
    }
  }
  // One key more than move_keys_limit makes move_keys answer 1 instead of the 0 that remove_cell
  // requires.
  EXPECT_EQ(hashtable::move_keys(node_from(hash->data3), 1, 0, hashtable::move_keys_limit + 1, true), 1);
}

TEST_F(HashTable, ClearingARangeUnindexesIt) {
  collector::Rooted holder;
  Cell* hash = new_hash(holder, 8);
  for (int32_t v : {1, 2, 1, 3}) {
    append(hash, integer(v));
    hashtable::put(node_from(hash->data3), length(*hash) - 1);
  }
  // Unindexes cells 1 and 2, holding 2 and 1. The value 1 stays findable through cell 0 and 3
  // through cell 3, so size is 2.
  hashtable::clear_range(node_from(hash->data3), 1, 2);
  EXPECT_EQ(record(node_from(hash->data3)).size, 2u);
  EXPECT_EQ(index_of(*hash, hashtable::get(node_from(hash->data3), integer(1), 0, 1, 0, false, false)), 0);
  EXPECT_EQ(hashtable::get(node_from(hash->data3), integer(2), 0, 1, 0, false, false), nullptr);
  // A count past the end is accepted and covers the whole block. Here occupied falls to 0 too,
  // whereas remove_key leaves it unchanged.
  hashtable::clear_range(node_from(hash->data3), 0, 100);
  EXPECT_EQ(record(node_from(hash->data3)).size, 0u);
  EXPECT_EQ(record(node_from(hash->data3)).occupied, 0u);
  EXPECT_EQ(hashtable::get(node_from(hash->data3), integer(3), 0, 1, 0, false, false), nullptr);
}

// Node-frame evacuation: series whose nodes get new ids in a collection.
class Relocation : public HashTable {
 protected:
  void SetUp() override {
    HashTable::SetUp();
    torture_ = collector::torture_q();
    collector::set_torture(false);  // the set-up needs tens of thousands of allocations
  }
  void TearDown() override { collector::set_torture(torture_); }

  // Fills `keep` with one-cell blocks whose nodes lie in a sparse last node frame that the next
  // evacuating collection empties.
  void make_sparse_nodes(collector::Rooted& keep, std::vector<uint32_t>& in_last) {
    // Collecting first clears out older garbage. Allocating three frames' worth of nodes then has
    // to open new node frames, which the assertion below confirms.
    collector::do_cycle();
    const int32_t first_new = memory::record().last_node_frame;
    const uint32_t total = 3 * memory::nodes_per_frame;
    keep.set(block(total));
    for (uint32_t i = 0; i < total; ++i) append(keep.get(), series::make_value(TYPE_BLOCK, memory::alloc_cells(1)));
    const int32_t last = memory::record().last_node_frame;
    ASSERT_NE(last, first_new);
    uint32_t kept_in_last = 0;
    for (uint32_t i = 0; i < total; ++i) {
      Cell& c = at(*keep, i);
      bool in = memory::frame_of_node(node_from(c.data2)) == last;
      // Keeps the first 4999 nodes seen in the last frame and one in ten elsewhere. The counter
      // also advances for nodes that are dropped, so none is kept after that point.
      bool kept = in ? kept_in_last++ < 4999 : i % 10 == 0;
      if (!kept) c = none();
      // Positions in keep are recorded instead of nodes, because the ids are about to change while
      // the positions are not.
      if (kept && in) in_last.push_back(i);
    }
    for (int i = 0; i < 8; ++i) collector::do_cycle();
  }

  bool torture_ = false;
};

TEST_F(Relocation, TablesFindRelocatedKeysAfterACollection) {
  collector::Rooted keep;
  std::vector<uint32_t> in_last;
  make_sparse_nodes(keep, in_last);
  ASSERT_GE(in_last.size(), 40u);
  collector::Rooted table(series::make_value(TYPE_MAP, no_node, 0, node_index(hashtable::init(8, nullptr, hashtable::kind_address, 1))));
  collector::Rooted holder;
  Cell* hash = new_hash(holder, 40);
  std::vector<Node> old_nodes;
  for (uint32_t k = 0; k < 40; ++k) {
    // The cell is copied out because the allocations below may move the buffer that at points
    // into.
    Cell value = at(*keep, in_last[k]);
    old_nodes.push_back(series::node(value));
    *hashtable::put_key(node_from(table->data3), value.data2) = integer(static_cast<int32_t>(k));
    append(hash, value);
    hashtable::put(node_from(hash->data3), k);
  }
  uint32_t nodes_cycles = collector::stats().nodes_cycles;
  collector::evacuation_q = 1;
  collector::do_cycle();
  collector::evacuation_q = 0;
  // Confirms that the collection really evacuated nodes; without that, the lookups below would
  // show nothing about relocation.
  ASSERT_EQ(collector::stats().nodes_cycles, nodes_cycles + 1);
  uint32_t moved = 0;
  for (uint32_t k = 0; k < 40; ++k) {
    // Reading the cell again gives its new node id. The address table must find the entry under
    // that id and no longer under the old one.
    Cell value = at(*keep, in_last[k]);
    if (series::node(value) != old_nodes[k]) ++moved;
    Cell* entry = hashtable::get_key(node_from(table->data3), value.data2);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->data2, k);
    if (series::node(value) != old_nodes[k]) {
      EXPECT_EQ(hashtable::get_key(node_from(table->data3), node_index(old_nodes[k])), nullptr);
    }
    // The blocks are all empty, so equal under code 0: code 9 (same) picks out each one.
    EXPECT_EQ(index_of(*hash, hashtable::get(node_from(hash->data3), value, 0, 1, 9, false, false)), static_cast<int32_t>(k));
  }
  // All forty keys must have changed id, so none of the lookups above passed merely because its
  // node stayed put.
  EXPECT_EQ(moved, 40u);
}

}  // namespace
}  // namespace kiv
