#pragma once
// The system routines: routine! values whose code is C++ in the routine table, made at start-up in the
// system routines stage.

namespace kiv::library {

// Registers each routine's code and sets its word to a routine! made from its spec.
void make_system_routines();

}  // namespace kiv::library
