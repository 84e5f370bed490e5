#pragma once
// load-json's short road (see json_decode.cpp).

#include "core/cell.h"

namespace kiv::library::json {

// Decodes the JSON text of a string! from its index. On success sets the decoder's fields through
// `field_words` (_out _res _tmp _str _s _e mark line-ct last-lf, bound to them) as the parse rules leave
// them, adds the names it judged to `names` (a map! that stays put) and answers true; otherwise changes
// nothing and answers false.
bool decode(const Cell& input, const Cell& field_words, Cell* names);

}  // namespace kiv::library::json
