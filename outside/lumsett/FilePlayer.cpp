/*
 * Plays an opened recording on a thread of its own. Public calls change the shared state under
 * mutex_ and wake that thread; Run then has DoWork do one piece of work at a time and sleeps until
 * the next chunk is due. Media time is worked out from an anchor, a pair of media and wall time
 * taken at the same moment, and the speed. The player thread lets go of mutex_ while it reads,
 * decodes, shows or calls back, and keeps decoder_, data_ and audio_ to itself. Start comes before
 * the other calls, since they use the clock id it gets.
 */
#include "outside/lumsett/FilePlayer.h"

#include <algorithm>

#include "platform/media/G711.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace lumsett {
namespace {

using platform::media::VideoCodec;

// Sound goes to the device this long before its time, so that it never runs dry.
constexpr std::int64_t kAudioLeadUs = 100000;

// Wall time for a span of media time at a speed, and the reverse.
std::int64_t MediaToWall(std::int64_t mediaUs, int speed) {
  // Speed is a power of two: 1 doubles, -1 halves. The division rounds up so that a wait never
  // ends short of its media time: 5 us at speed 1 become 3 us of wall time, which convert back to
  // 6; rounded down, 2 us would give only 4 and the chunk would not be due yet.
  return speed >= 0 ? (mediaUs + (1 << speed) - 1) >> speed : mediaUs << -speed;
}
std::int64_t WallToMedia(std::int64_t wallUs, int speed) { return speed >= 0 ? wallUs << speed : wallUs >> -speed; }

}  // namespace

FilePlayer::FilePlayer(LumsettHandle handle, std::unique_ptr<AviFile> file)
    : handle_(handle), file_(std::move(file)), clock_(CurrentPaceClock()), output_(handle) {}

// The thread uses the members, and destroying a std::thread that is still joinable ends the
// program, so it is joined here.
FilePlayer::~FilePlayer() { Close(); }

void FilePlayer::Start() {
  // Registered before the thread starts, because Run waits with this id.
  clockId_ = clock_.Register(&mutex_, &wake_);
  thread_ = std::thread([this] { Run(); });
  threadId_ = thread_.get_id();
}

void FilePlayer::Close() {
  {
    std::lock_guard lock(mutex_);
    if (quit_ && !thread_.joinable()) return;
    quit_ = true;
    clock_.Poke(clockId_);
  }
  wake_.notify_all();
  // Joined with mutex_ free: the thread has to take it to see quit_ and leave its loop.
  if (thread_.joinable()) thread_.join();
  clock_.Unregister(clockId_);
}

// Needs mutex_ held. While not running, time stands still at the anchor; otherwise the wall time
// since the anchor is scaled by the speed and added, so 2 s of wall time at speed 1 are 4 s of
// media.
std::int64_t FilePlayer::MediaNowLocked() const {
  if (!Running()) return anchorMediaUs_;
  return anchorMediaUs_ + WallToMedia(clock_.NowUs() - anchorWallUs_, speed_);
}

void FilePlayer::AnchorLocked(std::int64_t mediaUs) {
  anchorMediaUs_ = mediaUs;
  anchorWallUs_ = clock_.NowUs();
}

int FilePlayer::Play(platform::media::VideoSink* sink) {
  output_.SetSink(sink);
  std::lock_guard lock(mutex_);
  if (!playing_) {
    playing_ = true;
    paused_ = false;
    // Starts from the slot last reached, or from 0 when none was (-1). A second Play while playing
    // leaves the clock alone and only asks for a refresh.
    AnchorLocked(positionSlot_ < 0 ? 0 : file_->SlotTimeUs(positionSlot_));
  }
  refresh_ = true;
  clock_.Poke(clockId_);
  wake_.notify_all();
  return LUMSETT_OK;
}

int FilePlayer::Stop() {
  {
    std::lock_guard lock(mutex_);
    playing_ = false;
    paused_ = false;
    ended_ = false;
    seekSlot_.reset();
    steps_ = 0;
    cursor_ = 0;
    positionSlot_ = -1;
    // Only a flag is set, since the player thread may be using decoder_ at this moment without the
    // lock; DoWork drops it on its next round.
    resetDecoder_ = true;
    AnchorLocked(0);
    clock_.Poke(clockId_);
  }
  wake_.notify_all();
  output_.SetSink(nullptr);
  return LUMSETT_OK;
}

