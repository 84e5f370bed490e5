// The window frame: what WM_NCPAINT draws, and when a frame must be drawn again.
#include "platform/win/frame.h"

#include <algorithm>
#include <map>
#include <string>

#include "platform/win/constants.h"
#include "platform/win/controls/scrollbar.h"
#include "platform/win/dwm.h"
#include "platform/win/fonts.h"
#include "platform/win/gdi.h"
#include "platform/win/layer.h"
#include "platform/win/menu.h"
#include "platform/win/metrics.h"
#include "platform/win/record.h"
#include "platform/win/windows.h"

namespace kiv::win {

namespace {

// Scales a length given for 96 dpi, adding 48 (half of 96) so that non-negative lengths round to
// nearest: 10 at 120 dpi is 1248 / 96 = 13. The product is taken in 64 bits so it cannot overflow
// before the division.
LONG MulDivRound(LONG value, UINT dpi) { return static_cast<LONG>((static_cast<long long>(value) * dpi + 48) / 96); }

// What a painted frame shows; a frame whose key changed is painted again.
struct FrameKey {
  LONG width = 0, height = 0;
  DWORD style = 0, ex_style = 0;
  std::u16string text;
  bool active = false, dark = false;
  UINT dpi = 0;
  // Defaulted, so a field added here is compared at once, but key_of must fill it or its changes
  // go unnoticed.
  bool operator==(const FrameKey&) const = default;
};

// Kept per window handle. An entry may exist before the first paint, because note_frame_active and
// invalidate_frame create one on demand; `painted` tells whether `key` holds anything yet.
struct FrameState {
  bool active = false;
  bool painted = false;
  bool invalidated = false;  // painted over, or asked for again, since it was painted
  FrameKey key;
};

std::map<uint32_t, FrameState>& frames() {
  static std::map<uint32_t, FrameState> all;
  return all;
}

// Drops entries whose window is gone, so the map does not grow with every window ever framed.
// erase returns the next iterator, hence no increment in that branch.
void forget_dead() {
  auto& all = frames();
  for (auto it = all.begin(); it != all.end();) {
    if (layer().windows.find(HWND(it->first))) ++it;
    else it = all.erase(it);
  }
}

// WS_CAPTION is WS_BORDER and WS_DLGFRAME together, so both bits must be present; a plain non-zero
// test would take a merely bordered window for a captioned one.
bool captioned(const Window& w) { return (w.style & WS_CAPTION) == WS_CAPTION; }
bool has_menu_bar(const Window& w) { return w.is_top_level() && !w.is_child() && w.id != 0; }

// The sizing border is tested first because a window can carry WS_THICKFRAME and WS_BORDER
// together, and the wider one then wins.
LONG border_of(const Window& w) {
  if (w.style & WS_THICKFRAME) return GetSystemMetricsForDpi(SM_CXFRAME, w.dpi);
  if (w.style & (WS_BORDER | WS_DLGFRAME)) return GetSystemMetricsForDpi(SM_CXBORDER, w.dpi);
  return 0;
}

// Scroll bars count as frame even when all insets are zero, since draw_frame paints them too.
bool has_frame(const Window& w) {
  const RECT f = frame_insets(w.style, w.ex_style, has_menu_bar(w), w.dpi);
  return f.left || f.top || f.right || f.bottom || (w.style & (WS_VSCROLL | WS_HSCROLL));
}

FrameKey key_of(const Window& w) {
  FrameKey k;
  k.width = w.window_rect.right - w.window_rect.left;
  k.height = w.window_rect.bottom - w.window_rect.top;
  k.style = w.style;
  k.ex_style = w.ex_style;
  // Text enters the key only where a caption shows it, so changing the text of an uncaptioned
  // window does not repaint its frame.
  if (captioned(w)) k.text = w.text;
  k.active = frame_active(w.hwnd);
  k.dark = caption_dark(w.hwnd);
  k.dpi = w.dpi;
  return k;
}

struct Palette {
  COLORREF caption, title, outline, glyph, glyph_disabled;
};

Palette palette_of(bool active, bool dark) {
  if (dark)
    return active ? Palette{RGB(32, 32, 32), RGB(255, 255, 255), RGB(0, 120, 215), RGB(255, 255, 255), RGB(96, 96, 96)}
                  : Palette{RGB(43, 43, 43), RGB(128, 128, 128), RGB(70, 70, 70), RGB(128, 128, 128), RGB(80, 80, 80)};
  return active ? Palette{RGB(255, 255, 255), RGB(0, 0, 0), RGB(0, 120, 215), RGB(0, 0, 0), RGB(192, 192, 192)}
                : Palette{RGB(255, 255, 255), RGB(153, 153, 153), RGB(170, 170, 170), RGB(153, 153, 153), RGB(214, 214, 214)};
}

void fill(HDC dc, const RECT& r, COLORREF color) {
  // Empty or inverted rectangles are dropped here, so callers may pass degenerate strips without
  // checking.
  if (r.right <= r.left || r.bottom <= r.top) return;
  const HBRUSH brush = CreateSolidBrush(color);
  FillRect(dc, &r, brush);
  DeleteObject(brush);
}

// One-pixel lines of the sides of `r`: top and left in `light_side`, bottom and right in `dark_side`.
void edge(HDC dc, const RECT& r, COLORREF top_left, COLORREF bottom_right) {
  // The bottom and right lines are drawn last, so the top-right and bottom-left corner pixels end
  // up in `bottom_right`.
  fill(dc, {r.left, r.top, r.right, r.top + 1}, top_left);
  fill(dc, {r.left, r.top, r.left + 1, r.bottom}, top_left);
  fill(dc, {r.left, r.bottom - 1, r.right, r.bottom}, bottom_right);
  fill(dc, {r.right - 1, r.top, r.right, r.bottom}, bottom_right);
}

// The glyph of a caption button, centred in `r`, in pixels so that it is the same at every run.
void draw_glyph(HDC dc, CaptionButton button, bool restore, const RECT& r, COLORREF color, UINT dpi) {
  const LONG size = MulDivRound(10, dpi);
  const LONG x = r.left + (r.right - r.left - size) / 2, y = r.top + (r.bottom - r.top - size) / 2;
  switch (button) {
    case CaptionButton::close:
      // Both diagonals advance one row per step: with size 10, row 0 sets columns 0 and 9, row 9
      // sets columns 9 and 0.
      for (LONG i = 0; i < size; ++i) {
        fill(dc, {x + i, y + i, x + i + 1, y + i + 1}, color);
        fill(dc, {x + size - 1 - i, y + i, x + size - i, y + i + 1}, color);
      }
      break;
    case CaptionButton::maximize:
      if (restore) {
        // Two overlapping squares. With size 10 the step is 2: the back one spans (2, 0) to (10,
        // 8) and shows only its top and right sides, the front one spans (0, 2) to (8, 10) and is
        // outlined whole.
        const LONG step = std::max<LONG>(2, size / 5);
        const RECT back{x + step, y, x + size, y + size - step};
        fill(dc, {back.left, back.top, back.right, back.top + 1}, color);
        fill(dc, {back.right - 1, back.top, back.right, back.bottom}, color);
        edge(dc, {x, y + step, x + size - step, y + size}, color, color);
      } else {
        edge(dc, {x, y, x + size, y + size}, color, color);
      }
      break;
    case CaptionButton::minimize: fill(dc, {x, y + size / 2, x + size, y + size / 2 + 1}, color); break;
  }
}

void draw_caption(HDC dc, const Window& w, const RECT& caption, const Palette& p) {
  fill(dc, caption, p.caption);
  const auto buttons = caption_buttons(w.hwnd);
  LONG text_right = caption.right;
  for (const auto& b : buttons) {
    // Ends up at the leftmost button's edge, or stays at the caption's right edge when there are
    // no buttons, so the title never runs under a button.
    text_right = std::min(text_right, b.rect.left);
    draw_glyph(dc, b.button, (w.style & WS_MAXIMIZE) != 0, b.rect, b.enabled ? p.glyph : p.glyph_disabled, w.dpi);
  }
  NONCLIENTMETRICSW metrics;
  SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, w.dpi);
  const HFONT font = CreateFontIndirectW(&metrics.lfCaptionFont);
  const HGDIOBJ old_font = SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, p.title);
  // At 96 dpi, a caption starting at 0 whose leftmost button starts at 170 leaves the title 8 to
  // 166. A narrow window can make this empty, and then no text is drawn.
  RECT text{caption.left + MulDivRound(8, w.dpi), caption.top, text_right - MulDivRound(4, w.dpi), caption.bottom};
  if (text.right > text.left)
    DrawTextW(dc, w.text.c_str(), static_cast<int>(w.text.size()), &text,
              DT_SINGLELINE | DT_VCENTER | DT_LEFT | DT_NOPREFIX | DT_END_ELLIPSIS);
  // The old font goes back first, so that the new one is no longer selected when it is deleted.
  SelectObject(dc, old_font);
  DeleteObject(font);
}

