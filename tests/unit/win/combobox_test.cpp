// The "ComboBox" control and its dropped "ComboLBox" list: opening and closing in every way, the
// notifications in their order, selection by keys and letters, and how it looks.
#include "platform/win/controls/combobox.h"

#include <algorithm>

#include "platform/win/controls/listbox.h"
#include "platform/win/controls/tabctrl.h"
#include "platform/win/dwm.h"
#include "platform/win/metrics.h"
#include "control_support.h"

namespace kiv::win::test {
namespace {

// The notification code is the index, so the names must stay in the order of the CBN_ values, from
// CBN_SELCHANGE at 1 to CBN_SELENDCANCEL at 10. Code 0 and those above 10 give "?".
const char* code_name(WORD code) {
  static const char* const names[] = {"?", "SELCHANGE", "DBLCLK", "SETFOCUS", "KILLFOCUS", "EDITCHANGE",
                                      "EDITUPDATE", "DROPDOWN", "CLOSEUP", "SELENDOK", "SELENDCANCEL"};
  return code <= 10 ? names[code] : "?";
}

// Turns the WM_COMMAND messages that reach the parent into a list of names, so tests can compare
// whole sequences. Notices pile up from the start of a test, and a test clears them before the
// step it wants to look at.
class ComboTest : public ControlTest {
 protected:
  void SetUp() override {
    ControlTest::SetUp();
    // The code is taken from the high word of wParam without checking which control sent it, so a
    // notification from another child would show up in the sequence as well.
    recorder().react("parent", WM_COMMAND, [this](HWND, WPARAM wp, LPARAM) {
      notices.push_back(code_name(HIWORD(wp)));
      return std::optional<LRESULT>(0);
    });
  }
  // The height of the rectangle is that of the combo with its list dropped; closed, the control
  // shrinks to its field.
  HWND combo_of(std::initializer_list<const char16_t*> items, DWORD style = CBS_DROPDOWNLIST | CBS_HASSTRINGS,
                RECT r = {10, 10, 160, 160}, HWND in = HWND()) {
    const HWND h = control(u"ComboBox", u"", style | WS_TABSTOP, r, 4, in);
    for (const char16_t* item : items) SendMessageW(h, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
    return h;
  }
  COMBOBOXINFO info_of(HWND combo) {
    COMBOBOXINFO info;
    EXPECT_TRUE(GetComboBoxInfo(combo, &info));
    return info;
  }
  bool dropped(HWND combo) { return SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0) != 0; }
  LRESULT cursel(HWND combo) { return SendMessageW(combo, CB_GETCURSEL, 0, 0); }
  std::u16string text_of(HWND h) {
    // Holds 63 characters and the NUL; longer text would be cut.
    char16_t buffer[64] = {};
    GetWindowTextW(h, buffer, 64);
    return buffer;
  }
  // The middle of item `index` of the dropped list, in the list's client coordinates.
  POINT item_in_list(HWND list, int index) {
    const auto h = static_cast<int>(SendMessageW(list, LB_GETITEMHEIGHT, 0, 0));
    // Counts from the first item, so it is right only while the list is not scrolled. With items
    // 16 pixels high, index 2 gives y = 40.
    return {10, index * h + h / 2};
  }
};

TEST_F(ComboTest, TheListIsAPopupOwnedByTheCombo) {
  const HWND combo = combo_of({u"a", u"b", u"c"});
  const HWND list = info_of(combo).hwndList;
  char16_t name[32];
  GetClassNameW(list, name, 32);
  EXPECT_EQ(std::u16string(name), u"ComboLBox");
  // The list is an owned popup and not a child, so the combo's bounds do not clip it, and it is
  // still destroyed together with its owner.
  EXPECT_EQ(GetWindow(list, GW_OWNER), combo);
  EXPECT_TRUE(GetWindowLongW(list, GWL_STYLE) & WS_POPUP);
  EXPECT_TRUE(GetWindowLongW(list, GWL_STYLE) & LBS_NOTIFY) << "it tells the combo when it is dismissed";
  EXPECT_FALSE(IsWindowVisible(list));
  RECT w;
  GetWindowRect(combo, &w);
  EXPECT_EQ(w.bottom - w.top, static_cast<LONG>(SendMessageW(combo, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0)))
      << "the combo keeps its field's height; 150 was the dropped height";
  RECT dropped_at;
  SendMessageW(combo, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&dropped_at));
  // The dropped rectangle is in screen coordinates like the window's, and its top meets the
  // combo's bottom edge: the list opens directly below.
  EXPECT_EQ(dropped_at.top, w.bottom);
  DestroyWindow(combo);
  EXPECT_FALSE(IsWindow(list)) << "the list goes with its combo";
}

TEST_F(ComboTest, APickNotifiesInOrderAndShows) {
  const HWND combo = combo_of({u"alpha", u"bravo", u"charlie"});
  // Without an edit part, a press on the field itself drops the list; the button need not be hit.
  click_at(combo, {20, 5});
  EXPECT_TRUE(dropped(combo));
  const HWND list = info_of(combo).hwndList;
  EXPECT_TRUE(IsWindowVisible(list));
  // The capture brings presses made outside the list to it, which is how it can notice them and
  // close.
  EXPECT_EQ(GetCapture(), list);
  EXPECT_EQ(notices, (std::vector<std::string>{"SETFOCUS", "DROPDOWN"}));
  notices.clear();
  move_to(list, item_in_list(list, 2));
  click_at(list, item_in_list(list, 2));
  // SELCHANGE comes last, after the list has closed. The notices were cleared once the list was
  // open, so these three belong to the pick alone.
  EXPECT_EQ(notices, (std::vector<std::string>{"SELENDOK", "CLOSEUP", "SELCHANGE"}));
  EXPECT_FALSE(dropped(combo));
  EXPECT_FALSE(IsWindowVisible(list));
  EXPECT_EQ(cursel(combo), 2);
  EXPECT_EQ(text_of(combo), u"charlie");
  // The focus stays with the combo throughout; the list takes the mouse but not the keyboard.
  EXPECT_EQ(GetFocus(), combo);
}

// Four ways to dismiss the list must end the same: SELENDCANCEL then CLOSEUP, no SELCHANGE, and
// the old selection back in both the combo and its list.
TEST_F(ComboTest, EscapeAndOutsideClicksCloseWithoutChange) {
  const HWND combo = combo_of({u"alpha", u"bravo", u"charlie"});
  const HWND other = control(u"ListBox", u"", LBS_NOTIFY, {200, 10, 300, 100}, 8);
  SendMessageW(combo, CB_SETCURSEL, 0, 0);
  SetFocus(combo);
  struct Way {
    const char* name;
    std::function<void()> close;
  };
  const Way ways[] = {
      {"escape", [&] { tap(VK_ESCAPE); }},
      {"a press outside", [&] { click_at(other, {10, 10}); }},
      {"its capture taken", [&] {
         // Merely losing the capture cancels the list, even though the other window gives it up
         // again at once.
         SetCapture(other);
         ReleaseCapture();
       }},
      {"LBN_SELCANCEL from the list", [&] {
         const HWND list = info_of(combo).hwndList;
         // Plays the list's own notification to the combo; lParam carries the list's handle, as in
         // any control's WM_COMMAND.
         SendMessageW(combo, WM_COMMAND, MAKEWPARAM(0, LBN_SELCANCEL), to_lparam(list));
       }},
  };
  for (const Way& way : ways) {
    SetFocus(combo);
    tap(0x73);  // F4
    ASSERT_TRUE(dropped(combo)) << way.name;
    const HWND list = info_of(combo).hwndList;
    tap(0x28);  // down: the list's choice moves, the combo's selection waits
    EXPECT_EQ(cursel(combo), 0) << way.name;
    notices.clear();
    way.close();
    EXPECT_FALSE(dropped(combo)) << way.name;
    EXPECT_EQ(notices, (std::vector<std::string>{"SELENDCANCEL", "CLOSEUP"})) << way.name;
    EXPECT_EQ(cursel(combo), 0) << way.name;
    // The Down key had moved the list off item 0, so closing must also set the list back;
    // otherwise the next opening would start from the abandoned choice.
    EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 0) << way.name;
  }
  EXPECT_EQ(GetFocus(), combo) << "the outside press only closed the list";
  // The closing press landed on the other list box, yet selected nothing there, because it went to
  // the dropped list instead.
  EXPECT_EQ(SendMessageW(other, LB_GETCURSEL, 0, 0), LB_ERR);
}

