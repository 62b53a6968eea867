/*
 * Covers the conversion between UTC milliseconds and local calendar fields, and the clocks the
 * program can swap. Tests that convert set TZ first, since their expected fields hold for one
 * zone. A FakeClock carries a wall time and a tick that advance together but can be set apart.
 * ScopedProcessClock makes a given clock the one that ProcessClock and the free TickMs use, and
 * puts the former one back when its scope ends.
 */
#include "platform/sys/Clock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "TestSupport.h"

namespace platform::sys {
namespace {

using testing_support::ScopedEnv;

TEST(Clock, ToLocalTimeAndBackInAZoneWithoutDaylightSaving) {
  ScopedEnv tz("TZ", "Asia/Shanghai");
  // 2014-07-05 04:34:56.789 UTC.
  const LocalTime local = ToLocalTime(1404534896789);
  // Shanghai is eight hours ahead of UTC, so 04:34 becomes 12:34. The last field is the weekday
  // counted from Sunday as 0, and 6 is a Saturday.
  EXPECT_EQ(local, (LocalTime{2014, 7, 5, 12, 34, 56, 789, 6}));
  EXPECT_EQ(FromLocalTime(local), 1404534896789);

  // Before the epoch; -1 s is also mktime's error value.
  EXPECT_EQ(ToLocalTime(-1), (LocalTime{1970, 1, 1, 7, 59, 59, 999, 4}));
  // Seconds round down, so -1 ms is second -1 plus 999 ms, and -1000 + 999 gives -1 again. The
  // next case lands on second -1 exactly and must still come back as a value.
  EXPECT_EQ(FromLocalTime(LocalTime{1970, 1, 1, 7, 59, 59, 999, 0}), -1);
  EXPECT_EQ(FromLocalTime(LocalTime{1970, 1, 1, 7, 59, 59, 0, 0}), -1000);
}

TEST(Clock, ExtremeTimesConvertWithoutOverflow) {
  ScopedEnv tz("TZ", "Asia/Shanghai");
  for (std::int64_t ms : {INT64_MIN, INT64_MIN + 1, INT64_MAX}) {
    const LocalTime local = ToLocalTime(ms);
    // A plain remainder of a negative time would be negative, so this holds only if the
    // milliseconds are taken after rounding down.
    EXPECT_GE(local.millisecond, 0) << ms;
    EXPECT_LE(local.millisecond, 999) << ms;
    EXPECT_GE(local.month, 0) << ms;
    EXPECT_LE(local.month, 12) << ms;
  }
  // INT64_MIN ends in 808, so its remainder is -808, and -808 + 1000 gives 192. INT64_MAX ends in
  // 807 and needs no correction.
  EXPECT_EQ(ToLocalTime(INT64_MIN).millisecond, 192);
  EXPECT_EQ(ToLocalTime(INT64_MAX).millisecond, 807);
}

TEST(Clock, DaylightSavingIsDecidedByTheSystem) {
  ScopedEnv tz("TZ", "Europe/Berlin");
  EXPECT_EQ(ToLocalTime(1625133600000).hour, 12);  // 10:00 UTC in summer
  EXPECT_EQ(ToLocalTime(1610704800000).hour, 11);  // 10:00 UTC in winter
  // The fields carry no daylight saving flag, so the two hour offset in July and the one hour
  // offset in January must come from the zone's rules.
  EXPECT_EQ(FromLocalTime(LocalTime{2021, 7, 1, 12, 0, 0, 0, 0}), 1625133600000);
  EXPECT_EQ(FromLocalTime(LocalTime{2021, 1, 15, 11, 0, 0, 0, 0}), 1610704800000);

  // A whole year in odd steps, across both changes: local fields always come
  // back; the instant too, except in the hour that repeats in autumn.
  constexpr std::int64_t kHourMs = 3600000;
  // The step is shorter than an hour, so the repeated hour is sampled at least once, and the odd
  // 123 ms keeps the seconds and milliseconds changing.
  for (std::int64_t ms = 1609459200000; ms < 1640995200000; ms += 37 * 60000 + 123) {
    const LocalTime local = ToLocalTime(ms);
    const std::optional<std::int64_t> back = FromLocalTime(local);
    ASSERT_TRUE(back.has_value()) << ms;
    EXPECT_EQ(ToLocalTime(*back), local) << ms;
    // In the repeated hour the same local fields name two instants 3600000 ms apart, and either
    // one is a correct answer.
    EXPECT_TRUE(*back == ms || *back == ms + kHourMs || *back == ms - kHourMs) << ms;
    if (*back != ms) {
      EXPECT_EQ(local.month, 10) << ms;
    }
  }
}

TEST(Clock, FromLocalTimeRefusesInvalidFields) {
  ScopedEnv tz("TZ", "Asia/Shanghai");
  const LocalTime good{2024, 2, 29, 23, 59, 59, 999, 0};
  EXPECT_TRUE(FromLocalTime(good).has_value());
  EXPECT_TRUE(FromLocalTime(LocalTime{2000, 2, 29, 0, 0, 0, 0, 0}).has_value());
  EXPECT_TRUE(FromLocalTime(LocalTime{2024, 1, 1, 0, 0, 0, 0, 99}).has_value());  // dayOfWeek not read

  // Changes a valid leap day and converts the copy, so that a refusal can be put down to the
  // change alone.
  auto with = [&](auto change) {
    LocalTime t = good;
    change(t);
    return FromLocalTime(t);
  };
  EXPECT_EQ(with([](LocalTime& t) { t.year = 2023; }), std::nullopt);  // no 29 February
  // 1900 is divisible by 100 but not by 400, so it has no 29 February, while 2000 above has one.
  EXPECT_EQ(with([](LocalTime& t) { t.year = 1900; }), std::nullopt);
  EXPECT_EQ(with([](LocalTime& t) { t.year = 0; }), std::nullopt);
  EXPECT_EQ(with([](LocalTime& t) { t.month = 0; }), std::nullopt);
  EXPECT_EQ(with([](LocalTime& t) { t.month = 13; }), std::nullopt);
  // The day changes too, because 29 April would be a valid date.
  EXPECT_EQ(with([](LocalTime& t) { t.month = 4, t.day = 31; }), std::nullopt);
  EXPECT_EQ(with([](LocalTime& t) { t.day = 0; }), std::nullopt);
  EXPECT_EQ(with([](LocalTime& t) { t.hour = 24; }), std::nullopt);
  EXPECT_EQ(with([](LocalTime& t) { t.minute = 60; }), std::nullopt);
  EXPECT_EQ(with([](LocalTime& t) { t.second = -1; }), std::nullopt);
  EXPECT_EQ(with([](LocalTime& t) { t.millisecond = 1000; }), std::nullopt);
}

TEST(Clock, FakeClockMovesByHand) {
  ScopedEnv tz("TZ", "Asia/Shanghai");
  FakeClock clock(1404534896789, 5000);
  EXPECT_EQ(clock.Now(), 1404534896);
  EXPECT_EQ(clock.LocalNow(), (LocalTime{2014, 7, 5, 12, 34, 56, 789, 6}));

  // 896789 + 1211 gives 898000 in the last digits of the wall time, and the tick goes from 5000 to
  // 6211.
  clock.AdvanceMs(1211);
  EXPECT_EQ(clock.NowMs(), 1404534898000);
  EXPECT_EQ(clock.TickMs(), 6211);
  clock.SetWallMs(-1500);  // the wall time may jump back
  // -1500 ms is -1.5 s, which rounds down to -2 rather than towards zero.
  EXPECT_EQ(clock.Now(), -2);
  EXPECT_EQ(clock.TickMs(), 6211);
  clock.SetTickMs(1);
  EXPECT_EQ(clock.TickMs(), 1);
  EXPECT_EQ(clock.NowMs(), -1500);
}

TEST(Clock, FakeClockIsSafeToMoveFromSeveralThreads) {
  FakeClock clock(1000, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        clock.AdvanceMs(1);
        (void)clock.NowMs();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Four threads add 1 ms a thousand times each, so a single lost update would leave the sum below
  // 4000.
  EXPECT_EQ(clock.TickMs(), 4000);
  EXPECT_EQ(clock.NowMs(), 5000);
}

TEST(Clock, ScopedProcessClockInstallsAndRestores) {
  EXPECT_EQ(&ProcessClock(), &SystemClock());
  FakeClock outer(1, 1);
  {
    // Installers must end in the reverse order of their making, as nested scopes ensure, since
    // each one puts back the clock it found. Each fake is declared before its installer and so
    // outlives it.
    ScopedProcessClock installOuter(outer);
    EXPECT_EQ(&ProcessClock(), &outer);
    FakeClock inner(2, 20);
    {
      ScopedProcessClock installInner(inner);
      EXPECT_EQ(ProcessClock().NowMs(), 2);
      EXPECT_EQ(TickMs(), 20);
    }
    EXPECT_EQ(&ProcessClock(), &outer);
    EXPECT_EQ(TickMs(), 1);
  }
  EXPECT_EQ(&ProcessClock(), &SystemClock());
}

TEST(Clock, SystemTickNeverGoesBack) {
  Clock& clock = SystemClock();
  std::int64_t last = clock.TickMs();
  for (int i = 0; i < 1000; ++i) {
    const std::int64_t now = clock.TickMs();
    // Equal readings are fine, since many calls fit into one millisecond.
    ASSERT_GE(now, last);
    last = now;
  }
}

}  // namespace
}  // namespace platform::sys
