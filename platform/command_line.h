#pragma once
// The process command line, kept as the program received it; the language's only access to it.

#include <string>
#include <vector>

namespace kiv::platform {

void set_command_line(int argc, char** argv);
const std::vector<std::string>& arguments();  // argv, program name first

// The command line as one text: the arguments joined by single spaces, an argument that is empty or holds a
// space or tab enclosed in double quotes, so that splitting at runs of spaces and tabs outside quotes (and
// stripping one leading and one trailing quote) gives the arguments back. An argument holding a double quote
// of its own may not come back whole: the text has no escape for it.
std::string join_command_line(const std::vector<std::string>& args);
std::string command_line();

}  // namespace kiv::platform
