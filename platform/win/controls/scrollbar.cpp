// Scroll bars: the SCROLLBAR control and the window bars of WS_HSCROLL / WS_VSCROLL.
#include "platform/win/controls/scrollbar.h"

#include <algorithm>
#include <map>

#include "platform/win/controls/control.h"
#include "platform/win/focus.h"
#include "platform/win/geometry.h"
#include "platform/win/metrics.h"
#include "platform/win/monitors.h"
#include "platform/win/mouse.h"
#include "platform/win/queue.h"
#include "platform/win/windows.h"

namespace kiv::win {

namespace {

// Keeps, draws and tracks scroll bars, both as a control of their own and as part of a window's
// frame. The two kinds share one record type and the same layout, hit-test and drawing helpers. A
// press enters start_tracking, which takes the capture; moves then go to track_to, timer ticks to
// repeat_tick, and the release or a lost capture to end_tracking. These steps share the single
// tracking record. User actions only send messages; pos changes when the owner sets it.
struct BarInfo {
  int min = 0, max = 100;
  // Zero means no page: the thumb then gets a fixed length and last_position equals max.
  UINT page = 0;
  int pos = 0;
  int track_pos = 0;
  UINT disabled = ESB_ENABLE_BOTH;  // the arrows EnableScrollBar turned off
  bool disabled_as_full = false;    // disabled by SIF_DISABLENOSCROLL, not by the program
};

struct ScrollControlState : ControlState {
  BarInfo bar;
};

// Keyed by the handle's value and the bar. Map nodes stay in place when others are added, so a
// pointer from bar_of holds until WM_NCDESTROY erases the entry.
std::map<std::pair<uint32_t, int>, BarInfo>& window_bars() {
  static std::map<std::pair<uint32_t, int>, BarInfo> all;
  return all;
}

DWORD style_of(HWND hwnd) { return static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)); }

bool has_window_bar(HWND hwnd, int bar) { return style_of(hwnd) & (bar == SB_VERT ? WS_VSCROLL : WS_HSCROLL); }

// The bar's record: the control's own, or one of the window's two (made on first use).
BarInfo* bar_of(HWND hwnd, int bar) {
  if (!IsWindow(hwnd)) return nullptr;
  if (bar == SB_CTL) return &control_state<ScrollControlState>(hwnd).bar;
  if (bar != SB_HORZ && bar != SB_VERT) return nullptr;
  // The lookup creates a default record, so a caller that must not create one looks in the map
  // first, as GetScrollInfo does.
  return &window_bars()[{hwnd.value, bar}];
}

bool vertical_bar(HWND hwnd, int bar) { return bar == SB_CTL ? (style_of(hwnd) & SBS_VERT) != 0 : bar == SB_VERT; }

// The highest position that still fills the page: range 0 to 100 with page 10 gives 100 - 9 = 91.
// It is held at min or above, which keeps the bounds in clamp in order.
int last_position(const BarInfo& b) {
  return std::max(b.min, b.max - std::max(static_cast<int>(std::min<UINT>(b.page, 0x7FFFFFFF)) - 1, 0));
}

// Counts both ends of the range, in 64 bits so that a very wide one can't overflow. Range 0 to 9
// holds 10 units: page 10 fits, page 9 needs scrolling.
bool needs_scrolling(const BarInfo& b) {
  const long long span = static_cast<long long>(b.max) - b.min + 1;
  return b.page == 0 ? b.max > b.min : span > static_cast<long long>(b.page);
}

// The page is cut first, as last_position depends on it. With range 0 to 9, page 50 becomes 10 and
// the position can only be 0.
void clamp(BarInfo& b) {
  const long long span = std::max(0LL, static_cast<long long>(b.max) - b.min + 1);
  if (b.page > span) b.page = static_cast<UINT>(span);
  b.pos = std::clamp(b.pos, b.min, last_position(b));
}

// Applies the fields the mask names; answers whether the range or page changed.
bool apply_info(BarInfo& b, const SCROLLINFO& si) {
  const BarInfo before = b;
  if (si.fMask & SIF_RANGE) b.min = si.nMin, b.max = std::max(si.nMin, si.nMax);
  if (si.fMask & SIF_PAGE) b.page = si.nPage;
  if (si.fMask & SIF_POS) b.pos = si.nPos;
  clamp(b);
  // Compared after clamp, so an oversized page that is cut back to its old value counts as no
  // change.
  return before.min != b.min || before.max != b.max || before.page != b.page;
}

