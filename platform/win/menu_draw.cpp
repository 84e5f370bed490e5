// How menus look: the layout of a popup and of a bar at a DPI, and their drawing in the message font, light or
// dark, the highlighted item in COLOR_HIGHLIGHT.
#include <algorithm>
#include <map>

#include "platform/win/dwm.h"
#include "platform/win/fonts.h"
#include "platform/win/menu_record.h"
#include "platform/win/metrics.h"
#include "platform/win/monitors.h"
#include "platform/win/mouse.h"
#include "platform/win/paint.h"
#include "platform/win/windows.h"

namespace kiv::win {

namespace {

// Sizes at 96 DPI.
constexpr LONG popup_border = 1, popup_pad = 2, item_height = 22, separator_height = 9, check_column = 28,
               arrow_column = 24, text_gap = 24, bar_pad = 7, min_text_width = 60;

// Adding 48, half of 96, before dividing rounds a size to the nearest pixel instead of cutting it:
// 7 at 120 DPI is 840 + 48 = 888, and 888 / 96 gives 9. The product is taken in long long so that
// it can't overflow a 32-bit LONG.
LONG scaled(LONG v, UINT dpi) { return static_cast<LONG>((static_cast<long long>(v) * dpi + 48) / 96); }

struct Palette {
  COLORREF back, text, disabled, line, hot_back, hot_text;
};

// Only the light palette follows the system's menu colours; the dark one is fixed, with a darker
// back for the bar than for popups. The highlight pair comes from the system in both.
Palette palette(bool dark, bool bar) {
  const COLORREF hot = GetSysColor(COLOR_HIGHLIGHT), hot_text = GetSysColor(COLOR_HIGHLIGHTTEXT);
  if (dark) return {bar ? RGB(32, 32, 32) : RGB(43, 43, 43), RGB(255, 255, 255), RGB(109, 109, 109), RGB(80, 80, 80), hot, hot_text};
  return {GetSysColor(bar ? COLOR_MENUBAR : COLOR_MENU), GetSysColor(COLOR_MENUTEXT), GetSysColor(COLOR_GRAYTEXT),
          GetSysColor(COLOR_BTNSHADOW), hot, hot_text};
}

// Empty or inverted rectangles draw nothing, so callers may pass computed edges without checking
// them.
void fill(HDC dc, const RECT& r, COLORREF color) {
  if (r.right <= r.left || r.bottom <= r.top) return;
  const HBRUSH brush = CreateSolidBrush(color);
  FillRect(dc, &r, brush);
  DeleteObject(brush);
}

// The message font at a DPI, selected into a DC for as long as it lives.
class MenuFont {
 public:
  MenuFont(HDC dc, UINT dpi) : dc_(dc) {
    NONCLIENTMETRICSW metrics;
    // These metrics are already for `dpi`, so the font height must not go through scaled() as
    // well.
    SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi);
    font_ = CreateFontIndirectW(&metrics.lfMenuFont);
    old_ = SelectObject(dc, font_);
  }
  ~MenuFont() {
    // The old font goes back first, so that font_ is no longer selected when it is deleted.
    SelectObject(dc_, old_);
    DeleteObject(font_);
  }
  // A copy would restore the DC and delete the same font a second time.
  MenuFont(const MenuFont&) = delete;
  MenuFont& operator=(const MenuFont&) = delete;

 private:
  HDC dc_;
  HFONT font_;
  HGDIOBJ old_;
};

// An item's label and its accelerator text, which follows a tab.
std::u16string label_of(const std::u16string& text) { return text.substr(0, text.find(u'\t')); }
// Splits at the first tab: "Open\tCtrl+O" gives "Ctrl+O", and text without a tab gives an empty
// string.
std::u16string accelerator_of(const std::u16string& text) {
  const size_t tab = text.find(u'\t');
  return tab == std::u16string::npos ? std::u16string() : text.substr(tab + 1);
}

// Measures without drawing. `format` must agree with the later drawing call about DT_NOPREFIX, or
// a '&' would be counted in one and not in the other.
LONG text_width(HDC dc, const std::u16string& text, UINT format) {
  if (text.empty()) return 0;
  RECT r{0, 0, 0, 0};
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, format | DT_CALCRECT | DT_SINGLELINE);
  return r.right - r.left;
}

// Measuring needs a DC but no window: a memory DC of its own.
class MeasureDC {
 public:
  explicit MeasureDC(UINT dpi) : dc_(CreateCompatibleDC(HDC())), font_(dc_, dpi) {}
  ~MeasureDC() { DeleteDC(dc_); }
  HDC get() const { return dc_; }

 private:
  HDC dc_;
  MenuFont font_;
};

