// Menus: handles and items, the bar in the frame, and the menu loop's messages for mouse and keyboard. Input
// during a loop is played from the owner's WM_ENTERIDLE, one step each time the loop runs out of messages, so
// that each step lands on the popups that are open by then.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <stdexcept>

#include "io/image_codec.h"
#include "platform/win/clock.h"
#include "platform/win/dwm.h"
#include "platform/win/focus.h"
#include "platform/win/input.h"
#include "platform/win/keys.h"
#include "platform/win/menu.h"
#include "platform/win/metrics.h"
#include "platform/win/mouse.h"
#include "platform/win/presenter_snapshot.h"
#include "platform/win/queue.h"
#include "golden.h"
#include "support.h"

namespace kiv::win::test {
namespace {


// Items numbered by position, separators counted; each item's data is 100 + its position.
void add_item(HMENU menu, const char16_t* text, HMENU submenu = HMENU()) {
  // The count before the insert is the index the new item will have, so items are appended and a
  // menu's ids run 0, 1, 2. Ids therefore repeat between menus: 0 is File in the bar and also Open
  // in File's popup.
  const UINT position = static_cast<UINT>(GetMenuItemCount(menu));
  MENUITEMINFOW info;
  info.fMask = MIIM_FTYPE | MIIM_ID | MIIM_DATA | MIIM_STRING | (submenu ? UINT{MIIM_SUBMENU} : 0u);
  const bool separator = std::u16string(text) == u"---";
  info.fType = separator ? MFT_SEPARATOR : MFT_STRING;
  info.wID = position;
  info.dwItemData = 100 + position;
  info.dwTypeData = separator ? nullptr : const_cast<LPWSTR>(text);
  info.hSubMenu = submenu;
  // ASSERT_TRUE needs a function returning void, and a failure leaves only this function; the
  // caller goes on with the item missing.
  ASSERT_TRUE(InsertMenuItemW(menu, position, TRUE, &info));
}

// The caller must see to the menu's end: hang it in another menu, which destroys it along with
// itself, or put it in the fixture's made list.
HMENU popup_of(std::initializer_list<const char16_t*> texts) {
  const HMENU menu = CreatePopupMenu();
  for (const char16_t* text : texts) add_item(menu, text);
  return menu;
}

struct Example {
  HMENU bar, file;
};

// File holding Open, ---, Quit; then Help.
Example example() {
  Example e{CreateMenu(), popup_of({u"&Open", u"---", u"&Quit"})};
  add_item(e.bar, u"&File", e.file);
  add_item(e.bar, u"&Help");
  return e;
}

// Gives screen coordinates, as the route functions take them. Tests ask for a popup's items from
// inside a step, when that popup is open. On failure the rectangle stays all zero and the test
// goes on, already marked as failed.
RECT item_rect(HWND owner, HMENU menu, UINT item) {
  RECT r{};
  EXPECT_TRUE(GetMenuItemRect(owner, menu, item, &r)) << "item " << item;
  return r;
}
POINT centre(const RECT& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

// The press carries the text and the release carries none, so one call types a letter at most
// once.
void key(int vk, std::u16string text = u"") {
  route_key({vk, 0, false, true, text});
  route_key({vk, 0, false, false, u""});
}

void pump() { run_modal_loop([] { return false; }); }

// The popup windows shown now.
std::vector<HWND> open_popups() {
  // Top-level windows are the desktop's children, and "#32768" is the system's class name for menu
  // popups. Hidden popups are left out, so an empty result means that none is on screen.
  std::vector<HWND> out;
  for (HWND h = GetWindow(GetDesktopWindow(), GW_CHILD); h; h = GetWindow(h, GW_HWNDNEXT)) {
    char16_t name[16] = {};
    GetClassNameW(h, name, 16);
    if (std::u16string(name) == u"#32768" && IsWindowVisible(h)) out.push_back(h);
  }
  return out;
}

bool png_bytes(const uint8_t* pixels, uint32_t width, uint32_t height, std::vector<uint8_t>& out) {
  return image_codec::encode_png(pixels, width, height, out) == image_codec::ok;
}

// Tests put input in steps with then, start a menu loop, and compare log with the messages the
// owner got. A loop started by TrackPopupMenuEx does not return until the menu closes, so its
// steps must be queued beforehand.
class Menus : public ::testing::Test {
 protected:
  void SetUp() override {
    fresh_recorder();
    reset_queue();
    reset_key_states();
    // With the virtual clock, hover times come out exact and do not depend on the machine's speed.
    use_virtual_clock(true);
    owner = make("main", WS_OVERLAPPEDWINDOW | WS_VISIBLE, HWND(), {100, 100, 500, 400});
    SetActiveWindow(owner);
    // These handlers only write to the log; nullopt leaves the message to its usual processing.
    // They are set after the owner is made, so nothing sent during its creation is logged.
    for (UINT msg : {WM_ENTERMENULOOP, WM_INITMENU, WM_INITMENUPOPUP, WM_MENUSELECT, WM_EXITMENULOOP, WM_COMMAND})
      recorder().react("main", msg, [this, msg](HWND, WPARAM w, LPARAM l) -> std::optional<LRESULT> {
        log.push_back(describe(msg, w, l));
        return std::nullopt;
      });
    recorder().react("main", WM_ENTERIDLE, [this](HWND, WPARAM w, LPARAM) -> std::optional<LRESULT> {
      EXPECT_EQ(w, WPARAM{MSGF_MENU});
      if (!steps.empty()) {
        // The step leaves the queue before it runs. If it makes the loop idle again from inside,
        // the next step is played and not the same one twice.
        auto step = std::move(steps.front());
        steps.pop_front();
        step();
      }
      return 0;
    });
    // Drops whatever making and activating the owner left in the queue, so that a test's loop sees
    // only its own input.
    reset_queue();
  }
  void TearDown() override {
    EXPECT_TRUE(steps.empty()) << "a loop ended before its input was played";
    steps.clear();
    destroy_all();
    // A bar attached to the owner has already gone with it. DestroyMenu on such an old handle just
    // answers FALSE, so made may still list it. The count below then catches any menu that was
    // neither listed nor part of a listed one.
    for (HMENU m : made) DestroyMenu(m);
    EXPECT_EQ(live_menu_count(), 0u);
    reset_queue();
    reset_key_states();
    use_virtual_clock(false);
  }

  // A menu without a name appears as its number, so an unexpected menu shows up in the comparison
  // instead of being lost.
  std::string name_of(LPARAM menu) const {
    auto it = names.find(static_cast<uint32_t>(menu));
    return it == names.end() ? std::to_string(menu) : it->second;
  }
  std::string describe(UINT msg, WPARAM w, LPARAM l) const {
    switch (msg) {
      case WM_ENTERMENULOOP: return "ENTERMENULOOP " + std::to_string(w);
      case WM_INITMENU: return "INITMENU " + name_of(static_cast<LPARAM>(w));
      case WM_INITMENUPOPUP: return "INITMENUPOPUP " + name_of(static_cast<LPARAM>(w)) + " at " + std::to_string(LOWORD(l));
      case WM_MENUSELECT:
        // Flags of 0xFFFF with no menu are how WM_MENUSELECT says that the menu has closed. This
        // has to be tested first, since 0xFFFF also contains the MF_POPUP bit.
        if (HIWORD(w) == 0xFFFF && l == 0) return "MENUSELECT close";
        // The low word is a position for an item with a submenu and a command id for the others.
        // As add_item makes both equal, the log can be read as positions: "MENUSELECT 0 popup bar"
        // is File, "MENUSELECT 2 file" is Quit.
        return "MENUSELECT " + std::to_string(LOWORD(w)) + ((HIWORD(w) & MF_POPUP) ? " popup " : " ") + name_of(l);
      case WM_EXITMENULOOP: return "EXITMENULOOP " + std::to_string(w);
      case WM_COMMAND: return "COMMAND " + std::to_string(w) + " " + std::to_string(l);
      default: return "?";
    }
  }
  // Only the bar goes into made, because destroying it destroys File's popup too.
  Example named_example() {
    const Example e = example();
    names[e.bar.value] = "bar";
    names[e.file.value] = "file";
    made.push_back(e.bar);
    return e;
  }
  void then(std::function<void()> step) { steps.push_back(std::move(step)); }

  HWND owner;
  std::vector<std::string> log;
  std::deque<std::function<void()>> steps;
  std::map<uint32_t, std::string> names;
  std::vector<HMENU> made;
};

using Lines = std::vector<std::string>;

TEST_F(Menus, ClicksOnABarItemAndThenOnAnItemOfItsPopupPostTheCommandAfterTheLoop) {
  const Example e = named_example();
  ASSERT_TRUE(SetMenu(owner, e.bar));
  const POINT file = centre(item_rect(owner, e.bar, 0));
  // The press only enters the queue here; the menu loop starts when pump dispatches it.
  route_button(1, true, file);
  then([&] { route_button(1, false, file); });
  // A separate step, because Quit's rectangle is asked for only once the popup is open. The
  // release on the bar in the step before leaves the popup up.
  then([&] {
    const POINT quit = centre(item_rect(owner, e.file, 2));
    route_button(1, true, quit);
    route_button(1, false, quit);
  });
  pump();
  // WM_COMMAND comes after EXITMENULOOP because it is posted, not sent, so the owner handles it
  // when the menu is gone.
  EXPECT_EQ(log, (Lines{"ENTERMENULOOP 0", "INITMENU bar", "INITMENUPOPUP file at 0", "MENUSELECT 0 popup bar",
                        "MENUSELECT 2 file", "MENUSELECT close", "EXITMENULOOP 0", "COMMAND 2 0"}));
  EXPECT_FALSE(GetCapture());
  EXPECT_TRUE(open_popups().empty());
}

TEST_F(Menus, PressDragAndReleaseOnAnItemChoosesItAndAReleaseOnASeparatorDoesNot) {
  struct Case {
    UINT release_on;
    Lines tail;
  };
  // On the separator nothing is highlighted and nothing is chosen, yet the release still ends the
  // loop: the log goes from the open popup straight to the close.
  for (const Case& c : {Case{2, {"MENUSELECT 2 file", "MENUSELECT close", "EXITMENULOOP 0", "COMMAND 2 0"}},
                        Case{1, {"MENUSELECT close", "EXITMENULOOP 0"}}}) {
    log.clear();
    const Example e = named_example();
    ASSERT_TRUE(SetMenu(owner, e.bar));
    const POINT file = centre(item_rect(owner, e.bar, 0));
    route_button(1, true, file);
    then([&] {
      const POINT target = centre(item_rect(owner, e.file, c.release_on));
      route_pointer_move(target);
      route_button(1, false, target);
    });
    pump();
    Lines expected{"ENTERMENULOOP 0", "INITMENU bar", "INITMENUPOPUP file at 0", "MENUSELECT 0 popup bar"};
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(log, expected) << "release on item " << c.release_on;
  }
}

// With TPM_RETURNCMD the answer is the chosen id, 2, and no WM_COMMAND follows. Without it the
// answer is just TRUE and the command is posted. Both dismissals answer 0. The second Down goes
// from item 0 to item 2, past the separator.
TEST_F(Menus, APopupDrivenByTheKeyboardSkipsTheSeparatorAndDismissalsAnswerZero) {
  struct Case {
    const char* name;
    UINT flags;
    std::function<void()> input;
    BOOL answer;
    Lines tail;
  };
  const Case cases[] = {
      {"down down enter", 0, [] { key(VK_DOWN), key(VK_DOWN), key(VK_RETURN); }, TRUE,
       {"MENUSELECT 0 file", "MENUSELECT 2 file", "MENUSELECT close", "EXITMENULOOP 1", "COMMAND 2 0"}},
      {"return the command", TPM_RETURNCMD, [] { key(VK_DOWN), key(VK_DOWN), key(VK_RETURN); }, 2,
       {"MENUSELECT 0 file", "MENUSELECT 2 file", "MENUSELECT close", "EXITMENULOOP 1"}},
      {"escape", 0, [] { key(VK_DOWN), key(VK_ESCAPE); }, 0, {"MENUSELECT 0 file", "MENUSELECT close", "EXITMENULOOP 1"}},
      {"outside click", 0, [] { route_button(1, true, {300, 300}), route_button(1, false, {300, 300}); }, 0,
       {"MENUSELECT close", "EXITMENULOOP 1"}},
  };
  for (const Case& c : cases) {
    log.clear();
    const HMENU file = popup_of({u"&Open", u"---", u"&Quit"});
    names[file.value] = "file";
    made.push_back(file);
    // The popup opens at 600,500, while the outside click at 300,300 lies within the owner's
    // window. A press that the menu let through would therefore reach the owner and show in the
    // recorder's log.
    then(c.input);
    recorder().clear_log();
    EXPECT_EQ(TrackPopupMenuEx(file, c.flags, 600, 500, owner, nullptr), c.answer) << c.name;
    // The posted WM_COMMAND is still in the queue when TrackPopupMenuEx returns; without this it
    // would be missing from the log.
    pump();
    Lines expected{"ENTERMENULOOP 1", "INITMENU file", "INITMENUPOPUP file at 0"};
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(log, expected) << c.name;
    // The outside click closes the menu and goes no further.
    for (const std::string& line : recorder().log) EXPECT_NE(line, "main:0x0201") << c.name;
    EXPECT_FALSE(GetCapture()) << c.name;
  }
}

TEST_F(Menus, ItemsAreReadBackByPositionOrByIdAndStaleHandlesFail) {
  const Example e = named_example();
  EXPECT_EQ(GetMenuItemCount(e.file), 3);
  EXPECT_EQ(GetMenuItemCount(e.bar), 2);
  for (UINT position = 0; position < 3; ++position) {
    MENUITEMINFOW info;
    info.fMask = MIIM_DATA | MIIM_ID | MIIM_FTYPE;
    ASSERT_TRUE(GetMenuItemInfoW(e.file, position, TRUE, &info));
    EXPECT_EQ(info.dwItemData, 100u + position);
    EXPECT_EQ(info.wID, position);
    EXPECT_EQ(info.fType, position == 1 ? UINT{MFT_SEPARATOR} : UINT{MFT_STRING});
  }
  // By id the bar's submenus are searched too: id 2 is Quit in File's popup.
  MENUITEMINFOW by_id;
  char16_t text[8];
  by_id.fMask = MIIM_DATA | MIIM_STRING;
  by_id.dwTypeData = text;
  by_id.cch = 8;
  ASSERT_TRUE(GetMenuItemInfoW(e.bar, 2, FALSE, &by_id));
  EXPECT_EQ(by_id.dwItemData, 102u);
  EXPECT_EQ(std::u16string(text), u"&Quit");
  // Text: the length without room, cut to the room given with its terminating zero.
  MENUITEMINFOW sized;
  sized.fMask = MIIM_STRING;
  // dwTypeData is still null here, so the call only reports the length of "&File", 5 without its
  // terminating zero. With room for 3 the text becomes two characters and the zero.
  ASSERT_TRUE(GetMenuItemInfoW(e.bar, 0, TRUE, &sized));
  EXPECT_EQ(sized.cch, 5u);
  sized.dwTypeData = text;
  sized.cch = 3;
  ASSERT_TRUE(GetMenuItemInfoW(e.bar, 0, TRUE, &sized));
  EXPECT_EQ(std::u16string(text), u"&F");
  MENUITEMINFOW sub;
  sub.fMask = MIIM_SUBMENU;
  ASSERT_TRUE(GetMenuItemInfoW(e.bar, 0, TRUE, &sub));
  EXPECT_EQ(sub.hSubMenu, e.file);
  // Position 3 is one past the last of File's three items.
  EXPECT_FALSE(GetMenuItemInfoW(e.file, 3, TRUE, &sub));
  EXPECT_EQ(GetLastError(), DWORD{ERROR_MENU_ITEM_NOT_FOUND});
  // DestroyMenu takes the submenus with it, and their ids fail from then on.
  ASSERT_TRUE(DestroyMenu(e.bar));
  // The bar is gone, so TearDown has nothing left to destroy from it; the menu made below is added
  // afresh.
  made.clear();
  for (HMENU gone : {e.bar, e.file}) {
    EXPECT_FALSE(IsMenu(gone));
    SetLastError(0);
    EXPECT_EQ(GetMenuItemCount(gone), -1);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_MENU_HANDLE});
    EXPECT_FALSE(DestroyMenu(gone));
  }
  // A new menu in the freed slot does not answer to the old id.
  const HMENU fresh = CreateMenu();
  made.push_back(fresh);
  EXPECT_NE(fresh, e.bar);
  EXPECT_FALSE(IsMenu(e.bar));
}

TEST_F(Menus, InsertingBeforeAPositionOrAnIdAndAppendingPastTheEnd) {
  const HMENU m = CreatePopupMenu();
  made.push_back(m);
  MENUITEMINFOW info;
  info.fMask = MIIM_ID | MIIM_STRING;
  // Two inserts at 0 put "a" ahead of "b", and 99 is past the end and appends "d". The insert
  // before the id 'd' then gives a, b, c, d. Each id is its item's letter, so the order can be
  // read back as text.
  const std::pair<UINT, const char16_t*> inserts[] = {{0, u"b"}, {0, u"a"}, {99, u"d"}};
  for (const auto& [position, text] : inserts) {
    info.wID = text[0];
    info.dwTypeData = const_cast<LPWSTR>(text);
    ASSERT_TRUE(InsertMenuItemW(m, position, TRUE, &info));
  }
  info.wID = u'c';
  info.dwTypeData = const_cast<LPWSTR>(u"c");
  ASSERT_TRUE(InsertMenuItemW(m, u'd', FALSE, &info));
  // By position a number too large appends, but an id that is not found is an error and adds
  // nothing.
  EXPECT_FALSE(InsertMenuItemW(m, u'z', FALSE, &info));
  std::u16string order;
  for (int i = 0; i < GetMenuItemCount(m); ++i) {
    MENUITEMINFOW read;
    read.fMask = MIIM_ID;
    GetMenuItemInfoW(m, static_cast<UINT>(i), TRUE, &read);
    order += static_cast<char16_t>(read.wID);
  }
  EXPECT_EQ(order, u"abcd");
  MENUITEMINFOW bad;
  bad.fMask = MIIM_SUBMENU;
  // A handle that names no menu is refused as a submenu, and the count below shows that no
  // half-made item stays behind.
  bad.hSubMenu = HMENU(0x12345);
  EXPECT_FALSE(InsertMenuItemW(m, 0, TRUE, &bad));
  EXPECT_EQ(GetMenuItemCount(m), 4);
}

TEST_F(Menus, ABarAddsOneRowToTheFrameAndAnswersHtMenu) {
  const Example e = named_example();
  RECT r{0, 0, 200, 200};
  ASSERT_TRUE(AdjustWindowRectEx(&r, WS_OVERLAPPEDWINDOW, TRUE, 0));
  RECT plain{0, 0, 200, 200};
  AdjustWindowRectEx(&plain, WS_OVERLAPPEDWINDOW, FALSE, 0);
  EXPECT_EQ((r.bottom - r.top) - (plain.bottom - plain.top), GetSystemMetrics(SM_CYMENU));
  // The window gets the outer size computed for a 200 by 200 client area with a bar, so the client
  // rectangle must come out as exactly that.
  const HWND w = CreateWindowExW(0, recorder_class(), u"menu", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, r.right - r.left,
                                 r.bottom - r.top, HWND(), e.bar, GetModuleHandleW(nullptr), const_cast<char*>("w"));
  ASSERT_TRUE(w);
  EXPECT_EQ(GetMenu(w), e.bar);
  RECT client;
  GetClientRect(w, &client);
  EXPECT_EQ(client, (RECT{0, 0, 200, 200}));
  const POINT file = centre(item_rect(w, e.bar, 0));
  EXPECT_EQ(SendMessageW(w, WM_NCHITTEST, 0, MAKELPARAM(static_cast<WORD>(file.x), static_cast<WORD>(file.y))), HTMENU);
  ASSERT_TRUE(SetMenu(w, HMENU()));
  EXPECT_FALSE(GetMenu(w));
  GetClientRect(w, &client);
  // Taking the bar away leaves the window's size alone, so its row goes to the client area.
  EXPECT_EQ(client, (RECT{0, 0, 200, 200 + GetSystemMetrics(SM_CYMENU)}));
  EXPECT_FALSE(SetMenu(w, HMENU(0x70001)));
  // A child window cannot have a menu bar, so SetMenu must refuse it even though e.bar is a live
  // menu.
  const HWND child = make("child", WS_CHILD | WS_VISIBLE, w, {0, 0, 10, 10});
  EXPECT_FALSE(SetMenu(child, e.bar));
}

// Every pixel row of the window answers HTMENU exactly where the frame drew the bar: found in a snapshot as the
// first run of rows in the bar's colour, right of the items, over a client area painted blue.
TEST_F(Menus, TheBarsHitTestCoversTheRowsTheFrameDraws) {
  struct Case {
    const char* name;
    DWORD style, ex_style;
  } cases[] = {{"thin border, client edge", WS_POPUP | WS_BORDER, WS_EX_CLIENTEDGE},
               {"client edge alone", WS_POPUP, WS_EX_CLIENTEDGE},
               {"thin border, static edge", WS_POPUP | WS_BORDER, WS_EX_STATICEDGE},
               {"sizing border", WS_POPUP | WS_THICKFRAME, 0},
               {"captioned, client edge", WS_OVERLAPPEDWINDOW, WS_EX_CLIENTEDGE},
               {"captioned", WS_OVERLAPPEDWINDOW, 0}};
  const COLORREF bar_colour = GetSysColor(COLOR_MENUBAR);
  recorder().react("w", WM_PAINT, fill_client(RGB(0, 0, 255)));
  for (const Case& c : cases) {
    // Each window needs a bar of its own, since destroying the window at the end of the round
    // destroys its bar.
    const Example e = named_example();
    const HWND w = CreateWindowExW(c.ex_style, recorder_class(), u"menu", c.style | WS_VISIBLE, 50, 50, 200, 150, HWND(),
                                   e.bar, GetModuleHandleW(nullptr), const_cast<char*>("w"));
    ASSERT_TRUE(w) << c.name;
    Snapshot shot;
    ASSERT_TRUE(snapshot_window(w, true, &shot)) << c.name;
    RECT window;
    GetWindowRect(w, &window);
    // Twelve pixels in from the right edge this column is clear of the items' text and inside the
    // frame's side borders, so the bar shows there as one unbroken run of its colour.
    const int x = shot.width - 12;
    auto bar_coloured = [&](int y) {
      // A pixel takes four bytes, blue first, so they are turned round for RGB.
      const uint8_t* p = &shot.pixels[(static_cast<size_t>(y) * shot.width + x) * 4];
      return RGB(p[2], p[1], p[0]) == bar_colour;
    };
    int top = 0;
    while (top < shot.height && !bar_coloured(top)) ++top;
    int bottom = top;
    while (bottom < shot.height && bar_coloured(bottom)) ++bottom;
    EXPECT_EQ(bottom - top, GetSystemMetrics(SM_CYMENU)) << c.name << ": the bar drawn";
    std::string wrong;
    for (int y = 0; y < shot.height; ++y) {
      const POINT p{window.left + x, window.top + y};
      const bool menu = SendMessageW(w, WM_NCHITTEST, 0, MAKELPARAM(static_cast<WORD>(p.x), static_cast<WORD>(p.y))) == HTMENU;
      // Collects the rows that disagree instead of stopping at the first, so a failure shows
      // whether the tested band is shifted or has the wrong height.
      if (menu != (y >= top && y < bottom)) wrong += " " + std::to_string(y);
    }
    EXPECT_EQ(wrong, "") << c.name << ": rows whose hit test disagrees with the bar drawn at rows " << top << ".." << bottom - 1;
    DestroyWindow(w);
  }
}

// The window takes its bar and the bar's submenu with it, while a menu that was never attached to
// it stays valid and must be destroyed by whoever made it.
TEST_F(Menus, ABarIsDestroyedWithItsWindowAndAMenuNotShownStays) {
  const Example e = named_example();
  const HMENU loose = popup_of({u"Loose"});
  made.push_back(loose);
  const HWND w = CreateWindowExW(0, recorder_class(), u"", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200, HWND(), e.bar,
                                 GetModuleHandleW(nullptr), const_cast<char*>("w"));
  ASSERT_TRUE(w);
  ASSERT_TRUE(DestroyWindow(w));
  EXPECT_FALSE(IsMenu(e.bar));
  EXPECT_FALSE(IsMenu(e.file));
  EXPECT_TRUE(IsMenu(loose));
}

TEST_F(Menus, AltWithAMnemonicOpensItsPopupAndAltAloneThenRightAndEnterChoosesHelp) {
  const Example e = named_example();
  ASSERT_TRUE(SetMenu(owner, e.bar));
  SetFocus(owner);
  // Alt stays down while F arrives, which makes the letter a mnemonic. The loop does not start
  // before pump, so the step that closes the menu can be queued between the key events.
  route_key({VK_MENU, 0x38, false, true, u""});
  key('F', u"f");
  then([] { key(VK_ESCAPE), key(VK_ESCAPE); });
  route_key({VK_MENU, 0x38, false, false, u""});
  pump();
  // Opened from the keyboard, the popup starts with its first item highlighted, "MENUSELECT 0
  // file"; opened by the mouse in the tests above, it highlights nothing until the pointer reaches
  // an item.
  EXPECT_EQ(log, (Lines{"ENTERMENULOOP 0", "INITMENU bar", "INITMENUPOPUP file at 0", "MENUSELECT 0 popup bar",
                        "MENUSELECT 0 file", "MENUSELECT close", "EXITMENULOOP 0"}));
  log.clear();
  // Alt pressed and released with nothing in between enters the bar with File highlighted and no
  // popup open. Right then moves to Help, which has no submenu, so Enter chooses it and posts
  // command 1.
  route_key({VK_MENU, 0x38, false, true, u""});
  route_key({VK_MENU, 0x38, false, false, u""});
  key(VK_RIGHT);
  key(VK_RETURN);
  pump();
  EXPECT_EQ(log, (Lines{"ENTERMENULOOP 0", "INITMENU bar", "MENUSELECT 0 popup bar", "MENUSELECT 1 bar",
                        "MENUSELECT close", "EXITMENULOOP 0", "COMMAND 1 0"}));
}

TEST_F(Menus, TheKeyboardMovesAcrossTheBarAndIntoPopups) {
  const Example e = named_example();
  ASSERT_TRUE(SetMenu(owner, e.bar));
  SetFocus(owner);
  // F10 enters; Down opens File at its first item; Right goes on to Help; Left comes back to File's popup.
  key(VK_F10);
  key(VK_DOWN);
  key(VK_RIGHT);
  key(VK_LEFT);
  key(VK_ESCAPE);
  key(VK_ESCAPE);
  pump();
  // Help has no popup to open, so only its highlight is logged, but the bar remembers that popups
  // were open: going left opens File's popup again without another Down. One Escape then closes
  // the popup and the second leaves the bar.
  EXPECT_EQ(log, (Lines{"ENTERMENULOOP 0", "INITMENU bar", "MENUSELECT 0 popup bar", "INITMENUPOPUP file at 0",
                        "MENUSELECT 0 file", "MENUSELECT 1 bar", "INITMENUPOPUP file at 0", "MENUSELECT 0 popup bar",
                        "MENUSELECT 0 file", "MENUSELECT close", "EXITMENULOOP 0"}));
}

TEST_F(Menus, AnItemWhoseSubmenuIsEmptyStillShowsItsText) {
  const HMENU bar = CreateMenu(), empty = CreatePopupMenu();
  made.push_back(bar);
  add_item(bar, u"&Tools", empty);
  MENUITEMINFOW info;
  char16_t text[16];
  info.fMask = MIIM_STRING | MIIM_SUBMENU;
  info.dwTypeData = text;
  info.cch = 16;
  ASSERT_TRUE(GetMenuItemInfoW(bar, 0, TRUE, &info));
  EXPECT_EQ(std::u16string(text), u"&Tools");
  EXPECT_EQ(info.hSubMenu, empty);
  ASSERT_TRUE(SetMenu(owner, bar));
  const RECT item = item_rect(owner, bar, 0);
  // An item measured without its text would be narrower than this.
  EXPECT_GT(item.right - item.left, 30);
  set_png_encoder(png_bytes);
  Snapshot screen;
  snapshot_screen(&screen);
  // Text pixels: some of the item's pixels are darker than the bar.
  int dark = 0;
  // Reads one colour channel of each pixel in the item, the second byte of four. Ten dark pixels
  // are a low bar, enough to tell drawn letters from an empty item whatever the font's exact
  // shapes.
  for (LONG y = item.top; y < item.bottom; ++y)
    for (LONG x = item.left; x < item.right; ++x)
      if (screen.pixels[(static_cast<size_t>(y) * screen.width + x) * 4 + 1] < 128) ++dark;
  EXPECT_GT(dark, 10);
  // Clicking it opens nothing and the loop ends without a choice.
  route_button(1, true, centre(item));
  route_button(1, false, centre(item));
  pump();
  EXPECT_EQ(log.front(), "ENTERMENULOOP 0");
  EXPECT_EQ(log.back(), "EXITMENULOOP 0");
}

TEST_F(Menus, ASubmenuOpensAfterFourHundredMillisecondsOfHoverOnTheClock) {
  const HMENU more = popup_of({u"Deep"});
  const HMENU top = popup_of({u"One", u"&More"});
  MENUITEMINFOW link;
  link.fMask = MIIM_SUBMENU;
  link.hSubMenu = more;
  ASSERT_TRUE(SetMenuItemInfoW(top, 1, TRUE, &link));
  // Only top is listed, since it now holds more and destroys it along with itself.
  made.push_back(top);
  names[more.value] = "more";
  names[top.value] = "top";
  uint64_t hovered_at = 0, opened_at = 0;
  recorder().react("main", WM_INITMENUPOPUP, [&](HWND, WPARAM w, LPARAM) -> std::optional<LRESULT> {
    // The message also comes for top itself when it opens, so the time is taken only for the
    // submenu.
    if (HMENU(static_cast<uint32_t>(w)) == more) opened_at = GetTickCount64();
    return std::nullopt;
  });
  then([&] {
    hovered_at = GetTickCount64();
    route_pointer_move(centre(item_rect(owner, top, 1)));
  });
  then([] {});  // nothing more: the loop waits for the hover timer
  then([&] {
    EXPECT_EQ(open_popups().size(), 2u);
    // Two popups are open by now, so it takes one Escape for each of them.
    key(VK_ESCAPE), key(VK_ESCAPE);
  });
  EXPECT_EQ(TrackPopupMenuEx(top, TPM_RETURNCMD, 200, 200, owner, nullptr), 0);
  EXPECT_EQ(opened_at - hovered_at, 400u);
}

TEST_F(Menus, AQuitPostedDuringTrackingClosesTheMenuAndEndsTheLoopOutside) {
  const HMENU file = popup_of({u"&Open"});
  made.push_back(file);
  // Other messages are dispatched while the menu is open.
  then([this] { PostMessageW(owner, WM_USER, 0, 0); });
  // The loop is idle again by this step, so the posted WM_USER must already have reached the
  // owner, with the popup still open.
  then([this] {
    EXPECT_NE(std::find(recorder().log.begin(), recorder().log.end(), "main:WM_USER"), recorder().log.end());
    EXPECT_EQ(open_popups().size(), 1u);
    PostQuitMessage(7);
  });
  EXPECT_EQ(TrackPopupMenuEx(file, TPM_RETURNCMD, 200, 200, owner, nullptr), 0);
  EXPECT_TRUE(open_popups().empty());
  EXPECT_FALSE(GetCapture());
  MSG m;
  // The menu loop ends on the quit but does not swallow it: the next GetMessageW still answers 0
  // and carries the exit code 7, so the program's own loop ends as well.
  EXPECT_EQ(GetMessageW(&m, HWND(), 0, 0), 0);
  EXPECT_EQ(m.wParam, 7u);
}

TEST_F(Menus, AThrowFromAHandlerClosesTheMenuAndReleasesTheCapture) {
  const HMENU file = popup_of({u"&Open", u"&Quit"});
  made.push_back(file);
  // The throw comes from a message the menu loop sends when Down highlights an item, so it passes
  // through TrackPopupMenuEx while the popup is open and the capture is held. Both must be given
  // up on the way out.
  recorder().react("main", WM_MENUSELECT, [](HWND, WPARAM, LPARAM) -> std::optional<LRESULT> {
    throw std::runtime_error("halt");
  });
  then([] { key(VK_DOWN); });
  EXPECT_THROW(TrackPopupMenuEx(file, 0, 200, 200, owner, nullptr), std::runtime_error);
  EXPECT_FALSE(GetCapture());
  EXPECT_TRUE(open_popups().empty());
  // A new menu loop runs afterwards.
  recorder().reactions.erase({"main", WM_MENUSELECT});
  then([] { key(VK_DOWN), key(VK_DOWN), key(VK_RETURN); });
  EXPECT_EQ(TrackPopupMenuEx(file, TPM_RETURNCMD, 200, 200, owner, nullptr), 1);
  EXPECT_FALSE(GetCapture());
}

TEST_F(Menus, HandlersThatDestroyTheMenuOrTheOwnerOrTrackAgainEndTheLoopCleanly) {
  struct Case {
    const char* name;
    UINT message;
    std::function<void(HMENU)> act;
  };
  const Case cases[] = {
      {"menu destroyed before its popup opens", WM_INITMENUPOPUP, [](HMENU m) { DestroyMenu(m); }},
      {"menu destroyed while an item is highlighted", WM_MENUSELECT, [](HMENU m) { DestroyMenu(m); }},
      {"owner destroyed", WM_MENUSELECT, [this](HMENU) { DestroyWindow(owner); }},
      {"a second loop asked for", WM_MENUSELECT,
       [this](HMENU m) { EXPECT_EQ(TrackPopupMenuEx(m, TPM_RETURNCMD, 0, 0, owner, nullptr), 0); }},
  };
  for (const Case& c : cases) {
    // The row that destroys the owner leaves none for the next one. The new window has the same
    // name, so the handlers registered for "main" serve it as well.
    if (!IsWindow(owner)) {
      owner = make("main", WS_OVERLAPPEDWINDOW | WS_VISIBLE, HWND(), {100, 100, 500, 400});
      SetActiveWindow(owner);
    }
    const HMENU m = popup_of({u"&Open", u"&Quit"});
    // The handler refers to this round's c and m, so it has to be erased before the round ends.
    recorder().react("main", c.message, [&](HWND, WPARAM, LPARAM) -> std::optional<LRESULT> {
      c.act(m);
      return std::nullopt;
    });
    then([] { key(VK_DOWN), key(VK_DOWN), key(VK_RETURN); });
    const BOOL answer = TrackPopupMenuEx(m, TPM_RETURNCMD, 200, 200, owner, nullptr);
    // A loop cut short may never have become idle, leaving its step unplayed. Left in place, the
    // step would run in the next round or fail the check in TearDown.
    steps.clear();
    recorder().reactions.erase({"main", c.message});
    EXPECT_FALSE(GetCapture()) << c.name;
    EXPECT_TRUE(open_popups().empty()) << c.name;
    if (std::string(c.name) == "a second loop asked for") {
      // The handler asks for a second loop on each highlight and gets 0 back at once; the outer
      // loop still plays both Downs and Enter and answers Quit's id.
      EXPECT_EQ(answer, 1) << "the first loop goes on to Quit";
    }
    if (IsMenu(m)) DestroyMenu(m);
  }
}

TEST_F(Menus, APopupFlipsToStayOnTheMonitor) {
  const HMENU file = popup_of({u"&Open", u"---", u"&Quit"});
  made.push_back(file);
  const RECT screen{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  struct Case {
    POINT at;
    bool left_of_point, above_point;
  };
  // Five pixels from the right or bottom edge there is no room for the popup, so it opens to the
  // other side of the point: its right edge is then at x, or its bottom edge at y. The other axis
  // must stay as it was asked for.
  for (const Case& c : {Case{{100, 100}, false, false}, Case{{screen.right - 5, 100}, true, false},
                        Case{{100, screen.bottom - 5}, false, true}}) {
    RECT placed{};
    then([&] {
      ASSERT_EQ(open_popups().size(), 1u);
      GetWindowRect(open_popups()[0], &placed);
    });
    TrackPopupMenuEx(file, TPM_RETURNCMD, c.at.x, c.at.y, owner, nullptr);
    EXPECT_EQ(c.left_of_point ? placed.right : placed.left, c.at.x);
    EXPECT_EQ(c.above_point ? placed.bottom : placed.top, c.at.y);
    EXPECT_GE(placed.left, screen.left);
    EXPECT_LE(placed.right, screen.right);
    EXPECT_LE(placed.bottom, screen.bottom);
  }
}

TEST_F(Menus, DoubledAmpersandsMarkNoMnemonic) {
  const HMENU bar = CreateMenu();
  made.push_back(bar);
  // A doubled ampersand stands for one drawn ampersand, so the mnemonic here is P. The second item
  // has none at all, and Alt with S must choose neither.
  add_item(bar, u"Salt && &Pepper");
  add_item(bar, u"&&Salt");
  ASSERT_TRUE(SetMenu(owner, bar));
  SetFocus(owner);
  struct Case {
    int vk;
    std::u16string text;
    bool chooses;
  };
  for (const Case& c : {Case{'S', u"s", false}, Case{'P', u"p", true}}) {
    log.clear();
    route_key({VK_MENU, 0x38, false, true, u""});
    key(c.vk, c.text);
    route_key({VK_MENU, 0x38, false, false, u""});
    pump();
    EXPECT_EQ(!log.empty() && log.back() == "COMMAND 0 0", c.chooses) << static_cast<char>(c.vk);
  }
}

// Goldens: the bar with File open and Quit highlighted, a context menu flipped at the screen's right edge, and
// both dark.
class MenuGoldens : public Menus {
 protected:
  // Cuts the area out of a picture of the whole screen, because a popup is a window of its own and
  // would be missing from a picture of the owner. The area must lie within the screen, since rows
  // are copied by offset without a check.
  void shoot(const std::string& name, RECT area) {
    set_png_encoder(png_bytes);
    Snapshot screen, cut;
    snapshot_screen(&screen);
    cut.width = area.right - area.left;
    cut.height = area.bottom - area.top;
    for (LONG y = area.top; y < area.bottom; ++y) {
      const uint8_t* row = screen.pixels.data() + (static_cast<size_t>(y) * screen.width + area.left) * 4;
      cut.pixels.insert(cut.pixels.end(), row, row + cut.width * 4);
    }
    const std::string path = snapshot_path(name);
    ASSERT_TRUE(write_snapshot_png(cut, path));
    check_golden(name, path);
  }
  void bar_with_quit_highlighted(const std::string& name) {
    const Example e = named_example();
    ASSERT_TRUE(SetMenu(owner, e.bar));
    SetWindowTextW(owner, u"Menus");
    const POINT file = centre(item_rect(owner, e.bar, 0));
    route_button(1, true, file);
    then([&] { route_button(1, false, file); });
    // The move has a step to itself, so the highlight has been handled before the next step takes
    // the picture.
    then([&] { route_pointer_move(centre(item_rect(owner, e.file, 2))); });
    then([&] {
      // The area is the owner's window, 100,100 to 500,400, with ten pixels around it. The Escapes
      // come after the picture and end the loop, so that pump returns.
      shoot(name, {90, 90, 510, 410});
      key(VK_ESCAPE), key(VK_ESCAPE);
    });
    pump();
  }
  void context_menu_at_right_edge(const std::string& name) {
    const HMENU m = popup_of({u"&Cut\tCtrl+X", u"&Copy", u"---", u"More"});
    const HMENU more = popup_of({u"Deep"});
    MENUITEMINFOW link;
    link.fMask = MIIM_SUBMENU;
    link.hSubMenu = more;
    // Turning the last item into one with a submenu puts the submenu mark in the picture too.
    SetMenuItemInfoW(m, 3, TRUE, &link);
    made.push_back(m);
    const LONG right = GetSystemMetrics(SM_CXSCREEN);
    then([&] { key(VK_DOWN); });
    then([&] { shoot(name, {right - 260, 480, right, 640}); });
    // Ten pixels from the edge the menu has to open to the left. The steps refer to name and right
    // by reference, which holds because this call does not return before they are played.
    TrackPopupMenuEx(m, TPM_RETURNCMD, right - 10, 500, owner, nullptr);
  }
};

TEST_F(MenuGoldens, BarWithFileOpenAndQuitHighlighted) { bar_with_quit_highlighted("menu-bar-file-open"); }

TEST_F(MenuGoldens, ContextMenuFlippedAtTheRightEdge) { context_menu_at_right_edge("menu-context-right-edge"); }

// The attribute is set on the owner alone, before either menu is shown; the bar and the popups are
// expected to take the dark look from it.
TEST_F(MenuGoldens, DarkBarAndContextMenu) {
  const BOOL dark = TRUE;
  ASSERT_EQ(DwmSetWindowAttribute(owner, DWMWA_USE_IMMERSIVE_DARK_MODE, &dark, sizeof dark), S_OK);
  bar_with_quit_highlighted("menu-bar-file-open-dark");
  context_menu_at_right_edge("menu-context-right-edge-dark");
}

}  // namespace
}  // namespace kiv::win::test
