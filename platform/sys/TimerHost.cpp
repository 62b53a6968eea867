/*
 * Keeps the process-wide timer host in one atomic pointer, with a silent host standing in while it
 * is null, and implements a host driven by a fake clock. The fake host keeps its timers in a map
 * by owner and id; nothing fires until AdvanceMs repeatedly picks the earliest due timer, moves
 * the clock to it and runs its callback. The pointer does not own the installed host, which must
 * outlive its installation.
 */
#include "platform/sys/TimerHost.h"

#include <algorithm>
#include <atomic>

namespace platform::sys {

namespace {

// The host before the window framework installs its own: timers are accepted
// and never fire.
class SilentTimerHost : public TimerHost {
 public:
  void SetTimer(std::intptr_t, unsigned, unsigned, TimerCallback) override {}
  void KillTimer(std::intptr_t, unsigned) override {}
  void KillTimers(std::intptr_t) override {}
};

SilentTimerHost g_silentHost;
std::atomic<TimerHost*> g_installedHost{nullptr};

}  // namespace

TimerHost& ProcessTimerHost() {
  TimerHost* host = g_installedHost.load(std::memory_order_acquire);
  return host != nullptr ? *host : g_silentHost;
}

void InstallTimerHost(TimerHost* host) { g_installedHost.store(host, std::memory_order_release); }

// Scopes must end in the reverse order of their start, since each one puts back the host it found.
ScopedTimerHost::ScopedTimerHost(TimerHost& host)
    : previous_(g_installedHost.exchange(&host, std::memory_order_acq_rel)) {}

ScopedTimerHost::~ScopedTimerHost() { g_installedHost.store(previous_, std::memory_order_release); }

FakeTimerHost::FakeTimerHost(FakeClock& clock) : clock_(clock) {}

void FakeTimerHost::SetTimer(std::intptr_t owner, unsigned id, unsigned intervalMs, TimerCallback cb) {
  Timer timer;
  timer.intervalMs = std::max(intervalMs, kMinTimerIntervalMs);
  timer.dueTick = clock_.TickMs() + timer.intervalMs;
  timer.callback = std::make_shared<TimerCallback>(std::move(cb));
  std::lock_guard<std::mutex> lock(mutex_);
  // A restarted timer takes a new number too, so it moves behind the others due at the same tick.
  timer.order = nextOrder_++;
  timers_[{owner, id}] = std::move(timer);
}

void FakeTimerHost::KillTimer(std::intptr_t owner, unsigned id) {
  std::lock_guard<std::mutex> lock(mutex_);
  timers_.erase({owner, id});
}

void FakeTimerHost::KillTimers(std::intptr_t owner) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::erase_if(timers_, [owner](const auto& entry) { return entry.first.first == owner; });
}

// With a 30 ms timer set at tick 0, AdvanceMs(100) fires it at 30, 60 and 90 and leaves the clock
// at 100 with the next firing due at 120. A negative ms counts as 0.
void FakeTimerHost::AdvanceMs(std::int64_t ms) {
  const std::int64_t target = clock_.TickMs() + std::max<std::int64_t>(ms, 0);
  for (;;) {
    std::shared_ptr<TimerCallback> callback;
    std::int64_t due = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto next = timers_.end();
      for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        if (it->second.dueTick > target) continue;
        if (next == timers_.end() || it->second.dueTick < next->second.dueTick ||
            (it->second.dueTick == next->second.dueTick && it->second.order < next->second.order)) {
          next = it;
        }
      }
      if (next == timers_.end()) break;
      due = next->second.dueTick;
      // Moved on before the callback runs, so a KillTimer or SetTimer inside it has the last word;
      // counting from the due time keeps the period from drifting.
      next->second.dueTick += next->second.intervalMs;
      // The callback may kill or replace its own timer while it runs.
      callback = next->second.callback;
    }
    const std::int64_t now = clock_.TickMs();
    if (due > now) clock_.AdvanceMs(due - now);
    if (*callback) (*callback)();
  }
  const std::int64_t now = clock_.TickMs();
  if (target > now) clock_.AdvanceMs(target - now);
}

bool FakeTimerHost::IsActive(std::intptr_t owner, unsigned id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return timers_.count({owner, id}) != 0;
}

std::size_t FakeTimerHost::ActiveCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return timers_.size();
}

}  // namespace platform::sys
