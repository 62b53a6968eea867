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

  // Rows of an allocated frame start every kRowPixels pixels, and its pixels
  // hold an even number of rows (one more than the height when that is odd)
  // and kSlackBytes beyond them: room for the scaler's fast conversion, which
  // writes pairs of rows and whole groups of pixels, straight into the frame.
  static constexpr int kRowPixels = 16;
  static constexpr std::size_t kSlackBytes = 64;

  static std::shared_ptr<VideoFrame> Allocate(int width, int height) {
    auto frame = std::make_shared<VideoFrame>();
    frame->width = width;
    frame->height = height;
    frame->stride = (width + kRowPixels - 1) / kRowPixels * kRowPixels * 4;
    frame->pixels.resize(static_cast<std::size_t>(frame->stride) * static_cast<std::size_t>(height + (height & 1)) +
                         kSlackBytes);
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
