// The link p2psrv's router orders between two nodes each behind its own
// masquerading NAT (nftables masquerade, address- and port-dependent: a
// datagram from outside reaches the node only from an address and port the
// node has sent to), and a pipe on it. Both nodes try each other's public
// addresses (MainCmd 28) from the endpoints beside their server session;
// the second try through each NAT finds the hole the first opened, and A's
// test connects and connect leave from such an endpoint.
//
// Each NAT also drops what comes in unasked for the NAT box itself, as a NAT
// router's input policy does. Without that, the first try to reach the other
// NAT is taken by the box's own stack and its connection-table entry stays;
// the other node's try then clashes with it and leaves from another port,
// which the first NAT never saw, and the link comes up only when the tries
// happen to cross on the wire.
//
// Namespaces: the router in "pub" (198.18.1.2 toward NAT A, 198.18.2.2
// toward NAT B, forwarding between them), NAT A (198.18.1.1) in front of node
// A (10.0.1.2), NAT B (198.18.2.1) in front of node B (10.0.2.2). Router and
// both managers run in this process, each on threads that entered its
// namespace. Needs root, ip and nft; skips otherwise.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quorix/ControlMessage.h"
#include "routing/ConPriority.h"
#include "sim/p2psrv/P2PRouter.h"
#include "tests/routing/RegisteringNode.h"
#include "tests/support/TestNamespaces.h"
#include "tests/transport/TransportTestSupport.h"

namespace {

using transport_test::WaitFor;
using zembrot_test::RegisteringNode;

constexpr int kWaitMs = 20000;
constexpr char kRouterTowardA[] = "198.18.1.2";
constexpr char kRouterTowardB[] = "198.18.2.2";
constexpr char kNatA[] = "198.18.1.1";
constexpr char kNatB[] = "198.18.2.1";

class LinkObserver : public P2PRouterObserver {
 public:
  void OnLinked(uint32_t a, uint32_t b, bool lan) override {
    std::lock_guard<std::mutex> hold(m_lock);
    m_linked.push_back(std::to_string(a) + " " + std::to_string(b) + (lan ? " lan" : " nat"));
  }
  void OnPipeUp(uint32_t pipe, uint32_t route) override {
    std::lock_guard<std::mutex> hold(m_lock);
    m_up.push_back(std::to_string(pipe) + " " + std::to_string(route));
  }
  std::vector<std::string> Linked() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_linked;
  }
  std::vector<std::string> PipesUp() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_up;
  }

 private:
  std::mutex m_lock;
  std::vector<std::string> m_linked;
  std::vector<std::string> m_up;
};

