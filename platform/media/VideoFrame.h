#pragma once
// A decoded video frame in 32-bit RGB: each pixel is four bytes B, G, R, X in
// memory (0xXXRRGGBB read as a native little-endian word), the layout both the
// scaler and the window framework's images use without conversion.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace platform::media {

struct VideoFrame {
  int width = 0;
  int height = 0;
  int stride = 0;               // bytes per row, at least 4 * width
  std::int64_t timestampMs = 0;  // the camera's capture time, ms since the Unix epoch
  std::vector<std::uint8_t> pixels;

  static std::shared_ptr<VideoFrame> Allocate(int width, int height) {
    auto frame = std::make_shared<VideoFrame>();
    frame->width = width;
    frame->height = height;
    frame->stride = width * 4;
    frame->pixels.resize(static_cast<std::size_t>(frame->stride) * static_cast<std::size_t>(height));
    return frame;
  }

  std::uint8_t* Row(int y) { return pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride); }
  const std::uint8_t* Row(int y) const {
    return pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
  }
};

// A surface that a draw hook paints on: the pixels of one frame, in place.
struct DrawSurface {
  std::uint8_t* pixels = nullptr;
  int width = 0;
  int height = 0;
  int stride = 0;
};

}  // namespace platform::media
