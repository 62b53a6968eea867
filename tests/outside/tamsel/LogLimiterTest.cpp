// The limiter of log lines that a loop can drive: each key's first line at
// once, then one line an interval with the count of what was held back, and
// a bounded number of lines however many keys a loop runs through.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "outside/tamsel/Log.h"
#include "outside/tamsel/LogLimiter.h"
#include "outside/tamsel/TamselTestHooks.h"

namespace {

// Captures the written lines and drives Tamsel's tick by hand.
class LimitedLog : public ::testing::Test {
 protected:
  void SetUp() override {
    m_oldLevel = LOG_GetLevel();
    LOG_SetLevel(LOG_WARN);
    LOG_SetSink([this](int, std::string_view line) {
      std::lock_guard<std::mutex> hold(m_lock);
      m_lines.emplace_back(line);
    });
    ZySetTickHook([this] { return m_now.load(); });
  }
  void TearDown() override {
    ZySetTickHook(nullptr);
    LOG_SetSink(nullptr);
    LOG_SetLevel(m_oldLevel);
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_lines;
  }
  void Refuse(ZyLogLimiter& limiter, uint64_t pipe, int level = LOG_WARN) {
    LOG_PrintLimited(limiter, pipe, level, "/src/routing/x.cpp", "Test::Write", 7,
                     "a write to pipe %llu is refused: it has ended\n", static_cast<unsigned long long>(pipe));
  }

  int m_oldLevel = LOG_WARN;
  std::atomic<uint32_t> m_now{0xFFFFF000u};  // the tick wraps within the first interval
  std::mutex m_lock;
  std::vector<std::string> m_lines;
};

TEST_F(LimitedLog, AKeyRefusedInALoopWritesItsFirstLineThenOneAnIntervalWithTheCount) {
  ZyLogLimiter limiter(10000);
  for (int i = 0; i < 100000; ++i) {
    Refuse(limiter, 12);
    if (i % 100 == 0) m_now += 1;  // 1000 ms pass over the loop
  }
  ASSERT_EQ(Lines().size(), 1u);
  EXPECT_EQ(Lines()[0], "2 x.cpp:7 Test::Write: a write to pipe 12 is refused: it has ended");

  m_now += 9000;  // the interval since the first line is over
  Refuse(limiter, 12);
  Refuse(limiter, 12);
  ASSERT_EQ(Lines().size(), 2u);
  EXPECT_EQ(Lines()[1], "2 x.cpp:7 Test::Write: a write to pipe 12 is refused: it has ended; 99999 more like it in 10 s");

  // Quiet for an interval and more: the next one is a first line again.
  m_now += 60000;
  Refuse(limiter, 12);
  ASSERT_EQ(Lines().size(), 3u);
  EXPECT_EQ(Lines()[2], "2 x.cpp:7 Test::Write: a write to pipe 12 is refused: it has ended; 1 more like it in 60 s");
}

TEST_F(LimitedLog, OneKeysFloodDoesNotHideAnotherKeysFirstLine) {
  ZyLogLimiter limiter(10000);
  for (int i = 0; i < 1000; ++i) Refuse(limiter, 12);
  Refuse(limiter, 13);
  for (int i = 0; i < 1000; ++i) Refuse(limiter, 12);
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("pipe 12 "), std::string::npos);
  EXPECT_NE(lines[1].find("pipe 13 "), std::string::npos);
}

TEST_F(LimitedLog, ALoopOverEverMoreKeysWritesABoundedNumberOfLinesAnInterval) {
  ZyLogLimiter limiter(10000);
  const std::size_t bound = ZyLogLimiter::kKeys + 1;
  uint64_t key = 1;
  for (int interval = 1; interval <= 3; ++interval) {
    for (int i = 0; i < 5000; ++i) Refuse(limiter, key++);
    EXPECT_LE(Lines().size(), bound * interval) << "interval " << interval;
    m_now += 10000;
  }
  // The keys beyond the table share one entry: its next line counts them.
  EXPECT_GE(Lines().size(), bound);
}

TEST_F(LimitedLog, AFilteredLevelWritesNothingAndCountsNothing) {
  ZyLogLimiter limiter(10000);
  for (int i = 0; i < 50; ++i) Refuse(limiter, 12, LOG_INFO);
  EXPECT_TRUE(Lines().empty());
  Refuse(limiter, 12);
  ASSERT_EQ(Lines().size(), 1u);
  EXPECT_EQ(Lines()[0].find("more like it"), std::string::npos) << Lines()[0];
}

}  // namespace
