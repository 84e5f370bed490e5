// The control base through the STATIC class: mouse transparency, the parent's colours, fonts, printing and
// the dark theme.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/win/controls/static.h"
#include "platform/win/dwm.h"
#include "platform/win/fonts.h"
#include "control_support.h"

namespace kiv::win::test {
namespace {

using Static = ControlTest;

// Set by taking_static_class, and taking_static forwards to it, so the class has to be registered
// before a window of it gets its first message.
WNDPROC original_static = nullptr;
// Kept apart from the recorder, so a new recorder does not empty it and the test clears it for
// each case.
std::vector<std::string> superclass_log;

// A program's superclass of STATIC whose procedure takes the mouse (HTCLIENT) whatever the style.
LRESULT taking_static(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  // Answered before the STATIC's own procedure is asked: without SS_NOTIFY that one answers
  // HTTRANSPARENT, which hands the mouse to the window beneath.
  if (msg == WM_NCHITTEST) return HTCLIENT;
  if (msg == WM_LBUTTONDOWN) superclass_log.push_back("LBUTTONDOWN");
  return CallWindowProcW(original_static, h, msg, wp, lp);
}

// The lambda runs on the first call only, so the class is registered once per process; if that
// fails, this and later calls return nullptr.
const char16_t* taking_static_class() {
  static const bool registered = [] {
    WNDCLASSEXW wc;
    GetClassInfoExW(HINSTANCE(), u"STATIC", &wc);
    // Saved before the next line replaces it; the other way round taking_static would forward to
    // itself without end.
    original_static = wc.lpfnWndProc;
    wc.lpfnWndProc = taking_static;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = u"KivTakingStatic";
    return RegisterClassExW(&wc) != 0;
  }();
  return registered ? u"KivTakingStatic" : nullptr;
}

bool logged(const std::string& line) {
  const auto& log = recorder().log;
  return std::find(log.begin(), log.end(), line) != log.end();
}

// Each case clicks one control and looks in three places: the parent's log, the notices and the
// superclass's own log.
TEST_F(Static, AClickReachesTheParentUnlessTheStaticTakesIt) {
  struct Case {
    const char* name;
    const char16_t* cls;
    DWORD style;
    bool parent_gets_press;
    std::vector<std::string> notices;
    bool superclass_gets_press;
  };
  const Case cases[] = {
      {"plain static: transparent", u"STATIC", SS_LEFT, true, {}, false},
      {"SS_NOTIFY: STN_CLICKED", u"STATIC", SS_LEFT | SS_NOTIFY, false, {"COMMAND 1 0"}, false},
      {"a procedure answering HTCLIENT", taking_static_class(), SS_LEFT, false, {}, true},
  };
  for (const Case& c : cases) {
    SetUp();
    superclass_log.clear();
    const HWND s = control(c.cls, u"Label", c.style, {10, 10, 110, 40});
    // Drops what creating the control logged, so that only the click can put the press in the log.
    recorder().clear_log();
    click_at(s, {20, 10});
    // 0x0201 is WM_LBUTTONDOWN, which message_name does not list and so writes in hex.
    EXPECT_EQ(logged("parent:0x0201"), c.parent_gets_press) << c.name;
    EXPECT_EQ(notices, c.notices) << c.name;
    EXPECT_EQ(!superclass_log.empty(), c.superclass_gets_press) << c.name;
    TearDown();
  }
}

TEST_F(Static, GoldenPaintsWithTheBrushAndTextColourItsParentAnswers) {
  // The parent owns the brush: it has to outlive the painting here, so it is deleted at the end of
  // the test.
  const HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  HWND asked_about;
  recorder().react("parent", WM_CTLCOLORSTATIC, [&](HWND, WPARAM wp, LPARAM lp) {
    const HDC dc(static_cast<uint32_t>(wp));
    asked_about = handle_from<HWND>(static_cast<uintptr_t>(lp));
    SetTextColor(dc, RGB(255, 255, 0));
    // Keeps the text output from filling its own background over the red brush.
    SetBkMode(dc, TRANSPARENT);
    return std::optional<LRESULT>(red.value);
  });
  const HWND s = control(u"STATIC", u"Red and yellow, wrapped onto lines", SS_LEFT, {10, 10, 130, 70});
  SetWindowPos(parent, HWND(), 0, 0, 140, 80, SWP_NOMOVE | SWP_NOZORDER);
  golden("static-ctlcolor");
  EXPECT_EQ(asked_about, s);
  // The pixels themselves: red everywhere the text is not, and some text in pure yellow.
  DibCanvas c(120, 60, true);
  // The canvas is exactly the control's size: 130 - 10 = 120 wide and 70 - 10 = 60 high.
  SendMessageW(s, WM_PRINTCLIENT, c.dc.value, PRF_CLIENT);
  // The bottom right pixel, away from the left-aligned text. The bytes lie blue, green, red, hence
  // the reversed indices.
  const uint8_t* corner = c.pixel(119, 59);
  EXPECT_EQ((std::vector<int>{corner[2], corner[1], corner[0]}), (std::vector<int>{255, 0, 0}));
  int yellow = 0, second_line = 0;
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 120; ++x) {
      const uint8_t* p = c.pixel(x, y);
      // The limits let slightly blended edge pixels through, while the red background fails on its
      // green of 0.
      if (p[2] == 255 && p[1] > 200 && p[0] < 60) {
        ++yellow;
        // One unwrapped line would stay near the top, so yellow below row 20 comes from a wrapped
        // line.
        if (y > 20) ++second_line;
      }
    }
  EXPECT_GT(yellow, 20);
  EXPECT_GT(second_line, 0) << "SS_LEFT wraps";
  DeleteObject(red);
}

TEST_F(Static, KeepsItsFontAndTellsItBack) {
  const HWND s = control(u"STATIC", u"Text", SS_LEFT, {10, 10, 110, 40});
  EXPECT_EQ(SendMessageW(s, WM_GETFONT, 0, 0), 0) << "the message font until one is set";
  // A negative height asks for a character height, here 30 pixels, as much as the whole control.
  const HFONT big = CreateFontW(-30, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, u"Arial");
  SendMessageW(s, WM_SETFONT, big.value, TRUE);
  EXPECT_EQ(SendMessageW(s, WM_GETFONT, 0, 0), static_cast<LRESULT>(big.value));
  // The bigger font shows: the text's ink reaches further down than the message font's does.
  auto lowest_ink = [&] {
    // Rows are scanned from the top, so the last dark pixel found gives the lowest row; -1 means
    // no ink at all.
    DibCanvas c(100, 30, true);
    SendMessageW(s, WM_PRINTCLIENT, c.dc.value, PRF_CLIENT);
    int lowest = -1;
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 100; ++x)
        if (c.pixel(x, y)[0] < 100) lowest = y;
    return lowest;
  };
  const int with_big = lowest_ink();
  // A null font brings the default back, so the second lowest_ink measures the message font.
  // with_big has to be taken before this.
  SendMessageW(s, WM_SETFONT, 0, TRUE);
  EXPECT_GT(with_big, lowest_ink() + 5);
  DestroyWindow(s);
  DeleteObject(big);
}

