#pragma once
// to-json's short road (see json_encode.cpp).

#include "core/cell.h"

namespace kiv::library::json {

// Appends the JSON text of `value` to `output` (a string! that stays put) as the encoder's functions write
// it, pretty with `indent` (a string!, or null for compact text) and all ASCII when asked; answers true.
// When the value holds anything it leaves to those functions, writes nothing and answers false.
bool encode(Cell* output, const Cell& value, const Cell* indent, bool ascii);

}  // namespace kiv::library::json
