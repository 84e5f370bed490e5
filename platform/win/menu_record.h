#pragma once
// The records behind menu handles, shared by the files of the menu module (menu*.cpp) and nothing else.

#include <memory>
#include <string>
#include <vector>

#include "platform/win/menu.h"

namespace kiv::win {

struct MenuItem {
  UINT type = MFT_STRING;
  UINT state = 0;
  UINT id = 0;
  ULONG_PTR data = 0;
  HMENU submenu;
  std::u16string text;

  bool separator() const { return (type & MFT_SEPARATOR) != 0; }
  bool disabled() const { return (state & MFS_DISABLED) != 0; }
};

struct Menu {
  bool popup = false;
  std::vector<MenuItem> items;
};

// The menu of a handle, or null after setting ERROR_INVALID_MENU_HANDLE.
Menu* menu_of(HMENU menu);

// Layout at a DPI: popups in their window's client coordinates, bars in window coordinates.
struct PopupLayout {
  SIZE size;                // the popup window, border included
  std::vector<RECT> items;  // one per item
};
PopupLayout layout_popup(const Menu& menu, UINT dpi);
std::vector<RECT> layout_bar(const Menu& menu, const RECT& bar, UINT dpi);

// Drawing: the popup's items into its client DC, `hot` highlighted (-1 none).
void paint_popup(HDC dc, const Menu& menu, int hot, bool dark, UINT dpi);
// The bar's item highlighted while the menu loop runs on that window (-1 none); set by the loop.
void set_bar_hot(HWND hwnd, int hot);

// A popup's window (class "#32768") keeps its menu and highlighted item in its window memory.
inline constexpr int popup_slot_menu = 0, popup_slot_hot = 4, popup_window_bytes = 8;
LRESULT popup_window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

// The mnemonic of an item's text: the upper-cased letter after a single '&', or 0.
char16_t mnemonic_of(const std::u16string& text);

// The menu loop (menu_track.cpp). `start` is the item of the bar to open or highlight first.
enum class BarEntry { mouse, keyboard, mnemonic };
void track_bar(HWND owner, BarEntry how, int start, POINT press);

}  // namespace kiv::win
