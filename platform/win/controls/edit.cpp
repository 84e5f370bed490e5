// The "EDIT" control's window procedure: messages, keys, mouse, caret, scrolling and drawing.
#include "platform/win/controls/edit.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win/caret.h"
#include "platform/win/clipboard.h"
#include "platform/win/constants.h"
#include "platform/win/controls/control.h"
#include "platform/win/controls/edit_text.h"
#include "platform/win/controls/scrollbar.h"
#include "platform/win/focus.h"
#include "platform/win/fonts.h"
#include "platform/win/gdi.h"
#include "platform/win/input.h"
#include "platform/win/keys.h"
#include "platform/win/metrics.h"
#include "platform/win/monitors.h"
#include "platform/win/mouse.h"
#include "platform/win/paint.h"
#include "platform/win/queue.h"
#include "platform/win/windows.h"

namespace kiv::win {

namespace {


// Runs a text box over an `EditText`, which holds the text, selection and undo, while this code
// keeps the view: layouts, scrolling, caret and colours. Messages enter at `edit_proc`, and
// `edit_message` answers them or passes them on to the default procedure. Edits go through
// `replace_selection` or `undo`, which drop only the touched layouts and then scroll, redraw and
// notify the parent. Layout is lazy: `prepare` must run before lines or rows are read, and it
// discards them when font, DPI, width, mask or tabs differ. Rows are wrapped pieces of hard lines,
// or the hard lines themselves when nothing wraps.
constexpr char16_t DEFAULT_PASSWORD_CHAR = 0x25CF;
constexpr int DEFAULT_TAB_STOP = 32;  // dialog units: 8 average characters
constexpr UINT_PTR DRAG_TIMER = 1;
constexpr UINT DRAG_INTERVAL_MS = 100;
constexpr int WHEEL_LINES = 3;

// Goes up once for each line actually measured, so a caller can see how much layout work an edit
// caused.
size_t lines_laid_out = 0;

// A line as laid out: the x of each of its positions (its text as shown) and, when wrapping, where its
// rows start (offsets in the line; the first row's 0 is left out).
struct LineLayout {
  bool valid = false;
  // One entry more than the line has units: x[0] is the start and x.back() the line's full width.
  std::vector<int> x;
  std::vector<int> breaks;
};

// A row on screen: units from..to of the text (absolute positions), a part of hard line `line`.
struct Row {
  int line = 0, from = 0, to = 0;
};

// What the layouts were made for; any difference lays every line out again.
struct LayoutKey {
  uint32_t font = 0;
  UINT dpi = 0;
  // -1 means no wrapping; a width of 0 is a real width, at which each row still takes one
  // character.
  int wrap_width = -1;
  char16_t password = 0;
  std::vector<int> tabs;
  bool operator==(const LayoutKey&) const = default;
};

// The view's side of the control. `top_row` counts rows, not hard lines, and `scroll_x` is in
// pixels. `lines` runs parallel to the text's hard lines, and `rows` is derived from it, so
// whatever changes `lines` must clear `rows` too.
struct EditState : ControlState {
  EditText text;
  bool initialised = false;
  bool focused = false;
  bool selecting = false;  // the left button is down and drags the selection
  POINT drag_point;
  char16_t password = 0;
  std::u16string cue;
  bool cue_when_focused = false;
  std::vector<int> tab_units{DEFAULT_TAB_STOP};
  int top_row = 0;
  int scroll_x = 0;
  int goal_x = -1;  // the x Up and Down keep to, or -1
  LayoutKey key;
  std::vector<LineLayout> lines;
  std::vector<Row> rows;  // wrapped rows; rebuilt when empty
  int widest = 0;         // the widest line laid out so far (for the horizontal bar)
};

// ---- Style and geometry ----

DWORD style_of(HWND hwnd) { return static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)); }
bool is_multiline(HWND hwnd) { return (style_of(hwnd) & ES_MULTILINE) != 0; }
// Wrapping needs a multi-line control with no means of scrolling sideways: either ES_AUTOHSCROLL
// or WS_HSCROLL turns it off.
bool wraps(HWND hwnd) {
  const DWORD s = style_of(hwnd);
  return (s & ES_MULTILINE) && !(s & ES_AUTOHSCROLL) && !(s & WS_HSCROLL);
}

// Sets the record up from the window's style on first use. The single or multi-line choice is
// fixed in the `EditText` at that moment; the default mask is given only to single-line controls
// with ES_PASSWORD.
EditState& state_of(HWND hwnd) {
  EditState& st = control_state<EditState>(hwnd);
  if (!st.initialised) {
    st.initialised = true;
    st.text = EditText(is_multiline(hwnd));
    if ((style_of(hwnd) & ES_PASSWORD) && !is_multiline(hwnd)) st.password = DEFAULT_PASSWORD_CHAR;
  }
  return st;
}

// A memory DC with the control's font, for measuring.
struct MeasureDC {
  explicit MeasureDC(HWND hwnd) : dc(CreateCompatibleDC(HDC())) { old = select_control_font(hwnd, dc); }
  ~MeasureDC() {
    // The control's font must be out of the DC before the DC goes; the font itself belongs to the
    // control or the layer and is not deleted here.
    SelectObject(dc, old);
    DeleteDC(dc);
  }
  HDC dc;
  HGDIOBJ old;
};

// The starting values stand in when the metrics cannot be read, so callers still get usable sizes.
struct FontSize {
  int height = 16, average = 7;
};

// Both sizes are at least 1, because callers divide by the height and scroll by the average width.
FontSize font_size(HWND hwnd) {
  MeasureDC m(hwnd);
  TEXTMETRICW tm;
  FontSize size;
  if (GetTextMetricsW(m.dc, &tm)) {
    size.height = std::max<int>(1, tm.tmHeight);
    size.average = std::max<int>(1, tm.tmAveCharWidth);
  }
  return size;
}

// The formatting rectangle: the client area less the margins.
RECT format_rect(HWND hwnd) {
  // Margins are 2 pixels at the sides and 1 at top and bottom at 96 DPI, scaled to the window's.
  // In a tiny window the right and bottom edges stop at the left and top, so widths and heights do
  // not go negative.
  RECT r = client_rect_of(hwnd);
  const int side = scale_for(hwnd, 2), top = scale_for(hwnd, 1);
  r.left += side;
  r.right = std::max(r.left, r.right - side);
  r.top += top;
  r.bottom = std::max(r.top, r.bottom - top);
  return r;
}

// Counts whole rows only: 50 pixels at a row height of 16 gives 3, and the cut-off fourth is left
// to `paint`. At least 1, so that paging and keeping the caret in view still work in a control
// lower than one row.
int visible_rows(HWND hwnd) {
  const RECT f = format_rect(hwnd);
  return std::max(1, static_cast<int>((f.bottom - f.top) / font_size(hwnd).height));
}

// Dialog units are quarters of the average character width: the default 32 at an average of 7
// gives 32 * 7 / 4 = 56 pixels. A stop is at least 1 pixel, so a tiny value does not round down to
// 0.
std::vector<int> tab_pixels(HWND hwnd, const EditState& st) {
  const int average = font_size(hwnd).average;
  std::vector<int> px;
  for (int units : st.tab_units) px.push_back(std::max(1, units * average / 4));
  return px;
}

// ---- Layout ----

void forget_layouts(EditState& st) {
  st.lines.clear();
  st.rows.clear();
  st.widest = 0;
}

