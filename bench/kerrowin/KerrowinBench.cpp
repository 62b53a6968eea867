// Frames per second that the device library decodes and delivers into sinks
// for 1, 16 and 64 sub streams of simulated cameras, with the CPU time per
// frame, beside the cost of decoding the same JPEG pictures with FFmpeg alone.
//
// The cameras run in a child process, so that the CPU time measured here is
// the library's (its threads, decoding, scaling, delivery) and not the
// cameras'. Usage: bench_kerrowin [--seconds N] [--fps N] [--streams a,b,c]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/kerrowin/CameraProcess.h"
#include "bench/kerrowin/FfmpegReference.h"
#include "outside/kerrowin/Kerrowin.h"
#include "platform/media/VideoSink.h"

namespace {

constexpr int kWidth = 640;  // the sub stream, shown at its own size
constexpr int kHeight = 360;

// Counts frames and keeps none of them. The counter is atomic because frames arrive while the
// measuring thread sleeps or reads the total.
class CountingSink : public platform::media::VideoSink {
 public:
  // The same size as the sub stream, so that delivery asks for no change of size.
  platform::media::FrameSize WantedSize() const override { return {kWidth, kHeight}; }
  void PushFrame(std::shared_ptr<const platform::media::VideoFrame>) override { ++frames; }
  std::atomic<long> frames{0};
};

struct Result {
  int streams = 0;
  double fps = 0;
  double cpuMsPerFrame = 0;
  double cores = 0;
};

// One row of the table: starts the cameras, logs in to every stream, lets them settle, then takes
// the difference of frames, CPU time and wall time over the measured window. If the cameras do not
// run, the row keeps its stream count and zeros for the rest.
Result RunLibrary(int streams, int fps, int seconds) {
  Result result;
  result.streams = streams;
  bench::CameraProcessOptions options;
  options.streams = streams;
  options.fps = fps;
  options.subWidth = kWidth;
  options.subHeight = kHeight;
  const bench::CameraProcess cameras(options);
  if (!cameras.Running()) return result;
  KerrowinInit();
  // The library is given plain pointers to the sinks. Holding each by unique_ptr keeps its address
  // fixed while the vector grows, and the sinks outlive the handles closed below.
  std::vector<std::unique_ptr<CountingSink>> sinks;
  std::vector<KerrowinHandle> handles;
  for (int i = 0; i < streams; ++i) {
    TNetLoginInfo info;
    std::memset(&info, 0, sizeof info);
    const std::string address = cameras.AddressOf(i);
    // Copies at most one byte less than the field holds; the memset above leaves the last byte as
    // the terminator.
    std::strncpy(info.address, address.c_str(), sizeof info.address - 1);
    info.port = options.devicePort;
    info.streamType = KERROWIN_STREAM_SUB;
    std::strcpy(info.loginName, "qelwo");
    std::strcpy(info.password, "qelwo");
    info.channelNo = static_cast<std::uint8_t>(cameras.ChannelOf(i));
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
  // Counters run from login on, so connecting and settling are taken out by subtraction. The
  // readings at the end follow the same order as here, which keeps the three windows nearly equal.
  const long framesBefore = total();
  const double cpuBefore = bench::CpuSeconds();
  const auto wallBefore = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const long frames = total() - framesBefore;
  const double cpu = bench::CpuSeconds() - cpuBefore;
  // The measured time is used rather than `seconds`, as the sleep can overrun.
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
  // Closed only after the readings, so that the teardown does not count as the cost of frames.
  for (KerrowinHandle handle : handles) KerrowinClose(handle);
  KerrowinUninit();
  // For example, 2400 frames and 1.2 CPU seconds in 10 s give 240 fps, 0.5 ms per frame and 0.12
  // cores.
  result.fps = frames / wall;
  result.cpuMsPerFrame = frames > 0 ? cpu * 1000 / frames : 0;
  result.cores = cpu / wall;
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  constexpr char kUsage[] =
      "usage: bench_kerrowin [--seconds N] [--fps N] [--streams N,N,...]   (defaults 10, 15, 1,16,64)\n"
      "Live video through the device library from simulated cameras on loopback: frames delivered\n"
      "and CPU time per frame for each stream count, beside FFmpeg decoding alone.\n";
  int seconds = 10;
  int fps = 15;
  std::vector<int> streamCounts = {1, 16, 64};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // Every option past this point takes a value, so an unknown name and a missing value both end
    // in the usage text and exit code 2.
    if (i + 1 >= argc || (arg != "--seconds" && arg != "--fps" && arg != "--streams")) {
      std::fputs(kUsage, stderr);
      return 2;
    }
    const std::string value = argv[++i];
    // atoi gives 0 for text that is no number, and the lower bound turns that into 1.
    if (arg == "--seconds") seconds = std::max(1, std::atoi(value.c_str()));
    if (arg == "--fps") fps = std::max(1, std::atoi(value.c_str()));
    if (arg == "--streams") {
      streamCounts.clear();
      std::stringstream list(value);
      // "4,x,16" becomes 4, 1, 16. An empty value leaves no stream counts, and the table then has
      // no rows.
      for (std::string item; std::getline(list, item, ',');)
        streamCounts.push_back(std::max(1, std::atoi(item.c_str())));
    }
  }
  // The references run before any camera or library thread exists, so nothing else in the process
  // competes with them.
  const bench::FfmpegCost backToBack = bench::RunFfmpegAlone(2000, 0, kWidth, kHeight, kWidth, kHeight);
  // Three seconds of frames at the live rate, 45 at 15 fps. Sleeping between frames resembles live
  // video more closely than the tight loop above.
  const bench::FfmpegCost paced = bench::RunFfmpegAlone(fps * 3, fps, kWidth, kHeight, kWidth, kHeight);
  const double decodeMs = backToBack.decodeMs, decodeConvertMs = backToBack.decodeConvertMs;
  const double pacedMs = paced.decodeMs, pacedConvertMs = paced.decodeConvertMs;
  std::printf("sub streams %dx%d JPEG at %d fps, %d s each\n", kWidth, kHeight, fps, seconds);
  std::printf("FFmpeg alone, back to back: decode %.3f ms CPU per frame, decode + RGB32 %.3f ms\n", decodeMs,
              decodeConvertMs);
  std::printf("FFmpeg alone, %d frames a second: decode %.3f ms CPU per frame, decode + RGB32 %.3f ms\n\n", fps,
              pacedMs, pacedConvertMs);
  std::printf(
      "| streams | offered fps | delivered fps | CPU ms per frame | cores busy | ratio to decode | "
      "ratio to decode + RGB32 | ratio to paced decode + RGB32 |\n");
  std::printf("|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  // A reference of 0 gives a ratio of 0 instead of a division by zero.
  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  for (int streams : streamCounts) {
    const Result r = RunLibrary(streams, fps, seconds);
    // The offered rate is what the cameras send in all: 64 streams at 15 fps make 960.
    std::printf("| %d | %d | %.1f | %.3f | %.2f | %.2f | %.2f | %.2f |\n", r.streams, streams * fps, r.fps,
                r.cpuMsPerFrame, r.cores, ratio(r.cpuMsPerFrame, decodeMs), ratio(r.cpuMsPerFrame, decodeConvertMs),
                ratio(r.cpuMsPerFrame, pacedConvertMs));
    // Shows each row as its run ends, even when the output goes to a pipe.
    std::fflush(stdout);
  }
  return 0;
}
