// The live grid against simulated cameras: for each channel count (16 and
// 64 by default) and each frame rate (10 and 25), that many channels play in
// the grid of that split at 1920 x 1080, offscreen: sub streams (640x360
// JPEG) above four windows, main streams (1280x720) else.
// Each run gives the client's CPU time per painted frame, the frames
// delivered and painted against those due, the time from each picture's
// capture in the camera to its paint and the peak resident memory; beside it,
// in the same run, FFmpeg decoding and converting the same pictures to the
// same cell size and pixel format, once as one stream alone and once as many
// streams at once on as many threads as the grid has channels.
//
// The cameras run in child processes, so the CPU time is the client's: the
// device library's threads, the user-interface thread and its painting.
// Usage: bench_liveview [--seconds N] [--fps N,N] [--channels N,N] [--reference-seconds N] [--shots DIR]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/kerrowin/CameraProcess.h"
#include "bench/kerrowin/FfmpegReference.h"
#include "bench/liveview/LiveGrid.h"
#include "client/controls/ArtResources.h"
#include "client/video/grid/RecordMark.h"
#include "outside/kerrowin/Kerrowin.h"
#include "platform/sys/Clock.h"
#include "platform/ui/Application.h"
#include "sim/camsim/Camera.h"

namespace {

using bench::kGridScreenHeight;
using bench::kGridScreenWidth;

constexpr char kUsage[] =
    "usage: bench_liveview [--seconds N] [--fps N,N,...] [--channels N,N,...] [--reference-seconds N] [--shots DIR]\n"
    "       (defaults 10, 10,25, 16,64 and 4; channels from 1 to 64; --shots writes each grid's picture there)\n"
    "The live grid playing simulated cameras' sub streams offscreen: CPU per painted frame beside\n"
    "FFmpeg decoding and converting the same pictures, alone and as many streams at once.\n";

// One grid of `split` windows, each playing one of the cameras' first `streams` channels.
class GridRun {
 public:
  GridRun(const bench::CameraProcess& cameras, int streams, int split) : channels_(cameras, streams), grid_(split) {
    for (int i = 0; i < streams; ++i) {
      grid_.Grid().SelectWindow(i);
      grid_.Grid().OpenInSelectedWindow(channels_.Node(i), 0);
    }
  }

  CPlayWindow& Window(int i) { return grid_.Window(i); }
  bench::LiveGrid& Grid() { return grid_; }
  std::uint64_t Painted() { return grid_.Painted(channels_.Count()); }
  std::uint64_t Delivered() { return channels_.Delivered(); }

