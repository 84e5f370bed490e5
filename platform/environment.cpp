#include "platform/environment.h"

#include <pwd.h>
#include <unistd.h>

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

namespace {

bool absolute(const char* path) { return path && path[0] == '/'; }

// `base` without its trailing slashes, then `tail`: the root stays "/".
std::string join_folder(std::string base, const char* tail) {
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  if (base.back() != '/') base += '/';
  return base + tail;
}

std::string home_from_password_database() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return {};
  return absolute(found->pw_dir) ? std::string(found->pw_dir) : std::string();
}

}  // namespace

std::string user_config_folder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (absolute(xdg)) return join_folder(xdg, "kiv/");
  const char* home = std::getenv("HOME");
  std::string base = absolute(home) ? std::string(home) : home_from_password_database();
  return base.empty() ? std::string() : join_folder(base, ".config/kiv/");
}

std::string user_cache_folder() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (absolute(xdg)) return join_folder(xdg, "kiv/");
  const char* home = std::getenv("HOME");
  std::string base = absolute(home) ? std::string(home) : home_from_password_database();
  return base.empty() ? std::string() : join_folder(base, ".cache/kiv/");
}

}  // namespace kiv::platform
