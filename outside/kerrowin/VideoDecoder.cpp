/*
 * Decodes one JPEG picture at a time with FFmpeg and scales a region of it into a frame of 32-bit
 * RGB. The decoder lends out its single frame, so a picture has to be scaled before the next one
 * is decoded. The scaler keeps its context from picture to picture and rebuilds it when the source
 * format, the cropped size or the target size changes.
 */
#include "outside/kerrowin/VideoDecoder.h"

#include <algorithm>
#include <cstring>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace kerrowin {
namespace {

// The full-range JPEG formats are deprecated in the scaler: use the plain
// format and tell it the range.
AVPixelFormat PlainFormat(AVPixelFormat format, bool* fullRange) {
  *fullRange = true;
  switch (format) {
    case AV_PIX_FMT_YUVJ420P: return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P: return AV_PIX_FMT_YUV411P;
    default: *fullRange = false; return format;
  }
}

}  // namespace

JpegDecoder::JpegDecoder() {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
  context_ = codec ? avcodec_alloc_context3(codec) : nullptr;
  frame_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  if (context_ == nullptr || frame_ == nullptr || packet_ == nullptr) throw std::bad_alloc();
  // Decoding stays on the calling thread with no picture held back, which Decode() relies on when
  // it asks for the frame right after its packet.
  context_->thread_count = 1;
  if (avcodec_open2(context_, codec, nullptr) < 0) throw std::bad_alloc();
}

JpegDecoder::~JpegDecoder() {
  av_packet_free(&packet_);
  av_frame_free(&frame_);
  avcodec_free_context(&context_);
}

const AVFrame* JpegDecoder::Decode(std::span<const std::uint8_t> jpeg) {
  // The packet's length is an int and av_new_packet() adds padding to it, so half the int range
  // keeps both from overflowing.
  if (jpeg.empty() || jpeg.size() > static_cast<std::size_t>(INT32_MAX / 2)) return nullptr;
  av_packet_unref(packet_);
  if (av_new_packet(packet_, static_cast<int>(jpeg.size())) < 0) return nullptr;
  // Copied because the decoder may read a little past the end: the packet's buffer has zeroed
  // padding there, which the caller's span does not promise.
  std::memcpy(packet_->data, jpeg.data(), jpeg.size());
  packet_->flags |= AV_PKT_FLAG_KEY;
  av_frame_unref(frame_);
  if (avcodec_send_packet(context_, packet_) < 0) return nullptr;
  if (avcodec_receive_frame(context_, frame_) < 0) return nullptr;
  if (frame_->width <= 0 || frame_->height <= 0) return nullptr;
  return frame_;
}

FrameScaler::~FrameScaler() { sws_freeContext(context_); }

bool FrameScaler::Scale(const AVFrame& picture, PictureRegion region, platform::media::VideoFrame& target) {
  const int width = target.width;
  const int height = target.height;
  if (width <= 0 || height <= 0 || picture.width <= 0 || picture.height <= 0) return false;
  const auto format = static_cast<AVPixelFormat>(picture.format);
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
  if (desc == nullptr) return false;

  // Clamp the region; crop only planar 8-bit pictures, on chroma boundaries.
  region.left = std::clamp(region.left, 0, picture.width);
  region.right = std::clamp(region.right, 0, picture.width);
  region.top = std::clamp(region.top, 0, picture.height);
  region.bottom = std::clamp(region.bottom, 0, picture.height);
  const bool planar8 = (desc->flags & AV_PIX_FMT_FLAG_PLANAR) && desc->comp[0].depth == 8;
  // The plane offsets below count one byte per sample. Packed or deeper formats do not fit that,
  // so they are shown whole whatever region was asked for.
  if (region.IsEmpty() || !planar8) region = {0, 0, picture.width, picture.height};
  const int alignX = 1 << desc->log2_chroma_w;
  const int alignY = 1 << desc->log2_chroma_h;
  // Left and top move down to a chroma boundary while right and bottom stay, so the source may
  // grow a little: in 4:2:0 a region from 101 to 300 becomes 100 to 300, 200 wide, and its chroma
  // starts at 50.
  region.left -= region.left % alignX;
  region.top -= region.top % alignY;
  const int srcWidth = region.right - region.left;
  const int srcHeight = region.bottom - region.top;

  bool fullRange = false;
  const AVPixelFormat plain = PlainFormat(format, &fullRange);
  if (context_ == nullptr || srcFormat_ != plain || srcWidth_ != srcWidth || srcHeight_ != srcHeight ||
      dstWidth_ != width || dstHeight_ != height) {
    sws_freeContext(context_);
    context_ = sws_getContext(srcWidth, srcHeight, plain, width, height, AV_PIX_FMT_BGR0, SWS_BILINEAR, nullptr,
                              nullptr, nullptr);
    srcFormat_ = -1;
    if (context_ == nullptr) return false;
    int* inv = nullptr;
    int* table = nullptr;
    int srcRange = 0, dstRange = 0, brightness = 0, contrast = 0, saturation = 0;
    if (sws_getColorspaceDetails(context_, &inv, &srcRange, &table, &dstRange, &brightness, &contrast, &saturation) >=
        0) {
      // The target gets full-range RGB. A source that came as a YUVJ format is read as full range
      // too; others keep the scaler's own setting.
      sws_setColorspaceDetails(context_, inv, fullRange ? 1 : srcRange, table, 1, brightness, contrast, saturation);
    }
    srcFormat_ = plain;
    srcWidth_ = srcWidth;
    srcHeight_ = srcHeight;
    dstWidth_ = width;
    dstHeight_ = height;
  }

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
  // sws_scale() returns the rows it wrote, so anything but the full height is a failure.
  return sws_scale(context_, planes, strides, 0, srcHeight, dst, dstStrides) == height;
}

}  // namespace kerrowin
