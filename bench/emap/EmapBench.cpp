// A map of 2000 x 1500 pixels with 256 channel icons (64 cameras of four
// channels, every channel placed) in a 1200 x 900 map view: the time of
// CElectronicMapView::LoadMap (decoding the picture, scaling it, reading the
// icon rows and making the icon windows), and the user-interface time of one
// drag step of an icon: the icon following the mouse and the view repainting
// the two places, then the posted position update of its MapIconMng row,
// shown beside the step alone. p50 and p99 over the runs.
//
// The database is made in a temporary app root from data/schema.sql; the
// channels are loaded by the real device tree. Usage:
// bench_emap [--icons N] [--loads N] [--steps N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench/support/BenchAppRoot.h"
#include "bench/support/WindowBench.h"
#include "client/controls/ArtResources.h"
#include "client/controls/WindowPieces.h"
#include "client/devices/app/AppGlobals.h"
#include "client/devices/model/DbFunctions.h"
#include "client/devices/model/DeviceMng.h"
#include "client/manage/devices/DeviceTree.h"
#include "client/video/emap/ElectronicMapView.h"
#include "platform/media/JpegEncoder.h"
#include "platform/sys/AppRoot.h"
#include "platform/sys/AtomicFile.h"
#include "platform/ui/Application.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  int icons = 256;
  int loads = 40;
  int steps = 400;
};

double Percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  const std::size_t index = std::min(values.size() - 1, static_cast<std::size_t>(fraction * values.size()));
  return values[index];
}

double SinceMs(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const int value = std::atoi(argv[i + 1]);
    if (value <= 0) return false;
    if (std::strcmp(argv[i], "--icons") == 0) {
      options.icons = value;
    } else if (std::strcmp(argv[i], "--loads") == 0) {
      options.loads = value;
    } else if (std::strcmp(argv[i], "--steps") == 0) {
      options.steps = value;
    } else {
      return false;
    }
  }
  return argc % 2 == 1;
}

bool WriteMapPicture(const std::filesystem::path& path) {
  platform::media::YuvPicture picture;
  picture.width = 2000;
  picture.height = 1500;
  picture.y.resize(static_cast<std::size_t>(picture.width * picture.height));
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      const bool wall = x % 250 < 4 || y % 250 < 4;
      picture.y[static_cast<std::size_t>(y * picture.width + x)] = wall ? 60 : 220;
    }
  }
  picture.u.assign(static_cast<std::size_t>((picture.width / 2) * (picture.height / 2)), 128);
  picture.v.assign(picture.u.size(), 128);
  platform::media::JpegEncoder encoder(picture.width, picture.height, 4);
  const std::vector<std::uint8_t> bytes = encoder.Encode(picture);
  return !bytes.empty() &&
         platform::sys::WriteFileAtomically(path, std::string(bytes.begin(), bytes.end()));
}

// One area, the cameras with four channels each, one map and an icon for
// every channel spread over it.
bool FillDatabase(const Options& options, const std::string& picture) {
  const std::optional<std::string> schema = platform::sys::ReadWholeFile(VISTREL_SOURCE_DIR "/data/schema.sql");
  if (!schema || !AppDatabase().ExecuteScript(*schema)) return false;
  return DbTransaction([&](DbTransactionScope& t) {
    if (!t.Execute("INSERT INTO AreaMng (AreaID, AreaName, ParentAreaID) VALUES (1, 'Device List', 0)")) return false;
    if (!t.Execute("INSERT INTO MapMng (MapID, MapName, ParentMapID, MapPath, DefaultMap) VALUES (1, 'site', -1, ?, "
                   "'TRUE')",
                   {picture})) {
      return false;
    }
    const int cameras = (options.icons + 3) / 4;
    int placed = 0;
    for (int c = 0; c < cameras; ++c) {
      const std::optional<std::int64_t> devId = t.InsertAndGetKey(
          "INSERT INTO DevMng (AreaID, ServerName, DevIP, DevPort, HttpPort, nType, ChannelNum, DevModel, LoginName, "
          "LoginPsw) VALUES (1, ?, ?, '8000', '80', 4, 4, '0', 'u', '')",
          {"Camera " + std::to_string(c), "10.0." + std::to_string(c / 250) + "." + std::to_string(c % 250)});
      if (!devId) return false;
      for (int n = 1; n <= 4 && placed < options.icons; ++n, ++placed) {
        const std::optional<std::int64_t> channelId = t.InsertAndGetKey(
            "INSERT INTO ChannelMng (DevID, ChNo, ChName, ChType, ProtocolType, StreamType) VALUES (?, ?, ?, 0, 1, 1)",
            {*devId, n, "Channel" + std::to_string(n)});
        if (!channelId) return false;
        const int pinX = 40 + (placed % 16) * 120;
        const int pinY = 40 + (placed / 16) * 90;
        if (!t.Execute("INSERT INTO MapIconMng (MapID, PinX, PinY, ChannelID, DevID, PinName, IcoIndex, TextRgb) "
                       "VALUES (1, ?, ?, ?, ?, ?, 0, '')",
                       {pinX, pinY, *channelId, *devId, "Camera " + std::to_string(c) + " Channel" + std::to_string(n)})) {
          return false;
        }
      }
    }
    return true;
  });
}

