// The month calendar: layout from the font, painting, the selection and its notifications.
#include "platform/win/controls/monthcal.h"

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <string>

#include "platform/win/controls/monthcal_dates.h"
#include "platform/win/focus.h"
#include "platform/win/keys.h"
#include "platform/win/fonts.h"
#include "platform/win/metrics.h"
#include "platform/win/windows.h"

namespace kiv::win {

namespace {

using monthcal::Date;


// Marks a colour the program has not set; CLR_INVALID is no RGB value, so it cannot be mistaken
// for a chosen one.
inline constexpr COLORREF unset_color = CLR_INVALID;

// The month shown is kept apart from the selection, because with MCS_NOSELCHANGEONNAV the arrows
// turn the page while the selected day stays where it was. The colours are indexed by the MCSC_
// part numbers.
struct CalendarState : ControlState {
  Date selected;
  int year = 0, month = 0;  // the month shown
  Date today;
  int first_weekday = 0;    // 0 Sunday
  bool first_weekday_set = false;
  std::array<COLORREF, 6> colors{unset_color, unset_color, unset_color, unset_color, unset_color, unset_color};
  // True from a button press that selected a day until the release, which then sends MCN_SELECT.
  bool pressed_day = false;
};

// Null when the state found is not a calendar's; painting tests for that.
CalendarState* calendar_state(HWND hwnd) { return dynamic_cast<CalendarState*>(find_control_state(hwnd)); }

DWORD style_of(HWND hwnd) { return static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)); }

Date today_from_clock() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return {now.wYear, now.wMonth, now.wDay};
}

SYSTEMTIME to_systemtime(const Date& d) {
  SYSTEMTIME t;
  t.wYear = static_cast<WORD>(d.year);
  t.wMonth = static_cast<WORD>(d.month);
  t.wDay = static_cast<WORD>(d.day);
  t.wDayOfWeek = static_cast<WORD>(monthcal::day_of_week(d));
  return t;
}

// The colour of a part: the one MCM_SETCOLOR gave, else the light or dark default.
COLORREF color_of(HWND hwnd, const CalendarState& s, int part) {
  // The part indexes the array directly, so it must lie in 0 to 5; MCM_SETCOLOR and MCM_GETCOLOR
  // check theirs before calling.
  if (s.colors[part] != unset_color) return s.colors[part];
  const bool dark = control_dark(hwnd);
  const ControlPalette& p = control_palette(hwnd);
  switch (part) {
    case MCSC_TEXT:
    case MCSC_TITLETEXT: return dark ? p.text : GetSysColor(COLOR_WINDOWTEXT);
    case MCSC_TRAILINGTEXT: return dark ? p.disabled_text : GetSysColor(COLOR_GRAYTEXT);
    default: return dark ? p.window : GetSysColor(COLOR_WINDOW);
  }
}

std::u16string weekday_name(HWND hwnd, int day) {
  const std::u16string& name = monthcal::locale_names().weekdays[day];
  // The short style keeps the names' first two letters.
  if (style_of(hwnd) & MCS_SHORTDAYSOFWEEK) return name.substr(0, std::min<size_t>(2, name.size()));
  return name;
}

std::u16string today_text(const Date& d) {
  locale_t loc = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(nullptr));
  // The environment may name a locale that is not installed; "C" then stands in, so the formatting
  // below still has a locale.
  if (!loc) loc = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(nullptr));
  struct tm t = {};
  // struct tm counts years from 1900 and months from 0, so May 2024 goes in as 124 and 4.
  t.tm_year = d.year - 1900;
  t.tm_mon = d.month - 1;
  t.tm_mday = d.day;
  char buffer[64] = {};
  strftime_l(buffer, sizeof buffer, "%x", &t, loc);
  freelocale(loc);
  std::u16string out = u"Today: ";
  for (const char* p = buffer; *p; ++p) out.push_back(static_cast<unsigned char>(*p));
  return out;
}

// Pixel geometry in client coordinates. It is computed anew for each paint, click and size query,
// so drawing and hit testing agree even after the font or style has changed.
struct Layout {
  int margin, title_h, cell_w, cell_h, header_h, today_h;
  RECT title, previous, next, grid, today;
  int width, height;
};

SIZE text_size(HDC dc, const std::u16string& t) {
  SIZE size;
  GetTextExtentPoint32W(dc, t.c_str(), static_cast<int>(t.size()), &size);
  return size;
}

