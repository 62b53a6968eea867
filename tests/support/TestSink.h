#pragma once
// A video sink for tests: a fixed (settable) size, the newest frame kept and
// the frames counted, with a bounded wait for a count.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/media/VideoSink.h"

namespace test_support {

class TestSink : public platform::media::VideoSink {
 public:
  // `showsYuv`: frames may come in YUV layout, as to the window's surface.
  TestSink(int width, int height, bool showsYuv = false) : size_{width, height}, showsYuv_(showsYuv) {}

  bool ShowsYuv() const override { return showsYuv_; }

  platform::media::FrameSize WantedSize() const override {
    std::lock_guard lock(mutex_);
    return size_;
  }
  void PushFrame(std::shared_ptr<const platform::media::VideoFrame> frame) override {
    {
      std::lock_guard lock(mutex_);
      latest_ = std::move(frame);
      ++count_;
    }
    changed_.notify_all();
  }
  void SetSize(int width, int height) {
    std::lock_guard lock(mutex_);
    size_ = {width, height};
  }

  // Waits until `n` frames in all arrived; the newest, or null.
  std::shared_ptr<const platform::media::VideoFrame> WaitFrames(
      int n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [&] { return count_ >= n; })) return nullptr;
    return latest_;
  }
  std::shared_ptr<const platform::media::VideoFrame> Latest() const {
    std::lock_guard lock(mutex_);
    return latest_;
  }
  int Count() const {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  platform::media::FrameSize size_;
  const bool showsYuv_;
  std::shared_ptr<const platform::media::VideoFrame> latest_;
  int count_ = 0;
};

}  // namespace test_support
