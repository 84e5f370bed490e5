// The menu loop: popups opened as "#32768" windows, the highlight moved by the mouse and the keyboard, and a
// choice handed back once the loop has closed every popup and released the capture.
#include <algorithm>
#include <functional>

#include "platform/win/classes.h"
#include "platform/win/focus.h"
#include "platform/win/geometry.h"
#include "platform/win/input.h"
#include "platform/win/keys.h"
#include "platform/win/layer.h"
#include "platform/win/menu_record.h"
#include "platform/win/monitors.h"
#include "platform/win/mouse.h"
#include "platform/win/paint.h"
#include "platform/win/record.h"
#include "platform/win/windows.h"

namespace kiv::win {

namespace {

constexpr UINT_PTR hover_timer = 0x4D4E;
constexpr UINT hover_ms = 400;
constexpr const char16_t* popup_class = u"#32768";
enum : DWORD { ERROR_POPUP_ALREADY_ACTIVE = 1446 };

// One open menu: the bar, or a popup and its window. Rectangles are on the screen.
struct Level {
  HMENU menu;
  HWND window;  // null for the bar
  std::vector<RECT> items;
  RECT area;
  int hot = -1;
};

struct Tracker {
  HWND owner;
  UINT flags = 0;
  bool from_bar = false;
  std::vector<Level> levels;
  bool ended = false;
  bool chose = false;
  UINT choice = 0;
  bool quit = false;
  int quit_code = 0;
  int hover_level = -1;
  bool bar_open = false;  // the keyboard opened a popup of the bar: moving along the bar opens the next one
};

// The loop running now: menus do not nest.
Tracker* running = nullptr;

bool inside(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }
RECT moved(RECT r, LONG dx, LONG dy) { return {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy}; }

void notify(const Tracker& t, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (!(t.flags & TPM_NONOTIFY)) SendMessageW(t.owner, msg, wparam, lparam);
}

// The item at a position as it is now (a handler may have changed the menu), or null.
const MenuItem* item_at(const Level& l, int index) {
  const Menu* menu = menu_of(l.menu);
  if (!menu || index < 0 || static_cast<size_t>(index) >= menu->items.size()) return nullptr;
  return &menu->items[static_cast<size_t>(index)];
}

bool holds_popup(const MenuItem& item) { return item.submenu && menu_of(item.submenu); }

void show_hot(const Tracker& t, const Level& l) {
  if (!l.window) {
    set_bar_hot(t.owner, l.hot);
    return;
  }
  SetWindowLongPtrW(l.window, popup_slot_hot, l.hot);
  InvalidateRect(l.window, nullptr, FALSE);
}

void close_below(Tracker& t, size_t level) {
  while (t.levels.size() > level + 1) {
    const HWND window = t.levels.back().window;
    t.levels.pop_back();
    if (window) DestroyWindow(window);
  }
  if (t.hover_level > static_cast<int>(level)) t.hover_level = -1;
}

void register_popup_class() {
  if (find_class(HINSTANCE(), popup_class)) return;
  WNDCLASSEXW wc;
  wc.lpfnWndProc = popup_window_proc;
  wc.cbWndExtra = popup_window_bytes;
  wc.hbrBackground = HBRUSH(COLOR_MENU + 1);
  wc.lpszClassName = popup_class;
  register_system_class(wc);
}

RECT work_area_at(POINT p) {
  MONITORINFO info;
  GetMonitorInfoW(MonitorFromPoint(p, MONITOR_DEFAULTTONEAREST), &info);
  return info.rcWork;
}

// Keeps a span inside [low, high): flipped to `flipped` when it runs past the end, then pushed inside.
LONG fit(LONG start, LONG length, LONG flipped, LONG low, LONG high) {
  if (start + length > high) start = flipped;
  return std::max(low, std::min(start, high - length));
}

// Where a popup of `size` goes: at the point for the first popup (flipped to the other side of the point when it
// would leave the monitor), under a bar item, or beside a popup item.
POINT place(const Tracker& t, size_t parent, int item, SIZE size, POINT at) {
  if (t.levels.empty()) {
    LONG x = at.x, y = at.y;
    if (t.flags & TPM_CENTERALIGN) x -= size.cx / 2;
    else if (t.flags & TPM_RIGHTALIGN) x -= size.cx;
    if (t.flags & TPM_VCENTERALIGN) y -= size.cy / 2;
    else if (t.flags & TPM_BOTTOMALIGN) y -= size.cy;
    const RECT work = work_area_at(at);
    return {fit(x, size.cx, at.x - size.cx, work.left, work.right), fit(y, size.cy, at.y - size.cy, work.top, work.bottom)};
  }
  const Level& l = t.levels[parent];
  const RECT r = l.items[static_cast<size_t>(item)];
  const RECT work = work_area_at({r.left, r.top});
  if (!l.window)
    return {fit(r.left, size.cx, r.left, work.left, work.right), fit(r.bottom, size.cy, r.top - size.cy, work.top, work.bottom)};
  const LONG overlap = 3;
  return {fit(l.area.right - overlap, size.cx, l.area.left - size.cx + overlap, work.left, work.right),
          fit(r.top - overlap, size.cy, r.top - overlap, work.top, work.bottom)};
}

// Opens a popup of `menu` (WM_INITMENUPOPUP first, so its handler may fill it); an empty menu opens nothing.
bool open_popup(Tracker& t, HMENU menu, size_t parent, int item, POINT at) {
  notify(t, WM_INITMENUPOPUP, menu.value, MAKELPARAM(static_cast<WORD>(std::max(item, 0)), FALSE));
  const Menu* m = menu_of(menu);
  if (!m || m->items.empty() || t.ended || !IsWindow(t.owner)) return false;
  const UINT dpi = GetDpiForWindow(t.owner);
  const PopupLayout layout = layout_popup(*m, dpi);
  const POINT p = place(t, parent, item, layout.size, at);
  register_popup_class();
  const HWND window = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, popup_class, u"", WS_POPUP, p.x, p.y,
                                      layout.size.cx, layout.size.cy, t.owner, HMENU(), HINSTANCE(), nullptr);
  if (!window) return false;
  SetWindowLongPtrW(window, popup_slot_menu, menu.value);
  SetWindowLongPtrW(window, popup_slot_hot, -1);
  Level level{menu, window, {}, {p.x, p.y, p.x + layout.size.cx, p.y + layout.size.cy}};
  for (const RECT& r : layout.items) level.items.push_back(moved(r, p.x, p.y));
  t.levels.push_back(std::move(level));
  ShowWindow(window, SW_SHOWNOACTIVATE);
  return true;
}

bool open_submenu(Tracker& t, size_t level, int item) {
  close_below(t, level);
  const MenuItem* it = item_at(t.levels[level], item);
  if (!it || !holds_popup(*it)) return false;
  if (level == 0 && t.from_bar) t.bar_open = true;
  return open_popup(t, it->submenu, level, item, {});
}

bool submenu_open(const Tracker& t, size_t level) { return t.levels.size() > level + 1; }

// Highlights an item (-1: none) and tells the owner; `open_now` opens a submenu it holds before telling.
void select(Tracker& t, size_t level, int item, bool by_mouse, bool open_now) {
  if (t.levels[level].hot == item) {
    if (open_now && !submenu_open(t, level)) open_submenu(t, level, item);
    return;
  }
  close_below(t, level);
  t.levels[level].hot = item;
  show_hot(t, t.levels[level]);
  const MenuItem* it = item_at(t.levels[level], item);
  if (!it) return;
  const MenuItem chosen = *it;
  const bool holder = holds_popup(chosen);
  if (open_now && holder) open_submenu(t, level, item);
  if (t.ended || level >= t.levels.size()) return;
  const WORD flags = static_cast<WORD>(UINT{MF_HILITE} | (holder ? UINT{MF_POPUP} : 0u) | (by_mouse ? UINT{MF_MOUSESELECT} : 0u) |
                                       (chosen.state & (MF_GRAYED | MF_DISABLED | MF_CHECKED)));
  notify(t, WM_MENUSELECT, MAKEWPARAM(static_cast<WORD>(holder ? static_cast<UINT>(item) : chosen.id), flags),
         to_lparam(t.levels[level].menu));
  if (by_mouse && holder && !open_now && t.levels[level].window && level < t.levels.size()) {
    t.hover_level = static_cast<int>(level);
    SetTimer(t.levels[level].window, hover_timer, hover_ms, nullptr);
  }
}

// The next item that can take the highlight from `from`, a step at a time with wrapping; -1 when none can.
int next_item(const Level& l, int from, int step) {
  const Menu* menu = menu_of(l.menu);
  if (!menu || menu->items.empty()) return -1;
  const int n = static_cast<int>(menu->items.size());
  int i = from;
  for (int tries = 0; tries < n; ++tries) {
    i = (i < 0 && step < 0) ? n - 1 : (i + step + n) % n;
    if (!menu->items[static_cast<size_t>(i)].separator()) return i;
  }
  return -1;
}

void dismiss(Tracker& t) { t.ended = true; }

void choose(Tracker& t, const MenuItem& item) {
  if (item.disabled() || item.separator()) return;
  t.chose = true;
  t.choice = item.id;
  t.ended = true;
}

// Enter, a mnemonic or a click on an item: a submenu opens with its first item highlighted, a command is chosen.
void activate_item(Tracker& t, size_t level, int item, bool highlight_first) {
  const MenuItem* it = item_at(t.levels[level], item);
  if (!it) return;
  if (!holds_popup(*it)) {
    const MenuItem chosen = *it;
    select(t, level, item, false, false);
    if (!t.ended) choose(t, chosen);
    return;
  }
  select(t, level, item, false, true);
  if (highlight_first && submenu_open(t, level) && !t.ended)
    select(t, level + 1, next_item(t.levels[level + 1], -1, 1), false, false);
}

// Moves along the bar to the next item, keeping a popup open when one was.
void step_bar(Tracker& t, int step) {
  const int next = next_item(t.levels[0], t.levels[0].hot, step);
  if (next < 0) return;
  close_below(t, 0);
  const MenuItem* it = item_at(t.levels[0], next);
  if (t.bar_open && it && holds_popup(*it)) activate_item(t, 0, next, true);
  else select(t, 0, next, false, false);
}

void on_key(Tracker& t, WPARAM vk) {
  const size_t top = t.levels.size() - 1;
  const Level& l = t.levels[top];
  const bool at_bar = !l.window;
  const MenuItem* hot = item_at(l, l.hot);
  switch (vk) {
    case VK_ESCAPE:
      if (top == 0) dismiss(t);
      else close_below(t, top - 1);  // back to the level above, the bar keeping its highlight
      if (top == 1 && t.from_bar) t.bar_open = false;
      return;
    case VK_UP:
    case VK_DOWN:
      if (at_bar) {
        if (hot && holds_popup(*hot)) activate_item(t, 0, l.hot, true);
      } else {
        select(t, top, next_item(l, l.hot, vk == VK_DOWN ? 1 : -1), false, false);
      }
      return;
    case VK_RIGHT:
      if (!at_bar && hot && holds_popup(*hot)) activate_item(t, top, l.hot, true);
      else if (t.from_bar) step_bar(t, 1);
      return;
    case VK_LEFT:
      if (top >= 1 && t.levels[top - 1].window) close_below(t, top - 1);
      else if (t.from_bar) step_bar(t, -1);
      return;
    case VK_RETURN:
      if (l.hot >= 0) activate_item(t, top, l.hot, true);
      return;
    default: break;
  }
  const bool letter = (vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9');
  const Menu* menu = menu_of(l.menu);
  if (!letter || !menu) return;
  const int n = static_cast<int>(menu->items.size());
  for (int k = 1; k <= n; ++k) {
    const int i = (std::max(l.hot, -1) + k + n) % n;
    const MenuItem& item = menu->items[static_cast<size_t>(i)];
    if (!item.separator() && mnemonic_of(item.text) == static_cast<char16_t>(vk)) {
      activate_item(t, top, i, true);
      return;
    }
  }
}

// The deepest open menu under a screen point and the item there (-1 for none).
bool hit(const Tracker& t, POINT p, size_t* level, int* item) {
  for (size_t k = t.levels.size(); k-- > 0;) {
    const Level& l = t.levels[k];
    if (!inside(l.area, p)) continue;
    *level = k;
    *item = -1;
    for (size_t i = 0; i < l.items.size(); ++i)
      if (inside(l.items[i], p)) *item = static_cast<int>(i);
    return true;
  }
  return false;
}

bool takes_highlight(const Level& l, int item) {
  const MenuItem* it = item_at(l, item);
  return it && !it->separator();
}

void on_hover(Tracker& t, size_t level, int item) {
  if (!takes_highlight(t.levels[level], item)) return;
  const bool bar = !t.levels[level].window;
  // Across the bar an open popup follows the pointer; over a popup a submenu waits for the hover time.
  select(t, level, item, true, bar && submenu_open(t, 0));
}

void on_press(Tracker& t, size_t level, int item) {
  if (!takes_highlight(t.levels[level], item)) return;
  if (!t.levels[level].window) {
    if (t.levels[0].hot == item && submenu_open(t, 0)) dismiss(t);  // a second click closes the open popup
    else select(t, 0, item, true, true);
    return;
  }
  select(t, level, item, true, false);
  if (!t.ended && !submenu_open(t, level)) open_submenu(t, level, item);
}

void on_release(Tracker& t, size_t level, int item) {
  const MenuItem* it = item_at(t.levels[level], item);
  if (!it || it->separator() || holds_popup(*it)) return;
  const MenuItem chosen = *it;
  if (t.levels[level].hot != item) select(t, level, item, true, false);
  if (!t.ended) choose(t, chosen);
}

bool is_mouse_message(UINT m) {
  return (m >= WM_MOUSEMOVE && m <= WM_XBUTTONDBLCLK) || m == WM_NCMOUSEMOVE || (m >= WM_NCLBUTTONDOWN && m <= WM_NCXBUTTONDBLCLK);
}
bool is_press(UINT m) {
  switch (m) {
    case WM_LBUTTONDOWN: case WM_LBUTTONDBLCLK: case WM_RBUTTONDOWN: case WM_RBUTTONDBLCLK: case WM_MBUTTONDOWN:
    case WM_MBUTTONDBLCLK: case WM_XBUTTONDOWN: case WM_XBUTTONDBLCLK: case WM_NCLBUTTONDOWN: case WM_NCLBUTTONDBLCLK:
    case WM_NCRBUTTONDOWN: case WM_NCRBUTTONDBLCLK: case WM_NCMBUTTONDOWN: case WM_NCMBUTTONDBLCLK:
    case WM_NCXBUTTONDOWN: case WM_NCXBUTTONDBLCLK: return true;
    default: return false;
  }
}

void on_mouse(Tracker& t, const MSG& m) {
  size_t level = 0;
  int item = -1;
  const bool over = hit(t, m.pt, &level, &item);
  if (m.message == WM_MOUSEMOVE || m.message == WM_NCMOUSEMOVE) {
    if (over) on_hover(t, level, item);
  } else if (is_press(m.message)) {
    if (over) on_press(t, level, item);
    else dismiss(t);  // a press outside every menu closes it and goes no further
  } else if (m.message == WM_LBUTTONUP || m.message == WM_NCLBUTTONUP ||
             ((m.message == WM_RBUTTONUP || m.message == WM_NCRBUTTONUP) && (t.flags & TPM_RIGHTBUTTON))) {
    if (over) on_release(t, level, item);
  }
}

void on_hover_timer(Tracker& t, HWND window) {
  KillTimer(window, hover_timer);
  if (t.hover_level < 0 || static_cast<size_t>(t.hover_level) >= t.levels.size()) return;
  const size_t level = static_cast<size_t>(t.hover_level);
  if (t.levels[level].window != window) return;
  t.hover_level = -1;
  if (!submenu_open(t, level)) open_submenu(t, level, t.levels[level].hot);
}

void run(Tracker& t) {
  MSG m;
  while (!t.ended && IsWindow(t.owner)) {
    if (!PeekMessageW(&m, HWND(), 0, 0, PM_NOREMOVE)) {
      SendMessageW(t.owner, WM_ENTERIDLE, MSGF_MENU, to_lparam(t.levels.back().window));
      if (t.ended) break;
    }
    const BOOL got = GetMessageW(&m, HWND(), 0, 0);
    if (got == -1) break;
    if (got == 0) {
      t.quit = true;
      t.quit_code = static_cast<int>(static_cast<intptr_t>(m.wParam));
      break;
    }
    if (is_mouse_message(m.message)) {
      on_mouse(t, m);
    } else if (m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN) {
      on_key(t, m.wParam);
    } else if (m.message == WM_SYSKEYUP && (m.wParam == VK_MENU || m.wParam == VK_F10)) {
      dismiss(t);  // Alt or F10 alone leaves the menu
    } else if (m.message >= WM_KEYDOWN && m.message <= WM_SYSCHAR) {
      // Other key messages belong to the menu and go no further.
    } else if (m.message == WM_TIMER && m.wParam == hover_timer && m.hwnd && GetWindow(m.hwnd, GW_OWNER) == t.owner) {
      on_hover_timer(t, m.hwnd);
    } else {
      DispatchMessageW(&m);
    }
  }
}

// Closes every popup and the bar's highlight; on the way out of a throw nothing may throw again.
void close_all(Tracker& t) {
  close_below(t, 0);
  if (t.levels.empty()) return;
  if (t.levels[0].window) DestroyWindow(t.levels[0].window);
  else set_bar_hot(t.owner, -1);
  t.levels.clear();
}

void close_quietly(Tracker& t) {
  for (auto it = t.levels.rbegin(); it != t.levels.rend(); ++it) {
    try {
      if (it->window) DestroyWindow(it->window);
      else set_bar_hot(t.owner, -1);
    } catch (...) {
    }
  }
  t.levels.clear();
  try {
    if (GetCapture() == t.owner) ReleaseCapture();
  } catch (...) {
  }
}

// Runs the loop around `open` (which opens the first menu) and answers the id chosen, or 0.
UINT track(Tracker& t, HMENU root, const std::function<void()>& open) {
  if (running) {
    SetLastError(ERROR_POPUP_ALREADY_ACTIVE);
    return 0;
  }
  running = &t;
  struct Done {
    ~Done() { running = nullptr; }
  } done;
  const WPARAM popup = t.from_bar ? FALSE : TRUE;
  try {
    SetCapture(t.owner);
    SendMessageW(t.owner, WM_ENTERMENULOOP, popup, 0);
    notify(t, WM_INITMENU, root.value, 0);
    open();
    if (t.levels.empty()) t.ended = true;
    run(t);
    close_all(t);
    if (GetCapture() == t.owner) ReleaseCapture();
    notify(t, WM_MENUSELECT, MAKEWPARAM(0, 0xFFFF), 0);
    SendMessageW(t.owner, WM_EXITMENULOOP, popup, 0);
  } catch (...) {
    close_quietly(t);
    throw;
  }
  if (t.quit) PostQuitMessage(t.quit_code);
  return t.chose ? t.choice : 0;
}

Level bar_level(HWND owner, HMENU menu) {
  Level l{menu, HWND(), {}, {}};
  RECT window;
  GetWindowRect(owner, &window);
  l.area = moved(menu_bar_rect(owner), window.left, window.top);
  if (const Menu* m = menu_of(menu))
    for (const RECT& r : layout_bar(*m, menu_bar_rect(owner), GetDpiForWindow(owner))) l.items.push_back(moved(r, window.left, window.top));
  return l;
}

}  // namespace

void track_bar(HWND owner, BarEntry how, int start, POINT) {
  const HMENU menu = GetMenu(owner);
  if (!menu_of(menu)) return;
  Tracker t;
  t.owner = owner;
  t.from_bar = true;
  const UINT id = track(t, menu, [&] {
    t.levels.push_back(bar_level(owner, menu));
    switch (how) {
      case BarEntry::mouse: select(t, 0, start, true, true); break;
      case BarEntry::keyboard: select(t, 0, next_item(t.levels[0], -1, 1), false, false); break;
      case BarEntry::mnemonic: activate_item(t, 0, start, true); break;
    }
  });
  if (t.chose) PostMessageW(owner, WM_COMMAND, id, 0);
}

BOOL GetMenuItemRect(HWND hwnd, HMENU menu, UINT item, RECT* rect) {
  if (!menu_of(menu) || !rect) return FALSE;
  std::vector<RECT> items;
  if (running) {
    for (const Level& l : running->levels)
      if (l.menu == menu) items = l.items;
  }
  if (items.empty() && hwnd && GetMenu(hwnd) == menu) items = bar_level(hwnd, menu).items;
  if (item >= items.size()) return FALSE;
  *rect = items[item];
  return TRUE;
}

BOOL TrackPopupMenuEx(HMENU menu, UINT flags, int x, int y, HWND owner, const TPMPARAMS*) {
  if (!menu_of(menu) || !window_of(owner)) return FALSE;
  Tracker t;
  t.owner = owner;
  t.flags = flags;
  const UINT id = track(t, menu, [&] { open_popup(t, menu, 0, -1, {x, y}); });
  if (!t.chose) return FALSE;
  if (flags & TPM_RETURNCMD) return static_cast<BOOL>(id);
  PostMessageW(owner, WM_COMMAND, id, 0);
  return TRUE;
}

}  // namespace kiv::win
