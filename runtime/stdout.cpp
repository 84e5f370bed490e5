#include "runtime/stdout.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "runtime/print.h"

namespace kiv::stdout_ {

namespace {

int out_fd = 1;
bool terminal = false;
uint32_t default_attribute = 0x07;
uint32_t current_attribute = 0x07;

constexpr size_t staging_size = 1024;
char staging[staging_size];
size_t staged = 0;

void write_all(const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(out_fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;  // nothing to report to: output errors are ignored
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
}

void stage(const char* p, size_t n) {
  while (n > 0) {
    if (staged == staging_size) flush();
    size_t take = staging_size - staged < n ? staging_size - staged : n;
    std::memcpy(staging + staged, p, take);
    staged += take;
    p += take;
    n -= take;
  }
}

void stage_code_point(uint32_t cp) {
  char buf[4];
  size_t n;
  if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
  if (cp < 0x80) {
    buf[0] = static_cast<char>(cp);
    n = 1;
  } else if (cp < 0x800) {
    buf[0] = static_cast<char>(0xC0 | (cp >> 6));
    buf[1] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 2;
  } else if (cp < 0x10000) {
    buf[0] = static_cast<char>(0xE0 | (cp >> 12));
    buf[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    buf[2] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 3;
  } else if (cp < 0x110000) {
    buf[0] = static_cast<char>(0xF0 | (cp >> 18));
    buf[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    buf[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    buf[3] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 4;
  } else {
    stage_code_point(0xFFFD);
    return;
  }
  stage(buf, n);
}

// Emits an ANSI control sequence "ESC [ <numbers separated by ;> <final>" on a terminal.
void emit_csi(std::initializer_list<uint32_t> numbers, char final) {
  if (!terminal) return;
  char buf[64] = "\x1b[";
  size_t n = 2;
  bool first = true;
  for (uint32_t v : numbers) {
    if (!first) buf[n++] = ';';
    first = false;
    n = static_cast<size_t>(std::to_chars(buf + n, buf + sizeof buf - 4, v).ptr - buf);
  }
  buf[n++] = final;
  stage(buf, n);
}

void emit_raw(const char* seq) {
  if (terminal) stage(seq, std::strlen(seq));
}

int window_size(uint32_t& width, uint32_t& height) {
  struct winsize ws {};
  if (terminal && ioctl(out_fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) {
    width = ws.ws_col;
    height = ws.ws_row;
    return 1;
  }
  width = 80;
  height = 25;
  return 0;
}

// Erasing leaves the cursor where the console would: only modes 2, 3 and 5 move it.
void erase(int mode) {
  switch (mode) {
    case 0: emit_raw("\x1b[2K\x1b[J"); break;      // the cursor's whole row, then on to the end
    case 1: emit_raw("\x1b[1J"); break;            // top of the screen up to the cursor
    case 2: emit_raw("\x1b[2J\x1b[H"); break;      // whole screen, cursor home
    case 3: emit_raw("\x1b[2K\r"); break;          // the cursor's row, cursor to its start
    case 4: emit_raw("\x1b[K"); break;             // cursor to the end of the row
    case 5: emit_raw("\x1b[D\x1b[1K\r"); break;   // row start up to the cell before the cursor
  }
}

void hex8(uint32_t v, char* out) {
  for (int i = 7; i >= 0; --i, v >>= 4) out[i] = "0123456789ABCDEF"[v & 15];
  out[8] = 0;
}

void screen_report() {
  flush();
  uint32_t w, h;
  window_size(w, h);
  char a[9], b[9];
  hex8(current_attribute, a);
  hex8(default_attribute, b);
  using sys::PrintArg;
  auto num = [](uint32_t v) { return PrintArg(static_cast<int32_t>(v)); };
  sys::print_line({"Screen buffer info:"});
  sys::print_line({"   size______ ", num(w), "x", num(h)});
  sys::print_line({"   cursor____ ", num(0), "x", num(0)});
  sys::print_line({"   attribute_ ", a, " ", b});
  sys::print_line({"   left______ ", num(0), " top: ", num(0)});
  sys::print_line({"   right_____ ", num(w ? w - 1 : 0), " bottom: ", num(h ? h - 1 : 0)});
  sys::print_line({"   max_______ ", num(w), "x", num(h)});
}

// Sets the attribute built by one or two SGR codes and forwards the codes that a terminal knows.
void emit_sgr(std::initializer_list<uint32_t> codes) {
  uint32_t known[4];
  size_t n = 0;
  for (uint32_t c : codes) {
    current_attribute = apply_sgr(current_attribute, c);
    bool ansi = c == 0 || c == 1 || c == 4 || c == 7 || (c >= 30 && c <= 37) || c == 39 || (c >= 40 && c <= 47) || c == 49;
    if (ansi) known[n++] = c;
  }
  if (n == 1) emit_csi({known[0]}, 'm');
  if (n == 2) emit_csi({known[0], known[1]}, 'm');
}

bool is_digit(uint32_t c) { return c >= '0' && c <= '9'; }

// Readers hand the escape interpreter one character at a time and never read past the text's end, so a
// sequence of any length is interpreted whole and one cut off by the end is consumed without effect.
struct CodePointReader {
  const uint32_t* text;
  size_t count;
  size_t at = 0;
  bool next(uint32_t& c) {
    if (at >= count) return false;
    c = text[at++];
    return true;
  }
};

struct UnitReader {
  const uint8_t* bytes;
  size_t count;  // in units
  int unit;
  size_t at = 0;
  bool next(uint32_t& c) {
    if (at >= count) return false;
    c = unit_value(bytes, at++, unit);
    return true;
  }
  static uint32_t unit_value(const uint8_t* bytes, size_t i, int unit) {
    const uint8_t* p = bytes + i * static_cast<size_t>(unit);
    if (unit == 1) return p[0];
    if (unit == 2) return static_cast<uint32_t>(p[0] | (p[1] << 8));
    return static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16)) | (static_cast<uint32_t>(p[3]) << 24);
  }
};

// Reads UTF-8 a whole character at a time, so that a multi-byte final character is consumed entirely and
// no stray continuation byte is left behind; a byte that starts no valid character counts as one.
struct Utf8Reader {
  const uint8_t* bytes;
  size_t size;
  size_t at = 0;
  bool next(uint32_t& c) {
    if (at >= size) return false;
    uint8_t lead = bytes[at];
    size_t extra = lead >= 0xF0 && lead <= 0xF4 ? 3 : lead >= 0xE0 && lead <= 0xEF ? 2 : lead >= 0xC2 && lead <= 0xDF ? 1 : 0;
    uint32_t cp = extra ? lead & (0x7Fu >> extra) : lead;
    for (size_t k = 1; k <= extra; ++k) {
      if (at + k >= size || (bytes[at + k] & 0xC0) != 0x80) {
        extra = 0;
        cp = lead;
        break;
      }
      cp = (cp << 6) | (bytes[at + k] & 0x3Fu);
    }
    at += 1 + extra;
    c = cp;
    return true;
  }
};

// Interprets one escape sequence; `r` stands just after the ESC. Answers with `r` just after the sequence,
// or just after the ESC when "[" does not follow (the ESC alone is dropped: it never reaches the output).
template <typename Reader>
void interpret_escape(Reader& r) {
  size_t after_esc = r.at;
  uint32_t c;
  if (!r.next(c)) return;
  if ((c & 0xFF) != '[') {
    r.at = after_esc;
    return;
  }
  uint32_t p1 = 0, p2 = 0;
  int state = 1;
  while (r.next(c)) {
    c &= 0xFF;
    switch (state) {
      case 1:
        if (is_digit(c)) { p1 = c - '0'; state = 2; continue; }
        if (c == ';') continue;
        if (c == 's') emit_raw("\x1b[s");
        else if (c == 'u') emit_raw("\x1b[u");
        else if (c == 'K') erase(4);
        else if (c == 'J') erase(0);
        else if (c == 'H' || c == 'f') emit_raw("\x1b[H");
        else if (c == '?' && terminal) screen_report();
        return;
      case 2:
        if (is_digit(c)) { p1 = (p1 * 10 + (c - '0')) % 65535; continue; }
        if (c == ';') { state = 3; continue; }
        if (c == 'm') emit_sgr({p1});
        else if ((c == 'A' || c == 'B' || c == 'C' || c == 'D') && p1) emit_csi({p1}, static_cast<char>(c));
        else if (c == 'J' && (p1 == 1 || p1 == 2)) erase(p1 == 1 ? 1 : 2);
        else if (c == 'K' && (p1 == 1 || p1 == 2)) erase(p1 == 1 ? 5 : 3);
        return;
      case 3:
        if (is_digit(c)) { p2 = c - '0'; state = 4; continue; }
        if (c == ';') continue;
        return;
      case 4:
        if (is_digit(c)) { p2 = (p2 * 10 + (c - '0')) % 65535; continue; }
        if (c == ';') {
          emit_sgr({p1, p2});
          p1 = p2 = 0;
          state = 1;
          continue;
        }
        if (c == 'm') emit_sgr({p1, p2});
        else if (c == 'H' || c == 'f') emit_csi({p2 + 1, p1 + 1}, 'H');  // column first, counted from 0
        return;
    }
  }
}

}  // namespace

void init() { init_for(1, isatty(1) == 1); }

void init_for(int fd, bool is_term) {
  flush();
  out_fd = fd;
  terminal = is_term;
  staged = 0;
}

bool is_terminal() { return terminal; }

uint32_t apply_sgr(uint32_t attribute, uint32_t code) {
  static const uint32_t console_colour[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  if (code == 0) return default_attribute;
  if (code == 1) return attribute | 0x08 | 0x80;
  if (code == 4) return attribute | 0x8000;
  if (code == 7) return ((attribute & 0x0F) << 4) | ((attribute >> 4) & 0x0F);
  if (code >= 30 && code <= 37) return (attribute & 0xF8) | console_colour[code - 30];
  if (code == 39) return attribute | 0x08;
  if (code >= 40 && code <= 47) return (attribute & 0x8F) | (16 * console_colour[code - 40]);
  if (code == 49) return attribute | 0x80;
  return code;
}

size_t ansi_escape(const uint32_t* text, size_t count) {
  if (count == 0) return 0;
  CodePointReader r{text, count, 1};
  interpret_escape(r);
  return r.at;
}

void write(const void* text, size_t size, int unit, bool line_end) {
  if (unit != 1 && unit != 2 && unit != 4) return;
  UnitReader r{static_cast<const uint8_t*>(text), size / static_cast<size_t>(unit), unit};
  uint32_t cp;
  while (r.next(cp)) {
    if (cp == 0x1B)
      interpret_escape(r);
    else
      stage_code_point(cp);
  }
  if (line_end) stage("\n", 1);
}

void write_utf8(const char* text, size_t size, bool line_end) {
  Utf8Reader r{reinterpret_cast<const uint8_t*>(text), size};
  size_t start = 0;
  while (r.at < size) {
    if (r.bytes[r.at] != 0x1B) {
      ++r.at;
      continue;
    }
    stage(text + start, r.at - start);
    ++r.at;
    interpret_escape(r);
    start = r.at;
  }
  stage(text + start, size - start);
  if (line_end) stage("\n", 1);
}

void write_bytes(const char* bytes, size_t size) {
  if (terminal)
    write_utf8(bytes, size, false);
  else
    stage(bytes, size);
}

void flush() {
  if (staged == 0) return;
  size_t n = staged;
  staged = 0;
  write_all(staging, n);
}

}  // namespace kiv::stdout_
