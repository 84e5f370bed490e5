#pragma once
// Reading one line for `ask`: with the line editor when standard input and output are terminals, else plain
// line reads (no prompt written; the end of input answers "quit", as a closed console does).

#include <string>
#include <vector>

namespace kiv::console::reader {

enum class Kind { line, tab, quit };

struct Result {
  Kind kind;
  std::string text;  // the line (UTF-8); for tab, the input line
  size_t pos = 0;    // for tab, the caret's position in the input (in characters)
};

// What completion gave for a Tab: nothing, or the new input line with its caret, and the candidates to list.
struct Completion {
  bool given = false;
  std::string line;
  size_t pos = 0;
  std::vector<std::string> candidates;
};

struct Request {
  std::string prompt;
  std::vector<std::string> history;  // newest first
  bool hide = false;
  // Continues the line left when Tab returned, applying the completion.
  bool resume = false;
  Completion completion;
};

Result read_line(const Request& request);

// Where printing left the cursor's row, so that a prompt follows text left by `prin`.
void note_output(const char* utf8, size_t size, bool line_feed);

}  // namespace kiv::console::reader
