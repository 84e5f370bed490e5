#include "platform/win/mouse_hit.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/win/frame.h"
#include "platform/win/gdi_record.h"
#include "platform/win/layer.h"
#include "platform/win/layered.h"
#include "platform/win/menu.h"
#include "platform/win/metrics.h"
#include "platform/win/mouse.h"
#include "platform/win/record.h"
#include "platform/win/rects.h"
#include "platform/win/windows.h"

namespace kiv::win {

namespace {

using namespace rects;

bool inside(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

POINT parent_origin(const Window& w) { return w.parent ? client_origin_on_screen(*w.parent) : POINT{}; }

bool in_region(const Window& w, POINT screen) {
  std::vector<RECT> region;
  if (!window_region(w.hwnd, &region)) return true;
  const RECT r = screen_window_rect(w);
  const POINT local{screen.x - r.left, screen.y - r.top};
  return std::any_of(region.begin(), region.end(), [&](const RECT& part) { return inside(part, local); });
}

bool visible(const Window& w) { return (w.style & WS_VISIBLE) && w.life == Window::Life::alive; }
bool disabled(const Window& w) { return (w.style & WS_DISABLED) != 0; }

// The frame's sizing edges: which sides of the window rectangle the point lies on, corners reaching along the
// edges as far as a caption is high so that they are easy to grab.
int sizing_code(const RECT& r, POINT p, LONG border, LONG corner) {
  const bool left = p.x < r.left + border, right = p.x >= r.right - border;
  const bool top = p.y < r.top + border, bottom = p.y >= r.bottom - border;
  const bool near_left = p.x < r.left + corner, near_right = p.x >= r.right - corner;
  const bool near_top = p.y < r.top + corner, near_bottom = p.y >= r.bottom - corner;
  if ((top && near_left) || (left && near_top)) return HTTOPLEFT;
  if ((top && near_right) || (right && near_top)) return HTTOPRIGHT;
  if ((bottom && near_left) || (left && near_bottom)) return HTBOTTOMLEFT;
  if ((bottom && near_right) || (right && near_bottom)) return HTBOTTOMRIGHT;
  if (left) return HTLEFT;
  if (right) return HTRIGHT;
  if (top) return HTTOP;
  if (bottom) return HTBOTTOM;
  return HTNOWHERE;
}

// The caption's buttons where the frame draws them (frame.h), the system menu at the caption's left end.
// `local` is in window coordinates.
int caption_code(const Window& w, const RECT& caption, POINT local) {
  if (!(w.style & WS_SYSMENU)) return HTCAPTION;
  for (const CaptionButtonPlace& b : caption_buttons(w.hwnd)) {
    if (!inside(b.rect, local)) continue;
    switch (b.button) {
      case CaptionButton::close: return HTCLOSE;
      case CaptionButton::maximize: return HTMAXBUTTON;
      case CaptionButton::minimize: return HTMINBUTTON;
    }
  }
  if (local.x < caption.left + (caption.bottom - caption.top)) return HTSYSMENU;
  return HTCAPTION;
}

// Whether the window takes a point it contains: a layered window's clear pixels let it through.
bool takes_point(const Window& w, POINT screen) {
  return window_contains(w, screen) && !layered_point_transparent(w, screen);
}

HWND first_hit_child(Window& parent, POINT screen, UINT flags) {
  for (Window* child : parent.children) {
    if ((flags & CWP_SKIPINVISIBLE) && !visible(*child)) continue;
    if ((flags & CWP_SKIPDISABLED) && disabled(*child)) continue;
    if ((flags & CWP_SKIPTRANSPARENT) && (child->ex_style & WS_EX_TRANSPARENT)) continue;
    if (inside(screen_window_rect(*child), screen) && in_region(*child, screen)) return child->hwnd;
  }
  return parent.hwnd;
}

// Searches `w`, which contains the point, and what lies in it: children first, topmost first. A disabled child
// hands the point to `w`; a window answering HTTRANSPARENT lets the search go on below it.
Hit hit_within(Window& w, POINT screen) {
  const auto keep = layer().windows.share(w.hwnd);
  if (inside(screen_client_rect(w), screen)) {
    const std::vector<Window*> children = w.children;
    for (Window* child : children) {
      if (!layer().windows.find(child->hwnd) || !takes_point(*child, screen)) continue;
      if (disabled(*child)) break;
      const Hit hit = hit_within(*child, screen);
      if (hit.hwnd) return hit;
    }
  }
  if (w.life == Window::Life::gone) return {};
  const int code = static_cast<int>(static_cast<int16_t>(
      deliver(w, WM_NCHITTEST, 0, MAKELPARAM(static_cast<WORD>(screen.x), static_cast<WORD>(screen.y)))));
  if (code == HTTRANSPARENT || w.life == Window::Life::gone) return {};
  return {w.hwnd, code};
}

}  // namespace

RECT screen_window_rect(const Window& w) {
  const POINT o = parent_origin(w);
  return offset(w.window_rect, o.x, o.y);
}

RECT screen_client_rect(const Window& w) {
  const POINT o = parent_origin(w);
  return offset(w.client_rect, o.x, o.y);
}

bool window_contains(const Window& w, POINT screen) {
  return visible(w) && inside(screen_window_rect(w), screen) && in_region(w, screen);
}

Hit hit_test_at(POINT screen) {
  for (const auto& top : top_level_windows()) {
    if (!takes_point(*top, screen)) continue;
    // A disabled top-level window (the owner of a modal dialog) swallows the point without messages.
    if (disabled(*top)) return {top->hwnd, HTERROR};
    const Hit hit = hit_within(*top, screen);
    if (hit.hwnd) return hit;
  }
  return {};
}

int default_hit_code(const Window& w, POINT p) {
  const RECT window = screen_window_rect(w);
  if (!inside(window, p) || !in_region(w, p)) return HTNOWHERE;
  const RECT client = screen_client_rect(w);
  if (inside(client, p)) return HTCLIENT;
  const UINT dpi = w.dpi;
  if ((w.style & WS_VSCROLL) && p.x >= client.right && p.x < client.right + GetSystemMetricsForDpi(SM_CXVSCROLL, dpi) &&
      p.y >= client.top && p.y < client.bottom)
    return HTVSCROLL;
  if ((w.style & WS_HSCROLL) && p.y >= client.bottom && p.y < client.bottom + GetSystemMetricsForDpi(SM_CYHSCROLL, dpi) &&
      p.x >= client.left && p.x < client.right)
    return HTHSCROLL;
  const bool captioned = (w.style & WS_CAPTION) == WS_CAPTION;
  const LONG caption = captioned ? GetSystemMetricsForDpi(SM_CYCAPTION, dpi) : 0;
  if ((w.style & WS_THICKFRAME) && !(w.style & (WS_MAXIMIZE | WS_MINIMIZE))) {
    const LONG border = GetSystemMetricsForDpi(SM_CXFRAME, dpi);
    if (const int edge = sizing_code(window, p, border, border + caption)) return edge;
  }
  // The caption as the frame draws it (above any client edge).
  const RECT bar = captioned ? caption_rect(w.hwnd) : RECT{};
  const POINT local{p.x - window.left, p.y - window.top};
  if (captioned && inside(bar, local)) return caption_code(w, bar, local);
  // The menu bar as the frame draws it: under the caption, inside the border, above any client edge.
  const bool menu = w.is_top_level() && !w.is_child() && w.id != 0;
  if (menu && inside(menu_bar_rect(w.hwnd), local) && p.y < client.top) return HTMENU;
  return HTBORDER;
}

namespace {

// A point where another program's window lies over ours belongs to that program: the desktop answers for it.
HWND desktop_unless_ours(HWND hit, POINT screen) {
  if (hit && hit != layer().desktop->hwnd && presenter().foreign_window_at(screen)) return layer().desktop->hwnd;
  return hit;
}

}  // namespace

HWND WindowFromPoint(POINT screen) { return desktop_unless_ours(hit_test_at(screen).hwnd, screen); }

HWND ChildWindowFromPointEx(HWND parent_hwnd, POINT client, UINT flags) {
  Window* parent = window_of(parent_hwnd);
  if (!parent) return HWND();
  const RECT area = screen_client_rect(*parent);
  const POINT screen{client.x + area.left, client.y + area.top};
  if (!parent->is_desktop() && !inside(area, screen)) return HWND();
  const HWND hit = first_hit_child(*parent, screen, flags);
  return parent->is_desktop() ? desktop_unless_ours(hit, screen) : hit;
}

}  // namespace kiv::win