void fill_info(const BarInfo& b, SCROLLINFO& si, bool tracking) {
  if (si.fMask & SIF_RANGE) si.nMin = b.min, si.nMax = b.max;
  if (si.fMask & SIF_PAGE) si.nPage = b.page;
  if (si.fMask & SIF_POS) si.nPos = b.pos;
  // Outside a thumb drag track_pos may be left over from an earlier one, so the current position
  // is given instead.
  if (si.fMask & SIF_TRACKPOS) si.nTrackPos = tracking ? b.track_pos : b.pos;
}

// Whether a bar that now fits its page (or needs scrolling again) is disabled or enabled.
void follow_fit(BarInfo& b, UINT mask) {
  // Only a disabling recorded in disabled_as_full is undone when there is something to scroll
  // again, so arrows turned off through EnableScrollBar stay off.
  const bool fits = !needs_scrolling(b);
  if (fits && (mask & SIF_DISABLENOSCROLL)) {
    b.disabled = ESB_DISABLE_BOTH;
    b.disabled_as_full = true;
  } else if (!fits && b.disabled_as_full) {
    b.disabled = ESB_ENABLE_BOTH;
    b.disabled_as_full = false;
  }
}

// The parts of a bar along its length.
enum class Part { none, line_up, page_up, thumb, page_down, line_down };

struct Layout {
  int length = 0, thickness = 0;
  int arrow = 0;  // each arrow's length
  bool has_thumb = false;
  int thumb_start = 0, thumb_length = 0;
  int track_length() const { return length - 2 * arrow; }
};

bool bar_enabled(HWND hwnd, int, const BarInfo& b) { return IsWindowEnabled(hwnd) && b.disabled != ESB_DISABLE_BOTH; }

// Turns the range into pixels. A vertical bar 17 wide and 200 long has arrows of 17 and a track of
// 166; range 0 to 99 with page 10 gives a thumb of 166 * 10 / 100 = 16 and 150 pixels of room.
// Position 45 of at most 90 puts the thumb at 17 + 150 * 45 / 90 = 92.
Layout layout_of(HWND hwnd, int bar, const BarInfo& b, const RECT& r, bool vertical, int thumb_at = -1) {
  Layout l;
  l.length = vertical ? r.bottom - r.top : r.right - r.left;
  l.thickness = vertical ? r.right - r.left : r.bottom - r.top;
  l.arrow = std::min(l.thickness, l.length / 2);
  const int track = l.track_length();
  const long long span = static_cast<long long>(b.max) - b.min + 1;
  // Keeps the thumb large enough to grab when the page is tiny against the range: 8 pixels at
  // thickness 17.
  const int min_thumb = std::max(6, l.thickness / 2);
  l.thumb_length = b.page ? static_cast<int>(std::max<long long>(min_thumb, track * static_cast<long long>(b.page) / std::max(1LL, span)))
                          : l.thickness;
  // A thumb that would fill the track has nowhere to go, so there is none; this also keeps room
  // above zero.
  l.has_thumb = bar_enabled(hwnd, bar, b) && needs_scrolling(b) && l.thumb_length < track;
  if (!l.has_thumb) return l;
  const int room = track - l.thumb_length;
  const int first = b.min, last = last_position(b);
  const int at = thumb_at >= 0 ? thumb_at : b.pos;
  l.thumb_start = l.arrow + (last > first ? static_cast<int>(static_cast<long long>(room) * (at - first) / (last - first)) : 0);
  return l;
}

// In the example at layout_of, 0 to 16 is line_up, 17 to 91 page_up, 92 to 107 thumb, 108 to 182
// page_down and 183 to 199 line_down. Without a thumb the track answers none, so a press there
// does nothing.
Part part_at(const Layout& l, int along) {
  if (along < 0 || along >= l.length) return Part::none;
  if (along < l.arrow) return Part::line_up;
  if (along >= l.length - l.arrow) return Part::line_down;
  if (!l.has_thumb) return Part::none;
  if (along < l.thumb_start) return Part::page_up;
  if (along < l.thumb_start + l.thumb_length) return Part::thumb;
  return Part::page_down;
}

