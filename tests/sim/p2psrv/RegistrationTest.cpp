// Nodes register with p2psrv's router in-process on loopback: over
// UDP (333 and the in-stream 334 through the control worker), many at once
// while data flows, over TCP (334 as a control frame, then class 9 and the
// stream), refused with 335, and a second endpoint that learns its public
// address from the server.
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "transport/tcp/ZyTCPClient.h"
#include "transport/tcp/ZyTCPSession.h"
#include "sim/p2psrv/P2PRegisteringNode.h"
#include "sim/p2psrv/P2PRouter.h"
#include "tests/transport/UdpTestSupport.h"

using namespace transport_test;

namespace {

constexpr uint32_t kServerId = 7;
// A node leaves connecting by itself (registered, refused, or failed after
// its resends), and a quit reaches the registry: this only bounds a wait for
// either on a machine that schedules sixteen nodes' threads slowly.
constexpr int kWaitMs = 60000;

class Kept : public P2PRouterObserver {
 public:
  void OnRegistered(const P2PRegistration& e) override {
    std::lock_guard<std::mutex> hold(lock);
    registered.push_back(e);
  }
  void OnLost(const P2PRegistration& e, uint16_t status) override {
    std::lock_guard<std::mutex> hold(lock);
    lost.emplace_back(e, status);
  }
  void OnRefused(const std::string&, uint16_t, P2PTransport, const char* reason) override {
    std::lock_guard<std::mutex> hold(lock);
    refused.emplace_back(reason);
  }
  std::size_t Registered() {
    std::lock_guard<std::mutex> hold(lock);
    return registered.size();
  }
  std::size_t Lost() {
    std::lock_guard<std::mutex> hold(lock);
    return lost.size();
  }
  // The router tells its observer after the refusal went out.
  std::vector<std::string> Refused() {
    std::lock_guard<std::mutex> hold(lock);
    return refused;
  }
  std::mutex lock;
  std::vector<P2PRegistration> registered;
  std::vector<std::pair<P2PRegistration, uint16_t>> lost;
  std::vector<std::string> refused;
};

class Registration : public ::testing::Test {
 protected:
  void Start(std::size_t maxNodes = 0, const std::string& bind = "127.0.0.1") {
    P2PRouterConfig config;
    config.bind = bind;
    config.id = kServerId;
    config.maxNodes = maxNodes;
    server = std::make_unique<P2PRouter>(config, &kept);
    ASSERT_TRUE(server->Start()) << server->GetError();
  }
  Kept kept;
  std::unique_ptr<P2PRouter> server;
};

TEST_F(Registration, ANodeRegistersOverUdpAndTheRegistryShowsWhereItWasSeen) {
  Start();
  P2PRegisteringNode node;
  ASSERT_TRUE(node.Start());
  node.Register("127.0.0.1", server->GetUdpPort());
  ASSERT_EQ(node.Wait(kWaitMs), P2PRegisteringNode::State::kRegistered);
  EXPECT_EQ(node.GetServerId(), kServerId);
  EXPECT_EQ(node.GetId(), 0xFFFFu);
  EXPECT_EQ(node.Transport().GetOwnID(), 0xFFFFu);  // the 334 gave the transport its id
  EXPECT_TRUE(node.Transport().IsSysCon());
  EXPECT_EQ(node.GetStunIp(), "127.0.0.1");
  EXPECT_EQ(node.GetStunPort(), server->GetUdpPort());
  ASSERT_TRUE(WaitFor([&] { return kept.Registered() == 1; }));
  const auto entry = server->Registry().Find(0xFFFF);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->ip, "127.0.0.1");
  EXPECT_EQ(entry->port, node.Transport().ReturnBindPort());
  EXPECT_EQ(entry->transport, P2PTransport::Udp);
  // The server's session now answers to the node's id.
  EXPECT_TRUE(server->GetUdp()->HasRTSessionOfId(0xFFFF));
  _WANEPInfo rec;
  EXPECT_TRUE(server->GetUdp()->GetControlWorker()->FindUDPNode(0xFFFF, rec));

  // The node leaves: the server loses it and the registry forgets it.
  node.Transport().ZyDisConnect(kServerId);
  ASSERT_TRUE(WaitFor([&] { return kept.Lost() == 1; }));
  EXPECT_EQ(kept.lost[0].second, NETSTATUS_OUT);
  EXPECT_EQ(server->Registry().Count(), 0u);
}