TEST_F(ComboTest, OpeningAndClosingByKeys) {
  const HWND combo = combo_of({u"alpha", u"bravo", u"charlie"});
  SetFocus(combo);
  notices.clear();
  // Alt has to be held during the Down key: on a closed list a plain Down changes the selection
  // instead of opening it.
  key(VK_MENU, true);
  tap(0x28);  // Alt+Down
  key(VK_MENU, false);
  EXPECT_TRUE(dropped(combo));
  // With nothing selected, the first Down goes to item 0, and Return then makes that the combo's
  // selection.
  tap(0x28);
  tap(VK_RETURN);
  EXPECT_FALSE(dropped(combo));
  EXPECT_EQ(cursel(combo), 0);
  EXPECT_EQ(notices, (std::vector<std::string>{"DROPDOWN", "SELENDOK", "CLOSEUP", "SELCHANGE"}));
  notices.clear();
  SetFocus(parent);
  EXPECT_EQ(notices, (std::vector<std::string>{"KILLFOCUS"}));
  SetFocus(combo);
  tap(0x73);
  notices.clear();
  SetFocus(parent);
  EXPECT_FALSE(dropped(combo));
  // The list is cancelled before the combo reports the lost focus, so the parent does not hear
  // KILLFOCUS while a list is still open.
  EXPECT_EQ(notices, (std::vector<std::string>{"SELENDCANCEL", "CLOSEUP", "KILLFOCUS"})) << "focus loss closes the list";
}

