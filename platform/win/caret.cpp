#include "platform/win/caret.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "platform/win/clock.h"
#include "platform/win/layer.h"
#include "platform/win/metrics.h"
#include "platform/win/queue.h"
#include "platform/win/record.h"

namespace kiv::win {

namespace {

constexpr UINT default_blink_ms = 530;
constexpr uint64_t ns_per_ms = 1000000;

struct Caret {
  HWND hwnd;
  int width = 0, height = 0;
  bool gray = false;
  POINT pos;
  int hide_count = 1;    // made hidden: the first ShowCaret shows it
  int paint_hidden = 0;  // BeginPaint calls of its window not yet ended
  uint64_t phase_origin_ns = 0;
};

struct CaretState {
  std::optional<Caret> caret;
  std::optional<UINT> blink_ms;  // set by SetCaretBlinkTime
  CaretListener listener = nullptr;
  UINT_PTR timer = 0;
};

CaretState& state() {
  static CaretState s;
  return s;
}

// KIV_CARET_BLINK: milliseconds, or -1 for a steady caret; anything else is reported once and the default used.
UINT blink_from_environment() {
  static const UINT ms = [] {
    const char* text = std::getenv("KIV_CARET_BLINK");
    if (!text || !*text) return default_blink_ms;
    const std::string_view s(text);
    long value = 0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (error == std::errc() && end == s.data() + s.size() && (value == -1 || (value >= 10 && value <= 10000)))
      return value == -1 ? INFINITE_BLINK : static_cast<UINT>(value);
    std::fprintf(stderr, "KIV_CARET_BLINK: expected milliseconds from 10 to 10000, or -1: %s (using 530)\n", text);
    return default_blink_ms;
  }();
  return ms;
}

// The caret, while its window lives.
Caret* caret() {
  auto& c = state().caret;
  if (c && !layer().windows.find(c->hwnd)) c.reset();
  return c ? &*c : nullptr;
}

bool on_now(const Caret& c) {
  if (c.hide_count > 0 || c.paint_hidden > 0) return false;
  const UINT blink = GetCaretBlinkTime();
  if (blink == INFINITE_BLINK) return true;
  const uint64_t elapsed_ms = (clock_ns() - c.phase_origin_ns) / ns_per_ms;
  return (elapsed_ms / blink) % 2 == 0;
}

void blink_tick(HWND, UINT, UINT_PTR, DWORD);

void stop_timer() {
  CaretState& s = state();
  if (s.timer) KillTimer(HWND(), s.timer);
  s.timer = 0;
}

// Tells the listener, and keeps its timer running to the next turn while the caret blinks.
void changed() {
  CaretState& s = state();
  if (!s.listener) return;
  CaretView view;
  caret_view(&view);
  s.listener(view);
  const Caret* c = caret();
  const UINT blink = GetCaretBlinkTime();
  if (!c || c->hide_count > 0 || c->paint_hidden > 0 || blink == INFINITE_BLINK) {
    stop_timer();
    return;
  }
  const uint64_t elapsed_ms = (clock_ns() - c->phase_origin_ns) / ns_per_ms;
  const UINT until_turn = static_cast<UINT>(blink - elapsed_ms % blink);
  s.timer = SetTimer(HWND(), s.timer, std::max<UINT>(until_turn, USER_TIMER_MINIMUM), blink_tick);
}

void blink_tick(HWND, UINT, UINT_PTR, DWORD) { changed(); }

// A null window means the caret's own; another one is not the owner.
Caret* owned_by(HWND hwnd) {
  Caret* c = caret();
  if (!c || (hwnd && hwnd != c->hwnd)) return nullptr;
  return c;
}

}  // namespace

BOOL CreateCaret(HWND hwnd, HBITMAP bitmap, int width, int height) {
  Window* w = window_of(hwnd);
  if (!w || w->is_desktop()) return FALSE;
  Caret c;
  c.hwnd = hwnd;
  c.gray = bitmap.value == 1;
  c.width = width > 0 ? width : GetSystemMetricsForDpi(SM_CXBORDER, w->dpi);
  c.height = height > 0 ? height : GetSystemMetricsForDpi(SM_CYBORDER, w->dpi);
  if (Caret* old = caret()) c.pos = old->hwnd == hwnd ? old->pos : POINT{};
  c.phase_origin_ns = clock_ns();
  state().caret = c;
  changed();
  return TRUE;
}

BOOL DestroyCaret() {
  if (!caret()) return FALSE;
  state().caret.reset();
  changed();
  stop_timer();
  return TRUE;
}

BOOL ShowCaret(HWND hwnd) {
  Caret* c = owned_by(hwnd);
  if (!c) return FALSE;
  if (c->hide_count > 0 && --c->hide_count == 0) {
    c->phase_origin_ns = clock_ns();
    changed();
  }
  return TRUE;
}

BOOL HideCaret(HWND hwnd) {
  Caret* c = owned_by(hwnd);
  if (!c) return FALSE;
  if (c->hide_count++ == 0) changed();
  return TRUE;
}

BOOL SetCaretPos(int x, int y) {
  Caret* c = caret();
  if (!c) return FALSE;
  c->pos = {x, y};
  c->phase_origin_ns = clock_ns();
  changed();
  return TRUE;
}

BOOL GetCaretPos(POINT* point) {
  Caret* c = caret();
  if (!c || !point) return FALSE;
  *point = c->pos;
  return TRUE;
}

UINT GetCaretBlinkTime() { return state().blink_ms ? *state().blink_ms : blink_from_environment(); }

BOOL SetCaretBlinkTime(UINT ms) {
  if (ms != INFINITE_BLINK && ms < USER_TIMER_MINIMUM) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  state().blink_ms = ms;
  if (Caret* c = caret()) c->phase_origin_ns = clock_ns();
  changed();
  return TRUE;
}

bool caret_view(CaretView* view) {
  const Caret* c = caret();
  if (!view) return c != nullptr;
  *view = CaretView();
  if (!c) return false;
  view->hwnd = c->hwnd;
  view->rect = {c->pos.x, c->pos.y, c->pos.x + c->width, c->pos.y + c->height};
  view->gray = c->gray;
  view->on = on_now(*c);
  return true;
}

void hide_caret_for_paint(HWND hwnd) {
  Caret* c = caret();
  if (!c || c->hwnd != hwnd) return;
  if (c->paint_hidden++ == 0) changed();
}

void show_caret_after_paint(HWND hwnd) {
  Caret* c = caret();
  if (!c || c->hwnd != hwnd || c->paint_hidden == 0) return;
  if (--c->paint_hidden == 0) changed();
}

void set_caret_listener(CaretListener listener) {
  state().listener = listener;
  if (!listener) stop_timer();
  else changed();
}

void reset_caret() {
  CaretState& s = state();
  s.caret.reset();
  s.blink_ms.reset();
  s.timer = 0;  // the queue's reset has dropped every timer
}

}  // namespace kiv::win
