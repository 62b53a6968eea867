/*
 * Gives threads one source of time and one way to sleep, backed by steady_clock or by a counter
 * moved by hand. The stepped clock keeps a table of waiters: Wait records that a thread sleeps and
 * until when, and Advance moves the counter, wakes the sleepers and blocks until the table shows
 * them settled or real time runs out.
 */
#include "outside/lumsett/PaceClock.h"

#include <atomic>
#include <chrono>
#include <vector>

namespace lumsett {

std::int64_t SystemPaceClock::NowUs() const {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void SystemPaceClock::Wait(int, std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                           std::int64_t deadlineUs) {
  if (deadlineUs < 0) {
    cv.wait(lock);
    return;
  }
  const auto deadline = std::chrono::steady_clock::time_point(std::chrono::microseconds(deadlineUs));
  cv.wait_until(lock, deadline);
}

std::int64_t SteppedPaceClock::NowUs() const {
  std::lock_guard lock(mutex_);
  return nowUs_;
}

int SteppedPaceClock::Register(std::mutex* mutex, std::condition_variable* cv) {
  std::lock_guard lock(mutex_);
  const int id = nextId_++;
  waiters_[id] = Waiter{mutex, cv};
  return id;
}

void SteppedPaceClock::Unregister(int id) {
  {
    std::lock_guard lock(mutex_);
    waiters_.erase(id);
  }
  // Removing a waiter that was not settled can be what Advance waits for, so it has to look again.
  changed_.notify_all();
}

void SteppedPaceClock::Poke(int id) {
  std::lock_guard lock(mutex_);
  if (auto it = waiters_.find(id); it != waiters_.end()) it->second.poked = true;
}

void SteppedPaceClock::Wait(int id, std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                            std::int64_t deadlineUs) {
  {
    std::lock_guard own(mutex_);
    auto it = waiters_.find(id);
    if (it == waiters_.end()) return;
    // Work that was asked for before this wait is done by the caller's next round.
    if (it->second.poked) {
      it->second.poked = false;
      return;
    }
    if (deadlineUs >= 0 && deadlineUs <= nowUs_) return;
    it->second.waiting = true;
    it->second.deadline = deadlineUs;
  }
  changed_.notify_all();
  // The caller's lock is held from the table entry until cv.wait releases it, so Advance, which
  // takes that lock before notifying, cannot notify in between and be missed.
  cv.wait(lock);
  {
    std::lock_guard own(mutex_);
    if (auto it = waiters_.find(id); it != waiters_.end()) {
      it->second.waiting = false;
      it->second.poked = false;
    }
  }
}

bool SteppedPaceClock::SettledLocked() const {
  for (const auto& [id, w] : waiters_) {
    // With the time at 40000, a waiter with deadline 40000 is unsettled until it wakes and waits
    // again, say for 80000.
    if (!w.waiting || w.poked || (w.deadline >= 0 && w.deadline <= nowUs_)) return false;
  }
  return true;
}

bool SteppedPaceClock::Advance(std::int64_t us, int timeoutMs) {
  // Copied so that mutex_ is free before the waiters' locks are taken; holding both here could
  // deadlock with Wait.
  std::vector<Waiter> wake;
  {
    std::lock_guard lock(mutex_);
    if (us > 0) nowUs_ += us;
    for (const auto& [id, w] : waiters_) wake.push_back(w);
  }
  for (const Waiter& w : wake) {
    std::lock_guard lock(*w.mutex);
    w.cv->notify_all();
  }
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return SettledLocked(); });
}

namespace {
SystemPaceClock& SystemClock() {
  static SystemPaceClock clock;
  return clock;
}
std::atomic<PaceClock*> g_clock{nullptr};
}  // namespace

PaceClock& CurrentPaceClock() {
  PaceClock* clock = g_clock.load();
  return clock ? *clock : SystemClock();
}

// The clock is not owned; null brings the steady clock back.
void InstallPaceClock(PaceClock* clock) { g_clock.store(clock); }

}  // namespace lumsett
