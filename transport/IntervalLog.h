// Which of many like events to log: the first, then at most one an
// interval, each with the count of those left unlogged since. For failures
// that repeat as fast as a loop can retry them (an accept out of
// descriptors, sessions that cannot get their memory), so that the log says
// what happens without filling up.
// No lock: each is used by one thread, or under its owner's lock.
#pragma once

#include <chrono>
#include <cstdint>

class IntervalLog {
 public:
  explicit IntervalLog(int64_t intervalMs) : m_intervalMs(intervalMs) {}

  // True when this event is to be logged, with `unlogged` the events since
  // the last one that was.
  bool Due(uint32_t& unlogged) {
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    if (m_lastMs >= 0 && now - m_lastMs < m_intervalMs) {
      ++m_unlogged;
      return false;
    }
    unlogged = m_unlogged;
    m_unlogged = 0;
    m_lastMs = now;
    return true;
  }

 private:
  const int64_t m_intervalMs;
  int64_t m_lastMs = -1;  // steady clock; -1: none logged yet
  uint32_t m_unlogged = 0;
};
