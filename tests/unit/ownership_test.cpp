/*
 * Checks that a change to an owned series reaches the handler of the object that owns it. The
 * fixture replaces the deep-change hook with a fake that copies its arguments into a shared
 * vector; a test then builds objects in rooted cells, binds them, calls ownership::check and reads
 * the vector. Order matters: a field must hold its series before bind_object walks the object,
 * because that walk marks the series and enters them in the owner table. Other tests cover how the
 * walk ends on cycles, how unbinding removes entries, and how entries live through collections.
 */
#include "core/ownership.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "core/cell_access.h"
#include "core/cycles.h"
#include "core/hashtable.h"
#include "core/word.h"
#include "words_test_support.h"

namespace kiv {
namespace {

using namespace kiv::testing;

// A copy of one handler call. Names become std::string and nodes are held by value, so a record
// stays readable after the cells passed to the handler have been reused.
struct Report {
  Node owner;
  std::string word, action;
  Node target;
  bool has_value;
  int32_t index, count;
};
std::vector<Report> reports;

// Only value is tested for null, and only its presence is kept. The other four cells are
// dereferenced unchecked, so whoever fires the hook must supply them.
void fake_deep_change(Cell* owner, Cell* word, Cell* target, Cell* action, Cell* value, int32_t index, int32_t count) {
  reports.push_back({object::context(*owner), std::string(symbol::name(word::symbol(*word))), std::string(symbol::name(word::symbol(*action))),
                     series::node(*target), value != nullptr, index, count});
}

class Ownership : public ::testing::Test {
 protected:
  // The owner table is not emptied here, so a test compares its size before and after a step and
  // does not count from zero.
  void SetUp() override {
    init_runtime_once();
    stack::reset();
    reports.clear();
    ownership::hooks().fire_on_deep_change = fake_deep_change;
  }
  // Without this the fake would stay installed and go on recording for later tests in the same
  // program.
  void TearDown() override { ownership::hooks().fire_on_deep_change = nullptr; }
};

// An object with the given fields (all unset!), with a hook record when `hooks` is set.
Cell* make_object(collector::Rooted& holder, std::initializer_list<const char*> fields, bool hooks) {
  Node ctx = context::make(4, false, false, nullptr, context::kind_object);
  holder.set(object::make_value(TYPE_OBJECT, ctx, 1000000));
  for (const char* f : fields) context::index_or_add(ctx, word::make_value(TYPE_WORD, no_node, sym(f), 0));
  // data3 must be set before the cell is copied into the context's owner cell below; otherwise
  // that copy would lack the hook record.
  if (hooks) holder->data3 = node_index(memory::alloc_bytes(16));
  *context::owner_cell(ctx) = *holder;
  return holder.get();
}

// Writes straight into the context's values, with i counting from 0 in the order the fields were
// given to make_object. Nothing is bound by this, so the binding call has to follow.
void set_field(const Cell& object, uint32_t i, const Cell& value) { *context::value_at(node_from(object.data1), i) = value; }
Cell field(const Cell& object, uint32_t i) { return *context::value_at(node_from(object.data1), i); }

TEST_F(Ownership, EveryModificationReportsWithItsActionWords) {
  collector::Rooted owner;
  make_object(owner, {"items"}, true);
  collector::Rooted items(block());
  set_field(*owner, 0, *items);
  ownership::bind_object(owner.get(), *owner, none());
  EXPECT_TRUE(context::cell_of(node_from(owner->data1))->header & context::flag_owns_series);
  EXPECT_TRUE(memory::buffer_of(node_from(items->data2))->flags & memory::flag_owned);
  using Action = ownership::Report;
  // Each action with the word the handler receives; the word before a change comes with the new value.
  struct Case {
    Action action;
    const char* word;
    // Decides whether check gets `added` or null; the handler must see the same.
    bool with_value;
  };
  const Case cases[] = {
      {Action::append, "append", true},     {Action::appended, "appended", false},
      {Action::insert, "insert", true},     {Action::inserted, "inserted", false},
      {Action::change, "change", true},     {Action::changed, "changed", false},
      {Action::clear, "clear", true},       {Action::cleared, "cleared", false},
      {Action::move, "move", true},         {Action::moved, "moved", false},
      {Action::poke, "poke", true},         {Action::poked, "poked", false},
      {Action::put, "put", true},           {Action::put_ed, "put-ed", false},
      {Action::remove, "remove", true},     {Action::removed, "removed", false},
      {Action::reverse, "reverse", true},   {Action::reversed, "reversed", false},
      {Action::sort, "sort", true},         {Action::sorted, "sorted", false},
      {Action::swap, "swap", true},         {Action::swaped, "swaped", false},
      {Action::take, "take", true},         {Action::taken, "taken", false},
      {Action::trim, "trim", true},         {Action::trimmed, "trimmed", false},
      {Action::random, "random", true},     {Action::randomized, "randomized", false},
      {Action::set_path, "set-path", true}, {Action::uppercase, "uppercase", true},
      {Action::lowercase, "lowercase", true},
  };
  Cell added = integer(1);
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Index 14 is `remove`, so 14 actions are checked on the table as first built and the other 17
    // after the collection.
    if (i == 14) collector::do_cycle();  // the table is re-hashed after a collection
    // check answers 1 when a handler ran and 0 when none did.
    EXPECT_EQ(ownership::check(*items, cases[i].action, cases[i].with_value ? &added : nullptr, 0, 1), 1);
  }
  // Stops the test on a wrong size, since the loop below indexes both arrays together.
  ASSERT_EQ(reports.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(reports[i].action, cases[i].word);
    EXPECT_EQ(reports[i].has_value, cases[i].with_value) << cases[i].word;
    EXPECT_EQ(reports[i].owner, object::context(*owner));
    EXPECT_EQ(reports[i].word, "items");
    EXPECT_EQ(reports[i].target, series::node(*items));
  }
  // Without a hook record nothing runs.
  collector::Rooted plain;
  make_object(plain, {"data"}, false);
  collector::Rooted data(block());
  set_field(*plain, 0, *data);
  // The block is bound to its field word directly, so the 0 below comes from the missing hook
  // record and not from a missing binding.
  ownership::bind(data.get(), *plain, *context::word_at(node_from(plain->data1), 0));
  EXPECT_EQ(ownership::check(*data, ownership::Report::append, nullptr, 0, 1), 0);
  // A series nobody owns reports nothing.
  collector::Rooted free_block(block());
  EXPECT_EQ(ownership::check(*free_block, ownership::Report::append, nullptr, 0, 1), 0);
}

TEST_F(Ownership, ASharedBlockReportsToItsFirstOwner) {
  collector::Rooted first, second;
  make_object(first, {"a"}, true);
  make_object(second, {"b"}, true);
  collector::Rooted shared(block());
  set_field(*first, 0, *shared);
  set_field(*second, 0, *shared);
  ownership::bind_object(first.get(), *first, none());
  // The block already has an owner, so this second binding leaves the entry alone: one check gives
  // one report, naming `first` and its word a.
  ownership::bind_object(second.get(), *second, none());
  EXPECT_EQ(ownership::check(*shared, ownership::Report::append, nullptr, 0, 1), 1);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].owner, object::context(*first));
  EXPECT_EQ(reports[0].word, "a");
  Cell* owner = ownership::owner_q(node_from(shared->data2));
  ASSERT_NE(owner, nullptr);
  EXPECT_EQ(owner->data1, first->data1);
}

