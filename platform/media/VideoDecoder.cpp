#include "platform/media/VideoDecoder.h"

#include "platform/media/PixelFormats.h"

#include <algorithm>
#include <cstring>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace platform::media {

VideoDecoder::VideoDecoder(VideoCodec codec) : codec_(codec) {
  const AVCodec* decoder = avcodec_find_decoder(codec == VideoCodec::kH264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_MJPEG);
  context_ = decoder ? avcodec_alloc_context3(decoder) : nullptr;
  frame_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  if (context_ == nullptr || frame_ == nullptr || packet_ == nullptr) {
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&context_);
    throw std::bad_alloc();
  }
  context_->thread_count = 1;
  // Camera streams have no reordered pictures: each picture comes out with
  // the data that carries it.
  context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
  context_->max_pixels = static_cast<std::int64_t>(kMaxPictureSide) * kMaxPictureSide;
  if (avcodec_open2(context_, decoder, nullptr) < 0) {
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&context_);
    throw std::bad_alloc();
  }
}

VideoDecoder::~VideoDecoder() {
  av_packet_free(&packet_);
  av_frame_free(&frame_);
  avcodec_free_context(&context_);
}

const AVFrame* VideoDecoder::Decode(std::span<const std::uint8_t> data, std::int64_t pts, bool* failed) {
  if (failed) *failed = false;
  auto fail = [&]() -> const AVFrame* {
    if (failed) *failed = true;
    return nullptr;
  };
  if (data.empty() || data.size() > static_cast<std::size_t>(INT32_MAX / 2)) return fail();
  av_packet_unref(packet_);
  if (av_new_packet(packet_, static_cast<int>(data.size())) < 0) return fail();
  std::memcpy(packet_->data, data.data(), data.size());
  packet_->pts = pts;
  packet_->dts = pts;
  if (codec_ == VideoCodec::kMjpeg) packet_->flags |= AV_PKT_FLAG_KEY;
  av_frame_unref(frame_);
  const int sent = avcodec_send_packet(context_, packet_);
  if (sent == AVERROR(EAGAIN)) {
    // A picture waits inside: take it, then this data goes in.
    const AVFrame* waiting = Receive(failed);
    if (waiting) return waiting;
    if (avcodec_send_packet(context_, packet_) < 0) return fail();
  } else if (sent < 0) {
    return fail();
  }
  return Receive(failed);
}

const AVFrame* VideoDecoder::Receive(bool* failed) {
  av_frame_unref(frame_);
  const int received = avcodec_receive_frame(context_, frame_);
  if (received == AVERROR(EAGAIN)) return nullptr;
  if (received < 0 || frame_->width <= 0 || frame_->height <= 0 || frame_->width > kMaxPictureSide ||
      frame_->height > kMaxPictureSide) {
    av_frame_unref(frame_);
    if (failed) *failed = true;
    return nullptr;
  }
  // Decoders hand the packet's pts on; keep it where callers read it.
  if (frame_->pts == AV_NOPTS_VALUE) frame_->pts = frame_->best_effort_timestamp;
  return frame_;
}

void VideoDecoder::Reset() {
  av_frame_unref(frame_);
  avcodec_flush_buffers(context_);
}

FrameScaler::~FrameScaler() { sws_freeContext(context_); }

bool FrameScaler::Scale(const AVFrame& picture, PictureRegion region, VideoFrame& target) {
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
  if (region.IsEmpty() || !planar8) region = {0, 0, picture.width, picture.height};
  const int alignX = 1 << desc->log2_chroma_w;
  const int alignY = 1 << desc->log2_chroma_h;
  region.left -= region.left % alignX;
  region.top -= region.top % alignY;
  const int srcWidth = region.right - region.left;
  const int srcHeight = region.bottom - region.top;

  bool fullRange = false;
  const AVPixelFormat plain = PlainPixelFormat(format, &fullRange);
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
  return sws_scale(context_, planes, strides, 0, srcHeight, dst, dstStrides) == height;
}

}  // namespace platform::media
