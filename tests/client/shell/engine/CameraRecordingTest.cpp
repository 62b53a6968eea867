// The engine recording a simulated camera on loopback through the device
// library: files on disk that libavformat opens, across the day change and
// from the camera's motion alarm. The engine runs on a fake clock; the
// library keeps the process clock.
#include <filesystem>
#include <string>
#include <vector>

#include "client/devices/logs/AlarmEventQueue.h"
#include "client/devices/stores/AlarmSchemeStore.h"
#include "client/devices/model/DbFunctions.h"
#include "client/devices/logs/LogCodes.h"
#include "client/devices/model/NodeUid.h"
#include "client/devices/base/WindowMessages.h"
#include "tests/client/devices/model/DeviceTestSupport.h"
#include "tests/client/shell/engine/EngineTestSupport.h"
#include "tests/support/AviFrames.h"
#include "tests/support/Ffprobe.h"

namespace engine_test {
namespace {

namespace fs = std::filesystem;
using devices_testing::DeviceEventRecorder;

class CameraRecordingTest : public EngineTest {
 protected:
  // The simulated camera's node and that of its channel 1 (motion scheme
  // `motionScheme`) in the registry, the channel playing into `sink_`.
  void AddPlayingChannel(const camsim::Camera& sim, int motionScheme = 0) {
    auto cameraNode = std::make_unique<CIPCamera>(devices_testing::CameraRecordFor(sim));
    camera_ = cameraNode.get();
    ASSERT_EQ(registry_.AddDevice(std::move(cameraNode)), 1);
    TDeviceRecord channelRecord = devices_testing::ChannelRecord(1);
    channelRecord.Ext[EXT_MOTION_SCHEME] = motionScheme;
    auto channelNode = std::make_unique<CChannel>(channelRecord);
    ASSERT_EQ(channelNode->SetParent(camera_), 1);
    channel_ = channelNode.get();
    ASSERT_EQ(registry_.AddDevice(std::move(channelNode)), 1);
    channel_->OpenVideo(&sink_);
    ASSERT_TRUE(sim.WaitUntil([&] { return channel_->GetConnectState() == 1; }, 10s));
    ASSERT_NE(sink_.WaitFrames(2), nullptr);
  }
  // Before the library session of the test ends.
  void RemoveChannel() {
    if (channel_ != nullptr) registry_.RemoveDevice(channel_);
    if (camera_ != nullptr) registry_.RemoveDevice(camera_);
    channel_ = nullptr;
    camera_ = nullptr;
  }
  void TearDown() override {
    RemoveChannel();
    EngineTest::TearDown();
  }

