#pragma once
// The stream decoder: complete frames fed one by one (JPEG pictures or H.264
// access units) are queued, decoded on the decoder's thread and shown in the
// sink, with the draw hook, snapshots and recording to AVI without decoding
// again. The codec comes from the data (a JPEG start of image, an H.264
// start code) and the size from the pictures; both may change mid-stream.
//
// Thread: one decode thread per handle; it waits on wake_ for frames,
// requests or quit_. InputFrame only copies into the queue.
// Locks, each taken alone: mutex_ guards the queue, the requests and the
// drop state; recordMutex_ guards the recording (the decode thread writes
// it, StartRecord and StopRecord replace or close it). The sink and the hook
// are in PictureOutput's gate. No lock is held while a hook or sink runs.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "outside/lumsett/AnnexB.h"
#include "outside/lumsett/Player.h"
#include "outside/lumsett/PictureOutput.h"
#include "platform/media/AviWriter.h"

namespace lumsett {

class StreamDecoder final : public Player {
 public:
  // The queue holds at most this many frames and bytes; both are reserved at open.
  static constexpr std::size_t kQueueFrames = 32;
  static constexpr std::size_t kQueueBytes = 2 * LUMSETT_MAX_FRAME_BYTES;

  StreamDecoder(LumsettHandle handle, const LumsettStreamParams* params);
  ~StreamDecoder() override;

  void Start();
  Kind GetKind() const override { return Kind::kStream; }
  int Play(platform::media::VideoSink* sink) override;
  int Stop() override;
  int Refresh() override;
  int Snapshot(const std::string& path) override;
  void GetInfo(LumsettPlayInfo* info) const override;
  void Close() override;
  bool IsOwnThread() const override { return std::this_thread::get_id() == threadId_.load(); }

  int InputFrame(const std::uint8_t* data, std::uint32_t length);
  int SetDrawCallback(LumsettDrawCallback callback, std::intptr_t user);
  int StartRecord(const std::string& path);
  int StopRecord();

 private:
  struct Slot {
    std::size_t offset = 0;  // in the ring
    std::size_t size = 0;
    FrameKind kind = FrameKind::kUnknown;
    bool key = false;
    std::int64_t arrivalMs = 0;
  };
  struct Recording {
    std::string path;
    platform::media::AviWriter writer;
    bool open = false;     // the writer holds the file, from the first key frame
    bool created = false;  // StartRecord made the file (it was not there before)
    FrameKind kind = FrameKind::kUnknown;
  };

  void Run();
  void Decode(const Slot& slot, const std::vector<std::uint8_t>& data);
  void Record(const Slot& slot, const std::vector<std::uint8_t>& data, int width, int height);
  // Removes the file a recording made when nothing was written to it.
  static void DiscardUnwritten(const Recording& recording);

  const int frameRate_;
  PictureOutput output_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool quit_ = false;
  bool refresh_ = false;
  std::vector<std::uint8_t> ring_;  // reserved at open, released at close
  std::size_t ringHead_ = 0;        // where the oldest frame starts
  std::deque<Slot> queue_;
  bool dropToKey_ = false;  // after an overflow: frames wait for the next key frame

  // Decode thread only.
  std::unique_ptr<platform::media::VideoDecoder> decoder_;
  FrameKind decoding_ = FrameKind::kUnknown;
  bool sawSps_ = false, sawPps_ = false, sawKey_ = false;
  std::vector<std::uint8_t> parameterSets_;  // the last SPS and PPS units seen

  std::mutex recordMutex_;
  std::unique_ptr<Recording> recording_;  // guarded by recordMutex_

  std::atomic<std::uint32_t> received_{0};
  std::atomic<std::uint32_t> dropped_{0};
  std::atomic<int> codec_{0};
  std::thread thread_;
  std::atomic<std::thread::id> threadId_{};
};

}  // namespace lumsett