// The bar's rectangle on the screen.
RECT bar_screen_rect(HWND hwnd, int bar) {
  RECT client{};
  GetClientRect(hwnd, &client);
  POINT origin{0, 0};
  ClientToScreen(hwnd, &origin);
  if (bar == SB_CTL) return {origin.x, origin.y, origin.x + client.right, origin.y + client.bottom};
  const UINT dpi = GetDpiForWindow(hwnd);
  // Window bars lie just outside the client area. draw_window_scroll_bars uses the same geometry
  // in window coordinates, and the two must agree or presses miss what is drawn.
  if (bar == SB_VERT) {
    const int w = GetSystemMetricsForDpi(SM_CXVSCROLL, dpi);
    return {origin.x + client.right, origin.y, origin.x + client.right + w, origin.y + client.bottom};
  }
  const int h = GetSystemMetricsForDpi(SM_CYHSCROLL, dpi);
  return {origin.x, origin.y + client.bottom, origin.x + client.right, origin.y + client.bottom + h};
}

// What is being done with a bar: one at a time, as the mouse is captured for it.
struct Tracking {
  bool active = false;
  HWND hwnd;
  int bar = SB_CTL;
  Part part = Part::none;
  int grab = 0;        // where in the thumb it was taken
  // Kept because a timer tick brings no mouse position; repeat_tick tests this one.
  POINT pointer;       // screen
  bool first_repeat = true;
};

Tracking tracking;
constexpr UINT_PTR repeat_timer = 0xFFF1;
constexpr UINT first_repeat_ms = 500, next_repeat_ms = 50;

// A control without a parent reports to nobody. The position passes through a WORD, so 70000
// arrives as 4464 and the handler needs SIF_TRACKPOS for the whole value. The send is synchronous:
// the handler may move the bar, end the tracking or destroy the window before it returns.
void send_scroll(HWND hwnd, int bar, WORD code, int pos = 0) {
  const bool vertical = vertical_bar(hwnd, bar);
  const UINT msg = vertical ? WM_VSCROLL : WM_HSCROLL;
  const WPARAM wparam = MAKEWPARAM(code, (code == SB_THUMBTRACK || code == SB_THUMBPOSITION) ? static_cast<WORD>(pos) : 0);
  if (bar == SB_CTL) {
    const HWND parent = GetParent(hwnd);
    if (parent) SendMessageW(parent, msg, wparam, to_lparam(hwnd));
  } else {
    SendMessageW(hwnd, msg, wparam, 0);
  }
}

void redraw_bar(HWND hwnd, int bar) {
  if (bar == SB_CTL) redraw_control(hwnd);
  else if (IsWindowVisible(hwnd)) SendMessageW(hwnd, WM_NCPAINT, 1, 0);
}

int along_of(const RECT& r, bool vertical, POINT p) { return vertical ? p.y - r.top : p.x - r.left; }

// Works out the layout anew, since the owner may have moved the thumb since the last message. A
// pointer beside the bar gives none, which pauses the repeat without ending it.
Part part_under_pointer() {
  BarInfo* b = bar_of(tracking.hwnd, tracking.bar);
  if (!b) return Part::none;
  const RECT r = bar_screen_rect(tracking.hwnd, tracking.bar);
  const bool vertical = vertical_bar(tracking.hwnd, tracking.bar);
  const int across = vertical ? tracking.pointer.x - r.left : tracking.pointer.y - r.top;
  const int thickness = vertical ? r.right - r.left : r.bottom - r.top;
  if (across < 0 || across >= thickness) return Part::none;
  return part_at(layout_of(tracking.hwnd, tracking.bar, *b, r, vertical), along_of(r, vertical, tracking.pointer));
}

bool arrow_disabled(const BarInfo& b, Part part) {
  return (part == Part::line_up && (b.disabled & ESB_DISABLE_UP)) || (part == Part::line_down && (b.disabled & ESB_DISABLE_DOWN));
}

void act(Part part) {
  static const std::map<Part, WORD> codes{{Part::line_up, SB_LINEUP}, {Part::line_down, SB_LINEDOWN},
                                          {Part::page_up, SB_PAGEUP}, {Part::page_down, SB_PAGEDOWN}};
  auto it = codes.find(part);
  if (it != codes.end()) send_scroll(tracking.hwnd, tracking.bar, it->second);
}