TEST_F(Static, DefaultColoursFollowTheTheme) {
  struct Case {
    const char16_t* theme;
    COLORREF background;
  };
  for (const Case& c : {Case{nullptr, RGB(240, 240, 240)}, Case{u"DarkMode_Explorer", RGB(32, 32, 32)}}) {
    const HWND s = control(u"STATIC", u"", SS_LEFT, {10, 10, 110, 40});
    if (c.theme) SetWindowTheme(s, c.theme, nullptr);
    DibCanvas canvas(100, 30, true);
    SendMessageW(s, WM_PRINTCLIENT, canvas.dc.value, PRF_CLIENT);
    // The text is empty, so the centre of the 100 by 30 control shows nothing but its background.
    const uint8_t* p = canvas.pixel(50, 15);
    EXPECT_EQ(RGB(p[2], p[1], p[0]), c.background);
    DestroyWindow(s);
  }
}

TEST_F(Static, GoldenShapesAndAlignments) {
  SetWindowPos(parent, HWND(), 0, 0, 240, 150, SWP_NOMOVE | SWP_NOZORDER);
  control(u"STATIC", u"Left", SS_LEFT, {4, 4, 116, 22});
  control(u"STATIC", u"Centre", SS_CENTER, {4, 26, 116, 44});
  control(u"STATIC", u"Right", SS_RIGHT, {4, 48, 116, 66});
  // SS_CENTERIMAGE centres the line vertically too, which shows because the box is 40 pixels high.
  control(u"STATIC", u"Middle", SS_CENTER | SS_CENTERIMAGE, {4, 70, 116, 110});
  control(u"STATIC", u"A text far too long to fit", SS_LEFT | SS_ENDELLIPSIS, {4, 114, 116, 132});
  control(u"STATIC", u"", SS_BLACKRECT, {124, 4, 150, 30});
  control(u"STATIC", u"", SS_GRAYFRAME, {160, 4, 200, 30});
  control(u"STATIC", u"", SS_ETCHEDHORZ, {124, 40, 230, 42});
  control(u"STATIC", u"", SS_ETCHEDFRAME, {124, 50, 230, 90});
  const HWND disabled = control(u"STATIC", u"Disabled", SS_LEFT, {124, 100, 230, 120});
  // Disabled before the picture is taken, so that the golden holds the disabled text as well.
  EnableWindow(disabled, FALSE);
  golden("static-kinds");
}

}  // namespace
}  // namespace kiv::win::test
