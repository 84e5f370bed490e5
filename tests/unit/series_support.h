#pragma once
// Helpers for the tests of series and blocks: value builders, form and mold to text, action frames and
// error capture.
//
// Datatypes whose modules have not landed (string!, char!) get small test rows here, registered only when
// their real row is missing: just enough text forms and comparisons to write expectations as molded text,
// such as "[a [b] \"c\"]".

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/cell.h"
#include "core/cycles.h"
#include "core/datatype.h"
#include "core/logic.h"
#include "core/stack.h"
#include "core/symbol.h"
#include "core/word.h"
#include "core_support.h"
#include "datatypes/series/block.h"
#include "datatypes/series/seams.h"
#include "datatypes/series/series.h"
#include "datatypes/series/string.h"
#include "eval/actions.h"

namespace kiv::testing {

// --- Test rows for datatypes that have not landed -----------------------------------------------------

inline std::string fold(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

inline int32_t order(uint32_t a, uint32_t b) { return a < b ? -1 : a > b ? 1 : 0; }
inline int32_t order(const std::string& a, const std::string& b) { return a < b ? -1 : a > b ? 1 : 0; }

inline int32_t text_limit(Cell* buffer, const std::string& text, int32_t limit) {
  string::append_utf8(buffer, text);
  return limit - static_cast<int32_t>(text.size());
}

inline bool case_sensitive(int32_t op) {
  return op == seams::op_strict_equal || op == seams::op_case_sort || op == seams::op_same;
}

inline int32_t string_compare(Cell* a, Cell* b, int32_t op) {
  if (!seams::any_string(type_of(*b))) return -2;
  if (op == seams::op_same) return a->data2 == b->data2 && a->data1 == b->data1 ? 0 : 1;
  std::string x = string::to_utf8(*a), y = string::to_utf8(*b);
  if (case_sensitive(op)) return order(x, y);
  return order(fold(x), fold(y));
}

inline void register_test_rows() {
  if (!datatype::row(TYPE_CHAR).mold) {
    ActionRow r{};
    r.form = [](Cell* v, Cell* b, Cell*, int32_t l) {
      string::append_char(b, v->data2);
      return l - 1;
    };
    r.mold = [](Cell* v, Cell* b, bool, bool, bool, Cell*, int32_t l, int32_t) {
      string::append_ascii(b, "#\"");
      string::append_char(b, v->data2);
      string::append_ascii(b, "\"");
      return l - 4;
    };
    r.compare = [](Cell* a, Cell* b, int32_t) { return type_of(*b) == TYPE_CHAR ? order(a->data2, b->data2) : -2; };
    datatype::register_type(TYPE_CHAR, 0, "char!", r);
  }
  if (!datatype::row(TYPE_STRING).mold) {
    ActionRow r;
    std::memset(static_cast<void*>(&r), 0xFF, sizeof r);  // everything else from series!
    r.form = [](Cell* v, Cell* b, Cell*, int32_t l) { return text_limit(b, string::to_utf8(*v), l); };
    r.mold = [](Cell* v, Cell* b, bool, bool, bool, Cell*, int32_t l, int32_t) {
      return text_limit(b, "\"" + string::to_utf8(*v) + "\"", l);
    };
    r.compare = string_compare;
    r.find = nullptr;
    datatype::register_type(TYPE_STRING, TYPE_SERIES, "string!", r);
  }
}

// --- Values ------------------------------------------------------------------------------------------

inline Cell I(int32_t v) { return cell::integer(v); }

inline Cell F(double d) {
  Cell c{TYPE_FLOAT, 0, 0, 0};
  std::memcpy(&c.data2, &d, sizeof d);
  return c;
}

// An unbound word (words mold and compare by their symbol alone).
inline Cell W(const std::string& name, uint32_t type = TYPE_WORD) {
  return word::make_value(type, no_node, symbol::make(name.c_str()), -1);
}

inline Cell N() { return cell::none(); }

// A value with the new-line mark.
inline Cell NL(Cell c) {
  set_new_line(c, true);
  return c;
}

// Strings and blocks live on the data stack, so they stay rooted until the test ends.
inline Cell S(const std::string& text) { return *stack::push(string::make_from_utf8(text)); }

inline Cell* B(std::initializer_list<Cell> cells, uint32_t type = TYPE_BLOCK) {
  Cell* b = block::make_at(stack::push(cell::unset()), static_cast<int32_t>(cells.size()));
  for (const Cell& c : cells) block::append_value(b, c);
  b->header = type;
  return b;
}

// --- Text forms --------------------------------------------------------------------------------------

inline std::string molded(Cell value, bool only = false, bool flat = false) {
  Cell* buffer = stack::push(string::make(16));
  Cell* v = stack::push(value);
  actions::mold_direct(v, buffer, only, false, flat, false, INT_MAX, 0);
  std::string text = string::to_utf8(*buffer);
  stack::pop(2);
  return text;
}

inline std::string formed(Cell value) {
  Cell* buffer = stack::push(string::make(16));
  Cell* v = stack::push(value);
  actions::form_direct(v, buffer, false, INT_MAX);
  std::string text = string::to_utf8(*buffer);
  stack::pop(2);
  return text;
}

// A molded value, with its head index shown when it is not at its head: "2:[a b]".
inline std::string at_mold(const Cell& value) {
  Cell whole = value;
  whole.data1 = 0;
  if (value.data1 == 0 || !seams::any_block(type_of(value))) return molded(value);
  return std::to_string(static_cast<int32_t>(value.data1) + 1) + ":" + molded(whole);
}

// --- Frames and errors -------------------------------------------------------------------------------

// Calls a frame-reading action with its arguments on a frame of their own; answers the result.
inline Cell call_frame(std::initializer_list<Cell> args, Cell* (*fn)()) {
  Cell word{TYPE_WORD, 0, 0, 0};
  Cell* saved_top = stack::top;
  stack::mark_native(&word);
  for (const Cell& a : args) stack::push(a);
  Cell result = *fn();
  stack::unwind_last();
  stack::top = saved_top;
  return result;
}

// Runs `body` under a try frame of its own and answers "category/id" of the error it raised, or "".
// The values the test keeps on the data stack survive.
inline std::string error_of(const std::function<void()>& body) {
  Cell* saved_top = stack::top;
  Cell* saved_arguments = stack::arguments_;
  stack::CallFrame* saved_frames = stack::frame_top;
  Cell word{TYPE_WORD, 0, 0, 0};
  stack::mark_try(&word);
  uint32_t code = thrown_by(body);
  std::string error = code ? raised_error() : "";
  stack::top = saved_top;
  stack::arguments_ = saved_arguments;
  stack::frame_top = saved_frames;
  return error;
}

// Base fixture: runtime, test rows, empty stacks and cycle stack.
class SeriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    init_runtime_once();
    register_test_rows();
    stack::init();
    cycles::reset();
  }
  void TearDown() override {
    EXPECT_EQ(cycles::depth(), 0u) << "a walk left the cycle stack dirty";
    cycles::reset();
    stack::init();
  }
};

}  // namespace kiv::testing
