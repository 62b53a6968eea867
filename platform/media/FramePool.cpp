#include "platform/media/FramePool.h"

namespace platform::media {

std::shared_ptr<VideoFrame> FramePool::Take(int width, int height) {
  for (auto& frame : frames_) {
    // Held only here: no sink and no other thread can reach it any more.
    if (frame.use_count() == 1 && frame->width == width && frame->height == height) return frame;
  }
  auto frame = VideoFrame::Allocate(width, height);
  if (frames_.size() < capacity_) {
    frames_.push_back(frame);
  } else {
    for (auto& old : frames_) {
      if (old.use_count() == 1) {
        old = frame;
        break;
      }
    }
  }
  return frame;
}

}  // namespace platform::media
