/*
 * Queues incoming frames in a byte ring and decodes, shows and records them on one thread.
 * InputFrame copies a frame into the ring and wakes Run, which copies it out again, frees its
 * place and calls Decode; Decode passes pictures to the output and the undecoded bytes to Record.
 * When the queue overflows, or before an H.264 stream has its parameter sets and an IDR picture,
 * frames are dropped rather than decoded with missing references. Start launches the thread, and
 * Close ends it before the ring and the recording are released.
 */
#include "outside/lumsett/StreamDecoder.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "platform/sys/UniqueFd.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace lumsett {
namespace {

using platform::media::VideoCodec;

// Monotonic time, so a change of the wall clock does not disturb the arrival times used for
// recording.
std::int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// A rate outside 1 to 120, or missing parameters, gives 25: 0 and 121 both become 25, while 120
// stays.
StreamDecoder::StreamDecoder(LumsettHandle handle, const LumsettStreamParams* params)
    : frameRate_(params != nullptr && params->frameRate > 0 && params->frameRate <= 120 ? params->frameRate : 25),
      output_(handle),
      ring_(kQueueBytes) {}

StreamDecoder::~StreamDecoder() { Close(); }

void StreamDecoder::Start() {
  thread_ = std::thread([this] { Run(); });
  threadId_ = thread_.get_id();
}

// The order matters: quit_ makes InputFrame refuse frames before the ring goes, and the join comes
// before StopRecord so that the last frame in work can still be recorded. Frames still queued are
// discarded. A second call, as from the destructor, finds nothing left to do.
void StreamDecoder::Close() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
    queue_.clear();
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  {
    std::lock_guard lock(mutex_);
    std::vector<std::uint8_t>().swap(ring_);
  }
  StopRecord();
}

int StreamDecoder::Play(platform::media::VideoSink* sink) {
  output_.SetSink(sink);
  // The decode thread delivers the kept picture to the new sink, so it need not wait for the next
  // frame.
  return Refresh();
}

// Only detaches the sink; decoding and recording go on, and the latest picture stays available for
// a snapshot.
int StreamDecoder::Stop() {
  output_.SetSink(nullptr);
  return LUMSETT_OK;
}

int StreamDecoder::Refresh() {
  {
    std::lock_guard lock(mutex_);
    refresh_ = true;
  }
  wake_.notify_all();
  return LUMSETT_OK;
}

int StreamDecoder::Snapshot(const std::string& path) { return output_.WriteSnapshot(path); }

int StreamDecoder::SetDrawCallback(LumsettDrawCallback callback, std::intptr_t user) {
  output_.SetDrawHook(callback, user);
  return LUMSETT_OK;
}

void StreamDecoder::GetInfo(LumsettPlayInfo* info) const {
  info->width = static_cast<std::uint32_t>(output_.Width());
  info->height = static_cast<std::uint32_t>(output_.Height());
  info->frameRateNum = static_cast<std::uint32_t>(frameRate_);
  info->frameRateDen = 1;
  info->codec = static_cast<std::uint32_t>(codec_.load());
  // Counts frames accepted for queueing and those dropped for lack of room or a key frame, but not
  // those refused for bad arguments, size or codec.
  info->pictures = received_.load();
  info->picturesShown = output_.Shown();
  info->picturesDecoded = output_.Decoded();
  info->picturesDropped = dropped_.load();
  info->shownFrame = -1;
}

