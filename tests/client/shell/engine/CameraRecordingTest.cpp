// The engine recording a simulated camera on loopback through the device
// library: files on disk that libavformat opens, across the day change. The
// engine runs on a fake clock; the library keeps the process clock.
#include <filesystem>
#include <string>

#include "client/devices/NodeUid.h"
#include "tests/client/devices/DeviceTestSupport.h"
#include "tests/client/shell/engine/EngineTestSupport.h"
#include "tests/support/AviFrames.h"

namespace engine_test {
namespace {

namespace fs = std::filesystem;
using devices_testing::DeviceEventRecorder;

class CameraRecordingTest : public EngineTest {};

TEST_F(CameraRecordingTest, ARecordingAtMidnightGoesOnInTheNewDayFolderAndBothFilesPlay) {
  devices_testing::DeviceLibrarySession library;
  auto sim = devices_testing::StartCamera(kerrowin_test::SmallCamera("127.0.0.151"));
  TDeviceRecord cameraRecord = devices_testing::CameraRecordFor(*sim);
  auto cameraNode = std::make_unique<CIPCamera>(cameraRecord);
  CIPCamera* camera = cameraNode.get();
  ASSERT_EQ(registry_.AddDevice(std::move(cameraNode)), 1);
  auto channelNode = devices_testing::MakeChannel(*camera, 1);
  CChannel* channel = channelNode.get();
  ASSERT_EQ(registry_.AddDevice(std::move(channelNode)), 1);
  kerrowin_test::TestSink sink(32, 24);
  channel->OpenVideo(&sink);
  ASSERT_TRUE(sim->WaitUntil([&] { return channel->GetConnectState() == 1; }, 10s));
  ASSERT_NE(sink.WaitFrames(2), nullptr);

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
  registry_.RemoveDevice(channel);
  registry_.RemoveDevice(camera);
}

}  // namespace
}  // namespace engine_test
