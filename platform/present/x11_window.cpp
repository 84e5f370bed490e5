// The X11 presenter's top-level windows: their X windows and hints, iconify and restore both ways, the changed
// parts of their pixels put out, layered windows by a 32-bit visual or a shape.
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/present/x11_presenter.h"
#include "platform/win/caret.h"
#include "platform/win/classes.h"
#include "platform/win/compositor.h"
#include "platform/win/constants.h"
#include "platform/win/fonts.h"
#include "platform/win/gdi.h"
#include "platform/win/gdiplus.h"
#include "platform/win/geometry.h"
#include "platform/win/layer.h"
#include "platform/win/layered.h"
#include "platform/win/queue.h"
#include "platform/win/record.h"
#include "platform/win/windows.h"

namespace kiv::present {

// The buffer gets one unit more than the reported length for the terminator, then shrinks to what
// GetWindowTextW really copied. The name is set twice: the older properties go through
// Xutf8SetWMProperties, whose null hint arguments leave the size, state and class hints as they
// are, and _NET_WM_NAME carries plain UTF-8.
void X11Presenter::set_title(win::HWND hwnd, Window x) {
  std::u16string text(static_cast<size_t>(std::max(0, win::GetWindowTextLengthW(hwnd))) + 1, u'\0');
  text.resize(static_cast<size_t>(std::max(0, win::GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size())))));
  const std::string utf8 = win::to_utf8(text);
  Xutf8SetWMProperties(display_, x, utf8.c_str(), utf8.c_str(), nullptr, 0, nullptr, nullptr, nullptr);
  XChangeProperty(display_, x, XInternAtom(display_, "_NET_WM_NAME", False), XInternAtom(display_, "UTF8_STRING", False),
                  8, PropModeReplace, reinterpret_cast<const unsigned char*>(utf8.data()), static_cast<int>(utf8.size()));
}

namespace {

// The layer's popups (menus, dropped lists, tooltips) are placed by the layer, never by a window manager:
// by their class, as tool windows kept on top, or as owned popups without a caption.
bool bypasses_window_manager(win::HWND hwnd) {
  char16_t name[64] = {};
  win::GetClassNameW(hwnd, name, 64);
  const std::u16string_view cls(name);
  if (cls == u"#32768" || cls == u"ComboLBox" || cls == u"tooltips_class32") return true;
  const auto style = static_cast<uint32_t>(win::GetWindowLongW(hwnd, win::GWL_STYLE));
  const auto ex_style = static_cast<uint32_t>(win::GetWindowLongW(hwnd, win::GWL_EXSTYLE));
  if ((ex_style & win::WS_EX_TOOLWINDOW) && (ex_style & win::WS_EX_TOPMOST)) return true;
  // WS_CAPTION is two bits, 0x00C00000, so the whole mask is compared: a popup with WS_BORDER
  // alone (0x00800000) counts as having no caption. Without an owner such a popup still goes to
  // the window manager.
  return (style & win::WS_POPUP) && (style & win::WS_CAPTION) != win::WS_CAPTION &&
         win::GetWindow(hwnd, win::GW_OWNER);
}

// A compositing manager blends windows of 32-bit visuals by their alpha; without one such pixels show opaque.
bool compositing_manager_runs(Display* display) {
  // A compositing manager announces itself by owning a selection named after its screen,
  // _NET_WM_CM_S0 for screen 0.
  const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
  return XGetSelectionOwner(display, XInternAtom(display, name.c_str(), False)) != None;
}

// The pixels a layered top-level window shows: its surface through its look (colour key, constant alpha), still
// premultiplied. The caller destroys it.
cairo_surface_t* layered_pixels(win::HWND hwnd, cairo_surface_t* composed) {
  const win::Window* w = win::layer().windows.find(hwnd);
  win::LayeredLook look;
  // A window without a layered look gets the composed surface back with one more reference, so the
  // caller destroys the result in both cases.
  if (!w || !win::layered_look(*w, &look)) return cairo_surface_reference(composed);
  cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cairo_image_surface_get_width(composed),
                                                    cairo_image_surface_get_height(composed));
  // When the look is not shown, the new image stays wholly transparent, and visible_rectangles
  // then finds nothing in it.
  if (look.shown) {
    cairo_surface_t* ready = win::layered_pixels_for_look(composed, look);
    cairo_t* cr = cairo_create(out);
    cairo_set_source_surface(cr, ready, 0, 0);
    cairo_paint_with_alpha(cr, look.alpha);
    cairo_destroy(cr);
    cairo_surface_destroy(ready);
  }
  cairo_surface_flush(out);
  return out;
}

