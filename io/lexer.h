#pragma once
// The lexer: UTF-8 text to values.
//
// A table-driven machine splits the text into tokens (40 byte classes, 65 working states, 36 token kinds);
// each token kind has a scanner (nesting, paths, brace strings, points) and a loader (builds the value).
//
// Invariants:
// - The text a scan walks never moves while the scan runs. Collections move series buffers, so series text
//   is first copied into the lexer's UTF-8 buffer (`scan_string_input`, `scan_binary_input`); `scan` itself
//   takes C++-owned bytes only.
// - Loaded values and nesting markers pile up in one value buffer on the system heap, shared by every active
//   scan: a scan started from a callback works above the enclosing scan's tail. Scans address the buffer by
//   index, so growing it moves nothing they hold; the collector marks the cells of every active scan, their
//   input series, callbacks and destination blocks.
// - Nothing a scan holds survives it: it leaves the chain of active scans and gives back its part of the
//   UTF-8 buffer whether it ends normally or by a raised error.
// - Syntax errors are language errors of category syntax (invalid, missing, malconstruct, bad-char) whose
//   first argument is the text "(line N)". Scans that only recognise types never raise them: they answer
//   error!.

#include <cstdint>

#include "core/cell.h"

namespace kiv::lexer {

// Trace events, with their bits in a callback's event mask.
enum Event : uint32_t {
  event_prescan = 1,
  event_scan = 2,
  event_load = 4,
  event_open = 8,
  event_close = 16,
  event_error = 32,
  all_events = 63,
};

// The evaluator's side of trace callbacks. Until it installs these, events go nowhere and every callback
// counts as wanting all events.
struct CallbackHooks {
  // The events a callback wants (the event words of a block that starts its body), or all_events.
  uint32_t (*events_mask)(const Cell& callback) = nullptr;
  // Calls the callback with its five arguments (event word, input, type, line, token), which lie on the value
  // stack from `args` up. The call may change the input argument in place (args[1]) to move the scan.
  // Answers false when the callback returned none or false.
  bool (*call)(const Cell& callback, Cell* args) = nullptr;
  // The value of system/lexer/exit-states (a block), or none.
  Cell (*exit_states)() = nullptr;
};
CallbackHooks& callback_hooks();

// Allocates the value and UTF-8 buffers, registers the collector marker and the transcode native.
void init();

// Scans `length` bytes of UTF-8 text that stay put for the whole scan.
// - one_value: stop after the first complete top-level value;
// - load: validate tokens (false: only the machine runs and the answer is the type it guesses);
// - keep (with load): build the values and deliver them into `result`, the first value alone in one-value
//   mode, else a new block or, with `into`, appended to that block (and `result` becomes `into`).
// `end_position` receives where the scan stopped, in code points for a string! `input`, else in bytes.
// `callback` is a function! or routine! (anything else means none); `input` is the series the text came from
// (for the callback's input argument) or null. `result` must stay put (a value-stack cell or a Rooted).
// Answers the scanned type: the datatype of the first token (error! for a syntax error when not keeping),
// 0 when there is none.
int32_t scan(Cell* result, const uint8_t* text, uint32_t length, bool one_value, bool load, bool keep,
             int64_t* end_position, const Cell* callback, const Cell* input, const Cell* into);

// Scans `count` code points of a string! from its index (-1: all of them); the rest as for `scan`.
int32_t scan_string_input(Cell* result, const Cell& string, int64_t count, bool one_value, bool load, bool keep,
                          int64_t* end_position, const Cell* callback, const Cell* into);

// Scans `count` bytes of a binary! from its index (-1: all of them); the rest as for `scan`.
int32_t scan_binary_input(Cell* result, const Cell& binary, int64_t count, bool one_value, bool load, bool keep,
                          int64_t* end_position, const Cell* callback, const Cell* into);

// After an opening parenthesis: whether the text up to the first comma reads as a point literal.
bool point_ahead_q(const uint8_t* text, const uint8_t* end);
// Unicode whitespace that words lose at both ends (the ASCII blanks are delimiters already).
bool unicode_space_q(uint32_t code_point);

// The collector hook: marks what every active scan holds.
void mark_buffers();

// Value builders for pair!, tuple!, the point types and dates take effect once their datatype is
// registered; until then their literals are syntax errors when loaded. Tests may lift that condition.
void allow_unregistered_literals(bool on);

}  // namespace kiv::lexer
