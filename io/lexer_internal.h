#pragma once
// What the lexer's machine (lexer.cpp), scanners (lexer_scan.cpp) and loaders (lexer_load.cpp) share.
//
// Rules inside the lexer:
// - Value-buffer cells are addressed by index; `values()` is re-read after anything that may grow the buffer
//   (alloc_slot) or run a callback.
// - A series made for a token is stored in a value-buffer cell before the next allocation, so that the
//   collector sees it.
// - Errors go through throw_error, which never returns: it raises the syntax error, or, when the scan only
//   recognises types or a callback refused the error, stops quietly (a throw of code_lexer that the token loop
//   catches).

#include <cstddef>
#include <cstdint>

#include "core/assert.h"
#include "core/cell.h"
#include "core/cell_access.h"
#include "io/lexer.h"

namespace kiv::lexer {

namespace tables {
#include "io/lexer_tables.inc"
}  // namespace tables

// Token kinds.
enum Kind : int {
  kind_eof = 0, kind_error, kind_block_open, kind_block_close, kind_paren_open, kind_paren_close,
  kind_brace_open, kind_brace_close, kind_map_open, kind_path, kind_construct, kind_comment, kind_comma,
  kind_string, kind_word, kind_issue, kind_integer, kind_refinement, kind_char, kind_file, kind_binary,
  kind_percent, kind_float, kind_float_special, kind_tuple, kind_date, kind_pair, kind_point, kind_time,
  kind_money, kind_tag, kind_url, kind_email, kind_hex_integer, kind_raw_string, kind_ref,
};
static_assert(kind_ref + 1 == tables::kind_count);

// Classes the scanners name.
enum Class : uint32_t {
  class_blank = 0, class_newline = 1, class_lbracket = 4, class_rbracket = 5, class_lparen = 6,
  class_rparen = 7, class_lbrace = 8, class_quote = 10, class_colon = 13, class_less = 23,
  class_semicolon = 28, class_other = 37, class_invalid = 38, class_end = 39,
};

// Token flags (OR-ed over the bytes a token examines).
enum Flag : uint32_t {
  flag_brace_after_line = 0x00020000,
  flag_percent = 0x00040000,
  flag_e = 0x01000000,
  flag_apostrophe = 0x02000000,
  flag_colon = 0x04000000,
  flag_dot = 0x10000000,
  flag_caret = 0x20000000,
  flag_wide2 = 0x40000000,
  flag_wide4 = 0x80000000,
};

// Entry states the scanners set.
enum : int { entry_start = 0, entry_brace = 4, entry_point = 35, entry_path = 59 };

// Nesting markers: a value-buffer cell of this internal type holds {cells between the previous marker top and
// this marker, nesting kind (low 16 bits; a paren turned into a point by commas keeps the comma count in the
// high 16 bits), token start as an offset from the input start}.
constexpr uint32_t marker_type = 31;
inline uint32_t marker_distance(const Cell& marker) {
  KIV_ASSERT(type_of(marker) == marker_type);
  return marker.data1;
}
// The kind with the comma count above it.
inline uint32_t marker_kind_word(const Cell& marker) {
  KIV_ASSERT(type_of(marker) == marker_type);
  return marker.data2;
}
inline void set_marker_kind_word(Cell& marker, uint32_t kind_word) {
  KIV_ASSERT(type_of(marker) == marker_type);
  marker.data2 = kind_word;
}
inline uint32_t marker_offset(const Cell& marker) {
  KIV_ASSERT(type_of(marker) == marker_type);
  return marker.data3;
}
// The scan position that callbacks see and may move: the input's head index, kept in the same word when the
// input is none (a scan of text that no series holds), so that such scans report and follow positions too.
inline uint32_t input_position(const Cell& input) {
  KIV_ASSERT(type_of(input) == TYPE_NONE || series::layout_type(type_of(input)));
  return input.data1;
}
inline void set_input_position(Cell& input, uint32_t position) {
  KIV_ASSERT(type_of(input) == TYPE_NONE || series::layout_type(type_of(input)));
  input.data1 = position;
}
// Makes the cell a marker, keeping its new-line mark.
inline void make_marker(Cell& cell, uint32_t distance, uint32_t kind, uint32_t offset) {
  cell = Cell{marker_type | (cell.header & header_new_line), distance, kind, offset};
}

// Expected types below 0 pick the error kind.
enum : int32_t { expect_bad_char = -1, expect_construct = -2, expect_missing = -3, expect_missing_at_end = -4 };

// One active scan.
struct State {
  State* previous = nullptr;  // the enclosing scan, whose tail is this scan's head
  uint32_t head = 0;        // first value-buffer cell of this scan
  uint32_t marker_top = 0;  // just above the innermost marker (head when nothing is open)
  uint32_t tail = 0;        // next free cell
  const uint8_t* input_start = nullptr;
  const uint8_t* input_end = nullptr;
  const uint8_t* position = nullptr;
  const uint8_t* token_end = nullptr;
  int32_t line = 1;
  int32_t line_delta = 0;   // line breaks before the current token
  int32_t expected_type = -1;
  int32_t scanned_type = 0;
  int entry_state = entry_start;
  int last_state = 0;
  int32_t pending_type = 0;
  int32_t last_type = 0;
  const uint8_t* brace_start = nullptr;
  int32_t brace_depth = 0;
  uint32_t brace_flags = 0;
  int32_t saved_line_delta = 0;
  bool has_callback = false;
  Cell callback{TYPE_NONE, 0, 0, 0};
  uint32_t event_mask = 0;
  Cell input{TYPE_NONE, 0, 0, 0};  // the series the text came from, its index at the text's start
  bool string_input = false;
  Cell into{TYPE_NONE, 0, 0, 0};
  bool load_mode = false;  // tokens are validated (false: the machine only guesses types)
  bool load = false;       // values are built and delivered
  bool one_value = false;
  const uint8_t* offset_cache_position = nullptr;
  int64_t offset_cache_count = 0;
};

// --- value buffer (lexer.cpp) ---
Cell* values();
// Reserves the next cell (unset!, with the new-line mark when a line break came before the token).
uint32_t alloc_slot(State& st);
// Stores a value in a reserved cell, keeping the cell's new-line mark.
void set_slot(uint32_t index, const Cell& value);
// Reserves a cell and stores the value.
void push_value(State& st, const Cell& value);
bool is_marker(const Cell& c);
// Index of the innermost marker, or -1.
int64_t top_marker(const State& st);
uint32_t marker_kind(const Cell& marker);

// --- events and errors (lexer.cpp) ---
bool wants(const State& st, Event e);
// Calls the callback when it wants the event; answers false when it refused. `type` is a datatype id, 0 for
// none, or -(kind + 1) for a structural token without a datatype.
bool fire_event(State& st, Event e, int32_t type, const Cell* value, const uint8_t* start, const uint8_t* end);
[[noreturn]] void throw_error(State& st, const uint8_t* start, const uint8_t* end, int32_t expected);
[[noreturn]] void quiet_stop();
int64_t char_offset(State& st, const uint8_t* position);

// --- nesting (lexer_scan.cpp) ---
// Answers false when the open event was refused (nothing opened).
bool open_series(State& st, uint32_t kind, const uint8_t* token_start);
// Closes the innermost level with kind K (-1: whatever it is). Answers false when the close event was refused.
bool close_series(State& st, int32_t kind);
void close_paths(State& st);
void end_path_element(State& st);
bool is_path_kind(int32_t kind);
bool path_end_q(const State& st, const uint8_t* p);

// Scanners and loaders: (state, token start, token end, flags, load flag).
using Handler = void (*)(State&, const uint8_t*, const uint8_t*, uint32_t, bool);
Handler scanner_of(int kind);
Handler loader_of(int kind);

// --- shared by scanners and loaders (lexer_load.cpp) ---
// Word type of a word token (scan-word's rules); raises for colons and apostrophes out of place.
uint32_t word_type_of(State& st, const uint8_t* start, const uint8_t* end, uint32_t flags);
// Cuts trailing Unicode whitespace from a word token.
const uint8_t* trim_word_end(const uint8_t* start, const uint8_t* end);
// Loads a word of `type` from its text (the sigils already cut off).
void load_word_text(State& st, const uint8_t* text, const uint8_t* end, uint32_t type, const uint8_t* token,
                    bool load);
// Decodes the text [begin, end) into a string value of `type` (in the buffer when loading).
void load_text(State& st, const uint8_t* begin, const uint8_t* end, uint32_t flags, uint32_t type, bool escapes,
               const uint8_t* token, bool load);
void load_word(State& st, const uint8_t* start, const uint8_t* end, uint32_t flags, bool load);
void scan_string(State& st, const uint8_t* start, const uint8_t* end, uint32_t flags, bool load);
// Where the next token starts after a literal token the machine ends before its closing character, for scans
// that do not run the loaders.
const uint8_t* after_literal(State& st, int kind, const uint8_t* start, const uint8_t* end);

// Whether values of the type can be made yet.
bool type_ready(uint32_t type);

inline uint32_t class_of(uint8_t byte) { return tables::char_classes[byte] & 0xFF; }

// ASCII letters compared without case over n bytes.
inline bool same_ignoring_case(const uint8_t* text, const char* word, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    uint8_t a = text[i];
    auto b = static_cast<uint8_t>(word[i]);
    if (a >= 'A' && a <= 'Z') a = static_cast<uint8_t>(a + 32);
    if (b >= 'A' && b <= 'Z') b = static_cast<uint8_t>(b + 32);
    if (a != b) return false;
  }
  return true;
}

}  // namespace kiv::lexer
