#pragma once
// Routines made at start-up: routine! values whose code is C++, found by name in tables of rows.
//
// A row names the word, its spec as Kiv text (or null when a library stage gives the spec), the C++ code and
// the result's kind. Two ways to make them, both only while start-up runs:
// - `make_routines` makes every row of a table at once, from the row's spec text;
// - a stage's Kiv source calls `system-routine spec [#system name]` for rows registered with
//   `register_routines`; a name no table holds stops start-up.
// Either way the routine keeps a body block [#system name] for reflection. When start-up ends the word
// `system-routine` is unset and neither way makes routines any more, so a script can only meet `routine`.

#include <span>

#include "eval/routine.h"

namespace kiv::library {

struct RoutineRow {
  const char* word;
  const char* spec;  // Kiv text of the spec block; null when a stage's source gives it
  routine::Code code;
  routine::ReturnType result;
};

// Makes a routine for every row and sets the row's word to it.
void make_routines(std::span<const RoutineRow> rows);
// Lets the `system-routine` maker find these rows by name.
void register_routines(std::span<const RoutineRow> rows);

// Sets `system-routine` for the stages' sources (start-up calls it once, before the system routines stage).
void install_routine_maker();
// Unsets `system-routine` and `system-hook`; from now on no routine is made.
void end_routine_making();
// True until start-up ends.
bool start_up_running_q();

// Registers the code of the system routines stage.
void register_system_routines();
// Registers the code of the codecs stage.
void register_codec_routines();

}  // namespace kiv::library
