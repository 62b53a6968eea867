// The WAN manager against p2psrv's router (in-process): a UDP-first connect and registration, the server going away
// (the host hears 7 for the system link once) and coming back on its port
// (a new connect registers again); in a namespace the test makes, with
// nftables (root only; skipped with the reason otherwise): the fallback to
// TCP when the router's UDP port is dropped, registration over TCP and a
// pipe through the router to such nodes, and a server that vanishes without
// a word, lost by keep-alive.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "routing/wan/ConPriority.h"
#include "routing/wan/EPZembrot.h"
#include "sim/p2psrv/P2PRouter.h"
#include "tests/routing/wan/ManagerTestSupport.h"
#include "tests/support/TestNamespaces.h"
#include "tests/transport/UdpTestSupport.h"

namespace {
namespace server_connect_test_cpp {

using namespace zembrot_test;
using transport_test::ScopedSettings;
using transport_test::WaitFor;
using Statuses = std::vector<std::pair<unsigned, unsigned short>>;

constexpr uint32_t kServerId = 5;
constexpr int kWaitMs = 10000;

// The router on loopback (or on the namespace's loopback when
// made on a thread inside it).
std::unique_ptr<P2PRouter> StartServer(uint16_t udpPort, uint16_t tcpPort = 0) {
  P2PRouterConfig config;
  config.bind = "127.0.0.1";
  config.udpPort = udpPort;
  config.tcpPort = tcpPort;
  config.id = kServerId;
  auto server = std::make_unique<P2PRouter>(config, nullptr);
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
uint32_t ConnectAndRegister(EPZembrot& node, RecordingHost& host, P2PRouter& server, uint16_t port,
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

// A namespace of the test's own with its loopback up and an nftables table
// whose input chain the test fills. Made only as root with nft; otherwise
// Unavailable() says why.
class Lab {
 public:
  Lab() {
    m_why = test_support::NamespacesUnavailable();
    if (m_why.empty() && !transport_test::HaveProgram("nft")) m_why = "needs nft (scripts/setup installs nftables)";
    if (!m_why.empty()) return;
    std::string error;
    if (!m_ns.Add("lab", &error) || !m_ns.IpIn("lab", {"link", "set", "lo", "up"}, &error) ||
        !Nft({"add", "table", "inet", "lab"}) ||
        !Nft({"add", "chain", "inet", "lab", "input", "{ type filter hook input priority 0 ; }"})) {
      m_why = "cannot make the namespace: " + error;
    }
  }
  const std::string& Unavailable() const { return m_why; }
  // `nft args...` inside the namespace.
  bool Nft(std::vector<std::string> args, std::string* output = nullptr) {
    args.insert(args.begin(), {"ip", "netns", "exec", m_ns.Name("lab"), "nft"});
    std::string text;
    const int status = test_support::RunProgram(args, &text);
    if (output) *output = text;
    EXPECT_EQ(status, 0) << text;
    return status == 0;
  }
  // Packets the input chain's counters counted, summed.
  unsigned long Dropped() {
    std::string rules;
    if (!Nft({"list", "chain", "inet", "lab", "input"}, &rules)) return 0;
    unsigned long n = 0;
    for (std::size_t at = rules.find("packets "); at != std::string::npos; at = rules.find("packets ", at + 8)) {
      n += std::stoul(rules.substr(at + 8));
    }
    return n;
  }
  bool Run(const std::function<void()>& work) {
    std::string error;
    const bool ran = m_ns.RunInside("lab", work, &error);
    EXPECT_TRUE(ran) << error;
    return ran;
  }

 private:
  test_support::TestNamespaces m_ns;
  std::string m_why;
};


TEST_F(ServerConnectTest, ANodeRegistersLosesTheRestartedServerOnceAndRegistersAgain) {
  const uint16_t port = transport_test::FreeUdpPort();
  ASSERT_NE(port, 0);
  std::unique_ptr<P2PRouter> server = StartServer(port);
  ASSERT_TRUE(server);

  RecordingHost host;
  EPZembrot node(&host, 0, true);
  EXPECT_GE(ConnectAndRegister(node, host, *server, port, 1), kFirstOrdinaryNodeId);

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
  EXPECT_GE(ConnectAndRegister(node, host, *server, port, 2), kFirstOrdinaryNodeId);
  const EPZembrot::Snapshot s = node.TakeSnapshot();
  EXPECT_TRUE(s.sysConnected);
  EXPECT_EQ(s.srvPort, port);
  EXPECT_EQ(host.Statuses(), (Statuses{{0, 9}, {kServerId, 7}, {0, 9}}));
}

// Level-0 payloads a test writes on a pipe begin with this, to tell them
// from server packets and router texts among what a host received.
const std::string kPipeData = "L0:";

std::vector<std::string> PipeData(RecordingHost& host) {
  std::vector<std::string> out;
  for (const std::string& p : host.Payloads()) {
    if (p.compare(0, kPipeData.size(), kPipeData) == 0) out.push_back(p.substr(kPipeData.size()));
  }
  return out;
}

bool HasStatus(RecordingHost& host, unsigned id, unsigned short status) {
  for (const auto& [i, s] : host.Statuses()) {
    if (i == id && s == status) return true;
  }
  return false;
}

TEST_F(ServerConnectTest, WithTheRoutersUDPPortDroppedNodesRegisterOverTCPAndARelayedPipeCarriesLevel0Data) {
  Lab lab;
  if (!lab.Unavailable().empty()) GTEST_SKIP() << lab.Unavailable();
  // The namespace is the test's own: a fixed port cannot collide. The
  // router listens for TCP on its UDP port number too, the second rung of a
  // node's port ladder.
  constexpr uint16_t kPort = 7000;
  ASSERT_TRUE(lab.Nft({"add", "rule", "inet", "lab", "input", "udp", "dport", std::to_string(kPort), "counter",
                       "drop"}));
  // The UDP tests give up quickly; the TCP connect has its usual limit.
  ScopedSettings quick([](ZyQuorixSettings& s) {
    s.udp.wanResendMs = 20;
    s.udp.wanTimerWaitMs = 20;
  });
  RecordingHost originHost, destinationHost;
  std::unique_ptr<P2PRouter> router;
  std::unique_ptr<EPZembrot> origin, destination;
  // Sockets and the threads that make them later (the manager's, the
  // transports') belong to the namespace of the thread that creates them.
  ASSERT_TRUE(lab.Run([&] {
    router = StartServer(kPort, kPort);
    if (!router) return;
    origin = std::make_unique<EPZembrot>(&originHost, 0, true);
    destination = std::make_unique<EPZembrot>(&destinationHost, 0, true);
  }));
  ASSERT_TRUE(router) << "the router did not start in the namespace";
  ASSERT_EQ(router->GetTcpPort(), kPort);

  // Each node: UDP first, dropped, then the TCP candidate; 333 over the TCP
  // connection, 334 back.
  std::vector<uint32_t> ids;
  for (const auto& end : {std::pair{origin.get(), &originHost}, std::pair{destination.get(), &destinationHost}}) {
    const auto node = end.first;
    const auto host = end.second;
    ASSERT_TRUE(lab.Run([&] { ConnectToServer(*node, kPort, kPort); }));
    ASSERT_TRUE(WaitFor([&] { return !host->Statuses().empty(); }, 30000));
    EXPECT_EQ(host->Statuses(), (Statuses{{0, 9}}));
    ASSERT_TRUE(WaitFor([&] { return node->TakeSnapshot().candidates.empty(); }, kWaitMs));
    const EPZembrot::Snapshot s = node->TakeSnapshot();
    EXPECT_TRUE(s.sysConnected);
    EXPECT_EQ(s.endpoints, 4u);  // three UDP endpoints and the TCP client
    ASSERT_EQ(s.sysRouter.count(0), 1u);
    EXPECT_EQ(s.srvPort, kPort);
    ASSERT_EQ(AskForId(*node), 0);
    ASSERT_TRUE(WaitFor([&] { return Acceptances(*host) == 1; }, kWaitMs));
    const uint32_t id = node->GetSelfZYID();
    EXPECT_GE(id, kFirstOrdinaryNodeId);
    const std::optional<P2PRegistration> entry = router->Registry().Find(id);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->transport, P2PTransport::Tcp);
    EXPECT_EQ(entry->ip, "127.0.0.1");  // where the connection comes from
    ids.push_back(id);
  }
  EXPECT_GT(lab.Dropped(), 0u);  // UDP was tried first
  EXPECT_EQ(g_nConPriority.load(), CONPRIORITY_TCP);  // connected over a TCP client

  // A pipe from the origin to the destination through the router: 5 to the
  // destination over its TCP connection, the step through the router's own
  // manager to the origin, 20 back, then 7 to both ends.
  const uint32_t o = ids[0], d = ids[1];
  const std::string opened = router->Execute("pipe " + std::to_string(d) + " " + std::to_string(kServerId) + " " +
                                             std::to_string(o));
  ASSERT_EQ(opened, "ok pipe 1 route 1");
  ASSERT_TRUE(WaitFor([&] { return HasStatus(originHost, 1, 13) && HasStatus(destinationHost, 1, 13); }, kWaitMs))
      << "the pipe did not come up";
  const std::optional<P2PRouter::Pipe> pipe = router->FindPipe(1);
  ASSERT_TRUE(pipe);
  EXPECT_EQ(pipe->current, 1u);
  {
    // The router relays it with its own manager's tables.
    std::lock_guard<std::recursive_mutex> tables(router->Manager()->TableLock());
    EXPECT_TRUE(router->Manager()->Pipes().Tables().Knows(1));
  }

  // More level-0 messages than a store holds unacknowledged: each arrives
  // once and in order, and the origin's store empties.
  std::vector<std::string> sent;
  for (int i = 0; i < 20; ++i) {
    sent.push_back("message " + std::to_string(i) + " " + std::string(static_cast<std::size_t>(i * 50), 'x'));
    std::string payload = kPipeData + sent.back();
    _ZYPacketInfo info;
    info.type = RTS_DATA;
    info.level = 0;
    info.id = 1;
    info.sendLevel = 0;
    ASSERT_EQ(origin->WritePipeData(info, payload.data(), static_cast<uint16_t>(payload.size())), 0) << i;
  }
  ASSERT_TRUE(WaitFor([&] { return PipeData(destinationHost).size() >= sent.size(); }, 30000))
      << PipeData(destinationHost).size() << " of " << sent.size();
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::recursive_mutex> tables(origin->TableLock());
    return origin->Pipes().Stores().GetDataIDListFromNoLostDataBuf(1, d).empty();
  }, kWaitMs));
  ASSERT_TRUE(Drain(*destination));
  EXPECT_EQ(PipeData(destinationHost), sent);
  EXPECT_TRUE(PipeData(originHost).empty());
  origin.reset();
  destination.reset();
  router.reset();
}

