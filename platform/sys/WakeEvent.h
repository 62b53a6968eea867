#pragma once
// An eventfd that poll and epoll loops include, so that another thread can
// wake them. Signal() may be called from any thread; Clear() from the waiting
// one.
#include "platform/sys/UniqueFd.h"

namespace platform::sys {

class WakeEvent {
 public:
  WakeEvent();
  void Signal();
  void Clear();
  int fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;
};

}  // namespace platform::sys
