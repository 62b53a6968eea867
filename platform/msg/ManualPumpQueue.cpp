/*
 * Closures handed in from any thread gather in one deque under a mutex and run on the thread that
 * calls a pump method. Enqueue and Close signal the condition variable WaitAndPump sleeps on.
 */
#include "platform/msg/ManualPumpQueue.h"

#include <utility>

namespace platform::msg {

ManualPumpQueue::ManualPumpQueue() : owner_(std::this_thread::get_id()) {}

ManualPumpQueue::~ManualPumpQueue() { Close(); }

bool ManualPumpQueue::Enqueue(Delivery delivery) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    pending_.push_back(std::move(delivery));
  }
  arrived_.notify_all();
  return true;
}

bool ManualPumpQueue::IsOwningThread() const {
  std::lock_guard lock(mutex_);
  return owner_ == std::this_thread::get_id();
}

void ManualPumpQueue::SetOwningThread(std::thread::id owner) {
  std::lock_guard lock(mutex_);
  owner_ = owner;
}

int ManualPumpQueue::Pump() {
  std::deque<Delivery> batch;
  {
    std::lock_guard lock(mutex_);
    // The swap fixes the batch: with 2 pending that each post 1 more, this call returns 2 and
    // leaves 2. A Close during the batch does not stop the rest of it.
    batch.swap(pending_);
  }
  int ran = 0;
  for (Delivery& delivery : batch) {
    // Calling an empty std::function would throw, so it is skipped, yet still counted.
    if (delivery) delivery();
    ++ran;
  }
  return ran;
}

int ManualPumpQueue::WaitAndPump(std::chrono::milliseconds timeout) {
  {
    std::unique_lock lock(mutex_);
    // Close ends the wait early too; Pump then finds nothing and returns 0.
    arrived_.wait_for(lock, timeout, [this] { return !pending_.empty() || closed_; });
  }
  return Pump();
}

int ManualPumpQueue::PumpUntilEmpty(int limit) {
  int ran = 0;
  while (ran < limit) {
    Delivery delivery;
    {
      std::lock_guard lock(mutex_);
      if (pending_.empty()) break;
      // Taken one at a time, so posts made meanwhile are seen; `limit` ends a chain of deliveries
      // that keep reposting.
      delivery = std::move(pending_.front());
      pending_.pop_front();
    }
    if (delivery) delivery();
    ++ran;
  }
  return ran;
}

void ManualPumpQueue::Close() {
  std::deque<Delivery> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(pending_);
  }
  arrived_.notify_all();
  // `dropped` is destroyed here, outside the lock, freeing the payloads.
}

std::size_t ManualPumpQueue::PendingCount() const {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

}  // namespace platform::msg
