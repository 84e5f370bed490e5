// The "SysTabControl32" control: items, the selection path that asks the parent, scrolling of the row, the
// display area against the frame drawn, and how it looks.
#include "platform/win/controls/tabctrl.h"

#include "platform/win/dwm.h"
#include "platform/win/metrics.h"
#include "control_support.h"

namespace kiv::win::test {
namespace {

// Lets the parent note each WM_NOTIFY together with the selection at that very moment, so the
// notices show on which side of the change each one was sent. The helpers wrap the TCM_ messages
// that the tests use most.
class TabTest : public ControlTest {
 protected:
  void SetUp() override {
    ControlTest::SetUp();
    // react replaces an entry with the same name and message, so this one stands whatever the base
    // SetUp has set for the parent's WM_NOTIFY.
    recorder().react("parent", WM_NOTIFY, [this](HWND, WPARAM, LPARAM lp) {
      const auto* header = reinterpret_cast<const NMHDR*>(lp);
      const std::string name = header->code == TCN_SELCHANGING ? "SELCHANGING" : header->code == TCN_SELCHANGE ? "SELCHANGE" : "other";
      // Asks the control while it is still sending the notice, which is what tells "before the
      // change" from "after".
      notices.push_back(name + " " + std::to_string(SendMessageW(header->hwndFrom, TCM_GETCURSEL, 0, 0)));
      // TRUE refuses the change, and only TCN_SELCHANGING gets it. FALSE is still an answer, so
      // DefWindowProcW is not called.
      return std::optional<LRESULT>(header->code == TCN_SELCHANGING && refuse ? TRUE : FALSE);
    });
  }
  // Tests turn this on halfway, after a change that was allowed, to compare both outcomes.
  bool refuse = false;

