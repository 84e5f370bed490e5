// The "msctls_progress32" class.
#include "platform/win/controls/progress.h"

#include <algorithm>
#include <utility>

#include "platform/win/controls/control.h"
#include "platform/win/metrics.h"
#include "platform/win/windows.h"

namespace kiv::win {

namespace {

// Holds min <= pos <= max throughout, which the clamps rely on. CLR_DEFAULT in a colour means that
// painting picks one by state and theme.
struct ProgressState : ControlState {
  int min = 0, max = 100;
  int pos = 0;
  int step = 10;
  int state = PBST_NORMAL;
  COLORREF bar = CLR_DEFAULT, back = CLR_DEFAULT;
};

ProgressState& state_of(HWND hwnd) { return control_state<ProgressState>(hwnd); }

// Moves the position (kept within the range) and answers the old one.
LRESULT move_to(HWND hwnd, long long pos) {
  // The target comes in as a long long, so a position plus a delta or step cannot overflow before
  // it is clamped.
  ProgressState& s = state_of(hwnd);
  const int old = s.pos;
  s.pos = static_cast<int>(std::clamp<long long>(pos, s.min, s.max));
  if (s.pos != old) redraw_control(hwnd);
  return old;
}

LRESULT set_range(HWND hwnd, int min, int max) {
  ProgressState& s = state_of(hwnd);
  // Each limit is cut to 16 bits in this answer: an old maximum of 100000 comes back as 34464.
  // PBM_GETRANGE gives the full values.
  const LRESULT old = MAKELPARAM(static_cast<WORD>(s.min), static_cast<WORD>(s.max));
  s.min = min;
  // A maximum below the minimum is raised to it, so 50 to 20 becomes 50 to 50. std::clamp needs
  // its limits in order.
  s.max = std::max(min, max);
  s.pos = std::clamp(s.pos, s.min, s.max);
  redraw_control(hwnd);
  return old;
}

COLORREF fill_color(const ProgressState& s, bool dark) {
  // A colour set by the program wins over the error and paused colours.
  if (s.bar != CLR_DEFAULT) return s.bar;
  if (s.state == PBST_ERROR) return RGB(218, 38, 38);
  if (s.state == PBST_PAUSED) return RGB(218, 203, 38);
  return dark ? RGB(38, 160, 218) : RGB(6, 176, 37);
}

void paint_progress(HWND hwnd, HDC dc) {
  const ProgressState& s = state_of(hwnd);
  const RECT client = client_rect_of(hwnd);
  const bool dark = control_dark(hwnd);
  const COLORREF back = s.back != CLR_DEFAULT ? s.back : dark ? RGB(43, 43, 43) : RGB(230, 230, 230);
  fill_solid(dc, client, back);
  frame_solid(dc, client, dark ? RGB(100, 100, 100) : RGB(188, 188, 188));
  // One pixel less on each side, so the bar does not cover the frame.
  const RECT inside = inflated(client, -1, -1);
  const long long span = static_cast<long long>(s.max) - s.min;
  // An empty range has no share to show and would divide by zero below.
  if (span <= 0 || s.pos <= s.min) return;
  const bool vertical = (GetWindowLongPtrW(hwnd, GWL_STYLE) & PBS_VERTICAL) != 0;
  const long long room = vertical ? inside.bottom - inside.top : inside.right - inside.left;
  // Multiplies before dividing to keep the fraction: 198 pixels at 25 of 0 to 100 give 4950 / 100
  // = 49.
  const int filled = static_cast<int>(room * (s.pos - s.min) / span);
  const RECT bar = vertical ? RECT{inside.left, inside.bottom - filled, inside.right, inside.bottom}
                            : RECT{inside.left, inside.top, inside.left + filled, inside.bottom};
  fill_solid(dc, bar, fill_color(s, dark));
}

}  // namespace

LRESULT progress_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    // The limits are unsigned words here, 0 to 65535; negative or larger ones need PBM_SETRANGE32.
    case PBM_SETRANGE: return set_range(hwnd, LOWORD(static_cast<uintptr_t>(lparam)), HIWORD(static_cast<uintptr_t>(lparam)));
    case PBM_SETRANGE32: return set_range(hwnd, static_cast<int>(wparam), static_cast<int>(lparam));
    case PBM_GETRANGE: {
      const ProgressState& s = state_of(hwnd);
      if (auto* range = reinterpret_cast<PBRANGE*>(lparam)) *range = {s.min, s.max};
      return wparam ? s.min : s.max;
    }
    case PBM_SETPOS: return move_to(hwnd, static_cast<int>(wparam));
    case PBM_GETPOS: return state_of(hwnd).pos;
    // The delta is read as a signed int, so a negative one moves the bar back. Unlike a step, it
    // stops at the limits.
    case PBM_DELTAPOS: return move_to(hwnd, static_cast<long long>(state_of(hwnd).pos) + static_cast<int>(wparam));
    case PBM_SETSTEP: return std::exchange(state_of(hwnd).step, static_cast<int>(wparam));
    case PBM_GETSTEP: return state_of(hwnd).step;
    case PBM_STEPIT: {
      ProgressState& s = state_of(hwnd);
      long long next = static_cast<long long>(s.pos) + s.step;
      // Past the end it starts over from the beginning, by what it went past.
      const long long span = static_cast<long long>(s.max) - s.min;
      // At 95 of 0 to 100, a step of 10 gives 105 and lands on 5. Reaching 100 exactly stays
      // there, so a full bar is seen before it starts over. The remainder keeps a step longer than
      // the range inside it.
      if (span > 0 && next > s.max) next = s.min + (next - s.max) % span;
      // The same for a negative step: from 3, a step of -10 gives -7 and lands on 93.
      if (span > 0 && next < s.min) next = s.max - (s.min - next) % span;
      return move_to(hwnd, next);
    }
    case PBM_SETBARCOLOR: {
      const COLORREF old = std::exchange(state_of(hwnd).bar, static_cast<COLORREF>(lparam));
      redraw_control(hwnd);
      return old;
    }
    case PBM_GETBARCOLOR: return state_of(hwnd).bar;
    case PBM_SETBKCOLOR: {
      const COLORREF old = std::exchange(state_of(hwnd).back, static_cast<COLORREF>(lparam));
      redraw_control(hwnd);
      return old;
    }
    case PBM_GETBKCOLOR: return state_of(hwnd).back;
    case PBM_SETSTATE: {
      // No valid state is 0, so the caller can tell a refusal from an old state.
      if (wparam < PBST_NORMAL || wparam > PBST_PAUSED) return 0;
      const int old = std::exchange(state_of(hwnd).state, static_cast<int>(wparam));
      redraw_control(hwnd);
      return old;
    }
    case PBM_GETSTATE: return state_of(hwnd).state;
    case PBM_SETMARQUEE: return TRUE;
    default: return control_default_proc(hwnd, msg, wparam, lparam, paint_progress);
  }
}

}  // namespace kiv::win
