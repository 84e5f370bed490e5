// The X11 presenter's top-level windows on a real X server (run under tools/with-xvfb): what an X window shows
// against the layer's own snapshot of it.
#include <gtest/gtest.h>

#include "io/image_codec.h"  // before Xlib, whose Status macro would rename its enum

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/extensions/shape.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <cstdlib>
#include <set>
#include <string>

#include "platform/present/x11_presenter.h"
#include "tests/x11/x11_support.h"
#include "platform/win/caret.h"
#include "platform/win/classes.h"
#include "platform/win/compositor.h"
#include "platform/win/constants.h"
#include "platform/win/gdi.h"
#include "platform/win/gdiplus.h"
#include "platform/win/geometry.h"
#include "platform/win/layered.h"
#include "platform/win/menu.h"
#include "platform/win/metrics.h"
#include "platform/win/paint.h"
#include "platform/win/controls/button.h"
#include "platform/win/focus.h"
#include "platform/win/keys.h"
#include "platform/win/layer.h"
#include "platform/win/presenter.h"
#include "platform/win/presenter_snapshot.h"
#include "platform/win/queue.h"
#include "platform/win/windows.h"

namespace kiv::present {
namespace {

using namespace x11_test;

// Pixels reach the X windows in the layer's idle work, so the pumps here run it.
void pump(int quiet_ms = 150) { pump_quietly(quiet_ms, Idle::run); }

// The process id keeps test programs running side by side out of each other's files.
std::string scratch_dir() { return testing::TempDir() + "kiv-x11-window-" + std::to_string(getpid()); }

std::string scratch(const std::string& name) {
  // The result is ignored because a second call finds the directory already there.
  mkdir(scratch_dir().c_str(), 0700);
  return scratch_dir() + "/" + name;
}

std::string tool(const char* name) { return std::string(KIV_TEST_SOURCE_DIR) + "/tools/" + name; }

// Answers the exit code, or -1 when the command didn't end by itself. X events aren't served
// meanwhile, so the command must not need an answer from this process.
int run(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The style comes before the extended style here, the other way round from CreateWindowExW. The
// size is that of the whole window, frame included.
win::HWND make_window(const char16_t* cls, const char16_t* title, win::DWORD style, win::DWORD ex_style, int x, int y,
                      int w, int h, win::HWND parent = win::HWND()) {
  return win::CreateWindowExW(ex_style, cls, title, style, x, y, w, h, parent, win::HMENU(),
                              win::GetModuleHandleW(nullptr), nullptr);
}

// Registers the plain white window class once for the suite, since registering the same name again
// would fail; each test makes and destroys its own windows.
class X11WindowTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    image_codec::install_snapshot_encoder();
    win::WNDCLASSEXW cls{};
    cls.lpfnWndProc = win::DefWindowProcW;
    cls.lpszClassName = u"KivX11Window";
    cls.hInstance = win::GetModuleHandleW(nullptr);
    // Win32 takes a system colour plus one as a class brush, so that colour 0 isn't mistaken for
    // no brush.
    cls.hbrBackground = win::HBRUSH(win::COLOR_WINDOW + 1);
    ASSERT_TRUE(win::RegisterClassExW(&cls));
  }
};

TEST_F(X11WindowTest, XshotOfAWindowEqualsItsHeadlessSnapshot) {
  const win::HWND top = make_window(u"KivX11Window", u"Snapshot", win::WS_OVERLAPPEDWINDOW | win::WS_VISIBLE, 0, 120, 90,
                                    320, 220);
  ASSERT_TRUE(top);
  make_window(u"BUTTON", u"Press me", win::WS_CHILD | win::WS_VISIBLE | win::BS_PUSHBUTTON, 0, 10, 10, 120, 30, top);
  make_window(u"EDIT", u"Some text \u00e9\u20ac", win::WS_CHILD | win::WS_VISIBLE | win::WS_BORDER, 0, 10, 50, 200,
              24, top);
  make_window(u"STATIC", u"A label", win::WS_CHILD | win::WS_VISIBLE, 0, 10, 90, 200, 20, top);
  // Paints the window and its controls and sends the pixels to the server; the screenshot tool
  // reads them there.
  pump();
  win::Snapshot snapshot;
  ASSERT_TRUE(win::snapshot_window(top, true, &snapshot));
  const std::string expected = scratch("snapshot.png"), actual = scratch("xshot.png");
  ASSERT_TRUE(win::write_snapshot_png(snapshot, expected));
  const Window x = x11().x_window_of(top);
  ASSERT_NE(x, None);
  // The tool gets the X window's number and reads it as a separate client, so this compares what
  // the server holds and not what the layer believes it sent.
  ASSERT_EQ(run(tool("xshot") + " " + std::to_string(x) + " " + actual), 0);
  EXPECT_EQ(run(tool("imgdiff") + " " + expected + " " + actual + " --tolerance 0 --share 0"), 0);
  if (!HasFailure()) std::filesystem::remove_all(scratch_dir());  // kept when it fails, to look at
  win::DestroyWindow(top);
  // Serves what the destruction leaves behind, so that the next test starts with nothing waiting.
  pump();
}


// The pixel (0xAARRGGBB as the server holds it) of an X window.
unsigned long x_pixel(Window x, int px, int py) {
  // Read over the presenter's own connection. The server takes requests in order, so whatever the
  // presenter has sent before is already drawn.
  XImage* image = XGetImage(display(), x, px, py, 1, 1, AllPlanes, ZPixmap);
  if (!image) return ~0ul;
  const unsigned long pixel = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  return pixel;
}

// Draws straight into the window outside any WM_PAINT; the X window shows it after the next pump.
void fill(win::HWND hwnd, const win::RECT& r, win::COLORREF color) {
  const win::HDC dc = win::GetDC(hwnd);
  const win::HBRUSH brush = win::CreateSolidBrush(color);
  win::FillRect(dc, &r, brush);
  win::DeleteObject(brush);
  win::ReleaseDC(hwnd, dc);
}

TEST_F(X11WindowTest, OnlyTheChangedPartsArePutAgain) {
  const win::HWND top = make_window(u"KivX11Window", u"Parts", win::WS_POPUP | win::WS_VISIBLE, 0, 40, 40, 200, 100);
  pump();
  const Window x = x11().x_window_of(top);
  fill(top, {0, 0, 200, 100}, win::RGB(255, 255, 255));
  pump();
  // Another client's marks on the X window stay where the layer drew nothing new.
  Display* d = display();
  const GC gc = XCreateGC(d, x, 0, nullptr);
  XSetForeground(d, gc, 0x0000FF);
  // Paints the X window blue behind the layer's back, while the layer still holds white. Blue that
  // survives marks a place the layer didn't send again.
  XFillRectangle(d, x, gc, 0, 0, 200, 100);
  XFreeGC(d, gc);
  XSync(d, False);
  const win::RECT part{10, 10, 30, 20};
  win::InvalidateRect(top, &part, win::TRUE);  // erased to the class's white
  pump();
  // The pixel (15,15) is inside the invalidated 10..30 by 10..20 and must be white again; (100,50)
  // is outside and must still be blue. Sending the whole window would turn both white.
  EXPECT_EQ(x_pixel(x, 15, 15) & 0xFFFFFF, 0xFFFFFFu) << "the part painted";
  EXPECT_EQ(x_pixel(x, 100, 50) & 0xFFFFFF, 0x0000FFu) << "a part not painted";
  // An exposure puts the whole window again.
  XClearArea(d, x, 0, 0, 0, 0, True);
  // The zero width and height meant the whole window, and True asked for Expose events. Nothing
  // was invalidated in the layer, so the white must come from the pixels it keeps.
  pump();
  EXPECT_EQ(x_pixel(x, 100, 50) & 0xFFFFFF, 0xFFFFFFu);
  win::DestroyWindow(top);
  pump();
}

TEST_F(X11WindowTest, ABlinkingCaretWakesTheLoopToPutItsPixels) {
  const win::HWND top = make_window(u"KivX11Window", u"Caret", win::WS_POPUP | win::WS_VISIBLE, 0, 300, 40, 120, 60);
  pump();
  fill(top, {0, 0, 120, 60}, win::RGB(255, 255, 255));
  // Without a bitmap the caret is a solid block of 4 by 20, which inverts what is under it: black
  // on the white just filled in.
  ASSERT_TRUE(win::CreateCaret(top, win::HBITMAP(), 4, 20));
  ASSERT_TRUE(win::SetCaretPos(10, 10));
  // A 60 ms blink fits about eight changes into the 500 ms before the loop ends, enough to see
  // both states.
  ASSERT_TRUE(win::SetCaretBlinkTime(60));
  ASSERT_TRUE(win::ShowCaret(top));
  const Window x = x11().x_window_of(top);
  // GetMessageW alone, with nothing else arriving until the end: only the blink can wake it meanwhile.
  std::thread ender([top] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    win::PostMessageW(top, win::WM_APP, 0, 0);
  });
  std::set<unsigned long> seen;
  win::MSG m;
  // The message posted by the thread ends the loop; a quit or an error from GetMessageW ends it
  // too.
  while (win::GetMessageW(&m, win::HWND(), 0, 0) > 0 && m.message != win::WM_APP) {
    win::DispatchMessageW(&m);
    // Makes sure the server has drawn what was sent before the pixel is read.
    XSync(display(), False);
    // The caret covers 10..14 by 10..30, so (11,15) is black while it shows and white while it is
    // hidden.
    seen.insert(x_pixel(x, 11, 15) & 0xFFFFFF);
  }
  // The thread posts to this window, so it has to be finished before the window is destroyed.
  ender.join();
  EXPECT_TRUE(seen.count(0x000000)) << "the caret shown";
  EXPECT_TRUE(seen.count(0xFFFFFF)) << "the caret hidden";
  win::DestroyCaret();
  win::DestroyWindow(top);
  pump();
}