void repeat_tick(HWND, UINT, UINT_PTR, DWORD) {
  if (!tracking.active || !IsWindow(tracking.hwnd)) return;
  // The first tick comes after the long delay; setting the same timer id again replaces it with
  // the short interval.
  if (tracking.first_repeat) {
    tracking.first_repeat = false;
    SetTimer(tracking.hwnd, repeat_timer, next_repeat_ms, repeat_tick);
  }
  // The action repeats while the pointer stays on the part pressed (a page part ends where the thumb arrives).
  if (part_under_pointer() == tracking.part) act(tracking.part);
}

// Forgets a tracking whose window went or lost the mouse without the bar hearing of it (a procedure that kept
// WM_CAPTURECHANGED from DefWindowProcW), so that the next press starts afresh.
void drop_stale_tracking() {
  if (!tracking.active || (IsWindow(tracking.hwnd) && GetCapture() == tracking.hwnd)) return;
  tracking.active = false;
  if (IsWindow(tracking.hwnd)) KillTimer(tracking.hwnd, repeat_timer);
}

void start_tracking(HWND hwnd, int bar, POINT screen) {
  drop_stale_tracking();
  BarInfo* b = bar_of(hwnd, bar);
  if (!b || tracking.active) return;
  const RECT r = bar_screen_rect(hwnd, bar);
  const bool vertical = vertical_bar(hwnd, bar);
  if (!bar_enabled(hwnd, bar, *b)) return;
  const Layout l = layout_of(hwnd, bar, *b, r, vertical);
  const Part part = part_at(l, along_of(r, vertical, screen));
  if (part == Part::none || arrow_disabled(*b, part)) return;
  // Filled before SetCapture and act, as both can lead to messages that read it. For the thumb,
  // grab is the distance from its start: a press at 100 on a thumb starting at 92 gives 8.
  tracking = Tracking{true, hwnd, bar, part, along_of(r, vertical, screen) - l.thumb_start, screen, true};
  b->track_pos = b->pos;
  SetCapture(hwnd);
  redraw_bar(hwnd, bar);
  if (part == Part::thumb) return;
  act(part);
  // The owner's handler may have ended the tracking during act; a timer set after that would have
  // missed the KillTimer in end_tracking.
  if (tracking.active) SetTimer(hwnd, repeat_timer, first_repeat_ms, repeat_tick);
}

void track_to(POINT screen) {
  tracking.pointer = screen;
  if (tracking.part != Part::thumb) return;
  BarInfo* b = bar_of(tracking.hwnd, tracking.bar);
  if (!b) return;
  const RECT r = bar_screen_rect(tracking.hwnd, tracking.bar);
  const bool vertical = vertical_bar(tracking.hwnd, tracking.bar);
  const Layout l = layout_of(tracking.hwnd, tracking.bar, *b, r, vertical);
  const int room = l.track_length() - l.thumb_length;
  // Taking off grab keeps the thumb under the point where it was held; the limits stop it at the
  // arrows.
  const int start = std::clamp(along_of(r, vertical, screen) - tracking.grab, l.arrow, l.arrow + std::max(room, 0));
  const int first = b->min, last = last_position(*b);
  // The inverse of layout_of, with half the room added to round to the nearest position. Start 92,
  // 150 pixels of room and a last position of 90 give (75 * 90 + 75) / 150 = 45.
  const int pos = room > 0 ? first + static_cast<int>((static_cast<long long>(start - l.arrow) * (last - first) + room / 2) / room) : first;
  if (pos == b->track_pos) return;
  b->track_pos = pos;
  redraw_bar(tracking.hwnd, tracking.bar);
  send_scroll(tracking.hwnd, tracking.bar, SB_THUMBTRACK, pos);
}

