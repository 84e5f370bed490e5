// The shared base of the system controls: state records, the common messages, colours, fonts and notices.
#include "platform/win/controls/control.h"

#include <map>
#include <string>

#include "platform/win/classes.h"
#include "platform/win/dwm.h"
#include "platform/win/focus.h"
#include "platform/win/fonts.h"
#include "platform/win/geometry.h"
#include "platform/win/mouse.h"
#include "platform/win/paint.h"
#include "platform/win/metrics.h"
#include "platform/win/monitors.h"
#include "platform/win/windows.h"

namespace kiv::win {

namespace {

// The records by handle value, made at first use. A record lives until WM_NCDESTROY erases it or
// keep_control_state replaces it, and pointers and references to it last no longer than that.
std::map<uint32_t, std::unique_ptr<ControlState>>& states() {
  static std::map<uint32_t, std::unique_ptr<ControlState>> all;
  return all;
}

// Brushes of the palettes' colours, made once and kept: DefWindowProcW answers them and nobody deletes them.
HBRUSH brush_of(COLORREF color) {
  static std::map<COLORREF, HBRUSH> made;
  HBRUSH& brush = made[color];
  if (!brush) brush = CreateSolidBrush(color);
  return brush;
}

// Filled by position, so the order must match ControlPalette's fields. A field added there needs
// its value at the same place both here and in dark_palette.
const ControlPalette light_palette{
    RGB(255, 255, 255),  // window
    RGB(240, 240, 240),  // face
    RGB(0, 0, 0),        // text
    RGB(109, 109, 109),  // disabled text
    RGB(225, 225, 225),  // button face
    RGB(173, 173, 173),  // border
    RGB(51, 51, 51),     // box border
    RGB(0, 0, 0),        // mark
    RGB(0, 120, 215),    // hot border
    RGB(229, 241, 251),  // hot face
    RGB(204, 228, 247),  // pressed face
    RGB(0, 84, 153),     // pressed border
    RGB(204, 204, 204),  // disabled face
    RGB(191, 191, 191),  // disabled border
    RGB(0, 120, 215),    // accent
    RGB(231, 234, 234),  // track
    RGB(205, 205, 205),  // thumb
    RGB(166, 166, 166),  // hot thumb
    RGB(96, 96, 96),     // arrow
};

const ControlPalette dark_palette{
    RGB(25, 25, 25),     // window
    RGB(32, 32, 32),     // face
    RGB(255, 255, 255),  // text
    RGB(128, 128, 128),  // disabled text
    RGB(51, 51, 51),     // button face
    RGB(155, 155, 155),  // border
    RGB(200, 200, 200),  // box border
    RGB(255, 255, 255),  // mark
    RGB(96, 178, 255),   // hot border
    RGB(69, 69, 69),     // hot face
    RGB(102, 102, 102),  // pressed face
    RGB(96, 178, 255),   // pressed border
    RGB(43, 43, 43),     // disabled face
    RGB(70, 70, 70),     // disabled border
    RGB(96, 178, 255),   // accent
    RGB(23, 23, 23),     // track
    RGB(77, 77, 77),     // thumb
    RGB(122, 122, 122),  // hot thumb
    RGB(160, 160, 160),  // arrow
};

// BeginPaint and EndPaint run even without a paint callback, since they mark the window as
// painted; without them WM_PAINT would keep coming.
void paint_with_begin_paint(HWND hwnd, ControlPaint paint) {
  PAINTSTRUCT ps;
  const HDC dc = BeginPaint(hwnd, &ps);
  if (dc && paint) paint(hwnd, dc);
  EndPaint(hwnd, &ps);
}

// The pointer's arrival and departure: `hot` follows it, and the control is told when it leaves.
void track_pointer(HWND hwnd, UINT msg) {
  ControlState* state = find_control_state(hwnd);
  if (!state) state = &keep_control_state(hwnd, std::make_unique<ControlState>());
  const bool hot = msg == WM_MOUSEMOVE;
  // TME_LEAVE is good for one departure, so it is asked for again at each arrival rather than at
  // every move.
  if (hot && !state->hot) {
    TRACKMOUSEEVENT track;
    track.dwFlags = TME_LEAVE;
    track.hwndTrack = hwnd;
    TrackMouseEvent(&track);
  }
  if (state->hot == hot) return;
  state->hot = hot;
  redraw_control(hwnd);
}

}  // namespace

ControlState* find_control_state(HWND hwnd) {
  auto it = states().find(hwnd.value);
  return it == states().end() ? nullptr : it->second.get();
}

// Replaces the record the handle had, so pointers taken from find_control_state before this call
// are dead afterwards.
ControlState& keep_control_state(HWND hwnd, std::unique_ptr<ControlState> state) {
  auto& slot = states()[hwnd.value];
  // A control that was given a font before its kind made its record keeps it.
  if (slot && !state->font) state->font = slot->font;
  slot = std::move(state);
  return *slot;
}

// No erase is asked for: WM_ERASEBKGND just answers 1 here, so a paint callback has to cover the
// background itself.
void redraw_control(HWND hwnd) { InvalidateRect(hwnd, nullptr, FALSE); }

// Control procedures pass on here what they don't handle themselves, with their paint function as
// the part that differs. A message not listed below goes to DefWindowProcW.
LRESULT control_default_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam, ControlPaint paint) {
  switch (msg) {
    case WM_PAINT:
      if (wparam && paint) paint(hwnd, HDC(static_cast<uint32_t>(wparam)));
      else paint_with_begin_paint(hwnd, paint);
      return 0;
    case WM_PRINTCLIENT:
      if (paint) paint(hwnd, HDC(static_cast<uint32_t>(wparam)));
      return 0;
    case WM_ERASEBKGND: return 1;
    case WM_SETFONT: {
      ControlState* state = find_control_state(hwnd);
      if (!state) state = &keep_control_state(hwnd, std::make_unique<ControlState>());
      state->font = HFONT(static_cast<uint32_t>(wparam));
      if (LOWORD(static_cast<uintptr_t>(lparam))) redraw_control(hwnd);
      return 0;
    }
    case WM_GETFONT: {
      const ControlState* state = find_control_state(hwnd);
      return state ? static_cast<LRESULT>(state->font.value) : 0;
    }
    case WM_SETTEXT: {
      const LRESULT answer = DefWindowProcW(hwnd, msg, wparam, lparam);
      redraw_control(hwnd);
      return answer;
    }
    case WM_ENABLE:
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case WM_THEMECHANGED:
      redraw_control(hwnd);
      return 0;
    case WM_MOUSEMOVE:
    case WM_MOUSELEAVE:
      track_pointer(hwnd, msg);
      return 0;
    case WM_NCDESTROY:
      // WM_NCDESTROY is a window's last message, so the record goes here. A caller further up the
      // stack must not touch its reference to the state afterwards.
      states().erase(hwnd.value);
      return DefWindowProcW(hwnd, msg, wparam, lparam);
    default: return DefWindowProcW(hwnd, msg, wparam, lparam);
  }
}

