// The keyboard router and TranslateMessage: raw key events become key messages for the focus window with
// their lParam bits, and the characters Windows' rules give arrive before the next input message.
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/win/clock.h"
#include "platform/win/focus.h"
#include "platform/win/input.h"
#include "platform/win/keys.h"
#include "support.h"

namespace kiv::win::test {
namespace {

class Keys : public ::testing::Test {
 protected:
  void SetUp() override {
    fresh_recorder();
    reset_queue();
    use_virtual_clock(true);
    top = make("top", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    edit = make("edit", WS_CHILD | WS_VISIBLE, top, {0, 0, 50, 50});
    SetFocus(edit);
    reset_queue();
  }
  void TearDown() override {
    destroy_all();
    reset_queue();
    use_virtual_clock(false);
  }
  HWND top;
  HWND edit;
};

std::string key_message_name(UINT m) {
  switch (m) {
    case WM_KEYDOWN: return "KEYDOWN";
    case WM_KEYUP: return "KEYUP";
    case WM_CHAR: return "CHAR";
    case WM_SYSKEYDOWN: return "SYSKEYDOWN";
    case WM_SYSKEYUP: return "SYSKEYUP";
    case WM_SYSCHAR: return "SYSCHAR";
    default: return message_name(m);
  }
}

// Takes every keyboard message as a message loop does (painting stays out of the way), translating each, and
// writes them as "window MESSAGE wParam lParam" in hex.
std::vector<std::string> loop_messages() {
  std::vector<std::string> seen;
  MSG m;
  while (PeekMessageW(&m, HWND(), WM_KEYDOWN, WM_SYSCHAR, PM_REMOVE)) {
    char line[96];
    std::snprintf(line, sizeof line, "%s %s %llX %08llX", recorder().name_of(m.hwnd).c_str(),
                  key_message_name(m.message).c_str(), static_cast<unsigned long long>(m.wParam),
                  static_cast<unsigned long long>(m.lParam));
    seen.emplace_back(line);
    TranslateMessage(&m);
  }
  return seen;
}

struct Step {
  int vk;
  UINT scan;
  bool down;
  const char16_t* text = u"";
  bool extended = false;
};

Step down(int vk, UINT scan, const char16_t* text = u"", bool extended = false) {
  return {vk, scan, true, text, extended};
}
Step up(int vk, UINT scan, bool extended = false) { return {vk, scan, false, u"", extended}; }

void play(const std::vector<Step>& steps) {
  for (const Step& s : steps) route_key({s.vk, s.scan, s.extended, s.down, s.text});
}

TEST_F(Keys, KeyMessagesTheirBitsAndCharacters) {
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"a plain letter",
       {down('A', 0x1E, u"a"), up('A', 0x1E)},
       {"edit KEYDOWN 41 001E0001", "edit CHAR 61 001E0001", "edit KEYUP 41 C01E0001"}},
      {"Shift+1 types the text it came with",
       {down(VK_LSHIFT, 0x2A), down('1', 0x02, u"!"), up('1', 0x02), up(VK_LSHIFT, 0x2A)},
       {"edit KEYDOWN 10 002A0001", "edit KEYDOWN 31 00020001", "edit CHAR 21 00020001", "edit KEYUP 31 C0020001",
        "edit KEYUP 10 C02A0001"}},
      {"Ctrl+A gives 1 whatever text came",
       {down(VK_LCONTROL, 0x1D), down('A', 0x1E, u"a")},
       {"edit KEYDOWN 11 001D0001", "edit KEYDOWN 41 001E0001", "edit CHAR 1 001E0001"}},
      {"Ctrl+Backspace gives DEL",
       {down(VK_LCONTROL, 0x1D), down(VK_BACK, 0x0E, u"\b")},
       {"edit KEYDOWN 11 001D0001", "edit KEYDOWN 8 000E0001", "edit CHAR 7F 000E0001"}},
      {"Ctrl+Enter gives line feed",
       {down(VK_LCONTROL, 0x1D), down(VK_RETURN, 0x1C, u"\r")},
       {"edit KEYDOWN 11 001D0001", "edit KEYDOWN D 001C0001", "edit CHAR A 001C0001"}},
      {"Ctrl with [ \\ ] gives 27 to 29",
       {down(VK_LCONTROL, 0x1D), down(VK_OEM_4, 0x1A, u"["), down(VK_OEM_5, 0x2B, u"\\"), down(VK_OEM_6, 0x1B, u"]")},
       {"edit KEYDOWN 11 001D0001", "edit KEYDOWN DB 001A0001", "edit CHAR 1B 001A0001", "edit KEYDOWN DC 002B0001",
        "edit CHAR 1C 002B0001", "edit KEYDOWN DD 001B0001", "edit CHAR 1D 001B0001"}},
      {"Ctrl with a digit or space types nothing",
       {down(VK_LCONTROL, 0x1D), down('1', 0x02, u"1"), down(VK_SPACE, 0x39, u" ")},
       {"edit KEYDOWN 11 001D0001", "edit KEYDOWN 31 00020001", "edit KEYDOWN 20 00390001"}},
      {"Alt+A: system keys with the context bit and a WM_SYSCHAR only; Alt's release after it is plain",
       {down(VK_LMENU, 0x38), down('A', 0x1E, u"a"), up('A', 0x1E), up(VK_LMENU, 0x38)},
       {"edit SYSKEYDOWN 12 20380001", "edit SYSKEYDOWN 41 201E0001", "edit SYSCHAR 61 201E0001",
        "edit SYSKEYUP 41 E01E0001", "edit KEYUP 12 C0380001"}},
      {"Alt pressed and released alone stays a system key",
       {down(VK_LMENU, 0x38), up(VK_LMENU, 0x38)},
       {"edit SYSKEYDOWN 12 20380001", "edit SYSKEYUP 12 C0380001"}},
      {"F10 is a system key without Alt",
       {down(VK_F10, 0x44), up(VK_F10, 0x44)},
       {"edit SYSKEYDOWN 79 00440001", "edit SYSKEYUP 79 C0440001"}},
      {"right Ctrl carries the extended bit",
       {down(VK_RCONTROL, 0x1D), up(VK_RCONTROL, 0x1D)},
       {"edit KEYDOWN 11 011D0001", "edit KEYUP 11 C11D0001"}},
      {"keypad Enter is extended and types a carriage return",
       {down(VK_RETURN, 0x1C, u"\r", true)},
       {"edit KEYDOWN D 011C0001", "edit CHAR D 011C0001"}},
      {"Escape and Tab type their control characters",
       {down(VK_ESCAPE, 0x01), down(VK_TAB, 0x0F, u"\t")},
       {"edit KEYDOWN 1B 00010001", "edit CHAR 1B 00010001", "edit KEYDOWN 9 000F0001", "edit CHAR 9 000F0001"}},
      {"AltGr+Q: left Ctrl with right Alt are plain keys typing the layout's character",
       {down(VK_LCONTROL, 0x1D), down(VK_RMENU, 0x38), down('Q', 0x10, u"@"), up('Q', 0x10), up(VK_RMENU, 0x38),
        up(VK_LCONTROL, 0x1D)},
       {"edit KEYDOWN 11 001D0001", "edit KEYDOWN 12 01380001", "edit KEYDOWN 51 00100001", "edit CHAR 40 00100001",
        "edit KEYUP 51 C0100001", "edit KEYUP 12 C1380001", "edit KEYUP 11 C01D0001"}},
      {"a held key repeats with the previous-state bit",
       {down('A', 0x1E, u"a"), down('A', 0x1E, u"a"), down('A', 0x1E, u"a"), up('A', 0x1E)},
       {"edit KEYDOWN 41 001E0001", "edit CHAR 61 001E0001", "edit KEYDOWN 41 401E0001", "edit CHAR 61 401E0001",
        "edit KEYDOWN 41 401E0001", "edit CHAR 61 401E0001", "edit KEYUP 41 C01E0001"}},
      {"a character above U+FFFF typed by a key comes as two WM_CHAR",
       {down('E', 0x12, u"\U0001F600")},
       {"edit KEYDOWN 45 00120001", "edit CHAR D83D 00120001", "edit CHAR DE00 00120001"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset_queue();
    play(c.steps);
    EXPECT_EQ(loop_messages(), c.expected);
  }
}

TEST_F(Keys, TextWithoutAKeyComesAsPacketsPerCharacter) {
  route_text(u"x\U0001F600");
  const std::vector<std::string> expected = {
      "edit KEYDOWN E7 00000001", "edit CHAR 78 00000001",  "edit KEYUP E7 C0000001",
      "edit KEYDOWN E7 00000001", "edit CHAR D83D 00000001", "edit CHAR DE00 00000001",
      "edit KEYUP E7 C0000001"};
  EXPECT_EQ(loop_messages(), expected);
}

TEST_F(Keys, WithoutFocusTheActiveWindowGetsSystemKeysWithoutContext) {
  SetFocus(HWND());
  ASSERT_EQ(GetActiveWindow(), top);
  reset_queue();
  play({down('A', 0x1E, u"a"), up('A', 0x1E)});
  const std::vector<std::string> expected = {"top SYSKEYDOWN 41 001E0001", "top SYSCHAR 61 001E0001",
                                             "top SYSKEYUP 41 C01E0001"};
  EXPECT_EQ(loop_messages(), expected);
}

TEST_F(Keys, WithNoActiveWindowNothingIsDeliveredButTheKeyboardMoves) {
  DestroyWindow(top);
  ASSERT_EQ(GetActiveWindow(), HWND());
  reset_queue();
  play({down('A', 0x1E, u"a")});
  EXPECT_TRUE(loop_messages().empty());
  EXPECT_EQ(GetAsyncKeyState('A'), static_cast<SHORT>(0x8000));
}

TEST_F(Keys, GetKeyStateSeesAltGrsCtrlOnlyOnceTheMessageIsTaken) {
  play({down(VK_LCONTROL, 0x1D), down(VK_RMENU, 0x38)});
  EXPECT_EQ(GetKeyState(VK_CONTROL) & 0x8000, 0);
  loop_messages();
  EXPECT_NE(GetKeyState(VK_CONTROL) & 0x8000, 0);
  EXPECT_NE(GetKeyState(VK_LCONTROL) & 0x8000, 0);
  EXPECT_NE(GetKeyState(VK_RMENU) & 0x8000, 0);
  EXPECT_EQ(GetKeyState(VK_LMENU) & 0x8000, 0);
}

TEST_F(Keys, TranslateMessageOfAProgramsOwnKeyDownDerivesTheCharacterFromTheKey) {
  struct Case {
    const char* what;
    UINT message;
    WPARAM vk;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"a letter", WM_KEYDOWN, 'B', {"edit CHAR 62 00300001"}},
      {"a digit", WM_KEYDOWN, '7', {"edit CHAR 37 00300001"}},
      {"a system key", WM_SYSKEYDOWN, 'B', {"edit SYSCHAR 62 00300001"}},
      {"a key without a character", WM_KEYDOWN, 0x70, {}},
      {"a key-up makes nothing", WM_KEYUP, 'B', {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset_queue();
    MSG m;
    m.hwnd = edit;
    m.message = c.message;
    m.wParam = c.vk;
    m.lParam = 0x00300001;
    EXPECT_TRUE(TranslateMessage(&m));
    EXPECT_EQ(loop_messages(), c.expected);
  }
  MSG other;
  other.hwnd = edit;
  other.message = WM_CHAR;
  EXPECT_FALSE(TranslateMessage(&other));
  EXPECT_FALSE(TranslateMessage(nullptr));
}

}  // namespace
}  // namespace kiv::win::test