// Builds a right-pointing triangle from one-pixel columns, each two pixels shorter than the last:
// at 96 DPI `half` is 4 and the heights are 7, 5, 3 and 1.
void draw_arrow(HDC dc, const RECT& r, COLORREF color, UINT dpi) {
  const LONG half = std::max<LONG>(2, scaled(4, dpi));
  const LONG x = r.right - scaled(arrow_column, dpi) / 2 - half / 2, cy = (r.top + r.bottom) / 2;
  for (LONG i = 0; i < half; ++i) fill(dc, {x + i, cy - half + 1 + i, x + i + 1, cy + half - i}, color);
}

// Two strokes, each column two pixels tall: the first third of the width goes down, the rest goes
// up. At 96 DPI that is 2 columns down, then 6 up.
void draw_check(HDC dc, const RECT& r, COLORREF color, UINT dpi) {
  const LONG size = scaled(8, dpi);
  const LONG x = r.left + (scaled(check_column, dpi) - size) / 2, y = (r.top + r.bottom) / 2 - size / 4;
  for (LONG i = 0; i < size / 3; ++i) fill(dc, {x + i, y + i, x + i + 1, y + i + 2}, color);
  for (LONG i = 0; i < size - size / 3; ++i)
    fill(dc, {x + size / 3 + i, y + size / 3 - i, x + size / 3 + i + 1, y + size / 3 - i + 2}, color);
}

void draw_popup_item(HDC dc, const MenuItem& item, const RECT& r, bool hot, const Palette& p, UINT dpi) {
  if (item.separator()) {
    const LONG y = (r.top + r.bottom) / 2;
    fill(dc, {r.left + scaled(check_column, dpi), y, r.right - scaled(popup_pad, dpi), y + 1}, p.line);
    return;
  }
  if (hot) fill(dc, r, p.hot_back);
  // Disabled wins over highlighted: such an item gets the highlight's back but keeps its grey
  // text.
  const COLORREF color = item.disabled() ? p.disabled : hot ? p.hot_text : p.text;
  SetTextColor(dc, color);
  // Label and accelerator share this rectangle, one aligned left and the other right; the text_gap
  // that layout_popup adds to the width keeps them apart.
  RECT text{r.left + scaled(check_column, dpi), r.top, r.right - scaled(arrow_column, dpi), r.bottom};
  const std::u16string label = label_of(item.text), keys = accelerator_of(item.text);
  DrawTextW(dc, label.c_str(), static_cast<int>(label.size()), &text, DT_SINGLELINE | DT_VCENTER | DT_LEFT);
  if (!keys.empty())
    DrawTextW(dc, keys.c_str(), static_cast<int>(keys.size()), &text, DT_SINGLELINE | DT_VCENTER | DT_RIGHT | DT_NOPREFIX);
  if (item.state & MFS_CHECKED) draw_check(dc, r, color, dpi);
  if (item.submenu) draw_arrow(dc, r, color, dpi);
}

std::map<uint32_t, int>& bar_hots() {
  static std::map<uint32_t, int> hots;
  return hots;
}

}  // namespace

// Measures all items before placing any, since every row takes the width of the widest label plus
// the widest accelerator. At 96 DPI a string, a separator and a string lie at y 3 to 25, 25 to 34
// and 34 to 56, and the window is 59 high.
PopupLayout layout_popup(const Menu& menu, UINT dpi) {
  const MeasureDC measure(dpi);
  LONG labels = scaled(min_text_width, dpi), keys = 0;
  for (const MenuItem& item : menu.items) {
    if (item.separator()) continue;
    labels = std::max(labels, text_width(measure.get(), label_of(item.text), 0));
    keys = std::max(keys, text_width(measure.get(), accelerator_of(item.text), DT_NOPREFIX));
  }
  const LONG inset = scaled(popup_border, dpi) + scaled(popup_pad, dpi);
  const LONG width = scaled(check_column, dpi) + labels + (keys ? scaled(text_gap, dpi) + keys : 0) + scaled(arrow_column, dpi);
  PopupLayout out;
  LONG y = inset;
  for (const MenuItem& item : menu.items) {
    const LONG h = scaled(item.separator() ? separator_height : item_height, dpi);
    // Separators get a rectangle too, so that an index here is also the item's position in the
    // menu.
    out.items.push_back({inset, y, inset + width, y + h});
    y += h;
  }
  out.size = {width + 2 * inset, y + inset};
  return out;
}

