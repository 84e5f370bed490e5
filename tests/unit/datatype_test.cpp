/*
 * Tests the table of datatypes and the actions of datatype values. The first half registers rows
 * under spare ids and reads them back, to pin down how entries pass from parent to child, where
 * lookups answer null and how a wrong action count ends the process. The second half calls form,
 * mold and compare through the row of datatype! and appends such values to a block. The table
 * outlives a test and the spare ids are reused, so a test must register the ids it reads first.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "core/cell_access.h"
#include "core/datatype.h"
#include "core/logic.h"
#include "core_support.h"
#include "datatypes/series/string.h"

namespace kiv {
namespace {

// Ids that no datatype of the runtime takes yet.
constexpr uint32_t parent_id = 55, child_id = 56, grandchild_id = 54;

// The all-ones pointer marks a slot to be filled from the parent at registration. Null is
// different: it means the type has no such action.
const void* const inherit = reinterpret_cast<const void*>(static_cast<uintptr_t>(-1));

// A stand-in implementation per slot, told apart by address.
int tags[action::slot_count];
// Slots count from 1 and the array from 0, so impl(1) is &tags[0]. These addresses are only
// compared and must not be called.
const void* impl(uint32_t slot) { return &tags[slot - 1]; }

class DatatypeTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::init_runtime_once(); }
};

TEST_F(DatatypeTest, ChildTakesItsParentsEntriesOnceAtRegistration) {
  const void* parent[action::slot_count] = {};
  parent[action::form - 1] = impl(action::form);
  parent[action::append - 1] = impl(action::append);
  datatype::register_raw(parent_id, 0, "parent!", parent, action::slot_count);

  const void* child[action::slot_count] = {};
  child[action::form - 1] = inherit;
  child[action::append - 1] = inherit;
  child[action::mold - 1] = inherit;  // the parent has none: the child has none either
  child[action::copy - 1] = impl(action::copy);
  // The parent has to be registered before this call, because the markers are replaced by its
  // entries here and not at lookup.
  datatype::register_raw(child_id, parent_id, "child!", child, action::slot_count);

  EXPECT_EQ(datatype::entry(child_id, action::form), impl(action::form));
  EXPECT_EQ(datatype::entry(child_id, action::append), impl(action::append));
  EXPECT_EQ(datatype::entry(child_id, action::mold), nullptr);
  EXPECT_EQ(datatype::entry(child_id, action::copy), impl(action::copy));
  EXPECT_EQ(datatype::entry(child_id, action::find), nullptr);
  // The typed row is a second view of the same entries, so the field and the numbered slot must
  // agree.
  EXPECT_EQ(reinterpret_cast<const void*>(datatype::row(child_id).append), impl(action::append));

  // A grandchild gets what the child holds; a later change of the parent reaches neither.
  const void* grandchild[action::slot_count] = {};
  grandchild[action::append - 1] = inherit;
  datatype::register_raw(grandchild_id, child_id, "grandchild!", grandchild, action::slot_count);
  parent[action::append - 1] = impl(action::insert);
  // Registering an id again replaces its row, which is how the parent changes here.
  datatype::register_raw(parent_id, 0, "parent!", parent, action::slot_count);
  EXPECT_EQ(datatype::entry(parent_id, action::append), impl(action::insert));
  EXPECT_EQ(datatype::entry(child_id, action::append), impl(action::append));
  EXPECT_EQ(datatype::entry(grandchild_id, action::append), impl(action::append));

  // Without a parent an inherit marker is no implementation.
  const void* orphan[action::slot_count] = {};
  orphan[action::form - 1] = inherit;
  datatype::register_raw(grandchild_id, 0, "orphan!", orphan, action::slot_count);
  EXPECT_EQ(datatype::entry(grandchild_id, action::form), nullptr);

  EXPECT_GE(datatype::highest_id(), child_id);
  // The length leaves out the closing "!": "child!" has six characters and counts as 5.
  EXPECT_EQ(datatype::name_of(child_id).length, 5u);
}

TEST_F(DatatypeTest, EntryAnswersNullOutsideTheSlotsAndTypes) {
  // Two neighbouring rows with every slot filled, the second the last row of the table: a slot read past its
  // row would find the next row's implementation, a type past the table nothing that is ours.
  const void* full[action::slot_count];
  for (uint32_t slot = 1; slot <= action::slot_count; ++slot) full[slot - 1] = impl(slot);
  datatype::register_raw(parent_id, 0, "parent!", full, action::slot_count);
  datatype::register_raw(child_id, 0, "child!", full, action::slot_count);
  // The cases below rest on this layout. If a new type moves the end of the table, the build stops
  // here instead of the test quietly checking less.
  static_assert(child_id == TYPE_TOTAL - 1 && parent_id + 1 == child_id);

  struct Case {
    uint32_t type, slot;
    const void* expected;
  };
  // Both the last valid slot and the first one past it are tried. Slot 0 matters because slots are
  // stored less one, and an unsigned 0 - 1 would wrap to a huge index.
  const Case cases[] = {
      {parent_id, 1, impl(1)},
      {parent_id, action::slot_count, impl(action::slot_count)},
      {child_id, action::slot_count, impl(action::slot_count)},
      {parent_id, action::slot_count + 1, nullptr},
      {parent_id, datatype::row_width + 1, nullptr},  // would be the next row's slot 1
      {parent_id, 0, nullptr},
      {child_id, 0xffffffffu, nullptr},
      {TYPE_TOTAL, 1, nullptr},
      {0xffffffffu, action::slot_count, nullptr},
  };
  for (const Case& c : cases) EXPECT_EQ(datatype::entry(c.type, c.slot), c.expected) << c.type << " slot " << c.slot;
}

TEST_F(DatatypeTest, TypedRowsInheritThroughMarkers) {
  // Fields start as null, so only the two marked ones are inherited. The mold stays null although
  // logic! has one.
  ActionRow child{};
  child.form = KIV_INHERIT(form);
  child.compare = KIV_INHERIT(compare);
  datatype::register_type(child_id, TYPE_LOGIC, "child!", child);
  EXPECT_EQ(datatype::row(child_id).form, datatype::row(TYPE_LOGIC).form);
  EXPECT_EQ(datatype::row(child_id).compare, datatype::row(TYPE_LOGIC).compare);
  EXPECT_EQ(datatype::row(child_id).mold, nullptr);
}

TEST_F(DatatypeTest, AnInheritingRowTakesEveryParentEntryButTheOnesSetOrCleared) {
  // Works the other way round from an empty row: each slot starts as a marker, so an action the
  // child must not have needs an explicit null.
  ActionRow child = datatype::inheriting_row();
  child.compare = nullptr;
  child.mold = datatype::row(TYPE_STRING).mold;
  datatype::register_type(child_id, TYPE_LOGIC, "child!", child);
  const ActionRow& logic_row = datatype::row(TYPE_LOGIC);
  for (uint32_t slot = 1; slot <= action::slot_count; ++slot) {
    // These two slots were changed above and are checked on their own below.
    if (slot == action::compare || slot == action::mold) continue;
    EXPECT_EQ(datatype::entry(child_id, slot), datatype::entry(TYPE_LOGIC, slot)) << "slot " << slot;
  }
  // Makes sure the parent has a compare, as otherwise the null in the child would prove nothing.
  EXPECT_NE(logic_row.compare, nullptr);
  EXPECT_EQ(datatype::row(child_id).compare, nullptr);
  EXPECT_EQ(datatype::row(child_id).mold, datatype::row(TYPE_STRING).mold);
}

// Answers an empty string when the file cannot be opened.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(DatatypeTest, WrongActionCountPrintsThreeLinesAndExitsWithZero) {
  std::string path = ::testing::TempDir() + "kiv_datatype_count.txt";
  // A file left by an earlier run could otherwise satisfy the comparison below.
  std::remove(path.c_str());
  const void* entries[action::slot_count] = {};
  // The body runs in a child process and must exit, so a register_raw that returned would fail the
  // test. EXPECT_EXIT matches only stderr, so descriptor 1 is pointed at a file that the parent
  // process reads afterwards.
  EXPECT_EXIT(
      {
        std::FILE* out = std::fopen(path.c_str(), "w");
        dup2(fileno(out), 1);
        datatype::register_raw(parent_id, 0, "parent!", entries, 61);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(read_file(path),
            "*** Datatype Error: invalid actions count for type: 55\n"
            "*** Found: 61\n"
            "*** Expected: 62\n");
  std::remove(path.c_str());
}

class DatatypeValueTest : public DatatypeTest {
 protected:
  void SetUp() override {
    // The override replaces the base SetUp, so the runtime must be started explicitly before the
    // stacks are reset.
    DatatypeTest::SetUp();
    stack::init();
  }
  void TearDown() override { stack::init(); }

  // Calls write with a limit of 100 and hands back its result through left. The text is copied out
  // before the pop gives up the buffer's cell.
  std::string written(int32_t (*write)(Cell*, Cell*, int32_t), Cell value, int32_t* left) {
    Cell* buffer = stack::push(string::make(16));
    *left = write(&value, buffer, 100);
    std::string text = string::to_utf8(*buffer);
    stack::pop(1);
    return text;
  }
};

TEST_F(DatatypeValueTest, FormAndMold) {
  const ActionRow& row = datatype::row(TYPE_DATATYPE);
  // Form and mold take different arguments, so captureless lambdas bring them to one function
  // pointer type. The two mold cases differ in one flag, which turns the plain name into the
  // "#(...)" notation.
  struct Case {
    int32_t (*write)(Cell*, Cell*, int32_t);
    uint32_t type;
    const char* text;
  } cases[] = {
      {[](Cell* v, Cell* b, int32_t l) { return datatype::row(TYPE_DATATYPE).form(v, b, nullptr, l); }, TYPE_LOGIC, "logic"},
      {[](Cell* v, Cell* b, int32_t l) { return datatype::row(TYPE_DATATYPE).mold(v, b, false, false, false, nullptr, l, 0); },
       TYPE_LOGIC, "logic!"},
      {[](Cell* v, Cell* b, int32_t l) { return datatype::row(TYPE_DATATYPE).mold(v, b, false, true, false, nullptr, l, 0); },
       TYPE_DATATYPE, "#(datatype!)"},
  };
  // Stops the test before a lambda can call through a null pointer.
  ASSERT_NE(row.form, nullptr);
  for (const Case& c : cases) {
    int32_t left = 0;
    EXPECT_EQ(written(c.write, datatype::make_value(c.type), &left), c.text);
    // "logic" uses 5 of the 100 and leaves 95, "#(datatype!)" uses 12 and leaves 88.
    EXPECT_EQ(left, 100 - static_cast<int32_t>(std::string(c.text).size())) << c.text;
  }
}

TEST_F(DatatypeValueTest, CompareOnlyForEquality) {
  Cell a = datatype::make_value(TYPE_LOGIC), same = a, other = datatype::make_value(TYPE_NONE);
  Cell one{TYPE_INTEGER, 0, 1, 0};
  auto compare = datatype::row(TYPE_DATATYPE).compare;
  // For these operations the answer is 0 for the same type and 1 otherwise. A value that is no
  // datatype, like the integer, counts as different and is no error.
  for (int32_t op : {0, 1, 2, 9, 12}) {
    EXPECT_EQ(compare(&a, &same, op), 0) << op;
    EXPECT_EQ(compare(&a, &other, op), 1) << op;
    EXPECT_EQ(compare(&a, &one, op), 1) << op;
  }
  // The ordering operations answer -2 even for two equal values.
  for (int32_t op : {3, 4, 5, 6, 7, 8}) EXPECT_EQ(compare(&a, &same, op), -2) << op;
}

TEST_F(DatatypeValueTest, PushAndAppend) {
  Cell* pushed = datatype::push(TYPE_NONE);
  EXPECT_EQ(pushed->header, uint32_t(TYPE_DATATYPE));
  EXPECT_EQ(pushed->data1, uint32_t(TYPE_NONE));
  // The block is rooted because appending may allocate. It has room for one cell, so the second
  // append has to make it grow.
  collector::Rooted block(series::make_value(TYPE_BLOCK, memory::alloc_cells(1)));
  datatype::append_to(block.get(), TYPE_LOGIC);
  datatype::append_to(block.get(), TYPE_UNSET);
  // Fetched only after the appends, since growing may replace the buffer. Two cells of 16 bytes
  // make the 32 used.
  memory::Buffer* b = memory::buffer_of(node_from(block->data2));
  ASSERT_EQ(b->used(), 32u);
  EXPECT_EQ(b->head_cell()[1].data1, uint32_t(TYPE_UNSET));
}

TEST_F(DatatypeValueTest, StartUpRegistersTheFirstTypesInOrder) {
  for (uint32_t t : {TYPE_DATATYPE, TYPE_UNSET, TYPE_NONE, TYPE_LOGIC})
    EXPECT_NE(datatype::row(t).mold, nullptr) << t;
  EXPECT_STREQ(datatype::name_of(TYPE_DATATYPE).name, "datatype!");
  EXPECT_EQ(datatype::name_of(TYPE_DATATYPE).length, 8u);
}

}  // namespace
}  // namespace kiv
