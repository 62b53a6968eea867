#pragma once
// Where decoded video goes. A producer (the device library, the player
// library) scales each frame straight to the size the sink asks for, in RGB
// or, for a sink that shows YUV itself, in YUV, and hands it over; the sink
// keeps only the latest frame. A sink that needs no pixels
// (hidden, minimised, zero size) says so, and the producer then skips the
// decode and the scale.
#include <memory>

#include "platform/media/VideoFrame.h"

namespace platform::media {

struct FrameSize {
  int width = 0;
  int height = 0;
  bool IsEmpty() const { return width <= 0 || height <= 0; }
  friend bool operator==(const FrameSize&, const FrameSize&) = default;
};

class VideoSink {
 public:
  virtual ~VideoSink() = default;

  // The size the pixels are shown at now; empty when no pixels are needed.
  // Called from producer threads: must be cheap and thread-safe.
  virtual FrameSize WantedSize() const = 0;

  // Whether frames may come in YUV layout (VideoFrame): the sink turns them
  // into RGB itself where it shows them. Else every frame comes in RGB.
  virtual bool ShowsYuv() const { return false; }

  // A new frame, from a producer thread. The sink keeps it (the latest wins)
  // and arranges for it to be shown; it must not block on its own thread.
  virtual void PushFrame(std::shared_ptr<const VideoFrame> frame) = 0;
};

}  // namespace platform::media
