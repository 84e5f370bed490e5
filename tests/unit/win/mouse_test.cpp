// The pointer router: raw pointer events become mouse messages for the window hit testing or the capture picks,
// with their key bits and positions; double clicks, activation by a click, wheel, tracking and the frame's hit
// codes.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "platform/win/clock.h"
#include "platform/win/focus.h"
#include "platform/win/gdi.h"
#include "platform/win/input.h"
#include "platform/win/keys.h"
#include "platform/win/mouse.h"
#include "platform/win/presenter.h"
#include "support.h"

namespace kiv::win::test {
namespace {

using Lines = std::vector<std::string>;

Lines events;

std::string short_name(UINT m) {
  static const std::map<UINT, const char*> names = {
      {WM_MOUSEMOVE, "MOUSEMOVE"},       {WM_LBUTTONDOWN, "LBUTTONDOWN"},     {WM_LBUTTONUP, "LBUTTONUP"},
      {WM_LBUTTONDBLCLK, "LBUTTONDBLCLK"}, {WM_RBUTTONDOWN, "RBUTTONDOWN"},   {WM_RBUTTONUP, "RBUTTONUP"},
      {WM_RBUTTONDBLCLK, "RBUTTONDBLCLK"}, {WM_MBUTTONDOWN, "MBUTTONDOWN"},   {WM_MBUTTONUP, "MBUTTONUP"},
      {WM_XBUTTONDOWN, "XBUTTONDOWN"},   {WM_XBUTTONUP, "XBUTTONUP"},         {WM_MOUSEWHEEL, "MOUSEWHEEL"},
      {WM_NCMOUSEMOVE, "NCMOUSEMOVE"},   {WM_NCLBUTTONDOWN, "NCLBUTTONDOWN"}, {WM_NCLBUTTONUP, "NCLBUTTONUP"},
      {WM_NCLBUTTONDBLCLK, "NCLBUTTONDBLCLK"}, {WM_MOUSELEAVE, "MOUSELEAVE"}, {WM_NCMOUSELEAVE, "NCMOUSELEAVE"},
      {WM_MOUSEHOVER, "MOUSEHOVER"},     {WM_SETCURSOR, "SETCURSOR"},         {WM_MOUSEACTIVATE, "MOUSEACTIVATE"},
      {WM_ACTIVATE, "ACTIVATE"},         {WM_SETFOCUS, "SETFOCUS"},           {WM_NCHITTEST, "NCHITTEST"},
  };
  const auto it = names.find(m);
  return it != names.end() ? it->second : message_name(m);
}

std::string named(uintptr_t h) { return h ? recorder().name_of(HWND(static_cast<uint32_t>(h))) : "-"; }

std::string hex(uintptr_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(v));
  return text;
}

// What a sent message says, by kind.
std::string arguments(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_SETCURSOR:
    case WM_MOUSEACTIVATE:
      return named(wp) + " " + std::to_string(static_cast<int16_t>(LOWORD(static_cast<uintptr_t>(lp)))) + " " +
             short_name(HIWORD(static_cast<uintptr_t>(lp)));
    case WM_ACTIVATE: return std::to_string(LOWORD(wp));
    case WM_MOUSEWHEEL: return hex(wp);
    default: return "";
  }
}

// Logs a sent message to `events`; `answer` replaces default processing when given.
void watch(const std::string& name, UINT msg, std::optional<LRESULT> answer = std::nullopt) {
  recorder().react(name, msg, [name, msg, answer](HWND, WPARAM wp, LPARAM lp) {
    std::string line = name + ":" + short_name(msg);
    const std::string args = arguments(msg, wp, lp);
    if (!args.empty()) line += " " + args;
    events.push_back(line);
    return answer;
  });
}

// Takes the mouse messages as a loop does and logs them as "window MESSAGE wParam x,y". Timers are dispatched
// (hovering is noticed by one), and the wheel, whose default processing is under test; other messages are not,
// so that no default processing of a press starts anything.
void pump() {
  MSG m;
  while (PeekMessageW(&m, HWND(), WM_NCMOUSEMOVE, WM_MOUSELEAVE, PM_REMOVE)) {
    if (m.message >= WM_KEYDOWN && m.message <= WM_TIMER) {
      DispatchMessageW(&m);
      continue;
    }
    events.push_back(recorder().name_of(m.hwnd) + " " + short_name(m.message) + " " + hex(m.wParam) + " " +
                     std::to_string(GET_X_LPARAM(m.lParam)) + "," + std::to_string(GET_Y_LPARAM(m.lParam)));
    if (m.message == WM_MOUSEWHEEL) DispatchMessageW(&m);
  }
}

