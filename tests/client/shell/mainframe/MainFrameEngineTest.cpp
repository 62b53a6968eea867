// The main frame with the program's engine, on the real parts: a simulated
// camera's motion on a playing channel runs its alarm scheme through the
// frame (the toast of the alarm recording, the pop-up with the camera's own
// picture, the Alarm row), pictured in Chinese and English; and the exit
// joins every engine thread while a clock request waits on a silent camera
// and a cyclic deletion of many files is under way; a playback pane's
// snapshot reaches the log, the toast and the picture window; a camera's
// address edited while it is away reconnects its scheduled channel there,
// which records again.
#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "client/devices/stores/AlarmSchemeStore.h"
#include "client/devices/stores/StoreSchemeStore.h"
#include "client/devices/app/AppServices.h"
#include "client/devices/logs/LogCodes.h"
#include "client/manage/devices/ChannelInfoDlg.h"
#include "client/manage/devices/DeviceInfoDlg.h"
#include "client/manage/devices/DeviceTree.h"
#include "client/shell/MsgPaoDlg.h"
#include "client/shell/engine/Engine.h"
#include "client/video/popup/VideoPopupDlg.h"
#include "client/video/tools/PictureWnd.h"
#include "platform/media/JpegEncoder.h"
#include "tests/client/shell/mainframe/LiveMainFrame.h"
#include "tests/support/MeanColour.h"

namespace mainframe_test {
namespace {

namespace fs = std::filesystem;

// Free space the engine sees per drive letter, set by the test at any time.
class FreeSpace {
 public:
  void Set(char letter, std::uint64_t megabytes) {
    std::lock_guard lock(mutex_);
    megabytes_[letter] = megabytes;
  }
  std::optional<std::uint64_t> Bytes(char letter) const {
    std::lock_guard lock(mutex_);
    const auto found = megabytes_.find(letter);
    if (found == megabytes_.end()) return std::nullopt;
    return found->second << 20;
  }

 private:
  mutable std::mutex mutex_;
  std::map<char, std::uint64_t> megabytes_;
};

// The names of this process's threads that start with "vistrel-" (the
// engine's own).
std::vector<std::string> EngineThreads() {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it("/proc/self/task", error), end; !error && it != end; it.increment(error)) {
    std::string name;
    std::getline(std::ifstream(it->path() / "comm"), name);
    if (name.rfind("vistrel-", 0) == 0) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<fs::path> FilesBelow(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it->is_regular_file(error)) files.push_back(it->path());
  }
  return files;
}

class EngineMainFrame : public LiveMainFrame {
 protected:
  // The program's engine over drives C and D in the app root and the test's
  // free space (plenty on both until the test says otherwise).
  void SetUp() override {
    LiveMainFrame::SetUp();
    for (char letter : {'C', 'D'}) {
      fs::create_directories(Drive(letter));
      free_.Set(letter, 100000);
    }
    fs::create_directories(root_.File("config"));
    std::ofstream(root_.File("config/drives.xml"))
        << "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n<Drives><Item letter=\"C\" path=\"" << Drive('C').string()
        << "\"/><Item letter=\"D\" path=\"" << Drive('D').string() << "\"/></Drives>";
    engine_ = std::make_unique<ProgramEngine>([this](EngineContext& context) {
      context.freeSpace = [this](char letter) { return free_.Bytes(letter); };
    });
  }

  fs::path Drive(char letter) const { return root_.File(std::string("drive_") + letter); }
  CEngine& Engine() { return *engine_->Engine(); }