  kerrowin_test::TestSink sink_{32, 24};
  CIPCamera* camera_ = nullptr;
  CChannel* channel_ = nullptr;
};

TEST_F(CameraRecordingTest, ARecordingAtMidnightGoesOnInTheNewDayFolderAndBothFilesPlay) {
  devices_testing::DeviceLibrarySession library;
  auto sim = devices_testing::StartCamera(kerrowin_test::SmallCamera("127.0.0.151"));
  ASSERT_NO_FATAL_FAILURE(AddPlayingChannel(*sim));
  CChannel* channel = channel_;
  kerrowin_test::TestSink& sink = sink_;

  SetLocalTime({2024, 1, 6, 23, 59, 59});
  CEngine& engine = MakeEngine();
  ASSERT_EQ(engine.ToggleRecord(channel), 1);
  const std::string first = channel->GetRecordFile();
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(fs::path(first).parent_path().filename(), "2024_01_06");
  ASSERT_TRUE(DeviceEventRecorder::Instance().WaitFor(channel->GetNodeUID(), KERROWIN_EVENT_RECORD_STARTED));
  sink.WaitFrames(sink.Count() + 10);

  clock_.AdvanceMs(1200);
  engine.OnTimer(CEngine::kDayTimer);
  const std::string second = channel->GetRecordFile();
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(fs::path(second).parent_path().filename(), "2024_01_07");
  EXPECT_EQ(fs::path(second).filename().string().substr(fs::path(second).filename().string().size() - 13),
            "_00_00_00.avi");
  sink.WaitFrames(sink.Count() + 10);
  ASSERT_EQ(engine.ToggleRecord(channel), 1);
  EXPECT_EQ(channel->GetRecordState(), 0);

  EXPECT_GT(test_support::AviFrames(first), 0) << first;
  EXPECT_GT(test_support::AviFrames(second), 0) << second;

  // The explicit stop does not restart at the next day change.
  SetLocalTime({2024, 1, 8, 0, 0, 1});
  engine.OnTimer(CEngine::kDayTimer);
  EXPECT_EQ(channel->GetRecordState(), 0);

  engine.Stop();
  RemoveChannel();
}

// ffprobe reads the whole file: its pictures decode, and it has its end.
void ExpectWhole(const std::string& file) {
  const test_support::Probe probe = test_support::RunFfprobe(file);
  EXPECT_TRUE(probe.ok) << file;
  EXPECT_GT(probe.packets, 0) << file;
  EXPECT_EQ(probe.frames, probe.packets) << file;
  EXPECT_GT(probe.duration, 0) << file;
}

TEST_F(CameraRecordingTest, TwoRecordingsStartedInOneSecondOnOneChannelMakeTwoWholeFiles) {
  devices_testing::DeviceLibrarySession library;
  auto sim = devices_testing::StartCamera(kerrowin_test::SmallCamera("127.0.0.153"));
  ASSERT_NO_FATAL_FAILURE(AddPlayingChannel(*sim));
  CChannel* channel = channel_;
  const int uid = channel->GetNodeUID();

  // The engine's clock stands still: both starts fall in 09:59:19.
  SetLocalTime({2024, 1, 31, 9, 59, 19});
  CEngine& engine = MakeEngine();
  std::vector<std::string> files;
  for (int take = 1; take <= 2; ++take) {
    SCOPED_TRACE(take);
    DeviceEventRecorder::Instance().Clear();
    ASSERT_EQ(engine.ToggleRecord(channel), 1);
    files.push_back(channel->GetRecordFile());
    ASSERT_FALSE(files.back().empty());
    ASSERT_TRUE(DeviceEventRecorder::Instance().WaitFor(uid, KERROWIN_EVENT_RECORD_STARTED));
    sink_.WaitFrames(sink_.Count() + 10);
    ASSERT_EQ(engine.ToggleRecord(channel), 1);
    EXPECT_EQ(channel->GetRecordState(), 0);
  }
  ASSERT_NE(files[0], files[1]);
  const std::string key = "127.0.0.153_" + std::to_string(sim->DevicePort());
  EXPECT_EQ(fs::path(files[0]).filename(), key + "_CH01_09_59_19.avi");
  EXPECT_EQ(fs::path(files[1]).filename(), key + "-2_CH01_09_59_19.avi");
  // Both end in what the record search and the player read the channel and
  // the time from, "CH01_09_59_19.avi", and both files are whole.
  for (const std::string& file : files) ExpectWhole(file);

  engine.Stop();
  RemoveChannel();
}

// A record path longer than the 1 KB the device once kept: the file the
// device library closes is still the channel's own, so the recording rolls.
TEST_F(CameraRecordingTest, ARecordingUnderAVeryLongPathRollsIntoItsNextFile) {
  // Drive C in a folder whose path alone is longer than 1100 bytes.
  fs::path deep = Drive('C');
  while (deep.string().size() < 1100) deep /= std::string(200, 'd');
  fs::create_directories(deep);
  platform::sys::testing_support::WriteBytes(dir_.path() / "config" / "drives.xml",
             "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<Drives>\r\n<Item letter=\"C\" path=\"" + deep.string() +
                 "\"/>\r\n</Drives>\r\n");
  drives_ = DriveMap::Load(dir_.path());
  platform::sys::CopyToField(services_.config.RecDisk, sizeof services_.config.RecDisk, "C");

  devices_testing::DeviceLibrarySession library;
  auto sim = devices_testing::StartCamera(kerrowin_test::SmallCamera("127.0.0.154"));
  ASSERT_NO_FATAL_FAILURE(AddPlayingChannel(*sim));
  CChannel* channel = channel_;
  const int uid = channel->GetNodeUID();
  SetLocalTime({2024, 2, 1, 8, 0, 0});
  CEngine& engine = MakeEngine();
  ASSERT_EQ(engine.GetRecordDrive(), 'C');
  ASSERT_EQ(engine.ToggleRecord(channel), 1);
  ASSERT_TRUE(DeviceEventRecorder::Instance().WaitFor(uid, KERROWIN_EVENT_RECORD_STARTED));
  const fs::path day = *Map("C:\\VistrelPath\\Record\\Normal\\testcam(127.0.0.154_" +
                            std::to_string(sim->DevicePort()) + ")\\2024_02_01");
  const fs::path first = day / ("127.0.0.154_" + std::to_string(sim->DevicePort()) + "_CH01_08_00_00.avi");
  ASSERT_TRUE(fs::is_regular_file(first));
  ASSERT_GT(first.string().size(), 1100u);
  EXPECT_EQ(channel->GetRecordFile(), first.string());
  sink_.WaitFrames(sink_.Count() + 5);

  // The library closes the file and reports its whole path, as the
  // program's device callback posts it.
  clock_.AdvanceMs(1000);
  engine.OnMessage(WM_DEV_RECORD_STOPPED, static_cast<ui::WPARAM>(uid),
                   reinterpret_cast<ui::LPARAM>(first.string().c_str()));
  const fs::path second = day / ("127.0.0.154_" + std::to_string(sim->DevicePort()) + "_CH01_08_00_01.avi");
  EXPECT_EQ(channel->GetRecordFile(), second.string()) << "the recording rolled";
  EXPECT_TRUE(fs::is_regular_file(second));
  sink_.WaitFrames(sink_.Count() + 5);
  ASSERT_EQ(engine.ToggleRecord(channel), 1);
  EXPECT_GT(test_support::AviFrames(first.string()), 0);
  EXPECT_GT(test_support::AviFrames(second.string()), 0);

  engine.Stop();
  RemoveChannel();
}

TEST_F(CameraRecordingTest, TheCamerasMotionWithAnAlarmRecordingSchemeLeavesAFileThatPlays) {
  AlarmSchemeStore schemes(services_);
  schemes.Load();
  AlarmScheme recordOnly;
  recordOnly.ID = 1;
  recordOnly.Record = 1;
  recordOnly.Sound = recordOnly.Preview = recordOnly.Capture = 0;
  recordOnly.RecTime = 2;
  ASSERT_TRUE(schemes.Update(1, recordOnly));
  AlarmEventQueue alarms;
  alarms.SetListener(receiver_.Handle());
  ASSERT_TRUE(alarms.Start());
  extendContext_ = [&](EngineContext& context) {
    context.schemes = &schemes;
    context.alarms = &alarms;
  };

  devices_testing::DeviceLibrarySession library;
  auto sim = devices_testing::StartCamera(kerrowin_test::SmallCamera("127.0.0.152"));
  ASSERT_NO_FATAL_FAILURE(AddPlayingChannel(*sim, 1));
  CChannel* channel = channel_;

  SetLocalTime({2024, 3, 9, 14, 15, 16});
  CEngine& engine = MakeEngine();
  const int uid = channel->GetNodeUID();
  sim->RaiseMotionStart(1);
  // The library's event, handed on as the program's device callback posts it.
  ASSERT_TRUE(DeviceEventRecorder::Instance().WaitFor(uid, KERROWIN_EVENT_MOTION_START));
  engine.OnMessage(WM_DEV_MOTION_START, static_cast<ui::WPARAM>(uid), 0);
  ASSERT_TRUE(receiver_.PumpUntil([&] { return channel->IsAlarmRecording(); }));
  ASSERT_TRUE(DeviceEventRecorder::Instance().WaitFor(uid, KERROWIN_EVENT_ALARM_RECORD_STARTED));
  // The library ends it once its seconds ran out.
  ASSERT_TRUE(DeviceEventRecorder::Instance().WaitFor(uid, KERROWIN_EVENT_ALARM_RECORD_STOPPED, 20s));

  const fs::path folder =
      *Map("C:\\VistrelPath\\Record\\Alarm\\testcam(127.0.0.152_" + std::to_string(sim->DevicePort()) + ")\\2024_03_09");
  std::vector<fs::path> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
  ASSERT_EQ(files.size(), 1u) << folder;
  EXPECT_EQ(files[0].filename(), "127.0.0.152_" + std::to_string(sim->DevicePort()) + "_CH01_14_15_16.avi");
  EXPECT_GT(test_support::AviFrames(files[0].string()), 0) << files[0];

  DbRecordset row = DbOpenRecordset("SELECT * FROM [Alarm]");
  ASSERT_TRUE(row.IsOpen() && !row.IsEOF());
  EXPECT_EQ(DbGetInt(row.Field("AlarmType")), ALARM_TYPE_MOTION);
  EXPECT_EQ(DbGetString(row.Field("AlarmTime")), "2024-03-09 14:15:16");

  engine.Stop();
  alarms.Stop();
  RemoveChannel();
}

}  // namespace
}  // namespace engine_test
