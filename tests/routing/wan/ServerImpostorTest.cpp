// A peer that claims the server's id (2, the router's) in its handshake with
// a node, from another address than the server's: over UDP from 127.0.0.2 to
// the node's endpoint that carries its server session, and over TCP from
// 127.0.0.2 to a listening endpoint of the node. What it then sends as the
// server would (a new id, 334; the registration refused, 335) is refused and
// counted as any peer's is: the node keeps its id and its endpoints, p2psrv
// still lists it, and a pipe p2psrv relays through the node's server session
// still carries data. p2psrv's router and both nodes run in this process over
// Quorix's real transports on loopback.
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "transport/ControlMessage.h"
#include "routing/wan/ConPriority.h"
#include "sim/p2psrv/P2PRouter.h"
#include "tests/routing/wan/RegisteringNode.h"
#include "tests/routing/wan/RouterEvents.h"
#include "tests/transport/UdpTestSupport.h"

namespace {
namespace server_impostor_test_cpp {

using transport_test::WaitFor;
using zembrot_test::RegisteringNode;
using zembrot_test::U16;
using Kind = RefusedCommands::Kind;

constexpr uint32_t kServerId = 2;
constexpr int kWaitMs = 15000;
constexpr char kImpostorAddress[] = "127.0.0.2";
constexpr uint16_t kImpostorIndex = 0x123;

std::string U32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

// What the impostor sends as the server would.
std::vector<std::string> ServerPackets() {
  return {U16(ZYCMD_SYS_REG_OK) + U32(74565) + "ServerIP=127.0.0.2\r\nServerPort=3478\r\n",
          U16(ZYCMD_SYS_REG_FAIL) + "x"};
}

class ServerImpostor : public ::testing::Test {
 protected:
  void SetUp() override {
    g_nConPriority = CONPRIORITY_UNSET;
    P2PRouterConfig config;
    config.id = kServerId;
    config.bind = "127.0.0.1";
    config.withTcp = false;
    router = std::make_unique<P2PRouter>(config, &observer);
    ASSERT_TRUE(router->Start()) << router->GetError();
    origin.Start("127.0.0.1", router->GetUdpPort(), {"127.0.0.1"});
    // The node the impostor goes for listens on TCP too.
    tcpPort = transport_test::FreePort();
    ASSERT_NE(tcpPort, 0);
    destination.Start("127.0.0.1", router->GetUdpPort(), {"127.0.0.1"},
                      "UDPSize=0\r\nTCPSize=1\r\nTCPPort0=" + std::to_string(tcpPort) + "\r\n");
    for (RegisteringNode* node : {&origin, &destination}) {
      ASSERT_TRUE(WaitFor([&] { return node->Id() != 0 && router->Registry().Find(node->Id()).has_value(); },
                          kWaitMs))
          << "a node did not register";
    }
    // A pipe from the origin to the destination that the router relays:
    // it reaches the destination over its server session.
    const std::string o = std::to_string(origin.Id()), d = std::to_string(destination.Id());
    ASSERT_EQ(router->Execute("pipe " + d + " " + std::to_string(kServerId) + " " + o), "ok pipe 1 route 1");
    ASSERT_TRUE(WaitFor([&] { return origin.HasStatus(1, 13) && destination.HasStatus(1, 13); }, kWaitMs))
        << "the pipe did not come up";
    ASSERT_TRUE(Delivers("before"));
  }
  void TearDown() override {
    if (tcpImpostor >= 0) ::close(tcpImpostor);
    udpImpostor.reset();
    origin.manager.reset();
    destination.manager.reset();
    router.reset();
    g_nConPriority = CONPRIORITY_UNSET;
  }

  // Level-0 data the origin writes on the pipe reaches the destination.
  bool Delivers(const std::string& data) {
    if (origin.Write(1, RTS_DATA, 0, data) < 0) return false;
    return WaitFor([&] {
      for (const std::string& got : destination.PipeData()) {
        if (got == data) return true;
      }
      return false;
    }, kWaitMs);
  }

  // The port of the destination's UDP endpoint that carries its server
  // session.
  uint16_t ServerSessionPort() {
    const EPZembrot::Snapshot s = destination.manager->TakeSnapshot();
    for (const LocalPortInfo& port : s.localPorts) {
      if (port.EPID == s.dstEP.at(0)) return port.port;
    }
    return 0;
  }

 public:
  // The handshake (the connect, and the final once the node acknowledged)
  // naming the server's id, then the server's packets to that connection.
  void ImpostorOverUdp() {
    const uint16_t port = ServerSessionPort();
    ASSERT_NE(port, 0);
    udpImpostor = std::make_unique<transport_test::ScriptedPeer>(kImpostorAddress);
    udpImpostor->Send(port, RTS_CONNECT, kImpostorIndex, kServerId);
    ASSERT_TRUE(udpImpostor->WaitFor(RTS_CONNECT_ACK, kWaitMs)) << "the node did not acknowledge the connect";
    udpImpostor->Send(port, RTS_CONNECT_FIN, kImpostorIndex, kServerId);
    for (const std::string& packet : ServerPackets()) {
      udpImpostor->Send(port, RTS_OCMD, kImpostorIndex, kServerId, packet);
    }
  }

