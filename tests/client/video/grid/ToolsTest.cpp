// The window tools against cameras: talk and sound one window at a time,
// snapshots into the snapshot tree, recording by hand with its mark, and the
// digital zoom showing its region.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <vector>

#include "client/controls/MyMessageBox.h"
#include "client/devices/model/DeviceNodes.h"
#include "client/devices/logs/LogCodes.h"
#include "client/devices/model/NodeUid.h"
#include "client/devices/base/WindowMessages.h"
#include "client/video/grid/RecordMark.h"
#include "platform/ui/testing/UiTesting.h"
#include "tests/client/video/VideoTestSupport.h"
#include "tests/support/AviFrames.h"

namespace video_test {
namespace {
namespace fs = std::filesystem;

// A channel whose device library refuses talk and sound.
class RefusingChannel : public CChannel {
 public:
  using CChannel::CChannel;
  int SetTalk(bool on) override { return on ? 0 : CChannel::SetTalk(false); }
  int SetSound(bool on) override { return on ? 0 : CChannel::SetSound(false); }
};

TEST(Talk, ARefusalOfTheLibraryLeavesTheWindowSilent) {
  CameraFleet fleet;
  fleet.Start(1, 1, false, "mute");
  fleet.LoadRegistry();
  CIDevice* loaded = fleet.Channel(0);
  TDeviceRecord record;
  loaded->CopyRecordTo(record);
  record.Ext[EXT_NODE_UID] = NextNodeUID();
  auto refusing = std::make_unique<RefusingChannel>(record);
  refusing->SetParent(loaded->GetParent());
  CIDevice* channel = refusing.get();
  ASSERT_EQ(fleet.Registry().AddDevice(std::move(refusing)), 1);
  GridScene scene(4, 640, 360);
  scene.OpenIn(1, channel);
  ASSERT_TRUE(scene.WaitForPictures(1));
  CPlayWindow& window = *scene.grid.GetPlayWindow(1);
  EXPECT_EQ(window.SetTalk(true), 0);
  EXPECT_FALSE(window.Talks());
  window.RequestToggleTalk();
  window.RequestToggleSound();
  ui::testing::Pump();
  EXPECT_FALSE(window.Talks());
  EXPECT_FALSE(window.HasSound());
  EXPECT_EQ(scene.grid.TalkIndex(), -1);
  EXPECT_EQ(scene.grid.SoundIndex(), -1);
}

TEST(Talk, OneWindowTalksAtATimeAndPressingAgainOnlyStops) {
  CameraFleet fleet;
  for (int k = 0; k < 2; ++k) {
    camsim::CameraConfig config = SlowCamera("talk" + std::to_string(k), FleetColour(k));
    config.audio = true;
    fleet.Add(std::move(config));
  }
  fleet.LoadRegistry();
  GridScene scene(9, 640, 360);
  scene.OpenIn(2, fleet.Channel(0));
  scene.OpenIn(5, fleet.Channel(1));
  ASSERT_TRUE(scene.WaitForPictures(2));
  ASSERT_TRUE(scene.WaitForPictures(5));
  camsim::Camera& two = *fleet.Camera(0).sim;
  camsim::Camera& five = *fleet.Camera(1).sim;

  scene.grid.GetPlayWindow(2)->RequestToggleTalk();
  ui::testing::Pump();
  ASSERT_TRUE(scene.grid.GetPlayWindow(2)->Talks());
  ASSERT_TRUE(two.WaitUntil([&] { return two.TalkBytes(1) > 0; }, 10s));

  // Talk in 5 while 2 talks: 2 stops, only 5's bytes grow from now on.
  scene.grid.GetPlayWindow(5)->RequestToggleTalk();
  ui::testing::Pump();
  EXPECT_FALSE(scene.grid.GetPlayWindow(2)->Talks());
  EXPECT_TRUE(scene.grid.GetPlayWindow(5)->Talks());
  EXPECT_EQ(scene.grid.TalkIndex(), 5);
  EXPECT_EQ(scene.grid.GetSelectedIndex(), 5);
  ASSERT_TRUE(five.WaitUntil([&] { return five.TalkBytes(1) > 0; }, 10s));
  // What window 2 sent before it stopped may still be on its way.
  std::size_t twoStopped = two.TalkBytes(1);
  for (int i = 0; i < 20; ++i) {
    ui::testing::WaitUntil([] { return false; }, 300ms);
    if (two.TalkBytes(1) == twoStopped) break;
    twoStopped = two.TalkBytes(1);
  }
  const std::size_t fiveBefore = five.TalkBytes(1);
  ASSERT_TRUE(five.WaitUntil([&] { return five.TalkBytes(1) > fiveBefore + 400; }, 10s));
  EXPECT_EQ(two.TalkBytes(1), twoStopped);

  // Pressing talk in 5 again only switches it off.
  scene.grid.GetPlayWindow(5)->RequestToggleTalk();
  ui::testing::Pump();
  EXPECT_FALSE(scene.grid.GetPlayWindow(5)->Talks());
  EXPECT_FALSE(scene.grid.GetPlayWindow(2)->Talks());
  EXPECT_EQ(scene.grid.TalkIndex(), -1);

  // Sound follows the same rule, and an index from nowhere is refused.
  scene.grid.GetPlayWindow(2)->RequestToggleSound();
  ui::testing::Pump();
  EXPECT_TRUE(scene.grid.GetPlayWindow(2)->HasSound());
  scene.grid.PostMessage(WM_TOGGLE_SOUND, 0, 70);
  ui::testing::Pump();
  EXPECT_EQ(scene.grid.SoundIndex(), -1);
  EXPECT_FALSE(scene.grid.GetPlayWindow(2)->HasSound());
  // A window that plays nothing asks for nothing.
  scene.grid.GetPlayWindow(0)->RequestToggleTalk();
  ui::testing::Pump();
  EXPECT_EQ(scene.grid.TalkIndex(), -1);
}

// One slow camera, playing in the first window of a grid of four.
struct OneCameraGrid {
  OneCameraGrid(const std::string& name, std::uint32_t colour) {
    fleet.Add(SlowCamera(name, colour));
    fleet.LoadRegistry();
    scene = std::make_unique<GridScene>(4, 640, 360);
    scene->OpenIn(0, fleet.Channel(0));
  }
  CameraFleet fleet;
  std::unique_ptr<GridScene> scene;
};

TEST(Snapshot, TheJpegLandsInTheSnapshotTreeAndARefusalIsLoggedAndShown) {
  OneCameraGrid grid("a/../b", 0x40A040);
  CameraFleet& fleet = grid.fleet;
  GridScene& scene = *grid.scene;
  ASSERT_TRUE(scene.WaitForPictures(0));
  const fs::path root = DriveFolder('C') / "VistrelPath" / "Capture" / "Realtime" / "Normal";
  std::error_code ec;
  fs::remove_all(root, ec);
  scene.grid.GetPlayWindow(0)->Capture();
  // The name is one folder of the tree: its "/" and ".." lead nowhere else.
  fs::path picture;
  ASSERT_TRUE(ui::testing::WaitUntil(
      [&] {
        for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
          if (it->path().extension() == ".jpg" && it->file_size(ec) > 0) picture = it->path();
        }
        return !picture.empty();
      },
      10s));
  const fs::path relative = fs::relative(picture, root);
  auto piece = relative.begin();
  EXPECT_EQ(*piece++, "a_.._b");
  EXPECT_EQ(*piece++, "CH1");
  const platform::sys::LocalTime today = platform::sys::ProcessClock().LocalNow();
  char day[16];
  std::snprintf(day, sizeof day, "%04d-%02d-%02d", today.year, today.month, today.day);
  EXPECT_EQ(*piece++, day);                             // the day folder was made
  ui::testing::WaitUntil([] { return false; }, 300ms);  // the file is written whole
  const ui::Bitmap decoded = ui::Bitmap::Load(picture.string());
  ASSERT_FALSE(decoded.IsNull());
  EXPECT_EQ(decoded.Width(), 320);  // a split of 4 plays the main stream
  EXPECT_TRUE(Near(MeanColour(decoded, {20, 20, 300, 150}), 0x40A040));

