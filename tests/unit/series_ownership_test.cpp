// Series changes report to the owner of the series, before and after the change.
#include "core/context.h"
#include "core/ownership.h"
#include "core/word.h"
#include "core/words.h"
#include "series_support.h"

namespace kiv {
namespace {

using namespace testing;

// Checks that changing a block owned by an object calls the deep-change hook before and after the
// change, and that the change copes with a handler that empties the block in between. The fixture
// installs a recording hook, and owned_block builds the object with the block in its field. The
// recorder appends one line per call to this shared vector, which the tests compare as text. One
// test swaps in a handler that truncates the block instead, and tear-down removes whichever hook
// is installed.
std::vector<std::string> reports;

// One value added at zero-based index 3 is recorded as "append 3 1".
void record_deep_change(Cell*, Cell*, Cell*, Cell* action, Cell*, int32_t index, int32_t count) {
  reports.push_back(std::string(symbol::name(word::symbol(*action))) + " " + std::to_string(index) + " " +
                    std::to_string(count));
}

// A handler that changes the series it is told about before the change goes on.
void clearing_deep_change(Cell*, Cell*, Cell* target, Cell* action, Cell*, int32_t, int32_t) {
  std::string name(symbol::name(word::symbol(*action)));
  if (name.back() == 'd' || name == "put-ed" || name == "taken") return;  // only the reports before a change
  // The cell has head 0 on the target's series, so the cut empties the whole block even when the
  // target itself stands further in.
  block::truncate_at_head(Cell{TYPE_BLOCK, 0, target->data2, 0});
}

class SeriesOwnership : public SeriesTest {
 protected:
  void SetUp() override {
    SeriesTest::SetUp();
    reports.clear();
    ownership::hooks().fire_on_deep_change = record_deep_change;
  }
  void TearDown() override {
    // The hook is global and would go on firing in later tests, so it goes before the base class
    // resets the stacks.
    ownership::hooks().fire_on_deep_change = nullptr;
    SeriesTest::TearDown();
  }