// Lays every line out again when the font, DPI, width, mask or tabs changed since the last layout.
void check_layout_key(HWND hwnd, EditState& st) {
  // The key is built afresh on each call and compared, so code that changes the mask or the tabs
  // need not drop layouts itself; the next `prepare` notices.
  LayoutKey key;
  key.font = control_font(hwnd).value;
  key.dpi = GetDpiForWindow(hwnd);
  if (wraps(hwnd)) {
    const RECT f = format_rect(hwnd);
    key.wrap_width = f.right - f.left;
  }
  key.password = st.password;
  key.tabs = tab_pixels(hwnd, st);
  if (!(key == st.key)) {
    st.key = std::move(key);
    forget_layouts(st);
  }
  // Runs even when the key is the same: `forget_layouts` and `follow_change` may have left the
  // list empty, and `line_layout` indexes it by line without a check. New entries start out not
  // valid.
  st.lines.resize(st.text.line_count());
}

// The text of a hard line as shown: masked by the password character (one per character).
std::u16string shown_line(const EditState& st, int line) {
  const int start = st.text.line_start(line);
  std::u16string s = st.text.text().substr(start, st.text.line_length(line));
  if (st.password) {
    // The masked text keeps its length, so offsets in it still match the real text. Of a surrogate
    // pair the first unit becomes the mask and the second a zero-width space, which makes one
    // visible mark per character.
    for (size_t i = 0; i < s.size(); ++i) {
      const bool second_of_pair = i > 0 && s[i] >= 0xDC00 && s[i] <= 0xDFFF && s[i - 1] >= 0xD800 && s[i - 1] <= 0xDBFF;
      s[i] = second_of_pair ? u'\u200B' : st.password;
    }
  }
  return s;
}

// Where a row that starts at `start` must end to fit `width`: after the last blank run that fits, else after
// the last character that fits (at least one).
int wrap_end(const std::u16string& s, const std::vector<int>& x, int start, int width) {
  const int n = static_cast<int>(s.size());
  // With characters 10 wide and a width of 55, "ab cd ef" fits up to offset 5, but the last break
  // is at 3, so the row is "ab " and "cd ef" starts the next one.
  int last_fit = start, last_break = -1;
  for (int p = start + 1; p <= n; ++p) {
    if (x[p] - x[start] > width) break;
    last_fit = p;
    // A break counts only where a blank is followed by a non-blank, so a run of blanks stays whole
    // at the end of its row instead of starting the next.
    if (p < n && (s[p - 1] == u' ' || s[p - 1] == u'\t') && s[p] != u' ' && s[p] != u'\t') last_break = p;
  }
  if (last_fit == n) return n;
  // Blanks may hang past the edge.
  int end = last_break > start ? last_break : std::max(last_fit, start + 1);
  // No break fitted, so the row is cut between characters. For "abc def" at a width of three
  // characters the cut at 3 moves to 4, taking the blank along. A cut after the first half of a
  // surrogate pair moves past the second half.
  if (last_break <= start) {
    while (end < n && (s[end] == u' ' || s[end] == u'\t')) ++end;
    if (end < n && s[end - 1] >= 0xD800 && s[end - 1] <= 0xDBFF) ++end;
  }
  return std::min(end, n);
}

// Lays a line out on first use and answers the kept result afterwards. `prepare` must have sized
// `st.lines` and filled the key. The reference points into `st.lines`, so it lasts only until
// those entries are dropped or moved.
const LineLayout& line_layout(HWND hwnd, EditState& st, int line) {
  LineLayout& l = st.lines[line];
  if (l.valid) return l;
  ++lines_laid_out;
  const std::u16string s = shown_line(st, line);
  {
    MeasureDC m(hwnd);
    l.x = text_line_positions(m.dc, s, st.key.tabs);
  }
  // If measuring gave the wrong number of positions, zeros of the right count keep later lookups
  // by offset inside the vector.
  if (l.x.size() != s.size() + 1) l.x.assign(s.size() + 1, 0);
  l.breaks.clear();
  if (st.key.wrap_width >= 0) {
    // Each pass starts where the last row ended, and `wrap_end` goes at least one unit further, so
    // the loop ends even at width 0. The end of the text is not stored as a break.
    for (int start = 0; start < static_cast<int>(s.size());) {
      const int end = wrap_end(s, l.x, start, st.key.wrap_width);
      if (end >= static_cast<int>(s.size())) break;
      l.breaks.push_back(end);
      start = end;
    }
  }
  // Only grows until the layouts are forgotten, so shortening the widest line does not narrow the
  // horizontal scroll range at once.
  st.widest = std::max(st.widest, l.x.back());
  l.valid = true;
  return l;
}

// An empty `rows` means not built yet. A line with breaks 3 and 8 and length 10 gives rows 0..3,
// 3..8 and 8..10; an empty line still gives one empty row. Offsets here are absolute, unlike the
// breaks.
void build_rows(HWND hwnd, EditState& st) {
  if (!st.rows.empty()) return;
  for (int line = 0; line < st.text.line_count(); ++line) {
    const LineLayout& l = line_layout(hwnd, st, line);
    const int start = st.text.line_start(line), end = start + st.text.line_length(line);
    int from = start;
    for (int b : l.breaks) {
      st.rows.push_back({line, from, start + b});
      from = start + b;
    }
    st.rows.push_back({line, from, end});
  }
}

// The gate to the layouts: the key check comes first, because it may clear the rows that
// `build_rows` then makes. Without wrapping no rows are stored and hard lines serve instead.
void prepare(HWND hwnd, EditState& st) {
  check_layout_key(hwnd, st);
  if (wraps(hwnd)) build_rows(hwnd, st);
}

int row_count(HWND hwnd, EditState& st) {
  prepare(hwnd, st);
  return wraps(hwnd) ? static_cast<int>(st.rows.size()) : st.text.line_count();
}

// An index outside the text is clamped to the first or last row, so callers needing to know
// whether a row exists must compare with `row_count` first.
Row row_at(HWND hwnd, EditState& st, int r) {
  prepare(hwnd, st);
  if (wraps(hwnd)) return st.rows[std::clamp(r, 0, static_cast<int>(st.rows.size()) - 1)];
  r = std::clamp(r, 0, st.text.line_count() - 1);
  const int start = st.text.line_start(r);
  return {r, start, start + st.text.line_length(r)};
}

// The row of a position; a position where a wrapped row ends belongs to the next row.
int row_of(HWND hwnd, EditState& st, int pos) {
  prepare(hwnd, st);
  if (!wraps(hwnd)) return st.text.line_of(pos);
  // Finds the last row starting at or before the position. With rows starting at 0, 3 and 8,
  // position 3 gives row 1 and position 2 gives row 0. This relies on rows being kept in text
  // order.
  auto it = std::upper_bound(st.rows.begin(), st.rows.end(), pos, [](int p, const Row& r) { return p < r.from; });
  int r = static_cast<int>(it - st.rows.begin()) - 1;
  return std::max(r, 0);
}

// The x of a position inside its row, from the row's left edge, before alignment and scrolling.
int x_in_row(HWND hwnd, EditState& st, const Row& row, int pos) {
  // Layout positions count from the start of the hard line, so the x of the row's own start is
  // taken off. A position outside the row is clamped to its nearer end.
  const LineLayout& l = line_layout(hwnd, st, row.line);
  const int start = st.text.line_start(row.line);
  const int at = std::clamp(pos, row.from, row.to) - start;
  return l.x[at] - l.x[row.from - start];
}

int row_width(HWND hwnd, EditState& st, const Row& row) { return x_in_row(hwnd, st, row, row.to); }

// Where a row starts on screen (client x of its first position).
int row_left(HWND hwnd, EditState& st, const Row& row) {
  const RECT f = format_rect(hwnd);
  const int room = f.right - f.left, width = row_width(hwnd, st, row);
  int offset = 0;
  const DWORD s = style_of(hwnd);
  // Centring and right alignment apply only while the row is narrower than the room; a wider one
  // starts at the left edge, where scrolling can reach its beginning.
  if (width < room) {
    if (s & ES_CENTER) offset = (room - width) / 2;
    else if (s & ES_RIGHT) offset = room - width;
  }
  return f.left + offset - st.scroll_x;
}

