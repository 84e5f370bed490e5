// The combo box: the field, its button and edit part, and the dropped "ComboLBox" list it keeps in step.
#include "platform/win/controls/combobox.h"

#include <algorithm>

#include "platform/win/controls/listbox.h"
#include "platform/win/focus.h"
#include "platform/win/fonts.h"
#include "platform/win/geometry.h"
#include "platform/win/keys.h"
#include "platform/win/layer.h"
#include "platform/win/metrics.h"
#include "platform/win/monitors.h"
#include "platform/win/mouse.h"
#include "platform/win/record.h"
#include "platform/win/windows.h"

namespace kiv::win {

namespace {

// The edit part's notifications (its own codes, kept here until the edit's header has them).
enum : WORD { edit_setfocus = 0x0100, edit_killfocus = 0x0200, edit_change = 0x0300, edit_update = 0x0400 };

// One record per combo, shared by its messages and its painting. `selected` is the combo's own
// copy of the choice: while the list is open its current item may move away from it, and
// close_list either takes that item over or puts the list back. -1 means no selection. `edit`
// stays null on a drop-list, and a `dropped_width` of 0 means as wide as the field.
struct ComboState : ControlState {
  HWND list, edit;
  int selected = -1;
  int dropped_height = 0;
  int dropped_width = 0;
  bool dropped = false;
  bool setting_edit = false;  // the combo writes its edit part: what the edit then reports is not the user's
};

// Null when the handle has no record or one of another kind, such as the plain ControlState
// control_default_proc makes, so callers test the result.
ComboState* combo_state(HWND hwnd) { return dynamic_cast<ComboState*>(find_control_state(hwnd)); }

// The kind is a number in the low two style bits, not flags: CBS_DROPDOWNLIST (3) contains the
// bits of CBS_SIMPLE (1) and CBS_DROPDOWN (2), so it is compared whole.
DWORD kind_of(HWND hwnd) { return static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)) & 3; }
bool is_drop_list(HWND hwnd) { return kind_of(hwnd) == CBS_DROPDOWNLIST; }

// A 15 pixel font gives 23 at 96 DPI; at 144 DPI the added 8 grows to 12. The height follows the
// font, so a font change must size the combo again, as WM_SETFONT does.
int field_height(HWND hwnd) { return control_font_metrics(hwnd).tmHeight + scale_for(hwnd, 8); }

int button_width(HWND hwnd) { return GetSystemMetricsForDpi(SM_CXVSCROLL, GetDpiForWindow(hwnd)); }

RECT button_rect(HWND hwnd) {
  const RECT c = client_rect_of(hwnd);
  return {c.right - button_width(hwnd), c.top, c.right, c.bottom};
}

RECT item_rect(HWND hwnd) {
  const RECT c = client_rect_of(hwnd);
  const int inset = scale_for(hwnd, 3);
  return {c.left + inset, c.top + inset, c.right - button_width(hwnd), c.bottom - inset};
}

// Answers CB_ERR (-1) while there is no list, as before create_parts has made it, so a negative
// answer covers that case for callers too.
LRESULT to_list(const ComboState& s, UINT msg, WPARAM wparam, LPARAM lparam) {
  return s.list ? SendMessageW(s.list, msg, wparam, lparam) : CB_ERR;
}

std::u16string item_text(const ComboState& s, int index) {
  const LRESULT n = to_list(s, LB_GETTEXTLEN, static_cast<WPARAM>(index), 0);
  if (n < 0) return {};
  std::u16string text(static_cast<size_t>(n) + 1, u'\0');
  to_list(s, LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<size_t>(n));
  return text;
}

// Sends the edit part a message that changes its text on the combo's behalf, so that its change notices do not
// reach the parent as the user's edits (CBN_EDITCHANGE is for what the user types).
LRESULT write_edit(ComboState& s, UINT msg, WPARAM wparam, LPARAM lparam) {
  // The earlier value is put back rather than false, so a write nested in another doesn't end the
  // outer one's silence. The destructor does it after the send, because the edit reports its
  // change while the send runs.
  const bool was = s.setting_edit;
  s.setting_edit = true;
  struct Restore {
    ComboState& s;
    bool was;
    ~Restore() { s.setting_edit = was; }
  } restore{s, was};
  return SendMessageW(s.edit, msg, wparam, lparam);
}

