#include "platform/environment.h"

#include <cstdlib>
#include <cstring>

extern char** environ;

namespace kiv::platform {

std::vector<std::pair<std::string, std::string>> list_env() {
  std::vector<std::pair<std::string, std::string>> pairs;
  if (!environ) return pairs;
  for (char** entry = environ; *entry; ++entry) {
    const char* text = *entry;
    const char* equals = text[0] ? std::strchr(text + 1, '=') : nullptr;
    if (equals)
      pairs.emplace_back(std::string(text, static_cast<size_t>(equals - text)), std::string(equals + 1));
    else
      pairs.emplace_back(std::string(text), std::string());
  }
  return pairs;
}

bool unset_env(const char* name) { return ::unsetenv(name) == 0; }

}  // namespace kiv::platform