// Gives client coordinates, which lie outside the client area when the position is scrolled out of
// view; negative values are normal.
POINT point_of(HWND hwnd, EditState& st, int pos) {
  const int r = row_of(hwnd, st, pos);
  const Row row = row_at(hwnd, st, r);
  const RECT f = format_rect(hwnd);
  return {row_left(hwnd, st, row) + x_in_row(hwnd, st, row, pos), f.top + (r - st.top_row) * font_size(hwnd).height};
}

// The position nearest to client x inside row r.
int position_in_row(HWND hwnd, EditState& st, int r, int x) {
  const Row row = row_at(hwnd, st, r);
  const int left = row_left(hwnd, st, row);
  int best = row.from;
  for (int p = row.from; p < row.to;) {
    const int next = st.text.next_position(p);
    // The boundary is the middle of each character: one spanning x 10 to 18 is entered before for
    // x 13 and after for x 14. Stepping by `next_position` keeps the answer on positions the text
    // itself recognises.
    const int mid = left + (x_in_row(hwnd, st, row, p) + x_in_row(hwnd, st, row, std::min(next, row.to))) / 2;
    if (x < mid) return p;
    p = next;
    best = p;
  }
  // A wrapped row's end is the next row's start: stay before its break.
  if (best == row.to && r + 1 < row_count(hwnd, st) && row_at(hwnd, st, r + 1).from == row.to && row.to > row.from)
    return st.text.previous_position(row.to);
  return best;
}

int position_at_point(HWND hwnd, EditState& st, POINT p) {
  const RECT f = format_rect(hwnd);
  const int h = font_size(hwnd).height;
  // Above the text the division must round away from zero, or a point just over the top edge would
  // name the top row. With the top at 1 and rows of 16, y 0 gives -1 and y -16 gives -2, which is
  // what makes a drag scroll upwards.
  int r = st.top_row + (p.y >= f.top ? (p.y - f.top) / h : -1 - (f.top - p.y - 1) / h);
  r = std::clamp(r, 0, row_count(hwnd, st) - 1);
  return position_in_row(hwnd, st, r, p.x);
}

// ---- Scrolling and the caret ----

void update_scroll_bars(HWND hwnd, EditState& st) {
  const DWORD s = style_of(hwnd);
  if (s & WS_VSCROLL) {
    SCROLLINFO si;
    si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    si.nMin = 0;
    // The range is inclusive, so the furthest position is nMax - nPage + 1: 30 rows with 10
    // visible give 29 - 10 + 1 = 20, the same as `last_top_row`.
    si.nMax = row_count(hwnd, st) - 1;
    si.nPage = static_cast<UINT>(visible_rows(hwnd));
    si.nPos = st.top_row;
    SetScrollInfo(hwnd, SB_VERT, &si, TRUE);
  }
  if (s & WS_HSCROLL) {
    const RECT f = format_rect(hwnd);
    SCROLLINFO si;
    si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    si.nMin = 0;
    // The range also covers the present view, because following the caret may scroll a quarter of
    // the width past the widest line.
    si.nMax = std::max(st.widest, st.scroll_x + static_cast<int>(f.right - f.left)) - 1;
    si.nPage = static_cast<UINT>(f.right - f.left);
    si.nPos = st.scroll_x;
    SetScrollInfo(hwnd, SB_HORZ, &si, TRUE);
  }
}

void place_caret(HWND hwnd, EditState& st) {
  // The caret is shared by the windows of a thread, so without the focus it may be another
  // window's and must not be moved.
  if (!st.focused) return;
  const POINT p = point_of(hwnd, st, st.text.caret());
  SetCaretPos(p.x, p.y);
}

// Scrolls so that the caret shows: rows one at a time, sideways by a quarter of the width past the edge.
bool scroll_caret_into_view(HWND hwnd, EditState& st) {
  const int old_top = st.top_row, old_x = st.scroll_x;
  const int pos = st.text.caret();
  const int r = row_of(hwnd, st, pos);
  const int visible = visible_rows(hwnd);
  if (r < st.top_row) st.top_row = r;
  else if (r >= st.top_row + visible) st.top_row = r - visible + 1;
  if (!wraps(hwnd) && (is_multiline(hwnd) || (style_of(hwnd) & ES_AUTOHSCROLL))) {
    const Row row = row_at(hwnd, st, r);
    const RECT f = format_rect(hwnd);
    const int room = f.right - f.left;
    const int x = x_in_row(hwnd, st, row, pos);
    const int caret_width = scale_for(hwnd, 1);
    if (row_width(hwnd, st, row) < room && !is_multiline(hwnd)) {
      st.scroll_x = 0;
    } else if (x < st.scroll_x) {
      // Going a quarter of the room further than needed spares a scroll on every keystroke. With
      // room 100, a caret at x 40 and scroll 60 moves to 15; a caret 1 wide at x 150 moves the
      // scroll to 150 + 1 - 100 + 25 = 76.
      st.scroll_x = std::max(0, x - room / 4);
    } else if (x + caret_width > st.scroll_x + room) {
      st.scroll_x = x + caret_width - room + room / 4;
    }
  }
  const bool moved = old_top != st.top_row || old_x != st.scroll_x;
  if (moved) InvalidateRect(hwnd, nullptr, FALSE);
  // Done even when nothing scrolled: the number of rows or the caret's position may have changed
  // with the text.
  update_scroll_bars(hwnd, st);
  place_caret(hwnd, st);
  return moved;
}

// The most the view may scroll down: the last row at the bottom.
int last_top_row(HWND hwnd, EditState& st) { return std::max(0, row_count(hwnd, st) - visible_rows(hwnd)); }

// `notify` is set for scroll bar, wheel and EM_SCROLL moves and clear for page keys and
// EM_LINESCROLL. The parent hears EN_VSCROLL only for a real move, and before the top row changes.
void scroll_rows_to(HWND hwnd, EditState& st, int top, bool notify) {
  top = std::clamp(top, 0, last_top_row(hwnd, st));
  if (top == st.top_row) return;
  if (notify) notify_command(hwnd, EN_VSCROLL);
  st.top_row = top;
  InvalidateRect(hwnd, nullptr, FALSE);
  update_scroll_bars(hwnd, st);
  place_caret(hwnd, st);
}

// The limit uses the widest line laid out so far, so a long line that has not yet been measured
// does not count.
void scroll_x_to(HWND hwnd, EditState& st, int x, bool notify) {
  const RECT f = format_rect(hwnd);
  x = std::clamp(x, 0, std::max(0, st.widest - static_cast<int>(f.right - f.left)));
  if (x == st.scroll_x) return;
  if (notify) notify_command(hwnd, EN_HSCROLL);
  st.scroll_x = x;
  InvalidateRect(hwnd, nullptr, FALSE);
  update_scroll_bars(hwnd, st);
  place_caret(hwnd, st);
}

// ---- Changing the text ----

