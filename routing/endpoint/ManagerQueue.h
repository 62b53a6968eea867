// The WAN manager thread's queue of what its endpoints hand up: statuses,
// commands and received pipe messages, owned until the thread takes them.
// It has two lanes, and the thread takes from the first while it holds any:
//  - ahead: statuses, commands, level-0 data and acknowledgements;
//  - media: sequenced pipe data (levels 1-3), which the queue's bound
//    (ManagerQueueBound) drops once it is full.
// A relay whose next hop is slower than its previous one holds up to the
// bound of media. What the origin's store of acknowledged data waits for
// (the level-0 data and the acknowledgements coming back), and what sets up
// and ends connections and routes, passes that media instead of waiting its
// drain time. Each lane keeps arrival order; a pipe's sequenced messages
// are all in one lane, its level-0 data and acknowledgements all in the
// other, so its receive filters see each kind in the order it came.
//
// Lock: `m_lock` guards both lanes (a pop looks at both at once); the bound
// keeps its own. Producers are the transports' threads, the one consumer is
// the manager thread.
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
    Append(ManagerQueueBound::IsDroppable(head) ? m_media : m_ahead, {make(), bytes});
    return true;
  }
  // The next item, the lane ahead first; null when none is queued.
  std::unique_ptr<ZyNodeMsg> Pop();
  // Deletes every queued item.
  void Clear();
  ManagerQueueBound::Statistics Read() const { return m_bound.Read(); }

 private:
  struct Entry {
    std::unique_ptr<ZyNodeMsg> item;
    std::size_t countedBytes = 0;  // what the bound counts for it
  };
  void Append(std::deque<Entry>& lane, Entry entry);

  std::mutex m_lock;
  std::deque<Entry> m_ahead;
  std::deque<Entry> m_media;
  ManagerQueueBound m_bound;
};
