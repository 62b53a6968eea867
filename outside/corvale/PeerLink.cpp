/*
 * Cuts messages and frames into datagrams going out and joins them coming in. Outgoing messages
 * wait in outgoing_: PumpLocked sends their parts as the window allows, OnAckLocked retires them,
 * Tick resends or fails them. Incoming parts gather in joins_, are checked against done_ for
 * repeats, and leave through CompleteLocked, which parks early messages in held_. Frames go
 * through frames_ with no acknowledgement or resend. Helpers ending in Locked expect mutex_ held,
 * so they must not call a public method that takes it.
 */
#include "outside/corvale/PeerLink.h"

#include <algorithm>

namespace corvale {
namespace {

constexpr std::size_t kDoneHistory = 1024;  // message ids remembered as delivered
constexpr std::size_t kMaxHeld = 256;       // complete messages waiting for an earlier one

// Message ids grow by one and wrap; a is before b.
bool Before(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) < 0; }

}  // namespace

// With the default 300 ms, the waits after sends 1 to 6 are 300, 600, 1200, 2400, 2400 and 2400
// ms.
int ResendWaitMs(const LinkLimits& limits, int sends) {
  int factor = 1;
  for (int i = 1; i < sends && factor < kMaxResendBackoff; ++i) factor *= 2;
  return limits.resendMs * factor;
}

// Includes the wait after the last send, which Tick also lets run out: 300 + 600 + 1200 + 3 * 2400
// = 9300 ms. Keep joinTimeoutMs above this when changing resendMs or maxSends.
int SendsSpanMs(const LinkLimits& limits) {
  int span = 0;
  for (int sends = 1; sends <= limits.maxSends; ++sends) span += ResendWaitMs(limits, sends);
  return span;
}

PeerLink::PeerLink(wire::Head ids, SendFunction send, LinkLimits limits)
    : ids_(ids), send_(std::move(send)), limits_(limits) {}

void PeerLink::SetIds(std::uint32_t token, std::uint32_t to) {
  std::lock_guard lock(mutex_);
  ids_.token = token;
  ids_.to = to;
}

void PeerLink::SendLocked(wire::Type type, wire::ByteView payload) {
  // ids_ is read at each send, so a resend after SetIds carries the new token and receiver.
  wire::Head head = ids_;
  head.type = type;
  const wire::Bytes datagram = wire::EncodeDatagram(head, payload);
  if (!datagram.empty()) send_(datagram);
}

void PeerLink::SendRaw(wire::Type type, wire::ByteView payload) {
  std::lock_guard lock(mutex_);
  SendLocked(type, payload);
}

bool PeerLink::SendMessage(wire::ByteView body, std::int64_t nowMs, std::function<void(bool)> done) {
  if (body.empty() || body.size() > wire::kMaxMessage) return false;
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  Outgoing message;
  message.id = nextMessage_++;
  if (nextMessage_ == 0) nextMessage_ = 1;
  // A body of 2 * kMaxPiece + 1 bytes gives three pieces, the last of one byte. No piece is empty;
  // OnPartLocked takes an empty slot to mean not yet arrived.
  for (std::size_t at = 0; at < body.size(); at += wire::kMaxPiece) {
    const auto piece = body.subspan(at, std::min(wire::kMaxPiece, body.size() - at));
    message.pieces.emplace_back(piece.begin(), piece.end());
  }
  message.parts.resize(message.pieces.size());
  message.unacked = message.pieces.size();
  message.done = std::move(done);
  outgoing_.push_back(std::move(message));
  ++counters_.messagesOut;
  PumpLocked(nowMs);
  return true;
}

void PeerLink::SendPartLocked(Outgoing& message, std::size_t index, std::int64_t nowMs) {
  PartOut& part = message.parts[index];
  // inFlight_ counts parts sent and not acknowledged, so a resend must not raise it again, or the
  // window would slowly fill up for good.
  if (!part.sent) ++inFlight_;
  part.sent = true;
  ++part.sends;
  part.lastSendMs = nowMs;
  wire::Part record;
  record.message = message.id;
  record.index = static_cast<std::uint16_t>(index);
  record.count = static_cast<std::uint16_t>(message.pieces.size());
  record.piece = message.pieces[index];
  SendLocked(wire::Type::kPart, wire::EncodePayload(record));
}

// Goes oldest message first, so a later one gets room only once the earlier ones are sent in full.
// Resends do not pass through here and ignore the window.
void PeerLink::PumpLocked(std::int64_t nowMs) {
  for (Outgoing& message : outgoing_) {
    for (std::size_t i = 0; i < message.parts.size(); ++i) {
      if (inFlight_ >= static_cast<std::size_t>(limits_.window)) return;
      if (!message.parts[i].sent) SendPartLocked(message, i, nowMs);
    }
  }
}