struct Step {
  char kind;  // m move, d press, u release, w wheel, t wait (ms in `arg`), l the pointer leaves every window
  int x = 0, y = 0;
  int arg = 1;  // the button, the notches
};

Step move(int x, int y) { return {'m', x, y}; }
Step press(int x, int y, int button = 1) { return {'d', x, y, button}; }
Step release(int x, int y, int button = 1) { return {'u', x, y, button}; }
Step wheel(int x, int y, int notches) { return {'w', x, y, notches}; }
Step wait(int ms) { return {'t', 0, 0, ms}; }
Step leave() { return {'l'}; }

void play(const std::vector<Step>& steps) {
  for (const Step& s : steps) {
    switch (s.kind) {
      case 'm': route_pointer_move({s.x, s.y}); break;
      case 'd': route_button(s.arg, true, {s.x, s.y}); break;
      case 'u': route_button(s.arg, false, {s.x, s.y}); break;
      case 'w': route_wheel(s.arg, {s.x, s.y}); break;
      case 't': advance_virtual_clock(static_cast<uint64_t>(s.arg)); break;
      case 'l': route_pointer_leave(); break;
      default: break;
    }
  }
}

// A class like the recorder's without CS_DBLCLKS.
const char16_t* plain_class() {
  static const bool registered = [] {
    WNDCLASSEXW wc;
    wc.lpfnWndProc = recording_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = u"KivTestPlain";
    return RegisterClassExW(&wc) != 0;
  }();
  return registered ? u"KivTestPlain" : nullptr;
}

class Mouse : public ::testing::Test {
 protected:
  void SetUp() override {
    fresh_recorder();
    reset_queue();
    use_virtual_clock(true);
    events.clear();
    // A frameless top-level window: its client area is its rectangle, (100,100)-(500,400) on the screen.
    top = make("top", WS_POPUP | WS_VISIBLE);
    child = make("child", WS_CHILD | WS_VISIBLE, top, {10, 10, 110, 110});
    plain = CreateWindowExW(0, plain_class(), u"", WS_CHILD | WS_VISIBLE, 200, 10, 100, 100, top, HMENU(),
                            GetModuleHandleW(nullptr), const_cast<char*>("plain"));
    SetActiveWindow(top);
    reset_queue();
  }
  void TearDown() override {
    destroy_all();
    reset_queue();
    use_virtual_clock(false);
    events.clear();
  }
  Lines after(const std::vector<Step>& steps) {
    events.clear();
    play(steps);
    pump();
    return events;
  }

 public:
  HWND top, child, plain;
};