TEST_F(Ownership, CyclesAndTheOwnerItselfEndTheWalk) {
  collector::Rooted owner;
  make_object(owner, {"loop", "me", "text"}, true);
  collector::Rooted loop(block());
  // The appended cell refers to the same buffer, so a walk that did not remember where it had been
  // would never end.
  append(loop.get(), *loop);  // contains itself
  collector::Rooted inner(block());
  append(loop.get(), *inner);
  collector::Rooted text(string::make_from_utf8("abc"));
  set_field(*owner, 0, *loop);
  // The object is also its own field value, a second way for the walk to come back to its start.
  set_field(*owner, 1, *owner);
  set_field(*owner, 2, *text);
  ownership::bind_object(owner.get(), *owner, none());
  // The walk has to take back each entry it put on the cycle stack, or later walks would start
  // with stale ones.
  EXPECT_EQ(cycles::depth(), 0u);
  EXPECT_NE(ownership::owner_q(node_from(loop->data2)), nullptr);
  EXPECT_NE(ownership::owner_q(node_from(inner->data2)), nullptr);
  EXPECT_NE(ownership::owner_q(node_from(text->data2)), nullptr);
  uint32_t size = hashtable::record(ownership::table()).size;
  ownership::unbind(loop.get());
  EXPECT_EQ(cycles::depth(), 0u);
  // Two entries go, those of loop and inner. The reference of loop to itself adds no third, and
  // text stays because it hangs on another field.
  EXPECT_EQ(hashtable::record(ownership::table()).size, size - 2);
  EXPECT_EQ(ownership::check(*loop, ownership::Report::append, nullptr, 0, 1), 0);
  EXPECT_EQ(ownership::check(*inner, ownership::Report::append, nullptr, 0, 1), 0);
  EXPECT_FALSE(memory::buffer_of(node_from(loop->data2))->flags & memory::flag_owned);
  EXPECT_EQ(ownership::check(*text, ownership::Report::uppercase, nullptr, 0, 3), 1);
  EXPECT_EQ(reports.size(), 1u);
  ownership::unbind(text.get());
}

