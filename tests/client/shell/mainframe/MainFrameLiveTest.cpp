// The main frame on the real parts, offscreen on a screen of 1280 x 800: the
// start-up with its scripted login, the real device library and two
// simulated cameras on loopback added through the tree's add-device dialog.
// A double-click on a channel plays it in the selected window; the pages and
// the tray menu are pictured with both cameras playing; the exit keeps every
// preview when cancelled and shuts everything down with the password, and
// the next run restores the layout; the alarm pop-ups go through the frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "client/devices/DbFunctions.h"
#include "client/devices/DeviceMng.h"
#include "client/devices/DeviceNodes.h"
#include "client/devices/IDevice.h"
#include "client/devices/WindowMessages.h"
#include "client/manage/devices/AddDeviceDlg.h"
#include "client/shell/ExitDlg.h"
#include "client/shell/LoginDlg.h"
#include "client/shell/MainWindowFactory.h"
#include "client/shell/VistrelApp.h"
#include "client/shell/mainframe/MainFrame.h"
#include "client/video/grid/PlayWindow.h"
#include "platform/ui/testing/UiTesting.h"
#include "sim/camsim/Camera.h"
#include "tests/client/shell/ShellTestSupport.h"
#include "tests/support/SmallCamera.h"

namespace {

using namespace std::chrono_literals;
using shell_test::LogRows;
using shell_test::StandInTray;
using shell_test::TestAppRoot;

// The screen this program's windows stand on: wide enough for the toolbar's
// buttons to stand apart. Set before the offscreen application is made.
[[maybe_unused]] const bool g_screen = [] {
  setenv("QT_QPA_PLATFORM", "offscreen:configfile=" MAINFRAME_TEST_SCREEN, 1);
  return true;
}();

constexpr int kChannelsPerCamera = 3;

ui::TreeItem FindItem(const ui::TreeView& tree, ui::TreeItem parent, const std::string& text) {
  for (ui::TreeItem item = tree.GetChildItem(parent); item != 0; item = tree.GetNextSiblingItem(item)) {
    if (tree.GetItemText(item) == text) return item;
    if (const ui::TreeItem found = FindItem(tree, item, text)) return found;
  }
  return 0;
}

std::vector<std::string> ChildTexts(const ui::TreeView& tree, ui::TreeItem parent) {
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

  // The program's start-up in `languageId`, signed in as admin.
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
    InstallMainFrame(*app_, parts);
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

  // The tree's add-device command from its menu on the root area, the form
  // filled and added.
  void AddCamera(const std::string& name, const camsim::Camera& camera) {
    ui::testing::MenuScript menu([](ui::PopupMenu::Tracking& tracking) { tracking.ChooseCommand(ID_DEVTREE_ADDDEVICE); });
    ui::testing::ModalScript dialogs;
    int result = -1;
    dialogs.Answer(ui::IDCANCEL, [&](ui::Dialog& form) {
      ui::testing::SetText(form, IDC_ADDDEV_NAME, name);
      ui::testing::SetText(form, IDC_ADDDEV_IP, "127.0.0.1");
      ui::testing::SetText(form, IDC_ADDDEV_PORT, std::to_string(camera.DevicePort()));
      ui::testing::SetText(form, IDC_ADDDEV_HTTPPORT, std::to_string(camera.HttpPort()));
      // The count a camera found on the LAN fills in.
      form.SetDlgItemText(IDC_ADDDEV_CHANNELS, std::to_string(kChannelsPerCamera));
      ui::testing::Click(form, ui::IDOK);
      result = form.HasEnded() ? form.Result() : -1;
    });
    const ui::Point at = LabelPoint(Tree().GetRootAreaItem());
    ui::testing::Mouse(Tree(), ui::WM_RBUTTONDOWN, at);
    ui::testing::Mouse(Tree(), ui::WM_RBUTTONUP, at);
    ui::testing::Pump(20);
    ASSERT_EQ(menu.Tracked(), 1);
    ASSERT_EQ(dialogs.Runs().size(), 1u);
    EXPECT_EQ(dialogs.Runs()[0].templateId, IDD_DLG_ADDDEVICE);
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
  std::vector<std::unique_ptr<camsim::Camera>> cameras_;
  CVistrelApp::Seams seams_;
  ui::testing::MessageBoxScript boxes_;
  std::unique_ptr<CVistrelApp> app_;
  CMainFrame* frame_ = nullptr;
  StandInTray* tray_ = nullptr;
};

class LiveMainFrameShots : public LiveMainFrame, public ::testing::WithParamInterface<shell_test::ShotLanguage> {};

TEST_P(LiveMainFrameShots, CamerasAddedThroughTheDialogPlayOnADoubleClickAndEveryPageIsPictured) {
  StartProgram(GetParam().id);
  const std::string language = GetParam().tag;
  ASSERT_GE(frame_->GetClientRect().Width(), 1024);
  AddBothCameras();

  // The root area holds both cameras, each its channels.
  const ui::TreeItem rootArea = Tree().GetRootAreaItem();
  ASSERT_NE(rootArea, 0);
  EXPECT_EQ(ChildTexts(Tree(), rootArea), (std::vector<std::string>{"Front", "Back"}));
  for (const char* camera : {"Front", "Back"}) {
    EXPECT_EQ(ChildTexts(Tree(), Item(camera)).size(), static_cast<std::size_t>(kChannelsPerCamera)) << camera;
  }

  // A double-click opens the channel in the selected window, and it plays.
  DoubleClickChannel("Front", 1, 0);
  DoubleClickChannel("Back", 2, 3);
  EXPECT_EQ(Grid().GetPlayWindow(0)->GetChannel(), Channel("Front", 1));
  EXPECT_EQ(Grid().GetPlayWindow(3)->GetChannel(), Channel("Back", 2));
  EXPECT_EQ(Channel("Back", 2)->GetPlayWndIndex(), 3);
  EXPECT_TRUE(ShowsNewPictures(0));
  EXPECT_TRUE(ShowsNewPictures(3));
  EXPECT_EQ(Streams(0, 1), 1);
  EXPECT_EQ(Streams(1, 2), 1);

  const struct {
    int button;
    int page;
    const char* name;
  } pages[] = {{IDC_TOOLBAR_CONTROL_PANEL, kPageControlPanel, "main_control_panel"},
               {IDC_TOOLBAR_PLAYBACK, kPagePlayback, "main_playback_page"},
               {IDC_TOOLBAR_EMAP, kPageEmap, "main_emap_page"},
               {IDC_TOOLBAR_PREVIEW, kPagePreview, "main_preview_page"}};
  for (const auto& page : pages) {
    CPngButton* button = frame_->View().ToolBar().Button(page.button);
    ASSERT_NE(button, nullptr);
    ui::Window::SendCommandToParent(*button, ui::BN_CLICKED);
    ui::testing::Pump(20);
    EXPECT_EQ(frame_->View().CurrentPage(), page.page);
    EXPECT_TRUE(button->IsChecked());
    if (page.page == kPagePreview) {
      EXPECT_TRUE(ShowsNewPictures(0));
      EXPECT_TRUE(ShowsNewPictures(3));
    }
    const std::string shot = ui::testing::SavePng(*frame_, std::string(page.name) + "_" + language);
    EXPECT_EQ(ui::testing::ShotProblems(shot), "");
  }
  ui::testing::MenuScript menu([&](ui::PopupMenu::Tracking& tracking) {
    EXPECT_EQ(tracking.ItemCount(), 2);
    tracking.Render().SavePng(ui::testing::ShotsFolder() + "/main_tray_menu_" + language + ".png");
    tracking.Dismiss();
  });
  frame_->SendMessage(WM_TRAY_NOTIFY, kTrayIconId, ui::WM_RBUTTONDOWN);
  EXPECT_EQ(menu.Tracked(), 1);
}

INSTANTIATE_TEST_SUITE_P(Languages, LiveMainFrameShots, ::testing::ValuesIn(shell_test::kShotLanguages),
                         [](const ::testing::TestParamInfo<shell_test::ShotLanguage>& info) {
                           return std::string(info.param.tag);
                         });

TEST_F(LiveMainFrame, TheTrayExitCancelledKeepsThePreviewsThePasswordShutsDownAndTheNextRunRestoresTheLayout) {
  StartProgram();
  AddBothCameras();
  DoubleClickChannel("Front", 1, 0);
  DoubleClickChannel("Back", 1, 1);
  ASSERT_TRUE(ShowsNewPictures(0));
  ASSERT_TRUE(ShowsNewPictures(1));

  // The tray menu's exit, the exit dialog cancelled: every preview plays on.
  {
    ui::testing::MenuScript menu([](ui::PopupMenu::Tracking& tracking) { tracking.ChooseCommand(ID_APP_EXIT); });
    ui::testing::ModalScript dialogs;
    dialogs.Answer(ui::IDCANCEL);
    frame_->SendMessage(WM_TRAY_NOTIFY, kTrayIconId, ui::WM_RBUTTONDOWN);
    ui::testing::Pump(20);
    EXPECT_EQ(menu.Tracked(), 1);
    ASSERT_EQ(dialogs.Runs().size(), 1u);
    EXPECT_EQ(dialogs.Runs()[0].templateId, IDD_DLG_EXIT);
  }
  ASSERT_TRUE(frame_->IsWindow());
  EXPECT_EQ(Grid().GetPlayWindow(0)->GetChannel(), Channel("Front", 1));
  EXPECT_EQ(Grid().GetPlayWindow(1)->GetChannel(), Channel("Back", 1));
  EXPECT_TRUE(ShowsNewPictures(0));
  EXPECT_TRUE(ShowsNewPictures(1));
  EXPECT_EQ(Streams(0, 1), 1);
  EXPECT_EQ(Streams(1, 1), 1);

  // The close box and the password: the layout kept, both log rows written,
  // every connection closed, the registry gone, the settings saved.
  const std::filesystem::path layout = root_.File("config/Layout.xml");
  std::filesystem::remove(layout);
  CloseWithPassword("admin");
  ASSERT_FALSE(app_->MainWindow() != nullptr && app_->MainWindow()->IsWindow());
  EXPECT_TRUE(std::filesystem::is_regular_file(layout));
  const std::vector<std::string> rows = LogRows();
  EXPECT_NE(std::find(rows.begin(), rows.end(), "100/1001"), rows.end());
  EXPECT_EQ(rows.back(), "100/1002");
  for (const auto& camera : cameras_) {
    EXPECT_TRUE(camera->WaitUntil(
        [&] {
          const std::vector<camsim::SessionRecord> log = camera->SessionLog();
          return camera->Sessions() == 0 &&
                 std::none_of(log.begin(), log.end(), [](const camsim::SessionRecord& s) { return s.Running(); });
        },
        10s))
        << camera->Config().name;
  }
  EXPECT_EQ(app_->DeviceMng(), nullptr);
  const std::filesystem::path config = root_.File("config/config.xml");
  std::filesystem::remove(config);
  EXPECT_EQ(app_->ExitInstance(), 0);
  app_.reset();
  EXPECT_TRUE(std::filesystem::is_regular_file(config));

  // The next run opens the same channels in the same windows.
  StartProgram();
  EXPECT_TRUE(ui::testing::WaitUntil([&] {
    return Grid().GetPlayWindow(0)->GetChannel() == Channel("Front", 1) &&
           Grid().GetPlayWindow(1)->GetChannel() == Channel("Back", 1);
  }));
  EXPECT_TRUE(ShowsNewPictures(0));
  EXPECT_TRUE(ShowsNewPictures(1));
}

TEST_F(LiveMainFrame, ThePreviewButtonsFollowTheSelectedWindowAndZoomWithinItsBounds) {
  StartProgram();
  AddBothCameras();
  DoubleClickChannel("Front", 1, 0);
  ASSERT_TRUE(ShowsNewPictures(0));
  CToolBarDlg& toolbar = frame_->View().ToolBar();
  const auto checked = [&] {
    std::vector<int> ids;
    for (int id : {IDC_TOOLBAR_CLOSE, IDC_TOOLBAR_CAPTURE, IDC_TOOLBAR_RECORD, IDC_TOOLBAR_SOUND, IDC_TOOLBAR_TALK,
                   IDC_TOOLBAR_ZOOM_OUT, IDC_TOOLBAR_ZOOM_IN}) {
      if (toolbar.Button(id)->IsChecked()) ids.push_back(id);
    }
    return ids;
  };
  const auto press = [&](int id) {
    ui::Window::SendCommandToParent(*toolbar.Button(id), ui::BN_CLICKED);
    ui::testing::Pump();
  };

  // A playing window checks Close; an empty one nothing.
  Grid().SelectWindow(0);
  frame_->UpdatePreviewButtons();
  EXPECT_EQ(checked(), (std::vector<int>{IDC_TOOLBAR_CLOSE}));
  Grid().SelectWindow(4);
  frame_->UpdatePreviewButtons();
  EXPECT_EQ(checked(), std::vector<int>{});

  // Zoom only while a channel plays, between the whole picture and level 9.
  press(IDC_TOOLBAR_ZOOM_IN);
  EXPECT_EQ(Grid().GetPlayWindow(4)->ZoomLevel(), 0);
  Grid().SelectWindow(0);
  CPlayWindow& playing = *Grid().GetPlayWindow(0);
  for (int i = 0; i < kMaxZoomLevel + 3; ++i) press(IDC_TOOLBAR_ZOOM_IN);
  EXPECT_EQ(playing.ZoomLevel(), kMaxZoomLevel);
  press(IDC_TOOLBAR_ZOOM_OUT);
  EXPECT_EQ(playing.ZoomLevel(), kMaxZoomLevel - 1);
  for (int i = 0; i < kMaxZoomLevel + 3; ++i) press(IDC_TOOLBAR_ZOOM_OUT);
  EXPECT_EQ(playing.ZoomLevel(), 0);

  // Close stops the selected window, its stream and its checks.
  press(IDC_TOOLBAR_CLOSE);
  EXPECT_EQ(playing.GetChannel(), nullptr);
  EXPECT_EQ(checked(), std::vector<int>{});
  EXPECT_TRUE(StreamsBecome(0, 1, 0));
}

TEST_F(LiveMainFrame, AlarmPopupsThroughTheFrameFourAtMostEachChannelOnceEachOnItsOwnConnection) {
  StartProgram();
  AddBothCameras();
  CElectronicMapMng& emap = frame_->View().EmapPage();
  struct Shown {
    int camera;
    int number;
  };
  const Shown first[] = {{0, 1}, {0, 2}, {0, 3}, {1, 1}};
  const auto channel = [&](const Shown& s) { return Channel(s.camera == 0 ? "Front" : "Back", s.number); };
  for (const Shown& s : first) EXPECT_EQ(frame_->PopupAlarmVideo(channel(s)->GetNodeUID()), 1);
  EXPECT_EQ(frame_->FindFreePopup(), -1);
  for (int k = 0; k < CVideoPopupSet::kCount; ++k) {
    const Shown& s = first[k];
    CVideoPopupDlg& popup = emap.Popup(k);
    EXPECT_TRUE(popup.IsBusy()) << k;
    EXPECT_TRUE(popup.IsWindowVisible()) << k;
    ASSERT_NE(popup.OwnChannel(), nullptr);
    EXPECT_EQ(popup.OwnChannel()->GetID(), channel(s)->GetID()) << k;
    EXPECT_EQ(popup.OwnChannel()->GetPopupShown(), 1) << k;
    EXPECT_TRUE(StreamsBecome(s.camera, s.number, 1)) << k;
  }

  // A fifth alarm finds all four busy and opens nothing.
  CIDevice* fifth = Channel("Back", 2);
  EXPECT_EQ(frame_->PopupAlarmVideo(fifth->GetNodeUID()), 1);
  ui::testing::Pump(200);
  int index = -1;
  EXPECT_FALSE(frame_->FindPopupOfChannel(fifth->GetID(), index));
  EXPECT_EQ(Streams(1, 2), 0);

  // Closing one clears its flags and ends its own connection only.
  frame_->ClosePopup(3);
  CVideoPopupDlg& closed = emap.Popup(3);
  EXPECT_FALSE(closed.IsBusy());
  EXPECT_FALSE(closed.IsWindowVisible());
  EXPECT_EQ(closed.OwnChannel()->GetPopupShown(), 0);
  EXPECT_EQ(closed.OwnChannel()->GetPopupIndex(), -1);
  EXPECT_FALSE(frame_->FindPopupOfChannel(Channel("Back", 1)->GetID(), index));
  EXPECT_TRUE(StreamsBecome(1, 1, 0));
  EXPECT_EQ(Streams(0, 1), 1);
  EXPECT_EQ(frame_->FindFreePopup(), 3);

  // A channel shown already is never shown twice, even with a pop-up free.
  ASSERT_TRUE(frame_->FindPopupOfChannel(Channel("Front", 2)->GetID(), index));
  EXPECT_EQ(index, 1);
  EXPECT_EQ(frame_->PopupAlarmVideo(Channel("Front", 2)->GetNodeUID()), 1);
  ui::testing::Pump(200);
  EXPECT_EQ(frame_->FindFreePopup(), 3);
  EXPECT_EQ(Streams(0, 2), 1);
  // An uid no node has opens nothing.
  EXPECT_EQ(frame_->PopupAlarmVideo(987654), 1);
  EXPECT_EQ(frame_->FindFreePopup(), 3);

  // Now the fifth fits.
  EXPECT_EQ(frame_->PopupAlarmVideo(fifth->GetNodeUID()), 1);
  ASSERT_TRUE(frame_->FindPopupOfChannel(fifth->GetID(), index));
  EXPECT_EQ(index, 3);
  EXPECT_TRUE(StreamsBecome(1, 2, 1));

  for (int k = 0; k < CVideoPopupSet::kCount; ++k) frame_->ClosePopup(k);
  EXPECT_EQ(frame_->FindFreePopup(), 0);
  for (const Shown& s : first) EXPECT_TRUE(StreamsBecome(s.camera, s.number, 0));
  EXPECT_TRUE(StreamsBecome(1, 2, 0));
}

}  // namespace
