#pragma once
// H.264 for tests: pictures encoded with the shared H.264 encoder as Annex-B
// access units (in-band SPS and PPS with every key frame, no reordered
// pictures), as a camera or the cloud would send them. Not thread-safe: one
// encoder per thread.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "platform/media/H264Encoder.h"
#include "platform/media/YuvPicture.h"

namespace test_support {

struct H264Unit {
  std::vector<std::uint8_t> data;
  bool key = false;
};

class TestH264Encoder {
 public:
  // A key frame every `keyInterval` pictures.
  TestH264Encoder(int width, int height, int frameRate = 25, int keyInterval = 10)
      : encoder_(platform::media::H264Encoder::Open(width, height, frameRate, keyInterval)) {
    if (!encoder_) throw std::runtime_error("no H.264 encoder");
  }

  H264Unit Encode(const platform::media::YuvPicture& picture) {
    H264Unit unit;
    unit.data = encoder_->Encode(picture, false, &unit.key);
    return unit;
  }

 private:
  std::unique_ptr<platform::media::H264Encoder> encoder_;
};

}  // namespace test_support
