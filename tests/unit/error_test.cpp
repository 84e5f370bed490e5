#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/cell_access.h"
#include "core/symbol.h"
#include "core/word.h"
#include "core/words.h"
#include "eval/actions.h"
#include "language_support.h"

namespace kiv {
namespace {

using testing::define;
using testing::value_of;
using testing::int_cell;
using testing::make_function;
using testing::raised_text;
using testing::load_text;
using testing::run;
using testing::word_cell;

std::string ids_of(const Cell& e) {
  std::string category, id;
  error::ids(e, category, id);
  return category + "/" + id;
}

// The catalogue id spelt by its category and id words (the table below names them as Kiv code does).
err::Id id_named(std::string_view category, std::string_view id) {
  for (size_t i = 0; i < err::catalog::message_count; ++i) {
    auto e = static_cast<err::Id>(i);
    if (category == err::category_name(e) && id == err::name(e)) return e;
  }
  ADD_FAILURE() << "no id " << category << "/" << id;
  return err::internal_invalid_error;
}

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// An error from the code, or the one it raised: "category/id code".
std::string made(const char* code) {
  std::string raised;
  Cell e = run(code, &raised);
  if (!raised.empty()) return "raised " + raised;
  if (type_of(e) != TYPE_ERROR) return "not an error";
  return ids_of(e) + " " + std::to_string(static_cast<int32_t>(error::field(e, error::field_code)->data2));
}

class Errors : public ::testing::Test {
 protected:
  void SetUp() override { testing::init_language_environment(); }
};

struct CatalogueCase {
  const char* category;
  const char* id;
  int32_t code;
  const char* text;
};

// Every id of the catalogue, formed with the arguments 'x, 22 and 'z (molded; formed for syntax errors).
const CatalogueCase catalogue[] = {
      {"throw", "break", 0, "*** Throw Error: no loop to break"},
      {"throw", "return", 1, "*** Throw Error: return or exit not in function"},
      {"throw", "throw", 2, "*** Throw Error: no catch for throw: 'x"},
      {"throw", "continue", 3, "*** Throw Error: no loop to continue"},
      {"throw", "while-cond", 4, "*** Throw Error: BREAK/CONTINUE cannot be used in WHILE condition block"},
      {"note", "no-load", 100, "*** note: cannot load:  'x"},
      {"syntax", "invalid", 200, "*** Syntax Error: x invalid 22 at z"},
      {"syntax", "missing", 201, "*** Syntax Error: x missing 22 at z"},
      {"syntax", "no-header", 202, "*** Syntax Error: script is missing a Kiv header: x"},
      {"syntax", "no-ks-header", 203, "*** Syntax Error: script is missing a Kiv/System header: x"},
      {"syntax", "bad-header", 204, "*** Syntax Error: script header is not valid: x"},
      {"syntax", "malconstruct", 205, "*** Syntax Error: x invalid construction spec at 22"},
      {"syntax", "bad-char", 206, "*** Syntax Error: x invalid character at 22"},
      {"script", "no-value", 300, "*** Script Error: 'x has no value"},
      {"script", "need-value", 301, "*** Script Error: 'x needs a value"},
      {"script", "not-defined", 302, "*** Script Error: 'x word is not bound to a context"},
      {"script", "not-in-context", 303, "*** Script Error: context for 'x is not available"},
      {"script", "no-arg", 304, "*** Script Error: 'x is missing its 22 argument"},
      {"script", "expect-arg", 305, "*** Script Error: 'x does not allow 22 for its 'z argument"},
      {"script", "expect-val", 306, "*** Script Error: expected 'x not 22"},
      {"script", "expect-type", 307, "*** Script Error: 'x 22 field must be of type 'z"},
      {"script", "cannot-use", 308, "*** Script Error: cannot use 'x on 22 value"},
      {"script", "invalid-arg", 309, "*** Script Error: invalid argument: 'x"},
      {"script", "invalid-type", 310, "*** Script Error: 'x type is not allowed here"},
      {"script", "invalid-type-spec", 311, "*** Script Error: invalid type specifier: 'x"},
      {"script", "invalid-key-type", 312, "*** Script Error: invalid key type: 'x"},
      {"script", "invalid-op", 313, "*** Script Error: invalid operator: 'x"},
      {"script", "no-op-arg", 314, "*** Script Error: 'x operator is missing an argument"},
      {"script", "bad-op-spec", 315, "*** Script Error: making an op! requires a function with only 2 arguments and no lit/get-word on left argument"},
      {"script", "invalid-data", 316, "*** Script Error: data not in correct format: 'x"},
      {"script", "invalid-part", 317, "*** Script Error: invalid /part count: 'x"},
      {"script", "not-same-type", 318, "*** Script Error: values must be of the same type"},
      {"script", "not-same-class", 319, "*** Script Error: cannot coerce 'x to 22"},
      {"script", "not-related", 320, "*** Script Error: incompatible argument for 'x of 22"},
      {"script", "bad-func-def", 321, "*** Script Error: invalid function definition: 'x"},
      {"script", "bad-func-arg", 322, "*** Script Error: function argument 'x is not valid"},
      {"script", "bad-func-extern", 323, "*** Script Error: invalid /extern value: 'x"},
      {"script", "no-refine", 324, "*** Script Error: 'x has no refinement called 22"},
      {"script", "bad-refines", 325, "*** Script Error: incompatible or invalid refinements"},
      {"script", "bad-refine", 326, "*** Script Error: invalid refinement value: 'x"},
      {"script", "dup-refine", 327, "*** Script Error: duplicate refinement usage in: 'x"},
      {"script", "word-first", 328, "*** Script Error: path must start with a word: 'x"},
      {"script", "empty-path", 329, "*** Script Error: cannot evaluate an empty path value"},
      {"script", "unset-path", 330, "*** Script Error: 22 is unset in path 'x"},
      {"script", "invalid-path", 331, "*** Script Error: cannot access 22 in path 'x"},
      {"script", "invalid-path-set", 332, "*** Script Error: unsupported type in 'x set-path"},
      {"script", "invalid-path-get", 333, "*** Script Error: unsupported type in 'x get-path"},
      {"script", "bad-path-type", 334, "*** Script Error: 'z returned a 22 value, so 'x could not be accessed"},
      {"script", "bad-path-type2", 335, "*** Script Error: path element > 'x < does not apply to 22 type"},
      {"script", "bad-path-set", 336, "*** Script Error: cannot set 22 in path 'x"},
      {"script", "bad-field-set", 337, "*** Script Error: cannot set 'x field to 22 datatype"},
      {"script", "dup-vars", 338, "*** Script Error: duplicate variable specified: 'x"},
      {"script", "past-end", 339, "*** Script Error: out of range or past end"},
      {"script", "missing-arg", 340, "*** Script Error: missing a required argument or refinement"},
      {"script", "out-of-range", 341, "*** Script Error: value out of range: 'x"},
      {"script", "invalid-chars", 342, "*** Script Error: contains invalid characters"},
      {"script", "invalid-compare", 343, "*** Script Error: cannot compare 'x with 22"},
      {"script", "wrong-type", 344, "*** Script Error: datatype assertion failed for: 'x"},
      {"script", "invalid-refine-arg", 345, "*** Script Error: invalid 'x argument: 22"},
      {"script", "type-limit", 346, "*** Script Error: 'x overflow/underflow"},
      {"script", "size-limit", 347, "*** Script Error: maximum limit reached: 'x"},
      {"script", "no-return", 348, "*** Script Error: block did not return a value"},
      {"script", "throw-usage", 349, "*** Script Error: invalid use of a thrown error value"},
      {"script", "locked-word", 350, "*** Script Error: protected word - cannot modify: 'x"},
      {"script", "protected", 351, "*** Script Error: protected value or series - cannot modify"},
      {"script", "bad-bad", 352, "*** Script Error: 'x error: 22"},
      {"script", "bad-make-arg", 353, "*** Script Error: cannot MAKE 'x from: 22"},
      {"script", "bad-to-arg", 354, "*** Script Error: cannot MAKE/TO 'x from: 22"},
      {"script", "invalid-months", 355, "*** Script Error: invalid system/locale/month list"},
      {"script", "invalid-spec-field", 356, "*** Script Error: invalid 'x field in spec block"},
      {"script", "missing-spec-field", 357, "*** Script Error: 'x not found in spec block"},
      {"script", "move-bad", 358, "*** Script Error: Cannot MOVE elements from 'x to 22"},
      {"script", "too-long", 359, "*** Script Error: Content too long"},
      {"script", "invalid-char", 360, "*** Script Error: Invalid char! value: 'x"},
      {"script", "bad-loop-series", 361, "*** Script Error: Loop series changed to invalid value: 'x"},
      {"script", "wrong-denom", 362, "*** Script Error: 'x not same denomination as 22"},
      {"script", "bad-denom", 363, "*** Script Error: invalid denomination: 'x"},
      {"script", "invalid-obj-evt", 364, "*** Script Error: invalid object event handler: 'x"},
      {"script", "parse-rule", 365, "*** Script Error: PARSE - invalid rule or usage of rule: 'x"},
      {"script", "parse-end", 366, "*** Script Error: PARSE - unexpected end of rule after: 'x"},
      {"script", "parse-invalid-ref", 367, "*** Script Error: PARSE - get-word refers to a different series! 'x"},
      {"script", "parse-block", 368, "*** Script Error: PARSE - input must be of any-block! type: 'x"},
      {"script", "parse-unsupported", 369, "*** Script Error: PARSE - matching by datatype not supported for any-string! input"},
      {"script", "parse-infinite", 370, "*** Script Error: PARSE - infinite recursion at rule: [ 'x ]"},
      {"script", "parse-stack", 371, "*** Script Error: PARSE - stack limit reached"},
      {"script", "parse-keep", 372, "*** Script Error: PARSE - KEEP is used without a wrapping COLLECT"},
      {"script", "parse-into-bad", 373, "*** Script Error: PARSE - COLLECT INTO/AFTER invalid series! argument"},
      {"script", "parse-into-type", 374, "*** Script Error: PARSE - COLLECT INTO/AFTER expects a series! of compatible datatype"},
      {"script", "draw-invalid", 375, "*** Script Error: DRAW - invalid input at: 'x"},
      {"script", "draw-infinite", 376, "*** Script Error: DRAW - infinite recursion at: 'x"},
      {"script", "invalid-data-facet", 377, "*** Script Error: invalid DATA facet content 'x"},
      {"script", "face-type", 378, "*** Script Error: VIEW - invalid face type: 'x"},
      {"script", "not-window", 379, "*** Script Error: VIEW - expected a window root face"},
      {"script", "bad-window", 380, "*** Script Error: VIEW - a window face cannot be nested in another window"},
      {"script", "not-linked", 381, "*** Script Error: VIEW - face not linked to a window"},
      {"script", "not-event-type", 382, "*** Script Error: VIEW - not a valid event type 'x"},
      {"script", "invalid-facet-type", 383, "*** Script Error: VIEW - invalid rate value: 'x"},
      {"script", "vid-invalid-syntax", 384, "*** Script Error: VID - invalid syntax at: 'x"},
      {"script", "rtd-invalid-syntax", 385, "*** Script Error: RTD - invalid syntax at: 'x"},
      {"script", "rtd-no-match", 386, "*** Script Error: RTD - opening/closing tag not matching for: 'x"},
      {"script", "react-bad-func", 387, "*** Script Error: REACT - /LINK option requires a function! as argument"},
      {"script", "react-not-enough", 388, "*** Script Error: REACT - reactive functions must accept at least 2 arguments"},
      {"script", "react-no-match", 389, "*** Script Error: REACT - objects block length must match reaction function arg count"},
      {"script", "react-bad-obj", 390, "*** Script Error: REACT - target can only contain object values"},
      {"script", "react-gctx", 391, "*** Script Error: REACT - word 'x is not a reactor's field"},
      {"script", "lib-invalid-arg", 392, "*** Script Error: LIBKIV - invalid argument for 'x"},
      {"script", "kb-invalid-record", 393, "*** Script Error: KIVBIN - invalid record at index 'x"},
      {"math", "zero-divide", 400, "*** Math Error: attempt to divide by zero"},
      {"math", "overflow", 401, "*** Math Error: math or number overflow"},
      {"math", "positive", 402, "*** Math Error: positive number required"},
      {"access", "cannot-open", 500, "*** Access Error: cannot open: 'x"},
      {"access", "cannot-close", 501, "*** Access Error: cannot close: 'x"},
      {"access", "invalid-utf8", 502, "*** Access Error: invalid UTF-8 encoding: 'x"},
      {"access", "not-open", 503, "*** Access Error: port is not open: 'x"},
      {"access", "no-connect", 504, "*** Access Error: cannot connect: 'x reason: timeout"},
      {"access", "no-scheme", 505, "*** Access Error: missing port scheme: 'x"},
      {"access", "unknown-scheme", 506, "*** Access Error: scheme is unknown: 'x"},
      {"access", "invalid-spec", 507, "*** Access Error: invalid spec or options: 'x"},
      {"access", "invalid-port", 508, "*** Access Error: invalid port object (invalid field values)"},
      {"access", "invalid-actor", 509, "*** Access Error: invalid port actor (must be handle or object)"},
      {"access", "no-port-action", 510, "*** Access Error: port action not supported"},
      {"access", "no-create", 511, "*** Access Error: cannot create: 'x"},
      {"access", "no-codec", 512, "*** Access Error: cannot decode or encode (no codec): 'x"},
      {"access", "bad-media", 513, "*** Access Error: bad media data (corrupt image, sound, video)"},
      {"access", "invalid-cmd", 514, "*** Access Error: invalid port command: 'x"},
      {"access", "not-private", 515, "*** Access Error: refused, not private to the user: 'x 22"},
      {"user", "message", 800, "*** User Error: User Error"},
      {"internal", "bad-path", 900, "*** Internal Error: bad path: 'x"},
      {"internal", "not-here", 901, "*** Internal Error: 'x not supported on your system"},
      {"internal", "no-memory", 902, "*** Internal Error: not enough memory"},
      {"internal", "wrong-mem", 903, "*** Internal Error: failed to release memory"},
      {"internal", "stack-overflow", 904, "*** Internal Error: stack overflow"},
      {"internal", "limit-hit", 905, "*** Internal Error: internal limit reached: 'x"},
      {"internal", "too-deep", 906, "*** Internal Error: block or paren series is too deep to process"},
      {"internal", "no-cycle", 907, "*** Internal Error: circular reference not allowed"},
      {"internal", "feature-na", 908, "*** Internal Error: feature not available"},
      {"internal", "not-done", 909, "*** Internal Error: reserved for future use (or not yet implemented)"},
      {"internal", "invalid-error", 910, "*** Internal Error: invalid error object field value: 'x"},
      {"internal", "routines", 911, "*** Internal Error: routines require compilation, from OS shell: `kiv -r <script.kiv>`"},
      {"internal", "kiv-system", 912, "*** Internal Error: contains Kiv/System code which requires compilation"},
      {"internal", "deprecated", 913, "*** Internal Error: 'x is DEPRECATED, please use 22 instead"},
};

TEST_F(Errors, EveryIdFormsWithItsArguments) {
  for (const CatalogueCase& c : catalogue) {
    collector::Rooted args(load_text("'x 22 'z"));
    memory::Buffer* b = memory::buffer_of(node_from(args->data2));
    Cell values[3] = {b->head_cell()[0], b->head_cell()[1], b->head_cell()[2]};
    collector::Rooted e(error::create(id_named(c.category, c.id), values, 3));
    EXPECT_EQ(ids_of(*e), std::string(c.category) + "/" + c.id);
    EXPECT_EQ(static_cast<int32_t>(error::field(*e, error::field_code)->data2), c.code) << c.id;
    EXPECT_EQ(first_line(error::form(*e)), c.text);
    // The code leads back to the same category and id.
    std::string code = "make error! " + std::to_string(c.code);
    EXPECT_EQ(made(code.c_str()), std::string(c.category) + "/" + c.id + " " + std::to_string(c.code));
  }
}

TEST_F(Errors, MakeFromEachKindOfSpec) {
  const std::pair<const char*, const char*> cases[] = {
      {"make error! 302", "script/not-defined 302"},
      {"make error! 0", "throw/break 0"},
      {"make error! 913", "internal/deprecated 913"},
      {"make error! 394", "raised script/out-of-range"},
      {"make error! 399", "raised script/out-of-range"},
      {"make error! -1", "raised script/out-of-range"},
      {"make error! 600", "raised script/out-of-range"},
      {"make error! 1000", "raised script/out-of-range"},
      {"make error! [script no-value]", "script/no-value 300"},
      {"make error! [math overflow extra values]", "math/overflow 401"},
      {"make error! [script]", "raised script/invalid-spec-field"},
      {"make error! [foo bar]", "raised script/invalid-spec-field"},
      {"make error! [script 3]", "raised script/invalid-arg"},
      {"make error! [script nope]", "raised script/invalid-spec-field"},
      {"make error! [script type]", "raised script/invalid-spec-field"},
      {"make error! [3]", "raised internal/invalid-error"},
      {"make error! []", "raised internal/invalid-error"},
      {"make error! [type: 'script id: 'no-value arg1: 'x]", "script/no-value 300"},
      {"make error! [type: 'access id: 'cannot-open code: 1]", "access/cannot-open 500"},
      {"make error! [type: 'script id: 'nope]", "raised script/invalid-spec-field"},
      {"make error! [id: 'no-value]", "raised script/invalid-spec-field"},
      {"make error! \"boom\"", "user/message 800"},
      {"make error! 1.5", "raised script/bad-make-arg"},
      {"type? make error! 302", "not an error"},
  };
  for (const auto& [code, expected] : cases) EXPECT_EQ(made(code), expected) << code;

  std::string raised;
  Cell e{};
  testing::run_block(load_text("make error! [script]"), &raised, &e);
  EXPECT_EQ(symbol::name(word::symbol(*error::field(e, error::field_arg1))), "id");
  testing::run_block(load_text("make error! [foo bar]"), &raised, &e);
  EXPECT_EQ(symbol::name(word::symbol(*error::field(e, error::field_arg1))), "type");
}

TEST_F(Errors, UserErrorsShowTheTemplateNotTheString) {
  Cell e = run("make error! \"boom\"");
  EXPECT_EQ(type_of(*error::field(e, error::field_arg1)), uint32_t(TYPE_STRING));
  EXPECT_EQ(first_line(error::form(e)), "*** User Error: User Error");
}

TEST_F(Errors, FieldsThroughPaths) {
  const std::pair<const char*, const char*> cases[] = {
      {"e: make error! 302 e/code", "302"},
      {"e: make error! 302 e/arg1: 5 e/arg1", "5"},
      {"e: make error! 302 e/foo", "raised script/invalid-path"},
      {"e: make error! 302 e/arg2", "none"},
      {"e: make error! 302 e = e", "true"},
      {"(make error! 302) = make error! 300", "false"},
      {"equal? make error! 302 1", "false"},
  };
  for (const auto& [code, expected] : cases) {
    std::string raised;
    Cell v = run(code, &raised);
    std::string got = !raised.empty()             ? "raised " + raised
                      : type_of(v) == TYPE_INTEGER ? std::to_string(static_cast<int32_t>(v.data2))
                      : type_of(v) == TYPE_NONE    ? "none"
                      : type_of(v) == TYPE_LOGIC   ? (v.data1 ? "true" : "false")
                                                   : "type " + std::to_string(type_of(v));
    EXPECT_EQ(got, expected) << code;
  }
  Cell id = run("e: make error! 302 e/id");
  EXPECT_EQ(symbol::name(word::symbol(id)), "not-defined");
}

TEST_F(Errors, FormingAnUnknownCategoryOrIdGivesInvalidError) {
  const std::pair<const char*, const char*> cases[] = {
      {"e: make error! 302 e/type: 'foo e", "*** Internal Error: invalid error object field value: foo"},
      {"e: make error! 302 e/id: 'nope e", "*** Internal Error: invalid error object field value: nope"},
      {"e: make error! 302 e/id: 'type e", "*** Internal Error: invalid error object field value: type"},
      {"e: make error! 302 e/type: 3 e", "*** Internal Error: invalid error object field value: 3"},
  };
  for (const auto& [code, expected] : cases) {
    collector::Rooted e(run(code));
    EXPECT_EQ(first_line(error::form(*e)), expected) << code;
    EXPECT_EQ(ids_of(*e), "internal/invalid-error") << code;
    EXPECT_EQ(static_cast<int32_t>(error::field(*e, error::field_code)->data2), 910) << code;
  }
}

TEST_F(Errors, ATemplateThatIsAWordNamesAField) {
  // The catalogue's category `user` (index 8) and its id `message` (field 2).
  auto message = [] { return context::value_at(object::context(*context::value_at(object::context(error::catalog()), 8)), 2); };
  collector::Rooted saved(*message());
  Cell arg2 = word_cell("arg2");
  *message() = arg2;
  collector::Rooted e(run("make error! [type: 'user id: 'message arg2: \"hello\"]"));
  EXPECT_EQ(first_line(error::form(*e)), "*** User Error: hello");
  // A field that holds neither a string nor a block makes the error invalid, with no message.
  collector::Rooted odd(run("make error! [type: 'user id: 'message arg2: 'hello]"));
  EXPECT_EQ(first_line(error::form(*odd)), "*** User Error: ");
  EXPECT_EQ(ids_of(*odd), "internal/invalid-error");
  *message() = *saved;
}

TEST_F(Errors, ArgumentsAreCutAt80Characters) {
  std::string long_word(100, 'w');
  collector::Rooted arg(word_cell(long_word));
  collector::Rooted e(error::create(err::script_no_value, arg.get(), 1));
  EXPECT_EQ(first_line(error::form(*e)), "*** Script Error: " + std::string(80, 'w') + " has no value");
}

TEST_F(Errors, WhereNamesTheInnermostNamedCall) {
  define("f", make_function("", "x-undefined"));
  define("g", make_function("", "either true [f] [0]"));
  define("h", make_function("", "1 + none"));
  EXPECT_EQ(first_line(raised_text("f")), "*** Script Error: x-undefined has no value");
  EXPECT_NE(raised_text("f").find("\n*** Where: f\n*** Near : "), std::string::npos);
  EXPECT_NE(raised_text("g").find("\n*** Where: f\n"), std::string::npos);
  EXPECT_NE(raised_text("h").find("\n*** Where: +\n"), std::string::npos);
  EXPECT_NE(raised_text("x-undefined").find("\n*** Where: <not-found>\n"), std::string::npos);
  // A where given in the spec block is kept.
  collector::Rooted e(run("make error! [type: 'script id: 'no-value where: \"a place\"]"));
  error::hooks().record_where(*e);
  EXPECT_NE(error::form(*e).find("\n*** Where: a place\n"), std::string::npos);
}

TEST_F(Errors, StackLinesAndCapturedStacks) {
  define("f", make_function("", "either true [x-undefined] [0]"));
  define("g", make_function("", "f"));
  run("system/state/stack-trace: none");
  EXPECT_EQ(raised_text("g").find("*** Stack"), std::string::npos);
  run("system/state/stack-trace: 1");
  std::string text = raised_text("g");
  EXPECT_NE(text.find("\n*** Stack: g f either "), std::string::npos) << text;
  run("system/state/stack-trace: 2");
  text = raised_text("g");
  EXPECT_EQ(text.substr(text.find("\n*** Stack: ")), "\n*** Stack: g f ") << text;

  collector::Rooted e(run("try/keep [g]"));
  Cell stack = *error::field(*e, error::field_stack);
  ASSERT_EQ(type_of(stack), uint32_t(TYPE_BLOCK));
  memory::Buffer* b = memory::buffer_of(node_from(stack.data2));
  ASSERT_EQ(b->used() / sizeof(Cell), 2u);
  EXPECT_EQ(symbol::name(word::symbol(b->head_cell()[0])), "g");
  EXPECT_EQ(symbol::name(word::symbol(b->head_cell()[1])), "f");
  run("system/state/stack-trace: none");
  EXPECT_EQ(error::form(*e).find("*** Stack"), std::string::npos);

  // A plain try leaves the call-frame position.
  collector::Rooted plain(run("try [g]"));
  EXPECT_EQ(type_of(*error::field(*plain, error::field_stack)), uint32_t(TYPE_INTEGER));

  run("append system/state/source-files [a b]");
  collector::Rooted kept(run("try/keep [g]"));
  EXPECT_EQ(type_of(*error::field(*kept, error::field_files)), uint32_t(TYPE_BLOCK));
  EXPECT_NE(error::form(*kept).find("\n*** Files: "), std::string::npos);
  run("clear system/state/source-files system/state/stack-trace: 0");
}

TEST_F(Errors, Mold) {
  collector::Rooted e(run("e: make error! [script no-value] e/arg1: 'x e/near: none e"));
  collector::Rooted buffer(string::make(16));
  actions::mold_direct(e.get(), buffer.get(), false, false, false, false, 0x7FFFFFFF, 0);
  EXPECT_EQ(string::to_utf8(*buffer),
            "make error! [\n    code: 300\n    type: 'script\n    id: 'no-value\n    arg1: 'x\n    arg2: none\n"
            "    arg3: none\n    near: none\n    where: none\n    stack: none\n    files: none\n]");
  buffer.set(string::make(16));
  actions::mold_direct(e.get(), buffer.get(), false, false, true, false, 0x7FFFFFFF, 0);
  EXPECT_EQ(string::to_utf8(*buffer),
            "make error! [code: 300 type: 'script id: 'no-value arg1: 'x arg2: none arg3: none near: none where: "
            "none stack: none files: none]");
}

TEST_F(Errors, AnUncaughtErrorPrintsItsTextAndEndsWithMinusTwo) {
  define("f", make_function("", "x-undefined"));
  auto uncaught = [] {
    stack::init();
    collector::Rooted code(load_text("f"));
    interp::eval(code.get(), interp::Delivery::result);
  };
  EXPECT_EXIT(uncaught(), ::testing::ExitedWithCode(254),
              "\\*\\*\\* Script Error: x-undefined has no value\n\\*\\*\\* Where: f\n\\*\\*\\* Near : ");
}

}  // namespace
}  // namespace kiv
