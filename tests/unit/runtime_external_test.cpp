// The external-resource registry: slots, kinds, marking and the sweep's releases.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "runtime/external.h"

namespace {

namespace ext = kiv::external;

// Keeps the order of the release calls as well as their arguments, since the sweep test checks
// both.
std::vector<std::pair<std::string, uintptr_t>> released;

void release_image(uintptr_t r) { released.emplace_back("image", r); }
void release_font(uintptr_t r) { released.emplace_back("font", r); }

using Releases = std::vector<std::pair<std::string, uintptr_t>>;

class ExternalRegistry : public ::testing::Test {
 protected:
  int32_t image = 0, font = 0, plain = 0;

  void SetUp() override {
    // init must come before the kinds are registered: it starts the numbering afresh, so the three
    // kinds are 1, 2 and 3 in every test.
    ext::init();
    released.clear();
    image = ext::register_kind("image", release_image);
    font = ext::register_kind("font", release_font);
    plain = ext::register_kind("com-object", nullptr);
  }
  void TearDown() override { ext::init(); }

  static std::vector<uintptr_t> of_kind(int32_t kind) {
    // A static local can be used in the lambda without a capture. It is shared between calls,
    // hence the clear, and the caller gets a copy.
    static std::vector<uintptr_t> seen;
    seen.clear();
    ext::for_each_of_kind(kind, [](uintptr_t r) { seen.push_back(r); });
    return seen;
  }
  static bool is_free(int32_t index) { return (ext::slot(index).header & ext::slot_free) != 0; }
  static bool is_marked(int32_t index) { return (ext::slot(index).header & ext::slot_marked) != 0; }
};

TEST_F(ExternalRegistry, KindsCountFromOneUpToTwenty) {
  EXPECT_EQ(image, 1);
  EXPECT_EQ(font, 2);
  EXPECT_EQ(plain, 3);
  // The fixture has taken three of the twenty places, so 17 more fit and the next one is answered
  // with -1.
  for (int32_t k = 4; k <= 20; ++k) EXPECT_EQ(ext::register_kind("more", nullptr), k);
  EXPECT_EQ(ext::register_kind("one too many", nullptr), -1);
}

TEST_F(ExternalRegistry, StoreTakesSlotsInOrderAndListsNewestFirst) {
  EXPECT_EQ(ext::store(0xA0, image), 0);
  EXPECT_EQ(ext::store(0xF0, font), 1);
  EXPECT_EQ(ext::store(0xA1, image), 2);
  // Slots are handed out upwards, but the used list grows at its head, so the resource stored last
  // is visited first.
  EXPECT_EQ(of_kind(image), (std::vector<uintptr_t>{0xA1, 0xA0}));
  EXPECT_EQ(of_kind(font), (std::vector<uintptr_t>{0xF0}));
  EXPECT_EQ(ext::get_data(1), 0xF0u);
}

TEST_F(ExternalRegistry, SweepReleasesUnmarkedSlotsAndClearsMarks) {
  // Odd numbers are images in slots 0, 2 and 4; even ones are fonts, 2 in slot 1 and 4 in slot 3.
  for (uintptr_t r = 1; r <= 5; ++r) ext::store(r, r % 2 ? image : font);  // slots 0..4
  EXPECT_TRUE(ext::mark(1, 0));
  EXPECT_TRUE(ext::mark(3, 0));
  ext::sweep();
  // The sweep goes through the used list newest first: slot 4 with 5, slot 2 with 3, slot 0 with
  // 1. Slot 0 is therefore freed last and comes back first below.
  EXPECT_EQ(released, (Releases{{"image", 5}, {"image", 3}, {"image", 1}}));
  EXPECT_TRUE(is_free(0) && is_free(2) && is_free(4));
  EXPECT_FALSE(is_marked(1) || is_marked(3));
  EXPECT_EQ(of_kind(font), (std::vector<uintptr_t>{4, 2}));
  // A released slot is the next one handed out: the newest freed first.
  EXPECT_EQ(ext::store(6, plain), 0);
  EXPECT_EQ(ext::store(7, plain), 2);
  // Marks do not outlive a sweep: with none set, the next one releases everything left.
  released.clear();
  ext::sweep();
  EXPECT_EQ(released, (Releases{{"font", 4}, {"font", 2}}));  // the plain kind has no release function
  // Slots of a kind without a release function are freed all the same, only without a call.
  EXPECT_TRUE(of_kind(plain).empty());
  ext::sweep();  // an empty used list: nothing happens
  EXPECT_EQ(released.size(), 2u);
}

TEST_F(ExternalRegistry, TableDoublesAtTheThousandthStoreAndKeepsIndexes) {
  for (int32_t i = 0; i < 999; ++i) ASSERT_EQ(ext::store(static_cast<uintptr_t>(i) + 100, image), i);
  EXPECT_EQ(ext::capacity(), 1000);
  // This store takes the last free slot, 999, and the table doubles at once instead of waiting for
  // a store that finds no room.
  EXPECT_EQ(ext::store(1099, image), 999);
  EXPECT_EQ(ext::capacity(), 2000);
  // Callers hold slot indexes, so growth must leave each resource at its old index.
  for (int32_t i = 0; i < 1000; ++i) ASSERT_EQ(ext::get_data(i), static_cast<uintptr_t>(i) + 100);
  EXPECT_EQ(ext::store(1, font), 1000);
  EXPECT_EQ(of_kind(image).size(), 1000u);
  EXPECT_TRUE(released.empty());
}

TEST_F(ExternalRegistry, SetData) {
  int32_t slot = ext::store(0xA0, image);
  // Storing the value already there must not release it, or the slot would be left with a dead
  // resource. Only a different value releases the old one.
  ext::set_data(slot, 0xA0);
  EXPECT_TRUE(released.empty());
  ext::set_data(slot, 0xA1);
  EXPECT_EQ(released, (Releases{{"image", 0xA0}}));
  EXPECT_EQ(ext::get_data(slot), 0xA1u);
}

TEST_F(ExternalRegistry, RemoveReleasesOnlyWhenAsked) {
  int32_t a = ext::store(0xA, image), b = ext::store(0xB, image), c = ext::store(0xC, image);
  // b sits in the middle of the used list, so both neighbours must be joined again; c, removed
  // below, is at its head. The result is -1 with or without a release.
  EXPECT_EQ(ext::remove(b, false), -1);
  EXPECT_TRUE(released.empty());
  EXPECT_TRUE(is_free(b));
  EXPECT_EQ(of_kind(image), (std::vector<uintptr_t>{0xC, 0xA}));
  EXPECT_EQ(ext::remove(c, true), -1);
  EXPECT_EQ(released, (Releases{{"image", 0xC}}));
  EXPECT_EQ(of_kind(image), (std::vector<uintptr_t>{0xA}));
  (void)a;
}

TEST_F(ExternalRegistry, RemovingTwiceDoesNotHandTheSlotOutTwice) {
  int32_t a = ext::store(0xA, image);
  ext::remove(a, true);
  // The slot is already free, so nothing is released and it is not linked into the free list
  // again. Linked twice, it would be given to both stores below.
  ext::remove(a, true);
  EXPECT_EQ(released.size(), 1u);
  int32_t x = ext::store(1, font), y = ext::store(2, font);
  EXPECT_NE(x, y);
  EXPECT_EQ(of_kind(font), (std::vector<uintptr_t>{2, 1}));
}

TEST_F(ExternalRegistry, MarkTwice) {
  int32_t slot = ext::store(0xA, image);
  EXPECT_TRUE(ext::mark(slot, 0));
  // mark answers true only for the first mark since the last sweep. A resource of 0 leaves the
  // stored one as it is.
  EXPECT_FALSE(ext::mark(slot, 0));
  EXPECT_TRUE(is_marked(slot));
  // A resource given with the mark replaces the stored one without releasing it.
  EXPECT_FALSE(ext::mark(slot, 0xB));
  EXPECT_EQ(ext::get_data(slot), 0xBu);
  EXPECT_TRUE(released.empty());
}

TEST_F(ExternalRegistry, IndexesOutsideTheTableOrOfFreeSlotsAreIgnored) {
  int32_t used = ext::store(0xA, image);
  // The smallest int32_t is written as a subtraction because 2147483648 does not fit an int. 1000
  // is the first index past the table, and 5 lies inside it but was never stored to.
  for (int32_t bad : {-1, -2147483647 - 1, 1000, 2147483647, 5 /* free */}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ext::mark(bad, 0x1));
    ext::set_data(bad, 0x2);
    EXPECT_EQ(ext::remove(bad, true), -1);
    // 0 stands for no resource, so a caller cannot tell a bad index from a slot that holds 0.
    EXPECT_EQ(ext::get_data(bad), 0u);
  }
  EXPECT_TRUE(released.empty());
  EXPECT_EQ(of_kind(image), (std::vector<uintptr_t>{0xA}));
  EXPECT_EQ(ext::store(0xB, image), used + 1);  // the free list is intact
}

}  // namespace
