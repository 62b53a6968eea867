#pragma once
// The clock that paces playback. Players read the time and wait for their
// next picture through it, so that tests can replace the real (monotonic)
// clock with a stepped one and move it by hand.
//
// A player thread registers once, waits through Wait() and is poked (Poke)
// whenever a call gives it work. The stepped clock knows then whether every
// player has done all that is due (Settled): a test advances the clock and
// waits for that, so what it checks next is exact.
//
// Lock: the stepped clock's mutex_ guards its waiter table; it is taken
// inside a waiter's own lock (Wait is called with it held), never the other
// way round, except in Advance, which takes a waiter's lock only after
// releasing its own.
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>

namespace lumsett {

class PaceClock {
 public:
  virtual ~PaceClock() = default;
  virtual std::int64_t NowUs() const = 0;
  virtual int Register(std::mutex* mutex, std::condition_variable* cv) = 0;
  virtual void Unregister(int id) = 0;
  // Called with the waiter's mutex held, before it notifies its cv for work.
  virtual void Poke(int id) = 0;
  // Waits (lock held on entry and return) until notified or the clock reaches
  // deadlineUs (negative: no deadline). Spurious returns are allowed.
  virtual void Wait(int id, std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                    std::int64_t deadlineUs) = 0;
};

// The monotonic clock of the machine.
class SystemPaceClock final : public PaceClock {
 public:
  std::int64_t NowUs() const override;
  int Register(std::mutex*, std::condition_variable*) override { return 0; }
  void Unregister(int) override {}
  void Poke(int) override {}
  void Wait(int id, std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::int64_t deadlineUs) override;
};

class SteppedPaceClock final : public PaceClock {
 public:
  std::int64_t NowUs() const override;
  int Register(std::mutex* mutex, std::condition_variable* cv) override;
  void Unregister(int id) override;
  void Poke(int id) override;
  void Wait(int id, std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::int64_t deadlineUs) override;

  // Moves the time and wakes every waiter; then waits (at most timeoutMs of
  // real time) until all of them wait for a later time or for work. True
  // when they settled.
  bool Advance(std::int64_t us, int timeoutMs);

 private:
  struct Waiter {
    std::mutex* mutex = nullptr;
    std::condition_variable* cv = nullptr;
    bool waiting = false;
    bool poked = false;
    std::int64_t deadline = -1;
  };
  bool SettledLocked() const;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::int64_t nowUs_ = 0;
  int nextId_ = 1;
  std::map<int, Waiter> waiters_;
};

// The clock players use: the system clock unless a test installed another
// (only while no player is open).
PaceClock& CurrentPaceClock();
void InstallPaceClock(PaceClock* clock);

}  // namespace lumsett
