// The library makes each native! and action! from a spec and a number; the number must be the row of the same
// word in eval/natives.def or core/actions.def, or the word would run another routine.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/datatype.h"
#include "eval/natives.h"

namespace kiv {
namespace {

constexpr const char* action_words[] = {
    "",
#define KIV_ACTION(ident, word) word,
#include "core/actions.def"
#undef KIV_ACTION
};

struct Made {
  std::string where;  // source and line
  std::string word;
  bool native;
  int32_t number;
};

// The boot sources' names (relative to library/) and texts, in name order, read from the source tree: the
// program carries them only as the start-up image made of them.
std::vector<std::pair<std::string, std::string>> boot_sources() {
  std::vector<std::pair<std::string, std::string>> found;
  const std::filesystem::path folder = std::filesystem::path(KIV_TEST_SOURCE_DIR) / "library" / "boot";
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".kiv") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    found.emplace_back("boot/" + entry.path().filename().string(), text.str());
  }
  std::sort(found.begin(), found.end());
  return found;
}

// Every `word: make native! [spec N]` and `word: make action! [spec N]` of the boot sources.
std::vector<Made> made_in_boot() {
  static const std::regex definition(R"(^(\S+):\s+make (native|action)! \[.*\s(\d+)\]\s*$)");
  std::vector<Made> made;
  for (const auto& [name, source] : boot_sources()) {
    std::string_view text(source);
    size_t line_number = 0;
    for (size_t from = 0; from < text.size();) {
      size_t end = text.find('\n', from);
      if (end == std::string_view::npos) end = text.size();
      std::string line(text.substr(from, end - from));
      from = end + 1;
      ++line_number;
      if (line.find("make native!") == std::string::npos && line.find("make action!") == std::string::npos) continue;
      std::string where = name + ":" + std::to_string(line_number);
      std::smatch m;
      if (!std::regex_match(line, m, definition)) {
        ADD_FAILURE() << where << ": a native or action definition is written on one line as `word: make "
                      << "native! [spec number]`: " << line;
        continue;
      }
      made.push_back(Made{where, m[1], m[2] == "native", std::stoi(m[3])});
    }
  }
  return made;
}

TEST(BootNumbers, EachNumberNamesTheEntryOfTheSameWord) {
  std::vector<Made> made = made_in_boot();
  ASSERT_FALSE(made.empty());
  std::set<std::pair<bool, int32_t>> seen;
  for (const Made& m : made) {
    const char* listed = nullptr;
    if (m.native)
      listed = natives::name_of(m.number);
    else if (m.number >= 1 && m.number <= static_cast<int32_t>(action::slot_count))
      listed = action_words[m.number];
    EXPECT_EQ(std::string(listed ? listed : "(no such number)"), m.word)
        << m.where << ": " << m.word << " is made with number " << m.number;
    EXPECT_TRUE(seen.insert({m.native, m.number}).second) << m.where << ": number " << m.number << " made twice";
  }
}

}  // namespace
}  // namespace kiv
