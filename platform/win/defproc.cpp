// Default processing of messages.
#include <algorithm>

#include "platform/win/compositor.h"
#include "platform/win/controls/control.h"
#include "platform/win/controls/scrollbar.h"
#include "platform/win/frame.h"
#include "platform/win/geometry.h"
#include "platform/win/input.h"
#include "platform/win/layer.h"
#include "platform/win/menu.h"
#include "platform/win/metrics.h"
#include "platform/win/paint.h"
#include "platform/win/record.h"
#include "platform/win/windows.h"

namespace kiv::win {

namespace {

FillRectProc fill_rect = nullptr;

// DefWindowProcW keeps a window's size within its WM_GETMINMAXINFO track limits, for the windows Windows
// does it for: those with a sizing border or a caption.
void limit_size(Window& w, WINDOWPOS& pos) {
  if ((pos.flags & SWP_NOSIZE) || (w.style & WS_MINIMIZE) || !has_size_limits(w)) return;
  MINMAXINFO limits = default_min_max(w);
  deliver(w, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
  pos.cx = std::clamp<int>(pos.cx, limits.ptMinTrackSize.x, std::max(limits.ptMinTrackSize.x, limits.ptMaxTrackSize.x));
  pos.cy = std::clamp<int>(pos.cy, limits.ptMinTrackSize.y, std::max(limits.ptMinTrackSize.y, limits.ptMaxTrackSize.y));
}

void sizes_and_moves_after(Window& w, const WINDOWPOS& pos) {
  const RECT c = w.client_rect;
  if (!(pos.flags & SWP_NOCLIENTSIZE)) {
    const WPARAM kind =
        (w.style & WS_MINIMIZE) ? SIZE_MINIMIZED : (w.style & WS_MAXIMIZE) ? SIZE_MAXIMIZED : SIZE_RESTORED;
    deliver(w, WM_SIZE, kind, MAKELPARAM(static_cast<WORD>(c.right - c.left), static_cast<WORD>(c.bottom - c.top)));
  }
  if (!(pos.flags & SWP_NOCLIENTMOVE) && w.life != Window::Life::gone)
    deliver(w, WM_MOVE, 0, MAKELPARAM(static_cast<WORD>(c.left), static_cast<WORD>(c.top)));
}

LRESULT erase_background(Window& w, HDC dc) {
  const HBRUSH brush = w.cls->background;
  if (!brush) return 0;
  RECT client{0, 0, w.client_rect.right - w.client_rect.left, w.client_rect.bottom - w.client_rect.top};
  if (fill_rect) fill_rect(dc, &client, brush);
  return 1;
}

LRESULT copy_text(const Window& w, WPARAM room, LPARAM buffer) {
  auto* out = reinterpret_cast<char16_t*>(buffer);
  if (!out || room == 0) return 0;
  const size_t n = std::min(w.text.size(), static_cast<size_t>(room - 1));
  std::copy_n(w.text.begin(), n, out);
  out[n] = 0;
  return static_cast<LRESULT>(n);
}

}  // namespace

void set_fill_rect(FillRectProc fill) { fill_rect = fill; }

bool system_color_of_brush(HBRUSH brush, COLORREF* color) {
  if (brush.value == 0 || brush.value > COLOR_MENUBAR + 1) return false;
  if (color) *color = GetSysColor(static_cast<int>(brush.value) - 1);
  return true;
}

LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  auto w = share_window(hwnd);
  if (!w) return 0;
  if (LRESULT answer = 0; default_menu_message(hwnd, msg, wparam, lparam, &answer)) return answer;
  switch (msg) {
    case WM_NCCREATE: {
      const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lparam);
      if (cs && cs->lpszName) w->text = cs->lpszName;
      return TRUE;
    }
    case WM_NCCALCSIZE: {
      RECT* r = wparam ? &reinterpret_cast<NCCALCSIZE_PARAMS*>(lparam)->rgrc[0] : reinterpret_cast<RECT*>(lparam);
      if (r) *r = client_from_window_rect(*w, *r);
      return 0;
    }
    case WM_WINDOWPOSCHANGING:
      limit_size(*w, *reinterpret_cast<WINDOWPOS*>(lparam));
      return 0;
    case WM_WINDOWPOSCHANGED:
      sizes_and_moves_after(*w, *reinterpret_cast<const WINDOWPOS*>(lparam));
      return 0;
    case WM_ACTIVATE:
      default_activate(*w, wparam);
      return 0;
    case WM_NCACTIVATE:
      note_frame_active(hwnd, wparam != 0);
      return TRUE;
    case WM_NCPAINT:
      paint_frame(hwnd);
      return 0;
    case WM_PRINT:
      return default_print(hwnd, HDC(static_cast<uint32_t>(wparam)), lparam);
    case WM_PRINTCLIENT:
      return default_print_client(hwnd, HDC(static_cast<uint32_t>(wparam)));
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      BeginPaint(hwnd, &paint);
      EndPaint(hwnd, &paint);
      return 0;
    }
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
      return default_control_colors(msg, HDC(static_cast<uint32_t>(wparam)), handle_from<HWND>(static_cast<uintptr_t>(lparam)));
    case WM_ERASEBKGND:
      return erase_background(*w, HDC(static_cast<uint32_t>(wparam)));
    case WM_SETTEXT:
      w->text = text_of(reinterpret_cast<LPCWSTR>(lparam));
      if (w->is_top_level()) layer().presenter->top_level_changed(hwnd, TopLevelChange::text);
      return TRUE;
    case WM_GETTEXT:
      return copy_text(*w, wparam, lparam);
    case WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(w->text.size());
    case WM_SYSCOMMAND:
      if (LRESULT answer = 0; default_frame_message(hwnd, msg, wparam, lparam, &answer)) return answer;
      switch (wparam & 0xFFF0) {
        case SC_CLOSE: SendMessageW(hwnd, WM_CLOSE, 0, 0); break;
        case SC_MINIMIZE: ShowWindow(hwnd, SW_MINIMIZE); break;
        case SC_MAXIMIZE: ShowWindow(hwnd, SW_MAXIMIZE); break;
        case SC_RESTORE: ShowWindow(hwnd, SW_RESTORE); break;
        default: break;
      }
      return 0;
    default: {
      LRESULT answer = 0;
      if (default_scroll_bar_message(hwnd, msg, wparam, lparam, &answer)) return answer;
      if (!default_frame_message(hwnd, msg, wparam, lparam, &answer))
        default_input_message(hwnd, msg, wparam, lparam, &answer);
      return answer;
    }
  }
}

}  // namespace kiv::win
