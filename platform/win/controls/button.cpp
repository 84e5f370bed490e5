// The "BUTTON" class.
#include "platform/win/controls/button.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/win/controls/control.h"
#include "platform/win/focus.h"
#include "platform/win/fonts.h"
#include "platform/win/keys.h"
#include "platform/win/mouse.h"
#include "platform/win/metrics.h"
#include "platform/win/windows.h"

namespace kiv::win {

namespace {

// Runs a button from press to click and paints it. button_proc turns mouse, keyboard and BM_
// messages into changes of the ButtonState kept for each window; set_pushed changes the pressed
// look, and end_push decides whether a press becomes a click. click then goes through BM_SETCHECK
// messages to change the mark and tells the parent last. State changes request a redraw, and
// paint_button works out the whole picture again from the state, the style bits and the palette.
struct ButtonState : ControlState {
  // Holds 0, 1 or 2; set_check is the one writer and folds other values into that range.
  LRESULT check = BST_UNCHECKED;
  // Purely the look: BM_SETSTATE can set it with no press under way, so mouse_down and space_down
  // are what tell that a release is awaited.
  bool pushed = false;      // drawn pressed
  bool mouse_down = false;  // a press captured the mouse
  bool space_down = false;  // Space pushed it
  HGDIOBJ image;            // BM_SETIMAGE's
  BUTTON_IMAGELIST image_list;
};

ButtonState& state_of(HWND hwnd) { return control_state<ButtonState>(hwnd); }
DWORD style_of(HWND hwnd) { return static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)); }
// The kinds are numbers, not flags (BS_AUTO3STATE is 6, BS_RADIOBUTTON is 4), so they must be
// masked out and compared whole, never tested bit by bit.
DWORD kind_of(DWORD style) { return style & BS_TYPEMASK; }

// BS_GROUPBOX belongs to none of these sets, which is why set_check ignores it and the callers
// handle it apart.
bool is_push(DWORD kind) { return kind == BS_PUSHBUTTON || kind == BS_DEFPUSHBUTTON || kind == BS_PUSHBOX || kind == BS_USERBUTTON || kind == BS_OWNERDRAW; }
bool is_check(DWORD kind) { return kind == BS_CHECKBOX || kind == BS_AUTOCHECKBOX || kind == BS_3STATE || kind == BS_AUTO3STATE; }
bool is_radio(DWORD kind) { return kind == BS_RADIOBUTTON || kind == BS_AUTORADIOBUTTON; }
bool three_state(DWORD kind) { return kind == BS_3STATE || kind == BS_AUTO3STATE; }
// A check box or radio drawn as a push button.
bool looks_pushed(DWORD style) { return is_push(kind_of(style)) || (style & BS_PUSHLIKE); }

