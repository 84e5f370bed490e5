// The caret (ownership, counted showing, blinking on the clock, hidden while painting) and cursors (standard
// shapes, cursors made from pictures, SetCursor, DefWindowProcW's WM_SETCURSOR choices as the router asks for
// them, what the presenter is told to show).
#include <gtest/gtest.h>

#include <thread>

#include "platform/win/caret.h"
#include "platform/win/clock.h"
#include "platform/win/cursor.h"
#include "platform/win/focus.h"
#include "platform/win/gdiplus.h"
#include "platform/win/input.h"
#include "platform/win/mouse.h"
#include "platform/win/paint.h"
#include "platform/win/presenter.h"
#include "support.h"

namespace kiv::win::test {
namespace {

// Runs on the virtual clock, so the blink phases are exact numbers rather than sleeps. Two visible
// popups stand ready: w owns the caret, other is there to be refused.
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
    // The listener goes before the windows do: a caret ends with its window, and that end must not
    // be reported to a finished test.
    set_caret_listener(nullptr);
    destroy_all();
    reset_queue();
    use_virtual_clock(false);
  }
  // False covers three states alike: no caret at all, a hidden caret, and a shown one in the off
  // half of its blink. Tests that need to tell them apart call caret_view themselves.
  static bool on() {
    CaretView view;
    return caret_view(&view) && view.on;
  }
  HWND w, other;
};

// GetCaretBlinkTime is the length of one half, not of the whole cycle: with 530 ms the caret is on
// for 0 to 529, off for 530 to 1059 and on again at 1060.
TEST_F(Caret, BlinksOnTheClockFromTheMomentItShowsOrMoves) {
  ASSERT_EQ(GetCaretBlinkTime(), 530u);
  ASSERT_TRUE(CreateCaret(w, HBITMAP(), 2, 16));
  EXPECT_FALSE(on()) << "a new caret is hidden";
  // This wait shows that the phase counts from ShowCaret and not from CreateCaret. Counted from
  // creation, the row at 529 ms would really be at 629 ms and read off.
  advance_virtual_clock(100);
  ASSERT_TRUE(ShowCaret(w));
  struct Phase {
    uint64_t at;
    bool on;
  };
  uint64_t now = 0;
  for (const Phase& p : {Phase{0, true}, Phase{529, true}, Phase{530, false}, Phase{1059, false}, Phase{1060, true}}) {
    // The clock moves by differences, so the rows must stay in ascending order; p.at - now is
    // unsigned and would wrap on a step back.
    advance_virtual_clock(p.at - now);
    now = p.at;
    EXPECT_EQ(on(), p.on) << "at " << p.at << " ms";
  }
  // Moving starts the on half again.
  advance_virtual_clock(530);
  // The caret has now been shown for 1060 + 530 = 1590 ms, three full halves, so it is off.
  // SetCaretPos turns it on without the clock moving.
  ASSERT_FALSE(on());
  ASSERT_TRUE(SetCaretPos(7, 9));
  EXPECT_TRUE(on());
  CaretView view;
  ASSERT_TRUE(caret_view(&view));
  EXPECT_EQ(view.hwnd, w);
  // The position is the top-left corner and the size comes from CreateCaret: 7 + 2 = 9 and 9 + 16
  // = 25.
  EXPECT_EQ(view.rect, (RECT{7, 9, 9, 25}));
  ASSERT_TRUE(SetCaretBlinkTime(INFINITE_BLINK));
  advance_virtual_clock(5000 + 530);
  EXPECT_TRUE(on()) << "steady";
}

