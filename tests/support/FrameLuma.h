#pragma once
// The luma plane of a decoded RGB32 frame (B, G, R, X bytes), for tests that
// read the simulators' frame marks from what a sink or a window received.
#include <cstdint>
#include <vector>

#include "platform/media/VideoFrame.h"

namespace test_support {

inline std::vector<std::uint8_t> FrameLuma(const platform::media::VideoFrame& frame) {
  std::vector<std::uint8_t> luma(static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height));
  for (int y = 0; y < frame.height; ++y) {
    const std::uint8_t* row = frame.Row(y);
    for (int x = 0; x < frame.width; ++x) {
      const std::uint8_t* p = row + 4 * x;
      luma[static_cast<std::size_t>(y) * frame.width + x] =
          static_cast<std::uint8_t>((29 * p[0] + 150 * p[1] + 77 * p[2]) >> 8);
    }
  }
  return luma;
}

}  // namespace test_support
