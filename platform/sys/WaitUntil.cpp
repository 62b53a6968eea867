/*
 * Checks a condition at least once, even with a zero timeout, and sleeps between checks until the
 * deadline.
 */
#include "platform/sys/WaitUntil.h"

#include <algorithm>

#include "platform/sys/Clock.h"

namespace platform::sys {

bool WaitUntil(std::mutex& mutex, std::condition_variable& changed, const std::function<bool()>& condition,
               std::chrono::milliseconds timeout) {
  const std::int64_t deadline = ProcessClock().TickMs() + timeout.count();
  std::unique_lock lock(mutex);
  for (;;) {
    // Released so that the condition can lock the same mutex itself.
    lock.unlock();
    if (condition()) return true;
    lock.lock();
    const std::int64_t left = deadline - ProcessClock().TickMs();
    if (left <= 0) return false;
    // A notification sent during the unlocked check is missed; the 50 ms cap bounds that delay.
    changed.wait_for(lock, std::chrono::milliseconds(std::min<std::int64_t>(left, 50)));
  }
}

}  // namespace platform::sys
