// The key-state table: GetKeyState moves when an input message is taken off the queue, GetAsyncKeyState when
// it is queued; toggles flip on fresh presses only; generic modifiers follow their sides.
#include <gtest/gtest.h>

#include "platform/win/clock.h"
#include "platform/win/input.h"
#include "support.h"

namespace kiv::win::test {
namespace {

class KeyState : public VirtualClockTest {
 protected:
  void SetUp() override {
    VirtualClockTest::SetUp();
    w = make("w", WS_OVERLAPPEDWINDOW);
  }
  void queue(UINT message, WPARAM wparam, LPARAM lparam = 0) {
    MSG m;
    m.hwnd = w;
    m.message = message;
    m.wParam = wparam;
    m.lParam = lparam;
    post_input_message(m);
  }
  void take_all() {
    MSG m;
    while (PeekMessageW(&m, HWND(), 0, 0, PM_REMOVE)) {
    }
  }
  HWND w;
};

constexpr LPARAM scan(UINT code) { return static_cast<LPARAM>(code) << 16; }
constexpr LPARAM extended = LPARAM(1) << 24;
constexpr LPARAM repeat = LPARAM(1) << 30;
constexpr LPARAM key_up = (LPARAM(1) << 30) | (LPARAM(1) << 31);
constexpr auto down = static_cast<SHORT>(0x8000);

TEST_F(KeyState, GetKeyStateChangesOnRetrievalAndGetAsyncKeyStateOnArrival) {
  queue(WM_KEYDOWN, 'A', scan(0x1E));
  EXPECT_EQ(GetKeyState('A'), 0);
  EXPECT_EQ(GetAsyncKeyState('A'), down);
  MSG m;
  EXPECT_TRUE(PeekMessageW(&m, HWND(), 0, 0, PM_NOREMOVE));
  EXPECT_EQ(GetKeyState('A'), 0);
  take_all();
  EXPECT_EQ(GetKeyState('A') & down, down);
  queue(WM_KEYUP, 'A', scan(0x1E) | key_up);
  EXPECT_EQ(GetAsyncKeyState('A'), 0);
  EXPECT_EQ(GetKeyState('A') & down, down);
  take_all();
  EXPECT_EQ(GetKeyState('A') & down, 0);
}

TEST_F(KeyState, KeysAndButtonsAfterASequence) {
  struct Case {
    const char* what;
    std::vector<MSG> input;
    std::vector<std::pair<int, SHORT>> expected;  // key and GetKeyState
  };
  const auto msg = [](UINT message, WPARAM wparam, LPARAM lparam) {
    MSG m;
    m.message = message;
    m.wParam = wparam;
    m.lParam = lparam;
    return m;
  };
  const std::vector<Case> cases = {
      {"a fresh press toggles, its repeats do not",
       {msg(WM_KEYDOWN, VK_CAPITAL, scan(0x3A)), msg(WM_KEYDOWN, VK_CAPITAL, scan(0x3A) | repeat),
        msg(WM_KEYUP, VK_CAPITAL, scan(0x3A) | key_up)},
       {{VK_CAPITAL, 1}}},
      {"two presses toggle back",
       {msg(WM_KEYDOWN, VK_CAPITAL, scan(0x3A)), msg(WM_KEYUP, VK_CAPITAL, scan(0x3A) | key_up),
        msg(WM_KEYDOWN, VK_CAPITAL, scan(0x3A))},
       {{VK_CAPITAL, down}}},
      {"right Shift by its scan code",
       {msg(WM_KEYDOWN, VK_SHIFT, scan(0x36))},
       {{VK_SHIFT, static_cast<SHORT>(0x8001)}, {VK_RSHIFT, static_cast<SHORT>(0x8001)}, {VK_LSHIFT, 0}}},
      {"right Ctrl by the extended bit, with left Ctrl still down after right goes up",
       {msg(WM_KEYDOWN, VK_CONTROL, scan(0x1D)), msg(WM_KEYDOWN, VK_CONTROL, scan(0x1D) | extended),
        msg(WM_KEYUP, VK_CONTROL, scan(0x1D) | extended | key_up)},
       {{VK_CONTROL, down}, {VK_LCONTROL, static_cast<SHORT>(0x8001)}, {VK_RCONTROL, 1}}},
      {"Alt through WM_SYSKEYDOWN, then up",
       {msg(WM_SYSKEYDOWN, VK_MENU, scan(0x38)), msg(WM_SYSKEYUP, VK_MENU, scan(0x38) | key_up)},
       {{VK_MENU, 1}, {VK_LMENU, 1}}},
      {"mouse buttons, a double click holding it down, the second X button",
       {msg(WM_LBUTTONDOWN, 0, 0), msg(WM_LBUTTONUP, 0, 0), msg(WM_LBUTTONDBLCLK, 0, 0),
        msg(WM_XBUTTONDOWN, MAKEWPARAM(0, 2), 0), msg(WM_RBUTTONDOWN, 0, 0), msg(WM_RBUTTONUP, 0, 0)},
       {{VK_LBUTTON, down}, {VK_XBUTTON2, static_cast<SHORT>(0x8001)}, {VK_XBUTTON1, 0}, {VK_RBUTTON, 1}}},
      {"keys out of range answer 0",
       {msg(WM_KEYDOWN, 'B', scan(0x30))},
       {{0, 0}, {256, 0}, {-1, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset_queue();
    for (MSG m : c.input) {
      m.hwnd = w;
      post_input_message(m);
    }
    take_all();
    for (const auto& [vk, state] : c.expected) EXPECT_EQ(GetKeyState(vk), state) << "key " << vk;
  }
}

}  // namespace
}  // namespace kiv::win::test
