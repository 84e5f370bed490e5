// X input on a real X server (run under tools/with-xvfb): xdotool's keys, text and buttons reach a window as the
// same input injected without a display does, pointer grabs follow the capture, the caption drag and the border
// size move the X window, and cursors are the theme's, or the pictures they were made from.
#include <gtest/gtest.h>
#include <X11/Xcursor/Xcursor.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "platform/present/x11_presenter.h"
#include "tests/x11/x11_support.h"
#include "platform/test/hooks.h"
#include "platform/test/message_log.h"
#include "platform/win/classes.h"
#include "platform/win/constants.h"
#include "platform/win/cursor.h"
#include "platform/win/focus.h"
#include "platform/win/gdiplus.h"
#include "platform/win/frame.h"
#include "platform/win/geometry.h"
#include "platform/win/input.h"
#include "platform/win/keys.h"
#include "platform/win/keys_tables.h"
#include "platform/win/layer.h"
#include "platform/win/mouse.h"
#include "platform/win/presenter.h"
#include "platform/win/queue.h"
#include "platform/win/windows.h"

namespace kiv::present {
namespace {

namespace hooks = kiv::test_hooks;

using namespace x11_test;

void pump(int quiet_ms = 150) { pump_quietly(quiet_ms, Idle::skip); }

pid_t spawn(const std::vector<std::string>& argv) {
  const pid_t child = fork();
  if (child == 0) {
    freopen("/dev/null", "w", stdout);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  return child;
}

// Runs xdotool while serving X and the layer (a move loop started by its input runs inside this), then serves
// until quiet. With `serve` false nothing is read until xdotool has ended, as in a program busy meanwhile.
void xdotool(const std::vector<std::string>& args, bool serve = true) {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  const pid_t child = spawn(argv);
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(child, &status, serve ? WNOHANG : 0);
    if (done == child) break;
    x11().serve_events();
    dispatch_waiting();
    usleep(2000);
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << args[0];
  pump();
}

std::string number(long value) { return std::to_string(value); }

// --- the window and its log ----------------------------------------------------------------------------------

bool capture_on_press = false;

win::LRESULT window_proc(win::HWND hwnd, win::UINT msg, win::WPARAM wparam, win::LPARAM lparam) {
  if (msg == win::WM_LBUTTONDOWN && capture_on_press) win::SetCapture(hwnd);
  return win::DefWindowProcW(hwnd, msg, wparam, lparam);
}

win::HWND make_window() {
  static bool registered = false;
  if (!registered) {
    win::WNDCLASSEXW cls{};
    cls.lpfnWndProc = window_proc;
    cls.lpszClassName = u"KivX11Input";
    cls.style = win::CS_DBLCLKS;
    cls.hCursor = win::LoadCursorW(win::HINSTANCE(), win::MAKEINTRESOURCEW(win::IDC_IBEAM));
    cls.hInstance = win::GetModuleHandleW(nullptr);
    registered = win::RegisterClassExW(&cls) != 0;
    EXPECT_TRUE(registered);
  }
  const win::HWND w = win::CreateWindowExW(0, u"KivX11Input", u"input", win::WS_OVERLAPPEDWINDOW | win::WS_VISIBLE, 100,
                                           100, 300, 200, win::HWND(), win::HMENU(), win::GetModuleHandleW(nullptr), nullptr);
  EXPECT_TRUE(w);
  pump();
  XSetInputFocus(display(), x11().x_window_of(w), RevertToParent, CurrentTime);
  pump();
  EXPECT_EQ(win::GetActiveWindow(), w);
  return w;
}

// The log's lines of these messages.
std::vector<std::string> lines_of(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const std::string& line : hooks::log_lines())
    for (const std::string& name : names)
      if (line.find(" " + name + " ") != std::string::npos) out.push_back(line);
  return out;
}

const std::vector<std::string> input_messages = {
    "WM_KEYDOWN",       "WM_KEYUP",       "WM_CHAR",          "WM_SYSKEYDOWN",  "WM_SYSKEYUP",
    "WM_SYSCHAR",       "WM_LBUTTONDOWN", "WM_LBUTTONUP",     "WM_LBUTTONDBLCLK", "WM_RBUTTONDOWN",
    "WM_RBUTTONUP",     "WM_RBUTTONDBLCLK", "WM_MOUSEWHEEL",  "WM_XBUTTONDOWN", "WM_XBUTTONUP", "WM_XBUTTONDBLCLK"};

// "MESSAGE wParam" of each line, the oracle's short form.
std::vector<std::string> short_form(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    const size_t at = line.find(" WM_");
    const size_t end = line.find(' ', line.find(' ', at + 1) + 1);
    out.push_back(line.substr(at + 4, end - at - 4));
  }
  return out;
}

// Keys for text the keyboard has no key for, on keycodes that have neither symbols nor a place. xdotool types
// with them as they are, instead of remapping a key for each character while it types, which a program that
// reads its events a little later looks up in the keymap of a later moment.
class SpareKeys {
 public:
  explicit SpareKeys(const std::vector<KeySym>& syms) {
    Display* d = display();
    int min = 0, max = 0, per = 0;
    XDisplayKeycodes(d, &min, &max);
    KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(min), max - min + 1, &per);
    for (int code = max; code >= min && codes_.size() < syms.size(); --code) {
      bool empty = true;
      for (int i = 0; i < per; ++i) empty = empty && map[(code - min) * per + i] == NoSymbol;
      win::KeyPlace place;
      if (empty && !win::key_place_of_evdev(static_cast<win::UINT>(code - 8), &place)) codes_.push_back(code);
    }
    XFree(map);
    EXPECT_EQ(codes_.size(), syms.size());
    for (size_t i = 0; i < codes_.size(); ++i) {
      KeySym both[2] = {syms[i], syms[i]};
      XChangeKeyboardMapping(d, codes_[i], 2, both, 1);
    }
    pump();
  }
  ~SpareKeys() {
    KeySym none[2] = {NoSymbol, NoSymbol};
    for (const int code : codes_) XChangeKeyboardMapping(display(), code, 2, none, 1);
    pump();
  }

