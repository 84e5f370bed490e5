#pragma once
// Test hooks over the Win32-shaped layer: input as a user would give it, snapshots, the virtual clock and the
// answers of modal dialogs and message boxes. They work only while switched on (KIV_TEST_HOOKS=1, or `enable`
// from a C++ test), so that a program run normally cannot drive its own windows; switched off, every call
// here fails (false) and does nothing.
//
// Input goes into a script that is fed to the layer's input router one event at a time, each time the message
// loop goes idle: the program takes every message an event makes before the next event comes, as it would
// with a person at the keyboard, and a modal loop (a window being dragged, a dialog) is fed from inside too.
// `pump` runs the loop until the script and the queue are both empty.

#include <string>
#include <string_view>

#include "platform/win/presenter_snapshot.h"
#include "platform/win/types.h"

namespace kiv::test_hooks {

using win::POINT;
using win::UINT;

// Whether the hooks are on: KIV_TEST_HOOKS=1, read at first use, or what `enable` said last.
bool enabled();
void enable(bool on);

// Keys by virtual key: the layout's scan code and extended flag, and the text the key types on the US layout
// with the Shift state the script has set (Ctrl or Alt held types nothing).
bool key_down(UINT vk);
bool key_up(UINT vk);
bool press_key(UINT vk);  // down, then up
// Text that no key types (an input method, a paste): VK_PACKET per character.
bool type_text(std::u16string_view text);

// The pointer at screen points: buttons 1 left, 2 right, 3 middle, 4 and 5 the extra ones.
bool move_to(POINT screen);
bool button(int number, bool down, POINT screen);
bool click(POINT screen, int number = 1);         // a move there, down, up
bool double_click(POINT screen, int number = 1);  // a move there, two presses and releases
// A press at `from`, `steps` moves along the straight line to `to` (the last one at `to`), a release there.
bool drag(POINT from, POINT to, int steps = 4, int number = 1);
bool wheel(POINT screen, int notches);

// Runs the message loop (translate, dispatch) until no scripted input and no message is left, or until a
// WM_QUIT comes (it stays pending for the program's own loop). Answers false when the hooks are off.
bool pump();
// Scripted input not yet fed.
size_t script_left();
// Drops the script (tests start clean).
void clear_script();

// Snapshots (presenter_snapshot.h): of a window with or without its frame, of the screen; written as PNG.
bool snapshot_window(win::HWND hwnd, bool with_frame, win::Snapshot* out);
bool snapshot_screen(win::Snapshot* out);
bool write_png(const win::Snapshot& shot, const std::string& path);

// The virtual clock: switched on afresh at its origin, or off; moved on by milliseconds (due timers then come
// at the next pump).
bool use_virtual_clock(bool on);
bool advance_clock(uint64_t ms);

// The next answer of a modal dialog or message box (IDOK, IDCANCEL, ...), after those of KIV_DIALOG_ANSWERS.
bool script_answer(int answer);

}  // namespace kiv::test_hooks
