// Setting cameras' clocks from the engine's clock on its clock worker, against
// simulated cameras on loopback: the time that took, refusals and silence
// that change nothing, and an engine that goes on (and stops) meanwhile.
#include <chrono>
#include <string>

#include "sim/camsim/Camera.h"
#include "tests/client/shell/engine/EngineTestSupport.h"
#include "tests/support/SmallCamera.h"

namespace engine_test {
namespace {

class CameraClockTest : public EngineTest {
 protected:
  std::unique_ptr<camsim::Camera> StartCamera() {
    auto camera = std::make_unique<camsim::Camera>(test_support::SmallCamera());
    std::string error;
    EXPECT_TRUE(camera->Start(&error)) << error;
    return camera;
  }
};

TEST_F(CameraClockTest, TheCameraGetsTheEnginesLocalTime) {
  auto camera = StartCamera();
  SetLocalTime({2031, 7, 8, 9, 10, 11});
  CEngine& engine = MakeEngine();
  ASSERT_TRUE(engine.SyncDeviceTime("127.0.0.1", "qelwo", "qelwo", camera->HttpPort()));
  ASSERT_TRUE(camera->WaitUntil([&] { return !camera->Http().date.empty(); }, 10s));
  EXPECT_EQ(camera->Http().date, "2031/07/08");
  EXPECT_EQ(camera->Http().time, "09:10:11");
}

TEST_F(CameraClockTest, RefusedOrSilentCamerasChangeNothingAndTheEngineGoesOnAndStopsMidRequest) {
  auto refusing = StartCamera();
  auto silent = StartCamera();
  auto good = StartCamera();
  silent->SetHttpFaults({.silent = true});
  AddCamera("Gate", "192.0.2.5", 554);
  CEngine& engine = MakeEngine();

  ASSERT_TRUE(engine.SyncDeviceTime("127.0.0.1", "qelwo", "wrong", refusing->HttpPort()));
  ASSERT_TRUE(refusing->WaitUntil([&] { return refusing->Http().unauthorised == 1; }, 10s));
  EXPECT_EQ(refusing->Http().date, "");

  // One worker: the silent camera's request ends by its time-out, then the next goes.
  ASSERT_TRUE(engine.SyncDeviceTime("127.0.0.1", "qelwo", "qelwo", silent->HttpPort()));
  ASSERT_TRUE(engine.SyncDeviceTime("127.0.0.1", "qelwo", "qelwo", good->HttpPort()));
  ASSERT_TRUE(silent->WaitUntil([&] { return silent->Http().silentHeld == 1; }, 10s));
  // While it waits, the engine records and handles its timers.
  FakeChannel& channel = Channel(0);
  EXPECT_EQ(engine.ToggleRecord(&channel), 1);
  EXPECT_EQ(channel.GetRecordState(), 5);
  engine.OnTimer(CEngine::kScheduleTimer);
  engine.OnTimer(CEngine::kDayTimer);
  EXPECT_EQ(silent->Http().silentClosed, 0) << "the request still waits";
  ASSERT_TRUE(good->WaitUntil([&] { return !good->Http().date.empty(); }, 10s));
  EXPECT_EQ(good->Http().date, "2024/01/07");
  EXPECT_EQ(silent->Http().date, "");

  // Stopped while a request waits on a silent camera: it ends at once and is joined.
  ASSERT_TRUE(engine.SyncDeviceTime("127.0.0.1", "qelwo", "qelwo", silent->HttpPort()));
  ASSERT_TRUE(silent->WaitUntil([&] { return silent->Http().silentHeld == 2; }, 10s));
  const auto before = std::chrono::steady_clock::now();
  engine.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 900ms) << "within the receive time-out of 1 s";
  EXPECT_TRUE(silent->WaitUntil([&] { return silent->Http().silentClosed == 2; }, 10s));
  EXPECT_FALSE(engine.SyncDeviceTime("127.0.0.1", "qelwo", "qelwo", good->HttpPort())) << "stopped";
}

}  // namespace
}  // namespace engine_test