// The selection as the program or a closed combo sets it: the list and the edit part follow, silently.
void set_selection(HWND hwnd, ComboState& s, int index) {
  s.selected = index;
  to_list(s, LB_SETCURSEL, static_cast<WPARAM>(static_cast<intptr_t>(index)), 0);
  if (s.edit) {
    // A plain WM_SETTEXT would come back as edit_change, whose case resets `selected` to -1 and
    // undoes the choice just stored. The string from item_text lives to the end of this statement,
    // so its pointer holds during the send.
    write_edit(s, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(index >= 0 ? item_text(s, index).c_str() : u""));
    SendMessageW(s.edit, 0x00B1, 0, -1);  // EM_SETSEL: the chosen text stands selected, so typing replaces it
  }
  redraw_control(hwnd);
}

// The list hangs from the field's bottom edge, as tall as its items need but within what the
// dropped height leaves below the field. With 16 pixel items, a border of 2, a 24 pixel field and
// a dropped height of 200, room is 176: 30 items need 482 and get 176, 3 items get 50.
RECT dropped_rect(HWND hwnd, const ComboState& s) {
  RECT w;
  GetWindowRect(hwnd, &w);
  const int item = std::max<int>(1, static_cast<int>(to_list(s, LB_GETITEMHEIGHT, 0, 0)));
  const int count = std::max<int>(1, static_cast<int>(to_list(s, LB_GETCOUNT, 0, 0)));
  const int border = 2 * GetSystemMetricsForDpi(SM_CYBORDER, GetDpiForWindow(hwnd));
  const int room = std::max(item + border, s.dropped_height - (w.bottom - w.top));
  const int height = std::min(count * item + border, room);
  const int width = std::max<int>(s.dropped_width, w.right - w.left);
  return {w.left, w.bottom, w.left + width, w.bottom + height};
}

void open_list(HWND hwnd, ComboState& s) {
  if (s.dropped || !s.list) return;
  // The parent is told before anything is measured, so items it adds in its handler count towards
  // the list's size. The handler may also destroy the combo or open the list itself, hence the
  // second test below.
  notify_command(hwnd, CBN_DROPDOWN);
  if (!IsWindow(hwnd) || s.dropped) return;
  to_list(s, LB_SETCURSEL, static_cast<WPARAM>(static_cast<intptr_t>(s.selected)), 0);
  const RECT r = dropped_rect(hwnd, s);
  s.dropped = true;
  SetWindowPos(s.list, HWND_TOPMOST, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_SHOWWINDOW | SWP_NOACTIVATE);
  SetCapture(s.list);
  redraw_control(hwnd);
}

void close_list(HWND hwnd, ComboState& s, bool accept) {
  if (!s.dropped) return;
  // Cleared first, because giving up the capture below can make the list send LBN_SELCANCEL, which
  // leads back here: the test above then ends the inner call, and the parent gets one set of
  // closing notices.
  s.dropped = false;
  // Read before the parent is told, since its handler may change the list. It may destroy the
  // combo too, and `s` with it, so IsWindow is asked before `s` is used again.
  const auto chosen = static_cast<int>(to_list(s, LB_GETCURSEL, 0, 0));
  notify_command(hwnd, accept ? CBN_SELENDOK : CBN_SELENDCANCEL);
  if (!IsWindow(hwnd)) return;
  if (GetCapture() == s.list) ReleaseCapture();
  ShowWindow(s.list, SW_HIDE);
  notify_command(hwnd, CBN_CLOSEUP);
  if (!IsWindow(hwnd)) return;
  if (accept && chosen >= 0 && chosen != s.selected) {
    set_selection(hwnd, s, chosen);
    notify_command(hwnd, CBN_SELCHANGE);
  } else {
    to_list(s, LB_SETCURSEL, static_cast<WPARAM>(static_cast<intptr_t>(s.selected)), 0);
  }
  redraw_control(hwnd);
}

