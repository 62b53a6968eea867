/*
 * Scales a decoded picture, or a region of it, into a frame of the caller's size with swscale.
 * Scale works out the region and the route: straight to the target's layout, or resized as YUV
 * 4:2:0 into planes_ and then turned into RGB by converter_. Prepare keeps one swscale context
 * between calls. Frames left in YUV get their RGB pixels through the callback that SurfaceFor
 * gives the draw surface.
 */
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

// The caller owns the context and frees it with sws_freeContext. RGB output is set to full range,
// while YUV output keeps the source's range, so its levels are not stretched before a later
// conversion.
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

FrameScaler::~FrameScaler() { Free(); }

void FrameScaler::Free() {
  sws_freeContext(scale_);
  scale_ = nullptr;
  shape_ = Shape{};
}

// Free clears shape_ too, so after a failed build the next call tries again instead of matching a
// stale shape.
bool FrameScaler::Prepare(const Shape& shape) {
  if (scale_ != nullptr && shape == shape_) return true;
  Free();
  bool fullRange = false;
  const AVPixelFormat plain = PlainPixelFormat(static_cast<AVPixelFormat>(shape.format), &fullRange);
  scale_ = MakeScaler(shape.width, shape.height, plain, fullRange, shape.targetWidth, shape.targetHeight,
                      shape.inYuv ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_BGR0);
  if (scale_ == nullptr) return false;
  shape_ = shape;
  return true;
}

// The target's contents count only when this returns true: a failure can come after its layout
// changed or some rows were written.
bool FrameScaler::Scale(const AVFrame& picture, PictureRegion region, VideoFrame& target) {
  const int width = target.width;
  const int height = target.height;
  if (width <= 0 || height <= 0 || picture.width <= 0 || picture.height <= 0) return false;
  const auto format = static_cast<AVPixelFormat>(picture.format);
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
  if (desc == nullptr) return false;

  // Clamp the region; crop only planar 8-bit pictures, on chroma boundaries.
  region = ClampRegion(region, picture.width, picture.height);
  const bool planar8 = (desc->flags & AV_PIX_FMT_FLAG_PLANAR) && desc->comp[0].depth == 8;
  if (region.IsEmpty() || !planar8) region = {0, 0, picture.width, picture.height};
  const int alignX = 1 << desc->log2_chroma_w;
  const int alignY = 1 << desc->log2_chroma_h;
  // In 4:2:0 a left edge of 101 moves to 100, because both share chroma column 50; the region
  // grows by one column.
  region.left -= region.left % alignX;
  region.top -= region.top % alignY;
  const int srcWidth = region.right - region.left;
  const int srcHeight = region.bottom - region.top;

  // 4:2:2 passes as well as 4:2:0; 4:4:4 does not and goes straight to RGB.
  const bool yuv = planar8 && !(desc->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_ALPHA)) &&
                   desc->nb_components == 3 && desc->log2_chroma_w == 1;
  bool fullRange = false;
  PlainPixelFormat(format, &fullRange);
  const bool keepYuv = yuv && target.layout == FrameLayout::kYuv420;
  // The caller must read the layout again afterwards. This comes before the pixel pointer and
  // stride are taken, as both depend on it.
  if (!keepYuv && target.layout == FrameLayout::kYuv420) target.LayOut(FrameLayout::kRgb32);
  const YuvToRgb::Target pixels{target.pixels.data(), target.stride, target.pixels.size(), true};
  if (!keepYuv && target.stride < 4 * width) return false;
  // At the picture's own size the one step to RGB is the same-size
  // conversion; a target without the second step's room takes one step.
  const bool resized = srcWidth != width || srcHeight != height;
  const bool inYuv = keepYuv || (yuv && resized && converter_.Fits(width, height, fullRange, pixels));
  // The shape holds the region's size but not its position, so panning reuses the context and
  // zooming rebuilds it.
  if (!Prepare(Shape{format, srcWidth, srcHeight, width, height, inYuv})) return false;

  const std::uint8_t* planes[4] = {};
  int strides[4] = {};
  // Nothing is copied to crop: the pointers move and the strides stay. In 4:2:0, a region at
  // 100,50 starts at chroma column 50, row 25.
  for (int p = 0; p < 4 && picture.data[p] != nullptr; ++p) {
    const bool chroma = planar8 && (p == 1 || p == 2);
    const int x = chroma ? region.left >> desc->log2_chroma_w : region.left;
    const int y = chroma ? region.top >> desc->log2_chroma_h : region.top;
    planes[p] = picture.data[p] + static_cast<std::ptrdiff_t>(y) * picture.linesize[p] + x;
    strides[p] = picture.linesize[p];
  }
  if (!inYuv) {
    std::uint8_t* dst[4] = {target.pixels.data(), nullptr, nullptr, nullptr};
    int dstStrides[4] = {target.stride, 0, 0, 0};
    return sws_scale(scale_, planes, strides, 0, srcHeight, dst, dstStrides) == height;
  }

  YuvPlanes& scaled = keepYuv ? target.yuv : planes_;
  scaled.Allocate(width, height);
  scaled.fullRange = fullRange;
  std::uint8_t* yuvPlanes[4] = {scaled.data[0].data(), scaled.data[1].data(), scaled.data[2].data(), nullptr};
  int yuvStrides[4] = {scaled.strides[0], scaled.strides[1], scaled.strides[2], 0};
  if (sws_scale(scale_, planes, strides, 0, srcHeight, yuvPlanes, yuvStrides) != height) return false;
  // With a height of 5, row 4 is copied to row 5, so luma fills the three row pairs that the
  // chroma rows cover.
  if ((height & 1) != 0) {
    // The row that completes the last pair repeats the last row.
    std::copy_n(scaled.Row(0, height - 1), width, scaled.Row(0, height));
  }
  return keepYuv || converter_.Convert(planes_, width, height, pixels);
}

// The callback refers to this scaler and the frame, so both must outlive its use; it yields null
// when the conversion fails.
DrawSurface FrameScaler::SurfaceFor(VideoFrame& frame) {
  if (frame.layout == FrameLayout::kRgb32) return DrawSurface(frame.pixels.data(), frame.width, frame.height, frame.stride);
  return DrawSurface(frame.width, frame.height, frame.stride,
                     [this, &frame]() { return converter_.ConvertFrame(frame) ? frame.pixels.data() : nullptr; });
}

}  // namespace platform::media
