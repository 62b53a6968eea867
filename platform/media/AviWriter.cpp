#include "platform/media/AviWriter.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "platform/sys/Clock.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

namespace platform::media {
namespace {

constexpr std::uint8_t kMulawSilence = 0xFF;
// Sound this far behind the pictures is a gap, not the usual jitter of arrival.
constexpr std::int64_t kAudioGapMs = 300;
constexpr std::int64_t kFlushIntervalMs = 1000;
// Sound waits behind a held picture at most this long (a pile lasts two
// seconds at most).
constexpr std::int64_t kHeldWithSoundMs = 3000;
constexpr int kFileBufferBytes = 64 * 1024;
// Room taken before the header is written: it takes a few kilobytes.
constexpr std::int64_t kHeaderRoom = 64 * 1024;
// What closing writes besides one index entry per chunk: the ends of the
// lists and, in a file past 1 GiB, the heads of its last part's index. The
// counts overwrite the header in place.
constexpr std::int64_t kCloseRoom = 64 * 1024;
constexpr std::int64_t kIndexEntryBytes = 16;
constexpr std::int64_t kChunkHeadBytes = 8;

// A chunk of the file: its head, the data and a byte that evens an odd size.
std::int64_t ChunkBytes(std::int64_t size) { return kChunkHeadBytes + size + (size & 1); }

bool HasSize(const AviFormat& format) { return format.width > 0 && format.height > 0; }

// A rate no camera sends would put thousands of empty frames, each an index
// entry held until the close, between two pictures.
bool HasRate(const AviFormat& format) {
  return format.frameRate >= 1 && format.frameRate <= PicturePlacement::kMaxFrameRate &&
         (!format.audio || (format.audioRate >= 1000 && format.audioRate <= 48000));
}

std::string RateRefused(const AviFormat& format) {
  return "frame rate " + std::to_string(format.frameRate) + " outside 1-" +
         std::to_string(PicturePlacement::kMaxFrameRate);
}

}  // namespace

AviWriter::~AviWriter() { Close(); }

bool AviFormatUsable(const AviFormat& format, std::string* error) {
  if (HasSize(format) && HasRate(format)) return true;
  if (error) *error = HasSize(format) ? RateRefused(format) : "picture size not known yet";
  return false;
}

bool AviWriter::Open(const std::string& path, const AviFormat& format, std::string* error) {
  Close();
  if (!AviFormatUsable(format, error)) return false;
  std::unique_ptr<AviOutput> output = OpenAviFile(path, error);
  if (!output) return false;
  return Open(std::move(output), format, error);
}

bool AviWriter::Open(std::unique_ptr<AviOutput> output, const AviFormat& format, std::string* error) {
  Close();
  output_ = std::move(output);
  failed_ = false;
  failure_.clear();
  position_ = end_ = dataStart_ = handed_ = chunks_ = 0;
  auto fail = [&](const std::string& why) {
    if (error) *error = failed_ ? failure_ : why;
    Release();
    if (output_ && !output_->Discard()) output_->Finish(end_);
    output_.reset();
    return false;
  };
  if (!output_) return fail("no file to write");
  if (!HasSize(format)) return fail("picture size not known yet");
  if (!HasRate(format)) return fail(RateRefused(format));
  if (!output_->Reserve(kHeaderRoom)) return fail(output_->LastError());

  if (avformat_alloc_output_context2(&context_, nullptr, "avi", nullptr) < 0 || context_ == nullptr) {
    return fail("no AVI muxer");
  }
  AVStream* video = avformat_new_stream(context_, nullptr);
  if (video == nullptr) return fail("out of memory");
  video->time_base = AVRational{1, format.frameRate};
  video->avg_frame_rate = AVRational{format.frameRate, 1};
  video->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
  video->codecpar->codec_id = format.codec == VideoCodec::kH264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_MJPEG;
  video->codecpar->width = format.width;
  video->codecpar->height = format.height;
  if (format.audio) {
    AVStream* audio = avformat_new_stream(context_, nullptr);
    if (audio == nullptr) return fail("out of memory");
    audio->time_base = AVRational{1, format.audioRate};
    audio->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    audio->codecpar->codec_id = AV_CODEC_ID_PCM_MULAW;
    audio->codecpar->sample_rate = format.audioRate;
    av_channel_layout_default(&audio->codecpar->ch_layout, 1);
    audio->codecpar->bits_per_coded_sample = 8;
    audio->codecpar->block_align = 1;
    audio->codecpar->bit_rate = static_cast<std::int64_t>(format.audioRate) * 8;
  }
  // The muxer writes through our own file buffer, so that every byte goes
  // where room was taken for it and a failed write is known as such.
  auto* buffer = static_cast<unsigned char*>(av_malloc(kFileBufferBytes));
  if (buffer == nullptr) return fail("out of memory");
  io_ = avio_alloc_context(buffer, kFileBufferBytes, 1, this, nullptr, &AviWriter::WritePacket, &AviWriter::Seek);
  if (io_ == nullptr) {
    av_free(buffer);
    return fail("out of memory");
  }
  io_->seekable = AVIO_SEEKABLE_NORMAL;  // the index and the counts are written at the close
  context_->pb = io_;
  context_->flags |= AVFMT_FLAG_CUSTOM_IO;
  if (avformat_write_header(context_, nullptr) < 0) return fail("cannot write the header");
  packet_ = av_packet_alloc();
  lastPicture_ = av_packet_alloc();
  if (packet_ == nullptr || lastPicture_ == nullptr) return fail("out of memory");
  format_ = format;
  dataStart_ = avio_tell(io_);
  placement_.emplace(format.frameRate);
  nextVideoPts_ = 0;
  videoFrames_ = 0;
  droppedPictures_ = 0;
  audioSamples_ = 0;
  soundCame_ = false;
  inGap_ = false;
  leastLateness_ = 0;
  silenceOwed_ = 0;
  lastFlushMs_ = platform::sys::TickMs();
  return true;
}

int AviWriter::WritePacket(void* opaque, std::uint8_t* data, int size) {
  auto* self = static_cast<AviWriter*>(opaque);
  if (self->output_->WriteAt(self->position_, {data, static_cast<std::size_t>(size)})) {
    self->end_ = std::max(self->end_, self->position_ + size);
  } else {
    // The muxer is not told: it would drop every write after this one, and
    // closing must still try to put the counts into the header, which is on
    // the drive already. The writer knows, and writes no picture more.
    self->Fail(self->output_->LastError());
  }
  self->position_ += size;
  return size;
}

std::int64_t AviWriter::Seek(void* opaque, std::int64_t offset, int whence) {
  auto* self = static_cast<AviWriter*>(opaque);
  if ((whence & AVSEEK_SIZE) != 0) return self->end_;
  std::int64_t target = -1;
  switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: target = offset; break;
    case SEEK_CUR: target = self->position_ + offset; break;
    case SEEK_END: target = self->end_ + offset; break;
    default: break;
  }
  if (target < 0) return AVERROR(EINVAL);
  self->position_ = target;
  return target;
}

