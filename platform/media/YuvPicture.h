#pragma once
// A picture in planar YUV 4:2:0, full range: what the JPEG encoder takes.
#include <cstdint>
#include <vector>

namespace platform::media {

struct YuvPicture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> y;  // width x height
  std::vector<std::uint8_t> u;  // (width / 2) x (height / 2)
  std::vector<std::uint8_t> v;
};

}  // namespace platform::media
