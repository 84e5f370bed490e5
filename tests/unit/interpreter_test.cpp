#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "core/collector.h"
#include "core/context.h"
#include "core/datatype.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/stack.h"
#include "core/word.h"
#include "eval/callable.h"
#include "eval/interpreter.h"
#include "runtime/throw.h"
#include "support.h"

namespace kiv {
namespace {

Cell integer(int32_t v) { return Cell{TYPE_INTEGER, 0, static_cast<uint32_t>(v), 0}; }

// Test code is built from nested calls whose results are not rooted until the outermost one is: building
// never collects.
struct NoCollection {
  uint32_t saved = collector::active_q;
  NoCollection() { collector::active_q = 0; }
  ~NoCollection() { collector::active_q = saved; }
};

Cell word_of(const char* name, uint32_t type = TYPE_WORD) {
  NoCollection guard;
  Cell w = *word::load(name);
  w.header = type;
  return w;
}

Cell block_of(std::initializer_list<Cell> cells, uint32_t type = TYPE_BLOCK) {
  NoCollection guard;
  Node n = memory::alloc_cells(static_cast<uint32_t>(cells.size()) + 1);
  memory::Buffer* b = memory::buffer_of(n);
  uint32_t i = 0;
  for (const Cell& c : cells) b->head_cell()[i++] = c;
  b->tail = i * sizeof(Cell);
  return Cell{type, 0, n, 0};
}

void define(const char* name, const Cell& value) {
  Cell w = word_of(name);
  word::set(&w, value);
}

// Evaluates a block in a fresh frame; answers the result, or "category/id" of an error in `error`.
Cell run(const Cell& code, std::string* error = nullptr) {
  stack::init();
  collector::Rooted block(code);
  try {
    stack::mark(interp::body_word(), stack::header_try);
    interp::eval(block.get(), true);
    Cell result = *stack::arguments();
    stack::unwind();
    return result;
  } catch (const sys::SystemThrow& t) {
    sys::set_thrown_code(0);
    std::string category, id;
    error::ids(stack::top[-1], category, id);
    if (error) *error = category + "/" + id;
    return Cell{TYPE_NONE, 0, 0, 0};
  }
}

class Interpreter : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::init_runtime_once();
    static bool defined = false;
    if (defined) return;
    defined = true;
    collector::Rooted spec2(block_of({word_of("value1"), word_of("value2")}));
    collector::Rooted add(callable::make_native(*spec2, 11, TYPE_ACTION));
    collector::Rooted multiply(callable::make_native(*spec2, 13, TYPE_ACTION));
    define("add", *add);
    define("multiply", *multiply);
    define("+", callable::make_op(*add));
    collector::Rooted typed(block_of({word_of("value1"), block_of({datatype::make_value(TYPE_BLOCK)}), word_of("value2")}));
    define("typed-add", callable::make_native(*typed, 11, TYPE_ACTION));
    define("*", callable::make_op(*multiply));
  }
};

TEST_F(Interpreter, EvaluatesToTheLastValue) {
  EXPECT_EQ(type_of(run(block_of({}))), static_cast<uint32_t>(TYPE_UNSET));
  Cell r = run(block_of({integer(1), integer(2), integer(3)}));
  EXPECT_EQ(r.data2, 3u);
  EXPECT_EQ(stack::top, stack::bottom);
}

TEST_F(Interpreter, OperatorsGoLeftToRightAndPrefixCallsTakeWholeExpressions) {
  // 1 + 2 * 3 is (1 + 2) * 3
  Cell r = run(block_of({integer(1), word_of("+"), integer(2), word_of("*"), integer(3)}));
  EXPECT_EQ(r.data2, 9u);
  // add 1 2 * 3: the second argument is 2 * 3
  r = run(block_of({word_of("add"), integer(1), integer(2), word_of("*"), integer(3)}));
  EXPECT_EQ(r.data2, 7u);
  // 2 * (3 + 4)
  r = run(block_of({integer(2), word_of("*"), block_of({integer(3), word_of("+"), integer(4)}, TYPE_PAREN)}));
  EXPECT_EQ(r.data2, 14u);
}

TEST_F(Interpreter, SetWordsAssignAndChain) {
  Cell r = run(block_of({word_of("a", TYPE_SET_WORD), word_of("b", TYPE_SET_WORD), integer(5), word_of("a"),
                         word_of("+"), word_of("b")}));
  EXPECT_EQ(r.data2, 10u);
  // A word holding a lit-word yields the lit-word unchanged; 'foo alone yields a word.
  define("x", word_of("foo", TYPE_LIT_WORD));
  r = run(block_of({word_of("x")}));
  EXPECT_EQ(type_of(r), static_cast<uint32_t>(TYPE_LIT_WORD));
  r = run(block_of({word_of("foo", TYPE_LIT_WORD)}));
  EXPECT_EQ(type_of(r), static_cast<uint32_t>(TYPE_WORD));
}

TEST_F(Interpreter, ErrorsOfWrongCode) {
  struct Case {
    const char* name;
    Cell code;
    const char* error;
  };
  const Case cases[] = {
      {"set-word at the end", block_of({word_of("a", TYPE_SET_WORD)}), "script/need-value"},
      {"operator first", block_of({word_of("+"), integer(1), integer(2)}), "script/no-op-arg"},
      {"missing argument", block_of({word_of("add"), integer(1)}), "script/no-arg"},
      {"unset word", block_of({word_of("interp-test-unset-word")}), "script/no-value"},
      {"wrong type", block_of({word_of("typed-add"), integer(1), integer(2)}), "script/expect-arg"},
  };
  collector::Rooted keep(block_of({cases[0].code, cases[1].code, cases[2].code, cases[3].code, cases[4].code}));
  for (const Case& c : cases) {
    std::string error;
    run(c.code, &error);
    EXPECT_EQ(error, c.error) << c.name;
  }
}

TEST_F(Interpreter, FunctionsRunInTheirOwnFrames) {
  // f: function [a b] [a + b * a], built by hand until func lands.
  collector::Rooted spec(block_of({word_of("a"), word_of("b")}));
  Node ctx = context::make_from_spec(*spec, true, false, 1);
  collector::Rooted ctx_holder(Cell{TYPE_OBJECT, ctx, 0, 0});
  Cell a = word_of("a"), b = word_of("b");
  context::bind_word(ctx, &a);
  context::bind_word(ctx, &b);
  collector::Rooted body(block_of({a, word_of("+"), b, word_of("*"), a}));
  Node more = memory::alloc_cells(5);
  memory::Buffer* m = memory::buffer_of(more);
  m->head_cell()[0] = *body;
  m->head_cell()[1] = Cell{TYPE_NONE, 0, 0, 0};
  m->head_cell()[2] = integer(0);
  m->head_cell()[3] = Cell{TYPE_NONE, 0, 0, 0};
  m->head_cell()[4] = Cell{TYPE_NONE, 0, 0, 0};
  m->tail = 5 * sizeof(Cell);
  define("f", Cell{TYPE_FUNCTION, ctx, spec->data2, more});
  Cell r = run(block_of({word_of("f"), integer(2), integer(3), word_of("+"), integer(100)}));
  EXPECT_EQ(r.data2, 210u);  // f 2 103 = (2 + 103) * 2
  r = run(block_of({word_of("f"), word_of("f"), integer(1), integer(1), integer(4)}));
  EXPECT_EQ(r.data2, 12u);  // f (f 1 1) 4 = (2 + 4) * 2
}

}  // namespace
}  // namespace kiv
