#pragma once
// The main frame on the real parts, as its tests share it: the start-up with
// its scripted login (with or without the program's engine), the real device
// library and two simulated cameras on loopback (each with a flat background
// of its own), added through the tree's add-device dialog, played by a real
// double-click and closed through the exit dialog.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/devices/model/DbFunctions.h"
#include "client/devices/model/DeviceMng.h"
#include "client/devices/model/DeviceNodes.h"
#include "client/devices/model/IDevice.h"
#include "client/devices/base/WindowMessages.h"
#include "client/manage/devices/AddDeviceDlg.h"
#include "client/shell/ExitDlg.h"
#include "client/shell/LoginDlg.h"
#include "client/shell/MainWindowFactory.h"
#include "client/shell/VistrelApp.h"
#include "client/shell/mainframe/ProgramEngine.h"
#include "client/shell/mainframe/MainFrame.h"
#include "client/video/grid/PlayWindow.h"
#include "platform/ui/testing/UiTesting.h"
#include "sim/camsim/Camera.h"
#include "tests/client/shell/ShellTestSupport.h"
#include "tests/support/SmallCamera.h"

namespace mainframe_test {

using namespace std::chrono_literals;
using shell_test::LogRows;
using shell_test::StandInTray;
using shell_test::TestAppRoot;

// The screen this program's windows stand on: wide enough for the toolbar's
// buttons to stand apart. Set before the offscreen application is made; a
// child run of a test on an X server keeps that server.
[[maybe_unused]] inline const bool g_screen = [] {
  const char* given = std::getenv("QT_QPA_PLATFORM");
  const bool onX = std::getenv("VISTREL_CHILD_RUN") != nullptr && given != nullptr && std::string_view(given) == "xcb";
  if (!onX) setenv("QT_QPA_PLATFORM", "offscreen:configfile=" MAINFRAME_TEST_SCREEN, 1);
  return true;
}();

inline constexpr int kChannelsPerCamera = 3;
// The cameras' backgrounds, 0xRRGGBB.
inline constexpr std::uint32_t kCameraColours[] = {0x3050D0, 0xC0C030};


using namespace std::chrono_literals;
using shell_test::LogRows;
using shell_test::StandInTray;
using shell_test::TestAppRoot;

inline ui::TreeItem FindItem(const ui::TreeView& tree, ui::TreeItem parent, const std::string& text) {
  for (ui::TreeItem item = tree.GetChildItem(parent); item != 0; item = tree.GetNextSiblingItem(item)) {
    if (tree.GetItemText(item) == text) return item;
    if (const ui::TreeItem found = FindItem(tree, item, text)) return found;
  }
  return 0;
}

inline std::vector<std::string> ChildTexts(const ui::TreeView& tree, ui::TreeItem parent) {
  std::vector<std::string> texts;
  for (ui::TreeItem item = tree.GetChildItem(parent); item != 0; item = tree.GetNextSiblingItem(item)) {
    texts.push_back(tree.GetItemText(item));
  }
  return texts;
}

class LiveMainFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"Front", "Back"}) {
      camsim::CameraConfig config = test_support::SmallCamera("127.0.0.1", kChannelsPerCamera);
      config.name = name;
      config.background = kCameraColours[cameras_.size()];
      auto camera = std::make_unique<camsim::Camera>(config);
      std::string error;
      ASSERT_TRUE(camera->Start(&error)) << error;
      cameras_.push_back(std::move(camera));
    }
  }
  void TearDown() override {
    StopProgram();
    SetMainWindowFactory({});
  }

  // The program's start-up in `languageId`, signed in as admin; with the
  // program's engine when `engine_` is made.
  void StartProgram(int languageId = 0) {
    if (languageId != 0) root_.WriteLanguageIni(languageId);
    seams_.instanceName = shell_test::UniqueInstanceName();
    app_ = std::make_unique<CVistrelApp>(std::vector<std::string>{}, seams_);
    MainFrameParts parts;
    parts.makeTray = [this]() -> std::unique_ptr<ui::TrayIcon> {
      auto made = std::make_unique<StandInTray>();
      tray_ = made.get();
      return made;
    };
    if (engine_) {
      InstallMainFrameWithEngine(*app_, *engine_, parts);
    } else {
      InstallMainFrame(*app_, parts);
    }
    ui::testing::ModalScript login;
    shell_test::AnswerLoginAsAdmin(login);
    ASSERT_TRUE(app_->InitInstance());
    frame_ = dynamic_cast<CMainFrame*>(app_->MainWindow());
    ASSERT_NE(frame_, nullptr);
    frame_->ShowWindow(ui::SW_SHOWMAXIMIZED);
    ui::testing::Pump(50);
  }
  void StopProgram() {
    if (app_) app_->ExitInstance();
    app_.reset();
    frame_ = nullptr;
    tray_ = nullptr;
  }

  CDeviceTree& Tree() { return frame_->View().Tree(); }
  CPlayFrame& Grid() { return frame_->View().Grid(); }
  ui::TreeItem Item(const std::string& text) { return FindItem(Tree(), ui::TVI_ROOT, text); }

  ui::Point LabelPoint(ui::TreeItem item) {
    Tree().EnsureVisible(item);
    ui::Rect label;
    EXPECT_TRUE(Tree().GetItemRect(item, label, true)) << item;
    return ui::Point{label.left + 3, (label.top + label.bottom) / 2};
  }

  // A real right-click on the item and `command` chosen from its menu; the
  // dialog the command opens is worked by `act` and closed after it when it
  // is still open. The dialog's template, or -1 when no dialog ran.
  int RunFromMenu(ui::TreeItem item, int command, const std::function<void(ui::Dialog&)>& act) {
    ui::testing::MenuScript menu([command](ui::PopupMenu::Tracking& tracking) { tracking.ChooseCommand(command); });
    ui::testing::ModalScript dialogs;
    dialogs.Answer(ui::IDCANCEL, [&](ui::Dialog& form) {
      act(form);
      if (!form.HasEnded()) ui::testing::CloseBox(form);
    });
    const ui::Point at = LabelPoint(item);
    ui::testing::Mouse(Tree(), ui::WM_RBUTTONDOWN, at);
    ui::testing::Mouse(Tree(), ui::WM_RBUTTONUP, at);
    ui::testing::Pump(20);
    EXPECT_EQ(menu.Tracked(), 1);
    EXPECT_EQ(dialogs.Runs().size(), 1u);
    return menu.Tracked() == 1 && dialogs.Runs().size() == 1 ? dialogs.Runs()[0].templateId : -1;
  }

  // The tree's add-device command from its menu on the root area, the form
  // filled and added.
  void AddCamera(const std::string& name, const camsim::Camera& camera) {
    int result = -1;
    const int dialog = RunFromMenu(Tree().GetRootAreaItem(), ID_DEVTREE_ADDDEVICE, [&](ui::Dialog& form) {
      ui::testing::SetText(form, IDC_ADDDEV_NAME, name);
      ui::testing::SetText(form, IDC_ADDDEV_IP, "127.0.0.1");
      ui::testing::SetText(form, IDC_ADDDEV_PORT, std::to_string(camera.DevicePort()));
      ui::testing::SetText(form, IDC_ADDDEV_HTTPPORT, std::to_string(camera.HttpPort()));
      // The count a camera found on the LAN fills in.
      form.SetDlgItemText(IDC_ADDDEV_CHANNELS, std::to_string(kChannelsPerCamera));
      ui::testing::Click(form, ui::IDOK);
      result = form.HasEnded() ? form.Result() : -1;
    });
    EXPECT_EQ(dialog, IDD_DLG_ADDDEVICE);
    ASSERT_EQ(result, ui::IDOK);
    ASSERT_NE(Item(name), 0);
  }
  void AddBothCameras() {
    AddCamera("Front", *cameras_[0]);
    AddCamera("Back", *cameras_[1]);
  }
  // The item of channel `number` (1 ...) of a camera: every camera names its
  // channels alike.
  ui::TreeItem ChannelItem(const std::string& camera, int number) {
    ui::TreeItem item = Tree().GetChildItem(Item(camera));
    while (item != 0 && --number > 0) item = Tree().GetNextSiblingItem(item);
    return item;
  }
  CIDevice* Channel(const std::string& camera, int number) { return Tree().NodeOf(ChannelItem(camera, number)); }

  // A real double-click on the channel's item, with window `window` selected.
  void DoubleClickChannel(const std::string& camera, int number, int window) {
    Grid().SelectWindow(window);
    ui::testing::DoubleClickAt(Tree(), LabelPoint(ChannelItem(camera, number)));
    ui::testing::Pump(20);
  }

  // Waits (bounded) until play window `index` painted a picture it had not before.
  bool ShowsNewPictures(int index) {
    CVideoArea& area = Grid().GetPlayWindow(index)->VideoArea();
    const std::uint64_t before = area.ShownGeneration();
    return ui::testing::WaitUntil(
        [&] {
          ui::testing::Render(*frame_);
          ui::testing::Pump();
          return area.HasFrame() && area.ShownGeneration() > before;
        },
        30s);
  }

  // The streams camera `k` sends now on `channel` (1 ...), either stream.
  int Streams(int k, int channel) const {
    int n = 0;
    for (const camsim::SessionRecord& s : cameras_[static_cast<std::size_t>(k)]->SessionLog()) {
      n += s.Running() && s.channel == channel;
    }
    return n;
  }
  bool StreamsBecome(int k, int channel, int count) {
    return cameras_[static_cast<std::size_t>(k)]->WaitUntil([&] { return Streams(k, channel) == count; }, 10s);
  }

  // The close box, the exit dialog answered with `password`.
  void CloseWithPassword(const std::string& password) {
    ui::testing::ModalScript dialogs;
    dialogs.Answer(ui::IDCANCEL, [password](ui::Dialog& exit) {
      ui::testing::SetText(exit, IDC_EXIT_PASSWORD, password);
      ui::testing::Click(exit, ui::IDOK);
    });
    ui::testing::CloseBox(*frame_);
    ui::testing::Pump(20);
  }

  TestAppRoot root_;
  std::unique_ptr<ProgramEngine> engine_;  // outlives the program's main window
  std::vector<std::unique_ptr<camsim::Camera>> cameras_;
  CVistrelApp::Seams seams_;
  ui::testing::MessageBoxScript boxes_;
  std::unique_ptr<CVistrelApp> app_;
  CMainFrame* frame_ = nullptr;
  StandInTray* tray_ = nullptr;
};

}  // namespace mainframe_test
