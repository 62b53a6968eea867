/*
 * Runs media calls from the open message to the end and moves media from producers, a recording or
 * a tone generator into the call's sink. Start registers a call and sends the open; the sink's
 * delivery callback leads to Begin, which subscribes video, starts the chunk chain or registers
 * talk, while Tick feeds the listen calls. Each way of ending takes the call out of calls_ under
 * mutex_ and then hands it to Finish without that lock. Notifications are made outside mutex_ too,
 * so a callback can call back into the hub without deadlocking on it.
 */
#include "sim/cloudsim/CallHub.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "platform/media/G711.h"

namespace cloudsim {

namespace wire = corvale::wire;

// The producer is given a bare pointer to the call, so Finish has to unsubscribe it before the
// last shared_ptr goes.
struct CallHub::Call : VideoSubscriber {
  CallSpec spec;
  std::shared_ptr<CallSink> sink;
  std::uint32_t number = 0;
  std::mutex lock;                          // orders Begin against the end
  std::shared_ptr<VideoProducer> producer;  // kVideo; under lock
  std::atomic<bool> active{false};
  std::atomic<bool> ended{false};
  std::atomic<bool> finished{false};
  std::atomic<std::uint64_t> frames{0};
  std::size_t sent = 0;          // kSd: bytes sent so far (chunks go one at a time)
  std::int64_t nextToneMs = 0;   // kListen
  double phase = 0;

