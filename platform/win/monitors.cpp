/*
 * Keeps the layer's monitor list in step with the presenter and finds the monitor for a point,
 * rectangle or window. A reload replaces the list and copies the primary monitor into the desktop
 * record before windows are told, so a handler that asks sees the new layout. Window lookups go
 * through the rectangle lookup, which hands empty rectangles to the point lookup, and both end in
 * the same fallback when nothing matches. The DPI check of a window rests on that lookup too. Code
 * that needs the primary monitor dereferences it unchecked, so a load must come first.
 */
#include "platform/win/monitors.h"

#include <algorithm>
#include <limits>

#include "platform/win/fonts.h"
#include "platform/win/geometry.h"
#include "platform/win/layer.h"
#include "platform/win/record.h"
#include "platform/win/windows.h"

namespace kiv::win {

namespace {

LONG width_of(const RECT& r) { return r.right - r.left; }
LONG height_of(const RECT& r) { return r.bottom - r.top; }

// Both extents must be tested for sign: for rectangles apart on both axes they are both negative,
// and their product would look like a real area.
long long overlap(const RECT& a, const RECT& b) {
  const long long w = std::min(a.right, b.right) - std::max(a.left, b.left);
  const long long h = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
  return w > 0 && h > 0 ? w * h : 0;
}

// The gap on each axis is 0 where the ranges meet. The point (2000, 1100) against a 1920 by 1080
// monitor at the origin gives 80 and 20, so 6800. Comparing distances needs no square root.
long long distance_squared(const RECT& a, const RECT& b) {
  const long long dx = std::max({0L, static_cast<long>(a.left) - b.right, static_cast<long>(b.left) - a.right});
  const long long dy = std::max({0L, static_cast<long>(a.top) - b.bottom, static_cast<long>(b.top) - a.bottom});
  return dx * dx + dy * dy;
}

// Right and bottom are exclusive, so a point on the edge between two adjoining monitors belongs to
// just one of them.
bool contains(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

// The work area as given, kept inside the monitor; all of it when none is given or none is left.
RECT work_area_within(const RECT& monitor, const RECT& work) {
  const RECT clipped{std::max(monitor.left, work.left), std::max(monitor.top, work.top), std::min(monitor.right, work.right),
                     std::min(monitor.bottom, work.bottom)};
  return clipped.right > clipped.left && clipped.bottom > clipped.top ? clipped : monitor;
}

// The primary monitor holds the origin; without one there, the first listed is primary.
const Monitor* primary_monitor() {
  const auto& order = layer().monitor_order;
  for (const auto& m : order)
    if (contains(m->desc.rect, {0, 0})) return m.get();
  // Null only for an empty list, which load_monitors never leaves behind.
  return order.empty() ? nullptr : order.front().get();
}

HMONITOR fallback(DWORD flags, const RECT& area) {
  if (flags == MONITOR_DEFAULTTOPRIMARY) return primary_monitor()->handle;
  if (flags != MONITOR_DEFAULTTONEAREST) return HMONITOR();
  const Monitor* best = nullptr;
  long long best_distance = std::numeric_limits<long long>::max();
  for (const auto& m : layer().monitor_order) {
    const long long d = distance_squared(area, m->desc.rect);
    // The strict comparison lets the monitor listed first win a tie.
    if (d < best_distance) best = m.get(), best_distance = d;
  }
  return best ? best->handle : HMONITOR();
}

// Rounds to nearest for values that are not negative; from must not be 0. A width of 800 going
// from 96 to 144 DPI is (115200 + 48) / 96 = 1200.
UINT scaled(LONG value, UINT to, UINT from) {
  return static_cast<UINT>((static_cast<long long>(value) * to + from / 2) / from);
}

void set_dpi(Window& w, UINT dpi) { w.dpi = dpi; }

// Clears the window's guard against nested DPI announcements however the procedure leaves.
struct DpiChangeScope {
  // Sharing ownership keeps the record valid for the destructor even if the procedure destroys the
  // window.
  std::shared_ptr<Window> w;
  explicit DpiChangeScope(std::shared_ptr<Window> window) : w(std::move(window)) { w->in_dpi_change = true; }
  ~DpiChangeScope() { w->in_dpi_change = false; }
  DpiChangeScope(const DpiChangeScope&) = delete;
  DpiChangeScope& operator=(const DpiChangeScope&) = delete;
};

}  // namespace

// Monitors are matched by name, and a match keeps its object and handle while its description is
// replaced. Afterwards the list holds at least one monitor, and the desktop record has the
// primary's rectangle and DPI.
void load_monitors() {
  LayerState& state = layer();
  std::vector<MonitorDesc> descs = state.presenter->monitors();
  if (descs.empty()) descs.push_back({"DISPLAY@0,0", {0, 0, 1280, 1024}, USER_DEFAULT_SCREEN_DPI});
  std::vector<std::shared_ptr<Monitor>> next;
  for (MonitorDesc& desc : descs) {
    std::shared_ptr<Monitor> kept;
    // A monitor already taken for this list is passed over, so two descriptions of the same name
    // do not end up sharing one handle.
    for (const auto& m : state.monitor_order)
      if (m->desc.name == desc.name && std::find(next.begin(), next.end(), m) == next.end()) kept = m;
    if (!kept) {
      kept = std::make_shared<Monitor>();
      kept->handle = state.monitors.insert(kept);
    }
    kept->desc = std::move(desc);
    kept->desc.work = work_area_within(kept->desc.rect, kept->desc.work);
    next.push_back(kept);
  }
  // Runs while the old list is still in place, since that list is the only source here of the
  // handles to retire.
  for (const auto& m : state.monitor_order)
    if (std::find(next.begin(), next.end(), m) == next.end()) state.monitors.erase(m->handle);
  state.monitor_order = std::move(next);
  const RECT primary = primary_monitor()->desc.rect;
  state.desktop->window_rect = primary;
  state.desktop->client_rect = primary;
  state.desktop->dpi = primary_monitor()->desc.dpi;
}

UINT dpi_of_rect(const RECT& rect) {
  const Monitor* m = layer().monitors.find(MonitorFromRect(&rect, MONITOR_DEFAULTTONEAREST));
  return m ? m->desc.dpi : USER_DEFAULT_SCREEN_DPI;
}

// Skips child windows, windows no longer alive and a window already handling such a change, so a
// move made inside its handler does not start a second announcement.
void check_window_dpi(Window& w) {
  if (!w.is_top_level() || w.in_dpi_change || w.life != Window::Life::alive) return;
  const UINT now = dpi_of_rect(w.window_rect);
  const UINT old = w.dpi;
  if (now == old) return;
  // The whole subtree gets the new DPI before the message goes out: GetDpiForWindow answers with
  // it inside the handler, and a later check finds nothing changed.
  for_subtree(w, set_dpi, now);
  const RECT& r = w.window_rect;
  // The top left corner stays and the size scales: 800 by 600 going from 96 to 144 DPI suggests
  // 1200 by 900. It is only a suggestion, as the window's own rectangle is not touched here.
  RECT suggested{r.left, r.top, r.left + static_cast<LONG>(scaled(width_of(r), now, old)),
                 r.top + static_cast<LONG>(scaled(height_of(r), now, old))};
  DpiChangeScope scope(layer().windows.share(w.hwnd));
  deliver(w, WM_DPICHANGED, MAKEWPARAM(static_cast<WORD>(now), static_cast<WORD>(now)), reinterpret_cast<LPARAM>(&suggested));
}

void display_changed() {
  LayerState& state = layer();
  load_monitors();
  const RECT primary = state.desktop->window_rect;
  const LPARAM size = MAKELPARAM(static_cast<WORD>(width_of(primary)), static_cast<WORD>(height_of(primary)));
  const WPARAM bits = state.presenter->bits_per_pixel();
  for (const auto& w : top_level_windows()) deliver(*w, WM_DISPLAYCHANGE, bits, size);
  // A second pass, so the windows have been told of the new display before DPI changes are
  // announced. The list is asked for again because handlers may have created or destroyed windows.
  for (const auto& w : top_level_windows()) check_window_dpi(*w);
}

void work_area_changed() {
  load_monitors();
  for (const auto& w : top_level_windows()) deliver(*w, WM_SETTINGCHANGE, SPI_SETWORKAREA, 0);
}

HMONITOR MonitorFromRect(const RECT* rect, DWORD flags) {
  if (!rect) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return HMONITOR();
  }
  // An empty or inverted rectangle has no area to compare, so its top left corner decides.
  if (rect->right <= rect->left || rect->bottom <= rect->top) return MonitorFromPoint({rect->left, rect->top}, flags);
  const Monitor* best = nullptr;
  long long best_area = 0;
  for (const auto& m : layer().monitor_order) {
    const long long area = overlap(*rect, m->desc.rect);
    // A window from x 1800 to 2200 over monitors that meet at 1920 has 120 columns on the left and
    // 280 on the right, so the right one wins. Equal areas go to the one listed first.
    if (area > best_area) best = m.get(), best_area = area;
  }
  return best ? best->handle : fallback(flags, *rect);
}

HMONITOR MonitorFromPoint(POINT point, DWORD flags) {
  for (const auto& m : layer().monitor_order)
    if (contains(m->desc.rect, point)) return m->handle;
  // The point becomes a rectangle of no size, so the nearest search can use the same distance
  // function.
  return fallback(flags, {point.x, point.y, point.x, point.y});
}

HMONITOR MonitorFromWindow(HWND hwnd, DWORD flags) {
  const Window* w = window_of(hwnd);
  if (!w) return HMONITOR();
  RECT r;
  GetWindowRect(hwnd, &r);
  return MonitorFromRect(&r, flags);
}

BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info) {
  const Monitor* m = layer().monitors.find(monitor);
  if (!m || !info) {
    SetLastError(m ? DWORD{ERROR_INVALID_PARAMETER} : DWORD{ERROR_INVALID_MONITOR_HANDLE});
    return FALSE;
  }
  info->rcMonitor = m->desc.rect;
  info->rcWork = m->desc.work;
  info->dwFlags = m == primary_monitor() ? DWORD{MONITORINFOF_PRIMARY} : 0u;
  // The caller's cbSize is the only sign that the larger structure is really there, so the cast
  // depends on it.
  if (info->cbSize == sizeof(MONITORINFOEXW)) {
    auto* ex = static_cast<MONITORINFOEXW*>(info);
    const std::string& name = m->desc.name;
    // A long name is cut to leave room for the terminating zero.
    const size_t n = std::min(name.size(), std::size(ex->szDevice) - 1);
    // Going through unsigned char keeps bytes above 127 from being sign-extended into the wide
    // character.
    for (size_t i = 0; i < n; ++i) ex->szDevice[i] = static_cast<unsigned char>(name[i]);
    ex->szDevice[n] = 0;
  }
  return TRUE;
}

