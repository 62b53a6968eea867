// A fake millisecond clock for tests: while it lives, ZyMSGetTick() reads it
// and ZySleep(ms) advances it by ms instead of sleeping. One at a time per
// process. The time is atomic, so other threads may read it.
#pragma once

#include <atomic>
#include <cstdint>

class FakeClock {
 public:
  explicit FakeClock(uint32_t start = 1000);
  ~FakeClock();
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;

  uint32_t Now() const { return m_now.load(); }
  void Advance(uint32_t ms) { m_now.fetch_add(ms); }

 private:
  std::atomic<uint32_t> m_now;
};
