#pragma once
// The process environment as name and value pairs, in the order the process holds them (UTF-8 bytes as they
// are), and the removal of one variable; reading and setting one go through runtime/os.

#include <string>
#include <utility>
#include <vector>

namespace kiv::platform {

// One pair per entry of the environment. A name ends at the first "=" that is not the entry's first
// character, so an entry beginning with "=" keeps it in its name; an entry without "=" has an empty value.
std::vector<std::pair<std::string, std::string>> list_env();
// Removes the variable; false when the system refused the name.
bool unset_env(const char* name);

// The folder for the program's own files, ending with "/": $XDG_CONFIG_HOME/kiv/ when that variable holds an
// absolute path, else .config/kiv/ in the user's home (HOME when it is absolute, else the password database's
// entry). Empty when no home is known: the caller then has none, never a shared folder such as /tmp.
std::string user_config_folder();
// The folder for files the program may lose and fetch again, ending with "/": $XDG_CACHE_HOME/kiv/ when that
// variable holds an absolute path, else .cache/kiv/ in the user's home; empty when no home is known.
std::string user_cache_folder();

}  // namespace kiv::platform
