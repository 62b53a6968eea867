// The bound of a WAN manager's queue of received pipe messages. A relay that
// receives faster than it forwards would otherwise queue without limit. The
// queue counts the bytes of the pipe messages it holds; once they reach the
// bound each lane keeps the rule it has for a full downstream:
//  - media and sequenced data (levels 1-3) are dropped, and a pipe that lost
//    an I- or P-frame drops its P-frames until its next key frame (the
//    destination's filter would refuse them anyway), as its origin does on a
//    new route;
//  - level-0 data and acknowledgements are always queued: the origin's store
//    holds at most three unacknowledged messages of a pipe, which bounds them
//    at their source, and a level-0 message lost here could be taken for
//    another by a destination that has received nothing yet;
//  - commands and statuses are not pipe messages and are always queued.
// What was dropped, and what was queued past the bound, is counted.
//
// Lock: `m_lock` guards the key-frame waits; the byte counts are atomic.
// Producers are the transports' threads, Release runs on the manager thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>

#include "quorix/RTSHead.h"

class ManagerQueueBound {
 public:
  // Pipes remembered as waiting for a key frame, at most; a flood of frames
  // for ever new pipe ids forgets them rather than grow.
  static constexpr std::size_t kMaxWaitingPipes = 4096;

  struct Statistics {
    uint64_t droppedMedia = 0;     // pipe messages of levels 1-3 not queued
    uint64_t queuedOverBound = 0;  // level-0 messages queued past the bound
    uint64_t queuedBytes = 0;      // held now
    uint64_t peakBytes = 0;        // the most held at once
  };

  // Sequenced pipe data (levels 1-3): what a full queue drops. Level-0
  // data and every acknowledgement are kept.
  static bool IsDroppable(const _RTSHead& head);
  // Whether a received pipe message (`head`, `bytes` with its head) is
  // queued under `boundBytes`; counted when it is.
  bool Admit(const _RTSHead& head, std::size_t bytes, std::size_t boundBytes);
  // A queued pipe message of `bytes` was taken out of the queue.
  void Release(std::size_t bytes);
  Statistics Read() const;

 private:
  std::atomic<uint64_t> m_bytes{0};
  std::atomic<uint64_t> m_peak{0};
  std::atomic<uint64_t> m_dropped{0};
  std::atomic<uint64_t> m_overBound{0};
  mutable std::mutex m_lock;
  std::set<uint32_t> m_waitingForKeyFrame;
};