bool AviWriter::Fail(const std::string& why) {
  if (!failed_) {
    failed_ = true;
    failure_ = why;
  }
  return false;
}

bool AviWriter::Mux(int skipped) {
  // Room for everything the muxer holds or is handed now, and for the index
  // entries and the rest that closing adds, before any of it is written: a
  // drive without that room ends the file here, whole.
  const std::int64_t chunkBytes = ChunkBytes(packet_->size) + skipped * kChunkHeadBytes;
  const std::int64_t written = avio_tell(io_);
  const std::int64_t held = std::max<std::int64_t>(0, dataStart_ + handed_ - written);
  const std::int64_t entries = chunks_ + skipped + 1;
  if (!output_->Reserve(written + held + chunkBytes + entries * kIndexEntryBytes + kCloseRoom)) {
    return Fail(output_->LastError());
  }
  handed_ += chunkBytes;
  chunks_ = entries;
  if (av_interleaved_write_frame(context_, packet_) < 0) return Fail("the file refused a packet");
  return true;
}

bool AviWriter::WriteVideo(std::span<const std::uint8_t> picture, std::int64_t timestampMs, bool key) {
  return WriteVideoAt(platform::sys::TickMs(), picture, timestampMs, key);
}

bool AviWriter::WriteVideoAt(std::int64_t arrivalMs, std::span<const std::uint8_t> picture, std::int64_t timestampMs,
                             bool key) {
  if (context_ == nullptr || failed_) return false;
  // Nothing to write; a picture past 1 GiB is nothing a camera sends.
  if (picture.empty() || picture.size() > INT32_MAX / 2) return true;
  PacketPtr packet(av_packet_alloc());
  if (packet == nullptr || av_new_packet(packet.get(), static_cast<int>(picture.size())) < 0) {
    return Fail("out of memory");
  }
  std::memcpy(packet->data, picture.data(), picture.size());
  packet->stream_index = 0;
  packet->duration = 1;
  if (key || format_.codec == VideoCodec::kMjpeg) packet->flags |= AV_PKT_FLAG_KEY;
  held_.push_back({std::move(packet), {}, arrivalMs});
  ++heldPictures_;
  return WritePlaced(placement_->Next(arrivalMs, timestampMs));
}