  // The channel's properties from the tree's menu, the entry of `combo`
  // whose data is `id` chosen and applied.
  void ChooseInChannelDialog(const std::string& camera, int number, int combo, int id) {
    bool chosen = false;
    const int dialog = RunFromMenu(ChannelItem(camera, number), ID_DEVTREE_CHPROPERTY, [&](ui::Dialog& form) {
      auto* box = form.Item<ui::ComboBox>(combo);
      for (int i = 0; box != nullptr && i < box->GetCount(); ++i) {
        if (box->GetItemData(i) == id) {
          box->UserSelect(i);
          chosen = true;
        }
      }
      ui::testing::Click(form, ui::IDOK);
    });
    EXPECT_EQ(dialog, IDD_DLG_CHINFO);
    ASSERT_TRUE(chosen) << "entry " << id << " offered";
  }
  // The channel's motion scheme set to `scheme` and applied.
  void SetMotionScheme(const std::string& camera, int number, int scheme) {
    ChooseInChannelDialog(camera, number, IDC_CHINFO_MOTION, scheme);
    ASSERT_EQ(Channel(camera, number)->GetExt(EXT_MOTION_SCHEME), scheme);
  }

  // Closes the program with the password; how long the close took.
  std::chrono::milliseconds TimedClose() {
    const auto before = std::chrono::steady_clock::now();
    CloseWithPassword("admin");
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before);
  }

  FreeSpace free_;
};

class EngineMainFrameShots : public EngineMainFrame,
                             public ::testing::WithParamInterface<shell_test::ShotLanguage> {};

TEST_P(EngineMainFrameShots, MotionOnAPlayingChannelShowsTheToastAndThePopupWithTheCamerasPicture) {
  StartProgram(GetParam().id);
  const std::string language = GetParam().tag;
  AddBothCameras();
  // Scheme 1 as made on first use: recording, sound, pop-up and snapshot.
  AlarmScheme scheme;
  ASSERT_TRUE(AlarmSchemeStore::GetInstance().Get(1, scheme));
  ASSERT_NE(scheme.Record * scheme.Sound * scheme.Preview * scheme.Capture, 0);
  SetMotionScheme("Front", 2, 1);
  DoubleClickChannel("Front", 2, 0);
  ASSERT_TRUE(ShowsNewPictures(0));

  cameras_[0]->RaiseMotionStart(2);

  // The pop-up opens on the channel and shows the camera's own picture.
  CIDevice* channel = Channel("Front", 2);
  int index = -1;
  ASSERT_TRUE(ui::testing::WaitUntil([&] { return frame_->FindPopupOfChannel(channel->GetID(), index); }, 20s));
  CVideoPopupDlg& popup = frame_->View().EmapPage().Popup(index);
  EXPECT_TRUE(popup.IsWindowVisible());
  const ui::Rect client = popup.GetClientRect();
  const ui::Rect middle{client.Width() / 4, client.Height() / 4, client.Width() * 3 / 4, client.Height() * 3 / 4};
  ui::COLORREF shown = ui::CLR_INVALID;
  EXPECT_TRUE(ui::testing::WaitUntil(
      [&] {
        shown = test_support::MeanColour(ui::testing::Render(popup), middle);
        return popup.VideoArea().HasFrame() && test_support::Near(shown, kCameraColours[0], 60);
      },
      20s))
      << "the pop-up shows " << std::hex << shown;

  // The toast reports the actions, each once: the alarm recording the
  // library started and the snapshot. The device library reports the two
  // from threads of its own, so either may come first.
  CMsgPaoDlg* toast = frame_->Toast();
  ASSERT_NE(toast, nullptr);
  const auto text = [](const char* key) { return GetAppServices().GetString("LOG_MSG_STRING", key); };
  const std::vector<std::string> actions{text("IDS_LINK_RECORD_SUCCESS"), text("IDS_CAPTURE_SUCCESS")};
  const auto logged = [&] {
    std::vector<std::string> seen;
    for (DbRecordset r = DbOpenRecordset("SELECT DETAIL FROM [Log] ORDER BY ID"); r.IsOpen() && !r.IsEOF(); r.MoveNext()) {
      const std::string detail = r.Field("DETAIL").ToText();
      for (const std::string& action : actions) {
        if (detail.rfind(action + " Front(", 0) == 0) seen.push_back(action);
      }
    }
    return seen;
  };
  EXPECT_TRUE(ui::testing::WaitUntil([&] { return logged().size() == 2; }, 20s));
  std::vector<std::string> seen = logged();
  const std::string last = seen.empty() ? std::string() : seen.back();
  std::sort(seen.begin(), seen.end());
  std::vector<std::string> expected = actions;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(seen, expected);
  // Up now: the last of them, or the end of the alarm recording (10 s) when
  // the machine is slow.
  const std::string shownText = ui::testing::GetText(*toast, IDC_MSGPAO_TEXT);
  EXPECT_TRUE((!last.empty() && shownText.rfind(last, 0) == 0) ||
              shownText.rfind(text("IDS_LINK_RECORD_STOP"), 0) == 0)
      << shownText;
  // A message starts the toast's rise; its window shows at the rise's first
  // tick, and it holds once risen far enough to be read in its picture. A
  // loaded machine may take longer to come here than the toast holds: then
  // the same message raises it again, as a next message would.
  if (!toast->Motion().Rising() && !toast->Motion().Holding()) toast->ShowMessage(0, shownText);
  EXPECT_TRUE(ui::testing::WaitUntil([&] { return toast->IsWindowVisible(); }, 60s));
  EXPECT_TRUE(ui::testing::WaitUntil([&] { return toast->Motion().Holding(); }, 60s));

  const std::string frameShot = ui::testing::SavePng(*frame_, "alarm_main_window_" + language);
  EXPECT_EQ(ui::testing::ShotProblems(frameShot), "") << frameShot;
  // The pop-up and the toast are windows of their own, pictured with their captions.
  for (ui::Window* window : std::vector<ui::Window*>{&popup, toast}) {
    const std::string shot =
        ui::testing::ShotsFolder() + "/alarm_" + (window == toast ? "toast_" : "popup_") + language + ".png";
    ASSERT_TRUE(ui::testing::WithTitleBar(ui::testing::Render(*window), window->GetWindowText()).SavePng(shot));
    EXPECT_EQ(ui::testing::ShotProblems(shot), "") << shot;
  }

  // One Alarm row for the motion; the alarm recording in the Alarm tree.
  DbRecordset rows = DbOpenRecordset("SELECT AlarmType FROM [Alarm]");
  ASSERT_TRUE(rows.IsOpen() && !rows.IsEOF());
  EXPECT_EQ(DbGetInt(rows.Field("AlarmType")), 2001);
  rows.MoveNext();
  EXPECT_TRUE(rows.IsEOF());
  EXPECT_TRUE(ui::testing::WaitUntil(
      [&] {
        for (char letter : {'C', 'D'}) {
          for (const fs::path& file : FilesBelow(Drive(letter) / "VistrelPath" / "Record" / "Alarm")) {
            if (file.extension() == ".avi") return true;
          }
        }
        return false;
      },
      10s));
}