int StreamDecoder::InputFrame(const std::uint8_t* data, std::uint32_t length) {
  if (data == nullptr || length == 0) return LUMSETT_ERR_BAD_ARGUMENT;
  if (length > LUMSETT_MAX_FRAME_BYTES) return LUMSETT_ERR_FRAME_TOO_LARGE;
  const std::span<const std::uint8_t> frame(data, length);
  const FrameKind kind = KindOf(frame);
  if (kind == FrameKind::kUnknown) return LUMSETT_ERR_UNKNOWN_CODEC;
  // Each JPEG decodes alone and so counts as a key frame; an H.264 frame needs an IDR unit.
  const bool key = kind == FrameKind::kJpeg || ScanNals(frame).idr;
  {
    std::lock_guard lock(mutex_);
    if (quit_) return LUMSETT_ERR_UNKNOWN_HANDLE;
    ++received_;
    if (dropToKey_ && !key) {
      ++dropped_;
      return LUMSETT_ERR_DROPPED;
    }
    // The place for the frame: after the newest one, or from the start of the ring.
    std::size_t at = 0;
    bool fits = false;
    if (queue_.empty()) {
      // An empty ring starts over at 0, where a frame of the largest allowed size has room.
      ringHead_ = 0;
      fits = length <= ring_.size();
    } else {
      // The used bytes run from ringHead_ to tail, or wrap round the end when tail is below
      // ringHead_. With 100 bytes, head 40 and tail 90, a frame of 20 does not fit in the last 10
      // and goes to offset 0.
      const std::size_t tail = queue_.back().offset + queue_.back().size;
      if (tail >= ringHead_) {
        if (ring_.size() - tail >= length) {
          at = tail;
          fits = true;
        } else if (length < ringHead_) {
          fits = true;
        }
      } else if (ringHead_ - tail > length) {
        at = tail;
        fits = true;
      }
    }
    // One lost frame can spoil those that refer to it, so the following ones are refused until a
    // key frame finds room. A key frame that does not fit leaves the flag set.
    if (!fits || queue_.size() >= kQueueFrames) {
      dropToKey_ = true;
      ++dropped_;
      return LUMSETT_ERR_DROPPED;
    }
    dropToKey_ = false;
    std::memcpy(ring_.data() + at, data, length);
    queue_.push_back({at, length, kind, key, SteadyMs()});
  }
  wake_.notify_all();
  return LUMSETT_OK;
}

void StreamDecoder::Run() {
  std::vector<std::uint8_t> data;
  std::unique_lock lock(mutex_);
  while (!quit_) {
    if (refresh_) {
      // Cleared before the lock is released, so a request made during Reshow is served by another
      // round, while several made before it are served by one.
      refresh_ = false;
      lock.unlock();
      output_.Reshow();
      lock.lock();
      continue;
    }
    if (queue_.empty()) {
      // Waits without a condition because the loop tests quit_, refresh_ and the queue again after
      // each wakeup, spurious ones included.
      wake_.wait(lock);
      continue;
    }
    const Slot slot = queue_.front();
    // Copied out before the slot is popped: once ringHead_ moves on, InputFrame may overwrite
    // these bytes while the frame is being decoded.
    data.assign(ring_.begin() + static_cast<std::ptrdiff_t>(slot.offset),
                ring_.begin() + static_cast<std::ptrdiff_t>(slot.offset + slot.size));
    queue_.pop_front();
    ringHead_ = queue_.empty() ? 0 : queue_.front().offset;
    lock.unlock();
    Decode(slot, data);
    lock.lock();
  }
}

void StreamDecoder::Decode(const Slot& slot, const std::vector<std::uint8_t>& data) {
  if (slot.kind != decoding_) {
    // A decoder serves one codec, so a change of kind drops it, and H.264 must show its parameter
    // sets and an IDR picture anew.
    decoder_.reset();
    decoding_ = slot.kind;
    sawSps_ = sawPps_ = sawKey_ = false;
    codec_ = slot.kind == FrameKind::kH264 ? 2 : 1;
  }
  if (slot.kind == FrameKind::kH264) {
    const NalSummary nals = ScanNals(data);
    if (nals.sps || nals.pps) parameterSets_ = ParameterSets(data);
    // The sets may come in earlier frames than the IDR picture, so the flags add up; frames turned
    // away here are not recorded either.
    sawSps_ = sawSps_ || nals.sps;
    sawPps_ = sawPps_ || nals.pps;
    if (!sawKey_) {
      // Nothing is shown before the parameter sets and a picture that decodes alone.
      if (!(nals.idr && sawSps_ && sawPps_)) {
        ++dropped_;
        return;
      }
      sawKey_ = true;
    }
  }
  if (!decoder_) {
    try {
      decoder_ = std::make_unique<platform::media::VideoDecoder>(slot.kind == FrameKind::kH264 ? VideoCodec::kH264
                                                                                             : VideoCodec::kMjpeg);
    } catch (const std::exception&) {
      // No decoder is kept, so the next frame that gets this far tries to create one again.
      ++dropped_;
      return;
    }
  }
  bool failed = false;
  const AVFrame* picture = decoder_->Decode(data, 0, &failed);
  // Without a new picture the last known size goes to Record; it is 0 before the first picture,
  // which keeps a recording from opening.
  int width = output_.Width(), height = output_.Height();
  if (picture) {
    width = picture->width;
    height = picture->height;
    output_.Show(*picture);
  } else if (failed) {
    ++dropped_;
  }
  // Reached even when decoding failed, so a damaged frame is still written to an open recording.
  Record(slot, data, width, height);
}

