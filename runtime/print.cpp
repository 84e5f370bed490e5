/*
 * Turns tagged values into text and passes each piece through write_text, which sends it to
 * standard output and then to the registered text hooks. Printing a list ends with a flush, while
 * the single text and character printers do not ask for one. The hooks live in two growing arrays
 * on the system heap, one for text and one for string cells, and are called in the order they were
 * added.
 */
#include "runtime/print.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "runtime/heap.h"
#include "runtime/stdout.h"

namespace kiv {
namespace sys {

namespace {

// Collects digits lowest first, pads with zeros and copies them out reversed: 0x1F with min_digits
// 4 gives "001F". `room` must be at least 1 for the closing zero, and `min_digits` at most 17, the
// size of `buf`.
size_t put_hex(uint64_t v, int min_digits, char* out, size_t room) {
  char buf[17];
  int n = 0;
  do {
    buf[n++] = "0123456789ABCDEF"[v & 15];
    v >>= 4;
  } while (v && n < 16);
  while (n < min_digits) buf[n++] = '0';
  size_t len = 0;
  while (n > 0 && len + 1 < room) out[len++] = buf[--n];
  out[len] = 0;
  return len;
}

// `precision` counts significant digits. One byte of `room` is held back because to_chars writes
// no closing zero.
size_t put_general(double v, int precision, char* out, size_t room) {
  auto r = std::to_chars(out, out + room - 1, v, std::chars_format::general, precision);
  *r.ptr = 0;
  return static_cast<size_t>(r.ptr - out);
}

// True when a formatted element ends in a blank, so that spaced printing adds no second one.
bool ends_in_blank(const PrintArg& a) {
  auto blank = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; };
  if (a.code == PrintArg::text) {
    size_t n = a.s ? std::strlen(a.s) : 0;
    return n > 0 && blank(a.s[n - 1]);
  }
  if (a.code == PrintArg::byte) return blank(static_cast<char>(a.i));
  return false;
}

// The line feed flag is false even for print_line, which sends its "\n" as a text of its own;
// hooks therefore see it as a separate call.
void write_text(const char* text, size_t length) {
  stdout_::write_utf8(text, length, false);
  print_hooks::call_text(text, static_cast<int32_t>(length), false);
}

}  // namespace

// Text longer than `room` is cut, which is why print_args sends text elements directly and formats
// only the others into its small buffer.
void format_arg(const PrintArg& a, char* out, size_t room) {
  switch (a.code) {
    case PrintArg::logic: std::snprintf(out, room, "%s", a.i ? "true" : "false"); break;
    case PrintArg::integer: {
      auto r = std::to_chars(out, out + room - 1, static_cast<int32_t>(a.i));
      *r.ptr = 0;
      break;
    }
    case PrintArg::size_t_: {
      auto r = std::to_chars(out, out + room - 1, a.w);
      *r.ptr = 0;
      break;
    }
    case PrintArg::byte: out[0] = static_cast<char>(a.i); out[1] = 0; break;
    case PrintArg::float32: put_general(static_cast<float>(a.d), 7, out, room); break;
    case PrintArg::float64: put_general(a.d, 16, out, room); break;
    case PrintArg::text: std::snprintf(out, room, "%s", a.s ? a.s : ""); break;
    default: put_hex(a.w, 8, out, room); break;
  }
}

void print_args(PrintList list, bool spaced) {
  size_t i = 0;
  for (const PrintArg& a : list) {
    if (a.code == PrintArg::text) {
      print_text(a.s ? a.s : "");
    } else {
      char buf[64];
      format_arg(a, buf, sizeof buf);
      // A byte has length 1 by definition; strlen would lose a zero byte.
      write_text(buf, a.code == PrintArg::byte ? 1 : std::strlen(buf));
    }
    ++i;
    // Blanks go between elements only: "a", 1 gives "a 1", and "a ", 1 gives the same.
    if (spaced && i < list.size() && !ends_in_blank(a)) write_text(" ", 1);
  }
  stdout_::flush();
}

void prin(PrintList list) { print_args(list, false); }

void print_line(PrintList list) {
  print_args(list, false);
  write_text("\n", 1);
  stdout_::flush();
}

void print_spaced(PrintList list) { print_args(list, true); }

const char* print_text(const char* text) {
  write_text(text, std::strlen(text));
  return text;
}

char print_char(char c) {
  write_text(&c, 1);
  return c;
}

// Writes at most `n` bytes but stops at a closing zero before that; a negative `n` writes nothing.
const char* print_string_part(const char* text, int32_t n) {
  size_t len = 0;
  while (static_cast<int64_t>(len) < n && text[len]) ++len;
  write_text(text, len);
  return text;
}

// Writes a character literal: 10 becomes #"^/", 1 becomes #"^A" and 200 becomes #"^(C8)".
void print_char_escaped(uint8_t c) {
  char buf[16] = "#\"";
  size_t n = 2;
  switch (c) {
    case 0: buf[n++] = '^'; buf[n++] = '@'; break;
    case 9: buf[n++] = '^'; buf[n++] = '-'; break;
    case 10: buf[n++] = '^'; buf[n++] = '/'; break;
    case 27: buf[n++] = '^'; buf[n++] = ']'; break;
    default:
      if (c < 32) {
        buf[n++] = '^';
        buf[n++] = static_cast<char>(c + 64);
      } else if (c < 128) {
        buf[n++] = static_cast<char>(c);
      } else {
        buf[n++] = '^';
        buf[n++] = '(';
        // put_hex also writes a closing zero, which the bracket then overwrites; the length passed
        // to write_text makes it unnecessary.
        n += put_hex(c, 2, buf + n, sizeof buf - n);
        buf[n++] = ')';
      }
  }
  buf[n++] = '"';
  write_text(buf, n);
}

int32_t print_integer(int32_t v) { prin({v}); return v; }

uint8_t print_hex_byte(uint8_t v) {
  char buf[4];
  put_hex(v, 2, buf, sizeof buf);
  write_text(buf, 2);
  return v;
}

uint32_t print_hex(uint32_t v) { prin({PrintArg::raw(PrintArg::word, v)}); return v; }
double print_float(double v) { prin({v}); return v; }
float print_float32(float v) { prin({PrintArg::float32_value(v)}); return v; }

}  // namespace sys

