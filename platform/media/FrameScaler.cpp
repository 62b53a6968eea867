#include "platform/media/VideoDecoder.h"

#include <algorithm>
#include <utility>

#include "platform/media/PixelFormats.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace platform::media {
namespace {

// What the scaler may write past the end of a row or a plane.
constexpr int kRowAlign = 64;
constexpr std::size_t kPlanePadding = 256;

int Align(int value) { return (value + kRowAlign - 1) / kRowAlign * kRowAlign; }

// A bilinear scaler from one layout to another, reading pictures of the range
// given (JPEG pictures are full range) and keeping that range when it writes
// YUV.
SwsContext* MakeScaler(int srcWidth, int srcHeight, AVPixelFormat srcFormat, bool fullRange, int dstWidth,
                       int dstHeight, AVPixelFormat dstFormat) {
  SwsContext* context =
      sws_getContext(srcWidth, srcHeight, srcFormat, dstWidth, dstHeight, dstFormat, SWS_BILINEAR, nullptr, nullptr,
                     nullptr);
  if (context == nullptr) return nullptr;
  int* inv = nullptr;
  int* table = nullptr;
  int srcRange = 0, dstRange = 0, brightness = 0, contrast = 0, saturation = 0;
  if (sws_getColorspaceDetails(context, &inv, &srcRange, &table, &dstRange, &brightness, &contrast, &saturation) >= 0) {
    const int range = fullRange ? 1 : srcRange;
    const bool toRgb = dstFormat == AV_PIX_FMT_BGR0;
    sws_setColorspaceDetails(context, inv, range, table, toRgb ? 1 : range, brightness, contrast, saturation);
  }
  return context;
}

}  // namespace

FrameScaler::~FrameScaler() { Free(); }

void FrameScaler::Free() {
  sws_freeContext(scale_);
  sws_freeContext(convert_);
  scale_ = nullptr;
  convert_ = nullptr;
  shape_ = Shape{};
}

bool FrameScaler::Prepare(const Shape& shape) {
  if (scale_ != nullptr && shape == shape_) return true;
  Free();
  bool fullRange = false;
  const AVPixelFormat plain = PlainPixelFormat(static_cast<AVPixelFormat>(shape.format), &fullRange);
  if (!shape.inYuv) {
    scale_ = MakeScaler(shape.width, shape.height, plain, fullRange, shape.targetWidth, shape.targetHeight,
                        AV_PIX_FMT_BGR0);
  } else {
    const int rows = (shape.targetHeight + 1) & ~1;
    const int chromaWidth = (shape.targetWidth + 1) / 2;
    planeStrides_[0] = Align(shape.targetWidth);
    planeStrides_[1] = planeStrides_[2] = Align(chromaWidth);
    planes_[0].assign(static_cast<std::size_t>(planeStrides_[0]) * rows + kPlanePadding, 0);
    for (int p = 1; p < 3; ++p) planes_[p].assign(static_cast<std::size_t>(planeStrides_[p]) * (rows / 2) + kPlanePadding, 0);
    scale_ = MakeScaler(shape.width, shape.height, plain, fullRange, shape.targetWidth, shape.targetHeight,
                        AV_PIX_FMT_YUV420P);
    convert_ = MakeScaler(shape.targetWidth, rows, AV_PIX_FMT_YUV420P, fullRange, shape.targetWidth, rows,
                          AV_PIX_FMT_BGR0);
    if (convert_ == nullptr) sws_freeContext(std::exchange(scale_, nullptr));
  }
  if (scale_ == nullptr) return false;
  shape_ = shape;
  return true;
}

bool FrameScaler::Scale(const AVFrame& picture, PictureRegion region, VideoFrame& target) {
  const int width = target.width;
  const int height = target.height;
  if (width <= 0 || height <= 0 || picture.width <= 0 || picture.height <= 0 || target.stride < 4 * width) {
    return false;
  }
  const auto format = static_cast<AVPixelFormat>(picture.format);
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
  if (desc == nullptr) return false;

  // Clamp the region; crop only planar 8-bit pictures, on chroma boundaries.
  region = ClampRegion(region, picture.width, picture.height);
  const bool planar8 = (desc->flags & AV_PIX_FMT_FLAG_PLANAR) && desc->comp[0].depth == 8;
  if (region.IsEmpty() || !planar8) region = {0, 0, picture.width, picture.height};
  const int alignX = 1 << desc->log2_chroma_w;
  const int alignY = 1 << desc->log2_chroma_h;
  region.left -= region.left % alignX;
  region.top -= region.top % alignY;
  const int srcWidth = region.right - region.left;
  const int srcHeight = region.bottom - region.top;

  const int rows = (height + 1) & ~1;
  const bool yuv = planar8 && !(desc->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_ALPHA)) &&
                   desc->nb_components == 3 && desc->log2_chroma_w == 1;
  const int groupWidth = (width + VideoFrame::kRowPixels - 1) / VideoFrame::kRowPixels * VideoFrame::kRowPixels;
  const bool room = target.stride >= 4 * groupWidth &&
                    target.pixels.size() >= static_cast<std::size_t>(target.stride) * rows + VideoFrame::kSlackBytes;
  // At the picture's own size the one step is the same-size conversion.
  const bool resized = srcWidth != width || srcHeight != height;
  if (!Prepare(Shape{format, srcWidth, srcHeight, width, height, yuv && room && resized})) return false;

  const std::uint8_t* planes[4] = {};
  int strides[4] = {};
  for (int p = 0; p < 4 && picture.data[p] != nullptr; ++p) {
    const bool chroma = planar8 && (p == 1 || p == 2);
    const int x = chroma ? region.left >> desc->log2_chroma_w : region.left;
    const int y = chroma ? region.top >> desc->log2_chroma_h : region.top;
    planes[p] = picture.data[p] + static_cast<std::ptrdiff_t>(y) * picture.linesize[p] + x;
    strides[p] = picture.linesize[p];
  }
  std::uint8_t* dst[4] = {target.pixels.data(), nullptr, nullptr, nullptr};
  int dstStrides[4] = {target.stride, 0, 0, 0};
  if (convert_ == nullptr) return sws_scale(scale_, planes, strides, 0, srcHeight, dst, dstStrides) == height;

  std::uint8_t* yuvPlanes[4] = {planes_[0].data(), planes_[1].data(), planes_[2].data(), nullptr};
  int yuvStrides[4] = {planeStrides_[0], planeStrides_[1], planeStrides_[2], 0};
  if (sws_scale(scale_, planes, strides, 0, srcHeight, yuvPlanes, yuvStrides) != height) return false;
  if (rows != height) {
    // The row that completes the last pair repeats the last row; it lands
    // in the frame's spare row.
    std::copy_n(planes_[0].data() + static_cast<std::size_t>(planeStrides_[0]) * (height - 1), width,
                planes_[0].data() + static_cast<std::size_t>(planeStrides_[0]) * height);
  }
  const std::uint8_t* scaled[4] = {yuvPlanes[0], yuvPlanes[1], yuvPlanes[2], nullptr};
  return sws_scale(convert_, scaled, yuvStrides, 0, rows, dst, dstStrides) == rows;
}

}  // namespace platform::media