// The steps run on from one another: Down to 0, Down to 1, End to 3, Up to 2. A letter searches
// onward from the item after the current one, so "b" finds blueberry at 3, then wraps round to
// banana at 1. "z" matches nothing and leaves 1, and Home returns to 0.
TEST_F(ComboTest, AClosedDropListSelectsByArrowsAndLetters) {
  const HWND combo = combo_of({u"apple", u"banana", u"cherry", u"blueberry"});
  SetFocus(combo);
  notices.clear();
  struct Step {
    int vk;
    const char16_t* typed;
    LRESULT selected;
  };
  const Step steps[] = {{0x28, nullptr, 0}, {0x28, nullptr, 1}, {0x23, nullptr, 3}, {0x26, nullptr, 2},
                        {0, u"b", 3},       {0, u"b", 1},       {0, u"z", 1},       {0x24, nullptr, 0}};
  size_t told = 0;
  for (const Step& s : steps) {
    const LRESULT before = cursel(combo);
    // A zero key code marks a step that types text instead of pressing a key.
    if (s.vk) tap(s.vk);
    else {
      route_text(s.typed);
      pump();
    }
    EXPECT_EQ(cursel(combo), s.selected);
    // A step that leaves the selection where it was, as "z" does, must not notify, so only real
    // changes are counted. The eight steps make seven notices.
    if (before != s.selected) ++told;
    EXPECT_EQ(notices.size(), told) << "one SELCHANGE per change";
  }
  EXPECT_FALSE(dropped(combo));
}