TEST_F(Registration, ManyNodesRegisterAgainAndAgainWhileDataFlowsAndNothingHangs) {
  Start();
  constexpr int kNodes = 16;
  constexpr int kRounds = 3;
  std::vector<uint32_t> ids;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::unique_ptr<P2PRegisteringNode>> nodes;
    for (int i = 0; i < kNodes; ++i) {
      nodes.push_back(std::make_unique<P2PRegisteringNode>());
      ASSERT_TRUE(nodes.back()->Start());
      nodes.back()->Register("127.0.0.1", server->GetUdpPort());
    }
    // Each node streams frames to the server while the others register.
    std::vector<std::thread> senders;
    for (auto& node : nodes) {
      senders.emplace_back([&node] {
        if (node->Wait(kWaitMs) != P2PRegisteringNode::State::kRegistered) return;
        for (uint32_t i = 0; i < 50; ++i) {
          std::vector<char> payload = NumberedPayload(i, 600);
          _RTSHead head = DataHead(payload.size());
          node->Transport().SendNetData(kServerId, 0, head, payload.data(), static_cast<uint16_t>(payload.size()),
                                        false);
        }
      });
    }
    for (std::thread& t : senders) t.join();
    for (auto& node : nodes) {
      ASSERT_EQ(node->GetState(), P2PRegisteringNode::State::kRegistered) << "round " << round;
      ids.push_back(node->GetId());
    }
    EXPECT_EQ(server->Registry().Count(), static_cast<std::size_t>(kNodes));
    nodes.clear();  // their quits end the registrations
    ASSERT_TRUE(WaitFor([&] { return server->Registry().Count() == 0; }, kWaitMs)) << "round " << round;
  }
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());  // every registration its own id
}

TEST_F(Registration, ATcpClientRegistersAndItsStreamStartsAfterTheAnswer) {
  Start();
  ClientRecorder up;
  ZyTCPClient client(&up, 0, 1, kServerId);
  _ZYHOSTInfo remote;
  remote.SetHost("127.0.0.1");
  remote.port = server->GetTcpPort();
  remote.type = ZYHOST_TCP_DIRECT;
  client.ZyConnect(remote, kServerId);
  ASSERT_TRUE(WaitFor([&] { return up.CountStatus(kServerId, kSuccess) == 1; }));
  ZyCmdPacket request;
  request.SetParam("MainCmd", "Register");
  std::vector<char> payload = CommandPayload(ZYCMD_SYS_REG, request.PacketToString());
  _RTSHead head = MakeControlHead(RTS_OCMD, 0, 0, payload.size());
  ASSERT_EQ(client.SendNetData(kServerId, 0, head, payload.data(), static_cast<uint16_t>(payload.size()), false), 0);
  // 334 arrives as a control frame with the id and the reflection server.
  ASSERT_TRUE(WaitFor([&] {
    for (const Received& r : up.OfClass(RTS_OCMD)) {
      if (CodeOf(r) == ZYCMD_SYS_REG_OK) return true;
    }
    return false;
  }));
  Received answer;
  for (const Received& r : up.OfClass(RTS_OCMD)) {
    if (CodeOf(r) == ZYCMD_SYS_REG_OK) answer = r;
  }
  const uint32_t id = ReadU32At(answer.data, 11);
  EXPECT_EQ(id, 0xFFFFu);
  EXPECT_EQ(answer.head.GetID(), kServerId);
  EXPECT_EQ(TextOf(answer, 15).GetParam("ServerPort").GetUShort(), server->GetUdpPort());
  ASSERT_TRUE(WaitFor([&] { return client.GetSession()->GetOwnID() == id; }));
  // The client's class 9 starts the server's end of the stream.
  ASSERT_TRUE(WaitFor([&] { return server->GetTcp()->HasStreamSession(id); }));
  const auto entry = server->Registry().Find(id);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->transport, P2PTransport::Tcp);
  EXPECT_EQ(entry->ip, "127.0.0.1");
  std::vector<char> frame = NumberedPayload(42, 300);
  _RTSHead dataHead = DataHead(frame.size());
  ASSERT_EQ(server->GetTcp()->SendNetData(id, 0, dataHead, frame.data(), static_cast<uint16_t>(frame.size()), true), 0);
  ASSERT_TRUE(WaitFor([&] { return up.OfClass(RTS_DATA).size() == 1; }));
  EXPECT_EQ(FrameNumber(up.OfClass(RTS_DATA)[0]), 42u);
  client.ZyDisConnect(kServerId);
  ASSERT_TRUE(WaitFor([&] { return server->Registry().Count() == 0; }));
}

