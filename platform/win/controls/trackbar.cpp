// The "msctls_trackbar32" class.
#include "platform/win/controls/trackbar.h"

#include <algorithm>
#include <utility>
#include <map>

#include "platform/win/controls/control.h"
#include "platform/win/focus.h"
#include "platform/win/queue.h"
#include "platform/win/metrics.h"
#include "platform/win/windows.h"

namespace kiv::win {

namespace {

// set_range and move_to keep min <= pos <= max, which the geometry and the painting depend on. A
// button press starts either dragging or paging, and release clears both.
struct TrackbarState : ControlState {
  int min = 0, max = 100;
  int pos = 0;
  int page = -1;  // -1: a fifth of the range
  int line = 1;
  int tic_frequency = 1;
  bool dragging = false;
  bool paging = false;
  int page_at = 0;         // where along the control the pointer holds a page action
  int page_direction = 0;  // -1 toward the minimum, 1 toward the maximum
  bool first_repeat = true;
  int grab = 0;  // where in the thumb the drag took it
};

TrackbarState& state_of(HWND hwnd) { return control_state<TrackbarState>(hwnd); }
DWORD style_of(HWND hwnd) { return static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)); }
bool vertical(HWND hwnd) { return (style_of(hwnd) & TBS_VERT) != 0; }

int page_of(const TrackbarState& s) { return s.page >= 0 ? s.page : std::max(1, (s.max - s.min) / 5); }

// The channel and the thumb along the control's length: the thumb's centre runs from `first` to `last`.
struct Geometry {
  int length = 0, thickness = 0;
  int first = 0, last = 0;
  int thumb_along = 0, thumb_across = 0;
  // Works in 64 bits so that a wide range times the pixel length cannot overflow an int. With
  // first 13, last 187 and range 0..100, position 50 gives 13 + 174 * 50 / 100 = 100. An empty
  // range puts the thumb at first.
  int centre_of(const TrackbarState& s) const {
    const long long span = static_cast<long long>(s.max) - s.min;
    return first + (span > 0 ? static_cast<int>((static_cast<long long>(last - first) * (s.pos - s.min)) / span) : 0);
  }
};

Geometry geometry_of(HWND hwnd) {
  const RECT client = client_rect_of(hwnd);
  Geometry g;
  const bool v = vertical(hwnd);
  g.length = v ? client.bottom : client.right;
  g.thickness = v ? client.right : client.bottom;
  g.thumb_along = scale_for(hwnd, 11);
  // The thumb is 20 units across, or the control's thickness less 4 units if that is smaller, and
  // no thinner than 4 pixels.
  g.thumb_across = std::min(scale_for(hwnd, 20), std::max(4, g.thickness - scale_for(hwnd, 4)));
  const int margin = scale_for(hwnd, 8);
  g.first = margin + g.thumb_along / 2;
  // In a control too short for its margins, last falls back to first and the thumb has nowhere to
  // go. At 96 DPI a length of 200 gives first = 8 + 5 = 13 and last = 200 - 8 - 5 = 187.
  g.last = std::max(g.first, g.length - margin - g.thumb_along / 2);
  return g;
}

// A rectangle from spans along and across the control.
RECT oriented(HWND hwnd, int along_from, int along_to, int across_from, int across_to) {
  return vertical(hwnd) ? RECT{across_from, along_from, across_to, along_to} : RECT{along_from, across_from, along_to, across_to};
}

// The far edge is computed from the near one plus the full length, so an odd length loses no pixel
// to halving: 11 around centre 100 covers 95 up to 106.
RECT thumb_rect(HWND hwnd) {
  const Geometry g = geometry_of(hwnd);
  const int centre = g.centre_of(state_of(hwnd));
  const int across = (g.thickness - g.thumb_across) / 2;
  return oriented(hwnd, centre - g.thumb_along / 2, centre - g.thumb_along / 2 + g.thumb_along, across, across + g.thumb_across);
}

// The channel begins at the margin, half a thumb before the first centre, so the thumb at the
// minimum starts level with it.
RECT channel_rect(HWND hwnd) {
  const Geometry g = geometry_of(hwnd);
  const int thick = scale_for(hwnd, 4), across = (g.thickness - thick) / 2;
  return oriented(hwnd, scale_for(hwnd, 8), g.length - scale_for(hwnd, 8), across, across + thick);
}

