#pragma once
// Support for tests of the control and comparison natives and of error!: code loaded by the lexer in the
// environment the library builds, functions made by func, and evaluation under a try frame.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/collector.h"
#include "core/context.h"
#include "core/datatype.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/stack.h"
#include "core/word.h"
#include "datatypes/series/string.h"
#include "eval/callable.h"
#include "eval/error.h"
#include "eval/interpreter.h"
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
inline Cell read(std::string_view text) {
  collector::Rooted block;
  library::load_text(block.get(), text.data(), text.size());
  return *block;
}

inline void define(const char* name, const Cell& value) {
  collector::Rooted v(value);
  Cell w = word_cell(name);
  word::set(&w, *v);
}

inline Cell get(const char* name) {
  Cell w = word_cell(name);
  return *word::get_slot(&w);
}

// The environment of the language: the boot values and the library stages as start-up runs them, and the
// comparison operators.
inline void init_control_environment() {
  init_runtime_once();
  static bool done = false;
  if (done) return;
  done = true;
  // As start-up does: the boot values are made before the collector runs, the stages after.
  collector::active_q = 0;
  runtime::keep_in_root = 1;
  library::load_boot();
  collector::active_q = 1;
  runtime::keep_in_root = 0;
  boot::run_library_stages();
  const std::pair<const char*, const char*> comparisons[] = {
      {"=", "equal?"},  {"<>", "not-equal?"}, {"==", "strict-equal?"},       {"<", "lesser?"},
      {">", "greater?"}, {"<=", "lesser-or-equal?"}, {">=", "greater-or-equal?"}};
  for (const auto& [op, native] : comparisons) define(op, callable::make_op(get(native)));
}

// Evaluates code in a fresh stack under a try frame; answers the result, or none with "category/id" of an
// error in `error`.
inline Cell run_code(const Cell& code, std::string* error = nullptr, Cell* raised = nullptr) {
  stack::init();
  collector::Rooted block(code);
  // An error leaves the interpreter's current code at the expression that raised it; the next evaluation
  // starts from none, as the console's would.
  interp::trace_state().code = Cell{TYPE_NONE, 0, 0, 0};
  try {
    stack::mark(interp::body_word(), stack::header_try);
    interp::eval(block.get(), true);
    Cell result = *stack::arguments();
    stack::unwind();
    if (error) error->clear();
    return result;
  } catch (const sys::SystemThrow& t) {
    sys::set_thrown_code(0);
    std::string category, id;
    error::ids(stack::top[-1], category, id);
    if (error) *error = category + "/" + id;
    if (raised) *raised = stack::top[-1];
    return Cell{TYPE_NONE, 0, 0, 0};
  }
}

inline Cell run(std::string_view text, std::string* error = nullptr) { return run_code(read(text), error); }

// A function! made by func from the contents of its spec and body blocks.
inline Cell make_function(std::string_view spec_text, std::string_view body_text) {
  std::string code = "func [" + std::string(spec_text) + "] [" + std::string(body_text) + "]";
  std::string error;
  Cell f = run(code, &error);
  EXPECT_EQ(error, "") << code;
  return f;
}

// The error raised by the code, formed.
inline std::string raised_text(std::string_view text) {
  Cell e{};
  std::string ids;
  collector::Rooted code(read(text));
  run_code(*code, &ids, &e);
  if (type_of(e) != TYPE_ERROR) return "no error";
  return error::form(e);
}

}  // namespace kiv::testing