std::u16string text_of_window(HWND hwnd) {
  // The extra character is room for the terminator that GetWindowTextW writes; the resize then
  // cuts the string to the length really copied, so an empty title gives an empty string.
  std::u16string text(static_cast<size_t>(GetWindowTextLengthW(hwnd)) + 1, u'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
  return text;
}

// The automatic radios of the group around `hwnd`: its siblings from the WS_GROUP mark at or before it up to
// the next mark.
void uncheck_group_radios(HWND hwnd) {
  HWND first = hwnd;
  // Walks back to the nearest sibling with WS_GROUP, or to the first sibling when none has it.
  // With A (marked), B, C, D (marked) and a click on C, it stops at A.
  while (!(GetWindowLongPtrW(first, GWL_STYLE) & WS_GROUP)) {
    const HWND before = GetWindow(first, GW_HWNDPREV);
    if (!before) break;
    first = before;
  }
  for (HWND h = first; h; h = GetWindow(h, GW_HWNDNEXT)) {
    // The first window may carry the mark itself, so only a later mark ends the group; in the
    // example above, D ends it and A and B are looked at.
    if (h != first && (GetWindowLongPtrW(h, GWL_STYLE) & WS_GROUP)) break;
    if (h == hwnd) continue;
    // Radios are told by their dialog code, so that superclassed buttons count too.
    if (!(SendMessageW(h, WM_GETDLGCODE, 0, 0) & DLGC_RADIOBUTTON)) continue;
    // Plain BS_RADIOBUTTON siblings keep their check, since their owner manages it. The check is
    // read and cleared by message, not through state_of, because a superclassed sibling may answer
    // for itself.
    if (kind_of(static_cast<DWORD>(GetWindowLongPtrW(h, GWL_STYLE))) == BS_AUTORADIOBUTTON &&
        SendMessageW(h, BM_GETCHECK, 0, 0) != BST_UNCHECKED)
      SendMessageW(h, BM_SETCHECK, BST_UNCHECKED, 0);
  }
}

// A click: the automatic kinds advance, then the parent hears of it.
void click(HWND hwnd) {
  const DWORD kind = kind_of(style_of(hwnd));
  const LRESULT check = state_of(hwnd).check;
  switch (kind) {
    case BS_AUTOCHECKBOX: SendMessageW(hwnd, BM_SETCHECK, check ? BST_UNCHECKED : BST_CHECKED, 0); break;
    // Steps 0 to 1, 1 to 2, and 2 back to 0.
    case BS_AUTO3STATE: SendMessageW(hwnd, BM_SETCHECK, static_cast<WPARAM>((check + 1) % 3), 0); break;
    case BS_AUTORADIOBUTTON:
      SendMessageW(hwnd, BM_SETCHECK, BST_CHECKED, 0);
      uncheck_group_radios(hwnd);
      break;
    default: break;
  }
  // The messages above can run a subclass's code that destroys the button, so the handle is
  // checked again before the parent is told.
  if (IsWindow(hwnd)) notify_command(hwnd, BN_CLICKED);
}

void set_pushed(HWND hwnd, bool pushed) {
  ButtonState& s = state_of(hwnd);
  // Returning early here keeps repeated mouse moves and auto-repeated Space presses from redrawing
  // the button or sending BN_HILITE again.
  if (s.pushed == pushed) return;
  s.pushed = pushed;
  redraw_control(hwnd);
  if (style_of(hwnd) & BS_NOTIFY) notify_command(hwnd, pushed ? BN_HILITE : BN_UNHILITE);
}

bool inside(HWND hwnd, LPARAM lparam) {
  const RECT r = client_rect_of(hwnd);
  const int x = GET_X_LPARAM(lparam), y = GET_Y_LPARAM(lparam);
  // The right and bottom edges are outside: in a button 80 wide, x = 79 is a hit and x = 80 is
  // not.
  return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

// Drawing.

// A disc of `d` pixels across at (left, top), in whole-pixel spans so that every run draws the same.
void fill_disc(HDC dc, int left, int top, int d, COLORREF color) {
  const double radius = d / 2.0;
  // Each row is sampled at its middle. For d = 13 the radius is 6.5; row 0 has dy = -6 and half =
  // 2.5, so it spans columns 4 to 8, while row 6 has dy = 0 and spans all 13.
  for (int i = 0; i < d; ++i) {
    const double dy = i + 0.5 - radius;
    const double half = std::sqrt(std::max(0.0, radius * radius - dy * dy));
    const int from = static_cast<int>(std::lround(radius - half)), to = static_cast<int>(std::lround(radius + half));
    fill_solid(dc, {left + from, top + i, left + to, top + i + 1}, color);
  }
}

// A tick in a box of `size` pixels at (left, top): two strokes two pixels thick.
void draw_tick(HDC dc, int left, int top, int size, COLORREF color) {
  // The stroke coordinates below are laid out on a 13-unit box and scaled by this, so a 26-pixel
  // box doubles them and makes the strokes 4 pixels thick.
  const double unit = size / 13.0;
  auto stroke = [&](double x0, double y0, double x1, double y1) {
    // One step more than the longer side in pixels leaves no gaps between the stamped squares, and
    // the added 1 keeps the division by steps below from being by zero.
    const int steps = static_cast<int>(std::ceil(std::max(std::abs(x1 - x0), std::abs(y1 - y0)) * unit)) + 1;
    const int thick = std::max(2, static_cast<int>(std::lround(2 * unit)));
    for (int k = 0; k <= steps; ++k) {
      const double t = static_cast<double>(k) / steps;
      const int x = left + static_cast<int>(std::lround((x0 + (x1 - x0) * t) * unit));
      const int y = top + static_cast<int>(std::lround((y0 + (y1 - y0) * t) * unit));
      fill_solid(dc, {x, y, x + thick, y + thick}, color);
    }
  };
  stroke(2.5, 5.5, 4.5, 7.5);
  stroke(4.5, 7.5, 9, 3);
}

struct Look {
  COLORREF face, border, mark;
};

// The face and border of a push button, or the box and mark of a check box or radio.
Look look_of(HWND hwnd, const ButtonState& s, bool push) {
  const ControlPalette& p = control_palette(hwnd);
  const bool enabled = IsWindowEnabled(hwnd);
  // A push-like check box or radio stays pressed while checked. Real push kinds are excluded
  // because BM_SETSTYLE can turn a checked box into one and leave its check value behind.
  const bool pressed = s.pushed || (push && s.check == BST_CHECKED && !is_push(kind_of(style_of(hwnd))));
  if (push) {
    // The order sets the priority: disabled beats pressed, pressed beats hot, and the accent
    // border of a default button shows only when none of these holds.
    if (!enabled) return {p.disabled_face, p.disabled_border, p.disabled_text};
    if (pressed) return {p.pressed_face, p.pressed_border, p.text};
    if (s.hot) return {p.hot_face, p.hot_border, p.text};
    return {p.button_face, kind_of(style_of(hwnd)) == BS_DEFPUSHBUTTON ? p.accent : p.border, p.text};
  }
  if (!enabled) return {p.window, p.disabled_border, p.disabled_border};
  if (pressed) return {p.pressed_face, p.pressed_border, p.mark};
  if (s.hot) return {p.window, p.hot_border, p.mark};
  return {p.window, p.box_border, p.mark};
}

// Translates the state into the CDIS_ bits that NM_CUSTOMDRAW handlers receive; paint_button calls
// it afresh for each stage.
UINT item_state(HWND hwnd, const ButtonState& s) {
  UINT state = 0;
  if (s.pushed) state |= CDIS_SELECTED;
  if (s.hot) state |= CDIS_HOT;
  if (GetFocus() == hwnd) state |= CDIS_FOCUS;
  if (!IsWindowEnabled(hwnd)) state |= CDIS_DISABLED;
  if (kind_of(style_of(hwnd)) == BS_DEFPUSHBUTTON) state |= CDIS_DEFAULT;
  if (s.check == BST_CHECKED) state |= CDIS_CHECKED;
  if (s.check == BST_INDETERMINATE) state |= CDIS_INDETERMINATE;
  return state;
}

// The DrawTextW format of the label: each kind's default alignment unless the style names one.
UINT label_format(DWORD style, bool push) {
  UINT format = DT_NOPREFIX;
  // BS_CENTER is both alignment bits together, so it serves as the mask; neither bit set means the
  // style names no alignment and the kind decides.
  switch (style & BS_CENTER) {
    case BS_LEFT: format |= DT_LEFT; break;
    case BS_RIGHT: format |= DT_RIGHT; break;
    case BS_CENTER: format |= DT_CENTER; break;
    default: format |= push ? DT_CENTER : DT_LEFT; break;
  }
  if (!(style & BS_MULTILINE)) format |= DT_SINGLELINE;
  else format |= DT_WORDBREAK;
  return format;
}

// Draws the label in `area` with the vertical alignment of the style (centred unless BS_TOP or BS_BOTTOM);
// answers the rectangle the text took.
RECT draw_label(HWND hwnd, HDC dc, RECT area, DWORD style, bool push) {
  const std::u16string text = text_of_window(hwnd);
  const UINT format = label_format(style, push);
  RECT measured = area;
  // DT_CALCRECT draws nothing and only resizes the rectangle; a single long line can make it wider
  // than the area, hence the std::min on the width below.
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &measured, format | DT_CALCRECT);
  const LONG height = measured.bottom - measured.top, width = std::min(measured.right - measured.left, area.right - area.left);
  RECT r = area;
  switch (style & BS_VCENTER) {
    case BS_TOP: r.bottom = r.top + height; break;
    case BS_BOTTOM: r.top = r.bottom - height; break;
    // With an area from 0 to 23 and text 15 high, the text runs from 4 to 19. Both vertical bits
    // set (BS_VCENTER) land here too, like none.
    default: r.top = area.top + (area.bottom - area.top - height) / 2, r.bottom = r.top + height; break;
  }
  // Drawn while r still has the full width of the area, so that DT_CENTER and DT_RIGHT align
  // within it; only afterwards is r narrowed to the text, for the focus rectangle.
  if (!text.empty()) DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, format);
  if (format & DT_CENTER) r.left = area.left + (area.right - area.left - width) / 2;
  else if (format & DT_RIGHT) r.left = area.right - width;
  r.right = r.left + width;
  return r;
}

