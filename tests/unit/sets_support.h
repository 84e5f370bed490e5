#pragma once
// Shared helpers of the bitset!, vector! and map! unit tests: values on the value stack, calls of the
// frame-reading actions, and the text of a value's form and mold.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/cell_access.h"
#include "core/collector.h"
#include "core/stack.h"
#include "core/symbol.h"
#include "core/word.h"
#include "datatypes/scalar/float.h"
#include "datatypes/series/string.h"
#include "eval/actions.h"
#include "string_support.h"

namespace kiv::testing {

inline Cell word_value(const char* spelling, uint32_t type = TYPE_WORD) {
  Cell w = *word::push_new(symbol::make(spelling));
  stack::pop(1);
  cell::set_type(&w, type);
  return w;
}

inline Cell float_value(double d, uint32_t type = TYPE_FLOAT) {
  Cell c{TYPE_NONE, 0, 0, 0};
  float_::make_at(&c, d, type);
  return c;
}

inline Cell none_cell() { return Cell{TYPE_NONE, 0, 0, 0}; }
inline Cell logic_value(bool b) { return Cell{TYPE_LOGIC, b ? 1u : 0u, 0, 0}; }
inline Cell datatype_of(uint32_t type) { return Cell{TYPE_DATATYPE, type, 0, 0}; }

// A binary! of the bytes on the value stack.
inline Cell* binary_of(const std::vector<uint8_t>& bytes) {
  Node n = memory::alloc_bytes(static_cast<uint32_t>(bytes.size()));
  memory::Buffer* b = memory::buffer_of(n);
  for (size_t i = 0; i < bytes.size(); ++i) b->data()[i] = bytes[i];
  b->tail = static_cast<uint32_t>(bytes.size());
  return stack::push(series::make_value(TYPE_BINARY, n));
}

inline std::string utf8_of(const Cell& s) { return string::to_utf8(s); }

// The mold (or form) of any value, through its datatype's action.
inline std::string molded(Cell* value, bool only = false, bool all = false, bool flat = false, int32_t indent = 0) {
  Cell* out = stack::push(string::make(16));
  actions::mold_direct(value, out, only, all, flat, false, 0x7FFFFFFF, indent);
  return utf8_of(*out);
}

inline std::string formed(Cell* value) {
  Cell* out = stack::push(string::make(16));
  actions::form_direct(value, out, false, 0x7FFFFFFF);
  return utf8_of(*out);
}

// With a /part limit: the text written and the limit left.
inline std::string molded_part(Cell* value, int32_t limit, int32_t& left) {
  Cell* out = stack::push(string::make(16));
  left = actions::mold_direct(value, out, false, false, false, true, limit, 0);
  return utf8_of(*out);
}

// Calls a frame-reading action or worker with `a` and `b` as arguments 0 and 1 of a frame of its own; the
// result stays on the value stack.
template <typename Fn>
Cell* frame_call(const Cell& a, const Cell& b, Fn&& fn) {
  Cell* saved = stack::arguments_;
  Cell* base = stack::push(a);
  stack::push(b);
  stack::arguments_ = base;
  struct Restore {
    Cell* saved;
    ~Restore() { stack::arguments_ = saved; }
  } restore{saved};
  fn();
  stack::top = base + 1;
  return base;
}

}  // namespace kiv::testing
