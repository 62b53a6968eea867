#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "outside/tamsel/ZyEvent.h"
#include "outside/tamsel/ZyThread.h"

namespace {

// The usual shape of a stack thread: loop while running, wait on an event.
class Worker : public ZyThread {
 public:
  ~Worker() override { Stop(); }
  void ThreadMain() override {
    while (m_running) {
      if (m_wake.WaitZyEvent(0)) ++m_wakeups;
    }
  }
  void Stop() {
    m_running = false;
    m_wake.SetZyEvent();
    WaitForZyThread();
  }
  std::atomic<bool> m_running{true};
  std::atomic<int> m_wakeups{0};
  ZyEvent m_wake;
};

TEST(ZyThread, StartStopAndWaitTwice) {
  Worker worker;
  EXPECT_FALSE(worker.IsZyThreadStarted());  // the constructor started nothing
  ASSERT_TRUE(worker.StartZyThread());
  EXPECT_FALSE(worker.StartZyThread());      // one thread per object
  worker.m_wake.SetZyEvent();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (worker.m_wakeups == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_EQ(worker.m_wakeups, 1);
  worker.Stop();
  worker.WaitForZyThread();  // again: returns at once
  EXPECT_FALSE(worker.IsZyThreadStarted());
}

// A thread that waits for itself, as an owner's stop path may when it runs on
// the thread being stopped.
class SelfWaiter : public ZyThread {
 public:
  ~SelfWaiter() override { WaitForZyThread(); }
  void ThreadMain() override {
    WaitForZyThread();
    m_returned = true;
  }
  std::atomic<bool> m_returned{false};
};

TEST(ZyThread, WaitingFromItselfIsSafe) {
  SelfWaiter waiter;
  ASSERT_TRUE(waiter.StartZyThread());
  waiter.WaitForZyThread();
  EXPECT_TRUE(waiter.m_returned);
}

TEST(ZyEvent, SetWithoutWaiterStaysForNextWaitAndAutoResets) {
  ZyEvent event;
  event.SetZyEvent();
  EXPECT_TRUE(event.WaitZyEvent(1));
  EXPECT_FALSE(event.WaitZyEvent(20));  // taken by the first wait
  ZyEvent initially(true);
  EXPECT_TRUE(initially.WaitZyEvent(1));
}

TEST(ZyEvent, TimeOutIsBoundedAndSetWakesWaiter) {
  ZyEvent event;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(event.WaitZyEvent(30));
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(30));
  EXPECT_LT(waited, std::chrono::seconds(5));

  std::thread setter([&] { event.SetZyEvent(); });
  EXPECT_TRUE(event.WaitZyEvent(0));
  setter.join();
}

}  // namespace
