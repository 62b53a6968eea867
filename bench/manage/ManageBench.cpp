// The device tree loaded from a database of 1,000 cameras with 4,000
// channels and 2,000 map icons, beside the bare reads of the same rows: the
// statements the loader runs, read whole, with nothing built from them. The
// time to empty the loaded tree (every item and node removed) is shown too.
//
// The database is made in a temporary app root from data/schema.sql; the
// camera passwords are stored protected, as the add-device dialog stores
// them, so loading pays for unprotecting them. Each measurement is the median
// of the runs. Usage: bench_manage [--cameras N] [--runs N]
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
#include "client/controls/WindowPieces.h"
#include "client/devices/app/AppGlobals.h"
#include "client/devices/model/DbFunctions.h"
#include "client/devices/model/DeviceMng.h"
#include "client/devices/model/DevicePassword.h"
#include "client/manage/devices/DeviceTree.h"
#include "platform/sys/AppRoot.h"
#include "platform/sys/AtomicFile.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  int cameras = 1000;
  int channelsPerCamera = 4;
  int areas = 20;
  int runs = 5;
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

template <class Work>
double TimeMs(Work work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One top-level area and `areas` areas below it; the cameras spread over
// them; four channels a camera; an icon on every second channel.
bool FillDatabase(const Options& options) {
  const std::optional<std::string> schema = platform::sys::ReadWholeFile(VISTREL_SOURCE_DIR "/data/schema.sql");
  if (!schema || !AppDatabase().ExecuteScript(*schema)) return false;
  const std::optional<std::string> password = ProtectLoginPsw("qelwo");
  if (!password) return false;
  return DbTransaction([&](DbTransactionScope& t) {
    if (!t.Execute("INSERT INTO AreaMng (AreaID, AreaName, ParentAreaID) VALUES (1, 'Device List', 0)")) return false;
    for (int a = 0; a < options.areas; ++a) {
      if (!t.Execute("INSERT INTO AreaMng (AreaName, ParentAreaID) VALUES (?, 1)", {"Area " + std::to_string(a)})) {
        return false;
      }
    }
    int channel = 0;
    for (int c = 0; c < options.cameras; ++c) {
      const std::string address = "10." + std::to_string(c / 250) + "." + std::to_string(c % 250) + ".1";
      const std::optional<std::int64_t> devId = t.InsertAndGetKey(
          "INSERT INTO DevMng (AreaID, ServerName, DevIP, DevPort, HttpPort, nType, ChannelNum, DevModel, LoginName, "
          "LoginPsw) VALUES (?, ?, ?, '8000', '80', 4, ?, '0', 'qelwo', ?)",
          {2 + c % options.areas, "Camera " + std::to_string(c), address, options.channelsPerCamera, *password});
      if (!devId) return false;
      for (int n = 1; n <= options.channelsPerCamera; ++n, ++channel) {
        const std::optional<std::int64_t> channelId = t.InsertAndGetKey(
            "INSERT INTO ChannelMng (DevID, ChNo, ChName, ChType, ProtocolType, StreamType) VALUES (?, ?, ?, 0, 1, 1)",
            {*devId, n, "Channel" + std::to_string(n)});
        if (!channelId) return false;
        if (channel % 2 == 0 &&
            !t.Execute("INSERT INTO MapIconMng (MapID, PinX, PinY, ChannelID, DevID, PinName, IcoIndex, TextRgb) "
                       "VALUES (1, 10, 10, ?, ?, 'pin', 0, '')",
                       {*channelId, *devId})) {
          return false;
        }
      }
    }
    return true;
  });
}

// The loader's statements, read whole and walked, building nothing.
std::size_t BareReads() {
  std::size_t rows = 0;
  std::vector<int> areas{0};
  while (!areas.empty()) {
    const int parent = areas.back();
    areas.pop_back();
    DbRecordset children =
        DbOpenRecordset("SELECT * FROM [AreaMng] WHERE ParentAreaID = ? ORDER BY AreaID ASC", {parent});
    for (; !children.IsEOF(); children.MoveNext(), ++rows) {
      const int area = DbGetInt(children.Field("AreaID"));
      if (area == parent) continue;
      DbRecordset cameras = DbOpenRecordset("SELECT * FROM [DevMng] WHERE AreaID = ? ORDER BY DevID ASC", {area});
      for (; !cameras.IsEOF(); cameras.MoveNext(), ++rows) {
        DbRecordset channels = DbOpenRecordset("SELECT * FROM [ChannelMng] WHERE DevID = ? ORDER BY ChannelID ASC",
                                               {DbGetInt(cameras.Field("DevID"))});
        for (; !channels.IsEOF(); channels.MoveNext(), ++rows) {
          DbRecordset icon = DbOpenRecordset(
              "SELECT IconID FROM [MapIconMng] WHERE ChannelID = ? ORDER BY IconID LIMIT 1",
              {DbGetInt(channels.Field("ChannelID"))});
          rows += icon.RowCount();
        }
      }
      areas.push_back(area);
    }
  }
  return rows;
}

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const bool hasValue = i + 1 < argc;
    if (std::strcmp(argv[i], "--cameras") == 0 && hasValue) {
      options.cameras = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--runs") == 0 && hasValue) {
      options.runs = std::max(1, std::atoi(argv[++i]));
    } else {
      return false;
    }
  }
  return true;
}

// The measurements, with the window framework running.
int Run(const Options& options) {
  bench::BenchAppRoot app("manage");
  int status = 0;
  if (!app.Opened() || !FillDatabase(options)) {
    std::fprintf(stderr, "bench_manage: the database could not be made in %s\n", app.Root().c_str());
    status = 1;
  } else {
    CDeviceMng& registry = app.Registry();
    ui::Window pane;
    pane.Create("", ui::WS_POPUP, ui::Rect{0, 0, 260, 700}, nullptr);
    CDeviceTree tree;
    tree.CreateTree(IDC_DEVICE_TREE, &pane);  // a first load, not measured

    std::vector<double> bare, load, clear;
    std::size_t rows = 0;
    for (int run = 0; run < options.runs; ++run) {
      bare.push_back(TimeMs([&] { rows = BareReads(); }));
      clear.push_back(TimeMs([&] { tree.DeleteAll(); }));
      load.push_back(TimeMs([&] { tree.LoadTree(); }));
    }
    CDeviceMng::NodeList nodes;
    registry.GetDevicesByType(NODE_TYPE_CHANNEL, nodes);
    const std::size_t channels = nodes.size();
    registry.GetDevicesByType(NODE_TYPE_CAMERA, nodes);
    std::printf("| cameras | channels | map icons | rows read | bare reads ms | tree load ms | ratio | tree emptied ms |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    std::printf("| %zu | %zu | %d | %zu | %.1f | %.1f | %.2f | %.1f |\n", nodes.size(), channels,
                DbCountRows("MapIconMng"), rows, Median(bare), Median(load), Median(load) / Median(bare),
                Median(clear));
    tree.DeleteAll();
    tree.DestroyWindow();
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  return bench::RunWindowBench(argc, argv, "bench_manage [--cameras N] [--runs N]", ParseOptions, Run);
}
