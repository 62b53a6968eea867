// The cloud page's devices in the live grid, beside simulated cameras in the
// same grid: 16 cloudsim devices signed in on the cloud page and opened by
// double-click into the 16-way grid at 1920 x 1080, offscreen, and 16 camsim
// channels opened through the device library into the same grid, as the
// device tree opens them. For each: the call set-up, from the open (the
// double-click, or the grid's open of the channel) to the window's first
// painted frame, p50 and p99; and the frame latency to the paint
// (`VideoSurface`'s observer) from cloudsim's send of the frame (found by the
// frame number in the picture's mark) and from the picture's capture, p50
// and p99.
//
// cloudsim and the cameras run in child processes, so that both are peers on
// loopback as they would be on a network, and the client's process carries
// only the client.
// Usage: bench_cloud_grid [--rounds N] [--seconds N] [--fps N]
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/kerrowin/CameraProcess.h"
#include "bench/liveview/LiveGrid.h"
#include "bench/support/BenchAppRoot.h"
#include "bench/support/ChildProcess.h"
#include "bench/support/Usage.h"
#include "client/controls/ArtResources.h"
#include "client/devices/app/AppGlobals.h"
#include "client/devices/app/AppServices.h"
#include "client/devices/base/IniFile.h"
#include "client/devices/model/P2PDeviceMng.h"
#include "client/manage/cloud/P2PDevicesListDlg.h"
#include "client/video/grid/RecordMark.h"
#include "outside/kerrowin/Kerrowin.h"
#include "outside/lumsett/Lumsett.h"
#include "platform/sys/Clock.h"
#include "platform/sys/TextLimit.h"
#include "platform/ui/Application.h"
#include "sim/cloudsim/CloudSim.h"
#include "sim/cloudsim/FrameCode.h"

namespace {

constexpr int kWindows = 16;
constexpr char kAccount[] = "bench16";
// The sub stream's picture, where the frame mark was drawn.
constexpr int kDrawnWidth = 640;
constexpr int kDrawnHeight = 360;

// The services the windows need: the settings, a signed-in operator and the
// cloud service to sign in to; no language file (texts are empty).
class BenchServices final : public AppServices {
 public:
  BenchServices(std::filesystem::path root, const std::string& server) : root_(std::move(root)) {
    platform::sys::CopyToField(config_.CloudServer, sizeof config_.CloudServer, server);
  }
  int LanguageId() const override { return 1033; }
  std::filesystem::path AppRoot() const override { return root_; }
  const CIniFile& Language() const override { return language_; }
  AppConfig& Config() override { return config_; }
  bool SaveConfig(std::string* = nullptr) override { return true; }
  SignedInOperator Operator() const override { return {"admin", 1, 0x3F, 1}; }

 private:
  std::filesystem::path root_;
  CIniFile language_;
  AppConfig config_;
};

// cloudsim in a child with the account of 16 devices; every frame it sends
// is appended to `sentLog` as a SentFrame record.
std::unique_ptr<bench::ChildProcess> StartService(int fps, const std::string& password, const std::string& sentLog) {
  return std::make_unique<bench::ChildProcess>([=](std::string* info) {
    cloudsim::CloudSimConfig config;
    cloudsim::AddDemoAccount(config, kAccount, password, kWindows);
    config.port = 0;
    config.frameRate = fps;
    config.h264 = false;
    const int fd = open(sentLog.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) {
      *info = "cannot open " + sentLog;
      return false;
    }
    config.frameSent = [fd](const cloudsim::SentFrame& frame) {
      [[maybe_unused]] const ssize_t n = write(fd, &frame, sizeof frame);
    };
    static auto* service = new cloudsim::CloudSim(std::move(config));  // runs until the process ends
    if (!service->Start(info)) return false;
    *info = service->Server();
    return true;
  });
}

std::uint64_t Key(std::uint32_t serial, std::uint32_t frame) { return (std::uint64_t{serial} << 32) | frame; }

std::map<std::uint64_t, cloudsim::SentFrame> ReadSentLog(const std::string& path) {
  std::map<std::uint64_t, cloudsim::SentFrame> sent;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return sent;
  cloudsim::SentFrame frame;
  while (read(fd, &frame, sizeof frame) == static_cast<ssize_t>(sizeof frame)) {
    sent[Key(frame.serial, frame.frame)] = frame;
  }
  close(fd);
  return sent;
}

// Reads the frame mark of a painted picture. The picture comes scaled to its
// window, so the band of the mark is sampled back at the size it was drawn at;
// a frame in YUV gives its luma as it is, one in RGB the luma of its colours.
class MarkReader {
 public:
  std::optional<cloudsim::FrameCode> Read(const platform::media::VideoFrame& frame) {
    if (frame.width <= 0 || frame.height <= 0) return std::nullopt;
    const bool yuv = frame.layout == platform::media::FrameLayout::kYuv420;
    for (int y = kBandTop; y < kBandBottom; ++y) {
      const int row = y * frame.height / kDrawnHeight;
      std::uint8_t* out = luma_.data() + static_cast<std::size_t>(y) * kDrawnWidth;
      for (int x = 0; x < kDrawnWidth; ++x) {
        const int column = x * frame.width / kDrawnWidth;
        if (yuv) {
          out[x] = frame.yuv.Row(0, row)[column];
        } else {
          const std::uint8_t* p = frame.Row(row) + 4 * column;
          out[x] = static_cast<std::uint8_t>((29 * p[0] + 150 * p[1] + 77 * p[2]) >> 8);
        }
      }
    }
    return cloudsim::ReadFrameCode(luma_.data(), kDrawnWidth, kDrawnHeight, kDrawnWidth);
  }

