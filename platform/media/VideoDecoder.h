#pragma once
// Decoding coded pictures (JPEG and H.264) and scaling them straight to the
// size a sink shows them at, in the sink's 32-bit RGB layout. One instance
// per thread: neither class is thread-safe.
#include <cstdint>
#include <memory>
#include <span>

#include "platform/media/VideoFrame.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace platform::media {

enum class VideoCodec { kMjpeg, kH264 };

// Pictures wider or taller than this are refused: no camera sends them, and a
// forged header must not make us allocate gigabytes.
inline constexpr int kMaxPictureSide = 8192;

// A region of the picture in picture pixels; right and bottom just outside.
struct PictureRegion {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  bool IsEmpty() const { return right <= left || bottom <= top; }
};

class VideoDecoder {
 public:
  // Throws std::bad_alloc when FFmpeg cannot give the decoder.
  explicit VideoDecoder(VideoCodec codec);
  ~VideoDecoder();
  VideoDecoder(const VideoDecoder&) = delete;
  VideoDecoder& operator=(const VideoDecoder&) = delete;

  VideoCodec Codec() const { return codec_; }

  // Decodes one coded picture (H.264: one access unit in Annex-B form). The
  // picture that comes out, valid until the next call, or null: with
  // *failed set when the data did not decode (or the picture is larger than
  // kMaxPictureSide), clear when the decoder only needs more input first.
  // `pts` travels with the picture (AVFrame::pts of the picture returned).
  const AVFrame* Decode(std::span<const std::uint8_t> data, std::int64_t pts = 0, bool* failed = nullptr);
  // Forgets every picture inside (after a seek, or when the stream restarts).
  void Reset();

 private:
  const AVFrame* Receive(bool* failed);

  VideoCodec codec_;
  AVCodecContext* context_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
};

class FrameScaler {
 public:
  FrameScaler() = default;
  ~FrameScaler();
  FrameScaler(const FrameScaler&) = delete;
  FrameScaler& operator=(const FrameScaler&) = delete;

  // The region of the picture (clamped to it; empty = the whole picture)
  // scaled into `target`, which has the size to show. False when the
  // picture's format cannot be converted.
  bool Scale(const AVFrame& picture, PictureRegion region, VideoFrame& target);

 private:
  SwsContext* context_ = nullptr;
  int srcFormat_ = -1, srcWidth_ = 0, srcHeight_ = 0, dstWidth_ = 0, dstHeight_ = 0;
};

}  // namespace platform::media
