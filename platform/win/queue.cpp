#include "platform/win/queue.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/win/clock.h"
#include "platform/win/compositor.h"
#include "platform/win/input.h"
#include "platform/win/keys.h"
#include "platform/win/layer.h"
#include "platform/win/mouse.h"
#include "platform/win/paint.h"
#include "platform/win/record.h"
#include "platform/win/windows.h"

namespace kiv::win {

namespace {

// Messages posted from any thread, in posting order.
struct PostQueue {
  std::mutex lock;
  std::deque<MSG> messages;
};

PostQueue& posted() {
  static PostQueue q;
  return q;
}

std::atomic<int> wake_descriptor{-1};

int event_fd() {
  static const int fd = [] {
    const int made = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    wake_descriptor.store(made, std::memory_order_release);
    return made;
  }();
  return fd;
}

struct Timer {
  HWND hwnd;
  UINT_PTR id = 0;
  uint64_t interval_ns = 0;
  uint64_t due_ns = 0;
  TIMERPROC proc = nullptr;
};

// What only the GUI thread touches.
struct GuiQueue {
  std::deque<MSG> input;
  bool quit_pending = false;
  int quit_code = 0;
  std::vector<Timer> timers;
  UINT_PTR last_thread_timer_id = 0;
  DWORD last_message_time = 0;
  POINT last_message_pos;
  WakeHook wake_hook = nullptr;
};

GuiQueue& gui() {
  static GuiQueue q;
  return q;
}

constexpr uint64_t ns_per_ms = 1000000;

// Fails a call made off the GUI thread.
bool gui_call() {
  if (on_gui_thread()) {
    layer();
    event_fd();
    return true;
  }
  SetLastError(ERROR_ACCESS_DENIED);
  return false;
}

bool window_alive(HWND hwnd) { return !hwnd || layer().windows.find(hwnd) != nullptr; }

bool in_range(UINT message, UINT lo, UINT hi) { return (lo == 0 && hi == 0) || (message >= lo && message <= hi); }

// A window filter takes the window's messages and its descendants'; HWND_THREAD_ONLY takes those posted
// with no window.
bool for_filter(HWND target, HWND filter) {
  if (!filter) return true;
  if (filter == HWND_THREAD_ONLY) return !target;
  return target && (target == filter || IsChild(filter, target));
}

MSG stamped(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  return {hwnd, message, wparam, lparam, GetTickCount(), cursor_position()};
}

// Takes the first message of `queue` the filter accepts; messages of destroyed windows are dropped on the way.
bool take_from(std::deque<MSG>& queue, MSG* out, HWND filter, UINT lo, UINT hi, bool remove) {
  for (auto it = queue.begin(); it != queue.end();) {
    if (!window_alive(it->hwnd)) {
      it = queue.erase(it);
      continue;
    }
    if (for_filter(it->hwnd, filter) && in_range(it->message, lo, hi)) {
      *out = *it;
      if (remove) queue.erase(it);
      return true;
    }
    ++it;
  }
  return false;
}

bool take_posted(MSG* out, HWND filter, UINT lo, UINT hi, bool remove) {
  PostQueue& q = posted();
  std::lock_guard guard(q.lock);
  return take_from(q.messages, out, filter, lo, hi, remove);
}

bool take_quit(MSG* out, UINT lo, UINT hi, bool remove) {
  GuiQueue& q = gui();
  if (!q.quit_pending || !in_range(WM_QUIT, lo, hi)) return false;
  *out = stamped(HWND(), WM_QUIT, static_cast<WPARAM>(static_cast<intptr_t>(q.quit_code)), 0);
  if (remove) q.quit_pending = false;
  return true;
}

void drop_dead_timers() {
  auto& timers = gui().timers;
  timers.erase(std::remove_if(timers.begin(), timers.end(), [](const Timer& t) { return !window_alive(t.hwnd); }),
               timers.end());
}

// The earliest due timer the filter accepts. Taking it counts its next interval from now: missed ticks are
// not made up.
bool take_timer(MSG* out, HWND filter, UINT lo, UINT hi, bool remove) {
  if (!in_range(WM_TIMER, lo, hi)) return false;
  drop_dead_timers();
  const uint64_t now = clock_ns();
  Timer* due = nullptr;
  for (Timer& t : gui().timers)
    if (t.due_ns <= now && for_filter(t.hwnd, filter) && (!due || t.due_ns < due->due_ns)) due = &t;
  if (!due) return false;
  *out = stamped(due->hwnd, WM_TIMER, due->id, reinterpret_cast<LPARAM>(due->proc));
  if (remove) due->due_ns = now + due->interval_ns;
  return true;
}

// A WM_PAINT stays while its window's region is invalid; taking it removes only an internal paint.
bool take_paint(MSG* out, HWND filter, UINT lo, UINT hi, bool remove) {
  if (!in_range(WM_PAINT, lo, hi) || filter == HWND_THREAD_ONLY) return false;
  const HWND hwnd = next_window_to_paint(filter);
  if (!hwnd) return false;
  *out = stamped(hwnd, WM_PAINT, 0, 0);
  if (remove) paint_message_taken(hwnd);
  return true;
}

bool take(MSG* out, HWND filter, UINT lo, UINT hi, bool remove) {
  bool input = false;
  const bool found = take_posted(out, filter, lo, hi, remove) ||
                     (input = take_from(gui().input, out, filter, lo, hi, remove)) || take_quit(out, lo, hi, remove) ||
                     take_paint(out, filter, lo, hi, remove) || take_timer(out, filter, lo, hi, remove);
  if (found && remove) gui().last_message_time = out->time, gui().last_message_pos = out->pt;
  // The key-state table moves when the program reads the input, not when it arrives.
  if (input && remove) note_input_taken(*out);
  return found;
}

std::optional<uint64_t> next_due_ns() {
  drop_dead_timers();
  std::optional<uint64_t> next;
  for (const Timer& t : gui().timers)
    if (!next || t.due_ns < *next) next = t.due_ns;
  const std::optional<uint64_t> hold = next_paint_hold_end();
  if (hold && (!next || *hold < *next)) next = hold;
  return next;
}

int timeout_ms(std::optional<uint64_t> due) {
  if (!due) return -1;
  const uint64_t now = clock_ns();
  if (*due <= now) return 0;
  return static_cast<int>(std::min<uint64_t>((*due - now + ns_per_ms - 1) / ns_per_ms, INT_MAX));
}

// Polls the wake descriptor and the presenter's for up to `timeout` ms and serves what became readable.
// Answers whether anything did.
bool poll_sources(int timeout) {
  std::vector<pollfd> fds{{event_fd(), POLLIN, 0}};
  for (int fd : presenter().wake_fds()) fds.push_back({fd, POLLIN, 0});
  const int n = poll(fds.data(), fds.size(), timeout);
  if (n < 0) return errno == EINTR;
  if (n == 0) return false;
  if (fds[0].revents & POLLIN) {
    uint64_t count;
    while (read(fds[0].fd, &count, sizeof count) > 0) {
    }
  }
  for (size_t i = 1; i < fds.size(); ++i)
    if (fds[i].revents) presenter().on_wake(fds[i].fd);
  return true;
}

// Waits until something may have arrived. Under the virtual clock the wait jumps to the next due time;
// with none due nothing can ever come, and the wait fails instead of hanging.
bool wait_for_more() {
  const std::optional<uint64_t> due = next_due_ns();
  const bool simulated = virtual_clock_in_use();
  const bool woke = poll_sources(simulated ? 0 : timeout_ms(due));
  if (gui().wake_hook) gui().wake_hook();
  if (!simulated || woke) return true;
  if (!due) {
    std::fprintf(stderr, "GetMessageW: nothing can arrive: no message waits and no timer is due (virtual clock)\n");
    return false;
  }
  jump_virtual_clock_to(*due);
  return true;
}

bool valid_filter(HWND filter) { return !filter || filter == HWND_THREAD_ONLY || window_of(filter); }

void post(const MSG& msg) {
  event_fd();
  {
    PostQueue& q = posted();
    std::lock_guard guard(q.lock);
    q.messages.push_back(msg);
  }
  wake();
}

Timer* find_timer(HWND hwnd, UINT_PTR id) {
  for (Timer& t : gui().timers)
    if (t.hwnd == hwnd && t.id == id) return &t;
  return nullptr;
}

UINT_PTR new_thread_timer_id() {
  UINT_PTR& last = gui().last_thread_timer_id;
  do last = last % 0x7FFF + 1;
  while (find_timer(HWND(), last));
  return last;
}

}  // namespace

BOOL GetMessageW(MSG* msg, HWND hwnd, UINT filter_min, UINT filter_max) {
  if (!gui_call()) return -1;
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  for (;;) {
    if (!valid_filter(hwnd)) return -1;
    if (take(msg, hwnd, filter_min, filter_max, true)) return msg->message == WM_QUIT ? 0 : 1;
    layer_idle();
    if (take(msg, hwnd, filter_min, filter_max, true)) return msg->message == WM_QUIT ? 0 : 1;
    if (!wait_for_more()) return -1;
  }
}

BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT filter_min, UINT filter_max, UINT remove) {
  if (!gui_call()) return FALSE;
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!valid_filter(hwnd)) return FALSE;
  const bool removing = (remove & PM_REMOVE) != 0;
  if (take(msg, hwnd, filter_min, filter_max, removing)) return TRUE;
  // Serve the presenter's descriptors once, so that input that arrived meanwhile is seen.
  return poll_sources(0) && take(msg, hwnd, filter_min, filter_max, removing);
}

BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  // Off the GUI thread the window cannot be checked now; a message for a bad window vanishes at retrieval.
  if (on_gui_thread() && hwnd && !window_of(hwnd)) return FALSE;
  post(stamped(hwnd, message, wparam, lparam));
  return TRUE;
}

BOOL PostThreadMessageW(DWORD thread_id, UINT message, WPARAM wparam, LPARAM lparam) {
  if (thread_id == 0 || thread_id != gui_thread_id()) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  post(stamped(HWND(), message, wparam, lparam));
  return TRUE;
}

void PostQuitMessage(int exit_code) {
  if (!gui_call()) return;
  gui().quit_pending = true;
  gui().quit_code = exit_code;
}

LRESULT DispatchMessageW(const MSG* msg) {
  if (!gui_call() || !msg) return 0;
  if (msg->message == WM_TIMER && msg->lParam) {
    // Only a live timer's own procedure is called: a posted WM_TIMER cannot name an arbitrary address.
    const Timer* t = find_timer(msg->hwnd, msg->wParam);
    if (!t || reinterpret_cast<LPARAM>(t->proc) != msg->lParam || !window_alive(t->hwnd)) return 0;
    const TIMERPROC proc = t->proc;
    proc(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
    return 0;
  }
  if (!msg->hwnd) return 0;
  Window* w = window_of(msg->hwnd);
  if (!w) return 0;
  if (msg->message != WM_PAINT) return deliver_posted(*w, msg->message, msg->wParam, msg->lParam);
  // A region left invalid, even by a throw, holds its next WM_PAINT back instead of spinning.
  struct Hold {
    HWND hwnd;
    ~Hold() { after_paint_dispatched(hwnd); }
  } hold{msg->hwnd};
  return deliver_posted(*w, WM_PAINT, msg->wParam, msg->lParam);
}

bool run_modal_loop(const std::function<bool()>& done, const std::function<bool(const MSG&)>& take) {
  if (!gui_call()) return false;
  MSG m;
  while (!done()) {
    const BOOL got = GetMessageW(&m, HWND(), 0, 0);
    if (got == -1) return false;
    if (got == 0) {
      // The quit belongs to the loop outside as well: it is posted again, with its exit code.
      PostQuitMessage(static_cast<int>(static_cast<intptr_t>(m.wParam)));
      return false;
    }
    if (take && take(m)) continue;
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  return true;
}

DWORD GetCurrentThreadId() { return static_cast<DWORD>(gettid()); }

DWORD GetMessageTime() { return gui().last_message_time; }

DWORD GetMessagePos() {
  const POINT p = gui().last_message_pos;
  return static_cast<DWORD>(MAKELPARAM(static_cast<WORD>(p.x), static_cast<WORD>(p.y)));
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
  if (!gui_call()) return 0;
  if (hwnd && !window_of(hwnd)) return 0;
  const uint64_t interval = std::clamp<UINT>(elapse, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM) * ns_per_ms;
  if (!hwnd && (id == 0 || !find_timer(hwnd, id))) id = new_thread_timer_id();
  Timer* t = find_timer(hwnd, id);
  if (!t) t = &gui().timers.emplace_back(Timer{hwnd, id});
  t->interval_ns = interval;
  t->due_ns = clock_ns() + interval;
  t->proc = proc;
  return id ? id : 1;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  if (!gui_call()) return FALSE;
  auto& timers = gui().timers;
  const auto it = std::find_if(timers.begin(), timers.end(), [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
  if (it == timers.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  timers.erase(it);
  return TRUE;
}

void post_input_message(const MSG& msg) {
  if (!gui_call()) return;
  gui().input.push_back(msg);
  note_input_queued(msg);
}

void post_pointer_move(const MSG& msg) {
  if (!gui_call()) return;
  auto& input = gui().input;
  if (!input.empty() && input.back().hwnd == msg.hwnd && input.back().message == msg.message) input.back() = msg;
  else post_input_message(msg);
}

void wake() {
  const int fd = wake_descriptor.load(std::memory_order_acquire);
  if (fd < 0) return;
  const uint64_t one = 1;
  // A full counter already means "wake"; nothing else can fail here that a caller could mend.
  [[maybe_unused]] const ssize_t written = write(fd, &one, sizeof one);
}

void set_wake_hook(WakeHook hook) {
  event_fd();
  gui().wake_hook = hook;
}

void reset_queue() {
  {
    PostQueue& q = posted();
    std::lock_guard guard(q.lock);
    q.messages.clear();
  }
  const WakeHook hook = gui().wake_hook;
  gui() = GuiQueue();
  gui().wake_hook = hook;
  reset_key_states();
  poll_sources(0);
}

}  // namespace kiv::win
