/*
 * Wraps an eventfd counter as a wake-up flag: signals add up until one Clear reads the counter
 * back to zero, so several signals can merge into one wake-up.
 */
#include "platform/sys/WakeEvent.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

namespace platform::sys {

WakeEvent::WakeEvent() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (!fd_.valid()) throw std::runtime_error("eventfd failed");
}

void WakeEvent::Signal() {
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(fd_.get(), &one, sizeof one);
}

void WakeEvent::Clear() {
  // With nothing pending the read fails at once, since the descriptor is non-blocking.
  std::uint64_t value = 0;
  [[maybe_unused]] ssize_t n = ::read(fd_.get(), &value, sizeof value);
}

}  // namespace platform::sys
