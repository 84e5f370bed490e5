/*
 * Tests word contexts: tables that map symbols to value slots, whether the slots sit in a values
 * node, on the evaluation stack or in the global context. Most tests build a context with the two
 * helpers below, bind words to it, then read or write through those words and compare the cells
 * that result. They look directly at cell fields: for a word, data1 is its context node, data2 its
 * symbol and data3 its index in the context, with -1 for an index not resolved yet. Blocks and
 * contexts are held in collector::Rooted while a test uses them. Global words set here stay in the
 * global context, so tests use distinct spellings for them.
 */
#include "core/context.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/cycles.h"
#include "core/hashtable.h"
#include "core/word.h"
#include "words_test_support.h"

namespace kiv {
namespace {

using namespace kiv::testing;

// Empties the stack before each test, so cells that an earlier test pushed and never popped can't
// shift the positions this one uses.
class Contexts : public ::testing::Test {
 protected:
  void SetUp() override {
    init_runtime_once();
    stack::reset();
  }
};

// A block of word cells (unbound) from spellings; set-words end in ':'.
Cell spec_of(std::initializer_list<const char*> names) {
  Cell b = block(8);
  // The block is rooted while it is filled, because the symbols and appended cells made in the
  // loop may allocate.
  collector::Rooted keep(b);
  for (const char* n : names) {
    std::string s(n);
    uint32_t type = TYPE_WORD;
    // The empty check must come first, since back() on an empty string is undefined. "x:" becomes
    // the set-word x, and "x" stays a plain word.
    if (!s.empty() && s.back() == ':') {
      s.pop_back();
      type = TYPE_SET_WORD;
    }
    append(keep.get(), word::make_value(type, no_node, sym(s.c_str()), -1));
  }
  return *keep;
}

// Makes an object context whose words come from the set-words in `fields`, so each name needs its
// trailing ':' to become a field. The caller's holder roots the context through a block cell, and
// the returned node is to be used only while that holder lives.
Node object_context(collector::Rooted& holder, std::initializer_list<const char*> fields) {
  collector::Rooted spec(spec_of(fields));
  holder.set(series::make_value(TYPE_BLOCK, context::make(4, false, false, nullptr, context::kind_object)));
  context::collect_set_words(node_from(holder->data2), *spec);
  return node_from(holder->data2);
}

TEST_F(Contexts, GlobalCaseVariantsShareOneSlot) {
  Cell foo = *context::add_global(sym("ctxfoo"));
  Cell upper = *context::add_global(sym("CTXFOO"));
  // The two spellings are different symbols (data2) but resolve to one index (data3), so a write
  // through either is seen through the other.
  EXPECT_NE(foo.data2, upper.data2);
  EXPECT_EQ(foo.data3, upper.data3);
  context::set_global(sym("CTXFOO"), integer(7));
  EXPECT_EQ(context::global_slot(sym("ctxfoo"))->data2, 7u);
  collector::Rooted w(foo);
  EXPECT_EQ(context::get_value(w.get(), context::global())->data2, 7u);
  // Loading another spelling keeps it, sharing the slot.
  Cell mixed = *word::load("CtxFoo");
  EXPECT_EQ(word::symbol(mixed), sym("CtxFoo"));
  EXPECT_EQ(mixed.data3, foo.data3);
}

// "a" and "A" merge into one word, "b" and the refinement add two more, and the integer is passed
// over, which gives 3 words and 3 value cells.
TEST_F(Contexts, SpecWordsThatDifferInCaseMakeOneWord) {
  collector::Rooted spec(spec_of({"a", "A", "b"}));
  // Refinements and get-words count as arguments too.
  append(spec.get(), word::make_value(TYPE_REFINEMENT, no_node, sym("only"), 0));
  append(spec.get(), Cell{TYPE_INTEGER, 0, 1, 0});
  collector::Rooted ctx(series::make_value(TYPE_BLOCK, context::make_from_spec(*spec, false, false, context::kind_function)));
  EXPECT_EQ(context::word_count(node_from(ctx->data2)), 3u);
  EXPECT_EQ(memory::buffer_of(context::values_node(node_from(ctx->data2)))->used(), 3 * sizeof(Cell));
  // The third argument of find_word asks for a match that ignores case. The context keeps the
  // first spelling, "a", so "A" is found at index 0 with it and not at all without it.
  EXPECT_EQ(context::find_word(node_from(ctx->data2), sym("A"), true), 0);
  EXPECT_EQ(context::find_word(node_from(ctx->data2), sym("A"), false), -1);
  EXPECT_EQ(context::kind_of(node_from(ctx->data2)), context::kind_function);
}

TEST_F(Contexts, BindingASelfContainingBlockTerminates) {
  collector::Rooted holder;
  Node ctx = object_context(holder, {"x:", "y:"});
  collector::Rooted body(spec_of({"x", "z", "y"}));
  // The cell for the block itself lands at index 3 and `inner` at index 4. Binding must therefore
  // skip the cycle and still carry on to the values after it.
  append(body.get(), *body);  // the block holds itself
  collector::Rooted inner(spec_of({"y"}));
  append(body.get(), *inner);
  context::bind_block(body.get(), ctx, false);
  // The record of blocks being visited must be empty again, or a later walk would take a block for
  // one already entered.
  EXPECT_EQ(cycles::depth(), 0u);
  EXPECT_EQ(word::context(at(*body, 0)), ctx);
  EXPECT_EQ(at(*body, 0).data3, 0u);
  EXPECT_EQ(at(*body, 1).data1, 0u);  // z is not in the context: unchanged
  EXPECT_EQ(at(*body, 2).data3, 1u);
  EXPECT_EQ(word::context(at(*inner, 0)), ctx);
}

TEST_F(Contexts, SelfAnswersTheObjectOnlyWhenBoundWithTheFlag) {
  collector::Rooted holder;
  Node ctx = object_context(holder, {"v:"});
  *context::owner_cell(ctx) = object::make_value(TYPE_OBJECT, ctx, 1000000);
  collector::Rooted body(spec_of({"self", "v"}));
  context::bind_block(body.get(), ctx, true);
  Cell self = at(*body, 0);
  EXPECT_EQ(word::context(self), ctx);
  // A `self` word keeps index -1 although it is bound, as it has no slot of its own. get_value
  // answers the context's owner cell for it, which is why the owner is set before binding.
  EXPECT_EQ(static_cast<int32_t>(self.data3), -1);
  collector::Rooted w(self);
  Cell* answer = context::get_value(w.get(), ctx);
  EXPECT_EQ(type_of(*answer), TYPE_OBJECT);
  EXPECT_EQ(object::context(*answer), ctx);
  // Without the flag, self binds like any word: here the context has none, so it stays as it was.
  collector::Rooted plain(spec_of({"self"}));
  context::bind_block(plain.get(), ctx, false);
  EXPECT_EQ(at(*plain, 0).data1, 0u);
  collector::Rooted unbound(at(*plain, 0));
  // The word has no context, so passing ctx to get_value doesn't help and the read raises an
  // error.
  EXPECT_EQ(raised([&] { context::get_value(unbound.get(), ctx); }), "script/no-value");
}

TEST_F(Contexts, FunctionValuesLiveOnTheStack) {
  collector::Rooted spec(spec_of({"a", "b"}));
  collector::Rooted ctx(series::make_value(TYPE_BLOCK, context::make_from_spec(*spec, true, false, context::kind_function)));
  EXPECT_TRUE(context::values_on_stack(node_from(ctx->data2)));
  Cell* first = stack::push(integer(10));  // a frame at the very bottom of the stack
  stack::push(integer(20));
  // The context holds only a reference to where its frame starts, and a word's slot is that start
  // plus its index. The frame at the bottom must get a reference other than 0, because 0 is used
  // further down for a function that has returned.
  context::set_values_reference(node_from(ctx->data2), context::stack_reference(stack::position(first)));
  Cell* b = stack::push(word::make_value(TYPE_WORD, no_node, sym("b"), 0));
  // b is the second word of the spec, so it binds at index 1 and its slot is first + 1, the cell
  // holding 20.
  ASSERT_EQ(context::bind_word(node_from(ctx->data2), b), 1);
  EXPECT_EQ(word::get_slot(b), first + 1);
  EXPECT_EQ(word::get_slot(b)->data2, 20u);
  word::set(b, integer(21));
  EXPECT_EQ(first[1].data2, 21u);
  // value_slot of an on-stack context looks in the global context instead.
  EXPECT_EQ(context::value_slot(sym("b"), node_from(ctx->data2)), context::value_slot(sym("b"), context::global()));
  // After the function returned, its words have no values.
  context::set_values_reference(node_from(ctx->data2), 0);
  // With no frame to point into, reading and writing both raise, each with its own error id.
  EXPECT_EQ(raised([&] { word::get_slot(b); }), "script/not-in-context");
  EXPECT_EQ(raised([&] { word::set(b, integer(1)); }), "script/not-defined");
}

TEST_F(Contexts, CollectSetWordsReportsNewWordsOnly) {
  collector::Rooted holder;
  Node ctx = object_context(holder, {"p:", "q:"});
  collector::Rooted again(spec_of({"p:", "Q:", "r"}));
  // p is known, Q matches q when case is ignored, and r is not a set-word, so nothing is added and
  // the answer is false.
  EXPECT_FALSE(context::collect_set_words(ctx, *again));
  collector::Rooted more(spec_of({"p:", "s:"}));
  EXPECT_TRUE(context::collect_set_words(ctx, *more));
  EXPECT_EQ(context::word_count(ctx), 3u);
  // A head index past the tail is clamped.
  collector::Rooted past(spec_of({"t:"}));
  // The block has one value, so index 5 is past its tail. Clamped to the tail it leaves nothing to
  // collect, and t is not added.
  past->data1 = 5;
  EXPECT_FALSE(context::collect_set_words(ctx, *past));
}

struct Change {
  uint32_t word;
  int32_t old_value, new_value;
};
// The hook is a free function with no access to a test's locals, so it reports through this
// vector. The values are read as integers, so only integer fields make sense here.
std::vector<Change> changes;
void record_change(Cell*, Cell* word, Cell* old_value, Cell* new_value) {
  changes.push_back({word->data2, static_cast<int32_t>(old_value->data2), static_cast<int32_t>(new_value->data2)});
}

TEST_F(Contexts, SettingAnObjectFieldMarksItAndFiresOnChange) {
  collector::Rooted holder;
  Node ctx = object_context(holder, {"f:", "g:"});
  // The owner cell carries the index of this node in data3, alongside the context in data1.
  Node hook_record = memory::alloc_bytes(16);
  *context::owner_cell(ctx) = Cell{TYPE_OBJECT, node_index(ctx), 1000001, node_index(hook_record)};
  context::hooks().fire_on_change = record_change;
  changes.clear();
  // The word starts with index -1, and the first set_in resolves it to 1, the place of g.
  Cell* w = stack::push(word::make_value(TYPE_WORD, ctx, sym("g"), -1));
  Cell* top = stack::top;
  _context::set_in(w, integer(5), ctx, true);
  _context::set_in(w, integer(6), ctx, true);
  // The last argument decides whether the hook fires. This write is stored, so the slot ends at 7,
  // but only the two before it are recorded.
  _context::set_in(w, integer(7), ctx, false);
  EXPECT_EQ(stack::top, top);
  EXPECT_EQ(w->data3, 1u);
  ASSERT_EQ(changes.size(), 2u);
  // The second record shows that the old value is captured before the slot is overwritten: 5
  // becomes 6.
  EXPECT_EQ(changes[1].old_value, 5);
  EXPECT_EQ(changes[1].new_value, 6);
  EXPECT_EQ(context::value_at(ctx, 1)->data2, 7u);
  EXPECT_TRUE(context::word_at(ctx, 1)->header & context::word_changed);
  EXPECT_FALSE(context::word_at(ctx, 0)->header & context::word_changed);
  // A word the object lacks is added on its first set.
  Cell* h = stack::push(word::make_value(TYPE_WORD, ctx, sym("h"), -1));
  _context::set_in(h, integer(8), ctx, false);
  EXPECT_EQ(h->data3, 2u);
  EXPECT_EQ(context::value_at(ctx, 2)->data2, 8u);
  context::hooks().fire_on_change = nullptr;
}

TEST_F(Contexts, CloningGivesAnObjectItsOwnWords) {
  collector::Rooted holder;
  Node ctx = object_context(holder, {"m:", "n:"});
  Cell* object = stack::push(object::make_value(TYPE_OBJECT, ctx, 1000002));
  // clone_words replaces the context in the object cell it is given, so the original is reached
  // only through ctx afterwards. The copied words must name the copy as their context, or they
  // would still lead to the original's values.
  Node copy = context::clone_words(object, context::kind_object);
  EXPECT_NE(copy, ctx);
  EXPECT_EQ(object::context(*object), copy);
  EXPECT_EQ(context::word_count(copy), 2u);
  EXPECT_EQ(word::context(*context::word_at(copy, 1)), copy);
  EXPECT_EQ(word::context(*context::word_at(ctx, 1)), ctx);
  EXPECT_EQ(memory::buffer_of(context::values_node(copy))->used(), 2 * sizeof(Cell));
  // Adding to the copy leaves the original alone.
  context::index_or_add(copy, word::make_value(TYPE_WORD, no_node, sym("extra"), 0));
  EXPECT_EQ(context::word_count(copy), 3u);
  EXPECT_EQ(context::word_count(ctx), 2u);
  EXPECT_EQ(context::find_word(ctx, sym("extra"), true), -1);
}

TEST_F(Contexts, PutInAndAddValueIfAbsent) {
  collector::Rooted holder;
  Node ctx = object_context(holder, {"k:"});
  // K matches the existing k, so slot 0 is overwritten. The next call finds no l and appends it at
  // index 1.
  context::put_in(ctx, word::make_value(TYPE_WORD, no_node, sym("K"), 0), integer(3));
  EXPECT_EQ(context::value_at(ctx, 0)->data2, 3u);
  context::put_in(ctx, word::make_value(TYPE_WORD, no_node, sym("l"), 0), integer(4));
  EXPECT_EQ(context::value_at(ctx, 1)->data2, 4u);
  // A null answer means the word was already there, and its value is left alone. Only an added
  // word gives back a slot, so the count ends at 3: k, l and new-one.
  EXPECT_EQ(context::add_value_if_absent(ctx, word::make_value(TYPE_WORD, no_node, sym("k"), 0), integer(9)), nullptr);
  Cell* added = context::add_value_if_absent(ctx, word::make_value(TYPE_WORD, no_node, sym("new-one"), 0), integer(9));
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->data2, 9u);
  EXPECT_EQ(context::word_count(ctx), 3u);
}

TEST_F(Contexts, UnboundAndUnresolvedWords) {
  // The word names the global context, but its index is -1 and nothing has set the symbol, so
  // reading it must raise and not index a slot with -1.
  Cell* w = stack::push(word::make_value(TYPE_WORD, context::global(), sym("never-set-anywhere"), -1));
  EXPECT_EQ(raised([&] { context::get_value(w, context::global()); }), "script/no-value");
  // bind_cached resolves the index and sets an integer.
  context::bind_cached(w, 42);
  EXPECT_NE(static_cast<int32_t>(w->data3), -1);
  EXPECT_EQ(context::get_value(w, context::global())->data2, 42u);
}

}  // namespace
}  // namespace kiv