// Plays a window manager on its own connection: maps, places, iconifies (unmaps, WM_STATE Iconic) on the
// client's request or its own, and restores.
struct PlayedWindowManager {
  // Declared first because the atoms below are interned over it. The connection must be a separate
  // one: the server redirects the requests of other clients, not those of the client that asked
  // for redirection.
  Display* d = XOpenDisplay(nullptr);
  Atom wm_state = XInternAtom(d, "WM_STATE", False);
  Atom change_state = XInternAtom(d, "WM_CHANGE_STATE", False);

  PlayedWindowManager() {
    // From here on, another client's map or configure request for a top-level window isn't carried
    // out but arrives here as an event. The server grants this to one client at a time.
    XSelectInput(d, DefaultRootWindow(d), SubstructureRedirectMask | SubstructureNotifyMask);
    XSync(d, False);
    // The hook holds `this`, so the object must stay where it is until its destructor clears the
    // hook.
    also_serve = [this] { serve(); };
  }
  ~PlayedWindowManager() {
    // Cleared before the connection closes, so that no later pump serves a closed one.
    also_serve = nullptr;
    XCloseDisplay(d);
  }
  void set_state(Window x, long state) {
    // WM_STATE holds the state and an icon window, here none. Xlib takes 32-bit items as longs,
    // whatever the size of a long.
    const long value[2] = {state, None};
    XChangeProperty(d, x, wm_state, wm_state, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(value), 2);
  }
  void iconify(Window x) {
    XUnmapWindow(d, x);
    set_state(x, IconicState);
    XSync(d, False);
  }
  void restore(Window x) {
    XMapWindow(d, x);
    set_state(x, NormalState);
    XSync(d, False);
  }
  void serve() {
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == MapRequest) {
        // Serves a window's first showing and its return from the iconic state alike; both arrive
        // as a map request.
        restore(e.xmaprequest.window);
      } else if (e.type == ConfigureRequest) {
        XWindowChanges c{e.xconfigurerequest.x, e.xconfigurerequest.y, e.xconfigurerequest.width,
                         e.xconfigurerequest.height, 0, None, Above};
        // The mask 0xF keeps x, y, width and height, the four lowest bits. Requests about border
        // and stacking are dropped, so the zero, None and Above in `c` go unused.
        XConfigureWindow(d, e.xconfigurerequest.window, unsigned(e.xconfigurerequest.value_mask & 0xF), &c);
      } else if (e.type == ClientMessage && e.xclient.message_type == change_state && e.xclient.data.l[0] == IconicState) {
        // A client asks to be iconified with a message to the root window; just taking the window
        // off the screen would mean it is withdrawn.
        iconify(e.xclient.window);
      }
    }
    // The changes must be at the server before the pump syncs the presenter's connection, or their
    // events would wait for a later round.
    XSync(d, False);
  }
};