Layout layout_of(HWND hwnd, const CalendarState& s) {
  Layout l;
  const HDC dc = GetDC(hwnd);
  const HGDIOBJ old = select_control_font(hwnd, dc);
  TEXTMETRICW tm;
  GetTextMetricsW(dc, &tm);
  int widest = text_size(dc, u"00").cx;
  // A cell must hold both a two-digit day and the longest weekday name, since the names head the
  // same columns.
  for (int d = 0; d < 7; ++d) widest = std::max<int>(widest, text_size(dc, weekday_name(hwnd, d)).cx);
  const int today_w = text_size(dc, today_text(s.today)).cx;
  // The previous font goes back before the DC is released, so the DC does not keep the control's
  // font.
  SelectObject(dc, old);
  ReleaseDC(hwnd, dc);
  l.margin = scale_for(hwnd, 6);
  l.title_h = tm.tmHeight + scale_for(hwnd, 12);
  l.cell_w = widest + scale_for(hwnd, 10);
  l.cell_h = tm.tmHeight + scale_for(hwnd, 4);
  l.header_h = l.cell_h + scale_for(hwnd, 3);
  // A height of zero is what switches the today line off: painting and clicks both test today_h.
  l.today_h = (style_of(hwnd) & MCS_NOTODAY) ? 0 : tm.tmHeight + scale_for(hwnd, 8);
  // The wider of the grid and the today line decides. At scale 1 with cells 30 wide and a today
  // text of 230, that is max(210, 238) + 12 = 250, and the grid is then centred from x = 20.
  l.width = std::max(7 * l.cell_w, today_w + scale_for(hwnd, 8)) + 2 * l.margin;
  l.height = l.title_h + l.header_h + 6 * l.cell_h + l.today_h + l.margin;
  const int grid_left = (l.width - 7 * l.cell_w) / 2;
  l.title = {0, 0, l.width, l.title_h};
  const int arrow = l.title_h;
  // Each arrow's box is a square as high as the title, set in from the side by the margin.
  l.previous = {l.margin, 0, l.margin + arrow, l.title_h};
  l.next = {l.width - l.margin - arrow, 0, l.width - l.margin, l.title_h};
  l.grid = {grid_left, l.title_h + l.header_h, grid_left + 7 * l.cell_w, l.title_h + l.header_h + 6 * l.cell_h};
  l.today = {l.margin, l.grid.bottom, l.width - l.margin, l.grid.bottom + l.today_h};
  return l;
}

std::u16string digits(int n) {
  std::u16string out;
  for (char ch : std::to_string(n)) out.push_back(static_cast<char16_t>(ch));
  return out;
}