int FilePlayer::Pause(bool pause) {
  std::lock_guard lock(mutex_);
  if (pause && !paused_) {
    AnchorLocked(MediaNowLocked());
    paused_ = true;
  } else if (!pause && paused_) {
    paused_ = false;
    // The same media time with a new wall time: a pause of 10 s is left out of the elapsed time,
    // and playing goes on where it stopped.
    AnchorLocked(anchorMediaUs_);
  }
  clock_.Poke(clockId_);
  wake_.notify_all();
  return LUMSETT_OK;
}

int FilePlayer::Seek(std::uint32_t seconds) {
  std::lock_guard lock(mutex_);
  // A later seek replaces one not yet carried out, and steps still waiting are dropped. Widened
  // before multiplying, as 32 bits of microseconds would overflow after little more than an hour.
  // At 25 frames a second, 3 s give slot 75.
  seekSlot_ = file_->SlotAtUs(static_cast<std::int64_t>(seconds) * 1000000);
  steps_ = 0;
  clock_.Poke(clockId_);
  wake_.notify_all();
  return LUMSETT_OK;
}

std::uint32_t FilePlayer::Position() const {
  std::lock_guard lock(mutex_);
  // The end counts as the full length, rounded up, while a position is rounded down: with 60 slots
  // at 25 a second, the last slot (2.36 s) gives 2 and the end (2.4 s) gives 3.
  if (ended_) return file_->LengthSeconds();
  if (positionSlot_ < 0) return 0;
  return static_cast<std::uint32_t>(file_->SlotTimeUs(positionSlot_) / 1000000);
}

int FilePlayer::Step() {
  std::lock_guard lock(mutex_);
  ++steps_;
  clock_.Poke(clockId_);
  wake_.notify_all();
  return LUMSETT_OK;
}

int FilePlayer::SetSpeed(int speed) {
  if (speed < LUMSETT_SPEED_MIN || speed > LUMSETT_SPEED_MAX) return LUMSETT_ERR_BAD_ARGUMENT;
  std::lock_guard lock(mutex_);
  // Anchored at the old speed before the new one is set. Otherwise the time already played would
  // be scaled again: 10 s played at speed 0 would jump to 20 s at speed 1.
  AnchorLocked(MediaNowLocked());
  speed_ = speed;
  clock_.Poke(clockId_);
  wake_.notify_all();
  return LUMSETT_OK;
}

int FilePlayer::Sound(bool on) {
  std::lock_guard lock(mutex_);
  sound_ = on;
  clock_.Poke(clockId_);
  wake_.notify_all();
  return LUMSETT_OK;
}

int FilePlayer::Refresh() {
  std::lock_guard lock(mutex_);
  refresh_ = true;
  clock_.Poke(clockId_);
  wake_.notify_all();
  return LUMSETT_OK;
}

int FilePlayer::SetMsgCallback(LumsettMsgCallback callback, std::intptr_t user) {
  msgGate_.Change([&](MsgTarget& t) {
    t.callback = callback;
    t.user = user;
  });
  return LUMSETT_OK;
}

int FilePlayer::Snapshot(const std::string& path) {
  int result = LUMSETT_ERR_NO_PICTURE;
  if (file_->Streams().codec == VideoCodec::kMjpeg) {
    // The picture on screen, decoded again here: the player thread does not
    // decode pictures that nobody looks at.
    std::int64_t slot = -1;
    {
      std::lock_guard lock(mutex_);
      slot = ended_ ? file_->LastPictureSlot() : positionSlot_;
    }
    const auto& slots = file_->Slots();
    const auto& chunks = file_->Chunks();
    while (slot > 0 && chunks[slots[static_cast<std::size_t>(slot)]].size == 0) --slot;
    if (slot >= 0 && chunks[slots[static_cast<std::size_t>(slot)]].size > 0) {
      std::vector<std::uint8_t> data;
      // From here on a picture exists, so a failed read, a failed decode or an exception is
      // reported as a failed write, not as no picture.
      result = LUMSETT_ERR_WRITE_FAILED;
      if (file_->Read(chunks[slots[static_cast<std::size_t>(slot)]], data)) {
        try {
          // A decoder of its own, because this runs on the caller's thread while the player thread
          // may be using decoder_.
          platform::media::VideoDecoder decoder(VideoCodec::kMjpeg);
          if (const AVFrame* picture = decoder.Decode(data)) result = PictureOutput::WriteJpeg(*picture, path);
        } catch (const std::exception&) {
        }
      }
    }
  } else {
    result = output_.WriteSnapshot(path);
  }
  if (result != LUMSETT_OK) return result;
  std::lock_guard lock(mutex_);
  // Queued for the player thread, so the callback does not run inside this call.
  messages_.push_back({LUMSETT_MSG_SNAPSHOT_WRITTEN, path});
  clock_.Poke(clockId_);
  wake_.notify_all();
  return LUMSETT_OK;
}

