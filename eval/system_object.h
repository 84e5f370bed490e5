#pragma once
// Reading the fields of the system object that the runtime itself consults (the stack-trace level, the
// source files of an error, the callback bits, the lexer's exit states, the money-digits option). The system
// object is ordinary language data: a script may replace any of these fields, so each read walks the path
// again and answers none where a step is missing or not an object.

#include <initializer_list>

#include "core/cell.h"

namespace kiv::system_object {

// The value at `system/<names...>`, or none.
Cell field(std::initializer_list<const char*> names);

// An integer field's value, or `otherwise` when the field holds anything else.
int32_t integer_field(std::initializer_list<const char*> names, int32_t otherwise);

}  // namespace kiv::system_object
