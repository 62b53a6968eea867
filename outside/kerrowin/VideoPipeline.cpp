#include "outside/kerrowin/VideoPipeline.h"

#include "platform/media/VideoSink.h"

#include <new>

namespace kerrowin {

VideoPipeline::VideoPipeline(KerrowinHandle handle, intptr_t nodeUid)
    : handle_(handle), nodeUid_(nodeUid) {}

VideoPipeline::~VideoPipeline() { Stop(); }

void VideoPipeline::Start() {
  if (thread_.joinable()) return;
  thread_ = std::thread([this] { Run(); });
  threadId_ = thread_.get_id();
}

void VideoPipeline::Stop() {
  {
    std::lock_guard lock(slotMutex_);
    stop_ = true;
    pending_.reset();
  }
  wake_.notify_all();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void VideoPipeline::Offer(std::shared_ptr<const CodedPicture> picture) {
  {
    std::lock_guard lock(slotMutex_);
    if (stop_) return;
    pending_ = std::move(picture);
  }
  wake_.notify_one();
}

void VideoPipeline::AttachSink(platform::media::VideoSink* sink) {
  gate_.Change([&](Targets& t) { t.sink = sink; });
  hasSink_ = sink != nullptr;
}

void VideoPipeline::SetDrawHook(KerrowinDrawCallback hook, intptr_t user) {
  gate_.Change([&](Targets& t) {
    t.hook = hook;
    t.hookUser = user;
  });
}

void VideoPipeline::SetZoom(std::optional<PictureRegion> region) {
  std::lock_guard lock(zoomMutex_);
  zoomWaiting_ = region;
  if (!region) zoomShown_.reset();
}

void VideoPipeline::ApplyZoom() {
  std::lock_guard lock(zoomMutex_);
  zoomShown_ = zoomWaiting_;
}

void VideoPipeline::Run() {
  for (;;) {
    std::shared_ptr<const CodedPicture> picture;
    {
      std::unique_lock lock(slotMutex_);
      wake_.wait(lock, [&] { return stop_ || pending_ != nullptr; });
      if (stop_) return;
      picture = std::move(pending_);
    }
    gate_.Run([&](const Targets& targets) { Deliver(*picture, targets); });
  }
}

void VideoPipeline::Deliver(const CodedPicture& picture, const Targets& targets) {
  if (targets.sink == nullptr) return;
  const platform::media::FrameSize size = targets.sink->WantedSize();
  if (size.IsEmpty()) return;
  PictureRegion region;
  {
    std::lock_guard lock(zoomMutex_);
    if (zoomShown_) region = *zoomShown_;
  }
  // The part shown, at the stream's last coded size, decides how far the
  // picture may be reduced without the scaler ever enlarging it.
  int reduction = 0;
  if (codedWidth_ > 0 && codedHeight_ > 0) {
    const PictureRegion whole{0, 0, codedWidth_, codedHeight_};
    const PictureRegion clamped = platform::media::ClampRegion(region, codedWidth_, codedHeight_);
    const PictureRegion shown = clamped.IsEmpty() ? whole : clamped;
    reduction = platform::media::ReductionFor(shown.right - shown.left, shown.bottom - shown.top, size.width,
                                              size.height);
  }
  if (!decoder_ || decoder_->Reduction() != reduction) {
    // JPEG pictures stand alone: a new decoder loses nothing.
    decoder_.reset();
    try {
      decoder_ = std::make_unique<platform::media::VideoDecoder>(platform::media::VideoCodec::kMjpeg, reduction);
    } catch (const std::bad_alloc&) {
      ++decodeErrors_;
      return;
    }
  }
  const AVFrame* decoded = decoder_->Decode(picture.data);
  if (decoded == nullptr) {
    ++decodeErrors_;
    return;
  }
  codedWidth_ = decoder_->CodedWidth();
  codedHeight_ = decoder_->CodedHeight();
  auto frame = pool_.Take(size.width, size.height, targets.sink->ShowsYuv() ? platform::media::FrameLayout::kYuv420
                                                                             : platform::media::FrameLayout::kRgb32);
  if (!scaler_.Scale(*decoded, platform::media::ReduceRegion(region, decoder_->Reduction()), *frame)) {
    ++decodeErrors_;
    return;
  }
  frame->timestampMs = picture.timestampMs;
  if (targets.hook != nullptr) {
    platform::media::DrawSurface surface = scaler_.SurfaceFor(*frame);
    targets.hook(handle_, &surface, nodeUid_);
  }
  targets.sink->PushFrame(std::move(frame));
  ++shown_;
}

}  // namespace kerrowin
