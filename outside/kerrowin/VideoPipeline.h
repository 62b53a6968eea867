#pragma once
// The live video of one connection: the newest coded picture waits in one
// slot (CodedPictureSlot: nothing queues), and a thread of the library's
// decode pool turns it into the attached sink's size, lets the draw hook
// paint on it and hands it to the sink. Nothing is decoded while no sink
// wants pixels. A picture shown at half its size or less is decoded reduced
// (see VideoDecoder), so that a cell of a large grid costs a fraction of a
// whole decode.
//
// Threads: the pool's; the channel is one lane of it, so its pictures are
// decoded one at a time and in order. Stop() closes the slot and removes the
// lane, waiting for a decode that runs.
// Locks: the slot has its own; zoomMutex_ guards the zoom regions; the sink
// and the hook live in a CallbackGate, so that detaching either returns only
// when the old one is no longer called. No lock is held while the sink or the
// hook runs.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "outside/kerrowin/CodedPictureSlot.h"
#include "outside/kerrowin/DecodePool.h"
#include "outside/kerrowin/Kerrowin.h"
#include "platform/media/CallbackGate.h"
#include "platform/media/FramePool.h"
#include "platform/media/VideoDecoder.h"

namespace kerrowin {

using platform::media::PictureRegion;

class VideoPipeline {
 public:
  VideoPipeline(KerrowinHandle handle, intptr_t nodeUid, std::shared_ptr<DecodePool> decoders);
  ~VideoPipeline();
  VideoPipeline(const VideoPipeline&) = delete;
  VideoPipeline& operator=(const VideoPipeline&) = delete;

  // No picture is decoded after this returns, and none is taken any more.
  void Stop();
  // True on the pool thread decoding this channel right now.
  bool OnDecodeThread() const { return DecodePool::RunsOnThisThread(*lane_); }

  // True while a sink is attached: only then are pictures worth offering.
  bool Wanted() const { return hasSink_.load(); }
  void Offer(std::shared_ptr<const CodedPicture> picture);

  void AttachSink(platform::media::VideoSink* sink);
  // The hook receives the node uid, so the caller's user value is not kept.
  void SetDrawHook(KerrowinDrawCallback hook);
  // The region waits for ApplyZoom(); nullopt shows the whole picture at once.
  void SetZoom(std::optional<PictureRegion> region);
  void ApplyZoom();

  std::uint32_t FramesShown() const { return shown_.load(); }
  std::uint32_t DecodeErrors() const { return decodeErrors_.load(); }

 private:
  struct Targets {
    platform::media::VideoSink* sink = nullptr;
    KerrowinDrawCallback hook = nullptr;
  };

  void DecodeNewest();
  void Deliver(const CodedPicture& picture, const Targets& targets);

  const KerrowinHandle handle_;
  const intptr_t nodeUid_;
  platform::media::CallbackGate<Targets> gate_;
  std::atomic<bool> hasSink_{false};

  CodedPictureSlot slot_;

  std::mutex zoomMutex_;
  std::optional<PictureRegion> zoomWaiting_;
  std::optional<PictureRegion> zoomShown_;

  // The decoder at the reduction the last picture needed, and the coded size
  // of the stream's pictures (0 x 0 until the first): the lane's steps only.
  std::unique_ptr<platform::media::VideoDecoder> decoder_;
  int codedWidth_ = 0;
  int codedHeight_ = 0;
  platform::media::FrameScaler scaler_;
  platform::media::FramePool pool_;  // the lane's steps only
  std::atomic<std::uint32_t> shown_{0};
  std::atomic<std::uint32_t> decodeErrors_{0};
  const std::shared_ptr<DecodePool> decoders_;
  const std::shared_ptr<DecodePool::Lane> lane_;
};

}  // namespace kerrowin