// The right and bottom edges are outside. With a grid exactly seven cells wide and six high, a
// point inside it therefore gives a column of 0 to 6 and a row of 0 to 5.
bool inside(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

// The rectangle is taken by value because DrawTextW gets a pointer to it and may write to it.
// DT_NOPREFIX keeps an ampersand as a plain character.
void draw_text_in(HDC dc, const std::u16string& t, RECT r, COLORREF color, UINT align = DT_CENTER) {
  SetTextColor(dc, color);
  DrawTextW(dc, t.c_str(), static_cast<int>(t.size()), &r, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | align);
}

// Builds a solid triangle from one-pixel columns that grow from the tip, 1, 3, 5 and so on pixels
// high. A box 30 high gives six columns, the last 11 high; the tip is on the left or right side as
// asked.
void draw_chevron(HDC dc, const RECT& box, bool left, COLORREF color) {
  const int cx = (box.left + box.right) / 2, cy = (box.top + box.bottom) / 2;
  const int size = std::max(3, static_cast<int>(box.bottom - box.top) / 5);
  for (int k = 0; k < size; ++k) {
    const int x = left ? cx - size / 2 + k : cx + size / 2 - k;
    fill_solid(dc, {x, cy - k, x + 1, cy + k + 1}, color);
  }
}

// Paints from back to front: the client, month and title backgrounds first, then the text and the
// day cells over them. The client fill also covers what lies beyond the layout when the window is
// larger than the calendar needs.
void paint_calendar(HWND hwnd, HDC dc) {
  CalendarState* s = calendar_state(hwnd);
  const RECT c = client_rect_of(hwnd);
  if (!s) {
    fill_solid(dc, c, GetSysColor(COLOR_WINDOW));
    return;
  }
  const Layout l = layout_of(hwnd, *s);
  fill_solid(dc, c, color_of(hwnd, *s, MCSC_BACKGROUND));
  fill_solid(dc, {0, l.title_h, l.width, l.height}, color_of(hwnd, *s, MCSC_MONTHBK));
  fill_solid(dc, l.title, color_of(hwnd, *s, MCSC_TITLEBK));
  const HGDIOBJ old_font = select_control_font(hwnd, dc);
  SetBkMode(dc, TRANSPARENT);
  const auto& names = monthcal::locale_names();
  const COLORREF text = color_of(hwnd, *s, MCSC_TEXT);
  const COLORREF title_text = color_of(hwnd, *s, MCSC_TITLETEXT);
  // Needs a month of 1 to 12, which WM_CREATE sets and later changes keep by checking the date
  // first.
  draw_text_in(dc, names.months[s->month - 1] + u" " + digits(s->year), l.title, title_text);
  draw_chevron(dc, l.previous, true, title_text);
  draw_chevron(dc, l.next, false, title_text);
  // The weekday names over a line.
  for (int col = 0; col < 7; ++col) {
    // Column 0 is the week's first day: with Monday (1) first, column 6 is (1 + 6) % 7 = 0,
    // Sunday.
    const int day = (s->first_weekday + col) % 7;
    const RECT cell{l.grid.left + col * l.cell_w, l.title_h, l.grid.left + (col + 1) * l.cell_w, l.title_h + l.cell_h};
    draw_text_in(dc, weekday_name(hwnd, day), cell, text);
  }
  // The rule under the names lies in the extra height that header_h has over a normal cell, so it
  // touches neither the names nor the first week.
  fill_solid(dc, {l.grid.left, l.grid.top - scale_for(hwnd, 2), l.grid.right, l.grid.top - scale_for(hwnd, 1)},
             color_of(hwnd, *s, MCSC_TRAILINGTEXT));
  const Date start = monthcal::grid_start(s->year, s->month, s->first_weekday);
  const DWORD style = style_of(hwnd);
  for (int i = 0; i < monthcal::grid_days; ++i) {
    const Date d = monthcal::add_days(start, i);
    // Comparing the month alone is enough, as 42 days cannot reach the same month of another year.
    const bool trailing = d.month != s->month;
    if (trailing && (style & MCS_NOTRAILINGDATES)) continue;
    const RECT cell{l.grid.left + (i % 7) * l.cell_w, l.grid.top + (i / 7) * l.cell_h,
                    l.grid.left + (i % 7 + 1) * l.cell_w, l.grid.top + (i / 7 + 1) * l.cell_h};
    const bool selected = d == s->selected;
    // The selection fill comes before today's frame and the number, so a day that is both selected
    // and today shows all three.
    if (selected) fill_solid(dc, cell, control_dark(hwnd) ? RGB(0, 84, 153) : RGB(204, 232, 255));
    if (d == s->today && !(style & MCS_NOTODAYCIRCLE) && !(style & MCS_NOTODAY))
      frame_solid(dc, cell, control_dark(hwnd) ? RGB(96, 178, 255) : RGB(0, 102, 204));
    draw_text_in(dc, digits(d.day), cell, trailing ? color_of(hwnd, *s, MCSC_TRAILINGTEXT) : text);
  }
  if (l.today_h > 0) draw_text_in(dc, today_text(s->today), l.today, text, DT_LEFT);
  if (GetFocus() == hwnd) {
    // The selected day may be off the page after the arrows have moved the month alone; the cell
    // is then -1 and no focus rectangle is drawn.
    const int i = monthcal::grid_cell(s->year, s->month, s->first_weekday, s->selected);
    if (i >= 0)
      draw_focus_rect(dc, {l.grid.left + (i % 7) * l.cell_w, l.grid.top + (i / 7) * l.cell_h,
                           l.grid.left + (i % 7 + 1) * l.cell_w, l.grid.top + (i / 7 + 1) * l.cell_h}, text);
  }
  SelectObject(dc, old_font);
}

// One day is the whole selection here, so the record's first and last day are equal.
void tell(HWND hwnd, const CalendarState& s, UINT code) {
  NMSELCHANGE change;
  change.stSelStart = to_systemtime(s.selected);
  change.stSelEnd = change.stSelStart;
  notify_parent(hwnd, change.nmhdr, code);
}

void show_month(HWND hwnd, CalendarState& s, int year, int month) {
  s.year = year;
  s.month = month;
  redraw_control(hwnd);
}

// The user's selection: shown, and told when it changed.
bool user_select(HWND hwnd, CalendarState& s, Date d) {
  // Day arithmetic can leave the supported years, and the grid of January 1601 can show days of
  // 1600. Such a day is refused here, with the state untouched.
  if (!monthcal::is_valid(d)) return false;
  const bool changed = d != s.selected;
  s.selected = d;
  show_month(hwnd, s, d.year, d.month);
  // Sent after the state and the month shown are updated, so a parent that asks for the selection
  // while handling it gets the new day. The result is true even when the same day was picked
  // again, which lets a repeated click still send MCN_SELECT.
  if (changed) tell(hwnd, s, MCN_SELCHANGE);
  return true;
}

// Moves the page by whole months and, unless the style forbids it, the selection by as many. At
// the first or last supported month a further step does nothing.
void navigate(HWND hwnd, CalendarState& s, int months) {
  // The first of the month stands for the page, so the length of the target month plays no part.
  const Date shown = monthcal::add_months({s.year, s.month, 1}, months);
  if (!monthcal::is_valid(shown)) return;
  if (style_of(hwnd) & MCS_NOSELCHANGEONNAV) {
    show_month(hwnd, s, shown.year, shown.month);
    return;
  }
  const Date moved = monthcal::add_months(s.selected, months);
  if (monthcal::is_valid(moved)) user_select(hwnd, s, moved);
  // user_select has shown the selection's month, which can differ from the page the user was on.
  // This puts the view back to the month counted from that page.
  show_month(hwnd, s, shown.year, shown.month);
}

// Finds the part under the point with the same layout that painting uses. pressed_day is set for a
// day or the today line, while the arrows leave it false, so they send no MCN_SELECT.
void press(HWND hwnd, CalendarState& s, POINT p) {
  const Layout l = layout_of(hwnd, s);
  if (inside(l.previous, p)) return navigate(hwnd, s, -1);
  if (inside(l.next, p)) return navigate(hwnd, s, 1);
  if (inside(l.grid, p)) {
    // Row times seven plus column: with cells 30 by 20, a point 65 right and 45 down from the
    // grid's corner is in row 2, column 2, so cell 16.
    const int i = (p.y - l.grid.top) / l.cell_h * 7 + (p.x - l.grid.left) / l.cell_w;
    const Date d = monthcal::add_days(monthcal::grid_start(s.year, s.month, s.first_weekday), i);
    // These cells were left blank by painting, so a click on them must not select.
    if (d.month != s.month && (style_of(hwnd) & MCS_NOTRAILINGDATES)) return;
    s.pressed_day = user_select(hwnd, s, d);
    return;
  }
  if (l.today_h > 0 && inside(l.today, p)) s.pressed_day = user_select(hwnd, s, s.today);
}

// Arrows move by a day or a week, the page keys by a month. The month step cuts the day and the
// cut stays: 31 January 2024 goes to 29 February and then to 29 March.
void on_key_down(HWND hwnd, CalendarState& s, int vk) {
  Date to = s.selected;
  switch (vk) {
    case VK_LEFT: to = monthcal::add_days(to, -1); break;
    case VK_RIGHT: to = monthcal::add_days(to, 1); break;
    case VK_UP: to = monthcal::add_days(to, -7); break;
    case VK_DOWN: to = monthcal::add_days(to, 7); break;
    case VK_PRIOR: to = monthcal::add_months(to, -1); break;
    case VK_NEXT: to = monthcal::add_months(to, 1); break;
    default: return;
  }
  // A key has no release to wait for, so MCN_SELECT follows at once; a move out of the supported
  // years sends nothing.
  if (user_select(hwnd, s, to)) tell(hwnd, s, MCN_SELECT);
}

LRESULT calendar_message(HWND hwnd, CalendarState& s, UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case MCM_GETCURSEL: {
      auto* out = reinterpret_cast<SYSTEMTIME*>(lparam);
      if (!out) return FALSE;
      *out = to_systemtime(s.selected);
      return TRUE;
    }
    case MCM_SETCURSEL: {
      const auto* in = reinterpret_cast<const SYSTEMTIME*>(lparam);
      if (!in) return FALSE;
      const Date d{in->wYear, in->wMonth, in->wDay};
      if (!monthcal::is_valid(d)) return FALSE;
      s.selected = d;
      show_month(hwnd, s, d.year, d.month);
      return TRUE;
    }
    case MCM_GETMAXSELCOUNT: return 1;
    case MCM_GETMINREQRECT: {
      auto* out = reinterpret_cast<RECT*>(lparam);
      if (!out) return FALSE;
      const Layout l = layout_of(hwnd, s);
      *out = {0, 0, l.width, l.height};
      return TRUE;
    }
    case MCM_SETCOLOR:
    case MCM_GETCOLOR: {
      const int part = static_cast<int>(wparam);
      if (part < MCSC_BACKGROUND || part > MCSC_TRAILINGTEXT) return -1;
      // This is the colour in effect, so for an unset part the caller gets the current default.
      const COLORREF old = color_of(hwnd, s, part);
      if (msg == MCM_SETCOLOR) {
        // Storing CLR_INVALID makes the part unset again, and it goes back to following the light
        // or dark default.
        s.colors[part] = static_cast<COLORREF>(lparam);
        redraw_control(hwnd);
      }
      return static_cast<LRESULT>(old);
    }
    case MCM_SETTODAY: {
      const auto* in = reinterpret_cast<const SYSTEMTIME*>(lparam);
      const Date d = in ? Date{in->wYear, in->wMonth, in->wDay} : today_from_clock();
      // A date that does not exist leaves today as it was; a null pointer has already been turned
      // into the clock's date.
      if (monthcal::is_valid(d)) s.today = d;
      redraw_control(hwnd);
      return 0;
    }
    case MCM_GETTODAY: {
      auto* out = reinterpret_cast<SYSTEMTIME*>(lparam);
      if (!out) return FALSE;
      *out = to_systemtime(s.today);
      return TRUE;
    }
    case MCM_SETFIRSTDAYOFWEEK:
    case MCM_GETFIRSTDAYOFWEEK: {
      // Windows counts these days from Monday (0) to Sunday (6).
      const int old = (s.first_weekday + 6) % 7;
      // The low word is the day in effect before this message, the high word 1 when the program
      // chose it and 0 when it came from the locale.
      const LRESULT answer = MAKELPARAM(static_cast<WORD>(old), s.first_weekday_set ? 1 : 0);
      if (msg == MCM_SETFIRSTDAYOFWEEK) {
        const int day = static_cast<int>(static_cast<intptr_t>(lparam));
        // A day outside 0 to 6 gives the choice back to the locale. Otherwise Windows' 6 (Sunday)
        // becomes 0 here and its 0 (Monday) becomes 1.
        s.first_weekday_set = day >= 0 && day <= 6;
        s.first_weekday = s.first_weekday_set ? (day + 1) % 7 : monthcal::locale_names().first_weekday;
        redraw_control(hwnd);
      }
      return answer;
    }
    case MCM_GETCURRENTVIEW: return 0;
    case MCM_GETCALENDARCOUNT: return 1;
    default: return 0;
  }
}

