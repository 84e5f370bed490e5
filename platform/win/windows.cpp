#include "platform/win/windows.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "platform/win/geometry.h"
#include "platform/win/layer.h"
#include "platform/win/monitors.h"
#include "platform/win/record.h"

namespace kiv::win {

namespace {

std::vector<std::shared_ptr<Window>> children_of(const Window& w) {
  std::vector<std::shared_ptr<Window>> out;
  for (Window* child : w.children) out.push_back(layer().windows.share(child->hwnd));
  return out;
}

Window* root_of(Window* w) {
  while (w->parent && !w->parent->is_desktop()) w = w->parent;
  return w;
}

// Ends a window's handle: it leaves the tree, the windows it owns lose their owner, and its id fails from now
// on. The record itself lives on while a call still runs on it.
void release_one(Window& w) {
  LayerState& state = layer();
  if (w.is_top_level()) state.presenter->top_level_changed(w.hwnd, TopLevelChange::destroyed);
  for (const auto& other : top_level_windows())
    if (other->owner == &w) other->owner = nullptr;
  unlink_child(w);
  w.life = Window::Life::gone;
  w.cls->windows -= 1;
  state.windows.erase(w.hwnd);
}

void mark_destroying(Window& w) {
  w.life = Window::Life::destroying;
  for (Window* child : w.children) mark_destroying(*child);
}

// WM_DESTROY goes to a window before its children.
void send_destroy(Window& w) {
  if (w.life == Window::Life::gone) return;
  deliver(w, WM_DESTROY, 0, 0);
  for (const auto& child : children_of(w))
    if (child->parent == &w) send_destroy(*child);
}

// WM_NCDESTROY goes to the children before their parent, and each handle ends after its message.
void send_nc_destroy(Window& w) {
  for (const auto& child : children_of(w))
    if (child->parent == &w) send_nc_destroy(*child);
  if (w.life == Window::Life::gone) return;
  deliver(w, WM_NCDESTROY, 0, 0);
  if (w.life != Window::Life::gone) release_one(w);
}

void destroy(Window& w) {
  if (w.style & WS_VISIBLE)
    set_window_pos(w, {w.hwnd, HWND(), 0, 0, 0, 0,
                       SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE});
  leave_focus_and_capture(w, LeaveReason::destroyed);
  for (const auto& owned : top_level_windows())
    if (owned->owner == &w && owned->life < Window::Life::destroying) DestroyWindow(owned->hwnd);
  mark_destroying(w);
  send_destroy(w);
  send_nc_destroy(w);
}

// Frees `w` silently when `body` throws, then lets the exception go on.
template <typename Body>
auto freeing_on_throw(const std::shared_ptr<Window>& w, Body&& body) {
  try {
    return body();
  } catch (...) {
    if (w->life != Window::Life::gone) release_silently(*w);
    throw;
  }
}

RECT default_rect(bool child, int x, int y, int width, int height) {
  if (!child) {
    // Top-level windows without a position open near the primary monitor's corner, a default size at 3/4 of it.
    const RECT screen = layer().desktop->window_rect;
    if (x == CW_USEDEFAULT) x = screen.left + 32, y = screen.top + 32;
    if (width == CW_USEDEFAULT)
      width = (screen.right - screen.left) * 3 / 4, height = (screen.bottom - screen.top) * 3 / 4;
  } else {
    if (x == CW_USEDEFAULT) x = 0, y = 0;
    if (width == CW_USEDEFAULT) width = 0, height = 0;
  }
  // Cut as SetWindowPos cuts, so that no rectangle arithmetic overflows.
  constexpr int coordinate_limit = 1 << 20, size_limit = 32767;
  x = std::clamp(x, -coordinate_limit, coordinate_limit);
  y = std::clamp(y, -coordinate_limit, coordinate_limit);
  return {x, y, x + std::clamp(width, 0, size_limit), y + std::clamp(height, 0, size_limit)};
}

HWND fail_creation(Window& w) {
  if (w.life != Window::Life::gone) {
    deliver(w, WM_NCDESTROY, 0, 0);
    if (w.life != Window::Life::gone) release_one(w);
  }
  return HWND();
}

HWND run_creation(Window& w, CREATESTRUCTW& cs, bool show) {
  const HWND hwnd = w.hwnd;
  auto gone = [&] { return w.life == Window::Life::gone; };
  if (!deliver(w, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) return fail_creation(w);
  if (gone()) return HWND();
  if (w.is_top_level()) {
    MINMAXINFO limits = default_min_max(w);
    deliver(w, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
    if (gone()) return HWND();
    if (has_size_limits(w)) {
      RECT& r = w.window_rect;
      r.right = r.left + std::clamp<LONG>(r.right - r.left, limits.ptMinTrackSize.x,
                                          std::max(limits.ptMinTrackSize.x, limits.ptMaxTrackSize.x));
      r.bottom = r.top + std::clamp<LONG>(r.bottom - r.top, limits.ptMinTrackSize.y,
                                          std::max(limits.ptMinTrackSize.y, limits.ptMaxTrackSize.y));
    }
  }
  RECT client = w.window_rect;
  deliver(w, WM_NCCALCSIZE, FALSE, reinterpret_cast<LPARAM>(&client));
  if (gone()) return HWND();
  client.right = std::max(client.right, client.left);
  client.bottom = std::max(client.bottom, client.top);
  w.client_rect = client;
  if (deliver(w, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyWindow(hwnd);
    return HWND();
  }
  if (gone()) return HWND();
  send_size_and_move(w);
  if (gone()) return HWND();
  if (w.life == Window::Life::creating) w.life = Window::Life::alive;
  if (w.is_top_level()) layer().presenter->top_level_changed(hwnd, TopLevelChange::created);
  if (show) ShowWindow(hwnd, SW_SHOW);
  return gone() ? HWND() : hwnd;
}

}  // namespace

void release_silently(Window& w) {
  for (const auto& child : children_of(w))
    if (child->life != Window::Life::gone) release_silently(*child);
  for (const auto& owned : top_level_windows())
    if (owned->owner == &w && owned->life != Window::Life::gone) release_silently(*owned);
  if (w.life != Window::Life::gone) release_one(w);
}

HWND CreateWindowExW(DWORD ex_style, LPCWSTR class_name, LPCWSTR window_name, DWORD style, int x, int y, int width,
                     int height, HWND parent_hwnd, HMENU menu, HINSTANCE instance, void* param) {
  LayerState& state = layer();
  auto cls = find_class(instance, class_name);
  if (!cls) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return HWND();
  }
  const bool child = (style & WS_CHILD) != 0;
  Window* parent = state.desktop.get();
  Window* owner = nullptr;
  if (child && !parent_hwnd) {
    SetLastError(ERROR_TLW_WITH_WSCHILD);
    return HWND();
  }
  if (parent_hwnd) {
    Window* given = window_of(parent_hwnd);
    if (!given) return HWND();
    // A popup's owner is always a top-level window: the root of the window given.
    if (child) parent = given;
    else if (!given->is_desktop()) owner = root_of(given);
  }
  auto w = std::make_shared<Window>();
  w->cls = cls;
  w->proc = cls->proc;
  w->style = style & ~WS_VISIBLE;
  w->ex_style = ex_style;
  w->instance = instance;
  w->id = menu.value;
  w->memory.assign(static_cast<size_t>(cls->window_extra) / 4, 0);
  w->window_rect = default_rect(child, x, y, width, height);
  w->client_rect = w->window_rect;
  w->hwnd = state.windows.insert(w);
  if (!w->hwnd) {
    SetLastError(ERROR_NO_MORE_USER_HANDLES);
    return HWND();
  }
  cls->windows += 1;
  // New top-level windows come to the top of the z-order, new children below their siblings.
  link_child(*parent, *w, !child);
  w->owner = owner;
  w->dpi = child ? root_of(parent)->dpi : dpi_of_rect(w->window_rect);
  CREATESTRUCTW cs{param,
                   instance,
                   menu,
                   parent_hwnd,
                   w->window_rect.bottom - w->window_rect.top,
                   w->window_rect.right - w->window_rect.left,
                   w->window_rect.top,
                   w->window_rect.left,
                   static_cast<LONG>(style),
                   window_name,
                   class_name,
                   ex_style};
  return freeing_on_throw(w, [&] { return run_creation(*w, cs, (style & WS_VISIBLE) != 0); });
}

BOOL DestroyWindow(HWND hwnd) {
  auto w = share_window(hwnd);
  if (!w) return FALSE;
  if (w->is_desktop()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // A window already on its way out (a handler destroying it again) is left to the destruction under way.
  if (w->life == Window::Life::destroying) return TRUE;
  freeing_on_throw(w, [&] { destroy(*w); });
  return TRUE;
}

BOOL IsWindow(HWND hwnd) { return layer().windows.find(hwnd) != nullptr; }

size_t live_window_count() { return layer().windows.live() - 1; }

namespace {

// Sends nested deeper than this answer 0 instead of running the stack out (a procedure sending to itself).
constexpr int send_nesting_cap = 256;
int send_depth = 0;

}  // namespace

LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (!on_gui_thread()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  Window* w = window_of(hwnd);
  if (!w) return 0;
  if (send_depth >= send_nesting_cap) {
    std::fprintf(stderr, "SendMessageW: sends nested deeper than %d; message 0x%04X answers 0\n", send_nesting_cap, msg);
    return 0;
  }
  ++send_depth;
  struct Unnest {
    ~Unnest() { --send_depth; }
  } unnest;
  return deliver(*w, msg, wparam, lparam);
}

LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (!proc) return 0;
  auto keep = layer().windows.share(hwnd);
  return proc(hwnd, msg, wparam, lparam);
}

LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) {
  Window* w = window_of(hwnd);
  if (!w) return 0;
  if (index >= 0) {
    if (index % 4 != 0 || static_cast<size_t>(index / 4) >= w->memory.size()) {
      SetLastError(ERROR_INVALID_INDEX);
      return 0;
    }
    return w->memory[static_cast<size_t>(index / 4)];
  }
  switch (index) {
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_HINSTANCE: return w->instance.value;
    case GWLP_HWNDPARENT: return w->is_child() ? (w->parent ? w->parent->hwnd.value : 0) : (w->owner ? w->owner->hwnd.value : 0);
    case GWLP_ID: return w->id;
    case GWL_STYLE: return static_cast<LONG>(w->style);
    case GWL_EXSTYLE: return static_cast<LONG>(w->ex_style);
    case GWLP_USERDATA: return w->user_data;
    default: SetLastError(ERROR_INVALID_INDEX); return 0;
  }
}

namespace {

LONG_PTR set_style(Window& w, int index, DWORD value) {
  DWORD& field = index == GWL_STYLE ? w.style : w.ex_style;
  STYLESTRUCT change{field, value};
  deliver(w, WM_STYLECHANGING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&change));
  const DWORD old = field;
  field = change.styleNew;
  change.styleOld = old;
  deliver(w, WM_STYLECHANGED, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&change));
  return static_cast<LONG>(old);
}

}  // namespace

LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
  auto w = share_window(hwnd);
  if (!w) return 0;
  if (w->is_desktop()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  if (index >= 0) {
    if (index % 4 != 0 || static_cast<size_t>(index / 4) >= w->memory.size()) {
      SetLastError(ERROR_INVALID_INDEX);
      return 0;
    }
    return std::exchange(w->memory[static_cast<size_t>(index / 4)], value);
  }
  switch (index) {
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(std::exchange(w->proc, reinterpret_cast<WNDPROC>(value)));
    case GWLP_HINSTANCE: return std::exchange(w->instance, HINSTANCE(static_cast<uint32_t>(value))).value;
    case GWLP_ID: return std::exchange(w->id, value);
    case GWLP_USERDATA: return std::exchange(w->user_data, value);
    case GWL_STYLE:
    case GWL_EXSTYLE: return set_style(*w, index, static_cast<DWORD>(value));
    case GWLP_HWNDPARENT: {
      const LONG_PTR old = GetWindowLongPtrW(hwnd, index);
      if (!w->is_child()) {
        Window* owner = value ? window_of(HWND(static_cast<uint32_t>(value))) : nullptr;
        if (owner) owner = owner->is_desktop() ? nullptr : root_of(owner);
        // An owner chain never comes back to its start, so walks along it end.
        for (const Window* up = owner; up; up = up->owner)
          if (up == w.get()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
          }
        w->owner = owner;
      }
      return old;
    }
    default: SetLastError(ERROR_INVALID_INDEX); return 0;
  }
}