// A selection the user made on the closed combo: told once when it changed.
void user_select(HWND hwnd, ComboState& s, int index) {
  // An index outside the list or already selected ends here, so an arrow key held at the last item
  // sends nothing.
  const auto count = static_cast<int>(to_list(s, LB_GETCOUNT, 0, 0));
  if (index < 0 || index >= count || index == s.selected) return;
  set_selection(hwnd, s, index);
  notify_command(hwnd, CBN_SELCHANGE);
}

// Draws a triangle pointing down, each row one pixel shorter at both ends. A box 17 wide gives
// size 4 and rows of 7, 5, 3 and 1 pixels.
void draw_chevron(HDC dc, const RECT& box, COLORREF color) {
  const int cx = (box.left + box.right) / 2, cy = (box.top + box.bottom) / 2;
  const int size = std::max(3, static_cast<int>(box.right - box.left) / 4);
  for (int k = 0; k < size; ++k) fill_solid(dc, {cx - size + 1 + k, cy - size / 2 + k, cx + size - k, cy - size / 2 + k + 1}, color);
}

void paint_combo(HWND hwnd, HDC dc) {
  ComboState* s = combo_state(hwnd);
  const RECT c = client_rect_of(hwnd);
  const ControlPalette& p = control_palette(hwnd);
  // Must come before GetTextColor: the request sets the DC's text colour, and the parent may
  // replace it while answering.
  const HBRUSH background = request_control_colors(hwnd, dc, WM_CTLCOLORLISTBOX);
  const COLORREF text = GetTextColor(dc);
  FillRect(dc, &c, background);
  const bool hot = s && (s->hot || s->dropped);
  frame_solid(dc, c, hot ? p.hot_border : p.border);
  const RECT button = button_rect(hwnd);
  if (s && s->dropped) fill_solid(dc, inflated(button, -1, -1), p.pressed_face);
  draw_chevron(dc, button, IsWindowEnabled(hwnd) ? p.arrow : p.disabled_text);
  if (!s || s->edit) return;
  const RECT item = item_rect(hwnd);
  const bool focused = GetFocus() == hwnd && !s->dropped;
  if (focused) fill_solid(dc, item, GetSysColor(COLOR_HIGHLIGHT));
  if (s->selected >= 0) {
    const HGDIOBJ old = select_control_font(hwnd, dc);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, focused ? GetSysColor(COLOR_HIGHLIGHTTEXT) : text);
    RECT r{item.left + scale_for(hwnd, 2), item.top, item.right, item.bottom};
    const std::u16string t = item_text(*s, s->selected);
    DrawTextW(dc, t.c_str(), static_cast<int>(t.size()), &r, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
    SelectObject(dc, old);
  }
  if (focused) draw_focus_rect(dc, item, GetSysColor(COLOR_HIGHLIGHTTEXT));
}

void place_parts(HWND hwnd, const ComboState& s) {
  if (!s.edit) return;
  const RECT r = item_rect(hwnd);
  SetWindowPos(s.edit, HWND(), r.left + scale_for(hwnd, 1), r.top, r.right - r.left - scale_for(hwnd, 1), r.bottom - r.top,
               SWP_NOZORDER | SWP_NOACTIVATE);
}

