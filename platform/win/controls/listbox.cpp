// The list box: its items live in listbox::ListItems; this file answers the LB_ messages, paints, scrolls and
// turns clicks, keys and the wheel into selections and notifications.
#include "platform/win/controls/listbox.h"

#include <algorithm>

#include "platform/win/classes.h"
#include "platform/win/keys.h"
#include "platform/win/controls/combobox.h"
#include "platform/win/controls/scrollbar.h"
#include "platform/win/controls/control.h"
#include "platform/win/controls/listbox_items.h"
#include "platform/win/focus.h"
#include "platform/win/fonts.h"
#include "platform/win/geometry.h"
#include "platform/win/rects.h"
#include "platform/win/metrics.h"
#include "platform/win/monitors.h"
#include "platform/win/mouse.h"
#include "platform/win/paint.h"
#include "platform/win/windows.h"

namespace kiv::win {

namespace {

inline constexpr int wheel_lines = 3;  // SPI_GETWHEELSCROLLLINES' default

// State of one list window. list.top (in items) and offset (in pixels) hold the scroll position;
// the scroll bars are only written from them, so a change must go through set_top, set_offset or
// update_scroll_bars to keep the bars in step.
struct ListBoxState : ControlState {
  listbox::ListItems list;
  int item_height = 0;        // LB_SETITEMHEIGHT's, or 0: the font's height
  int extent = 0;             // LB_SETHORIZONTALEXTENT's
  int offset = 0;             // pixels scrolled to the left
  // Copied from the style in WM_CREATE, before the bars are hidden there, so the wish for a bar
  // does not depend on whether one shows at the moment.
  bool wants_vertical = false;   // the style asked for the bars at creation
  bool wants_horizontal = false;
  bool tracking = false;      // a press is being followed (capture)
  // The selection as it was before the press: the release compares against it to decide on
  // LBN_SELCHANGE, and a lost capture goes back to it.
  int selected_at_press = -1;
  bool redraw = true;         // WM_SETREDRAW
  bool in_combo = false;      // a combo box's dropped list
};

// Null when the window has no control state or one of another kind, because the cast is dynamic;
// functions that may be handed a foreign window rely on that.
ListBoxState* list_state(HWND hwnd) { return dynamic_cast<ListBoxState*>(find_control_state(hwnd)); }

DWORD style_of(HWND hwnd) { return static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)); }

// While WM_SETREDRAW has drawing turned off this does nothing; turning it on again repaints the
// whole control, which catches up on what was held back.
void redraw(HWND hwnd) {
  const ListBoxState* s = list_state(hwnd);
  if (!s || s->redraw) redraw_control(hwnd);
}

// Never below 1, since the hit tests, the visible count and the height trimming all divide by it.
int item_height(HWND hwnd, const ListBoxState& s) {
  if (s.item_height > 0) return s.item_height;
  return std::max<int>(1, control_font_metrics(hwnd).tmHeight);
}

// Counts whole items only: a client height of 100 with items of 16 gives 6, and the cut-off
// seventh is not counted. A client lower than one item still counts as 1.
int visible_items(HWND hwnd, const ListBoxState& s) {
  return std::max(1, static_cast<int>(client_rect_of(hwnd).bottom) / item_height(hwnd, s));
}

// The offset at which the extent's right end meets the client's right edge: an extent of 500 in a
// client 200 wide gives 300. An extent that fits gives 0.
int max_offset(HWND hwnd, const ListBoxState& s) {
  return std::max(0, s.extent - static_cast<int>(client_rect_of(hwnd).right));
}

