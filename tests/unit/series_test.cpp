// The series! base actions, on blocks and strings.
#include <set>

#include "core/random.h"
#include "series_support.h"

namespace kiv {
namespace {

using namespace testing;

// Exercises the actions common to blocks and strings: moving the head, reading, writing, removing,
// reordering, copying and random choice. The tests build values on the data stack, call an action
// directly or, when it reads its arguments from a frame, through call_frame, and compare the
// molded series with expected text. A cell is a head position on a series, so several cells may
// view one buffer, and a change through one shows in the others. Heads are zero-based, while at,
// pick and poke count from 1.
class SeriesBase : public SeriesTest {};

Cell at(const Cell& s, int32_t head) {
  Cell c = s;
  c.data1 = static_cast<uint32_t>(head);
  return c;
}

// The action at counts from 1, so argument 1 keeps head 0 and 2 gives head 1, while skip adds its
// argument as it stands. Both clip at the ends: skip by -5 from head 2 would be -3 and becomes 0,
// and 1000 ends at the tail, 3.
TEST_F(SeriesBase, NavigationClampsIntoTheSeries) {
  Cell s = *B({W("a"), W("b"), W("d")});
  struct Case {
    Cell* (*action)();
    int32_t head, argument, expected_head;
  } cases[] = {
      {series::at, 0, 1, 0},      {series::at, 0, 0, 0},     {series::at, 0, 2, 1},   {series::at, 0, -1, 0},
      {series::at, 2, -1, 1},     {series::at, 1, 1000, 3},  {series::skip, 0, 1, 1}, {series::skip, 0, 1000, 3},
      {series::skip, 2, -5, 0},   {series::skip, 1, 0, 1},
  };
  for (const Case& c : cases) {
    Cell r = call_frame({at(s, c.head), I(c.argument)}, c.action);
    EXPECT_EQ(static_cast<int32_t>(r.data1), c.expected_head) << "head " << c.head << " argument " << c.argument;
  }
  EXPECT_EQ(call_frame({at(s, 3)}, series::next).data1, 3u);  // next at the tail stays there
  EXPECT_EQ(call_frame({at(s, 1)}, series::next).data1, 2u);
  EXPECT_EQ(call_frame({at(s, 0)}, series::back).data1, 0u);  // back at the head likewise
  EXPECT_EQ(call_frame({at(s, 2)}, series::back).data1, 1u);
  EXPECT_EQ(call_frame({at(s, 2)}, series::head).data1, 0u);
  EXPECT_EQ(call_frame({at(s, 0)}, series::tail).data1, 3u);
  EXPECT_EQ(error_of([&] { call_frame({s, W("x")}, series::at); }), "script/invalid-arg");
}

TEST_F(SeriesBase, PredicatesAndIndex) {
  Cell s = *B({W("a"), W("b")});
  EXPECT_EQ(molded(call_frame({s}, series::head_q)), "true");
  EXPECT_EQ(molded(call_frame({at(s, 1)}, series::head_q)), "false");
  EXPECT_EQ(molded(call_frame({at(s, 2)}, series::tail_q)), "true");
  EXPECT_EQ(molded(call_frame({at(s, 5)}, series::tail_q)), "true");
  EXPECT_EQ(molded(call_frame({at(s, 1)}, series::tail_q)), "false");
  EXPECT_EQ(molded(call_frame({at(s, 1)}, series::index_q)), "2");
}

TEST_F(SeriesBase, LengthOfAHeadPastAShortenedTailIsZeroAndClipsTheHead) {
  Cell* s = B({W("a"), W("b"), W("d")});
  Cell* later = stack::push(at(*s, 3));
  EXPECT_EQ(series::length_q(s), 3);
  block::set_tail_index(*s, 1);
  // length_q also writes to the cell it is given: head 3 lies past the new tail at 1, so the
  // length is 0 and the head is pulled back to 1.
  EXPECT_EQ(series::length_q(later), 0);
  EXPECT_EQ(later->data1, 1u);
  EXPECT_EQ(series::length_q(s), 1);
}

// Index 0 names nothing: 1 is the value at the head and -1 the one before it. From head 2, -2
// reaches a at the start and -3 falls off.
TEST_F(SeriesBase, PickCountsFromTheHeadBothWays) {
  Cell s = at(*B({W("a"), W("b"), W("d"), W("e")}), 2);
  struct Case {
    int32_t index;
    const char* expected;
  } cases[] = {{1, "d"}, {2, "e"}, {3, "none"}, {0, "none"}, {-1, "b"}, {-2, "a"}, {-3, "none"}};
  for (const Case& c : cases) {
    Cell* series = stack::push(s);
    EXPECT_EQ(molded(*series::pick(series, c.index, nullptr)), c.expected) << c.index;
  }
  Cell* text = stack::push(S("xyz"));
  Cell picked = *series::pick(text, 2, nullptr);
  EXPECT_EQ(type_of(picked), TYPE_CHAR);
  EXPECT_EQ(picked.data2, static_cast<uint32_t>('y'));
}

TEST_F(SeriesBase, PokeWritesInsideAndRaisesOutside) {
  Cell* s = B({W("a"), W("b"), W("d")});
  Cell* x = stack::push(W("x"));
  series::poke(s, 2, x, nullptr);
  EXPECT_EQ(molded(*s), "[a x d]");
  Cell* from_d = stack::push(at(*s, 2));
  series::poke(from_d, -2, x, nullptr);
  EXPECT_EQ(molded(*s), "[x x d]");
  // Where pick answers none, poke raises an error: 4 lies past the three values, -3 before the
  // head, and 0 names nothing.
  for (int32_t index : {0, 4, -3}) EXPECT_EQ(error_of([&] { series::poke(s, index, x, nullptr); }), "script/out-of-range");

  Cell* text = stack::push(S("abc"));
  EXPECT_EQ(error_of([&] { series::poke(text, 1, x, nullptr); }), "script/invalid-arg");
  // Code point 263A hex does not fit a one-byte unit, so the buffer must grow to two bytes per
  // unit with the other characters kept.
  Cell* wide = stack::push(Cell{TYPE_CHAR, 0, 0x263A, 0});
  series::poke(text, 2, wide, nullptr);
  EXPECT_EQ(string::to_utf8(*text), "a\u263Ac");
  EXPECT_EQ(series::unit_of(series::buffer(*text)), 2u);
}

TEST_F(SeriesBase, ClearCutsAtTheHead) {
  Cell* s = B({W("a"), W("b"), W("d")});
  Cell* from_b = stack::push(at(*s, 1));
  series::clear(from_b);
  EXPECT_EQ(molded(*s), "[a]");
  series::clear(from_b);  // a head past the tail changes nothing
  EXPECT_EQ(molded(*s), "[a]");
}

// A count is clipped at the tail, so 10 from head 1 leaves only a, and a negative count removes
// nothing. When the part is a position in the same series, the range ends before it; a position in
// another series is an error.
TEST_F(SeriesBase, RemoveByCountPositionAndKey) {
  struct Case {
    int32_t head;
    int32_t part;  // INT_MIN: no /part
    const char* expected;
  } cases[] = {
      {0, INT_MIN, "[b d e]"}, {1, 2, "[a e]"},     {1, 10, "[a]"},        {0, 0, "[a b d e]"},
      {0, -3, "[a b d e]"},    {4, INT_MIN, "[a b d e]"},
  };
  for (const Case& c : cases) {
    Cell* s = B({W("a"), W("b"), W("d"), W("e")});
    Cell* series = stack::push(at(*s, c.head));
    Cell* part = c.part == INT_MIN ? nullptr : stack::push(I(c.part));
    Cell* r = series::remove(series, part, nullptr);
    EXPECT_EQ(molded(*s), c.expected) << c.head << " " << c.part;
    EXPECT_EQ(r->data1, static_cast<uint32_t>(c.head));
  }
  Cell* s = B({W("a"), W("b"), W("d"), W("e")});
  Cell* series = stack::push(*s);
  Cell* to_d = stack::push(at(*s, 2));
  series::remove(series, to_d, nullptr);
  EXPECT_EQ(molded(*s), "[d e]");
  Cell* other = B({W("a")});
  EXPECT_EQ(error_of([&] { series::remove(series, other, nullptr); }), "script/invalid-refine-arg");
}

// The key b stands at index 2 and goes together with its value 2, so the result's head 2 then
// points at d.
TEST_F(SeriesBase, RemoveKeyTakesTheKeyAndTheValueAfterIt) {
  Cell* s = B({W("a"), I(1), W("b"), I(2), W("d"), I(3)});
  Cell* series = stack::push(*s);
  Cell* key = stack::push(W("b"));
  Cell* r = series::remove(series, nullptr, key);
  EXPECT_EQ(molded(*s), "[a 1 d 3]");
  EXPECT_EQ(r->data1, 2u);
  Cell* absent = stack::push(W("z"));
  Cell* again = stack::push(*s);
  EXPECT_EQ(type_of(*series::remove(again, nullptr, absent)), TYPE_NONE);
  EXPECT_EQ(molded(*s), "[a 1 d 3]");
}

// A skip size keeps the order inside each record and reverses only the records: size 2 turns x 1 y
// 2 z 3 into z 3 y 2 x 1. A size equal to the range leaves one record and changes nothing.
TEST_F(SeriesBase, ReverseWholeRangeAndRecords) {
  struct Case {
    int32_t head, part, skip;  // 0 part: none; 0 skip: none
    const char* expected;
  } cases[] = {
      {0, 0, 0, "[3 z 2 y 1 x]"}, {0, 0, 2, "[z 3 y 2 x 1]"}, {0, 4, 2, "[y 2 x 1 z 3]"}, {2, 0, 0, "[x 1 3 z 2 y]"},
      {0, 0, 6, "[x 1 y 2 z 3]"}, {0, 0, 3, "[2 z 3 x 1 y]"}, {6, 0, 0, "[x 1 y 2 z 3]"}, {0, -2, 0, "[x 1 y 2 z 3]"},
  };
  for (const Case& c : cases) {
    Cell* s = B({W("x"), I(1), W("y"), I(2), W("z"), I(3)});
    Cell* series = stack::push(at(*s, c.head));
    Cell* part = c.part ? stack::push(I(c.part)) : nullptr;
    Cell* skip = c.skip ? stack::push(I(c.skip)) : nullptr;
    series::reverse(series, part, skip);
    EXPECT_EQ(molded(*s), c.expected) << c.head << " " << c.part << " " << c.skip;
  }
  Cell* s = B({W("x"), I(1), W("y"), I(2), W("z"), I(3)});
  struct Bad {
    Cell skip;
    const char* error;
  } bad[] = {{I(4), "script/invalid-refine-arg"}, {I(7), "script/invalid-refine-arg"}, {I(0), "script/out-of-range"},
             {I(-2), "script/out-of-range"}, {W("a"), "script/invalid-refine-arg"}};
  // Six values cannot be split into records of 4 or 7, and a size below 1 is out of range. The
  // series must come through these errors unchanged.
  for (const Bad& b : bad) {
    Cell* skip = stack::push(b.skip);
    EXPECT_EQ(error_of([&] { series::reverse(s, nullptr, skip); }), b.error) << molded(b.skip);
  }
  EXPECT_EQ(molded(*s), "[x 1 y 2 z 3]");
}

// Origin and destination are cells on one series, and the run lands at the destination index of
// the result: a moved from 0 to 2 ends behind d. A destination at or past the tail appends.
// Nothing moves when the destination lies inside the run, as in 0 to 1 with part 2, or when the
// origin is at the tail.
TEST_F(SeriesBase, MoveInsideOneSeries) {
  struct Case {
    int32_t from, to, part;  // part 0: none
    const char* expected;
  } cases[] = {
      {0, 2, 0, "[b d a e f]"}, {0, 5, 0, "[b d e f a]"}, {0, 9, 2, "[d e f a b]"}, {3, 0, 0, "[e a b d f]"},
      {3, 1, 2, "[a e f b d]"}, {1, 1, 0, "[a b d e f]"}, {0, 4, 3, "[a b d e f]"}, {0, 1, 2, "[a b d e f]"},
      {5, 0, 0, "[a b d e f]"},
  };
  for (const Case& c : cases) {
    Cell* s = B({W("a"), W("b"), W("d"), W("e"), W("f")});
    Cell* origin = stack::push(at(*s, c.from));
    Cell* target = stack::push(at(*s, c.to));
    Cell* part = c.part ? stack::push(I(c.part)) : nullptr;
    series::move(origin, target, part);
    EXPECT_EQ(molded(*s), c.expected) << c.from << " -> " << c.to << " /part " << c.part;
  }
  // Fewer units behind the destination than the run holds: nothing moves and the origin is the result.
  Cell* s = B({W("a"), W("b"), W("d"), W("e"), W("f")});
  Cell* origin = stack::push(*s);
  Cell* target = stack::push(at(*s, 4));
  Cell* part = stack::push(I(2));
  EXPECT_EQ(series::move(origin, target, part), origin);
  EXPECT_EQ(molded(*s), "[a b d e f]");
}

TEST_F(SeriesBase, MoveBetweenSeries) {
  Cell* a = B({W("a"), W("b"), W("d")});
  Cell* b = B({I(1), I(2)});
  Cell* origin = stack::push(at(*a, 1));
  Cell* target = stack::push(at(*b, 1));
  Cell* part = stack::push(I(5));
  // Part 5 is clipped to the two values left from head 1; they go in before the 2 of the other
  // block.
  Cell* r = series::move(origin, target, part);
  EXPECT_EQ(molded(*a), "[a]");
  EXPECT_EQ(molded(*b), "[1 b d 2]");
  EXPECT_EQ(r, target);

  Cell* text = stack::push(S("xy"));
  Cell* wide = stack::push(S("\u263A!"));
  series::move(wide, text, nullptr);
  EXPECT_EQ(string::to_utf8(*text), "\u263Axy");
  EXPECT_EQ(string::to_utf8(*wide), "!");

  // Blocks and strings cannot exchange values in either direction, and a destination that is no
  // series gives a different error.
  EXPECT_EQ(error_of([&] { series::move(a, text, nullptr); }), "script/move-bad");
  EXPECT_EQ(error_of([&] { series::move(text, b, nullptr); }), "script/move-bad");
  Cell* number = stack::push(I(3));
  EXPECT_EQ(error_of([&] { series::move(b, number, nullptr); }), "script/expect-arg");
  EXPECT_EQ(molded(*b), "[1 b d 2]");
}

// A negative part takes values before the head: from head 2, -1 takes b and -5 is clipped to a and
// b. With last, a count is taken from the tail end but keeps the order of the series, so 2 gives d
// e.
TEST_F(SeriesBase, TakeFromFrontBackAndBeforeTheHead) {
  struct Case {
    int32_t head;
    int32_t part;  // INT_MIN: none
    bool last;
    const char* taken;
    const char* left;
  } cases[] = {
      {0, INT_MIN, false, "[a]", "[b d e]"},     {0, INT_MIN, true, "[e]", "[a b d]"},
      {0, 2, false, "[a b]", "[d e]"},           {0, 2, true, "[d e]", "[a b]"},
      {1, 9, false, "[b d e]", "[a]"},           {2, -1, false, "[b]", "[a d e]"},
      {2, -5, false, "[a b]", "[d e]"},          {0, -1, false, "[]", "[a b d e]"},
      {2, 0, false, "[]", "[a b d e]"},          {0, 0, true, "[]", "[a b d e]"},
      {1, -2, true, "[e]", "[a b d]"},
  };
  for (const Case& c : cases) {
    Cell* s = B({W("a"), W("b"), W("d"), W("e")});
    Cell* series = stack::push(at(*s, c.head));
    Cell* part = c.part == INT_MIN ? nullptr : stack::push(I(c.part));
    Cell* r = series::take(series, part, false, c.last);
    EXPECT_EQ(molded(*r), c.taken) << c.head << " " << c.part << " " << c.last;
    EXPECT_EQ(molded(*s), c.left) << c.head << " " << c.part << " " << c.last;
  }
  Cell* s = B({W("a"), W("b"), W("d"), W("e")});
  Cell* series = stack::push(*s);
  Cell* to_d = stack::push(at(*s, 2));
  EXPECT_EQ(molded(*series::take(series, to_d, false, true)), "[d e]");  // /last: from the position to the tail
  Cell* empty = B({});
  // Without a part an empty series gives none, whereas a part of 0 above gives an empty block.
  EXPECT_EQ(type_of(*series::take(empty, nullptr, false, false)), TYPE_NONE);
  Cell* other = B({W("x")});
  EXPECT_EQ(error_of([&] { series::take(s, other, false, false); }), "script/invalid-refine-arg");
}

// A pair gives a start and an end relative to the head, the end not included; positive numbers
// count the head as 1. From head 1, 2 and 4 stand for indexes 2 and 4 and copy d e; from head 2,
// -1 and 2 stand for indexes 1 and 3 and copy b d.
TEST_F(SeriesBase, CopyRanges) {
  Cell s = *B({W("a"), W("b"), W("d"), W("e"), W("f")});
  Cell pair{TYPE_PAIR, 0, 2, 4};
  Cell back_pair{TYPE_PAIR, 0, static_cast<uint32_t>(-1), 2};
  struct Case {
    int32_t head;
    Cell part;
    const char* expected;
  } cases[] = {
      {0, N(), "[a b d e f]"}, {2, N(), "[d e f]"},      {0, I(2), "[a b]"},        {3, I(-2), "[b d]"},
      {1, I(-9), "[a]"},       {1, pair, "[d e]"},       {2, back_pair, "[b d]"}, {0, I(99), "[a b d e f]"},
      {0, Cell{TYPE_PAIR, 0, 4, 2}, "[]"}, {9, N(), "[]"},
  };
  for (const Case& c : cases) {
    Cell* series = stack::push(at(s, c.head));
    Cell* part = type_of(c.part) == TYPE_NONE ? nullptr : stack::push(c.part);
    Cell* result = stack::push(cell::unset());
    series::copy(series, result, {.part = part});
    EXPECT_EQ(molded(*result), c.expected) << c.head << " " << molded(c.part);
    // The copy must have a series of its own, even for an empty range.
    EXPECT_NE(result->data2, s.data2);
  }
  Cell* series = stack::push(s);
  Cell* to_e = stack::push(at(s, 3));
  Cell* result = stack::push(cell::unset());
  EXPECT_EQ(molded(*series::copy(series, result, {.part = to_e})), "[a b d]");
  Cell* other = B({});
  EXPECT_EQ(error_of([&] { series::copy(series, result, {.part = other}); }), "script/invalid-refine-arg");
  // Source and destination are the same cell here, so the mark must survive the cell being
  // overwritten.
  Cell* marked = stack::push(NL(s));
  EXPECT_TRUE(has_new_line(*series::copy(marked, marked, {})));
}

TEST_F(SeriesBase, RandomShufflesAndPicks) {
  Cell* s = B({I(1), I(2), I(3), I(4), I(5), I(6), I(7), I(8)});
  random::seed(42);
  series::random(s, false, false, false);
  std::string first = molded(*s);
  std::multiset<std::string> items;
  for (int32_t i = 1; i <= 8; ++i) items.insert(molded(*series::pick(s, i, nullptr)));
  EXPECT_EQ(items, (std::multiset<std::string>{"1", "2", "3", "4", "5", "6", "7", "8"}));

  // The outcome depends on the starting order as well as on the seed, so the second shuffle needs
  // a fresh block.
  Cell* again = B({I(1), I(2), I(3), I(4), I(5), I(6), I(7), I(8)});
  random::seed(42);
  series::random(again, false, false, false);
  EXPECT_EQ(molded(*again), first);

  for (int i = 0; i < 20; ++i) {
    // Head 6 of eight values leaves two to choose from, the 7th and 8th counted from the start.
    Cell* series = stack::push(at(*s, 6));
    std::string picked = molded(*series::random(series, false, false, true));
    EXPECT_TRUE(picked == molded(*series::pick(s, 7, nullptr)) || picked == molded(*series::pick(s, 8, nullptr)));
  }
  Cell* empty = B({});
  EXPECT_EQ(type_of(*series::random(empty, false, false, true)), TYPE_NONE);
}

// Each call builds its own string, so equal sequences show that the seed comes from the content
// and not from the series that holds it. The letters of vik are those of kiv, so their order
// counts too.
TEST_F(SeriesBase, RandomSeedFromEqualTextsGivesEqualSequences) {
  auto sequence_after_seed = [](const char* text) {
    Cell* seed = stack::push(S(text));
    EXPECT_EQ(type_of(*series::random(seed, true, false, false)), TYPE_UNSET);
    std::string drawn;
    for (int i = 0; i < 5; ++i) drawn += std::to_string(random::next()) + " ";
    return drawn;
  };
  EXPECT_EQ(sequence_after_seed("kiv"), sequence_after_seed("kiv"));
  EXPECT_NE(sequence_after_seed("kiv"), sequence_after_seed("vik"));
}

}  // namespace
}  // namespace kiv
