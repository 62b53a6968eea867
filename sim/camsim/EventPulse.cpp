/*
 * Raises motion and alarm-input events on each channel of the given cameras from one background
 * thread. Run sleeps until the earliest of three due times (motion start, motion end, alarm input)
 * and raises whatever has come due through ForEachChannel. The mutex is released while the cameras
 * are called, so Stop can set its flag meanwhile; its join then waits for that round to finish.
 */
#include "sim/camsim/EventPulse.h"

#include <algorithm>
#include <chrono>
#include <limits>

namespace camsim {
namespace {

// How long a motion lasts before its end is raised (shorter for short periods).
int MotionLengthMs(int everyMs) { return std::min(5000, everyMs / 2); }

}  // namespace

EventPulse::EventPulse(const std::vector<std::unique_ptr<Camera>>& cameras, int motionEverySeconds,
                       int alarmInputEverySeconds)
    : motionEveryMs_(motionEverySeconds * 1000), alarmInputEveryMs_(alarmInputEverySeconds * 1000) {
  for (const auto& camera : cameras) cameras_.push_back(camera.get());
}

EventPulse::~EventPulse() { Stop(); }

void EventPulse::Start() {
  // A call while the thread is joinable does nothing, and no thread is made when both periods are
  // off.
  if (thread_.joinable() || (motionEveryMs_ <= 0 && alarmInputEveryMs_ <= 0)) return;
  thread_ = std::thread([this] { Run(); });
}

void EventPulse::Stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void EventPulse::ForEachChannel(void (*raise)(Camera&, int channel)) {
  for (Camera* camera : cameras_) {
    for (int channel = 1; channel <= camera->Config().channels; ++channel) raise(*camera, channel);
  }
}

void EventPulse::Run() {
  using Clock = std::chrono::steady_clock;
  constexpr auto kNever = Clock::time_point::max();
  const auto start = Clock::now();
  auto nextMotion = motionEveryMs_ > 0 ? start + std::chrono::milliseconds(motionEveryMs_) : kNever;
  auto nextMotionEnd = kNever;
  auto nextAlarm = alarmInputEveryMs_ > 0 ? start + std::chrono::milliseconds(alarmInputEveryMs_) : kNever;
  std::unique_lock lock(mutex_);
  while (!stop_) {
    const auto due = std::min({nextMotion, nextMotionEnd, nextAlarm});
    if (wake_.wait_until(lock, due, [this] { return stop_; })) break;
    const auto now = Clock::now();
    lock.unlock();
    if (now >= nextMotion) {
      ForEachChannel([](Camera& camera, int channel) { camera.RaiseMotionStart(channel); });
      // With a 6 s period the motion ends after 3 s; from 10 s upward it ends after 5 s.
      nextMotionEnd = now + std::chrono::milliseconds(MotionLengthMs(motionEveryMs_));
      // Stepping from the planned time rather than from now keeps wake-up delays from adding up.
      nextMotion += std::chrono::milliseconds(motionEveryMs_);
    }
    if (now >= nextMotionEnd) {
      ForEachChannel([](Camera& camera, int channel) { camera.RaiseMotionEnd(channel); });
      nextMotionEnd = kNever;
    }
    if (now >= nextAlarm) {
      ForEachChannel([](Camera& camera, int channel) { camera.RaiseAlarmInput(channel, 1); });
      nextAlarm += std::chrono::milliseconds(alarmInputEveryMs_);
    }
    lock.lock();
  }
}

}  // namespace camsim