int image_index(HWND hwnd, const ButtonState& s) {
  // A list with fewer than six images uses its first for every state; with six or more the PBS_
  // number less one picks the image, disabled first, then pressed, hot and defaulted.
  if (ImageList_GetImageCount(s.image_list.himl) < 6) return 0;
  if (!IsWindowEnabled(hwnd)) return PBS_DISABLED - 1;
  if (s.pushed) return PBS_PRESSED - 1;
  if (s.hot) return PBS_HOT - 1;
  if (kind_of(style_of(hwnd)) == BS_DEFPUSHBUTTON) return PBS_DEFAULTED - 1;
  return PBS_NORMAL - 1;
}

// Draws the image list's image or the BM_SETIMAGE bitmap; answers the area left for the label.
RECT draw_image(HWND hwnd, HDC dc, const ButtonState& s, RECT area, bool image_only) {
  int cx = 0, cy = 0;
  // An image list takes precedence: when it has a size, the function returns from this branch and
  // the BM_SETIMAGE bitmap is not drawn.
  if (ImageList_GetIconSize(s.image_list.himl, &cx, &cy)) {
    const RECT& m = s.image_list.margin;
    const bool centred = image_only || s.image_list.uAlign == BUTTON_IMAGELIST_ALIGN_CENTER;
    const int x = centred ? area.left + (area.right - area.left - cx) / 2
                          : s.image_list.uAlign == BUTTON_IMAGELIST_ALIGN_RIGHT ? area.right - m.right - cx
                                                                                : area.left + m.left;
    const int y = area.top + (area.bottom - area.top - cy) / 2;
    ImageList_Draw(s.image_list.himl, image_index(hwnd, s), dc, x, y, ILD_NORMAL);
    // The label starts after the image and its right margin: area.left 4, left margin 2, width 16
    // and right margin 3 put the image at 6 and the label at 25.
    if (s.image_list.uAlign == BUTTON_IMAGELIST_ALIGN_LEFT) area.left = x + cx + m.right;
    if (s.image_list.uAlign == BUTTON_IMAGELIST_ALIGN_RIGHT) area.right = x - m.left;
    return area;
  }
  BITMAP info;
  if (s.image && GetObjectType(s.image) == OBJ_BITMAP && GetObjectW(s.image, sizeof info, &info)) {
    const HDC source = CreateCompatibleDC(dc);
    const HGDIOBJ old = SelectObject(source, s.image);
    BLENDFUNCTION blend;
    // Per-pixel alpha makes AlphaBlend expect a bitmap whose colours are already premultiplied by
    // their alpha.
    blend.AlphaFormat = AC_SRC_ALPHA;
    AlphaBlend(dc, area.left + (area.right - area.left - info.bmWidth) / 2, area.top + (area.bottom - area.top - info.bmHeight) / 2,
               info.bmWidth, info.bmHeight, source, 0, 0, info.bmWidth, info.bmHeight, blend);
    // The bitmap belongs to the caller, so it is selected out before the DC goes; GDI refuses to
    // delete a bitmap that is still selected into one.
    SelectObject(source, old);
    DeleteDC(source);
  }
  return area;
}

