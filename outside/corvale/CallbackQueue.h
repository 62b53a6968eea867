#pragma once
// Runs the callbacks of one session or LAN endpoint in the order they were
// queued, one at a time, on whichever thread finds them queued, and never
// under a lock of the caller: Enqueue under the owner's lock keeps the order
// of the owner's state changes, Drain after releasing it runs them.
//
// Lock: mutex_ guards queue_, running_, runner_ and closed_; it is not held
// while a callback runs. Close() returns when no callback of the queue runs
// any more, except on the thread running one (then none runs after it).
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace corvale {

class CallbackQueue {
 public:
  // Queued callbacks are dropped once the queue is closed.
  void Enqueue(std::function<void()> callback);
  // Runs what is queued unless another thread already does.
  void Drain();
  void Post(std::function<void()> callback) {
    Enqueue(std::move(callback));
    Drain();
  }
  void Close();
  bool Closed() const;

  // True on a thread that is running a callback of any queue or a device
  // operation of the core (SysExit refuses there).
  static bool InsideCallback();
  // Marks the calling thread as inside a callback for its lifetime.
  class Scope {
   public:
    Scope();
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
  };

 private:
  mutable std::mutex mutex_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> queue_;
  bool running_ = false;
  std::thread::id runner_;
  bool closed_ = false;
};

}  // namespace corvale
