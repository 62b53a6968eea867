// Frames per second that the device library decodes and delivers into sinks
// for 1, 16 and 64 sub streams of simulated cameras, with the CPU time per
// frame, beside the cost of decoding the same JPEG pictures with FFmpeg alone.
//
// The cameras run in a child process, so that the CPU time measured here is
// the library's (its threads, decoding, scaling, delivery) and not the
// cameras'. Usage: bench_kerrowin [--seconds N] [--fps N] [--streams a,b,c]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "outside/kerrowin/Kerrowin.h"
#include "platform/media/VideoSink.h"
#include "bench/support/ChildProcess.h"
#include "sim/camsim/CameraSet.h"
#include "sim/camsim/JpegEncoder.h"
#include "sim/camsim/TestPicture.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

namespace {

constexpr int kWidth = 640;  // the sub stream, shown at its own size
constexpr int kHeight = 360;
constexpr std::uint16_t kDevicePort = 18000;
constexpr std::uint16_t kHttpPort = 18080;
constexpr char kFirstAddress[] = "127.0.0.101";

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

class CountingSink : public platform::media::VideoSink {
 public:
  platform::media::FrameSize WantedSize() const override { return {kWidth, kHeight}; }
  void PushFrame(std::shared_ptr<const platform::media::VideoFrame>) override { ++frames; }
  std::atomic<long> frames{0};
};

// Starts cameras in a child process: channels per camera 4 (1 for a single
// stream).
std::unique_ptr<bench::ChildProcess> StartCameras(int streams, int fps) {
  return std::make_unique<bench::ChildProcess>([&](std::string* info) {
    camsim::CameraSetOptions options;
    options.camera.channels = streams >= 4 ? 4 : 1;
    options.count = (streams + options.camera.channels - 1) / options.camera.channels;
    options.firstAddress = kFirstAddress;
    options.camera.frameRate = fps;
    options.camera.devicePort = kDevicePort;
    options.camera.httpPort = kHttpPort;
    options.camera.discovery = false;
    options.camera.audio = false;
    options.camera.subWidth = kWidth;
    options.camera.subHeight = kHeight;
    // Kept running until the process ends.
    static auto* cameras = new std::vector<std::unique_ptr<camsim::Camera>>(camsim::StartCameraSet(options, info));
    return !cameras->empty();
  });
}

struct Result {
  int streams = 0;
  double fps = 0;
  double cpuMsPerFrame = 0;
  double cores = 0;
};

Result RunLibrary(int streams, int fps, int seconds) {
  Result result;
  result.streams = streams;
  const auto cameras = StartCameras(streams, fps);
  if (!cameras->Running()) return result;
  KerrowinInit();
  std::vector<std::unique_ptr<CountingSink>> sinks;
  std::vector<KerrowinHandle> handles;
  const int channels = streams >= 4 ? 4 : 1;
  for (int i = 0; i < streams; ++i) {
    TNetLoginInfo info;
    std::memset(&info, 0, sizeof info);
    const std::string address = *camsim::NthAddress(kFirstAddress, i / channels);
    std::strncpy(info.address, address.c_str(), sizeof info.address - 1);
    info.port = kDevicePort;
    info.streamType = KERROWIN_STREAM_SUB;
    std::strcpy(info.loginName, "qelwo");
    std::strcpy(info.password, "qelwo");
    info.channelNo = static_cast<std::uint8_t>(1 + i % channels);
    sinks.push_back(std::make_unique<CountingSink>());
    handles.push_back(KerrowinLogin(&info, 0));
    KerrowinAttachWindow(handles.back(), sinks.back().get());
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));  // connect and settle
  auto total = [&] {
    long n = 0;
    for (const auto& sink : sinks) n += sink->frames.load();
    return n;
  };
  const long framesBefore = total();
  const double cpuBefore = CpuSeconds();
  const auto wallBefore = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const long frames = total() - framesBefore;
  const double cpu = CpuSeconds() - cpuBefore;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
  for (KerrowinHandle handle : handles) KerrowinClose(handle);
  KerrowinUninit();
  result.fps = frames / wall;
  result.cpuMsPerFrame = frames > 0 ? cpu * 1000 / frames : 0;
  result.cores = cpu / wall;
  return result;
}

