#pragma once
// Calling number actions the way the evaluator does: a native frame with the arguments pushed, the
// action's stack entry with its refinement list, the result read from argument 0. Errors are caught
// under a try frame and reported as "category/id".

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/cell.h"
#include "core/cell_access.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/stack.h"
#include "datatypes/scalar/float.h"
#include "datatypes/series/string.h"
#include "eval/actions.h"
#include "runtime/throw.h"
#include "support.h"

namespace kiv::testing {

inline Cell int_cell(int32_t v) { return Cell{TYPE_INTEGER, 0, static_cast<uint32_t>(v), 0}; }
inline Cell float_cell(double v, uint32_t type = TYPE_FLOAT) {
  uint64_t b = std::bit_cast<uint64_t>(v);
  return Cell{type, 0, static_cast<uint32_t>(b), static_cast<uint32_t>(b >> 32)};
}
inline Cell percent_cell(double fraction) { return float_cell(fraction, TYPE_PERCENT); }
inline Cell time_cell(double seconds) { return float_cell(seconds, TYPE_TIME); }
inline Cell char_cell(uint32_t cp) { return Cell{TYPE_CHAR, 0, cp, 0}; }
inline Cell logic_cell(bool v) { return Cell{TYPE_LOGIC, v ? 1u : 0u, 0, 0}; }
inline Cell type_cell(uint32_t type) { return Cell{TYPE_DATATYPE, type, 0, 0}; }
// A value of a type whose datatype does not exist here: only its type is ever read.
inline Cell bare_cell(uint32_t type) { return Cell{type, 0, 0, 0}; }

inline uint64_t bits_of(const Cell& c) { return static_cast<uint64_t>(c.data3) << 32 | c.data2; }
inline double double_of(const Cell& c) { return std::bit_cast<double>(bits_of(c)); }

// Values with series, pushed on the value stack so that collections keep them.
inline Cell* push_string(const std::string& utf8, uint32_t index = 0) {
  Cell* s = stack::push(string::make_from_utf8(utf8));
  s->data1 = index;
  return s;
}
inline Cell* push_wide_string(const std::string& ascii, uint32_t unit) {
  Cell* s = stack::push(string::make(static_cast<uint32_t>(ascii.size()), unit));
  string::append_ascii(s, ascii);
  return s;
}
inline Cell* push_binary(const std::vector<uint8_t>& bytes, uint32_t index = 0) {
  Node n = memory::alloc_bytes(static_cast<uint32_t>(bytes.size()));
  memory::Buffer* b = memory::buffer_of(n);
  if (!bytes.empty()) std::memcpy(b->head(), bytes.data(), bytes.size());
  b->tail = b->offset + static_cast<uint32_t>(bytes.size());
  return stack::push(series::make_value(TYPE_BINARY, n, index));
}
inline Cell* push_block(const std::vector<Cell>& cells, uint32_t type = TYPE_BLOCK) {
  Node n = memory::alloc_cells(static_cast<uint32_t>(cells.empty() ? 1 : cells.size()));
  memory::Buffer* b = memory::buffer_of(n);
  for (size_t i = 0; i < cells.size(); ++i) b->head_cell()[i] = cells[i];
  b->tail = b->offset + static_cast<uint32_t>(cells.size() * sizeof(Cell));
  return stack::push(series::make_value(type, n));
}

// The result of an action called through its stack entry; a string result is read as UTF-8 while it is
// still on the stack.
struct Outcome {
  Cell value{};
  std::string text;
};

// Refinements by position: -1 absent, else the index of the refinement's first argument cell.
inline Outcome call_action(uint32_t slot, std::initializer_list<Cell> args, std::vector<int32_t> refinements = {}) {
  refinements.resize(static_cast<size_t>(actions::refinement_count(slot)) + 1, -1);
  Cell word{TYPE_WORD, 0, 0, 0};
  stack::mark_native(&word);
  for (const Cell& a : args) stack::push(a);
  actions::entry(slot)(refinements.data());
  Outcome out;
  out.value = *stack::arguments();
  if (type_of(out.value) == TYPE_STRING) out.text = string::to_utf8(out.value);
  stack::unwind_last();
  return out;
}

// Calls a frame-reading implementation directly (for kinds whose datatype row is not registered here).
inline Cell call_frame(Cell* (*implementation)(), std::initializer_list<Cell> args) {
  Cell word{TYPE_WORD, 0, 0, 0};
  stack::mark_native(&word);
  for (const Cell& a : args) stack::push(a);
  implementation();
  Cell result = *stack::arguments();
  stack::unwind_last();
  return result;
}

// "category/id" of the error that `body` raises, or "" when it raises none. The stacks are reset after.
inline std::string error_of(const std::function<void()>& body) {
  Cell word{TYPE_WORD, 0, 0, 0};
  stack::mark_try(&word);
  std::string result;
  try {
    body();
  } catch (const sys::SystemThrow& t) {
    std::string category, id;
    if (t.code == sys::code_error && error::ids(*stack::get_top(), category, id)) result = category + "/" + id;
    else result = "throw " + std::to_string(t.code);
    sys::set_thrown_code(0);
  }
  stack::init();
  return result;
}

class NumberTest : public ::testing::Test {
 protected:
  void SetUp() override {
    init_runtime_once();
    stack::init();
  }
  void TearDown() override { stack::init(); }
};

}  // namespace kiv::testing
