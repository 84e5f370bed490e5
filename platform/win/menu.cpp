// Menu handles and items, and the menu bar of a window: where it lies and how the default window procedure
// enters the menu loop from it.
#include "platform/win/menu.h"

#include <algorithm>
#include <set>

#include "platform/win/geometry.h"
#include "platform/win/input.h"
#include "platform/win/keys.h"
#include "platform/win/layer.h"
#include "platform/win/menu_record.h"
#include "platform/win/metrics.h"
#include "platform/win/mouse.h"
#include "platform/win/record.h"
#include "platform/win/windows.h"

namespace kiv::win {

namespace {

HandleTable<HMENU, Menu>& menus() {
  static HandleTable<HMENU, Menu> all{HandleKind::menu};
  return all;
}

HMENU new_menu(bool popup) {
  if (!on_gui_thread()) return HMENU();
  auto menu = std::make_shared<Menu>();
  menu->popup = popup;
  const HMENU h = menus().insert(std::move(menu));
  if (!h) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return h;
}

// The menu and index of an item found by position, or by command in the menu and then its submenus (a menu
// reached twice is searched once, so a submenu holding its own ancestor cannot loop).
struct ItemPlace {
  Menu* menu = nullptr;
  size_t index = 0;
};

bool find_command(Menu& menu, UINT id, std::set<Menu*>& seen, ItemPlace* out) {
  if (!seen.insert(&menu).second) return false;
  for (size_t i = 0; i < menu.items.size(); ++i) {
    const MenuItem& item = menu.items[i];
    if (!item.submenu && !item.separator() && item.id == id) {
      *out = {&menu, i};
      return true;
    }
    if (Menu* sub = menus().find(item.submenu); sub && find_command(*sub, id, seen, out)) return true;
  }
  return false;
}

ItemPlace find_item(Menu& menu, UINT item, BOOL by_position) {
  ItemPlace place;
  if (by_position) {
    if (item < menu.items.size()) place = {&menu, item};
  } else {
    std::set<Menu*> seen;
    find_command(menu, item, seen, &place);
  }
  if (!place.menu) SetLastError(ERROR_MENU_ITEM_NOT_FOUND);
  return place;
}

// Applies the fields the mask names; fails (changing nothing) for a submenu handle that names no menu.
bool apply_info(MenuItem& item, const MENUITEMINFOW& info) {
  const UINT mask = info.fMask;
  if ((mask & MIIM_SUBMENU) && info.hSubMenu && !menu_of(info.hSubMenu)) return false;
  MenuItem changed = item;
  if (mask & (MIIM_FTYPE | MIIM_TYPE)) changed.type = info.fType;
  if ((mask & MIIM_STRING) || ((mask & MIIM_TYPE) && !(info.fType & MFT_SEPARATOR)))
    changed.text = text_of(info.dwTypeData);
  if (mask & MIIM_STATE) changed.state = info.fState;
  if (mask & MIIM_ID) changed.id = info.wID;
  if (mask & MIIM_SUBMENU) changed.submenu = info.hSubMenu;
  if (mask & MIIM_DATA) changed.data = info.dwItemData;
  item = std::move(changed);
  return true;
}

// MIIM_STRING's copy: the length alone without room, else as much as fits with its terminating zero.
void copy_text_out(const std::u16string& text, MENUITEMINFOW* info) {
  if (!info->dwTypeData || info->cch == 0) {
    info->cch = static_cast<UINT>(text.size());
    return;
  }
  const size_t n = std::min<size_t>(text.size(), info->cch - 1);
  std::copy_n(text.begin(), n, info->dwTypeData);
  info->dwTypeData[n] = 0;
  info->cch = static_cast<UINT>(n);
}

void destroy_tree(HMENU h, std::set<uint32_t>& seen) {
  if (!seen.insert(h.value).second) return;
  auto menu = menus().share(h);
  if (!menu) return;
  menus().erase(h);
  for (const MenuItem& item : menu->items)
    if (item.submenu) destroy_tree(item.submenu, seen);
}

Window* bar_window(HWND hwnd) {
  Window* w = window_of(hwnd);
  if (!w || !w->is_top_level() || w->is_child() || w->id == 0) return nullptr;
  return w;
}

HWND root_of(HWND hwnd) {
  const HWND root = GetAncestor(hwnd, GA_ROOT);
  return root ? root : hwnd;
}

// The bar item under a screen point, or -1.
int bar_item_at(HWND hwnd, POINT screen) {
  const Window* w = bar_window(hwnd);
  const Menu* menu = w ? menus().find(HMENU(static_cast<uint32_t>(w->id))) : nullptr;
  if (!menu) return -1;
  const POINT p{screen.x - w->window_rect.left, screen.y - w->window_rect.top};
  const auto rects = layout_bar(*menu, menu_bar_rect(hwnd), w->dpi);
  for (size_t i = 0; i < rects.size(); ++i)
    if (p.x >= rects[i].left && p.x < rects[i].right && p.y >= rects[i].top && p.y < rects[i].bottom)
      return static_cast<int>(i);
  return -1;
}

int bar_item_by_mnemonic(HWND hwnd, char16_t key) {
  const Window* w = bar_window(hwnd);
  const Menu* menu = w ? menus().find(HMENU(static_cast<uint32_t>(w->id))) : nullptr;
  if (!menu || key == 0) return -1;
  const char16_t wanted = (key >= u'a' && key <= u'z') ? static_cast<char16_t>(key - 32) : key;
  for (size_t i = 0; i < menu->items.size(); ++i)
    if (!menu->items[i].separator() && mnemonic_of(menu->items[i].text) == wanted) return static_cast<int>(i);
  return -1;
}

// WM_SYSCOMMAND's menu commands: SC_MOUSEMENU with the pressed point, SC_KEYMENU with a mnemonic or 0.
void menu_command(HWND hwnd, WPARAM command, LPARAM lparam) {
  if (!bar_window(hwnd)) return;
  if ((command & 0xFFF0) == SC_MOUSEMENU) {
    const POINT p{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
    const int item = bar_item_at(hwnd, p);
    if (item >= 0) track_bar(hwnd, BarEntry::mouse, item, p);
    return;
  }
  if (lparam == 0) {
    track_bar(hwnd, BarEntry::keyboard, 0, {});
    return;
  }
  const int item = bar_item_by_mnemonic(hwnd, static_cast<char16_t>(lparam));
  if (item >= 0) track_bar(hwnd, BarEntry::mnemonic, item, {});
}

}  // namespace

Menu* menu_of(HMENU menu) {
  Menu* m = on_gui_thread() ? menus().find(menu) : nullptr;
  if (!m) SetLastError(ERROR_INVALID_MENU_HANDLE);
  return m;
}

char16_t mnemonic_of(const std::u16string& text) {
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != u'&') continue;
    if (text[i + 1] == u'&') {
      ++i;  // "&&" shows one '&' and marks nothing
      continue;
    }
    const char16_t c = text[i + 1];
    return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
  }
  return 0;
}

