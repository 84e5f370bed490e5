#pragma once
// The KIVBIN codec's routines, found by name by the codecs stage:
// - `kivbin-encode*` data [any-type!] compact? [logic!]: a new binary! holding the value's image, compact or
//   standard;
// - `kivbin-decode` payload [any-type!]: a file! or url! is read, a binary! taken as it is; the one decoded
//   value, or the block of all of them when there are several.

#include <span>

#include "library/routines.h"

namespace kiv::library {

// Lets the codecs stage make both routines by name, and gives the decoder what it needs from the evaluator.
void register_kivbin_routines();

// The rows themselves, for callers that run their code directly.
std::span<const RoutineRow> kivbin_routines();

}  // namespace kiv::library
