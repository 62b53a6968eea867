#pragma once
// Encodes pictures as H.264 with the encoder FFmpeg has for it (libx264 or
// another): Annex-B access units with SPS and PPS in front of every key
// frame and no reordered pictures, as a camera or the cloud sends them. Not
// thread-safe: one per thread.
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/media/YuvPicture.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace platform::media {

class H264Encoder {
 public:
  // A key frame every `keyInterval` pictures (and whenever asked). Nothing
  // when this FFmpeg has no H.264 encoder or it does not open.
  static std::unique_ptr<H264Encoder> Open(int width, int height, int frameRate, int keyInterval);
  static bool Available();
  ~H264Encoder();
  H264Encoder(const H264Encoder&) = delete;
  H264Encoder& operator=(const H264Encoder&) = delete;

  // The coded picture (empty while the encoder holds it back or on failure);
  // `key` is set for a key frame. `forceKey` asks for one now.
  std::vector<std::uint8_t> Encode(const YuvPicture& picture, bool forceKey, bool* key);

 private:
  H264Encoder() = default;

  AVCodecContext* context_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  std::int64_t nextPts_ = 0;
};

}  // namespace platform::media