// The steps form one history, each starting from the state the row before left, so they can't be
// reordered. A show of a visible caret is not saved up, whereas hides add up and need as many
// shows.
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
  // The answer and the visible state are checked separately because they can differ: a show after
  // two hides succeeds and still leaves the caret hidden, and so does EndPaint on a window other
  // than the one being painted.
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    EXPECT_EQ(s.call(), s.answer);
    EXPECT_EQ(on(), s.on_after);
  }
  // A caret of zero size takes the thin border's size; destroying its window ends it.
  ASSERT_TRUE(CreateCaret(w, HBITMAP(1), 0, 0));
  // HBITMAP(1) is not a bitmap but the Win32 way to ask for a gray caret, hence view.gray below.
  CaretView view;
  ASSERT_TRUE(caret_view(&view));
  EXPECT_EQ(view.rect, (RECT{0, 0, 1, 1}));
  EXPECT_TRUE(view.gray);
  // No DestroyCaret comes first: the window's end alone must make caret_view fail. The line after
  // it checks that a caret can't be made without an owning window.
  DestroyWindow(w);
  EXPECT_FALSE(caret_view(&view));
  EXPECT_FALSE(CreateCaret(HWND(), HBITMAP(), 1, 1));
}

// At namespace scope because the listener below captures nothing. The test clears it first, so a
// repeated run doesn't see the turns of the last one.
std::vector<bool> turns;

TEST_F(Caret, TheListenerHearsEachTurnThroughTheTimer) {
  turns.clear();
  // Set before the caret exists: the listener is called at once with the present state, which
  // gives the first false in the expected list.
  set_caret_listener([](const CaretView& v) { turns.push_back(v.on); });
  ASSERT_TRUE(CreateCaret(w, HBITMAP(), 2, 10));
  ASSERT_TRUE(ShowCaret(w));
  // Two turns come by the thread timer as a waiting loop dispatches it.
  MSG m;
  for (int i = 0; i < 2; ++i) {
    // Nothing here advances the clock by hand. The wait in GetMessageW carries virtual time to the
    // moment the timer is due. The filter takes messages posted to the thread rather than to a
    // window, and 1 means a message other than WM_QUIT.
    ASSERT_EQ(GetMessageW(&m, HWND_THREAD_ONLY, 0, 0), 1);
    DispatchMessageW(&m);
  }
  // No caret yet, made hidden, shown, then the two turns.
  EXPECT_EQ(turns, (std::vector<bool>{false, false, true, false, true}));
  // Two halves of 530 ms, which shows that the waits moved the clock exactly to each turn and no
  // further.
  EXPECT_EQ(GetTickCount(), 1060u);
}