// The rectangles of the pixels that are not wholly transparent, row by row, runs of rows with equal spans merged.
std::vector<XRectangle> visible_rectangles(cairo_surface_t* pixels) {
  const int width = cairo_image_surface_get_width(pixels), height = cairo_image_surface_get_height(pixels);
  const int stride = cairo_image_surface_get_stride(pixels);
  const uint8_t* data = cairo_image_surface_get_data(pixels);
  std::vector<XRectangle> out;
  // row_start is where this row's rectangles begin in the list, previous_start where those of the
  // block above begin. Together they let a row be compared with the block it may extend.
  size_t row_start = 0, previous_start = 0;
  for (int y = 0; y < height; ++y) {
    row_start = out.size();
    const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
    for (int x = 0; x < width;) {
      if ((row[x] >> 24) == 0) {
        ++x;
        continue;
      }
      const int from = x;
      while (x < width && (row[x] >> 24) != 0) ++x;
      out.push_back({short(from), short(y), static_cast<unsigned short>(x - from), 1});
    }
    // A row spanning as the one above extends it.
    const size_t count = out.size() - row_start;
    // Only x and width are compared, as y and height differ anyway. With pixels 2 to 4 visible in
    // rows 0 and 1, row 0 leaves {2, 0, 3, 1}; row 1 adds {2, 1, 3, 1}, which matches, so the
    // first becomes {2, 0, 3, 2} and the new one is dropped. previous_start stays put, so row 2
    // can extend the same block.
    if (y > 0 && count > 0 && count == row_start - previous_start &&
        std::equal(out.begin() + long(row_start), out.end(), out.begin() + long(previous_start),
                   [](const XRectangle& a, const XRectangle& b) { return a.x == b.x && a.width == b.width; })) {
      for (size_t i = 0; i < count; ++i) ++out[previous_start + i].height;
      out.resize(row_start);
      continue;
    }
    // An empty row also moves this to the end of the list. The next row then has no rectangles to
    // match and starts new ones, so nothing is merged across a gap.
    previous_start = row_start;
  }
  return out;
}

// The window class's icon as _NET_WM_ICON (width, height, then straight-alpha ARGB rows); none without one.
void set_icon(Display* display, win::HWND hwnd, Window x) {
  const win::HICON icon(static_cast<uint32_t>(win::GetClassLongPtrW(hwnd, win::GCLP_HICON)));
  win::ICONINFO info;
  if (!icon || !win::GetIconInfo(icon, &info)) return;
  const win::HDC dc = win::CreateCompatibleDC(win::HDC());
  win::BITMAPINFO header{};
  // The call without a buffer fills in the header, whose width and height size the buffer for the
  // second call.
  if (win::GetDIBits(dc, info.hbmColor, 0, 0, nullptr, &header, win::DIB_RGB_COLORS)) {
    const int width = header.bmiHeader.biWidth, height = header.bmiHeader.biHeight;
    header.bmiHeader.biHeight = -height;  // top row first, as the property wants
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
    if (win::GetDIBits(dc, info.hbmColor, 0, win::UINT(height), pixels.data(), &header, win::DIB_RGB_COLORS) == height) {
      // Xlib takes property data of format 32 as an array of long, even where long has 64 bits, so
      // the pixels cannot be handed over as uint32_t.
      std::vector<long> data{width, height};
      for (const uint32_t p : pixels) {
        const uint32_t alpha = p >> 24;
        // Undoes the premultiplication with rounding: a channel of 64 under alpha 128 gives (64 *
        // 255 + 64) / 128 = 128. Alpha 0 gives 0 rather than a division by zero, and a channel
        // greater than its alpha is held at 255.
        auto straight = [alpha](uint32_t c) { return alpha ? std::min<uint32_t>(255, (c * 255 + alpha / 2) / alpha) : 0; };
        data.push_back(static_cast<long>(alpha << 24 | straight((p >> 16) & 0xFF) << 16 | straight((p >> 8) & 0xFF) << 8 |
                                         straight(p & 0xFF)));
      }
      XChangeProperty(display, x, XInternAtom(display, "_NET_WM_ICON", False), XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    }
  }
  win::DeleteDC(dc);
  win::DeleteObject(info.hbmColor);
}

}  // namespace

