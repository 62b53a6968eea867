// The device poll: cameras in uid order, each at most once per ping
// interval on the engine's clock, the last one's answer shown, the round
// wrapping to the lowest uid.
#include "client/devices/base/WindowMessages.h"
#include "tests/client/shell/engine/EngineTestSupport.h"

namespace engine_test {
namespace {

class PollTest : public EngineTest {};

TEST_F(PollTest, TheCamerasAreTakenInUidOrderOncePerIntervalAndTheRoundWraps) {
  const int a = AddCamera("a", "10.0.0.1", 8000, 1).GetNodeUID();
  const int b = AddCamera("b", "10.0.0.2", 8000, 1).GetNodeUID();
  const int c = AddCamera("c", "10.0.0.3", 8000, 1).GetNodeUID();
  services_.config.ping_interval = 40;
  clock_.SetTickMs(100000);
  CEngine& engine = MakeEngine();
  const auto poll = [&](bool answered) {
    engine.OnMessage(WM_POLL_NEXT_DEVICE, answered ? 1 : 0, 0);
    return engine.LastPolledUid();
  };
  EXPECT_EQ(poll(true), a);
  EXPECT_TRUE(windows_.online.empty());  // nobody was polled before
  EXPECT_EQ(poll(true), b);
  EXPECT_EQ(poll(false), c);
  ASSERT_EQ(windows_.online.size(), 2u);
  EXPECT_EQ(windows_.online[0].uid, a);
  EXPECT_EQ(windows_.online[0].state, 12);
  EXPECT_EQ(windows_.online[1].uid, b);
  EXPECT_EQ(windows_.online[1].state, 13);
  // Every camera was polled within the interval: the round ends empty.
  EXPECT_EQ(poll(true), 0);
  EXPECT_EQ(poll(true), 0);
  clock_.AdvanceMs(40000);
  EXPECT_EQ(poll(true), a);
  EXPECT_EQ(poll(true), b);
}

TEST_F(PollTest, NoCameraNoSelection) {
  CEngine& engine = MakeEngine();
  engine.OnMessage(WM_POLL_NEXT_DEVICE, 1, 0);
  EXPECT_EQ(engine.LastPolledUid(), 0);
  EXPECT_TRUE(windows_.online.empty());
}

}  // namespace
}  // namespace engine_test
