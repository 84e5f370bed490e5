#include "platform/os_info.h"

#include <sys/utsname.h>

#include <cstring>
#include <vector>

namespace kiv::platform {

namespace {

struct MachineWord {
  const char* machine;  // uname's machine field, or a prefix of it when it ends with '*'
  const char* arch;
};
constexpr MachineWord machine_words[] = {
    {"x86_64", "x86-64"}, {"amd64", "x86-64"}, {"i386", "x86-32"}, {"i486", "x86-32"}, {"i586", "x86-32"},
    {"i686", "x86-32"},   {"aarch64", "ARM64"}, {"arm64", "ARM64"}, {"ia64", "IA-64"},  {"arm*", "ARM"},
};

const char* arch_of(const std::string& machine) {
  for (const MachineWord& m : machine_words) {
    size_t n = std::strlen(m.machine);
    bool prefix = m.machine[n - 1] == '*';
    if (prefix ? machine.compare(0, n - 1, m.machine, n - 1) == 0 : machine == m.machine) return m.arch;
  }
  return "Unknown";
}

// The runs of decimal digits in the text, each clamped to `limit`; at most `count` of them.
std::vector<int64_t> numbers_in(const std::string& text, size_t count, int64_t limit) {
  std::vector<int64_t> numbers;
  for (size_t i = 0; i < text.size() && numbers.size() < count;) {
    if (text[i] < '0' || text[i] > '9') {
      ++i;
      continue;
    }
    int64_t v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) v = v * 10 + (text[i] - '0') > limit ? limit : v * 10 + (text[i] - '0');
    numbers.push_back(v);
  }
  return numbers;
}

}  // namespace

OsInfo describe_os(const std::string& release, const std::string& machine) {
  OsInfo info{"Linux " + release, arch_of(machine), {0, 0, 0}, 0};
  std::vector<int64_t> numbers = numbers_in(release, 4, INT32_MAX);
  for (size_t i = 0; i < 3 && i < numbers.size(); ++i) info.version[i] = static_cast<uint8_t>(numbers[i] > 255 ? 255 : numbers[i]);
  if (numbers.size() > 3) info.build = static_cast<int32_t>(numbers[3]);
  return info;
}

OsInfo os_info() {
  utsname u{};
  if (uname(&u) != 0) return describe_os("", "");
  return describe_os(u.release, u.machine);
}

}  // namespace kiv::platform
