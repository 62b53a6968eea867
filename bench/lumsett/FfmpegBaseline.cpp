/*
 * Measures what FFmpeg spends on decoding a recording at its own pace and scaling each picture to
 * 32-bit RGB. One way runs the libraries in this process and takes the difference of two readings
 * of the process's CPU time, so other busy threads would be counted in. The other starts the
 * ffmpeg program and takes the usage the system reports for that child alone. Both return a CpuUse
 * whose `ok` stays false when they give up early.
 */
#include "bench/lumsett/FfmpegBaseline.h"

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

// POSIX leaves this declaration to the program; it passes the environment on to the child.
extern char** environ;

namespace lumsett_bench {
namespace {

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

}  // namespace

double ProcessCpuSeconds() {
  // RUSAGE_SELF leaves child processes out, so the ffmpeg program's time does not show up here.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

CpuUse FfmpegPacedDecode(const std::string& path, int seconds, int width, int height) {
  CpuUse use;
  AVFormatContext* input = nullptr;
  if (avformat_open_input(&input, path.c_str(), nullptr, nullptr) < 0) return use;
  const int video = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (video < 0) {
    avformat_close_input(&input);
    return use;
  }
  AVStream* stream = input->streams[video];
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  AVCodecContext* decoder = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(decoder, stream->codecpar);
  // Has to be set before avcodec_open2, which sets up the decoder's threads.
  decoder->thread_count = 1;
  avcodec_open2(decoder, codec, nullptr);
  // The length of one picture is the inverse of the rate: 25/1 gives 0.04 s. The stream's
  // r_frame_rate steps in when no average is known.
  const double frameSeconds =
      av_q2d(av_inv_q(stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate));
  AVPacket* packet = av_packet_alloc();
  AVFrame* picture = av_frame_alloc();
  AVFrame* rgb = av_frame_alloc();
  // av_frame_get_buffer works out the buffer's size from the format, width and height, so these
  // come first.
  rgb->format = AV_PIX_FMT_BGR0;
  rgb->width = width;
  rgb->height = height;
  av_frame_get_buffer(rgb, 32);
  SwsContext* scaler = nullptr;

  const auto start = std::chrono::steady_clock::now();
  // Read after the file and decoder are open, so that the set-up is not charged to the pictures.
  const double cpuStart = ProcessCpuSeconds();
  // The run ends by pictures, not by the clock: 20 s at 0.04 s each are 500. A shorter file ends
  // it sooner.
  const long limit = static_cast<long>(seconds / frameSeconds);
  while (use.pictures < limit && av_read_frame(input, packet) >= 0) {
    if (packet->stream_index == video && packet->size > 0 && avcodec_send_packet(decoder, packet) == 0) {
      // One packet may give no picture or several, so the decoder is asked until it has none left.
      while (avcodec_receive_frame(decoder, picture) == 0) {
        // Each picture when it is due, as a player shows them.
        std::this_thread::sleep_until(start + std::chrono::duration<double>(frameSeconds * use.pictures));
        // Made at the first picture and reused as long as sizes and format stay the same.
        scaler =
            sws_getCachedContext(scaler, picture->width, picture->height, static_cast<AVPixelFormat>(picture->format),
                                 width, height, AV_PIX_FMT_BGR0, SWS_BILINEAR, nullptr, nullptr, nullptr);
        sws_scale(scaler, picture->data, picture->linesize, 0, picture->height, rgb->data, rgb->linesize);
        ++use.pictures;
      }
    }
    // Packets of other streams come through here too; each one read has to be released.
    av_packet_unref(packet);
  }
  use.cpuSeconds = ProcessCpuSeconds() - cpuStart;
  use.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  use.ok = use.pictures > 0;
  sws_freeContext(scaler);
  av_frame_free(&rgb);
  av_frame_free(&picture);
  av_packet_free(&packet);
  avcodec_free_context(&decoder);
  avformat_close_input(&input);
  return use;
}

// Leaves `pictures` at 0, as the program's output is not read. The caller fills it in before
// asking for MsPerPicture.
CpuUse FfmpegProgram(const std::string& path, int seconds, int width, int height) {
  CpuUse use;
  const std::string scale = "scale=" + std::to_string(width) + ":" + std::to_string(height);
  std::vector<std::string> args = {"ffmpeg",
                                   "-hide_banner",
                                   "-loglevel",
                                   "error",
                                   "-threads",
                                   "1",
                                   "-filter_threads",
                                   "1",
                                   "-re",
                                   "-t",
                                   std::to_string(seconds),
                                   "-i",
                                   path,
                                   "-vf",
                                   scale,
                                   "-pix_fmt",
                                   "bgra",
                                   "-f",
                                   "null",
                                   "-"};
  std::vector<char*> argv;
  // The pointers lead into the strings of `args`, which therefore must stay unchanged until the
  // spawn.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) return use;
  int status = 0;
  rusage usage{};
  // wait4 hands over the usage of just this child along with its exit status.
  if (wait4(pid, &status, 0, &usage) != pid) return use;
  use.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  use.cpuSeconds = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
  use.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return use;
}

}  // namespace lumsett_bench