// Gives each test a framed window whose class has the I-beam, with a child in its client corner
// whose class has no cursor. The cursor is reset before and after, since the current cursor and
// its display count outlive a window.
class Cursors : public ::testing::Test {
 protected:
  void SetUp() override {
    fresh_recorder();
    reset_queue();
    reset_cursor();
    // The last argument is the name by which the recorder knows the window, as in react("top",
    // ...). A position of (100, 100) and a size of 400 by 300 put the frame's far corner at (500,
    // 400), which the hit points below rely on.
    top = CreateWindowExW(0, framed_class(), u"", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 400, 300, HWND(), HMENU(),
                          GetModuleHandleW(nullptr), const_cast<char*>("top"));
    child = make("child", WS_CHILD | WS_VISIBLE, top, {0, 0, 100, 100});
    SetActiveWindow(top);
  }
  void TearDown() override {
    destroy_all();
    reset_queue();
    reset_cursor();
    // Some tests have destroyed their icons already. DestroyIcon then just returns FALSE, and as a
    // dead handle isn't issued again for the slot's next picture, it can't hit another icon. GDI+
    // is shut down last, after the icons made through it.
    for (const HICON icon : pictures_) DestroyIcon(icon);
    if (gdiplus_) GdiplusShutdown(gdiplus_);
  }
  // An icon of one colour made through GDI+, destroyed at the end of the test if still alive.
  HICON picture(int width, int height, ARGB color) {
    // GDI+ starts with the first picture of a test, so tests without pictures never start it; a
    // nonzero token means it is running.
    if (!gdiplus_) {
      const GdiplusStartupInput input;
      EXPECT_EQ(GdiplusStartup(&gdiplus_, &input, nullptr), Ok);
    }
    // The bitmap is built over this buffer, so the buffer has to live until GdipDisposeImage. The
    // icon is made before that and is used long after both are gone.
    std::vector<ARGB> pixels(static_cast<size_t>(width) * height, color);
    GpBitmap* bitmap = nullptr;
    EXPECT_EQ(GdipCreateBitmapFromScan0(width, height, width * 4, PixelFormat32bppARGB,
                                        reinterpret_cast<BYTE*>(pixels.data()), &bitmap), Ok);
    HICON icon;
    EXPECT_EQ(GdipCreateHICONFromBitmap(bitmap, &icon), Ok);
    GdipDisposeImage(bitmap);
    pictures_.push_back(icon);
    return icon;
  }
  static HCURSOR standard(WORD id) { return LoadCursorW(HINSTANCE(), MAKEINTRESOURCEW(id)); }
  // What the headless presenter was last told to show.
  static HCURSOR presented() { return dynamic_cast<HeadlessPresenter&>(presenter()).cursor_shown(); }
  // A class with the I-beam as its cursor.
  static const char16_t* framed_class() {
    // A static, so the class is registered once per process; registering the name again for the
    // next test would fail as a duplicate.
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
  ULONG_PTR gdiplus_ = 0;
  std::vector<HICON> pictures_;
};

TEST_F(Cursors, StandardCursorsAreSharedAndOthersFail) {
  const HCURSOR arrow = LoadCursorW(HINSTANCE(), MAKEINTRESOURCEW(IDC_ARROW));
  ASSERT_TRUE(arrow);
  EXPECT_EQ(LoadCursorW(HINSTANCE(), MAKEINTRESOURCEW(IDC_ARROW)), arrow);
  EXPECT_EQ(cursor_id(arrow), IDC_ARROW);
  EXPECT_STREQ(cursor_shape_name(LoadCursorW(HINSTANCE(), MAKEINTRESOURCEW(IDC_HAND))), "hand2");
  // Three ways to fail: an id that is no standard cursor, a standard id asked of the program's own
  // module, and a name given as a string.
  EXPECT_FALSE(LoadCursorW(HINSTANCE(), MAKEINTRESOURCEW(1)));
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  EXPECT_FALSE(LoadCursorW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDC_ARROW)));
  EXPECT_FALSE(LoadCursorW(HINSTANCE(), u"arrow"));
  // Standard cursors are shared, so destroying one reports success and does nothing; the next load
  // gives the same handle.
  EXPECT_TRUE(DestroyCursor(arrow));
  EXPECT_EQ(LoadCursorW(HINSTANCE(), MAKEINTRESOURCEW(IDC_ARROW)), arrow);

  EXPECT_EQ(GetCursor(), arrow);
  const HCURSOR hand = LoadCursorW(HINSTANCE(), MAKEINTRESOURCEW(IDC_HAND));
  EXPECT_EQ(SetCursor(hand), arrow);
  // Null is also the proper answer when no cursor was set before, so the last error is what marks
  // this as a failure. The hand stays current.
  EXPECT_EQ(SetCursor(HCURSOR(0x12345)), HCURSOR());
  EXPECT_EQ(GetLastError(), ERROR_INVALID_CURSOR_HANDLE);
  EXPECT_EQ(GetCursor(), hand);
  EXPECT_EQ(SetCursor(HCURSOR()), hand);
  EXPECT_EQ(GetCursor(), HCURSOR());
  // ShowCursor returns the new display count, which starts at 0; the cursor shows while the count
  // is 0 or more.
  EXPECT_EQ(ShowCursor(FALSE), -1);
  EXPECT_EQ(ShowCursor(TRUE), 0);
}

