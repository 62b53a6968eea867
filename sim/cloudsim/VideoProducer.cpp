/*
 * Renders, encodes and hands out one source's pictures from a thread that lives as long as the
 * producer. Subscribing wakes the thread and asks for a key frame; with no subscribers it sleeps.
 * Each pass checks the schedule under the lock, draws and encodes without it, then takes it again
 * to deliver.
 */
#include "sim/cloudsim/VideoProducer.h"

#include <algorithm>
#include <utility>

#include "outside/corvale/BlockHead.h"
#include "platform/media/H264Encoder.h"
#include "platform/media/JpegEncoder.h"
#include "platform/sys/Clock.h"
#include "sim/camsim/TestPicture.h"
#include "sim/cloudsim/FrameCode.h"

namespace cloudsim {

// The thread is started in the body, when the members Run() uses are already initialized.
VideoProducer::VideoProducer(VideoSource source) : source_(std::move(source)) {
  thread_ = std::thread([this] { Run(); });
}

VideoProducer::~VideoProducer() { Stop(); }

// The pointer is not owned: the subscriber must unsubscribe before it is destroyed. The key frame
// gives a newcomer a picture that needs no earlier ones.
void VideoProducer::Subscribe(VideoSubscriber* subscriber) {
  {
    std::lock_guard lock(mutex_);
    subscribers_.push_back(subscriber);
    wantKey_ = true;
  }
  wake_.notify_all();
}

void VideoProducer::Unsubscribe(VideoSubscriber* subscriber) {
  std::lock_guard lock(mutex_);
  std::erase(subscribers_, subscriber);
}

bool VideoProducer::Idle() const {
  std::lock_guard lock(mutex_);
  return subscribers_.empty();
}

// May be called again, as the destructor does after an explicit Stop(), thanks to joinable(). It
// must not be called from OnVideo or `sent`, which run on the joined thread with the mutex held.
void VideoProducer::Stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void VideoProducer::Run() {
  const int frameRate = std::clamp(source_.frameRate, 1, 60);
  // Clears the lowest bit to make the size even: 641 becomes 640.
  const int width = source_.width & ~1;
  const int height = source_.height & ~1;
  std::unique_ptr<platform::media::JpegEncoder> jpeg;
  std::unique_ptr<platform::media::H264Encoder> h264;
  // When no H.264 encoder opens, JPEG takes over, so exactly one of the two pointers is set from
  // here on.
  if (source_.h264) h264 = platform::media::H264Encoder::Open(width, height, frameRate, frameRate * 2);
  if (!h264) jpeg = std::make_unique<platform::media::JpegEncoder>(width, height, source_.jpegQuality);
  camsim::YuvPicture picture = camsim::MakePicture(width, height);
  std::int64_t frameNumber = 0;
  std::int64_t startTick = 0;
  std::int64_t k = 0;
  bool restart = true;

  std::unique_lock lock(mutex_);
  while (!stop_) {
    if (subscribers_.empty()) {
      restart = true;
      wake_.wait(lock);
      continue;
    }
    const std::int64_t now = platform::sys::ProcessClock().TickMs();
    if (restart) {
      startTick = now;
      k = 0;
      restart = false;
    }
    // Counted from the start, not from the previous frame, so rounding does not add up: at 30 fps
    // frames fall due at 0, 33, 66 and 100 ms.
    const std::int64_t due = startTick + k * 1000 / frameRate;
    if (due > now) {
      // A wake-up may come early, for a stop or a new subscriber, so the loop tests everything
      // afresh.
      wake_.wait_for(lock, std::chrono::milliseconds(due - now));
      continue;
    }
    // Smaller delays are caught up by sending the due frames without a wait.
    if (now - due > 1000) {  // fell far behind: start the schedule anew
      restart = true;
      continue;
    }
    // Cleared before encoding, so a subscriber who arrives meanwhile sets it again and gets a key
    // frame next time.
    const bool forceKey = std::exchange(wantKey_, false);
    lock.unlock();
    camsim::PictureText text;
    text.cameraName = source_.title;
    text.channel = source_.channel;
    text.mainStream = source_.mainStream;
    text.wallMs = platform::sys::ProcessClock().NowMs();
    text.frameNumber = frameNumber;
    text.frameRate = frameRate;
    camsim::RenderTestPicture(text, picture);
    DrawFrameCode(picture, FrameCode{static_cast<std::uint32_t>(frameNumber), source_.serial});
    bool key = true;
    std::vector<std::uint8_t> coded = h264 ? h264->Encode(picture, forceKey, &key) : jpeg->Encode(picture);
    SharedBlocks blocks;
    if (!coded.empty()) {
      corvale::BlockHead head;
      head.key = key ? 1 : 0;
      head.codec = h264 ? corvale::kBlockCodecH264 : corvale::kBlockCodecJpeg;
      // Channels are 1-based in the source and 0-based in the block head; 0 or less also gives 0.
      head.channel = static_cast<std::uint16_t>(std::max(0, source_.channel - 1));
      head.stream = source_.mainStream ? 0 : 1;
      blocks = std::make_shared<const std::vector<corvale::wire::Bytes>>(corvale::CutFrame(coded, head));
    }
    lock.lock();
    // The list may have emptied during encoding. A frame that encoded to nothing is skipped, yet
    // still uses up its number.
    if (blocks && !subscribers_.empty()) {
      const std::int64_t sentMs = platform::sys::ProcessClock().NowMs();
      for (VideoSubscriber* subscriber : subscribers_) subscriber->OnVideo(blocks);
      if (source_.sent) {
        // Keeps the low kFrameCodeBits bits, so the reported number wraps around as the frame
        // count grows.
        const std::uint32_t shown = static_cast<std::uint32_t>(frameNumber) & ((1u << kFrameCodeBits) - 1);
        source_.sent(SentFrame{source_.serial, shown, source_.channel,
                               source_.mainStream, text.wallMs, sentMs});
      }
    }
    // k starts again with each new schedule; frameNumber runs on through pauses.
    ++k;
    ++frameNumber;
  }
}

}  // namespace cloudsim