// The high word holds only 16 bits, so a larger position is cut there; TBM_GETPOS gives the full
// value. Codes other than the two thumb codes carry 0.
void notify(HWND hwnd, WORD code, int pos = 0) {
  const HWND parent = GetParent(hwnd);
  if (!parent) return;
  const WORD high = (code == TB_THUMBTRACK || code == TB_THUMBPOSITION) ? static_cast<WORD>(pos) : 0;
  SendMessageW(parent, vertical(hwnd) ? WM_VSCROLL : WM_HSCROLL, MAKEWPARAM(code, high), to_lparam(hwnd));
}

// Moves the thumb (within the range); answers whether it moved.
bool move_to(HWND hwnd, long long pos) {
  // The position arrives in 64 bits so that a step from near the end of the int range is clamped
  // instead of overflowing. Callers notify the parent only on true; TBM_SETPOS ignores the answer
  // and therefore moves silently.
  TrackbarState& s = state_of(hwnd);
  const int clamped = static_cast<int>(std::clamp<long long>(pos, s.min, s.max));
  if (clamped == s.pos) return false;
  s.pos = clamped;
  redraw_control(hwnd);
  return true;
}

void set_range(HWND hwnd, int min, int max, bool redraw) {
  TrackbarState& s = state_of(hwnd);
  s.min = min;
  // A maximum below the minimum is raised to it: minimum 50 with maximum 20 gives 50..50. The
  // position is then pulled into the new range without a notification.
  s.max = std::max(min, max);
  s.pos = std::clamp(s.pos, s.min, s.max);
  if (redraw) redraw_control(hwnd);
}

int along(HWND hwnd, LPARAM lparam) { return vertical(hwnd) ? GET_Y_LPARAM(lparam) : GET_X_LPARAM(lparam); }

int position_at(HWND hwnd, int centre) {
  const TrackbarState& s = state_of(hwnd);
  const Geometry g = geometry_of(hwnd);
  // Without this, a control too short for the thumb to travel would divide by zero below.
  if (g.last <= g.first) return s.min;
  const long long span = static_cast<long long>(s.max) - s.min;
  const int c = std::clamp(centre, g.first, g.last);
  // The inverse of centre_of, rounded to the nearest position by adding half the divisor. With
  // first 13, last 187 and range 0..100, centre 101 gives (8800 + 87) / 174 = 51.
  return s.min + static_cast<int>((static_cast<long long>(c - g.first) * span + (g.last - g.first) / 2) / (g.last - g.first));
}

constexpr UINT_PTR page_timer = 0xFFF2;
constexpr UINT first_repeat_ms = 500, next_repeat_ms = 50;

// One page toward the pointer, unless the thumb has reached it.
void page_toward_pointer(HWND hwnd) {
  TrackbarState& s = state_of(hwnd);
  const RECT thumb = thumb_rect(hwnd);
  const int thumb_from = vertical(hwnd) ? thumb.top : thumb.left, thumb_to = vertical(hwnd) ? thumb.bottom : thumb.right;
  // The direction is the one fixed at the press, so a thumb that has passed the pointer does not
  // turn back. At 96 DPI, length 200, range 0..100 and position 0, holding at 100 moves to 20, 40
  // and 60; there the thumb ends at 123, past the pointer, and paging stops.
  const bool short_of = s.page_direction < 0 ? s.page_at < thumb_from : s.page_at >= thumb_to;
  if (!short_of) return;
  if (move_to(hwnd, static_cast<long long>(s.pos) + s.page_direction * page_of(s)))
    notify(hwnd, s.page_direction < 0 ? TB_PAGEUP : TB_PAGEDOWN);
}

// Paging repeats while the button is held: after 500 ms, then every 50 ms.
void page_tick(HWND hwnd, UINT, UINT_PTR, DWORD) {
  // A tick can find the state gone or the paging over, so it looks the state up without assuming
  // it and then stops its own timer.
  auto* s = dynamic_cast<TrackbarState*>(find_control_state(hwnd));
  if (!s || !s->paging) {
    KillTimer(hwnd, page_timer);
    return;
  }
  if (s->first_repeat) {
    s->first_repeat = false;
    // Setting a timer with the same id replaces the old one, which turns the long first delay into
    // the short repeat.
    SetTimer(hwnd, page_timer, next_repeat_ms, page_tick);
  }
  page_toward_pointer(hwnd);
}

