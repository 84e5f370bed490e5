#pragma once
// The operating system's description for `os-info`, read from uname on Linux.
//
// Mapping (the fields keep the names and kinds the language's object uses):
// - name: "Linux " followed by the kernel release, e.g. "Linux 6.1.0-18-amd64";
// - arch: x86_64 gives x86-64, i386..i686 x86-32, aarch64 and arm64 ARM64, other arm* ARM, ia64 IA-64, anything
//   else Unknown;
// - version: the first three numbers of the release, each clamped to 255 (0 when missing);
// - build: the number after them (18 in 6.1.0-18-amd64), or 0.

#include <cstdint>
#include <string>

namespace kiv::platform {

struct OsInfo {
  std::string name;
  std::string arch;
  uint8_t version[3];
  int32_t build;
};

// The description made from uname's release and machine fields.
OsInfo describe_os(const std::string& release, const std::string& machine);
// The running system's description.
OsInfo os_info();

}  // namespace kiv::platform
