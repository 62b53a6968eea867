// The engine recording a simulated camera on loopback through the device
// library: files on disk that libavformat opens, across the day change and
// from the camera's motion alarm. The engine runs on a fake clock; the
// library keeps the process clock.
#include <filesystem>
#include <string>

#include "client/devices/AlarmEventQueue.h"
#include "client/devices/AlarmSchemeStore.h"
#include "client/devices/DbFunctions.h"
#include "client/devices/LogCodes.h"
#include "client/devices/NodeUid.h"
#include "client/devices/WindowMessages.h"
#include "tests/client/devices/DeviceTestSupport.h"
#include "tests/client/shell/engine/EngineTestSupport.h"
#include "tests/support/AviFrames.h"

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
