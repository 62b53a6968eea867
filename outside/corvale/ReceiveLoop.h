#pragma once
// One thread that waits on many UDP sockets (epoll) and hands each datagram
// to its socket's handler.
//
// Thread: Start() runs it; Stop() wakes it (eventfd) and joins it. Lock:
// mutex_ guards handlers_ and running_; it is not held while a handler runs.
// Remove() returns only when the socket's handler no longer runs, unless it is
// called from a handler (on the loop's own thread).
#include <netinet/in.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "outside/corvale/Wire.h"
#include "platform/sys/UniqueFd.h"
#include "platform/sys/WakeEvent.h"

namespace corvale {

class ReceiveLoop {
 public:
  using Handler = std::function<void(wire::ByteView datagram, const sockaddr_in& from)>;

  ReceiveLoop();
  ~ReceiveLoop();
  ReceiveLoop(const ReceiveLoop&) = delete;
  ReceiveLoop& operator=(const ReceiveLoop&) = delete;

  void Start();
  void Stop();

  // False when the loop is stopped or the socket cannot be watched.
  bool Add(int fd, Handler handler);
  void Remove(int fd);
  bool OnLoopThread() const { return std::this_thread::get_id() == threadId_; }

 private:
  void Run();

  platform::sys::UniqueFd epoll_;
  platform::sys::WakeEvent wake_;
  std::mutex mutex_;
  std::condition_variable idle_;
  std::map<int, std::shared_ptr<Handler>> handlers_;
  int running_ = -1;  // the socket whose handler runs now
  bool stop_ = false;
  bool started_ = false;
  std::thread thread_;
  std::thread::id threadId_;
};

}  // namespace corvale