void press(HWND hwnd, LPARAM lparam) {
  SetFocus(hwnd);
  TrackbarState& s = state_of(hwnd);
  const RECT thumb = thumb_rect(hwnd);
  const int at = along(hwnd, lparam);
  const int thumb_from = vertical(hwnd) ? thumb.top : thumb.left, thumb_to = vertical(hwnd) ? thumb.bottom : thumb.right;
  // With the capture, moves and the button's release still arrive when the pointer leaves the
  // control.
  SetCapture(hwnd);
  if (at >= thumb_from && at < thumb_to) {
    s.dragging = true;
    // Remembers how far from the thumb's centre it was taken, so it does not jump on the first
    // move: centre 100 pressed at 103 gives 3, which drag subtracts again.
    s.grab = at - geometry_of(hwnd).centre_of(s);
    redraw_control(hwnd);
    return;
  }
  s.paging = true;
  s.page_at = at;
  s.page_direction = at < thumb_from ? -1 : 1;
  s.first_repeat = true;
  // The first page happens at once; the timer serves only the repeats.
  page_toward_pointer(hwnd);
  SetTimer(hwnd, page_timer, first_repeat_ms, page_tick);
}

void drag(HWND hwnd, LPARAM lparam) {
  TrackbarState& s = state_of(hwnd);
  // While paging, a move only changes the target; the next tick compares the thumb with it.
  if (s.paging) s.page_at = along(hwnd, lparam);
  if (!s.dragging) return;
  if (move_to(hwnd, position_at(hwnd, along(hwnd, lparam) - s.grab))) notify(hwnd, TB_THUMBTRACK, s.pos);
}

// Runs for the button's release and for a lost capture. In the second case `released` is false and
// TB_THUMBPOSITION is left out, but the thumb stays where the drag brought it and TB_ENDTRACK is
// still sent.
void release(HWND hwnd, bool released) {
  TrackbarState& s = state_of(hwnd);
  if (!s.dragging && !s.paging) return;
  const bool was_dragging = s.dragging;
  // The flags must be cleared before ReleaseCapture, which sends WM_CAPTURECHANGED back into this
  // function; the nested call then returns at the test above and the parent gets a single
  // TB_ENDTRACK.
  s.dragging = s.paging = false;
  KillTimer(hwnd, page_timer);
  if (GetCapture() == hwnd) ReleaseCapture();
  if (was_dragging && released) notify(hwnd, TB_THUMBPOSITION, s.pos);
  notify(hwnd, TB_ENDTRACK);
  redraw_control(hwnd);
}

void key(HWND hwnd, WPARAM vk) {
  enum : WPARAM { page_up = 0x21, page_down = 0x22, end = 0x23, home = 0x24, left = 0x25, up = 0x26, right = 0x27, down = 0x28 };
  TrackbarState& s = state_of(hwnd);
  const bool down_is_left = (style_of(hwnd) & TBS_DOWNISLEFT) != 0;
  WORD code;
  long long to;
  switch (vk) {
    case left: code = TB_LINEUP, to = static_cast<long long>(s.pos) - s.line; break;
    case right: code = TB_LINEDOWN, to = static_cast<long long>(s.pos) + s.line; break;
    case up:
    case down: {
      // The flag swaps the two keys: without it Up gives true != false, a decrease; with it Up
      // gives true != true, an increase, and Down decreases.
      const bool decrease = (vk == up) != down_is_left;
      code = decrease ? TB_LINEUP : TB_LINEDOWN;
      to = static_cast<long long>(s.pos) + (decrease ? -s.line : s.line);
      break;
    }
    case page_up: code = TB_PAGEUP, to = static_cast<long long>(s.pos) - page_of(s); break;
    case page_down: code = TB_PAGEDOWN, to = static_cast<long long>(s.pos) + page_of(s); break;
    case home: code = TB_TOP, to = s.min; break;
    case end: code = TB_BOTTOM, to = s.max; break;
    default: return;
  }
  // A key pressed at the end of the range moves nothing and so sends no code.
  if (move_to(hwnd, to)) notify(hwnd, code);
}