INSTANTIATE_TEST_SUITE_P(Languages, EngineMainFrameShots, ::testing::ValuesIn(shell_test::kShotLanguages),
                         [](const ::testing::TestParamInfo<shell_test::ShotLanguage>& info) {
                           return std::string(info.param.tag);
                         });

// A playback pane hands its finished snapshot to the main window with
// channel 0 and the picture's path as its payload: the frame logs it, shows
// it in the toast and, with ShowPicture on, in the picture window.
// A scheduled channel's camera stops answering at its address and comes back
// at another (a new lease, a replaced camera). The address entered in the
// camera's properties while the channel fails at the old one ends that
// session: the channel logs in at the new address and its schedule records
// again, into the new address's folder.
TEST_F(EngineMainFrame, AnAddressEditWhileTheCameraIsAwayReconnectsThereAndRecordsAgain) {
  StartProgram();
  AddBothCameras();
  StoreScheme always;
  always.ID = 1;
  always.Name = "all week";
  always.Scheme = std::string(kStoreSchemeHours, '1');
  ASSERT_TRUE(StoreSchemeStore::GetInstance().Update(1, always));
  ChooseInChannelDialog("Front", 1, IDC_CHINFO_SCHEDULE, 1);
  DoubleClickChannel("Front", 1, 0);
  CIDevice* channel = Channel("Front", 1);
  const auto pumped = [&](const std::function<bool()>& condition) {
    return ui::testing::WaitUntil(
        [&] {
          ui::testing::Pump();
          return condition();
        },
        60s);
  };
  ASSERT_TRUE(pumped([&] { return channel->IsRecording(); })) << "the schedule's recording";

  cameras_[0].reset();
  // 4: the library failed to reach the old address and retries it.
  ASSERT_TRUE(pumped([&] { return channel->GetConnectState() == 4; }));
  camsim::CameraConfig config = test_support::SmallCamera("127.0.0.63", kChannelsPerCamera);
  config.name = "Front";
  camsim::Camera moved(config);
  std::string error;
  ASSERT_TRUE(moved.Start(&error)) << error;

  const int dialog = RunFromMenu(Item("Front"), ID_DEVTREE_DEVPROPERTY, [&](ui::Dialog& form) {
    ui::testing::SetText(form, IDC_DEVINFO_IP, "127.0.0.63");
    ui::testing::SetText(form, IDC_DEVINFO_PORT, std::to_string(moved.DevicePort()));
    ui::testing::SetText(form, IDC_DEVINFO_HTTPPORT, std::to_string(moved.HttpPort()));
    ui::testing::Click(form, ui::IDOK);
  });
  EXPECT_EQ(dialog, IDD_DLG_DEVICEINFO);
  ASSERT_EQ(channel->GetIP(), "127.0.0.63");

  EXPECT_TRUE(pumped([&] { return moved.LoginsAccepted() >= 1 && channel->GetConnectState() == 1; }))
      << "no login at the new address";
  EXPECT_TRUE(pumped([&] {
    const std::string file = channel->GetRecordFile();
    std::error_code ec;
    return channel->IsRecording() && file.find("127.0.0.63") != std::string::npos && fs::file_size(file, ec) > 0 && !ec;
  })) << "recording again, at the new address: "
      << channel->GetRecordFile();
  EXPECT_TRUE(ShowsNewPictures(0));
  TimedClose();
}