  HWND tabs_of(std::initializer_list<const char16_t*> titles, RECT r = {10, 10, 310, 210}, HWND in = HWND()) {
    const HWND h = control(u"SysTabControl32", u"", WS_CLIPSIBLINGS, r, 5, in);
    // An index past the end appends, so 1000 keeps the tabs in the order of the titles.
    for (const char16_t* t : titles) insert(h, 1000, t);
    return h;
  }
  // Returns the index the tab ended up at, which differs from `at` when that lies past the end.
  LRESULT insert(HWND h, int at, const char16_t* title) {
    TCITEMW item;
    item.mask = TCIF_TEXT;
    item.pszText = const_cast<char16_t*>(title);
    return SendMessageW(h, TCM_INSERTITEMW, at, reinterpret_cast<LPARAM>(&item));
  }
  std::u16string title(HWND h, int index) {
    // Holds 31 characters and the terminator; zeroed, so that it reads as an empty string if the
    // control writes nothing.
    char16_t buffer[32] = {};
    TCITEMW item;
    item.mask = TCIF_TEXT;
    item.pszText = buffer;
    item.cchTextMax = 32;
    SendMessageW(h, TCM_GETITEMW, index, reinterpret_cast<LPARAM>(&item));
    return buffer;
  }
  // Takes the place from the control itself, so that clicks do not depend on how wide the font
  // makes a tab.
  POINT middle_of_tab(HWND h, int index) {
    RECT r;
    EXPECT_TRUE(SendMessageW(h, TCM_GETITEMRECT, index, reinterpret_cast<LPARAM>(&r)));
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }
  LRESULT cursel(HWND h) { return SendMessageW(h, TCM_GETCURSEL, 0, 0); }
};

TEST_F(TabTest, AClickAsksTheParentThenSelects) {
  const HWND tabs = tabs_of({u"one", u"two", u"three"});
  EXPECT_EQ(cursel(tabs), 0) << "the first tab inserted is selected";
  click_at(tabs, middle_of_tab(tabs, 2));
  // The first notice still sees tab 0 and the second already sees tab 2: the selection moves
  // between the two.
  EXPECT_EQ(notices, (std::vector<std::string>{"SELCHANGING 0", "SELCHANGE 2"}));
  EXPECT_EQ(cursel(tabs), 2);
  notices.clear();
  refuse = true;
  click_at(tabs, middle_of_tab(tabs, 0));
  // The refusal ends the path there: no SELCHANGE follows and the selection stays at 2.
  EXPECT_EQ(notices, (std::vector<std::string>{"SELCHANGING 2"}));
  EXPECT_EQ(cursel(tabs), 2) << "TRUE to SELCHANGING keeps the tab";
}

TEST_F(TabTest, SetCurFocusNotifiesAndSetCurSelDoesNot) {
  const HWND tabs = tabs_of({u"a", u"b", u"c"});
  EXPECT_EQ(SendMessageW(tabs, TCM_SETCURSEL, 2, 0), 0) << "the previous selection";
  // With three tabs the last index is 2, so 3 fails with -1 and leaves the selection where it was.
  EXPECT_EQ(SendMessageW(tabs, TCM_SETCURSEL, 3, 0), -1);
  EXPECT_EQ(cursel(tabs), 2);
  EXPECT_TRUE(notices.empty());
  // Takes the same path as a click: it asks the parent first, so `refuse` can stop it further
  // down.
  SendMessageW(tabs, TCM_SETCURFOCUS, 1, 0);
  EXPECT_EQ(notices, (std::vector<std::string>{"SELCHANGING 2", "SELCHANGE 1"}));
  EXPECT_EQ(SendMessageW(tabs, TCM_GETCURFOCUS, 0, 0), 1);
  notices.clear();
  refuse = true;
  SendMessageW(tabs, TCM_SETCURFOCUS, 0, 0);
  EXPECT_EQ(cursel(tabs), 1);
  EXPECT_EQ(notices, (std::vector<std::string>{"SELCHANGING 1"}));
}

TEST_F(TabTest, KeysMoveTheSelection) {
  const HWND tabs = tabs_of({u"a", u"b", u"c"});
  // Keys go to the window with the focus, so without this the control would see none of them.
  SetFocus(tabs);
  struct Step {
    std::vector<int> keys;  // pressed in order, released in reverse
    LRESULT selected;
  };
  // The arrows (0x27 right, 0x25 left) stop at the ends, while Ctrl+Tab wraps round. From tab 0
  // the selection runs 1, 2, 2, 1, then 2, 0 and, with Shift, back to 2.
  const Step steps[] = {
      {{0x27}, 1}, {{0x27}, 2}, {{0x27}, 2}, {{0x25}, 1},
      {{VK_CONTROL, VK_TAB}, 2}, {{VK_CONTROL, VK_TAB}, 0}, {{VK_CONTROL, VK_SHIFT, VK_TAB}, 2},
  };
  for (const Step& s : steps) {
    for (int vk : s.keys) key(vk, true);
    // Released in reverse so that Ctrl and Shift are still down when Tab comes up.
    for (auto it = s.keys.rbegin(); it != s.keys.rend(); ++it) key(*it, false);
    EXPECT_EQ(cursel(tabs), s.selected) << s.keys.back();
  }
}

TEST_F(TabTest, ItemsInsertDeleteAndHitTest) {
  const HWND tabs = tabs_of({u"a", u"b"});
  // The row goes from a, b to a, x, b and then, with the next insert, to a, x, b, end.
  EXPECT_EQ(insert(tabs, 1, u"x"), 1);
  EXPECT_EQ(insert(tabs, 99, u"end"), 3) << "past the end appends";
  EXPECT_EQ(SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0), 4);
  EXPECT_EQ(title(tabs, 0) + title(tabs, 1) + title(tabs, 2) + title(tabs, 3), u"axbend");
  SendMessageW(tabs, TCM_SETCURSEL, 2, 0);
  // Selected is b at index 2; with a gone it moves to index 1, and the selection has to move along
  // with it.
  EXPECT_TRUE(SendMessageW(tabs, TCM_DELETEITEM, 0, 0));
  EXPECT_EQ(cursel(tabs), 1) << "the selection stays on b";
  // Three tabs are left, so index 3 is just past the last one.
  EXPECT_FALSE(SendMessageW(tabs, TCM_DELETEITEM, 3, 0));
  TCHITTESTINFO info;
  info.pt = middle_of_tab(tabs, 2);
  EXPECT_EQ(SendMessageW(tabs, TCM_HITTEST, 0, reinterpret_cast<LPARAM>(&info)), 2);
  EXPECT_EQ(info.flags, static_cast<UINT>(TCHT_ONITEMLABEL));
  // Well below the row of tabs, inside the page of the 300 by 200 control.
  info.pt = {150, 150};
  EXPECT_EQ(SendMessageW(tabs, TCM_HITTEST, 0, reinterpret_cast<LPARAM>(&info)), -1);
  EXPECT_EQ(info.flags, static_cast<UINT>(TCHT_NOWHERE));
  EXPECT_TRUE(SendMessageW(tabs, TCM_DELETEALLITEMS, 0, 0));
  EXPECT_EQ(SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0), 0);
  EXPECT_EQ(cursel(tabs), -1);
  // Covers the whole test: inserting, selecting by message and deleting send the parent no
  // selection notice.
  EXPECT_TRUE(notices.empty());
}

