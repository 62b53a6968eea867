#pragma once
// Lets one thread run callbacks without holding a lock, and lets another
// thread change what is called and return only when the old callback can run
// no more.
//
// Lock: mutex_ guards the targets (T), running_ and runner_; it is never held
// while a callback runs. A change waits on idle_ for the running call to end,
// unless it is made by the calling thread itself (from inside the callback),
// which would otherwise wait for itself.
#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform::media {

template <typename T>
class CallbackGate {
 public:
  // Runs fn(targets) with a copy of the targets taken under the lock.
  template <typename Fn>
  void Run(Fn&& fn) {
    T targets;
    {
      std::lock_guard lock(mutex_);
      targets = targets_;
      running_ = true;
      runner_ = std::this_thread::get_id();
    }
    fn(targets);
    {
      std::lock_guard lock(mutex_);
      running_ = false;
    }
    idle_.notify_all();
  }

  // Changes the targets; returns when no call with the old ones runs.
  template <typename Fn>
  void Change(Fn&& change) {
    std::unique_lock lock(mutex_);
    change(targets_);
    if (runner_ == std::this_thread::get_id()) return;
    idle_.wait(lock, [&] { return !running_; });
  }

  T Get() const {
    std::lock_guard lock(mutex_);
    return targets_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable idle_;
  T targets_{};
  bool running_ = false;
  std::thread::id runner_;
};

}  // namespace platform::media
