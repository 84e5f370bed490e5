// The evaluator on code read by the lexer: what the values come to, in which order the parts run, and that a
// finished evaluation leaves the value stack as it found it.

#include <gtest/gtest.h>

#include <string>

#include "language_support.h"

namespace kiv {
namespace {

using testing::run;

class Interpreter : public ::testing::Test {
 protected:
  void SetUp() override { testing::init_language_environment(); }
};

// The integer the code comes to (its type when it is not one), or the error it raised as "category/id".
std::string result_of(const char* code) {
  std::string error;
  Cell r = run(code, &error);
  if (!error.empty()) return error;
  EXPECT_EQ(stack::top, stack::bottom) << code;
  if (type_of(r) != TYPE_INTEGER) return datatype::name_of(type_of(r)).name;
  return std::to_string(static_cast<int32_t>(r.data2));
}

TEST_F(Interpreter, Evaluates) {
  struct Case {
    const char* code;
    const char* result;
  };
  const Case cases[] = {
      {"", "unset!"},
      {"1 2 3", "3"},  // the last value
      {"1 + 2 * 3", "9"},  // operators go left to right
      {"add 1 2 * 3", "7"},  // a prefix call's argument is a whole expression
      {"2 * (3 + 4)", "14"},
      {"a: b: 5 a + b", "10"},  // set-words chain
      {"x: ['foo] x: x/1 x", "lit-word!"},  // a word holding a lit-word yields it unchanged
      {"'foo", "word!"},
      {"f: func [a b] [a + b * a] f 2 3 + 100", "210"},  // f 2 103 = (2 + 103) * 2, in the function's frame
      {"f: func [a b] [a + b * a] f f 1 1 4", "12"},  // f (f 1 1) 4 = (2 + 4) * 2
      // Errors of wrong code.
      {"a:", "script/need-value"},
      {"+ 1 2", "script/no-op-arg"},
      {"add 1", "script/no-arg"},
      {"interp-test-unset-word", "script/no-value"},
      {"loop \"x\" []", "script/expect-arg"},
  };
  for (const Case& c : cases) EXPECT_EQ(result_of(c.code), c.result) << c.code;
}

}  // namespace
}  // namespace kiv
