/*
 * Measures the thread CPU time of decoding MJPEG pictures, with or without scaling them to 32-bit
 * RGB. Each run first renders its JPEGs on the calling thread, which keeps the encoding out of the
 * figures. RunPass then starts one thread per stream, DecodeStream returns the difference between
 * two readings of its own thread's counters, and RunPass sums these and divides by the frames of
 * all streams.
 */
#include "bench/kerrowin/FfmpegReference.h"

#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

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

// The source format is fixed at 4:2:0, so the decoded frames must have that layout. Returns null
// when no scaler can be made; otherwise the caller frees it with sws_freeContext.
SwsContext* MakeScaler(const AVFrame& frame, int width, int height) {
  SwsContext* sws = sws_getContext(frame.width, frame.height, AV_PIX_FMT_YUV420P, width, height, AV_PIX_FMT_BGR0,
                                   SWS_BILINEAR, nullptr, nullptr, nullptr);
  int* inv = nullptr;
  int* table = nullptr;
  int srcRange = 0, dstRange = 0, brightness = 0, contrast = 0, saturation = 0;
  if (sws != nullptr &&
      sws_getColorspaceDetails(sws, &inv, &srcRange, &table, &dstRange, &brightness, &contrast, &saturation) >= 0) {
    // The two 1s mark source and target as full range, 0 to 255. Plain YUV420P is otherwise taken
    // as 16 to 235, which would stretch the JPEG's contrast and clip its ends.
    sws_setColorspaceDetails(sws, inv, 1, table, 1, brightness, contrast, saturation);
  }
  return sws;
}

// What one stream's thread spent: its own CPU time and context switches,
// so that other threads of the process (a client that is closing, idle
// connection threads) never count as the reference's.
struct ThreadSpent {
  double cpuMs = 0;
  long switches = 0;
};

ThreadSpent SpentSoFar() {
  ThreadSpent spent;
  timespec cpu{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
  spent.cpuMs = static_cast<double>(cpu.tv_sec) * 1000 + static_cast<double>(cpu.tv_nsec) / 1e6;
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  // Voluntary switches (a sleep, a wait) and involuntary ones (preemption) together.
  spent.switches = usage.ru_nvcsw + usage.ru_nivcsw;
  return spent;
}

// One stream's frames on the calling thread; the first frame is due at `first`.
ThreadSpent DecodeStream(const Jpegs& jpegs, const FfmpegJob& job, bool convert,
                         std::chrono::steady_clock::time_point first, int offset) {
  // Read before the set-up and again after the clean-up, so opening the decoder and making the
  // scaler are spread over the frames; a small frame count makes them weigh more.
  const ThreadSpent start = SpentSoFar();
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
  AVCodecContext* context = avcodec_alloc_context3(codec);
  // Keeps the decoding on this thread. Work on helper threads of the decoder would be missing from
  // the thread clock.
  context->thread_count = 1;
  avcodec_open2(context, codec, nullptr);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  SwsContext* sws = nullptr;
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(job.targetWidth) * job.targetHeight * 4);
  // Whole microseconds: 15 fps gives 66666.
  const auto period = job.paceFps > 0 ? std::chrono::microseconds(1000000 / job.paceFps) : std::chrono::microseconds(0);
  for (int i = 0; i < job.frames; ++i) {
    // Due times are counted from `first`, not from the previous frame, so one late frame does not
    // push back those after it.
    if (job.paceFps > 0) std::this_thread::sleep_until(first + i * period);
    // Streams start on different pictures and wrap round: with 50 pictures, offset 48 and frame 3
    // give picture 1.
    const auto& jpeg = jpegs[static_cast<std::size_t>(i + offset) % jpegs.size()];
    // Allocates the padding after the data that the decoder may read past the end of the JPEG.
    av_new_packet(packet, static_cast<int>(jpeg.size()));
    std::memcpy(packet->data, jpeg.data(), jpeg.size());
    avcodec_send_packet(context, packet);
    if (avcodec_receive_frame(context, frame) == 0 && convert) {
      // Made from the first decoded frame and kept for the rest, which works because all pictures
      // of a run have one size.
      if (sws == nullptr) sws = MakeScaler(*frame, job.targetWidth, job.targetHeight);
      // BGR0 is packed, so only the first plane is used, at 4 bytes a pixel.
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
  const ThreadSpent end = SpentSoFar();
  return {end.cpuMs - start.cpuMs, end.switches - start.switches};
}

// CPU ms and context switches per frame of one pass over every stream.
std::pair<double, double> RunPass(const Jpegs& jpegs, const FfmpegJob& job, bool convert) {
  const int streams = job.streams < 1 ? 1 : job.streams;
  // The 20 ms let the threads start up before the first paced frame is due.
  const auto start = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
  const auto period = job.paceFps > 0 ? std::chrono::microseconds(1000000 / job.paceFps) : std::chrono::microseconds(0);
  std::vector<ThreadSpent> spent(static_cast<std::size_t>(streams));
  std::vector<std::thread> threads;
  // Four streams at 15 fps start 16666 microseconds apart, a quarter of the period each.
  for (int s = 0; s < streams; ++s) {
    // Cameras are not in step: each stream's pictures come at a phase of its own.
    const auto first = start + period * s / streams;
    // Each thread writes to its own element, so no lock is needed. The vector must keep its size
    // while they run, and is read only after the joins.
    ThreadSpent* mine = &spent[static_cast<std::size_t>(s)];
    threads.emplace_back(
        [&jpegs, &job, convert, first, s, mine] { *mine = DecodeStream(jpegs, job, convert, first, s); });
  }
  for (std::thread& thread : threads) thread.join();
  const double frames = static_cast<double>(job.frames) * streams;
  // A job without frames costs 0 rather than dividing by zero.
  if (frames <= 0) return {0, 0};
  double cpuMs = 0, switches = 0;
  for (const ThreadSpent& s : spent) {
    cpuMs += s.cpuMs;
    switches += static_cast<double>(s.switches);
  }
  return {cpuMs / frames, switches / frames};
}

}  // namespace

FfmpegCost RunFfmpeg(const FfmpegJob& job) {
  const Jpegs jpegs = MakeJpegs(job.sourceWidth, job.sourceHeight);
  FfmpegCost cost;
  cost.decodeMs = RunPass(jpegs, job, false).first;
  // The switches come from this pass; those of the decoding pass are dropped.
  std::tie(cost.decodeConvertMs, cost.switchesPerFrame) = RunPass(jpegs, job, true);
  return cost;
}

FfmpegCost RunFfmpegConverting(const FfmpegJob& job) {
  const Jpegs jpegs = MakeJpegs(job.sourceWidth, job.sourceHeight);
  FfmpegCost cost;
  std::tie(cost.decodeConvertMs, cost.switchesPerFrame) = RunPass(jpegs, job, true);
  return cost;
}

FfmpegCost RunFfmpegDecoding(const FfmpegJob& job) {
  const Jpegs jpegs = MakeJpegs(job.sourceWidth, job.sourceHeight);
  FfmpegCost cost;
  cost.decodeMs = RunPass(jpegs, job, false).first;
  return cost;
}

FfmpegCost RunFfmpegAlone(int frames, int paceFps, int sourceWidth, int sourceHeight, int targetWidth,
                          int targetHeight) {
  // Filled by position, so the order must follow the fields of FfmpegJob.
  return RunFfmpeg(FfmpegJob{1, frames, paceFps, sourceWidth, sourceHeight, targetWidth, targetHeight});
}

}  // namespace bench
