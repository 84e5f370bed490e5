// What strings do with words: change reports to an owner object, word patterns, refinements converted to
// text, and the refinement words that errors name.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/cell_access.h"
#include "core/collector.h"
#include "core/context.h"
#include "core/ownership.h"
#include "core/symbol.h"
#include "core/word.h"
#include "core/words.h"
#include "string_support.h"

namespace kiv {
namespace {

using namespace kiv::testing;

// One call of the change hook. The fields are plain copies, so they stay valid after the string
// changes again or a collection runs.
struct Report {
  std::string action;
  bool has_value;
  int32_t index, count;
  std::u32string text;  // the series' text when the report arrived
};
std::vector<Report> reports;
// When set, the handler also allocates and collects, which tests whether the string action still
// works after its own report.
bool collect_in_handler = false;

// The target's index is set to 0 in a copy, so the recorded text is the whole series wherever the
// change happens, and the caller's cell keeps its index. Of the value only its presence is
// recorded, since some actions report with none.
void record_change(Cell*, Cell*, Cell* target, Cell* action, Cell* value, int32_t index, int32_t count) {
  Cell whole = *target;
  whole.data1 = 0;
  reports.push_back({std::string(symbol::name(word::symbol(*action))), value != nullptr, index, count, string::code_points(whole)});
  // A handler runs language code, which allocates: nothing may hold an address across it.
  if (collect_in_handler) {
    for (int i = 0; i < 10; ++i) memory::alloc_bytes(2000);
    collector::do_cycle();
  }
}

class StringWords : public ::testing::Test {
 protected:
  void SetUp() override {
    string_setup();
    register_test_type();
    reports.clear();
    collect_in_handler = false;
    // The hook is shared by the whole process, so TearDown clears it; otherwise later tests would
    // still call record_change.
    ownership::hooks().fire_on_deep_change = record_change;
  }
  void TearDown() override { ownership::hooks().fire_on_deep_change = nullptr; }
};

// A string held in the field of an object with change hooks.
Cell* owned_text(collector::Rooted& owner, const std::u32string& t) {
  Node ctx = context::make(4, false, false, nullptr, context::kind_object);
  // The context goes into the rooted owner before the calls below allocate, so a collection
  // started there can still reach it.
  owner.set(object::make_value(TYPE_OBJECT, ctx));
  context::index_or_add(ctx, word::make_value(TYPE_WORD, no_node, symbol::make("field"), 0));
  owner->data3 = node_index(memory::alloc_bytes(16));  // stands for its hook record
  *context::owner_cell(ctx) = *owner;
  Cell* s = text(t);
  *context::value_at(node_from(owner->data1), 0) = *s;
  // Binding comes after the string has been stored in the field, as it works on what the object
  // holds at that time.
  ownership::bind_object(owner.get(), *owner, Cell{TYPE_NONE, 0, 0, 0});
  // The field received a copy of this cell, so both refer to the same series, and a change made
  // through s is a change to the owned string.
  return s;
}

TEST_F(StringWords, ChangesReportToTheOwner) {
  struct Expect {
    const char* action;
    bool has_value;
    int32_t index, count;
  };
  // The change runs on an owned "abc". The want list gives the reports in order, and an empty list
  // means that no report may arrive.
  struct Case {
    const char* name;
    std::function<void(Cell*)> change;
    std::vector<Expect> want;
    std::u32string result;
  };
  // Each reporting action sends two reports, one before and one after the edit. For change, the
  // first count is what will be replaced and the second what was written: with part 2 and dup 3,
  // "X" replaces two characters by three, giving counts 2 and 3 and "XXXc". For insert, the later
  // count is 1 although "xy" adds two characters.
  const Case cases[] = {
      {"append", [](Cell* s) { string::append(s, text(U"xy"), {}, true); },
       {{"append", true, 3, -1}, {"appended", true, 3, 1}}, U"abcxy"},
      {"append/part", [](Cell* s) { string::append(s, text(U"xy"), {.part = 1}, true); },
       {{"append", true, 3, 1}, {"appended", true, 3, 1}}, U"abcx"},
      {"internal append reports nothing", [](Cell* s) { string::append(s, text(U"xy"), {}, false); }, {},
       U"abcxy"},
      {"insert", [](Cell* s) { s->data1 = 1, string::insert(s, text(U"xy"), {}); },
       {{"insert", true, 1, -1}, {"inserted", true, 1, 1}}, U"axybc"},
      {"change", [](Cell* s) { s->data1 = 1, string::change(s, text(U"XY"), {}); },
       {{"change", false, 1, 1}, {"changed", false, 1, 2}}, U"aXY"},
      {"change/part/dup", [](Cell* s) { string::change(s, text(U"X"), {.part = 2, .dup = 3}); },
       {{"change", false, 0, 2}, {"changed", false, 0, 3}}, U"XXXc"},
      {"change at the tail", [](Cell* s) { s->data1 = 3, string::change(s, text(U"de"), {}); },
       {{"change", false, 3, 0}, {"changed", false, 3, 2}}, U"abcde"},
      {"sort", [](Cell* s) { string::sort(s, {.reverse = true}); },
       {{"sort", false, 0, 0}, {"sorted", false, 0, 0}}, U"cba"},
      {"trim", [](Cell* s) { Cell c = char_value('b'); string::trim(s, false, false, false, false, false, &c); },
       {{"trim", false, 0, 0}, {"trimmed", false, 0, 0}}, U"ac"},
      {"swap", [](Cell* s) { string::swap(s, text(U"z")); }, {{"swap", false, 0, 1}, {"swaped", false, 0, 1}}, U"zbc"},
  };
  // The whole table runs once with a quiet handler and once with one that collects. Both runs must
  // give the same reports and the same text.
  for (bool collecting : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (collecting ? " (handler collects)" : ""));
      reports.clear();
      collect_in_handler = collecting;
      collector::Rooted owner;
      Cell* s = owned_text(owner, U"abc");
      c.change(s);
      // This stops the test on a mismatch, because the loop below indexes reports by the size of
      // want.
      ASSERT_EQ(reports.size(), c.want.size());
      for (size_t i = 0; i < c.want.size(); ++i) {
        EXPECT_EQ(reports[i].action, c.want[i].action);
        EXPECT_EQ(reports[i].has_value, c.want[i].has_value) << i;
        EXPECT_EQ(reports[i].index, c.want[i].index) << i;
        EXPECT_EQ(reports[i].count, c.want[i].count) << i;
      }
      if (!reports.empty()) {
        EXPECT_EQ(reports.front().text, U"abc");  // before the change
      }
      // Some changes start at index 1 or 3, so the index goes back to 0 to compare the whole
      // string.
      s->data1 = 0;
      EXPECT_EQ(cps(*s), c.result);
    }
  }
}

