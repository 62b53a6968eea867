#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "outside/tamsel/Log.h"
#include "outside/tamsel/TamselTestHooks.h"
#include "outside/tamsel/ZyTick.h"

namespace {

// Captures every written line for the lifetime of the fixture.
class LogCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    m_oldLevel = LOG_GetLevel();
    LOG_SetSink([this](int, std::string_view line) {
      std::lock_guard<std::mutex> hold(m_lock);
      m_lines.emplace_back(line);
    });
  }
  void TearDown() override {
    LOG_SetSink(nullptr);
    LOG_SetLevel(m_oldLevel);
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_lines;
  }
  int m_oldLevel = 1;
  std::mutex m_lock;
  std::vector<std::string> m_lines;
};


TEST_F(LogCapture, LevelsFilterBeforeFormatting) {
  LOG_SetLevel(2);
  EXPECT_FALSE(LOG_IsEnabled(1));
  EXPECT_TRUE(LOG_IsEnabled(3));
  // A filtered call never reads its arguments: this pointer would fault if
  // "%s" were formatted.
  const char* poison = reinterpret_cast<const char*>(static_cast<uintptr_t>(16));
  LOG_Print(0, __FILE__, "Test::Filtered", __LINE__, "%s", poison);
  LOG_Print(1, __FILE__, "Test::Filtered", __LINE__, "%s", poison);
  LOG_Print(2, "/src/stream/FaldrisOut.cpp", "FaldrisOut::DoACK", 42, "ACK  error!ack = [%d] zyseq = [%d]\n", 7, 5);
  std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "2 FaldrisOut.cpp:42 FaldrisOut::DoACK: ACK  error!ack = [7] zyseq = [5]");
  LOG_SetLevel(9);  // clamped to 3
  EXPECT_EQ(LOG_GetLevel(), 3);
}

TEST_F(LogCapture, OneWholeLinePerCallFromManyThreads) {
  LOG_SetLevel(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) LOG_Print(0, __FILE__, "Test::Threads", __LINE__, "t%d\nline %d\r\n", t, i);
    });
  }
  for (auto& th : threads) th.join();
  std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 800u);
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_NE(line.find("Test::Threads: t"), std::string::npos) << line;
  }
}

// A process starts at the level ZY_LOG_LEVEL names, read at the logger's
// first use, and at warnings and errors without it; a value that is no level
// is said once on standard error. Each case runs in a process of its own, in
// which nothing was logged before.
TEST(LogStartLevel, TheEnvironmentNamesTheLevelAProcessStartsWith) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* value;  // null: not set
    int level;
    bool noted;
  };
  const std::vector<Case> cases = {
      {nullptr, LOG_WARN, false}, {"", LOG_WARN, false},    {"0", LOG_TRACE, false}, {"1", LOG_INFO, false},
      {"2", LOG_WARN, false},     {"3", LOG_ERROR, false},  {"4", LOG_WARN, true},   {"loud", LOG_WARN, true},
      {"1 ", LOG_WARN, true},     {"-1", LOG_WARN, true},
  };
  for (const Case& c : cases) {
    if (c.value == nullptr) {
      ::unsetenv(LOG_LEVEL_VARIABLE);
    } else {
      ::setenv(LOG_LEVEL_VARIABLE, c.value, 1);
    }
    EXPECT_EXIT(std::exit(LOG_GetLevel()), ::testing::ExitedWithCode(c.level),
                c.noted ? "^2 Log.cpp:[0-9]+ LOG_Print: ZY_LOG_LEVEL=\"" : "")
        << (c.value != nullptr ? c.value : "(not set)");
  }
  ::unsetenv(LOG_LEVEL_VARIABLE);
}

TEST(ZyTick, HooksReplaceTheClockAndTheSleep) {
  uint32_t fake = 0xFFFFFFF0u;
  ZySetTickHook([&] { return fake; });
  uint32_t before = ZyMSGetTick();
  fake += 0x20;  // wraps
  EXPECT_EQ(ZyMSGetTick() - before, 0x20u);
  ZySetTickHook(nullptr);

  uint32_t slept = 0;
  ZySetSleepHook([&](uint32_t ms) { slept += ms; });
  ZySleep(5000);
  EXPECT_EQ(slept, 5000u);
  ZySetSleepHook(nullptr);

  uint32_t real = ZyMSGetTick();
  ZySetTickOffset(0u - real + 0xFFFFFFFFu);  // the next ticks cross the wrap
  uint32_t a = ZyMSGetTick();
  ZySleep(3);
  uint32_t b = ZyMSGetTick();
  ZySetTickOffset(0);
  EXPECT_GE(b - a, 3u);
  EXPECT_LT(b - a, 5000u);
}

}  // namespace
