// The live grid against simulated cameras: 64 sub streams (640x360) into the
// 64-way grid at 1920 x 1080, offscreen, with the client's CPU time per
// painted frame beside FFmpeg's own paced decode and conversion of the same
// pictures to the same cell size, the frames delivered and painted and the
// peak resident memory; then 16 streams into the 16-way grid with the time
// from each picture's capture in the camera to its paint.
//
// The cameras run in a child process, so the CPU time is the client's: the
// device library's threads, the user-interface thread and its painting.
// Usage: bench_liveview [--seconds N] [--fps N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/kerrowin/CameraProcess.h"
#include "bench/liveview/LiveGrid.h"
#include "client/controls/ArtResources.h"
#include "client/video/grid/RecordMark.h"
#include "outside/kerrowin/Kerrowin.h"
#include "platform/sys/Clock.h"
#include "platform/ui/Application.h"

namespace {

using bench::kGridScreenHeight;
using bench::kGridScreenWidth;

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

}  // namespace

int main(int argc, char** argv) {
  int seconds = 10;
  int fps = 25;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--seconds") seconds = std::max(1, std::atoi(argv[i + 1]));
    if (arg == "--fps") fps = std::max(1, std::atoi(argv[i + 1]));
  }
  // The cameras first: a child forked before the window framework has no threads of it.
  bench::CameraProcessOptions wide;
  wide.streams = 64;
  wide.fps = fps;
  wide.firstAddress = "127.0.0.151";
  wide.devicePort = 18100;
  wide.httpPort = 18180;
  const bench::CameraProcess cameras64(wide);
  bench::CameraProcessOptions narrow = wide;
  narrow.streams = 16;
  narrow.firstAddress = "127.0.0.171";
  const bench::CameraProcess cameras16(narrow);
  if (!cameras64.Running() || !cameras16.Running()) {
    std::fprintf(stderr, "bench_liveview: the cameras did not start\n");
    return 1;
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ui::Application app(argc, argv);
  RegisterArtResources();
  KerrowinInit();
  CreateOverlayObjects();

  std::printf("64 sub streams 640x360 JPEG at %d fps into the 64-way grid at %dx%d, %d s\n", fps, kGridScreenWidth,
              kGridScreenHeight, seconds);
  double cpuMs = 0, painted = 0, delivered = 0;
  int cellWidth = 0, cellHeight = 0;
  {
    GridRun run(cameras64, 64, 64);
    bench::RunEvents(3);  // connect and settle
    const ui::Rect cell = run.Window(0).VideoArea().GetClientRect();
    cellWidth = cell.Width();
    cellHeight = cell.Height();
    const std::uint64_t paintedBefore = run.Painted();
    const std::uint64_t deliveredBefore = run.Delivered();
    const double cpuBefore = bench::CpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    bench::RunEvents(seconds);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    const double cpu = bench::CpuSeconds() - cpuBefore;
    painted = static_cast<double>(run.Painted() - paintedBefore) / wall;
    delivered = static_cast<double>(run.Delivered() - deliveredBefore) / wall;
    cpuMs = painted > 0 ? cpu * 1000 / (painted * wall) : 0;
    std::printf("cores busy %.2f\n", cpu / wall);
  }
  const bench::FfmpegCost paced =
      bench::RunFfmpegAlone(fps * 4, fps, wide.subWidth, wide.subHeight, cellWidth, cellHeight);
  std::printf(
      "cell %dx%d; FFmpeg alone at %d frames a second: decode %.3f ms CPU per frame, decode + RGB32 to the "
      "cell %.3f ms\n\n",
      cellWidth, cellHeight, fps, paced.decodeMs, paced.decodeConvertMs);

  std::vector<double> latencies;
  {
    GridRun run(cameras16, 16, 16);
    bench::RunEvents(3);
    run.Grid().ObservePaints(16, [&latencies](int, const platform::media::VideoFrame& frame) {
      latencies.push_back(static_cast<double>(platform::sys::ProcessClock().NowMs() - frame.timestampMs));
    });
    bench::RunEvents(seconds);
    run.Grid().ObservePaints(16, nullptr);
  }

  std::printf("| measure | value | target |\n|---|---:|---|\n");
  std::printf("| frames offered per second (64 x %d) | %d | |\n", fps, 64 * fps);
  std::printf("| frames delivered per second | %.1f | |\n", delivered);
  std::printf("| frames painted per second | %.1f | |\n", painted);
  std::printf("| client CPU ms per painted frame | %.3f | |\n", cpuMs);
  std::printf("| FFmpeg paced decode + RGB32 to the cell, ms per frame | %.3f | |\n", paced.decodeConvertMs);
  std::printf("| ratio | %.2f | at most 1.3 |\n", paced.decodeConvertMs > 0 ? cpuMs / paced.decodeConvertMs : 0.0);
  std::printf("| peak resident memory, MB | %.0f | under 1536 |\n", bench::PeakResidentKb() / 1024.0);
  std::printf("| capture to paint, 16 windows at %d fps, p50 ms | %.1f | |\n", fps, bench::Percentile(latencies, 0.5));
  std::printf("| capture to paint, p99 ms | %.1f | under 100 |\n", bench::Percentile(latencies, 0.99));
  std::printf("| frames timed | %zu | |\n", latencies.size());
  DeleteOverlayObjects();
  KerrowinUninit();
  return 0;
}