bool control_dark(HWND hwnd) { return window_theme(hwnd).find(u"DarkMode") != std::u16string::npos; }

const ControlPalette& control_palette(HWND hwnd) { return control_dark(hwnd) ? dark_palette : light_palette; }

// Sets the control's colours in the DC, then lets the parent change them and answer with a brush.
// An answer of 0 falls back to the defaults, and that call sets the text and back colours again. A
// caller that wants the resulting text colour reads it from the DC afterwards, as paint_combo
// does.
HBRUSH request_control_colors(HWND hwnd, HDC dc, UINT ctlcolor_msg) {
  const ControlPalette& p = control_palette(hwnd);
  SetTextColor(dc, IsWindowEnabled(hwnd) ? p.text : p.disabled_text);
  SetBkColor(dc, p.face);
  SetBkMode(dc, OPAQUE);
  const HWND parent = GetParent(hwnd);
  const LRESULT answer = parent ? SendMessageW(parent, ctlcolor_msg, dc.value, to_lparam(hwnd))
                                : default_control_colors(ctlcolor_msg, dc, hwnd);
  if (answer) return HBRUSH(static_cast<uint32_t>(answer));
  return HBRUSH(static_cast<uint32_t>(default_control_colors(ctlcolor_msg, dc, hwnd)));
}

LRESULT default_control_colors(UINT ctlcolor_msg, HDC dc, HWND control) {
  const ControlPalette& p = control_palette(control);
  COLORREF back = p.face;
  if (ctlcolor_msg == WM_CTLCOLOREDIT || ctlcolor_msg == WM_CTLCOLORLISTBOX) back = p.window;
  if (ctlcolor_msg == WM_CTLCOLORSCROLLBAR) back = p.track;
  SetTextColor(dc, IsWindowEnabled(control) || !IsWindow(control) ? p.text : p.disabled_text);
  SetBkColor(dc, back);
  return static_cast<LRESULT>(brush_of(back).value);
}

// The font given by WM_SETFONT wins. Without one, the system's message font is made once per DPI
// and kept in the map for later calls, so the caller must not delete what it gets.
HFONT control_font(HWND hwnd) {
  if (const ControlState* state = find_control_state(hwnd); state && state->font) return state->font;
  static std::map<UINT, HFONT> message_fonts;
  const UINT dpi = GetDpiForWindow(hwnd) ? GetDpiForWindow(hwnd) : USER_DEFAULT_SCREEN_DPI;
  HFONT& font = message_fonts[dpi];
  if (!font) {
    NONCLIENTMETRICSW metrics;
    SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi);
    font = CreateFontIndirectW(&metrics.lfMessageFont);
  }
  return font;
}

HGDIOBJ select_control_font(HWND hwnd, HDC dc) { return SelectObject(dc, control_font(hwnd)); }

