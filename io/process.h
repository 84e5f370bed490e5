#pragma once
// Child processes: starts a program with its three standard streams redirected, feeds its input and drains
// its output and error in one poll loop, and reports its exit code or process id.
//
// Invariants:
// - Nothing passes through a shell unless the caller puts /bin/sh into `argv` itself.
// - The child starts in Kiv's current folder and environment with only descriptors 0, 1 and 2 open, an empty
//   signal mask, and SIGPIPE and SIGXFSZ back at their default action (Kiv ignores both).
// - Pipes are never read or written blocking, so no size of input or output can deadlock the exchange; a
//   child that closes its input early just ends the feeding.
// - Captures are plain byte vectors outside the collected heap; the caller turns them into values.
// - Children that are not waited for are reaped as soon as they end (only their own pids, never
//   waitpid(-1)), so none stays a zombie while Kiv runs.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kiv::process {

// Where the child's standard input comes from.
struct Input {
  enum Kind { inherit, bytes, file } kind = inherit;
  std::vector<uint8_t> data;  // for bytes
  std::string path;           // for file
};

// Where the child's standard output or error goes.
struct Output {
  enum Kind { discard, capture, file } kind = discard;
  std::string path;               // for file: appended to, created 0666 & ~umask
  std::vector<uint8_t> captured;  // for capture: filled by run
};

struct Request {
  std::vector<std::string> argv;  // argv[0] is the program
  bool search_path = true;        // look argv[0] up in PATH when it holds no slash
  bool wait = true;               // false: answer the pid at once (only without redirection)
  Input input;
  Output output, error;
  size_t capture_limit = 0x7FFFFFFF;  // bytes, per stream
};

enum class Outcome {
  exited,          // value: the exit status 0-255, or 128 + the number of the signal that ended the child
  started,         // value: the pid of a child that runs on
  start_failed,    // the program, its input file or a pipe could not be made
  cannot_open,     // the output (failed_stream 1) or error (2) file could not be opened; nothing started
  capture_too_long,  // a capture passed the limit; the child was killed and reaped
  interrupted,     // the interrupt check asked to stop; the child was stopped and reaped
};

struct Result {
  Outcome outcome = Outcome::start_failed;
  int32_t value = -1;
  int failed_stream = 0;
  std::string reason;  // the system's text for cannot_open and start_failed
};

Result run(Request& request);

// Polled every tenth of a second while a child is waited for; when it answers true the child gets SIGTERM,
// then SIGKILL after a short grace, and is reaped before run answers `interrupted`.
void set_interrupt_check(bool (*pending)());

// Start-up: the table of children that run on unwaited, empty.
void init_output();

// How many unwaited children are still tracked (ended ones are reaped and dropped as they end).
int tracked_children();

}  // namespace kiv::process
