// Cloud devices in the grid against the simulated cloud service: opening in
// the selected window or by a drop, a channel opened over a cloud window,
// the stream commands and split changes, closing, a dropped call, an invite
// that cannot go out, recording and snapshots by hand, the PTZ panel's cloud
// settings, and signing out while devices play. What the
// cloud device list does with the cloud's events (start the decoder, show
// the state) is done here by a stand-in.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "client/controls/hosts/CloudStateView.h"
#include "client/devices/app/AppGlobals.h"
#include "client/devices/model/NodeUid.h"
#include "client/devices/model/P2PDevice.h"
#include "client/devices/model/P2PDeviceMng.h"
#include "client/devices/base/TextHelpers.h"
#include "client/video/ptz/PTZBar.h"
#include "outside/corvale/Corvale.h"
#include "platform/sys/Clock.h"
#include "platform/ui/testing/UiTesting.h"
#include "sim/cloudsim/CloudSim.h"
#include "tests/client/video/VideoTestSupport.h"
#include "tests/support/AviFrames.h"
#include "tests/support/DecodePicture.h"
#include "tests/support/QuickCorvale.h"

namespace video_test {
namespace {

namespace fs = std::filesystem;

// The cloud device list's side: the states it was told.
class CloudStates : public CCloudStateView {
 public:
  struct Entry {
    int uid;
    int state;
    int flag;
  };
  void SetDeviceState(CP2PDevice* device, int state, int flag) override {
    entries.push_back({device != nullptr ? device->GetID() : 0, state, flag});
  }
  std::vector<Entry> entries;
};

// Stands in for the cloud device list's handling of call progress: events
// are kept as they come (cloud-core threads) and applied on this thread.
class CallProgress {
 public:
  static void OnEvent(intptr_t user, int event, const char* text, int length) {
    if (event != DROVANE_EVENT_INVITE_PROGRESS || text == nullptr || length <= 0) return;
    auto& self = *reinterpret_cast<CallProgress*>(user);
    std::lock_guard lock(self.mutex_);
    self.pending_.emplace_back(text, static_cast<std::size_t>(length));
  }
  static int OnVideo(intptr_t, VideoFrameInfo* info) {
    return g_pP2PDeviceMng != nullptr ? g_pP2PDeviceMng->FeedFrame(*info) : 0;
  }
  // Applies what came: flag 1 starts the decoder into the window's video
  // area and shows it connected, flag 2 shows the failure.
  void Apply(CPlayFrame& grid) {
    std::vector<std::string> events;
    {
      std::lock_guard lock(mutex_);
      events.swap(pending_);
    }
    for (const std::string& text : events) {
      std::vector<std::string> pieces;
      if (SplitString(text, pieces, ";") < 2) continue;
      std::string devId, flag;
      GetTextAfterKey(pieces[0], "=", "devid", devId);
      GetTextAfterKey(pieces[1], "=", "flag", flag);
      const auto device = g_pP2PDeviceMng->FindByDevID(devId);
      CPlayWindow* window = device != nullptr ? grid.GetPlayWindow(device->GetWindowIndex()) : nullptr;
      if (window == nullptr) continue;
      if (flag == "1") {
        device->StartDecoder(window->VideoArea().Sink());
        window->ShowStatus(kStateConnected, 1);
      } else if (flag == "2") {
        window->ShowStatus(kStateNoData, 1);
      }
    }
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> pending_;
};

class CloudGridTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LumsettInit();
    test_support::QuickCorvale();
    cloudsim::CloudSimConfig config = cloudsim::DemoConfig();
    config.port = 0;
    config.frameRate = 5;
    config.h264 = cloudsim::CloudSim::H264Available();
    config.keepAliveMs = 200;
    service = std::make_unique<cloudsim::CloudSim>(config);
    std::string error;
    ASSERT_TRUE(service->Start(&error)) << error;
    previousMng_ = g_pP2PDeviceMng;
    SetRegistryGlobals(g_pDeviceMng, &devices);
    wkzInitModel(reinterpret_cast<intptr_t>(&progress), &CallProgress::OnEvent);
    zy_InitVideo(1, &CallProgress::OnVideo);
    scene.grid.SetCloudStateView(&states);
    signedIn_ = 0;
    wkzInitModel(reinterpret_cast<intptr_t>(this), &OnSignIn);
    wkzLogin("demo", "demo1234", service->Server().c_str());
    ASSERT_TRUE(ui::testing::WaitUntil([&] { return signedIn_.load() == 1; }, 8s));
    wkzInitModel(reinterpret_cast<intptr_t>(&progress), &CallProgress::OnEvent);
  }
  void TearDown() override {
    scene.grid.CloseAll();
    devices.RemoveAll();
    wkzLogOut();
    SetRegistryGlobals(g_pDeviceMng, previousMng_);
    service->Stop();
    LumsettUninit();
  }
  static void OnSignIn(intptr_t user, int event, const char*, int) {
    if (event == 0) reinterpret_cast<CloudGridTest*>(user)->signedIn_ = 1;
  }

