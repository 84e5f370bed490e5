/*
 * Keeps the UTF-16 text with its selection, a single undo record and an index of line starts.
 * Edits from replace_selection and undo both go through replace_range, which changes the text,
 * records the extent in last_change_ and patches the index if one is built; set_text swaps the
 * whole text and drops the index instead. The line queries rebuild a dropped index on demand
 * through ensure_index. Positions are moved off the middle of a surrogate pair, or of a CR LF in
 * multi-line text, before the caret and word functions use them.
 */
#include "platform/win/controls/edit_text.h"

#include <algorithm>

namespace kiv::win {

namespace {

constexpr char16_t CR = u'\r';
constexpr char16_t LF = u'\n';

bool is_high_surrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low_surrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
bool is_line_end(char16_t c) { return c == CR || c == LF; }
bool is_blank(char16_t c) { return c == u' ' || c == u'\t'; }
// Punctuation counts as part of a word, so "foo,bar" is one word to the functions below.
bool is_word_unit(char16_t c) { return !is_blank(c) && !is_line_end(c); }

}  // namespace

// A lone CR, a lone LF and a CR LF pair each become one CR LF, so text already in that form passes
// through unchanged. The line index relies on this: it looks only for LF and takes a line end to
// be two units.
std::u16string crlf_line_ends(std::u16string_view s) {
  std::u16string out;
  out.reserve(s.size() + s.size() / 16);
  for (size_t i = 0; i < s.size(); ++i) {
    const char16_t c = s[i];
    if (c == CR) {
      out += u"\r\n";
      if (i + 1 < s.size() && s[i + 1] == LF) ++i;
    } else if (c == LF) {
      out += u"\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::u16string EditText::prepared(std::u16string_view s, Source source) const {
  if (multiline_) return crlf_line_ends(s);
  if (source == Source::Pasted) {
    const size_t end = s.find_first_of(u"\r\n");
    if (end != std::u16string_view::npos) s = s.substr(0, end);
  }
  return std::u16string(s);
}

// Clamps first, then steps back one unit if the position splits a pair. In multi-line "a\r\nb", 2
// becomes 1.
int EditText::valid_position(int pos) const {
  pos = std::clamp(pos, 0, length());
  if (pos > 0 && pos < length()) {
    const char16_t before = text_[pos - 1], after = text_[pos];
    if (is_high_surrogate(before) && is_low_surrogate(after)) return pos - 1;
    if (multiline_ && before == CR && after == LF) return pos - 1;
  }
  return pos;
}

void EditText::select(int anchor, int caret) {
  anchor_ = valid_position(anchor);
  caret_ = valid_position(caret);
}

std::u16string_view EditText::selected() const {
  return std::u16string_view(text_).substr(selection_start(), selection_end() - selection_start());
}

void EditText::set_text(std::u16string_view s) {
  // The old length has to be taken before text_ is overwritten; the inserted length is filled in
  // after it.
  last_change_ = {0, length(), 0};
  text_ = multiline_ ? crlf_line_ends(s) : std::u16string(s);
  last_change_.inserted = length();
  anchor_ = caret_ = 0;
  undo_ = {};
  modified_ = false;
  index_valid_ = false;
}

int EditText::fitting_length(std::u16string_view s, int room) const {
  if (room <= 0) return 0;
  if (static_cast<size_t>(room) >= s.size()) return static_cast<int>(s.size());
  // Here room is less than s.size(), so s[n] below is in range.
  int n = room;
  // Never keep half of a pair.
  if (is_high_surrogate(s[n - 1]) && is_low_surrogate(s[n])) --n;
  else if (multiline_ && s[n - 1] == CR && s[n] == LF) --n;
  return n;
}

EditText::Outcome EditText::replace_selection(std::u16string_view arriving, Source source, bool undoable) {
  Outcome outcome;
  std::u16string s = prepared(arriving, source);
  const int from = selection_start(), to = selection_end();
  // The selected text is about to go, so its space counts as free: with a limit of 10, a length of
  // 8 and 3 units selected, 5 units fit.
  const int room = limit_ - (length() - (to - from));
  const int keep = fitting_length(s, room);
  if (keep < static_cast<int>(s.size())) {
    outcome.truncated = true;
    s.resize(keep);
    // When nothing fits, the selection stays as it was rather than being deleted.
    if (s.empty()) return outcome;
  }
  // An empty string over a non-empty selection goes on, as a plain deletion.
  if (s.empty() && from == to) return outcome;

  // Typing that continues where the last typed run ended joins its undo record. After "a" typed at
  // 5 the record ends at 6, so "b" typed at 6 makes it 2 units long, and one undo removes both.
  const bool extends_typing = undoable && source == Source::Typed && from == to && undo_.valid && undo_.typing &&
                              undo_.position + undo_.inserted == from;
  if (extends_typing) {
    undo_.inserted += static_cast<int>(s.size());
  } else if (undoable) {
    undo_ = Undo{true, from, std::u16string(text_.substr(from, to - from)), static_cast<int>(s.size()),
                 source == Source::Typed && from == to};
  }
  replace_range(from, to, s);
  anchor_ = caret_ = from + static_cast<int>(s.size());
  modified_ = true;
  outcome.changed = true;
  return outcome;
}

bool EditText::undo() {
  if (!undo_.valid) return false;
  const int from = undo_.position, to = undo_.position + undo_.inserted;
  std::u16string now_there = text_.substr(from, to - from);
  const std::u16string restored = std::move(undo_.removed);
  replace_range(from, to, restored);
  // The record is turned round to describe the undo itself, so a second undo brings the change
  // back. Its typing flag is false, so later typing starts a new record.
  undo_ = Undo{true, from, std::move(now_there), static_cast<int>(restored.size()), false};
  anchor_ = from;
  caret_ = from + static_cast<int>(restored.size());
  modified_ = true;
  return true;
}

void EditText::replace_range(int from, int to, std::u16string_view s) {
  text_.replace(from, to - from, s);
  last_change_ = {from, to - from, static_cast<int>(s.size())};
  if (!multiline_ || !index_valid_) return;
  // Starts inside the replaced range go; later ones shift; the inserted line ends add theirs.
  const int delta = static_cast<int>(s.size()) - (to - from);
  // A start equal to from stays, since that line still begins there. Deleting 2 to 4 in "ab\r\ncd"
  // turns starts {0, 4} into {0}.
  auto first = std::upper_bound(starts_.begin(), starts_.end(), from);
  auto last = std::upper_bound(first, starts_.end(), to);
  for (auto it = last; it != starts_.end(); ++it) *it += delta;
  std::vector<int> added;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == LF) added.push_back(from + static_cast<int>(i) + 1);
  }
  first = starts_.erase(first, last);
  // The order stays ascending, as the binary searches need: added starts lie above from and at or
  // below the end of the inserted text, shifted ones beyond it.
  starts_.insert(first, added.begin(), added.end());
}

void EditText::ensure_index() const {
  if (index_valid_) return;
  starts_.assign(1, 0);
  // A single line keeps one start, 0, whatever characters it holds.
  if (multiline_) {
    for (size_t i = 0; i < text_.size(); ++i) {
      if (text_[i] == LF) starts_.push_back(static_cast<int>(i) + 1);
    }
  }
  index_valid_ = true;
}

int EditText::line_count() const {
  ensure_index();
  return static_cast<int>(starts_.size());
}

int EditText::line_start(int line) const {
  ensure_index();
  if (line < 0 || line >= static_cast<int>(starts_.size())) return -1;
  return starts_[line];
}

int EditText::line_of(int pos) const {
  ensure_index();
  pos = std::clamp(pos, 0, length());
  return static_cast<int>(std::upper_bound(starts_.begin(), starts_.end(), pos) - starts_.begin()) - 1;
}

int EditText::line_length(int line) const {
  const int start = line_start(line);
  if (start < 0) return 0;
  // The 2 leaves out the CR LF that ends each line but the last.
  const int next = line + 1 < line_count() ? starts_[line + 1] - 2 : length();
  return next - start;
}

int EditText::next_position(int pos) const {
  pos = valid_position(pos);
  if (pos >= length()) return length();
  if (pos + 1 < length()) {
    const char16_t c = text_[pos], after = text_[pos + 1];
    if ((is_high_surrogate(c) && is_low_surrogate(after)) || (multiline_ && c == CR && after == LF)) return pos + 2;
  }
  return pos + 1;
}

int EditText::previous_position(int pos) const {
  pos = valid_position(pos);
  if (pos <= 0) return 0;
  // Landing inside a pair moves back once more, so a pair is crossed in one step.
  return valid_position(pos - 1);
}

int EditText::word_left(int pos) const {
  pos = valid_position(pos);
  if (pos == 0) return 0;
  // A line end just before is a stop of its own.
  if (is_line_end(text_[pos - 1])) return previous_position(pos);
  int i = pos;
  while (i > 0 && is_blank(text_[i - 1])) --i;
  // Blanks at the start of a line end the move there, not in the line above.
  if (i > 0 && is_line_end(text_[i - 1])) return i;
  while (i > 0 && is_word_unit(text_[i - 1])) --i;
  return i;
}

// Skips the rest of the word and the blanks after it: in "ab  cd", 0 goes to 4. A line end stops
// the move and is crossed by a step of its own.
int EditText::word_right(int pos) const {
  pos = valid_position(pos);
  const int n = length();
  if (pos >= n) return n;
  if (is_line_end(text_[pos])) return next_position(pos);
  int i = pos;
  while (i < n && is_word_unit(text_[i])) ++i;
  while (i < n && is_blank(text_[i])) ++i;
  return i;
}

// The range takes in the blanks after the word: in "ab  cd", 1 and 3 both give {0, 4}. On a line
// end or at the end of the text it is empty.
std::pair<int, int> EditText::word_at(int pos) const {
  pos = valid_position(pos);
  const int n = length();
  int start = pos, end = pos;
  if (pos < n && is_word_unit(text_[pos])) {
    while (start > 0 && is_word_unit(text_[start - 1])) --start;
    while (end < n && is_word_unit(text_[end])) ++end;
  } else if (pos < n && is_blank(text_[pos])) {
    // On spaces: the word before with its spaces.
    while (start > 0 && is_blank(text_[start - 1])) --start;
    while (start > 0 && is_word_unit(text_[start - 1])) --start;
  }
  while (end < n && is_blank(text_[end])) ++end;
  return {start, end};
}

}  // namespace kiv::win
