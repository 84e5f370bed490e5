#pragma once
// The GUI thread's message queue and timers.
//
// GetMessageW and PeekMessageW take, in this order: posted messages, input messages, the pending quit, and
// due timers. PostQuitMessage sets one pending quit, so two calls end one loop. A message posted for a
// window that is destroyed before retrieval vanishes. Timers make one WM_TIMER each when due, never a burst
// for the intervals missed; the next tick is counted from the retrieval.
//
// PostMessageW, PostThreadMessageW and wake may be called from any thread (wake also from a signal
// handler); every other call here fails off the GUI thread. A waiting GetMessageW polls the queue's
// eventfd, the presenter's descriptors and the next due time, and calls the wake hook after each wake.

#include <cstdint>
#include <functional>

#include "platform/win/types.h"

namespace kiv::win {

using UINT_PTR = uintptr_t;
using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);

struct MSG {
  HWND hwnd;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  DWORD time = 0;
  POINT pt;
};

enum : UINT {
  PM_NOREMOVE = 0x0000,
  PM_REMOVE = 0x0001,
  PM_NOYIELD = 0x0002,
};

enum : UINT {
  USER_TIMER_MINIMUM = 10,
  USER_TIMER_MAXIMUM = 0x7FFFFFFF,
};

enum : DWORD {
  ERROR_INVALID_THREAD_ID = 1444,
  ERROR_MESSAGE_SYNC_ONLY = 1159,
};

// As a GetMessageW / PeekMessageW filter: thread messages only (those posted with no window).
inline constexpr HWND HWND_THREAD_ONLY{0xFFFFFFFF};

// Answers 0 for WM_QUIT, -1 on failure (and, under the virtual clock, when nothing could ever come), else 1.
BOOL GetMessageW(MSG* msg, HWND hwnd, UINT filter_min, UINT filter_max);
BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT filter_min, UINT filter_max, UINT remove);
BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
BOOL PostThreadMessageW(DWORD thread_id, UINT msg, WPARAM wparam, LPARAM lparam);
void PostQuitMessage(int exit_code);
LRESULT DispatchMessageW(const MSG* msg);
DWORD GetCurrentThreadId();
DWORD GetMessageTime();
// The pointer's screen position when the last message taken was queued (x low, y high, signed 16 bits each).
DWORD GetMessagePos();

// The layer's own modal loops (moving and sizing a window, menus, dialogs) take, translate and dispatch
// messages until `done` answers true before a turn. A WM_QUIT met there ends the loop and is posted again
// with its exit code, so that the loop outside ends too; a failed GetMessageW ends it as well. Answers
// whether `done` ended it. A `take` answering true for a message keeps it from translation and dispatch (the
// loop's own input, such as the pointer moving a window).
bool run_modal_loop(const std::function<bool()>& done, const std::function<bool(const MSG&)>& take = nullptr);

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc);
BOOL KillTimer(HWND hwnd, UINT_PTR id);

// Queues an input message (keyboard, mouse) behind those already waiting; the input router calls it.
void post_input_message(const MSG& msg);
// Queues a pointer move, or replaces the newest input message when that is the same move for the same window.
void post_pointer_move(const MSG& msg);

// Wakes a waiting GetMessageW. Safe in a signal handler and from any thread.
void wake();

// Called on the GUI thread after each wake of a waiting GetMessageW; it may throw (a pending halt), and the
// throw leaves GetMessageW with the queue unchanged.
using WakeHook = void (*)();
void set_wake_hook(WakeHook hook);

// Drops every queued message, the pending quit and all timers (tests start clean).
void reset_queue();

}  // namespace kiv::win
