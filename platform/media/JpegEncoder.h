#pragma once
// Baseline JPEG with FFmpeg's encoder: pictures of a fixed size (the
// simulated camera's stream), and single decoded pictures of any format and
// size (snapshots). Not thread-safe: one encoder per thread.
#include <cstdint>
#include <vector>

#include "platform/media/YuvPicture.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace platform::media {

class JpegEncoder {
 public:
  // quality: the quantiser scale, 2 (best) .. 31. Throws when FFmpeg has no
  // JPEG encoder or cannot open it at this size.
  JpegEncoder(int width, int height, int quality);
  ~JpegEncoder();
  JpegEncoder(const JpegEncoder&) = delete;
  JpegEncoder& operator=(const JpegEncoder&) = delete;

  // The JPEG bytes; empty when encoding failed or the size differs.
  std::vector<std::uint8_t> Encode(const YuvPicture& picture);

 private:
  AVCodecContext* context_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  int quality_;
  std::int64_t nextPts_ = 0;
};

// A decoded picture (any pixel format FFmpeg converts) as JPEG at its own
// size; empty when it cannot be converted or encoded.
std::vector<std::uint8_t> EncodeJpegPicture(const AVFrame& picture, int quality = 3);

}  // namespace platform::media
