// hash!: its own actions, and searches that agree with a block of the same cells after every change.
#include "datatypes/series/block_internal.h"
#include "datatypes/series/hash.h"
#include "series_support.h"

namespace kiv {
namespace {

using namespace testing;

class HashType : public SeriesTest {};

// The copy keeps data2 and so shares the cells of the original; only its position moves. The head
// is 0-based and is not checked against the length.
Cell at(const Cell& s, int32_t head) {
  Cell c = s;
  c.data1 = static_cast<uint32_t>(head);
  return c;
}

// Both the spec and the result are left on the stack, so the returned pointer stays usable while
// the caller pushes more values.
Cell* make_hash(Cell spec) {
  Cell* s = stack::push(spec);
  Cell* result = stack::push(cell::unset());
  return hash::make(result, s, TYPE_HASH);
}

// The 1-based position where find stops, or 0.
int32_t find_in(const Cell& series, const Cell& value, bool last = false, bool reverse = false, int32_t skip = 0) {
  block::detail::StackMark mark;
  Cell* s = stack::push(series);
  Cell* v = stack::push(value);
  // A skip of 0 means no skip at all: find then gets a null pointer instead of a pushed 0.
  Cell* k = skip ? stack::push(I(skip)) : nullptr;
  Cell* r = block::find(s, v, {.skip = k, .last = last, .reverse = reverse});
  // The position counts from the start of the whole series, not from the head where the search
  // began. The result is turned into a plain number here, so no stack cell has to outlive the
  // call.
  return type_of(*r) == TYPE_NONE ? 0 : static_cast<int32_t>(r->data1) + 1;
}

// Every search that a hash! answers through its index gives what a scan of the same cells gives.
void expect_same_searches(const Cell& h) {
  // The copy is relabelled as a block and loses its index in data3 but keeps data2. Both values
  // thus read the very same cells, and a difference in answers can come only from the way they are
  // searched.
  Cell* b = stack::push(h);
  b->header = TYPE_BLOCK;
  b->data3 = 0;
  std::vector<Cell> keys = {W("a"), W("b"), W("d"), I(1), I(2), I(3), S("x"), W("zz")};
  // The length is taken from position 0, since the hash passed in may stand further on. The range
  // includes the tail itself, where nothing is left to find going forward.
  for (int32_t head = 0; head <= block::ks_length_q(at(h, 0)); ++head) {
    for (const Cell& key : keys) {
      // Mode 0 is a plain search, 1 asks for the last match, 2 searches backwards and 3 uses a
      // skip of 2. The options are tried one at a time and not combined.
      for (int mode = 0; mode < 4; ++mode) {
        bool last = mode == 1, reverse = mode == 2;
        int32_t skip = mode == 3 ? 2 : 0;
        EXPECT_EQ(find_in(at(h, head), key, last, reverse, skip), find_in(at(*b, head), key, last, reverse, skip))
            << molded(at(*b, 0)) << " head " << head << " key " << molded(key) << " mode " << mode;
      }
    }
  }
  // Select is compared through molded text because it answers with a value and not a position. It
  // also runs when the cells hold no b, as in [1 2 1], where both must give the same answer for a
  // missing key.
  Cell* select_key = stack::push(W("b"));
  Cell* hs = stack::push(at(h, 0));
  Cell* bs = stack::push(at(*b, 0));
  EXPECT_EQ(molded(*block::select(hs, select_key, {})),
            molded(*block::select(bs, select_key, {})));
}

TEST_F(HashType, MakeToMoldAndForm) {
  Cell* h = make_hash(*B({W("a"), I(1), W("b"), I(2)}));
  EXPECT_EQ(type_of(*h), TYPE_HASH);
  EXPECT_EQ(molded(*h), "make hash! [a 1 b 2]");
  EXPECT_EQ(molded(*h, true), "a 1 b 2");
  EXPECT_EQ(formed(*h), "a 1 b 2");
  // An integer spec yields an empty hash, and a negative one is accepted in the same way. Any cell
  // of another sort, such as the single word below, becomes the only element.
  EXPECT_EQ(molded(*make_hash(I(10))), "make hash! []");
  EXPECT_EQ(molded(*make_hash(I(-3))), "make hash! []");
  EXPECT_EQ(molded(*make_hash(W("q"))), "make hash! [q]");

  Cell* copy = make_hash(*h);
  // Making a hash from a hash must give it cells of its own; with a shared data2, a change to one
  // would show in the other.
  EXPECT_NE(copy->data2, h->data2);
  EXPECT_EQ(molded(*copy), "make hash! [a 1 b 2]");
  Cell* to = stack::push(cell::unset());
  Cell* spec = B({W("a"), W("b")}, TYPE_PAREN);
  hash::to(to, spec, TYPE_HASH);
  EXPECT_EQ(molded(*to), "make hash! [a b]");
  // The string is read as source text, so "1 2 1" becomes three integer cells. The repeated 1
  // gives the search comparison a key with two matches.
  Cell* text = stack::push(S("1 2 1"));
  hash::to(to, text, TYPE_HASH);
  EXPECT_EQ(molded(*to), "make hash! [1 2 1]");
  expect_same_searches(*to);
  expect_same_searches(*h);
}

TEST_F(HashType, CopyOfAPositionOrAPart) {
  Cell* h = make_hash(*B({W("a"), I(1), W("b"), I(2)}));
  Cell* later = stack::push(at(*h, 2));
  Cell* result = stack::push(cell::unset());
  // The copy starts at index 2, so b moves from index 2 to index 0. An index carried over
  // unchanged would point to the old places, which the search comparison would show.
  hash::copy(later, result, {});
  EXPECT_EQ(molded(*result), "make hash! [b 2]");
  expect_same_searches(*result);
  // The part counts cells from the head of the source: 3 keeps a 1 b and drops the 2.
  Cell* part = stack::push(I(3));
  hash::copy(h, result, {.part = part});
  EXPECT_EQ(molded(*result), "make hash! [a 1 b]");
  expect_same_searches(*result);
  hash::copy(h, result, {.deep = true});
  EXPECT_EQ(type_of(*result), TYPE_HASH);
}

TEST_F(HashType, SearchesStayTrueAfterEveryChange) {
  using Change = void (*)(Cell* h);
  // Each change starts from a fresh [a 1 b 2 a], where the repeated a makes first and last matches
  // differ. The two calls to block::append differ in their last argument: false inserts at the
  // position, true adds at the tail. For trim, a none is poked in at position 2 first, so that
  // there is something to drop.
  struct Case {
    const char* name;
    Change change;
    const char* expected;
  } cases[] = {
      {"insert", [](Cell* h) { Cell* s = stack::push(at(*h, 1)); block::append(s, B({W("d"), I(3)}), {}, false); },
       "[a d 3 1 b 2 a]"},
      {"append", [](Cell* h) { block::append(h, stack::push(W("d")), {.dup = 2}, true); }, "[a 1 b 2 a d d]"},
      {"remove", [](Cell* h) { Cell* s = stack::push(at(*h, 1)); series::remove(s, stack::push(I(2)), nullptr); },
       "[a 2 a]"},
      {"remove last", [](Cell* h) { Cell* s = stack::push(at(*h, 4)); series::remove(s, nullptr, nullptr); },
       "[a 1 b 2]"},
      {"change", [](Cell* h) { Cell* s = stack::push(at(*h, 2)); block::change(s, B({W("d")}), {}); },
       "[a 1 d 2 a]"},
      {"poke", [](Cell* h) { series::poke(h, 3, stack::push(I(3)), nullptr); }, "[a 1 3 2 a]"},
      {"sort", [](Cell* h) { hash::sort(h, {}); }, "[1 2 a a b]"},
      {"reverse", [](Cell* h) { series::reverse(h, nullptr, nullptr); }, "[a 2 b 1 a]"},
      {"swap", [](Cell* h) { Cell* s = stack::push(at(*h, 4)); block::swap(h, s); }, "[a 1 b 2 a]"},
      {"take", [](Cell* h) { block::take(h, stack::push(I(2)), false, false); }, "[b 2 a]"},
      {"take last", [](Cell* h) { block::take(h, nullptr, false, true); }, "[a 1 b 2]"},
      {"clear", [](Cell* h) { series::clear(stack::push(at(*h, 2))); }, "[a 1]"},
      {"put", [](Cell* h) { block::put(h, stack::push(W("b")), stack::push(I(9)), false); }, "[a 1 b 9 a]"},
      {"put new", [](Cell* h) { block::put(h, stack::push(W("d")), stack::push(I(3)), false); }, "[a 1 b 2 a d 3]"},
      {"move", [](Cell* h) { series::move(h, stack::push(at(*h, 3)), nullptr); }, "[1 b 2 a a]"},
      {"move out", [](Cell* h) { series::move(h, B({}), stack::push(I(2))); }, "[b 2 a]"},
      {"trim", [](Cell* h) { series::poke(h, 2, stack::push(N()), nullptr); hash::trim(h, false, false, false, false, false, nullptr); },
       "[a b 2 a]"},
  };
  for (const Case& c : cases) {
    Cell* h = make_hash(*B({W("a"), I(1), W("b"), I(2), W("a")}));
    c.change(h);
    // Molding with true leaves out the brackets, so they are cut from the expected text: "[a 1]"
    // has 5 characters, and 3 are taken from offset 1. The hash is read from position 0, whatever
    // position the change left in it.
    EXPECT_EQ(molded(at(*h, 0), true), std::string(c.expected).substr(1, std::strlen(c.expected) - 2)) << c.name;
    expect_same_searches(*h);
  }
  // Here the hash is the receiver: two cells leave a plain block and land at index 1, so its index
  // has to take in values it did not hold and shift the b behind them.
  Cell* target = make_hash(*B({W("d"), W("b")}));
  Cell* origin = B({W("a"), W("b")});
  series::move(origin, stack::push(at(*target, 1)), stack::push(I(2)));
  EXPECT_EQ(molded(*target), "make hash! [d a b b]");
  expect_same_searches(*target);
}

TEST_F(HashType, LookupsGoThroughTheIndexAndSurviveRemovalsAndCollections) {
  Cell* h = make_hash(*B({W("a"), W("b"), W("a"), S("A"), W("a")}));
  // Without this check the test could pass on a hash that has no index and is merely scanned.
  ASSERT_NE(h->data3, 0u);
  series::remove(stack::push(at(*h, 2)), nullptr, nullptr);  // one of three equal values
  EXPECT_EQ(find_in(*h, W("a")), 1);
  // After the removal the cells are a b "A" a. From index 1 the string is passed over, because a
  // word does not match it, and the a at index 3 answers as 4.
  EXPECT_EQ(find_in(at(*h, 1), W("a")), 4);
  // Dropping the head moves the remaining cells down by one, leaving b "A" a. The a that was found
  // at 4 must now be found at 3, before and after a collection.
  series::remove(h, nullptr, nullptr);
  EXPECT_EQ(find_in(*h, W("a")), 3);
  collector::do_cycle();
  EXPECT_EQ(find_in(*h, W("a")), 3);
  EXPECT_EQ(find_in(*h, S("a")), 2);  // text finds ignore case
  // This takes out the last word a. The string "A" is still present, yet the search for the word
  // must now find nothing.
  series::remove(stack::push(at(*h, 2)), nullptr, nullptr);
  EXPECT_EQ(find_in(*h, W("a")), 0);
  expect_same_searches(*h);
}

TEST_F(HashType, HashAndBlockOfTheSameCellsAreNotEqual) {
  Cell* b = B({W("a"), I(1)});
  Cell* h = make_hash(*b);
  // The block comparison answers -2 for the mismatched types even though the cells are the same,
  // and the general comparison turns that into false for equality.
  EXPECT_EQ(block::compare(h, b, seams::op_equal), -2);
  EXPECT_FALSE(seams::compare(h, b, seams::op_equal));
}

}  // namespace
}  // namespace kiv
