#pragma once
// The native table: each native has a fixed index (its row in eval/natives.def, from 1); the table maps it to
// the native's entry.
//
// Calling convention: arguments lie in the current frame (argument 0 is also the result slot); the entry
// receives the check flag (true: type-check your own arguments; the interpreter passes false) and one
// integer per refinement, -1 when absent, else the cell index of the refinement's first argument.

#include <cstdint>

namespace kiv::natives {

using Entry = void (*)(bool check, const int32_t* refinements);

constexpr int32_t table_size = 120;

// Native numbers, in the order of eval/natives.def.
enum Index : int32_t {
  before_first_native,
#define KIV_NATIVE(ident, word) ident,
#include "eval/natives.def"
#undef KIV_NATIVE
  after_last_native,
};
constexpr int32_t registered = after_last_native - 1;
static_assert(registered <= table_size);

// The spelling of each native's word, by index.
const char* name_of(int32_t index);

void init();
// The entries by index (row 0 unused); read inline on every call of a native.
extern Entry table[table_size + 1];
inline Entry entry(int32_t index) { return index >= 1 && index <= table_size ? table[index] : nullptr; }
// Installs a native's entry (the modules that implement natives call it from their init).
void set_entry(int32_t index, Entry entry);
int32_t index_of(Entry entry);

// shift's operation (also the shift routines'): counts below 0 count as 0; past 31 every bit is shifted out
// (an arithmetic shift fills with the sign); /left takes precedence over /logical.
int32_t shift_bits(int32_t data, int32_t bits, bool left, bool logical);

// True when the last output of print or prin came from print (it ends with a line end).
bool last_output_line_feed();

// Natives by module.
void init_text_natives();
void init_system_natives();
void init_word_natives();
void init_math_natives();
void init_set_natives();
void init_codec_natives();
void init_clock_natives();
void init_parse_native();
void init_process_natives();

}  // namespace kiv::natives
