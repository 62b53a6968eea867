/*
 * Feeds pictures one at a time to FFmpeg's H.264 encoder and returns the bytes it hands back. Open
 * sets up the context with one frame and one packet that every later call reuses; Encode points
 * the frame at the caller's picture, sends it and collects the packets that are ready. Timestamps
 * are a running picture count, so pictures must be passed in display order.
 */
#include "platform/media/H264Encoder.h"

#include "platform/media/YuvFrame.h"

#include <algorithm>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

namespace platform::media {

bool H264Encoder::Available() { return avcodec_find_encoder(AV_CODEC_ID_H264) != nullptr; }

std::unique_ptr<H264Encoder> H264Encoder::Open(int width, int height, int frameRate, int keyInterval) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_H264);
  if (codec == nullptr) return nullptr;
  std::unique_ptr<H264Encoder> encoder(new H264Encoder());
  encoder->context_ = avcodec_alloc_context3(codec);
  encoder->frame_ = av_frame_alloc();
  encoder->packet_ = av_packet_alloc();
  // An early return destroys the half-built encoder, which works because FFmpeg's free functions
  // accept null pointers.
  if (!encoder->context_ || !encoder->frame_ || !encoder->packet_) return nullptr;
  AVCodecContext* c = encoder->context_;
  // 4:2:0 chroma is halved both ways, so 641x481 opens as 640x480, and Encode then takes only
  // pictures of that rounded size.
  c->width = width & ~1;
  c->height = height & ~1;
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  c->time_base = AVRational{1, frameRate};
  c->framerate = AVRational{frameRate, 1};
  c->gop_size = std::max(1, keyInterval);
  c->max_b_frames = 0;
  c->thread_count = 1;
  av_opt_set(c->priv_data, "preset", "ultrafast", 0);
  av_opt_set(c->priv_data, "tune", "zerolatency", 0);
  // A key frame asked for is an IDR, and SPS and PPS go in front of each.
  av_opt_set(c->priv_data, "forced-idr", "1", 0);
  av_opt_set(c->priv_data, "x264-params", "repeat-headers=1", 0);
  if (avcodec_open2(c, codec, nullptr) < 0) return nullptr;
  encoder->frame_->format = AV_PIX_FMT_YUV420P;
  encoder->frame_->width = c->width;
  encoder->frame_->height = c->height;
  return encoder;
}

H264Encoder::~H264Encoder() {
  av_packet_free(&packet_);
  av_frame_free(&frame_);
  avcodec_free_context(&context_);
}

std::vector<std::uint8_t> H264Encoder::Encode(const YuvPicture& picture, bool forceKey, bool* key) {
  std::vector<std::uint8_t> out;
  if (key) *key = false;
  if (picture.width != context_->width || picture.height != context_->height) return out;
  PointFrameAt(frame_, picture);
  frame_->pts = nextPts_++;
  // The frame is reused, so without the reset to NONE one forced key frame would make every later
  // picture intra too.
  frame_->pict_type = forceKey ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  if (avcodec_send_frame(context_, frame_) < 0) return out;
  // One send may yield no packet or several; taking all of them leaves the encoder ready for the
  // next picture.
  while (avcodec_receive_packet(context_, packet_) == 0) {
    out.insert(out.end(), packet_->data, packet_->data + packet_->size);
    if (key && (packet_->flags & AV_PKT_FLAG_KEY)) *key = true;
    av_packet_unref(packet_);
  }
  return out;
}

}  // namespace platform::media
