#pragma once
// The clock worker: one thread that sets cameras' clocks over HTTP, so the
// user-interface thread never waits for a camera (a silent one holds a
// request for seconds). Each request sends the engine clock's local time as
// it is when the request goes out; the camera's answer is not used.
//
// Thread and lock: `mutex_` guards `queue_` and `stopping_` and is held for
// queue work only, never during a request. The worker waits on `wake_`.
// Stop (also the destructor) cancels the request under way through
// `cancel_`, which ends it at once, and joins the thread; requests not yet
// taken are dropped.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "client/devices/net/HttpSocket.h"
#include "platform/sys/Clock.h"

// One camera whose clock is to be set.
struct ClockRequest {
  std::string host;
  std::string loginName;
  std::string password;
  int httpPort = 80;
};

class ClockWorker {
 public:
  // The most requests waiting; more are dropped (a camera that reconnects
  // again asks again).
  static constexpr std::size_t kMaxQueued = 64;

  explicit ClockWorker(platform::sys::Clock& clock);
  ~ClockWorker();
  ClockWorker(const ClockWorker&) = delete;
  ClockWorker& operator=(const ClockWorker&) = delete;

  // Starts the thread; false when it runs already or was stopped.
  bool Start();
  // Cancels the request under way, ends and joins the thread.
  void Stop();
  // Queues the request; false when the queue is full or the worker stopped.
  bool Queue(ClockRequest request);
  // Requests sent so far (answered or not).
  std::size_t Sent() const;

 private:
  void Run();

  platform::sys::Clock& clock_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<ClockRequest> queue_;  // guarded by mutex_; oldest first
  bool stopping_ = false;           // guarded by mutex_
  bool started_ = false;            // guarded by mutex_
  std::size_t sent_ = 0;            // guarded by mutex_
  HttpCancel cancel_;
  std::thread thread_;
};
