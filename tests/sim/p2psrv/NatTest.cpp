// Nodes behind a real NAT: two private namespaces (10.0.1.2 and 10.0.2.2)
// behind a NAT namespace (forwarding on, nftables masquerade toward the
// public side, 198.18.0.1) and p2psrv's router in a public
// namespace (198.18.0.2, outside every private network). The registry and
// the nodes' class-14 replies show the NAT box's address, and two nodes on
// the same local port get different NAT ports. Needs root and nft; skips
// with the reason otherwise.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "transport/socket/LanAddress.h"
#include "sim/p2psrv/P2PRegisteringNode.h"
#include "sim/p2psrv/P2PRouter.h"
#include "tests/support/TestNamespaces.h"
#include "tests/transport/UdpTestSupport.h"

using namespace transport_test;

namespace {
namespace nat_test_cpp {

constexpr char kNatPublic[] = "198.18.0.1";
constexpr char kServerAddress[] = "198.18.0.2";
// Both nodes bind this same port, which makes their NAT mappings compete.
constexpr uint16_t kLocalPort = 40000;
constexpr int kWaitMs = 10000;

class BehindNat : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here leaves the server null and the node list empty, and TearDown handles both.
    const std::string why = test_support::NamespacesUnavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    if (!HaveProgram("nft")) GTEST_SKIP() << "needs nft (scripts/setup installs nftables)";
    std::string error;
    for (const char* role : {"pub", "nat", "priv1", "priv2"}) {
      ASSERT_TRUE(ns.Add(role, &error)) << error;
      // A new namespace starts with its loopback interface down.
      ASSERT_TRUE(ns.IpIn(role, {"link", "set", "lo", "up"}, &error)) << error;
    }
    // This link must stay the first one made, because the masquerade rule below finds its
    // interface as link 0.
    ASSERT_TRUE(ns.Link("nat", std::string(kNatPublic) + "/24", "pub", std::string(kServerAddress) + "/24", &error))
        << error;
    ASSERT_TRUE(ns.Link("priv1", "10.0.1.2/24", "nat", "10.0.1.1/24", &error)) << error;
    ASSERT_TRUE(ns.Link("priv2", "10.0.2.2/24", "nat", "10.0.2.1/24", &error)) << error;
    ASSERT_TRUE(ns.IpIn("priv1", {"route", "add", "default", "via", "10.0.1.1"}, &error)) << error;
    ASSERT_TRUE(ns.IpIn("priv2", {"route", "add", "default", "via", "10.0.2.1"}, &error)) << error;
    const std::string nat = ns.Name("nat");
    // Runs one command inside the nat namespace. The EXPECT reports its output, and the returned
    // bool lets the caller's ASSERT stop the setup.
    auto inNat = [&](std::vector<std::string> args) {
      args.insert(args.begin(), {"ip", "netns", "exec", nat});
      std::string output;
      const int status = test_support::RunProgram(args, &output);
      EXPECT_EQ(status, 0) << output;
      return status == 0;
    };
    // Without forwarding, the nat namespace would not pass packets between its links.
    ASSERT_TRUE(inNat({"sysctl", "-q", "-w", "net.ipv4.ip_forward=1"}));
    ASSERT_TRUE(inNat({"nft", "add", "table", "ip", "nat"}));
    // Postrouting comes after the route is chosen, so the outgoing interface that the rule matches
    // on is already known.
    ASSERT_TRUE(inNat({"nft", "add", "chain", "ip", "nat", "post", "{ type nat hook postrouting priority 100 ; }"}));
    ASSERT_TRUE(inNat({"nft", "add", "rule", "ip", "nat", "post", "oifname", ns.LinkEnd(0, true), "masquerade"}));
    // A socket belongs to the namespace it was created in, so the router is both built and started
    // inside pub. A failed start clears the pointer, which the ASSERT after this call turns into a
    // setup failure.
    RunIn("pub", [&] {
      P2PRouterConfig config;
      config.bind = kServerAddress;
      config.id = 3;
      server = std::make_unique<P2PRouter>(config, nullptr);
      if (!server->Start()) server.reset();
    });
    ASSERT_TRUE(server) << "the server did not start in the public namespace";
  }
  void TearDown() override {
    // Nodes and server go before their namespaces.
    nodes.clear();
    server.reset();
  }
  // An ASSERT ends only this function and not its caller, so callers check for themselves what the
  // work was to produce.
  void RunIn(const char* role, const std::function<void()>& work) {
    std::string error;
    ASSERT_TRUE(ns.RunInside(role, work, &error)) << error;
  }
  // The returned reference stays valid when another node is added: the vector holds pointers, and
  // growing it does not move the nodes.
  P2PRegisteringNode& NodeIn(const char* role) {
    RunIn(role, [&] {
      nodes.push_back(std::make_unique<P2PRegisteringNode>());
      EXPECT_TRUE(nodes.back()->Start("0.0.0.0", kLocalPort));
    });
    return *nodes.back();
  }

