#pragma once
// Start-up: the entry that runs the runtime's initialisers in their fixed order and then the
// library stages, and the thread with a large stack that every evaluation runs on.

namespace kiv::boot {

// Starts a thread with a large stack, runs `entry` on it and returns the process status.
int main_on_big_stack(int argc, char** argv);

// Runs `body` in the outermost catch region, which admits every throw code: a system throw that reaches
// it ends the process with fatal error 95, any other exception with 99. Answers the body's status.
int outermost_region(int (*body)());

// The entry proper: start-up, the library stages, the console (or the named script); never returns.
[[noreturn]] void entry();

}  // namespace kiv::boot
