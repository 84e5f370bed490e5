// The lexer's loaders: each turns a token's text into a value on top of the value buffer, or, with the
// load flag off, only checks it. Every loader sets where the next token starts.

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/collector.h"
#include "core/cell_access.h"
#include "core/memory.h"
#include "core/utf8.h"
#include "datatypes/scalar/date.h"
#include "datatypes/scalar/float_text.h"
#include "datatypes/series/string.h"
#include "io/lexer_internal.h"
#include "io/lexer_seams.h"

namespace kiv::lexer {

namespace {

// The longest text that text_to_float copies. It sizes the stack buffer there, and the length is
// tested before apostrophes are dropped, so they count towards it.
constexpr int64_t max_float_text = 312;
// One fixed bit pattern, so that each "1.#NaN" literal, signed or not, gives the same value.
constexpr uint64_t quiet_nan_bits = 0x7FF8000000000000;

bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

// Answers -1 for a byte that is no hexadecimal digit. Callers rely on the negative result to find
// where a run of digits stops.
int hex_digit(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// For tokens whose end points at their closing character: the next token starts one byte further.
// At the end of the input there is nothing to step over, so the position stays inside the input.
const uint8_t* after_closing(const State& st, const uint8_t* end) { return end < st.input_end ? end + 1 : end; }

// The low half of the float64 goes to data2 and the high half to data3. For 1.0, whose bits are
// 0x3FF0000000000000, data2 is 0 and data3 is 0x3FF00000.
Cell float_cell(uint32_t type, double value) {
  auto bits = std::bit_cast<uint64_t>(value);
  return Cell{type, 0, static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32)};
}

// A float32 of a float64, infinite when out of range.
uint32_t float32_bits(double value) {
  // The range is tested before narrowing because C++ leaves the conversion of a float64 outside
  // the float32 range undefined. For example, 1e39 becomes infinity here instead of reaching the
  // cast.
  constexpr double largest = std::numeric_limits<float>::max();
  float f;
  if (std::isnan(value))
    f = std::numeric_limits<float>::quiet_NaN();
  else if (value > largest)
    f = std::numeric_limits<float>::infinity();
  else if (value < -largest)
    f = -std::numeric_limits<float>::infinity();
  else
    f = static_cast<float>(value);
  return std::bit_cast<uint32_t>(f);
}

// Decimal text to float64 with apostrophes left out; false when the converter does not use all of it.
bool text_to_float(const uint8_t* start, const uint8_t* end, int shift, double& value) {
  // This test must stay ahead of the copy loop, which writes into the fixed buffer without a bound
  // of its own.
  if (end - start > max_float_text) return false;
  char text[max_float_text + 1];
  size_t n = 0;
  for (const uint8_t* p = start; p < end; ++p)
    if (*p != '\'') text[n++] = static_cast<char>(*p);
  size_t leftover = 0;
  value = dtoa::text_to_float(text, text + n, shift, leftover);
  // The test of n refuses text that is empty or made of apostrophes only, whatever the converter
  // answered for it.
  return leftover == 0 && n > 0;
}

// --- escapes and text -----------------------------------------------------------------------------------

// After "^(": a name or 1 to 6 hexadecimal digits, closed by ")".
const uint8_t* decode_paren_escape(const uint8_t* p, const uint8_t* end, int32_t& cp) {
  struct Name {
    const char* text;
    int32_t code;
  };
  static const Name names[] = {{"null", 0}, {"back", 8}, {"tab", 9}, {"line", 10}, {"page", 12}, {"esc", 27}, {"del", 127}};
  for (const Name& n : names) {
    size_t len = std::strlen(n.text);
    // The strict length test makes p[len] readable, and the ")" must follow at once, so "^(tab)"
    // gives 9 while "^(tabs)" does not match the name.
    if (static_cast<size_t>(end - p) > len && same_ignoring_case(p, n.text, len) && p[len] == ')') {
      cp = n.code;
      return p + len + 1;
    }
  }
  int32_t value = 0;
  // The loop may read a seventh digit, just to tell a run that is too long from one of six. Seven
  // digits are 28 bits, so the value still fits an int32_t.
  int digits = 0;
  while (p + digits < end && digits < 7 && hex_digit(p[digits]) >= 0) value = value * 16 + hex_digit(p[digits++]);
  // Failure is reported through cp, not through the returned pointer, so callers must test cp
  // before they go on.
  cp = -1;
  if (digits == 0 || digits > 6 || p + digits >= end || p[digits] != ')') return p;
  // Code points past Unicode cannot be encoded later on.
  if (value > 0x10FFFF) return p;
  // "^(41)" arrives here with two digits and the value 65, and the answer points just past the
  // ")".
  cp = value;
  return p + digits + 1;
}

// `lexer/decode-escape`: p is just after a caret. Sets cp to -1 for an invalid escape.
const uint8_t* decode_escape(const uint8_t* p, const uint8_t* end, bool wide, int32_t& cp) {
  // Set first so that a caret at the very end of the text counts as an invalid escape.
  cp = -1;
  if (p >= end) return p;
  uint8_t c = *p;
  switch (c) {
    case '"': case '^': case '{': case '}': cp = c; return p + 1;
    case '-': cp = 9; return p + 1;
    case '/': cp = 10; return p + 1;
    case '~': cp = 127; return p + 1;
    case '@': cp = 0; return p + 1;
    case '(': return decode_paren_escape(p + 1, end, cp);
    default: break;
  }
  if (c >= 'a' && c <= 'z') {
    // Lower and upper case letters give the same control codes: "^a" and "^A" are both 1, "^z" and
    // "^Z" both 26.
    cp = c - 'a' + 1;
  } else if ((c >= 'A' && c <= 'Z') || c == '[' || c == '\\' || c == ']' || c == '_') {
    // The control code lies 64 below the character: "[" (91) gives 27 and "_" (95) gives 31. "^^"
    // never gets here, as the switch takes it for the caret itself.
    cp = c - 64;
  } else if (wide && c >= 0x80) {
    // In wide text the character after the caret may be a sequence of several bytes, so it is
    // decoded whole instead of being cut after its first byte.
    return utf8::decode_char(p, end, cp);
  } else {
    // Any other character stands for itself, so "^5" is just "5".
    cp = c;
  }
  return p + 1;
}

// The two top flag bits are flag_wide2 and flag_wide4, so the shift leaves 0 to 3. 0 means
// one-byte units, 1 means two, and both 2 and 3 mean four, because one widest character decides
// for the whole text.
uint32_t unit_of_flags(uint32_t flags) {
  uint32_t n = flags >> 30;
  return n == 0 ? 1 : n == 1 ? 2 : 4;
}

// Long hexadecimal escapes need wider units than the bytes around them.
uint32_t unit_for_escapes(const uint8_t* p, const uint8_t* end, uint32_t unit) {
  while (p < end) {
    if (*p != '^') {
      ++p;
      continue;
    }
    if (p + 1 < end && p[1] == '(') {
      int digits = 0;
      while (p + 2 + digits < end && hex_digit(p[2 + digits]) >= 0) ++digits;
      // Nothing is wider than four bytes, so the search can stop. The choice goes by the number of
      // digits and not by the value: "^(0041)" asks for two-byte units although 0x41 would fit in
      // one.
      if (digits > 4) return 4;
      if (digits >= 3 && unit < 2) unit = 2;
    }
    // The caret and the character after it are skipped together. In "^^(1234)" the second caret is
    // thereby consumed as an escaped caret, and its "(" is not mistaken for the start of a long
    // escape.
    p += 2;
  }
  return unit;
}

// Walks the text code point by code point; false at the first undecodable sequence or escape.
template <typename Sink>
bool decode_text(const uint8_t* p, const uint8_t* end, uint32_t unit, bool escapes, Sink&& put) {
  while (p < end) {
    uint8_t c = *p;
    int32_t cp;
    if (escapes && c == '^') {
      p = decode_escape(p + 1, end, unit > 1, cp);
    } else if (c < 0x80 || unit == 1) {
      // With one-byte units each byte is taken as its own code point and no UTF-8 decoding
      // happens. Text that holds longer sequences therefore has to come with a wider unit.
      cp = c;
      ++p;
    } else {
      p = utf8::decode_char(p, end, cp);
    }
    // Escapes and UTF-8 sequences both signal failure with a negative cp. What was put before the
    // failure stays with the sink, so the caller has to discard it.
    if (cp < 0) return false;
    put(static_cast<uint32_t>(cp));
  }
  return true;
}

// --- words ----------------------------------------------------------------------------------------------

bool valid_utf8(const uint8_t* p, const uint8_t* end) {
  while (p < end) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    int32_t cp;
    p = utf8::decode_char(p, end, cp);
    if (cp < 0) return false;
  }
  return true;
}

// Drops a word's sigils for its type.
void word_text(uint32_t type, const uint8_t*& text, const uint8_t*& end) {
  // Works on the pointers in place and cuts one byte at most: ":a" and "a:" both leave "a". A lone
  // sigil leaves empty text, which load_word_text then refuses.
  switch (type) {
    case TYPE_GET_WORD: case TYPE_LIT_WORD: case TYPE_ISSUE: case TYPE_REFINEMENT:
      if (text < end) ++text;
      break;
    case TYPE_SET_WORD:
      if (text < end) --end;
      break;
    default:
      break;
  }
}

// --- loaders --------------------------------------------------------------------------------------------

void load_string(State& st, const uint8_t* start, const uint8_t* end, uint32_t flags, bool load) {
  // A positive expected type overrides the default, so the same quoted text can be loaded as
  // another string type.
  uint32_t type = st.expected_type > 0 ? static_cast<uint32_t>(st.expected_type) : TYPE_STRING;
  // The start is moved past the opening delimiter, and end already points at the closing one, so
  // neither becomes part of the value.
  load_text(st, start + 1, end, flags, type, true, start, load);
  st.position = after_closing(st, end);
}

// Tokens of one or two characters may be words made of a slash: "/" is a word, "'/" a lit-word,
// ":/" a get-word and "/:" a set-word, while "/a" is a refinement. Anything longer must begin with
// a slash.
void load_refinement(State& st, const uint8_t* start, const uint8_t* end, uint32_t, bool load) {
  auto length = end - start;
  uint32_t type = TYPE_REFINEMENT;
  if (length == 1) {
    type = TYPE_WORD;
  } else if (length == 2) {
    type = *start == '\'' ? TYPE_LIT_WORD : *start == ':' ? TYPE_GET_WORD : end[-1] == ':' ? TYPE_SET_WORD : TYPE_REFINEMENT;
  } else if (*start != '/') {
    throw_error(st, start, end, TYPE_REFINEMENT);
  }
  const uint8_t* text = start;
  const uint8_t* text_end = end;
  // Only a leading slash is cut from a refinement. A two-character token that ends up with this
  // type without a slash in front keeps both characters.
  if (type != TYPE_REFINEMENT || *start == '/') word_text(type, text, text_end);
  load_word_text(st, text, text_end, type, start, load);
}

// Gives an integer when the value fits 32 bits and a float otherwise. scanned_type is set on each
// path, since the token's kind alone does not tell which of the two it became.
void load_integer(State& st, const uint8_t* start, const uint8_t* end, uint32_t, bool load) {
  const uint8_t* p = start;
  bool negative = p < end && *p == '-';
  if (p < end && (*p == '+' || *p == '-')) ++p;
  if (end - p == 1 && is_digit(*p)) {
    st.scanned_type = TYPE_INTEGER;
    // Shortcut for a single digit. Subtracting the other way round negates it: for "-7", '0' - '7'
    // is -7.
    if (load) push_value(st, cell::integer(negative ? '0' - *p : *p - '0'));
    return;
  }
  int64_t value = 0;
  int digits = 0;
  for (const uint8_t* q = p; q < end; ++q) {
    if (*q == '\'') {
      // Single apostrophes between digits are skipped, so "1'000" is 1000, but two in a row are an
      // error.
      if (q + 1 < end && q[1] == '\'') throw_error(st, start, end, TYPE_INTEGER);
      continue;
    }
    if (!is_digit(*q)) throw_error(st, start, end, TYPE_INTEGER);
    // Only the first ten digits are added up, which keeps the value far below the int64_t limit.
    // Further digits are still counted, and the count alone then rules out an integer.
    if (++digits <= 10) value = value * 10 + (*q - '0');
  }
  if (digits == 0) throw_error(st, start, end, TYPE_INTEGER);
  bool fits = digits <= 10 && value <= 2147483647;
  // The magnitude 2147483648 is one above the largest positive integer, so the smallest integer is
  // recognised by its exact spelling. Written with apostrophes, it goes on to the float
  // conversion.
  bool minimum = end - start == 11 && std::memcmp(start, "-2147483648", 11) == 0;
  if (fits || minimum) {
    st.scanned_type = TYPE_INTEGER;
    if (load) push_value(st, cell::integer(negative ? -value : value));
    return;
  }
  double d;
  if (!text_to_float(start, end, 0, d)) throw_error(st, start, end, TYPE_INTEGER);
  // A number too large for an integer is not an error: "3000000000" becomes the float
  // 3000000000.0, and the scanned type has to say so.
  st.scanned_type = TYPE_FLOAT;
  if (load) push_value(st, float_cell(TYPE_FLOAT, d));
}

void load_hex_integer(State& st, const uint8_t* start, const uint8_t* end, uint32_t, bool load) {
  const uint8_t* digits_end = end - 1;  // before the "h"
  auto count = digits_end - start;
  // A single letter before the "h", as in "Ah", is reported as a bad word. Other wrong lengths are
  // reported as bad integers; the accepted range is 2 to 8 digits.
  if (count == 1 && *start >= 'A' && *start <= 'F') throw_error(st, start, end, TYPE_WORD);
  if (count < 2 || count > 8) throw_error(st, start, end, TYPE_INTEGER);
  uint32_t value = 0;
  for (const uint8_t* p = start; p < digits_end; ++p) {
    // hex_digit would take lower case too, so the allowed characters are tested here first: "FFh"
    // is 255, while a lower case digit raises an error.
    bool upper_hex = is_digit(*p) || (*p >= 'A' && *p <= 'F');
    if (!upper_hex) throw_error(st, start, end, TYPE_INTEGER);
    value = value << 4 | static_cast<uint32_t>(hex_digit(*p));
  }
  st.scanned_type = TYPE_INTEGER;
  // Eight digits fill all 32 bits and the pattern is kept as it is, so "FFFFFFFFh" is -1.
  if (load) push_value(st, cell::integer(static_cast<int32_t>(value)));
}

void load_float(State& st, const uint8_t* start, const uint8_t* end, uint32_t, bool load) {
  double d;
  // The syntax is checked on the raw text because text_to_float drops apostrophes wherever they
  // stand and could not notice one out of place.
  if (!dtoa::float_syntax_q(start, end) || !text_to_float(start, end, 0, d)) throw_error(st, start, end, TYPE_FLOAT);
  if (load) push_value(st, float_cell(TYPE_FLOAT, d));
}

// "1.#NaN" and "1.#INF" with an optional sign, in any case.
bool read_float_special(const uint8_t* start, const uint8_t* end, double& value) {
  const uint8_t* p = start;
  bool negative = p < end && *p == '-';
  if (p < end && (*p == '+' || *p == '-')) ++p;
  // The length is tested first, so both the comparison here and those of the three letters below
  // stay inside the token.
  if (end - p != 6 || std::memcmp(p, "1.#", 3) != 0) return false;
  if (same_ignoring_case(p + 3, "nan", 3)) {
    // The sign is accepted but has no effect on a NaN. For the infinities it picks the direction.
    value = std::bit_cast<double>(quiet_nan_bits);
    return true;
  }
  if (same_ignoring_case(p + 3, "inf", 3)) {
    value = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    return true;
  }
  return false;
}

void load_float_special(State& st, const uint8_t* start, const uint8_t* end, uint32_t, bool load) {
  double d;
  if (!read_float_special(start, end, d)) throw_error(st, start, end, TYPE_FLOAT);
  if (load) push_value(st, float_cell(TYPE_FLOAT, d));
}

void load_percent(State& st, const uint8_t* start, const uint8_t* end, uint32_t, bool load) {
  double d;
  // The token ends before its percent sign, so the text is a plain number. The shift of -2 stands
  // for the division by 100, and the sign itself is stepped over when the position is set.
  if (!dtoa::float_syntax_q(start, end) || !text_to_float(start, end, -2, d)) throw_error(st, start, end, TYPE_FLOAT);
  st.position = after_closing(st, end);
  if (load) push_value(st, float_cell(TYPE_PERCENT, d));
}

// The text between the quotes must be exactly one character or one escape. cp stays -1 when it is
// empty, and p falls short of end when anything follows the first character, so both cases fail
// the single test below.
void load_char(State& st, const uint8_t* start, const uint8_t* end, uint32_t, bool load) {
  const uint8_t* p = start + 2;  // after #"
  int32_t cp = -1;
  if (p < end) {
    if (*p == '^')
      p = decode_escape(p + 1, end, true, cp);
    else if (*p < 0x80)
      cp = *p++;
    else
      p = utf8::decode_char(p, end, cp);
  }
  if (cp < 0 || cp > 0x10FFFF || p != end) throw_error(st, start, end, TYPE_CHAR);
  st.position = after_closing(st, end);
  // A char cell keeps its code point in data2.
  if (load) push_value(st, Cell{TYPE_CHAR, 0, static_cast<uint32_t>(cp), 0});
}

// Text loaded with escapes off and percent-decoded when it holds a percent sign (unquoted files, URLs).
void load_decoded_text(State& st, const uint8_t* begin, const uint8_t* end, uint32_t flags, uint32_t type,
                       const uint8_t* token, bool load) {
  // Without a percent sign there is nothing to decode, and the text can be loaded straight from
  // the input.
  if (!std::memchr(begin, '%', static_cast<size_t>(end - begin))) {
    load_text(st, begin, end, flags, type, false, token, load);
    return;
  }
  // A first pass with the load flag off only validates the raw text, so bad sequences raise the
  // same error as in other string tokens before any decoding starts.
  load_text(st, begin, end, flags, type, false, token, false);
  if (!load) return;
  // The decoded text, such as "a b" for "a%20b", is a separate std::string. The value is made from
  // that copy and not from the input.
  std::string decoded = seam::url_decode(std::string_view(reinterpret_cast<const char*>(begin), static_cast<size_t>(end - begin)));
  push_value(st, string::make_from_utf8(decoded, type));
}

void load_file(State& st, const uint8_t* start, const uint8_t* end, uint32_t flags, bool load) {
  // load_text reads the expected type to choose its error kind. Without this line a malformed file
  // name would be reported as a string.
  st.expected_type = TYPE_FILE;
  if (end - start >= 2 && start[1] == '"') {
    // In the quoted form end must point at the closing quote. This test also shows that end lies
    // inside the input, so the position can be set to end + 1 without another check.
    if (end >= st.input_end || *end != '"') throw_error(st, start, end, TYPE_FILE);
    load_text(st, start + 2, end, flags, TYPE_FILE, true, start, load);
    st.position = end + 1;
    return;
  }
  // The unquoted form takes percent escapes such as "%20" but no caret escapes. The quoted form
  // above does the reverse.
  load_decoded_text(st, start + 1, end, flags, TYPE_FILE, start, load);
}

void load_tag(State& st, const uint8_t* start, const uint8_t* end, uint32_t flags, bool load) {
  if (start >= end || *start != '<') throw_error(st, start, end, TYPE_TAG);
  st.expected_type = TYPE_TAG;
  // Carets are ordinary characters in a tag, so escapes are off. The brackets are left out of the
  // value: "<b>" holds "b".
  load_text(st, start + 1, end, flags, TYPE_TAG, false, start, load);
  st.position = after_closing(st, end);
}

void load_url(State& st, const uint8_t* start, const uint8_t* end, uint32_t flags, bool load) {
  // A leading colon or apostrophe would make this a get-word or lit-word, so the error names that
  // type rather than the URL.
  if (*start == ':') throw_error(st, start, end, TYPE_GET_WORD);
  if (*start == '\'') throw_error(st, start, end, TYPE_LIT_WORD);
  st.expected_type = TYPE_URL;
  load_decoded_text(st, start, end, flags, TYPE_URL, start, load);
}

void load_email(State& st, const uint8_t* start, const uint8_t* end, uint32_t flags, bool load) {
  st.expected_type = TYPE_EMAIL;
  // The whole token is the value: nothing is cut off at the front, and percent signs are not
  // decoded as they are for URLs.
  load_text(st, start, end, flags, TYPE_EMAIL, false, start, load);
}

void load_ref(State& st, const uint8_t* start, const uint8_t* end, uint32_t flags, bool load) {
  st.expected_type = TYPE_REF;
  // The first byte is the sigil and does not belong to the value. The position is left alone
  // because the token has no closing character.
  load_text(st, start + 1, end, flags, TYPE_REF, false, start, load);
}

// --- raw strings ----------------------------------------------------------------------------------------

struct RawString {
  // Just after the opening brace. The pointers of this struct refer to the lexer's input, so they
  // are valid only as long as that input stays in place.
  const uint8_t* text;
  // At the closing brace, which is not part of the text.
  const uint8_t* text_end;
  const uint8_t* close;  // just past the closing run of percent signs
  uint32_t flags;        // of the text past the token, when the closing run lies beyond it
};

// %{...}% with as many percent signs on each side; a shorter closing run goes on to the next "}" followed by
// enough percent signs.
bool find_raw_string(const State& st, const uint8_t* start, const uint8_t* end, RawString& raw) {
  const uint8_t* p = start;
  while (p < end && *p == '%') ++p;
  auto opening = p - start;
  if (p >= end || *p != '{') return false;
  raw.text = p + 1;
  // Walks back over the percent signs at the token's end to count the closing run. The bound
  // raw.text stops it from going back over the opening brace.
  const uint8_t* q = end;
  while (q > raw.text && q[-1] == '%') --q;
  auto closing = end - q;
  // The token must end in a brace and its run, and that run may not be longer than the opening
  // one. A shorter run is allowed, because the brace may then be part of the text.
  if (closing > opening || q <= raw.text || q[-1] != '}') return false;
  raw.flags = 0;
  if (closing == opening) {
    raw.text_end = q - 1;
    raw.close = end;
    return true;
  }
  // For "%%{a}%b}%%" the token may end after "}%", one sign short. The search goes on from there,
  // finds "}%%", and the text becomes "a}%b". An end or invalid byte before that means the string
  // is never closed.
  for (const uint8_t* r = end; r < st.input_end; ++r) {
    uint32_t entry = tables::char_classes[*r];
    uint32_t cls = entry & 0xFF;
    if (cls == class_end || cls == class_invalid) return false;
    // Enough bytes must remain after the brace for the whole run, so that the lookups of r[k]
    // below stay inside the input.
    if (*r == '}' && st.input_end - (r + 1) >= opening) {
      bool run = true;
      for (std::ptrdiff_t k = 1; k <= opening && run; ++k) run = r[k] == '%';
      if (run) {
        raw.text_end = r;
        raw.close = r + 1 + opening;
        return true;
      }
    }
    // The low byte of a table entry is the class and the bits above it are token flags. They are
    // collected because the token's own flags do not cover these bytes, and load_text takes the
    // unit width from the flags.
    raw.flags |= entry & ~uint32_t{0xFF};
  }
  return false;
}

void load_raw_string(State& st, const uint8_t* start, const uint8_t* end, uint32_t flags, bool load) {
  RawString raw{};
  if (!find_raw_string(st, start, end, raw)) throw_error(st, start, end, TYPE_STRING);
  // When the string runs on past the token, the line breaks out there are counted here, or the
  // line number would be too low from this token on. If the token already holds the closing run,
  // the loop does nothing.
  for (const uint8_t* p = end; p < raw.close; ++p) st.line += *p == '\n';
  st.position = raw.close;
  if (!load) {
    fire_event(st, event_open, TYPE_STRING, nullptr, start, start);
    fire_event(st, event_close, TYPE_STRING, nullptr, start, raw.close);
  }
  // Both sets of flags are needed: a wide character on either side of the token's end must widen
  // the units. Escapes are off, so carets stay as written.
  load_text(st, raw.text, raw.text_end, flags | raw.flags, TYPE_STRING, false, start, load);
}

// --- binaries -------------------------------------------------------------------------------------------

bool blank_byte(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Skips a ";" comment to the end of its line.
const uint8_t* skip_comment(const uint8_t* p, const uint8_t* end) {
  while (p < end && *p != '\n') ++p;
  // Stops on the line break and not after it. The decoders then continue their loops, and the
  // loop's own increment moves past the break.
  return p;
}

bool decode_base2(const uint8_t* p, const uint8_t* end, std::vector<uint8_t>& out) {
  uint32_t bits = 0;
  int count = 0;
  for (; p < end; ++p) {
    if (*p == ';') {
      p = skip_comment(p, end);
      // Leaving the loop here avoids the increment, which would move p beyond the end.
      if (p >= end) break;
      continue;
    }
    if (blank_byte(*p)) continue;
    if (*p != '0' && *p != '1') return false;
    bits = bits << 1 | static_cast<uint32_t>(*p - '0');
    // Bits arrive with the highest first, so "01000001" gives 0x41. Blanks and comments may stand
    // between any two bits, as the count carries over them.
    if (++count == 8) {
      out.push_back(static_cast<uint8_t>(bits));
      bits = 0;
      count = 0;
    }
  }
  // Bits left over mean that the number of digits is not a multiple of 8, which is refused instead
  // of being padded.
  return count == 0;
}

bool decode_base16(const uint8_t* p, const uint8_t* end, std::vector<uint8_t>& out) {
  // The first digit of a pair still waiting for its second, or -1. Keeping it across blanks and
  // comments lets "4 1" give the byte 0x41.
  int high = -1;
  for (; p < end; ++p) {
    if (*p == ';') {
      p = skip_comment(p, end);
      if (p >= end) break;
      continue;
    }
    if (blank_byte(*p)) continue;
    int d = hex_digit(*p);
    if (d < 0) return false;
    if (high < 0) {
      high = d;
    } else {
      out.push_back(static_cast<uint8_t>(high << 4 | d));
      high = -1;
    }
  }
  // A digit still waiting means an odd number of digits, which is an error.
  return high < 0;
}

int base64_digit(uint8_t c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Whitespace and control bytes are skipped; "=" ends a group of 2 or 3 symbols.
bool decode_base64(const uint8_t* p, const uint8_t* end, std::vector<uint8_t>& out) {
  uint32_t group = 0;
  int count = 0;
  bool padding = false;
  for (; p < end; ++p) {
    uint8_t c = *p;
    if (c == ';') {
      p = skip_comment(p, end);
      if (p >= end) break;
      continue;
    }
    if (c <= ' ') continue;
    if (c == '=') {
      if (count == 2) {
        // Two symbols carry 12 bits, of which the upper 8 are the byte. "QQ==" gathers 16 * 64 +
        // 16 = 1040, and 1040 >> 4 is 65.
        out.push_back(static_cast<uint8_t>(group >> 4));
      } else if (count == 3) {
        // Three symbols carry 18 bits, that is two bytes and 2 spare bits. "QUI=" gathers 66824,
        // which gives 65 from the shift by 10 and 66 from the shift by 2.
        out.push_back(static_cast<uint8_t>(group >> 10));
        out.push_back(static_cast<uint8_t>(group >> 2));
      } else if (!(count == 0 && padding)) {
        return false;
      }
      group = 0;
      count = 0;
      // Remembers that a group has just been ended by "=", so that the second sign of "==" is
      // accepted. At the start, or right after a full group of four, "=" is an error.
      padding = true;
      continue;
    }
    int d = base64_digit(c);
    if (d < 0) return false;
    // Symbols may follow padding, so several padded groups in a row are decoded one after the
    // other.
    padding = false;
    group = group << 6 | static_cast<uint32_t>(d);
    if (++count == 4) {
      out.push_back(static_cast<uint8_t>(group >> 16));
      out.push_back(static_cast<uint8_t>(group >> 8));
      out.push_back(static_cast<uint8_t>(group));
      group = 0;
      count = 0;
    }
  }
  // A last group that is neither full nor ended by "=" is refused.
  return count == 0;
}

void load_binary(State& st, const uint8_t* start, const uint8_t* end, uint32_t, bool load) {
  const auto* hash = static_cast<const uint8_t*>(std::memchr(start, '#', static_cast<size_t>(end - start)));
  if (!hash || hash + 1 >= end || hash[1] != '{') throw_error(st, start, end, TYPE_BINARY);
  // The text before the "#" names the base: "2", "16" or "64", with 16 as the default when it is
  // empty. Any other prefix is an error.
  std::string_view base(reinterpret_cast<const char*>(start), static_cast<size_t>(hash - start));
  const uint8_t* text = hash + 2;
  size_t length = static_cast<size_t>(end - text);
  // Decoding goes into a plain vector first, so no series is allocated for a token that turns out
  // wrong or that is only being checked.
  std::vector<uint8_t> bytes;
  bool ok;
  size_t reserve;
  if (base.empty() || base == "16") {
    ok = decode_base16(text, end, bytes);
    reserve = length / 2;
  } else if (base == "2") {
    ok = decode_base2(text, end, bytes);
    reserve = length / 8;
  } else if (base == "64") {
    ok = decode_base64(text, end, bytes);
    // The reserve is an estimate from the text length, in which blanks and comments count too. It
    // sets the capacity only; the tail later records the real length.
    reserve = (length + 3) * 3 / 4;
  } else {
    ok = false;
    reserve = 0;
  }
  if (!ok || bytes.size() > 0x7FFFFFF0) throw_error(st, start, end, TYPE_BINARY);
  st.position = after_closing(st, end);
  if (!load) return;
  // The allocation has to hold all decoded bytes, so the estimate is raised when it falls short of
  // them.
  if (reserve < bytes.size()) reserve = bytes.size();
  Node n = memory::alloc_bytes(static_cast<uint32_t>(reserve));
  memory::Buffer* b = memory::buffer_of(n);
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!bytes.empty()) std::memcpy(b->data(), bytes.data(), bytes.size());
  b->tail = static_cast<uint32_t>(bytes.size());
  push_value(st, series::make_value(TYPE_BINARY, n));
}

// --- tuples, pairs, points ------------------------------------------------------------------------------

void load_tuple(State& st, const uint8_t* start, const uint8_t* end, uint32_t, bool load) {
  uint8_t bytes[12] = {};
  int count = 0;
  // -1 means that no digit has been read since the last dot. This tells an empty component, as in
  // "1..2", from a written 0 and lets the loop refuse it.
  int current = -1;
  for (const uint8_t* p = start; p < end; ++p) {
    if (is_digit(*p)) {
      current = (current < 0 ? 0 : current) * 10 + (*p - '0');
      // Checked after each digit, so a long run of digits fails before the number can overflow.
      if (current > 255) throw_error(st, start, end, TYPE_TUPLE);
    } else if (*p == '.' && current >= 0 && count < 12) {
      bytes[count++] = static_cast<uint8_t>(current);
      current = -1;
    } else {
      throw_error(st, start, end, TYPE_TUPLE);
    }
  }
  // With 12 components already stored by their dots there is no room for the last one added below,
  // so 12 is the largest size a tuple can have.
  if (count >= 12) throw_error(st, start, end, TYPE_TUPLE);
  bytes[count++] = static_cast<uint8_t>(current < 0 ? 0 : current);  // a trailing dot adds a 0
  if (count < 3) throw_error(st, start, end, TYPE_TUPLE);
  if (!load) return;
  push_value(st, tuple::make_value(bytes, static_cast<uint32_t>(count)));
}

// An integer as the integer loader reads it (sign, digits, apostrophes), within 32 bits.
bool read_integer(const uint8_t* p, const uint8_t* end, int32_t& value) {
  // Unlike load_integer, a number outside 32 bits is a failure here and does not turn into a
  // float, since a pair's components are stored as integers.
  bool negative = p < end && *p == '-';
  if (p < end && (*p == '+' || *p == '-')) ++p;
  int64_t v = 0;
  int digits = 0;
  for (; p < end; ++p) {
    if (*p == '\'') {
      if (p + 1 < end && p[1] == '\'') return false;
      continue;
    }
    if (!is_digit(*p)) return false;
    v = v * 10 + (*p - '0');
    // Refusing the eleventh digit keeps v within an int64_t. The exact 32-bit range is tested
    // after the loop.
    if (++digits > 10) return false;
  }
  if (negative) v = -v;
  if (digits == 0 || v > 2147483647 || v < -2147483648LL) return false;
  value = static_cast<int32_t>(v);
  return true;
}

void load_pair(State& st, const uint8_t* start, const uint8_t* end, uint32_t flags, bool load) {
  const uint8_t* x = start;
  while (x < end && *x != 'x' && *x != 'X') ++x;
  int32_t first;
  int32_t second;
  // The flags cover all the token's bytes, so a dot or an exponent on either side is refused at
  // once. The test of x must come before the second read, which starts just past the separator.
  if ((flags & (flag_dot | flag_e)) || x >= end || !read_integer(start, x, first) || !read_integer(x + 1, end, second))
    throw_error(st, start, end, TYPE_PAIR);
  st.scanned_type = TYPE_PAIR;
  if (!load) return;
  push_value(st, Cell{TYPE_PAIR, 0, static_cast<uint32_t>(first), static_cast<uint32_t>(second)});
}

const uint8_t* skip_blanks(const uint8_t* p, const uint8_t* end) {
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  return p;
}

// `lexer/read-point-component`: from p to the next comma, blank or the end (the closing parenthesis).
const uint8_t* read_point_component(State& st, const uint8_t* token, const uint8_t* p, const uint8_t* end,
                                    bool load, double& value) {
  p = skip_blanks(p, end);
  // An empty component, as in "(1,,2)" or "(1,)", is an error of the point, while a malformed
  // number further down is reported as a float error.
  if (p >= end || *p == ',') throw_error(st, token, end, TYPE_POINT2D);
  const uint8_t* q = p;
  while (q < end && *q != ',' && *q != ' ' && *q != '\t') ++q;
  bool ok;
  // Among the accepted numbers only "1.#NaN" and "1.#INF" contain "#", so its presence selects the
  // reader.
  if (std::memchr(p, '#', static_cast<size_t>(q - p)))
    ok = read_float_special(p, q, value);
  else if (load)
    ok = q - p <= max_float_text && text_to_float(p, q, 0, value);
  else
    ok = dtoa::float_syntax_q(p, q) && text_to_float(p, q, 0, value);
  if (!ok) throw_error(st, token, end, TYPE_FLOAT);
  // The answer is at a comma, at the end or at a stray character, as in "(1 2)". load_point tells
  // these apart and raises the error for the last.
  return skip_blanks(q, end);
}

void load_point(State& st, const uint8_t* start, const uint8_t* end, uint32_t, bool load) {
  // The token starts just after the parenthesis. Errors should include it, so the start is moved
  // back by one byte.
  const uint8_t* token = start - 1;  // the opening parenthesis
  // The machine was in the state for reading a point, which must not carry over to the next token.
  st.entry_state = entry_start;
  // Restored before the value is pushed, because alloc_slot takes the new-line mark from it. The
  // saved count is the one that puts the mark on the point as a whole.
  st.line_delta = st.saved_line_delta;
  double v[3] = {0, 0, 0};
  const uint8_t* p = read_point_component(st, token, start, end, load, v[0]);
  if (p >= end || *p != ',') throw_error(st, token, end, TYPE_POINT2D);
  p = read_point_component(st, token, p + 1, end, load, v[1]);
  uint32_t type = TYPE_POINT2D;
  if (p < end && *p == ',') {
    p = read_point_component(st, token, p + 1, end, load, v[2]);
    if (p != end) throw_error(st, token, end, TYPE_POINT3D);
    type = TYPE_POINT3D;
  } else if (p != end) {
    throw_error(st, token, end, TYPE_POINT2D);
  }
  st.scanned_type = static_cast<int32_t>(type);
  st.position = after_closing(st, end);
  if (!load) return;
  // Components are narrowed to float32 and stored by their bits, so a coordinate such as 1e39
  // becomes infinite. The third word is 0 for a two-dimensional point.
  Cell c{type, float32_bits(v[0]), float32_bits(v[1]), type == TYPE_POINT3D ? float32_bits(v[2]) : 0};
  push_value(st, c);
}

// --- times and dates ------------------------------------------------------------------------------------

// `lexer/read-time-number`: an optional minus and digits (apostrophes skipped) within 32 bits.
bool read_time_number(const uint8_t*& p, const uint8_t* end, int64_t& value) {
  const uint8_t* from = p;
  bool negative = p < end && *p == '-';
  if (negative) ++p;
  int64_t v = 0;
  int digits = 0;
  for (; p < end && (is_digit(*p) || *p == '\''); ++p) {
    if (*p == '\'') continue;
    v = v * 10 + (*p - '0');
    // Tested after each digit, so v cannot overflow. The value 2147483648 may still pass, as it is
    // valid when negative.
    if (v > 2147483648LL) return false;
    ++digits;
  }
  if (digits == 0) return false;
  // The one magnitude above the positive range is accepted only in the exact spelling of the
  // smallest integer.
  if (v == 2147483648LL && !(negative && p - from == 11 && std::memcmp(from, "-2147483648", 11) == 0)) return false;
  value = negative ? -v : v;
  return true;
}

bool read_time(const uint8_t* start, const uint8_t* end, uint32_t flags, double& seconds) {
  const uint8_t* p = start;
  // The sign is noted from the text because it would be lost on a zero hour: "-0:30" reads 0
  // hours, yet must give -1800 seconds. A plus is skipped here, while a minus is left for
  // read_time_number.
  bool negative = *p == '-';
  if (*p == '+') ++p;
  int64_t hours;
  int64_t minutes;
  if (!read_time_number(p, end, hours) || p >= end || *p != ':' || p + 1 >= end || p[1] == '-') return false;
  ++p;
  const uint8_t* minutes_text = p;
  if (!read_time_number(p, end, minutes)) return false;
  double rest = 0;
  if (p < end) {
    if ((*p != '.' && *p != ':') || (flags & flag_e)) return false;
    const uint8_t* seconds_text = p + 1;
    // A dot after the second number shows that the two numbers were minutes and seconds. "1:30.5"
    // first reads 1 and 30, then becomes 0 hours and 1 minute, with "30.5" read again as the
    // seconds, giving 90.5. "1:30:15" keeps its hours and gives 5415.
    if (*p == '.') {
      minutes = hours;
      hours = 0;
      seconds_text = minutes_text;
    }
    if (!text_to_float(seconds_text, end, 0, rest) || rest < 0) return false;
  }
  if (hours < 0) {
    negative = true;
    hours = -hours;
  }
  // In the form with a dot the first number has moved here, so it may be negative. The sign is
  // taken off first and applied to the whole sum, so "-1:30.5" is -90.5.
  if (minutes < 0) {
    negative = true;
    minutes = -minutes;
  }
  seconds = static_cast<double>(hours) * 3600 + static_cast<double>(minutes) * 60 + rest;
  if (negative) seconds = -seconds;
  return true;
}

void load_time(State& st, const uint8_t* start, const uint8_t* end, uint32_t flags, bool load) {
  double seconds;
  if (!read_time(start, end, flags, seconds)) throw_error(st, start, end, TYPE_TIME);
  if (load) push_value(st, float_cell(TYPE_TIME, seconds));
}

// `lexer/read-digits`: at most `most` digits; answers their count (0: none).
int read_digits(const uint8_t*& p, const uint8_t* end, int most, int32_t& value) {
  value = 0;
  int n = 0;
  while (p < end && n < most && is_digit(*p)) {
    value = value * 10 + (*p++ - '0');
    ++n;
  }
  return n;
}

// Reads no more than count digits and leaves the rest for the next reader, which is how fields
// written without separators are split. p has moved even when the answer is false.
bool exactly(const uint8_t*& p, const uint8_t* end, int count, int32_t& value) {
  return read_digits(p, end, count, value) == count;
}

// Seconds: digits and dots.
bool read_seconds(const uint8_t*& p, const uint8_t* end, double& seconds) {
  const uint8_t* from = p;
  while (p < end && (is_digit(*p) || *p == '.')) ++p;
  // The whole run goes to the converter, so an empty run, or one that it cannot use to the end,
  // fails here.
  return text_to_float(from, p, 0, seconds);
}

// A zone after "+" or "-": hours and minutes, `fixed` digits each in the compact form, else 1 or 2 hours, an
// optional colon and up to 2 minutes.
bool read_zone(const uint8_t*& p, const uint8_t* end, bool fixed, seam::DateParts& d) {
  if (p >= end || (*p != '+' && *p != '-')) return false;
  int sign = *p++ == '-' ? -1 : 1;
  int32_t hours;
  int32_t minutes = 0;
  if (fixed) {
    if (!exactly(p, end, 2, hours) || !exactly(p, end, 2, minutes)) return false;
  } else {
    if (read_digits(p, end, 2, hours) == 0) return false;
    if (p < end && *p == ':') ++p;
    // The minutes are optional: read_digits sets them to 0 when there are none. The limits on
    // hours and minutes are checked later, in read_date.
    read_digits(p, end, 2, minutes);
  }
  d.has_zone = true;
  // The sign applies to both parts, so "-3:30" is stored as -3 and -30 and the two add up to the
  // right offset.
  d.zone_hours = sign * hours;
  d.zone_minutes = sign * minutes;
  return true;
}

// The time part of a date: hour, ":", minute, optional ":" and seconds, then nothing, "Z" or a zone.
bool read_date_time(const uint8_t*& p, const uint8_t* end, seam::DateParts& d) {
  int32_t hour;
  int32_t minute;
  double seconds = 0;
  if (read_digits(p, end, 2, hour) == 0 || p >= end || *p != ':') return false;
  ++p;
  if (read_digits(p, end, 2, minute) == 0) return false;
  if (p < end && *p == ':') {
    ++p;
    if (!read_seconds(p, end, seconds)) return false;
  }
  if (p < end && *p == 'Z')
    ++p;
  else if (p < end && !read_zone(p, end, false, d))
    return false;
  // The seconds may have a fraction, so they are compared as a float64: 59.9 passes and 60 does
  // not.
  if (hour > 23 || minute > 59 || seconds >= 60) return false;
  d.has_time = true;
  d.seconds = hour * 3600.0 + minute * 60.0 + seconds;
  return true;
}

// Continues after the four year digits that read_date has taken. "20240131T123015Z" is split by
// fixed widths into month 01, day 31, hour 12 and minute 30; the seconds and the zone may be
// missing.
bool read_compact_date(const uint8_t*& p, const uint8_t* end, seam::DateParts& d) {
  int32_t hour;
  int32_t minute;
  double seconds = 0;
  if (!exactly(p, end, 2, d.month) || !exactly(p, end, 2, d.day) || p >= end || *p++ != 'T') return false;
  if (!exactly(p, end, 2, hour) || !exactly(p, end, 2, minute)) return false;
  if (p < end && *p == 'Z') {
    ++p;
  } else if (p < end) {
    if (is_digit(*p) || *p == '.') {
      if (!read_seconds(p, end, seconds)) return false;
    }
    if (p < end && *p == 'Z')
      ++p;
    else if (p < end && !read_zone(p, end, true, d))
      return false;
  }
  if (hour > 23 || minute > 59 || seconds >= 60) return false;
  d.has_time = true;
  d.seconds = hour * 3600.0 + minute * 60.0 + seconds;
  return true;
}

int32_t month_from_name(const uint8_t*& p, const uint8_t* end) {
  static const char* const months[] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};
  const uint8_t* from = p;
  while (p < end && ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z'))) ++p;
  auto length = static_cast<size_t>(p - from);
  // Three letters are enough to tell the twelve names apart, and the longest name has nine.
  if (length < 3 || length > 9) return 0;
  for (int m = 0; m < 12; ++m)
    if (length <= std::strlen(months[m]) && same_ignoring_case(from, months[m], length)) return m + 1;
  return 0;
}

bool read_calendar_date(const uint8_t*& p, const uint8_t* end, int32_t first, int first_digits, seam::DateParts& d) {
  if (p >= end || (*p != '-' && *p != '/')) return false;
  uint8_t separator = *p++;
  if (p < end && is_digit(*p)) {
    if (read_digits(p, end, 2, d.month) == 0) return false;
  } else {
    d.month = month_from_name(p, end);
    if (d.month == 0) return false;
  }
  // Both separators must be the same, so "1-2/2024" is refused.
  if (p >= end || *p++ != separator) return false;
  bool negative = p < end && *p == '-';
  if (negative) ++p;
  int32_t third;
  int third_digits = read_digits(p, end, 4, third);
  if (third_digits == 0) return false;
  if (negative) third = -third;
  int year_digits;
  // Decides whether the day or the year came first. In "31-12-2024" the first number is at most
  // 99, so it is the day; in "2024-12-31" it is larger and the third fits a day, so it is the
  // year. An impossible day is caught by read_date.
  if (negative || third > 31 || first <= 99) {
    d.day = first;
    d.year = third;
    year_digits = third_digits;
  } else {
    d.year = first;
    d.day = third;
    year_digits = first_digits;
  }
  // Years written with one or two digits are placed in a century: 49 becomes 2049 and 50 becomes
  // 1950. A year written "0049" has four digits and stays 49.
  if (year_digits <= 2 && d.year >= 0 && d.year <= 99) d.year += d.year > 49 ? 1900 : 2000;
  if (p < end && (*p == '/' || *p == 'T')) {
    ++p;
    return read_date_time(p, end, d);
  }
  return true;
}

// Reads up to four digits and picks the form by what follows: a fifth digit means the compact
// form, "-W" a week date, a hyphen with exactly three digits a day of the year, and anything else
// a calendar date. The ranges are checked at the end for all forms together.
bool read_date(const uint8_t* start, const uint8_t* end, seam::DateParts& d) {
  const uint8_t* p = start;
  bool negative = *p == '-';
  if (negative) ++p;
  int32_t first;
  int first_digits = read_digits(p, end, 4, first);
  if (first_digits == 0) return false;
  if (negative) first = -first;
  bool ok;
  if (first_digits == 4 && p < end && is_digit(*p)) {
    d.year = first;
    ok = read_compact_date(p, end, d);
  } else if (first_digits == 4 && end - p >= 2 && p[0] == '-' && p[1] == 'W') {
    p += 2;
    d.form = seam::DateParts::week_form;
    d.year = first;
    ok = exactly(p, end, 2, d.week);
    if (ok && p < end && *p == '-') {
      ++p;
      // The weekday is optional, but after a hyphen it must be a digit from 1 to 7.
      ok = read_digits(p, end, 1, d.weekday) == 1 && d.weekday >= 1 && d.weekday <= 7;
    }
    if (ok && p < end && (*p == '/' || *p == 'T')) ok = read_date_time(++p, end, d);
  } else if (end - p >= 4 && p[0] == '-' && is_digit(p[1]) && is_digit(p[2]) && is_digit(p[3]) &&
             (end - p == 4 || !is_digit(p[4]))) {
    ++p;
    d.form = seam::DateParts::ordinal_form;
    d.year = first;
    // "2024-060" is day 60 of the year. Day 0 is refused here, and the upper limit, which depends
    // on leap years, is checked below.
    ok = exactly(p, end, 3, d.yearday) && d.yearday != 0;
    if (ok && p < end && (*p == '/' || *p == 'T')) ok = read_date_time(++p, end, d);
  } else {
    ok = read_calendar_date(p, end, first, first_digits, d);
  }
  // All the text must have been used, so trailing characters make the date invalid whichever form
  // was read.
  if (!ok || p != end || d.year < -9999 || d.year > 9999) return false;
  // A zone's minutes past 59 would spill into its hours; a week or year day past the year's own would move
  // the date into the next year.
  if (d.zone_hours < -15 || d.zone_hours > 15 || d.zone_minutes < -59 || d.zone_minutes > 59) return false;
  switch (d.form) {
    case seam::DateParts::week_form:
      // December 28 always lies in the last ISO week of its year, so its week number, 52 or 53, is
      // the number of weeks the year has.
      return d.week >= 1 && d.week <= date::isoweek(date::to_days(d.year, 12, 28));
    case seam::DateParts::ordinal_form:
      return d.yearday <= (date::leap_year_q(d.year) ? 366 : 365);
    default:
      // The month is checked first, so days_in_month is asked only about months from 1 to 12.
      return d.month >= 1 && d.month <= 12 && d.day >= 1 && d.day <= date::days_in_month(d.year, d.month);
  }
}

void load_date(State& st, const uint8_t* start, const uint8_t* end, uint32_t, bool load) {
  seam::DateParts parts;
  if (!read_date(start, end, parts)) throw_error(st, start, end, TYPE_DATE);
  if (!load) return;
  Cell c{TYPE_DATE, 0, 0, 0};
  // make_date may still refuse parts that read_date accepted. This shows only when loading, since
  // a checking pass has returned by now.
  if (!seam::make_date(c, parts)) throw_error(st, start, end, TYPE_DATE);
  push_value(st, c);
}

// --- money ----------------------------------------------------------------------------------------------

void load_money(State& st, const uint8_t* start, const uint8_t* end, uint32_t, bool load) {
  // throw_error never returns, so neither does this. The code below relies on that: for instance,
  // p is known to be at the "$" after the first check.
  auto fail = [&] { throw_error(st, start, end, TYPE_MONEY); };
  const uint8_t* p = start;
  bool negative = p < end && *p == '-';
  if (p < end && (*p == '+' || *p == '-')) ++p;
  const uint8_t* code = p;
  while (p < end && *p != '$') ++p;
  // Before the "$" there may be nothing or exactly three characters, as in "USD$10". Which
  // characters these are is not tested here; make_money receives them as the currency.
  if (p >= end || (p != code && p - code != 3)) fail();
  std::string_view currency(reinterpret_cast<const char*>(code), static_cast<size_t>(p - code));
  ++p;  // "$"
  if (p >= end || *p == '.' || *p == ',' || *p == '\'') fail();
  const uint8_t* integral = p;
  while (p < end && *p != '.' && *p != ',') {
    // An apostrophe must have a digit after it: one at the end, before another apostrophe or
    // before the decimal mark is refused.
    if (*p == '\'' && (p + 1 >= end || p[1] == '\'' || p[1] == '.' || p[1] == ',')) fail();
    if (*p != '\'' && !is_digit(*p)) fail();
    ++p;
  }
  std::string digits;
  for (const uint8_t* q = integral; q < p; ++q)
    if (*q != '\'' && !(digits.empty() && *q == '0')) digits += static_cast<char>(*q);
  // An amount such as "$0.50" has lost all its integral digits by now, so one zero is put back.
  if (digits.empty()) digits = "0";
  if (digits.size() > 17) fail();
  std::string fraction;
  if (p < end) {
    for (++p; p < end; ++p) {
      if (!is_digit(*p)) fail();
      fraction += static_cast<char>(*p);
    }
    // Once a decimal mark is written, one to five digits must follow, so "$1." is an error.
    if (fraction.empty() || fraction.size() > 5) fail();
  }
  if (!load) return;
  Cell c{TYPE_MONEY, 0, 0, 0};
  if (!seam::make_money(c, negative, currency, digits, fraction)) fail();
  push_value(st, c);
}

// Indexed by Kind, so the entries must follow the order of that enum. The structural kinds up to
// the comma have no loader, and words and issues share one.
constexpr Handler loaders[tables::kind_count] = {
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, load_string, load_word, load_word, load_integer, load_refinement, load_char, load_file, load_binary,
    load_percent, load_float, load_float_special, load_tuple, load_date, load_pair, load_point, load_time,
    load_money, load_tag, load_url, load_email, load_hex_integer, load_raw_string, load_ref,
};

}  // namespace

// Answers null for structural tokens and for kinds out of range, so the result has to be tested
// before it is called.
Handler loader_of(int kind) { return kind >= 0 && kind < tables::kind_count ? loaders[kind] : nullptr; }

// The common path of the string types. It settles the unit width, then either decodes the text
// only to check it, copies the bytes as they are, or decodes them into a new series. The position
// is left to the caller.
void load_text(State& st, const uint8_t* begin, const uint8_t* end, uint32_t flags, uint32_t type, bool escapes,
               const uint8_t* token, bool load) {
  int32_t error_type = st.expected_type > 0 ? st.expected_type : static_cast<int32_t>(TYPE_STRING);
  // When the token has no caret there is nothing to decode, and clearing the flag opens the way to
  // the plain copy below.
  escapes = escapes && (flags & flag_caret);
  uint32_t unit = unit_of_flags(flags);
  if (escapes && unit < 4) unit = unit_for_escapes(begin, end, unit);
  if (!load) {
    if (!decode_text(begin, end, unit, escapes, [](uint32_t) {})) throw_error(st, token, st.token_end, error_type);
    return;
  }
  // Each code point takes at least one byte of the text, so the byte count is enough units for all
  // of them.
  auto capacity = static_cast<uint32_t>(end - begin);
  // Rooted because the string is not in the value buffer yet, while widening or expanding it below
  // may allocate and let the collector run.
  collector::Rooted text(string::make(capacity, unit, type));
  if (unit == 1 && !escapes) {
    memory::Buffer* b = series::buffer(*text);
    if (capacity) std::memcpy(b->data(), begin, capacity);
    b->tail = capacity;
  } else {
    uint32_t count = 0;
    bool ok = decode_text(begin, end, unit, escapes, [&](uint32_t cp) {
      // Looked up again for each code point, since widening or expanding can replace the buffer.
      memory::Buffer* b = series::buffer(*text);
      if (unicode::unit_for(cp) > static_cast<int>(b->unit())) {
        // The tail is not kept up to date inside the loop. It has to be set before the buffer is
        // converted, so that the units already written are carried over.
        b->tail = count * b->unit();
        b = string::widen(b, static_cast<uint32_t>(unicode::unit_for(cp)));
        // Later writes must use the new width. decode_text holds its own copy of the unit, so the
        // way it reads the source does not change midway.
        unit = b->unit();
      }
      if (static_cast<size_t>(count + 1) * unit > b->size) {
        b->tail = count * unit;
        b = memory::expand_series_copy(b, 0);
      }
      unicode::write_unit(b->data() + static_cast<size_t>(count) * unit, static_cast<int>(unit), cp);
      ++count;
    });
    if (!ok) throw_error(st, token, st.token_end, error_type);
    // The tail is counted in bytes, hence the multiplication by the final unit width.
    series::buffer(*text)->tail = count * unit;
  }
  push_value(st, *text);
}

// The checking counterpart of load_string: it ignores its load flag and never stores a value, but
// it reports bad escapes and steps past the closing delimiter in the same way.
void scan_string(State& st, const uint8_t* start, const uint8_t* end, uint32_t flags, bool) {
  load_text(st, start + 1, end, flags, TYPE_STRING, true, start, false);
  st.position = after_closing(st, end);
}

const uint8_t* trim_word_end(const uint8_t* start, const uint8_t* end) {
  while (end > start && end[-1] >= 0x80) {
    // Looks for the first byte of the last character by going back over continuation bytes. A
    // UTF-8 sequence has four bytes at most, which limits the search.
    const uint8_t* lead = end - 1;
    while (lead > start && (*lead & 0xC0) == 0x80 && end - lead < 4) --lead;
    int32_t cp;
    // The character must end exactly at end and be a space. A broken sequence stops the trimming
    // and stays in the word, where load_word_text refuses it.
    if (utf8::decode_char(lead, end, cp) != end || cp < 0 || !unicode_space_q(static_cast<uint32_t>(cp))) break;
    end = lead;
  }
  return end;
}

uint32_t word_type_of(State& st, const uint8_t* start, const uint8_t* end, uint32_t flags) {
  uint32_t type = TYPE_WORD;
  bool lead_colon = start < end && *start == ':';
  bool lead_apostrophe = start < end && *start == '\'';
  // A lone ":" counts as leading only. It is typed as a get-word, and its empty text is then
  // refused by load_word_text.
  bool trail_colon = end - start > 1 && end[-1] == ':';
  if (flags & flag_colon) {
    // Taken from the state because end may have been trimmed, while the colon of a path follows
    // the token as the machine cut it.
    const uint8_t* after = st.token_end;
    if (lead_colon && !trail_colon) {
      type = TYPE_GET_WORD;
    } else if (trail_colon && !lead_colon) {
      type = TYPE_SET_WORD;
    } else if (!lead_colon && !trail_colon && st.entry_state == entry_path && after < st.input_end && *after == ':' &&
               path_end_q(st, after + 1)) {
      // the colon of a set-path, taken by the path
    } else {
      // A colon on both sides, as in ":a:", or one in the middle of the word ends up here.
      throw_error(st, start, end, TYPE_WORD);
    }
  }
  if (lead_apostrophe) {
    if (trail_colon) throw_error(st, start, end, TYPE_LIT_WORD);
    type = TYPE_LIT_WORD;
  }
  return type;
}

void load_word_text(State& st, const uint8_t* text, const uint8_t* end, uint32_t type, const uint8_t* token,
                    bool load) {
  if (text >= end || !valid_utf8(text, end)) throw_error(st, token, st.token_end, static_cast<int32_t>(type));
  // Set before the load test, so a scan that builds no values still learns which word type it
  // found.
  st.scanned_type = static_cast<int32_t>(type);
  if (!load) return;
  Cell word = seam::make_word(type, std::string_view(reinterpret_cast<const char*>(text), static_cast<size_t>(end - text)));
  push_value(st, word);
}

void load_word(State& st, const uint8_t* start, const uint8_t* end, uint32_t flags, bool load) {
  // Trimming comes first because the word type depends on the last byte: a space after the colon
  // would hide a set-word.
  end = trim_word_end(start, end);
  uint32_t type = st.expected_type > 0 ? static_cast<uint32_t>(st.expected_type) : word_type_of(st, start, end, flags);
  const uint8_t* text = start;
  // This moves text and end but leaves start alone, so errors still cover the whole token, sigil
  // included.
  word_text(type, text, end);
  load_word_text(st, text, end, type, start, load);
}

// Has to agree with the positions that the loaders set, or a scan without them would continue at
// another place. For points and raw strings it also repeats their changes to the entry state and
// the line count.
const uint8_t* after_literal(State& st, int kind, const uint8_t* start, const uint8_t* end) {
  switch (kind) {
    case kind_char: case kind_binary: case kind_percent: case kind_tag:
      return after_closing(st, end);
    case kind_file:
      return end - start >= 2 && start[1] == '"' ? after_closing(st, end) : end;
    case kind_point:
      st.entry_state = entry_start;
      return after_closing(st, end);
    case kind_raw_string: {
      RawString raw{};
      // An unclosed raw string raises no error here; the scan simply goes on from the token's end.
      if (!find_raw_string(st, start, end, raw)) return end;
      for (const uint8_t* p = end; p < raw.close; ++p) st.line += *p == '\n';
      return raw.close;
    }
    default:
      return end;
  }
}

}  // namespace kiv::lexer
