#pragma once
// The console's line editor: keys decoded from terminal bytes, the edits they make to the input line, and the
// text that draws the line. Pure logic: the reading loop (console/reader.cpp) feeds it and writes its output.
//
// Invariants: 0 <= pos <= text.size(); history holds the entries newest first, and hist_idx lies between 0
// (the line being typed) and history.size().

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kiv::console::editor {

enum class Key {
  character,
  enter,
  tab,
  escape,
  backspace,
  delete_forward,
  left,
  right,
  word_left,
  word_right,
  up,
  down,
  home,
  end,
  clear_input,   // Ctrl+K
  kill_before,   // Ctrl+U
  kill_word,     // Ctrl+W
  clear_screen,  // Ctrl+L
  interrupt,     // Ctrl+C
  suspend,       // Ctrl+Z
  end_of_input,  // Ctrl+D
};

struct KeyEvent {
  Key key;
  char32_t ch = 0;
};

// Turns the bytes a terminal sends into keys: UTF-8 characters, control characters and the escape sequences
// of the cursor and editing keys (CSI and SS3 forms, with modifiers).
class KeyDecoder {
 public:
  std::optional<KeyEvent> feed(uint8_t byte);
  // The terminal sent nothing more for a while: a lone ESC was the Esc key.
  std::optional<KeyEvent> pause();
  // Whether an escape sequence has begun and waits for more bytes.
  bool in_escape() const { return !sequence_.empty(); }

 private:
  std::optional<KeyEvent> finish_sequence();
  std::string sequence_;
  char32_t code_point_ = 0;
  int utf8_left_ = 0;
};

struct Line {
  std::u32string text;
  size_t pos = 0;
  std::vector<std::u32string> history;  // newest first
  size_t hist_idx = 0;
  std::u32string hist_line;
  size_t hist_pos = 0;
};

enum class Outcome { editing, enter, escape, tab, interrupt, suspend, clear_screen, end_of_input };

// Applies one key to the line; answers what the reader must do next.
Outcome apply(Line& line, const KeyEvent& key);

// Where the line is drawn: the prompt follows `left` columns of text already on the terminal's row.
struct View {
  std::u32string prompt;
  int left = 0;
  int columns = 80;
  bool hide = false;
  size_t scroll = 0;  // first shown character of prompt and input, kept between draws
};

// The bytes that redraw the row: the part of prompt and input that fits, scrolled so that the caret shows,
// then the cursor put at the caret.
std::string render(const Line& line, View& view);

// Whether a character ends a word for the word moves and deletions.
bool word_delimiter(char32_t c);

std::u32string from_utf8(const std::string& text);
std::string to_utf8(const std::u32string& text);

}  // namespace kiv::console::editor
