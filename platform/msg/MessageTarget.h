#pragma once
// Message targets: a window (or any receiver) is reached from every thread
// through a target handle. Posting never waits for the receiver; deliveries
// run in order on the thread of the target's queue. A message whose target is
// gone, or whose post fails, frees its payload.
//
// The table of targets is process-wide, as the windowing system's is: handles
// are pointer-sized values that records and messages carry, never reused
// within a run, so a stale handle names no target.
#include <cstdint>
#include <memory>

#include "platform/msg/Message.h"
#include "platform/msg/MessageQueue.h"

namespace platform::msg {

using TargetHandle = std::intptr_t;
inline constexpr TargetHandle kNoTarget = 0;

class MessageReceiver {
 public:
  virtual ~MessageReceiver() = default;
  // Runs on the target's thread. The receiver may take the payload; what is
  // left is freed after the call.
  virtual std::intptr_t OnMessage(Message& message) = 0;
};

// Registers a receiver whose messages run on `queue`. Call on the queue's
// thread; the receiver must stay alive until UnregisterTarget.
TargetHandle RegisterTarget(MessageReceiver& receiver, std::shared_ptr<MessageQueue> queue);

// Removes a target. Call on the target's thread; messages still queued for it
// are freed when they come due, and it receives nothing after this returns.
void UnregisterTarget(TargetHandle target);

bool IsTargetAlive(TargetHandle target);

// From any thread. False (and the payload freed) when the target is gone or
// its queue refuses the delivery.
bool PostTargetMessage(TargetHandle target, unsigned id, std::intptr_t wParam, std::intptr_t lParam,
                       PayloadPtr payload = nullptr);

// A synchronous send. On the target's thread it is a direct call. From
// another thread it queues the message and waits for the answer: allowed only
// where the system needs the answer, and never while holding a lock. Gives 0
// when the target is gone or the message could not be delivered.
std::intptr_t SendTargetMessage(TargetHandle target, unsigned id, std::intptr_t wParam, std::intptr_t lParam,
                                PayloadPtr payload = nullptr);

// Owns one registration for the lifetime of a receiver.
class ScopedTarget {
 public:
  ScopedTarget(MessageReceiver& receiver, std::shared_ptr<MessageQueue> queue)
      : handle_(RegisterTarget(receiver, std::move(queue))) {}
  ~ScopedTarget() { UnregisterTarget(handle_); }
  ScopedTarget(const ScopedTarget&) = delete;
  ScopedTarget& operator=(const ScopedTarget&) = delete;

  TargetHandle handle() const { return handle_; }

 private:
  TargetHandle handle_;
};

}  // namespace platform::msg
