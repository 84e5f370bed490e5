/*
 * Checks that numeric ids lead back to registered objects only while the entry is live and is
 * asked for under its own kind. The first tests drive the registry directly: add issues an id,
 * find answers with a Lookup code and an object, and remove ends the entry. Later ones wrap an id
 * and a kind in a cell and check the errors, the written text and the comparison built on that
 * pair, and the last covers the text of triple! values. Registry entries do not belong to the
 * fixture, so a test that registers objects removes them itself before it ends.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/datatype.h"
#include "core/handle_registry.h"
#include "core_support.h"
#include "datatypes/scalar/handle.h"
#include "datatypes/scalar/triple.h"
#include "datatypes/series/string.h"

namespace kiv {
namespace {

using handle_registry::Kind;
using handle_registry::Lookup;
using testing::raised_error;
using testing::thrown_by;

class HandleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The runtime is set up through a once-only call, while the stacks are reset before each test,
    // so values left by one test do not reach the next.
    testing::init_runtime_once();
    testing::reset_stacks_with_try();
  }
  void TearDown() override { stack::init(); }

  // The text a form or mold writes, and the budget it leaves of 100.
  template <typename Fn>
  std::string text_of(Fn&& write, int32_t* left = nullptr) {
    // The writer gets a budget of 100 and returns what remains, which is how callers check the
    // length it reports. The text is copied into a std::string before the pop, because the buffer
    // cell must not be used after it leaves the stack.
    Cell* buffer = stack::push(string::make(16));
    int32_t limit = write(buffer, 100);
    if (left) *left = limit;
    std::string text = string::to_utf8(*buffer);
    stack::pop(1);
    return text;
  }
};

TEST_F(HandleTest, LookupAnswersTheObjectOnlyUnderItsOwnKind) {
  uint32_t window = handle_registry::add(Kind::window, 0x1000);
  uint32_t font = handle_registry::add(Kind::font, 0x2000);
  ASSERT_NE(window, 0u);
  ASSERT_NE(font, 0u);
  ASSERT_NE(window, font);
  // Two live entries of different kinds give both found and both crossed lookups. The remaining
  // rows ask for the null id, an id that was not issued here, and a real id with one bit flipped.
  // That last one must come back stale even though the kind asked for is right.
  struct Case {
    uint32_t id;
    Kind kind;
    Lookup lookup;
    uintptr_t object;
  } cases[] = {
      {window, Kind::window, Lookup::found, 0x1000},  {font, Kind::font, Lookup::found, 0x2000},
      {window, Kind::font, Lookup::wrong_kind, 0},    {font, Kind::window, Lookup::wrong_kind, 0},
      {0, Kind::window, Lookup::null_id, 0},          {0xFFFFF, Kind::window, Lookup::stale, 0},
      {window ^ (1u << 20), Kind::window, Lookup::stale, 0},
  };
  for (const Case& c : cases) {
    // Reset for each row, so the check below also shows that a failed lookup hands out no object
    // from the row before.
    uintptr_t object = 0;
    EXPECT_EQ(handle_registry::find(c.id, c.kind, object), c.lookup) << std::hex << c.id;
    EXPECT_EQ(object, c.object) << std::hex << c.id;
  }
  // A removal under the wrong kind must fail and leave the entry alone; the next line proves that
  // it is still there to remove. Kind::null cannot be registered, and add reports this with 0, the
  // same value that find treats as the null id.
  EXPECT_FALSE(handle_registry::remove(window, Kind::font));
  EXPECT_TRUE(handle_registry::remove(window, Kind::window));
  EXPECT_TRUE(handle_registry::remove(font, Kind::font));
  EXPECT_EQ(handle_registry::add(Kind::null, 1), 0u);
}

TEST_F(HandleTest, AStaleIdNeverReachesTheObjectThatReusedItsSlot) {
  uint32_t live_before = handle_registry::live_count();
  uint32_t old_id = handle_registry::add(Kind::fd, 3);
  ASSERT_TRUE(handle_registry::remove(old_id, Kind::fd));
  // A second removal with the same id finds nothing to end, so a double close is reported as false
  // instead of hitting a later owner of the slot.
  EXPECT_FALSE(handle_registry::remove(old_id, Kind::fd));
  uint32_t new_id = handle_registry::add(Kind::fd, 4);
  // The low bits under slot_mask name the slot and the rest of the id differs, so an old and a new
  // id can share a slot without being equal.
  EXPECT_EQ(new_id & handle_registry::slot_mask, old_id & handle_registry::slot_mask);  // the slot is reused
  EXPECT_NE(new_id, old_id);
  uintptr_t object = 0;
  EXPECT_EQ(handle_registry::find(old_id, Kind::fd, object), Lookup::stale);
  EXPECT_EQ(handle_registry::find(new_id, Kind::fd, object), Lookup::found);
  EXPECT_EQ(object, 4u);
  EXPECT_TRUE(handle_registry::remove(new_id, Kind::fd));
  EXPECT_EQ(handle_registry::live_count(), live_before);
}

TEST_F(HandleTest, ASlotIsRetiredBeforeItsGenerationWraps) {
  // Cycle one slot through every generation: no id may repeat, and the slot is not handed out again.
  std::vector<uint32_t> ids;
  uint32_t id = handle_registry::add(Kind::monitor, 1);
  uint32_t slot = id & handle_registry::slot_mask;
  // The loop relies on a freed slot being the next one handed out. It ends when add answers from
  // another slot, which must happen only after the last generation. That final id is not in the
  // list and is still live, so it is removed at the end of the test.
  while ((id & handle_registry::slot_mask) == slot) {
    ids.push_back(id);
    ASSERT_TRUE(handle_registry::remove(id, Kind::monitor));
    id = handle_registry::add(Kind::monitor, 1);
  }
  // Every generation from the slot's first one to the last was used once, and the last one retired it.
  uint32_t first = ids.front() >> handle_registry::slot_bits;
  // Both ends count, hence the + 1: with a first generation of 1 and a maximum of 3, three ids
  // would be expected. An early switch to another slot would make the list too short.
  EXPECT_EQ(ids.size(), handle_registry::max_generation - first + 1);
  EXPECT_EQ(ids.back() >> handle_registry::slot_bits, handle_registry::max_generation);
  uintptr_t object = 0;
  for (uint32_t old : ids) EXPECT_EQ(handle_registry::find(old, Kind::monitor, object), Lookup::stale);
  EXPECT_TRUE(handle_registry::remove(id, Kind::monitor));
}

TEST_F(HandleTest, ObjectOfRaisesForNullStaleAndForeignHandles) {
  Cell window = handle::register_object(Kind::window, 0xABC);
  EXPECT_EQ(handle::kind(window), static_cast<uint32_t>(Kind::window));
  EXPECT_EQ(handle::object_of(window, Kind::window), 0xABCu);
  Cell removed = handle::register_object(Kind::font, 0xDEF);
  ASSERT_TRUE(handle_registry::remove(handle::id(removed), Kind::font));
  // Four ways to be wrong for a font: a live handle of another kind, a font already removed, the
  // null handle, and a value that is no handle at all. They share one error, so a caller cannot
  // tell them apart by its id.
  for (const Cell& bad : {window, removed, handle::make_value(0, Kind::null), cell::integer(5)}) {
    EXPECT_EQ(thrown_by([&] { handle::object_of(bad, Kind::font); }), sys::code_error);
    EXPECT_EQ(raised_error(), "script/invalid-arg");
    // The error id is read first, then the stacks are reset so that the throw leaves nothing
    // behind for the next case.
    testing::reset_stacks_with_try();
  }
  EXPECT_TRUE(handle_registry::remove(handle::id(window), Kind::window));
}

TEST_F(HandleTest, FormAndMoldWriteTheIdAndTheKind) {
  // These ids are made up and not registered, so the text has to come from the cell alone. The id
  // is padded to eight upper-case hex digits, and the null kind adds no name after it.
  struct Case {
    Cell value;
    const char* form;
    const char* mold_all;
  } cases[] = {
      {handle::make_value(0, Kind::null), "00000000h", "#[handle! 00000000h]"},
      {handle::make_value(0xA03F10, Kind::window), "00A03F10h", "#[handle! 00A03F10h window]"},
      {handle::make_value(0xFFFFFFFF, Kind::rich_text), "FFFFFFFFh", "#[handle! FFFFFFFFh rich-text]"},
      {handle::make_value(1, Kind::fd), "00000001h", "#[handle! 00000001h fd]"},
  };
  for (Case& c : cases) {
    int32_t left = 0;
    EXPECT_EQ(text_of([&](Cell* b, int32_t l) { return handle::form(&c.value, b, nullptr, l); }, &left), c.form);
    // Eight digits and the h make 9 characters, and 100 - 9 = 91.
    EXPECT_EQ(left, 91);
    std::string all = text_of(
        [&](Cell* b, int32_t l) { return handle::mold(&c.value, b, false, true, false, nullptr, l, 0); }, &left);
    EXPECT_EQ(all, c.mold_all);
    EXPECT_EQ(left, 100 - static_cast<int32_t>(all.size()));
    // The second flag after the buffer picks the style: true above gave the full #[handle! ...]
    // text, false here gives just the type name. Its 7 characters leave 93.
    EXPECT_EQ(text_of([&](Cell* b, int32_t l) { return handle::mold(&c.value, b, false, false, false, nullptr, l, 0); },
                      &left),
              "handle!");
    EXPECT_EQ(left, 93);
  }
}

TEST_F(HandleTest, HandlesCompareByIdAloneAndDifferFromEveryOtherType) {
  Cell a = handle::make_value(5, Kind::window), b = handle::make_value(5, Kind::font);
  // Read as signed, 0xFFFFFFFF is -1 and sorts below 5; an unsigned comparison would give the
  // opposite sign. The integer 5 holds the same number as the handle but has another type, so it
  // compares as 1 under both operations tried.
  Cell c = handle::make_value(0xFFFFFFFF, Kind::window), five = cell::integer(5);
  EXPECT_EQ(handle::compare(&a, &b, 0), 0);
  EXPECT_EQ(handle::compare(&c, &a, 3), -1);  // ids compare as signed integers
  EXPECT_EQ(handle::compare(&a, &five, 0), 1);
  EXPECT_EQ(handle::compare(&a, &five, 3), 1);
}

TEST_F(HandleTest, TripleTextNamesItsThreeIntegers) {
  // The second row takes both ends of the 32-bit signed range. The minimum is spelled as a
  // subtraction because 2147483648 does not fit an int literal. Form and mold must agree on this
  // text, whose 20 and 39 characters leave 80 and 61.
  struct Case {
    Cell value;
    const char* text;
  } cases[] = {
      {triple::make_value(1, 2, 3), "make triple! [1 2 3]"},
      {triple::make_value(-2147483647 - 1, 0, 2147483647), "make triple! [-2147483648 0 2147483647]"},
  };
  for (Case& c : cases) {
    int32_t left = 0;
    EXPECT_EQ(text_of([&](Cell* b, int32_t l) { return triple::form(&c.value, b, nullptr, l); }, &left), c.text);
    EXPECT_EQ(left, 100 - static_cast<int32_t>(std::string(c.text).size()));
    EXPECT_EQ(text_of([&](Cell* b, int32_t l) { return triple::mold(&c.value, b, false, true, false, nullptr, l, 0); }),
              c.text);
  }
  EXPECT_EQ(datatype::name_of(TYPE_TRIPLE).name, std::string("triple!"));
}

}  // namespace
}  // namespace kiv
