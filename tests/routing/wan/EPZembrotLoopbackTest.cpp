// The WAN manager over Quorix's real transports on loopback: a UDP-first
// server connect against another manager's UDP endpoints, and a server that
// never answers with a TCP fallback that is refused, reported once.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "routing/wan/ConPriority.h"
#include "routing/wan/EPZembrot.h"
#include "tests/routing/wan/ManagerTestSupport.h"
#include "tests/support/LoopbackSocket.h"

namespace {

using namespace zembrot_test;
using transport_test::ScopedSettings;
using transport_test::WaitFor;
using Statuses = std::vector<std::pair<unsigned, unsigned short>>;

// A loopback socket bound to a free port and left silent (UDP: nothing
// answers; TCP: not listening, so a connect is refused).
class SilentPort {
 public:
  explicit SilentPort(int type) : m_socket(test_support::BindLoopback(0, "127.0.0.1", type)) {}
  uint16_t Port() const { return m_socket.port; }

 private:
  test_support::BoundSocket m_socket;
};

using EPZembrotLoopbackTest = ConPriorityTest;

TEST_F(EPZembrotLoopbackTest, AUDPFirstServerConnectGoesThroughTheFirstAnsweredEndpoint) {
  RecordingHost serverHost;
  EPZembrot server(&serverHost, 1, true);
  ASSERT_TRUE(server.CreateLocalSrv());
  const EPZembrot::Snapshot listening = server.TakeSnapshot();
  ASSERT_EQ(listening.localPorts.size(), 3u);
  const uint16_t port = listening.localPorts[0].port;
  ASSERT_NE(port, 0);

  RecordingHost host;
  EPZembrot node(&host, 0, true);
  node.DelSysConnect();
  node.SetConPriority(CONPRIORITY_UDP);
  ASSERT_TRUE(node.CreateLocalSrv());
  _ZYHOSTInfo address = Host("127.0.0.1", port, ZYHOST_UDP_CENTER);
  ASSERT_TRUE(node.AddRemoteHostInfo(address, 0, 1, 0, 0));
  ASSERT_EQ(node.TakeSnapshot().candidates.at(0).size(), 3u);
  ASSERT_TRUE(node.CommitRemoteHostInfo(0, false));
  ASSERT_TRUE(WaitFor([&] { return !host.Statuses().empty(); }, 15000));
  ASSERT_TRUE(Drain(node));
  EXPECT_EQ(host.Statuses(), (Statuses{{0, 9}}));
  const EPZembrot::Snapshot s = node.TakeSnapshot();
  EXPECT_TRUE(s.sysConnected);
  ASSERT_EQ(s.sysRouter.count(0), 1u);
  EXPECT_GE(s.sysRouter.at(0), 1u);
  EXPECT_LE(s.sysRouter.at(0), 3u);
  EXPECT_EQ(s.dstEP.at(0), s.sysRouter.at(0));
  EXPECT_TRUE(s.candidates.empty());
  EXPECT_EQ(s.srvIP, "127.0.0.1");
  EXPECT_EQ(s.srvPort, port);
  EXPECT_EQ(s.endpoints, 3u);
  EXPECT_EQ(g_nConPriority.load(), CONPRIORITY_UDP);
}

TEST_F(EPZembrotLoopbackTest, AServerThatNeverAnswersFallsBackToTCPAndIsReportedOnce) {
  ScopedSettings quick([](ZyQuorixSettings& s) {
    s.udp.wanResendMs = 20;
    s.udp.wanTimerWaitMs = 20;
    s.connectTimeoutMs = 1000;
  });
  SilentPort udp(SOCK_DGRAM);
  SilentPort tcp(SOCK_STREAM);
  ASSERT_NE(udp.Port(), 0);
  ASSERT_NE(tcp.Port(), 0);

  RecordingHost host;
  EPZembrot node(&host, 0, true);
  node.SetConPriority(CONPRIORITY_UDP);
  ASSERT_TRUE(node.CreateLocalSrv());
  _ZYHOSTInfo silent = Host("127.0.0.1", udp.Port(), ZYHOST_UDP_CENTER);
  _ZYHOSTInfo refused = Host("127.0.0.1", tcp.Port(), ZYHOST_TCP_DIRECT);
  ASSERT_TRUE(node.AddRemoteHostInfo(silent, 0, 1, 0, 0));
  ASSERT_TRUE(node.AddRemoteHostInfo(refused, 0, 2, 0, 0));
  ASSERT_TRUE(node.CommitRemoteHostInfo(0, false));
  ASSERT_TRUE(WaitFor([&] { return !host.Statuses().empty(); }, 30000));
  ASSERT_TRUE(WaitFor([&] { return node.TakeSnapshot().candidates.empty(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // nothing more may come
  ASSERT_TRUE(Drain(node));
  EXPECT_EQ(host.Statuses(), (Statuses{{0, 6}}));
  const EPZembrot::Snapshot s = node.TakeSnapshot();
  EXPECT_FALSE(s.sysConnected);
  EXPECT_EQ(s.endpoints, 3u);  // the TCP client of the refused candidate went
}

}  // namespace