TEST_F(Registration, ARefusedNodeLosesItsSessionItsRecordAndItsId) {
  Start(1);
  P2PRegisteringNode first, second;
  ASSERT_TRUE(first.Start() && second.Start());
  first.Register("127.0.0.1", server->GetUdpPort());
  ASSERT_EQ(first.Wait(kWaitMs), P2PRegisteringNode::State::kRegistered);
  // The registry is full: 335.
  second.Register("127.0.0.1", server->GetUdpPort());
  ASSERT_EQ(second.Wait(kWaitMs), P2PRegisteringNode::State::kRefused);
  ZyUDPCenter& refused = second.Transport();
  EXPECT_EQ(refused.GetOwnID(), 0u);
  EXPECT_FALSE(refused.IsSysCon());
  EXPECT_TRUE(WaitFor([&] { return refused.GetRTSessionCount() == 0; }));
  EXPECT_TRUE(WaitFor([&] { return refused.GetControlWorker()->GetNodeCount() == 0; }));
  EXPECT_TRUE(WaitFor([&] { return server->GetUdp()->GetControlWorker()->GetNodeCount() == 1; }));
  ASSERT_TRUE(WaitFor([&] { return kept.Refused().size() == 1; }));
  EXPECT_EQ(kept.Refused()[0], "registry full");
  // Told to refuse, it refuses the next one too.
  server->SetRefuseAll(true);
  P2PRegisteringNode third;
  ASSERT_TRUE(third.Start());
  third.Register("127.0.0.1", server->GetUdpPort());
  EXPECT_EQ(third.Wait(kWaitMs), P2PRegisteringNode::State::kRefused);
  EXPECT_EQ(server->Registry().Count(), 1u);
}

TEST_F(Registration, ASecondEndpointTakesTheReflectionServerAndPassesItsPublicAddressUpOnce) {
  Start();
  P2PRegisteringNode node;
  ASSERT_TRUE(node.Start());
  node.Register("127.0.0.1", server->GetUdpPort());
  ASSERT_EQ(node.Wait(kWaitMs), P2PRegisteringNode::State::kRegistered);
  // What the endpoint layer does with the 334's text on every endpoint:
  // refused on the one under the system connection, taken on another.
  ZyCmdPacket stun;
  stun.SetParam("ServerIP", node.GetStunIp());
  stun.SetParam("ServerPort", static_cast<unsigned>(node.GetStunPort()));
  node.Transport().SetNetBaseOption(NETOPT_STUN_SERVER, stun);
  EXPECT_EQ(node.Transport().GetControlWorker()->GetStunAddr().second, 0);
  UdpRecorder up;
  auto second = StartCenter(&up, node.GetId());
  ASSERT_TRUE(second);
  second->SetNetBaseOption(NETOPT_STUN_SERVER, stun);
  ASSERT_TRUE(WaitFor([&] { return second->GetMyNatPort() == second->ReturnBindPort(); }));
  EXPECT_EQ(second->GetMyNatAddr(), "127.0.0.1");
  // The keep-alive pass asks again (no own peer there); the same answer
  // does not go up a second time.
  second->GetControlWorker()->CheckChildren();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(up.OfClass(RTS_NATREPLY).size(), 1u);
  EXPECT_EQ(second->GetControlWorker()->GetRefusedNatReplies(), 0u);
}

// The server listens on every address of its host: a node registers
// through each of two of them (its answers leave from the address the node
// sent to), and a second endpoint of each learns its public address from the
// address it reached, which is the only one it takes the answer from.
TEST_F(Registration, NodesRegisterAndLearnTheirAddressThroughEachAddressOfTheServersHost) {
  Start(0, "0.0.0.0");
  for (const std::string address : {"127.0.0.1", "127.0.78.20"}) {
    P2PRegisteringNode node;
    ASSERT_TRUE(node.Start());
    node.Register(address, server->GetUdpPort());
    ASSERT_EQ(node.Wait(kWaitMs), P2PRegisteringNode::State::kRegistered) << address;
    EXPECT_EQ(node.GetStunIp(), "") << address;  // the address the node reached
    UdpRecorder up;
    auto second = StartCenter(&up, node.GetId());
    ASSERT_TRUE(second);
    ZyCmdPacket stun;
    stun.SetParam("ServerIP", address);
    stun.SetParam("ServerPort", static_cast<unsigned>(server->GetUdpPort()));
    second->SetNetBaseOption(NETOPT_STUN_SERVER, stun);
    EXPECT_TRUE(WaitFor([&] { return second->GetMyNatPort() == second->ReturnBindPort(); })) << address;
    EXPECT_EQ(second->GetControlWorker()->GetRefusedNatReplies(), 0u) << address;
  }
  EXPECT_TRUE(WaitFor([&] { return kept.Registered() == 2; }));
}

}  // namespace
