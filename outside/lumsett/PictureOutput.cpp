/*
 * Takes decoded pictures, keeps a reference to the latest one and passes it, scaled, through the
 * draw hook to the sink. Show keeps and delivers, Keep only keeps, and Reshow delivers the kept
 * picture again; both deliveries run Deliver inside the gate with one consistent set of targets.
 * Snapshots take their own reference to the kept picture, so encoding and writing do not hold up
 * the thread that replaces it.
 */
#include "outside/lumsett/PictureOutput.h"

#include "platform/media/JpegEncoder.h"
#include "platform/media/VideoSink.h"
#include "platform/sys/AtomicFile.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace lumsett {

PictureOutput::PictureOutput(LumsettHandle handle) : handle_(handle) {}

PictureOutput::~PictureOutput() {
  std::lock_guard lock(pictureMutex_);
  av_frame_free(&picture_);
}

void PictureOutput::SetSink(platform::media::VideoSink* sink) {
  gate_.Change([&](Targets& t) { t.sink = sink; });
  hasSink_ = sink != nullptr;
}

void PictureOutput::SetDrawHook(LumsettDrawCallback hook, std::intptr_t user) {
  // Hook and user value change in one step, so a delivery cannot pair a new hook with an old
  // value.
  gate_.Change([&](Targets& t) {
    t.hook = hook;
    t.hookUser = user;
  });
}

bool PictureOutput::Wanted() const {
  const Targets targets = gate_.Get();
  return targets.sink != nullptr && !targets.sink->WantedSize().IsEmpty();
}

void PictureOutput::Keep(const AVFrame& picture) {
  // Cloned before the lock is taken, which leaves only the swap of the reference under it.
  AVFrame* copy = av_frame_clone(&picture);  // a reference, not a copy of the pixels
  ++decoded_;
  width_ = picture.width;
  height_ = picture.height;
  std::lock_guard lock(pictureMutex_);
  av_frame_free(&picture_);
  picture_ = copy;
}

void PictureOutput::Show(const AVFrame& picture) {
  Keep(picture);
  gate_.Run([&](const Targets& targets) { Deliver(picture, targets); });
}

void PictureOutput::Reshow() {
  AVFrame* copy = nullptr;
  {
    std::lock_guard lock(pictureMutex_);
    // With a reference of its own, the delivery below stays valid even if Clear drops the kept
    // picture meanwhile.
    if (picture_) copy = av_frame_clone(picture_);
  }
  if (copy == nullptr) return;
  gate_.Run([&](const Targets& targets) { Deliver(*copy, targets); });
  av_frame_free(&copy);
}

void PictureOutput::Clear() {
  std::lock_guard lock(pictureMutex_);
  av_frame_free(&picture_);
}

bool PictureOutput::HasPicture() const {
  std::lock_guard lock(pictureMutex_);
  return picture_ != nullptr;
}

void PictureOutput::Deliver(const AVFrame& picture, const Targets& targets) {
  if (targets.sink == nullptr) return;
  const platform::media::FrameSize size = targets.sink->WantedSize();
  if (size.IsEmpty()) return;
  auto frame = pool_.Take(size.width, size.height, targets.sink->ShowsYuv() ? platform::media::FrameLayout::kYuv420
                                                                             : platform::media::FrameLayout::kRgb32);
  if (!scaler_.Scale(picture, {}, *frame)) return;
  // The hook draws on the scaled frame, not on the decoded picture, so its drawing does not appear
  // in snapshots and it must run before the frame is handed over.
  if (targets.hook != nullptr) {
    platform::media::DrawSurface surface = scaler_.SurfaceFor(*frame);
    targets.hook(handle_, &surface, targets.hookUser);
  }
  targets.sink->PushFrame(std::move(frame));
  // Counts deliveries, so a picture shown again by Reshow counts again, while Keep raises only
  // decoded_.
  ++shown_;
}

int PictureOutput::WriteSnapshot(const std::string& path) const {
  AVFrame* copy = nullptr;
  {
    std::lock_guard lock(pictureMutex_);
    if (picture_) copy = av_frame_clone(picture_);
  }
  if (copy == nullptr) return LUMSETT_ERR_NO_PICTURE;
  const int result = WriteJpeg(*copy, path);
  av_frame_free(&copy);
  return result;
}

int PictureOutput::WriteJpeg(const AVFrame& picture, const std::string& path) {
  const std::vector<std::uint8_t> jpeg = platform::media::EncodeJpegPicture(picture);
  // An encoder that yields no bytes is reported as a failed write, and a file already at the path
  // is left alone.
  if (jpeg.empty()) return LUMSETT_ERR_WRITE_FAILED;
  const std::string_view bytes(reinterpret_cast<const char*>(jpeg.data()), jpeg.size());
  return platform::sys::WriteFileAtomically(path, bytes) ? LUMSETT_OK : LUMSETT_ERR_WRITE_FAILED;
}

}  // namespace lumsett
