#pragma once
// The wait of the simulators' controls: until `condition` holds, checked
// without the lock whenever `changed` is notified and every 50 ms, for at most
// `timeout` of the process clock. For tests.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace platform::sys {

bool WaitUntil(std::mutex& mutex, std::condition_variable& changed, const std::function<bool()>& condition,
               std::chrono::milliseconds timeout);

}  // namespace platform::sys
