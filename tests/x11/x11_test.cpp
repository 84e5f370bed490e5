// The X11 presenter on a real X server (run under tools/with-xvfb): its choice, its monitors and DPI, and the
// clipboard against xclip as the other program.
#include <gtest/gtest.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/present/x11_presenter.h"
#include "tests/x11/x11_support.h"
#include "platform/win/classes.h"
#include "platform/win/clipboard.h"
#include "platform/win/constants.h"
#include "platform/win/focus.h"
#include "platform/win/geometry.h"
#include "platform/win/keys.h"
#include "platform/win/queue.h"
#include "platform/win/windows.h"
#include "platform/win/layer.h"
#include "platform/win/monitors.h"
#include "platform/win/presenter.h"

namespace kiv::present {
namespace {

using namespace x11_test;

// Runs a program, feeding `input` to it and serving X events until it ends; answers its standard output.
std::string run_serving(const std::vector<std::string>& argv, const std::string& input = {}) {
  // The child may ask this very process for the clipboard, so the parent can't simply block on its
  // output: it has to answer X events until the child closes its standard output.
  int in[2], out[2];
  EXPECT_EQ(pipe(in), 0);
  EXPECT_EQ(pipe(out), 0);
  const pid_t child = fork();
  if (child == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    // If the child kept this write end, its own standard input would never reach end-of-file.
    close(in[1]);
    close(out[0]);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached when execvp fails. _exit skips the exit handlers and buffered output copied from the
    // test process, and 127 fails the status check below.
    _exit(127);
  }
  close(in[0]);
  // With the parent's copy of the write end open, the read below would never see the end of the
  // output.
  close(out[1]);
  size_t written = 0;
  // A child without input gets end-of-file at once; otherwise the pipe is closed after the last
  // byte is written.
  if (input.empty()) close(in[1]);
  std::string output;
  bool open_out = true;
  while (open_out) {
    std::vector<pollfd> fds{{out[0], POLLIN, 0}, {ConnectionNumber(x11().display()), POLLIN, 0}};
    // The third entry exists only while input is left, which is why the size of fds is checked
    // before fds[2] is used.
    if (written < input.size()) fds.push_back({in[1], POLLOUT, 0});
    // The X connection is in the set so that a clipboard request wakes the loop. The 100 ms limit
    // covers events Xlib has already read into its own queue, for which the descriptor no longer
    // signals.
    poll(fds.data(), fds.size(), 100);
    x11().serve_events();
    if (fds[0].revents) {
      char buffer[65536];
      const ssize_t n = read(out[0], buffer, sizeof buffer);
      // Zero is end-of-file and a negative value an error; either ends the loop.
      if (n <= 0) open_out = false;
      else output.append(buffer, size_t(n));
    }
    if (fds.size() > 2 && fds[2].revents) {
      // A write may take fewer bytes than offered, so `written` advances by what was taken and the
      // next turn goes on from there.
      const ssize_t n = write(in[1], input.data() + written, std::min<size_t>(input.size() - written, 65536));
      if (n > 0) written += size_t(n);
      if (written == input.size()) close(in[1]);
    }
  }
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // A child ended by a signal fails here as well as one with a nonzero exit code.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << argv[0];
  return output;
}

std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

std::string big_text(size_t size) {
  std::string s;
  s.reserve(size);
  // Each line has its own number, so a lost, repeated or swapped piece changes the text. The final
  // resize cuts to exactly `size` bytes, even inside a line or the two-byte character.
  for (size_t i = 0; s.size() < size; ++i) s += "line " + std::to_string(i) + " \xc3\xa9\r\n";
  s.resize(size);
  return s;
}

// xclip takes the clipboard with `data` as `target` (it keeps serving in the background, its output elsewhere
// so that the copy it leaves running holds no pipe of ours).
void xclip_offers(const std::string& data, const char* target) {
  Display* d = x11().display();
  const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
  // The owner before the call, or None, lets the loop below tell the new xclip from an earlier one
  // that is still serving.
  const Window before = XGetSelectionOwner(d, clipboard);
  // `target` goes into the shell command as it stands, so it must be a plain word such as
  // UTF8_STRING or text/uri-list.
  FILE* xclip = popen((std::string("xclip -selection clipboard -t ") + target + " -i >/dev/null").c_str(), "w");
  ASSERT_NE(xclip, nullptr);
  fwrite(data.data(), 1, data.size(), xclip);
  EXPECT_EQ(pclose(xclip), 0);
  // xclip owns the selection once its background copy runs; wait until the server says so.
  for (int i = 0; i < 500; ++i) {
    const Window owner = XGetSelectionOwner(d, clipboard);
    if (owner != None && owner != before) return;
    usleep(10000);
  }
  ADD_FAILURE() << "xclip did not take the clipboard";
}

TEST(X11Presenter, IsChosenWhenTheDisplayAnswersAndHeadlessWhenForced) {
  EXPECT_STREQ(win::presenter().name(), "x11");
  setenv("KIV_HEADLESS", "1", 1);
  EXPECT_STREQ(win::presenter_from_environment()->name(), "headless");
  // Removed at once, so that nothing later in this process is made headless by it.
  unsetenv("KIV_HEADLESS");
  testing::internal::CaptureStderr();
  // Holds only while no server listens on display 97.
  EXPECT_EQ(open_x11_presenter(":97"), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "kiv: cannot open the X display :97; running without a display\n");
}

TEST(X11Presenter, MonitorsComeFromTheServerAndDpiFromXftDpi) {
  std::vector<win::MonitorDesc> monitors = x11().monitors();
  ASSERT_FALSE(monitors.empty());
  // The first monitor must start at the left edge and reach to 1280 by 1024, so the server has to
  // be started with a screen of that size.
  EXPECT_EQ(monitors[0].rect.left, 0);
  EXPECT_EQ(monitors[0].rect.right, 1280);
  EXPECT_EQ(monitors[0].rect.bottom, 1024);
  EXPECT_EQ(monitors[0].dpi, 96u);

  Display* d = x11().display();
  // Resources are one string with a line per entry. The unrelated first line checks that the entry
  // is searched for and not just taken from the start.
  const std::string resources = "Xft.antialias:\t1\nXft.dpi:\t144\n";
  XChangeProperty(d, DefaultRootWindow(d), XInternAtom(d, "RESOURCE_MANAGER", False), XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(resources.data()), int(resources.size()));
  XSync(d, False);
  // XResourceManagerString is read at connection: a new connection sees the change.
  Display* fresh = XOpenDisplay(nullptr);
  EXPECT_EQ(dpi_of_resources(XResourceManagerString(fresh)), 144u);
  X11Presenter second(fresh);
  EXPECT_EQ(second.monitors()[0].dpi, 144u);
  // The variable wins over the resource, 120 against 144. It is read when monitors() is called, as
  // `second` was built before it was set.
  setenv("KIV_DPI", "120", 1);
  EXPECT_EQ(second.monitors()[0].dpi, 120u);
  unsetenv("KIV_DPI");
  // Without this, connections opened later would still find 144.
  XDeleteProperty(d, DefaultRootWindow(d), XInternAtom(d, "RESOURCE_MANAGER", False));
  XSync(d, False);

  // Fractions round to the nearest whole number, so 95.6 gives 96. A value that is no number, a
  // missing entry, an empty text and the out-of-range 5000 all give 0.
  const struct {
    const char* text;
    unsigned dpi;
  } cases[] = {{"Xft.dpi:\t144\n", 144}, {"a:1\nXft.dpi: 95.6", 96}, {"Xft.dpi:\tbig\n", 0}, {"Xft.hinting:\t1\n", 0},
               {"", 0},                  {"Xft.dpi:\t5000\n", 0}};
  for (const auto& c : cases) EXPECT_EQ(dpi_of_resources(c.text), c.dpi) << c.text;
  // XResourceManagerString returns null when the root window has no such property, so null has to
  // be accepted.
  EXPECT_EQ(dpi_of_resources(nullptr), 0u);
}

TEST(X11Clipboard, TextWrittenIsReadByXclipAsWritten) {
  // The texts cover bare LF, CR LF, and characters of two, three and four UTF-8 bytes; line ends
  // must come back unchanged. The last is 5 MiB, at least 80 reads of 64 KiB in run_serving, with
  // clipboard requests answered in between.
  for (const std::string& text : {std::string("a\nb\n"), std::string("a\r\nb"), std::string("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"),
                                  big_text(5 * 1024 * 1024)}) {
    ASSERT_TRUE(win::presenter().clipboard().put({{std::string(win::clip_text), bytes_of(text)}}));
    const std::string got = run_serving({"xclip", "-selection", "clipboard", "-o"});
    EXPECT_EQ(got.size(), text.size());
    // Compared inside EXPECT_TRUE, so that a failure doesn't print megabytes of text; the size
    // check above gives the first hint.
    EXPECT_TRUE(got == text);
  }
  // The text put last is still held here. One text is offered under three target names, and the
  // comparison fixes their order too.
  const std::string targets = run_serving({"xclip", "-selection", "clipboard", "-o", "-t", "TARGETS"});
  EXPECT_EQ(targets, "TARGETS\nTIMESTAMP\nUTF8_STRING\ntext/plain;charset=utf-8\ntext/plain\n");
}

TEST(X11Clipboard, FilesAndImagesWrittenAreOfferedByType) {
  const std::string list = win::paths_to_uri_list({"/tmp/a b"});
  // Only the signature is PNG. The rest is text, because the test wants the same 614408 bytes back
  // (8 and 600 * 1024) and not a picture.
  const std::string png = "\x89PNG\r\n\x1a\n" + big_text(600 * 1024);
  // Both kinds go into one put, so that they are on offer together, as the TARGETS check at the
  // end shows.
  ASSERT_TRUE(win::presenter().clipboard().put({{std::string(win::clip_files), bytes_of(list)},
                                                {std::string(win::clip_png), bytes_of(png)}}));
  EXPECT_EQ(run_serving({"xclip", "-selection", "clipboard", "-o", "-t", "text/uri-list"}), list);
  EXPECT_TRUE(run_serving({"xclip", "-selection", "clipboard", "-o", "-t", "image/png"}) == png);
  EXPECT_EQ(run_serving({"xclip", "-selection", "clipboard", "-o", "-t", "TARGETS"}),
            "TARGETS\nTIMESTAMP\ntext/uri-list\nimage/png\n");
}

TEST(X11Clipboard, DataOfferedByXclipIsReadAsGiven) {
  win::ClipboardStore& store = win::presenter().clipboard();
  const struct {
    std::string data;
    const char* target;
    std::string_view type;
  } cases[] = {
      {"a\nb", "UTF8_STRING", win::clip_text},
      {"a\r\nb\r\n", "UTF8_STRING", win::clip_text},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "UTF8_STRING", win::clip_text},
      {big_text(5 * 1024 * 1024), "UTF8_STRING", win::clip_text},
      {"file:///tmp/x\r\n", "text/uri-list", win::clip_files},
  };
  for (const auto& c : cases) {
    // Returns once the server names a new owner, so the store is never asked while the previous
    // case's xclip still holds the clipboard.
    xclip_offers(c.data, c.target);
    std::optional<std::vector<std::string>> types = store.types();
    ASSERT_TRUE(types);
    // The X target is reported under the layer's own type: UTF8_STRING as clip_text, text/uri-list
    // as clip_files, and nothing besides.
    EXPECT_EQ(*types, std::vector<std::string>{std::string(c.type)});
    std::optional<std::vector<uint8_t>> got = store.fetch(c.type);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->size(), c.data.size());
    // The store leaves line ends alone, so "a\nb" comes back as three bytes; the change to CR LF
    // belongs to the Win32 view below.
    EXPECT_TRUE(std::string(got->begin(), got->end()) == c.data);
  }
  // The Win32 view shows the same text with CR LF.
  xclip_offers("x\ny", "UTF8_STRING");
  ASSERT_TRUE(win::OpenClipboard(win::HWND()));
  const win::HGLOBAL h = win::GetClipboardData(win::CF_UNICODETEXT);
  ASSERT_TRUE(h);
  // The text ends with a NUL, which the string constructor relies on. The handle stays the
  // clipboard's, so it isn't freed here.
  EXPECT_EQ(std::u16string(static_cast<const char16_t*>(win::GlobalLock(h))), u"x\r\ny");
  win::CloseClipboard();
}

