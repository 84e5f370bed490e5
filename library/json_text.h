#pragma once
// JSON string escapes, shared by the decoder's unescaping routine and its short road.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kiv::library::json {

// The character a one-letter escape (\" \\ \/ \b \f \n \r \t) stands for, from the letter after "\".
std::optional<uint32_t> simple_escape(uint32_t c);
// The code points of escaped text, \uXXXX with surrogate pairs joined; nothing when an escape is broken.
std::optional<std::u32string> unescaped(std::u32string_view in);

}  // namespace kiv::library::json
