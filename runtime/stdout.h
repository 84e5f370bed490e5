#pragma once
// Standard output: text in units of 1, 2 or 4 bytes goes out as UTF-8 with LF line ends.
//
// Escape sequences (ESC [ parameters final) in printed text are interpreted: on a terminal they become the
// equivalent ANSI sequences, elsewhere (file, pipe) they are dropped. A raw ESC from printed data never
// reaches the output. The choice between terminal and other output is made once, by `init`.

#include <cstddef>
#include <cstdint>

namespace kiv::stdout_ {

// Chooses the output by whether standard output is a terminal.
void init();
// Directs output to `fd` as a terminal or not (tests, and the console's redirection).
void init_for(int fd, bool terminal);
bool is_terminal();

// Writes `size` bytes of text in units of 1 (Latin-1), 2 (UCS-2) or 4 (code points).
void write(const void* text, size_t size, int unit, bool line_end);
// Writes UTF-8 bytes as they are, interpreting escape sequences.
void write_utf8(const char* text, size_t size, bool line_end);
// Writes bytes as they are, in order with the text above; on a terminal escape sequences are interpreted
// as in text, so that no raw ESC reaches it.
void write_bytes(const char* bytes, size_t size);
void flush();

// Interprets one escape sequence at text[0] == ESC among `count` code points; answers the number of
// code points consumed, ESC included (1 for an ESC not followed by "[").
size_t ansi_escape(const uint32_t* text, size_t count);

// The terminal's console attribute as the SGR codes build it (kept for the screen report).
uint32_t apply_sgr(uint32_t attribute, uint32_t code);

}  // namespace kiv::stdout_