TEST(X11Clipboard, AnOwnerThatNeverAnswersGivesNothingWithinTheWait) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  if (child == 0) {
    // A program that takes the clipboard and then never reads its connection again.
    Display* d = XOpenDisplay(nullptr);
    // Never mapped; a selection just needs a window as its owner. The child opens its own
    // connection because the inherited one is shared with the parent.
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(d, XInternAtom(d, "CLIPBOARD", False), w, CurrentTime);
    XSync(d, False);
    // XSync has returned, so the server has recorded the new owner. The byte tells the parent that
    // it may ask now.
    if (write(ready[1], "x", 1) != 1) _exit(1);
    // Keeps the connection open, and with it the ownership, while requests go unanswered.
    pause();
    _exit(0);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(win::presenter().clipboard().types());
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The wait is about two seconds: 0.1 s of slack below for timing, a full second above for a busy
  // machine.
  EXPECT_GE(seconds, 1.9);
  EXPECT_LT(seconds, 3.0);
  // The child sleeps in pause() for good, so it has to be killed; its connection then closes and
  // the server drops its ownership.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

TEST(X11Clipboard, LosingTheSelectionEmptiesWhatWeHeld) {
  win::ClipboardStore& store = win::presenter().clipboard();
  ASSERT_TRUE(store.put({{std::string(win::clip_text), bytes_of("ours")}}));
  const uint32_t before = store.sequence();
  xclip_offers("theirs", "UTF8_STRING");
  // The server sent our loss of the selection before it named xclip the owner, so the event is
  // there to be served. The sequence is compared before the fetch, so that it is the loss that
  // moved it.
  x11().serve_events();
  EXPECT_GT(store.sequence(), before);
  std::optional<std::vector<uint8_t>> got = store.fetch(win::clip_text);
  ASSERT_TRUE(got);
  // Had the store kept its own copy after the loss, "ours" would come back.
  EXPECT_EQ(std::string(got->begin(), got->end()), "theirs");
}

// --- top-level windows and their input -----------------------------------------------------------------------

std::vector<std::string>& input_log() {
  // Shared by the window procedure, which appends, and the test, which clears it before each step.
  static std::vector<std::string> log;
  return log;
}

// Logs chosen messages as a name and a hex number. That number is wparam, or its high word for the
// wheel and the side buttons, where the distance or button is: one notch up is 120, so "MOUSEWHEEL
// 78", and one down is -120, so "ff88".
win::LRESULT logging_proc(win::HWND hwnd, win::UINT msg, win::WPARAM wparam, win::LPARAM lparam) {
  const char* name = nullptr;
  switch (msg) {
    case win::WM_KEYDOWN: name = "KEYDOWN"; break;
    case win::WM_KEYUP: name = "KEYUP"; break;
    case win::WM_CHAR: name = "CHAR"; break;
    case win::WM_SYSKEYDOWN: name = "SYSKEYDOWN"; break;
    case win::WM_SYSCHAR: name = "SYSCHAR"; break;
    case win::WM_LBUTTONDOWN: name = "LBUTTONDOWN"; break;
    case win::WM_LBUTTONDBLCLK: name = "LBUTTONDBLCLK"; break;
    case win::WM_MOUSEWHEEL: name = "MOUSEWHEEL"; break;
    case win::WM_XBUTTONDOWN: name = "XBUTTONDOWN"; break;
    case win::WM_SYSCOMMAND:
      // The low four bits of this wparam are the system's own and are masked off before the
      // comparison. Returning 0 in place of the default handling keeps the window alive, and the
      // test goes on using it.
      if ((wparam & 0xFFF0) == win::SC_CLOSE) input_log().push_back("SC_CLOSE");
      return 0;
    default: break;
  }
  if (name) {
    char line[64];
    std::snprintf(line, sizeof line, "%s %lx", name, static_cast<unsigned long>(msg == win::WM_MOUSEWHEEL || msg == win::WM_XBUTTONDOWN ? wparam >> 16 : wparam));
    input_log().push_back(line);
  }
  return win::DefWindowProcW(hwnd, msg, wparam, lparam);
}

// These tests look at messages and not at pixels, so the idle painting is left out.
void pump(int quiet_ms = 150) { pump_quietly(quiet_ms, Idle::skip); }

void xdotool(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  run_serving(argv);
  // run_serving turns X events into messages but dispatches none, so the log stays empty until
  // this pump.
  pump();
}

TEST(X11Windows, TopLevelWindowsAreXWindowsThatTakeInput) {
  win::WNDCLASSEXW cls{};
  cls.lpfnWndProc = logging_proc;
  cls.lpszClassName = u"KivX11Test";
  cls.style = win::CS_DBLCLKS;
  cls.hInstance = win::GetModuleHandleW(nullptr);
  ASSERT_TRUE(win::RegisterClassExW(&cls));
  const win::HWND w = win::CreateWindowExW(0, u"KivX11Test", u"t\u00eftle", win::WS_OVERLAPPEDWINDOW | win::WS_VISIBLE, 100, 100, 300, 200,
                                           win::HWND(), win::HMENU(), win::GetModuleHandleW(nullptr), nullptr);
  ASSERT_TRUE(w);
  const Window x = x11().x_window_of(w);
  ASSERT_NE(x, None);
  pump();
  Display* d = x11().display();
  XWindowAttributes attributes;
  ASSERT_TRUE(XGetWindowAttributes(d, x, &attributes));
  EXPECT_EQ(attributes.map_state, IsViewable);
  // The X window is as wide as the whole window, frame included, and not just its client area.
  EXPECT_EQ(attributes.width, 300);
  XClassHint hint;
  ASSERT_TRUE(XGetClassHint(d, x, &hint));
  EXPECT_STREQ(hint.res_class, "kiv");
  XFree(hint.res_name);
  XFree(hint.res_class);
  // xdotool's keys go to the window with the X focus, so the key cases below all depend on this.
  XSetInputFocus(d, x, RevertToParent, CurrentTime);
  pump();
  EXPECT_EQ(win::GetActiveWindow(), w);

  // Key messages log the virtual key, CHAR the character: the A key is 41 and gives 61, or 1 with
  // Ctrl. Modifiers log their own down and up, and the keypad's Enter is the same d as the main
  // one.
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> log;
  } cases[] = {
      {{"key", "a"}, {"KEYDOWN 41", "CHAR 61", "KEYUP 41"}},
      // xdotool lets the modifier go before the key.
      {{"key", "ctrl+a"}, {"KEYDOWN 11", "KEYDOWN 41", "CHAR 1", "KEYUP 11", "KEYUP 41"}},
      {{"key", "ctrl+BackSpace"}, {"KEYDOWN 11", "KEYDOWN 8", "CHAR 7f", "KEYUP 11", "KEYUP 8"}},
      {{"key", "shift+1"}, {"KEYDOWN 10", "KEYDOWN 31", "CHAR 21", "KEYUP 10", "KEYUP 31"}},
      {{"key", "KP_Enter"}, {"KEYDOWN d", "CHAR d", "KEYUP d"}},
      {{"mousemove", "--window", std::to_string(x), "50", "60", "click", "1"}, {"LBUTTONDOWN 1"}},
      {{"click", "4"}, {"MOUSEWHEEL 78"}},
      {{"click", "5"}, {"MOUSEWHEEL ff88"}},
      {{"click", "8"}, {"XBUTTONDOWN 1"}},
  };
  // The order matters: the first mouse case moves the pointer into the window, and the clicks
  // after it rely on its staying there. X buttons 4 and 5 are the wheel, and 8 is the first side
  // button.
  for (const auto& c : cases) {
    input_log().clear();
    xdotool(c.args);
    EXPECT_EQ(input_log(), c.log) << c.args[0] << " " << c.args[1];
  }

  // The window manager's close arrives as SC_CLOSE.
  input_log().clear();
  XEvent close{};
  close.xclient.type = ClientMessage;
  close.xclient.window = x;
  close.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  close.xclient.format = 32;
  close.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  // With an empty event mask the server delivers the event to the client that created the window,
  // which is the presenter.
  XSendEvent(d, x, False, NoEventMask, &close);
  pump();
  EXPECT_EQ(input_log(), std::vector<std::string>{"SC_CLOSE"});

  // A move of the X window by someone else moves the window as SetWindowPos does.
  XMoveWindow(d, x, 220, 240);
  pump();
  win::RECT r{};
  win::GetWindowRect(w, &r);
  // Root coordinates and window coordinates agree, as no frame is put around the X window here.
  EXPECT_EQ(r.left, 220);
  EXPECT_EQ(r.top, 240);
  win::DestroyWindow(w);
  pump();
  // Asking about a destroyed window raises an X error, which Xlib's default handler answers by
  // ending the program. The check needs a handler that lets the call return zero.
  EXPECT_FALSE(XGetWindowAttributes(d, x, &attributes));
}

}  // namespace
}  // namespace kiv::present
