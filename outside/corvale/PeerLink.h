#pragma once
// What two ends of the protocol keep for each other once they talk: the
// acknowledged messages (cut into parts, resent a bounded number of times,
// joined, deduplicated and handed on in the order they were sent, a gap
// waiting at most joinTimeoutMs for its message) and the media frames (cut into
// blocks; a frame reaches the receiver only with all its blocks, otherwise it
// is dropped whole and counted).
//
// A link does no input or output of its own: datagrams go out through the
// send function it was made with, datagrams come in through Receive, and time
// moves through Tick. Lock: mutex_ guards everything; the send function is
// called under it (it must only hand the bytes to a socket); completion
// functions and events are handed back to the caller and run outside it.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <unordered_set>
#include <variant>
#include <vector>

#include "outside/corvale/Wire.h"

namespace corvale {

struct LinkLimits {
  int resendMs = 300;          // a part not acknowledged after this is sent again; the
                               // wait doubles after every send (ResendWaitMs)
  int maxSends = 6;            // ... at most this often; then its message fails
  int window = 64;             // parts sent and not yet acknowledged, at most
  // A message still missing parts after this is dropped, and a gap in the
  // order is passed over: longer than a message's sends take (SendsSpanMs,
  // 9.3 s), so that neither is given up while its sender may still fill it.
  int joinTimeoutMs = 12000;
  int maxJoins = 4;            // messages of several parts being joined at once
  int frameTimeoutMs = 2000;   // a frame still missing blocks after this is dropped
  int maxMediaCalls = 64;      // calls whose frames are joined at once; a new one makes room
  std::size_t maxFrameBytes = 8u << 20;  // bytes of all frames being joined at once
};

// How long a part sent `sends` times waits for its acknowledgement before it
// is sent again (or, after the last send, its message fails): resendMs,
// doubled after every send up to kMaxResendBackoff times. A peer that is busy
// for a few seconds (its receive buffer overflowing) is not flooded with
// copies, and a message outlasts such a stall instead of being lost to it.
inline constexpr int kMaxResendBackoff = 8;
int ResendWaitMs(const LinkLimits& limits, int sends);
// From a message's first send until it fails when no acknowledgement comes:
// 9.3 s with the defaults, about as long as silence takes to end a session.
int SendsSpanMs(const LinkLimits& limits);

struct LinkCounters {
  std::uint64_t messagesIn = 0;
  std::uint64_t messagesOut = 0;
  std::uint64_t messagesFailed = 0;  // never acknowledged
  std::uint64_t resends = 0;
  std::uint64_t duplicates = 0;      // parts of messages already delivered
  std::uint64_t joinsRefused = 0;    // no room for another join, or too long
  std::uint64_t joinsTimedOut = 0;
  std::uint64_t gapsSkipped = 0;     // a message never came: the ones after it went on
  std::uint64_t framesIn = 0;
  std::uint64_t framesDropped = 0;   // incomplete: a block was lost
  std::uint64_t blocksStale = 0;     // of a frame already done or dropped
  std::uint64_t badRecords = 0;      // payloads that do not decode
};

struct LinkMessage {
  wire::Bytes body;  // kind byte first
};

struct LinkFrame {
  std::uint32_t call = 0;
  std::vector<wire::Bytes> blocks;  // in order
};

using LinkEvent = std::variant<LinkMessage, LinkFrame>;
using LinkCompletion = std::function<void()>;

class PeerLink {
 public:
  using SendFunction = std::function<void(wire::ByteView datagram)>;

  PeerLink(wire::Head ids, SendFunction send, LinkLimits limits = {});
  PeerLink(const PeerLink&) = delete;
  PeerLink& operator=(const PeerLink&) = delete;

  // The token and receiver written into every datagram from now on.
  void SetIds(std::uint32_t token, std::uint32_t to);

