#include "platform/win/focus.h"

#include "platform/win/geometry.h"

#include "platform/win/layer.h"
#include "platform/win/record.h"

namespace kiv::win {

namespace {

// Handles rather than pointers: a stale one simply names nothing.
struct FocusState {
  HWND focus, active, capture;
};

FocusState& state() {
  static FocusState s;
  return s;
}

// The live window of a handle, or null without touching the last error.
Window* live(HWND hwnd) {
  Window* w = hwnd ? layer().windows.find(hwnd) : nullptr;
  return w && w->life != Window::Life::gone ? w : nullptr;
}

Window* root_of(Window* w) {
  while (w->parent && !w->parent->is_desktop()) w = w->parent;
  return w;
}

bool within(const Window* x, const Window& top) {
  for (; x; x = x->parent)
    if (x == &top) return true;
  return false;
}

bool owned_by(const Window* x, const Window& owner) {
  for (x = x->owner; x; x = x->owner)
    if (x == &owner) return true;
  return false;
}

bool can_take_input(const Window& w) { return (w.style & WS_VISIBLE) && !(w.style & WS_DISABLED); }

// A disabled top-level window (the owner of a modal dialog) takes neither activation nor focus.
bool can_be_activated(const Window& top) { return !(top.style & WS_DISABLED); }

LPARAM as_lparam(HWND h) { return static_cast<LPARAM>(h.value); }

void send(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (Window* w = live(hwnd)) deliver(*w, msg, wparam, lparam);
}

WORD minimized_flag(HWND hwnd) {
  Window* w = live(hwnd);
  return w && (w->style & WS_MINIMIZE) ? 1 : 0;
}

// Moves the focus without touching activation: WM_KILLFOCUS to the old window, then WM_SETFOCUS to the new.
void move_focus(HWND to) {
  const HWND from = state().focus;
  if (from == to) return;
  send(from, WM_KILLFOCUS, to.value, 0);
  if (state().focus != from) return;  // the handler moved the focus itself, and its choice stands
  state().focus = live(to) ? to : HWND();
  if (state().focus) send(to, WM_SETFOCUS, from.value, 0);
}

void tell_top_levels(BOOL active) {
  for (const auto& top : top_level_windows())
    if (top->life < Window::Life::gone) deliver(*top, WM_ACTIVATEAPP, static_cast<WPARAM>(active), 0);
}

// An activated top-level window comes to the top of its band (topmost or not), unless it is there already
// with only its own owned windows above it.
void raise(Window& top) {
  const bool topmost = (top.ex_style & WS_EX_TOPMOST) != 0;
  for (Window* above : top.parent->children) {
    if (above == &top) return;
    if (((above->ex_style & WS_EX_TOPMOST) != 0) != topmost || owned_by(above, top)) continue;
    break;
  }
  SetWindowPos(top.hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void activate(Window* to, WORD how) {
  const HWND old = state().active;
  const HWND next = to ? to->hwnd : HWND();
  if (old == next) return;
  if (live(old)) {
    send(old, WM_NCACTIVATE, FALSE, 0);
    send(old, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, minimized_flag(old)), as_lparam(next));
    if (state().active != old) return;  // a handler activated a window itself, and its choice stands
  }
  if (Window* raised = live(next)) raise(*raised);
  if (state().active != old) return;
  state().active = live(next) ? next : HWND();
  // The focus never stays in a window that is not (within) the active one.
  Window* focused = live(state().focus);
  if (focused && !(to && within(focused, *to))) move_focus(HWND());
  if (state().active != next) return;
  if (!live(old) != !next) tell_top_levels(next ? TRUE : FALSE);
  if (!next || state().active != next) return;
  send(next, WM_NCACTIVATE, TRUE, 0);
  send(next, WM_ACTIVATE, MAKEWPARAM(how, minimized_flag(next)), as_lparam(old));
}

// The window that takes over activation from `leaving`: the topmost visible, enabled top-level window that
// neither is it nor belongs to it.
Window* next_active(const Window& leaving) {
  for (const auto& top : top_level_windows()) {
    Window* candidate = top.get();
    if (candidate == &leaving || owned_by(candidate, leaving) || candidate->life != Window::Life::alive) continue;
    if (can_take_input(*candidate)) return candidate;
  }
  return nullptr;
}

// The nearest ancestor of `w` able to take the focus, or null.
Window* focus_heir(Window& w) {
  for (Window* up = w.parent; up && !up->is_desktop(); up = up->parent)
    if (can_take_input(*up) && up->life == Window::Life::alive) return up;
  return nullptr;
}

}  // namespace

HWND SetFocus(HWND hwnd) {
  const HWND old = state().focus;
  if (!hwnd) {
    move_focus(HWND());
    return old;
  }
  Window* w = window_of(hwnd);
  if (!w) return HWND();
  if (w->is_desktop()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return HWND();
  }
  Window* top = root_of(w);
  if (!can_be_activated(*top)) return HWND();
  const HWND top_hwnd = top->hwnd;
  if (state().active != top_hwnd) activate(top, WA_ACTIVE);
  // A handler that activated another window meanwhile keeps its choice.
  if (state().active == top_hwnd && live(hwnd)) move_focus(hwnd);
  return old;
}

HWND GetFocus() { return live(state().focus) ? state().focus : HWND(); }

HWND SetActiveWindow(HWND hwnd) {
  const HWND old = GetActiveWindow();
  if (!hwnd) {
    activate(nullptr, WA_INACTIVE);
    return old;
  }
  Window* w = window_of(hwnd);
  if (!w) return HWND();
  if (w->is_desktop()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return HWND();
  }
  if (!can_be_activated(*root_of(w))) return HWND();
  activate(root_of(w), WA_ACTIVE);
  return old;
}

HWND GetActiveWindow() { return live(state().active) ? state().active : HWND(); }

BOOL SetForegroundWindow(HWND hwnd) {
  Window* w = window_of(hwnd);
  if (!w || w->is_desktop() || !can_be_activated(*root_of(w))) return FALSE;
  activate(root_of(w), WA_ACTIVE);
  return TRUE;
}

HWND GetForegroundWindow() { return GetActiveWindow(); }

HWND SetCapture(HWND hwnd) {
  const HWND old = GetCapture();
  if (!hwnd) {
    ReleaseCapture();
    return old;
  }
  Window* w = window_of(hwnd);
  if (!w || w->is_desktop()) return HWND();
  state().capture = hwnd;
  layer().presenter->capture_changed(hwnd);
  if (old && old != hwnd) send(old, WM_CAPTURECHANGED, 0, as_lparam(hwnd));
  return old;
}

BOOL ReleaseCapture() {
  const HWND old = GetCapture();
  state().capture = HWND();
  if (old) {
    layer().presenter->capture_changed(HWND());
    send(old, WM_CAPTURECHANGED, 0, 0);
  }
  return TRUE;
}

HWND GetCapture() { return live(state().capture) ? state().capture : HWND(); }

void leave_focus_and_capture(Window& w, LeaveReason how) {
  if (within(live(state().capture), w)) ReleaseCapture();
  if (w.is_top_level() && state().active == w.hwnd) {
    activate(next_active(w), WA_ACTIVE);
    return;
  }
  if (!within(live(state().focus), w)) return;
  Window* heir = how == LeaveReason::disabled ? nullptr : focus_heir(w);
  move_focus(heir ? heir->hwnd : HWND());
}

void activate_by_click(HWND top) {
  Window* w = live(top);
  if (w && w->is_top_level() && can_be_activated(*w)) activate(w, WA_CLICKACTIVE);
}

void default_activate(Window& w, WPARAM wparam) {
  if (LOWORD(wparam) != WA_INACTIVE && !(w.style & WS_MINIMIZE)) move_focus(w.hwnd);
}

}  // namespace kiv::win