// Makes the X window and its entry in windows_, but does not map it; that waits for the shown
// change in top_level_changed. Hints and properties are set before then, so the window manager
// finds them when it first handles the window.
void X11Presenter::create_window(win::HWND hwnd) {
  win::RECT r{};
  win::GetWindowRect(hwnd, &r);
  const auto ex_style = static_cast<uint32_t>(win::GetWindowLongW(hwnd, win::GWL_EXSTYLE));
  const bool popup = bypasses_window_manager(hwnd);
  XSetWindowAttributes a{};
  // The server maps and places an override-redirect window without asking the window manager.
  a.override_redirect = popup;
  // With no background the server paints nothing into exposed areas, so they do not flash before
  // put_frame fills them.
  a.background_pixmap = None;
  // PropertyChangeMask is what reports the state changes that window_state_event reads, and
  // StructureNotifyMask the configurations that configure_event takes.
  a.event_mask = ExposureMask | KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                 PointerMotionMask | LeaveWindowMask | FocusChangeMask | StructureNotifyMask | PropertyChangeMask;
  unsigned long mask = CWOverrideRedirect | CWEventMask | CWBackPixmap;
  int depth = CopyFromParent;
  Visual* visual = CopyFromParent;
  XVisualInfo argb{};
  Colormap colormap = None;
  const bool layered = (ex_style & win::WS_EX_LAYERED) != 0;
  // Under a compositing manager a layered window's alpha is blended by it; otherwise XShape cuts it.
  if (layered && compositing_manager_runs(display_) &&
      XMatchVisualInfo(display_, DefaultScreen(display_), 32, TrueColor, &argb)) {
    colormap = XCreateColormap(display_, DefaultRootWindow(display_), argb.visual, AllocNone);
    a.colormap = colormap;
    a.border_pixel = 0;  // a visual other than the parent's needs its own colormap and border
    mask |= CWColormap | CWBorderPixel;
    depth = 32;
    visual = argb.visual;
  }
  // X refuses a window of zero width or height, so an empty rectangle becomes one pixel each way.
  const int w = std::max(1, int(r.right - r.left)), h = std::max(1, int(r.bottom - r.top));
  const Window x = XCreateWindow(display_, DefaultRootWindow(display_), r.left, r.top, unsigned(w), unsigned(h), 0,
                                 depth, InputOutput, visual, mask, &a);
  // References into a std::map survive later insertions, so top stays good to the end of the
  // method.
  TopLevel& top = windows_[hwnd.value];
  top.x = x;
  top.placed = r;
  // The colormap is made only on the 32-bit path, so it tells which way was taken. A layered
  // window without a compositing manager or a matching visual falls back to the shape, and
  // put_frame goes by these two flags.
  top.argb = colormap != None;
  top.shaped = layered && !top.argb;
  top.colormap = colormap;
  XDefineCursor(display_, x, shown_cursor_);
  XClassHint class_hint{const_cast<char*>("kiv"), const_cast<char*>("kiv")};
  XSetClassHint(display_, x, &class_hint);
  XSizeHints size{};
  // Both flags ask the window manager to keep the given position instead of choosing one of its
  // own.
  size.flags = USPosition | PPosition;
  size.x = r.left;
  size.y = r.top;
  XSetWMNormalHints(display_, x, &size);
  // By taking part in this protocol the window gets a message when the user closes it; otherwise
  // the window manager may cut the whole connection.
  Atom delete_window = XInternAtom(display_, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(display_, x, &delete_window, 1);
  const long pid = getpid();
  XChangeProperty(display_, x, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  // No decorations: the layer draws the frame itself.
  const long motif[5] = {2, 0, 0, 0, 0};
  const Atom motif_atom = XInternAtom(display_, "_MOTIF_WM_HINTS", False);
  XChangeProperty(display_, x, motif_atom, motif_atom, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(motif), 5);
  const win::HWND owner = win::GetWindow(hwnd, win::GW_OWNER);
  const Window owner_x = x_window_of(owner);
  // The transient hint ties the window to its owner for the window manager. An owner without an X
  // window gives None, and then the hint is left out and the type is normal unless the window is a
  // popup.
  if (owner_x != None) XSetTransientForHint(display_, x, owner_x);
  const char* type = popup ? "_NET_WM_WINDOW_TYPE_POPUP_MENU" : owner_x != None ? "_NET_WM_WINDOW_TYPE_DIALOG" : "_NET_WM_WINDOW_TYPE_NORMAL";
  const long type_atom = static_cast<long>(XInternAtom(display_, type, False));
  XChangeProperty(display_, x, XInternAtom(display_, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&type_atom), 1);
  set_title(hwnd, x);
  set_icon(display_, hwnd, x);
  // Without an input method the context stays null, which the destroyed case checks before freeing
  // it.
  if (input_method_)
    top.input_context = XCreateIC(input_method_, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, x,
                                  XNFocusWindow, x, nullptr);
  // A blinking caret's timer wakes the loop, whose idle turn then puts the caret's pixels out.
  static bool caret_heard = false;
  // The static flag keeps this to one registration however many windows are created.
  if (!caret_heard) win::set_caret_listener([](const win::CaretView&) {});
  caret_heard = true;
}

// A minimized window is iconified rather than parked far off screen; a restored one is mapped again and placed.
void X11Presenter::placement_changed(win::HWND hwnd, TopLevel& top) {
  // The flag is set even for a window that is not visible, which is not iconified now; the shown
  // case gives it its iconic start. Having the flag set before the server reports the new state
  // also keeps window_state_event from posting SC_MINIMIZE for our own iconify.
  if (win::IsIconic(hwnd)) {
    if (!top.iconic && win::IsWindowVisible(hwnd)) XIconifyWindow(display_, top.x, DefaultScreen(display_));
    top.iconic = true;
    return;
  }
  // The flag is cleared before mapping, so the NormalState report that follows is not taken for a
  // restore by the window manager.
  if (top.iconic) {
    top.iconic = false;
    if (win::IsWindowVisible(hwnd)) XMapRaised(display_, top.x);
  }
  win::RECT r{};
  win::GetWindowRect(hwnd, &r);
  top.placed = r;
  // NextRequest gives the serial that the very next request will carry. If it says 500, the
  // XMoveResizeWindow below is request 500, so no other request may come between the two lines.
  top.placed_serial = NextRequest(display_);
  XMoveResizeWindow(display_, top.x, r.left, r.top, unsigned(std::max(1, int(r.right - r.left))),
                    unsigned(std::max(1, int(r.bottom - r.top))));
}

// Changes to a window that has no entry in windows_ are ignored, apart from its creation. Xlib
// buffers requests, so the flush at the end sends them now instead of when something next reads
// from the connection.
void X11Presenter::top_level_changed(win::HWND hwnd, win::TopLevelChange change) {
  using win::TopLevelChange;
  if (change == TopLevelChange::created) {
    create_window(hwnd);
  } else if (auto it = windows_.find(hwnd.value); it != windows_.end()) {
    TopLevel& top = it->second;
    switch (change) {
      case TopLevelChange::destroyed:
        // The input context names the window as its client and goes first; the colormap goes once
        // the window using it is gone. The entry is erased last, because top refers into it.
        if (top.input_context) XDestroyIC(top.input_context);
        XDestroyWindow(display_, top.x);
        if (top.colormap != None) XFreeColormap(display_, top.colormap);
        windows_.erase(it);
        break;
      case TopLevelChange::shown: {
        // A window shown minimized starts as an icon.
        XWMHints hints{};
        hints.flags = StateHint;
        // The window manager reads the initial state when the window is mapped, so the hint has to
        // be set before XMapRaised.
        hints.initial_state = win::IsIconic(hwnd) ? IconicState : NormalState;
        XSetWMHints(display_, top.x, &hints);
        top.iconic = win::IsIconic(hwnd);
        XMapRaised(display_, top.x);
        break;
      }
      case TopLevelChange::hidden:
        // An iconified window is already unmapped, so another unmap would tell the window manager
        // nothing. XWithdrawWindow also sends it the synthetic UnmapNotify that makes it drop the
        // icon.
        if (top.iconic) XWithdrawWindow(display_, top.x, DefaultScreen(display_));
        else XUnmapWindow(display_, top.x);
        top.iconic = false;
        break;
      case TopLevelChange::moved: placement_changed(hwnd, top); break;
      case TopLevelChange::text: set_title(hwnd, top.x); break;
      default: break;
    }
  }
  XFlush(display_);
}

// The window manager's iconify and restore (WM_STATE, _NET_WM_STATE_HIDDEN) reach the window as the system
// commands its own buttons give.
void X11Presenter::window_state_event(win::HWND hwnd, const XPropertyEvent& property) {
  const Atom wm_state = XInternAtom(display_, "WM_STATE", False);
  const Atom net_state = XInternAtom(display_, "_NET_WM_STATE", False);
  if (property.atom != wm_state && property.atom != net_state) return;
  auto it = windows_.find(hwnd.value);
  if (it == windows_.end()) return;
  TopLevel& top = it->second;
  // Stays -1 when WM_STATE is missing or unreadable, which matches neither state below;
  // _NET_WM_STATE_HIDDEN alone can then still minimize, but nothing restores.
  long state = -1;
  bool hidden = false;
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display_, top.x, wm_state, 0, 2, False, wm_state, &type, &format, &count, &after, &data) ==
          Success && data) {
    // Data of format 32 comes back as an array of long, whatever the size of long, and must be
    // read as such.
    if (format == 32 && count >= 1) state = reinterpret_cast<long*>(data)[0];
    XFree(data);
  }
  data = nullptr;
  if (XGetWindowProperty(display_, top.x, net_state, 0, 64, False, XA_ATOM, &type, &format, &count, &after, &data) ==
          Success && data) {
    const Atom hidden_atom = XInternAtom(display_, "_NET_WM_STATE_HIDDEN", False);
    if (format == 32)
      for (unsigned long i = 0; i < count; ++i) hidden |= reinterpret_cast<Atom*>(data)[i] == hidden_atom;
    XFree(data);
  }
  // Either sign is enough to minimize, while a restore needs NormalState and no hidden atom.
  // top.iconic is changed before the command is posted, so when the layer carries it out,
  // placement_changed finds the flag already right and does not iconify or map the window again.
  // The IsIconic checks drop a command the window has already followed.
  if ((state == IconicState || hidden) && !top.iconic) {
    top.iconic = true;
    if (!win::IsIconic(hwnd)) win::PostMessageW(hwnd, win::WM_SYSCOMMAND, win::SC_MINIMIZE, 0);
  } else if (state == NormalState && !hidden && top.iconic) {
    top.iconic = false;
    if (win::IsIconic(hwnd)) win::PostMessageW(hwnd, win::WM_SYSCOMMAND, win::SC_RESTORE, 0);
  }
}

