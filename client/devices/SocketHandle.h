#pragma once
// An owned socket descriptor (-1 when empty) for the client's own network
// code: LAN discovery, the HTTP command client and the address-in-use test.
#include <unistd.h>

class SocketHandle {
 public:
  SocketHandle() = default;
  explicit SocketHandle(int fd) : fd_(fd) {}
  ~SocketHandle() { Reset(); }
  SocketHandle(SocketHandle&& other) noexcept : fd_(other.Release()) {}
  SocketHandle& operator=(SocketHandle&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  SocketHandle(const SocketHandle&) = delete;
  SocketHandle& operator=(const SocketHandle&) = delete;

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