bool PeerLink::SendFrame(std::uint32_t call, const std::vector<wire::ByteView>& blocks) {
  if (blocks.empty() || blocks.size() > wire::kMaxFrameBlocks) return false;
  // Checked before a number is taken or anything is sent, so a refused frame leaves no partial
  // frame at the receiver.
  for (const auto& block : blocks) {
    if (block.empty() || block.size() > wire::kMaxPiece) return false;
  }
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  wire::Media media;
  media.call = call;
  media.frame = nextFrame_++;
  media.blocks = static_cast<std::uint16_t>(blocks.size());
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    media.block = static_cast<std::uint16_t>(i);
    media.data = blocks[i];
    SendLocked(wire::Type::kMedia, wire::EncodePayload(media));
  }
  return true;
}

// True says only that the type is the link's own; a payload that does not decode still returns
// true. Events and completions are only appended, so the caller can run them once mutex_ is
// released.
bool PeerLink::Receive(const wire::Datagram& datagram, std::int64_t nowMs, std::vector<LinkEvent>& events,
                       std::vector<LinkCompletion>& completions) {
  switch (datagram.head.type) {
    case wire::Type::kPart: {
      std::lock_guard lock(mutex_);
      if (const auto part = wire::DecodePart(datagram.payload)) {
        OnPartLocked(*part, nowMs, events);
      } else {
        ++counters_.badRecords;
      }
      return true;
    }
    case wire::Type::kAck: {
      std::lock_guard lock(mutex_);
      if (const auto ack = wire::DecodeAck(datagram.payload)) {
        OnAckLocked(*ack, nowMs, completions);
      } else {
        ++counters_.badRecords;
      }
      return true;
    }
    case wire::Type::kMedia: {
      std::lock_guard lock(mutex_);
      if (const auto media = wire::DecodeMedia(datagram.payload)) {
        OnMediaLocked(*media, nowMs, events);
      } else {
        ++counters_.badRecords;
      }
      return true;
    }
    default:
      return false;
  }
}

// The set answers lookups and the deque keeps the age order, so both change together; the 1025th
// id pushes out the oldest.
void PeerLink::RememberDoneLocked(std::uint32_t id) {
  if (!done_.insert(id).second) return;
  doneOrder_.push_back(id);
  if (doneOrder_.size() > kDoneHistory) {
    done_.erase(doneOrder_.front());
    doneOrder_.pop_front();
  }
}

// A part that is stored, or was stored before, is acknowledged; a refused one is not, which leaves
// it to the sender's resend timer.
void PeerLink::OnPartLocked(const wire::Part& part, std::int64_t nowMs, std::vector<LinkEvent>& events) {
  const wire::Bytes ack = wire::EncodePayload(wire::Ack{part.message, part.index});
  if (done_.count(part.message) != 0) {
    // A resend of a message already delivered: its acknowledgement was lost.
    ++counters_.duplicates;
    SendLocked(wire::Type::kAck, ack);
    return;
  }
  if (part.count == 1) {
    RememberDoneLocked(part.message);
    SendLocked(wire::Type::kAck, ack);
    ++counters_.messagesIn;
    CompleteLocked(part.message, wire::Bytes(part.piece.begin(), part.piece.end()), nowMs, events);
    return;
  }
  auto it = joins_.find(part.message);
  if (it == joins_.end()) {
    // Not acknowledged when refused, so the sender tries again later.
    if (joins_.size() >= static_cast<std::size_t>(limits_.maxJoins)) {
      ++counters_.joinsRefused;
      return;
    }
    Join join;
    join.pieces.resize(part.count);
    join.startedMs = nowMs;
    it = joins_.emplace(part.message, std::move(join)).first;
  }
  Join& join = it->second;
  // The first part to arrive fixes the count; one that disagrees is dropped and the join stays as
  // it was.
  if (join.pieces.size() != part.count) {
    ++counters_.badRecords;
    return;
  }
  // A repeated part is acknowledged again but not counted, or got could reach the total with
  // pieces still absent.
  if (join.pieces[part.index].empty()) {
    if (join.bytes + part.piece.size() > wire::kMaxMessage) {
      ++counters_.joinsRefused;
      joins_.erase(it);
      return;
    }
    join.pieces[part.index].assign(part.piece.begin(), part.piece.end());
    join.bytes += part.piece.size();
    ++join.got;
  }
  SendLocked(wire::Type::kAck, ack);
  if (join.got < join.pieces.size()) return;
  wire::Bytes body;
  body.reserve(join.bytes);
  for (const auto& piece : join.pieces) body.insert(body.end(), piece.begin(), piece.end());
  joins_.erase(it);
  RememberDoneLocked(part.message);
  ++counters_.messagesIn;
  CompleteLocked(part.message, std::move(body), nowMs, events);
}

