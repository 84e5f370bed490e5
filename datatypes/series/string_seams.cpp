// The string modules' seams to modules that are written beside them (see string_internal.h). Each function
// here stands in for one call into another module and goes away when that module lands.

#include "core/error.h"
#include "datatypes/series/string_internal.h"

namespace kiv::string::detail {

// Seam: ownership::check. No owner table exists yet, so no series has an owner to tell.
bool report(const Cell& series, const char*, const Cell*, int32_t, int32_t) {
  if (!owned_q(series)) return false;
  return false;
}

// Seam: a word! of the spelling (core/word).
Cell name_word(const char* spelling) { return make_from_utf8(std::string_view(spelling)); }

// Seam: symbol::cache_string. A symbol record is {13, alias, string cache node, UTF-8 name node}.
Cell symbol_string(const Cell& symbol) {
  if (symbol.data2) return Cell{TYPE_STRING, 0, symbol.data2, 0};
  memory::Buffer* name = memory::buffer_of(symbol.data3);
  return make_from_utf8(std::string_view(reinterpret_cast<const char*>(name->head()), name->used()));
}

// Seam: a word's spelling through the symbol table (core/symbol); not reachable before words exist.
Cell word_string(const Cell&) { fire_internal("not-done"); }

// Seam: the interpreter's function call; not reachable before functions exist.
CallFunction2 call_function2 = nullptr;

}  // namespace kiv::string::detail
