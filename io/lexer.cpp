// The lexer's machine: the token loop, the chain of active scans, the value and UTF-8 buffers, trace events
// and syntax errors.

#include "io/lexer.h"
#include "core/cell_access.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/collector.h"
#include "core/compiled.h"
#include "core/datatype.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/stack.h"
#include "core/utf8.h"
#include "core/word.h"
#include "datatypes/series/string.h"
#include "io/lexer_internal.h"
#include "io/lexer_seams.h"
#include "runtime/throw.h"

namespace kiv::lexer {

namespace {

constexpr uint32_t initial_capacity = 1000;
constexpr size_t utf8_buffer_size = 100000;
constexpr uint32_t max_capacity = 0x08000000;  // cells; keeps byte sizes and indexes far from overflow

Cell* value_buffer = nullptr;
uint32_t capacity = 0;

uint8_t* utf8_buffer = nullptr;
size_t utf8_free = 0;

// The active scans, outermost first.
std::vector<State*> chain;

CallbackHooks hooks;
bool unregistered_literals = false;

// Links a scan at the end of the chain for its duration; its values start at the enclosing scan's tail.
class ChainLink {
 public:
  explicit ChainLink(State& st) {
    st.previous = chain.empty() ? nullptr : chain.back();
    st.head = st.marker_top = st.tail = st.previous ? st.previous->tail : 0;
    chain.push_back(&st);
  }
  ~ChainLink() { chain.pop_back(); }
  ChainLink(const ChainLink&) = delete;
  ChainLink& operator=(const ChainLink&) = delete;
};

// Text copied into the shared UTF-8 buffer at its free mark (or, when it does not fit, into a buffer of its
// own); the free mark moves past it for the copy's lifetime, so that scans started from callbacks use the rest.
class Utf8Room {
 public:
  explicit Utf8Room(size_t needed) : saved_free_(utf8_free) {
    if (utf8_buffer && utf8_buffer_size - utf8_free >= needed) {
      data_ = utf8_buffer + utf8_free;
      utf8_free += needed;
    } else {
      own_ = std::make_unique<uint8_t[]>(needed + 1);
      data_ = own_.get();
    }
  }
  ~Utf8Room() { utf8_free = saved_free_; }
  Utf8Room(const Utf8Room&) = delete;
  Utf8Room& operator=(const Utf8Room&) = delete;
  uint8_t* data() { return data_; }