  void OnVideo(const SharedBlocks& blocks) override {
    if (!active) return;
    std::vector<wire::ByteView> views(blocks->begin(), blocks->end());
    if (sink->SendFrame(number, views)) ++frames;
  }
};

namespace {

// Calls whose sources give the same key share one producer. Serial 12, channel 1, main stream,
// H.264 at 1920x1080 gives 12/1/m/h1920x1080.
std::string ProducerKey(const VideoSource& s) {
  return std::to_string(s.serial) + "/" + std::to_string(s.channel) + "/" + (s.mainStream ? "m" : "s") + "/" +
         (s.h264 ? "h" : "j") + std::to_string(s.width) + "x" + std::to_string(s.height);
}

// 336 bytes: four blocks of a 4-byte head and 80 bytes of G.711 of a tone.
wire::Bytes ToneBlocks(double& phase) {
  // At 8000 samples a second a block lasts 10 ms, so one call yields 40 ms of sound, which matches
  // kListenIntervalMs.
  wire::Bytes out;
  for (int b = 0; b < 4; ++b) {
    out.insert(out.end(), {0x00, 0x01, 0x50, 0x00});
    std::int16_t samples[80];
    for (auto& s : samples) {
      s = static_cast<std::int16_t>(6000 * std::sin(phase));
      // The step is about 0.346 radians, some 18 samples to a wave. The phase is kept in the call,
      // so the next batch goes on where this one stopped, without a click.
      phase += 2 * M_PI * 440 / 8000;
      if (phase > 2 * M_PI) phase -= 2 * M_PI;
    }
    const auto coded = platform::media::g711::EncodeUlaw(samples);
    out.insert(out.end(), coded.begin(), coded.end());
  }
  return out;
}

}  // namespace

CallHub::~CallHub() { EndAll(); }

std::uint32_t CallHub::Start(CallSpec spec, std::shared_ptr<CallSink> sink) {
  End(spec.id, true);
  auto call = std::make_shared<Call>();
  call->spec = std::move(spec);
  call->sink = std::move(sink);
  call->number = nextNumber_.fetch_add(1) + 1;
  {
    std::lock_guard lock(mutex_);
    calls_[call->spec.id] = call;
    if (call->spec.kind == CallKind::kVideo) {
      auto& producer = producers_[ProducerKey(call->spec.video)];
      if (!producer) producer = std::make_shared<VideoProducer>(call->spec.video);
      call->producer = producer;
    }
  }
  wire::MediaOpen open;
  open.call = call->number;
  open.direction = call->spec.kind == CallKind::kTalk ? wire::Direction::kFromReceiver : wire::Direction::kToReceiver;
  open.flags = call->spec.kind == CallKind::kSd ? wire::kMediaChunked : 0;
  open.device = call->spec.device;
  open.args = call->spec.args;
  open.dial = call->spec.dial;
  // The callback holds the call weakly, so a sink that keeps the callback doesn't keep an ended
  // call alive.
  std::weak_ptr<Call> weak = call;
  const bool sent = call->sink->SendBody(wire::EncodeBody(open), [this, weak](bool delivered) {
    auto c = weak.lock();
    if (!c || c->ended) return;
    if (delivered) {
      Begin(c);
    } else {
      End(c->spec.id, false);
    }
  });
  if (!sent) End(call->spec.id, false);
  Notify();
  return call->number;
}

void CallHub::Begin(const std::shared_ptr<Call>& call) {
  {
    // Finish sets ended under this same lock. Either Begin sees it and does nothing, or Finish
    // finds the subscription made here and takes it away.
    std::lock_guard lock(call->lock);
    if (call->ended) return;
    call->active = true;
    if (call->producer) call->producer->Subscribe(call.get());
  }
  switch (call->spec.kind) {
    case CallKind::kVideo:
      break;
    case CallKind::kListen:
      break;  // the timer sends the tone
    case CallKind::kTalk: {
      std::lock_guard lock(mutex_);
      incoming_[{call->sink->Key(), call->number}] = call->spec.devid;
      break;
    }
    case CallKind::kSd:
      SendNextChunk(call);
      break;
  }
  Notify();
}

void CallHub::SendNextChunk(const std::shared_ptr<Call>& call) {
  if (!call->active || call->ended) return;
  const std::vector<std::uint8_t>& bytes = call->spec.recording;
  // A recording of 40000 bytes goes out as 16384, 16384 and 7232; the fourth pass finds nothing
  // left and ends the call with a close. An empty recording ends on the first pass.
  if (call->sent >= bytes.size()) {
    call->finished = true;
    End(call->spec.id, true);
    return;
  }
  const std::size_t n = std::min(kSdChunkBytes, bytes.size() - call->sent);
  wire::MediaChunk chunk;
  chunk.call = call->number;
  chunk.data = wire::ByteView(bytes).subspan(call->sent, n);
  // The offset moves on before the send, so the next chunk is right even if the callback runs
  // inside SendBody.
  call->sent += n;
  ++call->frames;
  std::weak_ptr<Call> weak = call;
  const bool sent = call->sink->SendBody(wire::EncodeBody(chunk), [this, weak](bool delivered) {
    auto c = weak.lock();
    if (!c) return;
    if (delivered) {
      SendNextChunk(c);
    } else {
      End(c->spec.id, false);
    }
  });
  if (!sent) End(call->spec.id, false);
}

// Expects calls already taken out of calls_, and mutex_ not held. The order matters: a call is
// marked ended and unsubscribed first, then the close is sent, and last its talk entry and the
// unused producers are removed.
void CallHub::Finish(std::vector<std::shared_ptr<Call>> calls, bool sayClose) {
  std::vector<std::shared_ptr<VideoProducer>> idle;
  for (const auto& call : calls) {
    {
      std::lock_guard lock(call->lock);
      // The exchange lets only the first of two racing ends do this work and send the close.
      if (call->ended.exchange(true)) continue;
      call->active = false;
      if (call->producer) call->producer->Unsubscribe(call.get());
      call->producer.reset();
    }
    if (sayClose) call->sink->SendBody(wire::EncodeBody(wire::MediaClose{call->number}), {});
  }
  {
    std::lock_guard lock(mutex_);
    for (const auto& call : calls) {
      for (auto it = incoming_.begin(); it != incoming_.end();) {
        it = it->first == std::make_pair(call->sink->Key(), call->number) ? incoming_.erase(it) : std::next(it);
      }
    }
    for (auto it = producers_.begin(); it != producers_.end();) {
      // Idle alone isn't enough: a video call still waiting for its open to be acknowledged holds
      // its producer without having subscribed. A use count of 1 shows that just the map holds it,
      // and mutex_ keeps Start from handing it out in between.
      if (it->second->Idle() && it->second.use_count() == 1) {
        idle.push_back(std::move(it->second));
        it = producers_.erase(it);
      } else {
        ++it;
      }
    }
  }
  idle.clear();  // producers stop (and join) here, outside the lock
  Notify();
}

bool CallHub::End(const std::string& id, bool sayClose) {
  std::shared_ptr<Call> call;
  {
    std::lock_guard lock(mutex_);
    auto it = calls_.find(id);
    if (it == calls_.end()) return false;
    // Once the call is out of the map, a second End for it, say from a late send callback, finds
    // nothing and returns false.
    call = std::move(it->second);
    calls_.erase(it);
  }
  Finish({call}, sayClose);
  return true;
}

void CallHub::EndSink(std::uint64_t sinkKey, bool sayClose) {
  std::vector<std::shared_ptr<Call>> ending;
  {
    std::lock_guard lock(mutex_);
    for (auto it = calls_.begin(); it != calls_.end();) {
      if (it->second->sink->Key() == sinkKey) {
        ending.push_back(std::move(it->second));
        it = calls_.erase(it);
      } else {
        ++it;
      }
    }
    // This also drops talk registered by AcceptIncoming, which has no Call in calls_ for Finish to
    // clean up after.
    for (auto it = incoming_.begin(); it != incoming_.end();) {
      it = it->first.first == sinkKey ? incoming_.erase(it) : std::next(it);
    }
  }
  Finish(std::move(ending), sayClose);
}

void CallHub::EndDial(std::uint64_t sinkKey, const std::string& dial) {
  std::vector<std::shared_ptr<Call>> ending;
  {
    std::lock_guard lock(mutex_);
    for (auto it = calls_.begin(); it != calls_.end();) {
      if (it->second->sink->Key() == sinkKey && it->second->spec.dial == dial) {
        ending.push_back(std::move(it->second));
        it = calls_.erase(it);
      } else {
        ++it;
      }
    }
  }
  Finish(std::move(ending), true);
}

void CallHub::EndAll() {
  std::vector<std::shared_ptr<Call>> ending;
  std::map<std::string, std::shared_ptr<VideoProducer>> producers;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, call] : calls_) ending.push_back(std::move(call));
    calls_.clear();
    incoming_.clear();
  }
  // No closes are sent here. Finish removes the unused producers, and the swap below takes out
  // what is left so that it is released outside mutex_.
  Finish(std::move(ending), false);
  {
    std::lock_guard lock(mutex_);
    producers.swap(producers_);
  }
  producers.clear();
}