void StreamDecoder::Record(const Slot& slot, const std::vector<std::uint8_t>& data, int width, int height) {
  std::lock_guard lock(recordMutex_);
  if (!recording_) return;
  Recording& r = *recording_;
  if (r.open && r.kind != slot.kind) {
    // Another codec cannot go on in the same file: it ends complete.
    r.writer.Close();
    recording_.reset();
    return;
  }
  if (!r.open) {
    if (!slot.key || width <= 0 || height <= 0) return;  // H.264 starts at a key frame
    platform::media::AviFormat format;
    format.codec = slot.kind == FrameKind::kH264 ? VideoCodec::kH264 : VideoCodec::kMjpeg;
    format.width = width;
    format.height = height;
    format.frameRate = frameRate_;
    std::string error;
    if (!r.writer.Open(r.path, format, &error)) {
      // Must come before the reset, since r refers into recording_; the file is removed only if
      // StartRecord made it.
      DiscardUnwritten(r);
      recording_.reset();
      return;
    }
    r.open = true;
    r.kind = slot.kind;
    // A key frame without its own SPS gets the stored sets in front, so the file begins with what
    // a decoder needs.
    if (slot.kind == FrameKind::kH264 && !ScanNals(data).sps && !parameterSets_.empty()) {
      std::vector<std::uint8_t> first = parameterSets_;
      first.insert(first.end(), data.begin(), data.end());
      r.writer.WriteVideoAt(slot.arrivalMs, first, slot.arrivalMs, true);
      return;
    }
  }
  r.writer.WriteVideoAt(slot.arrivalMs, data, slot.arrivalMs, slot.key);
}

int StreamDecoder::StartRecord(const std::string& path) {
  if (path.empty()) return LUMSETT_ERR_BAD_ARGUMENT;
  std::lock_guard lock(recordMutex_);
  // The recording this one replaces ends first: a file with pictures ends
  // complete, a file of ours with none goes.
  if (recording_) {
    if (recording_->open) recording_->writer.Close();
    // Done before the check for an existing file: starting twice on one path before a key frame
    // removes the first empty file, so the second recording counts as its creator too.
    DiscardUnwritten(*recording_);
    recording_.reset();
  }
  std::error_code ec;
  const std::filesystem::path file(path);
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
  // Whether the file can be made at all is known now; it is written from the
  // next key frame. A file already there is not cut before then.
  const bool existed = std::filesystem::exists(file, ec);
  platform::sys::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
  if (!fd.valid()) return LUMSETT_ERR_WRITE_FAILED;
  // The descriptor only proved that the file can be opened for writing; the writer opens the path
  // itself later.
  fd.Reset();
  auto recording = std::make_unique<Recording>();
  recording->path = path;
  recording->created = !existed;
  recording_ = std::move(recording);
  return LUMSETT_OK;
}

int StreamDecoder::StopRecord() {
  std::lock_guard lock(recordMutex_);
  if (!recording_) return LUMSETT_OK;
  // A recording that met no key frame has lost nothing and reports success; for an open one the
  // result of closing the file decides.
  const bool complete = !recording_->open || recording_->writer.Close();
  DiscardUnwritten(*recording_);
  recording_.reset();
  return complete ? LUMSETT_OK : LUMSETT_ERR_WRITE_FAILED;
}

void StreamDecoder::DiscardUnwritten(const Recording& recording) {
  // Before its first key frame a recording holds nothing: the empty file it
  // made would be listed by the record search and refused by the player.
  if (!recording.open && recording.created) ::unlink(recording.path.c_str());
}

}  // namespace lumsett