LONG GetWindowLongW(HWND hwnd, int index) { return static_cast<LONG>(GetWindowLongPtrW(hwnd, index)); }

LONG SetWindowLongW(HWND hwnd, int index, LONG value) {
  return static_cast<LONG>(SetWindowLongPtrW(hwnd, index, value));
}

BOOL SetWindowTextW(HWND hwnd, LPCWSTR text) {
  return static_cast<BOOL>(SendMessageW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)));
}

int GetWindowTextW(HWND hwnd, LPWSTR buffer, int room) {
  if (!buffer || room <= 0) return 0;
  buffer[0] = 0;
  return static_cast<int>(SendMessageW(hwnd, WM_GETTEXT, static_cast<WPARAM>(room), reinterpret_cast<LPARAM>(buffer)));
}

int GetWindowTextLengthW(HWND hwnd) { return static_cast<int>(SendMessageW(hwnd, WM_GETTEXTLENGTH, 0, 0)); }

namespace {

enum class Placement { keep, normal, minimized, maximized };

Placement placement_for(int command) {
  switch (command) {
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
    case SW_SHOWMINNOACTIVE: return Placement::minimized;
    case SW_MAXIMIZE: return Placement::maximized;
    case SW_SHOWNORMAL:
    case SW_RESTORE:
    case SW_SHOWDEFAULT: return Placement::normal;
    default: return Placement::keep;
  }
}

Placement placement_of(const Window& w) {
  return (w.style & WS_MINIMIZE) ? Placement::minimized : (w.style & WS_MAXIMIZE) ? Placement::maximized : Placement::normal;
}

// Where a window goes for a new placement: minimized windows are parked far off screen, as Windows parks
// them; maximized ones fill their monitor as WM_GETMINMAXINFO says; restored ones return to their rectangle.
RECT placed_rect(Window& w, Placement to) {
  if (to == Placement::normal) return w.restore_rect;
  if (to == Placement::minimized) return {-32000, -32000, -32000 + 160, -32000 + 28};
  MINMAXINFO limits = default_min_max(w);
  deliver(w, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
  MONITORINFO info;
  GetMonitorInfoW(MonitorFromRect(&w.window_rect, MONITOR_DEFAULTTONEAREST), &info);
  const LONG x = info.rcMonitor.left + limits.ptMaxPosition.x, y = info.rcMonitor.top + limits.ptMaxPosition.y;
  return {x, y, x + limits.ptMaxSize.x, y + limits.ptMaxSize.y};
}

}  // namespace

BOOL ShowWindow(HWND hwnd, int command) {
  auto w = share_window(hwnd);
  if (!w) return FALSE;
  const bool was_visible = (w->style & WS_VISIBLE) != 0;
  const bool show = command != SW_HIDE;
  Placement to = placement_for(command);
  if (to == placement_of(*w)) to = Placement::keep;
  if (show == was_visible && to == Placement::keep) return was_visible;
  if (show != was_visible) {
    deliver(*w, WM_SHOWWINDOW, show, 0);
    if (w->life == Window::Life::gone) return was_visible;
  }
  UINT flags = SWP_NOZORDER | (show ? SWP_SHOWWINDOW : SWP_HIDEWINDOW);
  if (!show || command == SW_SHOWNA || command == SW_SHOWNOACTIVATE || command == SW_SHOWMINNOACTIVE) flags |= SWP_NOACTIVATE;
  RECT r{};
  if (to == Placement::keep) {
    flags |= SWP_NOMOVE | SWP_NOSIZE;
  } else {
    if (placement_of(*w) == Placement::normal) w->restore_rect = w->window_rect;
    r = placed_rect(*w, to);
    if (w->life == Window::Life::gone) return was_visible;
    w->style &= ~(WS_MINIMIZE | WS_MAXIMIZE);
    if (to == Placement::minimized) w->style |= WS_MINIMIZE;
    if (to == Placement::maximized) w->style |= WS_MAXIMIZE;
    flags |= SWP_FRAMECHANGED | SWP_STATECHANGED;
  }
  set_window_pos(*w, {hwnd, HWND(), r.left, r.top, r.right - r.left, r.bottom - r.top, flags});
  if (!show && w->life == Window::Life::alive) leave_focus_and_capture(*w, LeaveReason::hidden);
  return was_visible;
}

BOOL IsWindowVisible(HWND hwnd) {
  const Window* w = layer().windows.find(hwnd);
  for (; w; w = w->parent)
    if (!(w->style & WS_VISIBLE)) return FALSE;
  return hwnd && layer().windows.find(hwnd) != nullptr;
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
  auto w = share_window(hwnd);
  if (!w) return FALSE;
  const BOOL was_disabled = (w->style & WS_DISABLED) != 0;
  if (was_disabled == !enable) return was_disabled;
  w->style = enable ? (w->style & ~WS_DISABLED) : (w->style | WS_DISABLED);
  if (!enable) leave_focus_and_capture(*w, LeaveReason::disabled);
  deliver(*w, WM_ENABLE, enable != 0, 0);
  return was_disabled;
}

BOOL IsWindowEnabled(HWND hwnd) {
  const Window* w = window_of(hwnd);
  return w && !(w->style & WS_DISABLED);
}

BOOL IsIconic(HWND hwnd) {
  const Window* w = window_of(hwnd);
  return w && (w->style & WS_MINIMIZE);
}

BOOL IsZoomed(HWND hwnd) {
  const Window* w = window_of(hwnd);
  return w && (w->style & WS_MAXIMIZE);
}

}  // namespace kiv::win
