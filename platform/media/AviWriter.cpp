#include "platform/media/AviWriter.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <vector>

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

std::int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

AviWriter::~AviWriter() { Close(); }

bool AviWriter::Open(const std::string& path, const AviFormat& format, std::string* error) {
  Close();
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    if (context_) {
      if (context_->pb) avio_closep(&context_->pb);
      avformat_free_context(context_);
      context_ = nullptr;
    }
    av_packet_free(&packet_);
    return false;
  };
  if (path.empty()) return fail("empty path");
  if (format.width <= 0 || format.height <= 0 || format.frameRate <= 0) return fail("picture size not known yet");
  std::error_code ec;
  const std::filesystem::path file(path);
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);

  if (avformat_alloc_output_context2(&context_, nullptr, "avi", path.c_str()) < 0 || context_ == nullptr) {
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
  if (avio_open(&context_->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) return fail("cannot create the file");
  if (avformat_write_header(context_, nullptr) < 0) return fail("cannot write the header");
  packet_ = av_packet_alloc();
  if (packet_ == nullptr) return fail("out of memory");
  format_ = format;
  ok_ = true;
  firstTimestampMs_ = -1;
  nextVideoPts_ = 0;
  videoFrames_ = 0;
  audioSamples_ = 0;
  lastFlushMs_ = SteadyMs();
  return true;
}

bool AviWriter::WriteVideo(std::span<const std::uint8_t> picture, std::int64_t timestampMs, bool key) {
  if (context_ == nullptr || picture.empty() || picture.size() > INT32_MAX / 2) return false;
  if (firstTimestampMs_ < 0) firstTimestampMs_ = timestampMs;
  std::int64_t pts = (timestampMs - firstTimestampMs_) * format_.frameRate / 1000;
  if (pts < nextVideoPts_) pts = nextVideoPts_;
  // A jump of more than a minute is a camera clock change, not a gap.
  if (pts > nextVideoPts_ + 60LL * format_.frameRate) pts = nextVideoPts_;
  if (videoFrames_ > 0 && !PadAudioTo(pts)) return false;
  av_packet_unref(packet_);
  if (av_new_packet(packet_, static_cast<int>(picture.size())) < 0) return ok_ = false;
  std::memcpy(packet_->data, picture.data(), picture.size());
  packet_->stream_index = 0;
  packet_->pts = packet_->dts = pts;
  packet_->duration = 1;
  if (key || format_.codec == VideoCodec::kMjpeg) packet_->flags |= AV_PKT_FLAG_KEY;
  if (av_interleaved_write_frame(context_, packet_) < 0) return ok_ = false;
  nextVideoPts_ = pts + 1;
  ++videoFrames_;
  FlushEverySecond();
  return true;
}

bool AviWriter::WriteAudio(std::span<const std::uint8_t> samples) {
  if (context_ == nullptr || !format_.audio || samples.empty() || samples.size() > INT32_MAX / 2) return false;
  if (!WriteAudioPacket(samples)) return false;
  FlushEverySecond();
  return true;
}

bool AviWriter::PadAudioTo(std::int64_t videoPts) {
  if (!format_.audio || audioSamples_ == 0) return true;  // no sound yet: nothing to keep in step
  const std::int64_t target = videoPts * format_.audioRate / format_.frameRate;
  if (target - audioSamples_ < kAudioGapMs * format_.audioRate / 1000) return true;
  const std::vector<std::uint8_t> silence(static_cast<std::size_t>(format_.audioRate / 10), kMulawSilence);
  while (audioSamples_ < target) {
    const auto count = static_cast<std::size_t>(std::min<std::int64_t>(target - audioSamples_, silence.size()));
    if (!WriteAudioPacket({silence.data(), count})) return false;
  }
  return true;
}

void AviWriter::FlushEverySecond() {
  const std::int64_t now = SteadyMs();
  if (now - lastFlushMs_ < kFlushIntervalMs) return;
  lastFlushMs_ = now;
  // The interleaving queue first (it may hold one stream's packets while
  // waiting for the other's), then the file buffer.
  if (av_interleaved_write_frame(context_, nullptr) < 0) ok_ = false;
  avio_flush(context_->pb);
}

bool AviWriter::WriteAudioPacket(std::span<const std::uint8_t> samples) {
  av_packet_unref(packet_);
  if (av_new_packet(packet_, static_cast<int>(samples.size())) < 0) return ok_ = false;
  std::memcpy(packet_->data, samples.data(), samples.size());
  packet_->stream_index = 1;
  packet_->pts = packet_->dts = audioSamples_;
  packet_->duration = static_cast<std::int64_t>(samples.size());
  packet_->flags |= AV_PKT_FLAG_KEY;
  if (av_interleaved_write_frame(context_, packet_) < 0) return ok_ = false;
  audioSamples_ += static_cast<std::int64_t>(samples.size());
  return true;
}

bool AviWriter::Close() {
  if (context_ == nullptr) return false;
  bool ok = ok_;
  if (av_write_trailer(context_) < 0) ok = false;
  if (avio_closep(&context_->pb) < 0) ok = false;
  avformat_free_context(context_);
  context_ = nullptr;
  av_packet_free(&packet_);
  return ok;
}

}  // namespace platform::media
