#pragma once
// The console's launch in a terminal: the front end that gives `ask`, `input` and the print hook to the
// console engine (`system/console`), then hands over to `system/console/launch`.

namespace kiv::console {

// Registers the routines the console's library stage makes (before the stages run).
void register_routines();

// Makes the front end in the language (the last of start-up): its code's calls are resolved as the library's.
void make_front_end();

// Runs the console (or the script named on the command line); answers the process status.
int launch();

}  // namespace kiv::console
