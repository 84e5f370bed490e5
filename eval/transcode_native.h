#pragma once
// The `transcode` native: UTF-8 source in a binary! or string! to values, through the lexer (io/lexer.h).

#include <cstdint>

namespace kiv::natives {

// Arguments: src [binary! string!]; refinements /next, /one, /prescan, /scan, /part length, /into dst,
// /trace callback.
void transcode_(bool check, const int32_t* refinements);

// Puts `transcode` into the native table (start-up calls it with the other natives).
void install_transcode();

}  // namespace kiv::natives