void FilePlayer::GetInfo(LumsettPlayInfo* info) const {
  const AviStreams& s = file_->Streams();
  info->width = static_cast<std::uint32_t>(s.width);
  info->height = static_cast<std::uint32_t>(s.height);
  info->frameRateNum = s.rate;
  info->frameRateDen = s.scale;
  info->codec = s.codec == VideoCodec::kH264 ? 2 : 1;
  info->pictures = file_->Pictures();
  info->picturesShown = output_.Shown();
  info->picturesDecoded = output_.Decoded();
  info->picturesDropped = dropped_.load();
  info->picturesSkipped = skipped_.load();
  info->audioSamples = audioSamples_.load();
  std::lock_guard lock(mutex_);
  info->shownFrame = static_cast<std::int32_t>(positionSlot_);
}

void FilePlayer::Send(int code, const std::string& text) {
  msgGate_.Run([&](const MsgTarget& t) {
    if (t.callback == nullptr) return;
    // The path pointer is good only during the callback; the text belongs to the sender.
    const std::intptr_t parameter = code == LUMSETT_MSG_SNAPSHOT_WRITTEN ? reinterpret_cast<std::intptr_t>(text.c_str()) : 0;
    t.callback(handle_, code, parameter, t.user);
  });
}

std::int64_t FilePlayer::ChunkDueUs(const AviChunk& chunk) const {
  if (chunk.stream == 0) return file_->SlotTimeUs(chunk.time);
  // A sample that belongs at 2.0 s is due at 1.9 s. For the first 100 ms of sound this is
  // negative, which makes it due at once.
  return file_->AudioTimeUs(chunk.time) - kAudioLeadUs;
}

void FilePlayer::Run() {
  std::unique_lock lock(mutex_);
  while (!quit_) {
    if (DoWork(lock)) continue;
    // Nothing to do now: wait for a call, or for the next chunk's time.
    std::int64_t deadline = -1;
    if (Running()) {
      const auto& chunks = file_->Chunks();
      // Wakes for the next chunk or for the end of the last picture, whichever comes first; with
      // no chunk left, the end is still reached on time.
      std::int64_t next = file_->SlotTimeUs(file_->LastPictureSlot() + 1);
      if (cursor_ < chunks.size()) next = std::min(next, ChunkDueUs(chunks[cursor_]));
      deadline = anchorWallUs_ + MediaToWall(next - anchorMediaUs_, speed_);
    }
    clock_.Wait(clockId_, lock, wake_, deadline);
  }
  lock.unlock();
  audio_.Close();
  platform::media::EndAudioThread();
}

// Called with the lock held and returns with it held. Does at most one job and returns true, so
// that Run looks at the state afresh, as calls may have changed it while the lock was free; false
// means there is nothing to do yet. Messages, seeks, steps and refreshes go before playing.
bool FilePlayer::DoWork(std::unique_lock<std::mutex>& lock) {
  if (resetDecoder_) {
    resetDecoder_ = false;
    decoder_.reset();
    decodedSlot_ = -1;
  }
  if (!messages_.empty()) {
    const Message message = std::move(messages_.front());
    messages_.pop_front();
    // A callback may ask the player something, such as Position, which takes mutex_; sending with
    // it held would deadlock.
    lock.unlock();
    Send(message.code, message.text);
    lock.lock();
    return true;
  }
  if (seekSlot_) {
    const std::int64_t slot = *seekSlot_;
    seekSlot_.reset();
    SeekTo(slot, lock);
    return true;
  }
  if (steps_ > 0) {
    --steps_;
    StepOnce(lock);
    return true;
  }
  if (refresh_) {
    refresh_ = false;
    lock.unlock();
    output_.Reshow();
    lock.lock();
    return true;
  }
  // The sound device is open only while it may be heard.
  const bool hearing = sound_ && speed_ == 0 && Running();
  if (!hearing && audio_.IsOpen()) {
    lock.unlock();
    audio_.Close();
    lock.lock();
    return true;
  }
  if (!Running()) return false;

  const auto& chunks = file_->Chunks();
  const std::int64_t now = MediaNowLocked();
  const std::int64_t endUs = file_->SlotTimeUs(file_->LastPictureSlot() + 1);
  // Empty slots after the last picture are left out, but sound there may still be played up to the
  // end.
  const bool chunkLeft = cursor_ < chunks.size() &&
                         (chunks[cursor_].stream != 0 || chunks[cursor_].time <= file_->LastPictureSlot());
  if (chunkLeft && ChunkDueUs(chunks[cursor_]) <= std::min(now, endUs)) {
    // The cursor moves on before the lock is released, so a Stop during the decoding sets it back
    // to 0 and is not overwritten afterwards.
    const std::size_t index = cursor_++;
    const AviChunk& chunk = chunks[index];
    bool late = false;
    if (chunk.stream == 0) {
      positionSlot_ = chunk.time;
      // Above 2x a picture whose successor is due already is passed over.
      late = speed_ > 1 && file_->SlotTimeUs(chunk.time + 1) <= now;
    }
    const bool sound = hearing;
    lock.unlock();
    if (chunk.stream == 0) {
      ProcessChunk(index, late);
    } else if (sound) {
      PlayAudio(chunk);
    }
    lock.lock();
    return true;
  }
  if (now >= endUs) {
    ReachEnd(lock);
    return true;
  }
  return false;
}

