#pragma once
// The text of an edit control, apart from its window: UTF-16 units, the selection (an anchor and an active end
// where the caret stands), one level of undo, the limit on what the user adds, and an index of line starts.
//
// A multi-line text ends its lines with CR LF only: a lone CR or LF that arrives is stored as CR LF, so a
// position counts one extra unit per line end. A single-line text keeps what WM_SETTEXT gives, and keeps only
// the first line of what is pasted. No position falls between the two units of a surrogate pair or of a
// CR LF: a position given there moves back to the pair's start.
//
// The line index follows each change in place (starts after the change shift by its length), and is built
// only when a line is first asked for, so typing at the end of a long text touches no more than the index.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kiv::win {

class EditText {
 public:
  static constexpr int DEFAULT_LIMIT = 32767;

  // How text arrives in place of the selection; all of it is held to the limit. A paste into a single line
  // keeps its first line; typed characters that follow one another undo together; Replaced is a program's
  // EM_REPLACESEL.
  enum class Source { Typed, Pasted, Replaced };

  // The last change of the text: `removed` units at `from` gave way to `inserted` units.
  struct Change {
    int from = 0, removed = 0, inserted = 0;
  };

  struct Outcome {
    bool changed = false;    // the text differs (or the selection text was replaced by itself)
    bool truncated = false;  // the limit cut what arrived
  };

  explicit EditText(bool multiline = false) : multiline_(multiline) {}

  bool multiline() const { return multiline_; }
  const std::u16string& text() const { return text_; }
  int length() const { return static_cast<int>(text_.size()); }

  // The whole text, not held to the limit; the selection goes to the start, undo and the modified flag clear.
  void set_text(std::u16string_view s);

  // Replaces the selection; the caret ends after what was inserted.
  Outcome replace_selection(std::u16string_view s, Source source, bool undoable = true);

  int anchor() const { return anchor_; }
  int caret() const { return caret_; }
  int selection_start() const { return anchor_ < caret_ ? anchor_ : caret_; }
  int selection_end() const { return anchor_ < caret_ ? caret_ : anchor_; }
  bool has_selection() const { return anchor_ != caret_; }
  std::u16string_view selected() const;
  // Both ends are clamped to the text and kept off the middle of a pair.
  void select(int anchor, int caret);

  const Change& last_change() const { return last_change_; }

  bool can_undo() const { return undo_.valid; }
  // Undoes the last change; undoing again redoes it. The restored text ends selected.
  bool undo();
  void clear_undo() { undo_ = {}; }

  bool modified() const { return modified_; }
  void set_modified(bool m) { modified_ = m; }

  int limit() const { return limit_; }
  void set_limit(int limit) { limit_ = limit; }

  // Hard lines (a multi-line text's CR LF ends); a single line is always one line.
  int line_count() const;
  int line_start(int line) const;   // -1 past the last line
  int line_of(int pos) const;
  int line_length(int line) const;  // without its CR LF

  // Caret moves by one character (a surrogate pair or a CR LF is one).
  int next_position(int pos) const;
  int previous_position(int pos) const;
  // Words are runs of anything but spaces, tabs and line ends. Left: the start of the word at or before the
  // position; right: the start of the next word (or a line end, which is a stop of its own).
  int word_left(int pos) const;
  int word_right(int pos) const;
  // The word under a position with the spaces after it, as a double click takes it.
  std::pair<int, int> word_at(int pos) const;

  // Position kept inside the text and off the middle of a pair.
  int valid_position(int pos) const;

  // What arrives for a text of this kind: line ends made CR LF (multi-line), or the first line (pasted into a
  // single line).
  std::u16string prepared(std::u16string_view s, Source source) const;

 private:
  struct Undo {
    bool valid = false;
    int position = 0;
    std::u16string removed;
    int inserted = 0;
    bool typing = false;  // a run of typed characters that the next typed one may extend
  };

  void replace_range(int from, int to, std::u16string_view s);
  void ensure_index() const;
  int fitting_length(std::u16string_view s, int room) const;

  bool multiline_;
  std::u16string text_;
  int anchor_ = 0;
  int caret_ = 0;
  int limit_ = DEFAULT_LIMIT;
  bool modified_ = false;
  Undo undo_;
  Change last_change_;
  mutable bool index_valid_ = false;
  mutable std::vector<int> starts_;  // starts of the hard lines; the first is 0
};

// Line ends as stored: CR LF for multi-line; a lone CR or LF becomes CR LF.
std::u16string crlf_line_ends(std::u16string_view s);

}  // namespace kiv::win
