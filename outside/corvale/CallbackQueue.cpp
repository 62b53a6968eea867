/*
 * Keeps queued callbacks in order by letting one thread at a time drain them, while a per-thread
 * counter tells whether the caller is inside one.
 */
#include "outside/corvale/CallbackQueue.h"

namespace corvale {
namespace {

thread_local int g_insideCallback = 0;

}  // namespace

CallbackQueue::Scope::Scope() { ++g_insideCallback; }
CallbackQueue::Scope::~Scope() { --g_insideCallback; }

bool CallbackQueue::InsideCallback() { return g_insideCallback > 0; }

void CallbackQueue::Enqueue(std::function<void()> callback) {
  std::lock_guard lock(mutex_);
  if (!closed_) queue_.push_back(std::move(callback));
}

void CallbackQueue::Drain() {
  std::unique_lock lock(mutex_);
  if (running_) return;
  running_ = true;
  runner_ = std::this_thread::get_id();
  while (!queue_.empty() && !closed_) {
    std::function<void()> callback = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    {
      // The counter is a depth, not a flag, so nested scopes unwind properly.
      Scope scope;
      callback();
    }
    lock.lock();
  }
  // Cleared under the same lock that saw the queue empty, so a callback queued afterwards finds no
  // runner and its own Drain runs it.
  running_ = false;
  runner_ = {};
  lock.unlock();
  idle_.notify_all();
}

void CallbackQueue::Close() {
  std::unique_lock lock(mutex_);
  closed_ = true;
  queue_.clear();
  // Waiting here would be a callback waiting for its own end.
  if (running_ && runner_ == std::this_thread::get_id()) return;
  idle_.wait(lock, [&] { return !running_; });
}

bool CallbackQueue::Closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

}  // namespace corvale
