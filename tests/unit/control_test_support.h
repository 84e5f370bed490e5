#pragma once
// Support for tests of the control and comparison natives and of error!: a small reader for the subset of the
// language the tests write (integers, decimals, strings, words of every kind, paths, blocks and parens), the
// natives defined from their boot specs, a few actions and operators, and evaluation under a try frame.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "core/collector.h"
#include "core/context.h"
#include "core/datatype.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/stack.h"
#include "core/typeset.h"
#include "core/word.h"
#include "datatypes/scalar/float.h"
#include "datatypes/series/string.h"
#include "eval/callable.h"
#include "eval/error.h"
#include "eval/interpreter.h"
#include "runtime/throw.h"
#include "support.h"

namespace kiv::testing {

// Test values are built from nested calls whose results are not rooted until the outermost one is: building
// never collects.
struct NoCollection {
  uint32_t saved = collector::active_q;
  NoCollection() { collector::active_q = 0; }
  ~NoCollection() { collector::active_q = saved; }
};

inline Cell int_cell(int32_t v) { return Cell{TYPE_INTEGER, 0, static_cast<uint32_t>(v), 0}; }

inline Cell block_from(const std::vector<Cell>& cells, uint32_t type = TYPE_BLOCK) {
  NoCollection guard;
  Node n = memory::alloc_cells(static_cast<uint32_t>(cells.size()) + 1);
  memory::Buffer* b = memory::buffer_of(n);
  for (size_t i = 0; i < cells.size(); ++i) b->head_cell()[i] = cells[i];
  b->tail = static_cast<uint32_t>(cells.size() * sizeof(Cell));
  return Cell{type, 0, n, 0};
}

inline Cell word_cell(std::string_view name, uint32_t type = TYPE_WORD) {
  NoCollection guard;
  Cell w = *word::load(std::string(name).c_str());
  w.header = type;
  return w;
}

// Reads the text of a block's contents.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  Cell read_all() {
    NoCollection guard;
    Cell block = read_until('\0', TYPE_BLOCK);
    return block;
  }

 private:
  std::string_view text_;
  size_t i_ = 0;

  static bool delimiter(char c) {
    return c == ' ' || c == '\n' || c == '\t' || c == '[' || c == ']' || c == '(' || c == ')' || c == '"';
  }

  Cell read_until(char close, uint32_t type) {
    std::vector<Cell> cells;
    for (;;) {
      while (i_ < text_.size() && (text_[i_] == ' ' || text_[i_] == '\n' || text_[i_] == '\t')) ++i_;
      if (i_ >= text_.size()) break;
      char c = text_[i_];
      if (c == close) {
        ++i_;
        break;
      }
      if (c == '[') {
        ++i_;
        cells.push_back(read_until(']', TYPE_BLOCK));
      } else if (c == '(') {
        ++i_;
        cells.push_back(read_until(')', TYPE_PAREN));
      } else if (c == '"') {
        size_t end = text_.find('"', i_ + 1);
        cells.push_back(string::make_from_utf8(text_.substr(i_ + 1, end - i_ - 1)));
        i_ = end + 1;
      } else {
        size_t start = i_;
        while (i_ < text_.size() && !delimiter(text_[i_])) ++i_;
        cells.push_back(token(text_.substr(start, i_ - start)));
      }
    }
    return block_from(cells, type);
  }

  static bool number(std::string_view t) {
    size_t k = t[0] == '-' || t[0] == '+' ? 1 : 0;
    return k < t.size() && t[k] >= '0' && t[k] <= '9';
  }

  static Cell token(std::string_view t) {
    if (number(t)) {
      std::string s(t);
      if (s.find_first_of(".e") != std::string::npos) {
        Cell f{};
        float_::make_at(&f, std::stod(s));
        return f;
      }
      return int_cell(static_cast<int32_t>(std::stol(s)));
    }
    if (t.size() > 1 && t[0] == ':') return word_cell(t.substr(1), TYPE_GET_WORD);
    if (t.size() > 1 && t[0] == '\'') return word_cell(t.substr(1), TYPE_LIT_WORD);
    if (t.size() > 1 && t[0] == '/') return word_cell(t.substr(1), TYPE_REFINEMENT);
    size_t slash = t.find('/');
    bool set = t.size() > 1 && t.back() == ':';
    if (set) t.remove_suffix(1);
    if (set && (slash == std::string_view::npos || slash == 0)) return word_cell(t, TYPE_SET_WORD);
    if (slash != std::string_view::npos && slash > 0) {
      std::vector<Cell> parts;
      size_t from = 0;
      while (from <= t.size()) {
        size_t to = t.find('/', from);
        if (to == std::string_view::npos) to = t.size();
        parts.push_back(word_cell(t.substr(from, to - from)));
        from = to + 1;
      }
      return block_from(parts, set ? TYPE_SET_PATH : TYPE_PATH);
    }
    return word_cell(t);
  }
};

