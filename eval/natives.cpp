#include "eval/natives.h"

#include "core/error.h"

namespace kiv::natives {

namespace {

const char* const names[table_size + 1] = {
    nullptr, "if", "unless", "either", "any", "all", "while", "until", "loop", "repeat", "forever", "foreach",
    "forall", "remove-each", "func", "function", "does", "has", "switch", "case", "do", "get", "set", "print",
    "prin", "equal?", "not-equal?", "strict-equal?", "lesser?", "greater?", "lesser-or-equal?",
    "greater-or-equal?", "same?", "not", "type?", "reduce", "compose", "stats", "bind", "in", "parse", "union",
    "intersect", "unique", "difference", "exclude", "complement?", "dehex", "enhex", "negative?", "positive?",
    "max", "min", "shift", "to-hex", "sine", "cosine", "tangent", "arcsine", "arccosine", "arctangent",
    "arctangent2", "NaN?", "log-2", "log-10", "log-e", "exp", "square-root", "construct", "value?", "try",
    "uppercase", "lowercase", "as-pair", "as-point2D", "as-point3D", "as-money", "break", "continue", "exit",
    "return", "throw", "catch", "extend", "debase", "to-local-file", "wait", "checksum", "unset", "new-line",
    "new-line?", "enbase", "context?", "set-env", "get-env", "list-env", "now", "sign?", "as", "call", "zero?",
    "size?", "browse", "compress", "decompress", "recycle", "transcode", "apply",
};

Entry table[table_size + 1] = {};

// The entry of a native whose module has not landed yet.
void not_yet_supported(bool, const int32_t*) { fire(err::internal_not_done); }

}  // namespace

const char* name_of(int32_t index) { return index >= 1 && index <= registered ? names[index] : nullptr; }

void init() {
  init_text_natives();
  init_system_natives();
  init_word_natives();
  init_codec_natives();
  for (int32_t i = 1; i <= registered; ++i)
    if (!table[i]) table[i] = not_yet_supported;
}

Entry entry(int32_t index) { return index >= 1 && index <= table_size ? table[index] : nullptr; }

void set_entry(int32_t index, Entry e) {
  if (index >= 1 && index <= table_size) table[index] = e;
}

int32_t index_of(Entry e) {
  for (int32_t i = 1; i <= table_size; ++i)
    if (table[i] == e) return i;
  return 0;
}

}  // namespace kiv::natives