LRESULT calendar_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  CalendarState& s = control_state<CalendarState>(hwnd);
  // The calendar's own message range is answered here in full; a number in it without a case gets
  // 0 and does not reach default processing.
  if (msg >= MCM_GETCURSEL && msg <= MCM_GETCALENDARCOUNT) return calendar_message(hwnd, s, msg, wparam, lparam);
  switch (msg) {
    case WM_CREATE:
      // Painting and layout need a real date, so today, the selection and the month shown are all
      // set before the window is first used.
      s.today = today_from_clock();
      s.selected = s.today;
      s.year = s.today.year;
      s.month = s.today.month;
      s.first_weekday = monthcal::locale_names().first_weekday;
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      if (GetFocus() != hwnd) SetFocus(hwnd);
      // Cleared first, because press leaves it alone when the click hits an arrow or empty space.
      s.pressed_day = false;
      press(hwnd, s, {GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)});
      // With the capture, the release arrives here even when the pointer has left the window, so
      // MCN_SELECT still follows the selection.
      if (s.pressed_day) SetCapture(hwnd);
      return 0;
    case WM_LBUTTONUP:
      // The capture is given up before the parent is told, so its handler can take the mouse
      // itself, for instance by opening a window.
      if (GetCapture() == hwnd) ReleaseCapture();
      if (s.pressed_day) tell(hwnd, s, MCN_SELECT);
      s.pressed_day = false;
      return 0;
    // Without this answer a dialog would use the arrow keys to move between its controls.
    case WM_GETDLGCODE: return DLGC_WANTARROWS;
    case WM_KEYDOWN:
      on_key_down(hwnd, s, static_cast<int>(wparam));
      return 0;
    default: return control_default_proc(hwnd, msg, wparam, lparam, paint_calendar);
  }
}

}  // namespace

LRESULT monthcal_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) { return calendar_proc(hwnd, msg, wparam, lparam); }

}  // namespace kiv::win
