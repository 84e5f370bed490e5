#pragma once
// The items of a list box (and of a combo box's list): their texts and item data, the selection, and the
// scroll position, kept apart from messages and painting so that both controls share them.

#include <string>
#include <string_view>
#include <vector>

#include "platform/win/types.h"

namespace kiv::win::listbox {

struct Item {
  std::u16string text;
  LPARAM data = 0;
};

struct ListItems {
  std::vector<Item> items;
  int selected = -1;  // -1: none
  int top = 0;        // the first item shown
  int caret = 0;      // the focused item

  int count() const { return static_cast<int>(items.size()); }
  bool has(int index) const { return index >= 0 && index < count(); }

  // Inserts at `index`; -1 or an index past the end appends. Answers the new item's index. The selection
  // stays on the item it was on.
  int insert(int index, std::u16string text);
  // In sorted order (after the equal ones), for sorted lists.
  int insert_sorted(std::u16string text);
  // Removes the item; false for a bad index. A removed selection leaves none.
  bool erase(int index);
  void clear();

  // The first item after `start` (all of them from the start for -1), going round, whose text begins with
  // `prefix` (or equals it when `exact`), ignoring case; -1 when none.
  int find(int start, std::u16string_view prefix, bool exact) const;

  // Keeps `top` such that at most `visible` items from it fill the view with none left empty at the end
  // when there are more items; answers the new top.
  int clamp_top(int new_top, int visible) const;
  // The top that shows `index` when `visible` items fit, moving as little as possible.
  int top_showing(int index, int visible) const;
};

// Case-insensitive comparison of texts (ASCII and Latin-1 letters fold).
int compare_folded(std::u16string_view a, std::u16string_view b);
bool starts_with_folded(std::u16string_view text, std::u16string_view prefix);

}  // namespace kiv::win::listbox
