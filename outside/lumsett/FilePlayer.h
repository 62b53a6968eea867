#pragma once
// The file player: one recorded AVI file played into a sink, paced by the
// PaceClock, with pause, step, seek, speed, sound, snapshots and the message
// callback.
//
// Thread: one player thread per handle, from open to close. It reads the
// chunks in file order, decodes and shows the pictures when they are due,
// plays the sound, and makes every callback. Calls only set requests under
// mutex_ and wake it (a seek replaces a seek not yet done); Close sets quit_,
// wakes and joins it.
// Locks: mutex_ guards the requests, the play state and the clock anchor;
// it is never held while a picture is decoded, a sink or a callback runs.
// The sink and the message callback live in CallbackGates, so that Stop,
// Close and SetMsgCallback(null) return only when the old ones are no longer
// called.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "outside/lumsett/AviFile.h"
#include "outside/lumsett/PaceClock.h"
#include "outside/lumsett/Player.h"
#include "outside/lumsett/PictureOutput.h"
#include "platform/media/Audio.h"
#include "platform/media/CallbackGate.h"

namespace lumsett {

class FilePlayer final : public Player {
 public:
  FilePlayer(LumsettHandle handle, std::unique_ptr<AviFile> file);
  ~FilePlayer() override;

  void Start();
  Kind GetKind() const override { return Kind::kFile; }
  std::uint32_t Length() const { return file_->LengthSeconds(); }

  int Play(platform::media::VideoSink* sink) override;
  int Stop() override;
  int Refresh() override;
  int Snapshot(const std::string& path) override;
  void GetInfo(LumsettPlayInfo* info) const override;
  void Close() override;
  bool IsOwnThread() const override { return std::this_thread::get_id() == threadId_.load(); }

  int Pause(bool pause);
  int Seek(std::uint32_t seconds);
  std::uint32_t Position() const;
  int Step();
  int SetSpeed(int speed);
  int Sound(bool on);
  int SetMsgCallback(LumsettMsgCallback callback, std::intptr_t user);

 private:
  struct MsgTarget {
    LumsettMsgCallback callback = nullptr;
    std::intptr_t user = 0;
  };
  struct Message {
    int code = 0;
    std::string text;
  };

  void Run();
  // One round of work with the lock held on entry and return; false: nothing to do now.
  bool DoWork(std::unique_lock<std::mutex>& lock);
  void SeekTo(std::int64_t slot, std::unique_lock<std::mutex>& lock);
  void StepOnce(std::unique_lock<std::mutex>& lock);
  void ProcessChunk(std::size_t index, bool late);
  void PlayAudio(const AviChunk& chunk);
  // Decodes a picture chunk; null when it does not decode (counted).
  const AVFrame* DecodeChunk(const AviChunk& chunk);
  void ReachEnd(std::unique_lock<std::mutex>& lock);
  void Send(int code, const std::string& text);
  // Media time now (microseconds), with mutex_ held.
  std::int64_t MediaNowLocked() const;
  void AnchorLocked(std::int64_t mediaUs);
  std::int64_t ChunkDueUs(const AviChunk& chunk) const;
  bool Running() const { return playing_ && !paused_ && !ended_; }

  const LumsettHandle handle_;
  const std::unique_ptr<AviFile> file_;
  PaceClock& clock_;
  PictureOutput output_;
  platform::media::CallbackGate<MsgTarget> msgGate_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  int clockId_ = 0;
  bool quit_ = false;
  bool playing_ = false;
  bool paused_ = false;
  bool ended_ = false;
  bool resetDecoder_ = true;
  std::optional<std::int64_t> seekSlot_;
  int steps_ = 0;
  bool refresh_ = false;
  int speed_ = 0;
  bool sound_ = false;
  std::deque<Message> messages_;
  std::size_t cursor_ = 0;          // the next chunk to process
  std::int64_t positionSlot_ = -1;  // the frame slot on screen (-1: none yet)
  std::int64_t anchorWallUs_ = 0;   // the clock anchor: media time anchorMediaUs_ at wall time anchorWallUs_
  std::int64_t anchorMediaUs_ = 0;

  // Player thread only.
  std::unique_ptr<platform::media::VideoDecoder> decoder_;
  std::int64_t decodedSlot_ = -1;  // the slot of the picture the output keeps
  std::vector<std::uint8_t> data_;
  platform::media::AudioOutput audio_;

  std::atomic<std::uint32_t> dropped_{0};
  std::atomic<std::uint32_t> skipped_{0};
  std::atomic<std::uint32_t> audioSamples_{0};
  std::thread thread_;
  std::atomic<std::thread::id> threadId_{};
};

}  // namespace lumsett