void create_parts(HWND hwnd, ComboState& s, const CREATESTRUCTW& cs) {
  s.dropped_height = cs.cy;
  const DWORD style = static_cast<DWORD>(cs.style);
  const DWORD list_style = WS_POPUP | WS_BORDER | WS_VSCROLL | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | LBS_COMBOBOX |
                           ((style & CBS_SORT) ? DWORD{LBS_SORT} : DWORD{0});
  s.list = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, u"ComboLBox", u"", list_style, 0, 0, cs.cx, 100, hwnd, HMENU(),
                           cs.hInstance, nullptr);
  // The list belongs to the combo itself, not to the combo's top-level window: it goes with the combo, and
  // the combo is found from it.
  if (Window* list = window_of(s.list)) list->owner = window_of(hwnd);
  if ((style & 3) == CBS_DROPDOWN) {
    s.edit = CreateWindowExW(0, u"EDIT", cs.lpszName ? cs.lpszName : u"", WS_CHILD | WS_VISIBLE | (style & CBS_AUTOHSCROLL ? 0x0080u : 0u),
                             0, 0, 10, 10, hwnd, HMENU(static_cast<uint32_t>(combo_edit_id)), cs.hInstance, nullptr);
  }
  RECT w;
  GetWindowRect(hwnd, &w);
  // This height equals field_height, so WM_WINDOWPOSCHANGING doesn't take it for a new dropped
  // height. The parts are placed explicitly afterwards, as a combo created at just this size may
  // get no WM_SIZE.
  SetWindowPos(hwnd, HWND(), 0, 0, w.right - w.left, field_height(hwnd), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  place_parts(hwnd, s);
}

void fill_info(HWND hwnd, const ComboState& s, COMBOBOXINFO* info) {
  info->rcItem = item_rect(hwnd);
  info->rcButton = button_rect(hwnd);
  info->stateButton = s.dropped ? DWORD{STATE_SYSTEM_PRESSED} : DWORD{0};
  info->hwndCombo = hwnd;
  info->hwndItem = s.edit ? s.edit : hwnd;
  info->hwndList = s.list;
}