// Works in window coordinates, with (0, 0) at the window's top-left corner, from the outside in:
// border, caption, menu bar, edges, scroll bars. Each part starts where the previous one ended.
void draw_frame(HDC dc, const Window& w) {
  const LONG width = w.window_rect.right - w.window_rect.left, height = w.window_rect.bottom - w.window_rect.top;
  const Palette p = palette_of(frame_active(w.hwnd), caption_dark(w.hwnd));
  const LONG border = border_of(w);
  if (border > 0) {
    // A sizing border in the caption's colour inside a one-pixel outline; a thin border is the outline alone.
    fill(dc, {0, 0, width, border}, p.caption);
    fill(dc, {0, height - border, width, height}, p.caption);
    fill(dc, {0, 0, border, height}, p.caption);
    fill(dc, {width - border, 0, width, height}, p.caption);
    edge(dc, {0, 0, width, height}, p.outline, p.outline);
  }
  const RECT caption = caption_rect(w.hwnd);
  if (caption.bottom > caption.top) draw_caption(dc, w, caption, p);
  // caption_rect is empty for an uncaptioned window, so this is then just the border.
  LONG inner_top = border + (caption.bottom - caption.top);
  if (has_menu_bar(w)) {
    const LONG menu = GetSystemMetricsForDpi(SM_CYMENU, w.dpi);
    draw_menu_bar(dc, w.hwnd, {border, inner_top, width - border, inner_top + menu});
    inner_top += menu;
  }
  RECT inner{border, inner_top, width - border, height - border};
  // A client edge is two nested one-pixel rings; `inner` shrinks after each, so a static edge
  // would land inside them.
  if (w.ex_style & WS_EX_CLIENTEDGE) {
    edge(dc, inner, GetSysColor(COLOR_BTNSHADOW), GetSysColor(COLOR_BTNHIGHLIGHT));
    inner = {inner.left + 1, inner.top + 1, inner.right - 1, inner.bottom - 1};
    edge(dc, inner, GetSysColor(COLOR_3DDKSHADOW), GetSysColor(COLOR_3DLIGHT));
    inner = {inner.left + 1, inner.top + 1, inner.right - 1, inner.bottom - 1};
  }
  if (w.ex_style & WS_EX_STATICEDGE) edge(dc, inner, GetSysColor(COLOR_BTNSHADOW), GetSysColor(COLOR_BTNHIGHLIGHT));
  RECT client_in_window = w.client_rect;
  // Both rectangles share one origin, so subtracting the window's corner gives window coordinates:
  // client left 108 in a window at 100 becomes 8.
  client_in_window = {client_in_window.left - w.window_rect.left, client_in_window.top - w.window_rect.top,
                      client_in_window.right - w.window_rect.left, client_in_window.bottom - w.window_rect.top};
  draw_window_scroll_bars(w.hwnd, dc, client_in_window);
}

