#pragma once
// The live pictures of one source of a virtual device: the test picture with
// the device's name, a clock and the machine-readable frame mark, encoded as
// JPEG or H.264 once, cut into media blocks once, and handed to every call
// that watches the source.
//
// Thread: renders at the frame rate while at least one call watches, and
// otherwise waits on wake_; Stop() joins it. Lock: mutex_ guards subscribers_,
// stop_ and wantKey_. The fan-out calls OnVideo under it, so Unsubscribe()
// returns only when the call is no longer fed; OnVideo must only send (the
// lock order is producer, then the call's link); the source's `sent`
// observer is called under it too.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "outside/corvale/Wire.h"
#include "sim/cloudsim/Model.h"

namespace cloudsim {

using SharedBlocks = std::shared_ptr<const std::vector<corvale::wire::Bytes>>;

struct VideoSource {
  std::string title;      // drawn in the picture
  std::uint32_t serial = 0;  // the device's serial, in the frame mark
  int channel = 1;        // 1-based
  bool mainStream = false;
  int width = 640;
  int height = 360;
  bool h264 = false;      // else JPEG
  int frameRate = 10;
  int jpegQuality = 6;
  SentFrameObserver sent;  // hears each frame handed to the calls
};

class VideoSubscriber {
 public:
  virtual ~VideoSubscriber() = default;
  virtual void OnVideo(const SharedBlocks& blocks) = 0;
};

class VideoProducer {
 public:
  explicit VideoProducer(VideoSource source);
  ~VideoProducer();
  VideoProducer(const VideoProducer&) = delete;
  VideoProducer& operator=(const VideoProducer&) = delete;

  const VideoSource& Source() const { return source_; }
  void Subscribe(VideoSubscriber* subscriber);
  void Unsubscribe(VideoSubscriber* subscriber);
  bool Idle() const;
  void Stop();

 private:
  void Run();

  const VideoSource source_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<VideoSubscriber*> subscribers_;
  bool wantKey_ = true;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace cloudsim