 private:
  bench::CameraChannels channels_;
  bench::LiveGrid grid_;
};

// The smallest split that shows `channels` windows.
int SplitFor(int channels) {
  for (int split : {1, 4, 9, 16, 25, 36, 49, 64}) {
    if (channels <= split) return split;
  }
  return 64;
}

std::vector<int> ParseList(const std::string& text, int low, int high, bool* ok) {
  std::vector<int> values;
  std::stringstream list(text);
  for (std::string item; std::getline(list, item, ',');) {
    char* end = nullptr;
    const long value = std::strtol(item.c_str(), &end, 10);
    if (item.empty() || *end != '\0' || value < low || value > high) {
      *ok = false;
      return {};
    }
    values.push_back(static_cast<int>(value));
  }
  *ok = !values.empty();
  return values;
}

double LoadAverage() {
  std::ifstream file("/proc/loadavg");
  double load = 0;
  file >> load;
  return load;
}

struct RunResult {
  int channels = 0;
  int fps = 0;
  int cellWidth = 0;
  int cellHeight = 0;
  double loadBefore = 0;
  double loadAfter = 0;
  double delivered = 0;  // per second
  double painted = 0;    // per second
  double cores = 0;
  double cpuMs = 0;  // per painted frame
  double p50 = 0;
  double p99 = 0;
  std::size_t timed = 0;
  long peakKb = 0;
  bench::FfmpegCost alone;
  bench::FfmpegCost together;
};

struct Settings {
  int seconds = 10;
  int referenceSeconds = 4;
  std::string shots;  // a folder for pictures of each grid; empty: none
};

RunResult RunGrid(const bench::CameraProcess& cameras, int channels, int fps, const Settings& settings) {
  RunResult result;
  result.channels = channels;
  result.fps = fps;
  result.loadBefore = LoadAverage();
  std::vector<double> latencies;
  {
    GridRun run(cameras, channels, SplitFor(channels));
    bench::RunEvents(3);  // connect and settle
    const ui::Rect cell = run.Window(0).VideoArea().GetClientRect();
    result.cellWidth = cell.Width();
    result.cellHeight = cell.Height();
    if (!settings.shots.empty()) {
      // The grid, and its first two by two windows at their own size.
      const std::string name = settings.shots + "/liveview-" + std::to_string(channels) + "-" + std::to_string(fps);
      const ui::Rect first = run.Window(0).GetWindowRect();
      const ui::Rect fourth = run.Window(SplitFor(channels) > 1 ? static_cast<int>(std::sqrt(SplitFor(channels))) + 1
                                                                : 0)
                                  .GetWindowRect();
      const ui::Rect crop{0, 0, fourth.right - first.left + 2, fourth.bottom - first.top + 2};
      if (!run.Grid().SaveShots(name + ".png", crop, name + "-cells.png")) {
        std::fprintf(stderr, "bench_liveview: cannot write %s.png\n", name.c_str());
      }
    }
    latencies.reserve(static_cast<std::size_t>(channels * fps * (settings.seconds + 1)));
    run.Grid().ObservePaints(channels, [&latencies](int, const platform::media::VideoFrame& frame) {
      latencies.push_back(static_cast<double>(platform::sys::ProcessClock().NowMs() - frame.timestampMs));
    });
    const std::uint64_t paintedBefore = run.Painted();
    const std::uint64_t deliveredBefore = run.Delivered();
    const double cpuBefore = bench::CpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    bench::RunEvents(settings.seconds);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    const double cpu = bench::CpuSeconds() - cpuBefore;
    run.Grid().ObservePaints(channels, nullptr);
    const double painted = static_cast<double>(run.Painted() - paintedBefore);
    result.painted = painted / wall;
    result.delivered = static_cast<double>(run.Delivered() - deliveredBefore) / wall;
    result.cores = cpu / wall;
    result.cpuMs = painted > 0 ? cpu * 1000 / painted : 0;
  }
  // The process's high-water mark so far: memory a run frees stays with the
  // allocator, so a run's own peak cannot be told apart from the runs before.
  result.peakKb = bench::PeakResidentKb();
  result.p50 = bench::Percentile(latencies, 0.5);
  result.p99 = bench::Percentile(latencies, 0.99);
  result.timed = latencies.size();
  bench::FfmpegJob job;
  job.frames = std::max(1, fps * settings.referenceSeconds);
  job.paceFps = fps;
  // The grid plays the sub stream above four windows, the main stream else.
  const bool sub = SplitFor(channels) > 4;
  job.sourceWidth = sub ? cameras.Options().subWidth : camsim::CameraConfig{}.mainWidth;
  job.sourceHeight = sub ? cameras.Options().subHeight : camsim::CameraConfig{}.mainHeight;
  job.targetWidth = result.cellWidth;
  job.targetHeight = result.cellHeight;
  result.alone = bench::RunFfmpeg(job);
  job.streams = channels;
  result.together = bench::RunFfmpeg(job);
  result.loadAfter = LoadAverage();
  return result;
}

double Ratio(double a, double b) { return b > 0 ? a / b : 0; }

// Camera processes stopped last first: each holds the control pipes of those
// started before it, which end only once it has ended.
struct CameraProcesses : std::vector<std::unique_ptr<bench::CameraProcess>> {
  ~CameraProcesses() {
    while (!empty()) pop_back();
  }
};

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  std::vector<int> rates = {10, 25};
  std::vector<int> counts = {16, 64};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    bool ok = i + 1 < argc;
    const std::string value = ok ? argv[++i] : "";
    if (ok && arg == "--seconds") {
      const std::vector<int> v = ParseList(value, 1, 3600, &ok);
      if (ok) settings.seconds = v.front();
    } else if (ok && arg == "--reference-seconds") {
      const std::vector<int> v = ParseList(value, 1, 600, &ok);
      if (ok) settings.referenceSeconds = v.front();
    } else if (ok && arg == "--fps") {
      rates = ParseList(value, 1, 60, &ok);
    } else if (ok && arg == "--channels") {
      counts = ParseList(value, 1, 64, &ok);
    } else if (ok && arg == "--shots") {
      settings.shots = value;
    } else {
      ok = false;
    }
    if (!ok) {
      std::fprintf(stderr, "bench_liveview: bad option %s %s\n%s", arg.c_str(), value.c_str(), kUsage);
      return 2;
    }
  }
  // The cameras first, every run's: a child forked before the window
  // framework has no threads of it. Cameras send only while a client watches.
  CameraProcesses cameras;
  for (std::size_t r = 0; r < rates.size(); ++r) {
    for (std::size_t c = 0; c < counts.size(); ++c) {
      bench::CameraProcessOptions options;
      options.streams = counts[c];
      options.fps = rates[r];
      options.firstAddress = "127.0." + std::to_string(150 + r * counts.size() + c) + ".1";
      options.devicePort = 18100;
      options.httpPort = 18180;
      cameras.push_back(std::make_unique<bench::CameraProcess>(options));
      if (!cameras.back()->Running()) {
        std::fprintf(stderr, "bench_liveview: the cameras did not start\n");
        return 1;
      }
    }
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ui::Application app(argc, argv);
  RegisterArtResources();
  KerrowinInit();
  CreateOverlayObjects();

  std::printf("camsim channels into the grid at %dx%d, %d s a run; FFmpeg %d s a pass\n\n", kGridScreenWidth,
              kGridScreenHeight, settings.seconds, settings.referenceSeconds);
  std::printf(
      "| channels | fps | load | cell | delivered of due | painted of due | cores busy | client CPU ms per painted "
      "frame | FFmpeg alone ms | FFmpeg all at once ms | ratio to alone | ratio to at once | capture to paint p50 / "
      "p99 ms | frames timed | peak RSS so far MB |\n");
  std::printf("|---:|---:|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---|---:|---:|\n");
  std::fflush(stdout);
  std::vector<RunResult> results;
  for (std::size_t r = 0; r < rates.size(); ++r) {
    for (std::size_t c = 0; c < counts.size(); ++c) {
      const RunResult x = RunGrid(*cameras[r * counts.size() + c], counts[c], rates[r], settings);
      const double due = static_cast<double>(x.channels) * x.fps;
      std::printf(
          "| %d | %d | %.1f-%.1f | %dx%d | %.1f %% | %.1f %% | %.2f | %.3f | %.3f | %.3f | %.2f | %.2f | %.1f / %.1f | "
          "%zu | %.0f |\n",
          x.channels, x.fps, x.loadBefore, x.loadAfter, x.cellWidth, x.cellHeight, 100 * x.delivered / due,
          100 * x.painted / due, x.cores, x.cpuMs, x.alone.decodeConvertMs, x.together.decodeConvertMs,
          Ratio(x.cpuMs, x.alone.decodeConvertMs), Ratio(x.cpuMs, x.together.decodeConvertMs), x.p50, x.p99, x.timed,
          x.peakKb / 1024.0);
      std::fflush(stdout);
      results.push_back(x);
    }
  }
  std::printf("\nFFmpeg decoding alone, ms per frame (one stream / all at once):");
  for (const RunResult& x : results) {
    std::printf(" %d@%d %.3f / %.3f;", x.channels, x.fps, x.alone.decodeMs, x.together.decodeMs);
  }
  std::printf("\n");
  DeleteOverlayObjects();
  KerrowinUninit();
  return 0;
}