// Sends WM_NCPAINT when the window's frame is out of date; answers false when the window went meanwhile.
bool paint_frame_if_stale(Window& w) {
  // No frame still answers true, so that paint_stale_in goes on to the children.
  if (!has_frame(w)) return true;
  FrameState& state = frames()[w.hwnd.value];
  const FrameKey key = key_of(w);
  if (state.painted && !state.invalidated && state.key == key) return true;
  // Kept before the message, so that a procedure that paints nothing is not asked again and again.
  state.painted = true;
  state.invalidated = false;
  state.key = key;
  // The handler may destroy the window; this share keeps the object around so that `life` can
  // still be read after the message.
  auto keep = layer().windows.share(w.hwnd);
  SendMessageW(w.hwnd, WM_NCPAINT, 1, 0);
  return w.life == Window::Life::alive;
}

void paint_stale_in(Window& w) {
  // A hidden window ends the walk here, its descendants included.
  if (w.life != Window::Life::alive || !(w.style & WS_VISIBLE)) return;
  if (!paint_frame_if_stale(w)) return;
  // Walks a copy, because a WM_NCPAINT handler may change the list of children. The parent's frame
  // has been painted before any child's.
  for (Window* child : std::vector<Window*>(w.children))
    if (layer().windows.find(child->hwnd)) paint_stale_in(*child);
}

}  // namespace

