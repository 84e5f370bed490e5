// The library's own code under tracers and in the call-frame stack: its bodies are marked when the stages load
// them, and an assignment through a path in marked code runs in a frame named eval-set-path.
#include <gtest/gtest.h>

#include <string>

#include "eval/library_code.h"
#include "language_support.h"

namespace kiv {
namespace {

using testing::run;
using testing::show_run;

class LibraryCodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::init_language_environment();
    // frames-from: the words of the calls in progress, innermost first, from the innermost call named w on.
    run("frames-from: func [w /local b] [b: copy [] collect-calls b find extract b 2 w]");
    run("o: make object! [x: 0 seen: none on-change*: func [word old new] [if word = 'x [seen: frames-from 'on-change*]]]");
    run("recorded: none record: func [] [recorded: frames-from 'record 1]");
  }

  // Evaluates the text as code of the library would be.
  static void run_as_library(const char* text) {
    collector::Rooted code(testing::load_text(text));
    library_code::mark(*code);
    testing::run_block(*code);
  }
};

// The words of the frames in progress while the field is stored (seen by on-change*) and while the value is
// computed (seen by record), for the same assignments made by library code and by user code.
TEST_F(LibraryCodeTest, AssignmentsThroughAPathInLibraryCodeRunInAFrameNamedEvalSetPath) {
  run_as_library("lib-set: func [obj v] [obj/x: v] lib-set-recorded: func [obj] [obj/x: record]");
  run("user-set: func [obj v] [obj/x: v] user-set-recorded: func [obj] [obj/x: record]");
  struct Case {
    const char* code;
    const char* seen;
    const char* recorded;
  };
  const Case cases[] = {
      {"lib-set o 5", "[on-change* eval-set-path lib-set]", "none"},
      {"user-set o 5", "[on-change* set-path user-set]", "none"},
      {"o/x: 5", "[on-change* set-path]", "none"},
      // While the value is computed, library code shows no frame of its own assignment.
      {"lib-set-recorded o", "[on-change* eval-set-path lib-set-recorded]", "[record lib-set-recorded]"},
      {"user-set-recorded o", "[on-change* set-path user-set-recorded]", "[record set-path user-set-recorded]"},
  };
  for (const Case& c : cases) {
    run("o/seen: recorded: none");
    run(c.code);
    EXPECT_EQ(show_run("o/seen"), c.seen) << c.code;
    EXPECT_EQ(show_run("recorded"), c.recorded) << c.code;
  }
}

// An error raised by the assignment names eval-set-path in its Where line; a tracer's error event sees the frame
// too, and no step of the library body.
TEST_F(LibraryCodeTest, AnAssignmentErrorInLibraryCodeNamesEvalSetPath) {
  run_as_library("lib-bad: func [obj] [obj/missing: 1]");
  EXPECT_EQ(show_run("e: try [lib-bad o] e/where"), "eval-set-path");
  EXPECT_EQ(show_run("e: try [o/missing: 1] e/where"), "set-path");
  run("log: copy [] tracer: func [event code offset value ref frame] [append log event "
      "if event = 'error [append/only log copy/part any [frames-from 'eval-set-path []] 2]]");
  run("try [do/trace [lib-bad o] :tracer]");
  EXPECT_EQ(show_run("log"), "[init enter fetch open fetch push call error [eval-set-path lib-bad] end]");
}

// eval-set-path only names frames: a call of it does nothing, and it refuses unset! as every untyped argument does.
TEST_F(LibraryCodeTest, EvalSetPathDoesNothing) {
  EXPECT_EQ(show_run("eval-set-path 1"), "unset");
  EXPECT_EQ(show_run("eval-set-path ()"), "script/expect-arg");
}

// The bodies the stages made are marked, and so are functions library code makes when it runs (keep, made by
// collect); do-file's body is interpreted code, and user functions are not library code.
TEST_F(LibraryCodeTest, TheStagesMarkTheirBodiesButDoFilesAndUserCode) {
  struct Case {
    const char* body;
    bool marked;
  };
  const Case cases[] = {
      {"body-of :replace", true},
      {"body-of :attempt", true},
      {"body-of :transcode-trace", true},
      {"body-of :parse-trace", true},
      {"body-of get in system/lexer 'tracer", true},
      {"first collect [keep/only body-of get first [keep]]", true},
      {"body-of :do-file", false},
      {"body-of func [a] [a + 1]", false},
      {"[a + 1]", false},
  };
  for (const Case& c : cases) {
    collector::Rooted body(run(std::string("first reduce [") + c.body + "]"));
    EXPECT_EQ(type_of(*body), TYPE_BLOCK) << c.body;
    EXPECT_EQ(library_code::marked(*body), c.marked) << c.body;
  }
}

}  // namespace
}  // namespace kiv
