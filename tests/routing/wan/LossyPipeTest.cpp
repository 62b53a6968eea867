// Level-0 pipe data between WAN managers on their real UDP transports, from
// an origin through a relaying node to the destination, each hop through a
// seeded lossy relay: the pipe set up as the router does it (its step
// crossing both lossy hops), then at 0, 1, 5 and 10 % loss both ways on
// every hop each message arrives once and in order, and the origin's store
// empties.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "routing/wan/ConPriority.h"
#include "routing/wan/EPZembrot.h"
#include "stream/testing/UdpRelay.h"
#include "tests/routing/wan/ManagerTestSupport.h"
#include "tests/transport/UdpTestSupport.h"

namespace {
namespace lossy_pipe_test_cpp {

using namespace zembrot_test;
using transport_test::ScopedSettings;
using transport_test::WaitFor;

constexpr uint32_t kOrigin = 0x00010001;
constexpr uint32_t kRelay = 0x00010002;
constexpr uint32_t kDestination = 0x00010003;
constexpr uint32_t kPipe = 0x00000777;
constexpr uint32_t kRoute = 1;
constexpr int kMessages = 40;
// A level-0 writer waits at most this long for room in its store.
constexpr uint32_t kStoreWaitMs = 30000;

struct Node : UdpManager {
  explicit Node(uint32_t id) : UdpManager(id, kStoreWaitMs) {}
};

// Sets the pipe up as the router does: MainCmd 5 to the destination, whose
// step travels over the lossy hops to the origin; once the origin sends on
// the route, 7 to both ends.
void OpenPipe(Node& destination, Node& origin, const std::vector<uint32_t>& path) {
  HandRouterText(destination.manager, SetUpStepText(kPipe, kRoute, path));
  ASSERT_TRUE(WaitFor([&] { return SendsOnPipe(origin.manager, kPipe); }, 20000)) << "the step did not reach the origin";
  HandRouterText(destination.manager, PipeRunsText(kDestination, kPipe));
  HandRouterText(origin.manager, PipeRunsText(kOrigin, kPipe));
}

class LossyPipeTest : public ::testing::TestWithParam<double> {
 protected:
  void SetUp() override { g_nConPriority = CONPRIORITY_UDP; }
  void TearDown() override { g_nConPriority = CONPRIORITY_UNSET; }
};

TEST_P(LossyPipeTest, LevelZeroDataArrivesOnceAndInOrderThroughARelayingNode) {
  const double loss = GetParam();
  // Handshakes lost on the way are resent soon.
  ScopedSettings quick([](ZyQuorixSettings& s) { s.udp.wanResendMs = 50; });
  Node origin(kOrigin), relay(kRelay), destination(kDestination);
  ASSERT_NE(origin.Port(), 0);
  ASSERT_NE(relay.Port(), 0);
  ASSERT_NE(destination.Port(), 0);
  const uint64_t seed = static_cast<uint64_t>(loss * 1000) + 7;
  UdpRelay firstHop(UdpSocket::Loopback(origin.Port()), UdpSocket::Loopback(relay.Port()), loss, 2, seed);
  UdpRelay secondHop(UdpSocket::Loopback(relay.Port()), UdpSocket::Loopback(destination.Port()), loss, 2, seed + 1);

  ASSERT_TRUE(ConnectThrough(origin, kRelay, firstHop.PortA()));
  ASSERT_TRUE(ConnectThrough(relay, kDestination, secondHop.PortA()));
  ASSERT_TRUE(WaitFor([&] { return origin.manager.TakeSnapshot().dstEP.count(kRelay) == 1; }, 20000));
  ASSERT_TRUE(WaitFor([&] { return relay.manager.TakeSnapshot().dstEP.count(kDestination) == 1; }, 20000));
  ASSERT_TRUE(WaitFor([&] { return relay.manager.TakeSnapshot().dstEP.count(kOrigin) == 1; }, 20000));
  ASSERT_TRUE(WaitFor([&] { return destination.manager.TakeSnapshot().dstEP.count(kRelay) == 1; }, 20000));
  OpenPipe(destination, origin, {kDestination, kRelay, kOrigin});
  auto runs = [](Node& end) {
    for (const auto& [id, status] : end.host.Statuses()) {
      if (id == kPipe && status == 13) return true;
    }
    return false;
  };
  ASSERT_TRUE(WaitFor([&] { return runs(destination) && runs(origin); })) << "no status 13 at the ends";

  std::vector<std::string> sent;
  for (int i = 0; i < kMessages; ++i) {
    std::string message = "message " + std::to_string(i) + " " + std::string(static_cast<std::size_t>(i * 7), 'x');
    sent.push_back(message);
    _ZYPacketInfo info;
    info.level = 0;
    info.id = kPipe;
    info.type = RTS_DATA;
    info.sendLevel = 0;
    ASSERT_EQ(origin.manager.WritePipeData(info, message.data(), static_cast<uint16_t>(message.size())), 0) << i;
  }
  ASSERT_TRUE(WaitFor([&] { return destination.host.Payloads().size() >= sent.size(); }, 60000))
      << destination.host.Payloads().size() << " of " << sent.size() << " at " << loss;
  auto held = [&] {
    std::lock_guard<std::recursive_mutex> tables(origin.manager.TableLock());
    return origin.manager.Pipes().Stores().GetDataIDListFromNoLostDataBuf(kPipe, kDestination);
  };
  ASSERT_TRUE(WaitFor([&] { return held().empty(); }, 30000));
  ASSERT_TRUE(Drain(destination.manager));
  EXPECT_EQ(destination.host.Payloads(), sent);
  EXPECT_TRUE(relay.host.Data().empty());  // a relay delivers nothing
}

INSTANTIATE_TEST_SUITE_P(Loss, LossyPipeTest, ::testing::Values(0.0, 0.01, 0.05, 0.10),
                         [](const ::testing::TestParamInfo<double>& info) {
                           return std::to_string(static_cast<int>(info.param * 100)) + "Percent";
                         });

}  // namespace lossy_pipe_test_cpp
}  // namespace
