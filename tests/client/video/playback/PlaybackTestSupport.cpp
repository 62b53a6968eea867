/*
 * Builds the shared fixtures for the playback tests and drives them through time. Four-channel and
 * one-channel simulated cameras are recorded once into a scratch folder, and every environment
 * then maps that folder as drive D. The environment must exist before the page, because it
 * installs the fake clocks and the configuration the page runs on. From then on time moves when a
 * test calls for it: the players are stepped first, their messages are pumped, and then the timers
 * follow. The picture helpers turn rendered pixels into average chroma and match that to a camera
 * channel.
 */
#include "tests/client/video/playback/PlaybackTestSupport.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "client/devices/stores/DriveMap.h"
#include "client/devices/files/RecordTree.h"
#include "client/devices/base/WindowMessages.h"
#include "outside/lumsett/Lumsett.h"
#include "outside/lumsett/LumsettTestHooks.h"
#include "platform/sys/AppRoot.h"
#include "platform/sys/TextLimit.h"
#include "platform/ui/Application.h"
#include "platform/ui/testing/UiTesting.h"
#include "sim/camsim/Camera.h"
#include "sim/camsim/TestPicture.h"
#include "tests/platform/sys/TestSupport.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/Ffprobe.h"
#include "tests/support/KerrowinRecorder.h"
#include "tests/support/SmallCamera.h"

namespace playback_test {
namespace {

namespace fs = std::filesystem;
using platform::sys::testing_support::TempDir;
using platform::sys::testing_support::WriteBytes;

// Held by pointer so that removal happens in the test framework's teardown and not during static
// destruction. The reference dangles after that, so nothing may call this later.
TempDir& Scratch() {
  static auto* dir = new TempDir();  // removed by the environment below
  return *dir;
}

class ScratchEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { delete &Scratch(); }
};
// Registered during static initialisation, before the tests run; the framework takes ownership, so
// it is not deleted here.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new ScratchEnvironment);

std::string DrivesXml(const std::vector<std::pair<char, fs::path>>& drives) {
  std::string text = "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\r\n<Drives>\r\n";
  for (const auto& [letter, folder] : drives) {
    text += std::string("<Item letter=\"") + letter + "\" path=\"" + folder.string() + "\"/>\r\n";
  }
  return text + "</Drives>\r\n";
}

camsim::CameraConfig CameraConfig(const char* name, int channels) {
  camsim::CameraConfig config = test_support::SmallCamera("127.0.0.1", channels);
  config.name = name;
  config.audio = true;
  return config;
}

}  // namespace

const Recordings& TheRecordings() {
  static const Recordings recordings = [] {
    Recordings r;
    const fs::path root = Scratch().path() / "recordings";
    r.drive = root / "D";
    fs::create_directories(r.drive);
    // The recording tree's names are stored texts of drive D; this map makes files of them.
    fs::create_directories(root / "config");
    WriteBytes(root / "config" / "drives.xml", DrivesXml({{'D', r.drive}}));
    const DriveMap drives = DriveMap::Load(root);

    // Both cameras are locals and the orders below point at them, so they must outlive the Record
    // call. They start before the paths are built because DevicePort goes into the folder and file
    // names.
    camsim::Camera four(CameraConfig("cam4", 4));
    camsim::Camera one(CameraConfig("cam1", 1));
    std::string error;
    EXPECT_TRUE(four.Start(&error)) << error;
    EXPECT_TRUE(one.Start(&error)) << error;
    r.four = {"cam4", "127.0.0.1", four.DevicePort()};
    r.one = {"cam1", "127.0.0.1", one.DevicePort()};

    // One time serves all the files; the normal and alarm recordings of the single channel then
    // differ by their record kind.
    const platform::sys::LocalTime now = platform::sys::SystemClock().LocalNow();
    auto file = [&](const RecordedCamera& camera, int kind, int channel) {
      const std::string folder = CameraRecordFolder('D', kind, camera.name, camera.ip, camera.port);
      return drives.MapPath(CameraRecordFile(folder, now, camera.ip, camera.port, channel))->string();
    };
    std::vector<test_support::RecordingOrder> orders;
    for (int channel = 1; channel <= 4; ++channel) {
      r.channels.push_back(file(r.four, kRecordKindNormal, channel));
      // The channel number doubles as the length in seconds, so channel 3 gives a 3 second file,
      // stored at index 2 of channels.
      orders.push_back({&four, channel, KERROWIN_STREAM_MAIN, r.channels.back(), channel});
    }
    r.single = file(r.one, kRecordKindNormal, 1);
    r.alarm = file(r.one, kRecordKindAlarm, 1);
    orders.push_back({&one, 1, KERROWIN_STREAM_MAIN, r.single, 3});
    orders.push_back({&one, 1, KERROWIN_STREAM_MAIN, r.alarm, 3, true});
    EXPECT_TRUE(test_support::KerrowinRecorder::Record(orders, &error)) << error;
    return r;
  }();
  return recordings;
}

