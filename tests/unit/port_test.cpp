// A port whose actor is a handle! of native entries: every slot from 25 on goes to its table (a missing
// entry refuses the action), the slots below keep port!'s own row, and a handle that names no actor table
// makes the port invalid.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/handle_registry.h"
#include "datatypes/scalar/handle.h"
#include "datatypes/series/string.h"
#include "eval/port.h"
#include "language_support.h"

namespace kiv {
namespace {

using testing::define;
using testing::run;
using testing::show;

// The native entries are free functions with no state of their own, so they record their calls in
// this one list.
std::vector<std::string>& calls() {
  static std::vector<std::string> c;
  return c;
}

// A null part or seek means that the refinement was not used. The result is written over the
// port's cell, so the port is gone once the call returns.
Cell* native_read(Cell* port, Cell* part, Cell* seek, bool binary, bool lines, bool info, Cell*) {
  calls().push_back("read part=" + (part ? show(*part) : std::string("none")) + " seek=" + (seek ? show(*seek) : "none") +
                    (binary ? " binary" : "") + (lines ? " lines" : "") + (info ? " info" : ""));
  *port = cell::integer(7);
  return port;
}

// Answers a plain number, not a cell, and the dispatcher turns it into the integer! that the
// script sees.
int32_t native_length(Cell*) {
  calls().push_back("length?");
  return 12;
}

Cell* native_open_q(Cell* port) {
  calls().push_back("open?");
  *port = cell::logic(true);
  return port;
}

// tail? reads its port from the frame, as the frame-reading actions do.
Cell* native_tail_q() {
  calls().push_back("tail?");
  *stack::arguments() = cell::logic(false);
  // The result takes the place of the first argument, which is the port itself.
  return stack::arguments();
}

// One function serves two slots and `append` tells them apart. Without refinements the call
// arrives with part -1 and dup 1.
Cell* native_insert(Cell* port, Cell* value, const InsertRefinements& how, bool append) {
  calls().push_back(std::string(append ? "append " : "insert ") + show(*value) + " part=" + std::to_string(how.part) +
                    " dup=" + std::to_string(how.dup));
  return port;
}

port::NativeActor make_table() {
  port::NativeActor t;
  // entries[0] belongs to first_actor_slot, hence the subtraction; a lower slot would index
  // outside the table. Slots not set below have no entry, which the refusal test depends on.
  auto at = [&t](uint32_t slot) -> void*& { return t.entries[slot - port::first_actor_slot]; };
  // The cast drops the signature, so the compiler cannot notice a function whose parameters differ
  // from what the dispatcher passes for that slot.
  at(action::read) = reinterpret_cast<void*>(native_read);
  at(action::length_q) = reinterpret_cast<void*>(native_length);
  at(action::open_q) = reinterpret_cast<void*>(native_open_q);
  at(action::tail_q) = reinterpret_cast<void*>(native_tail_q);
  at(action::append) = reinterpret_cast<void*>(native_insert);
  at(action::insert) = reinterpret_cast<void*>(native_insert);
  return t;
}

class NativePortActor : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::init_language_environment();
    // Static because the actor is made from the table's address and the registered scheme goes on
    // using it in later tests.
    static const port::NativeActor table = make_table();
    static bool registered = false;
    // The scheme stays registered between tests, so this runs once. The word native-actor must be
    // defined before the line of source that refers to it.
    if (!registered) {
      registered = true;
      define("native-actor", port::make_native_actor(&table));
      run("register-scheme/native make system/standard/scheme [name: 'native] native-actor");
    }
    calls().clear();
  }
};

TEST_F(NativePortActor, SlotsFromAppendOnGoToTheTable) {
  struct Case {
    const char* code;
    const char* result;
    const char* call;
  };
  const Case cases[] = {
      {"read make port! [scheme: 'native]", "7", "read part=none seek=none"},
      {"read/part/seek/binary/lines make port! [scheme: 'native] 3 4", "7", "read part=3 seek=4 binary lines"},
      {"length? make port! [scheme: 'native]", "12", "length?"},
      {"open? make port! [scheme: 'native]", "true", "open?"},
      {"tail? make port! [scheme: 'native]", "false", "tail?"},
      {"type? append/dup make port! [scheme: 'native] 'x 3", "port!", "append x part=-1 dup=3"},
      {"type? insert make port! [scheme: 'native] 1", "port!", "insert 1 part=-1 dup=1"},
  };
  for (const Case& c : cases) {
    // Emptied for each case, so comparing with a list of one string also proves that the table was
    // called exactly once.
    calls().clear();
    std::string error;
    Cell r = run(c.code, &error);
    EXPECT_EQ(error, "") << c.code;
    EXPECT_EQ(show(r), c.result) << c.code;
    EXPECT_EQ(calls(), std::vector<std::string>{c.call}) << c.code;
  }
}

TEST_F(NativePortActor, AMissingEntryRefusesTheAction) {
  // make_table sets no entry for close, copy or write, so each of them must fail before any native
  // function runs.
  for (const char* code : {"close make port! [scheme: 'native]", "copy make port! [scheme: 'native]",
                           "write make port! [scheme: 'native] 1"}) {
    std::string error;
    run(code, &error);
    EXPECT_EQ(error, "access/no-port-action") << code;
  }
  EXPECT_TRUE(calls().empty());
}

TEST_F(NativePortActor, SlotsBelowAppendKeepThePortRow) {
  std::string error;
  Cell r = run("copy/part mold make port! [scheme: 'native] 12", &error);
  EXPECT_EQ(error, "");
  // mold/part stops after 12 characters, `make port! [`; the outer quotes come from show.
  EXPECT_EQ(show(r), "\"make port! [\"");
  EXPECT_EQ(show(run("reflect make port! [scheme: 'native] 'class")), "2");
  run("random make port! [scheme: 'native]", &error);
  // The error comes from port!'s own row: random is not looked up in the table, which would have
  // answered no-port-action.
  EXPECT_EQ(error, "script/expect-arg");
  EXPECT_TRUE(calls().empty());
}

TEST_F(NativePortActor, AHandleThatNamesNoActorTableMakesThePortInvalid) {
  // The handle is a proper registry entry, only of kind fd, so it is the kind alone that makes the
  // port invalid.
  define("fd-handle", handle::make_value(handle_registry::add(handle_registry::Kind::fd, 1), handle_registry::Kind::fd));
  run("register-scheme/native make system/standard/scheme [name: 'fd-actor] fd-handle");
  std::string error;
  run("length? make port! [scheme: 'fd-actor]", &error);
  EXPECT_EQ(error, "access/invalid-port");
  EXPECT_TRUE(calls().empty());
}

}  // namespace
}  // namespace kiv
