// Timers by (owner, id), as window timers are: SetTimer starts or restarts a
// timer that fires every interval on the host's thread until it is killed.
// The window framework installs its host at start-up; tests use FakeTimerHost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/sys/Clock.h"

namespace platform::sys {

using TimerCallback = std::function<void()>;

// Shorter intervals are taken as this, as window timers do; it also keeps a
// zero interval from firing without end.
inline constexpr unsigned kMinTimerIntervalMs = 10;

class TimerHost {
 public:
  virtual ~TimerHost() = default;
  // Starts the timer, or restarts it with the new interval and callback; the
  // first firing comes intervalMs after this call.
  virtual void SetTimer(std::intptr_t owner, unsigned id, unsigned intervalMs, TimerCallback cb) = 0;
  virtual void KillTimer(std::intptr_t owner, unsigned id) = 0;
  virtual void KillTimers(std::intptr_t owner) = 0;
};

// The installed host; before any is installed, a host that never fires.
TimerHost& ProcessTimerHost();

// Installs the process-wide host (nullptr goes back to the one that never
// fires). Called on the user-interface thread at start-up.
void InstallTimerHost(TimerHost* host);

// Installs a host for its lifetime and then restores the one before (tests).
class ScopedTimerHost {
 public:
  explicit ScopedTimerHost(TimerHost& host);
  ~ScopedTimerHost();
  ScopedTimerHost(const ScopedTimerHost&) = delete;
  ScopedTimerHost& operator=(const ScopedTimerHost&) = delete;

 private:
  TimerHost* previous_;
};

// Timers driven by a FakeClock: AdvanceMs moves the clock and fires every due
// timer in time order (timers due at the same moment in the order they were
// set), a timer several times when its interval passed several times, with the
// clock standing at each firing's due time while its callback runs. A callback
// may set or kill timers, itself included; a timer it sets that falls due
// within the same advance fires in it.
//
// The mutex guards the timer table only; callbacks run on the thread that
// calls AdvanceMs with the mutex released. AdvanceMs must not be called from
// inside a callback.
class FakeTimerHost : public TimerHost {
 public:
  explicit FakeTimerHost(FakeClock& clock);

  void SetTimer(std::intptr_t owner, unsigned id, unsigned intervalMs, TimerCallback cb) override;
  void KillTimer(std::intptr_t owner, unsigned id) override;
  void KillTimers(std::intptr_t owner) override;

  void AdvanceMs(std::int64_t ms);
  bool IsActive(std::intptr_t owner, unsigned id) const;
  std::size_t ActiveCount() const;

 private:
  struct Timer {
    unsigned intervalMs = 0;
    std::int64_t dueTick = 0;
    std::uint64_t order = 0;  // when it was set: breaks ties between equal due times
    std::shared_ptr<TimerCallback> callback;
  };
  using Key = std::pair<std::intptr_t, unsigned>;

  FakeClock& clock_;
  mutable std::mutex mutex_;
  std::map<Key, Timer> timers_;
  std::uint64_t nextOrder_ = 0;
};

}  // namespace platform::sys
