// union, intersect, difference, exclude and unique on blocks and hash! values.
#include "datatypes/series/hash.h"
#include "series_support.h"

namespace kiv {
namespace {

using namespace testing;

class BlockSetOps : public SeriesTest {};

// Imitates a native call. set_operation receives its sets through the stack rather than as
// parameters, so the frame must be marked before they are pushed. A skip of 0 means no /skip and
// therefore cannot be tested as an argument through this helper.
Cell set_op(int32_t op, const Cell& a, const Cell& b, bool case_ = false, int32_t skip = 0) {
  Cell word{TYPE_WORD, 0, 0, 0};
  Cell* saved = stack::top;
  stack::mark_native(&word);
  stack::push(a);
  // unique works on one set, so b is ignored for it and callers pass none.
  if (op != block::set_unique) stack::push(b);
  Cell skip_cell = I(skip);
  // The result is copied out before the stack is unwound, because the returned pointer may name a
  // slot that is given up. Pushing the copy afterwards gives it a slot above the restored top.
  Cell result = *block::set_operation(case_, skip ? &skip_cell : nullptr, op);
  stack::unwind_last();
  stack::top = saved;
  return *stack::push(result);
}

// With a skip of 2 the first value of a record is its key and the rest travels with it. In the
// union, b 3 is dropped because b 2 came first, and d 4 is added. Intersect likewise takes b 2
// from the first set, not b 9. Nested blocks count as equal by content.
TEST_F(BlockSetOps, OperationsKeepFirstOccurrencesInOrder) {
  Cell none = N();
  struct Case {
    int32_t op;
    Cell a, b;
    int32_t skip;
    const char* expected;
  } cases[] = {
      {block::set_unique, *B({W("a"), W("b"), W("a"), W("b"), W("d")}), none, 0, "[a b d]"},
      {block::set_unique, *B({}), none, 0, "[]"},
      {block::set_union, *B({W("a"), W("b")}), *B({W("b"), W("d")}), 0, "[a b d]"},
      {block::set_intersect, *B({W("a"), W("b"), W("d")}), *B({W("b"), W("d"), W("e")}), 0, "[b d]"},
      {block::set_exclude, *B({W("a"), W("b"), W("d")}), *B({W("b")}), 0, "[a d]"},
      {block::set_difference, *B({W("a"), W("b")}), *B({W("b"), W("d")}), 0, "[a d]"},
      {block::set_union, *B({W("a"), I(1), W("b"), I(2)}), *B({W("b"), I(3), W("d"), I(4)}), 2, "[a 1 b 2 d 4]"},
      {block::set_unique, *B({W("a"), I(1), W("a"), I(2), W("b"), I(1)}), none, 2, "[a 1 b 1]"},
      {block::set_intersect, *B({W("a"), I(1), W("b"), I(2)}), *B({W("b"), I(9)}), 2, "[b 2]"},
      {block::set_unique, *B({*B({W("a")}), *B({W("a")}), *B({W("b")})}), none, 0, "[[a] [b]]"},
  };
  for (const Case& c : cases) {
    // The texts are taken before the call, so that the checks below can notice a change made in
    // place.
    std::string a = molded(c.a), b = molded(c.b);
    EXPECT_EQ(molded(set_op(c.op, c.a, c.b, false, c.skip)), c.expected) << c.op << " " << a << " " << b;
    EXPECT_EQ(molded(c.a), a);  // the sets themselves never change
    EXPECT_EQ(molded(c.b), b);
  }
}

// When case is ignored, the first spelling survives: "a" stays and "A" is dropped.
TEST_F(BlockSetOps, CaseDecidesWhetherTextsDifferingInCaseAreOneKey) {
  Cell texts = *B({S("a"), S("A"), S("b")});
  EXPECT_EQ(molded(set_op(block::set_unique, texts, N())), "[\"a\" \"b\"]");
  EXPECT_EQ(molded(set_op(block::set_unique, texts, N(), true)), "[\"a\" \"A\" \"b\"]");
}

// Both stack slots refer to one block here, so an operation must not mark or move cells in one set
// while it reads the other. Duplicates within that block still collapse.
TEST_F(BlockSetOps, ASetGivenTwiceAndBadSkip) {
  Cell s = *B({W("a"), W("b"), W("a")});
  EXPECT_EQ(molded(set_op(block::set_union, s, s)), "[a b]");
  EXPECT_EQ(molded(set_op(block::set_difference, s, s)), "[]");
  EXPECT_EQ(error_of([&] { set_op(block::set_union, s, s, false, -1); }), "script/invalid-refine-arg");
}

// One hash! among the sets is enough to make the result a hash!, whichever side it is on. Two
// blocks give a block.
TEST_F(BlockSetOps, ResultTypeFollowsTheSets) {
  Cell block_set = *B({W("a"), W("b")});
  Cell* spec = stack::push(*B({W("b"), W("d")}));
  // hash::make writes its result into this slot, so the slot has to exist before the call.
  Cell* hash_set = stack::push(cell::unset());
  hash::make(hash_set, spec, TYPE_HASH);
  struct Case {
    int32_t op;
    Cell a, b;
    uint32_t type;
  } cases[] = {
      {block::set_union, block_set, *hash_set, TYPE_HASH},
      {block::set_intersect, *hash_set, block_set, TYPE_HASH},
      {block::set_unique, *hash_set, N(), TYPE_HASH},
      {block::set_union, block_set, block_set, TYPE_BLOCK},
  };
  for (const Case& c : cases) {
    Cell r = set_op(c.op, c.a, c.b);
    EXPECT_EQ(type_of(r), c.type) << c.op;
  }
  Cell both = set_op(block::set_union, block_set, *hash_set);
  EXPECT_EQ(molded(both), "make hash! [a b d]");
  // Searching the result checks that its lookup works, not just its cells. The position is
  // zero-based, so 2 is the third value, d.
  Cell* found = block::find(stack::push(both), stack::push(W("d")), {});
  EXPECT_EQ(found->data1, 2u);
}

}  // namespace
}  // namespace kiv
