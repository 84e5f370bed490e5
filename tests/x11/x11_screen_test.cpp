// The screen around the X11 presenter's windows on a real X server (run under tools/with-xvfb): work areas
// from _NET_WORKAREA, display changes, Xft.dpi read while running, other programs' windows at a point and the
// screen DC reading the root window.
#include <gtest/gtest.h>
#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/present/x11_presenter.h"
#include "tests/x11/x11_support.h"
#include "platform/win/classes.h"
#include "platform/win/compositor.h"
#include "platform/win/fonts.h"
#include "platform/win/geometry.h"
#include "platform/win/keys.h"
#include "platform/win/gdi.h"
#include "platform/win/layer.h"
#include "platform/win/metrics.h"
#include "platform/win/monitors.h"
#include "platform/win/mouse.h"
#include "platform/win/presenter.h"
#include "platform/win/queue.h"
#include "platform/win/windows.h"
#include "tests/unit/win/canvas.h"

namespace kiv::present {
namespace {

using win::test::DibCanvas;

using namespace x11_test;

// Fixes the idle mode for the waits here. The tests take true to mean that the condition came to
// hold, and in several places assert it.
bool pump_until(const std::function<bool()>& done) { return x11_test::pump_until(done, Idle::run); }

// The condition is a deadline, not a state, so events go on being served for 150 ms even when
// nothing arrives. The steady clock keeps a change of system time from stretching or cutting the
// wait.
void pump_a_moment() {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(150);
  pump_until([&] { return std::chrono::steady_clock::now() >= end; });
}

// What the windows were told about the screen.
struct Told {
  win::UINT msg;
  win::WPARAM wparam;
  // Kept as a plain number and compared as one; for WM_DPICHANGED the logger stores 0 here.
  win::LPARAM lparam;
  bool operator==(const Told&) const = default;
};
// One log shared by the windows of this class and by the tests of the process, so a test clears it
// just before the step whose messages it checks.
std::vector<Told>& told() {
  static std::vector<Told> log;
  return log;
}

// Records before passing the message on, so default handling still takes place and the log shows
// arrival order.
win::LRESULT screen_logging_proc(win::HWND hwnd, win::UINT msg, win::WPARAM wparam, win::LPARAM lparam) {
  if (msg == win::WM_DISPLAYCHANGE || msg == win::WM_SETTINGCHANGE) told().push_back({msg, wparam, lparam});
  // The lParam of WM_DPICHANGED points to a suggested rectangle, an address no test could predict.
  // Storing 0 lets an entry be compared by message and DPI alone.
  if (msg == win::WM_DPICHANGED) told().push_back({msg, wparam, 0});
  return win::DefWindowProcW(hwnd, msg, wparam, lparam);
}

// A COLORREF keeps red in its low byte, so this is 0xFF0000. The same number given to X as a pixel
// in the tests below is red, which is how the two programs' windows are told apart.
constexpr win::COLORREF blue = win::RGB(0, 0, 255);

// Registers the class on the first call and reuses it afterwards; a failed registration leaves the
// flag false, so the next call tries again. WS_VISIBLE is added to whatever style is passed.
win::HWND make_window(win::DWORD style, int x, int y, int w, int h) {
  static bool registered = false;
  if (!registered) {
    win::WNDCLASSEXW cls{};
    cls.lpfnWndProc = screen_logging_proc;
    cls.lpszClassName = u"KivX11Screen";
    cls.hInstance = win::GetModuleHandleW(nullptr);
    cls.hbrBackground = win::CreateSolidBrush(blue);
    registered = win::RegisterClassExW(&cls) != 0;
  }
  const win::HWND hwnd = win::CreateWindowExW(0, u"KivX11Screen", u"screen", style | win::WS_VISIBLE, x, y, w, h, win::HWND(),
                                              win::HMENU(), win::GetModuleHandleW(nullptr), nullptr);
  EXPECT_TRUE(hwnd);
  return hwnd;
}

// Another client on the same display, as a panel, a window manager or another program would be.
struct OtherClient {
  // A connection of its own makes its windows and property changes foreign to the presenter's
  // connection. Requests on two connections have no fixed order between them, hence the XSync
  // after each change.
  Display* display = XOpenDisplay(nullptr);
  ~OtherClient() { XCloseDisplay(display); }
  Window root() const { return DefaultRootWindow(display); }
  void set_root_cardinals(const char* name, const std::vector<long>& values) {
    // Xlib takes format 32 data as an array of long, even where long has 64 bits, so the values
    // must stay in a vector of long. The count is in items, not bytes.
    XChangeProperty(display, root(), XInternAtom(display, name, False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(values.data()), int(values.size()));
    XSync(display, False);
  }
  void delete_root_property(const char* name) {
    XDeleteProperty(display, root(), XInternAtom(display, name, False));
    XSync(display, False);
  }
  // A mapped window of this client filled with `rgb`, on top of the others.
  Window window(int x, int y, int w, int h, unsigned long rgb) {
    const Window win = XCreateSimpleWindow(display, root(), x, y, unsigned(w), unsigned(h), 0, 0, rgb);
    XSetWindowAttributes a{};
    // Set before mapping, so that a window manager would neither move nor reparent the window and
    // it stays at the coordinates asked for.
    a.override_redirect = True;
    XChangeWindowAttributes(display, win, CWOverrideRedirect, &a);
    XMapRaised(display, win);
    XClearWindow(display, win);
    XSync(display, False);
    return win;
  }
};

win::RECT work_area_of_primary() {
  win::MONITORINFO info{};
  // GetMonitorInfoW needs the size filled in beforehand to know which structure it is given.
  info.cbSize = sizeof info;
  EXPECT_TRUE(win::GetMonitorInfoW(win::MonitorFromPoint({0, 0}, win::MONITOR_DEFAULTTOPRIMARY), &info));
  return info.rcWork;
}

TEST(X11Screen, TheWorkAreaComesFromNetWorkareaClippedToTheMonitorAndFollowsItsChanges) {
  OtherClient panel;
  const win::HWND w = make_window(win::WS_POPUP, 50, 50, 100, 100);
  pump_a_moment();
  const win::RECT whole{0, 0, 1280, 1024};
  // Areas are given as x, y, width, height and expected as edges. In the second case -100 + 1480
  // gives a right edge of 1380, clipped to 1280. Desktop 1 picks the second group of four, 64 to
  // 64 + 1216 = 1280; desktop 5 has no group, so the first one counts. An area off the monitor, an
  // empty one, fewer than four values or no property at all leaves the whole monitor.
  const struct {
    std::vector<long> areas;  // x, y, width, height per desktop; empty: no property
    long current_desktop;     // below 0: no property
    win::RECT work;
  } cases[] = {
      {{0, 30, 1280, 994}, -1, {0, 30, 1280, 1024}},
      {{-100, 0, 1480, 1000}, -1, {0, 0, 1280, 1000}},
      {{0, 0, 1280, 1024, 64, 0, 1216, 1024}, 1, {64, 0, 1280, 1024}},
      {{0, 0, 1280, 1000, 64, 0, 1216, 1024}, 5, {0, 0, 1280, 1000}},
      {{2000, 0, 100, 100}, -1, whole},
      {{0, 0, 0, 0}, -1, whole},
      {{0, 0, 1280}, -1, whole},
      {{}, -1, whole},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.areas) + " desktop " + std::to_string(c.current_desktop));
    // A change back to what was there already tells nothing; start each case from a property no case has.
    panel.set_root_cardinals("_NET_WORKAREA", {1, 1, 2, 2});
    // The placeholder must have been taken in before the log is cleared, or its own message could
    // be mistaken for one of the case's.
    pump_until([&] { return work_area_of_primary() == win::RECT{1, 1, 3, 3}; });
    told().clear();
    // The desktop is set before the areas, so the index is already in place when the list it
    // selects from changes.
    if (c.current_desktop >= 0) panel.set_root_cardinals("_NET_CURRENT_DESKTOP", {c.current_desktop});
    else panel.delete_root_property("_NET_CURRENT_DESKTOP");
    if (c.areas.empty()) panel.delete_root_property("_NET_WORKAREA");
    else panel.set_root_cardinals("_NET_WORKAREA", c.areas);
    EXPECT_TRUE(pump_until([&] { return work_area_of_primary() == c.work; }));
    // The number of messages is left open, since two properties change, but an empty log would let
    // the loop below pass without checking anything.
    ASSERT_FALSE(told().empty());
    for (const Told& t : told()) EXPECT_EQ(t, (Told{win::WM_SETTINGCHANGE, win::SPI_SETWORKAREA, 0}));
    win::RECT spi{};
    ASSERT_TRUE(win::SystemParametersInfoW(win::SPI_GETWORKAREA, 0, &spi, 0));
    EXPECT_EQ(spi, c.work);
  }

