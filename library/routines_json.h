#pragma once
// The JSON decoder's routine, found by name by the JSON stage:
// - `json-unescape` str [string!]: rewrites the string's escapes in place from its position (\" \\ \/ \b \f
//   \n \r \t, \uXXXX with surrogate pairs joined) and answers it; a broken \u escape raises script
//   invalid-data.

namespace kiv::library {

void register_json_routines();

}  // namespace kiv::library