  CP2PDevice* Add(const std::string& devId, const std::string& alias) {
    P2PDeviceInfo info;
    info.id = NextCloudNodeUID();
    info.alias = alias;
    info.devId = devId;
    info.status = 1;
    auto device = std::make_shared<CP2PDevice>(info);
    devices.Add(device);
    return device.get();
  }
  // Opens the device as the list's double-click does.
  void OpenIn(int index, CP2PDevice* device) {
    scene.grid.SelectWindow(index);
    scene.grid.SendMessage(WM_OPEN_IN_SELECTED, reinterpret_cast<ui::WPARAM>(device), 1);
  }
  // Renders until the window has shown new pictures, applying call progress.
  // New: delivered after the call. The picture painted last may be some
  // deliveries old on a loaded machine, so the count starts from a render of
  // the newest one.
  bool WaitForPictures(int index, std::uint64_t pictures = 2) {
    CPlayWindow& window = *scene.grid.GetPlayWindow(index);
    ui::testing::Render(scene.grid);
    const std::uint64_t before = window.VideoArea().ShownGeneration();
    return ui::testing::WaitUntil(
        [&] {
          progress.Apply(scene.grid);
          ui::testing::Render(scene.grid);
          ui::testing::Pump();
          return window.VideoArea().HasFrame() && window.VideoArea().ShownGeneration() >= before + pictures;
        },
        30s);
  }
  bool WaitApplying(const std::function<bool()>& done) {
    return ui::testing::WaitUntil(
        [&] {
          progress.Apply(scene.grid);
          ui::testing::Pump();
          return done();
        },
        10s);
  }
  std::string AreaText(int index) { return scene.grid.GetPlayWindow(index)->VideoArea().GetText(); }
  bool HasState(int uid, int state, int flag) {
    for (const auto& e : states.entries) {
      if (e.uid == uid && e.state == state && e.flag == flag) return true;
    }
    return false;
  }

