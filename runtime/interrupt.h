#pragma once
// The halt request: Ctrl+C (SIGINT) asks the running evaluation to stop and return to the console.
//
// The signal handler only sets a flag; the evaluator tests it once per expression and long-running natives
// once per step, and the console's handler then throws the halt as `halt` does. Until a console installs its
// handler nothing sets the flag (start-up keeps SIGINT's quiet exit).

#include <csignal>

namespace kiv::sys {

extern volatile std::sig_atomic_t halt_requested;

// The console's way to stop the evaluation (it throws); null while no console runs.
void set_halt_handler(void (*handler)());

// Clears the request and calls the handler (which throws); returns when no handler is installed.
void take_halt();

inline void check_halt() {
  if (halt_requested) [[unlikely]]
    take_halt();
}

inline bool halt_pending() { return halt_requested != 0; }

}  // namespace kiv::sys
