// The library stages: the values each stage makes, type predicates that allocate nothing, and the typesets
// an argument is checked against.
#include <gtest/gtest.h>

#include <string>

#include "core/memory.h"
#include "datatypes/scalar/triple.h"
#include "language_support.h"
#include "library/loader.h"

namespace kiv {
namespace {

using testing::define;
using testing::error_of;
using testing::value_of;

class LibraryStagesTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::init_language_environment(); }
};

// The function!, routine! and object! values each stage makes. Stage 1 also makes the start-up routine maker
// (unset when start-up ends), and stage 3 the routine that answers the null handle. Stage 6 has its converters, the
// series helpers and math with a context of four helpers, and stage 7 parse-trace with its context, cause-error,
// mod, modulo, eval-set-path, show-memory-stats with a context of two helpers, transcode-trace, the series and
// the path helpers, suffix?, scan, load, save and do-file, the five words of the remote-file cache, the radian
// shortcuts, sqrt, the two date helpers, sum, average, dt and clock. Stage 10 makes the six codecs: ten image
// routines, and the KIVBIN codec's encode function and two routines.
// Stage 24 makes load-json and to-json with their two contexts, the unescaping routine, the decoding and the
// encoding routine each in an object of its own, and the JSON codec; stage 25 load-csv and to-csv with their
// shared context of nine encoder functions, load-csv's row-reading routine in an object of its own, and the CSV
// codec.
// Stage 12 makes register-scheme, the URL parser with its two functions, decode-url, and encode-url with its
// object of two helpers. Stage 13 makes the preprocessor object with its sixteen functions and the context that
// directive code runs in, and expand-directives.
TEST_F(LibraryStagesTest, EachStageMakesItsFunctionsRoutinesAndObjects) {
  struct Row {
    int stage, functions, routines, objects;
  };
  const Row rows[] = {
      {1, 0, 1, 0}, {2, 0, 24, 0}, {3, 0, 1, 0}, {4, 20, 0, 0}, {5, 0, 62, 0}, {6, 49, 0, 1}, {7, 51, 0, 2}, {9, 0, 0, 0}, {10, 1, 12, 6},
      {24, 11, 3, 5}, {25, 13, 1, 3}, {26, 0, 0, 1}, {28, 9, 1, 1}, {29, 7, 0, 0},
      // Stage 7 also makes extract-boot-args; stage 8 the system tree with its handlers and GC routines; stage 26
      // the program header, with construct over system/standard/header.
      {8, 9, 3, 33}, {15, 0, 0, 0},
      {12, 7, 0, 2},
      // Stage 11: the relations engine's six functions, the three handlers of reactor! and deep-reactor!, the two
      // makers and the eight reactive words; the objects system/reactivity, reactor! and deep-reactor!.
      {11, 19, 0, 3},
      {13, 17, 0, 2},
  };
  for (const Row& r : rows) {
    made::Counts made = library::made_by_stage(r.stage);
    EXPECT_EQ(made.functions, static_cast<uint32_t>(r.functions)) << "stage " << r.stage;
    EXPECT_EQ(made.routines, static_cast<uint32_t>(r.routines)) << "stage " << r.stage;
    EXPECT_EQ(made.objects, static_cast<uint32_t>(r.objects)) << "stage " << r.stage;
  }
}

// A predicate call allocates nothing, so no number of them brings a collection nearer.
TEST_F(LibraryStagesTest, PredicateCallsLeaveTheCollectorsCountersUnchanged) {
  const char* code =
      "x: [a] loop 10000 [integer? 1 unset? () series? x any-word? 'w scalar? 1x2 none? x planar? x block? x "
      "immediate? now/date number? 5% any-function? :print]";
  collector::Rooted block(testing::load_text(code));
  testing::run_block(*block);  // the first run fills the evaluator's caches
  memory::MemoryRecord before = memory::record();
  collector::Stats stats = collector::stats();
  testing::run_block(*block);
  EXPECT_EQ(memory::record().allocated_since, before.allocated_since);
  EXPECT_EQ(collector::stats().cycles, stats.cycles);
  EXPECT_EQ(memory::record().os_bytes, before.os_bytes);
}

// triple! belongs to no typeset: an any-type! argument refuses it. The internal datatypes symbol!, context!
// and series! are not members either.
TEST_F(LibraryStagesTest, TypesetsLeaveOutTripleAndTheInternalDatatypes) {
  define("a-triple", triple::make_value(1, 2, 3));
  EXPECT_EQ(error_of("also a-triple 1"), "script/expect-arg");
  EXPECT_EQ(error_of("probe a-triple"), "script/expect-arg");
  const char* typesets[] = {"internal!", "external!", "number!",     "planar!",      "any-point!", "scalar!",
                            "any-word!", "all-word!", "any-list!",   "any-path!",    "any-block!", "any-function!",
                            "any-object!", "any-string!", "series!", "immediate!",  "default!",   "any-type!"};
  for (const char* name : typesets) {
    Cell t = value_of(name);
    ASSERT_EQ(type_of(t), TYPE_TYPESET) << name;
    for (uint32_t id : {TYPE_SYMBOL, TYPE_CONTEXT, TYPE_SERIES, TYPE_TRIPLE})
      EXPECT_FALSE(typeset::has(t, id)) << name << " " << id;
  }
}

}  // namespace
}  // namespace kiv
