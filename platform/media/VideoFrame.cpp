/*
 * Sizes the memory of RGB and YUV frames, with rows aligned and room to spare for the scaler's
 * wide writes, and gives draw hooks their pixels on demand. Allocate sets the size first, since
 * LayOut computes the buffers from it.
 */
#include "platform/media/VideoFrame.h"

#include <utility>

namespace platform::media {
namespace {

int AlignUp(int value, int step) { return (value + step - 1) / step * step; }

}  // namespace

// A picture of 101 x 75 gets 76 luma rows of 128 bytes and 38 rows of 64 in each chroma plane,
// plus kPadding each; odd sizes round up so the last column and row keep their chroma.
void YuvPlanes::Allocate(int width, int height) {
  const auto rows = static_cast<std::size_t>(EvenRows(height));
  strides[0] = AlignUp(width, kRowAlign);
  strides[1] = strides[2] = AlignUp((width + 1) / 2, kRowAlign);
  data[0].resize(static_cast<std::size_t>(strides[0]) * rows + kPadding);
  for (int p = 1; p < 3; ++p) data[p].resize(static_cast<std::size_t>(strides[p]) * (rows / 2) + kPadding);
}

std::shared_ptr<VideoFrame> VideoFrame::Allocate(int width, int height) {
  return Allocate(width, height, FrameLayout::kRgb32);
}

std::shared_ptr<VideoFrame> VideoFrame::Allocate(int width, int height, FrameLayout layout) {
  auto frame = std::make_shared<VideoFrame>();
  frame->width = width;
  frame->height = height;
  frame->stride = AlignUp(width, kRowPixels) * 4;
  frame->LayOut(layout);
  return frame;
}

void VideoFrame::LayOut(FrameLayout newLayout) {
  layout = newLayout;
  if (layout == FrameLayout::kRgb32) {
    AllocatePixels();
  } else {
    yuv.Allocate(width, height);
  }
}

void VideoFrame::AllocatePixels() {
  stride = AlignUp(width, kRowPixels) * 4;
  pixels.resize(static_cast<std::size_t>(stride) * static_cast<std::size_t>(EvenRows(height)) + kSlackBytes);
}

DrawSurface::DrawSurface(std::uint8_t* pixels, int width, int height, int stride)
    : width(width), height(height), stride(stride), pixels_(pixels) {}

DrawSurface::DrawSurface(int width, int height, int stride, std::function<std::uint8_t*()> make)
    : width(width), height(height), stride(stride), make_(std::move(make)) {}

std::uint8_t* DrawSurface::Pixels() {
  touched_ = true;
  // make_ is emptied before it is called, so it runs at most once; a null result stays null on
  // later calls.
  if (make_) pixels_ = std::exchange(make_, nullptr)();
  return pixels_;
}

}  // namespace platform::media