// The window bars follow the items and the extent: each shows while there is something to scroll (or stays,
// disabled, under LBS_DISABLENOSCROLL), and only when the style asked for it at creation.
void update_scroll_bars(HWND hwnd) {
  ListBoxState* s = list_state(hwnd);
  if (!s) return;
  const bool keep = (style_of(hwnd) & LBS_DISABLENOSCROLL) != 0;
  // A bar that comes or goes changes the client area, and so what the other bar and the page need.
  for (int round = 0; round < 2; ++round) {
    if (s->wants_vertical) {
      SCROLLINFO si;
      si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS | (keep ? SIF_DISABLENOSCROLL : 0u);
      // The range is inclusive, so it ends at the last index. With 10 items and 4 visible, nMax is
      // 9 and the bar's highest position is 9 - 4 + 1 = 6, the same last top that clamp_top
      // allows.
      si.nMax = std::max(0, s->list.count() - 1);
      si.nPage = static_cast<UINT>(visible_items(hwnd, *s));
      si.nPos = s->list.top;
      SetScrollInfo(hwnd, SB_VERT, &si, TRUE);
    }
    if (s->wants_horizontal) {
      SCROLLINFO si;
      si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS | (keep ? SIF_DISABLENOSCROLL : 0u);
      // In pixels, by the same rule: an extent of 500 and a page of 200 end at 499 - 200 + 1 =
      // 300, which is max_offset.
      si.nMax = std::max(0, s->extent - 1);
      si.nPage = static_cast<UINT>(std::max<LONG>(0, client_rect_of(hwnd).right));
      si.nPos = s->offset;
      SetScrollInfo(hwnd, SB_HORZ, &si, TRUE);
    }
    // Clamped after the bars are set, because a bar that appeared or went has changed the client
    // size. Items removed or a larger window can leave both positions too far along; the second
    // round then hands the corrected ones to the bars.
    s->offset = std::clamp(s->offset, 0, max_offset(hwnd, *s));
    s->list.top = s->list.clamp_top(s->list.top, visible_items(hwnd, *s));
  }
}

// Takes any value, as the clamp comes first: callers pass top - 1 at the very start or the item
// count for the end. If the clamped top is the current one, nothing is repainted.
void set_top(HWND hwnd, ListBoxState& s, int top) {
  top = s.list.clamp_top(top, visible_items(hwnd, s));
  if (top == s.list.top) return;
  s.list.top = top;
  redraw(hwnd);
  // The list scrolls without a bar too (keys, wheel, LB_SETTOPINDEX), so the bar is told only when
  // the style asked for one.
  if (s.wants_vertical) SetScrollPos(hwnd, SB_VERT, top, TRUE);
}

// The horizontal twin of set_top, in pixels; without an extent wider than the client it can only
// settle on 0.
void set_offset(HWND hwnd, ListBoxState& s, int offset) {
  offset = std::clamp(offset, 0, max_offset(hwnd, s));
  if (offset == s.offset) return;
  s.offset = offset;
  redraw(hwnd);
  if (s.wants_horizontal) SetScrollPos(hwnd, SB_HORZ, offset, TRUE);
}

// Selects without telling anyone; the caret follows and the item comes into view.
void select_item(HWND hwnd, ListBoxState& s, int index) {
  // An unchanged index ends here, with no repaint and no scrolling towards the item.
  if (index == s.list.selected) return;
  s.list.selected = index;
  // Clearing with -1 leaves the caret and the scroll position alone, so the keyboard can carry on
  // from the caret.
  if (index >= 0) {
    s.list.caret = index;
    set_top(hwnd, s, s.list.top_showing(index, visible_items(hwnd, s)));
  }
  redraw(hwnd);
}

// The focus notifications pass whatever the style; the three that report selecting need
// LBS_NOTIFY.
void notify(HWND hwnd, WORD code) {
  const bool needs_notify_style = code == LBN_SELCHANGE || code == LBN_DBLCLK || code == LBN_SELCANCEL;
  if (needs_notify_style && !(style_of(hwnd) & LBS_NOTIFY)) return;
  notify_command(hwnd, code);
}