// Keeps the layouts of the lines a change left alone: the lines the change touched are laid out again.
void follow_change(EditState& st, int lines_before) {
  const EditText::Change& c = st.text.last_change();
  const int lines_after = st.text.line_count();
  // The kept layouts can be matched to lines only if there was one for each line before the
  // change; otherwise they all go.
  if (static_cast<int>(st.lines.size()) != lines_before) {
    st.lines.clear();
  } else {
    // Breaking a line of three gives added 1 and removed 1 + 3 - 4 = 0: one old layout goes and
    // two blank ones come in. Joining two of three gives added 0 and removed 1: two go and one
    // comes. Layouts outside that span keep their measured positions.
    const int first = st.text.line_of(c.from);
    const int added = st.text.line_of(c.from + c.inserted) - first;
    const int removed = added + lines_before - lines_after;
    st.lines.erase(st.lines.begin() + first, st.lines.begin() + first + removed + 1);
    st.lines.insert(st.lines.begin() + first, added + 1, LineLayout{});
  }
  st.rows.clear();
}

// The user changed the text (or the program through EM_REPLACESEL): keep the view on the caret and tell the
// parent.
void after_change(HWND hwnd, EditState& st, const EditText::Outcome& outcome) {
  // Comes before the test for a change, since text cut at the limit must be reported even when
  // none of it went in.
  if (outcome.truncated) notify_command(hwnd, EN_MAXTEXT);
  if (!outcome.changed) return;
  st.goal_x = -1;
  const int rows = row_count(hwnd, st);
  // After a deletion the old top row may no longer exist: with the top at 7 and 4 rows left it
  // becomes 3, and following the caret then adjusts it.
  st.top_row = std::min(st.top_row, std::max(0, rows - 1));
  scroll_caret_into_view(hwnd, st);
  notify_command(hwnd, EN_UPDATE);
  InvalidateRect(hwnd, nullptr, FALSE);
  // EN_CHANGE comes last, after the view has moved and the repaint was asked for; EN_UPDATE comes
  // before that final request.
  notify_command(hwnd, EN_CHANGE);
}

// A single line without ES_AUTOHSCROLL takes no text wider than its width.
bool fits_width(HWND hwnd, EditState& st, std::u16string_view s) {
  if (is_multiline(hwnd) || (style_of(hwnd) & ES_AUTOHSCROLL)) return true;
  // Tries the replacement on a copy and measures it as it would be shown, so a refused text leaves
  // the control untouched. Text that would be too wide is refused whole, not cut to fit.
  std::u16string candidate = st.text.text();
  candidate.replace(st.text.selection_start(), st.text.selection_end() - st.text.selection_start(),
                    st.text.prepared(s, EditText::Source::Pasted));
  if (st.password) candidate.assign(candidate.size(), st.password);
  const RECT f = format_rect(hwnd);
  MeasureDC m(hwnd);
  const std::vector<int> x = text_line_positions(m.dc, candidate, st.key.tabs);
  return x.empty() || x.back() <= f.right - f.left;
}

// The shared way in for typing, pasting, deleting and EM_REPLACESEL. `prepare` must run before the
// text changes: it brings the line layouts into step with the old text for `follow_change` and
// sets the tabs that `fits_width` measures with. Read-only is not tested here but by the callers
// acting for the user, so EM_REPLACESEL still works on a read-only control.
void replace_selection(HWND hwnd, EditState& st, std::u16string_view s, EditText::Source source, bool undoable) {
  prepare(hwnd, st);
  if (!fits_width(hwnd, st, s)) {
    notify_command(hwnd, EN_MAXTEXT);
    return;
  }
  const int lines_before = st.text.line_count();
  const EditText::Outcome outcome = st.text.replace_selection(s, source, undoable);
  if (outcome.changed) follow_change(st, lines_before);
  after_change(hwnd, st, outcome);
}

bool read_only(HWND hwnd) { return (style_of(hwnd) & ES_READONLY) != 0; }

// Repaints only when the ends of the selected range change; swapping anchor and caret over the
// same range leaves the picture alone. The caret is brought into view in either case.
void set_selection(HWND hwnd, EditState& st, int anchor, int caret) {
  const int old_start = st.text.selection_start(), old_end = st.text.selection_end();
  st.text.select(anchor, caret);
  if (old_start != st.text.selection_start() || old_end != st.text.selection_end()) InvalidateRect(hwnd, nullptr, FALSE);
  scroll_caret_into_view(hwnd, st);
}

// Moves the caret; with Shift the anchor stays.
void move_caret(HWND hwnd, EditState& st, int pos, bool extend) {
  set_selection(hwnd, st, extend ? st.text.anchor() : pos, pos);
}

// ---- Clipboard ----

bool copy_selection(HWND hwnd, EditState& st) {
  // Masked text is not copied, so the clipboard cannot reveal what the control hides.
  if (!st.text.has_selection() || st.password) return false;
  const std::u16string_view s = st.text.selected();
  if (!OpenClipboard(hwnd)) return false;
  EmptyClipboard();
  const HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (s.size() + 1) * sizeof(char16_t));
  bool done = false;
  if (void* p = memory ? GlobalLock(memory) : nullptr) {
    std::memcpy(p, s.data(), s.size() * sizeof(char16_t));
    static_cast<char16_t*>(p)[s.size()] = 0;
    GlobalUnlock(memory);
    // Once this succeeds the system owns the block and it must not be freed; after a failure it is
    // still ours and is released below.
    done = static_cast<bool>(SetClipboardData(CF_UNICODETEXT, memory));
  }
  if (!done && memory) GlobalFree(memory);
  CloseClipboard();
  return done;
}

std::u16string clipboard_text(HWND hwnd) {
  std::u16string s;
  if (!OpenClipboard(hwnd)) return s;
  if (const HGLOBAL memory = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* p = static_cast<const char16_t*>(GlobalLock(memory))) {
      // Reading stops at the first zero unit or at the end of the block, whichever comes first, so
      // a block without a terminator is not overrun.
      const size_t room = GlobalSize(memory) / sizeof(char16_t);
      size_t n = 0;
      while (n < room && p[n]) ++n;
      s.assign(p, n);
      GlobalUnlock(memory);
    }
  }
  CloseClipboard();
  return s;
}

void paste(HWND hwnd, EditState& st) {
  if (read_only(hwnd)) return;
  // The text is copied out and the clipboard closed before the edit starts, so it is not held open
  // while the parent handles the notifications.
  const std::u16string s = clipboard_text(hwnd);
  if (!s.empty()) replace_selection(hwnd, st, s, EditText::Source::Pasted, true);
}

void clear_selection(HWND hwnd, EditState& st) {
  if (read_only(hwnd) || !st.text.has_selection()) return;
  replace_selection(hwnd, st, u"", EditText::Source::Typed, true);
}

void cut(HWND hwnd, EditState& st) {
  if (read_only(hwnd) || st.password) return;
  // The text is deleted only after the copy reached the clipboard; when it could not be opened or
  // filled, nothing is lost.
  if (copy_selection(hwnd, st)) clear_selection(hwnd, st);
}

// Follows the path of an ordinary edit: layouts brought up to date, text changed, touched lines
// dropped. The outcome is made by hand so that `after_change` scrolls, redraws and notifies as it
// does for typing.
bool undo(HWND hwnd, EditState& st) {
  if (read_only(hwnd) || !st.text.can_undo()) return false;
  const int lines_before = st.text.line_count();
  prepare(hwnd, st);
  st.text.undo();
  follow_change(st, lines_before);
  EditText::Outcome changed;
  changed.changed = true;
  after_change(hwnd, st, changed);
  return true;
}

// ---- Keys ----

bool key_down(int vk) { return GetKeyState(vk) < 0; }

int row_home(HWND hwnd, EditState& st, int pos) { return row_at(hwnd, st, row_of(hwnd, st, pos)).from; }

int row_end(HWND hwnd, EditState& st, int pos) {
  const int r = row_of(hwnd, st, pos);
  const Row row = row_at(hwnd, st, r);
  // The end of a wrapped row is also the start of the next, and `row_of` would put the caret
  // there. With rows 0..3 and 3..8, End on the first therefore stops at 2.
  if (r + 1 < row_count(hwnd, st) && row_at(hwnd, st, r + 1).from == row.to && row.to > row.from)
    return st.text.previous_position(row.to);
  return row.to;
}

