// The one clock of the program: local wall time and a 64-bit monotonic
// millisecond tick. All code reads time through ProcessClock(), so tests can
// install a FakeClock and move time.
#pragma once

#include <cstdint>
#include <ctime>
#include <mutex>
#include <optional>

namespace platform::sys {

// A local date and time, laid out as SYSTEMTIME: month 1..12, dayOfWeek 0 = Sunday.
struct LocalTime {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
  int dayOfWeek = 0;

  bool operator==(const LocalTime&) const = default;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Wall time in milliseconds since the Unix epoch.
  virtual std::int64_t NowMs() const = 0;
  // Monotonic milliseconds from an arbitrary start; never goes back.
  virtual std::int64_t TickMs() const = 0;

  // Wall time in whole seconds (rounded down).
  std::time_t Now() const;
  LocalTime LocalNow() const;
};

// Local time of the zone in TZ (re-read on every call); a time the system
// cannot express gives a LocalTime of zeros.
LocalTime ToLocalTime(std::int64_t msSinceEpoch);

// The reverse, with daylight saving decided by the system (mktime with
// tm_isdst = -1). dayOfWeek is not read. nullopt when a field is out of range
// (year 1..9999, month 1..12, a day of that month, hour 0..23, minute and
// second 0..59, millisecond 0..999).
std::optional<std::int64_t> FromLocalTime(const LocalTime& local);

// The real clock (CLOCK_REALTIME and CLOCK_MONOTONIC).
Clock& SystemClock();

// The installed clock, else SystemClock(). Read from any thread.
Clock& ProcessClock();

// ProcessClock().TickMs(): the tick that deadlines and timeouts count in.
std::int64_t TickMs();

// Installs a clock for its lifetime and then restores the one before (tests).
// Install and remove only while no other thread reads the clock through it.
class ScopedProcessClock {
 public:
  explicit ScopedProcessClock(Clock& clock);
  ~ScopedProcessClock();
  ScopedProcessClock(const ScopedProcessClock&) = delete;
  ScopedProcessClock& operator=(const ScopedProcessClock&) = delete;

 private:
  Clock* previous_;
};

// A clock moved by hand. Thread-safe: a mutex guards both values, so a reader
// never sees the wall time of one step and the tick of another.
class FakeClock : public Clock {
 public:
  explicit FakeClock(std::int64_t wallMs = 0, std::int64_t tickMs = 0);

  std::int64_t NowMs() const override;
  std::int64_t TickMs() const override;

  void SetWallMs(std::int64_t wallMs);
  // Moves the wall time and the tick together.
  void AdvanceMs(std::int64_t ms);
  void SetTickMs(std::int64_t tickMs);

 private:
  mutable std::mutex mutex_;
  std::int64_t wallMs_;
  std::int64_t tickMs_;
};

}  // namespace platform::sys
