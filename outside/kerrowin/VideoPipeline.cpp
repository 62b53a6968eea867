/*
 * Carries coded pictures from the thread that offers them to a sink served on a pool thread.
 * Offer() fills the slot and wakes the lane, whose step DecodeNewest() empties it and has
 * Deliver() decode, scale, let the hook paint and push the frame. The sink and the hook reach
 * Deliver() through the gate and the zoom under its mutex, while the decoder, the scaler and the
 * coded size belong to the lane's steps and need no lock.
 */
#include "outside/kerrowin/VideoPipeline.h"

#include "platform/media/VideoSink.h"

#include <new>

namespace kerrowin {

// decoders_ and lane_ are declared last, so what DecodeNewest() uses exists before the lane can
// call it, and lane_ is made from the member after the argument was moved away.
VideoPipeline::VideoPipeline(KerrowinHandle handle, intptr_t nodeUid, std::shared_ptr<DecodePool> decoders)
    : handle_(handle),
      nodeUid_(nodeUid),
      decoders_(std::move(decoders)),
      lane_(decoders_->AddLane([this] { DecodeNewest(); })) {}

VideoPipeline::~VideoPipeline() { Stop(); }

void VideoPipeline::Stop() {
  // The slot closes first, so that a late Offer() brings no new work while the lane is being
  // removed.
  slot_.Close();
  decoders_->Remove(lane_);
}

void VideoPipeline::Offer(std::shared_ptr<const CodedPicture> picture) {
  if (slot_.Put(std::move(picture))) decoders_->Wake(lane_);
}

void VideoPipeline::AttachSink(platform::media::VideoSink* sink) {
  gate_.Change([&](Targets& t) { t.sink = sink; });
  hasSink_ = sink != nullptr;
}

void VideoPipeline::SetDrawHook(KerrowinDrawCallback hook) {
  gate_.Change([&](Targets& t) { t.hook = hook; });
}

void VideoPipeline::SetZoom(std::optional<PictureRegion> region) {
  std::lock_guard lock(zoomMutex_);
  zoomWaiting_ = region;
  // Clearing both regions also keeps a later ApplyZoom() from bringing the old one back.
  if (!region) zoomShown_.reset();
}

void VideoPipeline::ApplyZoom() {
  std::lock_guard lock(zoomMutex_);
  zoomShown_ = zoomWaiting_;
}

void VideoPipeline::DecodeNewest() {
  const std::shared_ptr<const CodedPicture> picture = slot_.Take();
  if (!picture) return;  // a newer one was taken by the step before
  gate_.Run([&](const Targets& targets) { Deliver(*picture, targets); });
}

void VideoPipeline::Deliver(const CodedPicture& picture, const Targets& targets) {
  if (targets.sink == nullptr) return;
  const platform::media::FrameSize size = targets.sink->WantedSize();
  if (size.IsEmpty()) return;
  PictureRegion region;
  {
    std::lock_guard lock(zoomMutex_);
    // Copied out so that zoom calls do not wait for a decode. Without a zoom the region stays
    // empty, which stands for the whole picture.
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
      // decoder_ stays empty when this throws, so the next picture tries again.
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
  // The region is in pixels of the full coded size, so it is brought down to the decoder's
  // reduction before it is cut from the decoded picture.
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
