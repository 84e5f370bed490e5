/*
 * Keeps the table that maps a native's number to its entry: init lets each module install its own
 * entries through set_entry, then fills what is left, and lookups go by number or by entry.
 */
#include "eval/natives.h"

#include "core/error.h"

namespace kiv::natives {

namespace {

const char* const names[registered + 1] = {
    nullptr,
#define KIV_NATIVE(ident, word) word,
#include "eval/natives.def"
#undef KIV_NATIVE
};

// The entry of a native whose module has not landed yet.
void not_yet_supported(bool, const int32_t*) { fire(err::internal_not_done); }

}  // namespace

Entry table[table_size + 1] = {};

const char* name_of(int32_t index) { return index >= 1 && index <= registered ? names[index] : nullptr; }

void init() {
  init_text_natives();
  init_system_natives();
  init_word_natives();
  init_math_natives();
  init_set_natives();
  init_codec_natives();
  init_clock_natives();
  init_parse_native();
  init_process_natives();
  // Must follow the module inits: a row still null here was claimed by none of them. Rows past
  // `registered` stay null.
  for (int32_t i = 1; i <= registered; ++i)
    if (!table[i]) table[i] = not_yet_supported;
}

void set_entry(int32_t index, Entry e) {
  if (index >= 1 && index <= table_size) table[index] = e;
}

int32_t index_of(Entry e) {
  for (int32_t i = 1; i <= table_size; ++i)
    if (table[i] == e) return i;
  return 0;
}

}  // namespace kiv::natives