 private:
  size_t saved_free_;
  std::unique_ptr<uint8_t[]> own_;
  uint8_t* data_ = nullptr;
};

// Code points 0 to 8290 that count as Unicode whitespace.
constexpr uint32_t whitespace_limit = 8290;
struct WhitespaceSet {
  uint64_t bits[whitespace_limit / 64 + 1] = {};
  constexpr WhitespaceSet() {
    const uint32_t singles[] = {133, 160, 5760, 6158, 8232, 8233, 8239, 8287};
    for (uint32_t c : singles) bits[c / 64] |= uint64_t{1} << (c % 64);
    for (uint32_t c = 8192; c <= 8203; ++c) bits[c / 64] |= uint64_t{1} << (c % 64);
  }
};
constexpr WhitespaceSet whitespace;

bool point_ahead_byte(uint8_t c) {
  switch (c) {
    case '\t': case ' ': case '#': case '+': case '-': case '.':
    case 'A': case 'E': case 'F': case 'I': case 'N': case 'a': case 'e': case 'f': case 'i': case 'n':
      return true;
    default:
      return c >= '0' && c <= '9';
  }
}

void grow_values() {
  if (capacity >= max_capacity) fire(err::internal_no_memory);
  uint32_t bigger = capacity * 2;
  void* moved = std::realloc(value_buffer, static_cast<size_t>(bigger) * sizeof(Cell));
  if (!moved) fire(err::internal_no_memory);
  value_buffer = static_cast<Cell*>(moved);
  capacity = bigger;
}

// --- events ---------------------------------------------------------------------------------------------

const char* event_name(Event e) {
  switch (e) {
    case event_prescan: return "prescan";
    case event_scan: return "scan";
    case event_load: return "load";
    case event_open: return "open";
    case event_close: return "close";
    default: return "error";
  }
}

Cell type_argument(int32_t type) {
  if (type > 0) return datatype::make_value(static_cast<uint32_t>(type));
  if (type < 0 && hooks.exit_states) {
    Cell states = hooks.exit_states();
    if (type_of(states) == TYPE_BLOCK) {
      memory::Buffer* b = series::buffer(states);
      uint64_t at = static_cast<uint64_t>(series::head_index(states)) + static_cast<uint64_t>(-(type + 1));
      if (at < b->used() / sizeof(Cell)) return b->head_cell()[at];
    }
  }
  return cell::none();
}

// Moves the scan to the input index a callback left.
void follow_moved_input(State& st, const Cell& moved, uint32_t passed_index) {
  if (type_of(moved) != type_of(st.input) || input_position(moved) == passed_index) return;
  int64_t offset = static_cast<int64_t>(input_position(moved)) - static_cast<int64_t>(input_position(st.input));
  if (offset <= 0) {
    st.position = st.input_start;
  } else if (st.string_input) {
    st.position = utf8::skip_chars(st.input_start, st.input_end, static_cast<size_t>(offset));
  } else {
    st.position = offset >= st.input_end - st.input_start ? st.input_end : st.input_start + offset;
  }
}

// --- token loop -----------------------------------------------------------------------------------------

// Runs a scanner or loader; answers false when it stopped quietly.
bool run_quietly(Handler h, State& st, const uint8_t* start, const uint8_t* end, uint32_t flags, bool load) {
  try {
    h(st, start, end, flags, load);
    return true;
  } catch (const sys::SystemThrow& t) {
    if (t.code != sys::code_lexer) throw;
    sys::set_thrown_code(0);
    return false;
  }
}

bool run_quietly(void (*f)(State&), State& st) {
  try {
    f(st);
    return true;
  } catch (const sys::SystemThrow& t) {
    if (t.code != sys::code_lexer) throw;
    sys::set_thrown_code(0);
    return false;
  }
}

// Leading Unicode whitespace of a word token; answers the new start, end when the token is all whitespace.
const uint8_t* trim_word_start(State& st, const uint8_t* start, const uint8_t* end) {
  const uint8_t* p = start;
  while (p < end && *p >= 0x80) {
    int32_t cp;
    const uint8_t* next = utf8::decode_char(p, end, cp);
    if (cp < 0) throw_error(st, start, end, TYPE_WORD);
    if (!unicode_space_q(static_cast<uint32_t>(cp))) break;
    p = next;
  }
  return p;
}

bool scan_may_end(const State& st, int kind) {
  if (st.scanned_type <= 0 || kind == kind_path) return false;
  if (st.entry_state == entry_path || st.entry_state == entry_point || st.brace_depth > 0) return false;
  uint32_t count = st.tail - st.head;
  return count == 0 || (count == 1 && !is_marker(values()[st.head]));
}

enum class Outcome { next, stop };

// The literal's validation, scan event, load and load event. Answers stop when the scan must end.
Outcome literal_token(State& st, int kind, const uint8_t* start, const uint8_t* end, uint32_t flags) {
  Handler scanner = scanner_of(kind);
  Handler loader = loader_of(kind);
  const uint8_t* range_start = kind == kind_point ? start - 1 : start;  // a point's range holds its "("
  // A string's loader reports what its scanner would, so loading a string validates it once.
  bool validate = !st.load || wants(st, event_scan) || (scanner && kind != kind_string);
  if (validate) {
    if (!run_quietly(scanner ? scanner : loader, st, start, end, flags, false)) return st.load ? Outcome::next : Outcome::stop;
    if (!fire_event(st, event_scan, st.scanned_type, nullptr, range_start, st.token_end)) return Outcome::next;
  }
  if (!st.load) return Outcome::next;
  uint32_t tail_before = st.tail;
  if (!run_quietly(loader, st, start, end, flags, true)) {
    st.tail = tail_before;
    return Outcome::next;
  }
  if (st.tail > tail_before) {
    Cell loaded = values()[st.tail - 1];
    if (!fire_event(st, event_load, st.scanned_type, &loaded, range_start, st.token_end)) st.tail = tail_before;
  }
  return Outcome::next;
}

// Where the next token starts after a token that a callback refused at its prescan event: past the whole
// token, the point's closing parenthesis and the bracket of a structural token included.
const uint8_t* after_refused(State& st, int kind, const uint8_t* start, const uint8_t* end) {
  if (kind > kind_string) return after_literal(st, kind, start, end);
  if (kind == kind_string || (kind >= kind_block_open && kind <= kind_construct) || kind == kind_comma)
    return end < st.input_end ? end + 1 : end;
  return end;
}

// Cuts leading Unicode whitespace off a word token; answers false when that stopped the scan quietly.
bool trim_word_token(State& st, const uint8_t*& start, const uint8_t* end) {
  try {
    start = trim_word_start(st, start, end);
    return true;
  } catch (const sys::SystemThrow& t) {
    if (t.code != sys::code_lexer) throw;
    sys::set_thrown_code(0);
    return false;
  }
}

// One token through the machine: answers its kind and sets the lexer-state's token fields.
int step_machine(State& st, const uint8_t*& start, uint32_t& flags) {
  using namespace tables;
  const uint8_t* const input_end = st.input_end;
  const uint8_t* p = st.position;
  uint32_t bits = 0;
  uint32_t skip = 0;
  int32_t lead_lines = 0;
  int state = st.entry_state;
  int last = state;
  bool ended = false;
  while (p < input_end) {
    uint32_t entry = char_classes[*p];
    uint32_t cls = entry & 0xFF;
    bits |= entry;
    last = state;
    state = transitions[state * class_count + static_cast<int>(cls)];
    if (state >= terminal_base) {
      ended = true;
      break;
    }
    if (state == 0) {
      ++skip;
      lead_lines += line_increment[cls];
    }
    st.line += line_increment[cls];
    ++p;
  }
  if (!ended) {
    last = state;
    state = transitions[state * class_count + end_class];
  }
  start = st.position + skip;
  flags = bits & ~uint32_t{0xFF};
  st.position = p;
  st.token_end = p;
  st.line_delta = lead_lines;
  st.last_state = last;
  st.expected_type = -1;
  st.scanned_type = state_types[state];
  return state - terminal_base;
}

void scan_tokens(State& st) {
  const uint8_t* const input_end = st.input_end;
  const uint8_t* previous = nullptr;
  for (;;) {
    // A token that stopped quietly or that a callback dropped must not be met again.
    if (st.position == previous) {
      if (st.position >= input_end) return;
      if (*st.position == '\n') ++st.line;
      ++st.position;
    }
    previous = st.position;

    const uint8_t* start;
    uint32_t flags;
    int kind = step_machine(st, start, flags);
    const uint8_t* end = st.token_end;

    if (!st.load_mode && kind <= kind_string) {
      if (!run_quietly(scanner_of(kind), st, start, end, flags, false)) return;
    }
    if (kind == kind_word) {
      if (!trim_word_token(st, start, end)) {
        if (!st.load) return;
        continue;
      }
      if (start == end) continue;
    }

    if (st.has_callback && st.brace_depth == 0 &&
        !(kind == kind_paren_open && point_ahead_q(end + 1, input_end))) {
      int32_t type = st.scanned_type > 0 ? st.scanned_type : -(kind + 1);
      const uint8_t* range_start = kind == kind_point ? start - 1 : start;
      const uint8_t* range_end = kind == kind_point && end < input_end ? end + 1 : end;
      if (!fire_event(st, event_prescan, type, nullptr, range_start, range_end)) {
        if (kind == kind_eof) return;
        st.position = after_refused(st, kind, start, end);
        continue;
      }
    }

    if (!st.load_mode) {
      if (kind > kind_string) st.position = after_literal(st, kind, start, end);
    } else if (kind <= kind_comma) {
      if (!run_quietly(scanner_of(kind), st, start, end, flags, st.load)) {
        if (!st.load) return;
        continue;
      }
    } else if (literal_token(st, kind, start, end, flags) == Outcome::stop) {
      return;
    }
    if (kind == kind_eof) return;

    if (st.entry_state == entry_path && kind != kind_path && kind != kind_error) {
      if (!run_quietly(end_path_element, st) && !st.load) return;
    }
    if ((st.one_value || !st.load) && scan_may_end(st, kind)) return;
    st.last_type = st.scanned_type;
  }
}

// After the loop: open levels are missing their close.
void check_open_levels(State& st) {
  int64_t m = top_marker(st);
  if (m < 0) return;
  uint32_t kind = marker_kind(values()[m]);
  if (!st.load && is_path_kind(static_cast<int32_t>(kind))) {
    st.scanned_type = static_cast<int32_t>(kind);
    return;
  }
  st.pending_type = static_cast<int32_t>(kind);
  throw_error(st, nullptr, st.input_end, expect_missing_at_end);
}

// Levels a refused error left open become values, so that no marker reaches a result.
void fold_open_levels(State& st) {
  for (int64_t m = top_marker(st); m >= 0; m = top_marker(st)) {
    st.has_callback = false;
    close_series(st, -1);
  }
}

// `lexer/copy-values`: a block holding copies of `count` cells from `first`, or those cells appended to `into`.
void copy_values(State& st, Cell* result, uint32_t first, uint32_t count) {
  size_t bytes = static_cast<size_t>(count) * sizeof(Cell);
  if (type_of(st.into) == TYPE_BLOCK) {
    memory::Buffer* b = series::buffer(st.into);
    if (b->tail + bytes > b->size) {
      size_t wanted = static_cast<size_t>(b->used()) + bytes;
      b = memory::expand_series_copy(b, wanted < b->size * size_t{2} ? b->size * size_t{2} : wanted);
    }
    if (bytes) std::memcpy(b->tail_ptr(), values() + first, bytes);
    b->tail += static_cast<uint32_t>(bytes);
    *result = st.into;
    return;
  }
  Node n = memory::alloc_cells(count);
  memory::Buffer* b = memory::buffer_of(n);
  if (bytes) std::memcpy(b->data(), values() + first, bytes);
  b->tail = static_cast<uint32_t>(bytes);
  *result = series::make_value(TYPE_BLOCK, n);
}

// A scan into a caller's block that fails keeps the values it finished before the error there (the top
// level up to the first open level), so that a trapping load can report them.
void keep_finished_values(State& st) {
  if (type_of(st.into) != TYPE_BLOCK) return;
  uint32_t end = st.head;
  while (end < st.tail && !is_marker(values()[end])) ++end;
  Cell ignored;
  copy_values(st, &ignored, st.head, end - st.head);
}

void deliver(State& st, Cell* result) {
  fold_open_levels(st);
  uint32_t count = st.tail - st.head;
  if (st.one_value) {
    if (count > 0) *result = values()[st.head];
    return;
  }
  copy_values(st, result, st.head, count);
}

// The token text of an error: from `start`, whole characters, until a line feed, the input's end or 30 bytes.
Cell token_text(const State& st, const uint8_t* start) {
  const uint8_t* p = start;
  while (p < st.input_end && *p != '\n' && *p != 0 && p - start < 30) {
    int n = utf8::lead_length(*p);
    p += 1;
    for (int k = 1; k < n && p < st.input_end && (*p & 0xC0) == 0x80; ++k) ++p;
  }
  return string::make_from_utf8(std::string_view(reinterpret_cast<const char*>(start), static_cast<size_t>(p - start)));
}

Cell line_text(int32_t line) {
  return string::make_from_utf8("(line " + std::to_string(line) + ")");
}

uint32_t missing_char(const State& st, int32_t pending, int32_t expected) {
  bool block_like = pending == TYPE_BLOCK || pending == TYPE_MAP;
  bool paren_like = pending == TYPE_PAREN || pending == TYPE_POINT2D;
  if (expected == expect_missing_at_end) return block_like ? ']' : paren_like ? ')' : 0;
  uint8_t at = 0;
  if (st.position < st.input_end)
    at = *st.position;
  else if (st.input_end > st.input_start)
    at = st.input_end[-1];
  if (block_like) return at == ']' ? '[' : ']';
  if (paren_like) return at == ')' ? '(' : ')';
  return 0;
}

// Word making's type recognition: the datatype of a spelling scanned alone, 0 when the first value does not
// span it.
uint32_t spelling_type(const char* text, uint32_t length) {
  Cell unused{TYPE_NONE, 0, 0, 0};
  int64_t end = 0;
  int32_t type = scan(&unused, reinterpret_cast<const uint8_t*>(text), length, true, true, false, &end, nullptr,
                      nullptr, nullptr);
  return type > 0 && end == length ? static_cast<uint32_t>(type) : 0;
}

}  // namespace

// --- value buffer ---------------------------------------------------------------------------------------

Cell* values() { return value_buffer; }

uint32_t alloc_slot(State& st) {
  if (st.tail >= capacity) grow_values();
  value_buffer[st.tail] = Cell{TYPE_UNSET | (st.line_delta >= 1 ? header_new_line : 0), 0, 0, 0};
  return st.tail++;
}

void set_slot(uint32_t index, const Cell& value) {
  uint32_t mark = value_buffer[index].header & header_new_line;
  value_buffer[index] = value;
  value_buffer[index].header = (value.header & ~header_new_line) | mark;
}

void push_value(State& st, const Cell& value) { set_slot(alloc_slot(st), value); }

bool is_marker(const Cell& c) { return type_of(c) == marker_type; }

int64_t top_marker(const State& st) { return st.marker_top > st.head ? static_cast<int64_t>(st.marker_top) - 1 : -1; }

uint32_t marker_kind(const Cell& marker) { return marker_kind_word(marker) & 0xFFFF; }

// --- events, errors -------------------------------------------------------------------------------------

bool wants(const State& st, Event e) { return st.has_callback && (st.event_mask & e) != 0; }

int64_t char_offset(State& st, const uint8_t* position) {
  if (position > st.input_end) position = st.input_end;
  if (!st.string_input) return position - st.input_start;
  if (position >= st.offset_cache_position)
    st.offset_cache_count += static_cast<int64_t>(utf8::count_chars(st.offset_cache_position, position));
  else
    st.offset_cache_count -= static_cast<int64_t>(utf8::count_chars(position, st.offset_cache_position));
  st.offset_cache_position = position;
  return st.offset_cache_count;
}

bool fire_event(State& st, Event e, int32_t type, const Cell* value, const uint8_t* start, const uint8_t* end) {
  if (!wants(st, e) || !hooks.call) return true;
  // The arguments go on the value stack before anything allocates, so that the collector sees them.
  uint32_t base = stack::position(stack::top);
  for (int i = 0; i < 5; ++i) stack::push(cell::unset());
  Cell* args = stack::at_position(base);
  if (value) {
    args[4] = *value;
  } else {
    auto first = static_cast<uint32_t>(char_offset(st, start) + 1);
    auto last = static_cast<uint32_t>(char_offset(st, end) + 1);
    args[4] = Cell{TYPE_PAIR, 0, first, last};
  }
  const uint8_t* at = (e == event_open || (e == event_prescan && type <= 0)) ? start : end;
  uint32_t index = input_position(st.input) + static_cast<uint32_t>(char_offset(st, at));
  args[1] = st.input;
  set_input_position(args[1], index);
  args[3] = cell::integer(st.line);
  args[0] = seam::make_word(TYPE_WORD, event_name(e));
  args[2] = type_argument(type);
  bool answer = hooks.call(st.callback, args);
  Cell moved = args[1];
  stack::top = args;
  follow_moved_input(st, moved, index);
  return answer;
}

void quiet_stop() {
  sys::throw_(sys::code_lexer);
  __builtin_unreachable();
}

void throw_error(State& st, const uint8_t* start, const uint8_t* end, int32_t expected) {
  if (!st.load) {
    st.scanned_type = TYPE_ERROR;
    quiet_stop();
  }
  if (!start) {
    int64_t m = top_marker(st);
    start = m >= 0 ? st.input_start + marker_offset(values()[m]) : st.input_start;
  }
  if (st.has_callback) {
    int32_t type = expected > 0                 ? expected
                   : st.pending_type > 0        ? st.pending_type
                   : st.scanned_type > 0        ? st.scanned_type
                   : st.expected_type > 0       ? st.expected_type
                                                : static_cast<int32_t>(TYPE_ERROR);
    int64_t m = top_marker(st);
    if (m >= 0 && is_path_kind(static_cast<int32_t>(marker_kind(values()[m])))) close_series(st, -1);
    if (!fire_event(st, event_error, type, nullptr, start, end)) quiet_stop();
  }
  int32_t pending = st.pending_type;
  st.pending_type = 0;
  if (is_path_kind(pending)) expected = expect_bad_char;
  st.has_callback = false;  // closing the paths below fires no more events
  close_paths(st);

  if (st.load) keep_finished_values(st);

  // Both texts stay on the value stack while the error is made; raising unwinds it.
  Cell line = *stack::push(line_text(st.line));
  Cell token = *stack::push(token_text(st, start));
  switch (expected) {
    case expect_bad_char:
      fire(err::syntax_bad_char, {line, token});
    case expect_construct:
      fire(err::syntax_malconstruct, {line, token});
    case expect_missing:
    case expect_missing_at_end:
      fire(err::syntax_missing, {line, Cell{TYPE_CHAR, 0, missing_char(st, pending, expected), 0}, token});
    default:
      fire(err::syntax_invalid, {line, datatype::make_value(static_cast<uint32_t>(expected)), token});
  }
}

// --- public ---------------------------------------------------------------------------------------------

CallbackHooks& callback_hooks() { return hooks; }

void allow_unregistered_literals(bool on) { unregistered_literals = on; }

bool type_ready(uint32_t type) { return unregistered_literals || datatype::name_of(type).length > 0; }

bool unicode_space_q(uint32_t cp) {
  return cp <= whitespace_limit && (whitespace.bits[cp / 64] >> (cp % 64) & 1) != 0;
}

bool point_ahead_q(const uint8_t* p, const uint8_t* end) {
  if (end - p < 4) return false;
  for (; p < end; ++p) {
    if (*p == ',') return true;
    if (!point_ahead_byte(*p)) return false;
  }
  return true;
}

void mark_buffers() {
  for (State* st : chain) {
    collector::mark_values(value_buffer + st->head, value_buffer + st->tail);
    collector::mark_cell(st->input);
    collector::mark_cell(st->callback);
    collector::mark_cell(st->into);
  }
}

namespace {

// Loads a whole string into `block` for make/to of values from text; answers the code points consumed.
uint32_t load_string_into(const Cell& string, Cell* block) {
  int64_t consumed = 0;
  scan_string_input(block, string, -1, false, true, true, &consumed, nullptr, nullptr);
  return static_cast<uint32_t>(consumed);
}

}  // namespace

void init() {
  if (!value_buffer) {
    value_buffer = static_cast<Cell*>(std::malloc(initial_capacity * sizeof(Cell)));
    if (!value_buffer) fire(err::internal_no_memory);
    capacity = initial_capacity;
    utf8_buffer = static_cast<uint8_t*>(std::malloc(utf8_buffer_size));
    collector::add_marker(mark_buffers);
  }
  word::hooks().scan_type = spelling_type;
  compiled::hooks().scan_string_input = load_string_into;
}

int32_t scan(Cell* result, const uint8_t* text, uint32_t length, bool one_value, bool load, bool keep,
             int64_t* end_position, const Cell* callback, const Cell* input, const Cell* into) {
  State st;
  st.input_start = st.position = st.offset_cache_position = text;
  st.input_end = text + length;
  st.load_mode = load;
  st.load = load && keep;
  st.one_value = one_value;
  if (callback && (type_of(*callback) == TYPE_FUNCTION || type_of(*callback) == TYPE_ROUTINE)) {
    st.has_callback = true;
    st.callback = *callback;
    st.event_mask = hooks.events_mask ? hooks.events_mask(*callback) & all_events : all_events;
  }
  if (input) {
    st.input = *input;
    uint32_t t = type_of(*input);
    st.string_input = t != TYPE_BINARY;
  }
  if (into && type_of(*into) == TYPE_BLOCK) st.into = *into;

  ChainLink link(st);
  scan_tokens(st);
  run_quietly(check_open_levels, st);
  if (st.load) deliver(st, result);
  if (end_position) *end_position = char_offset(st, st.position);
  return st.scanned_type;
}

int32_t scan_string_input(Cell* result, const Cell& string, int64_t count, bool one_value, bool load, bool keep,
                          int64_t* end_position, const Cell* callback, const Cell* into) {
  memory::Buffer* b = series::buffer(string);
  uint32_t unit = b->unit();
  uint64_t total = b->used() / unit;
  uint64_t index = series::head_index(string) < total ? series::head_index(string) : total;
  uint64_t available = total - index;
  uint64_t n = count < 0 || static_cast<uint64_t>(count) > available ? available : static_cast<uint64_t>(count);
  size_t room = static_cast<size_t>(n) * (unit == 4 ? 4 : unit + 1);
  if (room > 0xFFFFFFF0u) fire(err::internal_no_memory);  // the scan addresses its text with 32 bits
  Utf8Room text(room);
  size_t written = unicode::units_to_utf8(b->head() + index * unit, static_cast<size_t>(n), static_cast<int>(unit),
                                          false, text.data());
  Cell input = string;
  series::set_head_index(input, static_cast<uint32_t>(index));
  return scan(result, text.data(), static_cast<uint32_t>(written), one_value, load, keep, end_position, callback,
              &input, into);
}

int32_t scan_binary_input(Cell* result, const Cell& binary, int64_t count, bool one_value, bool load, bool keep,
                          int64_t* end_position, const Cell* callback, const Cell* into) {
  memory::Buffer* b = series::buffer(binary);
  uint64_t total = b->used();
  uint64_t index = series::head_index(binary) < total ? series::head_index(binary) : total;
  uint64_t available = total - index;
  uint64_t n = count < 0 || static_cast<uint64_t>(count) > available ? available : static_cast<uint64_t>(count);
  Utf8Room text(static_cast<size_t>(n));
  if (n) std::memcpy(text.data(), b->head() + index, static_cast<size_t>(n));
  Cell input = binary;
  series::set_head_index(input, static_cast<uint32_t>(index));
  return scan(result, text.data(), static_cast<uint32_t>(n), one_value, load, keep, end_position, callback, &input,
              into);
}

}  // namespace kiv::lexer