  GridScene scene{4, 640, 360};
  CloudStates states;
  CallProgress progress;
  CP2PDeviceMng devices;
  std::unique_ptr<cloudsim::CloudSim> service;
  std::atomic<int> signedIn_{0};
  CP2PDeviceMng* previousMng_ = nullptr;
};

TEST_F(CloudGridTest, ADeviceOpenedInTheSelectedWindowPlaysUntilItIsClosed) {
  CP2PDevice* device = Add("CAM-0001", "Front door");
  OpenIn(1, device);
  CPlayWindow& window = *scene.grid.GetPlayWindow(1);
  EXPECT_EQ(window.GetCloudDevice(), device);
  EXPECT_EQ(device->GetWindowIndex(), 1);
  EXPECT_EQ(window.Title(), "Front door");
  EXPECT_TRUE(HasState(device->GetID(), kStateLost, 1));  // shown playing in the list
  ASSERT_TRUE(WaitForPictures(1));
  EXPECT_EQ(AreaText(1), "");
  EXPECT_EQ(service->CommandsOf("140").at(0).Value("input"), "video.vbVideo.M_JPEG");
  // The picture moves between renders.
  const ui::Rect area = scene.VideoRectInGrid(1);
  const ui::Bitmap first = scene.RenderGrid();
  ASSERT_TRUE(WaitForPictures(1, 2));
  const ui::Bitmap second = scene.RenderGrid();
  int differing = 0;
  for (int y = area.top; y < area.bottom; y += 2) {
    for (int x = area.left; x < area.right; x += 2) differing += first.GetPixel(x, y) != second.GetPixel(x, y);
  }
  EXPECT_GT(differing, 0);
  SaveShot(second, "cloud-grid-playing");
  // A cloud picture has no digital zoom: the toolbar's zoom does nothing.
  window.ZoomIn();
  EXPECT_EQ(window.ZoomLevel(), 0);

  window.SendMessage(ui::WM_COMMAND, ID_PLAY_CLOSE_PREVIEW, 0);
  EXPECT_EQ(window.GetCloudDevice(), nullptr);
  EXPECT_FALSE(window.Plays());
  EXPECT_EQ(device->GetWindowIndex(), -1);
  EXPECT_FALSE(device->CallUp());
  EXPECT_TRUE(HasState(device->GetID(), kStateConnected, 0));
  ASSERT_TRUE(service->WaitUntil([&] { return service->Calls().empty(); }, 3s));
  EXPECT_EQ(service->CommandsOf("145").size(), 1u);
}

TEST_F(CloudGridTest, TheMainStreamCommandCallsAgainOnTheMainStream) {
  if (!cloudsim::CloudSim::H264Available()) GTEST_SKIP() << "this FFmpeg has no H.264 encoder";
  CP2PDevice* device = Add("CAM-0002", "Yard");
  OpenIn(0, device);
  ASSERT_TRUE(WaitForPictures(0));
  CPlayWindow& window = *scene.grid.GetPlayWindow(0);
  window.SendMessage(ui::WM_COMMAND, ID_PLAY_MAIN_STREAM, 0);
  EXPECT_EQ(device->GetSubStream(), 0);
  ASSERT_TRUE(WaitForPictures(0));
  const auto invites = service->CommandsOf("140");
  ASSERT_EQ(invites.size(), 2u);
  EXPECT_EQ(invites[1].Value("input"), "video.vbVideo.MPEG4");
  LumsettPlayInfo info{};
  ASSERT_EQ(LumsettGetPlayInfo(device->DecoderHandle(), &info), LUMSETT_OK);
  EXPECT_EQ(info.codec, 2u);
  EXPECT_EQ(info.width, 1280u);
  // One call at a time: the sub stream's call was closed.
  EXPECT_EQ(service->CommandsOf("145").size(), 1u);
}

// A channel opened over a window that plays a cloud device, by the tree's
// double-click, by a drop or by the layout restore, hangs the device up: the
// service sees the call end and the window shows the channel alone.
TEST_F(CloudGridTest, AChannelOpenedOverACloudWindowHangsTheDeviceUp) {
  CameraFleet fleet;
  fleet.Start(1);
  fleet.LoadRegistry();
  SetRegistryGlobals(g_pDeviceMng, &devices);
  CIDevice* channel = fleet.Channel(0);
  CP2PDevice* device = Add("CAM-0001", "Front door");
  CPlayWindow& window = *scene.grid.GetPlayWindow(1);
  const struct {
    const char* what;
    std::function<void()> open;
  } ways[] = {
      {"double-click", [&] { scene.OpenIn(1, channel); }},
      {"drop",
       [&] {
         scene.grid.PostMessage(WM_DROP_CHANNEL, reinterpret_cast<ui::WPARAM>(channel), 1);
         ui::testing::Pump();
       }},
      {"layout restore", [&] { scene.grid.OpenChannelInWindow(fleet.Camera(0).channelIds[0], 1); }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.what);
    OpenIn(1, device);
    ASSERT_TRUE(WaitForPictures(1));
    way.open();
    EXPECT_EQ(window.GetChannel(), channel);
    EXPECT_EQ(window.GetCloudDevice(), nullptr);
    EXPECT_EQ(device->GetWindowIndex(), -1);
    EXPECT_FALSE(device->CallUp());
    EXPECT_TRUE(service->WaitUntil([&] { return service->Calls().empty(); }, 3s));
    EXPECT_TRUE(scene.WaitForPictures(1));
    EXPECT_EQ(window.Title(), fleet.Channel(0)->GetParent()->GetName());
    window.StopPreview();
  }
  scene.grid.CloseAll();
}

// The split's stream rule is for channels: 4 -> 9 -> 4 leaves a cloud
// window's one call on its stream, and choosing the stream in use does
// nothing.
TEST_F(CloudGridTest, SplitChangesAndTheStreamInUseKeepACloudWindowsCall) {
  CP2PDevice* device = Add("CAM-0001", "Front door");
  OpenIn(0, device);
  ASSERT_TRUE(WaitForPictures(0));
  const std::string call = device->GetCallID();
  for (int split : {9, 4}) {
    scene.grid.SetSplitCount(split);
    ui::testing::Pump();
  }
  scene.grid.GetPlayWindow(0)->SendMessage(ui::WM_COMMAND, ID_PLAY_SUB_STREAM, 0);
  ASSERT_TRUE(WaitForPictures(0));
  EXPECT_EQ(device->GetSubStream(), 1);
  EXPECT_EQ(device->GetCallID(), call);
  EXPECT_EQ(service->CommandsOf("140").size(), 1u);
  EXPECT_TRUE(service->CommandsOf("145").empty());
  EXPECT_EQ(service->Calls().size(), 1u);
}

TEST_F(CloudGridTest, ADropPlaysInTheWindowItLandsOnAndADeletedDeviceIsNotOpened) {
  CP2PDevice* device = Add("CAM-0001", "Front door");
  scene.grid.PostMessage(WM_DROP_P2PDEVICE, reinterpret_cast<ui::WPARAM>(device), 2);
  ui::testing::Pump();
  EXPECT_EQ(scene.grid.GetSelectedIndex(), 2);
  EXPECT_EQ(scene.grid.GetPlayWindow(2)->GetCloudDevice(), device);
  ASSERT_TRUE(WaitForPictures(2));
  // Opened again elsewhere, it leaves its first window.
  OpenIn(3, device);
  EXPECT_EQ(scene.grid.GetPlayWindow(2)->GetCloudDevice(), nullptr);
  EXPECT_EQ(scene.grid.GetPlayWindow(3)->GetCloudDevice(), device);

  ASSERT_TRUE(service->WaitUntil([&] { return service->CommandsOf("140").size() == 2; }, 3s));
  CP2PDevice* gone = Add("CAM-0002", "Yard");
  scene.grid.PostMessage(WM_DROP_P2PDEVICE, reinterpret_cast<ui::WPARAM>(gone), 0);
  devices.Remove(gone);
  ui::testing::Pump();
  EXPECT_EQ(scene.grid.GetPlayWindow(0)->GetCloudDevice(), nullptr);
  ui::testing::Pump(300);
  EXPECT_EQ(service->CommandsOf("140").size(), 2u);
}

TEST_F(CloudGridTest, ADroppedCallAndAnInviteThatCannotGoOutShowTheNoDataText) {
  CP2PDevice* device = Add("CAM-0001", "Front door");
  OpenIn(0, device);
  ASSERT_TRUE(WaitForPictures(0));
  ASSERT_TRUE(service->DropCall(device->GetCallID()));
  const std::string noData = GetAppServices().GetString("MSG_STRING", "数据回调失败");
  ASSERT_FALSE(noData.empty());
  ASSERT_TRUE(WaitApplying([&] { return AreaText(0) == noData; }));

  wkzLogOut();
  CP2PDevice* other = Add("CAM-0002", "Yard");
  OpenIn(1, other);
  EXPECT_FALSE(other->CallUp());
  EXPECT_EQ(AreaText(1), noData);
}

TEST_F(CloudGridTest, RecordingAndSnapshotsByHandAreReadableAlsoAfterAHangUpWhileRecording) {
  CP2PDevice* device = Add("CAM-0001", "Front door");
  OpenIn(0, device);
  ASSERT_TRUE(WaitForPictures(0));
  CPlayWindow& window = *scene.grid.GetPlayWindow(0);
  window.Capture();
  const fs::path shots = DriveFolder('C') / "VistrelPath" / "Capture" / "Realtime" / "Normal" / "Front door" / "CH01";
  std::vector<fs::path> jpegs;
  for (const auto& day : fs::recursive_directory_iterator(shots)) {
    if (day.path().extension() == ".jpg") jpegs.push_back(day.path());
  }
  ASSERT_EQ(jpegs.size(), 1u);
  std::ifstream in(jpegs[0], std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  test_support::PictureDecoder decoder(AV_CODEC_ID_MJPEG);
  const auto picture = decoder.Decode(bytes);
  ASSERT_TRUE(picture.has_value());
  EXPECT_EQ(picture->width, 640);

  window.ToggleRecord();
  ASSERT_TRUE(window.IsManualRecording());
  EXPECT_TRUE(device->IsRecording());
  // The record mark shows on the cloud picture: on the pictures decoded once
  // the recording runs (a loaded machine may still show some decoded before).
  EXPECT_TRUE(WaitApplying([&] { return RedPixels(scene.RenderGrid(), scene.VideoRectInGrid(0)) > 0; }));
  window.StopP2PPreview();  // the hang-up ends the recording with its index
  EXPECT_FALSE(device->IsRecording());
  const fs::path folder = DriveFolder('C') / "VistrelPath" / "Record" / "Normal" / "Front door(CAM-0001)";
  std::vector<fs::path> avis;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.path().extension() == ".avi") avis.push_back(entry.path());
  }
  ASSERT_EQ(avis.size(), 1u);
  EXPECT_GT(test_support::AviFrames(avis[0].string()), 0);
}

