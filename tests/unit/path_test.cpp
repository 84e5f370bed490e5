// paren! and the four path kinds.
#include <limits>

#include "datatypes/series/path.h"
#include "series_support.h"

namespace kiv {
namespace {

using namespace testing;

class PathKinds : public SeriesTest {};

// Returns the cell by value so that it can sit in a table of cases; the copy still refers to the
// same buffer.
Cell P(std::initializer_list<Cell> cells, uint32_t type = TYPE_PATH) { return *B(cells, type); }

TEST_F(PathKinds, MoldAndFormEachKind) {
  Cell abd = P({W("a"), W("b"), W("d")});
  // mold keeps the marks of each kind, such as the leading quote or the trailing colon, while form
  // drops them, along with string quotes and the parentheses of a paren.
  struct Case {
    Cell value;
    const char *mold, *form;
  } cases[] = {
      {abd, "a/b/d", "a/b/d"},
      {P({W("a"), W("b")}, TYPE_LIT_PATH), "'a/b", "a/b"},
      {P({W("a"), W("b")}, TYPE_GET_PATH), ":a/b", "a/b"},
      {P({W("a"), W("b")}, TYPE_SET_PATH), "a/b:", "a/b"},
      {P({W("a"), S("s t"), I(2)}), "a/\"s t\"/2", "a/s t/2"},
      {P({W("a"), *B({W("x"), W("y")}, TYPE_PAREN)}), "a/(x y)", "a/x y"},
      {P({}), "", ""},
      {*B({W("a"), W("b")}, TYPE_PAREN), "(a b)", "a b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(molded(c.value), c.mold);
    EXPECT_EQ(formed(c.value), c.form);
  }
  // With true as the second argument the outer parentheses are left out, and the break between a
  // and b is a newline instead of a space.
  EXPECT_EQ(molded(*B({W("a"), NL(W("b"))}, TYPE_PAREN), true), "a\nb");
}

TEST_F(PathKinds, CyclesEndWithTheirMarkers) {
  Cell* path = B({W("a"), W("b")}, TYPE_PATH);
  block::append_value(path, *path);
  // A path met again inside itself is written as a bare `...`, whereas mold puts the marker of a
  // paren in parentheses.
  EXPECT_EQ(molded(*path), "a/b/...");
  EXPECT_EQ(formed(*path), "a/b/...");
  Cell* paren = B({W("a")}, TYPE_PAREN);
  block::append_value(paren, *paren);
  EXPECT_EQ(molded(*paren), "(a (...))");
  EXPECT_EQ(formed(*paren), "a ...");
}

TEST_F(PathKinds, MakeFromSizesAndBlocks) {
  Cell percent = F(2.9);
  // Only the type changes; the cell keeps its floating-point payload, so 2.9 is used as the size
  // just as for a float.
  percent.header = TYPE_PERCENT;
  struct Case {
    Cell spec;
    uint32_t type;
    const char* expected;
    // Each cell takes 16 bytes: a size of 3 gives 48, 2.9 is cut to 2 and gives 32, and 0 or -2
    // still gets room for one cell, 16. A 0 here skips the check.
    uint32_t room;  // bytes of the new buffer, for sizes
  } cases[] = {
      {I(3), TYPE_PATH, "", 48},          {I(0), TYPE_PATH, "", 16},       {I(-2), TYPE_PATH, "", 16},
      {F(2.9), TYPE_PATH, "", 32},        {percent, TYPE_PATH, "", 32},    {*B({W("a"), W("b")}), TYPE_PATH, "a/b", 0},
      {*B({W("a"), W("b")}), TYPE_SET_PATH, "a/b:", 0},
      {P({W("a"), W("b")}), TYPE_GET_PATH, ":a/b", 0},
  };
  for (const Case& c : cases) {
    Cell* spec = stack::push(c.spec);
    Cell* result = stack::push(cell::unset());
    path::make(result, spec, c.type);
    EXPECT_EQ(type_of(*result), c.type);
    EXPECT_EQ(molded(*result), c.expected);
    if (c.room) {
      EXPECT_EQ(memory::buffer_of(node_from(result->data2))->size, c.room);
    }
  }
  Cell* result = stack::push(cell::unset());
  Cell* text = stack::push(S("a/b"));
  EXPECT_EQ(error_of([&] { path::make(result, text, TYPE_PATH); }), "script/bad-make-arg");
  Cell* nan = stack::push(F(std::numeric_limits<double>::quiet_NaN()));
  // NaN has no integer size, so it is refused as out of range and not cut to some number.
  EXPECT_EQ(error_of([&] { path::make(result, nan, TYPE_PATH); }), "script/out-of-range");
}

TEST_F(PathKinds, ToWrapsOrCopies) {
  Cell typeset{TYPE_TYPESET, 0, 0, 0};
  // The cells of a block or paren are copied, a single value becomes the only element, and a
  // string is read as source first, so "1 2" yields two elements and molds as 1/2.
  struct Case {
    Cell spec;
    uint32_t type;
    const char* expected;
  } cases[] = {
      {*B({W("a"), W("b")}), TYPE_PATH, "a/b"},
      {I(3), TYPE_LIT_PATH, "'3"},
      {*B({W("x")}, TYPE_PAREN), TYPE_SET_PATH, "x:"},
      {S("1 2"), TYPE_PATH, "1/2"},
  };
  for (const Case& c : cases) {
    Cell* spec = stack::push(c.spec);
    Cell* result = stack::push(cell::unset());
    path::to(result, spec, c.type);
    EXPECT_EQ(molded(*result), c.expected);
  }
  Cell* text = stack::push(S("a/b"));
  Cell* lit = stack::push(cell::unset());
  path::to(lit, text, TYPE_LIT_PATH);  // the text read back is one path: the only element
  EXPECT_EQ(block::ks_length_q(*lit), 1);
  // Only the outer cell takes the requested type; the path read from the text keeps its own.
  EXPECT_EQ(type_of(*block::ks_abs_at(*lit, 0)), TYPE_PATH);
  EXPECT_EQ(type_of(*lit), TYPE_LIT_PATH);

  Cell* spec = stack::push(typeset);
  Cell* result = stack::push(cell::unset());
  path::to(result, spec, TYPE_PATH);
  EXPECT_EQ(block::ks_length_q(*result), 1);
  // A typeset is wrapped whole as one element and is not spread into its types.
  EXPECT_EQ(type_of(*block::ks_abs_at(*result, 0)), TYPE_TYPESET);
}

TEST_F(PathKinds, RegistrationsInheritBlockActions) {
  for (uint32_t t : {TYPE_PATH, TYPE_LIT_PATH, TYPE_SET_PATH, TYPE_GET_PATH}) {
    // A null entry means that the type has no such action, although block! may have one.
    for (uint32_t slot : {action::random, action::sort, action::trim}) EXPECT_EQ(datatype::entry(t, slot), nullptr) << t;
    for (uint32_t slot : {action::find, action::append, action::pick, action::poke, action::select, action::take})
      EXPECT_EQ(datatype::entry(t, slot), datatype::entry(TYPE_BLOCK, slot)) << t << " " << slot;
    EXPECT_EQ(datatype::entry(t, action::copy), datatype::entry(TYPE_BLOCK, action::copy));
  }
  for (uint32_t slot = 1; slot <= action::slot_count; ++slot) {
    // mold is the one slot where paren! may differ from block!, as it writes parentheses.
    if (slot != action::mold) {
      EXPECT_EQ(datatype::entry(TYPE_PAREN, slot), datatype::entry(TYPE_BLOCK, slot)) << slot;
    }
  }
  EXPECT_EQ(datatype::entry(TYPE_HASH, action::random), nullptr);
  // Comparing two rows would also succeed if both held null, so block's row is checked here
  // against real functions.
  EXPECT_EQ(datatype::entry(TYPE_BLOCK, action::make), reinterpret_cast<void*>(&block::make));
  EXPECT_EQ(datatype::entry(TYPE_BLOCK, action::pick), reinterpret_cast<void*>(&series::pick));
  EXPECT_EQ(datatype::entry(TYPE_SERIES, action::make), nullptr);
}

TEST_F(PathKinds, PathsAreSearchedAndChangedLikeBlocks) {
  Cell* path = stack::push(P({W("a"), W("b")}));
  Cell* x = stack::push(W("x"));
  actions::append_direct(path, x, {});
  EXPECT_EQ(molded(*path), "a/b/x");
  Cell* b = stack::push(W("b"));
  Cell* found = actions::find_direct(path, b, {});
  // data1 counts from 0, so b, the second element, is found at 1. poke and pick below count from
  // 1, so poke at 1 replaces a.
  EXPECT_EQ(found->data1, 1u);
  actions::poke_direct(path, 1, x, nullptr);
  EXPECT_EQ(molded(*path), "x/b/x");
  EXPECT_EQ(molded(*actions::pick_direct(path, 2, nullptr)), "b");

  Cell* nested = stack::push(P({W("a"), *B({I(1)}), *B({W("p")}, TYPE_PAREN), P({W("q"), W("r")})}));
  Cell* copy = stack::push(cell::unset());
  actions::copy_direct(nested, copy, {.deep = true});
  // The inner path has no border of its own when molded, so q/r looks like two more elements of
  // the outer path.
  EXPECT_EQ(molded(*copy), "a/[1]/(p)/q/r");
  // Starts at 1 because element 0 is a plain word. The block, paren and path after it must each
  // have a buffer of their own in the deep copy.
  for (int32_t i = 1; i < 4; ++i) EXPECT_NE(block::ks_abs_at(*copy, i)->data2, block::ks_abs_at(*nested, i)->data2) << i;
}

TEST_F(PathKinds, PushSetsTheTypeAndPushes) {
  for (uint32_t type : {TYPE_PATH, TYPE_LIT_PATH, TYPE_SET_PATH, TYPE_GET_PATH, TYPE_PAREN}) {
    Cell* cell = B({W("a")});
    // The type is set on the cell passed in as well as on the pushed one, and both share one
    // buffer.
    Cell* pushed = path::push(cell, type);
    EXPECT_EQ(type_of(*cell), type);
    EXPECT_EQ(type_of(*pushed), type);
    EXPECT_EQ(pushed->data2, cell->data2);
    // stack::top points one past the last pushed cell.
    EXPECT_EQ(pushed + 1, stack::top);
  }
  Cell* made = path::make_at(stack::push(cell::unset()), 2);
  EXPECT_EQ(type_of(*made), TYPE_PATH);
  // The 2 reserves room only; the new path is still empty.
  EXPECT_EQ(block::ks_length_q(*made), 0);
}

}  // namespace
}  // namespace kiv