TEST_F(EngineMainFrame, APlaybackSnapshotIsLoggedAndShownInThePictureWindow) {
  StartProgram();
  GetAppServices().Config().ShowPicture = 1;
  const fs::path picture = Drive('C') / "VistrelPath" / "Capture" / "Playback" / "2025-06-01" / "123456.jpg";
  fs::create_directories(picture.parent_path());
  platform::media::YuvPicture still;
  still.width = 64;
  still.height = 48;
  still.y.assign(64 * 48, 81);
  still.u.assign(32 * 24, 90);
  still.v.assign(32 * 24, 240);
  const std::vector<std::uint8_t> jpeg = platform::media::JpegEncoder(64, 48, 3).Encode(still);
  ASSERT_FALSE(jpeg.empty());
  std::ofstream(picture, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()),
                                                 static_cast<std::streamsize>(jpeg.size()));
  auto path = std::make_unique<std::string>(picture.string());
  const auto text = reinterpret_cast<ui::LPARAM>(path->c_str());
  frame_->PostMessage(WM_CAPTURE_SUCCESS, 0, text, platform::msg::MakePayload(std::move(path)));
  CPictureWnd& window = frame_->PictureWnd();
  ASSERT_TRUE(ui::testing::WaitUntil([&] {
    ui::testing::Pump();
    return window.IsWindowVisible();
  }));
  EXPECT_TRUE(window.IsLoaded());
  EXPECT_EQ(window.GetWindowText(), picture.string());
  EXPECT_EQ(ui::testing::TransientOwner(window), frame_) << "the picture window is not kept above the main window";
  const std::string logged =
      GetAppServices().GetString("LOG_MSG_STRING", "IDS_CAPTURE_SUCCESS") + "( " + picture.string() + ")";
  // The toast shows the same text, the path on a line of its own (elided in
  // the middle where it does not fit).
  const std::string shown = ui::testing::GetText(*frame_->Toast(), IDC_MSGPAO_TEXT);
  EXPECT_TRUE(shown.starts_with(GetAppServices().GetString("LOG_MSG_STRING", "IDS_CAPTURE_SUCCESS") + "(")) << shown;
  EXPECT_TRUE(shown.ends_with("123456.jpg)")) << shown;
  EXPECT_TRUE(ui::testing::WaitUntil([&] {
    DbRecordset rows = DbOpenRecordset("SELECT DETAIL FROM [Log] WHERE LogSubType = ?", {LOG_SUB_CAPTURE});
    return rows.IsOpen() && !rows.IsEOF() && rows.Field("DETAIL").ToText() == logged;
  }, 10s));
  ui::testing::SavePng(window, "playback_snapshot_picture_window");
}

