/*
 * Turns planar YUV 4:2:0 pictures into JPEG bytes with libavcodec's MJPEG encoder. The constructor
 * opens one codec context and allocates one frame and one packet, which Encode reuses, so each
 * picture must have the size fixed at construction; another size gives an empty result.
 */
#include "sim/camsim/JpegEncoder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace camsim {

JpegEncoder::JpegEncoder(int width, int height, int quality) : quality_(std::clamp(quality, 2, 31)) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  if (codec == nullptr) throw std::runtime_error("no JPEG encoder");
  context_ = avcodec_alloc_context3(codec);
  frame_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  if (context_ == nullptr || frame_ == nullptr || packet_ == nullptr) throw std::bad_alloc();
  // Sizes are made even because 4:2:0 chroma is halved in both directions: 641 becomes 640.
  context_->width = width & ~1;
  context_->height = height & ~1;
  context_->pix_fmt = AV_PIX_FMT_YUVJ420P;
  context_->time_base = AVRational{1, 25};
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
  if (picture.width != context_->width || picture.height != context_->height) return {};
  // The frame points at the picture's own planes; the const_cast is there because AVFrame holds
  // non-const pointers.
  frame_->data[0] = const_cast<std::uint8_t*>(picture.y.data());
  frame_->data[1] = const_cast<std::uint8_t*>(picture.u.data());
  frame_->data[2] = const_cast<std::uint8_t*>(picture.v.data());
  frame_->linesize[0] = picture.width;
  frame_->linesize[1] = picture.width / 2;
  frame_->linesize[2] = picture.width / 2;
  // The encoder takes the scale in lambda units, 118 to a step: 5 becomes 590.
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

}  // namespace camsim
