// The paint pacer: many new frames, one pass on the deadline, every changed
// target told once, and quiet when nothing changes. The clock is the test's.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "platform/ui/PaintPacer.h"

namespace {

using ui::PaintPacer;

struct CountingTarget : PaintPacer::Target {
  int due = 0;
  void Due() override { ++due; }
};

constexpr int kPeriod = 33;

TEST(PaintPacer, ChangesFromManyThreadsArmOnceAndArePaintedInOnePassOnTheDeadline) {
  std::atomic<int> arms{0};
  PaintPacer pacer([&] { ++arms; });
  constexpr int kTargets = 64;
  std::vector<std::shared_ptr<CountingTarget>> targets;
  for (int i = 0; i < kTargets; ++i) targets.push_back(std::make_shared<CountingTarget>());

  // The first frame after a quiet spell is painted at once.
  pacer.Changed(targets[0]);
  EXPECT_EQ(arms.load(), 1);
  std::optional<std::int64_t> next = pacer.Tick(1000, kPeriod);
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(*next, 1000 + kPeriod);
  EXPECT_EQ(targets[0]->due, 1);

  // Every cell gets a frame from the decode threads before the next tick:
  // nobody asks the user-interface thread for anything meanwhile.
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p) {
    producers.emplace_back([&, p] {
      for (int i = p; i < kTargets; i += 4) pacer.Changed(targets[i]);
    });
  }
  for (auto& producer : producers) producer.join();
  EXPECT_EQ(arms.load(), 1);

  // A tick before the deadline paints nothing and names the deadline.
  next = pacer.Tick(1000 + 10, kPeriod);
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(*next, 1000 + kPeriod);
  for (const auto& target : targets) EXPECT_LE(target->due, 1);

  // On the deadline one pass tells every changed target once.
  next = pacer.Tick(1000 + kPeriod, kPeriod);
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(*next, 1000 + 2 * kPeriod);
  EXPECT_EQ(targets[0]->due, 2);
  for (int i = 1; i < kTargets; ++i) EXPECT_EQ(targets[i]->due, 1) << "target " << i;

  // A tick with nothing new: the pacer falls quiet; the next frame arms it
  // again and, a period after the last pass, is painted at once.
  EXPECT_FALSE(pacer.Tick(1000 + 2 * kPeriod, kPeriod).has_value());
  EXPECT_EQ(arms.load(), 1);
  pacer.Changed(targets[5]);
  EXPECT_EQ(arms.load(), 2);
  next = pacer.Tick(1000 + 2 * kPeriod + 3, kPeriod);
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(targets[5]->due, 2);
}

TEST(PaintPacer, ATargetGoneBeforeItsPassIsSkippedAndTheOthersStillPainted) {
  PaintPacer pacer([] {});
  auto kept = std::make_shared<CountingTarget>();
  auto gone = std::make_shared<CountingTarget>();
  pacer.Changed(gone);
  pacer.Changed(kept);
  const std::weak_ptr<CountingTarget> watch = gone;
  gone.reset();  // a surface closed between its frame and the pass
  EXPECT_TRUE(watch.expired());
  ASSERT_TRUE(pacer.Tick(0, kPeriod).has_value());
  EXPECT_EQ(kept->due, 1);
}

TEST(PaintPacer, ATickThatComesBackALittleEarlyStillPaints) {
  PaintPacer pacer([] {});
  auto target = std::make_shared<CountingTarget>();
  pacer.Changed(target);
  ASSERT_TRUE(pacer.Tick(0, kPeriod).has_value());
  pacer.Changed(target);
  // A timer rounding its deadline down by a millisecond must not cost a
  // second wake-up for the same pass.
  ASSERT_TRUE(pacer.Tick(kPeriod - 1, kPeriod).has_value());
  EXPECT_EQ(target->due, 2);
}

TEST(PaintPacer, ThePeriodFollowsTheScreenButNeverPaintsMoreThan30TimesASecond) {
  const struct {
    double hz;
    int periodMs;
  } cases[] = {
      {60, 33}, {144, 33}, {30, 34}, {25, 40}, {20, 50}, {7.5, 134}, {0, 33}, {-1, 33}, {std::nan(""), 33},
      {std::numeric_limits<double>::infinity(), 33},
  };
  for (const auto& c : cases) EXPECT_EQ(ui::PaintPeriodMs(c.hz), c.periodMs) << c.hz << " Hz";
}

}  // namespace