void paint_group_box(HWND hwnd, HDC dc, const RECT& client, DWORD style, HBRUSH brush) {
  const ControlPalette& p = control_palette(hwnd);
  const std::u16string text = text_of_window(hwnd);
  TEXTMETRICW tm;
  GetTextMetricsW(dc, &tm);
  // The frame's top line runs through the middle of the caption: with text 16 high it sits 8 below
  // the client top.
  const int top = tm.tmHeight / 2;
  frame_solid(dc, {client.left, client.top + top, client.right, client.bottom}, control_dark(hwnd) ? p.disabled_border : RGB(220, 220, 220));
  if (text.empty()) return;
  SIZE extent;
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
  const int pad = scale_for(hwnd, 2), indent = scale_for(hwnd, 8);
  // Leaves the indent free on both sides: in a client 100 wide with an indent of 8 the caption
  // gets at most 84, and DT_END_ELLIPSIS shortens a longer one.
  const int width = std::min<int>(extent.cx, client.right - client.left - 2 * indent);
  int x = client.left + indent;
  if ((style & BS_CENTER) == BS_CENTER) x = client.left + (client.right - client.left - width) / 2;
  else if ((style & BS_CENTER) == BS_RIGHT) x = client.right - indent - width;
  RECT label{x - pad, client.top, x + width + pad, client.top + tm.tmHeight};
  // Paints the parent's brush over the frame line, with padding on both sides, to open the gap the
  // caption sits in; it must come after the frame and before the text.
  FillRect(dc, &label, brush);
  label = {x, client.top, x + width, client.top + tm.tmHeight};
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &label, DT_SINGLELINE | DT_LEFT | DT_NOPREFIX | DT_END_ELLIPSIS);
}

