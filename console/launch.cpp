#include "console/launch.h"

#include <string>

#include "platform/command_line.h"
#include "runtime/print.h"
#include "runtime/stdout.h"

namespace kiv::console {

namespace {

// The first argument that is not a "--" switch names the script.
const std::string* script_argument() {
  const auto& args = platform::arguments();
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i].rfind("--", 0) == 0) continue;
    return &args[i];
  }
  return nullptr;
}

}  // namespace

int launch() {
  if (const std::string* script = script_argument()) {
    sys::print_line({"*** Error: cannot run ", script->c_str(), ": running scripts is not yet supported"});
    return 1;
  }
  sys::print_line({"--== Kiv ", "0.1.0", " ==-- "});
  sys::print_line({"Type HELP for starting information. "});
  sys::print_line({""});
  stdout_::flush();
  return 0;
}

}  // namespace kiv::console