inline Cell read(std::string_view text) { return Reader(text).read_all(); }

inline void define(const char* name, const Cell& value) {
  collector::Rooted v(value);
  Cell w = word_cell(name);
  word::set(&w, *v);
}

inline Cell get(const char* name) {
  Cell w = word_cell(name);
  return *word::get_slot(&w);
}

// A function! built by hand (the contents of its spec and body blocks as text), as func will build it.
inline Cell make_function(std::string_view spec_text, std::string_view body_text) {
  collector::Rooted spec(read(spec_text));
  Node ctx = context::make_from_spec(*spec, true, false, context::kind_function);
  collector::Rooted holder(Cell{TYPE_OBJECT, ctx, 0, 0});
  collector::Rooted body(read(body_text));
  context::bind_block(body.get(), holder->data1, false);
  Node more = memory::alloc_cells(5);
  memory::Buffer* m = memory::buffer_of(more);
  m->head_cell()[0] = *body;
  m->head_cell()[1] = Cell{TYPE_NONE, 0, 0, 0};
  m->head_cell()[2] = int_cell(0);
  m->head_cell()[3] = Cell{TYPE_NONE, 0, 0, 0};
  m->head_cell()[4] = Cell{TYPE_NONE, 0, 0, 0};
  m->tail = 5 * sizeof(Cell);
  return Cell{TYPE_FUNCTION, holder->data1, spec->data2, more};
}

inline std::filesystem::path source_root() { return std::filesystem::path(__FILE__).parent_path() / ".." / ".."; }

// The interpreter finds a native's refinements among its spec context's words by their kind, which the
// context keeps as word! for now: the words that stand for refinements are marked here.
inline void mark_refinements(const Cell& native) {
  Node ctx = memory::buffer_of(native.data3)->head_cell()[0].data1;
  memory::Buffer* spec = memory::buffer_of(native.data2);
  uint32_t k = 0;
  for (uint32_t i = 0; i < spec->used() / sizeof(Cell); ++i) {
    uint32_t t = type_of(spec->head_cell()[i]);
    if (t != TYPE_WORD && t != TYPE_GET_WORD && t != TYPE_LIT_WORD && t != TYPE_REFINEMENT) continue;
    if (t == TYPE_REFINEMENT) cell::set_type(context::word_at(ctx, k), TYPE_REFINEMENT);
    ++k;
  }
}

// Defines every native of a boot file: lines of the form `name: make native! [[spec] index]`.
inline void define_boot_natives(const char* file) {
  std::ifstream in(source_root() / file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == ';') continue;
    size_t colon = line.find(": make native! [");
    std::string name = line.substr(0, colon);
    collector::Rooted parts(read(line.substr(line.find('[', colon) + 1, line.rfind(']') - line.find('[', colon) - 1)));
    memory::Buffer* b = memory::buffer_of(parts->data2);
    collector::Rooted spec(b->head_cell()[0]);
    int32_t index = static_cast<int32_t>(memory::buffer_of(parts->data2)->head_cell()[1].data2);
    collector::Rooted native(callable::make_native(*spec, index, TYPE_NATIVE));
    mark_refinements(*native);
    define(name.c_str(), *native);
  }
}