void paint_button(HWND hwnd, HDC dc) {
  ButtonState& s = state_of(hwnd);
  const DWORD style = style_of(hwnd), kind = kind_of(style);
  const RECT client = client_rect_of(hwnd);
  const bool push = looks_pushed(style);
  const HBRUSH brush = request_control_colors(hwnd, dc, push ? WM_CTLCOLORBTN : WM_CTLCOLORSTATIC);
  const ControlPalette& p = control_palette(hwnd);
  const bool enabled = IsWindowEnabled(hwnd);
  // Comes after the parent's colour message, whose handler may set a text colour on this DC, so
  // that a disabled button still gets the disabled one.
  if (!enabled) SetTextColor(dc, p.disabled_text);
  const HGDIOBJ old_font = select_control_font(hwnd, dc);
  // A group box leaves its inside unfilled, painting only the frame and the strip behind the
  // caption, and returns before any custom draw notification.
  if (kind == BS_GROUPBOX) {
    paint_group_box(hwnd, dc, client, style, brush);
    SelectObject(dc, old_font);
    return;
  }
  FillRect(dc, &client, brush);
  const Look look = look_of(hwnd, s, push);
  RECT label = client;
  if (push) {
    fill_solid(dc, client, look.face);
    frame_solid(dc, client, look.border, kind == BS_DEFPUSHBUTTON && enabled ? scale_for(hwnd, 2) : 1);
    label = inflated(client, -scale_for(hwnd, 4), -scale_for(hwnd, 2));
    if (enabled) SetTextColor(dc, look.mark);
  } else {
    const int box = scale_for(hwnd, 13), gap = scale_for(hwnd, 16);
    const bool right = (style & BS_LEFTTEXT) != 0;
    int top = client.top + (client.bottom - client.top - box) / 2;
    if ((style & BS_VCENTER) == BS_TOP) top = client.top;
    if ((style & BS_VCENTER) == BS_BOTTOM) top = client.bottom - box;
    const int left = right ? client.right - box : client.left;
    if (is_radio(kind)) {
      fill_disc(dc, left, top, box, look.border);
      // A second disc, two pixels smaller and one pixel in, leaves a ring of the border colour one
      // pixel wide.
      fill_disc(dc, left + 1, top + 1, box - 2, look.face);
      if (s.check) {
        // A 13-pixel box with 3 off each side gives a dot of 7, placed 3 pixels in.
        const int dot = box - 2 * scale_for(hwnd, 3);
        fill_disc(dc, left + (box - dot) / 2, top + (box - dot) / 2, dot, look.mark);
      }
    } else {
      const RECT r{left, top, left + box, top + box};
      fill_solid(dc, r, look.face);
      frame_solid(dc, r, look.border);
      if (s.check == BST_CHECKED) draw_tick(dc, left, top, box, look.mark);
      if (s.check == BST_INDETERMINATE && three_state(kind)) fill_solid(dc, inflated(r, -scale_for(hwnd, 3), -scale_for(hwnd, 3)), look.mark);
    }
    // The gap counts from the client edge, not from the box: 16 against a box of 13 leaves 3
    // pixels between box and text.
    label = right ? RECT{client.left, client.top, client.right - gap, client.bottom} : RECT{client.left + gap, client.top, client.right, client.bottom};
  }
  // Sent once the background, face and box are down, so a handler draws over them.
  // CDRF_SKIPDEFAULT also drops the image, but not the post-paint notification below.
  const LRESULT wants = notify_custom_draw(hwnd, dc, CDDS_PREPAINT, client, item_state(hwnd, s));
  if (!(wants & CDRF_SKIPDEFAULT)) {
    const bool image_only = (style & BS_BITMAP) != 0;
    label = draw_image(hwnd, dc, s, label, image_only);
    SetBkMode(dc, TRANSPARENT);
    RECT text = label;
    if (!image_only) text = draw_label(hwnd, dc, label, style, push);
    if (GetFocus() == hwnd) {
      // A push button shows focus just inside its border, the other kinds around the text that
      // draw_label measured.
      const RECT focus = push ? inflated(client, -scale_for(hwnd, 3), -scale_for(hwnd, 3)) : inflated(text, 1, 1);
      draw_focus_rect(dc, focus, push ? look.mark : GetTextColor(dc));
    }
  }
  if (wants & CDRF_NOTIFYPOSTPAINT) notify_custom_draw(hwnd, dc, CDDS_POSTPAINT, client, item_state(hwnd, s));
  SelectObject(dc, old_font);
}