void FilePlayer::ReachEnd(std::unique_lock<std::mutex>& lock) {
  // The state is complete before the callback runs, so a Position asked from there already gives
  // the full length.
  ended_ = true;
  positionSlot_ = file_->LastPictureSlot();
  AnchorLocked(file_->SlotTimeUs(file_->LastPictureSlot() + 1));
  lock.unlock();
  Send(LUMSETT_MSG_END_OF_FILE, {});
  lock.lock();
}

const AVFrame* FilePlayer::DecodeChunk(const AviChunk& chunk) {
  const VideoCodec codec = file_->Streams().codec;
  if (!decoder_) {
    try {
      decoder_ = std::make_unique<platform::media::VideoDecoder>(codec);
    } catch (const std::exception&) {
      ++dropped_;
      return nullptr;
    }
  }
  if (!file_->Read(chunk, data_)) {
    ++dropped_;
    return nullptr;
  }
  bool failed = false;
  const AVFrame* picture = decoder_->Decode(data_, chunk.time, &failed);
  // No picture without a failure is not a loss, so only real failures are counted.
  if (picture == nullptr && failed) ++dropped_;
  return picture;
}

void FilePlayer::ProcessChunk(std::size_t index, bool late) {
  const AviChunk& chunk = file_->Chunks()[index];
  if (chunk.size == 0) return;  // an empty frame holds the picture before it
  const bool h264 = file_->Streams().codec == VideoCodec::kH264;
  if (late && !h264) {
    ++skipped_;
    return;
  }
  // A JPEG nobody looks at is not decoded; H.264 pictures are, for the ones after them.
  if (!h264 && !output_.Wanted()) return;
  const AVFrame* picture = DecodeChunk(chunk);
  if (picture == nullptr) return;
  decodedSlot_ = chunk.time;
  if (late) {
    ++skipped_;
    // Kept without being shown, though it still counts as skipped; the decoder needed it for the
    // pictures that follow.
    output_.Keep(*picture);
  } else {
    output_.Show(*picture);
  }
}

void FilePlayer::PlayAudio(const AviChunk& chunk) {
  const AviStreams& s = file_->Streams();
  if (!audio_.IsOpen() && !audio_.Open(s.sampleRate)) return;
  if (!file_->Read(chunk, data_)) return;
  std::vector<std::int16_t> samples;
  // A frame is one sample of every channel. Bytes left over at the end are dropped: 16-bit stereo
  // takes 4 bytes a frame, so 10 bytes give 2 frames.
  const std::size_t frames = data_.size() / static_cast<std::size_t>((s.audio == AudioKind::kPcmS16 ? 2 : 1) * s.channels);
  samples.reserve(frames);
  for (std::size_t f = 0; f < frames; ++f) {
    int sum = 0;
    for (int c = 0; c < s.channels; ++c) {
      const std::size_t i = f * static_cast<std::size_t>(s.channels) + static_cast<std::size_t>(c);
      switch (s.audio) {
        case AudioKind::kUlaw: sum += platform::media::g711::DecodeUlaw(data_[i]); break;
        case AudioKind::kAlaw: sum += platform::media::g711::DecodeAlaw(data_[i]); break;
        // Unsigned with silence at 128, stretched to 16 bits: 128 gives 0, 0 gives -32768 and 255
        // gives 32512.
        case AudioKind::kPcmU8: sum += (static_cast<int>(data_[i]) - 128) << 8; break;
        case AudioKind::kPcmS16:
          sum += static_cast<std::int16_t>(data_[2 * i] | (data_[2 * i + 1] << 8));
          break;
        case AudioKind::kNone: break;
      }
    }
    // The average of the channels, so the result fits 16 bits again: 1000 and 3000 give 2000.
    samples.push_back(static_cast<std::int16_t>(sum / s.channels));  // mono
  }
  audio_.Play(samples);
  audioSamples_ += static_cast<std::uint32_t>(samples.size());
}

