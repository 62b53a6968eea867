#pragma once
// Decoding the camera's JPEG pictures and scaling them straight to the size a
// sink shows them at, in the sink's 32-bit RGB layout. One instance per
// thread: neither class is thread-safe.
#include <cstdint>
#include <memory>
#include <span>

#include "platform/media/VideoFrame.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace kerrowin {

// A region of the picture in picture pixels; right and bottom just outside.
struct PictureRegion {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  bool IsEmpty() const { return right <= left || bottom <= top; }
};

class JpegDecoder {
 public:
  JpegDecoder();
  ~JpegDecoder();
  JpegDecoder(const JpegDecoder&) = delete;
  JpegDecoder& operator=(const JpegDecoder&) = delete;

  // The decoded picture, valid until the next call; null when the data does
  // not decode.
  const AVFrame* Decode(std::span<const std::uint8_t> jpeg);

 private:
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
  bool Scale(const AVFrame& picture, PictureRegion region, platform::media::VideoFrame& target);

 private:
  SwsContext* context_ = nullptr;
  int srcFormat_ = -1, srcWidth_ = 0, srcHeight_ = 0, dstWidth_ = 0, dstHeight_ = 0;
};

}  // namespace kerrowin
