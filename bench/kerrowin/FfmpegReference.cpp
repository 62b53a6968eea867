#include "bench/kerrowin/FfmpegReference.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "bench/kerrowin/CameraProcess.h"
#include "platform/media/JpegEncoder.h"
#include "sim/camsim/Camera.h"
#include "sim/camsim/TestPicture.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

namespace bench {
namespace {

using Jpegs = std::vector<std::vector<std::uint8_t>>;

// The cameras' test picture, 50 times with its clock and frame number moving.
Jpegs MakeJpegs(int width, int height) {
  platform::media::JpegEncoder encoder(width, height, camsim::CameraConfig{}.jpegQuality);
  camsim::YuvPicture picture = camsim::MakePicture(width, height);
  Jpegs jpegs;
  for (int i = 0; i < 50; ++i) {
    camsim::PictureText text{"camsim-01", 1 + i % 4, false, 1765783598123 + i * 66, i, 15, {}};
    camsim::RenderTestPicture(text, picture);
    jpegs.push_back(encoder.Encode(picture));
  }
  return jpegs;
}

SwsContext* MakeScaler(const AVFrame& frame, int width, int height) {
  SwsContext* sws = sws_getContext(frame.width, frame.height, AV_PIX_FMT_YUV420P, width, height, AV_PIX_FMT_BGR0,
                                   SWS_BILINEAR, nullptr, nullptr, nullptr);
  int* inv = nullptr;
  int* table = nullptr;
  int srcRange = 0, dstRange = 0, brightness = 0, contrast = 0, saturation = 0;
  if (sws != nullptr &&
      sws_getColorspaceDetails(sws, &inv, &srcRange, &table, &dstRange, &brightness, &contrast, &saturation) >= 0) {
    sws_setColorspaceDetails(sws, inv, 1, table, 1, brightness, contrast, saturation);
  }
  return sws;
}

// One stream's frames on the calling thread; the first frame is due at `first`.
void DecodeStream(const Jpegs& jpegs, const FfmpegJob& job, bool convert, std::chrono::steady_clock::time_point first,
                  int offset) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
  AVCodecContext* context = avcodec_alloc_context3(codec);
  context->thread_count = 1;
  avcodec_open2(context, codec, nullptr);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  SwsContext* sws = nullptr;
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(job.targetWidth) * job.targetHeight * 4);
  const auto period = job.paceFps > 0 ? std::chrono::microseconds(1000000 / job.paceFps) : std::chrono::microseconds(0);
  for (int i = 0; i < job.frames; ++i) {
    if (job.paceFps > 0) std::this_thread::sleep_until(first + i * period);
    const auto& jpeg = jpegs[static_cast<std::size_t>(i + offset) % jpegs.size()];
    av_new_packet(packet, static_cast<int>(jpeg.size()));
    std::memcpy(packet->data, jpeg.data(), jpeg.size());
    avcodec_send_packet(context, packet);
    if (avcodec_receive_frame(context, frame) == 0 && convert) {
      if (sws == nullptr) sws = MakeScaler(*frame, job.targetWidth, job.targetHeight);
      std::uint8_t* dst[4] = {rgb.data(), nullptr, nullptr, nullptr};
      int stride[4] = {job.targetWidth * 4, 0, 0, 0};
      if (sws != nullptr) sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, stride);
    }
    av_frame_unref(frame);
    av_packet_unref(packet);
  }
  sws_freeContext(sws);
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&context);
}

double RunPass(const Jpegs& jpegs, const FfmpegJob& job, bool convert) {
  const int streams = job.streams < 1 ? 1 : job.streams;
  const auto start = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
  const auto period = job.paceFps > 0 ? std::chrono::microseconds(1000000 / job.paceFps) : std::chrono::microseconds(0);
  const double before = CpuSeconds();
  std::vector<std::thread> threads;
  for (int s = 0; s < streams; ++s) {
    // Cameras are not in step: each stream's pictures come at a phase of its own.
    const auto first = start + period * s / streams;
    threads.emplace_back([&jpegs, &job, convert, first, s] { DecodeStream(jpegs, job, convert, first, s); });
  }
  for (std::thread& thread : threads) thread.join();
  const double frames = static_cast<double>(job.frames) * streams;
  return frames > 0 ? (CpuSeconds() - before) * 1000 / frames : 0;
}

}  // namespace

FfmpegCost RunFfmpeg(const FfmpegJob& job) {
  const Jpegs jpegs = MakeJpegs(job.sourceWidth, job.sourceHeight);
  FfmpegCost cost;
  cost.decodeMs = RunPass(jpegs, job, false);
  cost.decodeConvertMs = RunPass(jpegs, job, true);
  return cost;
}

FfmpegCost RunFfmpegAlone(int frames, int paceFps, int sourceWidth, int sourceHeight, int targetWidth,
                          int targetHeight) {
  return RunFfmpeg(FfmpegJob{1, frames, paceFps, sourceWidth, sourceHeight, targetWidth, targetHeight});
}

}  // namespace bench
