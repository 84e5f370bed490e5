// Command lines to argument lists: a small state machine over the bytes (UTF-8 passes through unchanged,
// since none of its bytes is a quote, backslash or blank).

#include "io/process_split.h"

namespace kiv::process {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

SplitFault split_command(std::string_view line, std::vector<std::string>& argv) {
  argv.clear();
  if (line.find('\0') != std::string_view::npos) return SplitFault::nul_byte;
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;  // a word has started, even if it is still empty ('' or "")
  size_t i = 0, n = line.size();
  while (i < n) {
    char c = line[i++];
    if (is_blank(c)) {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
    } else if (c == '\\') {
      if (i == n) return SplitFault::trailing_backslash;
      word += line[i++];
      in_word = true;
    } else if (c == '\'') {
      size_t close = line.find('\'', i);
      if (close == std::string_view::npos) return SplitFault::open_quote;
      word.append(line.substr(i, close - i));
      i = close + 1;
      in_word = true;
    } else if (c == '"') {
      for (;;) {
        if (i == n) return SplitFault::open_quote;
        char q = line[i++];
        if (q == '"') break;
        if (q == '\\') {
          if (i == n) return SplitFault::open_quote;
          char next = line[i];
          // Only a quote or a backslash is escaped; any other backslash stays as it was written.
          if (next == '"' || next == '\\') ++i, q = next;
        }
        word += q;
      }
      in_word = true;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(std::move(word));
  argv = std::move(words);
  return SplitFault::none;
}

}  // namespace kiv::process
