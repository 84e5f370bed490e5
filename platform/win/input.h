#pragma once
// The key-state table: GetKeyState answers the keys and mouse buttons as of the last input message the GUI
// thread took from its queue, GetAsyncKeyState as of the last one queued. Bit 15 says down; bit 0 of
// GetKeyState is the toggle, flipped by each fresh press (not by auto-repeat). A generic Shift, Ctrl or Alt
// message also sets its left or right key, told apart by the scan code (right Shift 0x36) or the extended bit.

#include <cstdint>

#include "platform/win/queue.h"

namespace kiv::win {

using SHORT = int16_t;

enum : int {
  VK_LBUTTON = 0x01,
  VK_RBUTTON = 0x02,
  VK_MBUTTON = 0x04,
  VK_XBUTTON1 = 0x05,
  VK_XBUTTON2 = 0x06,
  VK_SHIFT = 0x10,
  VK_CONTROL = 0x11,
  VK_MENU = 0x12,
  VK_CAPITAL = 0x14,
  VK_LSHIFT = 0xA0,
  VK_RSHIFT = 0xA1,
  VK_LCONTROL = 0xA2,
  VK_RCONTROL = 0xA3,
  VK_LMENU = 0xA4,
  VK_RMENU = 0xA5,
};

SHORT GetKeyState(int vk);
SHORT GetAsyncKeyState(int vk);

// The left or right key a generic Shift, Ctrl or Alt message stands for (by its lParam), or 0 for other keys.
int sided_key(int vk, LPARAM lparam);

// The queue's calls: an input message queued, and one taken off the queue.
void note_input_queued(const MSG& msg);
void note_input_taken(const MSG& msg);
// Every key and button up, no toggles, no routed key texts, the pointer's state, caret and cursor forgotten
// (tests start clean).
void reset_key_states();

// The router the presenters feed (installed by default): each raw event to the keyboard or pointer router.
struct RawInput;
void route_input(const RawInput& input);

// DefWindowProcW's share of the input messages; answers whether it handled `msg`.
bool default_input_message(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam, LRESULT* answer);

}  // namespace kiv::win