int map_state(Window x) {
  XWindowAttributes a;
  // -1 stands for a window that can't be queried and differs from each of X's map states.
  return XGetWindowAttributes(display(), x, &a) ? a.map_state : -1;
}

TEST_F(X11WindowTest, MinimizeIconifiesAndTheWindowManagersIconifyMinimizes) {
  // Made before the window, so that its first mapping already goes through the manager, and
  // destroyed after it.
  PlayedWindowManager wm;
  const win::HWND top = make_window(u"KivX11Window", u"Icon", win::WS_OVERLAPPEDWINDOW | win::WS_VISIBLE, 0, 150, 160,
                                    300, 200);
  pump();
  const Window x = x11().x_window_of(top);
  ASSERT_EQ(map_state(x), IsViewable);

  win::ShowWindow(top, win::SW_MINIMIZE);
  // Several rounds are needed: the presenter asks, the played manager unmaps the window, and the
  // layer then serves the events of that.
  pump();
  EXPECT_EQ(map_state(x), IsUnmapped);
  win::ShowWindow(top, win::SW_RESTORE);
  pump();
  EXPECT_EQ(map_state(x), IsViewable);
  XWindowAttributes a;
  ASSERT_TRUE(XGetWindowAttributes(display(), x, &a));
  // The window is back at its old place and size; the played manager adds no frame that could
  // shift it.
  EXPECT_EQ(a.x, 150);
  EXPECT_EQ(a.width, 300);

  // Now the manager acts first, and the layer has to learn of it from the X events alone.
  wm.iconify(x);
  pump();
  EXPECT_TRUE(win::IsIconic(top));
  EXPECT_EQ(map_state(x), IsUnmapped) << "the layer's minimize asks nothing more of the X window";
  wm.restore(x);
  pump();
  EXPECT_FALSE(win::IsIconic(top));
  win::RECT r{};
  win::GetWindowRect(top, &r);
  EXPECT_EQ(r.left, 150);
  // The right edge is 150 + 300, so the trip through the iconic state left the width as it was.
  EXPECT_EQ(r.right, 450);
  EXPECT_EQ(map_state(x), IsViewable);
  win::DestroyWindow(top);
  pump();
}