class NatLink : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = test_support::NamespacesUnavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    if (!transport_test::HaveProgram("nft")) GTEST_SKIP() << "needs nft (scripts/setup installs nftables)";
    g_nConPriority = CONPRIORITY_UNSET;
    std::string error;
    for (const char* role : {"pub", "natA", "natB", "privA", "privB"}) {
      ASSERT_TRUE(ns.Add(role, &error)) << error;
      ASSERT_TRUE(ns.IpIn(role, {"link", "set", "lo", "up"}, &error)) << error;
    }
    // Links 0 and 1: the NATs' outside; 2 and 3: their inside.
    ASSERT_TRUE(ns.Link("natA", std::string(kNatA) + "/24", "pub", std::string(kRouterTowardA) + "/24", &error)) << error;
    ASSERT_TRUE(ns.Link("natB", std::string(kNatB) + "/24", "pub", std::string(kRouterTowardB) + "/24", &error)) << error;
    ASSERT_TRUE(ns.Link("privA", "10.0.1.2/24", "natA", "10.0.1.1/24", &error)) << error;
    ASSERT_TRUE(ns.Link("privB", "10.0.2.2/24", "natB", "10.0.2.1/24", &error)) << error;
    ASSERT_TRUE(ns.IpIn("privA", {"route", "add", "default", "via", "10.0.1.1"}, &error)) << error;
    ASSERT_TRUE(ns.IpIn("privB", {"route", "add", "default", "via", "10.0.2.1"}, &error)) << error;
    ASSERT_TRUE(ns.IpIn("natA", {"route", "add", "default", "via", kRouterTowardA}, &error)) << error;
    ASSERT_TRUE(ns.IpIn("natB", {"route", "add", "default", "via", kRouterTowardB}, &error)) << error;
    for (const char* role : {"pub", "natA", "natB"}) ASSERT_TRUE(Exec(role, {"sysctl", "-q", "-w", "net.ipv4.ip_forward=1"}));
    for (const auto& [role, outside] : {std::pair{"natA", ns.LinkEnd(0, true)}, std::pair{"natB", ns.LinkEnd(1, true)}}) {
      ASSERT_TRUE(Exec(role, {"nft", "add", "table", "ip", "nat"}));
      ASSERT_TRUE(Exec(role, {"nft", "add", "chain", "ip", "nat", "post", "{ type nat hook postrouting priority 100 ; }"}));
      ASSERT_TRUE(Exec(role, {"nft", "add", "rule", "ip", "nat", "post", "oifname", outside, "masquerade"}));
      // What comes in unasked for the NAT box itself is dropped, as a NAT
      // router's input policy does.
      ASSERT_TRUE(Exec(role, {"nft", "add", "table", "ip", "filter"}));
      ASSERT_TRUE(Exec(role, {"nft", "add", "chain", "ip", "filter", "input", "{ type filter hook input priority 0 ; }"}));
      ASSERT_TRUE(Exec(role, {"nft", "add", "rule", "ip", "filter", "input", "iifname", outside, "ct", "state", "new", "drop"}));
    }

    RunIn("pub", [&] {
      P2PRouterConfig config;
      config.id = 2;
      config.withTcp = false;
      router = std::make_unique<P2PRouter>(config, &observer);
      ASSERT_TRUE(router->Start()) << router->GetError();
    });
    ASSERT_TRUE(router);
    RunIn("privA", [&] { a.Start(kRouterTowardA, router->GetUdpPort(), {"10.0.1.2"}); });
    ASSERT_TRUE(WaitFor([&] { return a.Id() != 0; }, kWaitMs)) << "A did not register";
    RunIn("privB", [&] { b.Start(kRouterTowardB, router->GetUdpPort(), {"10.0.2.2"}); });
    ASSERT_TRUE(WaitFor([&] { return b.Id() != 0; }, kWaitMs)) << "B did not register";
  }
  void TearDown() override {
    a.manager.reset();
    b.manager.reset();
    router.reset();
    g_nConPriority = CONPRIORITY_UNSET;
  }
  bool Exec(const std::string& role, std::vector<std::string> args) {
    args.insert(args.begin(), {"ip", "netns", "exec", ns.Name(role)});
    std::string output;
    const int status = test_support::RunProgram(args, &output);
    EXPECT_EQ(status, 0) << output;
    return status == 0;
  }
  void RunIn(const char* role, const std::function<void()>& work) {
    std::string error;
    ASSERT_TRUE(ns.RunInside(role, work, &error)) << error;
  }
  // Both NATs' connection tables, to tell which datagram a NAT took for
  // itself or mapped to another port.
  std::string Conntrack() {
    std::string out;
    for (const char* role : {"natA", "natB"}) {
      out += std::string("connection table of ") + role + ":\n";
      test_support::RunProgram({"ip", "netns", "exec", ns.Name(role), "cat", "/proc/net/nf_conntrack"}, &out);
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

  test_support::TestNamespaces ns;
  LinkObserver observer;
  std::unique_ptr<P2PRouter> router;
  RegisteringNode a, b;
};

TEST_F(NatLink, TheRouterLinksTwoNodesBehindMasqueradingNatsAndADirectPipeCarriesData) {
  // Each node learns its public address on an endpoint beside its server
  // session: the NAT's outside address.
  ASSERT_TRUE(WaitFor([&] { return !Public(a.Id()).empty() && !Public(b.Id()).empty(); }, kWaitMs))
      << "no public addresses reported";
  for (const auto& address : Public(a.Id())) EXPECT_EQ(address.ip, kNatA);
  for (const auto& address : Public(b.Id())) EXPECT_EQ(address.ip, kNatB);

  const std::string ida = std::to_string(a.Id()), idb = std::to_string(b.Id());
  ASSERT_EQ(router->Execute("link " + ida + " " + idb + " nat"), "ok link " + ida + " " + idb + " nat");
  // A's accept reaches the router as MainCmd 11; its "Ip" is NAT B's
  // outside address, not a private one.
  ASSERT_TRUE(WaitFor([&] { return !observer.Linked().empty(); }, kWaitMs)) << "no link; " << Conntrack();
  EXPECT_EQ(observer.Linked(), std::vector<std::string>{ida + " " + idb + " nat"});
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