// Wall time stands still while ticks go on: every recording starts within
// the same second, as two quick presses of the record button can.
class StillWallClock : public platform::sys::Clock {
 public:
  std::int64_t NowMs() const override { return wallMs_; }
  std::int64_t TickMs() const override { return platform::sys::SystemClock().TickMs(); }

 private:
  const std::int64_t wallMs_ = platform::sys::SystemClock().NowMs();
};

class CloudGridStillWallTest : public CloudGridTest {
 protected:
  void SetUp() override {
    installed_.emplace(clock_);  // before any thread of the fixture reads the clock
    CloudGridTest::SetUp();
  }
  void TearDown() override {
    CloudGridTest::TearDown();
    installed_.reset();
  }

 private:
  StillWallClock clock_;
  std::optional<platform::sys::ScopedProcessClock> installed_;
};

TEST_F(CloudGridStillWallTest, TwoRecordingsStartedInOneSecondMakeTwoWholeFiles) {
  CP2PDevice* device = Add("CAM-0001", "Front door");
  OpenIn(0, device);
  ASSERT_TRUE(WaitForPictures(0));
  CPlayWindow& window = *scene.grid.GetPlayWindow(0);
  const fs::path folder = DriveFolder('C') / "VistrelPath" / "Record" / "Normal" / "Front door(CAM-0001)";
  auto recordings = [&] {
    std::set<fs::path> avis;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
      if (it->path().extension() == ".avi") avis.insert(it->path());
    }
    return avis;
  };
  const std::set<fs::path> before = recordings();  // other tests of this process record there too
  for (int recording = 0; recording < 2; ++recording) {
    window.ToggleRecord();
    ASSERT_TRUE(window.IsManualRecording());
    ASSERT_TRUE(WaitForPictures(0));  // pictures that came after the start are in the file
    window.ToggleRecord();
    ASSERT_FALSE(window.IsManualRecording());
  }
  std::vector<fs::path> avis;
  for (const fs::path& avi : recordings()) {
    if (!before.contains(avi)) avis.push_back(avi);
  }
  ASSERT_EQ(avis.size(), 2u);
  for (const fs::path& avi : avis) EXPECT_GT(test_support::AviFrames(avi.string()), 0) << avi;
}