int scale_for(HWND hwnd, int px96) {
  const long long dpi = GetDpiForWindow(hwnd) ? GetDpiForWindow(hwnd) : USER_DEFAULT_SCREEN_DPI;
  // Rounds to the nearest pixel, halves away from zero: 3 at 144 DPI is 432, plus 48 is 480, which
  // gives 5, and -3 gives -5. The product is 64-bit so that it can't overflow.
  const long long n = px96 * dpi;
  return static_cast<int>((n >= 0 ? n + 48 : n - 48) / 96);
}

TEXTMETRICW control_font_metrics(HWND hwnd) {
  TEXTMETRICW tm;
  const HDC dc = GetDC(hwnd);
  const HGDIOBJ old = select_control_font(hwnd, dc);
  GetTextMetricsW(dc, &tm);
  // The old font goes back in before the release, so the DC isn't handed back with the control's
  // font selected.
  SelectObject(dc, old);
  ReleaseDC(hwnd, dc);
  return tm;
}

void fill_solid(HDC dc, const RECT& r, COLORREF color) {
  if (r.right <= r.left || r.bottom <= r.top) return;
  FillRect(dc, &r, brush_of(color));
}

// The sides leave out the rows the top and bottom strips cover: in a rectangle 10 by 6 with
// thickness 1 they run from 1 to 5.
void frame_solid(HDC dc, const RECT& r, COLORREF color, int thickness) {
  fill_solid(dc, {r.left, r.top, r.right, r.top + thickness}, color);
  fill_solid(dc, {r.left, r.bottom - thickness, r.right, r.bottom}, color);
  fill_solid(dc, {r.left, r.top + thickness, r.left + thickness, r.bottom - thickness}, color);
  fill_solid(dc, {r.right - thickness, r.top + thickness, r.right, r.bottom - thickness}, color);
}

// Draws every second pixel. The sides start two rows down, since the top row has already drawn the
// corner, and stop before the bottom row.
void draw_focus_rect(HDC dc, const RECT& r, COLORREF color) {
  if (r.right - r.left < 2 || r.bottom - r.top < 2) return;
  for (LONG x = r.left; x < r.right; x += 2) {
    fill_solid(dc, {x, r.top, x + 1, r.top + 1}, color);
    fill_solid(dc, {x, r.bottom - 1, x + 1, r.bottom}, color);
  }
  for (LONG y = r.top + 2; y < r.bottom - 1; y += 2) {
    fill_solid(dc, {r.left, y, r.left + 1, y + 1}, color);
    fill_solid(dc, {r.right - 1, y, r.right, y + 1}, color);
  }
}

RECT client_rect_of(HWND hwnd) {
  RECT r{};
  GetClientRect(hwnd, &r);
  return r;
}

RECT inflated(const RECT& r, int dx, int dy) { return {r.left - dx, r.top - dy, r.right + dx, r.bottom + dy}; }

// The send returns after the parent's handler has run, and that may have destroyed the control. A
// caller that goes on to use its state must ask IsWindow first, as open_list does.
void notify_command(HWND control, WORD code) {
  const HWND parent = GetParent(control);
  if (!parent) return;
  const auto id = static_cast<WORD>(GetWindowLongPtrW(control, GWLP_ID));
  SendMessageW(parent, WM_COMMAND, MAKEWPARAM(id, code), to_lparam(control));
}

// The parent gets the header's address as LPARAM, so a header inside a larger structure has to be
// its first member for the parent to reach the rest. The parent's answer is returned, or 0 without
// a parent.
LRESULT notify_parent(HWND control, NMHDR& header, UINT code) {
  header.hwndFrom = control;
  header.idFrom = static_cast<uintptr_t>(GetWindowLongPtrW(control, GWLP_ID));
  header.code = code;
  const HWND parent = GetParent(control);
  if (!parent) return 0;
  return SendMessageW(parent, WM_NOTIFY, header.idFrom, reinterpret_cast<LPARAM>(&header));
}

LRESULT notify_custom_draw(HWND control, HDC dc, DWORD stage, const RECT& rc, UINT item_state, uintptr_t item) {
  NMCUSTOMDRAW draw;
  draw.dwDrawStage = stage;
  draw.hdc = dc;
  draw.rc = rc;
  draw.dwItemSpec = item;
  draw.uItemState = item_state;
  return notify_parent(control, draw.hdr, NM_CUSTOMDRAW);
}

ATOM register_control_class(LPCWSTR name, WNDPROC proc) {
  WNDCLASSEXW wc;
  // With CS_DBLCLKS the second press of a quick pair arrives as WM_LBUTTONDBLCLK, not
  // WM_LBUTTONDOWN; combo_proc handles both alike so that this press counts too.
  wc.style = CS_DBLCLKS | CS_PARENTDC;
  wc.lpfnWndProc = proc;
  wc.lpszClassName = name;
  wc.hbrBackground = HBRUSH(COLOR_BTNFACE + 1);
  return register_system_class(wc);
}

}  // namespace kiv::win
