// Faults between two WAN transports: a peer that vanishes without a quit,
// and links that lose, duplicate and reorder datagrams both ways (the seeded
// relay, and netem in a namespace of the test's own where the kernel has it).
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "transport/wan/ZyUDPCenter.h"
#include "stream/testing/UdpRelay.h"
#include "tests/support/TestNamespaces.h"
#include "tests/transport/UdpTestSupport.h"

using namespace transport_test;

namespace {
namespace udp_fault_test_cpp {

constexpr uint32_t kIdA = 0x10001;
constexpr uint32_t kIdB = 0x20002;

// Sends `count` numbered frames and checks they arrive whole, once and in
// order.
void ExpectOrderedFrames(ZyUDPCenter& from, uint32_t to, UdpRecorder& at, int count, std::size_t size, int waitMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (int i = 0; i < count; ++i) {
    std::vector<char> payload = NumberedPayload(static_cast<uint32_t>(i), size);
    // A blocking send gives up after a second without room, and a lossy
    // link can hold the stream longer than that: the frame was not taken,
    // so it goes again.
    int sent = -1;
    do {
      _RTSHead head = DataHead(payload.size());
      sent = from.SendNetData(to, 0, head, payload.data(), static_cast<uint16_t>(payload.size()), true);
    } while (sent != 0 && std::chrono::steady_clock::now() < deadline);
    ASSERT_EQ(sent, 0) << i;
  }
  ASSERT_TRUE(WaitFor([&] { return static_cast<int>(at.OfClass(RTS_DATA).size()) >= count; }, waitMs));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a late duplicate would show now
  const std::vector<Received> frames = at.OfClass(RTS_DATA);
  ASSERT_EQ(static_cast<int>(frames.size()), count);
  for (int i = 0; i < count; ++i) {
    ASSERT_EQ(FrameNumber(frames[i]), static_cast<uint32_t>(i));
    const std::vector<char> expected = NumberedPayload(static_cast<uint32_t>(i), size);
    ASSERT_EQ(frames[i].data.size(), _RTSHead::kSize + expected.size());
    ASSERT_EQ(std::memcmp(frames[i].data.data() + _RTSHead::kSize, expected.data(), expected.size()), 0);
  }
}

TEST(UdpFaults, APeerThatVanishesWithoutAQuitIsLostAfterKeepAliveAndLeavesNothingBehind) {
  ScaledClock clock(25);
  UdpRecorder upA, upB;
  auto a = StartCenter(&upA, kIdA);
  auto b = StartCenter(&upB, kIdB);
  ASSERT_TRUE(a && b);
  UdpRelay relay(UdpSocket::Loopback(a->ReturnBindPort()), UdpSocket::Loopback(b->ReturnBindPort()), LinkProfile{},
                 LinkProfile{}, 11);
  _ZYHOSTInfo remote = Loopback(relay.PortA());
  a->ZyConnect(remote, kIdB);
  ASSERT_TRUE(WaitFor([&] { return upB.CountStatus(kIdA, NETSTATUS_SUCCESS) == 1; }, 5000));
  ExpectOrderedFrames(*a, kIdB, upB, 20, 500, 10000);
  // B is gone at once: nothing of it (its quits included) reaches A.
  relay.AddDropRule({RelayDirection::BToA, -1, -1, 0, -1});
  b.reset();
  // About 130 s of keep-alive (timed by the stepped state machine's test);
  // the bound only ends a hung run, as late passes stretch the scaled time.
  ASSERT_TRUE(WaitFor([&] { return upA.CountStatus(kIdB, NETSTATUS_DISCONNECT) == 1; }, clock.Real(600000)));
  EXPECT_EQ(a->GetRTSessionCount(), 0u);
  EXPECT_EQ(a->GetControlWorker()->GetNodeCount(), 0u);
  EXPECT_EQ(a->GetControlWorker()->GetLeqCount(), 0u);
  _RTSHead head = DataHead(1);
  char byte = 0;
  EXPECT_EQ(a->SendNetData(kIdB, 0, head, &byte, 1, false), -1);
}

struct LinkCase {
  const char* name;
  LinkProfile profile;
};

class UdpLossyLinks : public ::testing::TestWithParam<LinkCase> {};

TEST_P(UdpLossyLinks, HandshakesCompleteAndFramesArriveWholeOnceAndInOrderBothWays) {
  const LinkProfile profile = GetParam().profile;
  UdpRecorder upA, upB;
  auto a = StartCenter(&upA, kIdA);
  auto b = StartCenter(&upB, kIdB);
  ASSERT_TRUE(a && b);
  UdpRelay relay(UdpSocket::Loopback(a->ReturnBindPort()), UdpSocket::Loopback(b->ReturnBindPort()), profile,
                 profile, 1234);
  _ZYHOSTInfo remote = Loopback(relay.PortA());
  a->ZyConnect(remote, kIdB);
  ASSERT_TRUE(WaitFor([&] { return upA.CountStatus(kIdB, NETSTATUS_ACCEPTED) == 1; }, 20000));
  ASSERT_TRUE(WaitFor([&] { return upB.CountStatus(kIdA, NETSTATUS_SUCCESS) == 1; }, 20000));
  ExpectOrderedFrames(*a, kIdB, upB, 300, 1000, 60000);
  ExpectOrderedFrames(*b, kIdA, upA, 300, 1000, 60000);
  EXPECT_EQ(upA.CountStatus(kIdB, NETSTATUS_ACCEPTED), 1);
  EXPECT_EQ(upB.CountStatus(kIdA, NETSTATUS_SUCCESS), 1);
}

INSTANTIATE_TEST_SUITE_P(Relay, UdpLossyLinks,
                         ::testing::Values(LinkCase{"clean", LinkProfile{}},
                                           LinkCase{"loss5", LinkProfile{0.05, 0.02, 0.05, 1, 10}},
                                           LinkCase{"loss10", LinkProfile{0.10, 0.05, 0.10, 2, 20}}),
                         [](const ::testing::TestParamInfo<LinkCase>& info) { return info.param.name; });

TEST(UdpFaults, NetemLossDuplicationAndReorderingInANamespace) {
  const std::string why = test_support::NamespacesUnavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  test_support::TestNamespaces namespaces;
  std::string error;
  ASSERT_TRUE(namespaces.Add("lossy", &error)) << error;
  ASSERT_TRUE(namespaces.IpIn("lossy", {"link", "set", "lo", "up"}, &error)) << error;
  std::string output;
  if (test_support::RunProgram({"tc", "-n", namespaces.Name("lossy"), "qdisc", "add", "dev", "lo", "root", "netem",
                                "loss", "10%", "duplicate", "3%", "delay", "2ms", "reorder", "10%"},
                               &output) != 0) {
    GTEST_SKIP() << "the kernel has no netem qdisc here (" << output << "); the relay variants cover the same";
  }
  ASSERT_TRUE(namespaces.RunInside("lossy", [&] {
    UdpRecorder upA, upB;
    auto a = StartCenter(&upA, kIdA);
    auto b = StartCenter(&upB, kIdB);
    ASSERT_TRUE(a && b);
    _ZYHOSTInfo remote = Loopback(b->ReturnBindPort());
    a->ZyConnect(remote, kIdB);
    ASSERT_TRUE(WaitFor([&] { return upB.CountStatus(kIdA, NETSTATUS_SUCCESS) == 1; }, 20000));
    ExpectOrderedFrames(*a, kIdB, upB, 300, 1000, 60000);
    ExpectOrderedFrames(*b, kIdA, upA, 300, 1000, 60000);
  }, &error)) << error;
}

}  // namespace udp_fault_test_cpp
}  // namespace