// The points follow from the frame: x from 100 to 103 is the left border, y from 396 to 399 the
// bottom one, and y from 104 to 127 the caption. The child covers (104, 128) to (204, 228). Its
// row expects the I-beam left by the row before, so those two must stay in this order.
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
    // The child has no reaction of its own, so its default processing offers WM_SETCURSOR to the
    // parent first. The TRUE returned below ends the matter there, and the hand stays.
    SetCursor(LoadCursorW(HINSTANCE(), MAKEINTRESOURCEW(IDC_HAND)));
    return std::optional<LRESULT>(TRUE);
  });
  route_pointer_move({150, 150});
  EXPECT_EQ(cursor_id(GetCursor()), IDC_HAND);
}

TEST_F(Cursors, AnIconMadeFromAPictureIsACursorOfItsOwn) {
  const HICON red = picture(4, 2, 0xFFFF0000), half_blue = picture(3, 3, 0x800000FF);
  const std::vector<HCURSOR> others = {standard(IDC_ARROW), standard(IDC_IBEAM), standard(IDC_HAND), red};
  // Picture handles and standard ones share one handle type, so a clash would make cursor_id or
  // SetCursor take one for the other.
  for (const HCURSOR other : others) EXPECT_NE(half_blue, other) << "no two live handles alike";
  EXPECT_EQ(cursor_id(half_blue), 0);
  EXPECT_EQ(cursor_shape_name(half_blue), nullptr);

  EXPECT_EQ(SetCursor(half_blue), standard(IDC_ARROW));
  EXPECT_EQ(GetCursor(), half_blue);
  EXPECT_EQ(presented(), half_blue);
  // Its pixels premultiplied (0x80 * 0xFF / 0xFF) and its hot spot at the centre.
  cairo_surface_t* pixels = nullptr;
  POINT hot;
  ASSERT_TRUE(cursor_picture(half_blue, &pixels, &hot));
  // The centre is rounded down: 3 / 2 = 1 both ways.
  EXPECT_EQ(hot, (POINT{1, 1}));
  EXPECT_EQ(cairo_image_surface_get_width(pixels), 3);
  EXPECT_EQ(*reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(pixels)), 0x80000080u);
  EXPECT_FALSE(cursor_picture(standard(IDC_ARROW), &pixels, &hot));

  // Hiding tells the presenter null but leaves the current cursor set, so showing brings back the
  // picture without another SetCursor.
  EXPECT_EQ(ShowCursor(FALSE), -1);
  EXPECT_EQ(presented(), HCURSOR()) << "hidden";
  EXPECT_EQ(ShowCursor(TRUE), 0);
  EXPECT_EQ(presented(), half_blue);
  // A standard cursor outlives DestroyIcon, as it does DestroyCursor.
  EXPECT_TRUE(DestroyIcon(standard(IDC_HAND)));
  EXPECT_EQ(cursor_id(standard(IDC_HAND)), IDC_HAND);
  ICONINFO info;
  EXPECT_FALSE(GetIconInfo(standard(IDC_HAND), &info)) << "no picture of a standard cursor here";
}

