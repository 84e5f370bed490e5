/*
 * Starts real children through process::run and checks how a run can end: interrupted, over the
 * capture limit, failed to start, or left running unwaited. Each test fills a Request and reads
 * outcome, value and reason from the Result. The interrupt check is global to the process code, so
 * it is set just before a run and removed right after. The reaping checks look at the children of
 * this whole test process, so a child left over from elsewhere would upset them.
 */
#include "io/process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace {

namespace process = kiv::process;

using Clock = std::chrono::steady_clock;

process::Request shell(const std::string& code) {
  process::Request r;
  r.argv = {"/bin/sh", "-c", code};
  return r;
}

Clock::time_point interrupt_at;
// Stays true once the deadline has passed, so a check left installed would interrupt the next run
// too.
bool interrupt_due() { return Clock::now() >= interrupt_at; }

struct InterruptCase {
  const char* name;
  const char* code;
  bool capture;
  double most_seconds;  // SIGTERM answered at once; ignored, SIGKILL follows the grace
};

// An interrupt stops a waited child, whether it is draining pipes or only waited for, and whether it
// honours SIGTERM or needs SIGKILL; the child is reaped before run answers.
TEST(Process, InterruptStopsAndReapsTheChild) {
  // With exec the sleep replaces the shell and takes SIGTERM itself. An ignored signal stays
  // ignored in the programs a shell starts, so in the trap cases neither the shell nor its sleeps
  // end on SIGTERM.
  const InterruptCase cases[] = {
      {"honours TERM, plain wait", "exec sleep 30", false, 2.0},
      {"honours TERM, capturing", "exec sleep 30", true, 2.0},
      {"ignores TERM, plain wait", "trap '' TERM; sleep 30; sleep 30", false, 3.0},
      {"ignores TERM, capturing", "trap '' TERM; echo started; sleep 30; sleep 30", true, 3.0},
  };
  for (const InterruptCase& c : cases) {
    process::Request r = shell(c.code);
    if (c.capture) r.output.kind = process::Output::capture;
    // The 200 ms give the shell time to set its trap before the interrupt falls due.
    interrupt_at = Clock::now() + std::chrono::milliseconds(200);
    process::set_interrupt_check(interrupt_due);
    auto started = Clock::now();
    process::Result result = process::run(r);
    process::set_interrupt_check(nullptr);
    double took = std::chrono::duration<double>(Clock::now() - started).count();
    EXPECT_EQ(result.outcome, process::Outcome::interrupted) << c.name;
    EXPECT_LT(took, c.most_seconds) << c.name;
    // waitpid answers -1 with ECHILD only when there is no child at all; a running child would
    // give 0 and an unreaped one its pid. errno is cleared so that an old value cannot pass for
    // the answer.
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << c.name << ": a child is left to reap";
    EXPECT_EQ(errno, ECHILD) << c.name;
  }
}

// A capture past the limit kills the child instead of filling memory.
TEST(Process, CaptureLimitKillsTheChild) {
  for (bool error_stream : {false, true}) {
    // `yes` writes without end, so only the limit can finish the run. It is tried on each stream,
    // as the limit has to hold for both.
    process::Request r = shell(error_stream ? "yes >&2" : "yes");
    (error_stream ? r.error : r.output).kind = process::Output::capture;
    r.capture_limit = 100000;
    process::Result result = process::run(r);
    EXPECT_EQ(result.outcome, process::Outcome::capture_too_long) << error_stream;
  }
}

TEST(Process, FailedStartsAnswerTheReason) {
  // The process id keeps test programs that run side by side out of each other's folder.
  std::string folder = ::testing::TempDir() + "process_test_" + std::to_string(::getpid());
  ::mkdir(folder.c_str(), 0700);
  std::string plain = folder + "/not-executable";
  // The temporary stream closes the file at the end of this statement, before its mode is changed
  // and it is started.
  std::ofstream(plain) << "#!/bin/sh\n";
  ::chmod(plain.c_str(), 0644);
  struct Case {
    std::string program;
    bool search;
    std::string reason;
  } cases[] = {
      {folder + "/missing", false, "No such file or directory"},
      {plain, false, "Permission denied"},
      {"no-such-program-anywhere", true, "No such file or directory"},
      {folder, false, "Permission denied"},
  };
  // A file without the execute bit and a folder both fail with the same reason, since the system
  // refuses to execute either.
  for (const Case& c : cases) {
    process::Request r;
    r.argv = {c.program};
    r.search_path = c.search;
    process::Result result = process::run(r);
    EXPECT_EQ(result.outcome, process::Outcome::start_failed) << c.program;
    EXPECT_EQ(result.value, -1) << c.program;
    EXPECT_EQ(result.reason, c.reason) << c.program;
  }
  ::unlink(plain.c_str());
  ::rmdir(folder.c_str());
}

// Unwaited children are dropped from the table as they end, whatever order they end in.
TEST(Process, UnwaitedChildrenAreReapedAsTheyEnd) {
  // They end in another order than they start, and the last is killed by a signal instead of
  // exiting.
  for (const char* code : {"exit 0", "sleep 0.2", "exit 3", "sleep 0.1; kill -9 $$"}) {
    process::Request r = shell(code);
    r.wait = false;
    process::Result result = process::run(r);
    ASSERT_EQ(result.outcome, process::Outcome::started) << code;
    EXPECT_GT(result.value, 0) << code;
  }
  auto deadline = Clock::now() + std::chrono::seconds(5);
  // Polls for at most five seconds and stops as soon as the table is empty, so the usual run takes
  // little more than the longest sleep, 0.2 s.
  while (process::tracked_children() > 0 && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(process::tracked_children(), 0);
}

}  // namespace