std::vector<CaptionButtonPlace> caption_buttons(HWND hwnd) {
  std::vector<CaptionButtonPlace> out;
  const Window* w = window_of(hwnd);
  if (!w || !(w->style & WS_SYSMENU)) return out;
  const RECT caption = caption_rect(hwnd);
  if (caption.bottom <= caption.top) return out;
  // Buttons are squares as tall as the caption, placed from the right: with height 23 and right
  // edge 300, close takes 277 to 300, maximize 254 to 277 and minimize 231 to 254.
  const LONG size = caption.bottom - caption.top;
  LONG right = caption.right;
  out.push_back({CaptionButton::close, {right - size, caption.top, right, caption.bottom}, true});
  right -= size;
  // Either style brings both buttons; the one whose style is missing is shown disabled.
  if (w->style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX)) {
    out.push_back({CaptionButton::maximize, {right - size, caption.top, right, caption.bottom}, (w->style & WS_MAXIMIZEBOX) != 0});
    right -= size;
    out.push_back({CaptionButton::minimize, {right - size, caption.top, right, caption.bottom}, (w->style & WS_MINIMIZEBOX) != 0});
  }
  return out;
}

RECT caption_rect(HWND hwnd) {
  const Window* w = window_of(hwnd);
  if (!w || !captioned(*w)) return {};
  const LONG width = w->window_rect.right - w->window_rect.left;
  // The left inset also includes the client and static edges, which lie inside the caption's
  // level, so they are taken off to leave the outer border alone.
  const LONG border = frame_insets(w->style, w->ex_style, false, w->dpi).left -
                      ((w->ex_style & WS_EX_CLIENTEDGE) ? GetSystemMetricsForDpi(SM_CXEDGE, w->dpi) : 0) -
                      ((w->ex_style & WS_EX_STATICEDGE) ? GetSystemMetricsForDpi(SM_CXBORDER, w->dpi) : 0);
  return {border, border, width - border, border + GetSystemMetricsForDpi(SM_CYCAPTION, w->dpi)};
}

// Draws at once, without sending WM_NCPAINT and without touching the recorded state.
void paint_frame(HWND hwnd) {
  const Window* w = window_of(hwnd);
  if (!w || w->is_desktop() || !has_frame(*w)) return;
  const HDC dc = GetWindowDC(hwnd);
  if (!dc) return;
  draw_frame(dc, *w);
  ReleaseDC(hwnd, dc);
}

// Only marks the frame; the drawing waits for paint_invalidated_frame or paint_stale_frames.
void invalidate_frame(HWND hwnd) {
  const Window* w = window_of(hwnd);
  if (!w || w->is_desktop() || !has_frame(*w)) return;
  frames()[hwnd.value].invalidated = true;
}

bool paint_invalidated_frame(HWND hwnd) {
  Window* w = window_of(hwnd);
  if (!w || w->life != Window::Life::alive || !(w->style & WS_VISIBLE)) return false;
  auto it = frames().find(hwnd.value);
  // Looks at the mark alone: a frame that is stale only because its key changed is left to
  // paint_stale_frames.
  if (it == frames().end() || !it->second.invalidated) return false;
  paint_frame_if_stale(*w);
  return true;
}

// Records the flag without painting. As it is part of the key, a change makes the frame stale for
// the next paint_stale_frames.
void note_frame_active(HWND hwnd, bool active) {
  if (!window_of(hwnd)) return;
  forget_dead();
  frames()[hwnd.value].active = active;
}

bool frame_active(HWND hwnd) {
  // Uses find rather than operator[], so asking adds no entry; an unknown window counts as
  // inactive.
  auto it = frames().find(hwnd.value);
  return it != frames().end() && it->second.active;
}

// Goes through the desktop's children and down each tree, sending WM_NCPAINT only where the key
// changed, the frame was invalidated or it was never painted.
void paint_stale_frames() {
  forget_dead();
  const std::vector<Window*> tops = layer().desktop->children;
  for (Window* top : tops)
    if (layer().windows.find(top->hwnd)) paint_stale_in(*top);
}

}  // namespace kiv::win