// Destroying the current cursor makes the arrow current at once. While the display count is
// negative the presenter still gets null, and the arrow appears only when ShowCursor raises the
// count.
TEST_F(Cursors, DestroyingTheCursorShownShowsTheArrowInstead) {
  struct Case {
    const char* what;
    bool hidden;
    HCURSOR presented_after;
  };
  const std::vector<Case> cases = {{"shown", false, standard(IDC_ARROW)}, {"hidden", true, HCURSOR()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const HICON icon = picture(2, 2, 0xFF00FF00);
    SetCursor(icon);
    if (c.hidden) ShowCursor(FALSE);
    EXPECT_TRUE(DestroyCursor(icon));
    EXPECT_EQ(GetCursor(), standard(IDC_ARROW));
    EXPECT_EQ(presented(), c.presented_after);
    // Undoes the hide of this row, so the count is back at 0 before the shared check below and
    // before the next row.
    if (c.hidden) ShowCursor(TRUE);
    EXPECT_EQ(presented(), standard(IDC_ARROW));
    // The dead handle names nothing any more: not for SetCursor, GetIconInfo or a second destruction.
    EXPECT_EQ(SetCursor(icon), HCURSOR());
    EXPECT_EQ(GetLastError(), ERROR_INVALID_CURSOR_HANDLE);
    EXPECT_EQ(GetCursor(), standard(IDC_ARROW));
    ICONINFO info;
    EXPECT_FALSE(GetIconInfo(icon, &info));
    EXPECT_FALSE(DestroyIcon(icon));
    EXPECT_NE(picture(2, 2, 0xFF00FF00), icon) << "the slot comes back under another handle";
  }
  // Destroying a picture that is not shown leaves the cursor shown alone.
  const HICON shown = picture(2, 2, 0xFF000000);
  SetCursor(shown);
  EXPECT_TRUE(DestroyIcon(picture(2, 2, 0xFFFFFFFF)));
  EXPECT_EQ(GetCursor(), shown);
  EXPECT_EQ(presented(), shown);
}

// Rows of premultiplied ARGB words, for comparing two pictures.
std::vector<uint32_t> words_of(HCURSOR cursor, POINT* hot) {
  cairo_surface_t* pixels = nullptr;
  // An empty result means the cursor has no picture, as with the standard ones.
  if (!cursor_picture(cursor, &pixels, hot)) return {};
  std::vector<uint32_t> out;
  const int width = cairo_image_surface_get_width(pixels), stride = cairo_image_surface_get_stride(pixels);
  for (int y = 0; y < cairo_image_surface_get_height(pixels); ++y) {
    // Rows are stepped by the stride in bytes, which may exceed width * 4; just the width words of
    // a row are copied, so padding never enters the comparison.
    const auto* row = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(pixels) + y * stride);
    out.insert(out.end(), row, row + width);
  }
  return out;
}

