// The frame's input through scripted input: the move/size loop (caption and border drags, Escape, a WM_QUIT and
// a throw during a drag), the caption buttons, the caption's double click and Alt+F4, minimize, maximize and
// restore; hit testing that agrees with the drawn frame and passes through a layered window's clear pixels.
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

#include "platform/test/hooks.h"
#include "platform/test/message_log.h"
#include "platform/win/clock.h"
#include "platform/win/focus.h"
#include "platform/win/frame.h"
#include "platform/win/input.h"
#include "platform/win/keys.h"
#include "platform/win/layered.h"
#include "platform/win/metrics.h"
#include "platform/win/mouse.h"
#include "platform/win/paint.h"
#include "platform/win/presenter_snapshot.h"
#include "platform/win/queue.h"
#include "support.h"

namespace kiv::win::test {
namespace {

namespace hooks = kiv::test_hooks;

using Lines = std::vector<std::string>;

class FrameInput : public ::testing::Test {
 protected:
  // Virtual time makes the double-click interval depend on what a test advances, not on how fast
  // the machine runs it. Scripted input is switched on last, once the recorder and the queue are
  // fresh.
  void SetUp() override {
    fresh_recorder();
    reset_queue();
    use_virtual_clock(true);
    hooks::enable(true);
  }
  // This also runs after a failed ASSERT has left a test early, so it drops script events that
  // were not played before it destroys the windows. The real clock comes back last.
  void TearDown() override {
    hooks::clear_script();
    hooks::enable(false);
    destroy_all();
    reset_queue();
    use_virtual_clock(false);
  }
};

// The messages of the move/size loop and of the placement that "w" received, in order.
Lines frame_log() {
  static const std::set<std::string> wanted{"WM_ENTERSIZEMOVE", "WM_MOVING",  "WM_SIZING", "WM_EXITSIZEMOVE",
                                            "WM_SYSCOMMAND",    "WM_CLOSE",   "WM_DESTROY"};
  Lines out;
  for (const std::string& line : recorder().log) {
    // rfind with position 0 is a prefix test: it keeps the lines logged for "w" and skips other
    // windows' lines.
    if (line.rfind("w:", 0) != 0) continue;
    std::string name = line.substr(2);
    // A logged message can be a number instead of a name; it is turned into its name so that both
    // forms compare alike. "w:0x0112" leaves "0x0112", which stoul reads in base 16 as 274, the
    // value of WM_SYSCOMMAND.
    if (name.rfind("0x", 0) == 0) name = hooks::message_name(static_cast<UINT>(std::stoul(name, nullptr, 16)));
    if (wanted.count(name)) out.push_back(name);
  }
  return out;
}

Lines repeat(const std::string& line, int times) { return Lines(static_cast<size_t>(times), line); }
// The first list is taken by value, so the result can be built in it without changing the
// caller's. The tests use this to write an expected log as a start, a repeated middle and an end.
Lines operator+(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A shown, active overlapped window "w" at (100, 100), 300x200.
HWND overlapped(DWORD style = WS_OVERLAPPEDWINDOW) {
  const HWND w = make("w", style, HWND(), {100, 100, 400, 300});
  ShowWindow(w, SW_SHOW);
  SetActiveWindow(w);
  // Showing and activating the window cause messages of their own. They are pumped out before the
  // log is cleared, so a test's log begins with its own input. Reactions registered before this
  // call stay in place.
  hooks::pump();
  recorder().clear_log();
  return w;
}

RECT window_rect(HWND h) {
  // Zeroed first, so a window that no longer exists gives an empty rectangle instead of stray
  // values.
  RECT r{};
  GetWindowRect(h, &r);
  return r;
}

bool same(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

std::string text(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom);
}

// A point in the middle of the caption, left of its buttons, on the screen.
POINT on_caption(HWND h) {
  // The caption's rectangle counts from the window's top-left corner, so the window's position is
  // added to reach the screen. Only the height is the middle; across, the point lies 40 pixels
  // from the caption's left end.
  const RECT bar = caption_rect(h), at = window_rect(h);
  return {at.left + bar.left + 40, at.top + (bar.top + bar.bottom) / 2};
}

// The centre of a button, found in the list caption_buttons gives for the window as it is now. The
// answer is valid only until the window moves or changes state. When the window has no such
// button, the test is marked failed and the point is (0, 0).
POINT on_button(HWND h, CaptionButton which) {
  const RECT at = window_rect(h);
  for (const CaptionButtonPlace& b : caption_buttons(h))
    if (b.button == which) return {at.left + (b.rect.left + b.rect.right) / 2, at.top + (b.rect.top + b.rect.bottom) / 2};
  ADD_FAILURE() << "no such caption button";
  return {};
}

TEST_F(FrameInput, ACaptionDragMovesTheWindowOneMovingPerMove) {
  const HWND w = overlapped();
  const RECT before = window_rect(w);
  const POINT from = on_caption(w);
  // The last argument is the number of moves between press and release, and the log below must
  // show one WM_MOVING for each of the four.
  hooks::drag(from, {from.x + 40, from.y + 30}, 4);
  hooks::pump();
  // The extra parentheses keep the commas inside the braces from being read as separators of the
  // macro's arguments.
  EXPECT_EQ(frame_log(), (Lines{"WM_SYSCOMMAND", "WM_ENTERSIZEMOVE"} + repeat("WM_MOVING", 4) + Lines{"WM_EXITSIZEMOVE"}));
  const RECT after = window_rect(w);
  EXPECT_TRUE(same(after, {before.left + 40, before.top + 30, before.right + 40, before.bottom + 30})) << text(after);
  // The move loop holds the mouse capture while it runs, so a capture left behind would send later
  // input to the wrong window.
  EXPECT_EQ(GetCapture(), HWND());
}

// The procedure's WM_MOVING may change the rectangle: here it holds the window on a grid of 25 pixels.
TEST_F(FrameInput, WmMovingMayChangeWhereTheWindowGoes) {
  recorder().react("w", WM_MOVING, [](HWND, WPARAM, LPARAM lp) -> std::optional<LRESULT> {
    RECT* r = reinterpret_cast<RECT*>(lp);
    // Both are read before the corner changes, so the snapped window keeps its 300 by 200 size.
    const LONG width = r->right - r->left, height = r->bottom - r->top;
    r->left -= r->left % 25;
    r->top -= r->top % 25;
    r->right = r->left + width;
    r->bottom = r->top + height;
    // lParam points at the proposed rectangle, and the move loop places the window by what the
    // procedure leaves in it.
    return TRUE;
  });
  const HWND w = overlapped();
  const POINT from = on_caption(w);
  hooks::drag(from, {from.x + 37, from.y + 61}, 2);
  hooks::pump();
  const RECT after = window_rect(w);
  // The drag proposes (100 + 37, 100 + 61) = (137, 161). 137 % 25 is 12 and 161 % 25 is 11, which
  // leaves (125, 150).
  EXPECT_EQ(after.left, 125);
  EXPECT_EQ(after.top, 150);
  EXPECT_EQ(after.right - after.left, 300);
}

TEST_F(FrameInput, BorderDragsSizeTheWindowAndStopAtTheTrackSizes) {
  // The smallest size a drag may leave. The two "far in" cases pull a corner 1000 pixels inwards,
  // well past the opposite one, so the size must stop here while the opposite corner stays:
  // dragging the top left in ends at (400 - min_x, 300 - min_y).
  const LONG min_x = GetSystemMetrics(SM_CXMINTRACK), min_y = GetSystemMetrics(SM_CYMINTRACK);
  const LONG border = GetSystemMetrics(SM_CXFRAME);
  struct Case {
    const char* what;
    POINT grab;  // from the window's top-left corner; negative counts from the right or bottom
    POINT by;
    WPARAM edge;
    RECT expected;  // from the window's rectangle before
  } cases[] = {
      {"right edge wider", {-1, 100}, {50, 0}, WMSZ_RIGHT, {100, 100, 450, 300}},
      {"left edge narrower", {0, 100}, {30, 0}, WMSZ_LEFT, {130, 100, 400, 300}},
      {"bottom right corner", {-1, -1}, {20, 10}, WMSZ_BOTTOMRIGHT, {100, 100, 420, 310}},
      {"top edge up", {150, 0}, {0, -40}, WMSZ_TOP, {100, 60, 400, 300}},
      {"bottom right far in", {-1, -1}, {-1000, -1000}, WMSZ_BOTTOMRIGHT, {100, 100, 100 + min_x, 100 + min_y}},
      {"top left far in", {0, 0}, {1000, 1000}, WMSZ_TOPLEFT, {400 - min_x, 300 - min_y, 400, 300}},
  };
  for (const Case& c : cases) {
    const HWND w = overlapped();
    std::vector<WPARAM> edges;
    // Keeps the edge code of each WM_SIZING. The lambda refers to this turn's vector, so the
    // reaction must not be in use after the turn ends.
    recorder().react("w", WM_SIZING, [&edges](HWND, WPARAM wp, LPARAM) -> std::optional<LRESULT> {
      edges.push_back(wp);
      return TRUE;
    });
    const RECT at = window_rect(w);
    // Right and bottom are exclusive, so -1 means the last column or row inside the window: {-1,
    // 100} on a window at (100, 100, 400, 300) gives (399, 200).
    const POINT from{c.grab.x < 0 ? at.right + c.grab.x : at.left + c.grab.x,
                     c.grab.y < 0 ? at.bottom + c.grab.y : at.top + c.grab.y};
    // The distance to the nearest edge must be less than the sizing border. This stops a case
    // whose grab point would miss the border and start no sizing at all.
    ASSERT_LT(std::min({from.x - at.left, at.right - 1 - from.x, from.y - at.top, at.bottom - 1 - from.y}), border)
        << c.what << ": not on the border";
    hooks::drag(from, {from.x + c.by.x, from.y + c.by.y}, 3);
    hooks::pump();
    EXPECT_TRUE(same(window_rect(w), c.expected)) << c.what << ": " << text(window_rect(w));
    // Compares with a list of the same length filled with the expected edge, so each message must
    // name that edge. Two empty lists would be equal too, hence the check for emptiness after it.
    EXPECT_EQ(edges, std::vector<WPARAM>(edges.size(), c.edge)) << c.what;
    EXPECT_FALSE(edges.empty()) << c.what;
    EXPECT_EQ(frame_log().front(), "WM_SYSCOMMAND") << c.what;
    EXPECT_EQ(frame_log().back(), "WM_EXITSIZEMOVE") << c.what;
    // The next case opens another "w" at the same place, so this one goes first, then the recorder
    // with its log.
    destroy_all();
    fresh_recorder();
  }
}

TEST_F(FrameInput, EscapePutsTheWindowBackAndEndsTheDrag) {
  const HWND w = overlapped();
  const RECT before = window_rect(w);
  const POINT from = on_caption(w);
  // Press, moves and release are scripted one by one, because drag() leaves no room for a key in
  // between.
  hooks::button(1, true, from);
  hooks::move_to({from.x + 20, from.y + 5});
  hooks::move_to({from.x + 60, from.y + 25});
  hooks::press_key(VK_ESCAPE);
  hooks::move_to({from.x + 90, from.y + 90});
  hooks::button(1, false, {from.x + 90, from.y + 90});
  hooks::pump();
  EXPECT_TRUE(same(window_rect(w), before)) << text(window_rect(w));
  // Two of the three WM_MOVING belong to the moves before Escape, the third to Escape putting the
  // window back. The move and the release after it add nothing, as the loop has already ended.
  EXPECT_EQ(frame_log(), (Lines{"WM_SYSCOMMAND", "WM_ENTERSIZEMOVE"} + repeat("WM_MOVING", 3) + Lines{"WM_EXITSIZEMOVE"}));
  EXPECT_EQ(GetCapture(), HWND());
}

TEST_F(FrameInput, AQuitPostedDuringADragEndsItAndThenTheLoopOutside) {
  recorder().react("w", WM_MOVING, [](HWND, WPARAM, LPARAM) -> std::optional<LRESULT> {
    // Posted from inside the drag's own message, so the inner move loop is the first to meet the
    // WM_QUIT.
    PostQuitMessage(7);
    return std::nullopt;
  });
  const HWND w = overlapped();
  const POINT from = on_caption(w);
  hooks::drag(from, {from.x + 40, from.y}, 4);
  hooks::pump();
  // Four moves were scripted but just one WM_MOVING arrives: the quit ends the drag at once, still
  // with its WM_EXITSIZEMOVE.
  EXPECT_EQ(frame_log(), (Lines{"WM_SYSCOMMAND", "WM_ENTERSIZEMOVE", "WM_MOVING", "WM_EXITSIZEMOVE"}));
  EXPECT_EQ(GetCapture(), HWND());
  MSG m;
  // GetMessageW answers 0 for WM_QUIT. The move loop must hand on the quit it met, with its exit
  // code 7, or the program's outer loop would never end.
  EXPECT_EQ(GetMessageW(&m, HWND(), 0, 0), 0);
  EXPECT_EQ(m.wParam, 7u);
  // The drag stopped early, so moves and the release may still be waiting in the script.
  hooks::clear_script();
}

TEST_F(FrameInput, AThrowFromWmMovingEndsTheDragWithTheCaptureFreed) {
  recorder().react("w", WM_MOVING, [](HWND, WPARAM, LPARAM) -> std::optional<LRESULT> {
    throw std::runtime_error("halted in WM_MOVING");
  });
  const HWND w = overlapped();
  const RECT before = window_rect(w);
  const POINT from = on_caption(w);
  hooks::drag(from, {from.x + 40, from.y}, 4);
  // The exception leaves the window procedure, passes through the move loop and comes out of
  // pump(), so the loop has to free the capture on that way out as well.
  EXPECT_THROW(hooks::pump(), std::runtime_error);
  EXPECT_EQ(GetCapture(), HWND());
  // The throw comes before the proposed rectangle is applied, so the window has not moved.
  EXPECT_TRUE(same(window_rect(w), before));
  hooks::clear_script();
  // The loop runs on afterwards: the next drag works.
  recorder().reactions.erase({"w", WM_MOVING});
  // The script's own release was dropped with the rest of the first drag, so the button still
  // counts as down. It is let go by hand before the next press.
  hooks::button(1, false, from);
  hooks::pump();
  advance_virtual_clock(GetDoubleClickTime() + 1);  // the next press is no double click
  hooks::drag(from, {from.x + 10, from.y + 10}, 1);
  hooks::pump();
  EXPECT_EQ(window_rect(w).left, before.left + 10);
}

// What placing a window said: its WM_MOVE, WM_SIZE kind and whether WM_WINDOWPOSCHANGED marked a state change.
struct Placed {
  // One entry for each message received, in order. The test looks at the last one, as a single
  // change of state may place the window more than once.
  std::vector<POINT> moves;
  std::vector<WPARAM> sizes;
  std::vector<bool> state_changed;
};

// The three reactions refer to p, so p must outlive them: the caller clears the recorder's
// reactions before its Placed goes out of scope.
void watch_placement(Placed& p) {
  recorder().react("w", WM_MOVE, [&p](HWND, WPARAM, LPARAM lp) -> std::optional<LRESULT> {
    // Each half of lParam is a signed 16-bit coordinate. Without the casts, the -32000 of a
    // minimized window would read as 33536.
    p.moves.push_back({static_cast<int16_t>(LOWORD(static_cast<uintptr_t>(lp))),
                       static_cast<int16_t>(HIWORD(static_cast<uintptr_t>(lp)))});
    return 0;
  });
  recorder().react("w", WM_SIZE, [&p](HWND, WPARAM wp, LPARAM) -> std::optional<LRESULT> {
    p.sizes.push_back(wp);
    return 0;
  });
  recorder().react("w", WM_WINDOWPOSCHANGED, [&p](HWND, WPARAM, LPARAM lp) -> std::optional<LRESULT> {
    // Bit 0x8000 is SWP_STATECHANGED, the flag that marks a change between the normal, minimized
    // and maximized states.
    p.state_changed.push_back((reinterpret_cast<const WINDOWPOS*>(lp)->flags & 0x8000) != 0);
    // No answer lets the default handling go on. That matters here, since WM_MOVE and WM_SIZE come
    // from the default handling of WM_WINDOWPOSCHANGED.
    return std::nullopt;
  });
}

TEST_F(FrameInput, CaptionButtonsAndDoubleClicksMinimizeMaximizeAndRestore) {
  const HWND w = overlapped();
  const RECT restored = window_rect(w);
  MONITORINFO monitor;
  GetMonitorInfoW(MonitorFromWindow(w, MONITOR_DEFAULTTONEAREST), &monitor);
  const RECT work = monitor.rcWork;
  enum class Look { normal, minimized, maximized };
  using Act = void (*)(HWND);
  // The steps form one chain: each starts in the state the step before it left, so their order
  // matters. The actions look up their point only when they run, because the caption and its
  // buttons are elsewhere once the window is maximized.
  struct Step {
    const char* what;
    Act act;
    Look look;
    WPARAM size_kind;
  } steps[] = {
      {"minimize button", [](HWND h) { hooks::click(on_button(h, CaptionButton::minimize)); }, Look::minimized,
       SIZE_MINIMIZED},
      {"SC_RESTORE", [](HWND h) { SendMessageW(h, WM_SYSCOMMAND, SC_RESTORE, 0); }, Look::normal, SIZE_RESTORED},
      {"maximize button", [](HWND h) { hooks::click(on_button(h, CaptionButton::maximize)); }, Look::maximized,
       SIZE_MAXIMIZED},
      {"maximize button again", [](HWND h) { hooks::click(on_button(h, CaptionButton::maximize)); }, Look::normal,
       SIZE_RESTORED},
      {"caption double click", [](HWND h) { hooks::double_click(on_caption(h)); }, Look::maximized, SIZE_MAXIMIZED},
      {"caption double click again", [](HWND h) { hooks::double_click(on_caption(h)); }, Look::normal,
       SIZE_RESTORED},
  };
  for (const Step& s : steps) {
    // A new record for each step, so an entry from the step before cannot satisfy this one's
    // checks.
    Placed placed;
    watch_placement(placed);
    s.act(w);
    hooks::pump();
    EXPECT_EQ(IsIconic(w) != 0, s.look == Look::minimized) << s.what;
    EXPECT_EQ(IsZoomed(w) != 0, s.look == Look::maximized) << s.what;
    // back() on an empty vector is undefined, so a step that placed nothing has to stop the test
    // here.
    ASSERT_FALSE(placed.state_changed.empty()) << s.what;
    EXPECT_TRUE(placed.state_changed.back()) << s.what << ": no SWP_STATECHANGED";
    ASSERT_FALSE(placed.sizes.empty()) << s.what;
    EXPECT_EQ(placed.sizes.back(), s.size_kind) << s.what;
    RECT client;
    GetClientRect(w, &client);
    // The client area's own corner is (0, 0); on the screen it shows where the frame ends and the
    // content begins.
    POINT corner{0, 0};
    ClientToScreen(w, &corner);
    switch (s.look) {
      case Look::minimized:
        ASSERT_FALSE(placed.moves.empty()) << s.what;
        // Windows parks a minimized window at (-32000, -32000), far off any screen, rather than
        // hiding it.
        EXPECT_EQ(placed.moves.back().x, -32000) << s.what;
        EXPECT_EQ(placed.moves.back().y, -32000) << s.what;
        break;
      case Look::maximized:
        // The client area spans the work area's width and reaches its bottom; the caption stays on screen.
        EXPECT_EQ(corner.x, work.left) << s.what;
        EXPECT_EQ(corner.x + client.right, work.right) << s.what;
        EXPECT_EQ(corner.y + client.bottom, work.bottom) << s.what;
        // The window's own top may lie above the work area when maximized, with the sizing border
        // off screen. So the caption's top is compared: the window's top plus the caption's offset
        // inside it.
        EXPECT_GE(window_rect(w).top + caption_rect(w).top, work.top) << s.what;
        break;
      case Look::normal: EXPECT_TRUE(same(window_rect(w), restored)) << s.what << ": " << text(window_rect(w)); break;
    }
    // The reactions refer to placed, which ends with this turn of the loop.
    recorder().reactions.clear();
  }
}

TEST_F(FrameInput, TheCloseButtonAndAltF4CloseTheWindow) {
  using Act = void (*)(HWND);
  const std::pair<const char*, Act> ways[] = {
      {"close button", [](HWND h) { hooks::click(on_button(h, CaptionButton::close)); }},
      {"Alt+F4",
       [](HWND) {
         // Alt is held around the other key, so the key arrives as a system key. Like the button,
         // it must go through WM_SYSCOMMAND before WM_CLOSE rather than destroy the window
         // directly.
         hooks::key_down(VK_MENU);
         hooks::press_key(0x73);
         hooks::key_up(VK_MENU);
       }},
  };
  for (const auto& [what, act] : ways) {
    const HWND w = overlapped();
    act(w);
    hooks::pump();
    EXPECT_FALSE(IsWindow(w)) << what;
    // The log belongs to the recorder, not to the window, so it can still be read after the window
    // is gone.
    EXPECT_EQ(frame_log(), (Lines{"WM_SYSCOMMAND", "WM_CLOSE", "WM_DESTROY"})) << what;
    fresh_recorder();
  }
}

// A press on a caption button that is released elsewhere does nothing; a disabled button does nothing.
TEST_F(FrameInput, CaptionButtonsActOnlyWhenPressedAndReleasedOnThemWhileEnabled) {
  // A minimize box without a maximize box: the maximize button keeps its place in the caption but
  // is disabled, so on_button still finds a point for it.
  const HWND w = overlapped(WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_THICKFRAME);
  const POINT close = on_button(w, CaptionButton::close);
  hooks::button(1, true, close);
  // The press was on the close button, the release is over the caption, so no click is completed.
  hooks::button(1, false, on_caption(w));
  hooks::click(on_button(w, CaptionButton::maximize));
  hooks::pump();
  EXPECT_TRUE(IsWindow(w));
  EXPECT_FALSE(IsZoomed(w));
  EXPECT_TRUE(frame_log().empty() || frame_log().front() != "WM_CLOSE");
}

// The caption's hit test agrees with the drawn frame: down a column through the middle of the frame's top, a
// row is HTCAPTION exactly when it shows the caption's colour below the sizing border.
TEST_F(FrameInput, TheCaptionIsHitWhereItIsDrawn) {
  const std::pair<const char*, DWORD> ex_styles[] = {
      {"plain", 0}, {"client edge", WS_EX_CLIENTEDGE}, {"static edge", WS_EX_STATICEDGE}};
  const std::pair<const char*, DWORD> styles[] = {{"thick", WS_OVERLAPPEDWINDOW},
                                                  {"thin", WS_CAPTION | WS_SYSMENU}};
  for (const auto& [ex_name, ex_style] : ex_styles)
    for (const auto& [name, style] : styles) {
      const HWND w = CreateWindowExW(ex_style, recorder_class(), u"", style, 100, 100, 300, 200, HWND(), HMENU(),
                                     GetModuleHandleW(nullptr), const_cast<char*>("w"));
      ShowWindow(w, SW_SHOW);
      // The caption's colour depends on the active state, and the comparison below expects the
      // active one, white.
      SendMessageW(w, WM_NCACTIVATE, TRUE, 0);
      Snapshot shot;
      ASSERT_TRUE(snapshot_window(w, true, &shot));
      POINT client{0, 0};
      ClientToScreen(w, &client);
      // A window without WS_THICKFRAME has no rows given to sizing, so its caption may start at
      // the first row that shows the colour.
      const LONG sizing = (style & WS_THICKFRAME) ? GetSystemMetrics(SM_CXFRAME) : 0;
      // The middle column stays clear of the buttons at the right end, and the empty title leaves
      // no letters to change the colour there.
      const int x = shot.width / 2;
      int caption_rows = 0;
      // Covers the rows from the window's top, at 100 on the screen, down to the first client row,
      // so row y of the snapshot is screen row 100 + y.
      for (int y = 0; y < client.y - 100; ++y) {
        const uint8_t* p = &shot.pixels[(static_cast<size_t>(y) * shot.width + x) * 4];
        const bool caption_colour = p[0] == 255 && p[1] == 255 && p[2] == 255;
        const int code = static_cast<int>(SendMessageW(w, WM_NCHITTEST, 0, MAKELPARAM(100 + x, 100 + y)));
        // The equality works both ways: a row with the caption's colour that is not hit fails, and
        // so does a hit on a row without it. The topmost rows of a thick frame can show the colour
        // but belong to the sizing border.
        EXPECT_EQ(code == HTCAPTION, caption_colour && y >= sizing) << ex_name << " " << name << " row " << y;
        caption_rows += code == HTCAPTION;
      }
      // Without this count, a frame with no caption at all, neither drawn nor hit, would pass the
      // row checks.
      EXPECT_EQ(caption_rows, GetSystemMetrics(SM_CYCAPTION)) << ex_name << " " << name;
      // Each drawn button answers its own code at its centre.
      const std::pair<CaptionButton, int> codes[] = {
          {CaptionButton::close, HTCLOSE}, {CaptionButton::maximize, HTMAXBUTTON}, {CaptionButton::minimize, HTMINBUTTON}};
      // Goes by the buttons this window really has, so a style with fewer of them checks fewer
      // codes.
      for (const CaptionButtonPlace& b : caption_buttons(w))
        for (const auto& [button, code] : codes)
          if (b.button == button) {
            EXPECT_EQ(SendMessageW(w, WM_NCHITTEST, 0,
                                   MAKELPARAM(100 + (b.rect.left + b.rect.right) / 2, 100 + (b.rect.top + b.rect.bottom) / 2)),
                      code)
                << ex_name << " " << name;
          }
      DestroyWindow(w);
    }
}

// A colour-keyed layered child over a sibling: a click on its keyed pixels reaches the sibling below.
TEST_F(FrameInput, AClickOnALayeredChildsClearPixelReachesWhatLiesBelow) {
  recorder().react("glass", WM_PAINT, [](HWND h, WPARAM, LPARAM) -> std::optional<LRESULT> {
    PAINTSTRUCT ps;
    const HDC dc = BeginPaint(h, &ps);
    const HBRUSH key = CreateSolidBrush(RGB(255, 0, 255)), solid = CreateSolidBrush(RGB(0, 0, 200));
    // The left half is filled with the key colour and the right half with a solid one, so a single
    // child offers both kinds of pixel.
    const RECT left{0, 0, 50, 100}, right{50, 0, 100, 100};
    FillRect(dc, &left, key);
    FillRect(dc, &right, solid);
    DeleteObject(key);
    DeleteObject(solid);
    EndPaint(h, &ps);
    return 0;
  });
  const HWND top = make("top", WS_POPUP | WS_VISIBLE, HWND(), {0, 0, 300, 300});
  const HWND under = make("under", WS_CHILD | WS_VISIBLE, top, {0, 0, 200, 200});
  const HWND glass = make("glass", WS_CHILD | WS_VISIBLE, top, {50, 50, 150, 150}, WS_EX_LAYERED);
  SetWindowPos(glass, HWND(), 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);  // topmost among the children
  // With LWA_COLORKEY alone the alpha argument is not used, so its 0 does not make the child
  // invisible.
  SetLayeredWindowAttributes(glass, RGB(255, 0, 255), 0, LWA_COLORKEY);
  // Paints at once: which pixels let the mouse through depends on what the child has drawn, so the
  // drawing must come before the hit tests.
  UpdateWindow(glass);
  hooks::pump();
  // The child starts at x = 50, so screen x 70 is its column 20, in the keyed half, and 120 is its
  // column 70, in the solid half.
  EXPECT_EQ(WindowFromPoint({70, 100}), under);
  EXPECT_EQ(WindowFromPoint({120, 100}), glass);
  recorder().clear_log();
  hooks::click({70, 100});
  hooks::click({120, 100});
  hooks::pump();
  // Collects the names of the windows that got a button press, in order. A log line is the
  // window's name, a colon and the message, given either by name or as 0x0201, the value of
  // WM_LBUTTONDOWN.
  Lines downs;
  for (const std::string& line : recorder().log)
    if (line.find(":0x0201") != std::string::npos || line.find(":WM_LBUTTONDOWN") != std::string::npos)
      downs.push_back(line.substr(0, line.find(':')));
  EXPECT_EQ(downs, (Lines{"under", "glass"}));
}

}  // namespace
}  // namespace kiv::win::test