  // A maximized window fills the work area, its side and bottom borders beyond it.
  panel.delete_root_property("_NET_CURRENT_DESKTOP");
  panel.set_root_cardinals("_NET_WORKAREA", {0, 40, 1280, 944});
  ASSERT_TRUE(pump_until([] { return work_area_of_primary() == win::RECT{0, 40, 1280, 984}; }));
  const win::HWND framed = make_window(win::WS_OVERLAPPEDWINDOW, 100, 100, 300, 200);
  win::ShowWindow(framed, win::SW_MAXIMIZE);
  pump_a_moment();
  win::RECT r{};
  win::GetWindowRect(framed, &r);
  // The border is worked out from the window's width, then checked against all four edges. A
  // border of 8, for example, would need a window 1296 wide and the rectangle -8, 32, 1288, 992.
  const int border = (r.right - r.left - 1280) / 2;
  EXPECT_GE(border, 0);
  EXPECT_EQ(r, (win::RECT{-border, 40 - border, 1280 + border, 984 + border}));
  win::DestroyWindow(framed);
  win::DestroyWindow(w);
  panel.delete_root_property("_NET_WORKAREA");
  // Waits for the whole monitor to be back, so that a later test does not start with this work
  // area.
  pump_until([&] { return work_area_of_primary() == whole; });
}

TEST(X11Screen, AScreenChangeFromTheServerKeepsTheMonitorAndTellsTheWindows) {
  Display* d = x11().display();
  int event_base = 0, error_base = 0;
  ASSERT_TRUE(XRRQueryExtension(d, &event_base, &error_base));
  const win::HWND w = make_window(win::WS_POPUP, 50, 50, 100, 100);
  pump_a_moment();
  // With MONITOR_DEFAULTTONULL a point on no monitor gives null, so the handle proves that a
  // monitor really covers the origin.
  const win::HMONITOR before = win::MonitorFromPoint({0, 0}, win::MONITOR_DEFAULTTONULL);
  ASSERT_TRUE(before);
  // Xvfb cannot change its outputs: the events a change brings are put in the queue as the server would send them.
  XEvent screen_change{};
  auto& sc = reinterpret_cast<XRRScreenChangeNotifyEvent&>(screen_change);
  // The server assigns extension event numbers at run time, so the type is the queried base plus
  // the event's offset.
  sc.type = event_base + RRScreenChangeNotify;
  sc.display = d;
  sc.window = sc.root = DefaultRootWindow(d);
  sc.rotation = RR_Rotate_0;
  sc.width = DisplayWidth(d, DefaultScreen(d));
  sc.height = DisplayHeight(d, DefaultScreen(d));
  sc.mwidth = DisplayWidthMM(d, DefaultScreen(d));
  sc.mheight = DisplayHeightMM(d, DefaultScreen(d));
  XEvent output_change{};
  auto& oc = reinterpret_cast<XRROutputChangeNotifyEvent&>(output_change);
  oc.type = event_base + RRNotify;
  // RRNotify is shared by several kinds of change, and the subtype tells them apart.
  oc.subtype = RRNotify_OutputChange;
  oc.display = d;
  oc.window = DefaultRootWindow(d);
  const struct {
    const char* what;
    XEvent event;
  } cases[] = {{"screen change", screen_change}, {"output change", output_change}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    told().clear();
    // XPutBackEvent takes a pointer to a non-const event, and the cases are const.
    XEvent event = c.event;
    XPutBackEvent(d, &event);
    // Served directly, without a wait, so the message has to reach the window within this call.
    // The comparison below also demands that it is told exactly once.
    x11().serve_events();
    // The server's 24-bit depth has 32 bits per pixel in images.
    EXPECT_EQ(told(), (std::vector<Told>{{win::WM_DISPLAYCHANGE, 32, win::MAKELPARAM(1280, 1024)}}));
    EXPECT_EQ(win::MonitorFromPoint({0, 0}, win::MONITOR_DEFAULTTONULL), before);
  }
  win::DestroyWindow(w);
}

TEST(X11Screen, XftDpiMergedWhileRunningGivesTheMonitorsDpiAndTellsTheWindows) {
  const win::HWND w = make_window(win::WS_POPUP, 50, 50, 100, 100);
  pump_a_moment();
  const auto dpi_of_primary = [] {
    win::UINT x = 0, y = 0;
    EXPECT_EQ(win::GetDpiForMonitor(win::MonitorFromPoint({0, 0}, win::MONITOR_DEFAULTTOPRIMARY), win::MDT_EFFECTIVE_DPI, &x, &y),
              win::S_OK);
    return x;
  };
  EXPECT_EQ(dpi_of_primary(), 96u);
  told().clear();
  FILE* xrdb = popen("xrdb -merge", "w");
  ASSERT_NE(xrdb, nullptr);
  std::fputs("Xft.dpi: 144\n", xrdb);
  // pclose waits for xrdb to end, so the resource has been merged before the wait for the new DPI
  // begins.
  ASSERT_EQ(pclose(xrdb), 0);
  EXPECT_TRUE(pump_until([&] { return dpi_of_primary() == 144u; }));
  EXPECT_EQ(win::GetDpiForWindow(w), 144u);
  // Searched for rather than compared with the whole log, as other messages may be logged too. The
  // wParam carries the DPI of both axes, 144 in each word.
  EXPECT_NE(std::find(told().begin(), told().end(), Told{win::WM_DPICHANGED, win::MAKEWPARAM(144, 144), 0}), told().end());
  // Drops the server's resource database, which takes the DPI back to 96 for whatever runs next.
  ASSERT_EQ(std::system("xrdb -remove"), 0);
  EXPECT_TRUE(pump_until([&] { return dpi_of_primary() == 96u; }));
  win::DestroyWindow(w);
}

TEST(X11Screen, APointOverAnotherProgramsWindowAnswersTheDesktop) {
  const win::HWND ours = make_window(win::WS_POPUP, 300, 200, 400, 300);
  pump_a_moment();
  OtherClient other;
  const Window theirs = other.window(400, 300, 200, 150, 0xFF0000);
  pump_a_moment();
  const win::HWND desktop = win::GetDesktopWindow();
  // Ours covers x 300 to 700 and y 200 to 500, theirs x 400 to 600 and y 300 to 450. Where nobody
  // has a window the two calls differ: WindowFromPoint gives null, while ChildWindowFromPointEx
  // gives the parent it was asked about, the desktop.
  const struct {
    win::POINT p;
    win::HWND from_point, child_of_desktop;
  } cases[] = {
      {{310, 210}, ours, ours},         // ours alone
      {{450, 350}, desktop, desktop},   // theirs over ours
      {{650, 400}, ours, ours},         // ours again, right of theirs
      {{900, 900}, win::HWND(), desktop},  // nobody's
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.p.x) + "," + std::to_string(c.p.y));
    EXPECT_EQ(win::WindowFromPoint(c.p), c.from_point);
    EXPECT_EQ(win::ChildWindowFromPointEx(desktop, c.p, 0), c.child_of_desktop);
  }
  // Starts at 1 so that the 0 expected below must have been written by the call.
  win::DWORD pid = 1;
  win::GetWindowThreadProcessId(win::WindowFromPoint({450, 350}), &pid);
  EXPECT_EQ(pid, 0u) << "another program's";
  // Theirs lowered below ours: the point is ours again.
  XLowerWindow(other.display, theirs);
  XSync(other.display, False);
  // Nothing is pumped after the restacking, so the answer has to follow the server's present
  // order.
  EXPECT_EQ(win::WindowFromPoint({450, 350}), ours);
  win::DestroyWindow(ours);
  pump_a_moment();
}