TEST_F(StringWords, WordPatterns) {
  Cell* hello = word::push_new(symbol::make("hello"));
  // A word used as a pattern is matched by its spelling.
  Cell* found = string::find(text(U"say hello"), hello, {});
  EXPECT_EQ(cps(*found), U"hello");
  Cell* say = word::push_new(symbol::make("SAY"));
  // The match ignores case, so SAY finds "say"; select then answers the character after the match,
  // which is the space.
  Cell* next = string::select(text(U"say hello"), say, {});
  EXPECT_EQ(type_of(*next), TYPE_CHAR);
  EXPECT_EQ(next->data2, static_cast<uint32_t>(' '));
}

TEST_F(StringWords, RefinementsToText) {
  Cell* result = stack::push(none_value());
  string::to(result, words::refinements.part, TYPE_STRING);
  EXPECT_EQ(cps(*result), U"part");
  // The same refinement gains a leading slash when it becomes a file!, but not when it becomes a
  // string!.
  string::to(result, words::refinements.part, TYPE_FILE);
  EXPECT_EQ(type_of(*result), TYPE_FILE);
  EXPECT_EQ(cps(*result), U"/part");
  // The elements of a block are formed and joined with nothing between them: a, 1 and "b" give
  // "a1b".
  Cell* block = block_of({*word::push_new(symbol::make("a")), formed_value(1), *text(U"b")});
  string::to(result, block, TYPE_STRING);
  EXPECT_EQ(cps(*result), U"a1b");
}

TEST_F(StringWords, ErrorsNameTheRefinement) {
  Cell* s = text(U"abc");
  Cell* other = text(U"x");
  // Here part is a position in a different string, which cannot mark a range of s.
  Caught c = catch_error([&] { string::sort(s, {.part = other}); });
  ASSERT_EQ(c.id, "invalid-refine-arg");
  Cell zero = integer_value(0);
  // A zero is refused in this argument before any set is built.
  c = catch_error([&] { string::set_operation_on(s, other, false, &zero, string::set_union); });
  ASSERT_EQ(c.id, "invalid-refine-arg");
}

}  // namespace
}  // namespace kiv