void paint_trackbar(HWND hwnd, HDC dc) {
  const TrackbarState& s = state_of(hwnd);
  const RECT client = client_rect_of(hwnd);
  // The background brush is obtained through WM_CTLCOLORSTATIC, as for a static control.
  const HBRUSH brush = request_control_colors(hwnd, dc, WM_CTLCOLORSTATIC);
  FillRect(dc, &client, brush);
  const ControlPalette& p = control_palette(hwnd);
  const bool enabled = IsWindowEnabled(hwnd);
  const RECT channel = channel_rect(hwnd);
  fill_solid(dc, channel, p.track);
  frame_solid(dc, channel, enabled ? p.border : p.disabled_border);
  const DWORD style = style_of(hwnd);
  const Geometry g = geometry_of(hwnd);
  if (!(style & TBS_NOTICKS)) {
    // Ticks below (or right of) the thumb: at both ends, and at every frequency step with TBS_AUTOTICKS.
    const int at = (g.thickness + g.thumb_across) / 2 + scale_for(hwnd, 2), size = scale_for(hwnd, 4);
    const long long span = static_cast<long long>(s.max) - s.min;
    // Without TBS_AUTOTICKS the step is the whole range, so only the two ends get a tick. A
    // frequency of 0 or less counts as 1, since the loop would not advance otherwise.
    const int step = (style & TBS_AUTOTICKS) ? std::max(1, s.tic_frequency) : std::max<long long>(1, span);
    for (long long v = s.min; v <= s.max && span >= 0; v += step) {
      const int c = g.first + (span > 0 ? static_cast<int>((static_cast<long long>(g.last - g.first) * (v - s.min)) / span) : 0);
      fill_solid(dc, oriented(hwnd, c, c + 1, at, at + size), p.arrow);
      // One step already covers the range, so the end tick is drawn here at g.last and the loop
      // stops; this also serves an empty range.
      if (step >= span) {
        fill_solid(dc, oriented(hwnd, g.last, g.last + 1, at, at + size), p.arrow);
        break;
      }
    }
  }
  if (!(style & TBS_NOTHUMB)) {
    const COLORREF thumb = !enabled ? p.disabled_border : (s.dragging || s.hot) ? p.text : p.accent;
    fill_solid(dc, thumb_rect(hwnd), thumb);
  }
  if (GetFocus() == hwnd) draw_focus_rect(dc, client, p.text);
}

}  // namespace

LRESULT trackbar_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case TBM_GETPOS: return state_of(hwnd).pos;
    case TBM_GETRANGEMIN: return state_of(hwnd).min;
    case TBM_GETRANGEMAX: return state_of(hwnd).max;
    case TBM_SETPOS:
      move_to(hwnd, static_cast<int>(lparam));
      return 0;
    case TBM_SETRANGE:
      // Both words are read as unsigned, so this message can set only 0 to 65535; negative or
      // larger limits need TBM_SETRANGEMIN and TBM_SETRANGEMAX.
      set_range(hwnd, LOWORD(static_cast<uintptr_t>(lparam)), HIWORD(static_cast<uintptr_t>(lparam)), wparam != 0);
      return 0;
    case TBM_SETRANGEMIN: set_range(hwnd, static_cast<int>(lparam), state_of(hwnd).max, wparam != 0); return 0;
    case TBM_SETRANGEMAX: set_range(hwnd, state_of(hwnd).min, static_cast<int>(lparam), wparam != 0); return 0;
    case TBM_SETTICFREQ: state_of(hwnd).tic_frequency = static_cast<int>(wparam); redraw_control(hwnd); return 0;
    case TBM_SETPAGESIZE: {
      TrackbarState& s = state_of(hwnd);
      // Goes through page_of, so the caller gets the page in effect and not the -1 that marks it
      // unset. Setting a negative page brings the computed fifth back.
      const int old = page_of(s);
      s.page = static_cast<int>(lparam);
      return old;
    }
    case TBM_GETPAGESIZE: return page_of(state_of(hwnd));
    case TBM_SETLINESIZE: return std::exchange(state_of(hwnd).line, static_cast<int>(lparam));
    case TBM_GETLINESIZE: return state_of(hwnd).line;
    case TBM_GETTHUMBRECT:
      if (auto* r = reinterpret_cast<RECT*>(lparam)) *r = thumb_rect(hwnd);
      return 0;
    case TBM_GETCHANNELRECT:
      if (auto* r = reinterpret_cast<RECT*>(lparam)) *r = channel_rect(hwnd);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: press(hwnd, lparam); return 0;
    // Unlike the button messages, a move goes on to control_default_proc after the drag.
    case WM_MOUSEMOVE: drag(hwnd, lparam); break;
    case WM_LBUTTONUP: release(hwnd, true); return 0;
    case WM_CAPTURECHANGED: release(hwnd, false); return 0;
    case WM_KEYDOWN: key(hwnd, wparam); return 0;
    case WM_KEYUP:
      // The codes run from Page Up to Down, the same keys that key() handles; their release ends
      // the action even if the thumb did not move.
      if (wparam >= 0x21 && wparam <= 0x28) notify(hwnd, TB_ENDTRACK);
      return 0;
    case WM_GETDLGCODE: return DLGC_WANTARROWS;
    default: break;
  }
  return control_default_proc(hwnd, msg, wparam, lparam, paint_trackbar);
}

}  // namespace kiv::win
