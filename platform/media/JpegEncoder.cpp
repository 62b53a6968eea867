/*
 * Turns 4:2:0 pictures into JPEG bytes through FFmpeg's MJPEG encoder. JpegEncoder keeps one open
 * context, frame and packet for a run of pictures of equal size. EncodeJpegPicture handles a
 * single picture of another format: it scales it into a full-range YuvPicture, then opens a
 * JpegEncoder for that one call and turns its exceptions into an empty result.
 */
#include "platform/media/JpegEncoder.h"

#include "platform/media/PixelFormats.h"
#include "platform/media/YuvFrame.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace platform::media {

JpegEncoder::JpegEncoder(int width, int height, int quality) : quality_(std::clamp(quality, 2, 31)) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  if (codec == nullptr) throw std::runtime_error("no JPEG encoder");
  context_ = avcodec_alloc_context3(codec);
  frame_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  if (context_ == nullptr || frame_ == nullptr || packet_ == nullptr) throw std::bad_alloc();
  context_->width = width & ~1;
  context_->height = height & ~1;
  context_->pix_fmt = AV_PIX_FMT_YUVJ420P;
  context_->time_base = AVRational{1, 25};
  // Selects a fixed quantiser, read from the quality that Encode sets on each frame, instead of a
  // bit rate target.
  context_->flags |= AV_CODEC_FLAG_QSCALE;
  context_->thread_count = 1;
  if (avcodec_open2(context_, codec, nullptr) < 0) throw std::runtime_error("cannot open the JPEG encoder");
  frame_->format = AV_PIX_FMT_YUVJ420P;
  frame_->width = context_->width;
  frame_->height = context_->height;
}

JpegEncoder::~JpegEncoder() {
  av_packet_free(&packet_);
  av_frame_free(&frame_);
  avcodec_free_context(&context_);
}

std::vector<std::uint8_t> JpegEncoder::Encode(const YuvPicture& picture) {
  // Compared with the rounded size: an encoder made for 641x481 accepts only 640x480.
  if (picture.width != context_->width || picture.height != context_->height) return {};
  PointFrameAt(frame_, picture);
  // FFmpeg expects the quality in lambda units, 118 to a quantiser step, so a scale of 3 is passed
  // as 354.
  frame_->quality = FF_QP2LAMBDA * quality_;
  frame_->pts = nextPts_++;
  std::vector<std::uint8_t> out;
  if (avcodec_send_frame(context_, frame_) < 0) return out;
  if (avcodec_receive_packet(context_, packet_) == 0) {
    out.assign(packet_->data, packet_->data + packet_->size);
    av_packet_unref(packet_);
  }
  return out;
}

std::vector<std::uint8_t> EncodeJpegPicture(const AVFrame& picture, int quality) {
  // A side of 1 would round down to 0 below and leave no picture to scale.
  if (picture.width < 2 || picture.height < 2) return {};
  YuvPicture yuv;
  yuv.width = picture.width & ~1;
  yuv.height = picture.height & ~1;
  // A 641x481 source gives 640x480: 307200 luma bytes and 76800 for each chroma plane, with no
  // padding between rows.
  yuv.y.resize(static_cast<std::size_t>(yuv.width) * yuv.height);
  yuv.u.resize(static_cast<std::size_t>(yuv.width / 2) * (yuv.height / 2));
  yuv.v.resize(yuv.u.size());
  // Out in plain 4:2:0 marked full range, as the encoder's JPEG format is.
  bool fullRange = false;
  const AVPixelFormat source = PlainPixelFormat(static_cast<AVPixelFormat>(picture.format), &fullRange);
  SwsContext* sws = sws_getContext(picture.width, picture.height, source, yuv.width, yuv.height, AV_PIX_FMT_YUV420P,
                                   SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (sws == nullptr) return {};
  int* inv = nullptr;
  int* table = nullptr;
  int srcRange = 0, dstRange = 0, brightness = 0, contrast = 0, saturation = 0;
  // The current settings are read first so that only the ranges change. If the scaler has none to
  // report, the conversion goes on with its defaults.
  if (sws_getColorspaceDetails(sws, &inv, &srcRange, &table, &dstRange, &brightness, &contrast, &saturation) >= 0) {
    // Full range may be told by the pixel format or by the frame's own colour range; either is
    // enough. The output is set to full range whatever the source is.
    const bool full = fullRange || picture.color_range == AVCOL_RANGE_JPEG;
    sws_setColorspaceDetails(sws, inv, full ? 1 : srcRange, table, 1, brightness, contrast, saturation);
  }
  std::uint8_t* planes[4] = {yuv.y.data(), yuv.u.data(), yuv.v.data(), nullptr};
  int strides[4] = {yuv.width, yuv.width / 2, yuv.width / 2, 0};
  // The whole source goes in as one slice, so the return value is the number of rows written and
  // must equal the output height.
  const int rows = sws_scale(sws, picture.data, picture.linesize, 0, picture.height, planes, strides);
  sws_freeContext(sws);
  if (rows != yuv.height) return {};
  try {
    JpegEncoder encoder(yuv.width, yuv.height, quality);
    return encoder.Encode(yuv);
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace platform::media