  // An object with one field `items` and a hook record, owning the block in that field.
  Cell* owned_block(std::initializer_list<Cell> cells) {
    Node ctx = context::make(4, false, false, nullptr, context::kind_object);
    Cell* owner = stack::push(object::make_value(TYPE_OBJECT, ctx, 1000000));
    context::index_or_add(ctx, W("items"));
    // Set before the owner cell is copied into the context, since the copy would otherwise miss
    // the record.
    owner->data3 = node_index(memory::alloc_bytes(16));
    *context::owner_cell(ctx) = *owner;
    Cell* items = B(cells);
    *context::value_at(ctx, 0) = *items;
    // By now the field holds the block, so binding the object makes it the block's owner.
    ownership::bind_object(owner, *owner, N());
    return items;
  }
};

// Copies the cell with a zero-based head and checks no bound, so a head at or past the tail is
// possible.
Cell at(const Cell& s, int32_t head) {
  Cell c = s;
  c.data1 = static_cast<uint32_t>(head);
  return c;
}

// Index and count belong to the moment of the report: clear at head 1 of three values announces
// two to go and afterwards reports a count of 0. Moving the first value to the tail is announced
// at index 0 and ends at 2, since taking it out shortens the rest.
TEST_F(SeriesOwnership, EveryChangeReportsBeforeAndAfter) {
  using Change = void (*)(Cell* items);
  struct Case {
    const char* name;
    Change change;
    std::vector<std::string> expected;
  } cases[] = {
      {"append", [](Cell* s) { block::append(s, stack::push(W("x")), {}, true); }, {"append 3 1", "appended 3 1"}},
      {"insert", [](Cell* s) { block::append(s, B({W("x"), W("y")}), {}, false); }, {"insert 0 2", "inserted 0 2"}},
      {"change", [](Cell* s) { block::change(stack::push(at(*s, 1)), stack::push(W("x")), {}); },
       {"change 1 1", "changed 1 1"}},
      {"clear", [](Cell* s) { series::clear(stack::push(at(*s, 1))); }, {"clear 1 2", "cleared 1 0"}},
      {"remove", [](Cell* s) { series::remove(s, nullptr, nullptr); }, {"remove 0 1", "removed 0 0"}},
      {"poke", [](Cell* s) { series::poke(s, 2, stack::push(I(7)), nullptr); }, {"poke 1 1", "poked 1 1"}},
      {"reverse", [](Cell* s) { series::reverse(s, nullptr, nullptr); }, {"reverse 0 3", "reversed 0 3"}},
      {"sort", [](Cell* s) { block::sort(s, {}); },
       {"sort 0 0", "sorted 0 0"}},
      {"swap", [](Cell* s) { block::swap(s, B({W("q")})); }, {"swap 0 1", "swaped 0 1"}},
      {"take", [](Cell* s) { block::take(s, nullptr, false, false); }, {"take 0 1", "taken 0 0"}},
      {"trim", [](Cell* s) { block::trim(s, false, false, false, false, false, nullptr); }, {"trim 0 0", "trimmed 0 0"}},
      {"put", [](Cell* s) { block::put(s, stack::push(I(3)), stack::push(I(9)), false); }, {"put 1 1", "put-ed 1 1"}},
      {"move", [](Cell* s) { series::move(s, stack::push(at(*s, 3)), nullptr); }, {"move 0 1", "moved 2 1"}},
      {"move out", [](Cell* s) { series::move(s, B({}), nullptr); }, {"move 0 1", "moved 0 1"}},
      {"random", [](Cell* s) { series::random(s, false, false, false); }, {"random 0 3", "randomized 0 0"}},
  };
  for (const Case& c : cases) {
    Cell* items = owned_block({I(3), I(1), I(2)});
    reports.clear();
    c.change(items);
    EXPECT_EQ(reports, c.expected) << c.name;
  }
}

TEST_F(SeriesOwnership, NothingIsReportedForUnchangedOrReleasedSeries) {
  Cell* items = owned_block({I(1)});
  block::append(items, B({}), {}, true);  // appending nothing changes nothing
  EXPECT_TRUE(reports.empty());

  Cell owner = *series::reflect(stack::push(*items), words::symbols.owned);
  EXPECT_EQ(type_of(owner), TYPE_OBJECT);
  Cell* field = stack::push(W("owned"));
  // Setting the owner to none releases the block, so the append below goes unreported.
  series::modify(items, field, stack::push(N()), false);
  block::append(items, stack::push(I(2)), {}, true);
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(type_of(*series::reflect(stack::push(*items), words::symbols.owned)), TYPE_NONE);
  EXPECT_EQ(error_of([&] { series::reflect(stack::push(*items), words::symbols.size); }), "internal/not-done");

  // An object and the name of its field hand the block back. It holds 1 and 2 by now, so the next
  // append is reported at index 2.
  Cell* again = B({owner, W("items")});
  series::modify(items, field, again, false);
  block::append(items, stack::push(I(3)), {}, true);
  EXPECT_EQ(reports, (std::vector<std::string>{"append 2 1", "appended 2 1"}));
}

TEST_F(SeriesOwnership, AHandlerThatEmptiesTheSeriesFirstLeavesItSound) {
  ownership::hooks().fire_on_deep_change = clearing_deep_change;
  using Change = void (*)(Cell* items);
  Change changes[] = {
      [](Cell* s) { block::append(stack::push(at(*s, 2)), B({W("x"), W("y")}), {}, false); },
      [](Cell* s) { block::change(stack::push(at(*s, 1)), B({W("x"), W("y")}), {.dup = 2}); },
      [](Cell* s) { series::remove(stack::push(at(*s, 1)), stack::push(I(2)), nullptr); },
      [](Cell* s) { series::reverse(s, nullptr, stack::push(I(1))); },
      [](Cell* s) { block::sort(s, {}); },
      [](Cell* s) { block::take(stack::push(at(*s, 1)), stack::push(I(2)), false, true); },
      [](Cell* s) { series::move(stack::push(at(*s, 1)), s, stack::push(I(2))); },
      [](Cell* s) { series::move(s, B({W("z")}), stack::push(I(2))); },
      [](Cell* s) { series::random(stack::push(at(*s, 1)), false, false, false); },
      [](Cell* s) { block::swap(stack::push(at(*s, 2)), B({W("q")})); },
      [](Cell* s) { series::poke(s, 3, stack::push(I(0)), nullptr); },
      [](Cell* s) { series::clear(stack::push(at(*s, 1))); },
  };
  for (Change change : changes) {
    Cell* items = owned_block({I(3), I(1), I(2), I(5)});
    change(items);
    // Inserting two values without the emptying would leave six. After it, the change case writes
    // two words twice, which gives four at most.
    EXPECT_LE(block::ks_length_q(at(*items, 0)), 4);
  }
}

}  // namespace
}  // namespace kiv