TEST_F(Ownership, SeriesOfANestedPlainObjectReportThroughItsFieldWord) {
  collector::Rooted owner, nested;
  make_object(owner, {"inner"}, true);
  make_object(nested, {"items"}, false);
  collector::Rooted items(block());
  set_field(*nested, 0, *items);
  set_field(*owner, 0, *nested);
  ownership::bind_object(owner.get(), *owner, none());
  // The nested object has no hook record, so the outer object is told. The word is still items,
  // the field that holds the block, and not inner, the field that leads to the nested object.
  EXPECT_EQ(ownership::check(*items, ownership::Report::append, nullptr, 0, 1), 1);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].owner, object::context(*owner));
  EXPECT_EQ(reports[0].word, "items");
  // Unbinding the nested object (a field set to none with modify) silences it.
  Cell inner = field(*owner, 0);
  // `inner` is a copy of the field's cell, which is enough: unbinding follows the context it
  // refers to.
  ownership::unbind(&inner);
  EXPECT_EQ(ownership::check(*items, ownership::Report::append, nullptr, 0, 1), 0);
}

TEST_F(Ownership, OwnedSeriesSurviveCollectionsWithTheirEntries) {
  collector::Rooted owner;
  make_object(owner, {"v"}, true);
  Node owned;
  {
    // This root ends with the block below, after which `owned` is a bare node that protects
    // nothing.
    collector::Rooted v(block());
    append(v.get(), integer(9));
    set_field(*owner, 0, *v);
    ownership::bind_object(owner.get(), *owner, none());
    owned = node_from(v->data2);
  }
  set_field(*owner, 0, none());  // only the owner table refers to the block now
  collector::do_cycle();
  // A second collection shows that the entry also survives once the table has already been through
  // one.
  collector::do_cycle();
  Cell* entry = hashtable::get_key(ownership::table(), node_index(owned));
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry[0].data2, node_index(owned));
  // The cells inside must survive too, not just the buffer, so the 9 is read back.
  EXPECT_EQ(memory::buffer_of(owned)->head_cell()[0].data2, 9u);
  // Copied first, because unbind removes the very entry that the pointer refers to.
  Cell value = entry[0];
  ownership::unbind(&value);
  EXPECT_EQ(hashtable::get_key(ownership::table(), node_index(owned)), nullptr);
}

TEST_F(Ownership, UnbindRangeCountsFromTheBuffersFirstCell) {
  collector::Rooted owner;
  make_object(owner, {"pane"}, true);
  collector::Rooted pane(block());
  collector::Rooted a(block()), b(block()), c(block());
  for (Cell* x : {a.get(), b.get(), c.get()}) append(pane.get(), *x);
  set_field(*owner, 0, *pane);
  ownership::bind_object(owner.get(), *owner, none());
  Cell from_second = *pane;
  from_second.data1 = 1;
  // The value stands at offset 1 and the range starts at 1 for one cell. Counted from the buffer's
  // first cell that is b; counted from the value's own position it would be 1 + 1 = 2, which is c.
  ownership::unbind_range(from_second, 1, 1);
  EXPECT_NE(ownership::owner_q(node_from(a->data2)), nullptr);
  EXPECT_EQ(ownership::owner_q(node_from(b->data2)), nullptr);
  EXPECT_NE(ownership::owner_q(node_from(c->data2)), nullptr);
  ownership::unbind(pane.get());
}

}  // namespace
}  // namespace kiv
