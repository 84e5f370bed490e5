// Standard output: the bytes that reach a pipe and a terminal for text in every unit width, with each
// escape sequence translated for a terminal and dropped elsewhere.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/print.h"
#include "runtime_test_support.h"

namespace {

using kiv::testing::OutputCapture;
namespace out = kiv::stdout_;

// A separate encoder, so that expected bytes do not come from the code under test. For U+00E9 the
// upper bits give 0xC0 | 3 = 0xC3 and the lower six give 0x80 | 0x29 = 0xA9. Surrogates are not
// checked, so callers must pass valid characters.
std::string utf8(const std::u32string& text) {
  std::string s;
  for (char32_t c : text) {
    if (c < 0x80) {
      s += static_cast<char>(c);
    } else if (c < 0x800) {
      s += static_cast<char>(0xC0 | (c >> 6));
      s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      s += static_cast<char>(0xE0 | (c >> 12));
      s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      s += static_cast<char>(0xF0 | (c >> 18));
      s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return s;
}

// The text as little-endian units of `unit` bytes, or nothing when a character does not fit the width.
bool units(const std::u32string& text, int unit, std::string& bytes) {
  bytes.clear();
  for (char32_t c : text) {
    // Bits left above the unit's width mean that the character does not fit. Width 4 is skipped
    // because shifting a 32-bit value by 32 is undefined.
    if (unit < 4 && c >> (8 * unit)) return false;
    for (int k = 0; k < unit; ++k) bytes += static_cast<char>((c >> (8 * k)) & 0xFF);
  }
  return true;
}

class StandardOutput : public ::testing::Test {
 protected:
  void TearDown() override { out::init(); }  // some tests point descriptor 1 elsewhere for a moment
};

struct WidthCase {
  const char* name;
  std::string bytes;
  // Bytes per character in the input; the size passed to write counts bytes, not units.
  int unit;
  bool line_end;
  std::string expected;
};

TEST_F(StandardOutput, UnitWidthsBecomeUtf8WithLineFeeds) {
  // Strings containing NUL are given an explicit length, since the literal would otherwise end
  // there. Units are little-endian, so AC 20 is U+20AC. A lone surrogate and 0x110000 both become
  // U+FFFD. Three bytes at width 2 hold one whole unit, and the odd last byte is ignored. An
  // invalid width writes nothing, not even the line end.
  const WidthCase cases[] = {
      {"Latin-1 byte", "\xE9", 1, false, "\xC3\xA9"},
      {"UCS-2 unit with line end", std::string("\xE9\x00", 2), 2, true, "\xC3\xA9\n"},
      {"UCS-2 three-byte character", "\xAC\x20", 2, false, "\xE2\x82\xAC"},
      {"code point beyond the basic plane", std::string("\x00\xF6\x01\x00", 4), 4, false, "\xF0\x9F\x98\x80"},
      {"lone surrogate", std::string("\x00\xD8", 2), 2, false, "\xEF\xBF\xBD"},
      {"code point beyond Unicode", std::string("\x00\x00\x11\x00", 4), 4, false, "\xEF\xBF\xBD"},
      {"NUL is a character", std::string("a\0b", 3), 1, false, std::string("a\0b", 3)},
      {"size cut inside a unit", std::string("a\0b", 3), 2, false, "a"},
      {"no text, line end only", "", 1, true, "\n"},
      {"unit width that does not exist", "abc", 3, true, ""},
  };
  OutputCapture capture(OutputCapture::pipe);
  ASSERT_TRUE(capture.ready());
  ASSERT_FALSE(out::is_terminal());
  for (const WidthCase& c : cases) {
    out::write(c.bytes.data(), c.bytes.size(), c.unit, c.line_end);
    EXPECT_EQ(capture.take(), c.expected) << c.name;
  }
  // Longer than the staging buffer, in every width.
  std::u32string long_text;
  // Mixing one-byte and two-byte characters shifts the character boundaries, so one may fall
  // across the end of the buffer. The 429 x and 2571 accented letters make 5571 bytes of UTF-8.
  for (int i = 0; i < 3000; ++i) long_text += i % 7 ? U'\u00E9' : U'x';
  for (int unit : {1, 2, 4}) {
    std::string bytes;
    ASSERT_TRUE(units(long_text, unit, bytes));
    out::write(bytes.data(), bytes.size(), unit, true);
    EXPECT_EQ(capture.take(), utf8(long_text) + "\n") << unit;
  }
  // The temporary strings live until the end of the full statement, so the pointer stays valid
  // during the call.
  out::write_utf8(utf8(long_text).data(), utf8(long_text).size(), false);
  EXPECT_EQ(capture.take(), utf8(long_text));
}

struct EscapeCase {
  const char* name;
  std::u32string text;
  std::string on_pipe;
  std::string on_terminal;
};

// The hundred leading zeros do not change the value, so the sequence still means five rows up, and
// the z after it is ordinary text. It must be defined before the table below, which copies it
// during initialization.
const std::u32string long_parameter = U"\x1b[" + std::u32string(100, U'0') + U"5Az";

// Positions arrive as column and row counted from 0 and leave as row and column counted from 1, so
// 5;2 becomes 3;6. Counts wrap at 65535, so 70000 becomes 4465, and a missing or zero count moves
// nothing. An incomplete sequence at the end of the text is dropped whole, but an ESC without a
// bracket loses only itself.
const EscapeCase escape_cases[] = {
    {"colour around text", U"a\x1b[31mb", "ab", "a\x1b[31mb"},
    {"reset", U"\x1b[0m", "", "\x1b[0m"},
    {"three attribute codes", U"\x1b[1;31;44m", "", "\x1b[1;31m\x1b[44m"},
    {"two attribute codes", U"\x1b[39;49m", "", "\x1b[39;49m"},
    {"reverse and underscore", U"\x1b[7m\x1b[4m", "", "\x1b[7m\x1b[4m"},
    {"attribute a terminal does not know", U"\x1b[2m", "", ""},
    {"semicolons before the number", U"\x1b[;;4m", "", "\x1b[4m"},
    {"no attribute number", U"\x1b[m", "", ""},
    {"cursor to column 5, row 2", U"\x1b[5;2H", "", "\x1b[3;6H"},
    {"cursor position with f", U"\x1b[5;2f", "", "\x1b[3;6H"},
    {"cursor home", U"\x1b[H", "", "\x1b[H"},
    {"cursor home with f", U"\x1b[f", "", "\x1b[H"},
    {"save and restore cursor", U"\x1b[s\x1b[u", "", "\x1b[s\x1b[u"},
    {"cursor up", U"\x1b[3A", "", "\x1b[3A"},
    {"cursor down past the screen", U"\x1b[999B", "", "\x1b[999B"},
    {"cursor right", U"\x1b[12C", "", "\x1b[12C"},
    {"cursor left", U"\x1b[1D", "", "\x1b[1D"},
    {"cursor moves without a count", U"\x1b[A\x1b[0B", "", ""},
    {"count kept modulo 65535", U"\x1b[70000C", "", "\x1b[4465C"},
    {"erase to end of row", U"\x1b[K", "", "\x1b[K"},
    {"erase row start up to the cursor", U"\x1b[1K", "", "\x1b[D\x1b[1K\r"},
    {"erase the row", U"\x1b[2K", "", "\x1b[2K\r"},
    {"erase from the row start to the end", U"\x1b[J", "", "\x1b[2K\x1b[J"},
    {"erase above", U"\x1b[1J", "", "\x1b[1J"},
    {"erase the screen", U"\x1b[2J", "", "\x1b[2J\x1b[H"},
    {"erase modes that do not exist", U"\x1b[3J\x1b[3K", "", ""},
    {"unknown final character is consumed", U"\x1b[Zb", "b", "b"},
    {"non-ASCII final character is consumed whole", U"\x1b[\u00E9x", "x", "x"},
    {"parameters longer than any buffer", long_parameter, "z", "\x1b[5Az"},
    {"text around sequences", U"x\x1b[1mbold\x1b[0m y", "xbold y", "x\x1b[1mbold\x1b[0m y"},
    {"ESC not followed by [", U"\x1bXb", "Xb", "Xb"},
    {"ESC before a sequence", U"\x1b\x1b[31m", "", "\x1b[31m"},
    {"cut off after ESC", U"a\x1b", "a", "a"},
    {"cut off after [", U"a\x1b[", "a", "a"},
    {"cut off in the first number", U"a\x1b[12", "a", "a"},
    {"cut off after ;", U"a\x1b[1;", "a", "a"},
    {"cut off in the second number", U"a\x1b[1;2", "a", "a"},
};

// Every width of text that can hold the case: UTF-8 bytes, then units of 1, 2 and 4 bytes.
std::vector<std::pair<std::string, int>> forms_of(const std::u32string& text) {
  // Unit 0 marks the UTF-8 form, which goes through a different entry point from the fixed widths.
  std::vector<std::pair<std::string, int>> forms = {{utf8(text), 0}};
  for (int unit : {1, 2, 4}) {
    std::string bytes;
    if (units(text, unit, bytes)) forms.emplace_back(bytes, unit);
  }
  return forms;
}

void write_form(const std::pair<std::string, int>& form) {
  if (form.second == 0)
    out::write_utf8(form.first.data(), form.first.size(), false);
  else
    out::write(form.first.data(), form.first.size(), form.second, false);
}

TEST_F(StandardOutput, EscapeSequencesAreDroppedOnAPipe) {
  OutputCapture capture(OutputCapture::pipe);
  ASSERT_TRUE(capture.ready());
  for (const EscapeCase& c : escape_cases) {
    for (const auto& form : forms_of(c.text)) {
      write_form(form);
      // Every form of a case must give the same bytes, and the unit in the message tells which one
      // failed.
      EXPECT_EQ(capture.take(), c.on_pipe) << c.name << ", unit " << form.second;
    }
  }
}

TEST_F(StandardOutput, EscapeSequencesAreTranslatedOnATerminal) {
  OutputCapture capture(OutputCapture::terminal);
  ASSERT_TRUE(capture.ready());
  // Without this check, a capture not recognised as a terminal would drop the sequences and fail
  // nearly every case for the wrong reason.
  ASSERT_TRUE(out::is_terminal());
  for (const EscapeCase& c : escape_cases) {
    for (const auto& form : forms_of(c.text)) {
      write_form(form);
      EXPECT_EQ(capture.take(), c.on_terminal) << c.name << ", unit " << form.second;
    }
  }
}

TEST_F(StandardOutput, SequenceSplitAcrossTwoWritesIsNotJoined) {
  for (auto kind : {OutputCapture::pipe, OutputCapture::terminal}) {
    OutputCapture capture(kind);
    ASSERT_TRUE(capture.ready());
    // No parser state survives a write. The first call drops its unfinished sequence and leaves
    // "a"; the second starts afresh, so "1mb" is plain text and the result is "a1mb".
    kiv::sys::print_text("a\x1b[3");
    kiv::sys::print_text("1mb");
    EXPECT_EQ(capture.take(), "a1mb");
  }
}

TEST_F(StandardOutput, ScreenReportOnATerminalOnly) {
  {
    // The inner scopes end the terminal capture before the pipe capture begins, so the two never
    // redirect output at the same time.
    OutputCapture capture(OutputCapture::terminal);
    ASSERT_TRUE(capture.ready());
    kiv::sys::print_text("\x1b[?");
    std::string report = capture.take();
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(report.rfind("Screen buffer info:\n   size______ 100x30\n   cursor____ ", 0), 0u) << report;
    // Only the presence of these labels is checked, not the values printed after them.
    for (const char* label : {"\n   attribute_ ", "\n   left______ ", " top: ", "\n   right_____ ", " bottom: "})
      EXPECT_NE(report.find(label), std::string::npos) << label;
    EXPECT_NE(report.find("\n   max_______ 100x30\n"), std::string::npos) << report;
  }
  {
    OutputCapture capture(OutputCapture::pipe);
    // On a pipe the report request is dropped like any other sequence, and the text on both sides
    // of it stays.
    kiv::sys::print_text("a\x1b[?b");
    EXPECT_EQ(capture.take(), "ab");
  }
}

TEST_F(StandardOutput, InitChoosesTheTerminalByStandardOutput) {
  int fds[2], master, slave;
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  int saved = dup(1);
  ASSERT_GE(saved, 0);
  // Anything still buffered has to leave before descriptor 1 is switched, or it would end up in
  // the pipe.
  out::flush();
  bool terminal[2];
  for (int k = 0; k < 2; ++k) {
    dup2(k == 0 ? fds[1] : slave, 1);
    out::init();
    // The answers are stored and checked only after descriptor 1 is restored, because a failure
    // message printed now would go into the pipe or the pseudo-terminal.
    terminal[k] = out::is_terminal();
  }
  // Standard output must be restored before the loop below closes the saved copy. TearDown then
  // runs init again, so that the choice of terminal matches the restored descriptor.
  dup2(saved, 1);
  for (int fd : {saved, fds[0], fds[1], master, slave}) close(fd);
  EXPECT_FALSE(terminal[0]);
  EXPECT_TRUE(terminal[1]);
}

}  // namespace