HMENU CreateMenu() { return new_menu(false); }
HMENU CreatePopupMenu() { return new_menu(true); }

BOOL DestroyMenu(HMENU menu) {
  if (!menu_of(menu)) return FALSE;
  std::set<uint32_t> seen;
  destroy_tree(menu, seen);
  return TRUE;
}

BOOL IsMenu(HMENU menu) { return on_gui_thread() && menus().find(menu) != nullptr; }

size_t live_menu_count() { return menus().live(); }

int GetMenuItemCount(HMENU menu) {
  const Menu* m = menu_of(menu);
  return m ? static_cast<int>(m->items.size()) : -1;
}

BOOL InsertMenuItemW(HMENU menu, UINT item, BOOL by_position, const MENUITEMINFOW* info) {
  Menu* m = menu_of(menu);
  if (!m) return FALSE;
  if (!info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  MenuItem fresh;
  if (!apply_info(fresh, *info)) return FALSE;
  // By position, a position past the end appends; by command, the new item goes before the one found.
  Menu* target = m;
  size_t index = m->items.size();
  if (by_position) {
    index = std::min<size_t>(item, m->items.size());
  } else {
    const ItemPlace place = find_item(*m, item, FALSE);
    if (!place.menu) return FALSE;
    target = place.menu;
    index = place.index;
  }
  target->items.insert(target->items.begin() + static_cast<std::ptrdiff_t>(index), std::move(fresh));
  return TRUE;
}

BOOL GetMenuItemInfoW(HMENU menu, UINT item, BOOL by_position, MENUITEMINFOW* info) {
  Menu* m = menu_of(menu);
  if (!m) return FALSE;
  if (!info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const ItemPlace place = find_item(*m, item, by_position);
  if (!place.menu) return FALSE;
  const MenuItem& it = place.menu->items[place.index];
  const UINT mask = info->fMask;
  if (mask & (MIIM_FTYPE | MIIM_TYPE)) info->fType = it.type;
  if (mask & MIIM_STATE) info->fState = it.state;
  if (mask & MIIM_ID) info->wID = it.id;
  if (mask & MIIM_SUBMENU) info->hSubMenu = it.submenu;
  if (mask & MIIM_DATA) info->dwItemData = it.data;
  if ((mask & MIIM_STRING) || ((mask & MIIM_TYPE) && !it.separator())) copy_text_out(it.text, info);
  return TRUE;
}

BOOL SetMenuItemInfoW(HMENU menu, UINT item, BOOL by_position, const MENUITEMINFOW* info) {
  Menu* m = menu_of(menu);
  if (!m) return FALSE;
  if (!info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const ItemPlace place = find_item(*m, item, by_position);
  return place.menu && apply_info(place.menu->items[place.index], *info);
}

BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR id_or_submenu, LPCWSTR text) {
  MENUITEMINFOW info;
  info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID | MIIM_STRING;
  info.fType = (flags & MF_SEPARATOR) ? UINT{MFT_SEPARATOR} : UINT{MFT_STRING};
  info.fState = flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED);
  info.dwTypeData = const_cast<LPWSTR>(text);
  if (flags & MF_POPUP) {
    info.fMask |= MIIM_SUBMENU;
    info.hSubMenu = HMENU(static_cast<uint32_t>(id_or_submenu));
  } else {
    info.wID = static_cast<UINT>(id_or_submenu);
  }
  return InsertMenuItemW(menu, static_cast<UINT>(-1), TRUE, &info);
}

BOOL RemoveMenu(HMENU menu, UINT item, UINT flags) {
  Menu* m = menu_of(menu);
  if (!m) return FALSE;
  const ItemPlace place = find_item(*m, item, (flags & MF_BYPOSITION) != 0);
  if (!place.menu) return FALSE;
  place.menu->items.erase(place.menu->items.begin() + static_cast<std::ptrdiff_t>(place.index));
  return TRUE;
}

HMENU GetSubMenu(HMENU menu, int position) {
  const Menu* m = menu_of(menu);
  if (!m || position < 0 || static_cast<size_t>(position) >= m->items.size()) return HMENU();
  return m->items[static_cast<size_t>(position)].submenu;
}

BOOL SetMenu(HWND hwnd, HMENU menu) {
  Window* w = window_of(hwnd);
  if (!w) return FALSE;
  if (w->is_child() || !w->is_top_level()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (menu && !menu_of(menu)) return FALSE;
  w->id = menu.value;
  // The client area gains or loses the bar's row.
  SetWindowPos(hwnd, HWND(), 0, 0, 0, 0, SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  if (menu) DrawMenuBar(hwnd);
  return TRUE;
}

HMENU GetMenu(HWND hwnd) {
  const Window* w = window_of(hwnd);
  if (!w || w->is_child() || !w->is_top_level()) return HMENU();
  return HMENU(static_cast<uint32_t>(w->id));
}

BOOL DrawMenuBar(HWND hwnd) {
  const Window* w = window_of(hwnd);
  if (!w) return FALSE;
  const RECT bar = menu_bar_rect(hwnd);
  if (bar.bottom <= bar.top || !(w->style & WS_VISIBLE)) return TRUE;
  const HDC dc = GetWindowDC(hwnd);
  if (!dc) return FALSE;
  draw_menu_bar(dc, hwnd, bar);
  ReleaseDC(hwnd, dc);
  return TRUE;
}

RECT menu_bar_rect(HWND hwnd) {
  const Window* w = bar_window(hwnd);
  if (!w || (w->style & WS_MINIMIZE)) return {};
  // The frame draws the bar under the caption, inside the outer border and outside any client edge.
  LONG border = 0;
  if (w->style & WS_THICKFRAME) border = GetSystemMetricsForDpi(SM_CXFRAME, w->dpi);
  else if (w->style & (WS_BORDER | WS_DLGFRAME)) border = GetSystemMetricsForDpi(SM_CXBORDER, w->dpi);
  const LONG caption = (w->style & WS_CAPTION) == WS_CAPTION ? GetSystemMetricsForDpi(SM_CYCAPTION, w->dpi) : 0;
  const LONG width = w->window_rect.right - w->window_rect.left;
  const LONG top = border + caption;
  return {border, top, width - border, top + GetSystemMetricsForDpi(SM_CYMENU, w->dpi)};
}

bool default_menu_message(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam, LRESULT* answer) {
  switch (msg) {
    case WM_NCDESTROY:
      // A window's bar goes with it, submenus included; the default processing still runs.
      if (const Window* w = bar_window(hwnd); w && menus().find(HMENU(static_cast<uint32_t>(w->id))))
        DestroyMenu(HMENU(static_cast<uint32_t>(w->id)));
      return false;
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONDBLCLK:  // a quick second click on the bar opens it again
      if (wparam != HTMENU) return false;
      SendMessageW(hwnd, WM_SYSCOMMAND, SC_MOUSEMENU + static_cast<WPARAM>(HTMENU), lparam);
      *answer = 0;
      return true;
    case WM_SYSKEYUP:
      // The router makes an Alt release a system key only when Alt was pressed alone.
      if (wparam != VK_MENU && wparam != VK_F10) return false;
      SendMessageW(root_of(hwnd), WM_SYSCOMMAND, SC_KEYMENU, 0);
      *answer = 0;
      return true;
    case WM_SYSCHAR:
      if (wparam == u' ' || wparam < 0x20) return false;
      SendMessageW(root_of(hwnd), WM_SYSCOMMAND, SC_KEYMENU, static_cast<LPARAM>(wparam));
      *answer = 0;
      return true;
    case WM_SYSCOMMAND:
      if ((wparam & 0xFFF0) != SC_KEYMENU && (wparam & 0xFFF0) != SC_MOUSEMENU) return false;
      menu_command(hwnd, wparam, lparam);
      *answer = 0;
      return true;
    default: return false;
  }
}

}  // namespace kiv::win
