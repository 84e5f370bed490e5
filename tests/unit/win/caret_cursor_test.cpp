// The caret (ownership, counted showing, blinking on the clock, hidden while painting) and cursors (standard
// shapes, SetCursor, DefWindowProcW's WM_SETCURSOR choices as the router asks for them).
#include <gtest/gtest.h>

#include "platform/win/caret.h"
#include "platform/win/clock.h"
#include "platform/win/cursor.h"
#include "platform/win/focus.h"
#include "platform/win/input.h"
#include "platform/win/mouse.h"
#include "platform/win/paint.h"
#include "support.h"

namespace kiv::win::test {
namespace {

class Caret : public ::testing::Test {
 protected:
  void SetUp() override {
    fresh_recorder();
    reset_queue();
    use_virtual_clock(true);
    w = make("w", WS_POPUP | WS_VISIBLE);
    other = make("other", WS_POPUP | WS_VISIBLE);
  }
  void TearDown() override {
    set_caret_listener(nullptr);
    destroy_all();
    reset_queue();
    use_virtual_clock(false);
  }
  static bool on() {
    CaretView view;
    return caret_view(&view) && view.on;
  }
  HWND w, other;
};

TEST_F(Caret, BlinksOnTheClockFromTheMomentItShowsOrMoves) {
  ASSERT_EQ(GetCaretBlinkTime(), 530u);
  ASSERT_TRUE(CreateCaret(w, HBITMAP(), 2, 16));
  EXPECT_FALSE(on()) << "a new caret is hidden";
  advance_virtual_clock(100);
  ASSERT_TRUE(ShowCaret(w));
  struct Phase {
    uint64_t at;
    bool on;
  };
  uint64_t now = 0;
  for (const Phase& p : {Phase{0, true}, Phase{529, true}, Phase{530, false}, Phase{1059, false}, Phase{1060, true}}) {
    advance_virtual_clock(p.at - now);
    now = p.at;
    EXPECT_EQ(on(), p.on) << "at " << p.at << " ms";
  }
  // Moving starts the on half again.
  advance_virtual_clock(530);
  ASSERT_FALSE(on());
  ASSERT_TRUE(SetCaretPos(7, 9));
  EXPECT_TRUE(on());
  CaretView view;
  ASSERT_TRUE(caret_view(&view));
  EXPECT_EQ(view.hwnd, w);
  EXPECT_EQ(view.rect, (RECT{7, 9, 9, 25}));
  ASSERT_TRUE(SetCaretBlinkTime(INFINITE_BLINK));
  advance_virtual_clock(5000 + 530);
  EXPECT_TRUE(on()) << "steady";
}

TEST_F(Caret, ShowingIsCountedAndBelongsToTheOwner) {
  struct Case {
    const char* what;
    std::function<BOOL()> call;
    BOOL answer;
    bool on_after;
  };
  ASSERT_TRUE(CreateCaret(w, HBITMAP(), 0, 0));
  PAINTSTRUCT paint;
  const std::vector<Case> steps = {
      {"another window cannot show it", [&] { return ShowCaret(other); }, FALSE, false},
      {"the owner shows it", [&] { return ShowCaret(w); }, TRUE, true},
      {"a second show changes nothing", [&] { return ShowCaret(HWND()); }, TRUE, true},
      {"hidden twice", [&] { return HideCaret(w) && HideCaret(HWND()); }, TRUE, false},
      {"one show does not undo two hides", [&] { return ShowCaret(w); }, TRUE, false},
      {"the second does", [&] { return ShowCaret(w); }, TRUE, true},
      {"painting hides it", [&] { return BeginPaint(w, &paint) ? TRUE : FALSE; }, TRUE, false},
      {"painting another window does not", [&] { return EndPaint(other, &paint); }, TRUE, false},
      {"the end of painting shows it again", [&] { return EndPaint(w, &paint); }, TRUE, true},
      {"destroyed", [&] { return DestroyCaret(); }, TRUE, false},
      {"nothing left to destroy or show", [&] { return DestroyCaret() || ShowCaret(w) || SetCaretPos(1, 1); }, FALSE,
       false},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    EXPECT_EQ(s.call(), s.answer);
    EXPECT_EQ(on(), s.on_after);
  }
  // A caret of zero size takes the thin border's size; destroying its window ends it.
  ASSERT_TRUE(CreateCaret(w, HBITMAP(1), 0, 0));
  CaretView view;
  ASSERT_TRUE(caret_view(&view));
  EXPECT_EQ(view.rect, (RECT{0, 0, 1, 1}));
  EXPECT_TRUE(view.gray);
  DestroyWindow(w);
  EXPECT_FALSE(caret_view(&view));
  EXPECT_FALSE(CreateCaret(HWND(), HBITMAP(), 1, 1));
}

std::vector<bool> turns;

TEST_F(Caret, TheListenerHearsEachTurnThroughTheTimer) {
  turns.clear();
  set_caret_listener([](const CaretView& v) { turns.push_back(v.on); });
  ASSERT_TRUE(CreateCaret(w, HBITMAP(), 2, 10));
  ASSERT_TRUE(ShowCaret(w));
  // Two turns come by the thread timer as a waiting loop dispatches it.
  MSG m;
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(GetMessageW(&m, HWND_THREAD_ONLY, 0, 0), 1);
    DispatchMessageW(&m);
  }
  // No caret yet, made hidden, shown, then the two turns.
  EXPECT_EQ(turns, (std::vector<bool>{false, false, true, false, true}));
  EXPECT_EQ(GetTickCount(), 1060u);
}

class Cursors : public ::testing::Test {
 protected:
  void SetUp() override {
    fresh_recorder();
    reset_queue();
    reset_cursor();
    top = CreateWindowExW(0, framed_class(), u"", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 400, 300, HWND(), HMENU(),
                          GetModuleHandleW(nullptr), const_cast<char*>("top"));
    child = make("child", WS_CHILD | WS_VISIBLE, top, {0, 0, 100, 100});
    SetActiveWindow(top);
  }
  void TearDown() override {
    destroy_all();
    reset_queue();
    reset_cursor();
  }
  // A class with the I-beam as its cursor.
  static const char16_t* framed_class() {
    static const bool registered = [] {
      WNDCLASSEXW wc;
      wc.lpfnWndProc = recording_proc;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.hCursor = LoadCursorW(HINSTANCE(), MAKEINTRESOURCEW(IDC_IBEAM));
      wc.lpszClassName = u"KivTestIBeam";
      return RegisterClassExW(&wc) != 0;
    }();
    return registered ? u"KivTestIBeam" : nullptr;
  }
  HWND top, child;
};

TEST_F(Cursors, StandardCursorsAreSharedAndOthersFail) {
  const HCURSOR arrow = LoadCursorW(HINSTANCE(), MAKEINTRESOURCEW(IDC_ARROW));
  ASSERT_TRUE(arrow);
  EXPECT_EQ(LoadCursorW(HINSTANCE(), MAKEINTRESOURCEW(IDC_ARROW)), arrow);
  EXPECT_EQ(cursor_id(arrow), IDC_ARROW);
  EXPECT_STREQ(cursor_shape_name(LoadCursorW(HINSTANCE(), MAKEINTRESOURCEW(IDC_HAND))), "hand2");
  EXPECT_FALSE(LoadCursorW(HINSTANCE(), MAKEINTRESOURCEW(1)));
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  EXPECT_FALSE(LoadCursorW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDC_ARROW)));
  EXPECT_FALSE(LoadCursorW(HINSTANCE(), u"arrow"));
  EXPECT_TRUE(DestroyCursor(arrow));
  EXPECT_EQ(LoadCursorW(HINSTANCE(), MAKEINTRESOURCEW(IDC_ARROW)), arrow);

  EXPECT_EQ(GetCursor(), arrow);
  const HCURSOR hand = LoadCursorW(HINSTANCE(), MAKEINTRESOURCEW(IDC_HAND));
  EXPECT_EQ(SetCursor(hand), arrow);
  EXPECT_EQ(SetCursor(HCURSOR(0x12345)), HCURSOR());
  EXPECT_EQ(GetLastError(), ERROR_INVALID_CURSOR_HANDLE);
  EXPECT_EQ(GetCursor(), hand);
  EXPECT_EQ(SetCursor(HCURSOR()), hand);
  EXPECT_EQ(GetCursor(), HCURSOR());
  EXPECT_EQ(ShowCursor(FALSE), -1);
  EXPECT_EQ(ShowCursor(TRUE), 0);
}

