// The platform queries: the command line joined from argv, and the system's description from uname's fields.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "platform/command_line.h"
#include "platform/os_info.h"

namespace {

using Args = std::vector<std::string>;

// The language's splitting of a command line, written from its rule: runs of spaces or tabs outside double
// quotes end an argument, a quote flips the toggle and stays, an empty argument is dropped, then one
// leading and one trailing quote are stripped.
Args split_command_line(const std::string& text) {
  Args raw;
  std::string current;
  bool quoted = false;
  for (char c : text) {
    if (c == '"') quoted = !quoted;
    if (!quoted && (c == ' ' || c == '\t')) {
      raw.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  raw.push_back(current);
  Args args;
  for (std::string a : raw) {
    if (a.empty()) continue;
    if (a.front() == '"') a.erase(0, 1);
    if (!a.empty() && a.back() == '"') a.pop_back();
    args.push_back(a);
  }
  return args;
}

TEST(CommandLine, JoinedArgumentsSplitBackWhole) {
  const Args cases[] = {
      {"/usr/bin/kiv"},
      {"kiv", "--cli", "script.kiv", "a", "b"},
      {"kiv", "", "x", ""},
      {"/opt/my kiv/kiv", "two words", "tab\there", " leading", "trailing ", "  "},
      {"kiv", "é ü", "😀", "a=b c"},
  };
  for (const Args& argv : cases) {
    std::string joined = kiv::platform::join_command_line(argv);
    EXPECT_EQ(split_command_line(joined), argv) << joined;
  }
  EXPECT_EQ(kiv::platform::join_command_line({"kiv", "a b", ""}), "kiv \"a b\" \"\"");
}

TEST(OsInfo, DescriptionFromReleaseAndMachine) {
  struct Case {
    const char* release;
    const char* machine;
    const char* arch;
    int version[3];
    int32_t build;
  };
  const Case cases[] = {
      {"6.1.0-18-amd64", "x86_64", "x86-64", {6, 1, 0}, 18},
      {"5.15.146.1-microsoft-standard-WSL2", "x86_64", "x86-64", {5, 15, 146}, 1},
      {"4.4.300", "aarch64", "ARM64", {4, 4, 255}, 0},
      {"6.8", "riscv64", "Unknown", {6, 8, 0}, 0},
      {"1000.2.3-4", "i686", "x86-32", {255, 2, 3}, 4},
      {"", "armv7l", "ARM", {0, 0, 0}, 0},
      {"3.10.0-99999999999.el7", "ia64", "IA-64", {3, 10, 0}, INT32_MAX},
  };
  for (const Case& c : cases) {
    kiv::platform::OsInfo info = kiv::platform::describe_os(c.release, c.machine);
    EXPECT_EQ(info.name, std::string("Linux ") + c.release);
    EXPECT_EQ(info.arch, c.arch) << c.machine;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(info.version[i], c.version[i]) << c.release << " number " << i;
    EXPECT_EQ(info.build, c.build) << c.release;
  }
}

}  // namespace
