// The "ListBox" control: selection by clicks, keys, letters; its messages and their errors; scrolling;
// LBItemFromPt; and how it looks.
#include "platform/win/controls/listbox.h"

#include "platform/win/dwm.h"
#include "platform/win/metrics.h"
#include "control_support.h"

namespace kiv::win::test {
namespace {

// LBS_NOINTEGRALHEIGHT keeps the height a test asks for; without it the list shrinks to whole
// items, as IntegralHeightCutsToWholeItems shows.
constexpr DWORD plain_list = LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | WS_BORDER;

class ListBoxTest : public ControlTest {
 protected:
  // The control id is 7 for each list made here, which is the 7 in the "COMMAND 7 n" notices the
  // tests compare.
  HWND list_of(std::initializer_list<const char16_t*> items, DWORD style = plain_list, RECT r = {10, 10, 110, 110},
               HWND in = HWND()) {
    const HWND h = control(u"ListBox", u"", style, r, 7, in);
    for (const char16_t* item : items) SendMessageW(h, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
    return h;
  }
  int height_of_items(HWND list) { return static_cast<int>(SendMessageW(list, LB_GETITEMHEIGHT, 0, 0)); }
  // A point in client coordinates, counted from the first item. It hits the item meant only while
  // the list is not scrolled. With a height of 16, for example, item 1 gives y = 16 + 8 = 24.
  POINT middle_of(HWND list, int index) {
    const int h = height_of_items(list);
    return {20, index * h + h / 2};
  }
  LRESULT cursel(HWND list) { return SendMessageW(list, LB_GETCURSEL, 0, 0); }
};

TEST_F(ListBoxTest, AClickSelectsAndNotifiesOnce) {
  const HWND list = list_of({u"a", u"b", u"c"});
  click_at(list, middle_of(list, 1));
  EXPECT_EQ(notices, (std::vector<std::string>{"COMMAND 7 4", "COMMAND 7 1"})) << "SETFOCUS, then SELCHANGE";
  EXPECT_EQ(cursel(list), 1);
  notices.clear();
  // Without the wait this click would pair with the one before it as a double click on the same
  // item, and a notice would come where none is expected.
  hold(600);  // past the double-click time
  click_at(list, middle_of(list, 1));
  EXPECT_TRUE(notices.empty()) << "the same item again changes nothing";
  hold(600);
  click_at(list, middle_of(list, 2));
  click_at(list, middle_of(list, 2));  // within the double-click time
  EXPECT_EQ(notices, (std::vector<std::string>{"COMMAND 7 1", "COMMAND 7 2"})) << "SELCHANGE, then DBLCLK";
}

// Focus notices do not depend on LBS_NOTIFY: gaining the focus sends 4 and losing it sends 5,
// while the selection change in between stays silent although it does happen.
TEST_F(ListBoxTest, WithoutNotifyOnlyFocusIsTold) {
  const HWND list = list_of({u"a", u"b"}, LBS_NOINTEGRALHEIGHT);
  click_at(list, middle_of(list, 1));
  EXPECT_EQ(cursel(list), 1);
  SetFocus(parent);
  EXPECT_EQ(notices, (std::vector<std::string>{"COMMAND 7 4", "COMMAND 7 5"}));
}

// A press that loses its capture before its release does not leave a selection the parent never heard of: the
// selection goes back and, with LBS_NOTIFY, LBN_SELCANCEL says so; the late release then changes nothing.
TEST_F(ListBoxTest, APressWhoseCaptureIsTakenCancelsItsSelection) {
  // In the emptied row the item to go back to, index 0, no longer exists when the capture is lost,
  // so the list ends with no selection instead of a stale index.
  struct Case {
    const char* name;
    DWORD style;
    bool emptied;  // the program empties the list during the drag
    LRESULT back_to;
    std::vector<std::string> expected;
  } cases[] = {{"with LBS_NOTIFY", plain_list, false, 0, {"COMMAND 7 3"}},
               {"without", LBS_NOINTEGRALHEIGHT, false, 0, {}},
               {"emptied meanwhile", plain_list, true, LB_ERR, {"COMMAND 7 3"}}};
  for (const Case& c : cases) {
    const HWND list = list_of({u"a", u"b", u"c"}, c.style);
    // Item 0 is the selection the cancelled press must go back to. The focus is set and the
    // notices are cleared before the press, so that no focus notice mixes with the one under test.
    SendMessageW(list, LB_SETCURSEL, 0, 0);
    SetFocus(list);
    notices.clear();
    press_at(list, middle_of(list, 2));
    move_to(list, middle_of(list, 1));
    EXPECT_EQ(cursel(list), 1) << c.name << ": the drag selects as it goes";
    if (c.emptied) SendMessageW(list, LB_RESETCONTENT, 0, 0);
    // Giving the capture to another window is what takes it from the list in mid-press. The drag
    // itself has sent no SELCHANGE so far: the list of expected notices holds the cancel alone.
    SetCapture(parent);
    EXPECT_EQ(cursel(list), c.back_to) << c.name;
    EXPECT_EQ(notices, c.expected) << c.name;
    ReleaseCapture();
    release_at(list, middle_of(list, 1));
    EXPECT_EQ(cursel(list), c.back_to) << c.name;
    EXPECT_EQ(notices, c.expected) << c.name << ": the release came too late";
    DestroyWindow(list);
  }
}

TEST_F(ListBoxTest, SetCurSelIsSilentAndChecksItsIndex) {
  const HWND list = list_of({u"a", u"b", u"c"});
  struct Case {
    WPARAM index;
    LRESULT answer;
    LRESULT after;
  };
  // The rows share one list, so each "after" builds on the row before. LB_ERR alone does not tell
  // success from failure: -1 clears the selection and answers LB_ERR, while 3 and -5 answer the
  // same and leave item 2 selected.
  const Case cases[] = {{2, 2, 2}, {3, LB_ERR, 2}, {static_cast<WPARAM>(-5), LB_ERR, 2}, {0, 0, 0}, {static_cast<WPARAM>(-1), LB_ERR, LB_ERR}};
  for (const Case& c : cases) {
    EXPECT_EQ(SendMessageW(list, LB_SETCURSEL, c.index, 0), c.answer) << static_cast<intptr_t>(c.index);
    EXPECT_EQ(cursel(list), c.after) << static_cast<intptr_t>(c.index);
  }
  EXPECT_TRUE(notices.empty());
}

TEST_F(ListBoxTest, KeysAndTypedLettersSelect) {
  const HWND list = list_of({u"apple", u"banana", u"cherry", u"blueberry", u"date"});
  SetFocus(list);
  notices.clear();
  struct Step {
    int vk;                 // a key, or 0 for the letter
    const char16_t* typed;  // the letter typed
    LRESULT selected;
  };
  // Each step starts from the selection the last one left. Letters search on from there and wrap:
  // "b" from cherry (2) finds blueberry (3), "B" from blueberry comes round to banana (1), and "z"
  // matches nothing and leaves 1.
  const Step steps[] = {
      {0x28, nullptr, 0},  // down with nothing selected: the caret's item
      {0x28, nullptr, 1}, {0x23, nullptr, 4}, {0x26, nullptr, 3}, {0x24, nullptr, 0},
      {0, u"c", 2}, {0, u"b", 3}, {0, u"B", 1}, {0, u"z", 1}, {0x22, nullptr, 4},
  };
  // Counts the notices due so far. Going from no selection (-1) to item 0 counts as a change, the
  // "z" step does not, so the ten steps end with nine notices.
  size_t told = 0;
  for (const Step& s : steps) {
    const LRESULT before = cursel(list);
    if (s.vk) tap(s.vk);
    else {
      route_text(s.typed);
      pump();
    }
    EXPECT_EQ(cursel(list), s.selected) << s.vk;
    if (s.selected != before) ++told;
    EXPECT_EQ(notices.size(), told) << "one SELCHANGE per change, " << s.vk;
  }
}

// The list has two items, so 2 is the first index out of range. The -1 given to LB_SELECTSTRING is
// a valid start; that row fails because no item begins with "zz".
TEST_F(ListBoxTest, BadIndexesAnswerLbErr) {
  const HWND list = list_of({u"a", u"b"});
  char16_t buffer[8];
  RECT r;
  const struct {
    UINT msg;
    WPARAM index;
    LPARAM lparam;
  } cases[] = {
      {LB_GETTEXT, 2, reinterpret_cast<LPARAM>(buffer)}, {LB_GETTEXTLEN, 5, 0}, {LB_DELETESTRING, 2, 0},
      {LB_GETITEMDATA, static_cast<WPARAM>(-1), 0},      {LB_SETITEMDATA, 9, 1}, {LB_SETTOPINDEX, 3, 0},
      {LB_GETITEMRECT, 4, reinterpret_cast<LPARAM>(&r)}, {LB_SETCARETINDEX, 2, 0},
      {LB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(u"zz")},
  };
  for (const auto& c : cases) EXPECT_EQ(SendMessageW(list, c.msg, c.index, c.lparam), LB_ERR) << std::hex << c.msg;
  // The refused LB_DELETESTRING must not have removed anything.
  EXPECT_EQ(SendMessageW(list, LB_GETCOUNT, 0, 0), 2);
}

TEST_F(ListBoxTest, ItemsAndTheirData) {
  const HWND list = list_of({u"a", u"b"});
  // Both -1 and an index past the end append, answering 2 and then 3; only the insert at 1 moves
  // items along.
  EXPECT_EQ(SendMessageW(list, LB_INSERTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(u"end")), 2);
  EXPECT_EQ(SendMessageW(list, LB_INSERTSTRING, 50, reinterpret_cast<LPARAM>(u"past")), 3);
  EXPECT_EQ(SendMessageW(list, LB_INSERTSTRING, 1, reinterpret_cast<LPARAM>(u"x")), 1);
  std::u16string texts;
  char16_t buffer[16];
  for (int i = 0; i < 5; ++i) {
    const LRESULT n = SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(buffer));
    EXPECT_EQ(n, SendMessageW(list, LB_GETTEXTLEN, i, 0));
    texts += std::u16string(buffer) + u",";
  }
  EXPECT_EQ(texts, u"a,x,b,end,past,");
  // Index 2 holds "b" here. Deleting item 0 leaves x, b, end, past, so the data is then read at
  // index 1, and the searches below find "end" at 2 and "past" at 3.
  EXPECT_EQ(SendMessageW(list, LB_SETITEMDATA, 2, 42), 0);
  EXPECT_EQ(SendMessageW(list, LB_DELETESTRING, 0, 0), 4) << "the count left";
  EXPECT_EQ(SendMessageW(list, LB_GETITEMDATA, 1, 0), 42) << "the data moved with its item";
  EXPECT_EQ(SendMessageW(list, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(u"END")), 2);
  EXPECT_EQ(SendMessageW(list, LB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(u"pa")), 3);
  EXPECT_EQ(cursel(list), 3);
  SendMessageW(list, LB_RESETCONTENT, 0, 0);
  EXPECT_EQ(SendMessageW(list, LB_GETCOUNT, 0, 0), 0);
  EXPECT_EQ(cursel(list), LB_ERR);
  // Changes made by messages are silent. Even LB_SELECTSTRING, which moved the selection, has told
  // the parent nothing.
  EXPECT_TRUE(notices.empty());
}

TEST_F(ListBoxTest, AWideExtentShowsTheHorizontalBarAndScrolls) {
  const HWND list = list_of({u"a", u"b", u"c"}, plain_list | WS_HSCROLL | WS_VSCROLL);
  const RECT before = client_rect_of(list);
  // WS_HSCROLL in the creation style only permits the bar. The style bit goes while nothing needs
  // scrolling and returns once the extent is wider than the client area.
  EXPECT_FALSE(GetWindowLongW(list, GWL_STYLE) & WS_HSCROLL);
  SendMessageW(list, LB_SETHORIZONTALEXTENT, 500, 0);
  EXPECT_EQ(SendMessageW(list, LB_GETHORIZONTALEXTENT, 0, 0), 500);
  EXPECT_TRUE(GetWindowLongW(list, GWL_STYLE) & WS_HSCROLL);
  EXPECT_EQ(client_rect_of(list).bottom, before.bottom - GetSystemMetrics(SM_CYHSCROLL));
  // Read after the bar has appeared, since this width is both the page and the limit: one page
  // right moves by the width, and the far right is 500 - width, where the last column of the
  // extent meets the client's edge.
  const int width = client_rect_of(list).right;
  SendMessageW(list, WM_HSCROLL, SB_PAGERIGHT, 0);
  EXPECT_EQ(listbox_horizontal_offset(list), width);
  SendMessageW(list, WM_HSCROLL, SB_RIGHT, 0);
  EXPECT_EQ(listbox_horizontal_offset(list), 500 - width);
  // Back to offset 0 first; from the far right the arrow click below would have nowhere to go.
  SendMessageW(list, WM_HSCROLL, SB_LEFT, 0);
  // A click on the bar's right arrow scrolls a little to the right.
  RECT w;
  GetWindowRect(list, &w);
  route_button(1, true, {w.right - 3, w.bottom - 3});
  route_button(1, false, {w.right - 3, w.bottom - 3});
  pump();
  EXPECT_GT(listbox_horizontal_offset(list), 0);
  EXPECT_EQ(GetScrollPos(list, SB_HORZ), listbox_horizontal_offset(list));
  // An extent of 50 fits the list, so the bar goes away and the offset must return to 0, or the
  // texts would stay shifted with no bar to bring them back.
  SendMessageW(list, LB_SETHORIZONTALEXTENT, 50, 0);
  EXPECT_FALSE(GetWindowLongW(list, GWL_STYLE) & WS_HSCROLL);
  EXPECT_EQ(listbox_horizontal_offset(list), 0);
  const HWND without = list_of({u"a"}, plain_list, {120, 10, 220, 110});
  SendMessageW(without, LB_SETHORIZONTALEXTENT, 500, 0);
  EXPECT_FALSE(GetWindowLongW(without, GWL_STYLE) & WS_HSCROLL) << "no bar the style did not ask for";
}

TEST_F(ListBoxTest, TheVerticalBarComesWithTooManyItemsAndTheWheelScrolls) {
  const HWND list = list_of({u"1", u"2", u"3"}, plain_list | WS_VSCROLL);
  EXPECT_FALSE(GetWindowLongW(list, GWL_STYLE) & WS_VSCROLL);
  // Adds 27 items to the three, which makes the 30 used in the bottom position below.
  for (int i = 4; i <= 30; ++i) SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"more"));
  EXPECT_TRUE(GetWindowLongW(list, GWL_STYLE) & WS_VSCROLL);
  // One notch towards the user scrolls three items, so the top goes from 0 to 3.
  route_wheel(-1, screen_of(list, {20, 20}));
  pump();
  EXPECT_EQ(SendMessageW(list, LB_GETTOPINDEX, 0, 0), 3);
  SendMessageW(list, WM_VSCROLL, SB_BOTTOM, 0);
  // The division drops a partly visible last row, so scrolling to the bottom shows item 29 in
  // full.
  const int visible = client_rect_of(list).bottom / height_of_items(list);
  EXPECT_EQ(SendMessageW(list, LB_GETTOPINDEX, 0, 0), 30 - visible);
  SendMessageW(list, LB_SETCURSEL, 0, 0);
  EXPECT_EQ(SendMessageW(list, LB_GETTOPINDEX, 0, 0), 0) << "a selection comes into view";
}

