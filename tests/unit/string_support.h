#pragma once
// Shared helpers of the string unit tests: making strings of a chosen unit on the value stack, reading them
// back as code points, catching raised errors, and a test datatype whose form is a fixed text.

#include <gtest/gtest.h>

#include <string>

#include "core/cell_access.h"
#include "core/datatype.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/stack.h"
#include "datatypes/series/string.h"
#include "runtime/throw.h"
#include "support.h"

namespace kiv::testing {

// The runtime, once, with a fresh value stack for the test.
inline void string_setup() {
  init_runtime_once();
  stack::init();
}

// A string of the given code points on the value stack, in `unit` bytes per code point (0: the narrowest that
// holds them, 0-0xFF in one byte), with room for `extra` more units.
inline Cell* text(const std::u32string& cps, uint32_t unit = 0, uint32_t type = TYPE_STRING, uint32_t extra = 0) {
  if (unit == 0) {
    unit = 1;
    for (char32_t c : cps) unit = std::max(unit, string::latin1_unit(c));
  }
  Cell* s = stack::push(string::make(static_cast<uint32_t>(cps.size()) + extra, unit, type));
  memory::Buffer* b = string::buffer(*s);
  for (size_t i = 0; i < cps.size(); ++i) string::put_unit(b->data() + i * unit, unit, cps[i]);
  b->tail = static_cast<uint32_t>(cps.size() * unit);
  return s;
}

inline std::u32string cps(const Cell& s) { return string::code_points(s); }
inline uint32_t unit_of(const Cell& s) { return string::buffer(s)->unit(); }
inline Cell char_value(char32_t c) { return Cell{TYPE_CHAR, 0, static_cast<uint32_t>(c), 0}; }
inline Cell integer_value(int32_t v) { return Cell{TYPE_INTEGER, 0, static_cast<uint32_t>(v), 0}; }
inline Cell none_value() { return Cell{TYPE_NONE, 0, 0, 0}; }

struct Caught {
  bool raised = false;
  std::string category, id;
  Cell error{};
};

// Runs `body` inside a try frame; answers the error it raised, if any. The stacks are left as they were.
template <typename Body>
Caught catch_error(Body&& body) {
  stack::CallFrame* frame_top = stack::frame_top;
  Cell* arguments = stack::arguments_;
  Cell* top = stack::top;
  Cell word{TYPE_WORD, 0, 0, 0};
  stack::mark_try(&word);
  Caught c;
  try {
    body();
  } catch (const sys::SystemThrow&) {
    c.raised = true;
    c.error = *(stack::top - 1);
    error::ids(c.error, c.category, c.id);
    sys::set_thrown_code(0);
  }
  stack::frame_top = frame_top;
  stack::arguments_ = arguments;
  stack::top = top;
  return c;
}

#define EXPECT_RAISES(category_, id_, body)            \
  do {                                                 \
    auto caught_ = ::kiv::testing::catch_error(body);  \
    EXPECT_TRUE(caught_.raised);                       \
    EXPECT_EQ(caught_.category, category_);            \
    EXPECT_EQ(caught_.id, id_);                        \
  } while (0)

// A datatype for tests only, on an id no real type uses: its form (and mold) is the text whose index into
// `test_texts` the cell's second word holds.
constexpr uint32_t test_type = 56;
inline const char* const test_texts[] = {"a", "1", "b", "abc", "def", "", "hello", "12345"};

inline int32_t test_form(Cell* value, Cell* buffer, Cell*, int32_t limit) {
  const char* t = test_texts[value->data2];
  string::append_ascii(buffer, t);
  return limit - static_cast<int32_t>(std::strlen(t));
}
inline int32_t test_mold(Cell* value, Cell* buffer, bool, bool, bool, Cell* part, int32_t limit, int32_t) {
  return test_form(value, buffer, part, limit);
}

inline void register_test_type() {
  ActionRow r{};
  r.form = test_form;
  r.mold = test_mold;
  datatype::register_type(test_type, 0, "test!", r);
}

inline Cell formed_value(uint32_t text_index) { return Cell{test_type, 0, text_index, 0}; }

// A block on the value stack holding the given cells. The cells wait on the value stack while the block is
// allocated, so that a collection keeps (and rewrites) what they refer to.
inline Cell* block_of(std::initializer_list<Cell> cells, uint32_t type = TYPE_BLOCK) {
  Cell* first = stack::top;
  for (const Cell& c : cells) stack::push(c);
  auto n = static_cast<uint32_t>(cells.size());
  Node node = memory::alloc_cells(n + 1);
  memory::Buffer* b = memory::buffer_of(node);
  for (uint32_t i = 0; i < n; ++i) b->head_cell()[i] = first[i];
  b->tail = n * static_cast<uint32_t>(sizeof(Cell));
  stack::pop(n);
  return stack::push(series::make_value(type, node));
}

}  // namespace kiv::testing