// The measurements, with the window framework running.
int Run(const Options& options) {
  bench::BenchAppRoot app("emap");
  const std::filesystem::path& root = app.Root();
  std::error_code ec;
  if (app.Opened()) {
    std::filesystem::create_directories(root / "MAP");
    std::filesystem::create_directory_symlink(VISTREL_SKIN_DIR, root / "Skin", ec);
    RegisterArtResources();
  }
  const std::string picture = (root / "MAP" / "site_1.jpg").string();
  int status = 0;
  if (!app.Opened() || !WriteMapPicture(picture) || !FillDatabase(options, picture)) {
    std::fprintf(stderr, "bench_emap: the map could not be made in %s\n", root.c_str());
    status = 1;
  } else {
    app.Registry();
    ui::Window frame;
    frame.Create("", ui::WS_POPUP | ui::WS_VISIBLE, ui::Rect{0, 0, 1460, 900}, nullptr);
    CDeviceTree tree;
    tree.CreateTree(IDC_DEVICE_TREE, &frame);
    tree.MoveWindow(0, 0, 260, 900);
    CElectronicMapView view;
    view.Create("", ui::WS_CHILD | ui::WS_VISIBLE, ui::Rect{260, 0, 1460, 900}, &frame, 0);
    view.SendMessage(ui::WM_INITIALUPDATE, 0, 0);
    view.SetCurrentMapId("1");
    ui::Application::ProcessEvents(50);

    std::vector<double> loads;
    for (int run = 0; run < options.loads; ++run) {
      const auto start = Clock::now();
      if (!view.LoadMap(picture)) status = 1;
      view.UpdateWindow();
      loads.push_back(SinceMs(start));
      ui::Application::ProcessEvents(0);
    }
    const std::size_t icons = view.Icons().size();

    // Unlocked and armed; the icon in the middle is held and moved back and
    // forth by 2 pixels, each step a new place on the map.
    view.SetLocked(false);
    CMapIcon& icon = *view.Icons()[icons / 2];
    icon.SendMessage(ui::WM_LBUTTONDOWN, ui::MK_LBUTTON, ui::MAKELPARAM(10, 10));
    ui::Application::ProcessEvents(0);
    std::vector<double> alone, withRow;
    for (int step = 0; step < options.steps; ++step) {
      const int dx = step % 2 == 0 ? 12 : 8;
      const auto start = Clock::now();
      icon.SendMessage(ui::WM_MOUSEMOVE, ui::MK_LBUTTON, ui::MAKELPARAM(dx, 10));
      view.UpdateWindow();
      alone.push_back(SinceMs(start));
      ui::Application::ProcessEvents(0);  // the posted WM_EMAP_ICON_MOVED: the row's update
      withRow.push_back(SinceMs(start));
    }
    icon.SendMessage(ui::WM_LBUTTONUP, 0, ui::MAKELPARAM(10, 10));

    std::printf("| icons | LoadMap p50 ms | LoadMap p99 ms | drag step p50 ms | drag step p99 ms | step with row update p50 ms | step with row update p99 ms |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    std::printf("| %zu | %.1f | %.1f | %.2f | %.2f | %.2f | %.2f |\n", icons, Percentile(loads, 0.5),
                Percentile(loads, 0.99), Percentile(alone, 0.5), Percentile(alone, 0.99), Percentile(withRow, 0.5),
                Percentile(withRow, 0.99));
    view.DestroyWindow();
    tree.DeleteAll();
    tree.DestroyWindow();
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  return bench::RunWindowBench(argc, argv, "bench_emap [--icons N] [--loads N] [--steps N]", ParseOptions, Run);
}
