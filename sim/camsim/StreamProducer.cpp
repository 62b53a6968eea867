/*
 * Produces one stream's pictures on its own thread and hands each encoded message to the
 * subscribers. Run works to a schedule in which frame k is due at an offset from a start tick; a
 * pause, a changed frame delay or a long lag begins it anew. Rendering and encoding run without
 * the mutex, which is taken again for delivery, so subscribers can come and go while a picture is
 * made.
 */
#include "sim/camsim/StreamProducer.h"

#include <algorithm>
#include <random>

#include "outside/kerrowin/Protocol.h"
#include "platform/sys/Clock.h"
#include "platform/media/JpegEncoder.h"
#include "sim/camsim/TestPicture.h"

namespace camsim {

StreamProducer::StreamProducer(CameraState& state, int channel, bool mainStream)
    : state_(state),
      channel_(channel),
      main_(mainStream),
      width_((mainStream ? state.Config().mainWidth : state.Config().subWidth) & ~1),
      height_((mainStream ? state.Config().mainHeight : state.Config().subHeight) & ~1) {
  thread_ = std::thread([this] { Run(); });
}

StreamProducer::~StreamProducer() { Stop(); }

void StreamProducer::Subscribe(FrameSubscriber* subscriber) {
  {
    std::lock_guard lock(mutex_);
    subscribers_.push_back(subscriber);
  }
  wake_.notify_all();
}

void StreamProducer::Unsubscribe(FrameSubscriber* subscriber) {
  std::lock_guard lock(mutex_);
  std::erase(subscribers_, subscriber);
}

void StreamProducer::Stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void StreamProducer::Run() {
  const CameraConfig& config = state_.Config();
  // A positive sendRate replaces frameRate as the pace; the clamp also keeps the division below
  // from dividing by 0.
  const int frameRate = std::clamp(config.sendRate > 0 ? config.sendRate : config.frameRate, 1, 120);
  const int jitterMs = std::max(0, config.clockJitterMs);
  // The seed is fixed for each stream, so its jitter repeats from run to run: channel 1 gets 2 for
  // main and 3 for sub.
  std::minstd_rand jitter(static_cast<std::uint32_t>(channel_ * 2 + (main_ ? 0 : 1)));
  platform::media::JpegEncoder encoder(width_, height_, config.jpegQuality);
  YuvPicture picture = MakePicture(width_, height_);
  std::int64_t frameNumber = 0;
  std::uint32_t sequence = 0;

  bool restart = true;
  std::int64_t startTick = 0;
  std::int64_t k = 0;
  int delayMs = 0;

  std::unique_lock lock(mutex_);
  while (!stop_) {
    const bool stopped = state_.FramesStopped();
    if (subscribers_.empty() || stopped) {
      restart = true;
      // The limit lets a change in FramesStopped be noticed even when nobody calls Wake.
      wake_.wait_for(lock, std::chrono::milliseconds(100));
      continue;
    }
    const int delayNow = state_.FrameDelayMs();
    if (restart || delayNow != delayMs) {
      delayMs = delayNow;
      startTick = platform::sys::ProcessClock().TickMs();
      k = 0;
      restart = false;
    }
    // Computed from k each time, so rounding does not add up: 30 frames a second fall at 0, 33, 66
    // and 100 ms. A delay of 10 ms moves frame 3 to 130.
    const std::int64_t offsetMs = k * 1000 / frameRate + k * delayMs;
    const std::int64_t due = startTick + offsetMs;
    const std::int64_t early = due - platform::sys::ProcessClock().TickMs();
    if (early > 0) {
      wake_.wait_for(lock, std::chrono::milliseconds(std::min<std::int64_t>(early, 100)));
      continue;
    }
    // Fell behind by more than a second (a slow machine): start the schedule anew.
    if (-early > 1000) {
      restart = true;
      continue;
    }
    lock.unlock();
    PictureText text;
    text.cameraName = config.name;
    text.channel = channel_;
    text.mainStream = main_;
    // Taken at the due tick, so a late wake-up does not show in the timestamp.
    text.wallMs = state_.ClockAtTick(due);
    if (jitterMs > 0) text.wallMs += std::uniform_int_distribution<int>(-jitterMs, jitterMs)(jitter);
    text.frameNumber = frameNumber;
    text.frameRate = frameRate;
    text.background = config.background;
    RenderTestPicture(text, picture);
    std::vector<std::uint8_t> jpeg = encoder.Encode(picture);
    kerrowin::wire::Video video;
    video.codec = kerrowin::wire::kVideoCodecJpeg;
    video.flags = kerrowin::wire::kVideoFlagKeyFrame;
    video.width = static_cast<std::uint16_t>(width_);
    video.height = static_cast<std::uint16_t>(height_);
    video.sequence = sequence++;
    video.timestampMs = text.wallMs;
    video.data = jpeg;
    SharedBytes message;
    // One buffer is shared by all subscribers. After a failed encode message stays null and
    // nothing is sent, yet the sequence still advances.
    if (!jpeg.empty()) message = std::make_shared<const std::vector<std::uint8_t>>(kerrowin::wire::EncodeVideo(video));
    lock.lock();
    if (message) {
      for (FrameSubscriber* subscriber : subscribers_) subscriber->OnVideo(message);
    }
    ++k;
    ++frameNumber;
  }
}

}  // namespace camsim
