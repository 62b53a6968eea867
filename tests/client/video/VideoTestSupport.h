// What the live-view tests share: one app root for the whole program (the
// real database file, the build's skins and language files, drive letters
// mapped to scratch folders, the operation log writing its rows), the
// application services, the recording stand-ins of the main window, the
// device tree and the recording engine, simulated cameras registered from
// their database rows, the main window's routing of device states to the
// play windows, and a grid in a window of its own.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/controls/hosts/ChannelStateView.h"
#include "client/controls/hosts/LiveViewHost.h"
#include "client/controls/hosts/RecordControl.h"
#include "client/devices/app/AppServices.h"
#include "client/devices/model/DeviceMng.h"
#include "client/devices/base/IniFile.h"
#include "client/devices/base/WindowMessages.h"
#include "client/video/grid/PlayFrame.h"
#include "client/video/grid/Playbar.h"
#include "platform/ui/Gdi.h"
#include "platform/ui/Window.h"
#include "sim/camsim/Camera.h"
#include "tests/support/MeanColour.h"

namespace video_test {

using namespace std::chrono_literals;

// ---- the application ----

class TestAppServices final : public AppServices {
 public:
  int LanguageId() const override { return languageId_; }
  std::filesystem::path AppRoot() const override;
  const CIniFile& Language() const override { return language_; }
  AppConfig& Config() override { return config_; }
  bool SaveConfig(std::string* = nullptr) override {
    ++saves;
    return true;
  }
  SignedInOperator Operator() const override { return operator_; }

  // 2052 Chinese, any other id English.
  void SetLanguage(int languageId);
  void SetRights(int userRight) { operator_.userRight = userRight; }
  // The built-in settings with the capture root on drive C.
  void ResetConfig();

  int saves = 0;

 private:
  int languageId_ = 1033;
  CIniFile language_;
  AppConfig config_;
  SignedInOperator operator_{"tester", 1, 0x3F, 1};
};

TestAppServices& App();
// The folder a drive letter (C, D) is mapped to.
std::filesystem::path DriveFolder(char letter);

// Rows of the Log table with this subtype written so far; WaitForLog waits
// (bounded) until one holds the text.
std::vector<std::string> LogDetails(int logSubType);
bool WaitForLog(int logSubType, const std::string& text, std::chrono::milliseconds timeout = 5s);

// ---- stand-ins of the neighbours ----

// The main window's side: what the live view asked of it.
class HostRecorder : public CLiveViewHost {
 public:
  void ToggleFullScreen() override;
  void ShowToast(int, std::string_view text) override { toasts.emplace_back(text); }
  void UpdatePreviewButtons() override { ++toolbarRefreshes; }
  ui::Window* SplitTarget() override { return splitTarget; }