LRESULT combo_message(HWND hwnd, ComboState& s, UINT msg, WPARAM wparam, LPARAM lparam) {
  const int index = static_cast<int>(static_cast<intptr_t>(wparam));
  switch (msg) {
    case CB_ADDSTRING:
    case CB_INSERTSTRING: {
      const LRESULT at = to_list(s, msg == CB_ADDSTRING ? LB_ADDSTRING : LB_INSERTSTRING, wparam, lparam);
      // An item landing at or before the selected one pushes it down: with 2 selected, an insert
      // at 1 makes it 3, one at 5 changes nothing. The list's answer is used, not the index asked
      // for, because a sorted list picks the place itself.
      if (at >= 0 && s.selected >= at) ++s.selected;
      return at;
    }
    case CB_DELETESTRING: {
      const LRESULT left = to_list(s, LB_DELETESTRING, wparam, lparam);
      if (left < 0) return CB_ERR;
      // Deleting the selected item clears the field and the edit part; deleting item 1 with 4
      // selected just moves the index to 3.
      if (s.selected == index) set_selection(hwnd, s, -1);
      else if (s.selected > index) --s.selected;
      return left;
    }
    case CB_RESETCONTENT:
      to_list(s, LB_RESETCONTENT, 0, 0);
      set_selection(hwnd, s, -1);
      return CB_OKAY;
    case CB_GETCOUNT: return to_list(s, LB_GETCOUNT, 0, 0);
    case CB_GETCURSEL: return s.selected >= 0 ? LRESULT{s.selected} : LRESULT{CB_ERR};
    case CB_SETCURSEL: {
      // Silent; an index out of range, -1 included, clears the selection and answers CB_ERR.
      const auto count = static_cast<int>(to_list(s, LB_GETCOUNT, 0, 0));
      if (index < 0 || index >= count) {
        set_selection(hwnd, s, -1);
        return CB_ERR;
      }
      set_selection(hwnd, s, index);
      return index;
    }
    case CB_GETLBTEXT: return to_list(s, LB_GETTEXT, wparam, lparam);
    case CB_GETLBTEXTLEN: return to_list(s, LB_GETTEXTLEN, wparam, lparam);
    case CB_FINDSTRING: return to_list(s, LB_FINDSTRING, wparam, lparam);
    case CB_FINDSTRINGEXACT: return to_list(s, LB_FINDSTRINGEXACT, wparam, lparam);
    case CB_SELECTSTRING: {
      const LRESULT found = to_list(s, LB_FINDSTRING, wparam, lparam);
      if (found < 0) return CB_ERR;
      set_selection(hwnd, s, static_cast<int>(found));
      return found;
    }
    case CB_GETITEMDATA: return to_list(s, LB_GETITEMDATA, wparam, lparam);
    case CB_SETITEMDATA: return to_list(s, LB_SETITEMDATA, wparam, lparam);
    case CB_GETTOPINDEX: return to_list(s, LB_GETTOPINDEX, 0, 0);
    case CB_SETTOPINDEX: return to_list(s, LB_SETTOPINDEX, wparam, 0);
    case CB_GETHORIZONTALEXTENT: return to_list(s, LB_GETHORIZONTALEXTENT, 0, 0);
    case CB_SETHORIZONTALEXTENT: return to_list(s, LB_SETHORIZONTALEXTENT, wparam, 0);
    // Index -1 means the field instead of an item. Its height is derived from the font, so
    // CB_SETITEMHEIGHT refuses to set it.
    case CB_GETITEMHEIGHT: return index == -1 ? field_height(hwnd) : to_list(s, LB_GETITEMHEIGHT, 0, 0);
    case CB_SETITEMHEIGHT: return index == -1 ? CB_ERR : to_list(s, LB_SETITEMHEIGHT, 0, lparam);
    case CB_SHOWDROPDOWN:
      if (wparam) open_list(hwnd, s);
      else close_list(hwnd, s, false);
      return TRUE;
    case CB_GETDROPPEDSTATE: return s.dropped ? TRUE : FALSE;
    case CB_GETDROPPEDCONTROLRECT: {
      auto* out = reinterpret_cast<RECT*>(lparam);
      if (!out) return CB_ERR;
      *out = dropped_rect(hwnd, s);
      return TRUE;
    }
    case CB_GETDROPPEDWIDTH: {
      RECT w;
      GetWindowRect(hwnd, &w);
      return std::max<int>(s.dropped_width, w.right - w.left);
    }
    case CB_SETDROPPEDWIDTH:
      // The answer is the width in effect, not the one stored: 100 on a combo 150 wide stores 100
      // and answers 150.
      s.dropped_width = std::max(0, index);
      return combo_message(hwnd, s, CB_GETDROPPEDWIDTH, 0, 0);
    case CB_GETCOMBOBOXINFO: {
      auto* info = reinterpret_cast<COMBOBOXINFO*>(lparam);
      if (!info) return FALSE;
      fill_info(hwnd, s, info);
      return TRUE;
    }
    // The edit part's own messages (EM_LIMITTEXT, EM_GETSEL, EM_SETSEL); a drop-list has none.
    case CB_LIMITTEXT:
      if (!s.edit) return CB_ERR;
      SendMessageW(s.edit, 0x00C5, wparam, 0);
      return TRUE;
    case CB_GETEDITSEL:
      if (!s.edit) return CB_ERR;
      return SendMessageW(s.edit, 0x00B0, wparam, lparam);
    case CB_SETEDITSEL:
      if (!s.edit) return CB_ERR;
      // Start and end come as two 16-bit halves, widened with their sign: an lparam of 0xFFFF0000
      // gives 0 and -1, the pair that selects the whole text.
      SendMessageW(s.edit, 0x00B1, static_cast<WPARAM>(static_cast<int16_t>(LOWORD(static_cast<uintptr_t>(lparam)))),
                   static_cast<int16_t>(HIWORD(static_cast<uintptr_t>(lparam))));
      return TRUE;
    default: return 0;
  }
}

// With the list open, keys other than F4, Enter and Escape go to the list, which keeps its own
// current item; `selected` waits for close_list to take it over.
void on_key_down(HWND hwnd, ComboState& s, int vk) {
  if (vk == VK_F4) {
    if (s.dropped) close_list(hwnd, s, true);
    else open_list(hwnd, s);
    return;
  }
  if (s.dropped) {
    if (vk == VK_RETURN) close_list(hwnd, s, true);
    else if (vk == VK_ESCAPE) close_list(hwnd, s, false);
    else SendMessageW(s.list, WM_KEYDOWN, static_cast<WPARAM>(vk), 0);
    return;
  }
  const auto count = static_cast<int>(to_list(s, LB_GETCOUNT, 0, 0));
  if (count == 0) return;
  const int from = s.selected;
  int to;
  switch (vk) {
    case VK_UP: to = from < 0 ? 0 : from - 1; break;
    case VK_DOWN: to = from + 1; break;
    case VK_PRIOR: to = from - 8; break;
    case VK_NEXT: to = from + 8; break;
    case VK_HOME: to = 0; break;
    case VK_END: to = count - 1; break;
    default: return;
  }
  // With 10 items, Page Down from 5 asks for 13 and gets 9; from no selection (-1) it asks for 7.
  // The empty list is turned away above, as clamp needs an upper bound not below its lower one.
  user_select(hwnd, s, std::clamp(to, 0, count - 1));
}