TEST(X11Screen, TheScreenDcReadsTheRootWindowWithOtherProgramsWindows) {
  const win::HWND ours = make_window(win::WS_POPUP, 100, 100, 200, 100);
  OtherClient other;
  pump_a_moment();
  other.window(250, 120, 100, 50, 0xFF0000);
  pump_a_moment();
  const win::HWND desktop = win::GetDesktopWindow();
  // The owner is kept beside each DC because ReleaseDC must be given the same window the DC was
  // obtained for.
  const struct {
    const char* source;
    win::HDC dc;
    win::HWND owner;
  } sources[] = {{"GetDC(NULL)", win::GetDC(win::HWND()), win::HWND()},
                 {"GetWindowDC(desktop)", win::GetWindowDC(desktop), desktop},
                 {"GetDC(desktop)", win::GetDC(desktop), desktop}};
  for (const auto& s : sources) {
    SCOPED_TRACE(s.source);
    ASSERT_TRUE(s.dc);
    DibCanvas grab(300, 100, true);
    ASSERT_TRUE(win::BitBlt(grab.dc, 0, 0, 300, 100, s.dc, 100, 100, win::SRCCOPY));
    // The grab starts at screen point 100,100. So 10,10 is 110,110 in our blue window, 160,30 is
    // 260,130 in their red one, which spans 250 to 350 by 120 to 170, and 199,99 is the last pixel
    // of ours, below theirs.
    const struct {
      int x, y;
      uint8_t b, g, r;
    } pixels[] = {{10, 10, 255, 0, 0}, {160, 30, 0, 0, 255}, {199, 99, 255, 0, 0}};
    for (const auto& p : pixels) {
      const uint8_t* px = grab.pixel(p.x, p.y);
      // Bytes lie in the order blue, green, red, alpha, and the copy is expected to be opaque.
      EXPECT_EQ((std::vector<int>{px[0], px[1], px[2], px[3]}), (std::vector<int>{p.b, p.g, p.r, 255})) << p.x << "," << p.y;
    }
    win::ReleaseDC(s.owner, s.dc);
  }
  win::DestroyWindow(ours);
  pump_a_moment();
}

}  // namespace
}  // namespace kiv::present