inline Cell typeset_value(std::initializer_list<uint32_t> ids) {
  Cell ts = typeset::make_value();
  for (uint32_t t : ids) typeset::add(ts, t);
  return ts;
}

// The environment that the library will provide: datatype and typeset words, constants, the natives of the
// control module and a few actions and operators.
inline void init_control_environment() {
  init_runtime_once();
  static bool done = false;
  if (done) return;
  done = true;
  for (uint32_t t = 1; t < TYPE_TOTAL; ++t)
    if (*datatype::name_of(t).name) define(datatype::name_of(t).name, datatype::make_value(t));
  // Datatypes whose modules have not registered them in this build yet.
  const std::pair<const char*, uint32_t> later[] = {
      {"block!", TYPE_BLOCK}, {"paren!", TYPE_PAREN}, {"string!", TYPE_STRING}, {"map!", TYPE_MAP},
      {"money!", TYPE_MONEY}, {"pair!", TYPE_PAIR},   {"time!", TYPE_TIME},     {"char!", TYPE_CHAR},
      {"tuple!", TYPE_TUPLE}, {"percent!", TYPE_PERCENT}};
  for (const auto& [name, t] : later)
    if (!*datatype::name_of(t).name) define(name, datatype::make_value(t));
  Cell any = typeset::make_value();
  for (uint32_t t = 1; t < TYPE_TOTAL; ++t) typeset::add(any, t);
  define("any-type!", any);
  define("series!", typeset_value({TYPE_BLOCK, TYPE_PAREN, TYPE_PATH, TYPE_LIT_PATH, TYPE_SET_PATH, TYPE_GET_PATH,
                                   TYPE_HASH, TYPE_STRING, TYPE_FILE, TYPE_URL, TYPE_TAG, TYPE_EMAIL, TYPE_REF,
                                   TYPE_BINARY, TYPE_VECTOR, TYPE_IMAGE}));
  define("number!", typeset_value({TYPE_INTEGER, TYPE_FLOAT, TYPE_PERCENT}));
  define("any-point!", typeset_value({TYPE_POINT2D, TYPE_POINT3D}));
  define("none", Cell{TYPE_NONE, 0, 0, 0});
  define("true", Cell{TYPE_LOGIC, 1, 0, 0});
  define("false", Cell{TYPE_LOGIC, 0, 0, 0});
  define_boot_natives("library/boot/natives-control.kiv");
  struct Op {
    const char* action;
    const char* op;
    int32_t slot;
  };
  const Op actions[] = {{"add", "+", 11}, {"subtract", "-", 18}, {"multiply", "*", 13}, {"divide", "/", 12}};
  collector::Rooted spec2(read("value1 value2"));
  for (const Op& a : actions) {
    collector::Rooted action(callable::make_native(*spec2, a.slot, TYPE_ACTION));
    define(a.action, *action);
    define(a.op, callable::make_op(*action));
  }
  const std::pair<const char*, const char*> comparisons[] = {{"=", "equal?"},      {"<>", "not-equal?"},
                                                             {"==", "strict-equal?"}, {"<", "lesser?"},
                                                             {">", "greater?"},   {"<=", "lesser-or-equal?"},
                                                             {">=", "greater-or-equal?"}};
  for (const auto& c : comparisons) define(c.first, callable::make_op(get(c.second)));
  collector::Rooted make_spec(read("type spec"));
  define("make", callable::make_native(*make_spec, 1, TYPE_ACTION));
  collector::Rooted form_spec(read("value /part limit"));
  define("form", callable::make_native(*form_spec, 5, TYPE_ACTION));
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
