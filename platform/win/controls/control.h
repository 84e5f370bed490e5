#pragma once
// The base every system control of the layer builds on (buttons, statics, scroll bars, trackbars, progress
// bars, edits, lists, combo boxes, tabs, calendars).
//
// State: a control keeps its state in a record of its own kind (derived from ControlState) that the layer
// holds outside the window's memory slots, keyed by the window; `control_state<T>` makes it on first use and
// WM_NCDESTROY frees it. Window memory stays free for the programs that superclass the control.
//
// Messages: a control's procedure answers its own messages and passes the rest to `control_default_proc`,
// which does what every control does alike:
//  - WM_PAINT paints through the control's paint function (BeginPaint / EndPaint, or into wParam's DC when
//    one is given); WM_PRINTCLIENT paints into the DC given; WM_ERASEBKGND answers 1, since painting covers
//    the whole client area.
//  - WM_SETFONT keeps the font (redrawing when lParam's low word says so); WM_GETFONT answers it (null until
//    one is set: the control then draws with the message font at its window's DPI).
//  - WM_SETTEXT, WM_ENABLE, WM_SETFOCUS, WM_KILLFOCUS and WM_THEMECHANGED redraw; the pointer's coming and
//    going (WM_MOUSEMOVE, WM_MOUSELEAVE through TrackMouseEvent) keeps `hot` and redraws on change.
//  - WM_NCDESTROY frees the state; everything else goes to DefWindowProcW.
//
// Colours: before painting, a control asks its parent with WM_CTLCOLORBTN, WM_CTLCOLORSTATIC,
// WM_CTLCOLORSCROLLBAR (or an edit's and list's own) through `request_control_colors`: wParam the DC, lParam
// the control. The parent may set the DC's text colour, background colour and mode, and answers the brush
// the control fills its background with. DefWindowProcW's answer is `default_control_colors`: the control's
// palette, light, or dark once SetWindowTheme named a "DarkMode_..." theme for it.
//
// Notifications go to the parent: WM_COMMAND (wParam the id and the code, lParam the control) and WM_NOTIFY
// (wParam the id, lParam an NMHDR the helper fills), NM_CUSTOMDRAW with an NMCUSTOMDRAW.

#include <memory>

#include "platform/win/constants.h"
#include "platform/win/fonts.h"
#include "platform/win/gdi.h"
#include "platform/win/types.h"

namespace kiv::win {

// Messages every control knows.
enum : UINT {
  WM_GETDLGCODE = 0x0087,
};

// WM_GETDLGCODE answers.
enum : LRESULT {
  DLGC_WANTARROWS = 0x0001,
  DLGC_WANTTAB = 0x0002,
  DLGC_WANTALLKEYS = 0x0004,
  DLGC_HASSETSEL = 0x0008,
  DLGC_DEFPUSHBUTTON = 0x0010,
  DLGC_UNDEFPUSHBUTTON = 0x0020,
  DLGC_RADIOBUTTON = 0x0040,
  DLGC_WANTCHARS = 0x0080,
  DLGC_STATIC = 0x0100,
  DLGC_BUTTON = 0x2000,
};

// WM_NOTIFY's header and the common notification codes (negative, kept in a UINT as Windows keeps them).
struct NMHDR {
  HWND hwndFrom;
  uintptr_t idFrom = 0;
  UINT code = 0;
};

enum : UINT {
  NM_CLICK = static_cast<UINT>(-2),
  NM_DBLCLK = static_cast<UINT>(-3),
  NM_RETURN = static_cast<UINT>(-4),
  NM_RCLICK = static_cast<UINT>(-5),
  NM_SETFOCUS = static_cast<UINT>(-7),
  NM_KILLFOCUS = static_cast<UINT>(-8),
  NM_CUSTOMDRAW = static_cast<UINT>(-12),
};

struct NMCUSTOMDRAW {
  NMHDR hdr;
  DWORD dwDrawStage = 0;
  HDC hdc;
  RECT rc;
  uintptr_t dwItemSpec = 0;
  UINT uItemState = 0;
  LPARAM lItemlParam = 0;
};

// Custom-draw stages, answers and item states.
enum : DWORD {
  CDDS_PREPAINT = 0x00000001,
  CDDS_POSTPAINT = 0x00000002,
  CDDS_PREERASE = 0x00000003,
  CDDS_POSTERASE = 0x00000004,
  CDDS_ITEM = 0x00010000,
  CDDS_ITEMPREPAINT = CDDS_ITEM | CDDS_PREPAINT,
  CDDS_ITEMPOSTPAINT = CDDS_ITEM | CDDS_POSTPAINT,
};
enum : LRESULT {
  CDRF_DODEFAULT = 0x00000000,
  CDRF_NEWFONT = 0x00000002,
  CDRF_SKIPDEFAULT = 0x00000004,
  CDRF_NOTIFYPOSTPAINT = 0x00000010,
  CDRF_NOTIFYITEMDRAW = 0x00000020,
  CDRF_NOTIFYPOSTERASE = 0x00000040,
};
enum : UINT {
  CDIS_SELECTED = 0x0001,
  CDIS_GRAYED = 0x0002,
  CDIS_DISABLED = 0x0004,
  CDIS_CHECKED = 0x0008,
  CDIS_FOCUS = 0x0010,
  CDIS_DEFAULT = 0x0020,
  CDIS_HOT = 0x0040,
  CDIS_MARKED = 0x0080,
  CDIS_INDETERMINATE = 0x0100,
};

// The state every control keeps; each kind derives its own record from it.
struct ControlState {
  virtual ~ControlState() = default;
  HFONT font;        // WM_SETFONT's; null draws with the message font
  bool hot = false;  // the pointer is over the control
};

// The control's state record, or null when it has none yet.
ControlState* find_control_state(HWND hwnd);
// Keeps `state` as the control's record (replacing any other) and answers it.
ControlState& keep_control_state(HWND hwnd, std::unique_ptr<ControlState> state);

// The control's record of kind T, made (default-constructed) when it has none or one of another kind.
template <class T>
T& control_state(HWND hwnd) {
  if (auto* found = dynamic_cast<T*>(find_control_state(hwnd))) return *found;
  return static_cast<T&>(keep_control_state(hwnd, std::make_unique<T>()));
}

// Paints the whole control into `dc` (client coordinates).
using ControlPaint = void (*)(HWND hwnd, HDC dc);

// The messages every control answers alike (see above); the rest go to DefWindowProcW.
LRESULT control_default_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam, ControlPaint paint);

