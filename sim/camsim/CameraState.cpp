/*
 * Keeps the state that one camera's services read and write from their own threads. Setters take
 * the lock in an inner block and call Notify() after leaving it, so a woken waiter does not run
 * straight into a mutex still held. Getters return copies, so a caller works on a snapshot that
 * later changes do not touch. The camera's clock is computed in two parts: a running time that
 * needs no lock, and an offset under mutex_ that SetDateTime moves.
 */
#include "sim/camsim/CameraState.h"

#include <cstdio>

#include "platform/sys/Clock.h"
#include "platform/sys/WaitUntil.h"

namespace camsim {

CameraState::CameraState(CameraConfig config)
    : config_(std::move(config)),
      epochTickMs_(platform::sys::ProcessClock().TickMs()),
      epochWallMs_(platform::sys::ProcessClock().NowMs()) {
  network_.address = config_.announcedAddress.empty() ? config_.address : config_.announcedAddress;
  network_.netmask = config_.netmask;
  network_.gateway = config_.gateway;
}

// Takes no lock because config_ is const. The first account with the name wins, and an unknown
// user gives nullopt, which a caller can tell from an account whose password is empty.
std::optional<std::string> CameraState::PasswordOf(const std::string& user) const {
  for (const Account& account : config_.accounts) {
    if (account.user == user) return account.password;
  }
  return std::nullopt;
}

bool CameraState::RefusingLogins() const {
  std::lock_guard lock(mutex_);
  // The refusal ends by itself once the tick is reached; nothing is notified at that moment. A
  // zero or negative duration ends a running refusal at once, as the comparison is strict.
  return platform::sys::ProcessClock().TickMs() < refuseUntilTick_;
}

void CameraState::RefuseLogins(std::chrono::milliseconds duration) {
  {
    std::lock_guard lock(mutex_);
    refuseUntilTick_ = platform::sys::ProcessClock().TickMs() + duration.count();
  }
  Notify();
}

int CameraState::FrameDelayMs() const {
  std::lock_guard lock(mutex_);
  return frameDelayMs_;
}

void CameraState::SetFrameDelayMs(int ms) {
  {
    std::lock_guard lock(mutex_);
    frameDelayMs_ = std::max(0, ms);
  }
  Notify();
}

bool CameraState::FramesStopped() const {
  std::lock_guard lock(mutex_);
  return framesStopped_;
}

void CameraState::StopFrames(bool stopped) {
  {
    std::lock_guard lock(mutex_);
    framesStopped_ = stopped;
  }
  Notify();
}

HttpFaults CameraState::Faults() const {
  std::lock_guard lock(mutex_);
  return faults_;
}

void CameraState::SetFaults(const HttpFaults& faults) {
  {
    std::lock_guard lock(mutex_);
    faults_ = faults;
  }
  Notify();
}

void CameraState::AddPtz(const PtzRecord& record) {
  {
    std::lock_guard lock(mutex_);
    ptz_.push_back(record);
  }
  Notify();
}

void CameraState::AddTalk(int channel, std::size_t bytes) {
  {
    std::lock_guard lock(mutex_);
    talk_[channel] += bytes;
  }
  Notify();
}

std::size_t CameraState::SessionStarted(int channel, int stream) {
  std::size_t entry = 0;
  {
    std::lock_guard lock(mutex_);
    ++sessions_;
    ++accepted_;
    // The entry is the index of the record about to be added. It stays valid because records are
    // only appended, and an end tick of -1 marks a session still open.
    entry = sessionLog_.size();
    sessionLog_.push_back({channel, stream, platform::sys::ProcessClock().TickMs(), -1});
  }
  Notify();
  return entry;
}

void CameraState::SessionEnded(std::size_t entry) {
  {
    std::lock_guard lock(mutex_);
    --sessions_;
    if (entry < sessionLog_.size()) sessionLog_[entry].endTick = platform::sys::ProcessClock().TickMs();
  }
  Notify();
}

void CameraState::LoginRefused() {
  {
    std::lock_guard lock(mutex_);
    ++refused_;
  }
  Notify();
}

void CameraState::HttpConnection() {
  {
    std::lock_guard lock(mutex_);
    ++http_.connections;
  }
  Notify();
}

void CameraState::HttpSilentHeld() {
  {
    std::lock_guard lock(mutex_);
    ++http_.silentHeld;
  }
  Notify();
}

void CameraState::HttpSilentClosed() {
  {
    std::lock_guard lock(mutex_);
    ++http_.silentClosed;
  }
  Notify();
}

void CameraState::HttpRequest(bool authorised) {
  {
    std::lock_guard lock(mutex_);
    ++http_.requests;
    if (!authorised) ++http_.unauthorised;
  }
  Notify();
}

void CameraState::SetIrCut(int mode) {
  {
    std::lock_guard lock(mutex_);
    http_.irCutMode = mode;
  }
  Notify();
}

bool CameraState::SetDateTime(const std::string& date, const std::string& time) {
  platform::sys::LocalTime local;
  // All six numbers must be read before anything is stored, so text that does not parse leaves the
  // old clock in place.
  if (std::sscanf(date.c_str(), "%d/%d/%d", &local.year, &local.month, &local.day) != 3 ||
      std::sscanf(time.c_str(), "%d:%d:%d", &local.hour, &local.minute, &local.second) != 3) {
    return false;
  }
  const auto ms = platform::sys::FromLocalTime(local);
  if (!ms) return false;  // a local time the clock skips
  {
    std::lock_guard lock(mutex_);
    http_.date = date;
    http_.time = time;
    // The offset is measured against the running clock, not added to the old offset, so setting
    // the clock twice does not add up. If the running clock shows 10000 ms and the new time is
    // 70000 ms, the offset is 60000.
    clockOffsetMs_ = *ms - RunningClockMs(platform::sys::ProcessClock().TickMs());
  }
  Notify();
  return true;
}

// Must not lock mutex_: SetDateTime calls it with the lock held, and std::mutex is not recursive.
// It needs only const members and the process clock.
std::int64_t CameraState::RunningClockMs(std::int64_t tickMs) const {
  const platform::sys::Clock& clock = platform::sys::ProcessClock();
  if (config_.clockSpeedPercent == 100) return clock.NowMs() + (tickMs - clock.TickMs());
  // Multiplies before dividing to keep the fraction of the speed: at 150 percent, 2000 ticks after
  // the epoch give 3000 ms, where 150 / 100 taken first would give 2000.
  return epochWallMs_ + (tickMs - epochTickMs_) * config_.clockSpeedPercent / 100;
}

std::int64_t CameraState::ClockAtTick(std::int64_t tickMs) const {
  const std::int64_t running = RunningClockMs(tickMs);
  std::lock_guard lock(mutex_);
  return running + clockOffsetMs_;
}

void CameraState::SetNetwork(const NetworkSettings& network) {
  {
    std::lock_guard lock(mutex_);
    network_ = network;
  }
  Notify();
}

std::vector<PtzRecord> CameraState::PtzLog() const {
  std::lock_guard lock(mutex_);
  return ptz_;
}

std::size_t CameraState::TalkBytes(int channel) const {
  std::lock_guard lock(mutex_);
  auto it = talk_.find(channel);
  // Looks the channel up with find, so asking about one that never had talk gives 0 and adds no
  // entry.
  return it == talk_.end() ? 0 : it->second;
}

int CameraState::Sessions() const {
  std::lock_guard lock(mutex_);
  return sessions_;
}

std::vector<SessionRecord> CameraState::SessionLog() const {
  std::lock_guard lock(mutex_);
  return sessionLog_;
}

int CameraState::LoginsAccepted() const {
  std::lock_guard lock(mutex_);
  return accepted_;
}

int CameraState::LoginsRefused() const {
  std::lock_guard lock(mutex_);
  return refused_;
}

HttpState CameraState::Http() const {
  std::lock_guard lock(mutex_);
  return http_;
}

NetworkSettings CameraState::Network() const {
  std::lock_guard lock(mutex_);
  return network_;
}

bool CameraState::WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) const {
  return platform::sys::WaitUntil(mutex_, changed_, condition, timeout);
}

}  // namespace camsim
