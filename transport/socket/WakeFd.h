// An eventfd that ends a poll() wait from another thread.
#pragma once

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

// Wakes add up in the eventfd's counter, which stays readable until one Drain resets it to zero,
// so several wakes may end a single wait. Neither call blocks, and Drain on a zero counter does
// nothing.
class WakeFd {
 public:
  WakeFd() : m_fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~WakeFd() {
    if (m_fd >= 0) ::close(m_fd);
  }
  WakeFd(const WakeFd&) = delete;
  WakeFd& operator=(const WakeFd&) = delete;

  bool IsValid() const { return m_fd >= 0; }
  int Fd() const { return m_fd; }
  void Wake() {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(m_fd, &one, sizeof one);
  }
  void Drain() {
    uint64_t count = 0;
    [[maybe_unused]] ssize_t n = ::read(m_fd, &count, sizeof count);
  }

 private:
  int m_fd;
};
