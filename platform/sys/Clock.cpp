/*
 * Supplies wall time and a steady tick through one replaceable clock, and converts between epoch
 * milliseconds and local calendar time. Readers go through an atomic pointer that falls back to
 * the real clock while nothing is installed. A scoped installer swaps that pointer and puts the
 * earlier value back. Both conversions keep milliseconds apart from the whole seconds that the C
 * library handles, and round down so that times before 1970 work too.
 */
#include "platform/sys/Clock.h"

#include <atomic>
#include <chrono>

namespace platform::sys {

namespace {

// Division rounding toward minus infinity, where "/" rounds toward zero: -1 by 1000 gives -1, not
// 0.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

class RealClock : public Clock {
 public:
  std::int64_t NowMs() const override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  }
  std::int64_t TickMs() const override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  }
};

// Not owned: an installed clock must outlive its installation. Null means the system clock.
std::atomic<Clock*> g_installedClock{nullptr};

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must be 1..12, as it indexes the table; FromLocalTime tests it before calling.
int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

}  // namespace

std::time_t Clock::Now() const { return static_cast<std::time_t>(FloorDiv(NowMs(), 1000)); }

LocalTime Clock::LocalNow() const { return ToLocalTime(NowMs()); }

LocalTime ToLocalTime(std::int64_t msSinceEpoch) {
  const std::int64_t seconds = FloorDiv(msSinceEpoch, 1000);
  const auto t = static_cast<std::time_t>(seconds);
  tzset();  // localtime_r need not look at TZ again by itself
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return {};
  LocalTime out;
  out.year = tm.tm_year + 1900;
  out.month = tm.tm_mon + 1;
  out.day = tm.tm_mday;
  out.hour = tm.tm_hour;
  out.minute = tm.tm_min;
  out.second = tm.tm_sec;
  // Matches the rounded-down seconds: -1 ms is second -1 plus 999 ms.
  const auto remainder = static_cast<int>(msSinceEpoch % 1000);
  out.millisecond = remainder < 0 ? remainder + 1000 : remainder;
  out.dayOfWeek = tm.tm_wday;
  return out;
}

std::optional<std::int64_t> FromLocalTime(const LocalTime& local) {
  if (local.year < 1 || local.year > 9999 || local.month < 1 || local.month > 12 || local.day < 1 ||
      local.day > DaysInMonth(local.year, local.month) || local.hour < 0 || local.hour > 23 || local.minute < 0 ||
      local.minute > 59 || local.second < 0 || local.second > 59 || local.millisecond < 0 ||
      local.millisecond > 999) {
    return std::nullopt;
  }
  std::tm tm{};
  tm.tm_year = local.year - 1900;
  tm.tm_mon = local.month - 1;
  tm.tm_mday = local.day;
  tm.tm_hour = local.hour;
  tm.tm_min = local.minute;
  tm.tm_sec = local.second;
  tm.tm_isdst = -1;
  // mktime returns -1 both for an error and for one second before the epoch;
  // it fills tm_wday only on success.
  tm.tm_wday = -1;
  tzset();
  const std::time_t t = mktime(&tm);
  if (t == static_cast<std::time_t>(-1) && tm.tm_wday == -1) return std::nullopt;
  // Adding the milliseconds also holds before the epoch: second -1 with 999 ms gives -1.
  return static_cast<std::int64_t>(t) * 1000 + local.millisecond;
}

Clock& SystemClock() {
  static RealClock clock;
  return clock;
}

Clock& ProcessClock() {
  // Acquire pairs with the release in the installer, so a thread that sees the pointer also sees
  // the clock's construction.
  Clock* installed = g_installedClock.load(std::memory_order_acquire);
  return installed != nullptr ? *installed : SystemClock();
}

std::int64_t TickMs() { return ProcessClock().TickMs(); }

// Keeps the pointer it replaces, so nested scopes must end in reverse order or a stale clock is
// put back.
ScopedProcessClock::ScopedProcessClock(Clock& clock)
    : previous_(g_installedClock.exchange(&clock, std::memory_order_acq_rel)) {}

ScopedProcessClock::~ScopedProcessClock() { g_installedClock.store(previous_, std::memory_order_release); }

FakeClock::FakeClock(std::int64_t wallMs, std::int64_t tickMs) : wallMs_(wallMs), tickMs_(tickMs) {}

std::int64_t FakeClock::NowMs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return wallMs_;
}

std::int64_t FakeClock::TickMs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return tickMs_;
}

// Leaves the tick alone, as when the system time is changed while deadlines go on counting.
void FakeClock::SetWallMs(std::int64_t wallMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  wallMs_ = wallMs;
}

void FakeClock::AdvanceMs(std::int64_t ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  wallMs_ += ms;
  tickMs_ += ms;
}

void FakeClock::SetTickMs(std::int64_t tickMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  tickMs_ = tickMs;
}

}  // namespace platform::sys
