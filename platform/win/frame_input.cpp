// The frame's input: caption buttons, the caption's double click, Alt+F4 and the move/size loop.
#include <algorithm>
#include <utility>

#include "platform/win/focus.h"
#include "platform/win/frame.h"
#include "platform/win/geometry.h"
#include "platform/win/input.h"
#include "platform/win/keys.h"
#include "platform/win/layer.h"
#include "platform/win/mouse.h"
#include "platform/win/record.h"
#include "platform/win/windows.h"

namespace kiv::win {

namespace {

constexpr WPARAM vk_f4 = 0x73;
constexpr LPARAM alt_down_bit = LPARAM(1) << 29, repeat_bit = LPARAM(1) << 30;

POINT point_of(LPARAM lparam) {
  return {static_cast<int16_t>(LOWORD(static_cast<uintptr_t>(lparam))),
          static_cast<int16_t>(HIWORD(static_cast<uintptr_t>(lparam)))};
}

// The caption button pressed and not yet released.
struct Pressed {
  HWND hwnd;
  int code = HTNOWHERE;
};

Pressed& pressed() {
  static Pressed p;
  return p;
}

bool is_caption_button(int code) { return code == HTMINBUTTON || code == HTMAXBUTTON || code == HTCLOSE; }
bool is_sizing_border(int code) { return code >= HTLEFT && code <= HTBOTTOMRIGHT; }

WPARAM command_of_button(HWND hwnd, int code) {
  switch (code) {
    case HTMINBUTTON: return SC_MINIMIZE;
    case HTMAXBUTTON: return IsZoomed(hwnd) ? SC_RESTORE : SC_MAXIMIZE;
    default: return SC_CLOSE;
  }
}

// A caption button works only when enabled, as the frame draws it.
bool button_enabled(HWND hwnd, int code) {
  const Window* w = window_of(hwnd);
  if (!w) return false;
  if (code == HTMINBUTTON) return (w->style & WS_MINIMIZEBOX) != 0;
  if (code == HTMAXBUTTON) return (w->style & WS_MAXIMIZEBOX) != 0;
  return true;
}

// The move/size loop of one window.
struct Drag {
  HWND hwnd;
  WPARAM edge = 0;  // 0 moves, else the WMSZ_ edge
  POINT start;
  RECT original;  // screen coordinates
  RECT current;
  MINMAXINFO limits;
  bool finished = false, cancelled = false;
};

LONG clamp_side(LONG length, LONG least, LONG most) { return std::clamp(length, least, std::max(least, most)); }

// The frame rectangle for the pointer at `at`: moved along, or its dragged edges following the pointer as far as
// the track sizes allow.
RECT dragged_rect(const Drag& d, POINT at) {
  const LONG dx = at.x - d.start.x, dy = at.y - d.start.y;
  RECT r = d.original;
  if (d.edge == 0) return {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
  const bool left = d.edge == WMSZ_LEFT || d.edge == WMSZ_TOPLEFT || d.edge == WMSZ_BOTTOMLEFT;
  const bool right = d.edge == WMSZ_RIGHT || d.edge == WMSZ_TOPRIGHT || d.edge == WMSZ_BOTTOMRIGHT;
  const bool top = d.edge == WMSZ_TOP || d.edge == WMSZ_TOPLEFT || d.edge == WMSZ_TOPRIGHT;
  const bool bottom = d.edge == WMSZ_BOTTOM || d.edge == WMSZ_BOTTOMLEFT || d.edge == WMSZ_BOTTOMRIGHT;
  const POINT least = d.limits.ptMinTrackSize, most = d.limits.ptMaxTrackSize;
  if (left) r.left = r.right - clamp_side(r.right - r.left - dx, least.x, most.x);
  if (right) r.right = r.left + clamp_side(r.right - r.left + dx, least.x, most.x);
  if (top) r.top = r.bottom - clamp_side(r.bottom - r.top - dy, least.y, most.y);
  if (bottom) r.bottom = r.top + clamp_side(r.bottom - r.top + dy, least.y, most.y);
  return r;
}

// Places the window at a frame rectangle in screen coordinates.
void place(Window& w, const RECT& r, bool sized) {
  const POINT o = w.parent ? client_origin_on_screen(*w.parent) : POINT{};
  SetWindowPos(w.hwnd, HWND(), r.left - o.x, r.top - o.y, r.right - r.left, r.bottom - r.top,
               SWP_NOZORDER | SWP_NOACTIVATE | (sized ? 0u : static_cast<UINT>(SWP_NOSIZE)));
}

void follow_pointer(Drag& d, POINT at) {
  RECT r = dragged_rect(d, at);
  if (r.left == d.current.left && r.top == d.current.top && r.right == d.current.right && r.bottom == d.current.bottom)
    return;
  SendMessageW(d.hwnd, d.edge ? WM_SIZING : WM_MOVING, d.edge, reinterpret_cast<LPARAM>(&r));
  Window* w = window_of(d.hwnd);
  if (!w) return;
  d.current = r;
  place(*w, r, d.edge != 0);
}

// The loop's own messages: the pointer's moves and release, Escape and Enter.
bool take_drag_input(Drag& d, const MSG& m) {
  switch (m.message) {
    case WM_MOUSEMOVE:
    case WM_NCMOUSEMOVE: follow_pointer(d, m.pt); return true;
    case WM_LBUTTONUP:
    case WM_NCLBUTTONUP:
      follow_pointer(d, m.pt);
      d.finished = true;
      return true;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      if (m.wParam == VK_ESCAPE) d.cancelled = d.finished = true;
      else if (m.wParam == VK_RETURN) d.finished = true;
      else return false;
      return true;
    default: return false;
  }
}

void run_size_move(HWND hwnd, WPARAM edge, POINT start) {
  auto keep = share_window(hwnd);
  Window* w = keep.get();
  if (!w || (w->style & (WS_MINIMIZE | WS_MAXIMIZE)) || !(GetKeyState(VK_LBUTTON) & 0x8000)) return;
  if (edge != 0 && !(w->style & WS_THICKFRAME)) return;
  Drag d;
  d.hwnd = hwnd;
  d.edge = edge;
  d.start = start;
  GetWindowRect(hwnd, &d.original);
  d.current = d.original;
  SetCapture(hwnd);
  try {
    SendMessageW(hwnd, WM_ENTERSIZEMOVE, 0, 0);
    d.limits = default_min_max(*w);
    if (w->life == Window::Life::alive) deliver(*w, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&d.limits));
    run_modal_loop([&] { return d.finished || GetCapture() != hwnd; },
                   [&](const MSG& m) { return take_drag_input(d, m); });
  } catch (...) {
    if (GetCapture() == hwnd) ReleaseCapture();
    throw;
  }
  if (d.cancelled && w->life == Window::Life::alive) {
    SendMessageW(hwnd, d.edge ? WM_SIZING : WM_MOVING, d.edge, reinterpret_cast<LPARAM>(&d.original));
    if (w->life == Window::Life::alive) place(*w, d.original, d.edge != 0);
  }
  if (GetCapture() == hwnd) ReleaseCapture();
  if (w->life == Window::Life::alive) SendMessageW(hwnd, WM_EXITSIZEMOVE, 0, 0);
}

LPARAM lparam_of(POINT p) { return MAKELPARAM(static_cast<WORD>(p.x), static_cast<WORD>(p.y)); }

}  // namespace

bool default_frame_message(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam, LRESULT* answer) {
  *answer = 0;
  switch (msg) {
    case WM_NCLBUTTONDOWN: {
      const int code = static_cast<int>(wparam);
      pressed() = {};
      if (code == HTCAPTION) {
        SendMessageW(hwnd, WM_SYSCOMMAND, static_cast<WPARAM>(SC_MOVE) | HTCAPTION, lparam);
        return true;
      }
      if (is_sizing_border(code)) {
        SendMessageW(hwnd, WM_SYSCOMMAND, SC_SIZE | static_cast<WPARAM>(code - HTLEFT + WMSZ_LEFT), lparam);
        return true;
      }
      if (is_caption_button(code)) {
        if (button_enabled(hwnd, code)) pressed() = {hwnd, code};
        return true;
      }
      return false;
    }
    case WM_NCLBUTTONUP: {
      const int code = static_cast<int>(wparam);
      const Pressed was = std::exchange(pressed(), Pressed{});
      if (!is_caption_button(code)) return false;
      if (was.hwnd == hwnd && was.code == code) SendMessageW(hwnd, WM_SYSCOMMAND, command_of_button(hwnd, code), lparam);
      return true;
    }
    case WM_NCLBUTTONDBLCLK: {
      if (wparam != HTCAPTION) return false;
      if (IsZoomed(hwnd) || IsIconic(hwnd)) SendMessageW(hwnd, WM_SYSCOMMAND, SC_RESTORE, lparam);
      else if (const Window* w = window_of(hwnd); w && (w->style & WS_MAXIMIZEBOX))
        SendMessageW(hwnd, WM_SYSCOMMAND, SC_MAXIMIZE, lparam);
      return true;
    }
    case WM_SYSKEYDOWN:
      if (wparam != vk_f4 || !(lparam & alt_down_bit) || (lparam & repeat_bit)) return false;
      if (const HWND root = GetAncestor(hwnd, GA_ROOT))
        SendMessageW(root, WM_SYSCOMMAND, SC_CLOSE, lparam_of(cursor_position()));
      return true;
    case WM_SYSCOMMAND:
      switch (wparam & 0xFFF0) {
        case SC_MOVE: run_size_move(hwnd, 0, point_of(lparam)); return true;
        case SC_SIZE: run_size_move(hwnd, wparam & 0xF, point_of(lparam)); return true;
        default: return false;
      }
    default: return false;
  }
}

}  // namespace kiv::win