LRESULT set_check(HWND hwnd, WPARAM value) {
  const DWORD kind = kind_of(style_of(hwnd));
  if (!is_check(kind) && !is_radio(kind)) return 0;
  // Only the low two bits count: 4 becomes 0, 3 becomes unchecked, and 2 becomes checked on a kind
  // without a third state.
  LRESULT check = static_cast<LRESULT>(value) & 3;
  if (check == BST_INDETERMINATE && !three_state(kind)) check = BST_CHECKED;
  if (check == 3) check = BST_UNCHECKED;
  ButtonState& s = state_of(hwnd);
  // Sends no notification, so a program that sets the check itself does not get a BN_CLICKED back.
  if (s.check != check) {
    s.check = check;
    redraw_control(hwnd);
  }
  return 0;
}

LRESULT dialog_code(DWORD style) {
  const DWORD kind = kind_of(style);
  if (kind == BS_GROUPBOX) return DLGC_STATIC;
  if (kind == BS_DEFPUSHBUTTON) return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
  if (kind == BS_PUSHBUTTON) return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
  // Covers plain and automatic radios alike; uncheck_group_radios finds its candidates by this
  // DLGC_RADIOBUTTON bit.
  if (is_radio(kind)) return DLGC_BUTTON | DLGC_RADIOBUTTON;
  return DLGC_BUTTON;
}

// The common end of mouse and Space presses. The flags are cleared before set_pushed and click
// send messages, so code run by those finds no press under way. A click needs both `clicked` and a
// button that still looked pushed, and comes last because the parent may react by destroying the
// window.
void end_push(HWND hwnd, bool clicked) {
  ButtonState& s = state_of(hwnd);
  const bool was_pushed = s.pushed;
  s.mouse_down = s.space_down = false;
  set_pushed(hwnd, false);
  if (clicked && was_pushed) click(hwnd);
}

}  // namespace