namespace print_hooks {

namespace {

// Keeps the hooks packed in the first `count` places, in the order added. Hooks are plain function
// pointers, so they can be moved as raw bytes.
template <typename Hook>
struct HookList {
  Hook* array = nullptr;
  int32_t count = 0;
  int32_t capacity = 0;

  void init() {
    capacity = 5;
    count = 0;
    array = sys::allocate_array<Hook>(capacity);
  }
  void add(Hook h) {
    if (!h) return;
    // Lets a hook be added before print_hooks::init has run.
    if (!array) init();
    if (count == capacity) {
      Hook* grown = sys::allocate_array<Hook>(capacity + 5);
      std::memcpy(grown, array, sizeof(Hook) * count);
      sys::free(array);
      array = grown;
      capacity += 5;
    }
    array[count++] = h;
  }
  void remove(Hook h) {
    if (!h) return;
    for (int32_t i = 0; i < count; ++i) {
      if (array[i] == h) {
        // Closes the gap and keeps the order: with 4 hooks, removing index 1 moves 2 entries down.
        // Only the first match goes, so a hook added twice must be removed twice.
        std::memmove(array + i, array + i + 1, sizeof(Hook) * (count - i - 1));
        --count;
        return;
      }
    }
  }
};

HookList<ValueHook> value_hooks;
HookList<TextHook> text_hooks;

}  // namespace

void init() {
  value_hooks.init();
  text_hooks.init();
}

void add(ValueHook value_hook, TextHook text_hook) {
  value_hooks.add(value_hook);
  text_hooks.add(text_hook);
}

void remove(ValueHook value_hook, TextHook text_hook) {
  value_hooks.remove(value_hook);
  text_hooks.remove(text_hook);
}

void call_value(const Cell* string, bool line_feed) {
  for (int32_t i = 0; i < value_hooks.count; ++i) value_hooks.array[i](string, line_feed);
}

void call_text(const char* text, int32_t length, bool line_feed) {
  // Array and count are read afresh each round, so a hook that adds another, even when the array
  // grows, is followed by the new one in the same pass.
  for (int32_t i = 0; i < text_hooks.count; ++i) text_hooks.array[i](text, length, line_feed);
}

int32_t value_count() { return value_hooks.count; }
int32_t text_count() { return text_hooks.count; }
int32_t value_capacity() { return value_hooks.capacity; }

}  // namespace print_hooks
}  // namespace kiv
