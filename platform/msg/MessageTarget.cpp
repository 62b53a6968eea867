#include "platform/msg/MessageTarget.h"

#include <future>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace platform::msg {
namespace {

struct TargetEntry {
  MessageReceiver* receiver = nullptr;
  std::shared_ptr<MessageQueue> queue;
};

// The process-wide target table. Lock: mutex_ guards entries_ and next_; it
// is never held while a receiver runs or while a queue is called, so
// receivers may post, send, register and unregister freely.
class TargetTable {
 public:
  TargetHandle Add(MessageReceiver& receiver, std::shared_ptr<MessageQueue> queue) {
    std::lock_guard lock(mutex_);
    TargetHandle handle = ++next_;
    entries_[handle] = TargetEntry{&receiver, std::move(queue)};
    return handle;
  }

  void Remove(TargetHandle handle) {
    std::shared_ptr<MessageQueue> released;
    std::lock_guard lock(mutex_);
    auto it = entries_.find(handle);
    if (it == entries_.end()) return;
    released = std::move(it->second.queue);  // destroyed after the lock is released
    entries_.erase(it);
  }

  bool Find(TargetHandle handle, TargetEntry& out) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(handle);
    if (it == entries_.end()) return false;
    out = it->second;
    return true;
  }

  // The receiver of a handle whose queue is `queue`, looked up at delivery time.
  MessageReceiver* ReceiverAt(TargetHandle handle, const MessageQueue* queue) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(handle);
    if (it == entries_.end() || it->second.queue.get() != queue) return nullptr;
    return it->second.receiver;
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<TargetHandle, TargetEntry> entries_;
  TargetHandle next_ = 0;
};

TargetTable& Table() {
  static TargetTable table;
  return table;
}

std::intptr_t Deliver(TargetHandle target, const MessageQueue* queue, Message& message) {
  MessageReceiver* receiver = Table().ReceiverAt(target, queue);
  if (receiver == nullptr) return 0;
  return receiver->OnMessage(message);
}

}  // namespace

TargetHandle RegisterTarget(MessageReceiver& receiver, std::shared_ptr<MessageQueue> queue) {
  if (!queue) return kNoTarget;
  return Table().Add(receiver, std::move(queue));
}

void UnregisterTarget(TargetHandle target) {
  if (target != kNoTarget) Table().Remove(target);
}

bool IsTargetAlive(TargetHandle target) {
  TargetEntry entry;
  return target != kNoTarget && Table().Find(target, entry);
}

bool PostTargetMessage(TargetHandle target, unsigned id, std::intptr_t wParam, std::intptr_t lParam,
                       PayloadPtr payload) {
  TargetEntry entry;
  if (target == kNoTarget || !Table().Find(target, entry)) return false;  // payload freed here
  // The message is shared so the delivery closure stays copyable; it and its
  // payload are freed with the last copy, whether or not it ran.
  auto message = std::make_shared<Message>(Message{id, wParam, lParam, std::move(payload)});
  const MessageQueue* queue = entry.queue.get();
  return entry.queue->Enqueue([target, queue, message] { Deliver(target, queue, *message); });
}

std::intptr_t SendTargetMessage(TargetHandle target, unsigned id, std::intptr_t wParam, std::intptr_t lParam,
                                PayloadPtr payload) {
  TargetEntry entry;
  if (target == kNoTarget || !Table().Find(target, entry)) return 0;
  Message message{id, wParam, lParam, std::move(payload)};
  if (entry.queue->IsOwningThread()) {
    return Deliver(target, entry.queue.get(), message);
  }

  // Across threads: run on the target's thread and wait for the answer. A
  // delivery that is dropped unrun breaks the promise, which reads as 0.
  auto answer = std::make_shared<std::promise<std::intptr_t>>();
  std::future<std::intptr_t> result = answer->get_future();
  auto shared = std::make_shared<Message>(std::move(message));
  const MessageQueue* queue = entry.queue.get();
  const bool queued = entry.queue->Enqueue([target, queue, shared, answer] {
    answer->set_value(Deliver(target, queue, *shared));
  });
  entry = TargetEntry{};  // hold no reference to the queue while waiting
  answer.reset();
  if (!queued) return 0;
  try {
    return result.get();
  } catch (const std::future_error&) {
    return 0;
  }
}

}  // namespace platform::msg