// Composes the window, applies its layered look where it has one, and puts the chosen parts on the
// X window. Iconified windows and windows without an entry are passed over.
void X11Presenter::put_frame(win::HWND hwnd, bool whole) {
  auto it = windows_.find(hwnd.value);
  if (it == windows_.end() || win::IsIconic(hwnd)) return;
  const TopLevel& top = it->second;
  cairo_surface_t* composed = win::compose_window(hwnd, true, false);
  if (!composed) return;
  // Both branches yield a reference of their own, so composed can be released at once and surface
  // once at the end.
  cairo_surface_t* surface = top.argb || top.shaped ? layered_pixels(hwnd, composed) : cairo_surface_reference(composed);
  cairo_surface_destroy(composed);
  // Cairo may hold drawing back; the flush is needed before the pixels are read directly.
  cairo_surface_flush(surface);
  const int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
  std::vector<win::RECT> parts;
  if (!whole) parts = win::changed_parts(hwnd);
  // No known parts means the whole surface. A shaped window is put whole as well, since its
  // outline is cut anew for each frame and pixels may come into view.
  if (parts.empty() || top.shaped) parts = {{0, 0, w, h}};
  if (top.shaped) {
    // A surface with no visible pixel gives an empty list, and the empty shape then hides the
    // window altogether.
    std::vector<XRectangle> shown = visible_rectangles(surface);
    XShapeCombineRectangles(display_, top.x, ShapeBounding, 0, 0, shown.data(), int(shown.size()), ShapeSet, Unsorted);
  }
  // The visual's masks are all the image reads of it; looking it up asks the server nothing.
  XVisualInfo argb{};
  Visual* visual = top.argb && XMatchVisualInfo(display_, DefaultScreen(display_), 32, TrueColor, &argb)
                       ? argb.visual
                       : DefaultVisual(display_, DefaultScreen(display_));
  // The image only wraps the surface's memory without copying it, so the surface must outlive it.
  // The stride is passed on because cairo's rows may be longer than the width.
  XImage* image = XCreateImage(display_, visual, top.argb ? 32 : 24, ZPixmap, 0,
                               reinterpret_cast<char*>(cairo_image_surface_get_data(surface)),
                               unsigned(w), unsigned(h), 32, cairo_image_surface_get_stride(surface));
  if (image) {
    // The window's own GC: a 32-bit window cannot take one made for the root's depth.
    const GC gc = top.argb ? XCreateGC(display_, top.x, 0, nullptr) : gc_;
    for (const win::RECT& part : parts) {
      // Parts are clipped to the surface: on one of 800 by 600, a part {-5, 10, 900, 40} becomes
      // 800 by 30 pixels at (0, 10). A part wholly outside ends up empty and is skipped.
      const int left = std::max(0, int(part.left)), up = std::max(0, int(part.top));
      const int right = std::min(w, int(part.right)), down = std::min(h, int(part.bottom));
      if (right > left && down > up)
        XPutImage(display_, top.x, gc, image, left, up, left, up, unsigned(right - left), unsigned(down - up));
    }
    if (top.argb) XFreeGC(display_, gc);
    // XDestroyImage frees whatever data points at, but this memory belongs to cairo and goes with
    // the surface below.
    image->data = nullptr;  // the surface's pixels
    XDestroyImage(image);
  }
  cairo_surface_destroy(surface);
  XFlush(display_);
}

void X11Presenter::frame_changed(win::HWND hwnd) { put_frame(hwnd, false); }

}  // namespace kiv::present
