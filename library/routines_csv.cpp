// load-csv's short road: the rows of a plain call (a one-character delimiter, no header, columns, records,
// flat or trim) read straight from the text into the same row blocks and field strings as its parse rules
// make. Whatever it does not read exactly as they do (text wider than one byte per character, characters
// that fold with their other case, a quoted field with a character past 0x7F, rows of unequal length while
// strict?) it answers with none, and load-csv runs its rules.

#include "library/routines_csv.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/cell_access.h"
#include "core/memory.h"
#include "core/stack.h"
#include "core/text_buffer.h"
#include "datatypes/series/block.h"
#include "library/routines.h"
#include "runtime/record.h"

namespace kiv::library {

namespace {

using memory::Buffer;
using routine::Value;

// One field: its characters from..to, and for a quoted one the doubled quotes among them still doubled.
struct Field {
  uint32_t from, to;
  bool quoted;
};

struct Settings {
  uint8_t delimiter, quote;
  bool ignore_empty, strict;
};

// Where a row stopped: at a line end (or the end of the text) it read, or at a character after a quoted
// field that neither ends the field nor the line.
enum class RowEnd { line, broken };

bool past_ascii_q(const uint8_t* from, const uint8_t* to) {
  uint8_t seen = 0;
  for (const uint8_t* p = from; p < to; ++p) seen |= *p;
  return seen >= 0x80;
}

// Where plain fields end (line ends and the delimiter), found a 64-byte window at a time as a mask of the
// window's positions: a plain field is a bit search instead of a loop over its bytes. Positions from the end
// of the text on count as ends.
struct PlainEnds {
  uint8_t delimiter;
  uint32_t window = UINT32_MAX;  // the window's first position, or none yet
  uint64_t marks = 0;            // bit k: position window + k ends a plain field

  explicit PlainEnds(uint8_t d) : delimiter(d) {}

  // The first position from `at` (at most `end`) that ends a plain field, or `end`.
  uint32_t next(const uint8_t* s, uint32_t end, uint32_t at) {
    uint32_t w = at & ~63u;
    if (w != window) mark(s, end, w);
    uint64_t m = marks >> (at & 63u);
    while (m == 0) {
      w += 64;
      if (w >= end) return end;
      mark(s, end, w);
      m = marks;
      at = w;
    }
    return at + static_cast<uint32_t>(std::countr_zero(m));
  }

 private:
  // Once per window: kept out of the field scan, which it would otherwise weigh down on every field.
  [[gnu::noinline]] void mark(const uint8_t* s, uint32_t end, uint32_t w) {
    window = w;
    if (end - w >= 64) {
      marks = marks_of(s + w);
      return;
    }
    uint8_t last[64] = {};
    std::memcpy(last, s + w, end - w);
    marks = marks_of(last) | ~uint64_t(0) << (end - w);
  }

  uint64_t marks_of(const uint8_t* bytes) const {
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
    const __m128i d = _mm_set1_epi8(static_cast<char>(delimiter));
    uint64_t m = 0;
    for (int k = 0; k < 64; k += 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + k));
      __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)), _mm_cmpeq_epi8(v, d));
      m |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(hit))) << k;
    }
    return m;
#else
    uint64_t m = 0;
    for (int k = 0; k < 64; ++k) m |= static_cast<uint64_t>(bytes[k] == '\n' || bytes[k] == '\r' || bytes[k] == delimiter) << k;
    return m;
#endif
  }
};

struct Scan {
  const Cell* text;
  uint32_t end;
  Settings how;
  PlainEnds plain_ends;
  bool wide_quoted = false;  // a quoted field holds a character past 0x7F

  Scan(const Cell* t, uint32_t e, const Settings& h) : text(t), end(e), how(h), plain_ends(h.delimiter) {}

  const uint8_t* bytes() const { return text_buffer::buffer(*text)->head(); }

