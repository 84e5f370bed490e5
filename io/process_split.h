#pragma once
// Splits a command line into program arguments without a shell: words separated by space, tab, CR or LF;
// single quotes keep everything up to the next single quote; inside double quotes a backslash escapes only
// a double quote or a backslash; elsewhere a backslash escapes any character. Quotes may join a word from
// several pieces, and an empty pair of quotes is an empty argument. Nothing else is special: no variables,
// globs, pipes, redirections or comments, so text from outside can never become shell code.

#include <string>
#include <string_view>
#include <vector>

namespace kiv::process {

enum class SplitFault { none, open_quote, trailing_backslash, nul_byte };

// The arguments of `line`, or a fault (then `argv` is left empty).
SplitFault split_command(std::string_view line, std::vector<std::string>& argv);

}  // namespace kiv::process
