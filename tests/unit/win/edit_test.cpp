// EDIT: keys and typing, the selection and its notifications, line ends and line queries, the limit, the
// clipboard, the mouse, scrolling, lazy layout and the looks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win/clipboard.h"
#include "platform/win/clipboard_store.h"
#include "platform/win/controls/edit.h"
#include "platform/win/controls/scrollbar.h"
#include "platform/win/fonts.h"
#include "platform/win/monitors.h"
#include "control_support.h"

namespace kiv::win::test {
namespace {

// These are separate bits, so CTRL | SHIFT is 3 and play() tests each one on its own.
enum : int { SHIFT = 1, CTRL = 2 };

constexpr int U = EN_UPDATE, C = EN_CHANGE, MAX = EN_MAXTEXT;

// Builds the notices expected from n separate edits, each EN_UPDATE followed by EN_CHANGE:
// changes(2) is U, C, U, C. The tests compare the whole list, so order counts as well as number.
std::vector<int> changes(int n) {
  std::vector<int> codes;
  for (int i = 0; i < n; ++i) codes.insert(codes.end(), {U, C});
  return codes;
}

// One piece of input: text (as an input method delivers it) or a key with modifiers.
struct Step {
  // A step is either text or a key. play() looks at the text first and ignores vk and mods when
  // there is some, so the two cannot be combined in one step.
  std::u16string text;
  int vk = 0;
  int mods = 0;
};
Step T(std::u16string s) { return {std::move(s), 0, 0}; }
Step K(int vk, int mods = 0) { return {u"", vk, mods}; }

class Edit : public ControlTest {
 public:
  // The id 7 is what codes() filters on. The new control takes the focus, and the notices are
  // cleared last, so EN_SETFOCUS and whatever came from creation are not counted. A second call
  // also wipes the notices gathered for an earlier control.
  HWND edit(DWORD style, const char16_t* text = u"", RECT r = {10, 10, 210, 34}) {
    const HWND e = control(u"EDIT", text, style, r, 7);
    SetFocus(e);
    pump();
    notices.clear();
    return e;
  }
  void play(const Step& s) {
    if (!s.text.empty()) {
      route_text(s.text);
      pump();
      return;
    }
    // The modifiers go down before the key and come up after it in reverse order, so the control
    // sees them held for the whole tap and none stays down for the next step.
    if (s.mods & SHIFT) key(VK_SHIFT);
    if (s.mods & CTRL) key(VK_CONTROL);
    tap(s.vk);
    if (s.mods & CTRL) key(VK_CONTROL, false);
    if (s.mods & SHIFT) key(VK_SHIFT, false);
  }
  static std::u16string text_of(HWND e) {
    const int n = GetWindowTextLengthW(e);
    // The buffer has one unit more than the length for the terminator, which the resize then
    // drops. The count GetWindowTextW returns must agree with the length reported first.
    std::u16string s(static_cast<size_t>(n) + 1, u'\0');
    EXPECT_EQ(GetWindowTextW(e, s.data(), n + 1), n);
    s.resize(static_cast<size_t>(n));
    return s;
  }
  static std::pair<DWORD, DWORD> selection(HWND e) {
    // The odd starting value 99 shows up if the message leaves an output unwritten. The packed
    // result holds 16 bits per end, so these checks suit positions below 65536.
    DWORD start = 99, end = 99;
    const LRESULT both = SendMessageW(e, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    EXPECT_EQ(LOWORD(both), start);
    EXPECT_EQ(HIWORD(both), end);
    return {start, end};
  }
  // The notification codes the edit (id 7) sent its parent.
  std::vector<int> codes() const {
    std::vector<int> out;
    for (const std::string& n : notices) {
      unsigned id = 0, code = 0;
      // sscanf returns 2 only when both numbers were read, so scroll notices, which do not begin
      // with "COMMAND", are skipped along with other ids.
      if (std::sscanf(n.c_str(), "COMMAND %u %u", &id, &code) == 2 && id == 7) out.push_back(static_cast<int>(code));
    }
    return out;
  }
  static void set_clipboard(std::u16string_view s) {
    ASSERT_TRUE(OpenClipboard(HWND()));
    EmptyClipboard();
    // The size includes a terminating zero, which is written below. Once SetClipboardData takes
    // the block it belongs to the clipboard, so it is not freed here. Line ends go in unchanged,
    // which lets tests supply lone CR or LF.
    const HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (s.size() + 1) * sizeof(char16_t));
    auto* p = static_cast<char16_t*>(GlobalLock(memory));
    std::memcpy(p, s.data(), s.size() * sizeof(char16_t));
    p[s.size()] = 0;
    GlobalUnlock(memory);
    SetClipboardData(CF_UNICODETEXT, memory);
    CloseClipboard();
  }
  static std::string clipboard_store_text() {
    // Reads the presenter's store directly, past the Win32 clipboard calls, so a test sees the
    // bytes a copy really left there. "(none)" tells a missing text entry from an empty one.
    const auto bytes = presenter().clipboard().fetch(clip_text);
    return bytes ? std::string(bytes->begin(), bytes->end()) : "(none)";
  }
};

constexpr DWORD SINGLE = ES_AUTOHSCROLL;
// There is no ES_AUTOHSCROLL here, so long lines wrap at the control's edge; tests that want
// unwrapped lines add it.
constexpr DWORD MULTI = ES_MULTILINE | ES_AUTOVSCROLL;

TEST_F(Edit, KeysTypeAndSelect) {
  struct Case {
    const char* name;
    DWORD style;
    std::vector<Step> steps;
    std::u16string text;
    std::pair<DWORD, DWORD> sel;
    std::vector<int> codes;
  };
  // The change count follows the typing: "ab" and a Delete make 3. Each UTF-16 unit typed counts,
  // so a pair makes 2 and the Backspace removing both adds 1. Enter is one change though it
  // inserts CR and LF. Undo takes back the whole run of typing as one change, and a second undo
  // restores it selected.
  const std::vector<Case> cases = {
      {"ab, Left, Shift+Home, Delete", SINGLE, {T(u"ab"), K(VK_LEFT), K(VK_HOME, SHIFT), K(VK_DELETE)}, u"b", {0, 0}, changes(3)},
      {"Ctrl+Right over one two", SINGLE, {T(u"one two"), K(VK_HOME), K(VK_RIGHT, CTRL)}, u"one two", {4, 4}, changes(7)},
      {"Ctrl+Shift+Left from the end", SINGLE, {T(u"one two"), K(VK_LEFT, CTRL | SHIFT)}, u"one two", {4, 7}, changes(7)},
      {"Right over a selection goes to its end", SINGLE, {T(u"abc"), K(VK_LEFT, SHIFT), K(VK_LEFT, SHIFT), K(VK_RIGHT)},
       u"abc", {3, 3}, changes(3)},
      {"Enter and Tab insert in multi-line", MULTI, {T(u"a"), K(VK_RETURN), K(VK_TAB), T(u"b")}, u"a\r\n\tb", {5, 5}, changes(4)},
      {"Enter and Tab do nothing in a single line", SINGLE, {T(u"a"), K(VK_RETURN), K(VK_TAB)}, u"a", {1, 1}, changes(1)},
      {"Ctrl+A selects a single line", SINGLE, {T(u"abc"), K('A', CTRL)}, u"abc", {0, 3}, changes(3)},
      {"Ctrl+A leaves a multi-line control alone", MULTI, {T(u"abc"), K('A', CTRL)}, u"abc", {3, 3}, changes(3)},
      {"Ctrl+Backspace inserts nothing", SINGLE, {T(u"ab"), K(VK_BACK, CTRL)}, u"ab", {2, 2}, changes(2)},
      {"U+1F600 then Backspace removes both units", SINGLE, {T(u"\U0001F600"), K(VK_BACK)}, u"", {0, 0}, changes(3)},
      {"Left steps over a pair", SINGLE, {T(u"a\U0001F600"), K(VK_LEFT, SHIFT)}, u"a\U0001F600", {1, 3}, changes(3)},
      {"Backspace takes a whole CR LF", MULTI, {T(u"a"), K(VK_RETURN), K(VK_BACK)}, u"a", {1, 1}, changes(3)},
      {"Ctrl+Z undoes the typing", SINGLE, {T(u"ab"), K('Z', CTRL)}, u"", {0, 0}, changes(3)},
      {"Ctrl+Z twice brings it back", SINGLE, {T(u"ab"), K('Z', CTRL), K('Z', CTRL)}, u"ab", {0, 2}, changes(4)},
      {"Ctrl+Home, Ctrl+Shift+End", MULTI, {T(u"ab"), K(VK_RETURN), T(u"cd"), K(VK_HOME, CTRL), K(VK_END, CTRL | SHIFT)},
       u"ab\r\ncd", {0, 6}, changes(5)},
      {"Up and Down change lines", MULTI, {T(u"ab"), K(VK_RETURN), T(u"cd"), K(VK_HOME), K(VK_UP), K(VK_DOWN, SHIFT)},
       u"ab\r\ncd", {0, 4}, changes(5)},
      {"End stops before the line end", MULTI, {T(u"ab"), K(VK_RETURN), T(u"cd"), K(VK_HOME, CTRL), K(VK_END)},
       u"ab\r\ncd", {2, 2}, changes(5)},
      {"read-only takes no typing", SINGLE | ES_READONLY, {T(u"ab"), K(VK_BACK)}, u"", {0, 0}, {}},
      {"ES_NUMBER takes digits only", SINGLE | ES_NUMBER, {T(u"1a2")}, u"12", {2, 2}, changes(2)},
  };
  for (const Case& c : cases) {
    // The fixture's own SetUp and TearDown are run around each row, so it starts with a new
    // parent, empty notices, no held keys and nothing to undo from the row before.
    SetUp();
    const HWND e = edit(c.style);
    for (const Step& s : c.steps) play(s);
    EXPECT_EQ(text_of(e), c.text) << c.name;
    EXPECT_EQ(selection(e), c.sel) << c.name;
    EXPECT_EQ(codes(), c.codes) << c.name;
    TearDown();
  }
}

TEST_F(Edit, MultiLineTextKeepsCrLfAndLineQueriesAgree) {
  const HWND e = edit(MULTI, u"", {10, 10, 210, 110});
  // The lone LF is stored as CR LF, so five units become six: a 0, b 1, CR 2, LF 3, c 4, d 5. The
  // positions used below count in this longer text.
  ASSERT_TRUE(SetWindowTextW(e, u"ab\ncd"));
  EXPECT_EQ(GetWindowTextLengthW(e), 6);
  EXPECT_EQ(text_of(e), u"ab\r\ncd");
  SendMessageW(e, EM_SETSEL, 4, 6);
  EXPECT_EQ(selection(e), std::make_pair(DWORD{4}, DWORD{6}));
  EXPECT_EQ(text_of(e).substr(4, 2), u"cd");
  EXPECT_EQ(SendMessageW(e, EM_GETLINECOUNT, 0, 0), 2);
  EXPECT_EQ(SendMessageW(e, EM_LINEINDEX, 1, 0), 4);
  EXPECT_EQ(SendMessageW(e, EM_LINEINDEX, static_cast<WPARAM>(-1), 0), 4) << "the selection's line";
  EXPECT_EQ(SendMessageW(e, EM_LINEINDEX, 2, 0), -1);
  EXPECT_EQ(SendMessageW(e, EM_LINEFROMCHAR, 3, 0), 0);
  EXPECT_EQ(SendMessageW(e, EM_LINEFROMCHAR, 5, 0), 1);
  // EM_LINELENGTH takes a character position, not a line number: 5 lies in the second line, whose
  // length without its line end is 2.
  EXPECT_EQ(SendMessageW(e, EM_LINELENGTH, 5, 0), 2);
  // EM_GETLINE reads the buffer's capacity from its first unit, so it must be set before the call.
  // The text is not promised a terminator, and the check below compares exactly the two units
  // returned.
  char16_t line[8] = {7};
  EXPECT_EQ(SendMessageW(e, EM_GETLINE, 1, reinterpret_cast<LPARAM>(line)), 2);
  EXPECT_EQ(std::u16string(line, 2), u"cd");
  // EM_CHARFROMPOS where EM_POSFROMCHAR puts the start of "d".
  const LRESULT at = SendMessageW(e, EM_POSFROMCHAR, 5, 0);
  // The small offset moves the point off the character's corner and into it. The answer packs the
  // character position in the low word and the line in the high word.
  const LRESULT back = SendMessageW(e, EM_CHARFROMPOS, 0, MAKELPARAM(LOWORD(at) + 1, HIWORD(at) + 2));
  EXPECT_EQ(LOWORD(back), 5);
  EXPECT_EQ(HIWORD(back), 1);
  EXPECT_GT(HIWORD(at), HIWORD(SendMessageW(e, EM_POSFROMCHAR, 1, 0))) << "the second line is lower";
  EXPECT_TRUE(codes().empty()) << "WM_SETTEXT of a multi-line control tells nothing";
}

TEST_F(Edit, SetSelForms) {
  struct Case {
    const char* name;
    int start, end;
    std::pair<DWORD, DWORD> sel;
  };
  // The rows share one control and their order matters: 2, 99 is cut to the text's end and leaves
  // the caret at 5, which is where -1 then drops the selection.
  const Case cases[] = {
      {"0, -1 selects all", 0, -1, {0, 5}},
      {"reversed: the caret at the end given", 4, 1, {1, 4}},
      {"past the end", 2, 99, {2, 5}},
      {"-1 deselects at the caret", -1, 0, {5, 5}},
  };
  const HWND e = edit(SINGLE, u"hello");
  SendMessageW(e, EM_SETSEL, 2, 2);
  for (const Case& c : cases) {
    SendMessageW(e, EM_SETSEL, static_cast<WPARAM>(c.start), c.end);
    EXPECT_EQ(selection(e), c.sel) << c.name;
  }
  // Given as 4, 1, the anchor is 4 and the caret 1, though EM_GETSEL reports them in ascending
  // order. Shift+Left moves the caret to 0; had the ends been swapped, the result would be 1 to 3.
  SendMessageW(e, EM_SETSEL, 4, 1);
  play(K(VK_LEFT, SHIFT));
  EXPECT_EQ(selection(e), std::make_pair(DWORD{0}, DWORD{4})) << "the active end moves, the anchor stays";
  EXPECT_TRUE(codes().empty());
}

TEST_F(Edit, TheLimitHoldsTypingAndPasteButNotSetText) {
  HWND e = edit(SINGLE);
  EXPECT_EQ(SendMessageW(e, EM_GETLIMITTEXT, 0, 0), 32767);
  SendMessageW(e, EM_SETLIMITTEXT, 5, 0);
  EXPECT_EQ(SendMessageW(e, EM_GETLIMITTEXT, 0, 0), 5);
  play(T(u"abcdefg"));
  EXPECT_EQ(text_of(e), u"abcde");
  std::vector<int> expected = changes(5);
  // Of seven characters five fit, giving five change pairs. The last two are refused one at a
  // time, each with its own EN_MAXTEXT.
  expected.insert(expected.end(), {MAX, MAX});
  EXPECT_EQ(codes(), expected) << "one EN_CHANGE per typed character, EN_MAXTEXT for the rest";

  notices.clear();
  SetWindowTextW(e, u"");
  EXPECT_EQ(codes(), changes(1)) << "a single line's WM_SETTEXT tells once";
  notices.clear();
  set_clipboard(u"0123456789");
  SendMessageW(e, WM_PASTE, 0, 0);
  EXPECT_EQ(text_of(e), u"01234");
  // A paste is cut to what still fits and counts as one edit: EN_MAXTEXT comes first, then a
  // single update and change for the five characters taken.
  EXPECT_EQ(codes(), (std::vector<int>{MAX, U, C}));
  SetWindowTextW(e, u"0123456789");
  EXPECT_EQ(text_of(e), u"0123456789") << "WM_SETTEXT is not limited";
}

TEST_F(Edit, ClipboardCarriesLineEnds) {
  const HWND e = edit(MULTI, u"", {10, 10, 210, 110});
  SetWindowTextW(e, u"a\r\nb");
  SendMessageW(e, EM_SETSEL, 0, -1);
  SendMessageW(e, WM_COPY, 0, 0);
  // The shared store holds LF line ends while the control holds CR LF, so a copy converts one way
  // and a paste converts back.
  EXPECT_EQ(clipboard_store_text(), "a\nb");

  // Puts UTF-8 text straight into the store, as if it came from outside the program. The control
  // holds a, CR, LF, b, so position 4 is its end.
  presenter().clipboard().put({{std::string(clip_text), {'x', '\n', 'y'}}});
  SendMessageW(e, EM_SETSEL, 4, 4);
  SendMessageW(e, WM_PASTE, 0, 0);
  EXPECT_EQ(text_of(e), u"a\r\nbx\r\ny");
  set_clipboard(u"1\n2\r3");
  SendMessageW(e, WM_PASTE, 0, 0);
  EXPECT_EQ(text_of(e), u"a\r\nbx\r\ny1\r\n2\r\n3") << "lone LF and CR arrive as CR LF";

  SendMessageW(e, EM_SETSEL, 0, 1);
  SendMessageW(e, WM_CUT, 0, 0);
  EXPECT_EQ(clipboard_store_text(), "a");
  EXPECT_EQ(text_of(e).substr(0, 3), u"\r\nb");
  SendMessageW(e, EM_UNDO, 0, 0);
  EXPECT_EQ(text_of(e).substr(0, 4), u"a\r\nb");

  // Making this control gives it the focus, which is why the Shift+Insert played below reaches it
  // and not the multi-line one.
  const HWND single = edit(SINGLE, u"", {10, 120, 210, 144});
  set_clipboard(u"first\r\nsecond");
  play(K(VK_INSERT, SHIFT));
  EXPECT_EQ(text_of(single), u"first") << "a single line keeps the first line";

  const HWND secret = edit(SINGLE | ES_PASSWORD, u"hidden", {10, 150, 210, 174});
  // "kept" is a marker: if the copy did anything, the store would hold the password or nothing
  // instead.
  set_clipboard(u"kept");
  SendMessageW(secret, EM_SETSEL, 0, -1);
  SendMessageW(secret, WM_COPY, 0, 0);
  EXPECT_EQ(clipboard_store_text(), "kept") << "a password is not copied";
  EXPECT_EQ(text_of(secret), u"hidden") << "WM_GETTEXT gives the real text";
}

TEST_F(Edit, MouseClicksDragsAndDoubleClicks) {
  const HWND e = edit(SINGLE, u"one two three", {10, 10, 300, 34});
  SendMessageW(e, EM_SETSEL, 0, 0);
  // The point lies a little right of and below the character's corner, so it hits that character.
  // The casts to int16_t keep the sign, since a character scrolled off to the left has a negative
  // x.
  const auto point_of = [&](int pos) {
    const LRESULT at = SendMessageW(e, EM_POSFROMCHAR, static_cast<WPARAM>(pos), 0);
    return POINT{static_cast<int16_t>(LOWORD(at)) + 1, static_cast<int16_t>(HIWORD(at)) + 3};
  };
  click_at(e, point_of(5));
  EXPECT_EQ(selection(e), std::make_pair(DWORD{5}, DWORD{5}));
  // The earlier click left the anchor at 5. With Shift held, the second click moves just the
  // caret, to 9.
  key(VK_SHIFT);
  click_at(e, point_of(9));
  key(VK_SHIFT, false);
  EXPECT_EQ(selection(e), std::make_pair(DWORD{5}, DWORD{9})) << "Shift+click extends";

  hold(1000);  // no double click
  press_at(e, point_of(1));
  move_to(e, point_of(6));
  release_at(e, point_of(6));
  EXPECT_EQ(selection(e), std::make_pair(DWORD{1}, DWORD{6})) << "a drag selects";
  EXPECT_EQ(GetCapture(), HWND());

  hold(1000);
  // No clock time passes between these two clicks at one point, so they make a double click; the
  // hold(1000) above keeps the drag from counting as the first. "two" is 4 to 7, and the space
  // after it makes the end 8.
  click_at(e, point_of(5));
  click_at(e, point_of(5));
  EXPECT_EQ(selection(e), std::make_pair(DWORD{4}, DWORD{8})) << "a double click takes the word and its space";
  EXPECT_TRUE(codes().empty());

  // A click focuses.
  const HWND other = edit(SINGLE, u"x", {10, 40, 300, 64});
  EXPECT_EQ(GetFocus(), other);
  hold(1000);
  click_at(e, point_of(2));
  EXPECT_EQ(GetFocus(), e);
  EXPECT_EQ(codes(), (std::vector<int>{EN_KILLFOCUS, EN_SETFOCUS})) << "and tells the parent";
}

TEST_F(Edit, DraggingPastTheEdgeScrollsOnTheClock) {
  std::u16string long_text;
  // 40 words of 5 characters make 200, far more than a control 100 pixels wide can show, so there
  // is text left to scroll to.
  for (int i = 0; i < 40; ++i) long_text += u"word ";
  const HWND e = edit(SINGLE, long_text.c_str(), {10, 10, 110, 34});
  SendMessageW(e, EM_SETSEL, 0, 0);
  press_at(e, {5, 8});
  // The press lands inside, and the pointer then stops 50 pixels past the right edge. It does not
  // move again during hold(), so further growth can come only from the timers that the virtual
  // clock makes due.
  move_to(e, {150, 8});
  const DWORD first = selection(e).second;
  hold(1000);
  const DWORD later = selection(e).second;
  EXPECT_GT(later, first) << "the selection grows while the button is held outside";
  release_at(e, {150, 8});
  // In a single-line control this message returns the index of the first visible character, not of
  // a line.
  EXPECT_GT(SendMessageW(e, EM_GETFIRSTVISIBLELINE, 0, 0), 0) << "the view scrolled";
}

TEST_F(Edit, TheViewFollowsTheCaretAndItsBar) {
  std::u16string lines;
  // Each of the 30 lines ends with CR LF, so an empty 31st line follows. The letter starts again
  // at A after Z.
  for (int i = 0; i < 30; ++i) lines += u"line " + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) + u"\r\n";
  const HWND e = edit(MULTI | WS_VSCROLL, lines.c_str(), {10, 10, 210, 110});
  SendMessageW(e, EM_SETSEL, static_cast<WPARAM>(lines.size()), static_cast<LPARAM>(lines.size()));
  const int first = static_cast<int>(SendMessageW(e, EM_GETFIRSTVISIBLELINE, 0, 0));
  EXPECT_GT(first, 20) << "EM_SETSEL scrolls the caret into view";
  SCROLLINFO si;
  si.fMask = SIF_ALL;
  ASSERT_TRUE(GetScrollInfo(e, SB_VERT, &si));
  EXPECT_EQ(si.nPos, first);
  // nMax is the index of the last line, counted from zero. Unlike it, nPos is the first visible
  // line, so the bar and the text must agree.
  EXPECT_EQ(si.nMax, 30) << "31 lines, the last one empty";
  notices.clear();
  SendMessageW(e, WM_VSCROLL, SB_TOP, 0);
  EXPECT_EQ(SendMessageW(e, EM_GETFIRSTVISIBLELINE, 0, 0), 0);
  EXPECT_EQ(codes(), (std::vector<int>{EN_VSCROLL}));
  SendMessageW(e, EM_LINESCROLL, 0, 3);
  EXPECT_EQ(SendMessageW(e, EM_GETFIRSTVISIBLELINE, 0, 0), 3);
}

TEST_F(Edit, AKeyAtTheEndOfALongTextLaysOutLittle) {
  std::u16string big;
  while (big.size() < (1u << 20)) big += u"a line of text that is long enough to count for something here\r\n";
  const HWND e = edit(MULTI | ES_AUTOHSCROLL | WS_VSCROLL, u"", {10, 10, 310, 210});
  // Zero lifts the limit to its largest value. WM_SETTEXT ignores the limit, but typing does not:
  // under the default of 32767 the "x" below would be refused in a text of over a million units.
  SendMessageW(e, EM_SETLIMITTEXT, 0, 0);
  SetWindowTextW(e, big.c_str());
  SendMessageW(e, EM_SETSEL, static_cast<WPARAM>(big.size()), static_cast<LPARAM>(big.size()));
  // Painting and pumping here finish the layout that the load and the jump to the end call for, so
  // the count taken next leaves their cost out.
  UpdateWindow(parent);
  pump();
  const size_t before = edit_lines_laid_out();
  play(T(u"x"));
  UpdateWindow(parent);
  pump();
  // Work must not grow with the text: one key at the end may lay out two lines at most, although
  // the text has many thousands.
  EXPECT_LE(edit_lines_laid_out() - before, 2u);
  EXPECT_EQ(GetWindowTextLengthW(e), static_cast<int>(big.size()) + 1);
}

TEST_F(Edit, SingleLineWithoutAutoScrollStopsAtItsWidth) {
  const HWND e = edit(0, u"", {10, 10, 60, 34});
  // The letters are played one at a time, so each refused one sends its own EN_MAXTEXT and the
  // count must be 40 minus those kept. How many fit depends on the font, so the test checks just
  // that some did and some did not.
  for (int i = 0; i < 40; ++i) play(T(u"m"));
  const int kept = GetWindowTextLengthW(e);
  EXPECT_GT(kept, 0);
  EXPECT_LT(kept, 40);
  const std::vector<int> c = codes();
  EXPECT_EQ(std::count(c.begin(), c.end(), EN_MAXTEXT), 40 - kept);
}

TEST_F(Edit, ColoursAskedOfTheParent) {
  std::vector<UINT> asked;
  for (UINT msg : {WM_CTLCOLOREDIT, WM_CTLCOLORSTATIC}) {
    recorder().react("parent", msg, [&asked, msg](HWND, WPARAM, LPARAM) {
      asked.push_back(msg);
      // Returning no value lets the message go on to its usual handling, so asking for the colours
      // is logged without changing the answer.
      return std::nullopt;
    });
  }
  struct Case {
    const char* name;
    DWORD style;
    bool disabled;
    UINT msg;
  };
  const Case cases[] = {
      {"editable", SINGLE, false, WM_CTLCOLOREDIT},
      {"read-only", SINGLE | ES_READONLY, false, WM_CTLCOLORSTATIC},
      {"disabled", SINGLE, true, WM_CTLCOLORSTATIC},
  };
  for (const Case& c : cases) {
    const HWND e = edit(c.style, u"text");
    if (c.disabled) EnableWindow(e, FALSE);
    // Creating and disabling the control may already have asked for colours. Clearing here leaves
    // those of the one paint that InvalidateRect and UpdateWindow force, which runs before
    // UpdateWindow returns.
    asked.clear();
    InvalidateRect(e, nullptr, FALSE);
    UpdateWindow(e);
    ASSERT_FALSE(asked.empty()) << c.name;
    EXPECT_EQ(asked.front(), c.msg) << c.name;
    DestroyWindow(e);
  }
}

TEST_F(Edit, StateMessages) {
  const HWND e = edit(SINGLE | ES_PASSWORD, u"pass");
  // A control created with ES_PASSWORD masks with U+25CF, the black circle, until
  // EM_SETPASSWORDCHAR chooses another character.
  EXPECT_EQ(SendMessageW(e, EM_GETPASSWORDCHAR, 0, 0), 0x25CF);
  EXPECT_EQ(SendMessageW(e, EM_GETMODIFY, 0, 0), FALSE);
  play(T(u"x"));
  EXPECT_EQ(SendMessageW(e, EM_GETMODIFY, 0, 0), TRUE);
  SetWindowTextW(e, u"new");
  EXPECT_EQ(SendMessageW(e, EM_GETMODIFY, 0, 0), FALSE) << "WM_SETTEXT clears the flag";
  EXPECT_EQ(SendMessageW(e, EM_CANUNDO, 0, 0), FALSE) << "and undo";

  // The mask and the style bit move together: 0 clears ES_PASSWORD and '*' sets it again, so code
  // that looks at the style sees the present state. The text itself is untouched.
  SendMessageW(e, EM_SETPASSWORDCHAR, 0, 0);
  EXPECT_EQ(GetWindowLongW(e, GWL_STYLE) & ES_PASSWORD, 0u) << "0 shows the text";
  SendMessageW(e, EM_SETPASSWORDCHAR, '*', 0);
  EXPECT_EQ(GetWindowLongW(e, GWL_STYLE) & ES_PASSWORD, static_cast<LONG>(ES_PASSWORD));
  EXPECT_EQ(text_of(e), u"new");

  EXPECT_EQ(SendMessageW(e, EM_SETREADONLY, TRUE, 0), TRUE);
  EXPECT_EQ(GetWindowLongW(e, GWL_STYLE) & ES_READONLY, static_cast<LONG>(ES_READONLY));
  // Typing is ignored while the control is read-only, so the text stays "new"; the flag is then
  // cleared again through the same message.
  play(T(u"y"));
  EXPECT_EQ(text_of(e), u"new");
  SendMessageW(e, EM_SETREADONLY, FALSE, 0);
  EXPECT_EQ(GetWindowLongW(e, GWL_STYLE) & ES_READONLY, 0);

  EXPECT_EQ(SendMessageW(e, EM_SETCUEBANNER, TRUE, reinterpret_cast<LPARAM>(u"hint")), TRUE);
  char16_t cue[8] = {};
  EXPECT_EQ(SendMessageW(e, EM_GETCUEBANNER, reinterpret_cast<WPARAM>(cue), 8), TRUE);
  EXPECT_EQ(std::u16string(cue), u"hint");
  const HWND multi = edit(MULTI, u"", {10, 40, 210, 100});
  EXPECT_EQ(SendMessageW(multi, EM_SETCUEBANNER, TRUE, reinterpret_cast<LPARAM>(u"hint")), FALSE) << "single lines only";
  EXPECT_EQ(SendMessageW(multi, EM_SETPASSWORDCHAR, '*', 0), 0);
  EXPECT_EQ(SendMessageW(multi, EM_GETPASSWORDCHAR, 0, 0), 0);
  // A multi-line control asks a dialog for all keys, so that Enter and Tab can reach it as text; a
  // single line does not.
  EXPECT_EQ(SendMessageW(multi, WM_GETDLGCODE, 0, 0) & DLGC_WANTALLKEYS, DLGC_WANTALLKEYS);
  EXPECT_EQ(SendMessageW(e, WM_GETDLGCODE, 0, 0) & DLGC_WANTALLKEYS, 0);
}

// Tab stops are in dialog units, 4 to an average character width; the default is 32.
TEST_F(Edit, TabStopsInDialogUnits) {
  const HWND e = edit(MULTI, u"a\tb", {10, 10, 410, 100});
  const HDC dc = GetDC(e);
  // The average width must come from the font the control draws with, so that font is selected
  // first. The old one goes back before the DC is released.
  const HGDIOBJ old = select_control_font(e, dc);
  TEXTMETRICW tm;
  ASSERT_TRUE(GetTextMetricsW(dc, &tm));
  SelectObject(dc, old);
  ReleaseDC(e, dc);
  const auto x_of = [&](int pos) { return static_cast<int16_t>(LOWORD(SendMessageW(e, EM_POSFROMCHAR, static_cast<WPARAM>(pos), 0))); };
  struct Case {
    const char* name;
    std::vector<int> stops;
    int units;
  };
  const Case cases[] = {{"the default", {}, 32}, {"one stop of 16", {16}, 16}, {"one stop of 40", {40}, 40}};
  for (const Case& c : cases) {
    // An empty list sends a count of 0, which restores the default stops of 32 units.
    EXPECT_EQ(SendMessageW(e, EM_SETTABSTOPS, c.stops.size(), reinterpret_cast<LPARAM>(c.stops.data())), TRUE);
    // Position 2 is the "b" after the tab, and subtracting position 0 removes the left margin.
    // With an average width of 6 pixels, 32 units are 32 * 6 / 4 = 48 pixels.
    EXPECT_EQ(x_of(2) - x_of(0), c.units * tm.tmAveCharWidth / 4) << c.name;
  }
}

// The looks: cue banners, a password, selections focused and not, alignment, wrapping with its bar.
void gallery(Edit& t, HWND* cue_focused, HWND* selected) {
  // Lays the controls on a grid in 96 DPI units, scaled to the parent. At 96 DPI box(1, 1) is
  // (158,38)-(298,60); with rows = 3 the box grows by two row steps, so box(3, 0, 3) runs from y
  // 98 to 180.
  const auto box = [&](int row, int col, int rows = 1) {
    const int x = t.scale(8) + col * t.scale(150), y = t.scale(8) + row * t.scale(30);
    return RECT{x, y, x + t.scale(140), y + t.scale(22) + (rows - 1) * t.scale(30)};
  };
  // Unlike edit(), this adds a sunken edge and does not touch the focus, so GoldenLooks decides
  // afterwards which control is drawn as focused.
  const auto make = [&](DWORD style, const char16_t* text, RECT r) {
    const HWND h = CreateWindowExW(WS_EX_CLIENTEDGE, u"EDIT", text, WS_CHILD | WS_VISIBLE | style, r.left, r.top,
                                   r.right - r.left, r.bottom - r.top, t.parent, HMENU(9), GetModuleHandleW(nullptr), nullptr);
    EXPECT_TRUE(h);
    return h;
  };
  const HWND cue = make(SINGLE, u"", box(0, 0));
  // FALSE hides the cue once the control has the focus; TRUE, used for the next one, keeps it
  // showing while the text is empty. The focused-cue golden depends on that.
  SendMessageW(cue, EM_SETCUEBANNER, FALSE, reinterpret_cast<LPARAM>(u"Search"));
  *cue_focused = make(SINGLE, u"", box(0, 1));
  SendMessageW(*cue_focused, EM_SETCUEBANNER, TRUE, reinterpret_cast<LPARAM>(u"Name"));
  const HWND secret = make(SINGLE | ES_PASSWORD, u"secret", box(1, 0));
  EXPECT_EQ(Edit::text_of(secret), u"secret");
  const HWND right = make(SINGLE | ES_RIGHT, u"right", box(1, 1));
  (void)right;
  // ES_NOHIDESEL keeps the selection drawn without the focus. Positions 4 to 11 cover the word
  // "focused".
  const HWND dim = make(SINGLE | ES_NOHIDESEL, u"not focused", box(2, 0));
  SendMessageW(dim, EM_SETSEL, 4, 11);
  *selected = make(SINGLE, u"focused text", box(2, 1));
  SendMessageW(*selected, EM_SETSEL, 0, 7);
  // Without ES_AUTOHSCROLL the text wraps at the edge, and it is long enough to overflow three
  // rows, so the bar has a range to show.
  const HWND wrapped = make(static_cast<DWORD>(ES_MULTILINE) | WS_VSCROLL,
                            u"Words wrap at the edge of a multi-line control without automatic horizontal scrolling, "
                            u"and the bar shows how much more there is below.\tTabbed.",
                            box(3, 0, 3));
  (void)wrapped;
  const HWND read_only = make(SINGLE | ES_READONLY | ES_CENTER, u"read-only", box(3, 1));
  (void)read_only;
}

TEST_F(Edit, GoldenLooks) {
  struct Case {
    const char* name;
    UINT dpi;
    bool cue_focus;
  };
  for (const Case& c : {Case{"edit-96", 96, false}, Case{"edit-cue-focused-96", 96, true}, Case{"edit-144", 144, false}}) {
    auto& screens = dynamic_cast<HeadlessPresenter&>(presenter());
    // The screen is changed before SetUp makes the parent, since scale() reads the parent's DPI:
    // at 144 the window is 465 by 285 instead of 310 by 190.
    if (c.dpi != 96) screens.set_screens(parse_screens("0,0,1920x1080@144", 96));
    SetUp();
    SetWindowPos(parent, HWND(), 0, 0, scale(310), scale(190), SWP_NOMOVE | SWP_NOZORDER);
    HWND cue = HWND(), selected = HWND();
    gallery(*this, &cue, &selected);
    // Just one control can have the focus, so the focused cue and the focused selection need
    // separate goldens at 96 DPI.
    SetFocus(c.cue_focus ? cue : selected);
    InvalidateRect(parent, nullptr, TRUE);
    pump();
    golden(c.name);
    TearDown();
    // The screens are put back after TearDown has destroyed the windows, so later rows and tests
    // start from the configured setup.
    if (c.dpi != 96) screens.set_screens(screens_from_environment());
  }
}

}  // namespace
}  // namespace kiv::win::test
