/*
 * Sends set-clock commands to cameras one after another on a single thread. Queue adds a request
 * under the lock and wakes Run, which takes the oldest and sends it with the lock released. Stop
 * is final: Start and Queue refuse afterwards.
 */
#include "client/shell/engine/ClockWorker.h"

#include "client/devices/net/CameraCommand.h"
#include "platform/sys/ThreadName.h"

ClockWorker::ClockWorker(platform::sys::Clock& clock) : clock_(clock) {}

ClockWorker::~ClockWorker() { Stop(); }

bool ClockWorker::Start() {
  std::lock_guard lock(mutex_);
  if (started_ || stopping_) return false;
  started_ = true;
  thread_ = std::thread([this] { Run(); });
  return true;
}

void ClockWorker::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  // Follows the setting of the flag, so the worker finds it when the cancelled request returns.
  cancel_.Cancel();
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool ClockWorker::Queue(ClockRequest request) {
  {
    std::lock_guard lock(mutex_);
    // The request under way has already left the queue, so 64 can wait behind it and the next is
    // refused.
    if (stopping_ || queue_.size() >= kMaxQueued) return false;
    queue_.push_back(std::move(request));
  }
  wake_.notify_one();
  return true;
}

std::size_t ClockWorker::Sent() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

void ClockWorker::Run() {
  platform::sys::SetCurrentThreadName("vistrel-clock");
  for (;;) {
    ClockRequest request;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      request = std::move(queue_.front());
      queue_.pop_front();
    }
    const std::string path = ClockCommandPath(platform::sys::ToLocalTime(clock_.NowMs()));
    SendCameraCommand(request.host, request.httpPort, path, request.loginName, request.password,
                      kClockCommandTimeouts, &cancel_);
    std::lock_guard lock(mutex_);
    ++sent_;
  }
}
