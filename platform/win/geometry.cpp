#include "platform/win/geometry.h"

#include <algorithm>

#include "platform/win/layer.h"
#include "platform/win/metrics.h"
#include "platform/win/monitors.h"
#include "platform/win/paint.h"
#include "platform/win/record.h"
#include "platform/win/rects.h"
#include "platform/win/windows.h"

namespace kiv::win {

namespace {

using namespace rects;

LONG width_of(const RECT& r) { return r.right - r.left; }
LONG height_of(const RECT& r) { return r.bottom - r.top; }

bool has_menu_bar(const Window& w) { return w.is_top_level() && !w.is_child() && w.id != 0; }

// Puts `w` among its siblings where hWndInsertAfter says; topmost windows stay above the others.
void restack(Window& w, HWND insert_after) {
  if (!w.parent) return;
  auto& list = w.parent->children;
  if (insert_after == HWND_TOPMOST) w.ex_style |= WS_EX_TOPMOST;
  if (insert_after == HWND_NOTOPMOST || insert_after == HWND_BOTTOM) w.ex_style &= ~WS_EX_TOPMOST;
  const auto was = std::find(list.begin(), list.end(), &w) - list.begin();
  list.erase(list.begin() + was);
  auto place = list.begin() + was;
  if (insert_after == HWND_BOTTOM) {
    place = list.end();
  } else if (insert_after == HWND_TOP || insert_after == HWND_TOPMOST || insert_after == HWND_NOTOPMOST) {
    place = list.begin();
    if (!(w.ex_style & WS_EX_TOPMOST))
      while (place != list.end() && ((*place)->ex_style & WS_EX_TOPMOST)) ++place;
  } else if (Window* after = layer().windows.find(insert_after)) {
    auto it = std::find(list.begin(), list.end(), after);
    if (it != list.end()) place = it + 1;
  }
  list.insert(place, &w);
}

// Windows a top-level window owns stay above it, in their order, when it moves up the z-order.
void keep_owned_above(Window& owner) {
  auto& list = owner.parent->children;
  std::vector<Window*> owned;
  auto at_owner = std::find(list.begin(), list.end(), &owner);
  for (auto it = at_owner + 1; it != list.end(); ++it)
    if ((*it)->owner == &owner) owned.push_back(*it);
  if (owned.empty()) return;
  for (Window* o : owned) list.erase(std::find(list.begin(), list.end(), o));
  list.insert(std::find(list.begin(), list.end(), &owner), owned.begin(), owned.end());
  for (Window* o : owned) keep_owned_above(*o);
}

size_t stack_index(const Window& w) {
  if (!w.parent) return 0;
  const auto& list = w.parent->children;
  return static_cast<size_t>(std::find(list.begin(), list.end(), &w) - list.begin());
}

// Windows from the virtual screen's far corners and parked minimized windows fit these; larger requests are
// cut so that rectangle arithmetic never overflows.
constexpr int coordinate_limit = 1 << 20;
constexpr int size_limit = 32767;

void keep_in_range(WINDOWPOS& pos) {
  pos.x = std::clamp(pos.x, -coordinate_limit, coordinate_limit);
  pos.y = std::clamp(pos.y, -coordinate_limit, coordinate_limit);
  pos.cx = std::clamp(pos.cx, 0, size_limit);
  pos.cy = std::clamp(pos.cy, 0, size_limit);
}

// Sends WM_WINDOWPOSCHANGING with the request completed from the window's present rectangle.
bool prepare_move(Window& w, WINDOWPOS& pos) {
  if (pos.flags & SWP_NOMOVE) pos.x = w.window_rect.left, pos.y = w.window_rect.top;
  if (pos.flags & SWP_NOSIZE) pos.cx = width_of(w.window_rect), pos.cy = height_of(w.window_rect);
  keep_in_range(pos);
  if (!(pos.flags & SWP_NOSENDCHANGING)) deliver(w, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&pos));
  pos.hwnd = w.hwnd;
  keep_in_range(pos);
  return w.life != Window::Life::gone;
}

// Moves the window as `pos` asks and leaves in its flags what did not change, so that WM_WINDOWPOSCHANGED
// goes out only for a real change and its default sends only the WM_SIZE and WM_MOVE that apply.
void apply_move(Window& w, WINDOWPOS& pos) {
  const RECT old_window = w.window_rect;
  const RECT old_client = w.client_rect;
  const size_t old_stack = stack_index(w);
  const DWORD old_style = w.style;
  const RECT new_window = {pos.x, pos.y, pos.x + pos.cx, pos.y + pos.cy};
  RECT new_client;
  if (!(pos.flags & SWP_NOSIZE) || (pos.flags & SWP_FRAMECHANGED)) {
    NCCALCSIZE_PARAMS params{{new_window, old_window, old_client}, &pos};
    deliver(w, WM_NCCALCSIZE, TRUE, reinterpret_cast<LPARAM>(&params));
    if (w.life == Window::Life::gone) return;
    new_client = params.rgrc[0];
    new_client.right = std::max(new_client.right, new_client.left);
    new_client.bottom = std::max(new_client.bottom, new_client.top);
  } else {
    new_client = offset(old_client, new_window.left - old_window.left, new_window.top - old_window.top);
  }
  w.window_rect = new_window;
  w.client_rect = new_client;
  if (!(pos.flags & SWP_NOZORDER)) {
    restack(w, pos.hwndInsertAfter);
    if (!(pos.flags & SWP_NOOWNERZORDER) && w.is_top_level()) keep_owned_above(w);
  }
  if (pos.flags & SWP_SHOWWINDOW) w.style |= WS_VISIBLE;
  if (pos.flags & SWP_HIDEWINDOW) w.style &= ~WS_VISIBLE;
  UINT& f = pos.flags;
  if (new_window.left == old_window.left && new_window.top == old_window.top) f |= SWP_NOMOVE;
  if (width_of(new_window) == width_of(old_window) && height_of(new_window) == height_of(old_window)) f |= SWP_NOSIZE;
  if (stack_index(w) == old_stack) f |= SWP_NOZORDER;
  if (new_client.left == old_client.left && new_client.top == old_client.top) f |= SWP_NOCLIENTMOVE;
  if (width_of(new_client) == width_of(old_client) && height_of(new_client) == height_of(old_client)) f |= SWP_NOCLIENTSIZE;
  if ((old_style & WS_VISIBLE) == (w.style & WS_VISIBLE)) f &= ~(SWP_SHOWWINDOW | SWP_HIDEWINDOW);
  const bool moved_or_sized = (f & (SWP_NOMOVE | SWP_NOSIZE)) != (SWP_NOMOVE | SWP_NOSIZE);
  if (moved_or_sized || (f & (SWP_SHOWWINDOW | SWP_HIDEWINDOW)))
    invalidate_after_move(w, old_window, old_client, (old_style & WS_VISIBLE) != 0, f);
}

bool changed(UINT flags) {
  const UINT still = SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER;
  return (flags & still) != still || (flags & (SWP_FRAMECHANGED | SWP_SHOWWINDOW | SWP_HIDEWINDOW | SWP_STATECHANGED));
}

void announce_move(Window& w, WINDOWPOS& pos) {
  if (w.life == Window::Life::gone || !changed(pos.flags)) return;
  deliver(w, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
  if (w.life == Window::Life::gone || !w.is_top_level()) return;
  Presenter& shown = *layer().presenter;
  if (pos.flags & SWP_SHOWWINDOW) shown.top_level_changed(w.hwnd, TopLevelChange::shown);
  if (pos.flags & SWP_HIDEWINDOW) shown.top_level_changed(w.hwnd, TopLevelChange::hidden);
  if ((pos.flags & (SWP_NOMOVE | SWP_NOSIZE)) != (SWP_NOMOVE | SWP_NOSIZE)) {
    shown.top_level_changed(w.hwnd, TopLevelChange::moved);
    check_window_dpi(w);
  }
}

}  // namespace

POINT client_origin_on_screen(const Window& w) {
  POINT p{0, 0};
  for (const Window* up = &w; up && !up->is_desktop(); up = up->parent) {
    p.x += up->client_rect.left;
    p.y += up->client_rect.top;
  }
  return p;
}

RECT client_from_window_rect(const Window& w, RECT r) {
  // A minimized window has no client area.
  if (w.style & WS_MINIMIZE) return {r.left, r.top, r.left, r.top};
  const RECT frame = frame_insets(w.style, w.ex_style, has_menu_bar(w), w.dpi);
  RECT client{r.left + frame.left, r.top + frame.top, r.right - frame.right, r.bottom - frame.bottom};
  if (w.style & WS_VSCROLL) client.right -= GetSystemMetricsForDpi(SM_CXVSCROLL, w.dpi);
  if (w.style & WS_HSCROLL) client.bottom -= GetSystemMetricsForDpi(SM_CYHSCROLL, w.dpi);
  client.right = std::max(client.right, client.left);
  client.bottom = std::max(client.bottom, client.top);
  return client;
}

MINMAXINFO default_min_max(const Window& w) {
  const RECT frame = frame_insets(w.style, w.ex_style, has_menu_bar(w), w.dpi);
  const LONG frame_w = frame.left + frame.right, frame_h = frame.top + frame.bottom;
  MONITORINFO info;
  GetMonitorInfoW(MonitorFromRect(&w.window_rect, MONITOR_DEFAULTTONEAREST), &info);
  MINMAXINFO mm;
  // A maximized window fills the work area with its side and bottom borders off screen; its caption stays.
  mm.ptMaxSize = {width_of(info.rcWork) + frame.left + frame.right, height_of(info.rcWork) + frame.left + frame.bottom};
  mm.ptMaxPosition = {info.rcWork.left - info.rcMonitor.left - frame.left, info.rcWork.top - info.rcMonitor.top - frame.left};
  const bool captioned = (w.style & WS_CAPTION) == WS_CAPTION;
  mm.ptMinTrackSize = captioned ? POINT{GetSystemMetricsForDpi(SM_CXMINTRACK, w.dpi), GetSystemMetricsForDpi(SM_CYMINTRACK, w.dpi)}
                                : POINT{frame_w, frame_h};
  mm.ptMaxTrackSize = {GetSystemMetrics(SM_CXVIRTUALSCREEN) + frame_w, GetSystemMetrics(SM_CYVIRTUALSCREEN) + frame_h};
  return mm;
}

bool has_size_limits(const Window& w) {
  return !w.is_child() && ((w.style & WS_THICKFRAME) || (w.style & WS_CAPTION) == WS_CAPTION);
}

void send_size_and_move(Window& w) {
  const WPARAM kind = (w.style & WS_MINIMIZE) ? SIZE_MINIMIZED : (w.style & WS_MAXIMIZE) ? SIZE_MAXIMIZED : SIZE_RESTORED;
  const RECT c = w.client_rect;
  deliver(w, WM_SIZE, kind, MAKELPARAM(static_cast<WORD>(width_of(c)), static_cast<WORD>(height_of(c))));
  if (w.life == Window::Life::gone) return;
  deliver(w, WM_MOVE, 0, MAKELPARAM(static_cast<WORD>(c.left), static_cast<WORD>(c.top)));
}

BOOL set_window_pos(Window& w, WINDOWPOS pos) {
  if (!prepare_move(w, pos)) return TRUE;
  apply_move(w, pos);
  announce_move(w, pos);
  return TRUE;
}

BOOL GetWindowRect(HWND hwnd, RECT* rect) {
  const Window* w = window_of(hwnd);
  if (!w || !rect) return FALSE;
  if (w->is_desktop() || !w->parent) {
    *rect = w->window_rect;
    return TRUE;
  }
  const POINT origin = client_origin_on_screen(*w->parent);
  *rect = offset(w->window_rect, origin.x, origin.y);
  return TRUE;
}

BOOL GetClientRect(HWND hwnd, RECT* rect) {
  const Window* w = window_of(hwnd);
  if (!w || !rect) return FALSE;
  *rect = {0, 0, width_of(w->client_rect), height_of(w->client_rect)};
  return TRUE;
}

BOOL ScreenToClient(HWND hwnd, POINT* point) {
  const Window* w = window_of(hwnd);
  if (!w || !point) return FALSE;
  const POINT origin = client_origin_on_screen(*w);
  point->x -= origin.x;
  point->y -= origin.y;
  return TRUE;
}

BOOL ClientToScreen(HWND hwnd, POINT* point) {
  const Window* w = window_of(hwnd);
  if (!w || !point) return FALSE;
  const POINT origin = client_origin_on_screen(*w);
  point->x += origin.x;
  point->y += origin.y;
  return TRUE;
}

int MapWindowPoints(HWND from, HWND to, POINT* points, UINT count) {
  const Window* a = from ? window_of(from) : layer().desktop.get();
  const Window* b = to ? window_of(to) : layer().desktop.get();
  if (!a || !b) return 0;
  const POINT pa = client_origin_on_screen(*a), pb = client_origin_on_screen(*b);
  const LONG dx = pa.x - pb.x, dy = pa.y - pb.y;
  for (UINT i = 0; points && i < count; ++i) points[i].x += dx, points[i].y += dy;
  SetLastError(ERROR_SUCCESS);
  return static_cast<int>(MAKELPARAM(static_cast<WORD>(dx), static_cast<WORD>(dy)));
}

BOOL SetWindowPos(HWND hwnd, HWND insert_after, int x, int y, int cx, int cy, UINT flags) {
  auto w = share_window(hwnd);
  if (!w) return FALSE;
  if (w->is_desktop()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return set_window_pos(*w, {hwnd, insert_after, x, y, cx, cy, flags & ~(SWP_NOCLIENTSIZE | SWP_NOCLIENTMOVE)});
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
  return SetWindowPos(hwnd, HWND(), x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0u : UINT{SWP_NOREDRAW}));
}

BOOL BringWindowToTop(HWND hwnd) { return SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE); }

