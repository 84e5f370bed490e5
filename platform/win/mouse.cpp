/*
 * Turns pointer moves, button changes and wheel turns into window messages and posts them. Each of
 * these stores the cursor position, then picks a target from the capture or a hit test, and then
 * builds the message for it. Moves and buttons also record which window the pointer is over; moves
 * and a pointer leaving then use that record to drive leave and hover tracking, so it must be
 * updated first. Cursor, last press, tracking request and window under the pointer share one state
 * object. WM_SETCURSOR and WM_MOUSEACTIVATE are sent rather than posted, so window procedures run
 * midway and a target is checked again before its message is posted.
 */
#include "platform/win/mouse.h"

#include <algorithm>
#include <cstdlib>

#include "platform/win/clock.h"
#include "platform/win/constants.h"
#include "platform/win/focus.h"
#include "platform/win/geometry.h"
#include "platform/win/input.h"
#include "platform/win/layer.h"
#include "platform/win/metrics.h"
#include "platform/win/mouse_hit.h"
#include "platform/win/record.h"
#include "platform/win/windows.h"

namespace kiv::win {

namespace {

// The messages and key of one button.
struct Button {
  int vk;
  UINT down, up, double_click;
  UINT nc_down, nc_up, nc_double_click;
  WORD xbutton;  // the high word of an extra button's wParam
};

// The order is the button numbering of route_button, which indexes with button - 1. The two extra
// buttons share their messages and differ only in key and xbutton.
constexpr Button buttons[] = {
    {VK_LBUTTON, WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_NCLBUTTONDOWN, WM_NCLBUTTONUP, WM_NCLBUTTONDBLCLK, 0},
    {VK_RBUTTON, WM_RBUTTONDOWN, WM_RBUTTONUP, WM_RBUTTONDBLCLK, WM_NCRBUTTONDOWN, WM_NCRBUTTONUP, WM_NCRBUTTONDBLCLK, 0},
    {VK_MBUTTON, WM_MBUTTONDOWN, WM_MBUTTONUP, WM_MBUTTONDBLCLK, WM_NCMBUTTONDOWN, WM_NCMBUTTONUP, WM_NCMBUTTONDBLCLK, 0},
    {VK_XBUTTON1, WM_XBUTTONDOWN, WM_XBUTTONUP, WM_XBUTTONDBLCLK, WM_NCXBUTTONDOWN, WM_NCXBUTTONUP, WM_NCXBUTTONDBLCLK,
     XBUTTON1},
    {VK_XBUTTON2, WM_XBUTTONDOWN, WM_XBUTTONUP, WM_XBUTTONDBLCLK, WM_NCXBUTTONDOWN, WM_NCXBUTTONUP, WM_NCXBUTTONDBLCLK,
     XBUTTON2},
};

// The press a double click would complete.
struct LastPress {
  // Cleared once a double click is complete, so a third quick press counts as a first one again.
  bool valid = false;
  int button = 0;
  HWND hwnd;
  // A press on the frame and one in the client area do not pair up.
  bool client = false;
  DWORD time = 0;
  POINT at;
};

// There is one request at a time for the whole layer; a null hwnd means none, and a hover_timer of
// 0 means no timer is running.
struct Tracking {
  HWND hwnd;
  DWORD flags = 0;  // TME_LEAVE, TME_HOVER, TME_NONCLIENT still wanted
  DWORD hover_ms = 0;
  POINT hover_from;
  UINT_PTR hover_timer = 0;
};

constexpr UINT default_double_click_ms = 500;
constexpr DWORD default_hover_ms = 400;
// The full size of the hover rectangle: the pointer may stray 2 pixels to each side of hover_from.
constexpr LONG hover_width = 4, hover_height = 4;

struct MouseState {
  POINT cursor;
  UINT double_click_ms = default_double_click_ms;
  LastPress last_press;
  Tracking track;
  HWND under;          // the window the pointer was last found over
  int under_code = 0;  // and the hit code there
};

MouseState& mouse() {
  static MouseState s;
  return s;
}

// Where a mouse message goes: the window and hit code, `captured` when the capture took it.
struct Target {
  HWND hwnd;
  int code = HTNOWHERE;
  bool captured = false;
};

// Each coordinate keeps its low 16 bits, so -5 travels as 65531 and must be read back as signed,
// as GET_X_LPARAM does.
LPARAM packed(POINT p) { return MAKELPARAM(static_cast<WORD>(p.x), static_cast<WORD>(p.y)); }

bool async_down(int vk) { return (GetAsyncKeyState(vk) & 0x8000) != 0; }

// MK_ bits as they stand once the button `changed` (a VK, 0 for none) has gone down or up.
WORD key_bits(int changed = 0, bool down = false) {
  struct Bit {
    int vk;
    WORD mk;
  };
  static constexpr Bit bits[] = {{VK_LBUTTON, MK_LBUTTON}, {VK_RBUTTON, MK_RBUTTON},   {VK_SHIFT, MK_SHIFT},
                                 {VK_CONTROL, MK_CONTROL}, {VK_MBUTTON, MK_MBUTTON},   {VK_XBUTTON1, MK_XBUTTON1},
                                 {VK_XBUTTON2, MK_XBUTTON2}};
  WORD out = 0;
  for (const Bit& b : bits) {
    // The routed button takes its state from the caller, because its message is not posted yet.
    // Releasing the left button with Ctrl held therefore gives MK_CONTROL alone.
    const bool is_down = b.vk == changed ? down : async_down(b.vk);
    if (is_down) out |= b.mk;
  }
  return out;
}

// Null for a null or unknown handle and also for a window in any life stage but alive. Call it
// again after each sent message, since a procedure may have destroyed the window.
Window* live(HWND hwnd) {
  Window* w = hwnd ? layer().windows.find(hwnd) : nullptr;
  return w && w->life == Window::Life::alive ? w : nullptr;
}

// Climbs until the parent is the desktop or missing, so a top-level window is its own root.
Window* root_of(Window* w) {
  while (w->parent && !w->parent->is_desktop()) w = w->parent;
  return w;
}

// The capture window takes every mouse message as a client message; otherwise hit testing decides.
Target target_at(POINT screen) {
  if (const HWND capture = GetCapture()) return {capture, HTCLIENT, true};
  const Hit hit = hit_test_at(screen);
  return {hit.hwnd, hit.code, false};
}

// The window's procedure runs before this returns, so callers must check the target again. Under
// capture nothing is sent.
void set_cursor_for(const Target& t, UINT message) {
  if (t.captured || !live(t.hwnd)) return;
  SendMessageW(t.hwnd, WM_SETCURSOR, t.hwnd.value, MAKELPARAM(static_cast<WORD>(t.code), static_cast<WORD>(message)));
}

// The hit code picks the form: HTCLIENT gives client coordinates and key bits, other codes give
// screen coordinates with the hit code in the low word. A captured target has HTCLIENT, so its
// coordinates can be negative or lie beyond the window.
MSG mouse_message(const Target& t, UINT client_message, UINT nc_message, WPARAM client_bits, WORD xbutton,
                  POINT screen) {
  MSG m;
  m.hwnd = t.hwnd;
  m.time = GetTickCount();
  m.pt = screen;
  if (t.code == HTCLIENT) {
    POINT local = screen;
    ScreenToClient(t.hwnd, &local);
    m.message = client_message;
    m.wParam = client_bits | (static_cast<WPARAM>(xbutton) << 16);
    m.lParam = packed(local);
  } else {
    m.message = nc_message;
    m.wParam = static_cast<WORD>(t.code) | (static_cast<WPARAM>(xbutton) << 16);
    m.lParam = packed(screen);
  }
  return m;
}

// A button that reaches no window still moves the button state.
void note_button_only(const Button& b, bool down) {
  MSG m;
  m.message = down ? b.down : b.up;
  m.wParam = static_cast<WPARAM>(b.xbutton) << 16;
  note_input_queued(m);
}

// --- tracking -------------------------------------------------------------------------------------------------

void stop_hover_timer() {
  Tracking& t = mouse().track;
  if (t.hover_timer) KillTimer(HWND(), t.hover_timer);
  t.hover_timer = 0;
}

void stop_tracking() {
  // The timer goes first, because its id is in the record that the next line wipes.
  stop_hover_timer();
  mouse().track = Tracking();
}

// A non-client request covers each hit code except HTCLIENT; moving between caption and border is
// not a leave, but entering the client area is.
bool in_tracked_area(const Tracking& t, HWND under, int code) {
  if (!t.hwnd || under != t.hwnd) return false;
  return (t.flags & TME_NONCLIENT) ? code != HTCLIENT : code == HTCLIENT;
}

void post_leave(const Tracking& t) {
  if (!live(t.hwnd)) return;
  MSG m;
  m.hwnd = t.hwnd;
  m.message = (t.flags & TME_NONCLIENT) ? UINT{WM_NCMOUSELEAVE} : UINT{WM_MOUSELEAVE};
  m.time = GetTickCount();
  m.pt = mouse().cursor;
  post_input_message(m);
}

void hover_fired(HWND, UINT, UINT_PTR, DWORD);

void arm_hover(POINT from) {
  Tracking& t = mouse().track;
  t.hover_from = from;
  // Passing the present id back restarts that timer instead of adding another; an id of 0 asks for
  // a new one.
  t.hover_timer = SetTimer(HWND(), t.hover_timer, t.hover_ms, hover_fired);
}

void hover_fired(HWND, UINT, UINT_PTR, DWORD) {
  MouseState& s = mouse();
  Tracking& t = s.track;
  // Timers repeat until killed, and a hover is to be reported once.
  stop_hover_timer();
  // The request may have changed or the pointer moved away since the timer was armed, so all
  // conditions are tested again.
  if (!(t.flags & TME_HOVER) || !in_tracked_area(t, s.under, s.under_code) || !live(t.hwnd)) return;
  t.flags &= ~TME_HOVER;
  // A non-client hover carries the hit code last recorded, which mouse_message puts into wParam.
  const Target target{t.hwnd, (t.flags & TME_NONCLIENT) ? s.under_code : HTCLIENT, false};
  post_input_message(mouse_message(target, WM_MOUSEHOVER, WM_NCMOUSEHOVER, key_bits(), 0, s.cursor));
}

// After the pointer moved: the tracked window hears once that the pointer left it; a hover restarts when the
// pointer leaves the hover rectangle.
void follow_tracking(POINT screen) {
  MouseState& s = mouse();
  Tracking& t = s.track;
  if (!t.hwnd) return;
  if (!in_tracked_area(t, s.under, s.under_code)) {
    // Copied because stop_tracking wipes the request, which must be gone before the leave is
    // posted so that it is reported only once.
    const Tracking left = t;
    stop_tracking();
    if (left.flags & TME_LEAVE) post_leave(left);
    return;
  }
  // With the hover begun at x 100, x 102 keeps the timer running, while x 103 restarts it with 103
  // as the new centre.
  if ((t.flags & TME_HOVER) &&
      (std::abs(screen.x - t.hover_from.x) > hover_width / 2 || std::abs(screen.y - t.hover_from.y) > hover_height / 2))
    arm_hover(screen);
}

// Under capture no hit test runs; the window under the pointer is then judged by its rectangles alone.
void note_under(const Target& t, POINT screen) {
  MouseState& s = mouse();
  if (!t.captured) {
    s.under = t.hwnd;
    s.under_code = t.code;
    return;
  }
  // Only the tracked window is looked at, since tracking is what uses this record; over other
  // windows it stays empty, which counts as having left.
  s.under = HWND();
  s.under_code = HTNOWHERE;
  if (Window* tracked = live(s.track.hwnd); tracked && window_contains(*tracked, screen)) {
    const RECT c = screen_client_rect(*tracked);
    const bool client = screen.x >= c.left && screen.x < c.right && screen.y >= c.top && screen.y < c.bottom;
    s.under = tracked->hwnd;
    // HTBORDER stands for the whole frame here: in_tracked_area only asks whether the code is
    // HTCLIENT.
    s.under_code = client ? HTCLIENT : HTBORDER;
  }
}

// --- presses --------------------------------------------------------------------------------------------------

// A press in a window of an inactive top-level window asks it whether to activate, and whether to drop the
// press. Answers true to drop it.
bool activate_for_press(const Target& t, UINT message) {
  Window* w = live(t.hwnd);
  if (!w) return true;
  Window* top = root_of(w);
  if (top->hwnd == GetActiveWindow()) return false;
  // The handle is kept, not the pointer, because the message sent next may destroy the window.
  const HWND top_hwnd = top->hwnd;
  const LRESULT answer = SendMessageW(t.hwnd, WM_MOUSEACTIVATE, top_hwnd.value,
                                      MAKELPARAM(static_cast<WORD>(t.code), static_cast<WORD>(message)));
  // Activation is the default: an answer of 0 or an unknown one activates too.
  const bool activate = answer != MA_NOACTIVATE && answer != MA_NOACTIVATEANDEAT;
  Window* still = live(top_hwnd);
  if (activate && still && !(still->ex_style & WS_EX_NOACTIVATE)) activate_by_click(top_hwnd);
  // A target that died while being asked cannot take the press, so it is dropped whatever the
  // answer was.
  return answer == MA_ACTIVATEANDEAT || answer == MA_NOACTIVATEANDEAT || !live(t.hwnd);
}

// Frame presses can double click in windows of each class; in the client area the class must have
// CS_DBLCLKS.
bool wants_double_clicks(HWND hwnd, bool client) {
  if (!client) return true;
  const Window* w = live(hwnd);
  return w && (w->cls->style & CS_DBLCLKS);
}

// Whether this press completes a double click; it is remembered as the first press of the next one otherwise.
bool is_double_click(int button, const Target& t, POINT screen, DWORD now) {
  MouseState& s = mouse();
  LastPress& last = s.last_press;
  const bool client = t.code == HTCLIENT;
  // Button, window, area, time and distance must all match. The time difference is unsigned, so it
  // survives the tick count wrapping: from 0xFFFFFF00 to 0x64 is 356 ms.
  const bool twice = last.valid && last.button == button && last.hwnd == t.hwnd && last.client == client &&
                     now - last.time <= s.double_click_ms &&
                     std::abs(screen.x - last.at.x) <= GetSystemMetrics(SM_CXDOUBLECLK) &&
                     std::abs(screen.y - last.at.y) <= GetSystemMetrics(SM_CYDOUBLECLK);
  if (twice && wants_double_clicks(t.hwnd, client)) {
    last.valid = false;
    return true;
  }
  // Also reached by a second quick press in a window that takes no double clicks, which then
  // arrives as a plain press.
  last = {true, button, t.hwnd, client, now, screen};
  return false;
}

}  // namespace

void route_pointer_move(POINT screen) {
  mouse().cursor = screen;
  const Target t = target_at(screen);
  note_under(t, screen);
  follow_tracking(screen);
  // On HTERROR the window still hears WM_SETCURSOR, but no move message follows.
  if (!t.hwnd || t.code == HTERROR) {
    if (t.code == HTERROR) set_cursor_for(t, WM_MOUSEMOVE);
    return;
  }
  set_cursor_for(t, WM_MOUSEMOVE);
  if (!live(t.hwnd)) return;
  post_pointer_move(mouse_message(t, WM_MOUSEMOVE, WM_NCMOUSEMOVE, key_bits(), 0, screen));
}

void route_button(int button, bool down, POINT screen, DWORD time) {
  if (button < 1 || button > 5) return;
  const Button& b = buttons[button - 1];
  mouse().cursor = screen;
  const Target t = target_at(screen);
  note_under(t, screen);
  if (!t.hwnd || t.code == HTERROR) {
    if (t.code == HTERROR) set_cursor_for(t, down ? b.down : b.up);
    note_button_only(b, down);
    return;
  }
  // Comes before the double click test, so a press dropped here is not remembered as the first of
  // a pair. Captured presses do not ask for activation.
  if (down && !t.captured && activate_for_press(t, b.down)) {
    note_button_only(b, down);
    return;
  }
  set_cursor_for(t, down ? b.down : b.up);
  if (!live(t.hwnd)) {
    note_button_only(b, down);
    return;
  }
  // A time of 0 stands for now.
  if (!time) time = GetTickCount();
  // Releases skip the test and so leave the remembered press alone.
  const bool twice = down && is_double_click(button, t, screen, time);
  const UINT client_message = !down ? b.up : twice ? b.double_click : b.down;
  const UINT nc_message = !down ? b.nc_up : twice ? b.nc_double_click : b.nc_down;
  MSG m = mouse_message(t, client_message, nc_message, key_bits(b.vk, down), b.xbutton, screen);
  // Replaces the time set by mouse_message, so the message carries the same time that the double
  // click test used.
  m.time = time;
  post_input_message(m);
}

// The wheel goes to the capture window or the one under the pointer, not to the focus, and takes
// screen coordinates even over a client area. It leaves the tracking state alone.
void route_wheel(int notches, POINT screen) {
  mouse().cursor = screen;
  const Target t = target_at(screen);
  if (!t.hwnd || t.code == HTERROR || !live(t.hwnd)) return;
  // The delta must fit a signed 16-bit word: 273 * 120 is 32760, while 274 * 120 would be 32880,
  // past the limit of 32767.
  const int delta = std::clamp(notches, -273, 273) * WHEEL_DELTA;
  MSG m;
  m.hwnd = t.hwnd;
  m.message = WM_MOUSEWHEEL;
  m.wParam = MAKEWPARAM(key_bits(), static_cast<WORD>(static_cast<int16_t>(delta)));
  m.lParam = packed(screen);
  m.time = GetTickCount();
  m.pt = screen;
  post_input_message(m);
}

// With no window under the pointer the tracked area no longer matches, so follow_tracking ends the
// request and posts the leave if one was asked for. The cursor keeps its last position.
void route_pointer_leave() {
  MouseState& s = mouse();
  s.under = HWND();
  s.under_code = HTNOWHERE;
  follow_tracking(s.cursor);
}

POINT cursor_position() { return mouse().cursor; }

BOOL GetCursorPos(POINT* point) {
  if (!point) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *point = mouse().cursor;
  return TRUE;
}

// Takes the same path as a real move, so the target gets its messages and tracking reacts.
BOOL SetCursorPos(int x, int y) {
  route_pointer_move({x, y});
  return TRUE;
}

UINT GetDoubleClickTime() { return mouse().double_click_ms; }

BOOL SetDoubleClickTime(UINT ms) {
  // 0 restores the default of 500 ms, and longer times are capped at 5000.
  mouse().double_click_ms = ms ? std::min<UINT>(ms, 5000) : default_double_click_ms;
  return TRUE;
}

BOOL TrackMouseEvent(TRACKMOUSEEVENT* request) {
  if (!request || request->cbSize != sizeof(TRACKMOUSEEVENT)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  MouseState& s = mouse();
  Tracking& t = s.track;
  // A query writes the present request into the caller's structure and changes nothing.
  if (request->dwFlags & TME_QUERY) {
    request->dwFlags = t.hwnd ? t.flags : 0;
    request->hwndTrack = t.hwnd;
    request->dwHoverTime = t.hover_ms;
    return TRUE;
  }
  if (!window_of(request->hwndTrack)) return FALSE;
  const DWORD kinds = request->dwFlags & (TME_LEAVE | TME_HOVER);
  if (request->dwFlags & TME_CANCEL) {
    // Cancelling for a window that is not tracked does nothing and still succeeds.
    if (t.hwnd == request->hwndTrack) {
      t.flags &= ~kinds;
      if (!(t.flags & TME_HOVER)) stop_hover_timer();
      if (!(t.flags & (TME_LEAVE | TME_HOVER))) stop_tracking();
    }
    return TRUE;
  }
  // A request for another window replaces the old one, whose window gets no leave message for it.
  if (t.hwnd != request->hwndTrack) stop_tracking();
  Tracking wanted;
  wanted.hwnd = request->hwndTrack;
  wanted.flags = kinds | (request->dwFlags & TME_NONCLIENT);
  // The new request is not stored in this case, so a hover asked for from outside is not kept for
  // later.
  if (!in_tracked_area(wanted, s.under, s.under_code)) {
    // The pointer is not there now: the leave comes at once.
    if (kinds & TME_LEAVE) post_leave(wanted);
    return TRUE;
  }
  // A running timer for the same window is kept, so that arm_hover restarts it and a request for
  // leave alone does not disturb it.
  const UINT_PTR timer = t.hwnd == wanted.hwnd ? t.hover_timer : 0;
  t.hwnd = wanted.hwnd;
  // Leave and hover add up over several requests, but TME_NONCLIENT comes from the newest one
  // alone.
  t.flags = (t.flags & (TME_LEAVE | TME_HOVER)) | wanted.flags;
  t.hover_timer = timer;
  if (kinds & TME_HOVER) {
    const DWORD asked = request->dwHoverTime;
    t.hover_ms = asked == HOVER_DEFAULT || asked == 0 ? default_hover_ms : asked;
    arm_hover(s.cursor);
  }
  return TRUE;
}

// True means the message was handled here and answer is filled in; on false, answer is untouched.
bool default_mouse_message(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam, LRESULT* answer) {
  Window* w = window_of(hwnd);
  if (!w) return false;
  // Only a child window passes messages up, and the desktop does not count as a parent.
  const HWND parent = w->is_child() && w->parent && !w->parent->is_desktop() ? w->parent->hwnd : HWND();
  switch (msg) {
    case WM_NCHITTEST:
      *answer = default_hit_code(*w, {GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)});
      return true;
    case WM_MOUSEACTIVATE: {
      // The parent decides first; a child whose parent has no opinion is activated with it.
      const LRESULT from_parent = parent ? SendMessageW(parent, msg, wparam, lparam) : 0;
      *answer = from_parent ? from_parent : LRESULT{MA_ACTIVATE};
      return true;
    }
    // Each parent that leaves the wheel to this default passes it on in turn, until a window
    // without such a parent answers 0.
    case WM_MOUSEWHEEL:
      *answer = parent ? SendMessageW(parent, msg, wparam, lparam) : 0;
      return true;
    default:
      return false;
  }
}

// Puts the double click time back to its default as well.
void reset_mouse_router() { mouse() = MouseState(); }

}  // namespace kiv::win
