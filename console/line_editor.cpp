/*
 * Turns terminal bytes into key events, applies these to a line being edited, and builds the text
 * that redraws it as one terminal row. Bytes go one at a time into KeyDecoder::feed(), which keeps
 * unfinished sequences between calls; apply() then changes the Line or answers an Outcome for the
 * caller to act on, and render() returns the new row. Positions count code points, and only
 * render() deals in columns. Nothing here reads or writes the terminal itself.
 */
#include "console/line_editor.h"

#include <cstdlib>

#include "core/display_width.h"

namespace kiv::console::editor {

namespace {

std::optional<KeyEvent> key(Key k) { return KeyEvent{k, 0}; }

// Ctrl with a letter sends the letter's place in the alphabet: Ctrl+A is 1, Ctrl+W is 23. Tab and
// Ctrl+I (9) therefore cannot be told apart, nor Enter and Ctrl+M (13). ESC (27) does not get
// here, as feed() takes it first.
std::optional<KeyEvent> control_key(uint8_t byte) {
  switch (byte) {
    case 1: return key(Key::home);
    case 2: return key(Key::left);
    case 3: return key(Key::interrupt);
    case 4: return key(Key::end_of_input);
    case 5: return key(Key::end);
    case 6: return key(Key::right);
    case 8:
    case 127: return key(Key::backspace);
    case 9: return key(Key::tab);
    case 10:
    case 13: return key(Key::enter);
    case 11: return key(Key::clear_input);
    case 12: return key(Key::clear_screen);
    case 14: return key(Key::down);
    case 16: return key(Key::up);
    case 21: return key(Key::kill_before);
    case 23: return key(Key::kill_word);
    case 26: return key(Key::suspend);
    default: return std::nullopt;  // other control characters are ignored
  }
}

// The columns a character takes on the terminal.
int width_of(char32_t c) { return c < 32 ? 2 : char_width::of(c); }

// Skips the delimiters left of `pos`, then the word before them: in "foo bar" with two spaces
// after it, 9 goes to 7 and then to 4. Answers 0 when there is no word.
size_t word_start_before(const std::u32string& text, size_t pos) {
  size_t p = pos;
  while (p > 0 && word_delimiter(text[p - 1])) --p;
  while (p > 0 && !word_delimiter(text[p - 1])) --p;
  return p;
}

// Stops just behind a word, not at the start of the next: in "foo bar", 0 gives 3 and 3 gives 7.
size_t word_end_after(const std::u32string& text, size_t pos) {
  size_t p = pos;
  while (p < text.size() && word_delimiter(text[p])) ++p;
  while (p < text.size() && !word_delimiter(text[p])) ++p;
  return p;
}

// Index 0 stands for the line being typed and n for history[n - 1], so the newest entry comes
// first in `history`. The entry is copied: edits to a recalled line leave the history alone and
// are lost at the next Up or Down.
void show_history_entry(Line& line) {
  if (line.hist_idx == 0) {
    line.text = line.hist_line;
    line.pos = line.hist_pos;
  } else {
    line.text = line.history[line.hist_idx - 1];
    line.pos = line.text.size();
  }
}

// Up (older) and Down (newer): at 0 the line being typed comes back as it was left.
void fetch_history(Line& line, bool older) {
  // Saved before the index moves, as show_history_entry() overwrites the text. With an empty
  // history the index stays 0 and Up puts the same line back.
  if (line.hist_idx == 0) {
    line.hist_line = line.text;
    line.hist_pos = line.pos;
  }
  if (older) {
    if (line.hist_idx < line.history.size()) ++line.hist_idx;
  } else {
    if (line.hist_idx == 0) return;
    --line.hist_idx;
  }
  show_history_entry(line);
}

// Encodes as UTF-8: U+20AC becomes E2 82 AC. There is no range check; what feed() delivers is
// already free of surrogates and of values above 0x10FFFF.
void append_code_point(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// A control character in a prompt shows as a caret and a letter, so that it cannot move the cursor.
void append_shown(std::string& out, char32_t c) {
  // Has to fill the columns width_of() counts, two for each of these: 1 shows as ^A, 27 as ^[.
  if (c < 32) {
    out += '^';
    out += static_cast<char>(c + 64);
  } else {
    append_code_point(out, c);
  }
}

// Zero must send nothing, because terminals read a count of 0 as 1.
void move_right(std::string& out, int n) {
  if (n > 0) out += "\x1b[" + std::to_string(n) + "C";
}

}  // namespace

// Other characters belong to words, so the word keys treat "foo-bar" as one word.
bool word_delimiter(char32_t c) {
  switch (c) {
    case '/': case '\\': case '^': case '[': case ']': case '(': case ')': case '{': case '}':
    case '"': case '@': case ':': case ';': case ' ': case '\t': return true;
    default: return false;
  }
}

// No event means that a sequence is unfinished or that the byte was ignored; the caller just feeds
// the next one. An escape sequence and a UTF-8 sequence are never open at the same time.
std::optional<KeyEvent> KeyDecoder::feed(uint8_t byte) {
  if (!sequence_.empty()) {
    sequence_ += static_cast<char>(byte);
    // This test must come before the one for the final byte, since '[' and 'O' themselves lie
    // between 0x40 and 0x7E.
    if (sequence_.size() == 2) {
      if (byte == '[' || byte == 'O') return std::nullopt;
      // ESC followed by another key (Alt with a key): taken as Esc, the key dropped.
      sequence_.clear();
      return key(Key::escape);
    }
    // Digits and ';' lie below this range, so in ESC [ 3 ~ the 3 is collected and the ~ ends the
    // sequence.
    if (byte >= 0x40 && byte <= 0x7E) return finish_sequence();
    if (sequence_.size() > 16) sequence_.clear();  // not a sequence we know
    return std::nullopt;
  }
  if (utf8_left_ > 0) {
    if ((byte & 0xC0) != 0x80) {
      utf8_left_ = 0;  // a broken sequence: drop it and read this byte afresh
      // Goes only one level deep, as utf8_left_ is now 0.
      return feed(byte);
    }
    // Each continuation byte adds six bits: E2 82 AC goes from 2 to 0x82 to 0x20AC.
    code_point_ = (code_point_ << 6) | (byte & 0x3F);
    if (--utf8_left_ > 0) return std::nullopt;
    if (code_point_ > 0x10FFFF || (code_point_ >= 0xD800 && code_point_ <= 0xDFFF)) return std::nullopt;
    return KeyEvent{Key::character, code_point_};
  }
  if (byte == 27) {
    sequence_ = "\x1b";
    return std::nullopt;
  }
  if (byte < 32 || byte == 127) return control_key(byte);
  if (byte < 0x80) return KeyEvent{Key::character, byte};
  // C0 and C1 could only start overlong forms, and leads above F4 only values beyond 0x10FFFF.
  // Such bytes, like stray continuation bytes, are dropped without a trace.
  if ((byte & 0xE0) == 0xC0 && byte >= 0xC2) {
    code_point_ = byte & 0x1F;
    utf8_left_ = 1;
  } else if ((byte & 0xF0) == 0xE0) {
    code_point_ = byte & 0x0F;
    utf8_left_ = 2;
  } else if ((byte & 0xF8) == 0xF0 && byte <= 0xF4) {
    code_point_ = byte & 0x07;
    utf8_left_ = 3;
  }
  return std::nullopt;
}

// An ESC byte alone may be the Esc key or the start of a sequence, and only a gap in the input
// tells which. Once a second byte has come, the sequence stays open.
std::optional<KeyEvent> KeyDecoder::pause() {
  if (sequence_ == "\x1b") {
    sequence_.clear();
    return key(Key::escape);
  }
  return std::nullopt;
}

std::optional<KeyEvent> KeyDecoder::finish_sequence() {
  std::string s = sequence_;
  sequence_.clear();
  char final = s.back();
  // What stands between the two opening bytes and the final one: "1;5" for ESC [ 1 ; 5 C, which is
  // Ctrl+Right, and nothing for ESC [ A. feed() calls this from the third byte on, so the length
  // cannot go below zero.
  std::string params = s.substr(2, s.size() - 3);
  bool ctrl = params.find(";5") != std::string::npos;
  switch (final) {
    case 'A': return key(Key::up);
    case 'B': return key(Key::down);
    case 'C': return key(ctrl ? Key::word_right : Key::right);
    case 'D': return key(ctrl ? Key::word_left : Key::left);
    case 'H': return key(Key::home);
    case 'F': return key(Key::end);
    case '~': {
      // atoi stops at the ';', so "3;5" still counts as 3.
      int n = std::atoi(params.c_str());
      if (n == 1 || n == 7) return key(Key::home);
      if (n == 4 || n == 8) return key(Key::end);
      if (n == 3) return key(Key::delete_forward);
      return std::nullopt;
    }
    default: return std::nullopt;
  }
}

// Keeps line.pos between 0 and the text's length, which insert, erase and render() rely on. An
// Outcome other than `editing` leaves the line untouched.
Outcome apply(Line& line, const KeyEvent& k) {
  std::u32string& t = line.text;
  switch (k.key) {
    case Key::character:
      t.insert(line.pos, 1, k.ch);
      ++line.pos;
      break;
    case Key::enter: return Outcome::enter;
    case Key::tab: return t.empty() ? Outcome::editing : Outcome::tab;
    case Key::escape: return Outcome::escape;
    case Key::backspace:
      if (line.pos > 0) t.erase(--line.pos, 1);
      break;
    case Key::delete_forward:
      if (line.pos < t.size()) t.erase(line.pos, 1);
      break;
    case Key::left:
      if (line.pos > 0) --line.pos;
      break;
    case Key::right:
      if (line.pos < t.size()) ++line.pos;
      break;
    case Key::word_left: line.pos = word_start_before(t, line.pos); break;
    case Key::word_right: line.pos = word_end_after(t, line.pos); break;
    case Key::up: fetch_history(line, true); break;
    case Key::down: fetch_history(line, false); break;
    case Key::home: line.pos = 0; break;
    case Key::end: line.pos = t.size(); break;
    case Key::clear_input:
      t.clear();
      line.pos = 0;
      break;
    case Key::kill_before:
      t.erase(0, line.pos);
      line.pos = 0;
      break;
    case Key::kill_word: {
      // The delimiters between the word and the caret go too: "foo bar" with two trailing spaces
      // becomes "foo ".
      size_t start = word_start_before(t, line.pos);
      t.erase(start, line.pos - start);
      line.pos = start;
      break;
    }
    case Key::clear_screen: return Outcome::clear_screen;
    case Key::interrupt: return Outcome::interrupt;
    case Key::suspend: return Outcome::suspend;
    case Key::end_of_input:
      // Ctrl+D ends the input only on an empty line; otherwise it deletes the character under the
      // caret.
      if (t.empty()) return Outcome::end_of_input;
      if (line.pos < t.size()) t.erase(line.pos, 1);
      break;
  }
  return Outcome::editing;
}

// view.scroll carries over between calls and indexes the prompt and the input joined together, so
// a long prompt scrolls out of sight as well.
std::string render(const Line& line, View& view) {
  // What is shown: the prompt, then the input (each hidden character as "*").
  std::u32string shown = view.prompt;
  for (char32_t c : line.text) shown += view.hide ? U'*' : c;
  size_t caret = view.prompt.size() + line.pos;
  // One column stays free at the right edge, so that the terminal never wraps the row by itself.
  int room = view.columns - view.left - 1;
  if (room < 1) room = 1;
  // The caret may have jumped left of the first shown character, as Home does.
  if (view.scroll > caret) view.scroll = caret;
  // Measures in columns, since a character may take more than one. With a room of 10, narrow
  // characters and the caret at 15, the scroll settles at 6: nine columns before the caret and one
  // for its cell.
  auto span = [&](size_t from, size_t to) {
    int w = 0;
    for (size_t i = from; i < to; ++i) w += width_of(shown[i]);
    return w;
  };
  // The caret's own cell must fit too.
  int caret_cell = caret < shown.size() ? width_of(shown[caret]) : 1;
  while (view.scroll < caret && span(view.scroll, caret) + caret_cell > room) ++view.scroll;
  // Scroll back when everything up to the caret fits again (after deletions).
  while (view.scroll > 0 && span(view.scroll - 1, caret) + caret_cell <= room) --view.scroll;
  std::string out = "\r";
  move_right(out, view.left);
  int used = 0;
  for (size_t i = view.scroll; i < shown.size(); ++i) {
    int w = width_of(shown[i]);
    if (used + w > room) break;
    append_shown(out, shown[i]);
    used += w;
  }
  // Wipes what a longer earlier row left behind, then sets the cursor on the caret's column.
  out += "\x1b[K\r";
  move_right(out, view.left + span(view.scroll, caret));
  return out;
}

std::u32string from_utf8(const std::string& text) {
  std::u32string out;
  KeyDecoder d;
  for (unsigned char c : text) {
    // ASCII bypasses the decoder, which would turn a tab or an ESC into a key; the bytes that do
    // reach it can only yield characters.
    if (c < 0x80) {
      out += c;
      continue;
    }
    if (auto k = d.feed(c)) out += k->ch;
  }
  return out;
}

// Control characters are written as they are, not in the caret form render() shows.
std::string to_utf8(const std::u32string& text) {
  std::string out;
  for (char32_t c : text) append_code_point(out, c);
  return out;
}

}  // namespace kiv::console::editor
