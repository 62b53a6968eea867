/*
 * Decodes JPEG or H.264 data into frames through FFmpeg, and works out how far a picture can be
 * reduced while decoding and where a region of it then lies. The constructor sets up one codec
 * context, one packet and one frame, which the decoder owns and reuses. Decode copies the caller's
 * bytes into the packet and sends it; Receive takes the picture out and checks its size. The
 * returned frame is the decoder's own, so the next Decode or a Reset empties it.
 */
#include "platform/media/VideoDecoder.h"

#include <algorithm>
#include <cstring>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace platform::media {

// A region wholly outside collapses onto the edge and becomes empty: 700 to 800 across a picture
// 640 wide gives 640 to 640.
PictureRegion ClampRegion(PictureRegion region, int width, int height) {
  return {std::clamp(region.left, 0, width), std::clamp(region.top, 0, height), std::clamp(region.right, 0, width),
          std::clamp(region.bottom, 0, height)};
}

// Each round tests the next halving on both sides. For 1920 x 1080 and a wanted 640 x 360, 960 x
// 540 still suffices but 480 x 270 does not, so the result is 1. An empty wanted size gives 0.
int ReductionFor(int width, int height, int wantedWidth, int wantedHeight) {
  if (wantedWidth <= 0 || wantedHeight <= 0) return 0;
  int reduction = 0;
  while (reduction < 3 && (width >> (reduction + 1)) >= wantedWidth && (height >> (reduction + 1)) >= wantedHeight) {
    ++reduction;
  }
  return reduction;
}

// Left and top round down, right and bottom up, so no edge pixel is lost: at reduction 2, 5 to 13
// becomes 1 to 4, which covers 4 to 16 of the whole picture.
PictureRegion ReduceRegion(PictureRegion region, int reduction) {
  if (reduction <= 0) return region;
  const int round = (1 << reduction) - 1;
  return {region.left >> reduction, region.top >> reduction, (region.right + round) >> reduction,
          (region.bottom + round) >> reduction};
}

VideoDecoder::VideoDecoder(VideoCodec codec, int reduction) : codec_(codec) {
  const AVCodec* decoder = avcodec_find_decoder(codec == VideoCodec::kH264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_MJPEG);
  context_ = decoder ? avcodec_alloc_context3(decoder) : nullptr;
  frame_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  // The destructor does not run when a constructor throws, so what was allocated is freed here;
  // FFmpeg's free functions accept null pointers.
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
  // The JPEG decoder reduces in its inverse transform, keeping the picture's
  // low frequencies: the same filtering a good scaler would do.
  reduction_ = std::clamp(reduction, 0, static_cast<int>(decoder->max_lowres));
  context_->lowres = reduction_;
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
  // The packet gets its own copy with FFmpeg's zeroed padding after it, because decoders may read
  // past the end of the data.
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
  // EAGAIN means more input is needed, so null is returned without setting *failed.
  if (received == AVERROR(EAGAIN)) return nullptr;
  // The coded size counts, not the reduced one.
  if (received < 0 || frame_->width <= 0 || frame_->height <= 0 || context_->coded_width > kMaxPictureSide ||
      context_->coded_height > kMaxPictureSide || frame_->width > kMaxPictureSide ||
      frame_->height > kMaxPictureSide) {
    av_frame_unref(frame_);
    if (failed) *failed = true;
    return nullptr;
  }
  // Decoders hand the packet's pts on; keep it where callers read it.
  if (frame_->pts == AV_NOPTS_VALUE) frame_->pts = frame_->best_effort_timestamp;
  return frame_;
}

int VideoDecoder::CodedWidth() const { return context_->coded_width; }
int VideoDecoder::CodedHeight() const { return context_->coded_height; }

// Flushing keeps the context open, so decoding can go on with the same codec and reduction.
void VideoDecoder::Reset() {
  av_frame_unref(frame_);
  avcodec_flush_buffers(context_);
}

}  // namespace platform::media