  // Declared first and so destroyed last, after the server and nodes that live in these
  // namespaces.
  test_support::TestNamespaces ns;
  std::unique_ptr<P2PRouter> server;
  std::vector<std::unique_ptr<P2PRegisteringNode>> nodes;
};

TEST_F(BehindNat, TheRegistryAndTheNodesReplySeeTheNatBoxNotTheNode) {
  // The premise of the test: the server's address must not count as a LAN one.
  ASSERT_FALSE(IsLanIP(kServerAddress));
  P2PRegisteringNode& node = NodeIn("priv1");
  // The node asks the server for its public address before it registers.
  ZyCmdPacket stun;
  stun.SetParam("ServerIP", kServerAddress);
  stun.SetParam("ServerPort", static_cast<unsigned>(server->GetUdpPort()));
  node.Transport().SetNetBaseOption(NETOPT_STUN_SERVER, stun);
  // The NAT port reads 0 until the server's answer has come in, so this waits for the answer.
  ASSERT_TRUE(WaitFor([&] { return node.Transport().GetMyNatPort() != 0; }, kWaitMs));
  EXPECT_EQ(node.Transport().GetMyNatAddr(), kNatPublic);
  node.Register(kServerAddress, server->GetUdpPort());
  ASSERT_EQ(node.Wait(kWaitMs), P2PRegisteringNode::State::kRegistered);
  const auto entry = server->Registry().Find(node.GetId());
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->ip, kNatPublic);
  // The query and the registration go from one local port to one server port, so the NAT box uses
  // a single mapping for both and the ports must agree.
  EXPECT_EQ(entry->port, node.Transport().GetMyNatPort());
  EXPECT_EQ(node.GetStunIp(), kServerAddress);
}

TEST_F(BehindNat, TwoNodesOnTheSameLocalPortBehindOneNatGetDifferentNatPorts) {
  P2PRegisteringNode& first = NodeIn("priv1");
  P2PRegisteringNode& second = NodeIn("priv2");
  // Both nodes can hold port 40000 because each has a namespace of its own. Checking it here makes
  // sure that a later difference comes from the NAT.
  ASSERT_EQ(first.Transport().ReturnBindPort(), kLocalPort);
  ASSERT_EQ(second.Transport().ReturnBindPort(), kLocalPort);
  first.Register(kServerAddress, server->GetUdpPort());
  ASSERT_EQ(first.Wait(kWaitMs), P2PRegisteringNode::State::kRegistered);
  second.Register(kServerAddress, server->GetUdpPort());
  ASSERT_EQ(second.Wait(kWaitMs), P2PRegisteringNode::State::kRegistered);
  const auto a = server->Registry().Find(first.GetId());
  const auto b = server->Registry().Find(second.GetId());
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->ip, kNatPublic);
  EXPECT_EQ(b->ip, kNatPublic);
  // Only the difference is checked, since which port the NAT picks is its own choice.
  EXPECT_NE(a->port, b->port);
}

}  // namespace nat_test_cpp
}  // namespace