// The first list has neither a border nor LBS_NOINTEGRALHEIGHT, so its client height is cut to a
// multiple of the item height. The second keeps its full 100 pixels, less one border line at the
// top and one at the bottom, which gives 98.
TEST_F(ListBoxTest, IntegralHeightCutsToWholeItems) {
  const HWND list = list_of({u"a"}, LBS_NOTIFY, {10, 10, 110, 110});
  const int h = height_of_items(list);
  EXPECT_EQ(client_rect_of(list).bottom % h, 0);
  const HWND free = list_of({u"a"}, plain_list, {120, 10, 220, 110});
  EXPECT_EQ(client_rect_of(free).bottom, 98);
}

// LBItemFromPt takes screen points and answers -1 away from the items. LB_ITEMFROMPOINT takes
// client points and below the last item still names the nearest one, with 1 in the high word to
// say that the point missed: hence MAKELPARAM(2, 1) for three items.
TEST_F(ListBoxTest, ItemFromPoint) {
  const HWND list = list_of({u"a", u"b", u"c"});
  const HWND button = control(u"BUTTON", u"ok", 0, {150, 10, 230, 40}, 9);
  const int h = height_of_items(list);
  EXPECT_EQ(LBItemFromPt(list, screen_of(list, middle_of(list, 1)), FALSE), 1);
  EXPECT_EQ(LBItemFromPt(list, screen_of(list, {20, 3 * h + 2}), FALSE), -1) << "below the items";
  EXPECT_EQ(LBItemFromPt(list, screen_of(list, {20, -5}), FALSE), -1) << "outside the list";
  EXPECT_EQ(LBItemFromPt(button, screen_of(button, {5, 5}), FALSE), -1) << "no list box";
  EXPECT_EQ(SendMessageW(list, LB_ITEMFROMPOINT, 0, MAKELPARAM(20, static_cast<WORD>(h + 1))), 1);
  EXPECT_EQ(SendMessageW(list, LB_ITEMFROMPOINT, 0, MAKELPARAM(20, static_cast<WORD>(3 * h + 2))), MAKELPARAM(2, 1));
}

