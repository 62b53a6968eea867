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
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/kerrowin/CameraProcess.h"
#include "client/controls/ArtResources.h"
#include "client/devices/AppGlobals.h"
#include "client/devices/AppServices.h"
#include "client/devices/DeviceMng.h"
#include "client/devices/DeviceNodes.h"
#include "client/devices/NodeUid.h"
#include "client/video/grid/PlayFrame.h"
#include "client/video/grid/RecordMark.h"
#include "outside/kerrowin/Kerrowin.h"
#include "platform/sys/Clock.h"
#include "platform/sys/TextLimit.h"
#include "platform/ui/Application.h"

namespace {

constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1080;

// One grid of `split` windows over the cameras' first `streams` channels.
class GridRun {
 public:
  GridRun(const bench::CameraProcess& cameras, int streams, int split) {
    GetAppServices().Config().PreviewWndSpliter = split;
    grid_ = std::make_unique<CPlayFrame>();
    SetRegistryGlobals(&registry_, nullptr);
    for (int i = 0; i < streams; ++i) {
      if (i % cameras.ChannelsPerCamera() == 0) {
        TDeviceRecord camera;
        camera.Type = NODE_TYPE_CAMERA;
        camera.ID = i + 1;
        platform::sys::CopyToField(camera.Name, sizeof camera.Name, "camsim-" + std::to_string(i / 4 + 1));
        platform::sys::CopyToField(camera.IP, sizeof camera.IP, cameras.AddressOf(i));
        camera.Port = cameras.Options().devicePort;
        camera.HttpPort = cameras.Options().httpPort;
        platform::sys::CopyToField(camera.LoginName, sizeof camera.LoginName, "qelwo");
        platform::sys::CopyToField(camera.LoginPsw, sizeof camera.LoginPsw, "qelwo");
        camera.Ext[EXT_NODE_UID] = NextNodeUID();
        auto node = std::make_unique<CIPCamera>(camera);
        camera_ = node.get();
        registry_.AddDevice(std::move(node));
      }
      TDeviceRecord channel;
      channel.Type = NODE_TYPE_CHANNEL;
      channel.ID = 1000 + i;
      channel.ChannelNo = cameras.ChannelOf(i);
      channel.Ext[EXT_NODE_UID] = NextNodeUID();
      auto node = std::make_unique<CChannel>(channel);
      node->SetParent(camera_);
      channels_.push_back(node.get());
      registry_.AddDevice(std::move(node));
    }
    host_.Create("", ui::WS_POPUP | ui::WS_VISIBLE, {0, 0, kScreenWidth, kScreenHeight}, nullptr);
    grid_->Create(&host_);
    grid_->MoveWindow(0, 0, kScreenWidth, kScreenHeight);
    grid_->ShowWindow(ui::SW_SHOW);
    for (int i = 0; i < streams; ++i) {
      grid_->SelectWindow(i);
      grid_->OpenInSelectedWindow(reinterpret_cast<std::intptr_t>(channels_[static_cast<std::size_t>(i)]), 0);
    }
  }
  ~GridRun() {
    grid_->CloseAll();
    grid_.reset();
    host_.DestroyWindow();
    SetRegistryGlobals(nullptr, nullptr);
  }

  CPlayWindow& Window(int i) { return *grid_->GetPlayWindow(i); }
  int Streams() const { return static_cast<int>(channels_.size()); }
  std::uint64_t Painted() {
    std::uint64_t n = 0;
    for (int i = 0; i < Streams(); ++i) n += Window(i).VideoArea().FramesShown();
    return n;
  }
  std::uint64_t Delivered() {
    std::uint64_t n = 0;
    for (CIDevice* channel : channels_) {
      KerrowinVideoInfo info{};
      channel->GetVideoSize(&info);
      n += info.framesShown;
    }
    return n;
  }

 private:
  CDeviceMng registry_;
  CIDevice* camera_ = nullptr;
  std::vector<CIDevice*> channels_;
  ui::Window host_;
  std::unique_ptr<CPlayFrame> grid_;
};

void RunEvents(double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) ui::Application::ProcessEvents(20);
}

long PeakResidentKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t index = std::min(values.size() - 1, static_cast<std::size_t>(p * (values.size() - 1) + 0.5));
  return values[index];
}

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

  std::printf("64 sub streams 640x360 JPEG at %d fps into the 64-way grid at %dx%d, %d s\n", fps, kScreenWidth,
              kScreenHeight, seconds);
  double cpuMs = 0, painted = 0, delivered = 0;
  int cellWidth = 0, cellHeight = 0;
  {
    GridRun run(cameras64, 64, 64);
    RunEvents(3);  // connect and settle
    const ui::Rect cell = run.Window(0).VideoArea().GetClientRect();
    cellWidth = cell.Width();
    cellHeight = cell.Height();
    const std::uint64_t paintedBefore = run.Painted();
    const std::uint64_t deliveredBefore = run.Delivered();
    const double cpuBefore = bench::CpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    RunEvents(seconds);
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
    RunEvents(3);
    for (int i = 0; i < 16; ++i) {
      run.Window(i).VideoArea().SetFrameObserver([&latencies](std::int64_t captureMs) {
        latencies.push_back(static_cast<double>(platform::sys::ProcessClock().NowMs() - captureMs));
      });
    }
    RunEvents(seconds);
    for (int i = 0; i < 16; ++i) run.Window(i).VideoArea().SetFrameObserver(nullptr);
  }

  std::printf("| measure | value | target |\n|---|---:|---|\n");
  std::printf("| frames offered per second (64 x %d) | %d | |\n", fps, 64 * fps);
  std::printf("| frames delivered per second | %.1f | |\n", delivered);
  std::printf("| frames painted per second | %.1f | |\n", painted);
  std::printf("| client CPU ms per painted frame | %.3f | |\n", cpuMs);
  std::printf("| FFmpeg paced decode + RGB32 to the cell, ms per frame | %.3f | |\n", paced.decodeConvertMs);
  std::printf("| ratio | %.2f | at most 1.3 |\n", paced.decodeConvertMs > 0 ? cpuMs / paced.decodeConvertMs : 0.0);
  std::printf("| peak resident memory, MB | %.0f | under 1536 |\n", PeakResidentKb() / 1024.0);
  std::printf("| capture to paint, 16 windows at %d fps, p50 ms | %.1f | |\n", fps, Percentile(latencies, 0.5));
  std::printf("| capture to paint, p99 ms | %.1f | under 100 |\n", Percentile(latencies, 0.99));
  std::printf("| frames timed | %zu | |\n", latencies.size());
  DeleteOverlayObjects();
  KerrowinUninit();
  return 0;
}
