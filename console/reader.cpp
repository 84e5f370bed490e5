#include "console/reader.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <vector>

#include "console/line_editor.h"
#include "console/terminal.h"
#include "core/display_width.h"
#include "platform/win/presenter.h"
#include "runtime/fatal.h"
#include "runtime/interrupt.h"
#include "runtime/stdout.h"

namespace kiv::console::reader {

namespace {

// The column where printing left the cursor (the width of the text after the last line feed).
int output_column = 0;

// The line being edited: it outlives a read that Tab interrupted, so that the next read continues it.
struct Session {
  editor::Line line;
  editor::View view;
  editor::KeyDecoder decoder;
};
Session session;

// Bytes of piped input read ahead of the lines handed out, and whether the input has ended.
std::string plain_pending;
bool plain_ended = false;

constexpr int escape_wait_ms = 40;

void write_all(const std::string& s) {
  stdout_::flush();
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = ::write(STDOUT_FILENO, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Serves the display's requests (a paste of what the program copied) while the prompt waits; an error that a
// window procedure raises ends the read with the terminal as it was found.
void serve_display(int fd) {
  try {
    win::serve_presenter_fd(fd);
  } catch (...) {
    terminal::leave_raw();
    throw;
  }
}

// Waits until standard input is readable (1), a signal woke the wait or the time ran out (0), or polling
// failed (-1). The display's descriptors are served meanwhile without ending the wait.
int wait_input(int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
  for (;;) {
    std::vector<pollfd> fds{{STDIN_FILENO, POLLIN, 0}};
    if (terminal::wake_fd() >= 0) fds.push_back({terminal::wake_fd(), POLLIN, 0});
    const size_t first_display = fds.size();
    for (int fd : win::presenter_fds()) fds.push_back({fd, POLLIN, 0});
    int left = timeout_ms;
    if (timeout_ms > 0) {
      const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      left = static_cast<int>(std::max<long long>(remaining.count(), 0));
    }
    const int n = ::poll(fds.data(), fds.size(), left);
    if (n < 0) return errno == EINTR ? 0 : -1;
    if (n == 0) return 0;
    bool display = false;
    for (size_t i = first_display; i < fds.size(); ++i)
      if (fds[i].revents) {
        serve_display(fds[i].fd);
        display = true;
      }
    const bool woken = first_display > 1 && fds[1].revents;
    if (woken) terminal::drain_wake();
    if (fds[0].revents) return 1;
    if (woken || !display || left == 0) return 0;
  }
}

void redraw() { write_all(editor::render(session.line, session.view)); }

// A prompt with line feeds: what comes before the last one is printed as it is, the rest is the prompt.
void start_session(const Request& r) {
  session = Session{};
  std::u32string prompt = editor::from_utf8(r.prompt);
  size_t lf = prompt.rfind(U'\n');
  if (lf != std::u32string::npos) {
    write_all(editor::to_utf8(prompt.substr(0, lf)) + "\n");
    output_column = 0;
    prompt.erase(0, lf + 1);
  }
  session.view.prompt = prompt;
  session.view.left = output_column;
  session.view.hide = r.hide;
  session.view.columns = terminal::size().columns;
  // Text left on the row that leaves no room for typing: the prompt starts a new row.
  if (session.view.left > 0 && session.view.left + 8 > session.view.columns) {
    write_all("\n");
    session.view.left = 0;
  }
  for (const std::string& h : r.history) session.line.history.push_back(editor::from_utf8(h));
}

// Tab came back with a completion: the new line and caret, and the candidates listed on the row above.
void apply_completion(const Completion& c) {
  if (!c.given) return;
  if (!c.candidates.empty()) {
    std::string list = "\r\x1b[K" + editor::to_utf8(session.view.prompt);
    for (size_t i = 0; i < c.candidates.size(); ++i) list += (i ? " " : "") + c.candidates[i];
    write_all(list + "\n");
    session.view.left = 0;
  }
  session.line.text = editor::from_utf8(c.line);
  session.line.pos = c.pos <= session.line.text.size() ? c.pos : session.line.text.size();
}

Result finish(Kind kind, std::string text) {
  session.line.pos = session.line.text.size();
  redraw();
  write_all("\n");
  terminal::leave_raw();
  output_column = 0;
  return Result{kind, std::move(text), 0};
}

// Ctrl+C at the prompt: the typed line is dropped and a fresh prompt shown on the next row.
void drop_line() {
  write_all("^C\n");
  session.line.text.clear();
  session.line.pos = 0;
  session.line.hist_idx = 0;
  session.view.left = 0;
  session.view.scroll = 0;
}

// Handles what a key asks of the reader; answers a result when the read ends.
std::optional<Result> take(editor::Outcome outcome) {
  using editor::Outcome;
  switch (outcome) {
    case Outcome::editing: break;
    case Outcome::enter: return finish(Kind::line, editor::to_utf8(session.line.text));
    case Outcome::escape: return finish(Kind::line, editor::to_utf8(session.line.text) + "\x1b");
    case Outcome::end_of_input: return finish(Kind::quit, "quit");
    case Outcome::tab: {
      terminal::leave_raw();
      return Result{Kind::tab, editor::to_utf8(session.line.text), session.line.pos};
    }
    case Outcome::interrupt: drop_line(); break;
    case Outcome::suspend:
      write_all("\n");
      terminal::suspend();
      session.view.left = 0;
      break;
    case Outcome::clear_screen:
      write_all("\x1b[H\x1b[2J");
      session.view.left = 0;
      break;
  }
  redraw();
  return std::nullopt;
}

Result read_terminal(const Request& r) {
  if (r.resume) {
    apply_completion(r.completion);
  } else {
    start_session(r);
  }
  terminal::enter_raw();
  redraw();
  for (;;) {
    int ready = wait_input(session.decoder.in_escape() ? escape_wait_ms : -1);
    if (ready < 0) return finish(Kind::quit, "quit");
    if (sys::halt_pending()) {
      sys::halt_requested = 0;
      if (auto done = take(editor::Outcome::interrupt)) return *done;
    }
    if (terminal::take_resized()) {
      session.view.columns = terminal::size().columns;
      redraw();
    }
    if (ready == 0) {
      if (auto key = session.decoder.pause())
        if (auto done = take(editor::apply(session.line, *key))) return *done;
      continue;
    }
    unsigned char byte;
    ssize_t n = ::read(STDIN_FILENO, &byte, 1);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return finish(Kind::quit, "quit");
    if (auto key = session.decoder.feed(byte))
      if (auto done = take(editor::apply(session.line, *key))) return *done;
  }
}

// A line of piped input; a carriage return before the line feed is dropped. Ctrl+C while waiting ends the
// input as a closed console does.
Result read_plain() {
  for (;;) {
    size_t lf = plain_pending.find('\n');
    if (lf != std::string::npos) {
      std::string line = plain_pending.substr(0, lf);
      plain_pending.erase(0, lf + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return Result{Kind::line, line, 0};
    }
    if (plain_ended) {
      if (plain_pending.empty()) return Result{Kind::quit, "quit", 0};
      std::string line;
      line.swap(plain_pending);
      return Result{Kind::line, line, 0};
    }
    int ready = wait_input(-1);
    if (sys::halt_pending()) {
      sys::halt_requested = 0;
      return Result{Kind::quit, "quit", 0};
    }
    if (ready < 0) plain_ended = true;
    if (ready <= 0) continue;
    char chunk[4096];
    ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0)
      plain_ended = true;
    else
      plain_pending.append(chunk, static_cast<size_t>(n));
  }
}

}  // namespace

Result read_line(const Request& request) {
  Result r = terminal::interactive() && (request.resume || terminal::enter_raw()) ? read_terminal(request) : read_plain();
  // The end of input answers "quit"; when that went into a command still open, the next read ends the program.
  static bool ended_before = false;
  if (r.kind == Kind::quit && ended_before) {
    stdout_::flush();
    sys::quit(0);
  }
  ended_before = r.kind == Kind::quit;
  return r;
}

void note_output(const char* utf8, size_t size, bool line_feed) {
  if (line_feed) {
    output_column = 0;
    return;
  }
  std::u32string text = editor::from_utf8(std::string(utf8, size));
  for (char32_t c : text) {
    if (c == U'\n' || c == U'\r')
      output_column = 0;
    else if (c == U'\t')
      output_column = (output_column / 8 + 1) * 8;
    else
      output_column += char_width::of(c);
  }
}

}  // namespace kiv::console::reader