  // The plain handshake naming the server's id, then the server's packets as
  // control messages on the connection.
  void ImpostorOverTcp() {
    tcpImpostor = transport_test::ConnectLoopback(tcpPort, kImpostorAddress);
    ASSERT_GE(tcpImpostor, 0);
    const std::string id = U32(kServerId);
    ASSERT_TRUE(transport_test::WriteAll(tcpImpostor, id.data(), id.size()));
    char answer[8];
    ASSERT_TRUE(transport_test::ReadExact(tcpImpostor, answer, sizeof answer));
    ASSERT_EQ(std::string(answer, 4), "QRXA");
    // The node's manager has handled the connection's status before the
    // packets come.
    ASSERT_TRUE(WaitFor([&] { return destination.manager->TakeSnapshot().conState.count(kServerId) != 0; },
                        kWaitMs));
    for (const std::string& packet : ServerPackets()) {
      const std::vector<char> message = BuildControlMessage(RTS_OCMD, 0, kServerId, packet.data(), packet.size());
      const std::string frame = U16(static_cast<uint16_t>(message.size())) + std::string(message.begin(), message.end());
      ASSERT_TRUE(transport_test::WriteAll(tcpImpostor, frame.data(), frame.size()));
    }
  }

  // The impostor goes: a quit to its connection, or its TCP connection
  // closed.
  void UdpImpostorLeaves() { udpImpostor->Send(ServerSessionPort(), RTS_QUIT, kImpostorIndex, kServerId); }
  void TcpImpostorLeaves() {
    ::close(tcpImpostor);
    tcpImpostor = -1;
  }

 protected:
  zembrot_test::RouterEvents observer;
  std::unique_ptr<P2PRouter> router;
  RegisteringNode origin, destination;
  uint16_t tcpPort = 0;
  std::unique_ptr<transport_test::ScriptedPeer> udpImpostor;
  int tcpImpostor = -1;
};

struct Impostor {
  const char* name;
  void (ServerImpostor::*attack)();
  void (ServerImpostor::*leave)();
  uint32_t reportedAs;  // the id the node's transport reports it under
};

// The endpoint the node files `id` under, 0 when none.
uint32_t Filed(const EPZembrot::Snapshot& s, uint32_t id) {
  const auto found = s.dstEP.find(id);
  return found == s.dstEP.end() ? 0 : found->second;
}

void PrintTo(const Impostor& impostor, std::ostream* out) { *out << impostor.name; }

class ServerImpostors : public ServerImpostor, public ::testing::WithParamInterface<Impostor> {};

TEST_P(ServerImpostors, AHandshakeClaimingTheServersIdFromAnotherAddressTakesNothingOver) {
  const uint32_t id = destination.Id();
  const EPZembrot::Snapshot before = destination.manager->TakeSnapshot();
  ASSERT_EQ(before.sysZYID, kServerId);

  (this->*GetParam().attack)();
  ASSERT_FALSE(HasFatalFailure());

  // Both are refused, as a peer's are.
  ASSERT_TRUE(WaitFor([&] {
    const RefusedCommands refused = destination.manager->TakeSnapshot().refusedCommands;
    return refused.Of(Kind::Registration) == 1 && refused.Of(Kind::Refusal) == 1;
  }, kWaitMs)) << "id " << destination.Id() << " (was " << id << "), endpoints "
               << destination.manager->TakeSnapshot().endpoints << " (were " << before.endpoints << ")";
  const EPZembrot::Snapshot after = destination.manager->TakeSnapshot();
  EXPECT_EQ(after.refusedCommands.Total(), 2u);
  EXPECT_EQ(after.selfZYID, id);
  EXPECT_EQ(after.sysZYID, kServerId);
  EXPECT_EQ(after.endpoints, before.endpoints);
  EXPECT_EQ(Filed(after, 0), Filed(before, 0));
  EXPECT_EQ(Filed(after, kServerId), Filed(before, kServerId));
  EXPECT_EQ(after.sysRouter, before.sysRouter);
  EXPECT_TRUE(after.sysConnected);
  // The host heard nothing of either.
  for (const std::string& payload : destination.host.Payloads()) {
    for (const std::string& packet : ServerPackets()) EXPECT_NE(payload, packet);
  }
  // The router still lists the node, never lost it, and relays its pipe.
  EXPECT_TRUE(router->Registry().Find(id).has_value());
  EXPECT_TRUE(observer.Starting("lost ").empty()) << observer.All();
  EXPECT_TRUE(Delivers("after"));

  // Its going ends nothing of the server connection either.
  const uint32_t reported = GetParam().reportedAs;
  ASSERT_EQ(destination.manager->TakeSnapshot().conState.count(reported), 1u);
  (this->*GetParam().leave)();
  ASSERT_TRUE(WaitFor([&] { return destination.manager->TakeSnapshot().conState.count(reported) == 0; }, kWaitMs))
      << "the node did not hear the impostor go";
  const EPZembrot::Snapshot left = destination.manager->TakeSnapshot();
  EXPECT_EQ(Filed(left, 0), Filed(before, 0));
  EXPECT_EQ(Filed(left, kServerId), Filed(before, kServerId));
  EXPECT_EQ(left.sysRouter, before.sysRouter);
  EXPECT_EQ(left.selfZYID, id);
  EXPECT_TRUE(Delivers("after it left"));
}

INSTANTIATE_TEST_SUITE_P(Transports, ServerImpostors,
                         ::testing::Values(Impostor{"Udp", &ServerImpostor::ImpostorOverUdp,
                                                    &ServerImpostor::UdpImpostorLeaves, 0},
                                           Impostor{"Tcp", &ServerImpostor::ImpostorOverTcp,
                                                    &ServerImpostor::TcpImpostorLeaves, kServerId}),
                         [](const ::testing::TestParamInfo<Impostor>& info) { return std::string(info.param.name); });

}  // namespace server_impostor_test_cpp
}  // namespace