TEST_F(X11WindowTest, TheLayersPopupsBypassTheWindowManager) {
  const win::HWND owner = make_window(u"KivX11Window", u"Owner", win::WS_OVERLAPPEDWINDOW | win::WS_VISIBLE, 0, 10,
                                      10, 200, 150);
  // The expected rule: an owned popup without a caption and a topmost tool window bypass the
  // manager. A caption makes an owned popup a managed dialog, and a popup with neither owner nor
  // tool style is managed too.
  const struct {
    const char* name;
    const char16_t* cls;
    win::DWORD style, ex_style;
    bool owned, bypass;
  } cases[] = {
      {"dropped list", u"ComboLBox", win::WS_POPUP | win::WS_BORDER, 0, true, true},
      {"owned popup without a caption", u"KivX11Window", win::WS_POPUP | win::WS_BORDER, 0, true, true},
      {"tool window kept on top", u"KivX11Window", win::WS_POPUP, win::WS_EX_TOOLWINDOW | win::WS_EX_TOPMOST, false, true},
      {"owned dialog", u"KivX11Window", win::WS_POPUP | win::WS_CAPTION, 0, true, false},
      {"popup without an owner", u"KivX11Window", win::WS_POPUP, 0, false, false},
      {"main window", u"KivX11Window", win::WS_OVERLAPPEDWINDOW, 0, false, false},
  };
  for (const auto& c : cases) {
    // The windows stay hidden and no pump runs, so the flag must be set when the X window is made.
    // A manager looks at it when the window is mapped.
    const win::HWND w = make_window(c.cls, u"", c.style, c.ex_style, 30, 30, 80, 60, c.owned ? owner : win::HWND());
    ASSERT_TRUE(w) << c.name;
    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(display(), x11().x_window_of(w), &a)) << c.name;
    EXPECT_EQ(bool(a.override_redirect), c.bypass) << c.name;
    win::DestroyWindow(w);
  }

  // A menu opened by the owner shows as such a window on the display, and a key ends it.
  const win::HMENU menu = win::CreatePopupMenu();
  win::AppendMenuW(menu, win::MF_STRING, 1, u"One");
  win::AppendMenuW(menu, win::MF_STRING, 2, u"Two");
  // The idle feeder captures nothing, so what it shares with the test is static. The values are
  // set anew below, as statics keep those of an earlier run.
  static int looked;
  static bool mapped, bypassing;
  static win::HWND menu_owner;
  looked = 0;
  mapped = bypassing = false;
  menu_owner = owner;
  win::set_idle_feeder([] {
    XSync(display(), False);
    for (win::HWND h = win::GetWindow(win::GetDesktopWindow(), win::GW_CHILD); h; h = win::GetWindow(h, win::GW_HWNDNEXT)) {
      char16_t name[16] = {};
      win::GetClassNameW(h, name, 16);
      // "#32768" is the class name Win32 gives its menu windows.
      if (std::u16string(name) != u"#32768" || !win::IsWindowVisible(h)) continue;
      XWindowAttributes a;
      if (XGetWindowAttributes(display(), x11().x_window_of(h), &a)) {
        mapped = a.map_state == IsViewable;
        bypassing = a.override_redirect;
      }
    }
    // Looked at a few idle turns (a posted nothing brings the next), then Escape ends the menu.
    if (++looked < 3) {
      win::PostMessageW(menu_owner, win::WM_NULL, 0, 0);
    } else if (looked == 3) {
      win::route_key({win::VK_ESCAPE, 0, false, true, u""});
      win::route_key({win::VK_ESCAPE, 0, false, false, u""});
    }
    return true;
  });
  win::SetActiveWindow(owner);
  // Returns only when the menu has ended, so the menu can be looked at from the idle feeder alone.
  // The feeder's third turn sends Escape; without it this call would not come back.
  win::TrackPopupMenuEx(menu, win::TPM_RETURNCMD, 60, 60, owner, nullptr);
  // Taken away before the pump below, which would otherwise go on calling it.
  win::set_idle_feeder(nullptr);
  EXPECT_TRUE(mapped);
  EXPECT_TRUE(bypassing);
  win::DestroyMenu(menu);
  win::DestroyWindow(owner);
  pump();
}

