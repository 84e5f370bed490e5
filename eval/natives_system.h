#pragma once
// Hooks of the system natives that upper layers install.

namespace kiv::natives {

// One pass of the GUI message loop that does not wait for a message; `wait` runs it after sleeping. The GUI
// backend installs it; until then `wait` only sleeps.
using DoEvents = void (*)();
void set_do_events_hook(DoEvents hook);

}  // namespace kiv::natives
