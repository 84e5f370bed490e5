// The lexer's structural scanners: nesting of blocks, parens, maps, paths and points, brace strings,
// construction syntax, comments, commas, and the word and issue checks.

#include <cstring>

#include "core/datatype.h"
#include "core/cell_access.h"
#include "core/memory.h"
#include "io/lexer_internal.h"
#include "io/lexer_seams.h"

namespace kiv::lexer {

namespace {

// Classes that stop a path from going on. The colon is among them, so end_path_element looks at
// the character again to tell a set-path from a plain ending.
bool path_end_class(uint32_t cls) {
  switch (cls) {
    case class_blank: case class_newline: case class_lbracket: case class_rbracket: case class_lparen:
    case class_rparen: case class_lbrace: case class_quote: case class_colon: case class_less:
    case class_semicolon: case class_other: case class_invalid: case class_end:
      return true;
    default:
      return false;
  }
}

// The value a closed level becomes: maps start as blocks, and a comma-paren folded at the end stays a paren.
uint32_t closed_type(uint32_t type) {
  if (type == TYPE_MAP) return TYPE_BLOCK;
  if (type == TYPE_POINT2D) return TYPE_PAREN;
  return type;
}

// Works only once close_series has put marker_top back, because the top marker must be the parent
// of the level just closed. For a/(b) that parent is the path, so reading resumes with path
// elements.
bool closes_to_path(State& st, uint32_t closed) {
  if (closed != TYPE_BLOCK && closed != TYPE_PAREN && closed != TYPE_MAP) return false;
  int64_t m = top_marker(st);
  return m >= 0 && is_path_kind(static_cast<int32_t>(marker_kind(values()[m])));
}

// --- scanners -------------------------------------------------------------------------------------------

void scan_eof(State& st, const uint8_t*, const uint8_t*, uint32_t, bool) { st.position = st.input_end; }

void scan_error(State& st, const uint8_t* start, const uint8_t* end, uint32_t, bool) {
  // The type tied to the state the machine stopped in names the error; a state with no positive
  // type falls back to expect_bad_char.
  auto type = static_cast<int32_t>(tables::state_types[st.last_state]);
  const uint8_t* from = start;
  if (is_path_kind(type) || type == TYPE_BLOCK || type == TYPE_PAREN)
    from = nullptr;
  else if (st.brace_depth > 0)
    from = st.brace_start;
  // Scans that do not load raise nothing; their callback hears of the error token instead of its scan.
  if (!st.load) fire_event(st, event_error, TYPE_ERROR, nullptr, from ? from : start, end);
  throw_error(st, from, end, type > 0 ? type : expect_bad_char);
}

void scan_open(State& st, const uint8_t*, const uint8_t* end, uint32_t, bool) {
  // end points at the opening character itself, which is why the position later moves to end + 1.
  bool paren = *end == '(';
  if (paren && point_ahead_q(end + 1, st.input_end)) {
    // The machine reads the whole point as one token from the point entry state.
    st.saved_line_delta = st.line_delta;
    // No marker is pushed on this branch, so a point read as one token needs no matching close.
    st.scanned_type = 0;
    st.entry_state = entry_point;
    st.position = end + 1;
    return;
  }
  // If the callback refuses the open event, no level is opened and the entry state stays as it
  // was, but the opening character is still consumed.
  if (open_series(st, paren ? TYPE_PAREN : TYPE_BLOCK, end)) st.entry_state = entry_start;
  st.position = end + 1;
}

// The marker's kind and offset are read before close_series, which on a loading scan overwrites
// that slot with the finished block. The position also moves first, because close_series reports
// it as the end of the close event.
void scan_block_close(State& st, const uint8_t*, const uint8_t* end, uint32_t, bool load) {
  int64_t m = top_marker(st);
  bool map = m >= 0 && marker_kind(values()[m]) == TYPE_MAP;
  uint32_t opened_at = m >= 0 ? marker_offset(values()[m]) : 0;
  st.position = end + 1;
  if (!close_series(st, TYPE_BLOCK) || !map) return;
  st.scanned_type = TYPE_MAP;
  if (!load) return;
  Cell block = values()[m];
  memory::Buffer* b = series::buffer(block);
  uint32_t count = b->used() / sizeof(Cell);
  // Keys sit at even indexes: four cells give keys at 0 and 2, while three cells leave a key
  // without a value and fail.
  bool valid = count % 2 == 0;
  for (uint32_t i = 0; valid && i < count; i += 2) valid = seam::map_valid_key(b->head_cell()[i]);
  if (valid) valid = seam::make_map(block);
  if (!valid) throw_error(st, st.input_start + opened_at, end, TYPE_MAP);
  // block is a local copy that make_map changed, so the map has to be written back over the block
  // in slot m.
  set_slot(static_cast<uint32_t>(m), block);
}

void scan_paren_close(State& st, const uint8_t*, const uint8_t* end, uint32_t, bool) {
  st.position = end + 1;
  close_series(st, TYPE_PAREN);
}

// Only the outermost brace records a start and fires the open event; inner ones just raise the
// depth. In {a{b}c} the depth goes 1, 2, 1, 0, and the string is complete at 0.
void scan_brace_open(State& st, const uint8_t*, const uint8_t* end, uint32_t flags, bool) {
  if (st.brace_depth == 0) {
    st.brace_start = end;
    st.brace_flags = 0;
    fire_event(st, event_open, TYPE_STRING, nullptr, end, end);
  }
  ++st.brace_depth;
  st.brace_flags |= flags | (st.line_delta > 0 ? uint32_t{flag_brace_after_line} : 0u);
  st.entry_state = entry_brace;
  st.position = end + 1;
}

void scan_brace_close(State& st, const uint8_t*, const uint8_t* end, uint32_t flags, bool load) {
  // Rejecting a stray closing brace here also keeps the depth from going below zero.
  if (st.brace_depth <= 0) throw_error(st, end, end, expect_bad_char);
  st.position = end + 1;
  st.brace_flags |= flags;
  if (--st.brace_depth > 0) {
    // An inner brace closed on the last input character leaves the outer string open, so the error
    // reaches back to where that string began.
    if (end + 1 >= st.input_end) throw_error(st, st.brace_start, end, TYPE_STRING);
    return;
  }
  // The start and flags are copied out before the state is reset, since the events and the load
  // below still need them.
  const uint8_t* start = st.brace_start;
  uint32_t all_flags = st.brace_flags;
  st.brace_start = nullptr;
  st.brace_flags = 0;
  st.entry_state = entry_start;
  fire_event(st, event_close, TYPE_STRING, nullptr, start, end + 1);
  // The string keeps the line break that came before its opening brace, and only that one.
  st.line_delta = (all_flags & flag_brace_after_line) ? 1 : 0;
  if (!load) {
    load_text(st, start + 1, end, all_flags, TYPE_STRING, true, start, false);
    st.position = end + 1;
    return;
  }
  if (!fire_event(st, event_scan, TYPE_STRING, nullptr, start, end + 1)) return;
  // The loaded string lands in the slot that tail points to now. If the load callback refuses it,
  // setting tail back to this index drops it.
  uint32_t before = st.tail;
  load_text(st, start + 1, end, all_flags, TYPE_STRING, true, start, true);
  st.position = end + 1;
  Cell loaded = values()[before];
  if (!fire_event(st, event_load, TYPE_STRING, &loaded, start, end + 1)) st.tail = before;
}

// The level is recorded from the '#', not from the bracket, so a later map error covers the whole
// opening.
void scan_map_open(State& st, const uint8_t* start, const uint8_t* end, uint32_t, bool) {
  if (start >= end || *start != '#') throw_error(st, start, end, TYPE_MAP);
  if (open_series(st, TYPE_MAP, start)) st.entry_state = entry_start;
  st.position = end + 1;
}

void scan_path(State& st, const uint8_t* start, const uint8_t* end, uint32_t, bool load) {
  // The first character can only tell a lit-path or get-path from a plain one. A set-path is
  // recognised at its closing colon, in end_path_element.
  uint32_t kind = *start == '\'' ? TYPE_LIT_PATH : *start == ':' ? TYPE_GET_PATH : TYPE_PATH;
  st.position = end + 1;
  // The level must be open before the head is loaded, so that the head becomes the first cell
  // after the path's marker.
  if (!open_series(st, kind, start)) return;
  st.line_delta = 0;  // the path value keeps the line break, not its head
  st.expected_type = TYPE_WORD;
  st.entry_state = entry_path;
  if (!load) return;
  // For 'a/b the quote is skipped and the head loads as the plain word a, because the path's own
  // type already carries the quote.
  const uint8_t* head = kind == TYPE_PATH ? start : start + 1;
  if (!fire_event(st, event_scan, TYPE_WORD, nullptr, start, end)) return;
  uint32_t before = st.tail;
  load_word_text(st, head, end, TYPE_WORD, start, true);
  Cell loaded = values()[before];
  if (!fire_event(st, event_load, TYPE_WORD, &loaded, start, end)) st.tail = before;
}

void scan_construct(State& st, const uint8_t* start, const uint8_t* end, uint32_t, bool load) {
  // Skips the two opening characters, so that text up to end is just the name.
  const uint8_t* text = start + 2;
  auto length = static_cast<size_t>(end - text);
  struct Keyword {
    const char* name;
    Cell value;
  };
  const Keyword keywords[] = {
      {"true", cell::logic(true)},
      {"false", cell::logic(false)},
      {"none", cell::none()},
      {"unset", cell::unset()},
  };
  // TYPE_UNSET_ALL stands for "nothing found yet". It cannot be TYPE_UNSET, which is a valid
  // result of the unset keyword.
  Cell value{TYPE_UNSET_ALL, 0, 0, 0};
  for (const Keyword& k : keywords) {
    size_t n = std::strlen(k.name);
    if (length > n || !same_ignoring_case(text, k.name, length)) continue;
    // A shortened keyword such as tru is an error at once and is never tried as a datatype name.
    if (length != n) throw_error(st, start, end, expect_construct);
    value = k.value;
    break;
  }
  if (type_of(value) == TYPE_UNSET_ALL) {
    for (uint32_t id = 1; id <= datatype::highest_id(); ++id) {
      const datatype::TypeName& name = datatype::name_of(id);
      if (name.length == 0 || length > name.length + 1 || !same_ignoring_case(text, name.name, length)) continue;
      value = datatype::make_value(id);
      break;
    }
  }
  if (type_of(value) == TYPE_UNSET_ALL) throw_error(st, start, end, expect_construct);
  // The type is reported even when nothing is loaded; only the push depends on load.
  st.scanned_type = static_cast<int32_t>(type_of(value));
  st.position = end + 1;
  if (load) push_value(st, value);
}

void scan_comment(State& st, const uint8_t* start, const uint8_t* end, uint32_t, bool) {
  // Adding one before negating keeps the number below zero even for a kind of 0, so it stays apart
  // from positive type ids. Nothing is pushed for a comment.
  fire_event(st, event_scan, -(kind_comment + 1), nullptr, start, end);
}

void scan_comma(State& st, const uint8_t* start, const uint8_t* end, uint32_t, bool) {
  int64_t m = top_marker(st);
  uint32_t kind = m >= 0 ? marker_kind(values()[m]) : 0;
  if (kind != TYPE_PAREN && kind != TYPE_POINT2D) throw_error(st, start, end, TYPE_POINT2D);
  Cell& marker = values()[m];
  // The bits from 16 up count the commas. The first comma turns the paren into a point with a
  // count of 1 and each later one adds 1, so (1, 2, 3) ends with a count of 2.
  set_marker_kind_word(marker, kind == TYPE_PAREN ? (TYPE_POINT2D | (1u << 16)) : marker_kind_word(marker) + (1u << 16));
  st.position = end + 1;
}

// Only classifies the token and pushes no value. The trimmed end is used for the check alone.
void scan_word(State& st, const uint8_t* start, const uint8_t* end, uint32_t flags, bool) {
  uint32_t type = word_type_of(st, start, trim_word_end(start, end), flags);
  st.expected_type = static_cast<int32_t>(type);
  st.scanned_type = static_cast<int32_t>(type);
}

void scan_issue(State& st, const uint8_t* start, const uint8_t* end, uint32_t, bool) {
  // The '#' needs at least one character after it: #a has length 2 and passes, a lone # does not.
  if (end - start < 2 || *start != '#') throw_error(st, start, end, TYPE_ISSUE);
  st.expected_type = TYPE_ISSUE;
}

// Indexed by token kind, so the order must follow the kind numbers. Both opening kinds share
// scan_open, which looks at the character itself.
constexpr Handler scanners[tables::kind_count] = {
    scan_eof, scan_error, scan_open, scan_block_close, scan_open, scan_paren_close, scan_brace_open,
    scan_brace_close, scan_map_open, scan_path, scan_construct, scan_comment, scan_comma, scan_string,
    scan_word, scan_issue,
};

}  // namespace

// A kind outside the table gives nullptr, which the caller has to check before calling.
Handler scanner_of(int kind) { return kind >= 0 && kind < tables::kind_count ? scanners[kind] : nullptr; }

bool is_path_kind(int32_t kind) {
  return kind == TYPE_PATH || kind == TYPE_LIT_PATH || kind == TYPE_SET_PATH || kind == TYPE_GET_PATH;
}

bool path_end_q(const State& st, const uint8_t* p) {
  return p >= st.input_end || path_end_class(class_of(*p));
}

bool open_series(State& st, uint32_t kind, const uint8_t* token_start) {
  int64_t m = top_marker(st);
  // A paren that has seen a comma is a point and cannot hold a nested series.
  if (m >= 0 && marker_kind(values()[m]) == TYPE_POINT2D) throw_error(st, token_start, st.token_end, TYPE_POINT2D);
  if (!fire_event(st, event_open, static_cast<int32_t>(kind), nullptr, token_start, st.token_end)) return false;
  uint32_t i = alloc_slot(st);
  Cell& marker = values()[i];
  // The marker stores its distance from the previous marker_top, which lets close_series step back
  // out. With marker_top at 1 and the new marker in slot 4, the distance is 3, and closing
  // computes 4 - 3 = 1.
  make_marker(marker, i - st.marker_top, kind, static_cast<uint32_t>(token_start - st.input_start));
  st.marker_top = i + 1;
  return true;
}

// Folds everything above the innermost marker into one value and returns to the outer level. A
// negative kind accepts whatever is open. A false result means the callback refused and the level
// is still open.
bool close_series(State& st, int32_t kind) {
  int64_t m = top_marker(st);
  uint32_t opened = m >= 0 ? marker_kind(values()[m]) : 0;
  bool match = m >= 0 && (kind < 0 || static_cast<uint32_t>(kind) == opened ||
                          (opened == TYPE_MAP && kind == TYPE_BLOCK) ||
                          (opened == TYPE_PATH && kind == TYPE_SET_PATH));
  if (!match) {
    // Names the opener that was left unclosed or, with nothing open, the closer that has no
    // partner.
    st.pending_type = m >= 0 ? static_cast<int32_t>(opened) : kind;
    throw_error(st, nullptr, st.token_end, expect_missing);
  }
  uint32_t type = closed_type(kind < 0 ? opened : static_cast<uint32_t>(kind));
  if (!fire_event(st, event_close, static_cast<int32_t>(type), nullptr, st.token_end, st.position)) return false;
  auto at = static_cast<uint32_t>(m);
  uint32_t first = at + 1;
  uint32_t count = st.tail - first;
  // Must be read before the marker cell is overwritten with the series value below.
  uint32_t previous_top = at - marker_distance(values()[at]);
  if (st.load) {
    Node n = memory::alloc_cells(count);
    memory::Buffer* b = memory::buffer_of(n);
    if (count) std::memcpy(b->data(), values() + first, static_cast<size_t>(count) * sizeof(Cell));
    b->tail = count * static_cast<uint32_t>(sizeof(Cell));
    Cell& marker = values()[at];
    // The marker's slot becomes the value. With the marker in slot 4 and values in 5 to 7, three
    // cells are copied out, slot 4 holds the series and tail drops to 5. Header bits outside the
    // type mask carry over.
    marker = series::make_value(type | (marker.header & ~header_type_mask), n);
    st.tail = first;
  } else {
    // Without loading, the marker goes too and the level leaves nothing on the stack.
    st.tail = at;
  }
  st.marker_top = previous_top;
  st.scanned_type = static_cast<int32_t>(type);
  st.entry_state = closes_to_path(st, type) ? entry_path : entry_start;
  return true;
}

void close_paths(State& st) {
  for (int64_t m = top_marker(st); m >= 0 && is_path_kind(static_cast<int32_t>(marker_kind(values()[m])));
       m = top_marker(st)) {
    // A refused close leaves the path's marker on top, so going on would loop forever.
    if (!close_series(st, -1)) return;
  }
}

void end_path_element(State& st) {
  const uint8_t* p = st.position;
  if (path_end_q(st, p)) {
    if (p < st.input_end && *p == ':') {
      // A colon ends the path as a set-path, so a/b:/c is an error.
      if (p + 1 < st.input_end && p[1] == '/') throw_error(st, nullptr, p, TYPE_PATH);
      st.position = p + 1;
      close_series(st, TYPE_SET_PATH);
    } else {
      // The ending character is not consumed; it is left for the next token.
      close_series(st, -1);
    }
    return;
  }
  // A separator with nothing after it, as in a/b/ at the end of input, leaves the path without its
  // next element.
  if (p + 1 >= st.input_end) throw_error(st, nullptr, p, TYPE_PATH);
  st.position = p + 1;
}

}  // namespace kiv::lexer