// Pass false when the capture was lost: SB_THUMBPOSITION is then left out, while SB_ENDSCROLL is
// sent in both cases if the window still exists.
void end_tracking(bool released) {
  if (!tracking.active) return;
  // The rest works on a copy, with active already off: ReleaseCapture brings WM_CAPTURECHANGED,
  // which would otherwise run this again and send SB_ENDSCROLL twice.
  const Tracking done = tracking;
  tracking.active = false;
  KillTimer(done.hwnd, repeat_timer);
  if (GetCapture() == done.hwnd) ReleaseCapture();
  if (!IsWindow(done.hwnd)) return;
  BarInfo* b = bar_of(done.hwnd, done.bar);
  if (released && done.part == Part::thumb && b) send_scroll(done.hwnd, done.bar, SB_THUMBPOSITION, b->track_pos);
  send_scroll(done.hwnd, done.bar, SB_ENDSCROLL);
  redraw_bar(done.hwnd, done.bar);
}

POINT screen_of_client(HWND hwnd, LPARAM lparam) {
  POINT p{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
  ClientToScreen(hwnd, &p);
  return p;
}

// Drawing: the track, the two arrows with their glyphs and the thumb.

void draw_arrow_glyph(HDC dc, const RECT& r, bool vertical, bool toward_end, COLORREF color) {
  const int w = r.right - r.left, h = r.bottom - r.top;
  const int size = std::max(2, std::min(w, h) / 4);
  const int cx = r.left + w / 2, cy = r.top + h / 2;
  // Builds a triangle from one-pixel strips, each 2 * half + 1 long. In a 17 by 17 arrow size is
  // 4, so the strips measure 1, 3, 5 and 7, or the reverse toward the end.
  for (int i = 0; i < size; ++i) {
    const int half = toward_end ? size - 1 - i : i;
    if (vertical) fill_solid(dc, {cx - half - 1, cy - size / 2 + i, cx + half, cy - size / 2 + i + 1}, color);
    else fill_solid(dc, {cx - size / 2 + i, cy - half - 1, cx - size / 2 + i + 1, cy + half}, color);
  }
}

void draw_bar(HWND hwnd, int bar, HDC dc, const RECT& r, HBRUSH track_brush) {
  const BarInfo* b = bar_of(hwnd, bar);
  if (!b) return;
  const bool vertical = vertical_bar(hwnd, bar);
  const ControlPalette& p = control_palette(hwnd);
  if (track_brush) FillRect(dc, &r, track_brush);
  else fill_solid(dc, r, p.track);
  const bool dragging = tracking.active && tracking.hwnd == hwnd && tracking.bar == bar;
  const Layout l = layout_of(hwnd, bar, *b, r, vertical, dragging && tracking.part == Part::thumb ? b->track_pos : -1);
  const bool enabled = bar_enabled(hwnd, bar, *b);
  auto span = [&](int from, int to) {
    return vertical ? RECT{r.left, r.top + from, r.right, r.top + to} : RECT{r.left + from, r.top, r.left + to, r.bottom};
  };
  const bool up_on = enabled && !(b->disabled & ESB_DISABLE_UP), down_on = enabled && !(b->disabled & ESB_DISABLE_DOWN);
  const auto pressed = [&](Part part) { return dragging && tracking.part == part; };
  const RECT up = span(0, l.arrow), down = span(l.length - l.arrow, l.length);
  if (pressed(Part::line_up)) fill_solid(dc, up, p.thumb_hot);
  if (pressed(Part::line_down)) fill_solid(dc, down, p.thumb_hot);
  draw_arrow_glyph(dc, up, vertical, false, up_on ? p.arrow : p.disabled_border);
  draw_arrow_glyph(dc, down, vertical, true, down_on ? p.arrow : p.disabled_border);
  if (l.has_thumb) {
    const int inset = std::max(1, l.thickness / 8);
    RECT thumb = span(l.thumb_start, l.thumb_start + l.thumb_length);
    if (vertical) thumb.left += inset, thumb.right -= inset;
    else thumb.top += inset, thumb.bottom -= inset;
    fill_solid(dc, thumb, pressed(Part::thumb) ? p.thumb_hot : p.thumb);
  }
}

void paint_scroll_control(HWND hwnd, HDC dc) {
  const HBRUSH brush = request_control_colors(hwnd, dc, WM_CTLCOLORSCROLLBAR);
  draw_bar(hwnd, SB_CTL, dc, client_rect_of(hwnd), brush);
}

// Changes the style bits but not the record, so a bar shown again still has its range and
// position. SWP_FRAMECHANGED has the frame worked out anew, as the client area grows or shrinks
// with the bar.
void show_window_bars(HWND hwnd, int bar, bool show) {
  const DWORD bits = bar == SB_BOTH ? (WS_HSCROLL | WS_VSCROLL) : bar == SB_VERT ? WS_VSCROLL : WS_HSCROLL;
  const DWORD style = style_of(hwnd), wanted = show ? (style | bits) : (style & ~bits);
  if (wanted == style) return;
  SetWindowLongPtrW(hwnd, GWL_STYLE, static_cast<LONG_PTR>(static_cast<LONG>(wanted)));
  SetWindowPos(hwnd, HWND(), 0, 0, 0, 0, SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// A new position alone doesn't show or hide the bar. Range 0 to 9 with page 10 hides it and page 5
// brings it back; with SIF_DISABLENOSCROLL it stays visible but disabled.
int set_window_bar_info(HWND hwnd, int bar, const SCROLLINFO& si, BOOL redraw) {
  BarInfo* b = bar_of(hwnd, bar);
  if (!b) return 0;
  const bool resized = apply_info(*b, si);
  follow_fit(*b, si.fMask);
  if (resized || (si.fMask & SIF_DISABLENOSCROLL)) {
    // A bar whose range fits its page goes, unless it is to stay disabled; one with something to scroll comes back.
    const bool wanted = needs_scrolling(*b) || (si.fMask & SIF_DISABLENOSCROLL);
    if (wanted != has_window_bar(hwnd, bar)) show_window_bars(hwnd, bar, wanted);
  }
  if (redraw) redraw_bar(hwnd, bar);
  return b->pos;
}

// A key press is a whole action in itself, so SB_ENDSCROLL follows at once.
LRESULT key_scroll(HWND hwnd, WPARAM vk) {
  // Arrow keys, Page Up / Down, Home and End, by their virtual-key codes.
  static const std::map<WPARAM, WORD> codes{{0x25, SB_LINEUP}, {0x26, SB_LINEUP}, {0x27, SB_LINEDOWN}, {0x28, SB_LINEDOWN},
                                            {0x21, SB_PAGEUP},  {0x22, SB_PAGEDOWN}, {0x24, SB_TOP},   {0x23, SB_BOTTOM}};
  auto it = codes.find(vk);
  if (it == codes.end() || !IsWindowEnabled(hwnd)) return 0;
  send_scroll(hwnd, SB_CTL, it->second);
  send_scroll(hwnd, SB_CTL, SB_ENDSCROLL);
  return 0;
}

}  // namespace

int SetScrollInfo(HWND hwnd, int bar, const SCROLLINFO* info, BOOL redraw) {
  if (!info || !IsWindow(hwnd)) return 0;
  if (bar == SB_CTL) return static_cast<int>(SendMessageW(hwnd, SBM_SETSCROLLINFO, static_cast<WPARAM>(redraw), reinterpret_cast<LPARAM>(info)));
  return set_window_bar_info(hwnd, bar, *info, redraw);
}

BOOL GetScrollInfo(HWND hwnd, int bar, SCROLLINFO* info) {
  if (!info || !IsWindow(hwnd)) return FALSE;
  if (bar == SB_CTL) return static_cast<BOOL>(SendMessageW(hwnd, SBM_GETSCROLLINFO, 0, reinterpret_cast<LPARAM>(info)));
  if (bar != SB_HORZ && bar != SB_VERT) return FALSE;
  // Checked before bar_of, which would create the record and make a bar that was never set up seem
  // to exist.
  if (!has_window_bar(hwnd, bar) && !window_bars().count({hwnd.value, bar})) return FALSE;
  const bool dragging = tracking.active && tracking.hwnd == hwnd && tracking.bar == bar && tracking.part == Part::thumb;
  fill_info(*bar_of(hwnd, bar), *info, dragging);
  return TRUE;
}

int SetScrollPos(HWND hwnd, int bar, int pos, BOOL redraw) {
  SCROLLINFO old;
  old.fMask = SIF_POS;
  // A window bar with neither style nor record goes on, with 0 as its old position, since setting
  // it creates the record. A control that fails to answer ends here.
  if (!GetScrollInfo(hwnd, bar, &old) && bar != SB_HORZ && bar != SB_VERT) return 0;
  SCROLLINFO si;
  si.fMask = SIF_POS;
  si.nPos = pos;
  SetScrollInfo(hwnd, bar, &si, redraw);
  return old.nPos;
}

int GetScrollPos(HWND hwnd, int bar) {
  SCROLLINFO si;
  si.fMask = SIF_POS;
  return GetScrollInfo(hwnd, bar, &si) ? si.nPos : 0;
}

// The mask names only the range, so page and position change just as far as clamp must fit them.
// Changing a window bar's range to 0 to 0 hides it.
BOOL SetScrollRange(HWND hwnd, int bar, int min, int max, BOOL redraw) {
  if (!IsWindow(hwnd)) return FALSE;
  SCROLLINFO si;
  si.fMask = SIF_RANGE;
  si.nMin = min;
  si.nMax = max;
  SetScrollInfo(hwnd, bar, &si, redraw);
  return TRUE;
}

BOOL GetScrollRange(HWND hwnd, int bar, int* min, int* max) {
  SCROLLINFO si;
  si.fMask = SIF_RANGE;
  if (!min || !max || !GetScrollInfo(hwnd, bar, &si)) return FALSE;
  *min = si.nMin;
  *max = si.nMax;
  return TRUE;
}

BOOL ShowScrollBar(HWND hwnd, int bar, BOOL show) {
  if (!IsWindow(hwnd)) return FALSE;
  if (bar == SB_CTL) {
    ShowWindow(hwnd, show ? SW_SHOW : SW_HIDE);
    return TRUE;
  }
  if (bar != SB_HORZ && bar != SB_VERT && bar != SB_BOTH) return FALSE;
  show_window_bars(hwnd, bar, show != FALSE);
  return TRUE;
}

// Takes over from SIF_DISABLENOSCROLL: with disabled_as_full cleared, follow_fit won't turn the
// arrows back on when the range grows. A record is made even for a bar that isn't shown.
BOOL EnableScrollBar(HWND hwnd, UINT bar, UINT arrows) {
  if (!IsWindow(hwnd)) return FALSE;
  if (bar == SB_CTL) return static_cast<BOOL>(SendMessageW(hwnd, SBM_ENABLE_ARROWS, arrows, 0));
  if (bar != SB_HORZ && bar != SB_VERT && bar != SB_BOTH) return FALSE;
  for (int one : {SB_HORZ, SB_VERT}) {
    if (bar != SB_BOTH && static_cast<int>(bar) != one) continue;
    BarInfo* b = bar_of(hwnd, one);
    b->disabled = arrows & ESB_DISABLE_BOTH;
    b->disabled_as_full = false;
    redraw_bar(hwnd, one);
  }
  return TRUE;
}

LRESULT scrollbar_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case SBM_SETSCROLLINFO: {
      const auto* si = reinterpret_cast<const SCROLLINFO*>(lparam);
      BarInfo* b = bar_of(hwnd, SB_CTL);
      if (!si || !b) return 0;
      apply_info(*b, *si);
      follow_fit(*b, si->fMask);
      if (wparam) redraw_control(hwnd);
      return b->pos;
    }
    case SBM_GETSCROLLINFO: {
      auto* si = reinterpret_cast<SCROLLINFO*>(lparam);
      if (!si) return FALSE;
      fill_info(*bar_of(hwnd, SB_CTL), *si, tracking.active && tracking.hwnd == hwnd && tracking.part == Part::thumb);
      return TRUE;
    }
    case SBM_SETPOS: {
      BarInfo& b = *bar_of(hwnd, SB_CTL);
      const int old = b.pos;
      b.pos = static_cast<int>(wparam);
      clamp(b);
      if (lparam) redraw_control(hwnd);
      return old;
    }
    case SBM_GETPOS: return bar_of(hwnd, SB_CTL)->pos;
    case SBM_SETRANGE:
    case SBM_SETRANGEREDRAW: {
      BarInfo& b = *bar_of(hwnd, SB_CTL);
      const int old = b.pos;
      b.min = static_cast<int>(wparam);
      b.max = std::max(b.min, static_cast<int>(lparam));
      clamp(b);
      if (msg == SBM_SETRANGEREDRAW) redraw_control(hwnd);
      return old;
    }
    case SBM_GETRANGE: {
      const BarInfo& b = *bar_of(hwnd, SB_CTL);
      if (auto* min = reinterpret_cast<int*>(wparam)) *min = b.min;
      if (auto* max = reinterpret_cast<int*>(lparam)) *max = b.max;
      return 0;
    }
    case SBM_ENABLE_ARROWS: {
      BarInfo& b = *bar_of(hwnd, SB_CTL);
      b.disabled = static_cast<UINT>(wparam) & ESB_DISABLE_BOTH;
      b.disabled_as_full = false;
      redraw_control(hwnd);
      return TRUE;
    }
    case WM_LBUTTONDOWN:
    // The second press of a quick pair arrives as a double click; without this case fast clicking
    // would lose steps.
    case WM_LBUTTONDBLCLK:
      start_tracking(hwnd, SB_CTL, screen_of_client(hwnd, lparam));
      return 0;
    case WM_MOUSEMOVE:
      if (tracking.active && tracking.hwnd == hwnd) track_to(screen_of_client(hwnd, lparam));
      break;
    case WM_LBUTTONUP:
      if (tracking.active && tracking.hwnd == hwnd) {
        // The release point is applied first so that SB_THUMBPOSITION carries the final position.
        // If a handler ends the tracking meanwhile, end_tracking returns at once.
        track_to(screen_of_client(hwnd, lparam));
        end_tracking(true);
      }
      return 0;
    case WM_CAPTURECHANGED:
      if (tracking.active && tracking.hwnd == hwnd) end_tracking(false);
      return 0;
    case WM_KEYDOWN: return key_scroll(hwnd, wparam);
    case WM_NCDESTROY:
      if (tracking.hwnd == hwnd) tracking.active = false;
      break;
    // Keeps a dialog from using the arrow keys to move between controls, so they reach key_scroll.
    case WM_GETDLGCODE: return DLGC_WANTARROWS;
    default: break;
  }
  return control_default_proc(hwnd, msg, wparam, lparam, paint_scroll_control);
}