// The position `rows` rows up or down from the caret, at the x the caret keeps.
int vertical_move(HWND hwnd, EditState& st, int rows) {
  const int pos = st.text.caret();
  const int r = row_of(hwnd, st, pos);
  // The goal is kept without the scroll offset: a caret at client x 50 with scroll 30 gives 80. If
  // passing a short row scrolls the view back to 0, the next move still aims at the same column.
  if (st.goal_x < 0) st.goal_x = point_of(hwnd, st, pos).x + st.scroll_x;
  const int target = std::clamp(r + rows, 0, row_count(hwnd, st) - 1);
  return position_in_row(hwnd, st, target, st.goal_x - st.scroll_x);
}

// Answers whether the key was used; WM_KEYDOWN passes the rest to the default procedure. Any key
// but the four vertical ones drops the goal x, so the next Up or Down starts from wherever the
// caret then stands.
bool on_key_down(HWND hwnd, EditState& st, int vk) {
  const bool shift = key_down(VK_SHIFT), ctrl = key_down(VK_CONTROL);
  const bool multi = is_multiline(hwnd);
  const int pos = st.text.caret();
  const bool keep_goal = vk == VK_UP || vk == VK_DOWN || vk == VK_PRIOR || vk == VK_NEXT;
  if (!keep_goal) st.goal_x = -1;
  switch (vk) {
    case VK_LEFT:
    case VK_RIGHT: {
      const bool left = vk == VK_LEFT;
      int to;
      // Without Shift or Ctrl an arrow closes the selection at the end it points to: with 3..7
      // selected, Left goes to 3 and Right to 7, not one character beyond.
      if (st.text.has_selection() && !shift && !ctrl) to = left ? st.text.selection_start() : st.text.selection_end();
      else if (ctrl) to = left ? st.text.word_left(pos) : st.text.word_right(pos);
      else to = left ? st.text.previous_position(pos) : st.text.next_position(pos);
      move_caret(hwnd, st, to, shift);
      return true;
    }
    case VK_UP:
    case VK_DOWN:
      // In a single line Up and Down act as Left and Right, with Shift and Ctrl read again in the
      // nested call.
      if (!multi) return on_key_down(hwnd, st, vk == VK_UP ? VK_LEFT : VK_RIGHT);
      move_caret(hwnd, st, vertical_move(hwnd, st, vk == VK_UP ? -1 : 1), shift);
      return true;
    case VK_PRIOR:
    case VK_NEXT:
      if (!multi) return true;
      {
        // One row less than the view, so a row of context stays visible. View and caret move by
        // the same number of rows, which keeps the caret at its height on screen until either end
        // of the text stops one of them.
        const int page = std::max(1, visible_rows(hwnd) - 1);
        const int to = vertical_move(hwnd, st, vk == VK_PRIOR ? -page : page);
        scroll_rows_to(hwnd, st, st.top_row + (vk == VK_PRIOR ? -page : page), false);
        move_caret(hwnd, st, to, shift);
      }
      return true;
    case VK_HOME:
      move_caret(hwnd, st, ctrl ? 0 : row_home(hwnd, st, pos), shift);
      return true;
    case VK_END:
      move_caret(hwnd, st, ctrl ? st.text.length() : row_end(hwnd, st, pos), shift);
      return true;
    case VK_DELETE:
      if (shift) {
        cut(hwnd, st);
      } else if (!read_only(hwnd)) {
        // Delete without a selection first selects the next character, so it takes the same
        // undoable path as deleting a selection.
        if (!st.text.has_selection()) st.text.select(pos, st.text.next_position(pos));
        clear_selection(hwnd, st);
      }
      return true;
    case VK_INSERT:
      if (ctrl) copy_selection(hwnd, st);
      else if (shift) paste(hwnd, st);
      return true;
    default:
      return false;
  }
}

// Ctrl with a letter arrives as the letter's place in the alphabet: 3 is Ctrl+C, 22 Ctrl+V, 24
// Ctrl+X, 26 Ctrl+Z and 1 Ctrl+A; 8 is Backspace. Those are handled first, and what remains is
// filtered, converted in case and inserted.
void on_char(HWND hwnd, EditState& st, char16_t c) {
  const bool multi = is_multiline(hwnd);
  switch (c) {
    case 3: copy_selection(hwnd, st); return;
    case 22: paste(hwnd, st); return;
    case 24: cut(hwnd, st); return;
    case 26: undo(hwnd, st); return;
    case 1:
      // Select-all is the single line's own; a multi-line control leaves Ctrl+A to whoever subclasses it.
      if (!multi) set_selection(hwnd, st, 0, st.text.length());
      return;
    case 8:
      if (read_only(hwnd)) return;
      if (!st.text.has_selection()) {
        const int pos = st.text.caret();
        if (pos == 0) return;
        // One step of `previous_position` is selected and then cleared, so Backspace removes
        // whatever the text treats as one position, not blindly one unit.
        st.text.select(st.text.previous_position(pos), pos);
      }
      clear_selection(hwnd, st);
      return;
    default:
      break;
  }
  if (read_only(hwnd)) return;
  std::u16string typed;
  if (c == u'\r' && multi) typed = u"\r\n";
  else if (c == u'\t' && multi) typed = u"\t";
  else if (c >= 0x20 && c != 0x7F) typed.assign(1, c);
  // Control characters, and Enter or Tab in a single line, leave `typed` empty and are swallowed
  // here.
  if (typed.empty()) return;
  const DWORD s = style_of(hwnd);
  if ((s & ES_NUMBER) && !(c >= u'0' && c <= u'9')) return;
  // Only the letters a to z and A to Z change case, by the fixed distance of 32 between them;
  // other letters are inserted as typed.
  if (s & ES_UPPERCASE) typed[0] = (typed[0] >= u'a' && typed[0] <= u'z') ? typed[0] - 32 : typed[0];
  if (s & ES_LOWERCASE) typed[0] = (typed[0] >= u'A' && typed[0] <= u'Z') ? typed[0] + 32 : typed[0];
  replace_selection(hwnd, st, typed, EditText::Source::Typed, true);
}

// ---- Mouse ----

void drag_to(HWND hwnd, EditState& st, POINT p) {
  // The anchor set when the button went down stays and only the caret follows, so dragging back
  // past the start turns the selection round.
  const int pos = position_at_point(hwnd, st, p);
  set_selection(hwnd, st, st.text.anchor(), pos);
}

// Reached from button up, lost focus and lost capture, which can follow one another for the same
// drag; the first call stops the timer and later ones do nothing.
void end_drag(HWND hwnd, EditState& st) {
  if (!st.selecting) return;
  st.selecting = false;
  KillTimer(hwnd, DRAG_TIMER);
}

// ---- Painting ----

// An unfocused selection (ES_NOHIDESEL): the highlight a quarter strong over the window colour.
COLORREF dimmed_selection() {
  const COLORREF h = GetSysColor(COLOR_HIGHLIGHT), w = GetSysColor(COLOR_WINDOW);
  const auto mix = [](int shift, COLORREF a, COLORREF b) {
    // `shift` picks the colour channel. A highlight of 0 over a window of 255 gives (0 + 3 * 255)
    // / 4 = 191.
    return static_cast<BYTE>((((a >> shift) & 0xFF) + 3 * ((b >> shift) & 0xFF)) / 4);
  };
  return RGB(mix(0, h, w), mix(8, h, w), mix(16, h, w));
}