void typed(HWND hwnd, ComboState& s, char16_t c) {
  if (c < 0x20 || s.edit) return;
  const char16_t prefix[2] = {c, 0};
  // The search starts from the list's current item while open and from the combo's while closed.
  // An open list just moves its highlight, without a CBN_SELCHANGE.
  const int from = s.dropped ? static_cast<int>(to_list(s, LB_GETCURSEL, 0, 0)) : s.selected;
  const auto found = static_cast<int>(to_list(s, LB_FINDSTRING, static_cast<WPARAM>(static_cast<intptr_t>(from)), reinterpret_cast<LPARAM>(prefix)));
  if (found < 0) return;
  if (s.dropped) to_list(s, LB_SETCURSEL, static_cast<WPARAM>(found), 0);
  else user_select(hwnd, s, found);
}

bool inside(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

LRESULT text_message(HWND hwnd, ComboState& s, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (s.edit) return msg == WM_SETTEXT ? write_edit(s, msg, wparam, lparam) : SendMessageW(s.edit, msg, wparam, lparam);
  if (msg == WM_SETTEXT) {
    // A drop-list shows nothing but its items, so setting its text selects the item that matches
    // exactly. With no match the selection stays as it was.
    const LRESULT found = to_list(s, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), lparam);
    if (found < 0) return CB_ERR;
    set_selection(hwnd, s, static_cast<int>(found));
    return TRUE;
  }
  const std::u16string t = s.selected >= 0 ? item_text(s, s.selected) : std::u16string();
  if (msg == WM_GETTEXTLENGTH) return static_cast<LRESULT>(t.size());
  auto* out = reinterpret_cast<char16_t*>(lparam);
  if (!out || wparam == 0) return 0;
  // The terminator's place comes off the caller's count: "Apple" into a buffer of 4 copies 3
  // characters and answers 3. The test for 0 above keeps the subtraction from wrapping round.
  const size_t n = std::min(t.size(), static_cast<size_t>(wparam - 1));
  std::copy_n(t.begin(), n, out);
  out[n] = 0;
  return static_cast<LRESULT>(n);
}

