// The catch table: which region a system throw lands in, what passes on, and the thrown code around it.
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <vector>

#include "boot/entry.h"
#include "runtime/throw.h"

namespace {

using namespace kiv::sys;

// Checks which nested catch regions are offered a system throw, in what order, and which code
// stays set afterwards. The table test turns a list of regions into nested calls of catch_region,
// logs what the handlers see and compares the log with the expected one. The thrown code is shared
// state that outlives a case, so it is cleared between cases. A throw that nothing handles ends
// the process, so those tests run the outermost region in a child process and check its exit
// status and message.
struct Region {
  // The highest code the region is offered, itself included and compared unsigned.
  uint32_t level;
  // With an empty set the handler turns down whatever it is offered, so the throw travels on.
  std::set<uint32_t> handles;
};

// What a region's handler was offered, and the thrown code at that moment.
struct Offer {
  size_t region;
  uint32_t code;
  uint32_t thrown_code_then;
  bool operator==(const Offer&) const = default;
};

// Opens region i and recurses for the rest inside its body, so the last region is innermost and
// its handler runs first. Once a handler answers true, the calls around it return normally and the
// outer handlers see nothing.
void throw_inside(const std::vector<Region>& regions, size_t i, uint32_t code, std::vector<Offer>& offers) {
  if (i == regions.size()) {
    throw_(code);
    return;
  }
  catch_region(
      regions[i].level, [&] { throw_inside(regions, i + 1, code, offers); },
      [&](uint32_t c) {
        offers.push_back({i, c, thrown_code()});
        return regions[i].handles.count(c) > 0;
      });
}

struct ThrowCase {
  const char* name;
  std::vector<Region> regions;  // outermost first; the throw happens inside the innermost
  uint32_t code;
  std::vector<Offer> offers;  // in the order the handlers saw them
  uint32_t escaped;           // the code that left the outermost region, 0 when one handled it
};

TEST(CatchTable, RegionsAdmitUpToTheirLevelAndPassOnWhatTheyDoNotHandle) {
  const Region try_ = {code_error, {code_error}};
  const Region lexer = {code_lexer, {code_lexer}};
  const Region loop = {code_break, {code_break, code_continue}};
  const Region function = {code_error, {code_return, code_exit}};
  const Region clean_up = {code_error, {}};
  const Region pages = {level_pages, {code_page_alloc, code_page_release}};
  const Region catch_all = {level_all, {}};

  // In the power overflow case pages has index 1 and is passed over because the code lies above
  // its level; clean_up at index 0 is offered the code, handles nothing and lets it escape.
  const ThrowCase cases[] = {
      {"lexer error stays in the lexer under a try", {try_, lexer}, code_lexer, {{1, code_lexer, code_lexer}}, 0},
      {"language error passes the lexer unoffered", {try_, lexer}, code_error, {{0, code_error, code_error}}, 0},
      {"return passes a loop that admits it", {function, loop}, code_return,
       {{1, code_return, code_return}, {0, code_return, code_return}}, 0},
      {"break lands in the innermost loop", {loop, loop}, code_break, {{1, code_break, code_break}}, 0},
      {"clean-up region rethrows unchanged", {try_, clean_up}, code_break,
       {{1, code_break, code_break}, {0, code_break, code_break}}, code_break},
      {"page failure stops at the page level", {try_, pages}, code_page_alloc,
       {{1, code_page_alloc, code_page_alloc}}, 0},
      {"integer power overflow is above the page level", {clean_up, pages}, code_int_power,
       {{0, code_int_power, code_int_power}}, code_int_power},
      {"codes compare unsigned", {try_, loop}, 0x80000000u, {}, 0x80000000u},
      {"only a catch-all admits the top code", {catch_all, try_}, level_all, {{0, level_all, level_all}}, level_all},
  };
  for (const ThrowCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Offer> offers;
    uint32_t escaped = 0;
    try {
      throw_inside(c.regions, 0, c.code, offers);
    } catch (const SystemThrow& t) {
      escaped = t.code;
    }
    EXPECT_EQ(offers, c.offers);
    EXPECT_EQ(escaped, c.escaped);
    // A handled throw leaves no code behind; an unsettled one keeps it.
    EXPECT_EQ(thrown_code(), c.escaped);
    // An escaped case leaves its code set, and it would carry over into the next case.
    set_thrown_code(0);
  }
}

TEST(CatchTable, RegionAnswersTheCodeItHandledOrZero) {
  int handler_calls = 0;
  auto count = [&](uint32_t) { return ++handler_calls, true; };
  EXPECT_EQ(catch_region(code_error, [] {}, count), 0u);
  EXPECT_EQ(handler_calls, 0);
  EXPECT_EQ(catch_region(code_error, [] { throw_(code_return); }, count), code_return);
  EXPECT_EQ(handler_calls, 1);
  EXPECT_EQ(thrown_code(), 0u);
}

TEST(CatchTable, ThrowOfZeroReturnsAtOnce) {
  bool went_on = false;
  // The assignment after the comma runs only if throw_ comes back instead of unwinding.
  EXPECT_EQ(catch_region(level_all, [&] { throw_(0), went_on = true; }, [](uint32_t) { return true; }), 0u);
  EXPECT_TRUE(went_on);
  EXPECT_EQ(thrown_code(), 0u);
}

TEST(CatchTable, OutermostRegionAnswersTheBodysStatus) {
  EXPECT_EQ(kiv::boot::outermost_region([] { return 7; }), 7);
  EXPECT_EQ(kiv::boot::outermost_region([] {
              catch_region(code_error, [] { throw_(code_error); }, [](uint32_t) { return true; });
              return 0;
            }),
            0);
}

uint32_t code_to_throw;

TEST(CatchTableDeathTest, ThrowThatNoRegionHandlesEndsTheProcessWith95) {
  // Whatever the code: one that no region admits, and one that a region admits but passes on.
  for (uint32_t code : std::initializer_list<uint32_t>{code_lexer, code_break, code_error, 0x80000000u, level_all}) {
    SCOPED_TRACE(code);
    // Set before the child process starts; the lambdas capture nothing, so the code reaches them
    // through this variable.
    code_to_throw = code;
    EXPECT_EXIT(kiv::boot::outermost_region([] {
                  catch_region(code_break, [] { throw_(code_to_throw); }, [](uint32_t) { return false; });
                  return 0;
                }),
                ::testing::ExitedWithCode(95),
                "^\\*\\*\\* Runtime Error 95: no CATCH for THROW\n\\*\\*\\* at: [0-9A-F]{8,16}h\n$");
  }
}

TEST(CatchTableDeathTest, OtherExceptionAtTheOutermostRegionIsUnknownError) {
  // The return type is spelled out because a body that only throws would be deduced as void. The
  // pattern has no closing anchor, so text after the first line is not checked.
  EXPECT_EXIT(kiv::boot::outermost_region([]() -> int { throw std::runtime_error("x"); }),
              ::testing::ExitedWithCode(99), "^\\*\\*\\* Runtime Error 99: unknown error\n");
}

}  // namespace