TEST_F(TabTest, TheCorrectedDisplayAreaIsTheInsideOfTheFrame) {
  // The page a tab panel places: TCM_ADJUSTRECT of the client area, moved by (-3, -1) and grown by (4, 3).
  const HWND box = make("box", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, parent, {0, 0, 320, 220});
  const HWND tabs = tabs_of({u"a", u"b"}, {10, 10, 310, 210}, box);
  RECT display = client_rect_of(tabs);
  SendMessageW(tabs, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&display));
  // Moving and growing together shift the left edge by -3, the top by -1, the right by -3 + 4 = 1
  // and the bottom by -1 + 3 = 2.
  const RECT page{display.left - 3, display.top - 1, display.right - 3 + 4, display.bottom - 1 + 3};
  // Read the frame from the pixels: the body colour fills the page exactly, with the frame's lines around it.
  Scene s(300, 200, RGB(255, 0, 255));
  // An ASSERT, since the pixel checks below mean nothing if the tabs were not drawn. The scene
  // starts out magenta, which cannot pass for the body colour.
  ASSERT_TRUE(PrintWindow(tabs, s.dc, PW_CLIENTONLY));
  const COLORREF body = GetSysColor(COLOR_WINDOW);
  auto is_body = [&](int x, int y) {
    const uint8_t* p = s.pixel(x, y);
    return RGB(p[2], p[1], p[0]) == body;
  };
  // Probing each side at its middle keeps clear of the corners. Right and bottom are exclusive:
  // right - 1 is the last column inside the page, right the first one outside.
  const int mid_x = (page.left + page.right) / 2, mid_y = (page.top + page.bottom) / 2;
  EXPECT_TRUE(is_body(page.left, mid_y) && is_body(page.right - 1, mid_y));
  EXPECT_TRUE(is_body(mid_x, page.top) && is_body(mid_x, page.bottom - 1));
  EXPECT_FALSE(is_body(page.left - 1, mid_y)) << "the left line";
  EXPECT_FALSE(is_body(page.right, mid_y)) << "the right line";
  EXPECT_FALSE(is_body(mid_x, page.top - 1)) << "the top line";
  EXPECT_FALSE(is_body(mid_x, page.bottom)) << "the bottom line";
  // And back: the larger rectangle of the display area is the window's.
  RECT back = display;
  // TRUE asks the opposite question, from display area to window, and so must undo the first call
  // exactly.
  SendMessageW(tabs, TCM_ADJUSTRECT, TRUE, reinterpret_cast<LPARAM>(&back));
  EXPECT_EQ(back, client_rect_of(tabs));
}

TEST_F(TabTest, AnOverflowingRowScrollsWithItsArrows) {
  const HWND tabs = tabs_of({u"first tab", u"second tab", u"third tab", u"fourth tab", u"fifth tab"}, {10, 10, 210, 110});
  const RECT c = client_rect_of(tabs);
  EXPECT_EQ(tabctrl_first_shown(tabs), 0);
  // Measured from the right edge, where the arrows sit, so the points hold whatever the width of
  // the tabs.
  click_at(tabs, {c.right - 4, 8});  // the right arrow
  EXPECT_EQ(tabctrl_first_shown(tabs), 1);
  click_at(tabs, {c.right - 30, 8});  // the left arrow
  EXPECT_EQ(tabctrl_first_shown(tabs), 0);
  EXPECT_TRUE(notices.empty()) << "the arrows select nothing";
  // The row is back at its start, so the last tab is out of view until this selects it.
  SendMessageW(tabs, TCM_SETCURSEL, 4, 0);
  RECT last;
  SendMessageW(tabs, TCM_GETITEMRECT, 4, reinterpret_cast<LPARAM>(&last));
  // The 34 pixels at the right belong to the arrows; a tab reaching into them would be partly
  // covered.
  EXPECT_LE(last.right, c.right - 34) << "a selected tab comes into view";
}

// Adds nothing to the fixture; the separate suite name lets the picture tests be run or left out
// by a filter.
class TabGolden : public TabTest {};

TEST_F(TabGolden, Tabs) {
  const HWND box = make("box", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, parent, {0, 0, 240, 120});
  const HWND tabs = tabs_of({u"General", u"Layout", u"Colours"}, {10, 10, 230, 110}, box);
  // The middle tab is selected, so the picture shows a selected tab with an unselected neighbour
  // on either side.
  SendMessageW(tabs, TCM_SETCURSEL, 1, 0);
  pump();
  golden("tabs", box);
}

TEST_F(TabGolden, TabsOverflowingDark) {
  const HWND box = make("box", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, parent, {0, 0, 240, 120});
  // Five titles are too many for a row of 220 pixels, which brings the arrows into the picture.
  const HWND tabs = tabs_of({u"General", u"Layout", u"Colours", u"Fonts", u"More"}, {10, 10, 230, 110}, box);
  SetWindowTheme(tabs, u"DarkMode_Explorer", nullptr);
  // The focus is set before the picture, so the golden also holds the look of a focused control.
  SetFocus(tabs);
  pump();
  golden("tabs-dark", box);
}

}  // namespace
}  // namespace kiv::win::test