  CPlayFrame* grid = nullptr;  // full screen toggles this grid
  ui::Window* splitTarget = nullptr;
  std::vector<std::string> toasts;
  int toolbarRefreshes = 0;
  int fullScreenToggles = 0;
};

// The device tree's side: the states it was told.
class TreeStates : public CChannelStateView {
 public:
  struct Entry {
    int uid;
    int state;
    int flag;
  };
  void SetChannelState(CIDevice* node, int state, int flag) override {
    entries.push_back({node != nullptr ? node->GetNodeUID() : 0, state, flag});
  }
  std::vector<Entry> entries;
};

// The recording engine at its least: by hand into the camera's record file
// of now on drive C, PackaginTime x 60 s per file, the play window told.
class Recorder : public CRecordControl {
 public:
  int ToggleRecord(CIDevice* channel) override;
  bool IsScheduleActive(int) const override { return false; }
  char GetRecordDrive() const override { return 'C'; }
  void SetRecordDrive(char) override {}
  char ChooseRecordDrive() const override { return 'C'; }
  ui::Window* RestartRecordsTarget() override { return nullptr; }
  CPlayFrame* grid = nullptr;      // the play window of a toggled channel is told
  std::vector<std::string> files;  // every file a start was asked for
  int toggles = 0;
};

// ---- cameras ----

// One simulated camera on loopback with its DevMng row and the ChannelMng
// rows of its channels; the registry's nodes are made from those rows.
struct TestCamera {
  std::unique_ptr<camsim::Camera> sim;
  int devId = 0;
  std::vector<int> channelIds;  // ChannelMng keys, channel 1 first
  std::uint32_t colour = 0;     // 0xRRGGBB of its pictures
};

// A small slow camera: 160 x 90 at 5 frames a second, no audio unless asked.
camsim::CameraConfig SlowCamera(const std::string& name, std::uint32_t colour, int channels = 1);

// The 0xRRGGBB colour of camera k of a fleet (16 apart from each other).
std::uint32_t FleetColour(int k);

class CameraFleet {
 public:
  // Starts the cameras and writes their rows (stream type sub).
  void Start(int count, int channels = 1, bool audio = false, const std::string& namePrefix = "cam");
  void Add(camsim::CameraConfig config, int streamType = 1);
  // Fills the registry from the rows, as the device tree's loader does, and
  // publishes it; again later, a new registry (the old one closes its
  // connections), as at the next start.
  void LoadRegistry();
  // The registered channel node of camera k, channel c (1-based).
  CIDevice* Channel(int k, int c = 1) const;
  TestCamera& Camera(int k) { return cameras_.at(static_cast<std::size_t>(k)); }
  int Count() const { return static_cast<int>(cameras_.size()); }
  CDeviceMng& Registry() { return *registry_; }

  // Sessions of a camera now running on that channel and stream (0 main, 1 sub).
  int RunningSessions(int k, int stream, int channel = 1) const;
  // Sessions that logged in since `fromIndex` of the camera's log.
  int SessionsSince(int k, std::size_t fromIndex) const;
  std::size_t LogSize(int k) const;

  ~CameraFleet();

 private:
  std::vector<TestCamera> cameras_;
  std::unique_ptr<CDeviceMng> registry_;
};

// ---- the main window's routing of device events ----

// The status callback of every login while it lives: each device-library
// state goes to the play window of the channel as the main window applies
// it (connected, lost, reconnecting, failed; record started and stopped).
class StatusRouter : public ui::Window {
 public:
  StatusRouter(CPlayFrame& grid, TreeStates* tree, Recorder* recorder);
  ~StatusRouter() override;

  static int Callback(intptr_t context, int code, intptr_t valueA, intptr_t valueB);

 protected:
  ui::LRESULT WindowProc(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) override;

 private:
  CPlayFrame& grid_;
  TreeStates* tree_;
  Recorder* recorder_;
};

// ---- a grid in a window of its own ----

struct GridScene {
  // The grid at (0, 0, width, height) of a top-level window, with the play
  // bar below it, every link set, and the status routing.
  explicit GridScene(int split = 4, int width = 640, int height = 360);
  ~GridScene();

  // Opens a channel as the tree's double-click does, in window `index`.
  void OpenIn(int index, CIDevice* channel);
  // Waits (rendering the grid) until the window shows pictures; bounded
  // generously, since a loaded machine under the sanitizers decodes slowly.
  bool WaitForPictures(int index, std::chrono::milliseconds timeout = 30s);
  ui::Bitmap RenderGrid();
  // The video area of window `index` in the grid's coordinates.
  ui::Rect VideoRectInGrid(int index);

  int split;  // in the settings before the grid reads them
  ui::Window host;
  HostRecorder hostLinks;
  TreeStates tree;
  Recorder recorder;
  CPlayFrame grid;
  CPlaybar playbar;
  std::unique_ptr<StatusRouter> router;
};

// ---- pixels ----

using test_support::MeanColour;
using test_support::Near;
// Pixels of the rectangle that are pure enough red (the record mark).
int RedPixels(const ui::Bitmap& picture, const ui::Rect& area);
std::string SaveShot(const ui::Bitmap& picture, const std::string& name);

}  // namespace video_test
