#pragma once
// A message queue pumped by hand, for tests and for threads without an event
// loop: deliveries wait until the owning thread calls Pump or WaitAndPump.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/msg/MessageQueue.h"

namespace platform::msg {

// Lock: mutex_ guards pending_, closed_ and the owner id; it is never held
// while a delivery runs, so a delivery may post again.
class ManualPumpQueue final : public MessageQueue {
 public:
  // The constructing thread owns the queue until SetOwningThread moves it.
  ManualPumpQueue();
  ~ManualPumpQueue() override;

  bool Enqueue(Delivery delivery) override;
  bool IsOwningThread() const override;

  void SetOwningThread(std::thread::id owner);

  // Runs every delivery that is pending now (not those they enqueue); returns
  // how many ran. Call on the owning thread.
  int Pump();

  // Waits up to `timeout` for at least one delivery, then pumps. Returns how
  // many ran.
  int WaitAndPump(std::chrono::milliseconds timeout);

  // Runs deliveries until none is pending, also those enqueued meanwhile, up
  // to `limit` deliveries. Returns how many ran.
  int PumpUntilEmpty(int limit = 100000);

  // Refuses later deliveries and frees the pending ones unrun.
  void Close();

  std::size_t PendingCount() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<Delivery> pending_;
  std::thread::id owner_;
  bool closed_ = false;
};

}  // namespace platform::msg
