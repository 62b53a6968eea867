#include "platform/sys/TimerHost.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform::sys {
namespace {

constexpr std::intptr_t kMainFrame = 0x1000;
constexpr std::intptr_t kPlayWindow = 0x2000;

// Records "<name>@<tick>" for every firing.
struct FiringLog {
  FakeClock& clock;
  std::vector<std::string> entries;

  TimerCallback Record(std::string name) {
    return [this, name] { entries.push_back(name + "@" + std::to_string(clock.TickMs())); };
  }
};

using Log = std::vector<std::string>;

TEST(TimerHost, FakeHostFiresDueTimersInTimeOrderWithTheClockAtTheirDueTime) {
  FakeClock clock(0, 1000);
  FakeTimerHost host(clock);
  FiringLog log{clock, {}};
  host.SetTimer(kMainFrame, 108, 100, log.Record("A"));
  host.SetTimer(kMainFrame, 110, 250, log.Record("B"));

  host.AdvanceMs(99);
  EXPECT_TRUE(log.entries.empty());
  host.AdvanceMs(401);
  // Equal due times fire in the order the timers were set.
  EXPECT_EQ(log.entries, (Log{"A@1100", "A@1200", "B@1250", "A@1300", "A@1400", "A@1500", "B@1500"}));
  EXPECT_EQ(clock.TickMs(), 1500);
  EXPECT_EQ(clock.NowMs(), 500);  // the wall time moved with the tick

  log.entries.clear();
  host.AdvanceMs(35);  // nothing due: the clock still moves
  EXPECT_TRUE(log.entries.empty());
  EXPECT_EQ(clock.TickMs(), 1535);
  host.AdvanceMs(65);
  EXPECT_EQ(log.entries, (Log{"A@1600"}));
}

TEST(TimerHost, SetTimerRestartsAndKillStops) {
  FakeClock clock;
  FakeTimerHost host(clock);
  FiringLog log{clock, {}};
  host.SetTimer(kMainFrame, 1, 100, log.Record("old"));
  host.AdvanceMs(60);
  host.SetTimer(kMainFrame, 1, 100, log.Record("new"));  // the count starts again
  host.AdvanceMs(60);
  EXPECT_TRUE(log.entries.empty());
  host.AdvanceMs(40);
  EXPECT_EQ(log.entries, (Log{"new@160"}));

  host.SetTimer(kPlayWindow, 1, 10, log.Record("p1"));
  host.SetTimer(kPlayWindow, 2, 10, log.Record("p2"));
  EXPECT_EQ(host.ActiveCount(), 3u);
  host.KillTimer(kMainFrame, 1);
  EXPECT_FALSE(host.IsActive(kMainFrame, 1));
  host.KillTimers(kPlayWindow);
  EXPECT_EQ(host.ActiveCount(), 0u);
  log.entries.clear();
  host.AdvanceMs(1000);
  EXPECT_TRUE(log.entries.empty());
  host.KillTimer(kMainFrame, 99);  // killing an unknown timer is harmless
}

TEST(TimerHost, AZeroIntervalIsTakenAsTheMinimum) {
  FakeClock clock;
  FakeTimerHost host(clock);
  int fired = 0;
  host.SetTimer(kMainFrame, 1, 0, [&] { ++fired; });
  host.AdvanceMs(35);
  EXPECT_EQ(fired, 3);
}

TEST(TimerHost, CallbacksMaySetAndKillTimersThemselvesIncluded) {
  FakeClock clock;
  FakeTimerHost host(clock);
  FiringLog log{clock, {}};
  int selfKillCount = 0;
  // Kills itself on its third firing.
  host.SetTimer(kMainFrame, 1, 100, [&] {
    log.entries.push_back("self@" + std::to_string(clock.TickMs()));
    if (++selfKillCount == 3) host.KillTimer(kMainFrame, 1);
  });
  // Restarts itself with a longer interval on its first firing.
  bool restarted = false;
  host.SetTimer(kMainFrame, 2, 150, [&] {
    log.entries.push_back("slow@" + std::to_string(clock.TickMs()));
    if (!restarted) {
      restarted = true;
      host.SetTimer(kMainFrame, 2, 400, log.Record("slower"));
    }
  });
  // Kills another timer due at the same moment, and starts a new one that
  // falls due within the same advance.
  host.SetTimer(kMainFrame, 3, 200, [&] {
    log.entries.push_back("killer@" + std::to_string(clock.TickMs()));
    host.KillTimer(kPlayWindow, 7);
    host.SetTimer(kPlayWindow, 8, 50, log.Record("child"));
    host.KillTimer(kMainFrame, 3);
  });
  host.SetTimer(kPlayWindow, 7, 200, log.Record("victim"));

  host.AdvanceMs(600);
  // At 550 "slower" (set at 150) goes before "child" (set at 200).
  EXPECT_EQ(log.entries, (Log{"self@100", "slow@150", "self@200", "killer@200", "child@250", "self@300",
                              "child@300", "child@350", "child@400", "child@450", "child@500", "slower@550",
                              "child@550", "child@600"}));
  EXPECT_FALSE(host.IsActive(kMainFrame, 1));
  EXPECT_FALSE(host.IsActive(kPlayWindow, 7));
  EXPECT_TRUE(host.IsActive(kMainFrame, 2));
  EXPECT_TRUE(host.IsActive(kPlayWindow, 8));
  EXPECT_EQ(host.ActiveCount(), 2u);
}

TEST(TimerHost, ProcessHostNeverFiresUntilOneIsInstalled) {
  TimerHost& silent = ProcessTimerHost();
  bool fired = false;
  silent.SetTimer(kMainFrame, 1, 10, [&] { fired = true; });
  silent.KillTimers(kMainFrame);

  FakeClock clock;
  FakeTimerHost fake(clock);
  {
    ScopedTimerHost install(fake);
    EXPECT_EQ(&ProcessTimerHost(), &fake);
    ProcessTimerHost().SetTimer(kMainFrame, 114, 5000, [&] { fired = true; });
    fake.AdvanceMs(5000);
    EXPECT_TRUE(fired);
  }
  EXPECT_EQ(&ProcessTimerHost(), &silent);

  InstallTimerHost(&fake);
  EXPECT_EQ(&ProcessTimerHost(), &fake);
  InstallTimerHost(nullptr);
  EXPECT_EQ(&ProcessTimerHost(), &silent);
}

}  // namespace
}  // namespace platform::sys
