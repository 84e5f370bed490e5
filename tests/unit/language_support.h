#pragma once
// The language environment for the tests of the evaluator, its natives, functions and errors: code is written
// as Kiv text (read by the lexer and bound to the global context) and runs in a fresh stack under a try frame,
// in the environment start-up builds, with a few routines that stand in for the probes the tests need.

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/collector.h"
#include "core/context.h"
#include "core/datatype.h"
#include "core/error.h"
#include "core/logic.h"
#include "core/memory.h"
#include "core/stack.h"
#include "core/symbol.h"
#include "core/typeset.h"
#include "core/word.h"
#include "datatypes/scalar/float.h"
#include "datatypes/series/string.h"
#include "eval/callable.h"
#include "eval/error.h"
#include "eval/interpreter.h"
#include "eval/routine.h"
#include "library/loader.h"
#include "runtime/throw.h"
#include "support.h"

namespace kiv::testing {

inline Cell int_cell(int32_t v) { return Cell{TYPE_INTEGER, 0, static_cast<uint32_t>(v), 0}; }

inline Cell word_cell(std::string_view name, uint32_t type = TYPE_WORD) {
  Cell w = *word::load(std::string(name).c_str());
  w.header = type;
  return w;
}

// The contents of a block, loaded by the lexer and bound to the global context.
inline Cell load_text(std::string_view text) {
  collector::Rooted block;
  library::load_text(block.get(), text.data(), text.size());
  return *block;
}

inline void define(const char* name, const Cell& value) {
  collector::Rooted v(value);
  Cell w = word_cell(name);
  word::set(&w, *v);
}

inline Cell value_of(const char* name) {
  Cell w = word_cell(name);
  return *word::get_slot(&w);
}

inline std::string error_text(const Cell& error) {
  std::string category, id;
  if (!error::ids(error, category, id)) return "error";
  return category + "/" + id;
}

// Evaluates a block in a fresh stack under a try frame; answers the result, or none with "category/id" of an
// error in `error` and the error itself in `raised`. An error nobody asked for fails the test.
inline Cell run_block(const Cell& code, std::string* error = nullptr, Cell* raised = nullptr) {
  stack::init();
  collector::Rooted block(code);
  try {
    stack::mark(interp::body_word(), stack::header_try);
    interp::eval(block.get(), interp::Delivery::result);
    Cell result = *stack::arguments();
    stack::unwind();
    if (error) error->clear();
    return result;
  } catch (const sys::SystemThrow& t) {
    sys::set_thrown_code(0);
    // An error leaves the interpreter's current code at the expression that raised it; the next evaluation
    // starts afresh, as the console's would.
    interp::trace_state() = interp::TraceState{};
    std::string text = t.code == sys::code_error ? error_text(stack::top[-1]) : "throw " + std::to_string(t.code);
    if (error)
      *error = text;
    else if (!raised)
      ADD_FAILURE() << "unexpected " << text;
    if (raised) *raised = stack::top[-1];
    return Cell{TYPE_NONE, 0, 0, 0};
  }
}

inline Cell run(std::string_view text, std::string* error = nullptr) { return run_block(load_text(text), error); }

// The error of evaluating text ("" when there is none).
inline std::string error_of(std::string_view text) {
  std::string error;
  run(text, &error);
  return error;
}

// The error raised by the code, formed.
inline std::string raised_text(std::string_view text) {
  Cell e{};
  collector::Rooted code(load_text(text));
  run_block(*code, nullptr, &e);
  if (type_of(e) != TYPE_ERROR) return "no error";
  return error::form(e);
}

// A function! made by func from the contents of its spec and body blocks.
inline Cell make_function(std::string_view spec_text, std::string_view body_text) {
  std::string code = "func [" + std::string(spec_text) + "] [" + std::string(body_text) + "]";
  std::string error;
  Cell f = run(code, &error);
  EXPECT_EQ(error, "") << code;
  return f;
}

inline std::string spelling(const Cell& word) { return std::string(symbol::name(word::symbol(word))); }

// A compact description of a value, enough to compare results (not the language's mold).
inline std::string show(const Cell& v) {
  switch (type_of(v)) {
    case TYPE_UNSET: return "unset";
    case TYPE_NONE: return "none";
    case TYPE_LOGIC: return v.data1 ? "true" : "false";
    case TYPE_INTEGER: return std::to_string(static_cast<int32_t>(v.data2));
    case TYPE_FLOAT: {
      std::ostringstream s;
      s << float_::get(&v);
      return s.str();
    }
    case TYPE_STRING: return "\"" + string::to_utf8(v) + "\"";
    case TYPE_WORD: return spelling(v);
    case TYPE_SET_WORD: return spelling(v) + ":";
    case TYPE_GET_WORD: return ":" + spelling(v);
    case TYPE_LIT_WORD: return "'" + spelling(v);
    case TYPE_REFINEMENT: return "/" + spelling(v);
    case TYPE_DATATYPE: return datatype::name_of(v.data1).name;
    case TYPE_BLOCK: case TYPE_PAREN: case TYPE_PATH: {
      std::string s = type_of(v) == TYPE_BLOCK ? "[" : type_of(v) == TYPE_PAREN ? "(" : "";
      uint32_t tail = memory::buffer_of(node_from(v.data2))->used() / sizeof(Cell);
      for (uint32_t i = v.data1; i < tail; ++i) {
        if (i > v.data1) s += type_of(v) == TYPE_PATH ? "/" : " ";
        s += show(memory::buffer_of(node_from(v.data2))->head_cell()[i]);
      }
      return s + (type_of(v) == TYPE_BLOCK ? "]" : type_of(v) == TYPE_PAREN ? ")" : "");
    }
    case TYPE_FUNCTION: return "function";
    case TYPE_ROUTINE: return "routine";
    case TYPE_NATIVE: return "native";
    case TYPE_ACTION: return "action";
    case TYPE_OP: return "op";
    case TYPE_ERROR: return "error";
    default: return std::string("<") + datatype::name_of(type_of(v)).name + ">";
  }
}

inline std::string show_run(std::string_view text) {
  std::string error;
  Cell r = run(text, &error);
  return error.empty() ? show(r) : error;
}

// --- test routines ---------------------------------------------------------------------------------------

// gt? a b: a > b on integers (value variant, logic! result).
inline routine::Value routine_greater(const routine::Value* p, uint32_t) {
  routine::Value r{};
  r.integer = p[0].integer > p[1].integer;
  return r;
}

// choose cond a b: the cell of a when cond is true, else of b (cells variant).
inline routine::Value routine_choose(const routine::Value* p, uint32_t) {
  routine::Value r{};
  r.cell = logic::truthy(*p[0].cell) ? p[1].cell : p[2].cell;
  return r;
}

// Events received by `record-event`, as "event" or "event value".
inline std::vector<std::string>& recorded() {
  static std::vector<std::string> r;
  return r;
}

// record-event event value: notes the event (cells variant; answers its first argument).
inline routine::Value routine_record(const routine::Value* p, uint32_t) {
  recorded().push_back(show(*p[0].cell) + (type_of(*p[1].cell) == TYPE_NONE ? "" : " " + show(*p[1].cell)));
  routine::Value r{};
  r.cell = p[0].cell;
  return r;
}

// machine-stack: the address of a local of the running C++ code, as an integer of KiB.
inline routine::Value routine_stack_probe(const routine::Value*, uint32_t) {
  volatile char here = 0;
  routine::Value r{};
  r.integer = static_cast<int32_t>(reinterpret_cast<uintptr_t>(&here) >> 10);
  return r;
}

inline void define_routine(const char* name, const char* spec, routine::Code code, int32_t return_type, bool cells) {
  collector::Rooted s(load_text(spec));
  int32_t index = routine::register_code(name, code);
  routine::create(*s, Cell{TYPE_NONE, 0, 0, 0}, index, return_type, cells);
  Cell r = stack::top[-1];
  stack::pop(1);
  define(name, r);
}

// The language environment as start-up builds it (boot values and library stages), with the comparison
// operators and the test routines above; set up once per test process.
inline void init_language_environment() {
  init_runtime_once();
  static bool done = false;
  if (done) return;
  done = true;
  uint32_t active = collector::active_q;
  collector::active_q = 0;
  runtime::keep_in_root = 1;
  library::load_boot();
  collector::active_q = active;
  runtime::keep_in_root = 0;
  boot::run_library_stages();
  const std::pair<const char*, const char*> comparisons[] = {
      {"=", "equal?"},  {"<>", "not-equal?"}, {"==", "strict-equal?"},       {"<", "lesser?"},
      {">", "greater?"}, {"<=", "lesser-or-equal?"}, {">=", "greater-or-equal?"}};
  for (const auto& [op, native] : comparisons) define(op, callable::make_op(value_of(native)));
  define_routine("gt?", "a [integer!] b [integer!]", routine_greater, routine::return_logic, false);
  define_routine("choose", "cond a b", routine_choose, routine::return_code, true);
  define_routine("record-event", "event value", routine_record, routine::return_code, true);
  define_routine("machine-stack", "", routine_stack_probe, routine::return_integer, false);
}

}  // namespace kiv::testing
