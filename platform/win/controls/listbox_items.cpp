/*
 * Keeps a list's items, selection, caret and top consistent while items come and go, using no
 * window calls. Inserting and erasing shift the stored selection so that it follows its item; a
 * sorted insert finds its place and hands over to the plain one. Searching and sorting share one
 * case-folding comparison. The number of visible rows is not stored: callers pass it to the scroll
 * arithmetic and store the top it answers.
 */
#include "platform/win/controls/listbox_items.h"

#include <algorithm>

namespace kiv::win::listbox {

namespace {

char16_t folded(char16_t c) {
  if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 32);
  // Latin-1's capitals, the multiplication sign excepted.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 32);
  return c;
}

}  // namespace

int compare_folded(std::u16string_view a, std::u16string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const char16_t x = folded(a[i]), y = folded(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

bool starts_with_folded(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && compare_folded(text.substr(0, prefix.size()), prefix) == 0;
}

int ListItems::insert(int index, std::u16string text) {
  if (index < 0 || index > count()) index = count();
  items.insert(items.begin() + index, Item{std::move(text), 0});
  if (selected >= index) ++selected;
  // count() includes the new item by now, so the first item of an empty list leaves the caret at
  // 0.
  if (caret >= index && count() > 1) ++caret;
  return index;
}

int ListItems::insert_sorted(std::u16string text) {
  int index = 0;
  while (index < count() && compare_folded(items[index].text, text) <= 0) ++index;
  return insert(index, std::move(text));
}

bool ListItems::erase(int index) {
  if (!has(index)) return false;
  items.erase(items.begin() + index);
  if (selected == index) selected = -1;
  else if (selected > index) --selected;
  if (caret > index || caret >= count()) caret = std::max(0, caret - 1);
  if (top >= count()) top = std::max(0, count() - 1);
  return true;
}

void ListItems::clear() {
  items.clear();
  selected = -1;
  top = 0;
  caret = 0;
}

int ListItems::find(int start, std::u16string_view prefix, bool exact) const {
  const int n = count();
  if (n == 0) return -1;
  // Starts one past `start`, so `start` itself is tried last: with 5 items and start 3 the order
  // is 4, 0, 1, 2, 3.
  const int first = has(start) ? start + 1 : 0;
  for (int k = 0; k < n; ++k) {
    const int i = (first + k) % n;
    const std::u16string& text = items[i].text;
    if (exact ? compare_folded(text, prefix) == 0 : starts_with_folded(text, prefix)) return i;
  }
  return -1;
}

int ListItems::clamp_top(int new_top, int visible) const {
  // 10 items with 4 visible allow tops up to 6; a list that fits allows only 0.
  const int last_top = std::max(0, count() - std::max(1, visible));
  return std::clamp(new_top, 0, last_top);
}

int ListItems::top_showing(int index, int visible) const {
  visible = std::max(1, visible);
  int t = top;
  if (index < t) t = index;
  else if (index >= t + visible) t = index - visible + 1;
  return clamp_top(t, visible);
}

}  // namespace kiv::win::listbox