HDWP BeginDeferWindowPos(int count) {
  if (count < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return HDWP();
  }
  auto batch = std::make_shared<DeferBatch>();
  batch->entries.reserve(static_cast<size_t>(std::min(count, 64)));
  const HDWP handle = layer().batches.insert(std::move(batch));
  if (!handle) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return handle;
}

HDWP DeferWindowPos(HDWP handle, HWND hwnd, HWND insert_after, int x, int y, int cx, int cy, UINT flags) {
  LayerState& state = layer();
  DeferBatch* batch = state.batches.find(handle);
  if (!batch) {
    SetLastError(ERROR_INVALID_DWP_HANDLE);
    return HDWP();
  }
  Window* w = window_of(hwnd);
  if (!w || w->is_desktop()) {
    // A failed entry abandons the batch (the caller must not end it); it is freed here rather than leaked.
    if (w) SetLastError(ERROR_ACCESS_DENIED);
    state.batches.erase(handle);
    return HDWP();
  }
  flags &= ~(SWP_NOCLIENTSIZE | SWP_NOCLIENTMOVE);
  for (WINDOWPOS& e : batch->entries) {
    if (e.hwnd != hwnd) continue;
    // A second entry for a window updates what it changes.
    if (!(flags & SWP_NOMOVE)) e.x = x, e.y = y, e.flags &= ~SWP_NOMOVE;
    if (!(flags & SWP_NOSIZE)) e.cx = cx, e.cy = cy, e.flags &= ~SWP_NOSIZE;
    if (!(flags & SWP_NOZORDER)) e.hwndInsertAfter = insert_after, e.flags &= ~SWP_NOZORDER;
    e.flags |= flags & ~(SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER);
    return handle;
  }
  batch->entries.push_back({hwnd, insert_after, x, y, cx, cy, flags});
  return handle;
}