bool AviWriter::WritePlaced(const std::vector<PicturePlacement::Place>& places) {
  std::size_t next = 0;
  while (!held_.empty()) {
    Held item = std::move(held_.front());
    if (item.picture == nullptr) {
      held_.pop_front();
      if (!failed_) WriteSound(item.arrivalMs, item.sound);
      continue;
    }
    if (next == places.size()) {
      held_.front() = std::move(item);  // its place has not come yet
      break;
    }
    held_.pop_front();
    --heldPictures_;
    const PicturePlacement::Place& place = places[next++];
    if (failed_) continue;
    if (!place.keep) {
      ++droppedPictures_;
      continue;
    }
    if (!PadAudioTo(place.takenMs, item.arrivalMs)) continue;
    av_packet_unref(packet_);
    av_packet_move_ref(packet_, item.picture.get());
    packet_->pts = packet_->dts = place.frame;
    // Kept (the muxer takes the packet's data) for a file that has to end
    // with it.
    av_packet_unref(lastPicture_);
    if (av_packet_ref(lastPicture_, packet_) < 0) {
      Fail("out of memory");
      continue;
    }
    // The muxer fills a gap on the grid with empty frames.
    if (!Mux(static_cast<int>(place.skipped))) continue;
    nextVideoPts_ = place.frame + 1;
    ++videoFrames_;
  }
  FlushEverySecond();
  return !failed_;
}

void AviWriter::PacketFree::operator()(AVPacket* packet) const { av_packet_free(&packet); }

std::int64_t AviWriter::DurationMs() const {
  if (format_.frameRate <= 0) return 0;
  const std::int64_t frames = placement_ ? std::max(nextVideoPts_, placement_->EndFrameWithHeld()) : nextVideoPts_;
  return frames * 1000 / format_.frameRate;
}

bool AviWriter::WriteAudio(std::span<const std::uint8_t> samples) {
  return WriteAudioAt(platform::sys::TickMs(), samples);
}

bool AviWriter::WriteAudioAt(std::int64_t arrivalMs, std::span<const std::uint8_t> samples) {
  if (context_ == nullptr || failed_) return false;
  if (!format_.audio || videoFrames_ == 0 || samples.empty() || samples.size() > INT32_MAX / 2) return true;
  // Pictures that stopped coming while the sound goes on end their pile.
  if (HoldsPicture() && arrivalMs - held_.front().arrivalMs >= kHeldWithSoundMs) {
    if (!WritePlaced(placement_->PlaceHeld())) return false;
  }
  if (HoldsPicture()) {
    // After the pictures held before it, so that the sound of a gap they
    // end is silence, as if they had been written.
    held_.push_back({nullptr, {samples.begin(), samples.end()}, arrivalMs});
    return true;
  }
  return WriteSound(arrivalMs, samples);
}

bool AviWriter::WriteSound(std::int64_t arrivalMs, std::span<const std::uint8_t> samples) {
  if (!soundCame_) {
    soundCame_ = true;
    // Sound that begins after the first picture begins as late in the file,
    // where the pictures are.
    const std::int64_t startMs = std::min(arrivalMs - placement_->FirstArrivalMs(), DurationMs());
    if (startMs >= kAudioGapMs && !WriteSilenceTo(startMs * format_.audioRate / 1000, false)) return false;
    leastLateness_ = SoundLateness(arrivalMs, 0);
  }
  std::int64_t lateness = SoundLateness(arrivalMs, static_cast<std::int64_t>(samples.size()));
  if (silenceOwed_ > 0 && lateness < leastLateness_) {
    // More sound than real time leaves room for: it is for time the silence
    // filled already, and it is dropped there rather than moving what follows.
    const auto drop = static_cast<std::size_t>(
        std::min({leastLateness_ - lateness, silenceOwed_, static_cast<std::int64_t>(samples.size())}));
    samples = samples.subspan(drop);
    silenceOwed_ -= static_cast<std::int64_t>(drop);
    lateness += static_cast<std::int64_t>(drop);
  }
  leastLateness_ = std::min(leastLateness_, lateness);
  if (samples.empty()) return true;
  inGap_ = false;  // the sound goes on
  if (!WriteAudioPacket(samples)) return false;
  FlushEverySecond();
  return !failed_;
}

std::int64_t AviWriter::SoundLateness(std::int64_t arrivalMs, std::int64_t more) const {
  const std::int64_t elapsed = std::max<std::int64_t>(0, arrivalMs - placement_->FirstArrivalMs());
  return elapsed * format_.audioRate / 1000 - (audioSamples_ + more);
}

