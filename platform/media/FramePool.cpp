#include "platform/media/FramePool.h"

namespace platform::media {

std::shared_ptr<VideoFrame> FramePool::Take(int width, int height, FrameLayout layout) {
  for (auto& frame : frames_) {
    // Held only here: no sink and no other thread can reach it any more. A
    // frame keeps the room of each layout it was taken in.
    if (frame.use_count() == 1 && frame->width == width && frame->height == height) {
      frame->LayOut(layout);
      return frame;
    }
  }
  auto frame = VideoFrame::Allocate(width, height, layout);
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
