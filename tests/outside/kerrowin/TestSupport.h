#pragma once
// What the library tests share: a status-callback recorder, a sink that keeps
// what it was given, login blocks for a camera, and bounded waits.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "outside/kerrowin/Kerrowin.h"
#include "platform/media/VideoSink.h"
#include "tests/support/TestSink.h"
#include "sim/camsim/Camera.h"
#include "tests/support/SmallCamera.h"

namespace kerrowin_test {

using namespace std::chrono_literals;

struct StatusEvent {
  int code = 0;
  intptr_t valueA = 0;
  std::string text;  // value A as a text for the events that carry a path
  intptr_t valueB = 0;
};

// Receives status callbacks; the login block's context points at it.
class EventLog {
 public:
  static int Callback(intptr_t context, int code, intptr_t valueA, intptr_t valueB) {
    auto* log = reinterpret_cast<EventLog*>(context);
    StatusEvent event{code, valueA, {}, valueB};
    if (code == KERROWIN_EVENT_RECORD_STARTED || code == KERROWIN_EVENT_RECORD_STOPPED ||
        code == KERROWIN_EVENT_RECORD_FAILED || code == KERROWIN_EVENT_ALARM_RECORD_STARTED ||
        code == KERROWIN_EVENT_ALARM_RECORD_STOPPED || code == KERROWIN_EVENT_ALARM_RECORD_FAILED ||
        code == KERROWIN_EVENT_SNAPSHOT_SAVED || code == KERROWIN_EVENT_SNAPSHOT_FAILED) {
      event.text = reinterpret_cast<const char*>(valueA);
    }
    if (log->onEvent) log->onEvent(event);
    {
      std::lock_guard lock(log->mutex_);
      log->events_.push_back(event);
    }
    log->changed_.notify_all();
    return 0;
  }

  intptr_t Context() const { return reinterpret_cast<intptr_t>(this); }

  // Waits for an event of this code after the first `from` events; its index, or -1.
  int WaitFor(int code, std::chrono::milliseconds timeout = 10s, std::size_t from = 0) {
    std::unique_lock lock(mutex_);
    int found = -1;
    changed_.wait_for(lock, timeout, [&] {
      for (std::size_t i = from; i < events_.size(); ++i) {
        if (events_[i].code == code) {
          found = static_cast<int>(i);
          return true;
        }
      }
      return false;
    });
    return found;
  }

  std::vector<StatusEvent> Events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::size_t Size() const {
    std::lock_guard lock(mutex_);
    return events_.size();
  }
  int Count(int code) const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& e : events_) n += e.code == code;
    return n;
  }
  StatusEvent At(std::size_t i) const {
    std::lock_guard lock(mutex_);
    return events_.at(i);
  }

  std::function<void(const StatusEvent&)> onEvent;  // set before login

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<StatusEvent> events_;
};

using test_support::TestSink;

// Owns a handle and closes it, so that a failed assertion never leaves a
// connection calling into a log or sink that is gone. Declare it after them.
class Handle {
 public:
  Handle() = default;
  explicit Handle(KerrowinHandle handle) : handle_(handle) {}
  ~Handle() { Close(); }
  Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, 0)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      Close();
      handle_ = std::exchange(other.handle_, 0);
    }
    return *this;
  }
  operator KerrowinHandle() const { return handle_; }
  int Close() { return handle_ ? KerrowinClose(std::exchange(handle_, 0)) : 0; }
  KerrowinHandle Release() { return std::exchange(handle_, 0); }

 private:
  KerrowinHandle handle_ = 0;
};

inline TNetLoginInfo LoginFor(const camsim::Camera& camera, EventLog& log, int channel = 1,
                              int stream = KERROWIN_STREAM_SUB, const std::string& user = "qelwo",
                              const std::string& password = "qelwo") {
  TNetLoginInfo info;
  std::memset(&info, 0, sizeof info);
  std::strncpy(info.address, camera.Config().address.c_str(), sizeof info.address - 1);
  info.port = camera.DevicePort();
  info.streamType = stream;
  std::strncpy(info.loginName, user.c_str(), sizeof info.loginName - 1);
  std::strncpy(info.password, password.c_str(), sizeof info.password - 1);
  info.channelNo = static_cast<uint8_t>(channel);
  info.httpPort = camera.HttpPort();
  info.context = log.Context();
  info.callback = &EventLog::Callback;
  return info;
}

using test_support::SmallCamera;

}  // namespace kerrowin_test
