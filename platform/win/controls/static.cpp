// The "STATIC" class.
#include "platform/win/controls/static.h"

#include <string>

#include "platform/win/controls/control.h"
#include "platform/win/fonts.h"
#include "platform/win/metrics.h"
#include "platform/win/mouse.h"
#include "platform/win/windows.h"

namespace kiv::win {

namespace {

// Paints a static control as text, a bitmap, a filled or framed rectangle or an etched line,
// chosen by the type bits of its style. static_proc answers the messages and hands the rest to
// control_default_proc together with paint_static, which picks the drawing. The image handle is
// the only state kept here; the setters store it and ask for a redraw, and paint_bitmap reads it.
struct StaticState : ControlState {
  HGDIOBJ image;  // STM_SETIMAGE's bitmap (SS_BITMAP) or icon
};

DWORD style_of(HWND hwnd) { return static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)); }

// The buffer has one unit more for the terminating null; the second resize cuts it to the count
// really copied.
std::u16string text_of_window(HWND hwnd) {
  std::u16string text(static_cast<size_t>(GetWindowTextLengthW(hwnd)) + 1, u'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
  return text;
}

UINT text_format(DWORD style) {
  UINT format = DT_EXPANDTABS;
  switch (style & SS_TYPEMASK) {
    case SS_CENTER: format |= DT_CENTER | DT_WORDBREAK; break;
    case SS_RIGHT: format |= DT_RIGHT | DT_WORDBREAK; break;
    case SS_SIMPLE:
    case SS_LEFTNOWORDWRAP: format |= DT_LEFT | DT_SINGLELINE; break;
    default: format |= DT_LEFT | DT_WORDBREAK; break;
  }
  // DT_VCENTER works only on a single line, so word breaking is taken out. SS_CENTER with
  // SS_CENTERIMAGE thus ends as DT_CENTER, DT_SINGLELINE and DT_VCENTER, plus DT_EXPANDTABS.
  if (style & SS_CENTERIMAGE) format = (format & ~DT_WORDBREAK) | DT_SINGLELINE | DT_VCENTER;
  // A cut line ends in an ellipsis instead of wrapping.
  if (style & SS_ELLIPSISMASK) format = (format & ~DT_WORDBREAK) | DT_SINGLELINE | DT_END_ELLIPSIS;
  if (style & SS_NOPREFIX) format |= DT_NOPREFIX;
  return format;
}

void paint_text(HWND hwnd, HDC dc, const RECT& client, DWORD style) {
  const std::u16string text = text_of_window(hwnd);
  if (text.empty()) return;
  const HGDIOBJ old_font = select_control_font(hwnd, dc);
  RECT r = client;
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, text_format(style));
  SelectObject(dc, old_font);
}

void paint_bitmap(HWND hwnd, HDC dc, const RECT& client, DWORD style) {
  const auto* state = dynamic_cast<const StaticState*>(find_control_state(hwnd));
  // The stored handle may be an icon, as STM_SETICON writes the same field, so its type is checked
  // before it is read as a bitmap.
  if (!state || !state->image || GetObjectType(state->image) != OBJ_BITMAP) return;
  BITMAP info;
  if (!GetObjectW(state->image, sizeof info, &info)) return;
  int x = 0, y = 0;
  if (style & SS_CENTERIMAGE) {
    // A bitmap 40 wide in a client area of 100 starts at 30; one 120 wide starts at -10 and loses
    // 10 pixels on each side.
    x = (client.right - info.bmWidth) / 2;
    y = (client.bottom - info.bmHeight) / 2;
  }
  const HDC source = CreateCompatibleDC(dc);
  const HGDIOBJ old = SelectObject(source, state->image);
  BitBlt(dc, x, y, info.bmWidth, info.bmHeight, source, 0, 0, SRCCOPY);
  // The image must be out of the memory DC before that goes, as a bitmap can be selected into only
  // one DC at a time.
  SelectObject(source, old);
  DeleteDC(source);
}