 private:
  std::vector<int> codes_;
};

class X11Input : public testing::Test {
 protected:
  void SetUp() override {
    hooks::enable(true);
    capture_on_press = false;
  }
  void TearDown() override {
    hooks::stop_log();
    hooks::enable(false);
  }
};

// Each input given by xdotool logs, message for message, what the same input injected without a display logs.
TEST_F(X11Input, XdotoolInputLogsWhatTheSameInputLogsHeadless) {
  const win::HWND w = make_window();
  win::RECT r{};
  win::GetWindowRect(w, &r);
  const win::POINT in_client{r.left + 150, r.top + 120};
  const std::string at_x = number(in_client.x), at_y = number(in_client.y);
  xdotool({"mousemove", at_x, at_y});
  using hooks::key_down;
  using hooks::key_up;
  const SpareKeys spare({XK_eacute, XK_EuroSign, 0x101F600});
  const struct {
    std::vector<std::string> args;
    std::function<void()> headless;
    std::vector<std::string> expected;
  } cases[] = {
      // xdotool lets the modifier go before the key.
      {{"key", "alt+a"},
       [] { key_down(win::VK_LMENU); key_down('A'); key_up(win::VK_LMENU); key_up('A'); },
       {"SYSKEYDOWN 0x12", "SYSKEYDOWN 0x41", "SYSCHAR 0x61", "KEYUP 0x12", "KEYUP 0x41"}},
      // xdotool holds the Control modifier by its first key, the left one, around the right one.
      {{"key", "Control_R"},
       [] { key_down(win::VK_LCONTROL); key_down(win::VK_RCONTROL); key_up(win::VK_LCONTROL); key_up(win::VK_RCONTROL); },
       {"KEYDOWN 0x11", "KEYDOWN 0x11", "KEYUP 0x11", "KEYUP 0x11"}},
      // AltGr comes as Windows reports it: a left Ctrl with the right Alt.
      {{"key", "ISO_Level3_Shift"},
       [] { key_down(win::VK_LCONTROL); key_down(win::VK_RMENU); key_up(win::VK_LCONTROL); key_up(win::VK_RMENU); },
       {"KEYDOWN 0x11", "KEYDOWN 0x12", "SYSKEYUP 0x11", "SYSKEYUP 0x12"}},
      // Text the keyboard has no key for comes as packets; above U+FFFF as a surrogate pair.
      {{"type", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
       [] { hooks::type_text(u"\u00e9\u20ac\U0001F600"); },
       {"KEYDOWN 0xE7", "CHAR 0xE9", "KEYUP 0xE7", "KEYDOWN 0xE7", "CHAR 0x20AC", "KEYUP 0xE7", "KEYDOWN 0xE7", "CHAR 0xD83D",
        "CHAR 0xDE00", "KEYUP 0xE7"}},
      {{"click", "--repeat", "2", "--delay", "60", "1"},
       [&] { hooks::double_click(in_client, 1); },
       {"LBUTTONDOWN 0x1", "LBUTTONUP 0x0", "LBUTTONDBLCLK 0x1", "LBUTTONUP 0x0"}},
      {{"click", "3"}, [&] { hooks::click(in_client, 2); }, {"RBUTTONDOWN 0x2", "RBUTTONUP 0x0"}},
      {{"click", "9"}, [&] { hooks::click(in_client, 5); }, {"XBUTTONDOWN 0x20040", "XBUTTONUP 0x20000"}},
  };
  // Each run of the input well apart from the one before, so that no press completes a double click with another.
  win::SetDoubleClickTime(200);
  const auto apart = [] { usleep(250 * 1000); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    apart();
    hooks::start_log();
    xdotool(c.args);
    const std::vector<std::string> from_x = lines_of(input_messages);
    apart();
    hooks::start_log();
    c.headless();
    hooks::pump();
    const std::vector<std::string> headless = lines_of(input_messages);
    EXPECT_EQ(from_x, headless);
    EXPECT_EQ(short_form(from_x), c.expected);
  }
  win::SetDoubleClickTime(0);
  win::DestroyWindow(w);
  pump();
}

// Two presses are a double click by when the server saw them, not by when the program got round to reading them.
TEST_F(X11Input, DoubleClicksAreTimedByTheServersClock) {
  const win::HWND w = make_window();
  win::RECT r{};
  win::GetWindowRect(w, &r);
  const std::string at_x = number(r.left + 150), at_y = number(r.top + 120);
  xdotool({"mousemove", at_x, at_y});
  const struct {
    const char* delay;
    bool serve;
    std::vector<std::string> presses;
  } cases[] = {
      {"900", false, {"LBUTTONDOWN 0x1", "LBUTTONDOWN 0x1"}},
      {"900", true, {"LBUTTONDOWN 0x1", "LBUTTONDOWN 0x1"}},
      {"50", true, {"LBUTTONDOWN 0x1", "LBUTTONDBLCLK 0x1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.delay) + (c.serve ? " served" : " read late"));
    usleep(600 * 1000);  // no double click with the case before
    hooks::start_log();
    xdotool({"click", "--repeat", "2", "--delay", c.delay, "1"}, c.serve);
    EXPECT_EQ(short_form(lines_of({"WM_LBUTTONDOWN", "WM_LBUTTONDBLCLK"})), c.presses);
  }
  win::DestroyWindow(w);
  pump();
}

// --- capture and pointer grabs --------------------------------------------------------------------------------

// Whether another client could grab the pointer now (it lets go at once).
bool pointer_free() {
  Display* other = XOpenDisplay(nullptr);
  const int answer = XGrabPointer(other, DefaultRootWindow(other), False, ButtonPressMask, GrabModeAsync,
                                  GrabModeAsync, None, None, CurrentTime);
  XUngrabPointer(other, CurrentTime);
  XCloseDisplay(other);
  return answer == GrabSuccess;
}

TEST_F(X11Input, CaptureWithAButtonDownGrabsThePointer) {
  const win::HWND w = make_window();
  win::RECT r{};
  win::GetWindowRect(w, &r);
  // Another program's window beside ours: without the grab the pointer over it would be its.
  Display* other = XOpenDisplay(nullptr);
  const Window theirs = XCreateSimpleWindow(other, DefaultRootWindow(other), 700, 100, 200, 200, 0, 0, 0);
  XSetWindowAttributes a{};
  a.override_redirect = True;
  XChangeWindowAttributes(other, theirs, CWOverrideRedirect, &a);
  XSelectInput(other, theirs, PointerMotionMask | ButtonPressMask | ButtonReleaseMask);
  XMapRaised(other, theirs);
  XSync(other, False);

  capture_on_press = true;
  xdotool({"mousemove", number(r.left + 150), number(r.top + 120), "mousedown", "1"});
  EXPECT_EQ(win::GetCapture(), w);
  EXPECT_FALSE(pointer_free());
  hooks::start_log();
  xdotool({"mousemove", "800", "200"});
  win::POINT client{800, 200};
  win::ScreenToClient(w, &client);
  const std::vector<std::string> moves = lines_of({"WM_MOUSEMOVE"});
  ASSERT_FALSE(moves.empty());
  char expected[64];
  std::snprintf(expected, sizeof expected, "WM_MOUSEMOVE 0x1 0x%llX", static_cast<unsigned long long>(win::MAKELPARAM(
                                                                     static_cast<win::WORD>(client.x), static_cast<win::WORD>(client.y))));
  EXPECT_NE(moves.back().find(expected), std::string::npos) << moves.back();

  // Released while the button is still down: the pointer is free again.
  win::ReleaseCapture();
  EXPECT_TRUE(pointer_free());
  xdotool({"mouseup", "1"});

  // The button's release ends the grab while the capture stays (pressed elsewhere: no double click).
  xdotool({"mousemove", number(r.left + 100), number(r.top + 120), "mousedown", "1"});
  EXPECT_FALSE(pointer_free());
  xdotool({"mouseup", "1"});
  EXPECT_EQ(win::GetCapture(), w);
  EXPECT_TRUE(pointer_free());
  win::ReleaseCapture();
  capture_on_press = false;

  XDestroyWindow(other, theirs);
  XCloseDisplay(other);
  win::DestroyWindow(w);
  pump();
}

// --- the move and size loop -----------------------------------------------------------------------------------

// Where the X window is on the screen, and its size.
win::RECT x_geometry(Window x) {
  int left = 0, top = 0;
  Window child;
  XTranslateCoordinates(display(), x, DefaultRootWindow(display()), 0, 0, &left, &top, &child);
  XWindowAttributes a{};
  XGetWindowAttributes(display(), x, &a);
  return {left, top, left + a.width, top + a.height};
}

TEST_F(X11Input, CaptionDragAndBorderSizeMoveTheXWindow) {
  const win::HWND w = make_window();
  const Window x = x11().x_window_of(w);
  win::RECT r{};
  const win::RECT caption = win::caption_rect(w);
  // Where the press goes, from the window's top left (and right) corner.
  const win::POINT on_caption{caption.left + 40, (caption.top + caption.bottom) / 2};
  const win::POINT on_right_border{-2, 100};
  const struct {
    const char* what;
    win::POINT from;
    win::POINT by;
    win::RECT moved;  // from the window's first rectangle
    const char* step;
  } cases[] = {
      {"caption", on_caption, {130, 70}, {130, 70, 130, 70}, "WM_MOVING"},
      {"right border", on_right_border, {45, 30}, {0, 0, 45, 0}, "WM_SIZING"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    win::GetWindowRect(w, &r);
    hooks::start_log();
    const win::POINT from{(c.from.x < 0 ? r.right : r.left) + c.from.x, r.top + c.from.y};
    const win::POINT halfway{from.x + c.by.x / 2, from.y + c.by.y / 2}, to{from.x + c.by.x, from.y + c.by.y};
    xdotool({"mousemove", number(from.x), number(from.y), "mousedown", "1", "mousemove", number(halfway.x),
             number(halfway.y), "sleep", "0.1", "mousemove", number(to.x), number(to.y), "sleep", "0.1", "mouseup", "1"});
    const win::RECT expected{r.left + c.moved.left, r.top + c.moved.top, r.right + c.moved.right,
                             r.bottom + c.moved.bottom};
    win::RECT now{};
    win::GetWindowRect(w, &now);
    EXPECT_EQ(now, expected);
    EXPECT_EQ(x_geometry(x), expected);
    std::vector<std::string> loop = short_form(lines_of({"WM_ENTERSIZEMOVE", "WM_EXITSIZEMOVE", c.step}));
    ASSERT_GE(loop.size(), 3u);
    EXPECT_EQ(loop.front(), "ENTERSIZEMOVE 0x0");
    EXPECT_EQ(loop.back(), "EXITSIZEMOVE 0x0");
    EXPECT_EQ(loop[1].substr(0, loop[1].find(' ')), std::string(c.step).substr(3));
    EXPECT_TRUE(pointer_free());
  }
  win::DestroyWindow(w);
  pump();
}

// Moves made faster than the server's echoes of them come back end where the last one put the window.
TEST_F(X11Input, EchoesOfEarlierMovesLeaveTheWindowWhereTheLastPutIt) {
  const win::HWND w = make_window();
  const Window x = x11().x_window_of(w);
  for (int i = 1; i <= 5; ++i)
    win::SetWindowPos(w, win::HWND(), 100 + 40 * i, 100 + 30 * i, 300 + 10 * i, 200, win::SWP_NOZORDER | win::SWP_NOACTIVATE);
  pump();
  const win::RECT last{300, 250, 650, 450};
  win::RECT now{};
  win::GetWindowRect(w, &now);
  EXPECT_EQ(now, last);
  EXPECT_EQ(x_geometry(x), last);
  win::DestroyWindow(w);
  pump();
}

// --- cursors --------------------------------------------------------------------------------------------------

// Pixels as 32-bit ARGB: both libraries hand them over in longs, XFixes sign-extended.
struct CursorPicture {
  unsigned width = 0, height = 0, x_hot = 0, y_hot = 0;
  std::vector<uint32_t> pixels;
  bool operator==(const CursorPicture&) const = default;
};

std::ostream& operator<<(std::ostream& out, const CursorPicture& p) {
  return out << p.width << "x" << p.height << " hot " << p.x_hot << "," << p.y_hot;
}

CursorPicture shown_cursor() {
  XSync(display(), False);
  CursorPicture p;
  if (XFixesCursorImage* image = XFixesGetCursorImage(display())) {
    p = {image->width, image->height, image->xhot, image->yhot,
         std::vector<uint32_t>(image->pixels, image->pixels + size_t(image->width) * image->height)};
    XFree(image);
  }
  return p;
}

// The theme's own picture of a cursor name, read from its file.
CursorPicture theme_cursor(const char* name) {
  CursorPicture p;
  XcursorImage* image = XcursorLibraryLoadImage(name, XcursorGetTheme(display()), XcursorGetDefaultSize(display()));
  if (!image) return p;
  p = {image->width, image->height, image->xhot, image->yhot,
       std::vector<uint32_t>(image->pixels, image->pixels + size_t(image->width) * image->height)};
  XcursorImageDestroy(image);
  return p;
}

TEST_F(X11Input, CursorsAreTheThemesPictures) {
  int event_base, error_base;
  ASSERT_TRUE(XFixesQueryExtension(display(), &event_base, &error_base));
  const win::HWND w = make_window();
  win::RECT r{};
  win::GetWindowRect(w, &r);
  // The class cursor in the client area, the size cursor on the border, as the pointer goes there.
  const struct {
    win::POINT at;
    const char* name;
  } by_place[] = {{{r.left + 150, r.top + 120}, "text"}, {{r.right - 2, r.top + 100}, "ew-resize"}};
  for (const auto& c : by_place) {
    xdotool({"mousemove", number(c.at.x), number(c.at.y)});
    const CursorPicture theirs = theme_cursor(c.name);
    ASSERT_FALSE(theirs.pixels.empty()) << c.name;
    EXPECT_EQ(shown_cursor(), theirs) << c.name;
  }
  xdotool({"mousemove", number(r.left + 150), number(r.top + 120)});
  const struct {
    win::WORD id;
    const char* name;
  } by_id[] = {{win::IDC_ARROW, "default"}, {win::IDC_HAND, "pointer"}, {win::IDC_CROSS, "crosshair"},
               {win::IDC_SIZEALL, "move"},  {win::IDC_SIZENWSE, "nwse-resize"}};
  for (const auto& c : by_id) {
    win::SetCursor(win::LoadCursorW(win::HINSTANCE(), win::MAKEINTRESOURCEW(c.id)));
    EXPECT_EQ(shown_cursor(), theme_cursor(c.name)) << c.name;
  }
  // Hidden: a picture with no pixel showing.
  win::ShowCursor(win::FALSE);
  const CursorPicture hidden = shown_cursor();
  ASSERT_FALSE(hidden.pixels.empty());
  for (const uint32_t pixel : hidden.pixels) EXPECT_EQ(pixel >> 24, 0u);
  win::ShowCursor(win::TRUE);
  EXPECT_EQ(shown_cursor(), theme_cursor("nwse-resize"));
  win::DestroyWindow(w);
  pump();
}

TEST_F(X11Input, ACursorMadeFromAPictureShowsItsPixels) {
  // 5x3 pixels of straight alpha, each another colour and most half transparent.
  std::vector<uint32_t> straight(15);
  for (size_t i = 0; i < straight.size(); ++i)
    straight[i] = uint32_t(255 - 16 * i) << 24 | uint32_t(17 * i) << 16 | uint32_t(255 - 9 * i) << 8 | uint32_t(40 + i);
  // X wants them premultiplied; the hot spot of an icon is its centre.
  CursorPicture expected{5, 3, 2, 1, {}};
  for (const uint32_t p : straight) {
    const double alpha = (p >> 24) / 255.0;
    auto scaled = [&](int shift) { return uint32_t(std::lround(((p >> shift) & 0xFF) * alpha)) << shift; };
    expected.pixels.push_back((p & 0xFF000000u) | scaled(16) | scaled(8) | scaled(0));
  }
  win::ULONG_PTR token = 0;
  const win::GdiplusStartupInput input;
  ASSERT_EQ(win::GdiplusStartup(&token, &input, nullptr), win::Ok);
  const win::HICON icon = icon_from_pixels(5, 3, straight.data());
  ASSERT_TRUE(icon);
  win::WNDCLASSEXW cls{};
  cls.lpfnWndProc = win::DefWindowProcW;
  cls.lpszClassName = u"KivX11Pictured";
  cls.hCursor = icon;
  cls.hInstance = win::GetModuleHandleW(nullptr);
  ASSERT_TRUE(win::RegisterClassExW(&cls));
  const win::HWND w = win::CreateWindowExW(0, u"KivX11Pictured", u"pictured", win::WS_OVERLAPPEDWINDOW | win::WS_VISIBLE,
                                           120, 120, 300, 200, win::HWND(), win::HMENU(), win::GetModuleHandleW(nullptr),
                                           nullptr);
  pump();
  win::RECT r{};
  win::GetWindowRect(w, &r);
  xdotool({"mousemove", number(r.left + 150), number(r.top + 120)});
  EXPECT_EQ(shown_cursor(), expected) << "the class cursor, as the pointer enters";
  win::SetCursor(win::LoadCursorW(win::HINSTANCE(), win::MAKEINTRESOURCEW(win::IDC_HAND)));
  EXPECT_EQ(shown_cursor(), theme_cursor("pointer"));
  win::SetCursor(icon);
  EXPECT_EQ(shown_cursor(), expected) << "shown again";
  // Destroyed while shown: the arrow takes its place.
  EXPECT_TRUE(win::DestroyIcon(icon));
  pump();
  EXPECT_EQ(shown_cursor(), theme_cursor("default"));
  win::DestroyWindow(w);
  win::UnregisterClassW(u"KivX11Pictured", win::GetModuleHandleW(nullptr));
  win::GdiplusShutdown(token);
  pump();
}

}  // namespace
}  // namespace kiv::present
