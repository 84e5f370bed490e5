#pragma once
// Helpers for the tests of hashing, tables, symbols, contexts and words.
#include <string>
#include <string_view>

#include "core/cell_access.h"
#include "core/collector.h"
#include "core/context.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/stack.h"
#include "core/symbol.h"
#include "core/word.h"
#include "core/words.h"
#include "datatypes/series/string.h"
#include "runtime/throw.h"
#include "support.h"

namespace kiv::testing {

// Runs `fn` inside a try frame; answers "category/id" of the error it raised, or "" when it raised none.
template <typename Fn>
std::string raised(Fn&& fn) {
  Cell* top = stack::top;
  Cell* arguments = stack::arguments();
  stack::mark_try(words::word_cells.try_);
  try {
    fn();
  } catch (const sys::SystemThrow& t) {
    if (t.code != sys::code_error) throw;
    sys::set_thrown_code(0);
    Cell error = *stack::get_top();
    stack::top = top;
    stack::arguments_ = arguments;
    std::string category, id;
    error::ids(error, category, id);
    return category + "/" + id;
  }
  stack::unwind();
  stack::top = top;
  return "";
}

inline Symbol sym(const char* text) { return symbol::make(text); }

inline Cell integer(int32_t v) { return Cell{TYPE_INTEGER, 0, static_cast<uint32_t>(v), 0}; }
inline Cell none() { return Cell{TYPE_NONE, 0, 0, 0}; }

// A new block value with room for `cells` cells.
inline Cell block(uint32_t cells = 4) { return series::make_value(TYPE_BLOCK, memory::alloc_cells(cells)); }

inline Cell* append(Cell* block_value, const Cell& value) {
  Cell v = value;
  Cell* c = memory::alloc_tail_cell(memory::buffer_of(node_from(block_value->data2)));
  *c = v;
  return c;
}

inline uint32_t length(const Cell& block_value) {
  return memory::buffer_of(node_from(block_value.data2))->used() / sizeof(Cell) - block_value.data1;
}

inline Cell& at(const Cell& block_value, uint32_t i) {
  return memory::buffer_of(node_from(block_value.data2))->head_cell()[block_value.data1 + i];
}

// A word bound in the global context (a copy, safe to keep in a Rooted or on the stack).
inline Cell global_word(const char* text, uint32_t type = TYPE_WORD) {
  Cell w{TYPE_WORD, 0, 0, 0};
  word::make_at(sym(text), &w);
  w.header = type;
  return w;
}

inline std::string text_of(const Cell& s) { return string::to_utf8(s); }

}  // namespace kiv::testing
