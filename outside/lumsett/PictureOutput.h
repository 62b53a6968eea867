#pragma once
// Where a player's decoded pictures go: the video sink (scaled to the size
// it asks for, through a frame pool), the draw hook before it, and the
// picture shown last, kept for Refresh and snapshots.
//
// Threads: Show, Keep and Reshow run on the player's own thread; SetSink,
// SetDrawHook and the snapshot on the caller's. Lock: the sink and the hook
// live in a CallbackGate (changing either returns only when no delivery
// with the old one runs; no lock is held while they run); pictureMutex_
// guards the picture kept, held only to swap or copy a reference.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "outside/lumsett/Lumsett.h"
#include "platform/media/CallbackGate.h"
#include "platform/media/FramePool.h"
#include "platform/media/VideoDecoder.h"

struct AVFrame;

namespace lumsett {

class PictureOutput {
 public:
  explicit PictureOutput(LumsettHandle handle);
  ~PictureOutput();
  PictureOutput(const PictureOutput&) = delete;
  PictureOutput& operator=(const PictureOutput&) = delete;

  void SetSink(platform::media::VideoSink* sink);
  void SetDrawHook(LumsettDrawCallback hook, std::intptr_t user);
  bool HasSink() const { return hasSink_.load(); }
  // A sink that wants pixels now.
  bool Wanted() const;

  // The picture becomes the one shown: kept, and delivered when a sink wants it.
  void Show(const AVFrame& picture);
  // Kept as the one shown without delivering it (nobody looks, or it is late).
  void Keep(const AVFrame& picture);
  // The kept picture delivered again at the size the sink asks for now.
  void Reshow();
  void Clear();
  bool HasPicture() const;

  // The kept picture at its own size as a JPEG file (written whole or not at
  // all): LUMSETT_OK, LUMSETT_ERR_NO_PICTURE or LUMSETT_ERR_WRITE_FAILED.
  int WriteSnapshot(const std::string& path) const;
  // The same for a picture given by the caller.
  static int WriteJpeg(const AVFrame& picture, const std::string& path);

  std::uint32_t Shown() const { return shown_.load(); }
  std::uint32_t Decoded() const { return decoded_.load(); }
  int Width() const { return width_.load(); }
  int Height() const { return height_.load(); }

 private:
  struct Targets {
    platform::media::VideoSink* sink = nullptr;
    LumsettDrawCallback hook = nullptr;
    std::intptr_t hookUser = 0;
  };
  void Deliver(const AVFrame& picture, const Targets& targets);

  const LumsettHandle handle_;
  platform::media::CallbackGate<Targets> gate_;
  std::atomic<bool> hasSink_{false};
  platform::media::FrameScaler scaler_;  // player thread only
  platform::media::FramePool pool_;      // player thread only
  mutable std::mutex pictureMutex_;
  AVFrame* picture_ = nullptr;  // guarded by pictureMutex_
  std::atomic<std::uint32_t> shown_{0};
  std::atomic<std::uint32_t> decoded_{0};
  std::atomic<int> width_{0};
  std::atomic<int> height_{0};
};

}  // namespace lumsett