// A selection the user made: selected, and told when it changed.
void user_select(HWND hwnd, ListBoxState& s, int index) {
  // Also turns away -1, so a search that found nothing can be passed straight in.
  if (!s.list.has(index) || index == s.list.selected) return;
  select_item(hwnd, s, index);
  notify(hwnd, LBN_SELCHANGE);
}

// With top 5 and items of 16, a y of 40 is item 5 + 2 = 7. A negative y must be refused first:
// division rounds towards zero, so -5 / 16 would be 0 and hit the top item. x is not looked at;
// callers that care test it themselves.
int item_at(HWND hwnd, const ListBoxState& s, int y) {
  if (y < 0) return -1;
  const int index = s.list.top + y / item_height(hwnd, s);
  return s.list.has(index) ? index : -1;
}

void paint_list(HWND hwnd, HDC dc) {
  ListBoxState* s = list_state(hwnd);
  const RECT client = client_rect_of(hwnd);
  const HBRUSH background = request_control_colors(hwnd, dc, WM_CTLCOLORLISTBOX);
  FillRect(dc, &client, background);
  if (!s) return;
  // Read after the colour request, so a text colour set on the DC while answering it applies to
  // the unselected rows.
  const COLORREF text = GetTextColor(dc);
  const HGDIOBJ old_font = select_control_font(hwnd, dc);
  SetBkMode(dc, TRANSPARENT);
  const int h = item_height(hwnd, *s);
  const bool focused = GetFocus() == hwnd;
  const int pad = scale_for(hwnd, 2);
  for (int i = s->list.top; i < s->list.count(); ++i) {
    const int y = (i - s->list.top) * h;
    // Stops at the first row that starts below the client, so a last row that is partly visible is
    // still drawn.
    if (y >= client.bottom) break;
    const RECT row{0, y, client.right, y + h};
    const bool selected = i == s->list.selected;
    if (selected) fill_solid(dc, row, GetSysColor(COLOR_HIGHLIGHT));
    SetTextColor(dc, selected ? GetSysColor(COLOR_HIGHLIGHTTEXT) : text);
    // The left edge moves out by the scroll offset. The right edge reaches at least to the extent
    // because DrawTextW clips to its rectangle.
    RECT text_rect{pad - s->offset, y, std::max<LONG>(client.right, s->extent), y + h};
    const std::u16string& t = s->list.items[i].text;
    DrawTextW(dc, t.c_str(), static_cast<int>(t.size()), &text_rect, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    if (focused && i == s->list.caret) draw_focus_rect(dc, row, selected ? GetSysColor(COLOR_HIGHLIGHTTEXT) : text);
  }
  // An empty list that has the focus shows it where its first item would stand.
  if (focused && s->list.count() == 0) draw_focus_rect(dc, {0, 0, client.right, h}, text);
  SelectObject(dc, old_font);
}

// Right and bottom edges are outside, as usual for a RECT.
bool inside(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

// Serves the scroll messages and the left and right arrow keys; the keys pass a bare request code,
// which leaves the thumb position at 0 and unused.
void scroll(HWND hwnd, ListBoxState& s, bool horizontal, WPARAM wparam) {
  const WORD request = LOWORD(wparam);
  const int thumb = static_cast<int16_t>(HIWORD(wparam));
  if (horizontal) {
    const int line = std::max<int>(1, control_font_metrics(hwnd).tmAveCharWidth);
    // At least one line, so paging still moves when the client has no width.
    const int page = std::max<int>(line, client_rect_of(hwnd).right);
    int offset = s.offset;
    switch (request) {
      case SB_LINELEFT: offset -= line; break;
      case SB_LINERIGHT: offset += line; break;
      case SB_PAGELEFT: offset -= page; break;
      case SB_PAGERIGHT: offset += page; break;
      case SB_THUMBPOSITION:
      case SB_THUMBTRACK: offset = thumb; break;
      case SB_LEFT: offset = 0; break;
      case SB_RIGHT: offset = max_offset(hwnd, s); break;
      // Other requests, SB_ENDSCROLL among them, change nothing.
      default: return;
    }
    set_offset(hwnd, s, offset);
    return;
  }
  // One item less than fits, so a row of the old view stays in sight: with 6 visible a page moves
  // 5. It is at least 1, or a list one item high could not page.
  const int page = std::max(1, visible_items(hwnd, s) - 1);
  int top = s.list.top;
  switch (request) {
    case SB_LINEUP: top -= 1; break;
    case SB_LINEDOWN: top += 1; break;
    case SB_PAGEUP: top -= page; break;
    case SB_PAGEDOWN: top += page; break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK: top = thumb; break;
    case SB_TOP: top = 0; break;
    // Past the last valid top on purpose; set_top clamps it.
    case SB_BOTTOM: top = s.list.count(); break;
    default: return;
  }
  set_top(hwnd, s, top);
}

void on_key_down(HWND hwnd, ListBoxState& s, int vk) {
  const int last = s.list.count() - 1;
  // Movement starts from the selection, or from the caret when nothing is selected.
  const int from = s.list.selected >= 0 ? s.list.selected : s.list.caret;
  const int page = std::max(1, visible_items(hwnd, s) - 1);
  int to;
  switch (vk) {
    // With nothing selected, the first Up or Down selects the caret's item itself instead of
    // stepping past it.
    case VK_UP: to = s.list.selected < 0 ? from : from - 1; break;
    case VK_DOWN: to = s.list.selected < 0 ? from : from + 1; break;
    case VK_PRIOR: to = from - page; break;
    case VK_NEXT: to = from + page; break;
    case VK_HOME: to = 0; break;
    case VK_END: to = last; break;
    case VK_LEFT: scroll(hwnd, s, true, SB_LINELEFT); return;
    case VK_RIGHT: scroll(hwnd, s, true, SB_LINERIGHT); return;
    default: return;
  }
  // An empty list has to leave before the clamp, whose upper bound would be -1, below its lower
  // one.
  if (last < 0) return;
  // Clamping makes a page beyond either end land on the first or last item. At the end already,
  // user_select sees no change and sends nothing.
  user_select(hwnd, s, std::clamp(to, 0, last));
}

// The string a message points to (lParam), or an empty one.
std::u16string text_arg(LPARAM lparam) {
  const auto* p = reinterpret_cast<const char16_t*>(lparam);
  return p ? std::u16string(p) : std::u16string();
}

LRESULT list_message(HWND hwnd, ListBoxState& s, UINT msg, WPARAM wparam, LPARAM lparam) {
  // Signed, so that the -1 callers send for "none" or "append" arrives as -1 and not as a huge
  // index.
  const int index = static_cast<int>(static_cast<intptr_t>(wparam));
  switch (msg) {
    case LB_ADDSTRING:
    case LB_INSERTSTRING: {
      // LBS_SORT governs LB_ADDSTRING only; LB_INSERTSTRING puts the text where it is told, even
      // in a sorted list.
      const bool sorted = msg == LB_ADDSTRING && (style_of(hwnd) & LBS_SORT);
      const int at = msg == LB_ADDSTRING ? -1 : index;
      const int added = sorted ? s.list.insert_sorted(text_arg(lparam)) : s.list.insert(at, text_arg(lparam));
      update_scroll_bars(hwnd);
      redraw(hwnd);
      return added;
    }
    case LB_DELETESTRING:
      if (!s.list.erase(index)) return LB_ERR;
      update_scroll_bars(hwnd);
      redraw(hwnd);
      return s.list.count();
    case LB_RESETCONTENT:
      s.list.clear();
      update_scroll_bars(hwnd);
      redraw(hwnd);
      return 0;
    case LB_SETCURSEL:
      // Silent; -1 clears the selection and answers LB_ERR as Windows does.
      if (index == -1 || !s.list.has(index)) {
        if (index == -1) select_item(hwnd, s, -1);
        return LB_ERR;
      }
      select_item(hwnd, s, index);
      return index;
    case LB_GETCURSEL: return s.list.selected >= 0 ? LRESULT{s.list.selected} : LRESULT{LB_ERR};
    case LB_SETSEL: return LB_ERR;  // for lists of many selections only
    case LB_GETSEL:
      if (!s.list.has(index)) return LB_ERR;
      return index == s.list.selected ? 1 : 0;
    case LB_GETSELCOUNT: return LB_ERR;
    case LB_GETTEXT: {
      if (!s.list.has(index)) return LB_ERR;
      const std::u16string& t = s.list.items[index].text;
      // The buffer must hold the text and its terminating zero, one unit more than LB_GETTEXTLEN
      // answers. With no buffer only the length is returned.
      if (auto* out = reinterpret_cast<char16_t*>(lparam)) {
        std::copy(t.begin(), t.end(), out);
        out[t.size()] = 0;
      }
      return static_cast<LRESULT>(t.size());
    }
    case LB_GETTEXTLEN: return s.list.has(index) ? static_cast<LRESULT>(s.list.items[index].text.size()) : LB_ERR;
    case LB_GETCOUNT: return s.list.count();
    case LB_FINDSTRING:
    case LB_FINDSTRINGEXACT: return s.list.find(index, text_arg(lparam), msg == LB_FINDSTRINGEXACT);
    case LB_SELECTSTRING: {
      // Matches by beginning, from the item after wParam and round to it again. The selection it
      // makes is silent, as with LB_SETCURSEL.
      const int found = s.list.find(index, text_arg(lparam), false);
      if (found < 0) return LB_ERR;
      select_item(hwnd, s, found);
      return found;
    }
    case LB_GETTOPINDEX: return s.list.top;
    case LB_SETTOPINDEX:
      // Index 0 is accepted for an empty list, though no item has it.
      if (!s.list.has(index) && !(index == 0 && s.list.count() == 0)) return LB_ERR;
      set_top(hwnd, s, index);
      return 0;
    case LB_GETITEMDATA: return s.list.has(index) ? s.list.items[index].data : LB_ERR;
    case LB_SETITEMDATA:
      if (!s.list.has(index)) return LB_ERR;
      s.list.items[index].data = lparam;
      return 0;
    case LB_GETITEMRECT: {
      auto* out = reinterpret_cast<RECT*>(lparam);
      // Index 0 is answered for an empty list too, with the place its first item would take.
      if (!out || !(s.list.has(index) || index == 0)) return LB_ERR;
      // Rows above the view get negative coordinates: with top 3 and items of 16, item 1 spans -32
      // to -16.
      const int h = item_height(hwnd, s);
      *out = {0, (index - s.list.top) * h, client_rect_of(hwnd).right, (index - s.list.top + 1) * h};
      return 1;
    }
    case LB_SETCARETINDEX:
      if (!s.list.has(index)) return LB_ERR;
      // Moves the caret and brings it into view; the selection stays where it is.
      s.list.caret = index;
      set_top(hwnd, s, s.list.top_showing(index, visible_items(hwnd, s)));
      redraw(hwnd);
      return 0;
    case LB_GETCARETINDEX: return s.list.caret;
    case LB_SETITEMHEIGHT:
      // Only the low word counts, and it must lie in 1 to 255. Since 0 is refused, a height once
      // set cannot be handed back to the font by this message.
      if (LOWORD(static_cast<uintptr_t>(lparam)) == 0 || LOWORD(static_cast<uintptr_t>(lparam)) > 255) return LB_ERR;
      s.item_height = LOWORD(static_cast<uintptr_t>(lparam));
      update_scroll_bars(hwnd);
      redraw(hwnd);
      return 0;
    case LB_GETITEMHEIGHT: return item_height(hwnd, s);
    case LB_GETHORIZONTALEXTENT: return s.extent;
    case LB_SETHORIZONTALEXTENT:
      // A negative width counts as 0, which makes the maximum offset 0 and so brings the list back
      // to its left edge in update_scroll_bars.
      s.extent = std::max(0, index);
      update_scroll_bars(hwnd);
      redraw(hwnd);
      // A wParam of 1 asks for the whole frame, where the bars are.
      SendMessageW(hwnd, WM_NCPAINT, 1, 0);
      return 0;
    case LB_ITEMFROMPOINT: {
      const int x = GET_X_LPARAM(lparam), y = GET_Y_LPARAM(lparam);
      const RECT c = client_rect_of(hwnd);
      const int h = item_height(hwnd, s);
      // A point above the client counts as the top row; the flag below still marks it as outside.
      int at = s.list.top + (y < 0 ? 0 : y / h);
      bool outside = x < 0 || x >= c.right || y < 0 || y >= c.bottom;
      // Below the last item the answer is the last item, flagged as outside: with 3 items of 16
      // from top 0, y = 100 gives 6, which becomes 2 with a high word of 1. An empty list answers
      // 0, flagged.
      if (at >= s.list.count()) {
        at = std::max(0, s.list.count() - 1);
        outside = true;
      }
      return static_cast<LRESULT>(MAKELPARAM(static_cast<WORD>(at), outside ? 1 : 0));
    }
    default: return 0;
  }
}

// Covers the whole number range, so a list message in it that has no case is answered 0 by
// list_message and does not reach the default procedure.
bool is_list_message(UINT msg) { return msg >= LB_ADDSTRING && msg <= LB_ITEMFROMPOINT; }

// The old selection is recorded before the new one is made. A press below the last item selects
// nothing but still starts tracking, so a drag from there can select.
void press(HWND hwnd, ListBoxState& s, LPARAM lparam) {
  s.selected_at_press = s.list.selected;
  const int at = item_at(hwnd, s, GET_Y_LPARAM(lparam));
  if (at >= 0) select_item(hwnd, s, at);
  s.tracking = true;
  SetCapture(hwnd);
}

bool inside_client(HWND hwnd, LPARAM lparam) {
  const RECT c = client_rect_of(hwnd);
  return inside(c, {GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)});
}

// A dropped list follows the mouse by capture: moves over it choose without telling, a release on an item
// picks it, a press outside it closes it with nothing picked. It never takes the focus or activation.
bool combo_list_mouse(HWND hwnd, ListBoxState& s, UINT msg, LPARAM lparam, LRESULT* answer) {
  *answer = 0;
  // The dropped list is a popup owned by its combo, so the owner is the window to tell.
  const HWND combo = GetWindow(hwnd, GW_OWNER);
  switch (msg) {
    case WM_MOUSEACTIVATE: *answer = MA_NOACTIVATE; return true;
    case WM_MOUSEMOVE:
      if (inside_client(hwnd, lparam)) {
        const int at = item_at(hwnd, s, GET_Y_LPARAM(lparam));
        // Below the last item the earlier choice stays.
        if (at >= 0) select_item(hwnd, s, at);
      }
      return true;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      if (!inside_client(hwnd, lparam)) {
        notify(hwnd, LBN_SELCANCEL);  // the combo closes the list, nothing picked
        return true;
      }
      if (const int at = item_at(hwnd, s, GET_Y_LPARAM(lparam)); at >= 0) select_item(hwnd, s, at);
      return true;
    case WM_LBUTTONUP:
      // A release anywhere but on an item leaves the list open.
      if (inside_client(hwnd, lparam) && item_at(hwnd, s, GET_Y_LPARAM(lparam)) >= 0) close_combo_list(combo, true);
      return true;
    case WM_CAPTURECHANGED:
      // Taken away by another window: the list closes as a cancel would (a combo that closed it already
      // ignores this).
      if (IsWindowVisible(hwnd)) notify(hwnd, LBN_SELCANCEL);
      return true;
    default: return false;
  }
}

LRESULT list_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  ListBoxState& s = control_state<ListBoxState>(hwnd);
  if (is_list_message(msg)) return list_message(hwnd, s, msg, wparam, lparam);
  // Comes before the switch, so a dropped list never reaches the press and tracking code below;
  // for it the capture belongs to the combo's handling. Messages that combo_list_mouse declines go
  // on as for a plain list.
  if (LRESULT answer; s.in_combo && combo_list_mouse(hwnd, s, msg, lparam, &answer)) return answer;
  switch (msg) {
    case WM_CREATE: {
      const DWORD style = style_of(hwnd);
      s.wants_vertical = (style & WS_VSCROLL) != 0;
      s.wants_horizontal = (style & WS_HSCROLL) != 0;
      // Both bars start hidden and update_scroll_bars shows them as needed. Under
      // LBS_DISABLENOSCROLL they stay as created.
      if ((style & (WS_VSCROLL | WS_HSCROLL)) && !(style & LBS_DISABLENOSCROLL)) ShowScrollBar(hwnd, SB_BOTH, FALSE);
      if (!(style & LBS_NOINTEGRALHEIGHT)) {
        RECT w;
        GetWindowRect(hwnd, &w);
        // Asks for the size the window already has, only to send it through WM_WINDOWPOSCHANGING,
        // which trims the height to whole items.
        SetWindowPos(hwnd, HWND(), 0, 0, w.right - w.left, w.bottom - w.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      }
      update_scroll_bars(hwnd);
      return 0;
    }
    case WM_WINDOWPOSCHANGING: {
      auto* pos = reinterpret_cast<WINDOWPOS*>(lparam);
      if (pos && !(pos->flags & SWP_NOSIZE) && !(style_of(hwnd) & LBS_NOINTEGRALHEIGHT)) {
        RECT w;
        GetWindowRect(hwnd, &w);
        // What borders and a horizontal bar take of the height; only the rest is divided among
        // items.
        const int frame = (w.bottom - w.top) - client_rect_of(hwnd).bottom;
        const int h = item_height(hwnd, s);
        const int client = pos->cy - frame;
        // A client of 100 with items of 16 loses 4 and shows exactly 6. A client lower than one
        // item is left as it is, since its remainder is its whole height and nothing would be
        // left.
        if (client > h) pos->cy -= client % h;
      }
      return DefWindowProcW(hwnd, msg, wparam, lparam);
    }
    case WM_SIZE:
      update_scroll_bars(hwnd);
      return 0;
    case WM_SETFONT: {
      // The shared handling goes first, because the item height may follow the font and the bars
      // are computed from it.
      control_default_proc(hwnd, msg, wparam, lparam, paint_list);
      update_scroll_bars(hwnd);
      return 0;
    }
    case WM_SETREDRAW:
      s.redraw = wparam != 0;
      if (s.redraw) redraw_control(hwnd);
      return 0;
    case WM_HSCROLL:
    case WM_VSCROLL:
      scroll(hwnd, s, msg == WM_HSCROLL, wparam);
      return 0;
    // Keeps a dialog from using the arrow keys to move between controls, so they reach WM_KEYDOWN
    // here.
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_SETFOCUS:
      redraw(hwnd);
      notify(hwnd, LBN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      redraw(hwnd);
      notify(hwnd, LBN_KILLFOCUS);
      return 0;
    case WM_LBUTTONDOWN:
      // Focus first, so that the parent hears LBN_SETFOCUS before the press changes the selection.
      if (GetFocus() != hwnd) SetFocus(hwnd);
      press(hwnd, s, lparam);
      return 0;
    case WM_LBUTTONDBLCLK:
      // Treated as a press of its own. The first click has usually selected the item already, so
      // this release finds no difference and sends no second LBN_SELCHANGE.
      press(hwnd, s, lparam);
      if (item_at(hwnd, s, GET_Y_LPARAM(lparam)) >= 0) notify(hwnd, LBN_DBLCLK);
      return 0;
    case WM_MOUSEMOVE:
      if (!s.tracking) return DefWindowProcW(hwnd, msg, wparam, lparam);  // a bar's drag, perhaps
      {
        const int y = GET_Y_LPARAM(lparam);
        const int h = item_height(hwnd, s);
        // With the capture held, y may lie outside the client. Above it the target is the item
        // before the top, below it one past the view, and select_item scrolls to either, so moves
        // outside the list scroll it. The inner maximum keeps the clamp's bounds in order for an
        // empty list, where the next test then refuses index 0.
        const int at = std::clamp(s.list.top + (y < 0 ? -1 : y / h), 0, std::max(0, s.list.count() - 1));
        if (s.list.has(at)) select_item(hwnd, s, at);
        return 0;
      }
    case WM_LBUTTONUP:
      if (!s.tracking) return DefWindowProcW(hwnd, msg, wparam, lparam);
      // Must be cleared before ReleaseCapture, which sends WM_CAPTURECHANGED: with tracking still
      // set, that would be taken for a lost capture and undo the selection.
      s.tracking = false;
      if (GetCapture() == hwnd) ReleaseCapture();
      // Only the end result counts: a drag that returns to the item selected before the press is
      // not reported.
      if (s.list.selected != s.selected_at_press) notify(hwnd, LBN_SELCHANGE);
      return 0;
    case WM_CAPTURECHANGED:
      if (!s.tracking) return DefWindowProcW(hwnd, msg, wparam, lparam);
      // The press lost its capture before its release: the selection it made is cancelled, not kept unheard.
      s.tracking = false;
      select_item(hwnd, s, s.list.has(s.selected_at_press) ? s.selected_at_press : -1);  // items may have gone
      notify(hwnd, LBN_SELCANCEL);
      return 0;
    case WM_MOUSEWHEEL: {
      const int notches = static_cast<int16_t>(HIWORD(wparam)) / WHEEL_DELTA;
      // Turning the wheel away from the user is positive and lowers the top: one notch (120) takes
      // top 10 to 7, two the other way (-240) take it to 16.
      set_top(hwnd, s, s.list.top - notches * wheel_lines);
      return 0;
    }
    case WM_KEYDOWN:
      on_key_down(hwnd, s, static_cast<int>(wparam));
      return 0;
    case WM_CHAR: {
      const auto c = static_cast<char16_t>(wparam);
      // Control characters such as Backspace, Tab and Enter are not searched for.
      if (c < 0x20) return 0;
      // The search starts after the selected item and goes round, so typing the same letter again
      // steps through the items that begin with it.
      user_select(hwnd, s, s.list.find(s.list.selected, std::u16string_view(&c, 1), false));
      return 0;
    }
    default: return control_default_proc(hwnd, msg, wparam, lparam, paint_list);
  }
}

}  // namespace

LRESULT listbox_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) { return list_proc(hwnd, msg, wparam, lparam); }

LRESULT combolbox_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  // Set on every message, ahead of list_proc, so the flag already holds for the first one that is
  // handled.
  control_state<ListBoxState>(hwnd).in_combo = true;
  return list_proc(hwnd, msg, wparam, lparam);
}

int LBItemFromPt(HWND list, POINT screen, BOOL) {
  ListBoxState* s = list_state(list);
  if (!s || !IsWindow(list)) return -1;
  POINT p = screen;
  ScreenToClient(list, &p);
  const RECT c = client_rect_of(list);
  // The client test is needed for x, which item_at ignores; a point beside the list would
  // otherwise hit a row.
  if (p.x < 0 || p.y < 0 || p.x >= c.right || p.y >= c.bottom) return -1;
  return item_at(list, *s, p.y);
}

int listbox_horizontal_offset(HWND list) {
  const ListBoxState* s = list_state(list);
  return s ? s->offset : 0;
}

}  // namespace kiv::win