void FilePlayer::SeekTo(std::int64_t slot, std::unique_lock<std::mutex>& lock) {
  const auto& slots = file_->Slots();
  const auto& chunks = file_->Chunks();
  const std::int64_t last = file_->LastPictureSlot();
  const bool pastEnd = slot > last;
  const std::int64_t target = std::min(slot, last);
  // The picture on screen at the target: the last one at or before it.
  std::int64_t picture = target;
  while (picture > 0 && chunks[slots[static_cast<std::size_t>(picture)]].size == 0) --picture;
  while (picture < last && chunks[slots[static_cast<std::size_t>(picture)]].size == 0) ++picture;
  const bool h264 = file_->Streams().codec == VideoCodec::kH264;
  std::int64_t from = picture;
  // H.264 has to start at a key picture, so this goes back to the nearest one at or before the
  // target, or to slot 0. With a key at 50 and the picture at 57, slots 50 to 57 are decoded and
  // only the last result is shown. A JPEG stands alone and needs one decode.
  if (h264) {
    while (from > 0 && !(chunks[slots[static_cast<std::size_t>(from)]].key && chunks[slots[static_cast<std::size_t>(from)]].size > 0)) --from;
  }
  // Playing goes on after the target slot, not after the picture found for it, so empty slots in
  // between are not passed again.
  cursor_ = slots[static_cast<std::size_t>(target)] + 1;
  positionSlot_ = target;
  const bool wasEnded = ended_;
  ended_ = false;
  AnchorLocked(file_->SlotTimeUs(target));
  lock.unlock();

  const AVFrame* shown = nullptr;
  // Already decoded and at hand: shown again, with the decoder left as it is for the next picture.
  if (picture == decodedSlot_ && output_.HasPicture()) {
    output_.Reshow();
  } else {
    if (decoder_) decoder_->Reset();
    if (h264 || picture != decodedSlot_) {
      for (std::int64_t s = from; s <= picture; ++s) {
        const AviChunk& chunk = chunks[slots[static_cast<std::size_t>(s)]];
        if (chunk.size == 0) continue;
        const AVFrame* decoded = DecodeChunk(chunk);
        if (decoded) shown = decoded;
      }
    }
    if (shown) {
      decodedSlot_ = picture;
      output_.Show(*shown);
    }
  }
  lock.lock();
  // The end is announced only when it is newly reached; a seek past the end from the end just
  // restores the state.
  if (pastEnd && !wasEnded) {
    ReachEnd(lock);
  } else if (pastEnd) {
    ended_ = true;
  }
}

void FilePlayer::StepOnce(std::unique_lock<std::mutex>& lock) {
  const auto& chunks = file_->Chunks();
  const std::int64_t last = file_->LastPictureSlot();
  // Stepping pauses the player. Sound and empty slots on the way to the next picture are passed
  // over.
  paused_ = true;
  // The next picture after the one shown.
  std::size_t index = cursor_;
  while (index < chunks.size() && (chunks[index].stream != 0 || chunks[index].size == 0)) ++index;
  if (index >= chunks.size() || chunks[index].time > last || ended_) {
    if (!ended_) ReachEnd(lock);
    return;
  }
  cursor_ = index + 1;
  positionSlot_ = chunks[index].time;
  // Resuming later then goes on from the time of this picture. The position moves on even if the
  // picture cannot be decoded.
  AnchorLocked(file_->SlotTimeUs(chunks[index].time));
  lock.unlock();
  const AVFrame* picture = DecodeChunk(chunks[index]);
  if (picture) {
    decodedSlot_ = chunks[index].time;
    output_.Show(*picture);
  }
  lock.lock();
}

}  // namespace lumsett
