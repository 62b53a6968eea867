#pragma once
// What the services of one camera share: its configuration, controls and
// logs. Lock: mutex_ guards every mutable member; changed_ is notified after
// each change (Camera::WaitUntil waits on it). Nothing calls out under it.
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include "sim/camsim/Camera.h"

namespace camsim {

class CameraState {
 public:
  explicit CameraState(CameraConfig config);

  const CameraConfig& Config() const { return config_; }

  // The password of a user, or nothing.
  std::optional<std::string> PasswordOf(const std::string& user) const;

  bool RefusingLogins() const;
  void RefuseLogins(std::chrono::milliseconds duration);
  int FrameDelayMs() const;
  void SetFrameDelayMs(int ms);
  bool FramesStopped() const;
  void StopFrames(bool stopped);
  HttpFaults Faults() const;
  void SetFaults(const HttpFaults& faults);

  void AddPtz(const PtzRecord& record);
  void AddTalk(int channel, std::size_t bytes);
  // A session logged in to the channel and stream; its entry in the session log.
  std::size_t SessionStarted(int channel, int stream);
  void SessionEnded(std::size_t entry);
  void LoginRefused();
  void HttpConnection();
  void HttpRequest(bool authorised);
  void HttpSilentHeld();
  void HttpSilentClosed();
  void SetIrCut(int mode);
  // Sets the camera's clock to a local date "YYYY/MM/DD" and time
  // "HH:MM:SS"; false (nothing changed) when the clock cannot show it.
  bool SetDateTime(const std::string& date, const std::string& time);
  // What the camera's clock shows at the process clock's tick `tickMs` (ms
  // since the epoch): the machine's wall time, run at the camera's clock
  // speed, plus what setting the clock moved it. Its pictures and sound
  // carry this clock.
  std::int64_t ClockAtTick(std::int64_t tickMs) const;
  void SetNetwork(const NetworkSettings& network);

  std::vector<PtzRecord> PtzLog() const;
  std::size_t TalkBytes(int channel) const;
  int Sessions() const;
  std::vector<SessionRecord> SessionLog() const;
  int LoginsAccepted() const;
  int LoginsRefused() const;
  HttpState Http() const;
  NetworkSettings Network() const;

  bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) const;
  void Notify() { changed_.notify_all(); }

 private:
  // The clock before it was set: at the machine's pace, or from where it
  // stood when the camera was made at its own speed.
  std::int64_t RunningClockMs(std::int64_t tickMs) const;

  const CameraConfig config_;
  const std::int64_t epochTickMs_;
  const std::int64_t epochWallMs_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::int64_t refuseUntilTick_ = 0;
  int frameDelayMs_ = 0;
  bool framesStopped_ = false;
  HttpFaults faults_;
  std::vector<PtzRecord> ptz_;
  std::map<int, std::size_t> talk_;
  int sessions_ = 0;
  std::vector<SessionRecord> sessionLog_;
  int accepted_ = 0;
  int refused_ = 0;
  HttpState http_;
  std::int64_t clockOffsetMs_ = 0;  // what setting the clock moved it
  NetworkSettings network_;
};

}  // namespace camsim