// A layered window 100x80 whose left half is opaque red and whose right half is fully transparent.
win::HWND half_transparent_window(int x, int y) {
  const win::HWND w = make_window(u"KivX11Window", u"", win::WS_POPUP | win::WS_VISIBLE, win::WS_EX_LAYERED, x, y,
                                  100, 80);
  win::BITMAPINFO info{};
  info.bmiHeader.biWidth = 100;
  // A negative height puts the top row first, so row * 100 + col finds a pixel counted from the
  // top left corner.
  info.bmiHeader.biHeight = -80;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  const win::HDC memory = win::CreateCompatibleDC(win::HDC());
  const win::HBITMAP section = win::CreateDIBSection(memory, &info, win::DIB_RGB_COLORS, &bits, nullptr, 0);
  auto* pixels = static_cast<uint32_t*>(bits);
  for (int row = 0; row < 80; ++row)
    for (int col = 0; col < 100; ++col) pixels[row * 100 + col] = col < 50 ? 0xFFFF0000u : 0;
  const win::HGDIOBJ old = win::SelectObject(memory, section);
  const win::POINT at{x, y}, from{0, 0};
  const win::SIZE size{100, 80};
  // The constant alpha of 255 leaves the pixels' own alpha as it is. That alpha expects
  // premultiplied colours; opaque red and all zeros are the same either way.
  win::BLENDFUNCTION blend{win::AC_SRC_OVER, 0, 255, win::AC_SRC_ALPHA};
  EXPECT_TRUE(win::UpdateLayeredWindow(w, win::HDC(), &at, &size, memory, &from, 0, &blend, win::ULW_ALPHA));
  // The bitmap has to leave the device context before it can be deleted. The window keeps showing
  // its contents afterwards.
  win::SelectObject(memory, old);
  win::DeleteObject(section);
  win::DeleteDC(memory);
  return w;
}

TEST_F(X11WindowTest, ALayeredWindowIsCutByItsShapeWithoutACompositingManager) {
  const win::HWND w = half_transparent_window(500, 300);
  pump();
  const Window x = x11().x_window_of(w);
  XWindowAttributes a;
  ASSERT_TRUE(XGetWindowAttributes(display(), x, &a));
  // Depth 24 has no room for alpha, so the transparent half has to be left out by the window's
  // shape.
  EXPECT_EQ(a.depth, 24);
  int count = 0, ordering = 0;
  XRectangle* shape = XShapeGetRectangles(display(), x, ShapeBounding, &count, &ordering);
  // The opaque columns 0 to 49 make one rectangle of 50 by 80. The count is asserted first, since
  // shape[0] exists only if there is one.
  ASSERT_EQ(count, 1);
  EXPECT_EQ(shape[0].x, 0);
  EXPECT_EQ(shape[0].y, 0);
  EXPECT_EQ(shape[0].width, 50);
  EXPECT_EQ(shape[0].height, 80);
  XFree(shape);
  EXPECT_EQ(x_pixel(x, 10, 10) & 0xFFFFFF, 0xFF0000u);
  win::DestroyWindow(w);
  pump();
}