// Subtracting a millionth before rounding up keeps 3.0000004 at 3, while 2.5 still becomes 3.
std::uint32_t ProbedLength(const std::string& path) {
  const test_support::Probe probe = test_support::RunFfprobe(path);
  EXPECT_TRUE(probe.ok) << path;
  // Durations are exact multiples of the frame interval; a hair above a
  // whole second is rounding of the text.
  return static_cast<std::uint32_t>(std::ceil(probe.duration - 1e-6));
}

// --- the main window -------------------------------------------------------------

ui::LRESULT MainWindow::WindowProc(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) {
  if (message == WM_CAPTURE_SUCCESS) {
    Capture capture;
    capture.wParam = wParam;
    // The text is copied now, since the captures are looked at after the message has been handled.
    if (lParam != 0) capture.text = reinterpret_cast<const char*>(lParam);
    if (platform::msg::Message* m = CurrentMessage()) {
      // Taking moves the path out of the message; otherwise it is just read, and the message keeps
      // ownership.
      if (takePayload) {
        if (std::unique_ptr<std::string> path = m->TakePayload<std::string>()) capture.payload = *path;
      } else if (const std::string* path = m->PayloadAs<std::string>()) {
        capture.payload = *path;
      }
    }
    captures.push_back(capture);
    return 0;
  }
  return ui::Window::WindowProc(message, wParam, lParam);
}

// --- the environment ---------------------------------------------------------------

PlaybackEnvironment::PlaybackEnvironment(int languageId) {
  app_ = std::make_unique<settings_test::TestApp>(languageId);
  WriteBytes(app_->ConfigFile("drives.xml"),
             DrivesXml({{'C', app_->DriveFolder('C')}, {'D', recordings_.drive}, {'E', app_->DriveFolder('E')}}));
  platform::sys::CopyToField(app_->Config().Capture, sizeof app_->Config().Capture, "C:\\VistrelPath\\Capture");
  // The windows draw with the art the build laid out.
  fs::create_directory_symlink(fs::path(test_support::kAppRoot) / "Skin", app_->Root() / "Skin");
  // Read from the system clock directly, because the process clock is already the fake one here.
  clock_.SetWallMs(platform::sys::SystemClock().NowMs());
  EXPECT_EQ(LumsettInit(), LUMSETT_OK);
  EXPECT_EQ(LumsettTestUseSteppedClock(1), LUMSETT_OK);
}

PlaybackEnvironment::~PlaybackEnvironment() {
  // The library shuts down before its stepped clock is switched off, and while the fake clock and
  // timers, which are members, are still installed.
  LumsettUninit();
  LumsettTestUseSteppedClock(0);
}

fs::path PlaybackEnvironment::CaptureFolder() const { return app_->DriveFolder('C') / "VistrelPath" / "Capture"; }

// Time moves in whole 10 ms steps, so pass a multiple of 10: 25 would move the players by 30. A
// failed assertion leaves this function but does not stop the calling test.
void AdvancePlayersOnly(int ms) {
  for (int us = 0; us < ms * 1000; us += 10000) ASSERT_EQ(LumsettTestAdvanceClock(10000), LUMSETT_OK);
  ASSERT_EQ(LumsettTestAdvanceClock(0), LUMSETT_OK);
}

