#pragma once
// Typed printing for runtime diagnostics, and the print hooks through which every printed text is also
// offered to the console.
//
// A typed argument list holds elements of a type code and a value; the printers write them to standard
// output in order. Hook lists grow by 5 entries when full.

#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace kiv {

struct Cell;

namespace sys {

struct PrintArg {
  enum Code : uint32_t { logic = 1, integer = 2, byte = 3, float32 = 4, float64 = 5, text = 6, word = 7, size_t_ = 8 };
  uint32_t code;
  union {
    int64_t i;
    double d;
    const char* s;
    uint64_t w;
  };

  PrintArg(const char* text_) : code(text), s(text_) {}
  PrintArg(char c) : code(byte), i(static_cast<unsigned char>(c)) {}
  PrintArg(int32_t v) : code(integer), i(v) {}
  PrintArg(double v) : code(float64), d(v) {}
  static PrintArg logic_value(bool v) { return with_code(logic, v ? 1 : 0); }
  static PrintArg float32_value(float v) {
    PrintArg a{static_cast<double>(v)};
    a.code = float32;
    return a;
  }
  // 64-bit sizes: printed in decimal.
  static PrintArg size(uint64_t v) { return with_code(size_t_, v); }
  // Any other code: printed as eight upper-case hexadecimal digits.
  static PrintArg raw(uint32_t code, uint64_t v) { return with_code(code, v); }

 private:
  static PrintArg with_code(uint32_t c, uint64_t v) {
    PrintArg a{static_cast<int32_t>(0)};
    a.code = c;
    a.w = v;
    return a;
  }
};

using PrintList = std::initializer_list<PrintArg>;

void print_args(PrintList list, bool spaced);
void prin(PrintList list);
void print_line(PrintList list);
void print_spaced(PrintList list);

// Writes a NUL-terminated UTF-8 text to standard output and offers it to the text hooks.
const char* print_text(const char* text);
char print_char(char c);
const char* print_string_part(const char* text, int32_t n);
// Prints a byte in the language's character notation, e.g. #"^/" or #"^(E9)".
void print_char_escaped(uint8_t c);

int32_t print_integer(int32_t v);
uint8_t print_hex_byte(uint8_t v);
uint32_t print_hex(uint32_t v);
double print_float(double v);
float print_float32(float v);

// Formats one element as the printers do (no output); used by the printers and by tests.
void format_arg(const PrintArg& a, char* out, size_t room);

}  // namespace sys

namespace print_hooks {

using ValueHook = void (*)(const Cell* string, bool line_feed);
using TextHook = void (*)(const char* text, int32_t length, bool line_feed);

void init();
void add(ValueHook value_hook, TextHook text_hook);  // `dyn-print/add`
void remove(ValueHook value_hook, TextHook text_hook);
void call_value(const Cell* string, bool line_feed);
void call_text(const char* text, int32_t length, bool line_feed);
// Hooks currently registered (for diagnosis and tests).
int32_t value_count();
int32_t text_count();
int32_t value_capacity();

}  // namespace print_hooks
}  // namespace kiv
