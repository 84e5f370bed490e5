#include "platform/command_line.h"

namespace kiv::platform {

namespace {
std::vector<std::string>& args() {
  static std::vector<std::string> a;
  return a;
}
}  // namespace

void set_command_line(int argc, char** argv) {
  args().assign(argv, argv + argc);
}

const std::vector<std::string>& arguments() { return args(); }

}  // namespace kiv::platform