BOOL EndDeferWindowPos(HDWP handle) {
  LayerState& state = layer();
  auto batch = state.batches.share(handle);
  if (!batch) {
    SetLastError(ERROR_INVALID_DWP_HANDLE);
    return FALSE;
  }
  // The batch handle ends now, whatever a procedure does while the windows move.
  state.batches.erase(handle);
  std::vector<std::shared_ptr<Window>> moved;
  std::vector<WINDOWPOS> done;
  for (WINDOWPOS pos : batch->entries) {
    auto w = state.windows.share(pos.hwnd);
    if (!w || !prepare_move(*w, pos)) continue;
    apply_move(*w, pos);
    if (w->life == Window::Life::gone) continue;
    moved.push_back(w);
    done.push_back(pos);
  }
  for (size_t i = 0; i < moved.size(); ++i) announce_move(*moved[i], done[i]);
  return TRUE;
}

BOOL AdjustWindowRectExForDpi(RECT* rect, DWORD style, BOOL menu, DWORD ex_style, UINT dpi) {
  if (!rect) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const RECT frame = frame_insets(style, ex_style, menu != FALSE, dpi);
  rect->left -= frame.left;
  rect->top -= frame.top;
  rect->right += frame.right;
  rect->bottom += frame.bottom;
  return TRUE;
}

BOOL AdjustWindowRectEx(RECT* rect, DWORD style, BOOL menu, DWORD ex_style) {
  return AdjustWindowRectExForDpi(rect, style, menu, ex_style, GetDpiForSystem());
}

}  // namespace kiv::win
