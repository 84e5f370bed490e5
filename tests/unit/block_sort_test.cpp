// sort on blocks: orders, records, ranges and comparator functions.
#include "core/error.h"
#include "datatypes/scalar/integer.h"
#include "language_support.h"
#include "series_support.h"

namespace kiv {
namespace {

using namespace testing;

// The copy shares its block with s. That is why at(c.block, 0), read after a sort, shows the whole
// changed block, including cells before the old position or outside the range.
Cell at(const Cell& s, int32_t head) {
  Cell c = s;
  c.data1 = static_cast<uint32_t>(head);
  return c;
}

// Comparator "functions": a function! cell whose header bits 16-23 pick what the test hook does (its other
// words stay 0, so the collector finds nothing to follow).
enum Mode : uint32_t { greater_first = 1, first_cells = 2, nested_sort = 3, raises = 4, clears = 5, answers = 6 };

// The shift binds tighter than the or: nested_sort gives 3 << 16, or 0x30000, beside the type id.
// call reads it back with >> 16 & 0xFF, so a mode must fit in eight bits.
Cell function(Mode mode) { return Cell{TYPE_FUNCTION | mode << 16, 0, 0, 0}; }

// The channel between a test and the comparator: the test sets the two cells beforehand and reads
// seen afterwards.
struct Hook {
  std::vector<std::string> seen;  // what each call received, when recorded
  Cell cleared_block{TYPE_NONE, 0, 0, 0};
  Cell answer{TYPE_NONE, 0, 0, 0};
};
// call is installed as a plain function and can carry no state, so it reaches the running test's
// Hook through this pointer. It is null outside a BlockSort test.
Hook* hook = nullptr;

// Under /all a comparator receives whole records as blocks, otherwise single values. For a block
// this reads the cell at its current position, which must be an integer.
int32_t first_number(const Cell& v) {
  const Cell& c = seams::any_block(type_of(v)) ? *block::ks_abs_at(v, static_cast<int32_t>(v.data1)) : v;
  return integer::value(c);
}

// Stands in for running a function. A true answer puts a before b, so greater_first sorts
// downwards: [1 3 2] becomes [3 2 1].
Cell call(const Cell& fn, const Cell& a, const Cell& b) {
  switch (fn.header >> 16 & 0xFF) {
    case greater_first: return cell::logic(first_number(a) > first_number(b));
    case first_cells:
      hook->seen.push_back(molded(a) + " " + molded(b));
      return cell::logic(first_number(a) > first_number(b));
    // Sorts another block by records while the outer sort waits for its answer. If both sorts
    // shared the blocks that hold the records, the inner one would overwrite a and b, so their
    // text is compared before and after. The inner calls also add their own entries to seen.
    case nested_sort: {
      std::string before = molded(a) + molded(b);
      Cell* inner = B({I(5), I(0), I(4), I(1)});
      Cell* skip = stack::push(I(2));
      Cell* by = stack::push(function(first_cells));
      block::sort(inner, {.skip = skip, .comparator = by, .all = true});
      hook->seen.push_back(before == molded(a) + molded(b) ? "kept" : "overwritten");
      return cell::logic(first_number(a) > first_number(b));
    }
    // There is no break here: control has to leave through fire, or it would run on into the next
    // case.
    case raises: fire(err::script_invalid_arg, {a});
    // Empties the block that is being sorted, from inside the comparison. The position is reset to
    // 0 so that every cell goes, and later calls truncate a block that is already empty.
    case clears: {
      Cell* b0 = stack::push(hook->cleared_block);
      block::truncate_at_head(at(*b0, 0));
      return cell::logic(true);
    }
    default: return hook->answer;
  }
}

class BlockSort : public SeriesTest {
 protected:
  // The fixture is built anew for each test, so state_ starts empty. hook must be set before a
  // sort can reach call, which follows it without a null check.
  void SetUp() override {
    SeriesTest::SetUp();
    hook = &state_;
    seams::call2_hook = call;
  }
  // Undone in reverse order, so that no pointer to this fixture's state_ is left once it is
  // destroyed.
  void TearDown() override {
    seams::call2_hook = nullptr;
    hook = nullptr;
    SeriesTest::TearDown();
  }
  Hook state_;
};

struct Sort {
  bool case_ = false, all = false, reverse = false, stable = false;
  Cell skip{TYPE_UNSET, 0, 0, 0}, compare{TYPE_UNSET, 0, 0, 0}, part{TYPE_UNSET, 0, 0, 0};
};

Cell* optional(const Cell& c) { return type_of(c) == TYPE_UNSET ? nullptr : stack::push(c); }

// The result is copied, but the pushed arguments stay on the data stack after the call.
// FunctionsRunThroughTheInterpreter counts them.
Cell run(Cell* series, const Sort& o) {
  return *block::sort(series, {.case_ = o.case_, .skip = optional(o.skip), .comparator = optional(o.compare),
                               .part = optional(o.part), .all = o.all, .reverse = o.reverse, .stable = o.stable});
}

Sort with(void (*set)(Sort&)) {
  Sort o;
  set(o);
  return o;
}

// A negative /part reaches back from the current position, and the result starts where the range
// does. From index 3 in [4 3 2 1], -2 sorts indexes 1 and 2 and gives head 1, while -9 is cut off
// at the block's head and gives 0. An integer /compare picks a one-based field within the record,
// and /reverse also turns a comparator's order around.
TEST_F(BlockSort, OrdersRecordsAndRanges) {
  struct Case {
    Cell block;
    Sort options;
    const char* expected;  // the whole block afterwards
    int32_t head;          // the result's head
  } cases[] = {
      {*B({I(3), I(1), I(2)}), {}, "[1 2 3]", 0},
      {*B({I(3), I(1), I(2)}), with([](Sort& o) { o.reverse = true; }), "[3 2 1]", 0},
      {*B({}), {}, "[]", 0},
      {at(*B({I(2), I(1)}), 2), {}, "[2 1]", 2},
      {*B({I(1), W("a"), F(2.5), W("x")}), {}, "[1 2.5 a x]", 0},
      {*B({W("b"), I(2), W("a"), I(1)}), with([](Sort& o) { o.skip = I(2); }), "[a 1 b 2]", 0},
      {*B({W("b"), I(1), W("a"), I(2)}), with([](Sort& o) { o.skip = I(2); o.compare = I(2); }), "[b 1 a 2]", 0},
      {*B({W("b"), I(2), W("b"), I(1)}), with([](Sort& o) { o.skip = I(2); o.all = true; }), "[b 1 b 2]", 0},
      {*B({I(3), I(1), I(2)}), with([](Sort& o) { o.part = I(2); }), "[1 3 2]", 0},
      {at(*B({I(4), I(3), I(2), I(1)}), 3), with([](Sort& o) { o.part = I(-2); }), "[4 2 3 1]", 1},
      {at(*B({I(4), I(3), I(2), I(1)}), 3), with([](Sort& o) { o.part = I(-9); }), "[2 3 4 1]", 0},
      {*B({I(3), I(1), I(2)}), with([](Sort& o) { o.part = I(0); }), "[3 1 2]", 0},
      {*B({I(1), I(3), I(2)}), with([](Sort& o) { o.compare = function(greater_first); }), "[3 2 1]", 0},
      {*B({I(1), I(3), I(2)}), with([](Sort& o) { o.compare = function(greater_first); o.reverse = true; }), "[1 2 3]", 0},
  };
  for (const Case& c : cases) {
    Cell* series = stack::push(c.block);
    Cell r = run(series, c.options);
    EXPECT_EQ(molded(at(c.block, 0)), c.expected) << molded(c.block);
    EXPECT_EQ(static_cast<int32_t>(r.data1), c.head) << molded(c.block);
  }
}

TEST_F(BlockSort, CaseAndStability) {
  // With /case the capitals sort before the small letters. Below, without it, "A" and "a" are
  // equal, and /stable keeps them in the order they came.
  Cell* letters = B({S("b"), S("A"), S("a"), S("B")});
  run(letters, with([](Sort& o) { o.case_ = true; }));
  EXPECT_EQ(molded(*letters), "[\"A\" \"B\" \"a\" \"b\"]");
  Cell* again = B({S("b"), S("A"), S("a"), S("B")});
  run(again, with([](Sort& o) { o.stable = true; }));
  EXPECT_EQ(molded(*again), "[\"A\" \"a\" \"b\" \"B\"]");
  // Just the first value of a record is compared, so b 1 stays ahead of b 0. Comparing whole
  // records would swap them.
  Cell* records = B({W("b"), I(1), W("a"), I(2), W("b"), I(0), W("a"), I(3)});
  run(records, with([](Sort& o) { o.skip = I(2); o.stable = true; }));
  EXPECT_EQ(molded(*records), "[a 2 a 3 b 1 b 0]");

  // 7919 leaves 2 when divided by 13, so the keys run 0, 2, 4 up to 12, then 1, 3 and so on. With
  // 13 keys for 200 records, each key has at least 15 records whose order can be checked.
  std::vector<Cell> many;
  for (int i = 0; i < 200; ++i) many.push_back(I((i * 7919) % 13));
  Cell* pairs = B({});  // key, then a tag that shows the original order
  for (int i = 0; i < 200; ++i) {
    block::append_value(pairs, many[static_cast<size_t>(i)]);
    block::append_value(pairs, I(i));
  }
  run(pairs, with([](Sort& o) { o.skip = I(2); o.stable = true; }));
  // i is the key cell of a record and i - 2 that of the one before. Tags were given in rising
  // order, so among equal keys they must still rise. The last i is 398, which keeps i + 1 inside
  // the 400 cells.
  for (int i = 2; i < 400; i += 2) {
    int32_t key0 = integer::value(*block::ks_abs_at(*pairs, i - 2)), key1 = integer::value(*block::ks_abs_at(*pairs, i));
    int32_t tag0 = integer::value(*block::ks_abs_at(*pairs, i - 1)), tag1 = integer::value(*block::ks_abs_at(*pairs, i + 1));
    ASSERT_TRUE(key0 < key1 || (key0 == key1 && tag0 < tag1)) << i;
  }
}

// All rows run on three values. A record size must be above 0 and divide that length, which rules
// out 0, 2 and 4. A field number needs /skip, excludes /all, and must lie between 1 and the record
// size.
TEST_F(BlockSort, ArgumentErrors) {
  struct Case {
    Sort options;
    const char* error;
  } cases[] = {
      {with([](Sort& o) { o.skip = I(2); }), "script/invalid-refine-arg"},
      {with([](Sort& o) { o.skip = I(0); }), "script/invalid-refine-arg"},
      {with([](Sort& o) { o.skip = I(4); }), "script/invalid-refine-arg"},
      {with([](Sort& o) { o.all = true; }), "script/bad-refines"},
      {with([](Sort& o) { o.compare = I(1); }), "script/bad-refines"},
      {with([](Sort& o) { o.compare = I(1); o.skip = I(3); o.all = true; }), "script/bad-refines"},
      {with([](Sort& o) { o.compare = I(4); o.skip = I(3); }), "script/out-of-range"},
      {with([](Sort& o) { o.compare = I(0); o.skip = I(3); }), "script/out-of-range"},
      {with([](Sort& o) { o.compare = W("x"); }), "script/invalid-refine-arg"},
      {with([](Sort& o) { o.part = *B({I(1)}); }), "script/invalid-refine-arg"},
  };
  for (const Case& c : cases) {
    Cell* series = B({I(3), I(1), I(2)});
    EXPECT_EQ(error_of([&] { run(series, c.options); }), c.error);
    // Arguments have to be checked before a cell is moved, so a refused sort leaves the block as
    // it was.
    EXPECT_EQ(molded(*series), "[3 1 2]");
  }
}

TEST_F(BlockSort, FunctionComparators) {
  Cell* records = B({I(3), W("c"), I(1), W("a"), I(2), W("b")});
  run(records, with([](Sort& o) { o.skip = I(2); o.all = true; o.compare = function(first_cells); }));
  EXPECT_EQ(molded(*records), "[3 c 2 b 1 a]");
  // Without this check the loop below would pass even if the comparator had never been called.
  ASSERT_FALSE(state_.seen.empty());
  // Two records of two one-character values mold to 5 + 1 + 5 = 11 characters. A longer text would
  // mean that a record ran on past its own cells.
  for (const std::string& s : state_.seen) EXPECT_EQ(s.size(), std::string("[1 a] [2 b]").size()) << s;

  state_.seen.clear();
  Cell* outer = B({I(1), I(9), I(2), I(0)});
  run(outer, with([](Sort& o) { o.skip = I(2); o.all = true; o.compare = function(nested_sort); }));
  EXPECT_EQ(molded(*outer), "[2 0 1 9]");
  // Entries are counted by text because seen also holds what the inner sorts recorded. The second
  // count shows that the outer comparator really ran.
  EXPECT_EQ(std::count(state_.seen.begin(), state_.seen.end(), "overwritten"), 0);
  EXPECT_GT(std::count(state_.seen.begin(), state_.seen.end(), "kept"), 0);

  // Shows how answers other than logic are read on [1 2]. A positive number and a word act like
  // true and swap the pair, while a negative number and none leave it. -0.5 counts as negative and
  // is not rounded to 0.
  struct Answer {
    Cell answer;
    const char* expected;
  } cases[] = {{I(1), "[2 1]"}, {I(-1), "[1 2]"}, {F(-0.5), "[1 2]"}, {N(), "[1 2]"}, {W("x"), "[2 1]"}};
  for (const Answer& a : cases) {
    state_.answer = a.answer;
    Cell* pair = B({I(1), I(2)});
    run(pair, with([](Sort& o) { o.compare = function(Mode::answers); }));
    EXPECT_EQ(molded(*pair), a.expected) << molded(a.answer);
  }
}

TEST_F(BlockSort, FunctionsRunThroughTheInterpreter) {
  // With the hook removed, sort has to run the function itself through the interpreter.
  seams::call2_hook = nullptr;
  // It answers a - b for records a and b.
  init_language_environment();
  // A positive answer puts p first: for p 1 and q 2 it is 2 - 1 = 1, so the order is ascending.
  // The function is held by a root because the stack is set up again right after.
  collector::Rooted fn(make_function("p q", "subtract q p"));
  stack::init();
  Cell* series = B({I(3), I(1), I(2), I(5), I(4)});
  Sort ascending;
  ascending.compare = *fn;
  run(series, ascending);
  EXPECT_EQ(molded(*series), "[1 2 3 4 5]");
  ascending.reverse = true;
  run(series, ascending);
  EXPECT_EQ(molded(*series), "[5 4 3 2 1]");
  // top is one past the last used slot. series takes one slot and the two runs push one comparator
  // each, which gives series + 3. Anything more would be a slot that sort failed to release.
  EXPECT_EQ(stack::top, series + 3) << "only the two /compare arguments stay on the data stack";
}

TEST_F(BlockSort, ComparatorsThatFailOrChangeTheBlockLeaveAllCells) {
  Cell* series = B({I(3), I(1), I(2), I(5), I(4)});
  // An error raised in the middle of a comparison must not lose or double a cell.
  EXPECT_EQ(error_of([&] { run(series, with([](Sort& o) { o.compare = function(raises); })); }), "script/invalid-arg");
  EXPECT_EQ(molded(*series), "[3 1 2 5 4]");

  Cell* shrinking = B({I(3), I(1), I(2), I(5), I(4)});
  // This copy shares its block with shrinking, which is how the comparator can empty the block
  // under the running sort. Afterwards sort must not write its cells back past the new end, so the
  // block stays empty.
  state_.cleared_block = *shrinking;
  run(shrinking, with([](Sort& o) { o.compare = function(clears); o.stable = true; }));
  EXPECT_EQ(molded(*shrinking), "[]");
}

}  // namespace
}  // namespace kiv
