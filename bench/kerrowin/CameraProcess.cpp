#include "bench/kerrowin/CameraProcess.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "sim/camsim/CameraSet.h"
#include "platform/media/JpegEncoder.h"
#include "sim/camsim/TestPicture.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

namespace bench {

CameraProcess::CameraProcess(const CameraProcessOptions& options)
    : options_(options), channels_(options.streams >= 4 ? 4 : 1) {
  int ready[2], stop[2];
  if (pipe(ready) != 0) return;
  if (pipe(stop) != 0) {
    close(ready[0]);
    close(ready[1]);
    return;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    close(stop[1]);
    camsim::CameraSetOptions set;
    set.camera.channels = channels_;
    set.count = (options.streams + channels_ - 1) / channels_;
    set.firstAddress = options.firstAddress;
    set.camera.frameRate = options.fps;
    set.camera.devicePort = options.devicePort;
    set.camera.httpPort = options.httpPort;
    set.camera.discovery = false;
    set.camera.audio = false;
    set.camera.subWidth = options.subWidth;
    set.camera.subHeight = options.subHeight;
    std::string error;
    auto cameras = camsim::StartCameraSet(set, &error);
    const char answer = cameras.empty() ? 'E' : 'R';
    if (cameras.empty()) std::fprintf(stderr, "cameras: %s\n", error.c_str());
    [[maybe_unused]] ssize_t n = write(ready[1], &answer, 1);
    char c;
    while (read(stop[0], &c, 1) > 0) {
    }
    cameras.clear();
    _exit(0);
  }
  close(ready[1]);
  close(stop[0]);
  char answer = 0;
  if (pid < 0 || read(ready[0], &answer, 1) != 1 || answer != 'R') {
    close(ready[0]);
    close(stop[1]);
    if (pid > 0) waitpid(pid, nullptr, 0);
    return;
  }
  close(ready[0]);
  control_ = stop[1];
  child_ = pid;
}

CameraProcess::~CameraProcess() {
  if (control_ >= 0) close(control_);
  if (child_ > 0) waitpid(child_, nullptr, 0);
}

std::string CameraProcess::AddressOf(int index) const {
  return camsim::NthAddress(options_.firstAddress, index / channels_).value_or(std::string());
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

FfmpegCost RunFfmpegAlone(int frames, int paceFps, int sourceWidth, int sourceHeight, int targetWidth,
                          int targetHeight) {
  FfmpegCost cost;
  platform::media::JpegEncoder encoder(sourceWidth, sourceHeight, camsim::CameraConfig{}.jpegQuality);
  camsim::YuvPicture picture = camsim::MakePicture(sourceWidth, sourceHeight);
  std::vector<std::vector<std::uint8_t>> jpegs;
  for (int i = 0; i < 50; ++i) {
    camsim::PictureText text{"camsim-01", 1 + i % 4, false, 1765783598123 + i * 66, i, 15, {}};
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
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(targetWidth) * targetHeight * 4);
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
          sws = sws_getContext(frame->width, frame->height, AV_PIX_FMT_YUV420P, targetWidth, targetHeight,
                               AV_PIX_FMT_BGR0, SWS_BILINEAR, nullptr, nullptr, nullptr);
        }
        std::uint8_t* dst[4] = {rgb.data(), nullptr, nullptr, nullptr};
        int stride[4] = {targetWidth * 4, 0, 0, 0};
        sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, stride);
      }
      av_frame_unref(frame);
      av_packet_unref(packet);
    }
    const double ms = (CpuSeconds() - before) * 1000 / frames;
    (convert ? cost.decodeConvertMs : cost.decodeMs) = ms;
    sws_freeContext(sws);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
  }
  return cost;
}

}  // namespace bench