void PlaybackEnvironment::Play(int ms) {
  constexpr int kStepMs = 100;
  for (int done = 0; done < ms; done += kStepMs) {
    // The last slice may be shorter: 250 ms runs as 100, 100 and 50.
    const int step = std::min(kStepMs, ms - done);
    for (int us = 0; us < step * 1000; us += 10000) ASSERT_EQ(LumsettTestAdvanceClock(10000), LUMSETT_OK);
    ASSERT_EQ(LumsettTestAdvanceClock(0), LUMSETT_OK);
    // What the players posted arrives before the timers of the same moment.
    ui::testing::Pump();
    timers_.AdvanceMs(step);
    // Handles what the timers caused before the players move into the next slice.
    ui::testing::Pump();
  }
}

// --- the page ------------------------------------------------------------------------

PageTest::PageTest(int languageId) : env_(languageId) {
  EXPECT_TRUE(main_.Create("Vistrel", ui::WS_POPUP | ui::WS_VISIBLE, {0, 0, 1280, 760}, nullptr));
  ui::Application::SetMainWindow(&main_);
  page_ = std::make_unique<CPlaybackMngDlg>();
  EXPECT_TRUE(page_->Create(&main_));
  page_->MoveWindow(0, 0, 1280, 760);
  page_->ShowWindow(ui::SW_SHOW);
  ui::testing::Pump();
}

PageTest::~PageTest() {
  // The page goes before its parent window, and the application lets go of the main window before
  // that is destroyed. The last pump runs while the environment still exists.
  page_.reset();
  ui::Application::SetMainWindow(nullptr);
  main_.DestroyWindow();
  ui::testing::Pump();
}

void PageTest::PlayIn(int pane, const std::string& path, std::int64_t startTime) {
  // The page plays into whichever pane is selected, so the selection has to come first.
  Pane(pane).Select();
  page_->PlayFileInSelectedPane(path, startTime);
  ui::testing::Pump();
}

ui::Bitmap RenderPage(CPlaybackMngDlg& page) {
  ui::testing::Pump();
  return ui::testing::Render(page);
}

ui::Rect SurfaceRectInPage(CPlaybackMngDlg& page, int pane) {
  ui::Rect r = page.Pane(pane).GetSurface().GetWindowRect();
  // Moves the rectangle from screen to page coordinates, so it can be used on the picture from
  // RenderPage.
  page.ScreenToClient(r);
  return r;
}

// Samples every second pixel in both directions, with right and bottom excluded. An empty area
// gives 0, 0, which is not neutral grey.
Chroma AverageChroma(const ui::Bitmap& picture, const ui::Rect& area) {
  double u = 0;
  double v = 0;
  int n = 0;
  for (int y = area.top; y < area.bottom; y += 2) {
    for (int x = area.left; x < area.right; x += 2) {
      const ui::COLORREF c = picture.GetPixel(x, y);
      const double r = ui::GetRValue(c);
      const double g = ui::GetGValue(c);
      const double b = ui::GetBValue(c);
      // The weights of each sum to zero, so any grey lands on 128, 128; pure red gives about 84.9
      // and 255.5.
      u += -0.169 * r - 0.331 * g + 0.5 * b + 128;
      v += 0.5 * r - 0.419 * g - 0.081 * b + 128;
      ++n;
    }
  }
  if (n == 0) return {};
  return {u / n, v / n};
}

int NearestChannel(const Chroma& chroma) {
  int best = 0;
  double bestDistance = 1e9;
  for (int channel = 1; channel <= 4; ++channel) {
    std::uint8_t u = 0;
    std::uint8_t v = 0;
    camsim::ChannelColour(channel, &u, &v);
    const double distance = std::hypot(chroma.u - u, chroma.v - v);
    // The strict comparison lets the lower channel win a tie. There is no distance limit, so even
    // a colour far from all four still gets a channel.
    if (distance < bestDistance) {
      bestDistance = distance;
      best = channel;
    }
  }
  return best;
}

}  // namespace playback_test
