#pragma once
// The type predicates: routines that answer whether a value is of one datatype, or of one of the types a
// global typeset word holds at the time of the call. They allocate nothing.

namespace kiv::library {

// Lets the type predicates stage make each predicate by name, and notes where the typeset words live.
void register_type_predicates();

}  // namespace kiv::library
