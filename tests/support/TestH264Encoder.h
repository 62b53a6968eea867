#pragma once
// H.264 for tests: the simulated camera's test card encoded with FFmpeg's
// H.264 encoder as Annex-B access units (in-band SPS and PPS with every key
// frame, no reordered pictures), as a camera or the cloud would send them.
// Not thread-safe: one encoder per thread.
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "platform/media/YuvPicture.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

namespace test_support {

struct H264Unit {
  std::vector<std::uint8_t> data;
  bool key = false;
};

class TestH264Encoder {
 public:
  // A key frame every `keyInterval` pictures.
  TestH264Encoder(int width, int height, int frameRate = 25, int keyInterval = 10) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_H264);
    if (codec == nullptr) throw std::runtime_error("no H.264 encoder");
    context_ = avcodec_alloc_context3(codec);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!context_ || !frame_ || !packet_) throw std::bad_alloc();
    context_->width = width;
    context_->height = height;
    context_->pix_fmt = AV_PIX_FMT_YUV420P;
    context_->time_base = AVRational{1, frameRate};
    context_->framerate = AVRational{frameRate, 1};
    context_->gop_size = keyInterval;
    context_->max_b_frames = 0;
    context_->thread_count = 1;
    av_opt_set(context_->priv_data, "preset", "ultrafast", 0);
    av_opt_set(context_->priv_data, "tune", "zerolatency", 0);
    // Repeat SPS and PPS in front of every key frame.
    av_opt_set(context_->priv_data, "x264-params", "repeat-headers=1", 0);
    if (avcodec_open2(context_, codec, nullptr) < 0) throw std::runtime_error("cannot open the H.264 encoder");
    frame_->format = AV_PIX_FMT_YUV420P;
    frame_->width = width;
    frame_->height = height;
  }
  ~TestH264Encoder() {
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&context_);
  }
  TestH264Encoder(const TestH264Encoder&) = delete;
  TestH264Encoder& operator=(const TestH264Encoder&) = delete;

  H264Unit Encode(const platform::media::YuvPicture& picture) {
    H264Unit unit;
    frame_->data[0] = const_cast<std::uint8_t*>(picture.y.data());
    frame_->data[1] = const_cast<std::uint8_t*>(picture.u.data());
    frame_->data[2] = const_cast<std::uint8_t*>(picture.v.data());
    frame_->linesize[0] = picture.width;
    frame_->linesize[1] = picture.width / 2;
    frame_->linesize[2] = picture.width / 2;
    frame_->pts = nextPts_++;
    frame_->pict_type = AV_PICTURE_TYPE_NONE;
    if (avcodec_send_frame(context_, frame_) < 0) return unit;
    if (avcodec_receive_packet(context_, packet_) == 0) {
      unit.data.assign(packet_->data, packet_->data + packet_->size);
      unit.key = (packet_->flags & AV_PKT_FLAG_KEY) != 0;
      av_packet_unref(packet_);
    }
    return unit;
  }

 private:
  AVCodecContext* context_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  std::int64_t nextPts_ = 0;
};

}  // namespace test_support