// Places items from left to right without stopping at bar.right; draw_menu_bar cuts off what runs
// past it. A label 30 pixels wide takes 44 at 96 DPI, with 7 of padding on each side.
std::vector<RECT> layout_bar(const Menu& menu, const RECT& bar, UINT dpi) {
  const MeasureDC measure(dpi);
  std::vector<RECT> out;
  LONG x = bar.left;
  for (const MenuItem& item : menu.items) {
    const LONG w = item.separator() ? scaled(bar_pad, dpi) : text_width(measure.get(), label_of(item.text), 0) + 2 * scaled(bar_pad, dpi);
    out.push_back({x, bar.top, x + w, bar.bottom});
    x += w;
  }
  return out;
}

void paint_popup(HDC dc, const Menu& menu, int hot, bool dark, UINT dpi) {
  const Palette p = palette(dark, false);
  // Computed from the menu as it is now, so `layout.items` has an entry for each index of the
  // drawing loop below.
  const PopupLayout layout = layout_popup(menu, dpi);
  const RECT all{0, 0, layout.size.cx, layout.size.cy};
  fill(dc, all, p.back);
  const LONG b = scaled(popup_border, dpi);
  fill(dc, {0, 0, all.right, b}, p.line);
  fill(dc, {0, all.bottom - b, all.right, all.bottom}, p.line);
  fill(dc, {0, 0, b, all.bottom}, p.line);
  fill(dc, {all.right - b, 0, all.right, all.bottom}, p.line);
  const MenuFont font(dc, dpi);
  SetBkMode(dc, TRANSPARENT);
  for (size_t i = 0; i < menu.items.size(); ++i)
    draw_popup_item(dc, menu.items[i], layout.items[i], static_cast<int>(i) == hot, p, dpi);
}

void draw_menu_bar(HDC dc, HWND hwnd, const RECT& bar) {
  const Palette p = palette(caption_dark(hwnd), true);
  // Filled before the menu is looked up, so the row gets its background even when there is nothing
  // to draw on it.
  fill(dc, bar, p.back);
  const HMENU handle = GetMenu(hwnd);
  // The null test keeps menu_of from setting an error for a window that has no menu.
  const Menu* menu = handle ? menu_of(handle) : nullptr;
  if (!menu) return;
  const UINT dpi = GetDpiForWindow(hwnd);
  const auto rects = layout_bar(*menu, bar, dpi);
  // Looked up with find, because operator[] would add an entry of 0 and so highlight the first
  // item.
  auto it = bar_hots().find(hwnd.value);
  const int hot = it == bar_hots().end() ? -1 : it->second;
  const MenuFont font(dc, dpi);
  SetBkMode(dc, TRANSPARENT);
  for (size_t i = 0; i < menu->items.size(); ++i) {
    const MenuItem& item = menu->items[i];
    if (item.separator()) continue;
    RECT r = rects[i];
    r.right = std::min(r.right, bar.right);
    // Items are laid out left to right, so once one has no visible width the later ones have none
    // either.
    if (r.right <= r.left) break;
    const bool is_hot = static_cast<int>(i) == hot;
    if (is_hot) fill(dc, r, p.hot_back);
    SetTextColor(dc, item.disabled() ? p.disabled : is_hot ? p.hot_text : p.text);
    const std::u16string label = label_of(item.text);
    DrawTextW(dc, label.c_str(), static_cast<int>(label.size()), &r, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
  }
}

// No entry means no highlight, so a negative `hot` erases it. The map must change before the
// redraw is requested, because draw_menu_bar reads it.
void set_bar_hot(HWND hwnd, int hot) {
  if (hot < 0) bar_hots().erase(hwnd.value);
  else bar_hots()[hwnd.value] = hot;
  DrawMenuBar(hwnd);
}

LRESULT popup_window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      const HDC dc = BeginPaint(hwnd, &ps);
      // The window keeps the handle, not a pointer, and resolves it at each paint, so a menu
      // destroyed while its popup is open yields null here.
      const Menu* menu = menu_of(HMENU(static_cast<uint32_t>(GetWindowLongPtrW(hwnd, popup_slot_menu))));
      if (dc && menu)
        paint_popup(dc, *menu, static_cast<int>(GetWindowLongPtrW(hwnd, popup_slot_hot)),
                    caption_dark(GetWindow(hwnd, GW_OWNER)), GetDpiForWindow(hwnd));
      // Reached even when nothing was painted: BeginPaint and EndPaint must pair up, and they
      // validate the window so that WM_PAINT doesn't keep coming.
      EndPaint(hwnd, &ps);
      return 0;
    }
    // Claims the erase as done, since paint_popup fills the whole window itself; erasing first
    // would only add flicker.
    case WM_ERASEBKGND: return 1;
    // A click on a popup must not take the activation away from the owner window.
    case WM_MOUSEACTIVATE: return MA_NOACTIVATE;
    default: return DefWindowProcW(hwnd, msg, wparam, lparam);
  }
}

}  // namespace kiv::win