LRESULT combo_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  ComboState& s = control_state<ComboState>(hwnd);
  if (msg >= CB_GETEDITSEL && msg <= CB_GETCOMBOBOXINFO) return combo_message(hwnd, s, msg, wparam, lparam);
  switch (msg) {
    case WM_CREATE:
      create_parts(hwnd, s, *reinterpret_cast<const CREATESTRUCTW*>(lparam));
      return 0;
    case WM_WINDOWPOSCHANGING: {
      // A new height is the dropped height; the combo keeps its field's.
      auto* pos = reinterpret_cast<WINDOWPOS*>(lparam);
      // Without a list the combo is still being created, and its size is left alone. Later, with a
      // field of 24, a resize to 200 stores 200 and becomes 24, while one to 24 keeps the stored
      // height.
      if (pos && !(pos->flags & SWP_NOSIZE) && s.list) {
        const int field = field_height(hwnd);
        if (pos->cy != field) s.dropped_height = pos->cy;
        pos->cy = field;
      }
      return DefWindowProcW(hwnd, msg, wparam, lparam);
    }
    case WM_SIZE:
      place_parts(hwnd, s);
      return 0;
    case WM_SETFONT:
      // The font must be stored first, because the resize below asks field_height, which measures
      // with it.
      control_default_proc(hwnd, msg, wparam, lparam, paint_combo);
      if (s.list) SendMessageW(s.list, WM_SETFONT, wparam, 0);
      if (s.edit) SendMessageW(s.edit, WM_SETFONT, wparam, 0);
      SetWindowPos(hwnd, HWND(), 0, 0, client_rect_of(hwnd).right, field_height(hwnd), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH:
    case WM_SETTEXT: return text_message(hwnd, s, msg, wparam, lparam);
    case WM_ENABLE:
      if (s.edit) EnableWindow(s.edit, wparam ? TRUE : FALSE);
      redraw_control(hwnd);
      return 0;
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_SETFOCUS:
      // With an edit part the focus moves on to it, and its edit_setfocus becomes the parent's
      // CBN_SETFOCUS; a notice from here as well would tell the parent twice.
      if (s.edit) {
        SetFocus(s.edit);
        return 0;
      }
      redraw_control(hwnd);
      notify_command(hwnd, CBN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      // The combo also loses the focus by handing it to its own edit, which isn't leaving the
      // combo; the real departure arrives as edit_killfocus.
      if (s.edit) return 0;
      close_list(hwnd, s, false);
      redraw_control(hwnd);
      notify_command(hwnd, CBN_KILLFOCUS);
      return 0;
    case WM_COMMAND:
      if (s.edit && handle_from<HWND>(static_cast<uintptr_t>(lparam)) == s.edit) {
        switch (HIWORD(wparam)) {
          case edit_setfocus: notify_command(hwnd, CBN_SETFOCUS); break;
          case edit_killfocus:
            close_list(hwnd, s, false);
            notify_command(hwnd, CBN_KILLFOCUS);
            break;
          case edit_change:
            if (s.setting_edit) break;
            // Typed text no longer stands for an item, so CB_GETCURSEL answers CB_ERR until
            // something is selected again.
            s.selected = -1;
            notify_command(hwnd, CBN_EDITCHANGE);
            break;
          case edit_update:
            if (!s.setting_edit) notify_command(hwnd, CBN_EDITUPDATE);
            break;
          default: break;
        }
        return 0;
      }
      // The dropped list dismissed without a pick (a press outside it, its capture taken).
      if (s.list && handle_from<HWND>(static_cast<uintptr_t>(lparam)) == s.list && HIWORD(wparam) == LBN_SELCANCEL) {
        close_list(hwnd, s, false);
        return 0;
      }
      return control_default_proc(hwnd, msg, wparam, lparam, paint_combo);
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      const POINT p{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
      const HWND focus_to = s.edit ? s.edit : hwnd;
      if (GetFocus() != focus_to) SetFocus(focus_to);
      if (!IsWindow(hwnd)) return 0;
      if (is_drop_list(hwnd) || inside(button_rect(hwnd), p)) {
        if (s.dropped) close_list(hwnd, s, false);
        else open_list(hwnd, s);
      }
      return 0;
    }
    case WM_KEYDOWN:
      on_key_down(hwnd, s, static_cast<int>(wparam));
      return 0;
    case WM_SYSKEYDOWN:
      if (wparam == VK_DOWN || wparam == VK_UP) {
        if (s.dropped) close_list(hwnd, s, true);
        else open_list(hwnd, s);
        return 0;
      }
      return DefWindowProcW(hwnd, msg, wparam, lparam);
    case WM_CHAR:
      typed(hwnd, s, static_cast<char16_t>(wparam));
      return 0;
    default: return control_default_proc(hwnd, msg, wparam, lparam, paint_combo);
  }
}

}  // namespace

LRESULT combobox_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) { return combo_proc(hwnd, msg, wparam, lparam); }

// Does nothing for a handle without a combo record or for a list already closed.
void close_combo_list(HWND combo, bool accept) {
  if (ComboState* s = combo_state(combo)) close_list(combo, *s, accept);
}

BOOL GetComboBoxInfo(HWND combo, COMBOBOXINFO* info) {
  ComboState* s = combo_state(combo);
  if (!s || !info) return FALSE;
  fill_info(combo, *s, info);
  return TRUE;
}

}  // namespace kiv::win