 private:
  // The mark's two rows of cells lie around the middle of the picture.
  static constexpr int kBandTop = kDrawnHeight / 2 - 3 * kDrawnWidth / 40;
  static constexpr int kBandBottom = kDrawnHeight / 2 + 3 * kDrawnWidth / 40;
  std::vector<std::uint8_t> luma_ = std::vector<std::uint8_t>(static_cast<std::size_t>(kDrawnWidth) * kDrawnHeight);
};

struct PathResult {
  std::vector<double> setupMs;
  std::vector<double> firstRoundSetupMs;  // the first opens of the run, before any connection was made
  int setupFailures = 0;
  std::vector<double> fromSendMs;     // cloud only
  std::vector<double> fromCaptureMs;  // capture (camsim) or render (cloudsim) to paint
  std::size_t painted = 0;
  std::size_t unmatched = 0;  // cloud paints whose mark could not be read or matched
};

// One round: the 16 windows opened one after another, each timed to its first
// paint; `open` opens window i while it is selected.
void OpenAll(bench::LiveGrid& grid, const std::function<void(int)>& open, bool firstRound, PathResult& result) {
  for (int i = 0; i < kWindows; ++i) {
    grid.Grid().SelectWindow(i);
    bench::FirstPaint first(grid.Window(i));
    open(i);
    if (const auto ms = first.WaitMs(5)) {
      result.setupMs.push_back(*ms);
      if (firstRound) result.firstRoundSetupMs.push_back(*ms);
    } else {
      ++result.setupFailures;
    }
  }
}

void CloseAll(bench::LiveGrid& grid) {
  grid.Grid().CloseAll();
  bench::RunEvents(1);  // the hang-ups reach the peers
}

PathResult CameraPath(const bench::CameraProcess& cameras, CP2PDeviceMng& cloudDevices, int rounds, int seconds) {
  PathResult result;
  bench::CameraChannels channels(cameras, kWindows, &cloudDevices);
  bench::LiveGrid grid(kWindows);
  for (int round = 0; round < rounds; ++round) {
    OpenAll(grid, [&](int i) { grid.Grid().OpenInSelectedWindow(channels.Node(i), 0); }, round == 0, result);
    if (round + 1 == rounds) {
      bench::RunEvents(1);
      grid.ObservePaints(kWindows, [&](int, const platform::media::VideoFrame& frame) {
        result.fromCaptureMs.push_back(static_cast<double>(platform::sys::ProcessClock().NowMs() - frame.timestampMs));
      });
      bench::RunEvents(seconds);
      grid.ObservePaints(kWindows, nullptr);
      result.painted = result.fromCaptureMs.size();
    }
    CloseAll(grid);
  }
  return result;
}

// The cloud page's tree item of device i, under the cursor, double-clicked.
bool DoubleClickDevice(CP2PDevicesListDlg& page, int i) {
  ui::TreeView& tree = page.Tree();
  ui::TreeItem item = tree.GetChildItem(ui::TVI_ROOT);
  for (int k = 0; k < i && item != 0; ++k) item = tree.GetNextSiblingItem(item);
  ui::Rect label;
  if (item == 0 || !tree.GetItemRect(item, label, true)) return false;
  ui::Point point{label.left + 3, (label.top + label.bottom) / 2};
  tree.ClientToScreen(point);
  ui::SetCursorPos(point);
  ui::NMHDR header;
  header.code = ui::NM_DBLCLK;
  header.idFrom = IDC_P2P_TREE;
  header.hwndFrom = tree.GetSafeHwnd();
  page.SendMessage(ui::WM_NOTIFY, IDC_P2P_TREE, reinterpret_cast<ui::LPARAM>(&header));
  return true;
}

int TreeItems(CP2PDevicesListDlg& page) {
  int n = 0;
  for (ui::TreeItem item = page.Tree().GetChildItem(ui::TVI_ROOT); item != 0; item = page.Tree().GetNextSiblingItem(item)) {
    ++n;
  }
  return n;
}

struct PaintedMark {
  std::uint32_t serial = 0;
  std::uint32_t frame = 0;
  std::int64_t paintedMs = 0;
};

PathResult CloudPath(const std::string& password, const std::string& sentLog, CP2PDeviceMng& cloudDevices, int rounds,
                     int seconds) {
  PathResult result;
  SetRegistryGlobals(nullptr, &cloudDevices);
  bench::LiveGrid grid(kWindows);
  ui::Window pageHost;
  pageHost.Create("", ui::WS_POPUP | ui::WS_VISIBLE, {0, 0, 260, 720}, nullptr);
  auto page = std::make_unique<CP2PDevicesListDlg>();
  page->Create(&pageHost);
  page->SetPreviewGrid(&grid.Grid());
  grid.Grid().SetCloudStateView(page.get());
  page->MoveWindow(0, 0, 260, 720);
  page->ShowWindow(ui::SW_SHOW);
  page->GetDlgItem(IDC_P2P_USER)->SetWindowText(kAccount);
  page->GetDlgItem(IDC_P2P_PASSWORD)->SetWindowText(password);
  page->Login();
  const double signInEnd = bench::SteadyMs() + 10000;
  while (!(page->IsSignedIn() && TreeItems(*page) >= kWindows) && bench::SteadyMs() < signInEnd) {
    ui::Application::ProcessEvents(20);
  }
  if (!page->IsSignedIn() || TreeItems(*page) < kWindows) {
    std::fprintf(stderr, "bench_cloud_grid: the cloud page did not sign in with %d devices\n", kWindows);
    result.setupFailures = kWindows * rounds;
  } else {
    std::vector<PaintedMark> marks;
    MarkReader reader;
    for (int round = 0; round < rounds; ++round) {
      OpenAll(grid, [&](int i) { DoubleClickDevice(*page, i); }, round == 0, result);
      if (round + 1 == rounds) {
        bench::RunEvents(1);
        grid.ObservePaints(kWindows, [&](int, const platform::media::VideoFrame& frame) {
          const std::int64_t now = platform::sys::ProcessClock().NowMs();
          if (const auto code = reader.Read(frame)) {
            marks.push_back({code->serial, code->frame, now});
          } else {
            ++result.unmatched;
          }
        });
        bench::RunEvents(seconds);
        grid.ObservePaints(kWindows, nullptr);
      }
      CloseAll(grid);
    }
    const auto sent = ReadSentLog(sentLog);
    for (const PaintedMark& mark : marks) {
      const auto found = sent.find(Key(mark.serial, mark.frame));
      if (found == sent.end()) {
        ++result.unmatched;
        continue;
      }
      result.fromSendMs.push_back(static_cast<double>(mark.paintedMs - found->second.sentMs));
      result.fromCaptureMs.push_back(static_cast<double>(mark.paintedMs - found->second.renderedMs));
    }
    result.painted = marks.size() + result.unmatched;
  }
  page->Logout();
  grid.Grid().SetCloudStateView(nullptr);
  page.reset();
  cloudDevices.RemoveAll();
  pageHost.DestroyWindow();
  SetRegistryGlobals(nullptr, nullptr);
  return result;
}

void PrintRow(const char* what, const std::vector<double>& values, const char* extra) {
  std::printf("| %s | %zu | %.1f | %.1f | %s |\n", what, values.size(), bench::Percentile(values, 0.5),
              bench::Percentile(values, 0.99), extra);
}

}  // namespace

