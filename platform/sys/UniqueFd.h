#pragma once
// An owned file descriptor (-1 when empty): sockets, eventfds and files of the
// client, the device library and the simulated camera.
#include <unistd.h>

namespace platform::sys {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the descriptor held (if any) and takes `fd`. Returns whether the
  // close succeeded; the old descriptor is released either way, since Linux
  // frees it even when close reports an error.
  bool Reset(int fd = -1) {
    bool closed = true;
    if (fd_ >= 0) closed = ::close(fd_) == 0;
    fd_ = fd;
    return closed;
  }

 private:
  int fd_ = -1;
};

}  // namespace platform::sys