// FFmpeg alone on the same pictures: decode, and decode plus the conversion
// to the sinks' 32-bit RGB; CPU ms per frame on one thread. With paceFps the
// frames come at that rate, as one camera's do (cold caches between frames).
void RunFfmpegAlone(int frames, int paceFps, double* decodeMs, double* decodeConvertMs) {
  camsim::JpegEncoder encoder(kWidth, kHeight, camsim::CameraConfig{}.jpegQuality);
  camsim::YuvPicture picture = camsim::MakePicture(kWidth, kHeight);
  std::vector<std::vector<std::uint8_t>> jpegs;
  for (int i = 0; i < 50; ++i) {
    camsim::PictureText text{"camsim-01", 1 + i % 4, false, 1765783598123 + i * 66, i, 15};
    camsim::RenderTestPicture(text, picture);
    jpegs.push_back(encoder.Encode(picture));
  }
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
  for (int convert = 0; convert < 2; ++convert) {
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->thread_count = 1;
    avcodec_open2(context, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwsContext* sws = nullptr;
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(kWidth) * kHeight * 4);
    const double before = CpuSeconds();
    for (int i = 0; i < frames; ++i) {
      if (paceFps > 0) std::this_thread::sleep_for(std::chrono::microseconds(1000000 / paceFps));
      const auto& jpeg = jpegs[static_cast<std::size_t>(i) % jpegs.size()];
      av_new_packet(packet, static_cast<int>(jpeg.size()));
      std::memcpy(packet->data, jpeg.data(), jpeg.size());
      avcodec_send_packet(context, packet);
      avcodec_receive_frame(context, frame);
      if (convert) {
        if (sws == nullptr) {
          sws = sws_getContext(frame->width, frame->height, AV_PIX_FMT_YUV420P, kWidth, kHeight, AV_PIX_FMT_BGR0,
                               SWS_BILINEAR, nullptr, nullptr, nullptr);
        }
        std::uint8_t* dst[4] = {rgb.data(), nullptr, nullptr, nullptr};
        int stride[4] = {kWidth * 4, 0, 0, 0};
        sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, stride);
      }
      av_frame_unref(frame);
      av_packet_unref(packet);
    }
    const double ms = (CpuSeconds() - before) * 1000 / frames;
    (convert ? *decodeConvertMs : *decodeMs) = ms;
    sws_freeContext(sws);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 10;
  int fps = 15;
  std::vector<int> streamCounts = {1, 16, 64};
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--seconds") seconds = std::max(1, std::atoi(argv[i + 1]));
    if (arg == "--fps") fps = std::max(1, std::atoi(argv[i + 1]));
    if (arg == "--streams") {
      streamCounts.clear();
      std::stringstream list(argv[i + 1]);
      for (std::string item; std::getline(list, item, ',');) streamCounts.push_back(std::max(1, std::atoi(item.c_str())));
    }
  }
  double decodeMs = 0, decodeConvertMs = 0, pacedMs = 0, pacedConvertMs = 0;
  RunFfmpegAlone(2000, 0, &decodeMs, &decodeConvertMs);
  RunFfmpegAlone(fps * 3, fps, &pacedMs, &pacedConvertMs);
  std::printf("sub streams %dx%d JPEG at %d fps, %d s each\n", kWidth, kHeight, fps, seconds);
  std::printf("FFmpeg alone, back to back: decode %.3f ms CPU per frame, decode + RGB32 %.3f ms\n", decodeMs,
              decodeConvertMs);
  std::printf("FFmpeg alone, %d frames a second: decode %.3f ms CPU per frame, decode + RGB32 %.3f ms\n\n", fps,
              pacedMs, pacedConvertMs);
  std::printf("| streams | offered fps | delivered fps | CPU ms per frame | cores busy | ratio to decode | "
              "ratio to decode + RGB32 | ratio to paced decode + RGB32 |\n");
  std::printf("|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  for (int streams : streamCounts) {
    const Result r = RunLibrary(streams, fps, seconds);
    std::printf("| %d | %d | %.1f | %.3f | %.2f | %.2f | %.2f | %.2f |\n", r.streams, streams * fps, r.fps,
                r.cpuMsPerFrame, r.cores, ratio(r.cpuMsPerFrame, decodeMs), ratio(r.cpuMsPerFrame, decodeConvertMs),
                ratio(r.cpuMsPerFrame, pacedConvertMs));
    std::fflush(stdout);
  }
  return 0;
}