  // Queues an acknowledged message (kind byte first, at most kMaxMessage
  // bytes); `done` learns whether every part was acknowledged. False, and
  // `done` never called, for an empty or too long body or a closed link.
  bool SendMessage(wire::ByteView body, std::int64_t nowMs, std::function<void(bool delivered)> done = {});
  // Sends one frame of a call, each block in a datagram of its own; false
  // when a block is empty or too long or there are too many.
  bool SendFrame(std::uint32_t call, const std::vector<wire::ByteView>& blocks);
  // A datagram of another type (keep-alive, bye...) with the link's ids.
  void SendRaw(wire::Type type, wire::ByteView payload);

  // Takes a part, acknowledgement or media datagram; appends what it
  // completes. False for a datagram of another type (not counted).
  bool Receive(const wire::Datagram& datagram, std::int64_t nowMs, std::vector<LinkEvent>& events,
               std::vector<LinkCompletion>& completions);
  // Resends, gives up, times joins out; appends the messages a gap held back
  // once it is given up.
  void Tick(std::int64_t nowMs, std::vector<LinkEvent>& events, std::vector<LinkCompletion>& completions);
  // Fails every queued message (their `done` learns false) and refuses new ones.
  void Close(std::vector<LinkCompletion>& completions);

  LinkCounters Counters() const;
  std::size_t Queued() const;  // messages not yet acknowledged

 private:
  struct PartOut {
    bool sent = false;
    bool acked = false;
    int sends = 0;
    std::int64_t lastSendMs = 0;
  };
  struct Outgoing {
    std::uint32_t id = 0;
    std::vector<wire::Bytes> pieces;
    std::vector<PartOut> parts;
    std::size_t unacked = 0;
    std::function<void(bool)> done;
  };
  struct Join {
    std::vector<wire::Bytes> pieces;
    std::size_t got = 0;
    std::size_t bytes = 0;
    std::int64_t startedMs = 0;
  };
  struct FrameJoin {
    bool active = false;
    std::uint32_t frame = 0;
    std::uint32_t lastFrame = 0;  // newest frame done or dropped
    bool anyDone = false;
    std::vector<wire::Bytes> blocks;
    std::size_t got = 0;
    std::size_t bytes = 0;
    std::int64_t startedMs = 0;
    std::int64_t lastSeenMs = 0;
  };

  void SendPartLocked(Outgoing& message, std::size_t index, std::int64_t nowMs);
  void PumpLocked(std::int64_t nowMs);
  void SendLocked(wire::Type type, wire::ByteView payload);
  void OnPartLocked(const wire::Part& part, std::int64_t nowMs, std::vector<LinkEvent>& events);
  void OnAckLocked(const wire::Ack& ack, std::int64_t nowMs, std::vector<LinkCompletion>& completions);
  void OnMediaLocked(const wire::Media& media, std::int64_t nowMs, std::vector<LinkEvent>& events);
  void RememberDoneLocked(std::uint32_t id);
  // A message is complete: handed on now, or held until the ones before it came.
  void CompleteLocked(std::uint32_t id, wire::Bytes body, std::int64_t nowMs, std::vector<LinkEvent>& events);
  void SkipGapLocked(std::vector<LinkEvent>& events);
  void FailLocked(Outgoing& message, std::vector<LinkCompletion>& completions);
  void EndFrameLocked(FrameJoin& frame);

  mutable std::mutex mutex_;
  wire::Head ids_;
  const SendFunction send_;
  const LinkLimits limits_;
  bool closed_ = false;

  std::uint32_t nextMessage_ = 1;
  std::uint32_t nextFrame_ = 1;
  std::deque<Outgoing> outgoing_;
  std::size_t inFlight_ = 0;

  std::map<std::uint32_t, Join> joins_;
  std::deque<std::uint32_t> doneOrder_;
  std::unordered_set<std::uint32_t> done_;
  std::uint32_t nextDeliver_ = 1;             // the id handed on next; a link's ids start at 1
  std::map<std::uint32_t, wire::Bytes> held_;  // complete, waiting for an earlier one
  std::int64_t heldSinceMs_ = 0;

  std::map<std::uint32_t, FrameJoin> frames_;
  std::size_t frameBytes_ = 0;
  LinkCounters counters_;
};

}  // namespace corvale
