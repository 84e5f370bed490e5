#pragma once
// The terminal under the console: raw mode while a line is read, its size, and the signals that concern it.
//
// Invariants: raw mode is on only while the line editor reads; every way out of the process that a signal
// takes (SIGTERM, SIGHUP, SIGQUIT, the fault signals) and a stop by Ctrl+Z restore the settings found at
// start, so `stty -g` reads the same after a run. Signal handlers only set flags and write one byte to the
// wake pipe, which a reader polls beside standard input (the signal may reach another thread than the one
// that reads).

#include <csignal>

namespace kiv::console::terminal {

struct Size {
  int columns;
  int rows;
};

// Whether standard input and standard output are both terminals.
bool interactive();

// Installs the console's signal handlers: SIGINT asks for a halt, SIGWINCH notes a resize, the others
// restore the terminal before they take their usual course.
void install_signal_handlers();

// Raw mode (no echo, no line discipline, no signal keys); answers false when standard input is no terminal.
bool enter_raw();
void leave_raw();
bool raw();

// The terminal's size; off a terminal COLUMNS and LINES, else 80x24.
Size size();

// The read end of the wake pipe (readable after a signal), or -1.
int wake_fd();
// Empties the wake pipe.
void drain_wake();
// Whether the terminal was resized (or continued after a stop) since the last call.
bool take_resized();

// Stops the process as Ctrl+Z does, with the terminal's settings restored while it is stopped.
void suspend();

}  // namespace kiv::console::terminal
