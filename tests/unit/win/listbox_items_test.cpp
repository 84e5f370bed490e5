// The item model shared by list boxes and combo boxes.
#include <gtest/gtest.h>

#include "platform/win/controls/listbox_items.h"

namespace kiv::win::listbox {
namespace {

// A comma follows each text, the last one included, so an empty text or a missing item changes the
// result.
std::u16string texts(const ListItems& l) {
  std::u16string out;
  for (const Item& i : l.items) out += i.text + u",";
  return out;
}

ListItems abc() {
  ListItems l;
  for (const char16_t* t : {u"a", u"b", u"c"}) l.insert(-1, t);
  return l;
}

// The selection is an index, so it has to move when an item goes in at or before it: inserting at
// 0 or 1 turns 1 into 2, inserting at 2 leaves it at 1. Positions -1, 3 and 99 all append and
// answer the new index, 3.
TEST(ListboxItems, InsertingKeepsTheSelectionOnItsItem) {
  struct Case {
    int at;
    int answer;
    const char16_t* after;
    int selected;  // "b" was selected
  };
  const Case cases[] = {
      {-1, 3, u"a,b,c,x,", 1}, {3, 3, u"a,b,c,x,", 1}, {99, 3, u"a,b,c,x,", 1},
      {0, 0, u"x,a,b,c,", 2},  {1, 1, u"a,x,b,c,", 2}, {2, 2, u"a,b,x,c,", 1},
  };
  for (const Case& c : cases) {
    ListItems l = abc();
    l.selected = 1;
    EXPECT_EQ(l.insert(c.at, u"x"), c.answer) << c.at;
    EXPECT_EQ(texts(l), c.after) << c.at;
    EXPECT_EQ(l.selected, c.selected) << c.at;
  }
}

// Erasing below the selection moves it down by one, erasing the selected item leaves -1, and
// erasing above it changes nothing. An index out of range answers false and leaves the list alone.
TEST(ListboxItems, Erasing) {
  struct Case {
    int at;
    bool ok;
    const char16_t* after;
    int selected;  // "b" was selected
  };
  const Case cases[] = {
      {0, true, u"b,c,", 0}, {1, true, u"a,c,", -1}, {2, true, u"a,b,", 1}, {3, false, u"a,b,c,", 1}, {-1, false, u"a,b,c,", 1},
  };
  for (const Case& c : cases) {
    ListItems l = abc();
    l.selected = 1;
    EXPECT_EQ(l.erase(c.at), c.ok) << c.at;
    EXPECT_EQ(texts(l), c.after) << c.at;
    EXPECT_EQ(l.selected, c.selected) << c.at;
  }
}

// The second "apple" lands after "Apple": texts equal but for case keep the order they came in.
// Comparing by character code would have put "Zed" ahead of "apple".
TEST(ListboxItems, SortedInsertionIgnoresCase) {
  ListItems l;
  for (const char16_t* t : {u"pear", u"Apple", u"fig", u"apple", u"Zed"}) l.insert_sorted(t);
  EXPECT_EQ(texts(l), u"Apple,apple,fig,pear,Zed,");
}

// The item at start is looked at last: from 1 the prefix "b" finds 2, not 1, and from 4, the last
// item, it wraps to 1. An empty prefix matches the first item, but in an empty list there is
// nothing to find.
TEST(ListboxItems, FindingGoesRoundFromAfterTheStart) {
  ListItems l;
  for (const char16_t* t : {u"alpha", u"Beta", u"bravo", u"charlie", u"Bravo"}) l.insert(-1, t);
  struct Case {
    int start;
    const char16_t* prefix;
    bool exact;
    int found;
  };
  const Case cases[] = {
      {-1, u"b", false, 1}, {1, u"b", false, 2}, {2, u"B", false, 4}, {4, u"b", false, 1},
      {-1, u"bravo", true, 2}, {2, u"BRAVO", true, 4}, {-1, u"brav", true, -1}, {-1, u"x", false, -1},
      {-1, u"", false, 0}, {99, u"c", false, 3},
  };
  for (const Case& c : cases) EXPECT_EQ(l.find(c.start, c.prefix, c.exact), c.found) << c.start;
  EXPECT_EQ(ListItems().find(-1, u"", false), -1);
}

// With ten items and four rows the highest top is 10 - 4 = 6. From top 3 the rows show items 3 to
// 6, so item 5 needs no scrolling, item 1 becomes the top, and item 9 goes to the last row with
// top 9 - 4 + 1 = 6.
TEST(ListboxItems, ScrollPositions) {
  ListItems l;
  for (int i = 0; i < 10; ++i) l.insert(-1, u"x");
  EXPECT_EQ(l.clamp_top(8, 4), 6);
  EXPECT_EQ(l.clamp_top(-3, 4), 0);
  EXPECT_EQ(l.clamp_top(5, 20), 0) << "everything fits";
  l.top = 3;
  EXPECT_EQ(l.top_showing(1, 4), 1);
  EXPECT_EQ(l.top_showing(5, 4), 3) << "already in view";
  EXPECT_EQ(l.top_showing(9, 4), 6);
}

}  // namespace
}  // namespace kiv::win::listbox