TEST_F(EngineMainFrame, TheExitJoinsEveryEngineThreadMidRequestAndMidDeletion) {
  // An old day of many recordings, listed as a pending deletion.
  const fs::path day = Drive('C') / "VistrelPath" / "Record" / "Normal" / "Gate(192.0.2.5_554)" / "2024_01_03";
  const std::string content(64, 'x');
  for (int sub = 0; sub < 20; ++sub) {
    fs::create_directories(day / std::to_string(sub));
    for (int i = 0; i < 500; ++i) std::ofstream(day / std::to_string(sub) / (std::to_string(i) + ".avi")) << content;
  }
  const std::string stored = "C:\\VistrelPath\\Record\\Normal\\Gate(192.0.2.5_554)\\2024_01_03";
  const fs::path deleteInfo = root_.File("DeleteInfo.xml");
  std::ofstream(deleteInfo) << "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\r\n<DeleteInfo><Dir>" << stored
                            << "</Dir></DeleteInfo>";

  ASSERT_EQ(EngineThreads(), std::vector<std::string>{});
  StartProgram();
  AddBothCameras();
  // The camera's clock is set at every connect: its web server stays silent.
  cameras_[0]->SetHttpFaults({.silent = true});
  DoubleClickChannel("Front", 1, 0);
  ASSERT_TRUE(ShowsNewPictures(0));
  ASSERT_TRUE(cameras_[0]->WaitUntil([&] { return cameras_[0]->Http().silentHeld >= 1; }, 10s));
  EXPECT_EQ(EngineThreads(), (std::vector<std::string>{"vistrel-clock", "vistrel-delete", "vistrel-sound"}));

  // Both drives full: the disk check hands the listed day to the delete worker.
  free_.Set('C', 10);
  free_.Set('D', 10);
  Engine().OnTimer(CEngine::kDiskTimer);
  EXPECT_TRUE(Engine().IsDiskFull());
  EXPECT_TRUE(Engine().IsDeletePending(day)) << day << " exists " << fs::exists(day) << " pending "
                                            << Engine().Pending().Entries().size() << " left " << FilesBelow(day).size();

  const std::chrono::milliseconds closing = TimedClose();
  ASSERT_FALSE(app_->MainWindow() != nullptr && app_->MainWindow()->IsWindow());
  // Joined, not left to end on their own: none is there once the frame is gone.
  EXPECT_EQ(EngineThreads(), std::vector<std::string>{});
  // A bound that catches a hang (the whole exit, on a machine that may be
  // busy), not a speed: that the waiting request is cut at once rather than
  // waited out is timed in the engine's own clock test.
  EXPECT_LT(closing, 30s);
  EXPECT_TRUE(cameras_[0]->WaitUntil([&] { return cameras_[0]->Http().silentClosed == cameras_[0]->Http().silentHeld; }, 5s));
  EXPECT_EQ(app_->ExitInstance(), 0);
  app_.reset();
  engine_.reset();

  // Nothing deleted by half: what is left is whole, and the day is listed
  // exactly while it is there.
  const std::vector<fs::path> left = FilesBelow(day);
  for (const fs::path& file : left) EXPECT_EQ(fs::file_size(file), content.size()) << file;
  std::ifstream in(deleteInfo);
  const std::string listed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(listed.rfind("<?xml version=\"1.0\" encoding=\"gb2312\" ?>\r\n<DeleteInfo>", 0), 0u) << listed;
  EXPECT_EQ(listed.find(stored) != std::string::npos, fs::exists(day)) << listed;
  RecordProperty("files_left_at_exit", static_cast<int>(left.size()));
}

}  // namespace
}  // namespace mainframe_test
