// An auto-reset event on the monotonic clock.
//
// SetZyEvent() wakes one waiter; a set with no waiter stays until the next
// wait, which takes it. WaitZyEvent(ms) is true when it took the event and
// false when ms milliseconds passed first; 0 waits without limit.
//
// Lock: `m_lock` guards `m_set`; `m_wake` is signalled under it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

class ZyEvent {
 public:
  explicit ZyEvent(bool initiallySet = false) : m_set(initiallySet) {}
  ZyEvent(const ZyEvent&) = delete;
  ZyEvent& operator=(const ZyEvent&) = delete;

  void SetZyEvent();
  bool WaitZyEvent(uint32_t ms);

 private:
  std::mutex m_lock;
  std::condition_variable m_wake;
  bool m_set;
};
