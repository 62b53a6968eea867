#pragma once
// One frame slot: producers put, the consumer takes the newest. No queue, so a
// slow consumer never makes frames pile up.
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/media/VideoFrame.h"

namespace platform::media {

// Lock: mutex_ guards frame_ and generation_; held only to swap pointers.
class LatestFrameSlot {
 public:
  // Stores the frame in place of any earlier one; returns its generation.
  std::uint64_t Put(std::shared_ptr<const VideoFrame> frame) {
    std::lock_guard lock(mutex_);
    frame_ = std::move(frame);
    return ++generation_;
  }

  // The newest frame (kept in the slot) and its generation.
  std::shared_ptr<const VideoFrame> Peek(std::uint64_t* generation = nullptr) const {
    std::lock_guard lock(mutex_);
    if (generation) *generation = generation_;
    return frame_;
  }

  void Clear() {
    std::lock_guard lock(mutex_);
    frame_.reset();
    ++generation_;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const VideoFrame> frame_;
  std::uint64_t generation_ = 0;
};

}  // namespace platform::media