// Paints background, then plain text, then the selection over it. Everything is clipped to the
// formatting rectangle except the background, which fills the whole client area, as WM_ERASEBKGND
// does not paint.
void paint(HWND hwnd, HDC dc) {
  EditState& st = state_of(hwnd);
  prepare(hwnd, st);
  const DWORD s = style_of(hwnd);
  const bool disabled = !IsWindowEnabled(hwnd);
  // A disabled or read-only control asks for its colours as a static does, so the parent can tell
  // it from one that takes typing.
  const HBRUSH brush = request_control_colors(hwnd, dc, (disabled || (s & ES_READONLY)) ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT);
  const RECT client = client_rect_of(hwnd);
  FillRect(dc, &client, brush);
  const HGDIOBJ old_font = select_control_font(hwnd, dc);
  if (disabled) SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
  // Read back only after the parent had its chance to set the colour and after the grey of a
  // disabled control replaced it; this is the colour the rows use.
  const COLORREF text_color = GetTextColor(dc);
  SetBkMode(dc, TRANSPARENT);
  const RECT f = format_rect(hwnd);
  const int h = font_size(hwnd).height;

  if (st.text.length() == 0) {
    if (!st.cue.empty() && (!st.focused || st.cue_when_focused)) {
      SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
      int x = f.left;
      MeasureDC m(hwnd);
      const std::vector<int> cx = text_line_positions(m.dc, st.cue, st.key.tabs);
      const int width = cx.empty() ? 0 : cx.back();
      if (width < f.right - f.left) {
        if (s & ES_CENTER) x += (f.right - f.left - width) / 2;
        else if (s & ES_RIGHT) x += f.right - f.left - width;
      }
      draw_text_line(dc, x, f.top, st.cue, st.key.tabs, &f);
    }
  } else {
    const bool show_selection = st.text.has_selection() && (st.focused || (s & ES_NOHIDESEL));
    const COLORREF select_back = st.focused ? GetSysColor(COLOR_HIGHLIGHT) : dimmed_selection();
    const COLORREF select_text = st.focused ? GetSysColor(COLOR_HIGHLIGHTTEXT) : text_color;
    const int rows = row_count(hwnd, st);
    // Rounds up so that a partly visible row is painted: 50 pixels at 16 each give 4 rows, the
    // last cut by its clip.
    const int last = std::min(rows, st.top_row + (f.bottom - f.top + h - 1) / h);
    for (int r = st.top_row; r < last; ++r) {
      const Row row = row_at(hwnd, st, r);
      const int y = f.top + (r - st.top_row) * h;
      const int left = row_left(hwnd, st, row);
      const int line_start = st.text.line_start(row.line);
      const LineLayout& l = line_layout(hwnd, st, row.line);
      // The whole hard line is drawn from where its offset 0 would lie, so tabs fall where they
      // were measured. A row starting 80 pixels into its line and shown at x 2 has its origin at
      // -78; the clip hides the rest.
      const int origin = left - l.x[row.from - line_start];
      const std::u16string shown = shown_line(st, row.line);
      RECT clip{std::max(f.left, left), y, f.right, std::min<LONG>(y + h, f.bottom)};
      // The rest of a wrapped line lies past its row's end: keep it out.
      if (wraps(hwnd)) clip.right = std::min<LONG>(clip.right, left + row_width(hwnd, st, row));
      if (clip.bottom <= clip.top) continue;
      SetTextColor(dc, text_color);
      draw_text_line(dc, origin, y, shown, st.key.tabs, &clip);
      if (!show_selection) continue;
      const int a = std::max(st.text.selection_start(), row.from), b = std::min(st.text.selection_end(), row.to);
      // A selected line end shows as a little space after the row.
      const bool takes_end = st.text.selection_end() > row.to && st.text.selection_start() <= row.to &&
                             row.line + 1 < st.text.line_count() && row.to == line_start + st.text.line_length(row.line);
      // An empty range still goes on when the selection runs over the line's end, so a selected
      // empty line shows its small band.
      if (a > b || (a == b && !takes_end)) continue;
      RECT band{left + x_in_row(hwnd, st, row, a), y, left + x_in_row(hwnd, st, row, b) + (takes_end ? scale_for(hwnd, 4) : 0),
                y + h};
      band.left = std::max(band.left, clip.left);
      // Limited by the formatting rectangle and not by the row's own clip, which would cut off the
      // space that marks a selected line end.
      band.right = std::min(band.right, f.right);
      band.bottom = std::min(band.bottom, f.bottom);
      if (band.right <= band.left || band.bottom <= band.top) continue;
      fill_solid(dc, band, select_back);
      SetTextColor(dc, select_text);
      // The line is drawn a second time, clipped to the band, so a glyph crossing the selection's
      // edge changes colour exactly there.
      draw_text_line(dc, origin, y, shown, st.key.tabs, &band);
    }
  }
  SetTextColor(dc, text_color);
  SelectObject(dc, old_font);
}

// ---- Messages ----

LRESULT get_text(EditState& st, WPARAM room, LPARAM buffer) {
  // `room` includes the terminator: ten units into a room of 5 copy 4 and answer 4, and a room of
  // 1 gives an empty string.
  auto* out = reinterpret_cast<char16_t*>(buffer);
  if (!out || room == 0) return 0;
  const size_t n = std::min<size_t>(st.text.text().size(), room - 1);
  std::memcpy(out, st.text.text().data(), n * sizeof(char16_t));
  out[n] = 0;
  return static_cast<LRESULT>(n);
}

void set_text(HWND hwnd, EditState& st, LPCWSTR text) {
  // A null pointer empties the control. The text is replaced whole, so the layouts are dropped
  // rather than followed, and the view goes back to the start before the caret is placed.
  st.text.set_text(text ? std::u16string_view(text) : std::u16string_view());
  forget_layouts(st);
  st.top_row = 0;
  st.scroll_x = 0;
  st.goal_x = -1;
  scroll_caret_into_view(hwnd, st);
  InvalidateRect(hwnd, nullptr, FALSE);
}

void on_set_sel(HWND hwnd, EditState& st, int start, int end) {
  // A start of -1 closes the selection at the caret. Otherwise a negative end means the end of the
  // text, so 0 and -1 select everything and leave the caret last.
  if (start == -1) {
    set_selection(hwnd, st, st.text.caret(), st.text.caret());
    return;
  }
  const int n = st.text.length();
  if (end < 0) end = n;
  if (start < 0) start = n;
  set_selection(hwnd, st, start, end);
}

// The line a message names: -1 is the caret's line (or, with a selection, the line where it starts).
int named_row(HWND hwnd, EditState& st, WPARAM wparam) {
  const int line = static_cast<int>(wparam);
  if (line < 0) return row_of(hwnd, st, st.text.selection_start());
  return line;
}

// Turns a scroll code into a target and leaves the limits to the scrolling helpers. Vertically it
// answers the rows really moved, which EM_SCROLL reports: a page down near the end may answer 2,
// or 0 at the end. Horizontal scrolling answers 0.
LRESULT on_scroll_message(HWND hwnd, EditState& st, bool vertical, WORD code, int track) {
  if (vertical) {
    const int page = std::max(1, visible_rows(hwnd) - 1);
    int top = st.top_row;
    switch (code) {
      case SB_LINEUP: --top; break;
      case SB_LINEDOWN: ++top; break;
      case SB_PAGEUP: top -= page; break;
      case SB_PAGEDOWN: top += page; break;
      case SB_THUMBTRACK:
      case SB_THUMBPOSITION: top = track; break;
      case SB_TOP: top = 0; break;
      case SB_BOTTOM: top = last_top_row(hwnd, st); break;
      default: return 0;
    }
    const int before = st.top_row;
    scroll_rows_to(hwnd, st, top, true);
    return st.top_row - before;
  }
  const RECT f = format_rect(hwnd);
  const int line = font_size(hwnd).average, page = f.right - f.left;
  int x = st.scroll_x;
  switch (code) {
    case SB_LINELEFT: x -= line; break;
    case SB_LINERIGHT: x += line; break;
    case SB_PAGELEFT: x -= page; break;
    case SB_PAGERIGHT: x += page; break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: x = track; break;
    case SB_LEFT: x = 0; break;
    case SB_RIGHT: x = st.widest; break;
    default: return 0;
  }
  scroll_x_to(hwnd, st, x, true);
  return 0;
}

