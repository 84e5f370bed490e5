// Test hooks: scripted input fed at idle, the loop run dry, snapshots, the clock and dialog answers.
#include "platform/test/hooks.h"

#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>

#include "platform/win/clock.h"
#include "platform/win/compositor.h"
#include "platform/win/constants.h"
#include "platform/win/input.h"
#include "platform/win/keys.h"
#include "platform/win/keys_tables.h"
#include "platform/win/msgbox.h"
#include "platform/win/presenter.h"

namespace kiv::test_hooks {

namespace {

using win::RawInput;

// Empty until the first question or the first enable, whichever comes first; an earlier enable
// therefore wins over the environment.
std::optional<bool>& switched() {
  static std::optional<bool> on;
  return on;
}

// The one queue that add fills at the back and feed_next empties from the front.
std::deque<RawInput>& script() {
  static std::deque<RawInput> events;
  return events;
}

// A key event as the keyboard reports it: its place on the layout and, at the moment it is fed, the text it
// types with the Shift state of then.
RawInput key_event(UINT vk, bool down) {
  RawInput in;
  in.kind = down ? RawInput::Kind::key_down : RawInput::Kind::key_up;
  in.vk = vk;
  const UINT place = win::MapVirtualKeyW(vk, win::MAPVK_VK_TO_VSC_EX);
  // The low byte is the scan code and a high byte of E0 marks an extended key: a place of 0xE04D
  // gives scan 0x4D with extended set.
  in.scan = place & 0xFF;
  in.extended = (place & 0xFF00) == 0xE000;
  return in;
}

RawInput pointer_event(RawInput::Kind kind, POINT at, int number = 0, int notches = 0) {
  RawInput in;
  in.kind = kind;
  in.point = at;
  in.button = number;
  in.notches = notches;
  return in;
}

// Feeds one event for each call and answers false when the script is empty. The event leaves the
// queue before it is delivered, so a call from within the delivery takes the next event and not
// the same one again.
bool feed_next() {
  auto& events = script();
  if (events.empty()) return false;
  RawInput in = std::move(events.front());
  events.pop_front();
  if (in.kind == RawInput::Kind::key_down && in.text.empty()) {
    // Shift is read here and not when the key was queued, because a scripted Shift press only
    // counts once it has itself been fed. A key that types no character keeps its text empty.
    const bool shift = (win::GetAsyncKeyState(win::VK_SHIFT) & 0x8000) != 0;
    if (const char16_t c = win::us_layout_char(static_cast<int>(in.vk), shift)) in.text.assign(1, c);
  }
  win::deliver_input(in);
  return true;
}

// Queues events for the idle feeder, which stays installed while the hooks are on.
bool add(std::initializer_list<RawInput> events) {
  // With the hooks off nothing is queued at all, so a call never leaves part of its events behind.
  if (!enabled()) return false;
  win::set_idle_feeder(feed_next);
  for (const RawInput& in : events) script().push_back(in);
  return true;
}

bool valid_button(int number) { return number >= 1 && number <= 5; }

}  // namespace

// Only the exact text 1 switches the hooks on. The answer is kept, so later changes to the
// environment have no effect.
bool enabled() {
  auto& on = switched();
  if (!on) {
    const char* text = std::getenv("KIV_TEST_HOOKS");
    on = text && std::strcmp(text, "1") == 0;
  }
  return *on;
}

// Switching off also drops events not yet fed, so they cannot turn up after a later switch on.
void enable(bool on) {
  switched() = on;
  if (!on) clear_script();
}

// Virtual keys from 1 to 0xFE are taken; 0 and 0xFF are refused before anything is queued.
bool key_down(UINT vk) { return vk > 0 && vk < 0xFF && add({key_event(vk, true)}); }
bool key_up(UINT vk) { return vk > 0 && vk < 0xFF && add({key_event(vk, false)}); }
bool press_key(UINT vk) { return vk > 0 && vk < 0xFF && add({key_event(vk, true), key_event(vk, false)}); }

// The whole text is one event, fed in a single idle turn. Its kind is not key_down, so feed_next
// passes the text on unchanged.
bool type_text(std::u16string_view text) {
  RawInput in;
  in.kind = RawInput::Kind::text;
  in.text = text;
  return add({in});
}

bool move_to(POINT screen) { return add({pointer_event(RawInput::Kind::pointer_move, screen)}); }

bool button(int number, bool down, POINT screen) {
  return valid_button(number) &&
         add({pointer_event(down ? RawInput::Kind::button_down : RawInput::Kind::button_up, screen, number)});
}

bool click(POINT screen, int number) {
  return valid_button(number) && add({pointer_event(RawInput::Kind::pointer_move, screen),
                                       pointer_event(RawInput::Kind::button_down, screen, number),
                                       pointer_event(RawInput::Kind::button_up, screen, number)});
}

bool double_click(POINT screen, int number) {
  return valid_button(number) && add({pointer_event(RawInput::Kind::pointer_move, screen),
                                       pointer_event(RawInput::Kind::button_down, screen, number),
                                       pointer_event(RawInput::Kind::button_up, screen, number),
                                       pointer_event(RawInput::Kind::button_down, screen, number),
                                       pointer_event(RawInput::Kind::button_up, screen, number)});
}

// The switch is checked up front, so the results of the inner add calls need no look.
bool drag(POINT from, POINT to, int steps, int number) {
  if (!valid_button(number) || steps < 1 || !enabled()) return false;
  add({pointer_event(RawInput::Kind::pointer_move, from), pointer_event(RawInput::Kind::button_down, from, number)});
  for (int i = 1; i <= steps; ++i) {
    // From (0, 0) to (10, 20) in 4 steps the moves go to (2, 5), (5, 10), (7, 15) and (10, 20).
    // Multiplying before dividing makes the last one land exactly on the end, and long long keeps
    // the product from overflowing.
    const POINT at{from.x + static_cast<win::LONG>((static_cast<long long>(to.x) - from.x) * i / steps),
                   from.y + static_cast<win::LONG>((static_cast<long long>(to.y) - from.y) * i / steps)};
    add({pointer_event(RawInput::Kind::pointer_move, at)});
  }
  return add({pointer_event(RawInput::Kind::button_up, to, number)});
}

bool wheel(POINT screen, int notches) { return add({pointer_event(RawInput::Kind::wheel, screen, 0, notches)}); }

// Takes messages while there are any, and goes idle only when the queue is empty. Each idle turn
// can feed one event, whose messages are then handled before the next turn.
bool pump() {
  if (!enabled()) return false;
  win::MSG m;
  for (;;) {
    if (win::PeekMessageW(&m, win::HWND(), 0, 0, win::PM_REMOVE)) {
      if (m.message == win::WM_QUIT) {
        // The program's own loop is to see it too.
        win::PostQuitMessage(static_cast<int>(static_cast<intptr_t>(m.wParam)));
        // Returns at once, so scripted events may still be waiting in the queue.
        return true;
      }
      win::TranslateMessage(&m);
      win::DispatchMessageW(&m);
      continue;
    }
    // Idle: frames are painted, the presenter hears of them, and the script's next event is fed.
    win::set_idle_feeder(feed_next);
    win::layer_idle();
    // The event just fed may have posted messages, even if it was the last one, so both the queue
    // and the script must be empty before the loop ends. The look leaves the message in place for
    // the next round.
    if (!win::PeekMessageW(&m, win::HWND(), 0, 0, win::PM_NOREMOVE) && script().empty()) return true;
  }
}

size_t script_left() { return script().size(); }
// Works without asking enabled(), which enable(false) relies on: it has already switched the hooks
// off when it calls this.
void clear_script() { script().clear(); }

bool snapshot_window(win::HWND hwnd, bool with_frame, win::Snapshot* out) {
  return enabled() && win::snapshot_window(hwnd, with_frame, out);
}

// A null target is refused here, before the layer is asked to fill it.
bool snapshot_screen(win::Snapshot* out) {
  if (!enabled() || !out) return false;
  win::snapshot_screen(out);
  return true;
}

bool write_png(const win::Snapshot& shot, const std::string& path) {
  return enabled() && win::write_snapshot_png(shot, path);
}

bool use_virtual_clock(bool on) {
  if (!enabled()) return false;
  win::use_virtual_clock(on);
  return true;
}

// Fails unless the virtual clock was switched on first, as real time cannot be moved.
bool advance_clock(uint64_t ms) {
  if (!enabled() || !win::virtual_clock_in_use()) return false;
  win::advance_virtual_clock(ms);
  return true;
}

bool script_answer(int answer) {
  if (!enabled()) return false;
  win::script_dialog_answer(answer);
  return true;
}

}  // namespace kiv::test_hooks
