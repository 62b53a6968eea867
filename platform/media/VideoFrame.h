#pragma once
// A decoded video frame at the size it is shown. Its picture is in 32-bit RGB:
// each pixel four bytes B, G, R, X in memory (0xXXRRGGBB read as a native
// little-endian word), the layout both the scaler and the window framework's
// images use without conversion; or, for a sink that turns pictures into RGB
// itself (VideoSink::ShowsYuv), in planar YUV 4:2:0, so that the RGB pixels
// are written once, where they are shown.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace platform::media {

enum class FrameLayout { kRgb32, kYuv420 };

// The rows a picture of this height is laid out in: the height made even, the
// last row repeated when it is odd, so that rows always come in the pairs a
// chroma row covers.
constexpr int EvenRows(int height) { return height + (height & 1); }

// The planes of a picture in YUV 4:2:0, as the scaler writes them: the luma
// plane holds EvenRows(height) rows, each plane's rows start every 64 bytes
// and each plane has room beyond its rows for the scaler's wide stores.
struct YuvPlanes {
  static constexpr int kRowAlign = 64;
  static constexpr std::size_t kPadding = 256;

  std::vector<std::uint8_t> data[3];
  int strides[3] = {};
  bool fullRange = true;  // JPEG's colours; else the limited range of video

  // Makes room for a picture of this size (keeping what is there).
  void Allocate(int width, int height);
  bool Empty() const { return data[0].empty(); }
  std::uint8_t* Row(int plane, int y) {
    return data[plane].data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(strides[plane]);
  }
  const std::uint8_t* Row(int plane, int y) const {
    return data[plane].data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(strides[plane]);
  }
};

struct VideoFrame {
  int width = 0;
  int height = 0;
  int stride = 0;                // bytes per row of the RGB pixels, at least 4 * width
  std::int64_t timestampMs = 0;  // the camera's capture time, ms since the Unix epoch
  // Where the picture is: the RGB pixels, or the YUV planes (the pixels are
  // then empty or stale). A frame is never changed once handed to a sink.
  FrameLayout layout = FrameLayout::kRgb32;
  std::vector<std::uint8_t> pixels;
  YuvPlanes yuv;

  // Rows of an allocated frame start every kRowPixels pixels, and its pixels
  // hold an even number of rows (one more than the height when that is odd)
  // and kSlackBytes beyond them: room for the scaler's fast conversion, which
  // writes pairs of rows and whole groups of pixels, straight into the frame.
  static constexpr int kRowPixels = 16;
  static constexpr std::size_t kSlackBytes = 64;

  // A frame in RGB, or one whose picture goes into its YUV planes.
  static std::shared_ptr<VideoFrame> Allocate(int width, int height);
  static std::shared_ptr<VideoFrame> Allocate(int width, int height, FrameLayout layout);
  // Makes room for the RGB pixels, laid out as above.
  void AllocatePixels();
  // Holds its picture in this layout from now on, with room for it (the
  // room of the other layout is kept for later).
  void LayOut(FrameLayout newLayout);

  std::uint8_t* Row(int y) { return pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride); }
  const std::uint8_t* Row(int y) const {
    return pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
  }
};

// A surface that a draw hook paints on: the RGB pixels of one frame, in
// place. A frame that holds its picture in YUV gets its RGB pixels only when
// the hook first asks for them, so a hook that draws nothing on a frame (a
// record mark while nothing records) costs no conversion.
class DrawSurface {
 public:
  DrawSurface(std::uint8_t* pixels, int width, int height, int stride);
  // A surface whose pixels `make` gives on first use (null: none).
  DrawSurface(int width, int height, int stride, std::function<std::uint8_t*()> make);

  // The pixels, width x height at `stride` bytes a row; null when they could
  // not be made.
  std::uint8_t* Pixels();
  // Whether Pixels() was asked for.
  bool Touched() const { return touched_; }

  const int width;
  const int height;
  const int stride;

 private:
  std::uint8_t* pixels_ = nullptr;
  std::function<std::uint8_t*()> make_;
  bool touched_ = false;
};

}  // namespace platform::media