bool AviWriter::PadAudioTo(std::int64_t takenMs, std::int64_t arrivalMs) {
  if (!format_.audio || !soundCame_) return true;  // no sound yet: nothing to keep in step
  // The sound taken before the picture came before it. A gap begins where
  // the sound is far behind; once the sound is missing, the silence keeps up
  // with every picture, so that sound held back and coming later finds its
  // time filled.
  const std::int64_t target = takenMs * format_.audioRate / 1000;
  const std::int64_t gap = (inGap_ ? 1000 / format_.frameRate : kAudioGapMs) * format_.audioRate / 1000;
  if (target - audioSamples_ < gap) return true;
  // As far as the sound really missed by its arrivals: sound still held
  // back with the pictures is no gap.
  const std::int64_t missed = SoundLateness(arrivalMs, 0) - leastLateness_;
  const std::int64_t fill = std::min(target - audioSamples_, missed);
  if (fill < gap) return true;
  inGap_ = true;
  return WriteSilenceTo(audioSamples_ + fill, true);
}

bool AviWriter::WriteSilenceTo(std::int64_t samples, bool owed) {
  const std::vector<std::uint8_t> silence(static_cast<std::size_t>(format_.audioRate / 10), kMulawSilence);
  while (audioSamples_ < samples) {
    const auto count = static_cast<std::size_t>(std::min<std::int64_t>(samples - audioSamples_, silence.size()));
    if (!WriteAudioPacket({silence.data(), count})) return false;
    if (owed) silenceOwed_ += static_cast<std::int64_t>(count);
  }
  return true;
}

bool AviWriter::EndTogether() {
  if (!format_.audio || !soundCame_ || failed_) return true;
  const std::int64_t videoEnd = nextVideoPts_ * format_.audioRate / format_.frameRate;
  if (audioSamples_ < videoEnd) return WriteSilenceTo(videoEnd, false);
  // The sound went on after the last picture: the picture track goes on as
  // long, to the frame nearest the sound's end, with that picture once more
  // at its end (a player shows it on meanwhile).
  const std::int64_t lastFrame = (audioSamples_ * format_.frameRate + format_.audioRate / 2) / format_.audioRate - 1;
  if (lastFrame < nextVideoPts_) return true;
  av_packet_unref(packet_);
  if (av_packet_ref(packet_, lastPicture_) < 0) return Fail("out of memory");
  packet_->pts = packet_->dts = lastFrame;
  if (!Mux(static_cast<int>(lastFrame - nextVideoPts_))) return false;
  nextVideoPts_ = lastFrame + 1;
  return true;
}

void AviWriter::FlushEverySecond() {
  const std::int64_t now = platform::sys::TickMs();
  if (now - lastFlushMs_ < kFlushIntervalMs) return;
  lastFlushMs_ = now;
  // The interleaving queue first (it may hold one stream's packets while
  // waiting for the other's), then the file buffer.
  if (av_interleaved_write_frame(context_, nullptr) < 0) Fail("the file refused a packet");
  avio_flush(io_);
}

bool AviWriter::WriteAudioPacket(std::span<const std::uint8_t> samples) {
  av_packet_unref(packet_);
  if (av_new_packet(packet_, static_cast<int>(samples.size())) < 0) return Fail("out of memory");
  std::memcpy(packet_->data, samples.data(), samples.size());
  packet_->stream_index = 1;
  packet_->pts = packet_->dts = audioSamples_;
  packet_->duration = static_cast<std::int64_t>(samples.size());
  packet_->flags |= AV_PKT_FLAG_KEY;
  if (!Mux(0)) return false;
  audioSamples_ += static_cast<std::int64_t>(samples.size());
  return true;
}

bool AviWriter::Close() {
  if (context_ == nullptr) return false;
  // The pictures still held go where the file's end puts them.
  WritePlaced(placement_->PlaceHeld());
  bool ok = !failed_;
  if (videoFrames_ == 0 && output_->Discard()) {
    Release();
    output_.reset();
    return ok;
  }
  if (!EndTogether()) ok = false;
  // After a failure the close still goes on: the counts overwrite the
  // header, which is there already, and the index goes where room was kept
  // for it. A write that still fails fails alone.
  if (av_write_trailer(context_) < 0) ok = false;
  if (failed_) ok = false;
  Release();
  if (!output_->Finish(end_)) ok = false;
  output_.reset();
  return ok;
}

void AviWriter::Release() {
  if (context_ != nullptr) {
    avformat_free_context(context_);  // leaves our file buffer alone
    context_ = nullptr;
  }
  if (io_ != nullptr) {
    av_freep(&io_->buffer);
    avio_context_free(&io_);
  }
  av_packet_free(&packet_);
  av_packet_free(&lastPicture_);
  held_.clear();
  heldPictures_ = 0;
}

}  // namespace platform::media