TEST_F(Cursors, DefaultProcessingPicksTheCursorForTheHitArea) {
  struct Case {
    const char* what;
    POINT at;
    WORD id;
  };
  // The frame: sizing border 4, caption 24; the client area starts at (104, 128); the child covers its corner.
  const std::vector<Case> cases = {
      {"the class cursor in the client area", {300, 300}, IDC_IBEAM},
      {"a child without a class cursor leaves the cursor as it was", {150, 150}, IDC_IBEAM},
      {"the caption shows the arrow", {300, 115}, IDC_ARROW},
      {"left edge", {101, 250}, IDC_SIZEWE},
      {"bottom edge", {300, 398}, IDC_SIZENS},
      {"top-left corner", {101, 101}, IDC_SIZENWSE},
      {"bottom-left corner", {101, 398}, IDC_SIZENESW},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    route_pointer_move(c.at);
    EXPECT_EQ(cursor_id(GetCursor()), c.id);
  }
  // A parent that sets the cursor of its child's area decides for it.
  recorder().react("top", WM_SETCURSOR, [](HWND, WPARAM, LPARAM) {
    SetCursor(LoadCursorW(HINSTANCE(), MAKEINTRESOURCEW(IDC_HAND)));
    return std::optional<LRESULT>(TRUE);
  });
  route_pointer_move({150, 150});
  EXPECT_EQ(cursor_id(GetCursor()), IDC_HAND);
}

}  // namespace
}  // namespace kiv::win::test
