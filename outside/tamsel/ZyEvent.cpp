/*
 * Waiters test a flag rather than trust the wake-up, so spurious wake-ups are ignored and repeated
 * sets before a wait count as one.
 */
#include "outside/tamsel/ZyEvent.h"

#include <chrono>

void ZyEvent::SetZyEvent() {
  std::lock_guard<std::mutex> hold(m_lock);
  m_set = true;
  m_wake.notify_one();
}

bool ZyEvent::WaitZyEvent(uint32_t ms) {
  std::unique_lock<std::mutex> hold(m_lock);
  if (ms == 0) {
    m_wake.wait(hold, [this] { return m_set; });
  } else if (!m_wake.wait_for(hold, std::chrono::milliseconds(ms), [this] { return m_set; })) {
    return false;
  }
  m_set = false;
  return true;
}