bool CallHub::Inject(const std::string& id, const std::vector<wire::Bytes>& blocks) {
  std::shared_ptr<Call> call;
  {
    std::lock_guard lock(mutex_);
    auto it = calls_.find(id);
    if (it == calls_.end()) return false;
    call = it->second;
  }
  std::vector<wire::ByteView> views(blocks.begin(), blocks.end());
  return call->sink->SendFrame(call->number, views);
}

bool CallHub::InjectFrame(const std::string& id, const std::vector<std::uint8_t>& frame,
                          const corvale::BlockHead& head) {
  std::shared_ptr<Call> call;
  {
    std::lock_guard lock(mutex_);
    auto it = calls_.find(id);
    if (it == calls_.end() || frame.empty()) return false;
    call = it->second;
  }
  const std::vector<wire::Bytes> blocks = corvale::CutFrame(frame, head);
  {
    // Unsubscribed, the producer feeds the call no more once this returns.
    std::lock_guard lock(call->lock);
    if (call->ended || !call->active) return false;
    if (call->producer) call->producer->Unsubscribe(call.get());
  }
  bool sent = true;
  // 300 blocks go as 128, 128 and 44. The first send that fails stops the loop and makes the
  // result false.
  for (std::size_t from = 0; sent && from < blocks.size(); from += kInjectBlocks) {
    const std::size_t to = std::min(blocks.size(), from + kInjectBlocks);
    const std::vector<wire::ByteView> views(blocks.begin() + static_cast<std::ptrdiff_t>(from),
                                            blocks.begin() + static_cast<std::ptrdiff_t>(to));
    sent = call->sink->SendFrame(call->number, views);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  {
    std::lock_guard lock(call->lock);
    // The call may have ended during the sends; subscribing it again would leave the producer with
    // a pointer to a call about to go.
    if (!call->ended && call->producer) call->producer->Subscribe(call.get());
  }
  return sent;
}

void CallHub::AcceptIncoming(std::uint64_t sinkKey, std::uint32_t call, const std::string& devid,
                             const std::string&) {
  {
    std::lock_guard lock(mutex_);
    incoming_[{sinkKey, call}] = devid;
  }
  Notify();
}

void CallHub::OnIncoming(std::uint64_t sinkKey, std::uint32_t call, std::size_t bytes) {
  {
    std::lock_guard lock(mutex_);
    auto it = incoming_.find({sinkKey, call});
    if (it == incoming_.end()) return;
    // Bytes add up per device across calls and stay after a call ends, so Calls shows the device's
    // running total and not the call's share.
    talkBytes_[it->second] += bytes;
  }
  Notify();
}

void CallHub::Tick(std::int64_t nowMs) {
  std::vector<std::shared_ptr<Call>> listening;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, call] : calls_) {
      if (call->spec.kind == CallKind::kListen && call->active) listening.push_back(call);
    }
  }
  for (const auto& call : listening) {
    if (call->nextToneMs == 0) call->nextToneMs = nowMs;
    int blocks = 0;
    // With a tone due at 1000 and now at 1100, batches go for 1000, 1040 and 1080, and the next is
    // due at 1120. One tick sends at most five, which is 200 ms of sound.
    while (nowMs >= call->nextToneMs && blocks++ < 5) {
      const wire::Bytes tone = ToneBlocks(call->phase);
      if (call->sink->SendFrame(call->number, {wire::ByteView(tone)})) ++call->frames;
      call->nextToneMs += kListenIntervalMs;
    }
    // After a long stall the backlog is dropped: due at 1000 with now at 3000, five batches bring
    // it to 1200, still 1800 behind, so it jumps to 3000.
    if (nowMs - call->nextToneMs > 1000) call->nextToneMs = nowMs;
  }
}

std::vector<CallInfo> CallHub::Calls() const {
  std::lock_guard lock(mutex_);
  std::vector<CallInfo> out;
  for (const auto& [id, call] : calls_) {
    CallInfo info;
    info.id = id;
    info.devid = call->spec.devid;
    info.kind = call->spec.kind;
    info.number = call->number;
    info.started = call->active;
    info.frames = call->frames;
    info.finished = call->finished;
    auto talk = incoming_.find({call->sink->Key(), call->number});
    if (talk != incoming_.end()) {
      auto bytes = talkBytes_.find(talk->second);
      info.talkBytes = bytes == talkBytes_.end() ? 0 : bytes->second;
    }
    out.push_back(info);
  }
  return out;
}

std::uint64_t CallHub::TalkBytes(const std::string& devid) const {
  std::lock_guard lock(mutex_);
  auto it = talkBytes_.find(devid);
  return it == talkBytes_.end() ? 0 : it->second;
}

}  // namespace cloudsim
