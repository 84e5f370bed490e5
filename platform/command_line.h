#pragma once
// The process command line, kept as the program received it; the language's only access to it.

#include <string>
#include <vector>

namespace kiv::platform {

void set_command_line(int argc, char** argv);
const std::vector<std::string>& arguments();  // argv, program name first

}  // namespace kiv::platform
