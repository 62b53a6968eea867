#pragma once
// Decodes one coded picture (JPEG or an H.264 access unit with its parameter
// sets) with FFmpeg, for tests that check what a simulator sent. The test
// program links libavcodec and libavutil.
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace test_support {

struct DecodedPicture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> luma;  // width x height
};

// A decoder kept across pictures (H.264 needs the stream so far).
class PictureDecoder {
 public:
  explicit PictureDecoder(AVCodecID codecId) {
    const AVCodec* codec = avcodec_find_decoder(codecId);
    if (codec == nullptr) return;
    context_ = avcodec_alloc_context3(codec);
    if (context_ && avcodec_open2(context_, codec, nullptr) != 0) avcodec_free_context(&context_);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
  }
  ~PictureDecoder() {
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&context_);
  }
  PictureDecoder(const PictureDecoder&) = delete;
  PictureDecoder& operator=(const PictureDecoder&) = delete;

  std::optional<DecodedPicture> Decode(const std::vector<std::uint8_t>& coded) {
    if (context_ == nullptr || coded.empty() || av_new_packet(packet_, static_cast<int>(coded.size())) != 0) {
      return std::nullopt;
    }
    std::memcpy(packet_->data, coded.data(), coded.size());
    const int sent = avcodec_send_packet(context_, packet_);
    av_packet_unref(packet_);
    if (sent != 0 || avcodec_receive_frame(context_, frame_) != 0) return std::nullopt;
    DecodedPicture picture;
    picture.width = frame_->width;
    picture.height = frame_->height;
    picture.luma.resize(static_cast<std::size_t>(picture.width) * picture.height);
    for (int y = 0; y < picture.height; ++y) {
      std::memcpy(picture.luma.data() + static_cast<std::size_t>(y) * picture.width,
                  frame_->data[0] + static_cast<std::size_t>(y) * frame_->linesize[0], static_cast<std::size_t>(picture.width));
    }
    av_frame_unref(frame_);
    return picture;
  }

 private:
  AVCodecContext* context_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
};

}  // namespace test_support
