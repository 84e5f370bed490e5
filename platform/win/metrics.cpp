/*
 * Answers queries for sizes, colours and DPI from fixed tables and the layer's monitor state.
 * Frame, caption, menu and scroll bar sizes are kept at 96 DPI and scaled on each query, while
 * screen extents are read in pixels from the desktop record and the monitor list and are not
 * scaled. The frame calculation uses the same table as the metric lookup, so the two agree on each
 * part. Nothing here changes state, but the desktop record must exist before a metric is asked
 * for.
 */
#include "platform/win/metrics.h"

#include <algorithm>

#include "platform/win/constants.h"
#include "platform/win/monitors.h"
#include "platform/win/record.h"

namespace kiv::win {

namespace {

// Sizes at 96 DPI, the one frame table of the layer.
enum FrameSize : int {
  caption_height = 24,
  sizing_border = 4,
  thin_border = 1,
  client_edge = 2,
  static_edge = 1,
  menu_bar = 20,
  scroll_bar = 17,
};

// At 144 DPI a value of 17 gives 2448, plus 48 is 2496, and divided by 96 that is 26 (25.5 rounded
// up).
int scaled(int value, UINT dpi) {
  // Rounded to nearest, halves away from zero (as MulDiv rounds).
  const long long n = static_cast<long long>(value) * dpi;
  return static_cast<int>((n >= 0 ? n + 48 : n - 48) / 96);
}

// The bounding box of the monitors. Seeding it from the first one keeps the origin out when no
// monitor touches it; with no monitors it stays all zero. A monitor left of the primary makes left
// negative.
RECT virtual_screen() {
  RECT all{0, 0, 0, 0};
  bool first = true;
  for (const auto& m : layer().monitor_order) {
    const RECT& r = m->desc.rect;
    if (first) all = r, first = false;
    all = {std::min(all.left, r.left), std::min(all.top, r.top), std::max(all.right, r.right), std::max(all.bottom, r.bottom)};
  }
  return all;
}

}  // namespace

// A thick frame with caption and menu at 144 DPI has sides of 6 and a top of 6 + 36 + 30 = 72.
RECT frame_insets(DWORD style, DWORD ex_style, bool menu, UINT dpi) {
  int border = 0;
  if (style & WS_THICKFRAME) border = sizing_border;
  else if (style & (WS_BORDER | WS_DLGFRAME)) border = thin_border;
  // Edges join the border before scaling, so the sum is rounded once: thin border plus static edge
  // at 144 DPI is 2 scaled to 3, not 2 + 2.
  if (ex_style & WS_EX_CLIENTEDGE) border += client_edge;
  if (ex_style & WS_EX_STATICEDGE) border += static_edge;
  const LONG b = scaled(border, dpi);
  // The caption and menu scale on their own, so each part rounds as the system metric of that DPI does.
  const LONG t = b + ((style & WS_CAPTION) == WS_CAPTION ? scaled(caption_height, dpi) : 0) + (menu ? scaled(menu_bar, dpi) : 0);
  return {b, t, b, b};
}

int GetSystemMetricsForDpi(int index, UINT dpi) {
  const RECT screen = layer().desktop->window_rect;
  const RECT all = virtual_screen();
  switch (index) {
    case SM_CXSCREEN: return screen.right - screen.left;
    case SM_CYSCREEN: return screen.bottom - screen.top;
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
    case SM_CYVSCROLL:
    case SM_CXHSCROLL:
    case SM_CYVTHUMB:
    case SM_CXHTHUMB: return scaled(scroll_bar, dpi);
    case SM_CYCAPTION: return scaled(caption_height, dpi);
    case SM_CXBORDER:
    case SM_CYBORDER:
    case SM_CXFIXEDFRAME:
    case SM_CYFIXEDFRAME: return scaled(thin_border, dpi);
    case SM_CXFRAME:
    case SM_CYFRAME: return scaled(sizing_border, dpi);
    case SM_CXEDGE:
    case SM_CYEDGE: return scaled(client_edge, dpi);
    case SM_CYMENU: return scaled(menu_bar, dpi);
    case SM_CXICON:
    case SM_CYICON:
    case SM_CXCURSOR:
    case SM_CYCURSOR: return scaled(32, dpi);
    case SM_CXSMICON:
    case SM_CYSMICON: return scaled(16, dpi);
    case SM_CXMINTRACK: return scaled(136, dpi);
    case SM_CYMINTRACK: return scaled(39, dpi);
    case SM_CXDOUBLECLK:
    // A distance in pixels that ignores the DPI; is_double_click allows it on either side of the
    // first press.
    case SM_CYDOUBLECLK: return 4;
    case SM_XVIRTUALSCREEN: return all.left;
    case SM_YVIRTUALSCREEN: return all.top;
    case SM_CXVIRTUALSCREEN: return all.right - all.left;
    case SM_CYVIRTUALSCREEN: return all.bottom - all.top;
    case SM_CMONITORS: return static_cast<int>(layer().monitor_order.size());
    default: return 0;
  }
}

int GetSystemMetrics(int index) { return GetSystemMetricsForDpi(index, GetDpiForSystem()); }

UINT GetDpiForSystem() { return layer().system_dpi; }

COLORREF GetSysColor(int index) {
  // The default light scheme.
  static const COLORREF colors[] = {
      RGB(200, 200, 200), RGB(0, 0, 0),       RGB(153, 180, 209), RGB(191, 205, 219), RGB(240, 240, 240),
      RGB(255, 255, 255), RGB(100, 100, 100), RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(0, 0, 0),
      RGB(180, 180, 180), RGB(244, 247, 252), RGB(171, 171, 171), RGB(0, 120, 215),   RGB(255, 255, 255),
      RGB(240, 240, 240), RGB(160, 160, 160), RGB(109, 109, 109), RGB(0, 0, 0),       RGB(0, 0, 0),
      RGB(255, 255, 255), RGB(105, 105, 105), RGB(227, 227, 227), RGB(0, 0, 0),       RGB(255, 255, 225),
      RGB(0, 0, 0),       RGB(0, 102, 204),   RGB(185, 209, 234), RGB(215, 228, 242), RGB(0, 120, 215),
      RGB(240, 240, 240)};
  // An index outside the table gives 0, which equals black, so a caller cannot tell the two apart.
  if (index < 0 || index >= static_cast<int>(std::size(colors))) return 0;
  return colors[index];
}

HWND GetConsoleWindow() { return HWND(); }

}  // namespace kiv::win