void draw_window_scroll_bars(HWND hwnd, HDC dc, const RECT& client) {
  const UINT dpi = GetDpiForWindow(hwnd);
  const int w = GetSystemMetricsForDpi(SM_CXVSCROLL, dpi), h = GetSystemMetricsForDpi(SM_CYHSCROLL, dpi);
  const DWORD style = style_of(hwnd);
  if (style & WS_VSCROLL) draw_bar(hwnd, SB_VERT, dc, {client.right, client.top, client.right + w, client.bottom}, HBRUSH());
  if (style & WS_HSCROLL) draw_bar(hwnd, SB_HORZ, dc, {client.left, client.bottom, client.right, client.bottom + h}, HBRUSH());
  // Neither bar covers the square where the two meet, so it is filled here.
  if ((style & WS_VSCROLL) && (style & WS_HSCROLL))
    fill_solid(dc, {client.right, client.bottom, client.right + w, client.bottom + h}, control_palette(hwnd).face);
}

bool default_scroll_bar_message(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam, LRESULT* answer) {
  *answer = 0;
  switch (msg) {
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONDBLCLK:
      if (wparam != HTVSCROLL && wparam != HTHSCROLL) return false;
      // Non-client mouse messages carry screen coordinates, while the moves that follow under
      // capture come in client coordinates and need screen_of_client.
      start_tracking(hwnd, wparam == HTVSCROLL ? SB_VERT : SB_HORZ, {GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)});
      return true;
    case WM_NCDESTROY:
      if (tracking.hwnd == hwnd) tracking.active = false;
      // A record left behind would pass to a later window given the same handle. Answering false
      // lets the caller go on with the message.
      window_bars().erase({hwnd.value, SB_HORZ});
      window_bars().erase({hwnd.value, SB_VERT});
      return false;
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP:
    case WM_CAPTURECHANGED:
      if (!tracking.active || tracking.hwnd != hwnd || tracking.bar == SB_CTL) return false;
      if (msg == WM_CAPTURECHANGED) {
        end_tracking(false);
        return true;
      }
      track_to(screen_of_client(hwnd, lparam));
      if (msg == WM_LBUTTONUP) end_tracking(true);
      return true;
    default: return false;
  }
}

}  // namespace kiv::win
