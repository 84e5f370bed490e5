// Operating-system wrappers: page failures as system throws, sleeping, the clock and the zone word.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <limits>
#include <vector>

#include "runtime/os.h"
#include "runtime/throw.h"

namespace {

namespace os = kiv::os;
using namespace kiv::sys;

uint32_t code_thrown_by(void (*f)()) {
  try {
    f();
  } catch (const SystemThrow& t) {
    EXPECT_EQ(thrown_code(), t.code);
    set_thrown_code(0);
    return t.code;
  }
  return 0;
}

uint32_t code_thrown_by_freeing(char* p, size_t size) {
  try {
    os::free_pages(p, size);
  } catch (const SystemThrow& t) {
    set_thrown_code(0);
    return t.code;
  }
  return 0;
}

TEST(OsPages, FailuresAreSystemThrows) {
  EXPECT_EQ(code_thrown_by([] { os::alloc_pages(0); }), code_page_alloc);
  EXPECT_EQ(code_thrown_by([] { os::alloc_pages(SIZE_MAX & ~size_t(4095)); }), code_page_alloc);
  EXPECT_EQ(code_thrown_by([] { os::free_pages(reinterpret_cast<void*>(12345), 4096); }), code_page_release);
  EXPECT_EQ(code_thrown_by([] {
              auto* p = static_cast<char*>(os::alloc_pages(1 << 16));
              p[0] = p[(1 << 16) - 1] = 1;
              os::free_pages(p, 1 << 16);
            }),
            0u);
}

TEST(OsPages, FreedBlocksAreReusedForTheSameSize) {
  auto* p = static_cast<char*>(os::alloc_pages(3 << 16));
  os::free_pages(p, 3 << 16);
  auto* q = static_cast<char*>(os::alloc_pages(3 << 16));
  EXPECT_EQ(p, q);
  q[0] = q[(3 << 16) - 1] = 1;
  auto* other = static_cast<char*>(os::alloc_pages(5 << 16));  // no kept block of that size
  EXPECT_NE(other, q);
  os::free_pages(other, 5 << 16);
  os::free_pages(q, 3 << 16);
}

// Blocks of a huge page or more start on a huge page's boundary; all of each block is theirs to write (the
// mapping is cut around it) and goes back whole, kept or not.
TEST(OsPages, BlocksOfHugePagesAreAlignedAndWhole) {
  constexpr size_t huge = size_t(2) << 20;
  struct Case {
    size_t size;
    bool aligned;
  } cases[] = {
      {huge - 4096, false}, {huge, true}, {huge + 4096, true}, {huge + (3 << 16), true}, {5 * huge + 8192, true},
  };
  for (const Case& c : cases) {
    std::vector<char*> blocks;
    for (int i = 0; i < 3; ++i) {  // neighbours too: the cut parts must not overlap a later block
      auto* p = static_cast<char*>(os::alloc_pages(c.size));
      if (c.aligned) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % huge, 0u) << c.size;
      }
      for (char* b : blocks) EXPECT_TRUE(p + c.size <= b || b + c.size <= p) << c.size;
      p[0] = p[c.size / 2] = p[c.size - 1] = 1;
      blocks.push_back(p);
    }
    for (char* p : blocks) EXPECT_EQ(p[0] + p[c.size / 2] + p[c.size - 1], 3) << c.size;
    for (char* p : blocks) {
      EXPECT_EQ(code_thrown_by_freeing(p, c.size), 0u) << c.size;
    }
  }
}

TEST(OsSleep, Milliseconds) {
  struct Case {
    double seconds;
    int32_t ms;
  } cases[] = {
      {0.0001, 1}, {2.5, 2500}, {0, 1}, {-3, 1}, {0.0019, 1}, {1e12, INT32_MAX},
      {std::numeric_limits<double>::quiet_NaN(), 1},
  };
  for (const Case& c : cases) EXPECT_EQ(os::sleep_milliseconds(c.seconds), c.ms) << c.seconds;
}

// The second of the fine clock: time() reads a coarse clock that can lag it by a tick, and a reading taken
// between two of its answers could then be a second after the later one.
static time_t realtime_second() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec;
}

TEST(OsTime, OneReadingGivesTheSecondAndTheZoneOfThatSecond) {
  time_t before = realtime_second();
  os::ClockReading local = os::read_clock(false);
  time_t after = realtime_second();
  EXPECT_GE(local.seconds, before);
  EXPECT_LE(local.seconds, after);
  EXPECT_GE(local.nanoseconds, 0);
  EXPECT_LT(local.nanoseconds, 1000000000);
  struct tm tm {};
  time_t second = local.seconds;
  ASSERT_NE(localtime_r(&second, &tm), nullptr);
  EXPECT_EQ(local.offset, tm.tm_gmtoff);
  EXPECT_EQ(os::read_clock(true).offset, 0);  // UTC carries no zone
}

TEST(OsEnvironment, CurrentDirAndVariables) {
  std::string here = os::get_current_dir();
  EXPECT_EQ(here, std::filesystem::current_path().string());
  ASSERT_TRUE(os::set_current_dir("/"));
  EXPECT_EQ(os::get_current_dir(), "/");
  EXPECT_FALSE(os::set_current_dir("/no/such/folder/here"));
  ASSERT_TRUE(os::set_current_dir(here.c_str()));

  std::string value = "unchanged";
  EXPECT_FALSE(os::get_env("KIV_TEST_NO_SUCH_VARIABLE", value));
  EXPECT_EQ(value, "unchanged");
  ASSERT_TRUE(os::set_env("KIV_TEST_VARIABLE", "v\xC3\xA9"));
  EXPECT_TRUE(os::get_env("KIV_TEST_VARIABLE", value));
  EXPECT_EQ(value, "v\xC3\xA9");
  unsetenv("KIV_TEST_VARIABLE");
}

TEST(OsSecureRandom, FillsTheBuffer) {
  std::vector<uint8_t> first(64, 0), second(64, 0);
  os::secure_random(first);
  os::secure_random(second);
  // Two 512-bit draws agree, or one is all zero, with negligible probability.
  EXPECT_NE(first, second);
  EXPECT_NE(first, std::vector<uint8_t>(64, 0));
  os::secure_random(std::span<uint8_t>());
}

}  // namespace