  // The camera goes away: the request is refused, logged and shown.
  fleet.Camera(0).sim->Stop();
  ASSERT_TRUE(ui::testing::WaitUntil([&] { return fleet.Channel(0)->GetConnectState() != 1; }, 15s));
  scene.hostLinks.toasts.clear();
  scene.grid.GetPlayWindow(0)->Capture();
  ASSERT_EQ(scene.hostLinks.toasts.size(), 1u);
  EXPECT_NE(scene.hostLinks.toasts[0].find("Snapshot failed a/../b( 127.0.0.1_"), std::string::npos)
      << scene.hostLinks.toasts[0];
  EXPECT_TRUE(WaitForLog(LOG_SUB_CAPTURE, scene.hostLinks.toasts[0]));
}

// The wall time held at one instant, the tick as it runs: every request of
// a test falls into the same second, however slow the machine.
class HeldWallClock : public platform::sys::Clock {
 public:
  explicit HeldWallClock(std::int64_t wallMs) : wallMs_(wallMs) {}
  std::int64_t NowMs() const override { return wallMs_; }
  std::int64_t TickMs() const override { return platform::sys::SystemClock().TickMs(); }

 private:
  std::int64_t wallMs_;
};

// Motion and an alarm input of one channel in one second, both with a
// snapshot: each picture keeps a file of its own, the second with the take
// suffix, and the snapshot by hand of that second is the first of its tree.
TEST(Snapshot, SnapshotsOfOneChannelInOneSecondAreFilesOfTheirOwn) {
  HeldWallClock held(platform::sys::SystemClock().NowMs() / 1000 * 1000 + 400);
  const platform::sys::ScopedProcessClock useHeld(held);
  OneCameraGrid grid("Gate", 0x4040A0);
  GridScene& scene = *grid.scene;
  ASSERT_TRUE(scene.WaitForPictures(0));
  const platform::sys::LocalTime now = held.LocalNow();
  char day[16];
  std::snprintf(day, sizeof day, "%04d-%02d-%02d", now.year, now.month, now.day);
  char second[16];
  std::snprintf(second, sizeof second, "%02d%02d%02d", now.hour, now.minute, now.second);
  const fs::path realtime = DriveFolder('C') / "VistrelPath" / "Capture" / "Realtime";
  std::error_code ec;
  fs::remove_all(realtime, ec);
  CPlayWindow& window = *scene.grid.GetPlayWindow(0);
  window.AlarmCapture();
  window.AlarmCapture();
  window.Capture();
  const fs::path alarm = realtime / "Alarm" / "Gate" / "CH1" / day;
  const fs::path normal = realtime / "Normal" / "Gate" / "CH1" / day;
  std::vector<fs::path> expected = {alarm / (std::string(second) + ".jpg"), alarm / (std::string(second) + "-2.jpg"),
                                    normal / (std::string(second) + ".jpg")};
  std::sort(expected.begin(), expected.end());
  const auto written = [&] {
    std::vector<fs::path> files;
    for (auto it = fs::recursive_directory_iterator(realtime, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (it->path().extension() == ".jpg" && it->file_size(ec) > 0) files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    return files;
  };
  ASSERT_TRUE(ui::testing::WaitUntil([&] { return written().size() >= expected.size(); }, 10s))
      << written().size() << " pictures";
  EXPECT_EQ(written(), expected);
  for (const fs::path& file : expected) {
    const ui::Bitmap decoded = ui::Bitmap::Load(file.string());
    ASSERT_FALSE(decoded.IsNull()) << file;
    EXPECT_TRUE(Near(MeanColour(decoded, {20, 20, 300, 150}), 0x4040A0)) << file;
  }
}

using test_support::AviFrames;

TEST(Recording, ByHandTheFileHasFramesAndOnlyItsWindowShowsTheMark) {
  CameraFleet fleet;
  fleet.Start(2, 1, false, "rec");
  fleet.LoadRegistry();
  GridScene scene(4, 640, 360);
  scene.OpenIn(0, fleet.Channel(0));
  scene.OpenIn(1, fleet.Channel(1));
  ASSERT_TRUE(scene.WaitForPictures(0));
  ASSERT_TRUE(scene.WaitForPictures(1));
  CPlayWindow& window = *scene.grid.GetPlayWindow(1);
  window.ToggleRecord();
  ASSERT_EQ(scene.recorder.files.size(), 1u);
  EXPECT_TRUE(window.IsManualRecording());
  EXPECT_NE(scene.recorder.files[0].find((DriveFolder('C') / "VistrelPath" / "Record" / "Normal").string()),
            std::string::npos);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(scene.WaitForPictures(1));
  const ui::Bitmap shot = scene.RenderGrid();
  SaveShot(shot, "liveview-recording-en");
  auto mark = [&](int index) {
    const ui::Rect cell = scene.grid.GetPlayWindow(index)->CellRect();
    const ui::Rect r = RecordMarkRect(cell.Width(), cell.Height());
    return ui::Rect{cell.left + r.left, cell.top + r.top, cell.left + r.right, cell.top + r.bottom};
  };
  EXPECT_GT(RedPixels(shot, mark(1)), 10);
  EXPECT_EQ(RedPixels(shot, mark(0)), 0);
  ui::testing::WaitUntil([] { return false; }, 2500ms);
  window.ToggleRecord();
  EXPECT_FALSE(window.IsManualRecording());
  // The library closes the file in its turn after the stop.
  EXPECT_TRUE(ui::testing::WaitUntil([&] { return AviFrames(scene.recorder.files[0]) > 3; }, 10s));
  // A picture drawn just before the stop may still arrive with its mark.
  ASSERT_TRUE(scene.WaitForPictures(1));
  ASSERT_TRUE(scene.WaitForPictures(1));
  EXPECT_EQ(RedPixels(scene.RenderGrid(), mark(1)), 0);

  // A channel that records on a schedule is refused, with the message.
  fleet.Channel(0)->SetRecScheduleID(1);
  ui::testing::ModalScript answers;
  answers.Answer(ui::IDOK);
  scene.grid.GetPlayWindow(0)->ToggleRecord();
  ASSERT_EQ(answers.Runs().size(), 1u);
  EXPECT_EQ(answers.Runs()[0].templateId, IDD_MYMESSAGEBOX);
  EXPECT_EQ(scene.recorder.toggles, 2);
  EXPECT_FALSE(fleet.Channel(0)->IsRecording());
}

// The median brightness of the middle of a window's video area: the moving
// bar and the texts of the test card do not move it.
int Brightness(GridScene& scene, int index) {
  ui::Rect area = scene.VideoRectInGrid(index);
  area = {area.left + 20, area.top + 20, area.right - 20, area.bottom - 20};
  const ui::Bitmap shot = scene.RenderGrid();
  std::vector<int> values;
  for (int y = area.top; y < area.bottom; y += 2) {
    for (int x = area.left; x < area.right; x += 2) {
      const ui::COLORREF c = shot.GetPixel(x, y);
      values.push_back((ui::GetRValue(c) + ui::GetGValue(c) + ui::GetBValue(c)) / 3);
    }
  }
  if (values.empty()) return -1;
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
  return values[values.size() / 2];
}

TEST(Zoom, ThePictureShowsTheRegionAroundThePressedPoint) {
  CameraFleet fleet;
  camsim::CameraConfig config = SlowCamera("zoom", 0);
  config.background.reset();  // the test card's gradient: dark at the top, light at the bottom
  fleet.Add(std::move(config));
  fleet.LoadRegistry();
  GridScene scene(1, 640, 360);
  scene.OpenIn(0, fleet.Channel(0));
  ASSERT_TRUE(scene.WaitForPictures(0));
  CPlayWindow& window = *scene.grid.GetPlayWindow(0);
  ASSERT_TRUE(ui::testing::WaitUntil([&] { return window.SourceRegion() == WholePicture(320, 180); }));
  ASSERT_TRUE(scene.WaitForPictures(0));
  const int whole = Brightness(scene, 0);

  const ui::Rect client = window.GetClientRect();
  auto zoomAt = [&](ui::Point p, int level) {
    ui::testing::Mouse(window, ui::WM_LBUTTONDOWN, p);
    ui::testing::Mouse(window, ui::WM_LBUTTONUP, p);
    window.ApplyDigitalZoom(level);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(scene.WaitForPictures(0));
  };
  zoomAt(ui::Point{client.Width() / 2, client.Height() - 20}, 9);
  EXPECT_EQ(window.ZoomLevel(), 9);
  EXPECT_EQ(window.SourceRegion().bottom, 180);
  EXPECT_EQ(window.SourceRegion().right - window.SourceRegion().left, 80);
  const int bottom = Brightness(scene, 0);
  // A zoom is taken in the region shown: back to the whole picture first.
  window.ApplyDigitalZoom(0);
  zoomAt(ui::Point{client.Width() / 2, 20}, 9);
  EXPECT_EQ(window.SourceRegion().top, 0);
  const int top = Brightness(scene, 0);
  EXPECT_GT(bottom, whole + 5);
  EXPECT_LT(top, whole - 5);

  // Out step by step; at 0 the whole picture is back, and out again stays 0.
  for (int i = 0; i < 9; ++i) window.ZoomOut();
  EXPECT_EQ(window.ZoomLevel(), 0);
  window.ZoomOut();
  EXPECT_EQ(window.ZoomLevel(), 0);
  EXPECT_EQ(window.SourceRegion(), WholePicture(320, 180));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(scene.WaitForPictures(0));
  EXPECT_NEAR(Brightness(scene, 0), whole, 5);
}

}  // namespace
}  // namespace video_test