TEST_F(X11WindowTest, ALayeredWindowHasAnAlphaVisualUnderACompositingManager) {
  // A client owning the manager selection stands for a compositing manager.
  Display* manager = XOpenDisplay(nullptr);
  const Window owner = XCreateSimpleWindow(manager, DefaultRootWindow(manager), 0, 0, 1, 1, 0, 0, 0);
  // By convention a compositing manager owns this selection, with the screen number at its end. It
  // must be owned before the window is made, because an X window's depth can't change later.
  XSetSelectionOwner(manager, XInternAtom(manager, "_NET_WM_CM_S0", False), owner, CurrentTime);
  XSync(manager, False);
  const win::HWND w = half_transparent_window(500, 400);
  pump();
  const Window x = x11().x_window_of(w);
  XWindowAttributes a;
  ASSERT_TRUE(XGetWindowAttributes(display(), x, &a));
  EXPECT_EQ(a.depth, 32);
  // Compared without a mask, so that the alpha byte counts too: FF in the red half, and 0 at
  // column 80 in the transparent one.
  EXPECT_EQ(x_pixel(x, 10, 10), 0xFFFF0000ul);
  EXPECT_EQ(x_pixel(x, 80, 10), 0ul);
  win::DestroyWindow(w);
  pump();
  // Closing the connection gives up the selection, so later tests find no compositing manager.
  XCloseDisplay(manager);
}

TEST_F(X11WindowTest, TheClassIconBecomesTheWindowsIconHint) {
  // 2x1: opaque red, then blue at alpha 128 (straight).
  uint32_t pixels[2] = {0xFFFF0000u, 0x800000FFu};
  win::ULONG_PTR token = 0;
  const win::GdiplusStartupInput input;
  // GDI+ must be running before the icon is made, and is shut down after the icon is destroyed.
  ASSERT_EQ(win::GdiplusStartup(&token, &input, nullptr), win::Ok);
  const win::HICON icon = icon_from_pixels(2, 1, pixels);
  ASSERT_TRUE(icon);
  win::WNDCLASSEXW cls{};
  cls.lpfnWndProc = win::DefWindowProcW;
  cls.lpszClassName = u"KivX11Iconic";
  cls.hInstance = win::GetModuleHandleW(nullptr);
  cls.hIcon = icon;
  ASSERT_TRUE(win::RegisterClassExW(&cls));
  // The hint is width, height, then the pixels row by row as straight ARGB: 2, 1, red, and blue
  // still at alpha 80 hex with its full FF. A class without an icon gives no hint.
  const struct {
    const char16_t* cls;
    std::vector<unsigned long> hint;
  } cases[] = {
      {u"KivX11Iconic", {2, 1, 0xFFFF0000ul, 0x800000FFul}},
      {u"KivX11Window", {}},
  };
  for (const auto& c : cases) {
    // Neither shown nor pumped, so the hint has to be there as soon as the window is made.
    const win::HWND w = make_window(c.cls, u"", win::WS_OVERLAPPEDWINDOW, 0, 10, 10, 100, 100);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::vector<unsigned long> got;
    // The length 64 counts 32-bit items, and the expected hint has four. For a missing property
    // the call succeeds but leaves `data` null, so `got` stays empty.
    if (XGetWindowProperty(display(), x11().x_window_of(w), XInternAtom(display(), "_NET_WM_ICON", False), 0, 64, False,
                           XA_CARDINAL, &type, &format, &count, &after, &data) == Success && data) {
      // Xlib hands 32-bit items as longs, sign-extended.
      for (unsigned long i = 0; i < count; ++i) got.push_back(reinterpret_cast<unsigned long*>(data)[i] & 0xFFFFFFFFul);
      XFree(data);
    }
    EXPECT_EQ(got, c.hint);
    win::DestroyWindow(w);
  }
  win::DestroyIcon(icon);
  win::GdiplusShutdown(token);
}

}  // namespace
}  // namespace kiv::present