TEST_F(ComboTest, SetCurSelIsSilentAndMessagesCheckTheirIndexes) {
  const HWND combo = combo_of({u"a", u"b"});
  EXPECT_EQ(cursel(combo), CB_ERR);
  EXPECT_EQ(SendMessageW(combo, CB_SETCURSEL, 1, 0), 1);
  EXPECT_EQ(text_of(combo), u"b");
  EXPECT_EQ(SendMessageW(combo, CB_INSERTSTRING, 0, reinterpret_cast<LPARAM>(u"x")), 0);
  // The new first item pushes b from index 1 to 2; the selection follows the item, not the number.
  EXPECT_EQ(cursel(combo), 2) << "the selection stays on b";
  // An index past the end appends, and the result is the index really used: three items were
  // there, so 3.
  EXPECT_EQ(SendMessageW(combo, CB_INSERTSTRING, 99, reinterpret_cast<LPARAM>(u"end")), 3);
  EXPECT_EQ(SendMessageW(combo, CB_GETLBTEXTLEN, 7, 0), CB_ERR);
  EXPECT_EQ(SendMessageW(combo, CB_DELETESTRING, 7, 0), CB_ERR);
  // An index out of range returns CB_ERR and also clears the selection, unlike the failed delete
  // above.
  EXPECT_EQ(SendMessageW(combo, CB_SETCURSEL, 9, 0), CB_ERR);
  EXPECT_EQ(cursel(combo), CB_ERR);
  EXPECT_EQ(SendMessageW(combo, CB_SHOWDROPDOWN, TRUE, 0), TRUE);
  EXPECT_TRUE(dropped(combo));
  EXPECT_TRUE(info_of(combo).stateButton & STATE_SYSTEM_PRESSED);
  SendMessageW(combo, CB_SHOWDROPDOWN, FALSE, 0);
  EXPECT_FALSE(dropped(combo));
  // The first entry is DROPDOWN, so none of the selecting and inserting before it told the parent
  // anything. Closing by message counts as a cancel.
  EXPECT_EQ(notices, (std::vector<std::string>{"DROPDOWN", "SELENDCANCEL", "CLOSEUP"}));
}

TEST_F(ComboTest, ADropDownsEditPartHoldsItsTextAndReportsItsChanges) {
  const HWND combo = combo_of({u"alpha", u"bravo"}, CBS_DROPDOWN | CBS_HASSTRINGS | CBS_AUTOHSCROLL);
  const HWND edit = info_of(combo).hwndItem;
  ASSERT_NE(edit, combo);
  // The fixed id lets the combo recognise the notifications of its edit part, as the messages sent
  // below rely on.
  EXPECT_EQ(GetWindowLongPtrW(edit, GWLP_ID), combo_edit_id);
  EXPECT_EQ(GetParent(edit), combo);
  SendMessageW(combo, CB_SETCURSEL, 1, 0);
  EXPECT_EQ(text_of(edit), u"bravo");
  EXPECT_EQ(text_of(combo), u"bravo") << "the combo's text is its edit part's";
  SetWindowTextW(combo, u"typed");
  EXPECT_EQ(text_of(edit), u"typed");
  // What the edit part tells its parent (EN_UPDATE 0x400, EN_CHANGE 0x300) reaches the combo's parent as
  // CBN_EDITUPDATE and CBN_EDITCHANGE; a changed text leaves no item selected.
  SendMessageW(combo, WM_COMMAND, MAKEWPARAM(combo_edit_id, 0x0400), to_lparam(edit));
  SendMessageW(combo, WM_COMMAND, MAKEWPARAM(combo_edit_id, 0x0300), to_lparam(edit));
  // The list was not cleared before this, so it also shows that CB_SETCURSEL and SetWindowTextW
  // changed the edit part without a notice.
  EXPECT_EQ(notices, (std::vector<std::string>{"EDITUPDATE", "EDITCHANGE"}));
  EXPECT_EQ(cursel(combo), CB_ERR);
  notices.clear();
  click_at(combo, {10, 5});
  EXPECT_FALSE(dropped(combo)) << "only the button drops a drop-down's list";
  RECT c = client_rect_of(combo);
  // Four pixels in from the right edge is on the button, whereas x = 10 above is over the edit
  // part.
  click_at(combo, {c.right - 4, 5});
  EXPECT_TRUE(dropped(combo));
  const HWND list = info_of(combo).hwndList;
  click_at(list, item_in_list(list, 0));
  EXPECT_EQ(cursel(combo), 0);
  EXPECT_EQ(text_of(edit), u"alpha") << "a pick shows in the edit part";
  EXPECT_TRUE(notices.end() == std::find(notices.begin(), notices.end(), "EDITCHANGE"))
      << "the combo writing its edit part is not the user's edit";
  // Typing in the edit part is the user's: the parent hears CBN_EDITUPDATE and CBN_EDITCHANGE, the pick is gone.
  SetFocus(edit);
  notices.clear();
  KeyEvent typed;
  typed.vk = 'X';
  typed.down = true;
  // The event carries both the key code and the text it produces; the text is what the edit part
  // inserts.
  typed.text = u"x";
  route_key(typed);
  pump();
  EXPECT_EQ(notices, (std::vector<std::string>{"EDITUPDATE", "EDITCHANGE"}));
  // The whole of "alpha" was selected after the pick, so the letter replaces it; otherwise it
  // would have been added to the old text.
  EXPECT_EQ(text_of(combo), u"x") << "a pick leaves the edit part's text selected";
  EXPECT_EQ(cursel(combo), CB_ERR);
}

