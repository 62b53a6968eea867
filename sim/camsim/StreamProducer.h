#pragma once
// The pictures of one channel's main or sub stream: rendered, encoded once and
// framed once, then handed to every session that watches the stream.
//
// Thread: renders at the camera's frame rate while at least one subscriber is
// there and frames are not stopped, and otherwise waits on wake_; Stop() sets
// stop_, wakes and joins it.
// Lock: mutex_ guards subscribers_, stop_ and the schedule. The fan-out calls
// OnVideo under it, so Unsubscribe() returns only when the subscriber is no
// longer called; OnVideo must only queue (the lock order is producer, then
// session).
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "sim/camsim/CameraState.h"

namespace camsim {

using SharedBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

class FrameSubscriber {
 public:
  virtual ~FrameSubscriber() = default;
  virtual void OnVideo(SharedBytes message) = 0;
};

class StreamProducer {
 public:
  StreamProducer(CameraState& state, int channel, bool mainStream);
  ~StreamProducer();
  StreamProducer(const StreamProducer&) = delete;
  StreamProducer& operator=(const StreamProducer&) = delete;

  void Subscribe(FrameSubscriber* subscriber);
  void Unsubscribe(FrameSubscriber* subscriber);
  void Wake() { wake_.notify_all(); }
  void Stop();

  int Width() const { return width_; }
  int Height() const { return height_; }

 private:
  void Run();

  CameraState& state_;
  const int channel_;
  const bool main_;
  const int width_;
  const int height_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<FrameSubscriber*> subscribers_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace camsim
