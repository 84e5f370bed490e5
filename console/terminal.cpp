/*
 * Switches the terminal between the settings found at start and raw mode, and turns signals into
 * flags that a polling reader picks up. install_signal_handlers has to run first: it saves the
 * settings that enter_raw starts from and restore_settings writes back. The interrupt and resize
 * handlers set their flag before they write to the wake pipe, so a reader woken through wake_fd
 * finds the flag already set.
 */
#include "console/terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <initializer_list>

#include "runtime/interrupt.h"

namespace kiv::console::terminal {

namespace {

termios original{};
bool have_original = false;
volatile std::sig_atomic_t raw_on = 0;
volatile std::sig_atomic_t resized = 0;
int wake[2] = {-1, -1};

// What each fault signal did before the console came, so that the console's handler can hand over to it.
constexpr int fault_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction previous_fault[sizeof fault_signals / sizeof fault_signals[0]];

void restore_settings() {
  // raw_on stays as it is, so it still tells after a stop that the reader was in raw mode;
  // leave_raw is what clears it.
  if (raw_on && have_original) tcsetattr(STDIN_FILENO, TCSADRAIN, &original);
}

void poke_wake() {
  // The pipe does not block: when it is full the byte is dropped, and those already in it wake the
  // reader just as well.
  if (wake[1] >= 0) {
    char b = 1;
    (void)!::write(wake[1], &b, 1);
  }
}

void on_interrupt(int) {
  sys::halt_requested = 1;
  poke_wake();
}

void on_resize(int) {
  resized = 1;
  poke_wake();
}

// SIGTERM, SIGHUP, SIGQUIT: the terminal is put back, then the signal takes its usual course.
void on_ending(int sig) {
  restore_settings();
  signal(sig, SIG_DFL);
  // A signal is blocked while its own handler runs, so this one is delivered when the handler
  // returns, with the default action.
  raise(sig);
}

void on_fault(int sig, siginfo_t* info, void* context) {
  restore_settings();
  for (size_t i = 0; i < sizeof fault_signals / sizeof fault_signals[0]; ++i) {
    if (fault_signals[i] != sig) continue;
    const struct sigaction& before = previous_fault[i];
    // SA_SIGINFO tells which of the two handler forms was installed before, and so how to call it.
    if (before.sa_flags & SA_SIGINFO) {
      if (before.sa_sigaction) before.sa_sigaction(sig, info, context);
    } else if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN && before.sa_handler) {
      before.sa_handler(sig);
    }
  }
  // Reached when no earlier handler took over or it returned: the default action then ends the
  // process.
  signal(sig, SIG_DFL);
  raise(sig);
}

void on_stop(int);

void install_stop_handler() {
  struct sigaction sa {};
  sa.sa_handler = on_stop;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTSTP, &sa, nullptr);
}

// A stop while the line editor reads: the terminal goes back to its settings for the shell, and raw mode
// returns when the process continues; the editor redraws its line then.
void on_stop(int) {
  bool was_raw = raw_on;
  restore_settings();
  signal(SIGTSTP, SIG_DFL);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, SIGTSTP);
  // Inside its own handler SIGTSTP is blocked; without this the raise below would stay pending and
  // the process would run on.
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  raise(SIGTSTP);
  // Continued.
  install_stop_handler();
  if (was_raw) {
    termios t = original;
    t.c_iflag &= ~static_cast<tcflag_t>(ICRNL | IXON | INLCR | IGNCR | BRKINT | ISTRIP);
    t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSADRAIN, &t);
  }
  // A continue counts as a resize, so the reading loop asks for the size again and redraws.
  resized = 1;
  poke_wake();
}

void handle(int sig, void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
}

int env_number(const char* name) {
  const char* text = std::getenv(name);
  if (!text || !*text) return 0;
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  // Takes whole numbers from 1 to 99999; "80x" or "0" gives 0, which size() treats as not set.
  return *end == 0 && v > 0 && v < 100000 ? static_cast<int>(v) : 0;
}

}  // namespace

bool interactive() { return isatty(STDIN_FILENO) && isatty(STDOUT_FILENO); }

void install_signal_handlers() {
  if (wake[0] < 0 && pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) wake[0] = wake[1] = -1;
  if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &original) == 0) have_original = true;
  handle(SIGINT, on_interrupt);
  handle(SIGWINCH, on_resize);
  for (int sig : {SIGTERM, SIGHUP, SIGQUIT}) handle(sig, on_ending);
  install_stop_handler();
  for (size_t i = 0; i < sizeof fault_signals / sizeof fault_signals[0]; ++i) {
    struct sigaction sa {};
    sa.sa_sigaction = on_fault;
    // SA_ONSTACK uses the thread's alternate signal stack if it has one, since a fault from an
    // exhausted stack leaves no room on the normal one.
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    sigaction(fault_signals[i], &sa, &previous_fault[i]);
  }
}

bool enter_raw() {
  if (!have_original) return false;
  // Starts from the saved settings, not the current ones, so repeated calls give the same mode.
  termios t = original;
  t.c_iflag &= ~static_cast<tcflag_t>(ICRNL | IXON | INLCR | IGNCR | BRKINT | ISTRIP);
  t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSADRAIN, &t) != 0) return false;
  raw_on = 1;
  return true;
}

void leave_raw() {
  restore_settings();
  raw_on = 0;
}

bool raw() { return raw_on != 0; }

Size size() {
  winsize w{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &w) == 0 && w.ws_col > 0 && w.ws_row > 0) return {w.ws_col, w.ws_row};
  int columns = env_number("COLUMNS"), rows = env_number("LINES");
  // Each falls back by itself: COLUMNS=120 without LINES gives 120x24.
  return {columns ? columns : 80, rows ? rows : 24};
}

int wake_fd() { return wake[0]; }

void drain_wake() {
  char buffer[64];
  if (wake[0] < 0) return;
  while (::read(wake[0], buffer, sizeof buffer) > 0) {
  }
}

bool take_resized() {
  if (!resized) return false;
  // Cleared before the caller asks for the size, so a resize arriving after this is reported by
  // the next call.
  resized = 0;
  return true;
}

void suspend() {
  bool was_raw = raw_on;
  // Clears raw_on before the stop, so on_stop leaves the terminal alone on continuing and
  // enter_raw below brings raw mode back.
  leave_raw();
  raise(SIGTSTP);
  if (was_raw) enter_raw();
}

}  // namespace kiv::console::terminal
