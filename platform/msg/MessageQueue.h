#pragma once
// The backend of message delivery: one queue per receiving thread. The window
// framework installs a queue over its event loop; tests use ManualPumpQueue.
#include <functional>

namespace platform::msg {

// A delivery is a closure that runs once on the queue's thread. Destroying it
// unrun frees whatever it carries.
using Delivery = std::function<void()>;

class MessageQueue {
 public:
  virtual ~MessageQueue() = default;

  // Called from any thread; must never wait for the receiving thread. Returns
  // false when the queue no longer accepts deliveries (the delivery is then
  // destroyed by the caller, unrun). Deliveries run in the order enqueued.
  virtual bool Enqueue(Delivery delivery) = 0;

  // True when called on the thread that runs this queue's deliveries.
  virtual bool IsOwningThread() const = 0;
};

}  // namespace platform::msg