int main(int argc, char** argv) {
  constexpr char kUsage[] = "usage: bench_cloud_grid [--rounds N] [--seconds N] [--fps N]   (defaults 5, 10, 10)\n";
  if (bench::AsksForHelp(argc, argv)) return bench::PrintUsage(kUsage);
  int rounds = 5, seconds = 10, fps = 10;
  if (!bench::ReadCountOptions(argc, argv, {{"--rounds", &rounds}, {"--seconds", &seconds}, {"--fps", &fps}}))
    return bench::RefuseOptions(kUsage);
  // The peers first: a child forked before the window framework has none of its threads.
  bench::BenchAppRoot root("cloudgrid");
  if (!root.Opened()) {
    std::fprintf(stderr, "bench_cloud_grid: no temporary app root\n");
    return 1;
  }
  const std::string sentLog = (root.Root() / "sent-frames").string();
  { const int fd = open(sentLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600); if (fd >= 0) close(fd); }
  const std::string password = "bench-" + std::to_string(getpid());
  const auto service = StartService(fps, password, sentLog);
  bench::CameraProcessOptions options;
  options.streams = kWindows;
  options.fps = fps;
  options.firstAddress = "127.0.0.191";
  options.devicePort = 18100;
  options.httpPort = 18180;
  const bench::CameraProcess cameras(options);
  if (!service->Running() || !cameras.Running()) {
    std::fprintf(stderr, "bench_cloud_grid: the peers did not start\n");
    return 1;
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ui::Application app(argc, argv);
  BenchServices services(root.Root(), service->Info());
  SetAppServices(&services);
  SetProcessStoreContext(&services);
  RegisterArtResources();
  KerrowinInit();
  LumsettInit();
  CreateOverlayObjects();
  CP2PDeviceMng cloudDevices;

  std::printf("16 sub streams 640x360 JPEG at %d fps into the 16-way grid at %dx%d; %d rounds of 16 opens, "
              "latency over %d s\ncloudsim at %s\n\n",
              fps, bench::kGridScreenWidth, bench::kGridScreenHeight, rounds, seconds, service->Info().c_str());
  std::fflush(stdout);
  const PathResult camera = CameraPath(cameras, cloudDevices, rounds, seconds);
  const PathResult cloud = CloudPath(password, sentLog, cloudDevices, rounds, seconds);

  std::printf("| measure | samples | p50 ms | p99 ms | target |\n|---|---:|---:|---:|---|\n");
  PrintRow("set-up, cloud: double-click to first paint", cloud.setupMs, "p99 under 1000");
  PrintRow("set-up, camsim through Kerrowin: open to first paint", camera.setupMs, "");
  PrintRow("set-up, cloud, first round only", cloud.firstRoundSetupMs, "");
  PrintRow("set-up, camsim, first round only", camera.firstRoundSetupMs, "");
  PrintRow("latency, cloud: cloudsim's send to paint", cloud.fromSendMs, "p99 within 1.5 x camsim's");
  PrintRow("latency, cloud: picture rendered to paint", cloud.fromCaptureMs, "");
  PrintRow("latency, camsim: picture captured to paint", camera.fromCaptureMs, "");
  const double ratio = bench::Percentile(camera.fromCaptureMs, 0.99) > 0
                           ? bench::Percentile(cloud.fromSendMs, 0.99) / bench::Percentile(camera.fromCaptureMs, 0.99)
                           : 0.0;
  std::printf("\np99 ratio cloud (send to paint) / camsim (capture to paint): %.2f\n", ratio);
  std::printf("opens without a first paint within 5 s: cloud %d, camsim %d; cloud paints unread or unmatched: "
              "%zu of %zu\n",
              cloud.setupFailures, camera.setupFailures, cloud.unmatched, cloud.painted);
  DeleteOverlayObjects();
  LumsettUninit();
  KerrowinUninit();
  SetProcessStoreContext(nullptr);
  SetAppServices(nullptr);
  return 0;
}
