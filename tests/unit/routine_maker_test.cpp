// The start-up routine maker: once start-up has ended it makes no routine, from a table or from a stage's
// source.
#include <gtest/gtest.h>

#include "library/routines.h"
#include "language_support.h"

namespace kiv {
namespace {

using testing::error_of;
using testing::show_run;

routine::Value answer_seven(const routine::Value*, uint32_t) { return routine::Value{.integer = 7}; }

// Tries to make a routine from a table row after start-up.
routine::Value make_late_routine(const routine::Value*, uint32_t) {
  static const library::RoutineRow rows[] = {{"late-routine", "", answer_seven, routine::return_integer}};
  library::make_routines(rows);
  return routine::Value{.integer = 0};
}

class RoutineMakerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::init_language_environment();
    testing::define_routine("make-late-routine", "", make_late_routine, routine::return_integer, false);
  }
};

TEST_F(RoutineMakerTest, NoRoutineIsMadeAfterStartUp) {
  EXPECT_EQ(error_of("make-late-routine"), "internal/routines");
  EXPECT_EQ(show_run("value? 'late-routine"), "false");
  EXPECT_EQ(show_run("value? 'system-routine"), "false");
}

}  // namespace
}  // namespace kiv
