/*
 * Checks the helpers that turn benchmark rounds, /proc status text and perf stat output into
 * figures. The context-switch tests climb in steps: one status text gives a count, a task folder
 * gives a map from thread id to count, and two such maps give the switches between them. Fixed
 * inputs pin the exact results, and one test samples the running process itself.
 */
#include <gtest/gtest.h>
#include <time.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bench/support/PerfStatText.h"
#include "bench/support/ProcStats.h"
#include "bench/support/Spread.h"
#include "tests/support/BuildPaths.h"

namespace {

TEST(SpreadOf, MedianAndRangeOfRoundsInAnyOrder) {
  struct Case {
    std::vector<double> values;
    double median, low, high;
  };
  // No rounds give zeros throughout. The last row sorts to 1.0, 1.0, 1.05, 1.1, 3.5, so the third
  // value is the median and 3.5 shows only as the high end.
  const Case cases[] = {
      {{}, 0, 0, 0},
      {{1.07}, 1.07, 1.07, 1.07},
      {{1.2, 0.9, 1.0}, 1.0, 0.9, 1.2},
      // An even count: the mean of the two middle rounds.
      {{4, 1, 3, 2}, 2.5, 1, 4},
      // One round the machine disturbed moves the range, not the median.
      {{1.0, 1.1, 3.5, 1.0, 1.05}, 1.05, 1.0, 3.5},
  };
  for (const Case& c : cases) {
    const bench::Spread s = bench::SpreadOf(c.values);
    EXPECT_EQ(s.count, c.values.size());
    EXPECT_DOUBLE_EQ(s.median, c.median) << c.values.size() << " values";
    EXPECT_DOUBLE_EQ(s.low, c.low);
    EXPECT_DOUBLE_EQ(s.high, c.high);
  }
}

TEST(ContextSwitches, SumsBothKindsAndTellsAMissingCount) {
  EXPECT_EQ(bench::ContextSwitches("Name:\tx\nvoluntary_ctxt_switches:\t40\nnonvoluntary_ctxt_switches:\t2\n"), 42);
  // The longer label contains the shorter one, so a plain search for both would count this line
  // twice and give 14.
  EXPECT_EQ(bench::ContextSwitches("nonvoluntary_ctxt_switches:\t7\n"), 7);
  // Zero switches is a count; no line at all is none.
  EXPECT_EQ(bench::ContextSwitches("voluntary_ctxt_switches:\t0\nnonvoluntary_ctxt_switches:\t0\n"), 0);
  EXPECT_EQ(bench::ContextSwitches("Name:\tx\nThreads:\t3\n"), -1);
  EXPECT_EQ(bench::ContextSwitches(""), -1);
}

TEST(ThreadSwitches, ReadsEveryThreadOfATaskFolder) {
  const std::map<long, long> switches = bench::ThreadSwitches(std::string(test_support::kSourceDir) + "/tests/bench/fixtures/task");
  // Thread 103's folder has no status (it ended between the listing and the read).
  const std::map<long, long> expected = {{101, 5120 + 310}, {102, 77 + 3}};
  // The whole map is compared, so an entry for thread 103 would fail even with a count of 0 or -1.
  EXPECT_EQ(switches, expected);
  EXPECT_TRUE(bench::ThreadSwitches(std::string(test_support::kSourceDir) + "/tests/bench/fixtures/none").empty());
}

TEST(ThreadSwitches, OfThisProcessGrowWhenAThreadSleeps) {
  const std::map<long, long> before = bench::ThreadSwitches("/proc/self/task");
  // With an empty first sample each thread would count as new, and the check below could pass
  // without the sleep adding anything.
  ASSERT_FALSE(before.empty());
  // A sleep gives up the core: one voluntary switch at least.
  timespec pause{0, 2'000'000};
  nanosleep(&pause, nullptr);
  EXPECT_GE(bench::SwitchesBetween(before, bench::ThreadSwitches("/proc/self/task")), 1);
}

TEST(SwitchesBetween, CountsThreadsThatStartedAndNotThoseThatEnded) {
  struct Case {
    const char* what;
    std::map<long, long> before, after;
    long expected;
  };
  // Threads that stayed add their growth, 50 + 3 = 53; a new one adds its whole count, 10 + 25 =
  // 35. An ended thread's 10 is not subtracted. A count that fell from 900 to 12 means a new
  // thread, so 12 counts rather than -888.
  const Case cases[] = {
      {"threads that stayed", {{1, 100}, {2, 10}}, {{1, 150}, {2, 13}}, 53},
      {"a thread that started", {{1, 100}}, {{1, 110}, {7, 25}}, 35},
      {"a thread that ended", {{1, 100}, {2, 10}}, {{1, 104}}, 4},
      {"an id taken again by a new thread", {{5, 900}}, {{5, 12}}, 12},
      {"nothing sampled", {}, {}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(bench::SwitchesBetween(c.before, c.after), c.expected) << c.what;
}

TEST(PerfStatCount, FindsEachEventAndNoCountWherePerfHadNone) {
  const std::string output =
      "# started on Thu Dec 17 05:25:28 2026\n"
      "\n"
      "4889,,syscalls:sys_enter_poll,10003141,100.00,,\n"
      "12,,syscalls:sys_enter_ppoll,10003141,100.00,,\n"
      "<not counted>,,syscalls:sys_enter_epoll_wait,0,100.00,,\n"
      "<not supported>,,syscalls:sys_enter_select,0,100.00,,\n";
  struct Case {
    const char* event;
    std::optional<long> expected;
  };
  // An event without a line gives the same empty result as one perf could not count, which keeps
  // both apart from a measured 0.
  const Case cases[] = {
      {"syscalls:sys_enter_poll", 4889},
      {"syscalls:sys_enter_ppoll", 12},
      {"syscalls:sys_enter_epoll_wait", std::nullopt},
      {"syscalls:sys_enter_select", std::nullopt},
      {"syscalls:sys_enter_read", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(bench::PerfStatCount(output, c.event), c.expected) << c.event;
  EXPECT_EQ(bench::PerfStatCount("", "syscalls:sys_enter_poll"), std::nullopt);
  EXPECT_EQ(bench::PerfStatCount("garbage line\n,,\n", "syscalls:sys_enter_poll"), std::nullopt);
}

}  // namespace