// Asks for the control to be painted again (its whole client area, without erasing).
void redraw_control(HWND hwnd);

// Colours. The palette a control paints its own parts with (light, or dark under a DarkMode theme).
struct ControlPalette {
  COLORREF window;         // the background of boxes, fields and lists
  COLORREF face;           // the background of buttons and statics
  COLORREF text;
  COLORREF disabled_text;
  COLORREF button_face;    // push buttons
  COLORREF border;         // push buttons
  COLORREF box_border;     // check boxes and radios
  COLORREF mark;           // ticks and radio dots
  COLORREF hot_border;
  COLORREF hot_face;
  COLORREF pressed_face;
  COLORREF pressed_border;
  COLORREF disabled_face;
  COLORREF disabled_border;
  COLORREF accent;         // marks, fills and thumbs
  COLORREF track;          // scroll bar and trackbar channels
  COLORREF thumb;          // scroll bar thumbs
  COLORREF thumb_hot;
  COLORREF arrow;          // scroll bar arrow glyphs
};
bool control_dark(HWND hwnd);
const ControlPalette& control_palette(HWND hwnd);

// Sends `ctlcolor_msg` (WM_CTLCOLORBTN, WM_CTLCOLORSTATIC ...) to the control's parent after putting the
// palette's text and background colours and OPAQUE into the DC; answers the brush to paint the background
// with (the default's when the parent answers none).
HBRUSH request_control_colors(HWND hwnd, HDC dc, UINT ctlcolor_msg);
// DefWindowProcW's WM_CTLCOLOR* answer for `control`: the palette's colours into the DC and a brush of its
// background (the face, or the window colour for edits and lists, the track for scroll bars).
LRESULT default_control_colors(UINT ctlcolor_msg, HDC dc, HWND control);

// Fonts: the control's font, or the message font at its window's DPI; `select_control_font` selects it
// into the DC and answers what was selected before.
HFONT control_font(HWND hwnd);
HGDIOBJ select_control_font(HWND hwnd, HDC dc);
// The metrics of the control's font, for row and field heights.
TEXTMETRICW control_font_metrics(HWND hwnd);

// A length of `px96` pixels at 96 DPI, at the control's DPI (rounded as the system metrics round).
int scale_for(HWND hwnd, int px96);

// Drawing helpers on plain GDI.
void fill_solid(HDC dc, const RECT& r, COLORREF color);
void frame_solid(HDC dc, const RECT& r, COLORREF color, int thickness = 1);
// The dotted focus rectangle just inside `r`: every other pixel of its outline, in `color`.
void draw_focus_rect(HDC dc, const RECT& r, COLORREF color);
RECT client_rect_of(HWND hwnd);
RECT inflated(const RECT& r, int dx, int dy);

// Notifications to the parent.
void notify_command(HWND control, WORD code);
// Fills the header's window, id and code, and sends WM_NOTIFY; answers the parent's answer.
LRESULT notify_parent(HWND control, NMHDR& header, UINT code);
// NM_CUSTOMDRAW at `stage` with the item state; answers the parent's CDRF_ bits.
LRESULT notify_custom_draw(HWND control, HDC dc, DWORD stage, const RECT& rc, UINT item_state, uintptr_t item = 0);

// Registers a system control class (CS_DBLCLKS | CS_PARENTDC, the face brush, no window memory).
ATOM register_control_class(LPCWSTR name, WNDPROC proc);
// Registers every control class (controls/registry.cpp); the layer calls it once at start.
void register_control_classes();

}  // namespace kiv::win