void PeerLink::CompleteLocked(std::uint32_t id, wire::Bytes body, std::int64_t nowMs, std::vector<LinkEvent>& events) {
  // Say 5 was given up with 6 and 7 held, so nextDeliver_ is 8. If 5 then arrives, 5 - 8 is
  // negative and it is handed on at once.
  if (Before(id, nextDeliver_)) {
    // Later than a gap already given up: it goes on as it is.
    events.emplace_back(LinkMessage{std::move(body)});
    return;
  }
  if (id != nextDeliver_) {
    // Only the first held message starts the clock, so a steady stream behind the gap cannot put
    // off giving it up.
    if (held_.empty()) heldSinceMs_ = nowMs;
    held_.emplace(id, std::move(body));
    if (held_.size() > kMaxHeld) SkipGapLocked(events);
    return;
  }
  events.emplace_back(LinkMessage{std::move(body)});
  ++nextDeliver_;
  // With 6, 7 and 9 held, the arrival of 5 releases 6 and 7; 9 stays behind the gap at 8.
  for (auto it = held_.find(nextDeliver_); it != held_.end(); it = held_.find(nextDeliver_)) {
    events.emplace_back(LinkMessage{std::move(it->second)});
    held_.erase(it);
    ++nextDeliver_;
  }
  // Whatever is still held now waits for a different message, so its timeout starts afresh.
  heldSinceMs_ = nowMs;
}

// Hands on everything held, across further gaps too: with 5 missing and 6 and 9 held, both go and
// nextDeliver_ becomes 10.
void PeerLink::SkipGapLocked(std::vector<LinkEvent>& events) {
  ++counters_.gapsSkipped;
  // Held messages in id order, with wrap-around: start from the one after nextDeliver_.
  std::vector<std::pair<std::uint32_t, wire::Bytes>> ordered(std::make_move_iterator(held_.begin()),
                                                             std::make_move_iterator(held_.end()));
  held_.clear();
  const std::uint32_t base = nextDeliver_;
  // The map's plain order fails across the wrap. With base 0xFFFFFFFE, ids 0xFFFFFFFF and 2 are 1
  // and 4 ahead, so 0xFFFFFFFF goes first.
  std::sort(ordered.begin(), ordered.end(),
            [base](const auto& a, const auto& b) { return a.first - base < b.first - base; });
  for (auto& [id, body] : ordered) {
    events.emplace_back(LinkMessage{std::move(body)});
    nextDeliver_ = id + 1;
  }
}

void PeerLink::OnAckLocked(const wire::Ack& ack, std::int64_t nowMs, std::vector<LinkCompletion>& completions) {
  auto it = std::find_if(outgoing_.begin(), outgoing_.end(), [&](const Outgoing& m) { return m.id == ack.message; });
  if (it == outgoing_.end() || ack.index >= it->parts.size()) return;
  PartOut& part = it->parts[ack.index];
  // A repeated acknowledgement must change nothing, since inFlight_ and unacked are unsigned and
  // would be lowered twice for one part.
  if (!part.sent || part.acked) return;
  part.acked = true;
  --inFlight_;
  if (--it->unacked == 0) {
    if (it->done) completions.emplace_back([done = std::move(it->done)] { done(true); });
    outgoing_.erase(it);
  }
  PumpLocked(nowMs);
}

void PeerLink::OnMediaLocked(const wire::Media& media, std::int64_t nowMs, std::vector<LinkEvent>& events) {
  auto it = frames_.find(media.call);
  if (it == frames_.end()) {
    if (frames_.size() >= static_cast<std::size_t>(limits_.maxMediaCalls)) {
      // Room for a new call: the one heard from longest ago goes (calls end
      // without the link knowing).
      auto oldest = std::min_element(frames_.begin(), frames_.end(), [](const auto& a, const auto& b) {
        return a.second.lastSeenMs < b.second.lastSeenMs;
      });
      if (oldest->second.active) ++counters_.framesDropped;
      // Must come before the erase, or the unfinished frame's bytes would stay in frameBytes_.
      EndFrameLocked(oldest->second);
      frames_.erase(oldest);
    }
    it = frames_.emplace(media.call, FrameJoin{}).first;
  }
  FrameJoin& f = it->second;
  f.lastSeenMs = nowMs;
  // Frame numbers only grow; compare them with wrap-around.
  const auto newer = [](std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) > 0; };
  // A late block must not reopen a finished or dropped frame. Across the wrap, frame 1 after
  // 0xFFFFFFFF differs by 2 and so counts as newer.
  if (f.anyDone && !newer(media.frame, f.lastFrame)) {
    ++counters_.blocksStale;
    return;
  }
  // Each call joins one frame at a time: during frame 7, a block of 6 is stale and a block of 8
  // ends 7.
  if (f.active && f.frame != media.frame) {
    if (!newer(media.frame, f.frame)) {
      ++counters_.blocksStale;
      return;
    }
    // A block of a later frame: the one being joined lost a block.
    ++counters_.framesDropped;
    EndFrameLocked(f);
  }
  if (!f.active) {
    f.active = true;
    f.frame = media.frame;
    f.blocks.assign(media.blocks, {});
    f.got = 0;
    f.startedMs = nowMs;
  }
  if (f.blocks.size() != media.blocks) {
    ++counters_.badRecords;
    return;
  }
  wire::Bytes& slot = f.blocks[media.block];
  if (!slot.empty()) return;  // a duplicate
  // The limit covers all calls together. Ending the frame sets lastFrame, so its remaining blocks
  // count as stale instead of starting it over.
  if (frameBytes_ + media.data.size() > limits_.maxFrameBytes) {
    ++counters_.framesDropped;
    EndFrameLocked(f);
    return;
  }
  slot.assign(media.data.begin(), media.data.end());
  f.bytes += media.data.size();
  frameBytes_ += media.data.size();
  if (++f.got < f.blocks.size()) return;
  LinkFrame frame;
  frame.call = media.call;
  // Moved out first because EndFrameLocked clears the blocks; the size it gives back comes from
  // f.bytes.
  frame.blocks = std::move(f.blocks);
  EndFrameLocked(f);
  ++counters_.framesIn;
  events.emplace_back(std::move(frame));
}

