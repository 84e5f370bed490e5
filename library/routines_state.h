#pragma once
// The system object's C++ side (library/routines_state.cpp).

namespace kiv::library {

// Lets the `system-routine` maker find the routines of system/state/GC.
void register_state_routines();
// Sets `system-hook`, the start-up word through which the library's Kiv code reaches what only the program
// knows; `end_routine_making` unsets it. Functions that need it after start-up keep its value in their body.
void make_start_up_hook();
// Once the system object exists: the money-digits option and the lexer's exit states are read from it.
void install_system_seams();

}  // namespace kiv::library
