// The WAN manager against the real registration server (p2psrv's library,
// in-process): a UDP-first connect and registration, the server going away
// (the host hears 7 for the system link once) and coming back on its port
// (a new connect registers again), and the fallback to TCP when the
// server's UDP port is dropped by nftables in a namespace the test makes
// (root only; skipped with the reason otherwise).
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "routing/ConPriority.h"
#include "routing/EPZembrot.h"
#include "sim/p2psrv/P2PServer.h"
#include "tests/routing/ManagerTestSupport.h"
#include "tests/support/TestNamespaces.h"
#include "tests/transport/UdpTestSupport.h"

namespace {

using namespace zembrot_test;
using transport_test::ScopedSettings;
using transport_test::WaitFor;
using Statuses = std::vector<std::pair<unsigned, unsigned short>>;

constexpr uint32_t kServerId = 5;
constexpr int kWaitMs = 10000;

// The registration server on loopback (or on the namespace's loopback when
// made on a thread inside it).
std::unique_ptr<P2PServer> StartServer(uint16_t udpPort, uint16_t tcpPort = 0) {
  P2PServerConfig config;
  config.bind = "127.0.0.1";
  config.udpPort = udpPort;
  config.tcpPort = tcpPort;
  config.id = kServerId;
  auto server = std::make_unique<P2PServer>(config, nullptr);
  if (!server->Start()) return nullptr;
  return server;
}

// The ids the host was told by a 334 (u16 334 at offset 9, the text after
// it), counted.
std::size_t Acceptances(RecordingHost& host) {
  std::size_t n = 0;
  for (const std::string& data : host.Data()) {
    if (data.size() >= 11 && static_cast<unsigned char>(data[9]) == 0x4E && static_cast<unsigned char>(data[10]) == 1) {
      ++n;
    }
  }
  return n;
}

// What a caller does to reach the server: fresh endpoints, the candidates
// (a UDP record and, when given, a TCP one) and the connect.
void ConnectToServer(EPZembrot& node, uint16_t udpPort, uint16_t tcpPort = 0) {
  node.DelSysConnect();
  node.SetConPriority(CONPRIORITY_UDP);
  ASSERT_TRUE(node.CreateLocalSrv());
  _ZYHOSTInfo udp = Host("127.0.0.1", udpPort, ZYHOST_UDP_CENTER);
  ASSERT_TRUE(node.AddRemoteHostInfo(udp, 0, 1, 0, 0));
  if (tcpPort != 0) {
    _ZYHOSTInfo tcp = Host("127.0.0.1", tcpPort, ZYHOST_TCP_DIRECT);
    ASSERT_TRUE(node.AddRemoteHostInfo(tcp, 0, 2, 0, 0));
  }
  ASSERT_TRUE(node.CommitRemoteHostInfo(0, false));
}

// The caller's registration request (333 and a text) to the server.
int AskForId(EPZembrot& node) {
  std::string payload = std::string("\x4D\x01", 2) + "Name=node\r\n";
  _ZYPacketInfo info;
  info.level = 0;
  info.type = RTS_OCMD;
  info.id = 0;
  info.sendLevel = 0;
  return node.WritePipeData(info, payload.data(), static_cast<uint16_t>(payload.size()));
}

std::size_t CountStatus(RecordingHost& host, unsigned short status) {
  std::size_t n = 0;
  for (const auto& [id, s] : host.Statuses()) n += s == status ? 1 : 0;
  return n;
}

// Connects over UDP and asks for an id; the `round`-th connect of this host.
// The id the server gave, checked in its registry; 0 on a failure.
uint32_t ConnectAndRegister(EPZembrot& node, RecordingHost& host, P2PServer& server, uint16_t port,
                            std::size_t round) {
  ConnectToServer(node, port);
  if (!WaitFor([&] { return CountStatus(host, 9) == round; }, kWaitMs)) return 0;
  if (!WaitFor([&] { return node.TakeSnapshot().sysZYID == kServerId; }, kWaitMs)) return 0;
  if (AskForId(node) != 0) return 0;
  if (!WaitFor([&] { return Acceptances(host) == round; }, kWaitMs)) return 0;
  const uint32_t id = node.GetSelfZYID();
  if (!WaitFor([&] { return server.Registry().Find(id).has_value(); }, kWaitMs)) return 0;
  return id;
}

using ServerConnectTest = ConPriorityTest;

TEST_F(ServerConnectTest, ANodeRegistersLosesTheRestartedServerOnceAndRegistersAgain) {
  const uint16_t port = transport_test::FreeUdpPort();
  ASSERT_NE(port, 0);
  std::unique_ptr<P2PServer> server = StartServer(port);
  ASSERT_TRUE(server);

  RecordingHost host;
  EPZembrot node(&host, 0, true);
  EXPECT_GE(ConnectAndRegister(node, host, *server, port, 1), EPZembrot::kFirstNodeZYID);

  // The server stops (its transport tells every peer it leaves): the host
  // hears 7 for the system link (the server's id), once, and no other
  // system node takes over.
  server.reset();
  ASSERT_TRUE(WaitFor([&] { return CountStatus(host, 7) == 1; }, kWaitMs));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(Drain(node));
  EXPECT_EQ(host.Statuses(), (Statuses{{0, 9}, {kServerId, 7}}));
  const EPZembrot::Snapshot lost = node.TakeSnapshot();
  EXPECT_EQ(lost.sysRouter.count(0), 0u);
  EXPECT_EQ(lost.dstEP.count(0), 0u);

  // Back on its port: a new connect registers again, with a new registry.
  server = StartServer(port);
  ASSERT_TRUE(server) << "the port was taken meanwhile";
  EXPECT_GE(ConnectAndRegister(node, host, *server, port, 2), EPZembrot::kFirstNodeZYID);
  const EPZembrot::Snapshot s = node.TakeSnapshot();
  EXPECT_TRUE(s.sysConnected);
  EXPECT_EQ(s.srvPort, port);
  EXPECT_EQ(host.Statuses(), (Statuses{{0, 9}, {kServerId, 7}, {0, 9}}));
}

TEST_F(ServerConnectTest, WithTheServersUDPPortDroppedTheNodeFallsBackToTCPAndRegisters) {
  const std::string why = test_support::NamespacesUnavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  if (!transport_test::HaveProgram("nft")) GTEST_SKIP() << "needs nft (scripts/setup installs nftables)";
  // The namespace is the test's own: fixed ports cannot collide.
  constexpr uint16_t kUdpPort = 7000;
  constexpr uint16_t kTcpPort = 7001;
  test_support::TestNamespaces ns;
  std::string error;
  ASSERT_TRUE(ns.Add("lab", &error)) << error;
  ASSERT_TRUE(ns.IpIn("lab", {"link", "set", "lo", "up"}, &error)) << error;
  auto nft = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"ip", "netns", "exec", ns.Name("lab"), "nft"});
    std::string output;
    const int status = test_support::RunProgram(args, &output);
    EXPECT_EQ(status, 0) << output;
    return status == 0;
  };
  ASSERT_TRUE(nft({"add", "table", "inet", "lab"}));
  ASSERT_TRUE(nft({"add", "chain", "inet", "lab", "input", "{ type filter hook input priority 0 ; }"}));
  ASSERT_TRUE(nft({"add", "rule", "inet", "lab", "input", "udp", "dport", std::to_string(kUdpPort), "counter", "drop"}));

  // The UDP tests give up quickly; the TCP connect has its usual limit.
  ScopedSettings quick([](ZyQuorixSettings& s) {
    s.udp.wanResendMs = 20;
    s.udp.wanTimerWaitMs = 20;
  });
  RecordingHost host;
  std::unique_ptr<P2PServer> server;
  std::unique_ptr<EPZembrot> node;
  // Sockets and the threads that make them later (the manager's, the
  // transports') belong to the namespace of the thread that creates them.
  ASSERT_TRUE(ns.RunInside("lab", [&] {
    server = StartServer(kUdpPort, kTcpPort);
    if (!server) return;
    node = std::make_unique<EPZembrot>(&host, 0, true);
    ConnectToServer(*node, kUdpPort, kTcpPort);
  }, &error)) << error;
  ASSERT_TRUE(server) << "the server did not start in the namespace";
  ASSERT_TRUE(node);

  ASSERT_TRUE(WaitFor([&] { return !host.Statuses().empty(); }, 30000));
  EXPECT_EQ(host.Statuses(), (Statuses{{0, 9}}));
  ASSERT_TRUE(WaitFor([&] { return node->TakeSnapshot().candidates.empty(); }, kWaitMs));
  EXPECT_EQ(g_nConPriority.load(), CONPRIORITY_TCP);  // connected over a TCP client
  const EPZembrot::Snapshot s = node->TakeSnapshot();
  EXPECT_TRUE(s.sysConnected);
  EXPECT_EQ(s.endpoints, 4u);  // three UDP endpoints and the TCP client
  ASSERT_EQ(s.sysRouter.count(0), 1u);
  EXPECT_EQ(s.srvPort, kTcpPort);

  // Registration over the TCP connection.
  ASSERT_EQ(AskForId(*node), 0);
  ASSERT_TRUE(WaitFor([&] { return Acceptances(host) == 1; }, kWaitMs));
  const uint32_t id = node->GetSelfZYID();
  EXPECT_GE(id, EPZembrot::kFirstNodeZYID);
  const std::optional<P2PRegistration> entry = server->Registry().Find(id);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->transport, P2PTransport::Tcp);
  node.reset();
  server.reset();

  // The node did try UDP first: the rule dropped its tests.
  std::string rules;
  ASSERT_EQ(test_support::RunProgram({"ip", "netns", "exec", ns.Name("lab"), "nft", "list", "ruleset"}, &rules), 0);
  const std::size_t at = rules.find("packets ");
  ASSERT_NE(at, std::string::npos) << rules;
  EXPECT_GT(std::stoul(rules.substr(at + 8)), 0u) << rules;
}

}  // namespace
