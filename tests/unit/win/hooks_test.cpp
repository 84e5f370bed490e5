// The test hooks: scripted input through the router as a person would give it, the message log (a scripted
// click on a child against a golden text), message boxes answered by script, and the hooks switched off.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/test/hooks.h"
#include "platform/test/message_log.h"
#include "platform/win/clock.h"
#include "platform/win/focus.h"
#include "platform/win/input.h"
#include "platform/win/keys.h"
#include "platform/win/msgbox.h"
#include "platform/win/queue.h"
#include "golden.h"
#include "support.h"

namespace kiv::win::test {
namespace {

namespace hooks = kiv::test_hooks;

class Hooks : public ::testing::Test {
 protected:
  void SetUp() override {
    fresh_recorder();
    reset_queue();
    reset_dialog_answers();
    use_virtual_clock(true);
    hooks::enable(true);
  }
  void TearDown() override {
    hooks::stop_log();
    hooks::clear_script();
    hooks::enable(false);
    destroy_all();
    reset_queue();
    reset_dialog_answers();
    use_virtual_clock(false);
  }
};

// A window at (100, 100) of 300x200 with a child filling (20, 20)-(220, 120) of its client area; the child
// has the focus. Answers the child's centre on the screen.
POINT window_with_child() {
  const HWND top = make("top", WS_POPUP | WS_VISIBLE, HWND(), {100, 100, 400, 300});
  const HWND child = make("child", WS_CHILD | WS_VISIBLE, top, {20, 20, 220, 120});
  SetActiveWindow(top);
  SetFocus(child);
  hooks::pump();
  return {100 + 120, 100 + 70};
}

// The messages the child received, without those the frame and the cursor bring.
std::vector<std::string> child_log() {
  std::vector<std::string> out;
  for (const std::string& line : recorder().log) {
    if (line.rfind("child:", 0) != 0) continue;
    std::string name = line.substr(6);
    if (name.rfind("0x", 0) == 0) name = hooks::message_name(static_cast<UINT>(std::stoul(name, nullptr, 16)));
    if (name != "WM_NCHITTEST" && name != "WM_SETCURSOR") out.push_back(name);
  }
  return out;
}

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(Hooks, ScriptedInputReachesTheFocusAndThePointedWindow) {
  using Act = void (*)(POINT);
  struct Case {
    const char* what;
    Act act;
    std::vector<std::string> expected;
  } cases[] = {
      {"a key by its virtual key", [](POINT) { hooks::press_key('A'); },
       {"WM_KEYDOWN", "WM_CHAR", "WM_KEYUP"}},
      {"typed text", [](POINT) { hooks::type_text(u"\u00e9!"); },
       {"WM_KEYDOWN", "WM_CHAR", "WM_KEYUP", "WM_KEYDOWN", "WM_CHAR", "WM_KEYUP"}},
      {"a click", [](POINT at) { hooks::click(at); }, {"WM_MOUSEMOVE", "WM_LBUTTONDOWN", "WM_LBUTTONUP"}},
      {"a right click", [](POINT at) { hooks::click(at, 2); }, {"WM_MOUSEMOVE", "WM_RBUTTONDOWN", "WM_RBUTTONUP"}},
      {"a double click", [](POINT at) { hooks::double_click(at); },
       {"WM_MOUSEMOVE", "WM_LBUTTONDOWN", "WM_LBUTTONUP", "WM_LBUTTONDBLCLK", "WM_LBUTTONUP"}},
      {"a drag in three steps", [](POINT at) { hooks::drag(at, {at.x + 30, at.y + 9}, 3); },
       {"WM_MOUSEMOVE", "WM_LBUTTONDOWN", "WM_MOUSEMOVE", "WM_MOUSEMOVE", "WM_MOUSEMOVE", "WM_LBUTTONUP"}},
      {"the wheel", [](POINT at) { hooks::wheel(at, -2); }, {"WM_MOUSEWHEEL"}},
  };
  for (const Case& c : cases) {
    const POINT centre = window_with_child();
    recorder().clear_log();
    c.act(centre);
    EXPECT_GT(hooks::script_left(), 0u) << c.what << ": fed before the loop ran";
    EXPECT_TRUE(hooks::pump());
    EXPECT_EQ(hooks::script_left(), 0u) << c.what;
    std::vector<std::string> expected;
    for (const std::string& e : c.expected) expected.push_back(e);
    EXPECT_EQ(child_log(), expected) << c.what;
    destroy_all();
    reset_queue();
  }
}

// What the keys type, read from the WM_CHARs the child receives.
TEST_F(Hooks, KeysTypeTheLayoutsTextWithTheShiftStateOfTheirMoment) {
  window_with_child();
  std::u16string typed;
  recorder().react("child", WM_CHAR, [&typed](HWND, WPARAM wp, LPARAM) -> std::optional<LRESULT> {
    typed += static_cast<char16_t>(wp);
    return 0;
  });
  hooks::press_key('K');
  hooks::key_down(VK_SHIFT);
  hooks::press_key('K');
  hooks::press_key('1');
  hooks::key_up(VK_SHIFT);
  hooks::press_key('1');
  hooks::press_key(VK_RETURN);
  hooks::type_text(u"\U0001F600");
  hooks::pump();
  EXPECT_EQ(typed, u"kK!1\r\U0001F600");
}

TEST_F(Hooks, TheLogOfAScriptedClickOnAChildEqualsItsGolden) {
  const POINT centre = window_with_child();
  ASSERT_TRUE(hooks::start_log());
  hooks::click(centre);
  hooks::pump();
  hooks::stop_log();
  const std::string actual = (std::filesystem::current_path() / "golden-out" / "click-on-child.txt").string();
  std::filesystem::create_directories(std::filesystem::path(actual).parent_path());
  std::ofstream(actual, std::ios::binary) << hooks::log_text();
  const std::string golden = source_dir() + "/tests/golden/click-on-child.txt";
  if (std::getenv("KIV_UPDATE_GOLDENS")) {
    std::filesystem::copy_file(actual, golden, std::filesystem::copy_options::overwrite_existing);
    return;
  }
  EXPECT_EQ(hooks::log_text(), file_text(golden)) << "see " << actual;
}

TEST_F(Hooks, TheLogSaysSentOrPostedAndHowDeep) {
  const HWND top = make("top", WS_POPUP, HWND(), {0, 0, 50, 50});
  recorder().react("top", WM_USER, [](HWND h, WPARAM, LPARAM) -> std::optional<LRESULT> {
    SendMessageW(h, WM_USER + 1, 7, -1);
    return 0;
  });
  ASSERT_TRUE(hooks::start_log());
  PostMessageW(top, WM_USER, 0x12, 0);
  hooks::pump();
  hooks::stop_log();
  SendMessageW(top, WM_USER + 2, 0, 0);  // after the log ended
  const std::vector<std::string> expected{"posted 0 KivTestRecorder 0x0400 0x12 0x0",
                                          "sent 1 KivTestRecorder 0x0401 0x7 0xFFFFFFFFFFFFFFFF"};
  EXPECT_EQ(hooks::log_lines(), expected);
}

TEST_F(Hooks, AMessageBoxPrintsBothTextsAndAnswersTheScriptedAnswer) {
  ASSERT_TRUE(hooks::script_answer(IDCANCEL));
  ::testing::internal::CaptureStderr();
  const int answer = MessageBoxW(HWND(), u"Disk full", u"Saving", MB_OKCANCEL);
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer, IDCANCEL);
  EXPECT_NE(printed.find("Saving"), std::string::npos) << printed;
  EXPECT_NE(printed.find("Disk full"), std::string::npos) << printed;
}

TEST_F(Hooks, SwitchedOffTheyFailAndDoNothing) {
  const POINT centre = window_with_child();
  hooks::enable(false);
  recorder().clear_log();
  Snapshot shot;
  const bool answers[] = {hooks::press_key('A'),        hooks::type_text(u"x"),
                          hooks::click(centre),         hooks::drag(centre, {0, 0}),
                          hooks::wheel(centre, 1),      hooks::pump(),
                          hooks::start_log(),           hooks::snapshot_screen(&shot),
                          hooks::advance_clock(10),     hooks::script_answer(IDNO)};
  for (size_t i = 0; i < std::size(answers); ++i) EXPECT_FALSE(answers[i]) << "call " << i;
  EXPECT_EQ(hooks::script_left(), 0u);
  MSG m;
  EXPECT_FALSE(PeekMessageW(&m, HWND(), 0, 0, PM_REMOVE));
  EXPECT_TRUE(child_log().empty());
  EXPECT_FALSE(take_dialog_answer().has_value());
}

TEST_F(Hooks, BadArgumentsAreRefused) {
  const POINT at{10, 10};
  EXPECT_FALSE(hooks::click(at, 0));
  EXPECT_FALSE(hooks::click(at, 6));
  EXPECT_FALSE(hooks::drag(at, at, 0));
  EXPECT_FALSE(hooks::key_down(0));
  EXPECT_FALSE(hooks::press_key(0x1FF));
  EXPECT_EQ(hooks::script_left(), 0u);
}

}  // namespace
}  // namespace kiv::win::test
