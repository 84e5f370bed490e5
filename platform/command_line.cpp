#include "platform/command_line.h"

namespace kiv::platform {

namespace {
std::vector<std::string>& args() {
  static std::vector<std::string> a;
  return a;
}

bool needs_quotes(const std::string& arg) { return arg.empty() || arg.find_first_of(" \t") != std::string::npos; }
}  // namespace

void set_command_line(int argc, char** argv) {
  args().assign(argv, argv + argc);
}

const std::vector<std::string>& arguments() { return args(); }

std::string join_command_line(const std::vector<std::string>& list) {
  std::string text;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) text += ' ';
    text += needs_quotes(list[i]) ? '"' + list[i] + '"' : list[i];
  }
  return text;
}

std::string command_line() { return join_command_line(args()); }

}  // namespace kiv::platform
