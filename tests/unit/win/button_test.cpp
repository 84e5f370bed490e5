// BUTTON: clicks by mouse and keyboard, the automatic kinds' states and radio groups, custom draw and the
// looks of every kind in its states.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "platform/win/controls/button.h"
#include "platform/win/controls/static.h"
#include "platform/win/dwm.h"
#include "platform/win/monitors.h"
#include "canvas.h"
#include "control_support.h"

namespace kiv::win::test {
namespace {

using Button = ControlTest;

// The tests drive a button with mouse, key and window messages and then look at three things: the
// check state read here, the notices that the parent recorded, and the pixels painted. A notice
// reads "COMMAND id code", so "COMMAND 7 0" is BN_CLICKED from the control with id 7. Loops that
// need fresh windows and an empty record for each case call SetUp and TearDown themselves.
LRESULT check_of(HWND h) { return SendMessageW(h, BM_GETCHECK, 0, 0); }

TEST_F(Button, ClicksAdvanceTheAutomaticKinds) {
  struct Case {
    const char* name;
    DWORD style;
    std::vector<LRESULT> checks;  // after each of three clicks
  };
  // The automatic 3-state box goes from unchecked through checked (1) and indeterminate (2) back
  // to 0. A radio stays at 1, since clicking it again does not clear it. The plain kinds report
  // the click but leave their check alone.
  const Case cases[] = {
      {"auto 3-state", BS_AUTO3STATE, {1, 2, 0}},
      {"auto check box", BS_AUTOCHECKBOX, {1, 0, 1}},
      {"plain check box: the program checks it", BS_CHECKBOX, {0, 0, 0}},
      {"plain 3-state", BS_3STATE, {0, 0, 0}},
      {"auto radio", BS_AUTORADIOBUTTON, {1, 1, 1}},
      {"push button", BS_PUSHBUTTON, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    // The notices are compared as a whole list below, so each case has to start with none left
    // over from the case before.
    SetUp();
    const HWND b = control(u"BUTTON", u"Box", c.style, {10, 10, 110, 30}, 7);
    std::vector<LRESULT> checks;
    for (int i = 0; i < 3; ++i) {
      // The point is in the button's own client coordinates. The control is 100 by 20, so {5, 10}
      // is inside it, on the box at its left edge.
      click_at(b, {5, 10});
      checks.push_back(check_of(b));
    }
    EXPECT_EQ(checks, c.checks) << c.name;
    EXPECT_EQ(notices, (std::vector<std::string>(3, "COMMAND 7 0"))) << c.name << ": three BN_CLICKED";
    // A press takes the mouse capture and the release must give it back, or later mouse input
    // would still go to this button.
    EXPECT_EQ(GetCapture(), HWND()) << c.name;
    TearDown();
  }
}

TEST_F(Button, NoClickWithoutAPressAndReleaseInside) {
  struct Case {
    const char* name;
    // A plain function pointer takes lambdas without captures, so the fixture is passed in for the
    // mouse and key helpers.
    void (*act)(Button&, HWND);
    std::vector<std::string> notices;
    LRESULT check;
  };
  const Case cases[] = {
      {"release outside", [](Button& t, HWND b) {
         t.press_at(b, {5, 10});
         EXPECT_EQ(SendMessageW(b, BM_GETSTATE, 0, 0) & BST_PUSHED, BST_PUSHED);
         // The capture is what brings the release to the button although x = 200 lies beyond its
         // width of 100.
         EXPECT_EQ(GetCapture(), b);
         t.release_at(b, {200, 10});
       }, {}, 0},
      {"out and back in before the release", [](Button& t, HWND b) {
         t.press_at(b, {5, 10});
         t.move_to(b, {200, 10});
         // Leaving the button draws it up but does not end the press: coming back in and releasing
         // there still counts as one click.
         EXPECT_EQ(SendMessageW(b, BM_GETSTATE, 0, 0) & BST_PUSHED, 0) << "drawn up while outside";
         t.move_to(b, {6, 10});
         t.release_at(b, {6, 10});
       }, {"COMMAND 7 0"}, 1},
      {"disabled", [](Button& t, HWND b) {
         EnableWindow(b, FALSE);
         // A disabled button must ignore both real mouse input and the BM_CLICK message, so
         // neither a notice nor a check may appear.
         t.click_at(b, {5, 10});
         SendMessageW(b, BM_CLICK, 0, 0);
       }, {}, 0},
      {"Space", [](Button& t, HWND b) {
         SetFocus(b);
         t.key(VK_SPACE, true);
         // Space works like the mouse button: key down pushes the button in, and the click comes
         // with key up.
         EXPECT_EQ(SendMessageW(b, BM_GETSTATE, 0, 0) & BST_PUSHED, BST_PUSHED);
         t.key(VK_SPACE, false);
       }, {"COMMAND 7 0"}, 1},
      {"BM_CLICK", [](Button&, HWND b) { SendMessageW(b, BM_CLICK, 0, 0); }, {"COMMAND 7 0"}, 1},
  };
  for (const Case& c : cases) {
    SetUp();
    const HWND b = control(u"BUTTON", u"Box", BS_AUTOCHECKBOX, {10, 10, 110, 30}, 7);
    c.act(*this, b);
    EXPECT_EQ(notices, c.notices) << c.name;
    EXPECT_EQ(check_of(b), c.check) << c.name;
    // However the press ended, by a click, by a release outside or never begun, the button must
    // not stay pushed in.
    EXPECT_EQ(SendMessageW(b, BM_GETSTATE, 0, 0) & BST_PUSHED, 0) << c.name;
    TearDown();
  }
}

TEST_F(Button, DoubleClicksAreToldByTheKindsThatTellThem) {
  struct Case {
    const char* name;
    DWORD style;
    std::vector<std::string> notices;
  };
  // The codes are 0 clicked, 2 pushed, 3 unpushed, 5 double-clicked and 6 focus gained. With
  // BS_NOTIFY the first click gives 6 2 3 0 and the second gives 5 2 3 0, without the 6 because
  // the button already has the focus. A plain radio tells the double click without that style.
  const Case cases[] = {
      {"plain radio", BS_RADIOBUTTON, {"COMMAND 7 0", "COMMAND 7 5", "COMMAND 7 0"}},
      {"push button", BS_PUSHBUTTON, {"COMMAND 7 0", "COMMAND 7 0"}},
      {"push button with BS_NOTIFY", BS_PUSHBUTTON | BS_NOTIFY,
       {"COMMAND 7 6", "COMMAND 7 2", "COMMAND 7 3", "COMMAND 7 0", "COMMAND 7 5", "COMMAND 7 2", "COMMAND 7 3", "COMMAND 7 0"}},
  };
  for (const Case& c : cases) {
    SetUp();
    const HWND b = control(u"BUTTON", u"x", c.style, {10, 10, 110, 30}, 7);
    click_at(b, {5, 10});
    // The second click comes at the same point right after the first, so its press counts as a
    // double click.
    click_at(b, {5, 10});
    EXPECT_EQ(notices, c.notices) << c.name;
    TearDown();
  }
}

TEST_F(Button, AnAutomaticRadioUnchecksTheOthersOfItsGroupOnly) {
  // Two groups: a, b, c from the first WS_GROUP mark, then d and e from the next; f is a check box in the first.
  const HWND a = control(u"BUTTON", u"a", BS_AUTORADIOBUTTON | WS_GROUP, {10, 10, 100, 30}, 1);
  const HWND b = control(u"BUTTON", u"b", BS_AUTORADIOBUTTON, {10, 30, 100, 50}, 2);
  const HWND f = control(u"BUTTON", u"f", BS_AUTOCHECKBOX, {10, 50, 100, 70}, 3);
  const HWND c = control(u"BUTTON", u"c", BS_AUTORADIOBUTTON, {10, 70, 100, 90}, 4);
  const HWND d = control(u"BUTTON", u"d", BS_AUTORADIOBUTTON | WS_GROUP, {10, 90, 100, 110}, 5);
  const HWND e = control(u"BUTTON", u"e", BS_AUTORADIOBUTTON, {10, 110, 100, 130}, 6);
  // Setting the check by message leaves the other radios alone, so all six can start out checked.
  // Unchecking the rest of the group belongs to the click.
  for (HWND h : {a, b, f, c, d, e}) SendMessageW(h, BM_SETCHECK, BST_CHECKED, 0);
  click_at(b, {5, 10});
  const std::vector<LRESULT> checks{check_of(a), check_of(b), check_of(f), check_of(c), check_of(d), check_of(e)};
  // Clicking b clears a before it and c behind it. The check box f between them keeps its check
  // and does not split the group, and d and e lie past the next WS_GROUP mark.
  EXPECT_EQ(checks, (std::vector<LRESULT>{0, 1, 1, 0, 1, 1}));
  // e is the last of its group, so d is found by going back to the control that carries the group
  // mark.
  click_at(e, {5, 10});
  EXPECT_EQ(check_of(d), 0);
  EXPECT_EQ(check_of(b), 1) << "the other group stays";
}

TEST_F(Button, CheckStatesAndMessages) {
  struct Case {
    const char* name;
    DWORD style;
    WPARAM set;
    LRESULT got;
  };
  // A box with two states has no place for indeterminate, 2, and stores it as checked, 1. A push
  // button ignores the message and keeps 0.
  const Case cases[] = {
      {"3-state keeps indeterminate", BS_3STATE, BST_INDETERMINATE, BST_INDETERMINATE},
      {"a 2-state box reads it as checked", BS_CHECKBOX, BST_INDETERMINATE, BST_CHECKED},
      {"radio", BS_RADIOBUTTON, BST_CHECKED, BST_CHECKED},
      {"a push button has no check", BS_PUSHBUTTON, BST_CHECKED, 0},
  };
  for (const Case& c : cases) {
    const HWND h = control(u"BUTTON", u"x", c.style, {10, 10, 100, 30});
    SendMessageW(h, BM_SETCHECK, c.set, 0);
    EXPECT_EQ(check_of(h), c.got) << c.name;
    DestroyWindow(h);
  }
  const HWND h = control(u"BUTTON", u"x", BS_CHECKBOX, {10, 10, 100, 30});
  // The message replaces the button kind in the low style bits. WS_CHILD must survive, and the
  // dialog code asked for at the end has to follow the new kind and report a radio button.
  SendMessageW(h, BM_SETSTYLE, BS_AUTORADIOBUTTON, TRUE);
  EXPECT_EQ(GetWindowLongW(h, GWL_STYLE) & BS_TYPEMASK, static_cast<LONG>(BS_AUTORADIOBUTTON));
  EXPECT_EQ(GetWindowLongW(h, GWL_STYLE) & WS_CHILD, static_cast<LONG>(WS_CHILD)) << "the window styles stay";
  const HWND g = control(u"BUTTON", u"Group", BS_GROUPBOX, {0, 0, 300, 200});
  // A group box lets the mouse through, so that the controls inside its frame can be reached.
  EXPECT_EQ(SendMessageW(g, WM_NCHITTEST, 0, 0), HTTRANSPARENT);
  EXPECT_EQ(SendMessageW(g, WM_GETDLGCODE, 0, 0), DLGC_STATIC);
  EXPECT_EQ(SendMessageW(h, WM_GETDLGCODE, 0, 0), DLGC_BUTTON | DLGC_RADIOBUTTON);
}

TEST_F(Button, ImageListsAndImagesAreKept) {
  const HWND h = control(u"BUTTON", u"", BS_BITMAP, {10, 10, 60, 40});
  BUTTON_IMAGELIST list;
  list.himl = ImageList_Create(16, 16, ILC_COLOR32, 1, 0);
  list.margin = {1, 2, 3, 4};
  list.uAlign = BUTTON_IMAGELIST_ALIGN_CENTER;
  EXPECT_TRUE(SendMessageW(h, BCM_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(&list)));
  BUTTON_IMAGELIST back;
  EXPECT_TRUE(SendMessageW(h, BCM_GETIMAGELIST, 0, reinterpret_cast<LPARAM>(&back)));
  EXPECT_EQ(back.himl, list.himl);
  EXPECT_EQ(back.margin, list.margin);
  EXPECT_EQ(back.uAlign, list.uAlign);
  const HBITMAP bitmap = CreateBitmap(8, 8, 1, 32, nullptr);
  // BM_SETIMAGE answers with the image held before, which is none for a new button.
  EXPECT_EQ(SendMessageW(h, BM_SETIMAGE, IMAGE_BITMAP, bitmap.value), 0);
  EXPECT_EQ(SendMessageW(h, BM_GETIMAGE, IMAGE_BITMAP, 0), static_cast<LRESULT>(bitmap.value));
  // The window goes first, while its list and bitmap still exist. The test made both and deletes
  // them itself.
  DestroyWindow(h);
  ImageList_Destroy(list.himl);
  DeleteObject(bitmap);
}

// Custom draw: the parent hears CDDS_PREPAINT with the item state after the box is drawn, and CDRF_SKIPDEFAULT
// leaves the text out.
TEST_F(Button, CustomDrawSkipsTheText) {
  struct Heard {
    DWORD stage = 0;
    UINT state = 0;
    UINT code = 0;
  };
  struct Case {
    const char* name;
    LRESULT answer;
    bool enabled;
    bool text_drawn;
  };
  for (const Case& c : {Case{"default", CDRF_DODEFAULT, true, true}, Case{"skip", CDRF_SKIPDEFAULT, true, false},
                        Case{"disabled", CDRF_DODEFAULT, false, true}}) {
    SetUp();
    std::vector<Heard> heard;
    // The handler writes to heard by reference, so heard has to live until TearDown has run at the
    // end of the loop body.
    recorder().react("parent", WM_NOTIFY, [&](HWND, WPARAM, LPARAM lp) {
      const auto* draw = reinterpret_cast<const NMCUSTOMDRAW*>(lp);
      // The fields are copied because the structure behind lp is good only while the message is
      // being handled.
      heard.push_back({draw->dwDrawStage, draw->uItemState, draw->hdr.code});
      return std::optional<LRESULT>(c.answer);
    });
    const HWND b = control(u"BUTTON", u"WWWWWW", BS_AUTOCHECKBOX, {10, 10, 110, 30});
    if (!c.enabled) EnableWindow(b, FALSE);
    DibCanvas canvas(100, 20, true);
    // WM_PRINTCLIENT paints into the given canvas before it returns, so exactly one prepaint
    // notice is expected and the pixels can be read at once.
    SendMessageW(b, WM_PRINTCLIENT, canvas.dc.value, PRF_CLIENT);
    ASSERT_EQ(heard.size(), 1u) << c.name;
    EXPECT_EQ(heard[0].code, NM_CUSTOMDRAW) << c.name;
    EXPECT_EQ(heard[0].stage, static_cast<DWORD>(CDDS_PREPAINT)) << c.name;
    EXPECT_EQ((heard[0].state & CDIS_DISABLED) != 0, !c.enabled) << c.name;
    // The box's border is there in every case; ink right of it only when the text is drawn.
    EXPECT_LT(canvas.pixel(0, 10)[0], 220) << c.name;
    // The label starts at x = 16, to the right of the 13-pixel box, so dark pixels from there on
    // can only be text. Asking for more than 10 keeps a stray dark pixel from passing as a label.
    int ink = 0;
    for (int y = 0; y < 20; ++y)
      for (int x = 16; x < 100; ++x) ink += canvas.pixel(x, y)[0] < 200;
    EXPECT_EQ(ink > 10, c.text_drawn) << c.name;
    TearDown();
  }
}

// The box is 13 px square at 96 DPI with the label from 16 px, scaled at other DPIs; a radio's circle the same.
TEST_F(Button, TheBoxAndTheLabelKeepTheirPlaces) {
  auto& screens = dynamic_cast<HeadlessPresenter&>(presenter());
  // At 144 DPI the sizes grow by 1.5: the box of 13 becomes 19.5, rounded to 20, and the label
  // start of 16 becomes 24.
  for (const auto& [dpi, box, text] : {std::tuple{96u, 13, 16}, std::tuple{144u, 20, 24}}) {
    // The screens are set before SetUp so that the windows are created at the DPI under test.
    screens.set_screens(parse_screens(dpi == 96 ? "0,0,1920x1080@96" : "0,0,1920x1080@144", 96));
    for (DWORD kind : {BS_CHECKBOX, BS_RADIOBUTTON}) {
      SetUp();
      const HWND b = control(u"BUTTON", u"WW", kind, {0, 0, 100, 40});
      SendMessageW(b, BM_SETCHECK, BST_CHECKED, 0);
      DibCanvas c(100, 40, true);
      SendMessageW(b, WM_PRINTCLIENT, c.dc.value, PRF_CLIENT);
      // Columns with ink (anything darker than the face).
      std::vector<bool> ink(100, false);
      // Folds the picture into one flag per column, true if any of its 40 rows is dark. The box
      // and the label then show up as runs of inked columns with a gap between them.
      for (int x = 0; x < 100; ++x)
        for (int y = 0; y < 40; ++y) ink[static_cast<size_t>(x)] = ink[static_cast<size_t>(x)] || c.pixel(x, y)[1] < 200;
      const auto first_after = [&](int from) { return static_cast<int>(std::find(ink.begin() + from, ink.end(), true) - ink.begin()); };
      // The box starts at column 0, so the first column without ink is also its width. If the box
      // were moved to the right, this would be 0 and the check would fail.
      const int box_end = static_cast<int>(std::find(ink.begin(), ink.end(), false) - ink.begin());
      EXPECT_EQ(box_end, box) << dpi << " " << kind;
      EXPECT_GE(first_after(box_end), text) << dpi << " " << kind;
      // Two extra pixels are allowed because a letter may start a little to the right of its own
      // origin.
      EXPECT_LE(first_after(box_end), text + 2) << dpi << " " << kind << ": the label's first ink";
      TearDown();
    }
  }
  // The presenter outlives the test, so the screens are put back for the tests that follow.
  screens.set_screens(screens_from_environment());
}

// Every kind in its states, light and dark, at 96 and 144 DPI.
void gallery(Button& t, HWND parent, bool dark) {
  struct Item {
    const char16_t* text;
    DWORD style;
    int row, col;
    LRESULT check;
    bool disabled, pressed;
  };
  const Item items[] = {
      {u"Push", BS_PUSHBUTTON, 0, 0, 0, false, false},
      {u"Default", BS_DEFPUSHBUTTON, 0, 1, 0, false, false},
      {u"Pressed", BS_PUSHBUTTON, 0, 2, 0, false, true},
      {u"Disabled", BS_PUSHBUTTON, 0, 3, 0, true, false},
      {u"Check", BS_AUTOCHECKBOX, 1, 0, BST_CHECKED, false, false},
      {u"Mixed", BS_AUTO3STATE, 1, 1, BST_INDETERMINATE, false, false},
      {u"Off", BS_AUTOCHECKBOX, 1, 2, 0, false, false},
      {u"Disabled", BS_AUTOCHECKBOX, 1, 3, BST_CHECKED, true, false},
      {u"Radio", BS_AUTORADIOBUTTON | WS_GROUP, 2, 0, BST_CHECKED, false, false},
      {u"Other", BS_AUTORADIOBUTTON, 2, 1, 0, false, false},
      {u"Pressed", BS_AUTORADIOBUTTON, 2, 2, 0, false, true},
      {u"Disabled", BS_AUTORADIOBUTTON, 2, 3, BST_CHECKED, true, false},
      {u"Like", BS_AUTOCHECKBOX | BS_PUSHLIKE | WS_GROUP, 3, 0, BST_CHECKED, false, false},
      {u"Right", BS_PUSHBUTTON | BS_RIGHT, 3, 1, 0, false, false},
      {u"Left text", BS_AUTOCHECKBOX | BS_LEFTTEXT, 3, 2, BST_CHECKED, false, false},
      {u"Two lines of text", BS_PUSHBUTTON | BS_MULTILINE, 3, 3, 0, false, false},
  };
  // The grid is laid out in 96 DPI units and scaled: buttons of 80 by 26 with gaps of 6. At 96 DPI
  // column 1 starts at 6 + 86 = 92 and row 1 at 6 + 32 = 38.
  const int w = t.scale(80), h = t.scale(26);
  for (const Item& i : items) {
    const RECT r{t.scale(6) + i.col * (w + t.scale(6)), t.scale(6) + i.row * (h + t.scale(6)), 0, 0};
    const HWND b = t.control(u"BUTTON", i.text, i.style, {r.left, r.top, r.left + w, r.top + h});
    if (dark) SetWindowTheme(b, u"DarkMode_Explorer", nullptr);
    SendMessageW(b, BM_SETCHECK, static_cast<WPARAM>(i.check), 0);
    if (i.disabled) EnableWindow(b, FALSE);
    // BM_SETSTATE draws the button pushed in without a mouse press, so no capture is taken and
    // several buttons can look pressed at once.
    if (i.pressed) SendMessageW(b, BM_SETSTATE, TRUE, 0);
  }
  // A group box around an image button, a hot button and a focused one.
  const int top = t.scale(6) + 4 * (h + t.scale(6));
  const HWND group = t.control(u"BUTTON", u"Group", BS_GROUPBOX, {t.scale(6), top, t.scale(6) + 2 * w, top + t.scale(60)});
  DibCanvas image(16, 16, false);
  const HBRUSH blue = CreateSolidBrush(RGB(0, 90, 200));
  const RECT square{2, 2, 14, 14};
  FillRect(image.dc, &square, blue);
  DeleteObject(blue);
  BUTTON_IMAGELIST list;
  list.himl = ImageList_Create(16, 16, ILC_COLOR32, 1, 0);
  // A bitmap that is selected into a device context cannot be added to an image list, so this
  // first try must give -1. Once the old bitmap is selected back, the same call succeeds and
  // returns index 0.
  EXPECT_EQ(ImageList_Add(list.himl, image.bitmap, HBITMAP()), -1) << "still selected into the canvas";
  SelectObject(image.dc, image.old_bitmap);
  EXPECT_EQ(ImageList_Add(list.himl, image.bitmap, HBITMAP()), 0);
  list.uAlign = BUTTON_IMAGELIST_ALIGN_CENTER;
  const HWND picture = t.control(u"BUTTON", u"", BS_PUSHBUTTON | BS_BITMAP, {t.scale(16), top + t.scale(22), t.scale(16) + h, top + t.scale(22) + h});
  SendMessageW(picture, BCM_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(&list));
  const HWND hot = t.control(u"BUTTON", u"Hot", BS_PUSHBUTTON, {t.scale(16) + h + t.scale(8), top + t.scale(22), t.scale(16) + h + t.scale(8) + w, top + t.scale(22) + h});
  const HWND focused = t.control(u"BUTTON", u"Focused", BS_AUTOCHECKBOX, {2 * w + t.scale(20), top + t.scale(22), 3 * w + t.scale(20), top + t.scale(22) + h});
  for (HWND b : {group, picture, hot, focused})
    if (dark) SetWindowTheme(b, u"DarkMode_Explorer", nullptr);
  // Focus and hover belong to one window at a time, so they are given last, when every button
  // exists. The mouse moves over hot without pressing.
  SetFocus(focused);
  t.move_to(hot, {5, 5});
  if (dark) {
    // The parent paints dark too, as a program in dark mode does.
    recorder().react("parent", WM_ERASEBKGND, [](HWND window, WPARAM wp, LPARAM) {
      const RECT r = client_rect_of(window);
      fill_solid(HDC(static_cast<uint32_t>(wp)), r, RGB(32, 32, 32));
      return std::optional<LRESULT>(1);
    });
  }
  // The parent is fitted to the gallery: at 96 DPI it is 6 + 4 * 86 = 350 wide, and with top at
  // 134 it is 204 high. Repainting with erase makes the dark background handler run over the whole
  // area.
  SetWindowPos(parent, HWND(), 0, 0, t.scale(6) + 4 * (w + t.scale(6)), top + t.scale(70), SWP_NOMOVE | SWP_NOZORDER);
  InvalidateRect(parent, nullptr, TRUE);
}

TEST_F(Button, GoldenLooks) {
  struct Case {
    const char* name;
    UINT dpi;
    bool dark;
  };
  for (const Case& c : {Case{"button-light-96", 96, false}, Case{"button-dark-96", 96, true}, Case{"button-light-144", 144, false},
                        Case{"button-dark-144", 144, true}}) {
    auto& screens = dynamic_cast<HeadlessPresenter&>(presenter());
    // The screen changes before SetUp so that the fixture's windows take the new DPI, and it is
    // put back after TearDown, when no window of this case is left.
    if (c.dpi != 96) screens.set_screens(parse_screens("0,0,1920x1080@144", 96));
    SetUp();
    gallery(*this, parent, c.dark);
    // The name holds both the theme and the DPI, so each of the four looks has a picture of its
    // own.
    golden(c.name);
    TearDown();
    if (c.dpi != 96) screens.set_screens(screens_from_environment());
  }
}

}  // namespace
}  // namespace kiv::win::test