// Adds nothing to ComboTest but a separate suite name for the tests that compare pictures.
class ComboGolden : public ComboTest {};

TEST_F(ComboGolden, ClosedAndDropped) {
  // The combo sits inside a small box and the box is what gets compared, so the surroundings of
  // the control are in the picture too.
  const HWND box = make("box", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, parent, {0, 0, 170, 40});
  const HWND combo = combo_of({u"alpha", u"bravo", u"charlie"}, CBS_DROPDOWNLIST | CBS_HASSTRINGS, {10, 8, 160, 150}, box);
  SendMessageW(combo, CB_SETCURSEL, 1, 0);
  pump();
  golden("combobox-closed", box);
  SetFocus(combo);
  pump();
  golden("combobox-focused", box);
  SendMessageW(combo, CB_SHOWDROPDOWN, TRUE, 0);
  pump();
  // The dropped list is a popup window of its own and not a child of the box, so it is compared
  // through its own handle.
  golden("combobox-dropped-list", info_of(combo).hwndList);
}

// The list, combo and tab controls together at 144 DPI, light and dark.
TEST_F(ComboGolden, ListComboAndTabsAt144Dpi) {
  auto* screens = dynamic_cast<HeadlessPresenter*>(&presenter());
  ASSERT_NE(screens, nullptr);
  // The screen must be set before the windows are made, so that they are created at 144 DPI, one
  // and a half times the usual 96.
  screens->set_screens(parse_screens("0,0,1280x1024@144", 96));
  // Each round builds its windows afresh, so the dark picture takes over no state from the light
  // one.
  for (bool dark : {false, true}) {
    const HWND top = make("top", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, HWND(), {0, 0, 330, 240});
    const HWND list = control(u"ListBox", u"", LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | WS_BORDER | WS_VSCROLL, {8, 8, 158, 128}, 1, top);
    for (const char16_t* t : {u"alpha", u"bravo", u"charlie", u"delta", u"echo", u"foxtrot"})
      SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
    SendMessageW(list, LB_SETCURSEL, 1, 0);
    const HWND combo = combo_of({u"one", u"two"}, CBS_DROPDOWNLIST | CBS_HASSTRINGS, {170, 8, 320, 200}, top);
    SendMessageW(combo, CB_SETCURSEL, 0, 0);
    const HWND tabs = control(u"SysTabControl32", u"", 0, {8, 136, 320, 232}, 2, top);
    for (const char16_t* t : {u"General", u"Layout"}) {
      TCITEMW item;
      // Only the text field is marked as filled in, so the control takes nothing else from the
      // item.
      item.mask = TCIF_TEXT;
      item.pszText = const_cast<char16_t*>(t);
      // Index 9 is past the end and so appends, which keeps the tabs in the order of the loop.
      SendMessageW(tabs, TCM_INSERTITEMW, 9, reinterpret_cast<LPARAM>(&item));
    }
    if (dark)
      for (HWND each : {list, combo, tabs}) SetWindowTheme(each, u"DarkMode_Explorer", nullptr);
    pump();
    golden(dark ? "controls-dark-144" : "controls-144", top);
    // Takes the three child controls with it, leaving nothing of this round on the screen for the
    // next.
    DestroyWindow(top);
  }
  // The presenter outlives this test, so the screens go back to the environment's setting;
  // otherwise later tests would run at 144 DPI.
  screens->set_screens(screens_from_environment());
}

}  // namespace
}  // namespace kiv::win::test
