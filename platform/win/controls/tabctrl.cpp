// The tab control: items, the one row of tabs and its scrolling, the framed body, and the selection path
// that asks the parent first.
#include "platform/win/controls/tabctrl.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/win/controls/control.h"
#include "platform/win/focus.h"
#include "platform/win/fonts.h"
#include "platform/win/geometry.h"
#include "platform/win/input.h"
#include "platform/win/keys.h"
#include "platform/win/metrics.h"
#include "platform/win/windows.h"

namespace kiv::win {

namespace {

enum : int { key_left = 0x25, key_right = 0x27 };

// A tab holds its label and one caller value; data comes in and goes out through TCIF_PARAM and is
// not interpreted here.
struct Tab {
  std::u16string text;
  LPARAM data = 0;
};

// An index of -1 in selected or focused means none. The two differ after the parent refuses a
// change, because the focus has already moved to the tab asked for. Code that adds or removes tabs
// must shift both, and keep first inside the list.
struct TabState : ControlState {
  std::vector<Tab> tabs;
  int selected = -1;
  int focused = -1;
  int first = 0;  // the first tab shown when the row overflows
};

// Answers null when the window has no state or has that of another control, so callers that can
// run in that situation test the result.
TabState* tab_state(HWND hwnd) { return dynamic_cast<TabState*>(find_control_state(hwnd)); }

int count(const TabState& s) { return static_cast<int>(s.tabs.size()); }
bool has(const TabState& s, int i) { return i >= 0 && i < count(s); }

// Row geometry at the control's DPI.
int row_height(HWND hwnd) { return control_font_metrics(hwnd).tmHeight + scale_for(hwnd, 6); }

// The width depends on the font, so the control's font is selected before measuring, and the old
// one is put back before the DC is released.
int text_width(HWND hwnd, const std::u16string& text) {
  SIZE size;
  const HDC dc = GetDC(hwnd);
  const HGDIOBJ old = select_control_font(hwnd, dc);
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  SelectObject(dc, old);
  ReleaseDC(hwnd, dc);
  return size.cx;
}

int arrows_width(HWND hwnd) { return 2 * scale_for(hwnd, 17); }

// Each tab's rectangle in client coordinates, the row scrolled by `first`.
std::vector<RECT> tab_rects(HWND hwnd, const TabState& s) {
  std::vector<RECT> out;
  const int h = row_height(hwnd);
  const int lift = scale_for(hwnd, 2);
  int x = scale_for(hwnd, 2);
  for (int i = 0; i < count(s); ++i) {
    // A tab is its text plus 12 units of padding, but at least 40 units wide: at 96 DPI a 50-pixel
    // text gives 62, a 20-pixel text gives 40 rather than 32.
    const int w = std::max(scale_for(hwnd, 40), text_width(hwnd, s.tabs[i].text) + scale_for(hwnd, 12));
    out.push_back({x, lift, x + w, h});
    x += w;
  }
  // Scrolling moves the whole row left until tab `first` stands at the margin. With widths 40, 62
  // and 50 the left edges are 2, 42 and 104; first = 1 shifts by 40 and gives -38, 2 and 64. Tabs
  // scrolled out keep their entries, so an index into the result is still a tab index.
  if (s.first > 0 && has(s, s.first)) {
    const int shift = out[s.first].left - scale_for(hwnd, 2);
    for (RECT& r : out) r.left -= shift, r.right -= shift;
  }
  return out;
}

// Measures a copy with first = 0, since the scrolled row would end further left and might seem to
// fit. A row that ends exactly at the client edge does not overflow.
bool overflows(HWND hwnd, const TabState& s) {
  TabState whole = s;
  whole.first = 0;
  const std::vector<RECT> rects = tab_rects(hwnd, whole);
  return !rects.empty() && rects.back().right > client_rect_of(hwnd).right;
}

// The arrows' box at the right of the row (empty without overflow).
RECT arrows_rect(HWND hwnd, const TabState& s) {
  if (!overflows(hwnd, s)) return {};
  const RECT c = client_rect_of(hwnd);
  const int h = row_height(hwnd);
  return {c.right - arrows_width(hwnd), 0, c.right, std::min(h, scale_for(hwnd, 17) + 2)};
}

// Maps the control's rectangle to the page area below the row. With a row 22 high at 96 DPI, {0,
// 0, 200, 100} becomes {4, 24, 196, 96}. TCM_ADJUSTRECT relies on the insets not depending on the
// size passed in.
RECT display_rect(HWND hwnd, RECT window) {
  const int h = row_height(hwnd);
  const int side = scale_for(hwnd, 4);
  return {window.left + side, window.top + h + scale_for(hwnd, 2), window.right - side, window.bottom - side};
}

// The arrows are tested first because tabs can extend beneath them. The vertical test starts at 0
// instead of the tab's top, so the strip above an unselected tab belongs to it too. The answer is
// -1 for the arrows and for empty space alike.
int hit(HWND hwnd, const TabState& s, POINT p) {
  const RECT arrows = arrows_rect(hwnd, s);
  if (p.x >= arrows.left && p.x < arrows.right && p.y >= arrows.top && p.y < arrows.bottom) return -1;
  const std::vector<RECT> rects = tab_rects(hwnd, s);
  for (int i = 0; i < count(s); ++i) {
    const RECT& r = rects[i];
    if (i < s.first) continue;
    if (p.x >= r.left && p.x < r.right && p.y >= 0 && p.y < r.bottom) return i;
  }
  return -1;
}

// Scrolls no further than needed to show the tab. An invalid index, or a row that fits, resets the
// scroll to the start.
void bring_into_view(HWND hwnd, TabState& s, int index) {
  if (!has(s, index) || !overflows(hwnd, s)) {
    s.first = 0;
    return;
  }
  if (index < s.first) s.first = index;
  const int limit = client_rect_of(hwnd).right - arrows_width(hwnd);
  // The rectangles depend on first, so they are computed again at each step. With three tabs 60
  // wide in a client 150 wide, the limit is 116; tab 2 ends at 182, then at 122, and first stops
  // at 2. The loop ends at the tab itself even if it is wider than the room, which then shows its
  // left part.
  while (s.first < index) {
    const std::vector<RECT> rects = tab_rects(hwnd, s);
    if (rects[index].right <= limit) break;
    ++s.first;
  }
}

// The user's way to a tab (and TCM_SETCURFOCUS's): the parent may refuse it.
bool user_select(HWND hwnd, TabState& s, int index) {
  if (!has(s, index)) return false;
  // The focus moves before the parent is asked, so after a refusal the focus rectangle is on the
  // requested tab while the old one stays selected. The next arrow key then goes on from the
  // focused tab.
  s.focused = index;
  if (index == s.selected) return true;
  NMHDR header;
  if (notify_parent(hwnd, header, TCN_SELCHANGING)) {
    redraw_control(hwnd);
    return false;
  }
  // The state is updated before TCN_SELCHANGE goes out, so a parent that sends TCM_GETCURSEL from
  // its handler gets the new tab.
  s.selected = index;
  bring_into_view(hwnd, s, index);
  redraw_control(hwnd);
  notify_parent(hwnd, header, TCN_SELCHANGE);
  return true;
}

// Builds the triangle from columns one pixel wide, column k being 2k + 1 high. A box 19 high gives
// size 4 and columns of 1, 3, 5 and 7 pixels, growing rightward from the tip for the left arrow
// and leftward for the right one.
void draw_arrow_glyph(HDC dc, const RECT& box, bool left, COLORREF color) {
  const int cx = (box.left + box.right) / 2, cy = (box.top + box.bottom) / 2;
  const int size = std::max(2, static_cast<int>(box.bottom - box.top) / 4);
  for (int k = 0; k < size; ++k) {
    const int x = left ? cx - size / 2 + k : cx + size / 2 - k;
    fill_solid(dc, {x, cy - k, x + 1, cy + k + 1}, color);
  }
}

void paint_tabs(HWND hwnd, HDC dc) {
  TabState* s = tab_state(hwnd);
  const ControlPalette& p = control_palette(hwnd);
  const bool dark = control_dark(hwnd);
  const COLORREF body = dark ? p.window : GetSysColor(COLOR_WINDOW);
  const COLORREF line = p.border;
  const COLORREF shadow = dark ? RGB(12, 12, 12) : GetSysColor(COLOR_BTNSHADOW);
  const RECT c = client_rect_of(hwnd);
  fill_solid(dc, c, p.face);
  const int h = row_height(hwnd);
  // The body: a line on every side, and a shadow line inside it on the right and at the bottom, so that the
  // inside is one pixel in on the left and top, three on the right and two at the bottom.
  const RECT frame{c.left, h, c.right, c.bottom};
  fill_solid(dc, frame, body);
  const int one = 1;
  // These fills stop short of the last column, which keeps the body colour; from the inside out,
  // the three pixels at the right are line, shadow and body.
  fill_solid(dc, {frame.left, frame.top, frame.right - 2, frame.top + one}, line);
  fill_solid(dc, {frame.left, frame.top, frame.left + one, frame.bottom - 1}, line);
  fill_solid(dc, {frame.right - 3, frame.top, frame.right - 2, frame.bottom - 1}, line);
  fill_solid(dc, {frame.left, frame.bottom - 2, frame.right - 2, frame.bottom - 1}, line);
  fill_solid(dc, {frame.right - 2, frame.top + 1, frame.right - 1, frame.bottom - 1}, shadow);
  fill_solid(dc, {frame.left + 1, frame.bottom - 1, frame.right - 1, frame.bottom}, shadow);
  // Without state there are no tabs to draw, but the background and the frame are already painted.
  if (!s) return;
  const HGDIOBJ old_font = select_control_font(hwnd, dc);
  SetBkMode(dc, TRANSPARENT);
  const std::vector<RECT> rects = tab_rects(hwnd, *s);
  const RECT arrows = arrows_rect(hwnd, *s);
  // Tabs may be drawn up to the arrows, or up to the client edge when there are none.
  const LONG limit = arrows.right > arrows.left ? arrows.left : c.right;
  const bool focused = GetFocus() == hwnd;
  auto draw_tab = [&](int i) {
    RECT r = rects[i];
    if (r.left >= limit) return;
    const bool selected = i == s->selected;
    // The selected tab grows over its neighbours and one pixel down, over the body's top line, so
    // that tab and page join without a border between them.
    if (selected) r = {r.left - 2, r.top - scale_for(hwnd, 2), r.right + 2, r.bottom + 1};
    // The cut comes before the text is drawn, so a partly hidden tab centres its label in what is
    // left of it.
    r.right = std::min(r.right, limit);
    fill_solid(dc, r, selected ? body : p.face);
    fill_solid(dc, {r.left, r.top, r.right, r.top + 1}, line);
    fill_solid(dc, {r.left, r.top, r.left + 1, r.bottom - (selected ? 0 : 0)}, line);
    fill_solid(dc, {r.right - 1, r.top, r.right, r.bottom}, line);
    SetTextColor(dc, IsWindowEnabled(hwnd) ? p.text : p.disabled_text);
    RECT text = r;
    const std::u16string& t = s->tabs[i].text;
    DrawTextW(dc, t.c_str(), static_cast<int>(t.size()), &text, DT_SINGLELINE | DT_VCENTER | DT_CENTER | DT_NOPREFIX);
    if (focused && i == s->focused) draw_focus_rect(dc, inflated(r, -3, -3), p.text);
  };
  // The selected tab is drawn last, since its enlarged rectangle must cover the edges of the tabs
  // beside it.
  for (int i = s->first; i < count(*s); ++i)
    if (i != s->selected) draw_tab(i);
  // The arrows can scroll the selected tab out of the row; it is then left undrawn.
  if (has(*s, s->selected) && s->selected >= s->first) draw_tab(s->selected);
  if (arrows.right > arrows.left) {
    const int half = (arrows.right - arrows.left) / 2;
    const RECT left{arrows.left, arrows.top, arrows.left + half, arrows.bottom};
    const RECT right{arrows.left + half, arrows.top, arrows.right, arrows.bottom};
    for (const RECT& b : {left, right}) {
      fill_solid(dc, b, p.face);
      frame_solid(dc, b, line);
    }
    draw_arrow_glyph(dc, left, true, s->first > 0 ? p.arrow : p.disabled_text);
    draw_arrow_glyph(dc, right, false, p.arrow);
  }
  SelectObject(dc, old_font);
}

// Reached for a click that hit no tab, so it must check for itself that the point is on the
// arrows; without overflow their box is empty and nothing matches. Scrolling changes neither
// selection nor focus and sends the parent nothing.
void press_arrows(HWND hwnd, TabState& s, POINT p) {
  const RECT arrows = arrows_rect(hwnd, s);
  if (p.x < arrows.left || p.x >= arrows.right || p.y < arrows.top || p.y >= arrows.bottom) return;
  const bool left = p.x < arrows.left + (arrows.right - arrows.left) / 2;
  if (left) s.first = std::max(0, s.first - 1);
  else {
    const std::vector<RECT> rects = tab_rects(hwnd, s);
    // The row moves on only while the last tab still reaches past the arrows' left edge.
    if (!rects.empty() && rects.back().right > arrows.left) s.first = std::min(count(s) - 1, s.first + 1);
  }
  redraw_control(hwnd);
}

LRESULT item_message(HWND hwnd, TabState& s, UINT msg, WPARAM wparam, LPARAM lparam) {
  const int index = static_cast<int>(static_cast<intptr_t>(wparam));
  switch (msg) {
    case TCM_GETITEMCOUNT: return count(s);
    case TCM_INSERTITEMW: {
      const auto* item = reinterpret_cast<const TCITEMW*>(lparam);
      if (!item || index < 0) return -1;
      // An index past the end appends: 10 in a list of three inserts at 3, and 3 is the answer.
      const int at = std::min(index, count(s));
      Tab tab;
      if ((item->mask & TCIF_TEXT) && item->pszText) tab.text = item->pszText;
      if (item->mask & TCIF_PARAM) tab.data = item->lParam;
      s.tabs.insert(s.tabs.begin() + at, std::move(tab));
      // With nothing selected, tab 0 becomes selected without any notification. Otherwise an
      // insert at or before the selected tab shifts its index, so the same tab stays selected:
      // selected 2 with an insert at 1 becomes 3.
      if (s.selected < 0) s.selected = 0;
      else if (at <= s.selected) ++s.selected;
      if (s.focused >= at) ++s.focused;
      if (s.focused < 0) s.focused = s.selected;
      redraw_control(hwnd);
      return at;
    }
    case TCM_SETITEMW:
    case TCM_GETITEMW: {
      auto* item = reinterpret_cast<TCITEMW*>(lparam);
      if (!item || !has(s, index)) return FALSE;
      Tab& tab = s.tabs[index];
      if (msg == TCM_SETITEMW) {
        if ((item->mask & TCIF_TEXT) && item->pszText) tab.text = item->pszText;
        if (item->mask & TCIF_PARAM) tab.data = item->lParam;
        redraw_control(hwnd);
        return TRUE;
      }
      if ((item->mask & TCIF_TEXT) && item->pszText && item->cchTextMax > 0) {
        // One unit is kept for the terminator: with cchTextMax 5, "Settings" is returned as "Sett"
        // and a zero.
        const size_t n = std::min(tab.text.size(), static_cast<size_t>(item->cchTextMax - 1));
        std::copy_n(tab.text.begin(), n, item->pszText);
        item->pszText[n] = 0;
      }
      if (item->mask & TCIF_PARAM) item->lParam = tab.data;
      return TRUE;
    }
    case TCM_DELETEITEM:
      if (!has(s, index)) return FALSE;
      s.tabs.erase(s.tabs.begin() + index);
      // Deleting the selected tab leaves none selected; no neighbour takes over and the parent is
      // not notified.
      if (s.selected == index) s.selected = -1;
      else if (s.selected > index) --s.selected;
      // Must follow the adjustment of selected, whose new index is copied here. With selected 3
      // and focused 1, deleting tab 1 makes both 2.
      if (s.focused == index) s.focused = s.selected;
      else if (s.focused > index) --s.focused;
      // Keeps first a valid index after the list shrinks, and 0 when it is empty.
      s.first = std::clamp(s.first, 0, std::max(0, count(s) - 1));
      redraw_control(hwnd);
      return TRUE;
    case TCM_DELETEALLITEMS:
      s.tabs.clear();
      s.selected = s.focused = -1;
      s.first = 0;
      redraw_control(hwnd);
      return TRUE;
    case TCM_GETITEMRECT: {
      auto* out = reinterpret_cast<RECT*>(lparam);
      if (!out || !has(s, index)) return FALSE;
      *out = tab_rects(hwnd, s)[index];
      return TRUE;
    }
    case TCM_GETCURSEL: return s.selected;
    // Neither asks nor tells the parent. The answer is the previous index, and -1 either when
    // nothing was selected or when the index is invalid, in which case nothing changes.
    case TCM_SETCURSEL: {
      if (!has(s, index)) return -1;
      const int old = s.selected;
      s.selected = s.focused = index;
      bring_into_view(hwnd, s, index);
      redraw_control(hwnd);
      return old;
    }
    case TCM_GETCURFOCUS: return s.focused;
    case TCM_SETCURFOCUS:
      user_select(hwnd, s, index);
      return 0;
    case TCM_HITTEST: {
      auto* info = reinterpret_cast<TCHITTESTINFO*>(lparam);
      if (!info) return -1;
      const int at = hit(hwnd, s, info->pt);
      info->flags = at < 0 ? TCHT_NOWHERE : TCHT_ONITEMLABEL;
      return at;
    }
    case TCM_ADJUSTRECT: {
      auto* r = reinterpret_cast<RECT*>(lparam);
      if (!r) return 0;
      if (!wparam) {
        *r = display_rect(hwnd, *r);
      } else {
        // The display area of an empty rectangle is the insets themselves, {4, 24, -4, -4} for a
        // row 22 high at 96 DPI. Subtracting them undoes the other direction: {4, 24, 196, 96}
        // gives {0, 0, 200, 100}.
        const RECT d = display_rect(hwnd, {0, 0, 0, 0});
        *r = {r->left - d.left, r->top - d.top, r->right - d.right, r->bottom - d.bottom};
      }
      return 0;
    }
    case TCM_GETROWCOUNT: return 1;
    case TCM_SETITEMEXTRA: return TRUE;
    case TCM_SETITEMSIZE:
    case TCM_SETPADDING: return 0;
    default: return 0;
  }
}

LRESULT tab_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  TabState& s = control_state<TabState>(hwnd);
  // The whole block of tab messages ends in item_message; one it does not handle is answered 0 and
  // does not reach control_default_proc.
  if (msg >= 0x1300 && msg < 0x1340) return item_message(hwnd, s, msg, wparam, lparam);
  switch (msg) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      const POINT p{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
      const int at = hit(hwnd, s, p);
      if (at < 0) {
        press_arrows(hwnd, s, p);
        return 0;
      }
      if (GetFocus() != hwnd) SetFocus(hwnd);
      user_select(hwnd, s, at);
      return 0;
    }
    // Asks the dialog manager to leave the arrow keys to the control rather than move the focus
    // with them.
    case WM_GETDLGCODE: return DLGC_WANTARROWS;
    case WM_KEYDOWN: {
      const int n = count(s);
      if (n == 0) return 0;
      // Keys start from the focused tab, then the selected one, then tab 0.
      const int from = has(s, s.focused) ? s.focused : std::max(0, s.selected);
      if (wparam == key_left || wparam == key_right) {
        user_select(hwnd, s, std::clamp(from + (wparam == key_left ? -1 : 1), 0, n - 1));
      } else if (wparam == VK_TAB && GetKeyState(VK_CONTROL) < 0) {
        // Going back is a step of n - 1 so that the remainder stays non-negative: with four tabs,
        // from 0 it is (0 + 3) % 4 = 3. Ctrl+Tab wraps round, while the arrow keys stop at the
        // ends.
        const int step = GetKeyState(VK_SHIFT) < 0 ? n - 1 : 1;
        user_select(hwnd, s, (from + step) % n);
      }
      return 0;
    }
    // A new width can create or remove the overflow, so the scroll is worked out again around the
    // selected tab.
    case WM_SIZE:
      bring_into_view(hwnd, s, s.selected);
      redraw_control(hwnd);
      return 0;
    default: return control_default_proc(hwnd, msg, wparam, lparam, paint_tabs);
  }
}

}  // namespace

LRESULT tabctrl_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) { return tab_proc(hwnd, msg, wparam, lparam); }

int tabctrl_first_shown(HWND tabs) {
  const TabState* s = tab_state(tabs);
  return s ? s->first : 0;
}

}  // namespace kiv::win
