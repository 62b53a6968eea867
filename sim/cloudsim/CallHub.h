#pragma once
// The media calls of the service: video fed by the producers of the device's
// sources (one producer per source, shared by every call that watches it), a
// listen tone paced by the timer, an SD recording sent in acknowledged chunks
// one after another, and talk media counted as it arrives.
//
// A call begins with a media-open message to the receiver; its media starts
// once that is acknowledged, and it ends with a media-close (unless its link
// is gone). Lock: mutex_ guards calls_, producers_ and the talk counters; it
// is never held while a producer is stopped or unsubscribed, nor while a sink
// sends (the producer lock comes before a sink's link lock).
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "outside/corvale/BlockHead.h"
#include "outside/corvale/Wire.h"
#include "sim/cloudsim/VideoProducer.h"

namespace cloudsim {

// Where a call's media goes: a session's link or a LAN link.
class CallSink {
 public:
  virtual ~CallSink() = default;
  virtual bool SendFrame(std::uint32_t call, const std::vector<corvale::wire::ByteView>& blocks) = 0;
  virtual bool SendBody(const corvale::wire::Bytes& body, std::function<void(bool)> done) = 0;
  // The number under which incoming media of this sink is matched.
  virtual std::uint64_t Key() const = 0;
};

enum class CallKind { kVideo, kListen, kTalk, kSd };

struct CallSpec {
  std::string id;      // the call id, or the LAN session id
  std::string devid;
  CallKind kind = CallKind::kVideo;
  std::string device;  // the receiver's device
  std::string args;    // its Open arguments
  std::string dial;    // the LAN session id (LAN calls)
  VideoSource video;   // kVideo
  std::vector<std::uint8_t> recording;  // kSd: the stream to send
};

struct CallInfo {
  std::string id;
  std::string devid;
  CallKind kind = CallKind::kVideo;
  std::uint32_t number = 0;
  bool started = false;       // the receiver took the media-open
  std::uint64_t frames = 0;   // frames or chunks sent
  std::uint64_t talkBytes = 0;
  bool finished = false;      // an SD download sent its last chunk
};

class CallHub {
 public:
  static constexpr std::size_t kSdChunkBytes = 16 * 1024;
  static constexpr int kListenIntervalMs = 40;

  CallHub() = default;
  ~CallHub();
  CallHub(const CallHub&) = delete;
  CallHub& operator=(const CallHub&) = delete;

  // Starts a call through the sink; its number. A call of the same id ends first.
  std::uint32_t Start(CallSpec spec, std::shared_ptr<CallSink> sink);
  // Ends a call by id (`sayClose`: send the media-close); false when unknown.
  bool End(const std::string& id, bool sayClose);
  // Ends every call of a sink, or of a LAN dial.
  void EndSink(std::uint64_t sinkKey, bool sayClose);
  void EndDial(std::uint64_t sinkKey, const std::string& dial);
  void EndAll();
  // A raw frame on a call, as given.
  bool Inject(const std::string& id, const std::vector<corvale::wire::Bytes>& blocks);
  // A frame of any size on a video call, cut into pieces under `head` and sent
  // in as many link frames as it takes (kInjectBlocks blocks each, a moment
  // apart, so that a receiver on loopback keeps up). The call's own pictures
  // are held back meanwhile, so nothing comes between the pieces.
  bool InjectFrame(const std::string& id, const std::vector<std::uint8_t>& frame, const corvale::BlockHead& head);
  static constexpr std::size_t kInjectBlocks = 128;
  // Talk media that arrived from a sink under a call number.
  void OnIncoming(std::uint64_t sinkKey, std::uint32_t call, std::size_t bytes);
  // A receiver opened talk towards a device (LAN): counted under its call number.
  void AcceptIncoming(std::uint64_t sinkKey, std::uint32_t call, const std::string& devid, const std::string& dial);
  void Tick(std::int64_t nowMs);

  std::vector<CallInfo> Calls() const;
  std::uint64_t TalkBytes(const std::string& devid) const;
  void SetChanged(std::function<void()> changed) { changed_ = std::move(changed); }

 private:
  struct Call;
  void Begin(const std::shared_ptr<Call>& call);
  void SendNextChunk(const std::shared_ptr<Call>& call);
  void Finish(std::vector<std::shared_ptr<Call>> calls, bool sayClose);
  void Notify() {
    if (changed_) changed_();
  }

  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Call>> calls_;
  std::map<std::string, std::shared_ptr<VideoProducer>> producers_;
  std::map<std::pair<std::uint64_t, std::uint32_t>, std::string> incoming_;  // (sink, call) -> devid
  std::map<std::string, std::uint64_t> talkBytes_;
  std::atomic<std::uint32_t> nextNumber_{0};
  std::function<void()> changed_;
};

}  // namespace cloudsim