HRESULT GetDpiForMonitor(HMONITOR monitor, MONITOR_DPI_TYPE type, UINT* dpi_x, UINT* dpi_y) {
  const Monitor* m = layer().monitors.find(monitor);
  if (!m || !dpi_x || !dpi_y || type < MDT_EFFECTIVE_DPI || type > MDT_RAW_DPI) return E_INVALIDARG;
  *dpi_x = *dpi_y = m->desc.dpi;
  return S_OK;
}

RECT primary_work_area() { return primary_monitor()->desc.work; }

UINT GetDpiForWindow(HWND hwnd) {
  const Window* w = window_of(hwnd);
  return w ? w->dpi : 0;
}

BOOL EnumDisplayMonitors(HDC dc, const RECT* clip, MONITORENUMPROC proc, LPARAM data) {
  if (!proc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The callback may run code that reloads the monitors, so the loop walks a copy of handles and
  // rectangles instead of the live list.
  std::vector<std::pair<HMONITOR, RECT>> listed;
  for (const auto& m : layer().monitor_order) listed.push_back({m->handle, m->desc.rect});
  for (auto& [handle, r] : listed) {
    if (clip) {
      r = {std::max(r.left, clip->left), std::max(r.top, clip->top), std::min(r.right, clip->right), std::min(r.bottom, clip->bottom)};
      if (r.right <= r.left || r.bottom <= r.top) continue;
    }
    if (!proc(handle, dc, &r, data)) break;
  }
  return TRUE;
}

}  // namespace kiv::win