class ListBoxGolden : public ListBoxTest {
 protected:
  enum class Theme { light, dark, dark_after_first_paint };
  // The picture is taken of box, which leaves ten pixels round the list, so its border and both
  // bars are in view. The extent of 200 is wider than the list's 120 pixels, which brings the
  // horizontal bar. The steps before pump are done before the first paint; theming after it
  // exercises the repaint.
  void shoot(const std::string& name, bool focused, Theme theme) {
    const HWND box = make("box", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, parent, {0, 0, 140, 100});
    const HWND list = list_of({u"alpha", u"bravo", u"charlie", u"delta", u"echo", u"foxtrot"}, plain_list | WS_VSCROLL | WS_HSCROLL,
                              {10, 10, 130, 90}, box);
    if (theme == Theme::dark) SetWindowTheme(list, u"DarkMode_Explorer", nullptr);
    SendMessageW(list, LB_SETHORIZONTALEXTENT, 200, 0);
    SendMessageW(list, LB_SETCURSEL, 1, 0);
    if (focused) SetFocus(list);
    pump();  // the loop runs before anything is seen
    if (theme == Theme::dark_after_first_paint) {
      // Painted light, then themed: it must be drawn again, bars included, with nothing else asked.
      SetWindowTheme(list, u"DarkMode_Explorer", nullptr);
      pump();
    }
    golden(name, box);
  }
};

TEST_F(ListBoxGolden, ListFocused) { shoot("listbox-focused", true, Theme::light); }
TEST_F(ListBoxGolden, ListUnfocused) { shoot("listbox-unfocused", false, Theme::light); }
TEST_F(ListBoxGolden, ListDark) { shoot("listbox-dark", true, Theme::dark); }
// Compares with the same golden as ListDark, so any part left in its light colours makes the two
// differ.
TEST_F(ListBoxGolden, ListThemedDarkAfterItsFirstPaintLooksAsIfThemedBefore) {
  shoot("listbox-dark", true, Theme::dark_after_first_paint);
}

}  // namespace
}  // namespace kiv::win::test
