#pragma once
// The JSON decoder's routines, found by name by the JSON stage:
// - `json-unescape` str [string!]: rewrites the string's escapes in place from its position (\" \\ \/ \b \f
//   \n \r \t, \uXXXX with surrogate pairs joined) and answers it; a broken \u escape raises script
//   invalid-data;
// - `json-decode` input [string!] fields [block!] names [map!]: load-json's short road (library/json_decode.h);
//   false when it leaves the text to the parse rules;
// - `json-encode` output [string!] value indent ascii: to-json's short road
//   (library/json_encode.h); false when it leaves the value to the encoder's functions.

namespace kiv::library {

void register_json_routines();

}  // namespace kiv::library