  // The field at `at` and where the text goes on after it. A quote opens a field only when a lone quote
  // closes it; otherwise the field is plain and its quote one of its characters.
  uint32_t field(const uint8_t* s, uint32_t at, Field* f) {
    if (at < end && s[at] == how.quote && quoted_field(s, at, f)) return f->to + 1;
    uint32_t i = plain_ends.next(s, end, at);
    *f = {at, i, false};
    return i;
  }

  // The quoted field opening at `at`, when a lone quote closes it. Out of line: most fields are plain.
  [[gnu::noinline]] bool quoted_field(const uint8_t* s, uint32_t at, Field* f) {
    for (uint32_t i = at + 1; i < end; i += 2) {
      auto* hit = static_cast<const uint8_t*>(std::memchr(s + i, how.quote, end - i));
      if (!hit) break;
      i = static_cast<uint32_t>(hit - s);
      if (i + 1 < end && s[i + 1] == how.quote) continue;  // a doubled quote
      wide_quoted |= past_ascii_q(s + at + 1, s + i);
      *f = {at + 1, i, true};
      return true;
    }
    return false;
  }

  // The fields of one line from `at`; `at` moves past them. Nothing is allocated in the series heap
  // meanwhile, so the text's bytes stay where they are.
  void fields(uint32_t* at, std::vector<Field>* out) {
    const uint8_t* s = bytes();
    out->clear();
    Field f;
    uint32_t i = field(s, *at, &f);
    out->push_back(f);
    while (i < end && s[i] == how.delimiter) {
      i = field(s, i + 1, &f);
      out->push_back(f);
    }
    *at = i;
  }

  // Past the line end at `at` (CR LF, LF or CR), or the end of the text.
  RowEnd line_end(uint32_t* at) const {
    if (*at >= end) return RowEnd::line;
    const uint8_t* s = bytes();
    if (s[*at] == '\n') {
      ++*at;
      return RowEnd::line;
    }
    if (s[*at] != '\r') return RowEnd::broken;
    *at += *at + 1 < end && s[*at + 1] == '\n' ? 2 : 1;
    return RowEnd::line;
  }
};

// The field's characters into the buffer of a new string, as `copy` would leave them. A plain field goes
// over in 16-byte steps when the text's buffer has the bytes (the string's buffer is a multiple of 16 long):
// fields are short, and a call of memcpy costs more than the copy.
void fill_field(Buffer* to, const uint8_t* text, const uint8_t* text_end, const Field& f, uint8_t quote) {
  uint32_t count = f.to - f.from;
  const uint8_t* from = text + f.from;
  uint8_t* out = to->data();
  if (!f.quoted) {
    if (static_cast<size_t>(text_end - from) >= to->size) {
      for (uint32_t i = 0; i < count; i += 16) std::memcpy(out + i, from + i, 16);
    } else {
      std::copy(from, from + count, out);
    }
    out += count;
  } else {
    for (uint32_t i = 0; i < count; ++i) {
      *out++ = from[i];
      if (from[i] == quote) ++i;  // the second of a doubled quote
    }
  }
  to->tail = static_cast<uint32_t>(out - to->data());
}

// The row's block on the stack and its strings, made together a few at a time (a quoted field's buffer has
// room for it with its quotes still doubled): the strings are written straight into the row, which was made
// with room for them; then the row is appended to the output.
void add_row(Cell* output, const Cell& text, const std::vector<Field>& fields, size_t count, uint8_t quote) {
  constexpr size_t batch = 32;
  Cell* saved = stack::top;
  Cell* row = stack::push(cell::unset());
  // Collections are off: nothing moves until the strings are in the row.
  Buffer* source = text_buffer::buffer(text);
  Buffer* cells = nullptr;
  Cell* tail = nullptr;
  size_t first = 0;
  do {
    uint32_t n = static_cast<uint32_t>(std::min(batch, count - first));
    uint32_t made = cells ? 0 : 1;  // the row's own buffer comes first in the first run
    memory::SeriesShape shapes[batch + 1];
    Node nodes[batch + 1];
    Buffer* buffers[batch + 1];
    shapes[0] = {static_cast<uint32_t>(count), sizeof(Cell)};
    for (uint32_t i = 0; i < n; ++i) {
      shapes[made + i] = {std::max<uint32_t>(fields[first + i].to - fields[first + i].from, 1), 1};
    }
    memory::alloc_series_run(shapes, made + n, nodes, buffers);
    if (!cells) {
      *row = series::make_value(TYPE_BLOCK, nodes[0]);
      cells = buffers[0];
      tail = cells->tail_cell();
    }
    for (uint32_t i = 0; i < n; ++i) {
      fill_field(buffers[made + i], source->head(), source->end(), fields[first + i], quote);
      *tail++ = series::make_value(TYPE_STRING, nodes[made + i]);
    }
    first += n;
  } while (first < count);
  cells->tail = static_cast<uint32_t>(reinterpret_cast<uint8_t*>(tail) - cells->data());
  block::append_value(output, *row);
  stack::top = saved;
}

