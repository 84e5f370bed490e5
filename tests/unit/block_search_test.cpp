// find, select, put and path selection on blocks.
#include "series_support.h"

namespace kiv {
namespace {

using namespace testing;

class BlockSearch : public SeriesTest {};

// The copy still refers to the block of s and differs in position alone. head is zero-based and
// not checked, so at(abe, 3) on a block of three values stands at its tail, where nothing is left
// to search.
Cell at(const Cell& s, int32_t head) {
  Cell c = s;
  c.data1 = static_cast<uint32_t>(head);
  return c;
}

// A part or skip cell left at TYPE_UNSET means that the refinement is not given, so an unset value
// itself cannot be passed as an argument through this struct.
struct Options {
  bool only = false, case_ = false, same = false, last = false, reverse = false, tail = false, match = false;
  Cell part = Cell{TYPE_UNSET, 0, 0, 0};
  Cell skip = Cell{TYPE_UNSET, 0, 0, 0};
};

// Absent arguments must reach find as null pointers. The others are pushed so that the pointer
// names a data stack slot, which outlives this call.
Cell* optional(const Cell& c) { return type_of(c) == TYPE_UNSET ? nullptr : stack::push(c); }

// The 1-based index where find stopped, or 0 for none.
int32_t find_index(const Cell& series, const Cell& value, const Options& o = {}) {
  Cell* s = stack::push(series);
  Cell* v = stack::push(value);
  Cell* r = block::find(s, v,
                        {.part = optional(o.part),
                         .only = o.only,
                         .case_ = o.case_,
                         .same = o.same,
                         .skip = optional(o.skip),
                         .last = o.last,
                         .reverse = o.reverse,
                         .tail = o.tail,
                         .match = o.match});
  // data1 is zero-based, so adding 1 leaves 0 free to mean none. With /tail the result stands
  // after the match: b in [a b e] matches at 1, the result's head is 2, and 3 is reported.
  return type_of(*r) == TYPE_NONE ? 0 : static_cast<int32_t>(r->data1) + 1;
}

// A lambda without captures converts to this plain function pointer, which lets a table row start
// from the defaults and name just the fields it changes.
Options with(void (*set)(Options&)) {
  Options o;
  set(o);
  return o;
}

TEST_F(BlockSearch, FindSingleValuesRunsAndTypes) {
  Cell abe = *B({W("a"), W("b"), W("e")});
  Cell abed = *B({W("a"), W("b"), W("e"), W("d")});
  Cell nested = *B({W("a"), *B({W("b"), W("e")}), W("d")});
  // A datatype value matches by type, so integer! stops at the 1 in front. From index 1 it passes
  // the word and the datatype value, which is no integer, and reports 4. /only looks for the
  // datatype value itself, in third place.
  Cell types = *B({I(1), W("a"), datatype::make_value(TYPE_INTEGER), I(2)});
  // Without /only a block argument is a run of values to match side by side, so it is found in [a
  // b e d] but not in [a [b e] d]. With /only it must equal one nested block. /tail goes past the
  // whole run: 2 becomes 4.
  Cell be = *B({W("b"), W("e")});
  Cell typeset{TYPE_TYPESET, 0, 0, 0};
  // Bits count from the high end of a byte: 15 & 7 is 7, and 0x80 >> 7 gives 0x01.
  reinterpret_cast<uint8_t*>(&typeset.data1)[1] = 0x80 >> (TYPE_WORD & 7);  // word! is id 15: byte 1
  // Expected indexes count from the head of the block, not from the position where the search
  // starts. /match tests the first value alone, and an empty run finds nothing.
  struct Case {
    Cell series, value;
    Options options;
    int32_t expected;
  } cases[] = {
      {abe, W("b"), {}, 2},
      {abe, W("b"), with([](Options& o) { o.tail = true; }), 3},
      {abe, W("b"), with([](Options& o) { o.match = true; }), 0},
      {abe, W("a"), with([](Options& o) { o.match = true; }), 1},
      {abe, W("a"), with([](Options& o) { o.match = true; o.tail = true; }), 2},
      {abe, W("z"), {}, 0},
      {at(abe, 3), W("a"), {}, 0},
      {abed, be, {}, 2},
      {abed, be, with([](Options& o) { o.tail = true; }), 4},
      {nested, be, with([](Options& o) { o.only = true; }), 2},
      {nested, be, {}, 0},
      {types, datatype::make_value(TYPE_INTEGER), {}, 1},
      {at(types, 1), datatype::make_value(TYPE_INTEGER), {}, 4},
      {types, datatype::make_value(TYPE_INTEGER), with([](Options& o) { o.only = true; }), 3},
      {types, typeset, {}, 2},
      {abe, *B({}), {}, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(find_index(c.series, c.value, c.options), c.expected) << molded(c.series) << " " << molded(c.value);
}

TEST_F(BlockSearch, FindWithSkipLastReverseAndPart) {
  // With /skip 2 just indexes 0 and 2 are tried, so the 1 at index 1 is never found. /tail still
  // steps past the matched value, not past the record: b at index 2 reports 4.
  Cell a1b2 = *B({W("a"), I(1), W("b"), I(2)});
  // The b at index 1 lies inside a record and is passed over, so the b at index 2 is the match,
  // reported as 3.
  Cell abb2 = *B({W("a"), W("b"), W("b"), I(2)});
  // /last takes the match nearest the tail but does not look before the current position: from
  // index 3 just e remains, hence 0.
  Cell abae = *B({W("a"), W("b"), W("a"), W("e")});
  // /reverse looks at values before the current position. From index 3 it passes e and finds b at
  // index 1, at the head it has nothing to look at, and from the tail it finds the b at index 3.
  Cell abeb = *B({W("a"), W("b"), W("e"), W("b")});
  // /part 2 covers indexes 0 and 1, which leaves out e. A run must fit in the range as a whole: [e
  // b] at indexes 2 and 3 of abeb fails with /part 3.
  Cell abe = *B({W("a"), W("b"), W("e")});
  struct Case {
    Cell series, value;
    Options options;
    int32_t expected;
  } cases[] = {
      {a1b2, W("b"), with([](Options& o) { o.skip = I(2); }), 3},
      {abb2, W("b"), with([](Options& o) { o.skip = I(2); }), 3},
      {a1b2, W("b"), with([](Options& o) { o.skip = I(2); o.tail = true; }), 4},
      {a1b2, I(1), with([](Options& o) { o.skip = I(2); }), 0},
      {abae, W("a"), with([](Options& o) { o.last = true; }), 3},
      {at(abae, 3), W("a"), with([](Options& o) { o.last = true; }), 0},
      {at(abeb, 3), W("b"), with([](Options& o) { o.reverse = true; }), 2},
      {abeb, W("b"), with([](Options& o) { o.reverse = true; }), 0},
      {at(abeb, 4), W("b"), with([](Options& o) { o.reverse = true; }), 4},
      {abe, W("e"), with([](Options& o) { o.part = I(2); }), 0},
      {abe, W("b"), with([](Options& o) { o.part = I(2); }), 2},
      {abe, W("b"), with([](Options& o) { o.part = I(0); }), 0},
      {abeb, *B({W("e"), W("b")}), with([](Options& o) { o.part = I(3); }), 0},
      {abeb, *B({W("e"), W("b")}), with([](Options& o) { o.last = true; }), 3},
      {abeb, *B({W("a"), W("b")}), with([](Options& o) { o.reverse = true; }), 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(find_index(c.series, c.value, c.options), c.expected) << molded(c.series) << " " << molded(c.value);

  // /part also takes a position in the same block and stops before it. Index 2 therefore acts like
  // a length of 2: e is out of range and b is in it.
  Cell* to_e = stack::push(at(abe, 2));
  Options by_position;
  by_position.part = *to_e;
  EXPECT_EQ(find_index(abe, W("e"), by_position), 0);
  EXPECT_EQ(find_index(abe, W("b"), by_position), 2);
}

TEST_F(BlockSearch, FindCaseAndArgumentErrors) {
  // Texts inside a block compare without regard to case unless /case is given.
  Cell text = *B({S("abe")});
  EXPECT_EQ(find_index(text, S("ABE")), 1);
  EXPECT_EQ(find_index(text, S("ABE"), with([](Options& o) { o.case_ = true; })), 0);
  EXPECT_EQ(find_index(text, S("abe"), with([](Options& o) { o.case_ = true; })), 1);

  // The two /skip errors differ: a word has the wrong type, while 0 has the right type but is no
  // usable record size.
  Cell abe = *B({W("a"), W("b"), W("e")});
  EXPECT_EQ(error_of([&] { find_index(abe, W("a"), with([](Options& o) { o.skip = W("x"); })); }),
            "script/invalid-refine-arg");
  EXPECT_EQ(error_of([&] { find_index(abe, W("a"), with([](Options& o) { o.skip = I(0); })); }), "script/out-of-range");
  // A /part position must belong to the block being searched, so a separate block is refused.
  Options other;
  other.part = *B({W("a")});
  EXPECT_EQ(error_of([&] { find_index(abe, W("a"), other); }), "script/invalid-refine-arg");
}

// A block key follows the rules of find: a run without /only, one nested value with it. The answer
// is the value after the whole match, so [a b] in [x a b y] gives y. A match at the very end gives
// none, just like a missing key.
TEST_F(BlockSearch, SelectAnswersTheValueAfterTheMatch) {
  struct Case {
    Cell series, value;
    bool only;
    const char* expected;
  } cases[] = {
      {*B({W("a"), I(1), W("b"), I(2)}), W("b"), false, "2"},
      {*B({W("a"), I(1), W("b")}), W("b"), false, "none"},
      {*B({W("x"), *B({W("a"), W("b")}), W("y")}), *B({W("a"), W("b")}), false, "none"},
      {*B({W("x"), *B({W("a"), W("b")}), W("y")}), *B({W("a"), W("b")}), true, "y"},
      {*B({W("x"), W("a"), W("b"), W("y")}), *B({W("a"), W("b")}), false, "y"},
  };
  for (const Case& c : cases) {
    Cell* s = stack::push(c.series);
    Cell* v = stack::push(c.value);
    Cell* r = block::select(s, v, {.only = c.only});
    EXPECT_EQ(molded(*r), c.expected) << molded(c.series);
  }
}

// A missing key is appended together with its value. A key that ends the block gets just the value
// appended, so [a 1 b] becomes [a 1 b 3] without a second b.
TEST_F(BlockSearch, PutReplacesOrAppends) {
  struct Case {
    Cell series, key, value;
    const char* expected;
  } cases[] = {
      {*B({W("a"), I(1)}), W("a"), I(1), "[a 1]"},
      {*B({W("a"), I(1)}), W("b"), I(2), "[a 1 b 2]"},
      {*B({W("a"), I(1)}), W("a"), I(5), "[a 5]"},
      {*B({W("a"), I(1), W("b")}), W("b"), I(3), "[a 1 b 3]"},
  };
  for (const Case& c : cases) {
    Cell* s = stack::push(c.series);
    Cell* k = stack::push(c.key);
    Cell* v = stack::push(c.value);
    // This compares pointers: put must hand back the very value cell it was given, not the series.
    EXPECT_EQ(block::put(s, k, v, false), v);
    EXPECT_EQ(molded(*s), c.expected);
  }
}

TEST_F(BlockSearch, PathSelection) {
  // An integer selects by one-based position and a word selects the value after it. The number 1
  // separates the two rules: as a position it gives a, while a search for the value 1 would give
  // b.
  Cell* b = B({W("a"), I(1), W("b"), *B({W("x")})});
  Cell* path = stack::push(*B({W("blk"), W("b")}, TYPE_PATH));
  Cell* two = stack::push(I(2));
  EXPECT_EQ(molded(*block::eval_path(b, two, nullptr, path, nullptr, nullptr, 1, false, true, false, false)), "1");
  Cell* word_b = stack::push(W("b"));
  EXPECT_EQ(molded(*block::eval_path(b, word_b, nullptr, path, nullptr, nullptr, 1, false, true, false, false)), "[x]");
  Cell* missing = stack::push(W("q"));
  EXPECT_EQ(molded(*block::eval_path(b, missing, nullptr, path, nullptr, nullptr, 1, false, true, false, false)), "none");
  Cell* number = stack::push(I(1));
  EXPECT_EQ(molded(*block::eval_path(b, number, nullptr, path, nullptr, nullptr, 1, false, true, false, false)), "a");

  // A non-null value argument turns the same call into an assignment. It changes the block in
  // place, so the second write starts from the result of the first.
  Cell* value = stack::push(W("v"));
  block::eval_path(b, two, value, path, nullptr, nullptr, 1, false, false, false, false);
  EXPECT_EQ(molded(*b), "[a v b [x]]");
  block::eval_path(b, word_b, value, path, nullptr, nullptr, 1, false, false, false, false);
  EXPECT_EQ(molded(*b), "[a v b v]");
  // Reading through a missing word gives none, but assigning through it is an error, as there is
  // no value to replace.
  EXPECT_EQ(error_of([&] { block::eval_path(b, missing, value, path, nullptr, nullptr, 1, false, false, false, false); }),
            "script/bad-path-set");
}

}  // namespace
}  // namespace kiv