void PeerLink::EndFrameLocked(FrameJoin& f) {
  frameBytes_ -= f.bytes;
  f.bytes = 0;
  f.blocks.clear();
  f.got = 0;
  f.active = false;
  f.anyDone = true;
  f.lastFrame = f.frame;
}

// Returns the message's share of the window. The caller must then drop the message from outgoing_,
// as a second call would subtract the same parts again.
void PeerLink::FailLocked(Outgoing& message, std::vector<LinkCompletion>& completions) {
  for (const PartOut& part : message.parts) {
    if (part.sent && !part.acked) --inFlight_;
  }
  ++counters_.messagesFailed;
  if (message.done) completions.emplace_back([done = std::move(message.done)] { done(false); });
}

void PeerLink::Tick(std::int64_t nowMs, std::vector<LinkEvent>& events, std::vector<LinkCompletion>& completions) {
  std::lock_guard lock(mutex_);
  // A message that never came holds the ones after it back for a join's time at most.
  if (!held_.empty() && nowMs - heldSinceMs_ >= limits_.joinTimeoutMs) SkipGapLocked(events);
  for (auto it = outgoing_.begin(); it != outgoing_.end();) {
    bool failed = false;
    for (std::size_t i = 0; i < it->parts.size() && !failed; ++i) {
      const PartOut& part = it->parts[i];
      if (!part.sent || part.acked || nowMs - part.lastSendMs < ResendWaitMs(limits_, part.sends)) continue;
      // Reached only after the last send has had its full wait. One exhausted part fails the whole
      // message.
      if (part.sends >= limits_.maxSends) {
        failed = true;
      } else {
        ++counters_.resends;
        SendPartLocked(*it, i, nowMs);
      }
    }
    if (failed) {
      FailLocked(*it, completions);
      it = outgoing_.erase(it);
    } else {
      ++it;
    }
  }
  // Messages that just failed may have freed room in the window, which waiting parts can take now.
  PumpLocked(nowMs);
  for (auto it = joins_.begin(); it != joins_.end();) {
    // Counted from the first part to arrive; later parts do not extend it.
    if (nowMs - it->second.startedMs >= limits_.joinTimeoutMs) {
      ++counters_.joinsTimedOut;
      it = joins_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = frames_.begin(); it != frames_.end();) {
    FrameJoin& f = it->second;
    if (f.active && nowMs - f.startedMs >= limits_.frameTimeoutMs) {
      ++counters_.framesDropped;
      EndFrameLocked(f);
    }
    // A call silent for long is forgotten, so its room can serve another.
    if (!f.active && nowMs - f.lastSeenMs >= 10 * limits_.frameTimeoutMs) {
      it = frames_.erase(it);
    } else {
      ++it;
    }
  }
}

// The completions are only collected here, so the caller has to run them for each `done` to learn
// false.
void PeerLink::Close(std::vector<LinkCompletion>& completions) {
  std::lock_guard lock(mutex_);
  closed_ = true;
  for (Outgoing& message : outgoing_) FailLocked(message, completions);
  outgoing_.clear();
  inFlight_ = 0;
  joins_.clear();
  held_.clear();
  frames_.clear();
  frameBytes_ = 0;
}

LinkCounters PeerLink::Counters() const {
  std::lock_guard lock(mutex_);
  return counters_;
}

std::size_t PeerLink::Queued() const {
  std::lock_guard lock(mutex_);
  return outgoing_.size();
}

}  // namespace corvale
