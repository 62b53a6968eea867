#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "outside/tamsel/ZyCritSection.h"
#include "outside/tamsel/ZyCritSectionEX.h"

namespace {

// Runs `body` on another thread and returns its result (bounded by the
// time-outs inside `body`).
template <typename Body>
bool OnOtherThread(Body body) {
  return std::async(std::launch::async, body).get();
}

TEST(ZyCritSectionEX, LocksReportTimeOutAsFalse) {
  ZyCritSectionEX lock;
  ASSERT_TRUE(lock.WLock(0));
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(OnOtherThread([&] { return lock.RLock(30); }));
  EXPECT_FALSE(OnOtherThread([&] { return lock.WLock(30); }));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60));
  lock.UNWLock();

  ASSERT_TRUE(lock.RLock(0));
  EXPECT_TRUE(OnOtherThread([&] {
    bool had = lock.RLock(30);  // readers share
    if (had) lock.UNRLock();
    return had;
  }));
  EXPECT_FALSE(OnOtherThread([&] { return lock.WLock(30); }));
  lock.UNRLock();
  EXPECT_TRUE(OnOtherThread([&] {
    bool had = lock.WLock(30);
    if (had) lock.UNWLock();
    return had;
  }));
}

TEST(ZyCritSectionEX, SharedReEntryPassesAWaitingWriter) {
  ZyCritSectionEX lock;
  ASSERT_TRUE(lock.RLock(0));
  std::atomic<bool> writerHad{false};
  std::thread writer([&] {
    if (lock.WLock(5000)) {
      writerHad = true;
      lock.UNWLock();
    }
  });
  // Let the writer queue up; a new reader on another thread is now held back...
  bool blocked = false;
  for (int i = 0; i < 200 && !blocked; ++i) {
    blocked = !OnOtherThread([&] {
      bool had = lock.RLock(5);
      if (had) lock.UNRLock();
      return had;
    });
  }
  EXPECT_TRUE(blocked);
  // ...but this thread's second shared lock is granted at once.
  EXPECT_TRUE(lock.RLock(10));
  lock.UNRLock();
  EXPECT_FALSE(writerHad);
  lock.UNRLock();
  writer.join();
  EXPECT_TRUE(writerHad);
}

TEST(ZyCritSectionEX, WriterIsReEntrantAndUpgradeIsRefused) {
  ZyCritSectionEX lock;
  ASSERT_TRUE(lock.WLock(0));
  EXPECT_TRUE(lock.WLock(10));
  EXPECT_TRUE(lock.RLock(10));
  lock.UNRLock();
  lock.UNWLock();
  EXPECT_FALSE(OnOtherThread([&] { return lock.RLock(20); }));
  lock.UNWLock();

  ASSERT_TRUE(lock.RLock(0));
  EXPECT_FALSE(lock.WLock(0));  // would wait for itself
  {
    ZyAutoRWLock refused(&lock, 0);
    EXPECT_FALSE(refused.IsLocked());
  }
  lock.UNRLock();
  {
    ZyAutoRWLock exclusive(&lock, 0);
    EXPECT_TRUE(exclusive.IsLocked());
    EXPECT_FALSE(OnOtherThread([&] { return lock.RLock(20); }));
  }
  EXPECT_TRUE(OnOtherThread([&] {
    ZyAutoRWLock shared(&lock, 1);
    return shared.IsLocked();
  }));
}

TEST(ZyCritSection, IsReEntrantAndExcludesOthers) {
  ZyCritSection section;
  std::atomic<bool> otherHad{false};
  std::thread other;
  {
    ZyAutoLock outer(&section);
    ZyAutoLock inner(&section);  // the owner may take it again
    other = std::thread([&] {
      ZyAutoLock hold(&section);
      otherHad = true;
    });
    std::this_thread::yield();
    EXPECT_FALSE(otherHad);  // never true while this thread holds it
  }
  other.join();
  EXPECT_TRUE(otherHad);
}

}  // namespace