void paint_static(HWND hwnd, HDC dc) {
  const DWORD style = style_of(hwnd);
  const RECT client = client_rect_of(hwnd);
  // Asked for before the style is looked at, so the parent gets WM_CTLCOLORSTATIC even for
  // rectangles and lines that don't use the brush.
  const HBRUSH brush = request_control_colors(hwnd, dc, WM_CTLCOLORSTATIC);
  const COLORREF shadow = GetSysColor(COLOR_BTNSHADOW), light = GetSysColor(COLOR_BTNHIGHLIGHT);
  switch (style & SS_TYPEMASK) {
    case SS_BLACKRECT: fill_solid(dc, client, GetSysColor(COLOR_WINDOWFRAME)); return;
    case SS_GRAYRECT: fill_solid(dc, client, shadow); return;
    case SS_WHITERECT: fill_solid(dc, client, GetSysColor(COLOR_WINDOW)); return;
    case SS_BLACKFRAME: frame_solid(dc, client, GetSysColor(COLOR_WINDOWFRAME)); return;
    case SS_GRAYFRAME: frame_solid(dc, client, shadow); return;
    case SS_WHITEFRAME: frame_solid(dc, client, GetSysColor(COLOR_WINDOW)); return;
    case SS_ETCHEDHORZ:
      fill_solid(dc, {client.left, client.top, client.right, client.top + 1}, shadow);
      fill_solid(dc, {client.left, client.top + 1, client.right, client.top + 2}, light);
      return;
    case SS_ETCHEDVERT:
      fill_solid(dc, {client.left, client.top, client.left + 1, client.bottom}, shadow);
      fill_solid(dc, {client.left + 1, client.top, client.left + 2, client.bottom}, light);
      return;
    case SS_ETCHEDFRAME:
      frame_solid(dc, client, shadow);
      // One pixel further in, so the light frame lies beside the dark one and looks engraved.
      frame_solid(dc, inflated(client, -1, -1), light);
      return;
    default: break;
  }
  FillRect(dc, &client, brush);
  if ((style & SS_TYPEMASK) == SS_BITMAP) paint_bitmap(hwnd, dc, client, style);
  else if ((style & SS_TYPEMASK) != SS_ICON && (style & SS_TYPEMASK) != SS_OWNERDRAW) paint_text(hwnd, dc, client, style);
}

}  // namespace

LRESULT static_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case WM_NCHITTEST: return (style_of(hwnd) & SS_NOTIFY) ? HTCLIENT : HTTRANSPARENT;
    case WM_GETDLGCODE: return DLGC_STATIC;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      if (style_of(hwnd) & SS_NOTIFY) notify_command(hwnd, msg == WM_LBUTTONDOWN ? STN_CLICKED : STN_DBLCLK);
      return 0;
    case WM_ENABLE:
      if (style_of(hwnd) & SS_NOTIFY) notify_command(hwnd, wparam ? STN_ENABLE : STN_DISABLE);
      redraw_control(hwnd);
      return 0;
    case STM_SETIMAGE:
    case STM_SETICON: {
      auto& state = control_state<StaticState>(hwnd);
      const HGDIOBJ old = state.image;
      // STM_SETICON carries the handle in wparam, STM_SETIMAGE in lparam. The old handle is
      // returned and not deleted here, so the sender can dispose of it.
      state.image = HGDIOBJ(static_cast<uint32_t>(msg == STM_SETICON ? wparam : lparam));
      redraw_control(hwnd);
      return static_cast<LRESULT>(old.value);
    }
    case STM_GETIMAGE:
    case STM_GETICON: {
      // Only looks the state up, so a control without one answers 0.
      const auto* state = dynamic_cast<const StaticState*>(find_control_state(hwnd));
      return state ? static_cast<LRESULT>(state->image.value) : 0;
    }
    default: return control_default_proc(hwnd, msg, wparam, lparam, paint_static);
  }
}

}  // namespace kiv::win
