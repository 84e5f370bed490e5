/*
 * Records what windows are sent and lets a test answer in their place. A name given to make
 * travels as the creation parameter to recording_proc, which stores it at WM_NCCREATE, logs each
 * message not ignored, tries the reaction set for that name and message, and otherwise calls
 * DefWindowProcW. All of it shares the one Recorder behind recorder(), so tests have to start from
 * fresh_recorder, as VirtualClockTest does. The functions at the end hand the sanitizers their
 * suppressions.
 */
#include "support.h"

#include <algorithm>
#include <cstdio>

#include "platform/win/clock.h"
#include "platform/win/gdi.h"
#include "platform/win/paint.h"
#include "platform/win/queue.h"

namespace kiv::win::test {

Recorder& recorder() {
  static Recorder r;
  return r;
}

Recorder& fresh_recorder() {
  // Windows go first: the messages of their destruction land in the old log, which the next line
  // throws away.
  destroy_all();
  // Assigned in place, so references taken earlier from recorder() stay valid.
  recorder() = Recorder();
  return recorder();
}

std::string Recorder::name_of(HWND h) const {
  auto it = names.find(h.value);
  return it == names.end() ? "?" : it->second;
}

std::string message_name(UINT msg) {
  static const std::map<UINT, const char*> known = {
      {WM_CREATE, "WM_CREATE"},
      {WM_DESTROY, "WM_DESTROY"},
      {WM_MOVE, "WM_MOVE"},
      {WM_SIZE, "WM_SIZE"},
      {WM_ENABLE, "WM_ENABLE"},
      {WM_CLOSE, "WM_CLOSE"},
      {WM_ERASEBKGND, "WM_ERASEBKGND"},
      {WM_SHOWWINDOW, "WM_SHOWWINDOW"},
      {WM_GETMINMAXINFO, "WM_GETMINMAXINFO"},
      {WM_WINDOWPOSCHANGING, "WM_WINDOWPOSCHANGING"},
      {WM_WINDOWPOSCHANGED, "WM_WINDOWPOSCHANGED"},
      {WM_DISPLAYCHANGE, "WM_DISPLAYCHANGE"},
      {WM_NCCREATE, "WM_NCCREATE"},
      {WM_NCDESTROY, "WM_NCDESTROY"},
      {WM_NCCALCSIZE, "WM_NCCALCSIZE"},
      {WM_DPICHANGED, "WM_DPICHANGED"},
      {WM_ACTIVATE, "WM_ACTIVATE"},
      {WM_SETFOCUS, "WM_SETFOCUS"},
      {WM_KILLFOCUS, "WM_KILLFOCUS"},
      {WM_ACTIVATEAPP, "WM_ACTIVATEAPP"},
      {WM_NCACTIVATE, "WM_NCACTIVATE"},
      {WM_NCPAINT, "WM_NCPAINT"},
      {WM_CAPTURECHANGED, "WM_CAPTURECHANGED"},
      {WM_THEMECHANGED, "WM_THEMECHANGED"},
      {WM_USER, "WM_USER"},
  };
  auto it = known.find(msg);
  if (it != known.end()) return it->second;
  // Room for "0x", the eight digits a 32-bit value can need, and the terminator.
  char text[16];
  std::snprintf(text, sizeof text, "0x%04X", msg);
  return text;
}

LRESULT recording_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  Recorder& r = recorder();
  // The name is stored before the logging below, so WM_NCCREATE already carries it; a message that
  // came earlier would be logged under "?".
  if (msg == WM_NCCREATE) {
    const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    if (cs->lpCreateParams) r.names[hwnd.value] = static_cast<const char*>(cs->lpCreateParams);
  }
  const std::string name = r.name_of(hwnd);
  // An ignored message is only left out of the log; its reaction still runs.
  if (std::find(r.ignored.begin(), r.ignored.end(), msg) == r.ignored.end()) r.log.push_back(name + ":" + message_name(msg));
  auto it = r.reactions.find({name, msg});
  if (it != r.reactions.end()) {
    // A copy: the reaction may replace itself.
    Reaction reaction = it->second;
    if (auto answer = reaction(hwnd, wparam, lparam)) return *answer;
  }
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

const char16_t* recorder_class() {
  static const bool registered = [] {
    WNDCLASSEXW wc;
    wc.style = CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = recording_proc;
    wc.cbWndExtra = 80;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hbrBackground = HBRUSH(COLOR_BTNFACE + 1);
    wc.lpszClassName = u"KivTestRecorder";
    return RegisterClassExW(&wc) != 0;
  }();
  return registered ? u"KivTestRecorder" : nullptr;
}

HWND make(const char* name, DWORD style, HWND parent, RECT r, DWORD ex_style) {
  // Turns edges into a size: the default {100, 100, 500, 400} gives a window of 400 by 300.
  return CreateWindowExW(ex_style, recorder_class(), u"", style, r.left, r.top, r.right - r.left, r.bottom - r.top,
                         parent, HMENU(), GetModuleHandleW(nullptr), const_cast<char*>(name));
}

void destroy_all() {
  // Reactions may hold references to locals of a test that has ended, so they must be gone before
  // DestroyWindow sends its messages.
  recorder().reactions.clear();
  // Asks for the first child afresh each time, because destroying one window can take others with
  // it.
  for (HWND h = GetWindow(GetDesktopWindow(), GW_CHILD); h; h = GetWindow(GetDesktopWindow(), GW_CHILD)) {
    // A window that cannot be destroyed would stay first and keep the loop running for good.
    if (!DestroyWindow(h)) break;
  }
}

void VirtualClockTest::SetUp() {
  fresh_recorder();
  reset_queue();
  use_virtual_clock(true);
}

void VirtualClockTest::TearDown() {
  destroy_all();
  reset_queue();
  use_virtual_clock(false);
}

Reaction fill_client(COLORREF color) {
  return [color](HWND h, WPARAM, LPARAM) -> std::optional<LRESULT> {
    PAINTSTRUCT ps;
    const HDC dc = BeginPaint(h, &ps);
    RECT r;
    GetClientRect(h, &r);
    const HBRUSH brush = CreateSolidBrush(color);
    FillRect(dc, &r, brush);
    DeleteObject(brush);
    EndPaint(h, &ps);
    // A value, not nullopt, so DefWindowProcW does not handle the WM_PAINT a second time.
    return 0;
  };
}

}  // namespace kiv::win::test

// LeakSanitizer (sanitizer builds): fontconfig keeps the font patterns that pango's font map matched until the
// process ends, in tables LeakSanitizer cannot follow, so they would show up as leaks at exit.
// ThreadSanitizer: pango starts fontconfig on a thread of its own and hands the results over inside glib and
// fontconfig, which are not instrumented, so their hand-over reads as a race.
extern "C" const char* __tsan_default_suppressions();
extern "C" const char* __tsan_default_suppressions() {
  return "race:libfontconfig.so\nrace:libglib-2.0.so\nrace:libpango-1.0.so\nrace:libpangoft2-1.0.so\n";
}
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