bool empty_field(const Field& f) { return f.from == f.to; }

// The rows as load-csv's rules read them, or false when they are its rules' to read.
bool read_rows(Cell* output, const Cell* text, const Settings& how) {
  Scan scan(text, text_buffer::total_length(*text), how);
  uint32_t at = std::min(series::head_index(*text), scan.end);
  std::vector<Field> fields;
  size_t longest = 0;
  bool any_row = false;
  // Checks a line as its rules do, then adds it.
  auto add_line = [&]() {
    if (scan.wide_quoted) return false;
    size_t length = fields.size();
    if (how.ignore_empty && length > 0 && empty_field(fields.back())) --length;
    if (longest == 0) longest = length;
    if (how.strict && length != longest) return false;
    longest = std::max(longest, length);
    add_row(output, *text, fields, length, how.quote);
    return true;
  };
  while (at < scan.end) {
    uint32_t line = at;
    scan.fields(&line, &fields);
    if (scan.line_end(&line) == RowEnd::broken) break;
    if (!add_line()) return false;
    any_row = true;
    at = line;
  }
  if (any_row) return true;
  // No whole line at all: the fields from the start make the one row.
  scan.fields(&at, &fields);
  return add_line();
}

// A character the rules match exactly as it is: ASCII, neither a line end nor a letter (which would match
// its other case too).
bool plain_char_q(uint32_t c) {
  return c < 0x80 && c != '\n' && c != '\r' && !((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
}

// One byte per character, and nothing in the buffer's flags that `copy` would carry to the fields.
bool plain_text_q(const Cell& text) {
  constexpr uint32_t own = memory::flag_unit_mask | memory::flag_new_29 | memory::flag_live_31 | memory::flag_big |
                           memory::flag_fixed | memory::flag_mark | memory::flag_owned;
  const Buffer* b = text_buffer::buffer(text);
  return b->unit() == 1 && (b->flags & ~own) == 0 && !has_new_line(text);
}

// csv-rows text delimiter quote ignore-empty strict: a block of rows, or none.
Value csv_rows(const Value* p, uint32_t) {
  const Cell* text = p[0].cell;
  uint32_t delimiter = character::code_point(*p[1].cell), quote = character::code_point(*p[2].cell);
  if (!plain_text_q(*text) || !plain_char_q(delimiter) || !plain_char_q(quote) || delimiter == quote) {
    stack::set_last_result(cell::none());
    return Value{};
  }
  Settings how{static_cast<uint8_t>(delimiter), static_cast<uint8_t>(quote), p[3].integer != 0, p[4].integer != 0};
  // Everything made here stays in the answer, so a collection in the middle could free none of it.
  collector::CollectionsOff off;
  Cell* output = block::make_at(stack::push_slot(), static_cast<int32_t>(1 + text_buffer::length(*text) / 80));
  bool done = read_rows(output, text, how);
  stack::set_last_result(done ? *output : cell::none());
  return Value{};
}

constexpr RoutineRow rows[] = {
    {"csv-rows", nullptr, csv_rows, routine::return_code},
};

}  // namespace

void register_csv_routines() { register_routines(rows); }

}  // namespace kiv::library
