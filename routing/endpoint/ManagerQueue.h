// The WAN manager thread's queue of what its endpoints hand up: statuses,
// commands and received pipe messages, owned until the thread takes them.
// Pipe messages count against the queue's bound (ManagerQueueBound), which
// drops what a full queue need not keep.
//
// Lock: `m_lock` guards the items; the bound keeps its own. Producers are
// the transports' threads, the one consumer is the manager thread.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

#include "outside/tamsel/ZyNodeMsg.h"
#include "quorix/RTSHead.h"
#include "routing/endpoint/ManagerQueueBound.h"

class ManagerQueue {
 public:
  // Queues a status or a command; they are never dropped.
  void PushControl(std::unique_ptr<ZyNodeMsg> item);
  // Queues a received pipe message of `bytes` (its head included) unless
  // the bound `boundBytes` drops it: false then, and `make` is not called.
  // `make` gives the item that holds the message; a dropped message is
  // never copied.
  template <typename MakeItem>
  bool PushPipeMessage(const _RTSHead& head, std::size_t bytes, std::size_t boundBytes, MakeItem&& make) {
    if (!m_bound.Admit(head, bytes, boundBytes)) return false;
    Append({make(), bytes});
    return true;
  }
  // The next item, or null when none is queued.
  std::unique_ptr<ZyNodeMsg> Pop();
  // Deletes every queued item.
  void Clear();
  ManagerQueueBound::Statistics Read() const { return m_bound.Read(); }

 private:
  struct Entry {
    std::unique_ptr<ZyNodeMsg> item;
    std::size_t countedBytes = 0;  // what the bound counts for it
  };
  void Append(Entry entry);

  std::mutex m_lock;
  std::deque<Entry> m_items;
  ManagerQueueBound m_bound;
};
