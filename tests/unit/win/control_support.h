#pragma once
// Shared by the controls' tests: a fixture with a frameless parent window on the virtual clock, controls made
// in it, pointer and key input played through the routers, the queue pumped as a program's loop does, the
// parent's WM_COMMAND / WM_NOTIFY / WM_xSCROLL notices logged, and client-area snapshots for the goldens.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win/clock.h"
#include "platform/win/compositor.h"
#include "platform/win/controls/control.h"
#include "platform/win/focus.h"
#include "platform/win/geometry.h"
#include "platform/win/input.h"
#include "platform/win/keys.h"
#include "platform/win/metrics.h"
#include "platform/win/mouse.h"
#include "platform/win/presenter.h"
#include "platform/win/queue.h"
#include "golden.h"
#include "support.h"

namespace kiv::win::test {

class ControlTest : public ::testing::Test {
 public:
  HWND parent;
  std::vector<std::string> notices;

  void SetUp() override {
    fresh_recorder();
    reset_queue();
    reset_mouse_router();
    reset_key_states();
    use_virtual_clock(true);
    notices.clear();
    // A frameless top-level window: its client area is its rectangle, (100,100)-(500,400) on the screen.
    parent = make("parent", WS_POPUP | WS_VISIBLE);
    log_notices("parent");
  }
  void TearDown() override {
    destroy_all();
    reset_queue();
    use_virtual_clock(false);
  }

  // Logs what the window named `name` is told: "COMMAND id code", "NOTIFY id code", "HSCROLL code pos" ...
  void log_notices(const std::string& name) {
    recorder().react(name, WM_COMMAND, [this](HWND, WPARAM wp, LPARAM) {
      notices.push_back("COMMAND " + std::to_string(LOWORD(wp)) + " " + std::to_string(HIWORD(wp)));
      return std::optional<LRESULT>(0);
    });
    for (UINT msg : {WM_HSCROLL, WM_VSCROLL}) {
      recorder().react(name, msg, [this, msg](HWND, WPARAM wp, LPARAM lp) {
        notices.push_back(std::string(msg == WM_HSCROLL ? "HSCROLL " : "VSCROLL ") + std::to_string(LOWORD(wp)) +
                          " " + std::to_string(HIWORD(wp)) + (lp ? " ctl" : " win"));
        return std::optional<LRESULT>(0);
      });
    }
  }

  // A length at 96 DPI, at the parent's DPI.
  int scale(int px96) { return scale_for(parent, px96); }

  HWND control(const char16_t* cls, const char16_t* text, DWORD style, RECT r, int id = 1, HWND in = HWND()) {
    const HWND h = CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, r.left, r.top, r.right - r.left,
                                   r.bottom - r.top, in ? in : parent, HMENU(static_cast<uint32_t>(id)),
                                   GetModuleHandleW(nullptr), nullptr);
    EXPECT_TRUE(h) << "creating a control";
    return h;
  }

  // Dispatches everything queued, the timers due included, as a program's loop would.
  void pump() {
    MSG m;
    while (PeekMessageW(&m, HWND(), 0, 0, PM_REMOVE)) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
  }

  POINT screen_of(HWND h, POINT p) {
    ClientToScreen(h, &p);
    return p;
  }
  void press_at(HWND h, POINT p) {
    route_button(1, true, screen_of(h, p));
    pump();
  }
  void release_at(HWND h, POINT p) {
    route_button(1, false, screen_of(h, p));
    pump();
  }
  void move_to(HWND h, POINT p) {
    route_pointer_move(screen_of(h, p));
    pump();
  }
  void click_at(HWND h, POINT p) {
    press_at(h, p);
    release_at(h, p);
  }
  void key(int vk, bool down = true) {
    KeyEvent k;
    k.vk = vk;
    k.down = down;
    if (vk == VK_SPACE && down) k.text = u" ";
    route_key(k);
    pump();
  }
  void tap(int vk) {
    key(vk, true);
    key(vk, false);
  }
  // Moves the virtual clock on in steps of `step` ms, pumping after each.
  void hold(int ms, int step = 10) {
    for (int t = 0; t < ms; t += step) {
      advance_virtual_clock(static_cast<uint64_t>(step));
      pump();
    }
  }

  // The parent's client area as it shows, written for its golden and compared.
  void golden(const std::string& name, HWND of = HWND()) {
    const HWND h = of ? of : parent;
    const RECT r = client_rect_of(h);
    Scene s(r.right, r.bottom, RGB(255, 0, 255));
    ASSERT_TRUE(PrintWindow(h, s.dc, PW_CLIENTONLY));
    check_golden(name, s.write(name));
  }
};

}  // namespace kiv::win::test