TEST_F(CloudGridTest, ThePtzPanelSendsTheCloudSettingsOfTheMoveAndLensButtons) {
  CP2PDevice* device = Add("CAM-0001", "Front door");
  ui::Window pane;
  ASSERT_TRUE(pane.Create("", ui::WS_POPUP | ui::WS_VISIBLE, {660, 0, 870, 380}, nullptr));
  CPTZBar bar;
  ASSERT_TRUE(bar.Create(&pane));
  bar.MoveWindow(0, 0, 210, 370);
  bar.ShowWindow(ui::SW_SHOW);
  auto press = [&](int id) {
    ui::Window& button = *bar.GetDlgItem(id);
    const ui::Point middle{button.GetClientRect().Width() / 2, button.GetClientRect().Height() / 2};
    ui::testing::Mouse(button, ui::WM_LBUTTONDOWN, middle);
    ui::testing::Mouse(button, ui::WM_LBUTTONUP, middle);
  };
  press(IDC_PTZ_UP);  // an idle window: nothing
  OpenIn(0, device);
  ASSERT_TRUE(WaitForPictures(0));
  for (int id : {IDC_PTZ_UP, IDC_PTZ_UP_LEFT, IDC_PTZ_ZOOM_TELE, IDC_PTZ_CENTRE, IDC_PTZ_FOCUS_NEAR,
                 IDC_PTZ_IRIS_CLOSE, IDC_PTZ_IRIS_OPEN}) {
    press(id);
  }
  // (command, key, value) in the order the service logged them.
  std::vector<std::string> expected = {"116 ControlPT 3", "116 ControlPT 0", "118 Focus 1", "116 ControlPT 0",
                                       "218 devParam 0",  "116 ControlPT 0", "116 ControlPT 0"};
  auto logged = [&] {
    std::vector<std::string> out;
    for (const auto& c : service->Commands()) {
      if (c.mainCmd != "116" && c.mainCmd != "118" && c.mainCmd != "218") continue;
      const char* key = c.mainCmd == "116" ? "ControlPT" : c.mainCmd == "118" ? "Focus" : "devParam";
      EXPECT_EQ(c.Value("devid"), "CAM-0001");
      out.push_back(c.mainCmd + " " + key + " " + c.Value(key));
    }
    return out;
  };
  ASSERT_TRUE(service->WaitUntil([&] { return logged().size() >= expected.size(); }, 5s));
  ui::testing::Pump(200);
  EXPECT_EQ(logged(), expected);
  const auto irisClose = service->CommandsOf("218");
  ASSERT_EQ(irisClose.size(), 1u);
  EXPECT_EQ(irisClose[0].Value("SubCmd"), "228");
}

TEST_F(CloudGridTest, SigningOutStopsEveryCloudWindowAndOnlyThose) {
  CP2PDevice* a = Add("CAM-0001", "Front door");
  CP2PDevice* b = Add("CAM-0002", "Yard");
  OpenIn(0, a);
  OpenIn(3, b);
  ASSERT_TRUE(WaitForPictures(0));
  ASSERT_TRUE(WaitForPictures(3));
  scene.grid.CloseAllP2P();
  for (int i : {0, 3}) {
    EXPECT_FALSE(scene.grid.GetPlayWindow(i)->Plays());
    EXPECT_EQ(scene.grid.GetPlayWindow(i)->GetCloudDevice(), nullptr);
  }
  EXPECT_FALSE(a->CallUp());
  EXPECT_FALSE(b->CallUp());
  devices.RemoveAll();
  ASSERT_TRUE(service->WaitUntil([&] { return service->Calls().empty(); }, 3s));
}

}  // namespace
}  // namespace video_test