TEST_F(Cursors, CreateIconIndirectMakesAPictureOfTheColourBitmap) {
  const HICON source = picture(4, 3, 0x80FF8000);
  POINT source_hot;
  const std::vector<uint32_t> source_words = words_of(source, &source_hot);
  // 4 * 3 words. It also rules out an empty list, with which two failed reads would compare equal
  // further down.
  ASSERT_EQ(source_words.size(), 12u);
  ICONINFO info;
  ASSERT_TRUE(GetIconInfo(source, &info));
  struct Case {
    const char* what;
    BOOL icon;
    POINT hot;
  };
  // Both rows pass the hot spot (3, 0). The icon ignores it and takes 4 / 2 = 2 and 3 / 2 = 1.
  const std::vector<Case> cases = {{"a cursor keeps the hot spot given", FALSE, {3, 0}},
                                   {"an icon's hot spot is its centre", TRUE, {2, 1}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    info.fIcon = c.icon;
    info.xHotspot = 3;
    info.yHotspot = 0;
    const HICON made = CreateIconIndirect(&info);
    ASSERT_TRUE(made);
    pictures_.push_back(made);
    POINT hot;
    // Equal words also show that the colour isn't premultiplied twice: red is 0xFF * 0x80 / 0xFF =
    // 0x80 after one pass and would be 0x40 after a second.
    EXPECT_EQ(words_of(made, &hot), source_words);
    EXPECT_EQ(hot, c.hot);
    ICONINFO back;
    ASSERT_TRUE(GetIconInfo(made, &back));
    EXPECT_EQ(back.fIcon, c.icon);
    // GetIconInfo hands out a bitmap that the caller must delete. The cursor is set after that, so
    // it has to hold pixels of its own.
    DeleteObject(back.hbmColor);
    SetCursor(made);
    EXPECT_EQ(presented(), made);
  }
  // Without a colour bitmap (a null record, none given, one deleted) nothing is made.
  const HBITMAP deleted = info.hbmColor;
  DeleteObject(deleted);
  ICONINFO none{}, stale{};
  stale.hbmColor = deleted;
  for (ICONINFO* bad : {static_cast<ICONINFO*>(nullptr), &none, &stale}) {
    // Cleared for each record, so the error of the record before can't satisfy the check.
    SetLastError(0);
    EXPECT_FALSE(CreateIconIndirect(bad));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
}

// The thread only stores its answers, and the checks run after join. destroyed, count and id start
// at values that differ from the failures expected, so a call that never ran would show.
TEST_F(Cursors, CallsFromAnotherThreadFailAndChangeNothing) {
  const HICON icon = picture(2, 2, 0xFF00FF00);
  const HCURSOR arrow = standard(IDC_ARROW);
  SetCursor(icon);
  HCURSOR loaded{}, previous{}, got{};
  BOOL destroyed = TRUE;
  int count = 0;
  WORD id = 1;
  std::thread other([&] {
    loaded = LoadCursorW(HINSTANCE(), MAKEINTRESOURCEW(IDC_WAIT));
    previous = SetCursor(HCURSOR());
    got = GetCursor();
    destroyed = DestroyIcon(icon);
    count = ShowCursor(FALSE);
    id = cursor_id(arrow);
  });
  other.join();
  EXPECT_FALSE(loaded);
  EXPECT_FALSE(previous);
  EXPECT_FALSE(got);
  EXPECT_FALSE(destroyed);
  EXPECT_EQ(count, -1);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(GetCursor(), icon) << "still shown";
  EXPECT_EQ(presented(), icon);
  // The -1 from the other thread is ambiguous, since a real hide would return it too. This call
  // settles it: 0 + 1 = 1, whereas a counted hide would give 0.
  EXPECT_EQ(ShowCursor(TRUE), 1) << "the count untouched";
}

// Neighbouring rows expect different cursors, so a move that changed nothing can't pass on what
// the row before left.
TEST_F(Cursors, WindowsShowPicturesThroughSetCursorMessages) {
  const HICON icon = picture(8, 8, 0xFF123456);
  WNDCLASSEXW wc;
  wc.lpfnWndProc = recording_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = icon;
  wc.lpszClassName = u"KivTestPictureCursor";
  ASSERT_TRUE(RegisterClassExW(&wc));
  const HWND pictured = CreateWindowExW(0, u"KivTestPictureCursor", u"", WS_CHILD | WS_VISIBLE, 200, 0, 100, 100, top,
                                        HMENU(), GetModuleHandleW(nullptr), const_cast<char*>("pictured"));
  // The child covers client (0,0)-(100,100), the pictured child (200,0)-(300,100); the client starts at (104,128).
  recorder().react("child", WM_SETCURSOR, [icon](HWND, WPARAM, LPARAM) {
    SetCursor(icon);
    return std::optional<LRESULT>(TRUE);
  });
  struct Case {
    const char* what;
    POINT at;
    HCURSOR shown;
  };
  const std::vector<Case> cases = {
      {"a class whose cursor is a picture", {350, 150}, icon},
      {"the parent's client area", {250, 300}, standard(IDC_IBEAM)},
      {"a window answering WM_SETCURSOR itself", {150, 150}, icon},
      {"the caption", {300, 115}, standard(IDC_ARROW)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    route_pointer_move(c.at);
    EXPECT_EQ(GetCursor(), c.shown);
    EXPECT_EQ(presented(), c.shown);
  }
  // The window goes first because a class with windows can't be unregistered. The class must go
  // too: its cursor is destroyed in TearDown, and a repeated run registers the name anew.
  DestroyWindow(pictured);
  EXPECT_TRUE(UnregisterClassW(u"KivTestPictureCursor", GetModuleHandleW(nullptr)));
}

}  // namespace
}  // namespace kiv::win::test
