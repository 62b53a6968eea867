#pragma once
// Frames handed to sinks before, taken again once no sink holds them any
// more, so that a picture costs no allocation. One producer thread per pool:
// not thread-safe (the sinks only let go of frames, from any thread).
#include <cstddef>
#include <memory>
#include <vector>

#include "platform/media/VideoFrame.h"

namespace platform::media {

class FramePool {
 public:
  explicit FramePool(std::size_t capacity = 4) : capacity_(capacity) {}

  // A frame of this size and layout that nobody else holds, or a new one
  // (kept for later when there is room, else in place of a free one).
  std::shared_ptr<VideoFrame> Take(int width, int height, FrameLayout layout = FrameLayout::kRgb32);

 private:
  std::size_t capacity_;
  std::vector<std::shared_ptr<VideoFrame>> frames_;
};

}  // namespace platform::media
