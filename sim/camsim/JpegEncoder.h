#pragma once
// Encodes test pictures as baseline JPEG with FFmpeg's encoder. Not
// thread-safe: one per stream producer.
#include <cstdint>
#include <vector>

#include "sim/camsim/TestPicture.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace camsim {

class JpegEncoder {
 public:
  // quality: the quantiser scale, 2 (best) .. 31.
  JpegEncoder(int width, int height, int quality);
  ~JpegEncoder();
  JpegEncoder(const JpegEncoder&) = delete;
  JpegEncoder& operator=(const JpegEncoder&) = delete;

  // The JPEG bytes; empty when encoding failed.
  std::vector<std::uint8_t> Encode(const YuvPicture& picture);

 private:
  AVCodecContext* context_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  int quality_;
  std::int64_t nextPts_ = 0;
};

}  // namespace camsim