TEST_F(ServerConnectTest, AServerThatVanishesWithoutAWordIsLostByKeepAliveOnceAndARestartRegistersAgain) {
  Lab lab;
  if (!lab.Unavailable().empty()) GTEST_SKIP() << lab.Unavailable();
  constexpr uint16_t kUdpPort = 7000;
  RecordingHost host;
  std::unique_ptr<P2PRouter> server;
  std::unique_ptr<EPZembrot> node;
  ASSERT_TRUE(lab.Run([&] {
    server = StartServer(kUdpPort);
    if (server) node = std::make_unique<EPZembrot>(&host, 0, true);
  }));
  ASSERT_TRUE(server && node);
  uint32_t first = 0;
  ASSERT_TRUE(lab.Run([&] { first = ConnectAndRegister(*node, host, *server, kUdpPort, 1); }));
  EXPECT_GE(first, kFirstOrdinaryNodeId);

  {
    // The server's port goes silent both ways, then the server goes (its
    // quit is lost with the rest): only the node's keep-alive can tell.
    // Its passes and resends run on a short clock until then; a new server
    // meets the usual clock, on which a loaded machine's pause is no loss.
    ScopedSettings quick([](ZyQuorixSettings& s) {
      s.udp.wanResendMs = 20;
      s.udp.wanTimerWaitMs = 10;
      s.udp.wanKeepAliveMs = 50;
      s.udp.wanOwnGiveUpAt = 2;
      s.udp.wanConnectSends = 10;
    });
    ASSERT_TRUE(lab.Nft({"add", "rule", "inet", "lab", "input", "udp", "dport", std::to_string(kUdpPort), "drop"}));
    ASSERT_TRUE(lab.Nft({"add", "rule", "inet", "lab", "input", "udp", "sport", std::to_string(kUdpPort), "drop"}));
    server.reset();
    ASSERT_TRUE(WaitFor([&] { return CountStatus(host, 7) == 1; }, 20000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(Drain(*node));
    EXPECT_EQ(host.Statuses(), (Statuses{{0, 9}, {kServerId, 7}}));
  }

  // A new server on the port: the node connects and registers again.
  ASSERT_TRUE(lab.Nft({"flush", "chain", "inet", "lab", "input"}));
  ASSERT_TRUE(lab.Run([&] { server = StartServer(kUdpPort); }));
  ASSERT_TRUE(server);
  uint32_t second = 0;
  ASSERT_TRUE(lab.Run([&] { second = ConnectAndRegister(*node, host, *server, kUdpPort, 2); }));
  EXPECT_GE(second, kFirstOrdinaryNodeId);
  EXPECT_EQ(host.Statuses(), (Statuses{{0, 9}, {kServerId, 7}, {0, 9}}));
  node.reset();
  server.reset();
}

}  // namespace server_connect_test_cpp
}  // namespace
