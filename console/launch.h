#pragma once
// The console's launch: runs the script named on the command line, or greets the user.

namespace kiv::console {

// Answers the process status.
int launch();

}  // namespace kiv::console
