// The link p2psrv's router orders between two nodes each behind its own
// masquerading NAT (nftables masquerade, address- and port-dependent: a
// datagram from outside reaches the node only from an address and port the
// node has sent to), and a pipe on it. Both nodes try each other's public
// addresses (MainCmd 28) from the endpoints beside their server session;
// the second try through each NAT finds the hole the first opened, and A's
// test connects and connect leave from such an endpoint.
//
// The NATs (tests/support/NatNamespaces.h) also drop what comes in unasked
// for the NAT box itself, as a NAT router's input policy does: without that
// the link comes up only when the two tries happen to cross on the wire.
//
// The router runs in the public namespace, each manager in its site's node
// namespace, all in this process, each on threads that entered its
// namespace. Needs root, ip and nft; skips otherwise.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "transport/ControlMessage.h"
#include "routing/wan/ConPriority.h"
#include "sim/p2psrv/P2PRouter.h"
#include "tests/routing/wan/RegisteringNode.h"
#include "tests/routing/wan/RouterEvents.h"
#include "tests/support/NatNamespaces.h"
#include "tests/transport/TransportTestSupport.h"

namespace {

using transport_test::WaitFor;
using zembrot_test::RegisteringNode;

constexpr int kWaitMs = 20000;
using test_support::NatNamespaces;
using test_support::NatSite;

class NatLink : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = test_support::NatUnavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    g_nConPriority = CONPRIORITY_UNSET;
    std::string error;
    ASSERT_TRUE(net.Start(&error)) << error;
    ASSERT_TRUE(net.AddSite("a", &siteA, &error)) << error;
    ASSERT_TRUE(net.AddSite("b", &siteB, &error)) << error;

    RunIn(NatNamespaces::kPublic, [&] {
      P2PRouterConfig config;
      config.id = 2;
      config.withTcp = false;
      router = std::make_unique<P2PRouter>(config, &observer);
      ASSERT_TRUE(router->Start()) << router->GetError();
    });
    ASSERT_TRUE(router);
    RunIn(siteA.node, [&] { a.Start(NatNamespaces::kServerAddress, router->GetUdpPort(), {siteA.nodeAddress}); });
    ASSERT_TRUE(WaitFor([&] { return a.Id() != 0; }, kWaitMs)) << "A did not register";
    RunIn(siteB.node, [&] { b.Start(NatNamespaces::kServerAddress, router->GetUdpPort(), {siteB.nodeAddress}); });
    ASSERT_TRUE(WaitFor([&] { return b.Id() != 0; }, kWaitMs)) << "B did not register";
  }
  void TearDown() override {
    a.manager.reset();
    b.manager.reset();
    router.reset();
    g_nConPriority = CONPRIORITY_UNSET;
  }
  void RunIn(const std::string& role, const std::function<void()>& work) {
    std::string error;
    ASSERT_TRUE(net.Spaces().RunInside(role, work, &error)) << error;
  }
  // Both NATs' connection tables, to tell which datagram a NAT took for
  // itself or mapped to another port.
  std::string Conntrack() {
    std::string out;
    for (const NatSite* site : {&siteA, &siteB}) {
      out += "connection table of " + site->nat + ":\n";
      test_support::RunProgram({"ip", "netns", "exec", net.Spaces().Name(site->nat), "cat", "/proc/net/nf_conntrack"},
                               &out);
    }
    return out;
  }
  // The public addresses the router keeps for a node (MainCmd 15).
  std::vector<P2PRouter::PublicAddress> Public(uint32_t node) {
    std::vector<P2PRouter::PublicAddress> out;
    if (const auto entry = router->FindNode(node)) {
      for (const auto& [epid, address] : entry->nat) out.push_back(address);
    }
    return out;
  }

  NatNamespaces net;
  test_support::NatSite siteA, siteB;
  zembrot_test::RouterEvents observer;
  std::unique_ptr<P2PRouter> router;
  RegisteringNode a, b;
};

TEST_F(NatLink, TheRouterLinksTwoNodesBehindMasqueradingNatsAndADirectPipeCarriesData) {
  // Each node learns its public address on an endpoint beside its server
  // session: the NAT's outside address.
  ASSERT_TRUE(WaitFor([&] { return !Public(a.Id()).empty() && !Public(b.Id()).empty(); }, kWaitMs))
      << "no public addresses reported";
  for (const auto& address : Public(a.Id())) EXPECT_EQ(address.ip, siteA.publicAddress);
  for (const auto& address : Public(b.Id())) EXPECT_EQ(address.ip, siteB.publicAddress);

  const std::string ida = std::to_string(a.Id()), idb = std::to_string(b.Id());
  ASSERT_EQ(router->Execute("link " + ida + " " + idb + " nat"), "ok link " + ida + " " + idb + " nat");
  // A's accept reaches the router as MainCmd 11; its "Ip" is NAT B's
  // outside address, not a private one.
  ASSERT_TRUE(WaitFor([&] { return !observer.Starting("linked ").empty(); }, kWaitMs)) << "no link; " << Conntrack();
  EXPECT_EQ(observer.Starting("linked "), std::vector<std::string>{"linked " + ida + " " + idb + " nat"});
  // A filed B before it told the router, so a pipe the router opens on
  // hearing "linked" finds the link; B files A once its own side is in.
  {
    const EPZembrot::Snapshot s = a.manager->TakeSnapshot();
    ASSERT_EQ(s.dstEP.count(b.Id()), 1u) << "A told the router before it filed B";
    ASSERT_EQ(s.dstEP.count(0), 1u);
  }
  ASSERT_TRUE(WaitFor([&] { return b.manager->TakeSnapshot().dstEP.count(a.Id()) != 0; }, kWaitMs));
  {
    // The link left from one of A's own endpoints beside its server
    // session; the temporary endpoint of the connect is gone.
    const EPZembrot::Snapshot s = a.manager->TakeSnapshot();
    const uint32_t used = s.dstEP.at(b.Id());
    EXPECT_NE(used, s.dstEP.at(0));
    EXPECT_NE(std::find(s.localEPIDs.begin(), s.localEPIDs.end(), used), s.localEPIDs.end());
    EXPECT_EQ(s.endpoints, s.localEPIDs.size());
  }

  // A pipe on the direct route [B, A] carries level-0 data whole and in
  // order: nothing goes through the router.
  ASSERT_EQ(router->Execute("pipe " + idb + " " + ida), "ok pipe 1 route 1");
  ASSERT_TRUE(WaitFor([&] { return a.HasStatus(1, 13) && b.HasStatus(1, 13); }, kWaitMs));
  std::vector<std::string> expected;
  for (int i = 0; i < 20; ++i) {
    expected.push_back("nat-" + std::to_string(i));
    ASSERT_GE(a.Write(1, RTS_DATA, 0, expected.back()), 0);
  }
  ASSERT_TRUE(WaitFor([&] { return b.PipeData().size() >= expected.size(); }, kWaitMs));
  EXPECT_EQ(b.PipeData(), expected);
}

}  // namespace