TEST_F(Mouse, PressesReleasesAndDoubleClicks) {
  struct Case {
    const char* what;
    std::vector<Step> steps;
    Lines expected;
  };
  const std::vector<Case> cases = {
      {"within 500 ms and 4 px the second press is a double click",
       {press(150, 150), release(150, 150), wait(500), press(154, 154), release(154, 154)},
       {"child LBUTTONDOWN 1 40,40", "child LBUTTONUP 0 40,40", "child LBUTTONDBLCLK 1 44,44",
        "child LBUTTONUP 0 44,44"}},
      {"501 ms apart: two presses",
       {press(150, 150), release(150, 150), wait(501), press(150, 150), release(150, 150)},
       {"child LBUTTONDOWN 1 40,40", "child LBUTTONUP 0 40,40", "child LBUTTONDOWN 1 40,40",
        "child LBUTTONUP 0 40,40"}},
      {"5 px apart: two presses",
       {press(150, 150), release(150, 150), press(150, 155), release(150, 155)},
       {"child LBUTTONDOWN 1 40,40", "child LBUTTONUP 0 40,40", "child LBUTTONDOWN 1 40,45",
        "child LBUTTONUP 0 40,45"}},
      {"a third quick press starts over",
       {press(150, 150), release(150, 150), press(150, 150), release(150, 150), press(150, 150)},
       {"child LBUTTONDOWN 1 40,40", "child LBUTTONUP 0 40,40", "child LBUTTONDBLCLK 1 40,40",
        "child LBUTTONUP 0 40,40", "child LBUTTONDOWN 1 40,40"}},
      {"a class without CS_DBLCLKS gets two presses",
       {press(350, 150), release(350, 150), press(350, 150)},
       {"plain LBUTTONDOWN 1 50,40", "plain LBUTTONUP 0 50,40", "plain LBUTTONDOWN 1 50,40"}},
      {"the second press in another window is no double click",
       {press(209, 150), release(209, 150), press(211, 150)},
       {"child LBUTTONDOWN 1 99,40", "child LBUTTONUP 0 99,40", "top LBUTTONDOWN 1 111,50"}},
      {"another button between the presses breaks the pair",
       {press(150, 150), release(150, 150), press(150, 150, 2), release(150, 150, 2), press(150, 150)},
       {"child LBUTTONDOWN 1 40,40", "child LBUTTONUP 0 40,40", "child RBUTTONDOWN 2 40,40",
        "child RBUTTONUP 0 40,40", "child LBUTTONDOWN 1 40,40"}},
      {"held buttons show in every message's key bits",
       {press(150, 150), press(150, 150, 3), move(160, 150), release(160, 150), release(160, 150, 3)},
       {"child LBUTTONDOWN 1 40,40", "child MBUTTONDOWN 11 40,40", "child MOUSEMOVE 11 50,40",
        "child LBUTTONUP 10 50,40", "child MBUTTONUP 0 50,40"}},
      {"the extra buttons name themselves in the high word",
       {press(150, 150, 4), release(150, 150, 4), press(150, 150, 5)},
       {"child XBUTTONDOWN 10020 40,40", "child XBUTTONUP 10000 40,40", "child XBUTTONDOWN 20040 40,40"}},
      {"moves waiting for the same window merge into the last",
       {move(120, 120), move(130, 130), move(140, 140), press(140, 140), move(141, 141), move(300, 300)},
       {"child MOUSEMOVE 0 30,30", "child LBUTTONDOWN 1 30,30", "child MOUSEMOVE 1 31,31", "top MOUSEMOVE 1 200,200"}},
      {"the pointer over no window makes no message", {move(50, 50), press(50, 50), release(50, 50)}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset_queue();
    EXPECT_EQ(after(c.steps), c.expected);
  }
}

TEST_F(Mouse, HitTestingPicksTheWindowUnderThePoint) {
  struct Case {
    const char* what;
    std::function<void(Mouse&)> setup;
    Lines expected;
  };
  const std::vector<Case> cases = {
      {"a child answering HTTRANSPARENT lets the press through to its parent",
       [](Mouse&) { watch("child", WM_NCHITTEST, HTTRANSPARENT); },
       {"child:NCHITTEST", "top LBUTTONDOWN 1 50,50"}},
      {"a disabled child hands the press to its parent without being asked",
       [](Mouse& m) {
         EnableWindow(m.child, FALSE);
         watch("child", WM_NCHITTEST);
       },
       {"top LBUTTONDOWN 1 50,50"}},
      {"a transparent child over a sibling: the sibling gets the press",
       [](Mouse& m) {
         make("below", WS_CHILD | WS_VISIBLE, m.top, {0, 0, 200, 200});
         watch("child", WM_NCHITTEST, HTTRANSPARENT);
       },
       {"child:NCHITTEST", "below LBUTTONDOWN 1 50,50"}},
      {"a hidden child is passed over", [](Mouse& m) { ShowWindow(m.child, SW_HIDE); }, {"top LBUTTONDOWN 1 50,50"}},
      {"a window region leaves out the point",
       [](Mouse& m) { SetWindowRgn(m.child, CreateRectRgn(0, 0, 20, 20), FALSE); },
       {"top LBUTTONDOWN 1 50,50"}},
      {"inside the window region the child keeps it",
       [](Mouse& m) { SetWindowRgn(m.child, CreateRectRgn(30, 30, 60, 60), FALSE); },
       {"child LBUTTONDOWN 1 40,40"}},
      {"a child's own non-client answer gives non-client messages with screen points",
       [](Mouse&) { watch("child", WM_NCHITTEST, HTCAPTION); },
       {"child:NCHITTEST", "child NCLBUTTONDOWN 2 150,150"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    c.setup(*this);
    EXPECT_EQ(after({press(150, 150)}), c.expected);
    TearDown();
  }
}

TEST_F(Mouse, TheFramesHitCodes) {
  const HWND framed = CreateWindowExW(0, plain_class(), u"", WS_OVERLAPPEDWINDOW | WS_VISIBLE | WS_VSCROLL, 600, 100,
                                     400, 300, HWND(), HMENU(), GetModuleHandleW(nullptr), nullptr);
  // Sizing border 4, caption 24: the client area starts at (604, 128); the scroll bar takes its right 17 pixels.
  struct Case {
    POINT at;
    int code;
  };
  const std::vector<Case> cases = {
      {{700, 200}, HTCLIENT},      {{700, 115}, HTCAPTION},  {{610, 115}, HTSYSMENU},  {{990, 115}, HTCLOSE},
      {{960, 115}, HTMAXBUTTON},   {{940, 115}, HTMINBUTTON}, {{601, 250}, HTLEFT},    {{998, 250}, HTRIGHT},
      {{800, 101}, HTTOP},         {{800, 398}, HTBOTTOM},   {{601, 101}, HTTOPLEFT},  {{601, 115}, HTTOPLEFT},
      {{998, 398}, HTBOTTOMRIGHT}, {{998, 101}, HTTOPRIGHT}, {{601, 398}, HTBOTTOMLEFT}, {{985, 200}, HTVSCROLL},
      {{500, 500}, HTNOWHERE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.at.x) + "," + std::to_string(c.at.y));
    EXPECT_EQ(SendMessageW(framed, WM_NCHITTEST, 0, MAKELPARAM(static_cast<WORD>(c.at.x), static_cast<WORD>(c.at.y))),
              c.code);
  }
  // Presses off the client area are non-client messages with screen points, and their double clicks come
  // without CS_DBLCLKS.
  watch("plain", WM_NCHITTEST, HTBORDER);
  EXPECT_EQ(after({press(350, 150), release(350, 150), press(350, 150)}),
            (Lines{"plain:NCHITTEST", "plain:NCHITTEST", "plain:NCHITTEST", "plain NCLBUTTONDOWN 12 350,150",
                   "plain NCLBUTTONUP 12 350,150", "plain NCLBUTTONDBLCLK 12 350,150"}));
}

TEST_F(Mouse, CaptureTakesEveryMessageInClientCoordinates) {
  const HWND other = make("other", WS_POPUP | WS_VISIBLE, HWND(), {600, 100, 800, 300});
  watch("child", WM_SETCURSOR);
  watch("other", WM_MOUSEACTIVATE);
  SetCapture(child);
  EXPECT_EQ(after({move(50, 60), press(700, 200), release(700, 200)}),
            (Lines{"child MOUSEMOVE 0 -60,-50", "child LBUTTONDOWN 1 590,90", "child LBUTTONUP 0 590,90"}));
  EXPECT_EQ(GetActiveWindow(), top);
  ReleaseCapture();
  EXPECT_EQ(after({move(150, 150)}), (Lines{"child:SETCURSOR child 1 MOUSEMOVE", "child MOUSEMOVE 0 40,40"}));
  (void)other;
}

TEST_F(Mouse, APressActivatesAnInactiveTopLevelWindowAndRaisesIt) {
  struct Case {
    const char* what;
    std::optional<LRESULT> answer;  // the child's WM_MOUSEACTIVATE answer, default processing when none
    Lines expected;
    bool activates;
  };
  const std::vector<Case> cases = {
      {"default processing asks the parent, activates, focuses, then the press",
       std::nullopt,
       {"child:MOUSEACTIVATE top 1 LBUTTONDOWN", "top:MOUSEACTIVATE top 1 LBUTTONDOWN", "top:ACTIVATE 2", "top:SETFOCUS",
        "child:SETCURSOR child 1 LBUTTONDOWN", "top:SETCURSOR child 1 LBUTTONDOWN", "child LBUTTONDOWN 1 40,40"},
       true},
      {"MA_NOACTIVATE keeps the active window and delivers the press",
       MA_NOACTIVATE,
       {"child:MOUSEACTIVATE top 1 LBUTTONDOWN", "child:SETCURSOR child 1 LBUTTONDOWN", "top:SETCURSOR child 1 LBUTTONDOWN",
        "child LBUTTONDOWN 1 40,40"},
       false},
      {"MA_ACTIVATEANDEAT activates and drops the press",
       MA_ACTIVATEANDEAT,
       {"child:MOUSEACTIVATE top 1 LBUTTONDOWN", "top:ACTIVATE 2", "top:SETFOCUS"},
       true},
      {"MA_NOACTIVATEANDEAT drops the press only", MA_NOACTIVATEANDEAT, {"child:MOUSEACTIVATE top 1 LBUTTONDOWN"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    const HWND other = make("other", WS_POPUP | WS_VISIBLE, HWND(), {600, 100, 800, 300});
    SetActiveWindow(other);
    ASSERT_EQ(GetWindow(GetDesktopWindow(), GW_CHILD), other);
    watch("child", WM_MOUSEACTIVATE, c.answer);
    for (const char* name : {"top", "child"})
      for (UINT msg : {WM_ACTIVATE, WM_SETFOCUS, WM_SETCURSOR}) watch(name, msg);
    watch("top", WM_MOUSEACTIVATE);
    EXPECT_EQ(after({press(150, 150)}), c.expected);
    EXPECT_EQ(GetActiveWindow(), c.activates ? top : other);
    EXPECT_EQ(GetWindow(GetDesktopWindow(), GW_CHILD), c.activates ? top : other);
    // A press in the window that is active now asks nothing.
    if (c.activates) {
      EXPECT_EQ(after({release(150, 150), press(150, 150)}).front(), "child:SETCURSOR child 1 LBUTTONUP");
    }
    TearDown();
  }
}

TEST_F(Mouse, ADisabledTopLevelWindowTakesNoPress) {
  const HWND owner = make("owner", WS_POPUP | WS_VISIBLE, HWND(), {600, 100, 800, 300});
  EnableWindow(owner, FALSE);
  watch("owner", WM_SETCURSOR);
  watch("owner", WM_MOUSEACTIVATE);
  EXPECT_EQ(after({press(700, 200), release(700, 200)}),
            (Lines{"owner:SETCURSOR owner -2 LBUTTONDOWN", "owner:SETCURSOR owner -2 LBUTTONUP"}));
  EXPECT_EQ(GetActiveWindow(), top);
  // The buttons still moved.
  EXPECT_EQ(GetAsyncKeyState(VK_LBUTTON), 0);
}

TEST_F(Mouse, TheWheelGoesUnderThePointerWithScreenPointsAndDefaultProcessingPassesItUp) {
  auto& screens = dynamic_cast<HeadlessPresenter&>(presenter());
  screens.set_screens(parse_screens("0,0,1280x1024;-1280,0,1280x1024", 96));
  const HWND left = make("left", WS_POPUP | WS_VISIBLE, HWND(), {-600, 100, -200, 400});
  const HWND inner = make("inner", WS_CHILD | WS_VISIBLE, left, {0, 0, 100, 100});
  watch("left", WM_MOUSEWHEEL);
  EXPECT_EQ(after({wheel(-550, 150, 1), wheel(-350, 150, -2)}),
            (Lines{"inner MOUSEWHEEL 780000 -550,150", "left:MOUSEWHEEL 780000", "left MOUSEWHEEL FF100000 -350,150",
                   "left:MOUSEWHEEL FF100000"}));
  screens.set_screens(screens_from_environment());
  (void)inner;
}

TEST_F(Mouse, TrackingLeavesOnceAndHovers) {
  struct Case {
    const char* what;
    DWORD flags;
    std::vector<Step> steps;
    Lines expected;
  };
  const std::vector<Case> cases = {
      {"one leave when the pointer goes, none when it comes back and goes again",
       TME_LEAVE,
       {move(160, 160), move(300, 300), move(150, 150), move(300, 300)},
       {"child MOUSEMOVE 0 50,50", "child MOUSELEAVE 0 0,0", "top MOUSEMOVE 0 200,200", "child MOUSEMOVE 0 40,40",
        "top MOUSEMOVE 0 200,200"}},
      {"the pointer leaving every window leaves", TME_LEAVE, {leave()}, {"child MOUSELEAVE 0 0,0"}},
      {"hovering after 400 ms still", TME_HOVER, {wait(399), move(151, 151), wait(400)},
       {"child MOUSEMOVE 0 41,41", "child MOUSEHOVER 0 41,41"}},
      {"a move beyond the hover rectangle starts the wait again", TME_HOVER | TME_LEAVE,
       {wait(300), move(160, 150), wait(300), move(300, 300), wait(500)},
       {"child MOUSEMOVE 0 50,40", "child MOUSELEAVE 0 0,0", "top MOUSEMOVE 0 200,200"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset_queue();
    play({move(150, 150)});
    pump();
    TRACKMOUSEEVENT t;
    t.dwFlags = c.flags;
    t.hwndTrack = child;
    t.dwHoverTime = HOVER_DEFAULT;
    ASSERT_TRUE(TrackMouseEvent(&t));
    EXPECT_EQ(after(c.steps), c.expected);
  }
  // Asked for while the pointer is elsewhere, the leave comes at once.
  play({move(300, 300)});
  TRACKMOUSEEVENT t;
  t.dwFlags = TME_LEAVE;
  t.hwndTrack = child;
  ASSERT_TRUE(TrackMouseEvent(&t));
  EXPECT_EQ(after({}), (Lines{"top MOUSEMOVE 0 200,200", "child MOUSELEAVE 0 0,0"}));
}

TEST_F(Mouse, MessagesCarryThePointerPosition) {
  play({move(300, 250)});
  PostMessageW(top, WM_USER, 0, 0);
  MSG m;
  ASSERT_TRUE(PeekMessageW(&m, HWND(), WM_USER, WM_USER, PM_REMOVE));
  EXPECT_EQ(m.pt, (POINT{300, 250}));
  EXPECT_EQ(GetMessagePos(), static_cast<DWORD>(MAKELPARAM(300, 250)));
  // The pointer moves on where no window is; the move still waiting keeps the position it was queued at.
  play({move(-5, 20)});
  POINT p;
  ASSERT_TRUE(GetCursorPos(&p));
  EXPECT_EQ(p, (POINT{-5, 20}));
  ASSERT_TRUE(PeekMessageW(&m, HWND(), WM_MOUSEMOVE, WM_MOUSEMOVE, PM_REMOVE));
  EXPECT_EQ(m.pt, (POINT{300, 250}));
  PostMessageW(top, WM_USER, 0, 0);
  ASSERT_TRUE(PeekMessageW(&m, HWND(), WM_USER, WM_USER, PM_REMOVE));
  EXPECT_EQ(GetMessagePos(), static_cast<DWORD>(MAKELPARAM(static_cast<WORD>(-5), 20)));
  EXPECT_FALSE(GetCursorPos(nullptr));
  EXPECT_EQ(WindowFromPoint({150, 150}), child);
  EXPECT_EQ(WindowFromPoint({5, 5}), HWND());
  EXPECT_EQ(ChildWindowFromPointEx(top, {50, 50}, CWP_ALL), child);
  EXPECT_EQ(ChildWindowFromPointEx(top, {150, 150}, CWP_ALL), top);
  EXPECT_EQ(ChildWindowFromPointEx(top, {-1, 0}, CWP_ALL), HWND());
  ShowWindow(child, SW_HIDE);
  EXPECT_EQ(ChildWindowFromPointEx(top, {50, 50}, CWP_SKIPINVISIBLE), top);
}

TEST_F(Mouse, ButtonsReachGetKeyStateWhenTaken) {
  play({press(150, 150, 2)});
  EXPECT_EQ(GetKeyState(VK_RBUTTON) & 0x8000, 0);
  EXPECT_NE(GetAsyncKeyState(VK_RBUTTON) & 0x8000, 0);
  pump();
  EXPECT_NE(GetKeyState(VK_RBUTTON) & 0x8000, 0);
  play({release(150, 150, 2)});
  pump();
  EXPECT_EQ(GetKeyState(VK_RBUTTON) & 0x8000, 0);
}

}  // namespace
}  // namespace kiv::win::test
