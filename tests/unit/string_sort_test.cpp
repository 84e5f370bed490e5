// sort of strings, binaries and vectors, and the string set operations (sorting with Kiv functions as
// comparators: tests/scripts/sort-compare-trace.kiv).

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <optional>

#include "core/collector.h"
#include "datatypes/series/string_internal.h"
#include "string_support.h"

namespace kiv {
namespace {

using namespace kiv::testing;
namespace detail = kiv::string::detail;

// The user comparator's function call goes to a C++ function that the test installs.
std::function<Cell(Cell*, Cell*)> comparator_body;
// Receives the calls that sort makes to a user comparator. The function cell is dropped and only
// the two compared values go on to comparator_body, so a test must set comparator_body before it
// sorts with a function cell; an empty std::function would throw std::bad_function_call.
Cell call_test_function(Cell*, Cell* a, Cell* b) { return comparator_body(a, b); }

// Puts call_test_function in the runtime's call hook for the length of one test. The hook is a
// global, so TearDown has to put the saved one back or code run later would still end up in
// comparator_body.
class StringSort : public ::testing::Test {
 protected:
  void SetUp() override {
    string_setup();
    saved_call = detail::call_function2;
    detail::call_function2 = call_test_function;
  }
  void TearDown() override { detail::call_function2 = saved_call; }
  detail::CallFunction2 saved_call = nullptr;
};

struct Options {
  bool case_ = false, all = false, reverse = false, stable = false;
  // Optional because an absent refinement and a zero are different cases: no /skip is a plain
  // sort, while /skip 0 must raise an error.
  std::optional<int32_t> skip, compare, part;
};

// Turns Options into the pointer arguments of string::sort, where null means the refinement was
// not given. The cells are locals, valid only until sort returns. A function takes precedence over
// a field number in o.compare.
Cell* sorted(Cell* s, const Options& o, Cell* function = nullptr) {
  Cell skip = integer_value(o.skip.value_or(0));
  Cell field = integer_value(o.compare.value_or(0));
  Cell part = integer_value(o.part.value_or(0));
  return string::sort(s, {.case_ = o.case_, .skip = o.skip ? &skip : nullptr,
                          .comparator = function ? function : o.compare ? &field : nullptr, .part = o.part ? &part : nullptr,
                          .all = o.all, .reverse = o.reverse, .stable = o.stable});
}

// Lets a table row build its Options in place by setting just the fields that matter.
Options opts(std::function<void(Options&)> f) {
  Options o;
  f(o);
  return o;
}

TEST_F(StringSort, Orders) {
  struct Case {
    const char* name;
    std::u32string s;
    // Bytes per character, or 0 for the narrowest fit. It matters here because case folding
    // depends on the unit.
    uint32_t unit;
    uint32_t head;
    Options o;
    std::u32string want;
    // Differs from the starting head only with a negative /part, which sorts the text before the
    // head and moves the head back to the start of that range.
    uint32_t head_after;
  };
  // In one-byte text "a" (0x61) sorts after "_" (0x5F), but two-byte text folds it to "A" (0x41),
  // which sorts before. With /skip 2, records compare by their first character: "b1a2" gives
  // "a2b1". /compare 2 picks the second character instead, and /all the whole record, so "b2" and
  // "b1" differ only with /all. /part -2 from index 2 of "dcba" sorts "dc"; from index 1 only "d"
  // is left to sort.
  const Case cases[] = {
      {"folds case", U"dCbA", 0, 0, {}, U"AbCd", 0},
      {"/case", U"dCbA", 0, 0, opts([](Options& o) { o.case_ = true; }), U"ACbd", 0},
      {"/reverse", U"abc", 0, 0, opts([](Options& o) { o.reverse = true; }), U"cba", 0},
      {"one-byte text folds only A-Z", U"a_", 1, 0, {}, U"_a", 0},
      {"two-byte text folds to upper case", U"a_", 2, 0, {}, U"a_", 0},
      {"two-byte text folds beyond ASCII", U"\u0101\u00E9B", 2, 0, {}, U"B\u00E9\u0101", 0},
      {"/skip", U"b1a2", 0, 0, opts([](Options& o) { o.skip = 2; }), U"a2b1", 0},
      {"/skip/compare", U"a2b1", 0, 0, opts([](Options& o) { o.skip = 2, o.compare = 2; }), U"b1a2", 0},
      {"/skip/all", U"b2b1", 0, 0, opts([](Options& o) { o.skip = 2, o.all = true; }), U"b1b2", 0},
      {"/part", U"dcba", 0, 0, opts([](Options& o) { o.part = 2; }), U"cdba", 0},
      {"/part backwards", U"dcba", 0, 2, opts([](Options& o) { o.part = -2; }), U"cdba", 0},
      {"/part backwards past the start", U"dcba", 0, 1, opts([](Options& o) { o.part = -2; }), U"dcba", 0},
      {"/part longer than the text", U"cba", 0, 0, opts([](Options& o) { o.part = 10; }), U"abc", 0},
      {"from the head", U"zyxcba", 0, 3, {}, U"zyxabc", 3},
      {"empty", U"", 0, 0, {}, U"", 0},
      {"/stable keeps equal records in order", U"b1a2b0a1", 0, 0,
       opts([](Options& o) { o.skip = 2, o.stable = true; }), U"a2a1b1b0", 0},
      {"/stable/case keeps them too", U"b1a2b0a1", 0, 0,
       opts([](Options& o) { o.skip = 2, o.stable = o.case_ = true; }), U"a2a1b1b0", 0},
      {"four-byte units", U"\U0001F600a\U00010428", 4, 0, {}, U"a\U00010428\U0001F600", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Cell* s = text(c.s, c.unit);
    s->data1 = c.head;
    Cell* r = sorted(s, c.o);
    EXPECT_EQ(r, s);
    EXPECT_EQ(s->data1, c.head_after);
    // Going back to the start brings the characters before the head into the comparison; they must
    // not have moved.
    s->data1 = 0;
    EXPECT_EQ(cps(*s), c.want);
  }
}

TEST_F(StringSort, Errors) {
  struct Case {
    const char* name;
    Options o;
    const char* id;
  };
  // The text has three characters, so /skip 2 doesn't divide it and /skip 4 exceeds it. Fields
  // count from 1 within a record, so with /skip 3 both 0 and 4 are out of range.
  const Case cases[] = {
      {"skip not dividing", opts([](Options& o) { o.skip = 2; }), "invalid-refine-arg"},
      {"skip 0", opts([](Options& o) { o.skip = 0; }), "invalid-refine-arg"},
      {"skip too large", opts([](Options& o) { o.skip = 4; }), "invalid-refine-arg"},
      {"/all without /skip", opts([](Options& o) { o.all = true; }), "bad-refines"},
      {"field without /skip", opts([](Options& o) { o.compare = 1; }), "bad-refines"},
      {"field with /all", opts([](Options& o) { o.compare = 1, o.skip = 3, o.all = true; }), "bad-refines"},
      {"field outside the record", opts([](Options& o) { o.compare = 4, o.skip = 3; }), "out-of-range"},
      {"field 0", opts([](Options& o) { o.compare = 0, o.skip = 3; }), "out-of-range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Cell* s = text(U"abc");
    Caught caught = catch_error([&] { sorted(s, c.o); });
    EXPECT_TRUE(caught.raised);
    EXPECT_EQ(caught.id, c.id);
    // The arguments are checked before anything is moved, so a refused sort leaves the text as it
    // was.
    EXPECT_EQ(cps(*s), U"abc");
  }
  Cell* s = text(U"abc");
  // A string is neither a function nor a number, so it is refused both as comparator and as /part.
  Cell* bad = text(U"x");
  EXPECT_RAISES("script", "invalid-refine-arg", [&] {
    string::sort(s, {.comparator = bad});
  });
  EXPECT_RAISES("script", "invalid-refine-arg", [&] {
    string::sort(s, {.part = bad});
  });
}

TEST_F(StringSort, UserComparator) {
  Cell function{TYPE_FUNCTION, 0, 0, 0};
  // Answers whether its first argument is greater: a descending order.
  comparator_body = [](Cell* a, Cell* b) {
    // The compared values are chars, whose second word holds the code point. True puts the first
    // argument first, so answering "greater" sorts downwards.
    return Cell{TYPE_LOGIC, a->data2 > b->data2 ? 1u : 0u, 0, 0};
  };
  Cell* s = text(U"acb");
  sorted(s, {}, &function);
  EXPECT_EQ(cps(*s), U"cba");
  Options reverse;
  reverse.reverse = true;
  // Starts from the "cba" of the sort before; /reverse turns the comparator's descending order
  // into an ascending one.
  sorted(s, reverse, &function);
  EXPECT_EQ(cps(*s), U"abc");
  // The answer's mapping, for a function that answers by the comparison of its first argument with its
  // second (x < y, x = y, x > y): an integer v gives -v, a float's sign is turned, none counts as -1 and any
  // other value as 1.
  struct Case {
    const char* name;
    // What the comparator answers when its first argument is less than, equal to or greater than
    // its second.
    Cell less, equal, greater;
    // Names only the direction, ascending or descending; the loop turns it into the text expected
    // for "bcab".
    std::u32string want;
  };
  const Case cases[] = {
      {"logic: true first", {TYPE_LOGIC, 1, 0, 0}, {TYPE_LOGIC, 0, 0, 0}, {TYPE_LOGIC, 0, 0, 0}, U"abc"},
      {"integer sign", integer_value(-5), integer_value(0), integer_value(9), U"abc"},
      {"float sign", detail::float_cell(-0.5), detail::float_cell(0.0), detail::float_cell(3.0), U"abc"},
      {"none and other values", none_value(), none_value(), char_value('x'), U"cba"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The repeated "b" makes two equal values, so that the equal answer can come up as well.
    Cell* t = text(U"bcab");
    // A positive mapped value puts the first argument first. An integer -5 for "less" becomes 5,
    // so the order ascends. In the last row "less" answers none, which maps to -1, and "greater" a
    // char, which maps to 1, so the order descends.
    comparator_body = [&](Cell* x, Cell* y) { return x->data2 < y->data2 ? c.less : x->data2 == y->data2 ? c.equal : c.greater; };
    sorted(t, {}, &function);
    std::u32string want = c.want == U"abc" ? U"abbc" : U"cbba";
    EXPECT_EQ(cps(*t), want);
  }
}

TEST_F(StringSort, ComparatorSeesStableCopiesOfRecords) {
  Cell function{TYPE_FUNCTION, 0, 0, 0};
  int calls = 0;
  // Each call collects and allocates: the records it was given must stay intact, and the sort must not
  // write into a buffer that moved.
  comparator_body = [&](Cell* a, Cell* b) {
    ++calls;
    EXPECT_EQ(type_of(*a), TYPE_STRING);
    // With /skip 2 and /all the comparator gets each record as a two-character string, not as a
    // single char.
    EXPECT_EQ(string::length(*a), 2u);
    // These copies live outside the runtime's memory, so a collection can't touch them and they
    // show what the records held before it.
    std::u32string before_a = cps(*a), before_b = cps(*b);
    for (int i = 0; i < 20; ++i) memory::alloc_bytes(4000);
    collector::do_cycle();
    EXPECT_EQ(cps(*a), before_a);
    EXPECT_EQ(cps(*b), before_b);
    return Cell{TYPE_LOGIC, before_a < before_b ? 1u : 0u, 0, 0};
  };
  Cell* s = text(U"d4b2c3a1");
  Options o;
  o.skip = 2;
  o.all = true;
  sorted(s, o, &function);
  // The checks on the records sit inside the comparator, so without a call they would pass
  // unnoticed.
  EXPECT_GT(calls, 0);
  EXPECT_EQ(cps(*s), U"a1b2c3d4");
}

TEST_F(StringSort, ComparatorThatChangesTheSeries) {
  Cell function{TYPE_FUNCTION, 0, 0, 0};
  Cell* s = text(U"dcba");
  comparator_body = [&](Cell*, Cell*) {
    // Cuts the series to one character while the sort still holds the order of four. Writing the
    // sorted text back afterwards must respect the shorter tail.
    string::truncate_to(string::buffer(*s), 1);
    return Cell{TYPE_LOGIC, 0, 0, 0};
  };
  sorted(s, {}, &function);
  EXPECT_EQ(cps(*s), U"d");  // what the function left; nothing written past it
}

TEST_F(StringSort, ComparatorErrorsLeaveTheSeriesAlone) {
  Cell function{TYPE_FUNCTION, 0, 0, 0};
  // The return type is spelled out because the body has no return statement to deduce it from:
  // fire leaves by throwing.
  comparator_body = [](Cell*, Cell*) -> Cell { fire(err::script_invalid_arg, {Cell{TYPE_NONE, 0, 0, 0}}); };
  Cell* s = text(U"dcba");
  EXPECT_RAISES("script", "invalid-arg", [&] { sorted(s, {}, &function); });
  // The error leaves the sort before any result is written, so not even a partial order shows.
  EXPECT_EQ(cps(*s), U"dcba");
}

TEST_F(StringSort, Vectors) {
  // Builds a vector from a plain C++ array, with the item type kept in the vector's cell. Items
  // are copied as raw bytes, so size must match the array's element size.
  auto make_vector = [](const void* items, uint32_t count, uint32_t size, uint32_t item_type) {
    Cell* v = stack::push(series::make_value(TYPE_VECTOR, memory::alloc_series(count, size), 0, item_type));
    memory::Buffer* b = memory::buffer_of(node_from(v->data2));
    std::memcpy(b->data(), items, static_cast<size_t>(count) * size);
    // The tail counts bytes, not items: four floats of eight bytes give 32.
    b->tail = count * size;
    return v;
  };
  const double floats[] = {3.5, -1.0, 2.25, -7.5};
  Cell* v = make_vector(floats, 4, 8, TYPE_FLOAT);
  sorted(v, {});
  const double* got = reinterpret_cast<const double*>(memory::buffer_of(node_from(v->data2))->head());
  // These values are exact in binary and sorting only moves them, so comparing with plain equality
  // is sound.
  EXPECT_EQ(std::vector<double>(got, got + 4), (std::vector<double>{-7.5, -1.0, 2.25, 3.5}));
  Options reverse;
  reverse.reverse = true;
  sorted(v, reverse);
  // The data address is fetched again after the second sort rather than relying on the earlier
  // pointer.
  got = reinterpret_cast<const double*>(memory::buffer_of(node_from(v->data2))->head());
  EXPECT_EQ(std::vector<double>(got, got + 4), (std::vector<double>{3.5, 2.25, -1.0, -7.5}));
  const int32_t ints[] = {5, -3, 0, 1000};
  Cell* w = make_vector(ints, 4, 4, TYPE_INTEGER);
  sorted(w, {});
  const int32_t* gi = reinterpret_cast<const int32_t*>(memory::buffer_of(node_from(w->data2))->head());
  EXPECT_EQ(std::vector<int32_t>(gi, gi + 4), (std::vector<int32_t>{-3, 0, 5, 1000}));
}

TEST_F(StringSort, SetOperations) {
  struct Case {
    const char* name;
    std::u32string a, b;
    int32_t op;
    bool case_;
    // 0 means no /skip here and is passed as null; a real /skip 0 is tested after the table.
    int32_t skip;
    std::u32string want;
  };
  // What is kept comes from the first series where both match: "aB" and "Ab" fold to the same
  // letters, so the union stays "aB". With /skip 2 a record is known by its first character: in
  // "a1a2b3", "a2" counts as a repeat of "a1" and is dropped, and "b2" survives the intersection
  // with "b9". A last record cut short, as in "a1b", still counts as one.
  const Case cases[] = {
      {"union", U"abc", U"bcd", string::set_union, false, 0, U"abcd"},
      {"intersect", U"abc", U"bcd", string::set_intersect, false, 0, U"bc"},
      {"exclude", U"abc", U"bcd", string::set_exclude, false, 0, U"a"},
      {"difference", U"abc", U"bcd", string::set_difference, false, 0, U"ad"},
      {"unique", U"abcabc", U"", string::set_unique, false, 0, U"abc"},
      {"union folds case", U"aB", U"Ab", string::set_union, false, 0, U"aB"},
      {"union/case", U"aB", U"Ab", string::set_union, true, 0, U"aBAb"},
      {"unique/skip", U"a1a2b3", U"", string::set_unique, false, 2, U"a1b3"},
      {"intersect/skip", U"a1b2c3", U"b9x9", string::set_intersect, false, 2, U"b2"},
      {"a ragged last record", U"a1b", U"", string::set_unique, false, 2, U"a1b"},
      {"wide text", U"\u00E9\u0100", U"\u00C9z", string::set_union, false, 0, U"\u00E9\u0100z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Cell* a = text(c.a);
    Cell* b = text(c.b);
    Cell skip = integer_value(c.skip);
    // The result is put into the first series' own cell, with its head at 0.
    string::set_operation_on(a, b, c.case_, c.skip ? &skip : nullptr, c.op);
    EXPECT_EQ(a->data1, 0u);
    EXPECT_EQ(cps(*a), c.want);
  }
  Cell* a = text(U"abc");
  Cell* b = text(U"b");
  Cell zero = integer_value(0);
  EXPECT_RAISES("script", "invalid-refine-arg", [&] { string::set_operation_on(a, b, false, &zero, string::set_union); });
  // Through the frame: the result replaces the first argument, the second is popped.
  Cell* x = text(U"xy");
  // Must come directly after x: the operation takes its two arguments from neighbouring cells,
  // starting at arguments_.
  text(U"yz");
  Cell* saved = stack::arguments_;
  stack::arguments_ = x;
  Cell* r = string::set_operation(false, nullptr, string::set_union);
  // Put back before the checks, so that a failing one can't leave the frame pointing at this
  // test's cells.
  stack::arguments_ = saved;
  EXPECT_EQ(r, x);
  EXPECT_EQ(stack::top, x + 1);
  EXPECT_EQ(cps(*r), U"xyz");
}

}  // namespace
}  // namespace kiv