// The scroll bar's own tracking position is preferred because wParam carries only 16 bits, which
// would wrap in texts of more than 65535 rows.
int thumb_position(HWND hwnd, int bar, WPARAM wparam) {
  SCROLLINFO si;
  si.fMask = SIF_TRACKPOS;
  if (GetScrollInfo(hwnd, bar, &si)) return si.nTrackPos;
  return HIWORD(wparam);
}

// A case that returns has dealt with the message in full; one that breaks goes on to
// `control_default_proc`.
LRESULT edit_message(HWND hwnd, EditState& st, UINT msg, WPARAM wparam, LPARAM lparam) {
  const bool multi = is_multiline(hwnd);
  switch (msg) {
    case WM_CREATE: {
      const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lparam);
      // Goes straight to the text, without EN_CHANGE or scrolling; the lines are measured when
      // they are first needed.
      if (cs && cs->lpszName) st.text.set_text(cs->lpszName);
      return 0;
    }
    case WM_SETTEXT:
      set_text(hwnd, st, reinterpret_cast<LPCWSTR>(lparam));
      if (!multi) {
        notify_command(hwnd, EN_UPDATE);
        notify_command(hwnd, EN_CHANGE);
      }
      return TRUE;
    case WM_GETTEXT: return get_text(st, wparam, lparam);
    case WM_GETTEXTLENGTH: return st.text.length();
    case WM_GETDLGCODE: {
      LRESULT code = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
      // A multi-line control asks for all keys, so that Enter and Tab reach it instead of being
      // used by the dialog.
      if (multi) code |= DLGC_WANTALLKEYS;
      return code;
    }
    case WM_SETFOCUS:
      // Must be set before `place_caret`, which does nothing in a control without the focus.
      st.focused = true;
      CreateCaret(hwnd, HBITMAP(), scale_for(hwnd, 1), font_size(hwnd).height);
      place_caret(hwnd, st);
      ShowCaret(hwnd);
      InvalidateRect(hwnd, nullptr, FALSE);
      notify_command(hwnd, EN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      st.focused = false;
      end_drag(hwnd, st);
      DestroyCaret();
      InvalidateRect(hwnd, nullptr, FALSE);
      notify_command(hwnd, EN_KILLFOCUS);
      return 0;
    case WM_SIZE:
      // Dropped by hand because a change of height alone leaves the layout key as it was; a new
      // width is noticed through the key.
      st.rows.clear();
      if (st.focused) scroll_caret_into_view(hwnd, st);
      else update_scroll_bars(hwnd, st);
      return 0;
    case WM_SETFONT:
      // The default procedure stores the font, so it has to run before anything is measured with
      // it.
      control_default_proc(hwnd, msg, wparam, lparam, paint);
      forget_layouts(st);
      if (st.focused) {
        // The caret's height follows the font, so a new one replaces the old; it starts hidden and
        // has to be shown again.
        CreateCaret(hwnd, HBITMAP(), scale_for(hwnd, 1), font_size(hwnd).height);
        place_caret(hwnd, st);
        ShowCaret(hwnd);
      }
      update_scroll_bars(hwnd, st);
      return 0;
    case WM_KEYDOWN:
      if (on_key_down(hwnd, st, static_cast<int>(wparam))) return 0;
      break;
    case WM_CHAR:
      on_char(hwnd, st, static_cast<char16_t>(wparam));
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      if (GetFocus() != hwnd) SetFocus(hwnd);
      // Focus may have been refused or passed on by a handler during the call above; then no
      // selection or drag is started.
      if (GetFocus() != hwnd) return 0;
      const POINT p{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
      const int pos = position_at_point(hwnd, st, p);
      st.goal_x = -1;
      if (msg == WM_LBUTTONDBLCLK) {
        const auto [from, to] = st.text.word_at(pos);
        set_selection(hwnd, st, from, to);
      } else {
        set_selection(hwnd, st, (wparam & MK_SHIFT) ? st.text.anchor() : pos, pos);
      }
      st.selecting = true;
      st.drag_point = p;
      SetCapture(hwnd);
      // The timer keeps the selection growing while the pointer rests outside the text and sends
      // no moves; the capture brings in the moves made out there.
      SetTimer(hwnd, DRAG_TIMER, DRAG_INTERVAL_MS, nullptr);
      return 0;
    }
    case WM_MOUSEMOVE:
      if (st.selecting && (wparam & MK_LBUTTON)) {
        st.drag_point = {GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
        drag_to(hwnd, st, st.drag_point);
      }
      // Goes on to the default procedure, which keeps the `hot` state.
      break;
    case WM_TIMER:
      if (wparam == DRAG_TIMER) {
        // Held outside the text, the selection goes on growing as the view scrolls.
        const RECT f = format_rect(hwnd);
        const POINT p = st.drag_point;
        if (st.selecting && (p.x < f.left || p.x >= f.right || p.y < f.top || p.y >= f.bottom)) drag_to(hwnd, st, p);
        return 0;
      }
      break;
    case WM_LBUTTONUP:
      if (st.selecting) {
        // The drag ends before the capture is released, so the WM_CAPTURECHANGED that follows
        // finds nothing left to stop.
        end_drag(hwnd, st);
        if (GetCapture() == hwnd) ReleaseCapture();
      }
      return 0;
    case WM_CAPTURECHANGED:
      end_drag(hwnd, st);
      return 0;
    case WM_MOUSEWHEEL:
      if (multi) {
        const int notches = static_cast<int16_t>(HIWORD(wparam)) / WHEEL_DELTA;
        // One notch away from the user is 120, which gives 1 and moves three rows up; turning
        // towards the user gives negative notches and moves down.
        scroll_rows_to(hwnd, st, st.top_row - notches * WHEEL_LINES, true);
        return 0;
      }
      break;
    case WM_VSCROLL:
      return on_scroll_message(hwnd, st, true, LOWORD(wparam), thumb_position(hwnd, SB_VERT, wparam));
    case WM_HSCROLL:
      on_scroll_message(hwnd, st, false, LOWORD(wparam), thumb_position(hwnd, SB_HORZ, wparam));
      return 0;
    case WM_CUT: cut(hwnd, st); return 0;
    case WM_COPY: copy_selection(hwnd, st); return 0;
    case WM_PASTE: paste(hwnd, st); return 0;
    case WM_CLEAR: clear_selection(hwnd, st); return 0;
    case WM_UNDO:
    case EM_UNDO: return undo(hwnd, st) ? TRUE : FALSE;
    case EM_CANUNDO: return st.text.can_undo() ? TRUE : FALSE;
    case EM_EMPTYUNDOBUFFER: st.text.clear_undo(); return 0;
    case EM_GETSEL: {
      const int start = st.text.selection_start(), end = st.text.selection_end();
      if (wparam) *reinterpret_cast<DWORD*>(wparam) = static_cast<DWORD>(start);
      if (lparam) *reinterpret_cast<DWORD*>(lparam) = static_cast<DWORD>(end);
      // The pointers receive the full positions; the packed answer has 16 bits for each, so 70000
      // is answered as 65535.
      return static_cast<LRESULT>(MAKELPARAM(static_cast<WORD>(std::min(start, 0xFFFF)), static_cast<WORD>(std::min(end, 0xFFFF))));
    }
    case EM_SETSEL:
      st.goal_x = -1;
      on_set_sel(hwnd, st, static_cast<int>(wparam), static_cast<int>(lparam));
      return 0;
    case EM_REPLACESEL:
      // A null text counts as empty and so deletes the selection; wParam says whether the change
      // can be undone.
      replace_selection(hwnd, st, lparam ? std::u16string_view(reinterpret_cast<LPCWSTR>(lparam)) : std::u16string_view(),
                        EditText::Source::Replaced, wparam != 0);
      return 0;
    case EM_SETLIMITTEXT: {
      const int limit = static_cast<int>(wparam);
      st.text.set_limit(limit <= 0 ? 0x7FFFFFFE : limit);
      return 0;
    }
    case EM_GETLIMITTEXT: return st.text.limit();
    case EM_GETMODIFY: return st.text.modified() ? TRUE : FALSE;
    case EM_SETMODIFY: st.text.set_modified(wparam != 0); return 0;
    case EM_SETREADONLY: {
      const DWORD s = style_of(hwnd);
      SetWindowLongW(hwnd, GWL_STYLE, static_cast<LONG>(wparam ? (s | ES_READONLY) : (s & ~ES_READONLY)));
      InvalidateRect(hwnd, nullptr, FALSE);
      return TRUE;
    }
    case EM_SETPASSWORDCHAR: {
      if (multi) return 0;
      st.password = static_cast<char16_t>(wparam);
      const DWORD s = style_of(hwnd);
      SetWindowLongW(hwnd, GWL_STYLE, static_cast<LONG>(st.password ? (s | ES_PASSWORD) : (s & ~ES_PASSWORD)));
      // The mask is part of the layout key, so this drops the old widths before the caret is
      // placed by them.
      prepare(hwnd, st);
      scroll_caret_into_view(hwnd, st);
      InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    }
    case EM_GETPASSWORDCHAR: return st.password;
    case EM_SETTABSTOPS: {
      const int count = static_cast<int>(wparam);
      const auto* stops = reinterpret_cast<const int*>(lparam);
      if (count < 0 || (count > 0 && !stops)) return FALSE;
      // No stops given restores the single default one. The layouts are not dropped here: the next
      // `prepare` sees other tab pixels and does it.
      st.tab_units.assign(1, DEFAULT_TAB_STOP);
      if (count > 0) st.tab_units.assign(stops, stops + count);
      InvalidateRect(hwnd, nullptr, FALSE);
      return TRUE;
    }
    case EM_SETCUEBANNER:
      if (multi) return FALSE;
      st.cue = lparam ? std::u16string(reinterpret_cast<LPCWSTR>(lparam)) : std::u16string();
      st.cue_when_focused = wparam != 0;
      InvalidateRect(hwnd, nullptr, FALSE);
      return TRUE;
    case EM_GETCUEBANNER: {
      auto* out = reinterpret_cast<char16_t*>(wparam);
      const size_t room = static_cast<size_t>(lparam);
      if (multi || !out || room == 0) return FALSE;
      const size_t n = std::min(st.cue.size(), room - 1);
      std::memcpy(out, st.cue.data(), n * sizeof(char16_t));
      out[n] = 0;
      return TRUE;
    }
    case EM_GETLINECOUNT: return row_count(hwnd, st);
    // A single line has no rows to scroll, so it answers the first character visible at the left
    // edge instead.
    case EM_GETFIRSTVISIBLELINE: return multi ? st.top_row : position_in_row(hwnd, st, 0, format_rect(hwnd).left);
    case EM_LINEINDEX: {
      const int r = named_row(hwnd, st, wparam);
      if (r >= row_count(hwnd, st)) return -1;
      return row_at(hwnd, st, r).from;
    }
    case EM_LINEFROMCHAR: {
      const int pos = static_cast<int>(wparam);
      return row_of(hwnd, st, pos < 0 ? st.text.selection_start() : pos);
    }
    case EM_LINELENGTH: {
      const int pos = static_cast<int>(wparam);
      if (pos < 0) {
        // The units on the selection's lines that are not selected.
        const Row first = row_at(hwnd, st, row_of(hwnd, st, st.text.selection_start()));
        const Row last = row_at(hwnd, st, row_of(hwnd, st, st.text.selection_end()));
        // With rows starting at 10 and ending at 30 and 12..25 selected, this gives 2 + 5 = 7.
        return (st.text.selection_start() - first.from) + (last.to - st.text.selection_end());
      }
      if (pos > st.text.length()) return 0;
      const Row row = row_at(hwnd, st, row_of(hwnd, st, pos));
      return row.to - row.from;
    }
    case EM_GETLINE: {
      auto* out = reinterpret_cast<char16_t*>(lparam);
      const int r = static_cast<int>(wparam);
      if (!out || r < 0 || r >= row_count(hwnd, st)) return 0;
      // The caller puts the buffer's size into its first WORD, so it must be read before the text
      // overwrites it. No terminator is written; the answer is the number of units copied.
      const size_t room = *reinterpret_cast<const WORD*>(out);
      const Row row = row_at(hwnd, st, r);
      const size_t n = std::min<size_t>(room, static_cast<size_t>(row.to - row.from));
      std::memcpy(out, st.text.text().data() + row.from, n * sizeof(char16_t));
      return static_cast<LRESULT>(n);
    }
    case EM_POSFROMCHAR: {
      const int pos = static_cast<int>(wparam);
      if (pos < 0 || pos > st.text.length()) return -1;
      const POINT p = point_of(hwnd, st, pos);
      return MAKELPARAM(static_cast<WORD>(p.x), static_cast<WORD>(p.y));
    }
    case EM_CHARFROMPOS: {
      const POINT p{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
      const int pos = position_at_point(hwnd, st, p);
      return MAKELPARAM(static_cast<WORD>(pos), static_cast<WORD>(row_of(hwnd, st, pos)));
    }
    case EM_GETRECT:
      if (lparam) *reinterpret_cast<RECT*>(lparam) = format_rect(hwnd);
      return 0;
    case EM_SCROLLCARET:
      scroll_caret_into_view(hwnd, st);
      return TRUE;
    case EM_LINESCROLL:
      if (!multi) return FALSE;
      // Characters count as average widths sideways. Both moves are made without EN_HSCROLL or
      // EN_VSCROLL, since the program asked for them.
      if (wparam) scroll_x_to(hwnd, st, st.scroll_x + static_cast<int>(wparam) * font_size(hwnd).average, false);
      scroll_rows_to(hwnd, st, st.top_row + static_cast<int>(lparam), false);
      return TRUE;
    case EM_SCROLL: {
      if (!multi) return FALSE;
      const LRESULT moved = on_scroll_message(hwnd, st, true, static_cast<WORD>(wparam), st.top_row);
      return MAKELPARAM(static_cast<WORD>(moved), TRUE);
    }
    default:
      break;
  }
  return control_default_proc(hwnd, msg, wparam, lparam, paint);
}

}  // namespace

size_t edit_lines_laid_out() { return lines_laid_out; }

LRESULT edit_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  // These two bypass `state_of`: WM_NCDESTROY frees the record, so no reference to it may be held
  // across the call, and WM_NCCREATE does not need one yet.
  if (msg == WM_NCCREATE || msg == WM_NCDESTROY) return control_default_proc(hwnd, msg, wparam, lparam, paint);
  return edit_message(hwnd, state_of(hwnd), msg, wparam, lparam);
}

}  // namespace kiv::win