LRESULT button_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  const DWORD style = style_of(hwnd);
  const bool group = kind_of(style) == BS_GROUPBOX;
  switch (msg) {
    case WM_NCHITTEST:
      // Lets the hit test go on to the windows beneath, so controls that a group box surrounds
      // still get the mouse.
      if (group) return HTTRANSPARENT;
      break;
    case WM_GETDLGCODE: return dialog_code(style);
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      if (group) return 0;
      // Plain radios, user and owner-drawn buttons tell of double clicks unasked, the others with BS_NOTIFY; the
      // second press still pushes, so that a quick second click is a click too.
      if (msg == WM_LBUTTONDBLCLK && ((style & BS_NOTIFY) || kind_of(style) == BS_RADIOBUTTON ||
                                      kind_of(style) == BS_USERBUTTON || kind_of(style) == BS_OWNERDRAW))
        notify_command(hwnd, BN_DOUBLECLICKED);
      SetFocus(hwnd);
      SetCapture(hwnd);
      // Set once the focus and capture calls have returned, as both can send messages that come
      // back into this procedure.
      state_of(hwnd).mouse_down = true;
      set_pushed(hwnd, true);
      return 0;
    case WM_MOUSEMOVE:
      // The capture keeps moves coming from outside the button, so dragging off it releases the
      // look and dragging back presses it again, with the press still alive.
      if (state_of(hwnd).mouse_down) set_pushed(hwnd, inside(hwnd, lparam));
      break;
    case WM_LBUTTONUP:
      if (!state_of(hwnd).mouse_down) return 0;
      // Must be cleared before ReleaseCapture, which sends WM_CAPTURECHANGED at once; that handler
      // would otherwise end the press as cancelled and the click would be lost.
      state_of(hwnd).mouse_down = false;
      ReleaseCapture();
      end_push(hwnd, inside(hwnd, lparam));
      return 0;
    case WM_CAPTURECHANGED:
      // The capture was taken away in the middle of a press, so the press ends without a click.
      if (state_of(hwnd).mouse_down) end_push(hwnd, false);
      return 0;
    case WM_KEYDOWN:
      // Space is ignored while the mouse holds the button, so one press cannot be ended twice.
      if (wparam == VK_SPACE && !group && !state_of(hwnd).mouse_down) {
        state_of(hwnd).space_down = true;
        set_pushed(hwnd, true);
      }
      return 0;
    case WM_KEYUP:
      if (wparam == VK_SPACE && state_of(hwnd).space_down) end_push(hwnd, true);
      return 0;
    case WM_KILLFOCUS:
      // The Space release will go to another window, so the press is dropped here without a click.
      if (state_of(hwnd).space_down) end_push(hwnd, false);
      if (style & BS_NOTIFY) notify_command(hwnd, BN_KILLFOCUS);
      redraw_control(hwnd);
      return 0;
    case WM_SETFOCUS:
      if (style & BS_NOTIFY) notify_command(hwnd, BN_SETFOCUS);
      redraw_control(hwnd);
      return 0;
    case WM_ENABLE:
      if (!wparam && (style & BS_NOTIFY)) notify_command(hwnd, BN_DISABLE);
      redraw_control(hwnd);
      return 0;
    case BM_GETCHECK: return (is_check(kind_of(style)) || is_radio(kind_of(style))) ? state_of(hwnd).check : 0;
    case BM_SETCHECK: return set_check(hwnd, wparam);
    case BM_GETSTATE: {
      const ButtonState& s = state_of(hwnd);
      // The check fills the low two bits and the rest are flags: checked, pushed and focused gives
      // 1 + 4 + 8 = 13.
      return s.check | (s.pushed ? LRESULT{BST_PUSHED} : 0) | (GetFocus() == hwnd ? LRESULT{BST_FOCUS} : 0) | (s.hot ? LRESULT{BST_HOT} : 0);
    }
    case BM_SETSTATE:
      set_pushed(hwnd, wparam != 0);
      return 0;
    case BM_SETSTYLE:
      // Replaces only the low 16 bits, where the BS_ values live; the WS_ bits above them, such as
      // WS_GROUP and WS_VISIBLE, stay.
      SetWindowLongPtrW(hwnd, GWL_STYLE, static_cast<LONG_PTR>((style & 0xFFFF0000u) | (wparam & 0xFFFFu)));
      if (lparam) redraw_control(hwnd);
      return 0;
    case BM_CLICK:
      // Clicks directly, with no pushed look, focus change or capture.
      if (IsWindowEnabled(hwnd) && !group) click(hwnd);
      return 0;
    case BM_SETIMAGE: {
      ButtonState& s = state_of(hwnd);
      const HGDIOBJ old = s.image;
      s.image = HGDIOBJ(static_cast<uint32_t>(lparam));
      redraw_control(hwnd);
      // Hands the previous image back to the sender; the button never deletes either one.
      return static_cast<LRESULT>(old.value);
    }
    case BM_GETIMAGE: return static_cast<LRESULT>(state_of(hwnd).image.value);
    case BCM_SETIMAGELIST: {
      const auto* list = reinterpret_cast<const BUTTON_IMAGELIST*>(lparam);
      if (!list) return FALSE;
      // Copies the structure, so the sender's own need not outlive the message.
      state_of(hwnd).image_list = *list;
      redraw_control(hwnd);
      return TRUE;
    }
    case BCM_GETIMAGELIST: {
      auto* list = reinterpret_cast<BUTTON_IMAGELIST*>(lparam);
      if (!list) return FALSE;
      *list = state_of(hwnd).image_list;
      return TRUE;
    }
    default: break;
  }
  // The cases that break out, WM_MOUSEMOVE among them, arrive here as well; paint_button goes
  // along as the drawing routine.
  return control_default_proc(hwnd, msg, wparam, lparam, paint_button);
}

}  // namespace kiv::win
