// p2psrv's router and three route-manager nodes in one process (one event
// loop), all on loopback over Quorix's real transports: registration through
// the router, what the nodes report of themselves, a link, pipes direct and
// through the router, data on them, a move and a close, a node that
// vanishes with a pipe open, and a pipe whose destination cannot be told
// that it runs. Where a hop must hold acknowledgements it runs
// through the seeded UDP relay; the key-frame wait and the receive filter
// are seen at the destination after a frame lost at a relaying node.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "transport/ControlMessage.h"
#include "quorix/NetOptions.h"
#include "quorix/NetStatus.h"
#include "routing/wan/ConPriority.h"
#include "routing/wan/EPZembrot.h"
#include "sim/p2psrv/P2PRouter.h"
#include "stream/testing/UdpRelay.h"
#include "transport/wan/ZyUDPCenter.h"
#include "tests/routing/wan/ManagerTestSupport.h"
#include "tests/routing/wan/RegisteringNode.h"
#include "tests/routing/wan/RouterEvents.h"

namespace {
namespace router_test_cpp {

using transport_test::WaitFor;
using zembrot_test::Host;
using zembrot_test::RecordingHost;
using zembrot_test::U16;
using Statuses = std::vector<std::pair<unsigned, unsigned short>>;

constexpr uint32_t kRouterId = 2;
constexpr int kWaitMs = 15000;

// What the router tells its host, for waits.
using Events = zembrot_test::RouterEvents;

using Node = zembrot_test::RegisteringNode;

class RouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_nConPriority = CONPRIORITY_UNSET;
    P2PRouterConfig config;
    config.id = kRouterId;
    config.withTcp = false;
    config.firstPipeId = firstPipeId;
    router = std::make_unique<P2PRouter>(config, &events);
    ASSERT_TRUE(router->Start()) << router->GetError();
    for (Node& node : nodes) {
      node.Start("127.0.0.1", router->GetUdpPort(), {"127.0.0.1"});
      // One at a time, so that ids follow the order of the nodes.
      ASSERT_TRUE(WaitFor([&] { return node.Id() != 0; }, kWaitMs)) << events.All();
    }
    for (Node& node : nodes) {
      ASSERT_TRUE(WaitFor([&] {
        const auto entry = router->FindNode(node.Id());
        return entry && !entry->local.empty() && !entry->nat.empty();
      }, kWaitMs)) << "node " << node.Id() << " reported no local and public addresses";
    }
  }
  void TearDown() override {
    for (Node& node : nodes) node.manager.reset();
    router.reset();
    g_nConPriority = CONPRIORITY_UNSET;
  }
  uint32_t A() { return nodes[0].Id(); }
  uint32_t B() { return nodes[1].Id(); }
  uint32_t C() { return nodes[2].Id(); }
  std::string Run(const std::string& line) { return router->Execute(line); }
  uint32_t firstPipeId = 1;
  // Both nodes have a connection to each other.
  bool Linked(int a, int b) {
    return nodes[a].manager->TakeSnapshot().dstEP.count(nodes[b].Id()) != 0 &&
           nodes[b].manager->TakeSnapshot().dstEP.count(nodes[a].Id()) != 0;
  }

  // C reaches B and B reaches A, for pipes with destination C, relay B and
  // origin A (PipeCBA()).
  void LinkChain() {
    const std::string a = std::to_string(A()), b = std::to_string(B()), c = std::to_string(C());
    ASSERT_EQ(Run("link " + c + " " + b), "ok link " + c + " " + b + " lan");
    ASSERT_EQ(Run("link " + b + " " + a), "ok link " + b + " " + a + " lan");
    ASSERT_TRUE(WaitFor([&] { return Linked(2, 1) && Linked(1, 0); }, kWaitMs)) << events.All();
  }
  std::string PipeCBA() { return "pipe " + std::to_string(C()) + " " + std::to_string(B()) + " " + std::to_string(A()); }
  // One of the node's UDP endpoints that does not carry its connection to
  // the router. (With several candidates a connect is tested first, and the
  // server session's endpoint takes no tests: the connect leaves from
  // another endpoint, and a relay that answers to the server session's port
  // would hand the answers to an endpoint that never asked.)
  LocalPortInfo EndpointBesideTheServers(int node) {
    const EPZembrot::Snapshot s = nodes[node].manager->TakeSnapshot();
    for (const LocalPortInfo& p : s.localPorts) {
      if (p.type == ZYHOST_UDP_CENTER && p.EPID != s.dstEP.at(0)) return p;
    }
    ADD_FAILURE() << "node " << nodes[node].Id() << " has no endpoint of its own";
    return {};
  }
  // Node `from` connects to node `to` through a seeded relay on loopback
  // (side A `from`, side B `to`), in place of a `link`, so that the test
  // can hold or drop what one hop carries. Both ends know each other when
  // it returns.
  std::unique_ptr<UdpRelay> ConnectThroughRelay(int from, int to) {
    const LocalPortInfo fromEndpoint = EndpointBesideTheServers(from);
    const uint16_t toPort = EndpointBesideTheServers(to).port;
    auto relay = std::make_unique<UdpRelay>(UdpSocket::Loopback(fromEndpoint.port), UdpSocket::Loopback(toPort), 0.0, 2,
                                            static_cast<uint64_t>(from * 10 + to));
    _ZYHOSTInfo address = Host("127.0.0.1", relay->PortA(), ZYHOST_UDP_CENTER);
    // The connect leaves from that endpoint, so that the relay's side A is
    // where the answers go.
    EXPECT_TRUE(nodes[from].manager->AddRemoteHostInfo(address, 0, 1, nodes[to].Id(), fromEndpoint.EPID));
    EXPECT_TRUE(nodes[from].manager->CommitRemoteHostInfo(nodes[to].Id(), false));
    EXPECT_TRUE(WaitFor([&] { return Linked(from, to); }, kWaitMs)) << "no connection through the relay";
    return relay;
  }
  // The relay lets nothing through from `to` back to `from` until its rules
  // are cleared: the destination's acknowledgements wait there.
  static void HoldReplies(UdpRelay& relay) {
    RelayDropRule all;
    all.direction = RelayDirection::BToA;
    all.count = -1;
    relay.AddDropRule(all);
  }

  Events events;
  std::unique_ptr<P2PRouter> router;
  Node nodes[3];
};

TEST_F(RouterTest, NodesRegisterThroughTheRouterWhichKeepsTheirLocalAndPublicAddresses) {
  EXPECT_EQ(A(), 0xFFFFu);
  EXPECT_EQ(B(), 0x10000u);
  EXPECT_EQ(C(), 0x10001u);
  for (Node& node : nodes) {
    // 334 named no reflection server: the endpoints take the address the
    // node reached the server at; the host finds 334 at offset 9.
    const EPZembrot::Snapshot s = node.manager->TakeSnapshot();
    EXPECT_EQ(s.srvIP, "127.0.0.1");
    EXPECT_EQ(s.srvPort, router->GetUdpPort());
    bool saw334 = false;
    for (const std::string& payload : node.host.Payloads()) {
      if (payload.size() < 2 || payload.compare(0, 2, U16(334)) != 0) continue;
      const ZyCmdPacket text(payload.data() + 2, payload.size() - 2);
      saw334 = text.GetParam("ServerIP").GetString().empty() &&
               text.GetParam("ServerPort").GetUShort() == router->GetUdpPort();
    }
    EXPECT_TRUE(saw334) << "node " << node.Id();
    EXPECT_TRUE(events.Saw("registered " + std::to_string(node.Id())));

    // MainCmd 16 from the injected address list, 15 after the NAT replies.
    const P2PRouter::Node entry = *router->FindNode(node.Id());
    ASSERT_EQ(entry.local.size(), 1u);
    EXPECT_EQ(entry.local[0].ip, "127.0.0.1");
    EXPECT_FALSE(entry.local[0].lan);
    EXPECT_EQ(entry.local[0].port, s.localPorts[0].port);
    EXPECT_EQ(entry.local[0].type, ZYHOST_UDP_CENTER);
    for (const auto& [epid, address] : entry.nat) {
      EXPECT_EQ(address.ip, "127.0.0.1");
      bool ownPort = false;
      for (const LocalPortInfo& p : s.localPorts) ownPort = ownPort || (p.EPID == epid && p.port == address.port);
      EXPECT_TRUE(ownPort) << "public port " << address.port << " of endpoint " << epid;
    }
  }
  EXPECT_EQ(router->Registry().Count(), 3u);
  const std::string listed = Run("nodes");
  EXPECT_EQ(listed.rfind("ok nodes 3: 65535 127.0.0.1:", 0), 0u) << listed;
}

TEST_F(RouterTest, ADirectPipeBetweenLinkedNodesCarriesDataAndItsCloseLeavesNothing) {
  ASSERT_EQ(Run("link " + std::to_string(A()) + " " + std::to_string(B()) + " lan"),
            "ok link " + std::to_string(A()) + " " + std::to_string(B()) + " lan");
  ASSERT_TRUE(WaitFor([&] { return Linked(0, 1); }, kWaitMs)) << events.All();
  // A's first answered test connect made the link; its accept reached the
  // router as MainCmd 11, "ConLan" 0 for the loopback address (not a
  // private one).
  EXPECT_TRUE(events.WaitSaw("linked " + std::to_string(A()) + " " + std::to_string(B()) + " nat")) << events.All();
  const auto link = router->FindLink(A(), B());
  ASSERT_TRUE(link);
  EXPECT_EQ(link->state, P2PRouter::LinkState::kUp);
  {
    // Its server session's endpoint takes no tests: another one answered.
    const EPZembrot::Snapshot s = nodes[0].manager->TakeSnapshot();
    EXPECT_NE(s.dstEP.at(B()), s.dstEP.at(0));
  }

  // Destination B, origin A.
  ASSERT_EQ(Run("pipe " + std::to_string(B()) + " " + std::to_string(A())), "ok pipe 1 route 1");
  ASSERT_TRUE(events.WaitSaw("pipe 1 up 1")) << events.All();
  ASSERT_TRUE(WaitFor([&] { return nodes[0].HasStatus(1, 13) && nodes[1].HasStatus(1, 13); }, kWaitMs));
  {
    std::lock_guard<std::recursive_mutex> hold(nodes[1].manager->TableLock());
    PipeTables& d = nodes[1].manager->Pipes().Tables();
    EXPECT_TRUE(d.IsBind(1));
    EXPECT_EQ(d.GetPreIDFromPipeAndRouter(1, 1), A());
  }
  {
    std::lock_guard<std::recursive_mutex> hold(nodes[0].manager->TableLock());
    std::vector<uint32_t> next;
    EXPECT_TRUE(nodes[0].manager->Pipes().Tables().GetDstListFromPipeAndRouter(next, 1, 1));
    EXPECT_EQ(next, std::vector<uint32_t>{B()});
    EXPECT_TRUE(nodes[0].manager->Pipes().Stores().HasStore(1));
  }
  EXPECT_TRUE(nodes[2].Forgot(1));

  // Level-0 data, more messages than a store holds: each waits for room.
  for (int i = 0; i < 6; ++i) ASSERT_GE(nodes[0].Write(1, RTS_DATA, 0, "level0-" + std::to_string(i)), 0);
  ASSERT_TRUE(WaitFor([&] { return nodes[1].PipeData().size() >= 6; }, kWaitMs));
  std::vector<std::string> expected;
  for (int i = 0; i < 6; ++i) expected.push_back("level0-" + std::to_string(i));
  EXPECT_EQ(nodes[1].PipeData(), expected);

  ASSERT_EQ(Run("close 1"), "ok close 1");
  ASSERT_TRUE(WaitFor([&] { return nodes[0].HasStatus(1, 14) && nodes[1].HasStatus(1, 14); }, kWaitMs));
  ASSERT_TRUE(WaitFor([&] { return nodes[0].Forgot(1) && nodes[1].Forgot(1); }, kWaitMs));
  // MainCmd 10 took the link down at both ends; no temporary endpoint of
  // A's connect is left.
  ASSERT_TRUE(WaitFor([&] {
    return nodes[0].manager->TakeSnapshot().dstEP.count(B()) == 0 &&
           nodes[1].manager->TakeSnapshot().dstEP.count(A()) == 0;
  }, kWaitMs));
  EXPECT_EQ(nodes[0].manager->TakeSnapshot().endpoints, 3u);
  EXPECT_EQ(router->PipeCount(), 0u);
  EXPECT_FALSE(router->FindLink(A(), B()));
}

TEST_F(RouterTest, APipeThroughTheRouterIsRelayedByItsOwnManagerAndMovesToADirectRoute) {
  const std::string a = std::to_string(A()), c = std::to_string(C());
  ASSERT_EQ(Run("pipe " + c + " 2 " + a), "ok pipe 1 route 1");
  ASSERT_TRUE(events.WaitSaw("pipe 1 up 1")) << events.All();
  ASSERT_TRUE(WaitFor([&] { return nodes[0].HasStatus(1, 13) && nodes[2].HasStatus(1, 13); }, kWaitMs));
  {
    // The router relays: next hop C, previous hop A.
    EPZembrot& s = *router->Manager();
    std::lock_guard<std::recursive_mutex> hold(s.TableLock());
    std::vector<uint32_t> next;
    EXPECT_TRUE(s.Pipes().Tables().GetDstListFromPipeAndRouter(next, 1, 1));
    EXPECT_EQ(next, std::vector<uint32_t>{C()});
    EXPECT_EQ(s.Pipes().Tables().GetPreIDFromPipeAndRouter(1, 1), A());
    EXPECT_EQ(s.Pipes().Tables().GetNextFromPipeIDAndDstRouter(1, C(), 1), C());
  }
  for (int i = 0; i < 4; ++i) ASSERT_GE(nodes[0].Write(1, RTS_DATA, 0, "via-s-" + std::to_string(i)), 0);
  ASSERT_TRUE(WaitFor([&] { return nodes[2].PipeData().size() >= 4; }, kWaitMs));

  // The move: a direct route (after a link), then 33 to the origin.
  ASSERT_EQ(Run("link " + a + " " + c), "ok link " + a + " " + c + " lan");
  ASSERT_TRUE(WaitFor([&] { return Linked(0, 2); }, kWaitMs)) << events.All();
  ASSERT_EQ(Run("move 1 " + c + " " + a), "ok move 1 route 2");
  ASSERT_TRUE(events.WaitSaw("pipe 1 up 2")) << events.All();
  ASSERT_TRUE(WaitFor([&] { return router->FindPipe(1)->current == 2; }, kWaitMs));
  for (int i = 4; i < 8; ++i) ASSERT_GE(nodes[0].Write(1, RTS_DATA, 0, "via-s-" + std::to_string(i)), 0);
  ASSERT_TRUE(WaitFor([&] { return nodes[2].PipeData().size() >= 8; }, kWaitMs));
  std::vector<std::string> expected;
  for (int i = 0; i < 8; ++i) expected.push_back("via-s-" + std::to_string(i));
  EXPECT_EQ(nodes[2].PipeData(), expected);  // once each, in order

  ASSERT_EQ(Run("close 1"), "ok close 1");
  ASSERT_TRUE(WaitFor([&] { return nodes[0].Forgot(1) && nodes[2].Forgot(1); }, kWaitMs));
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::recursive_mutex> hold(router->Manager()->TableLock());
    return router->Manager()->Pipes().Tables().IsEmpty();
  }, kWaitMs));
}

TEST_F(RouterTest, ANodeThatVanishesLeavesTheRegistryAndItsPipesAreClosed) {
  const std::string a = std::to_string(A()), c = std::to_string(C());
  ASSERT_EQ(Run("pipe " + c + " 2 " + a), "ok pipe 1 route 1");
  ASSERT_TRUE(events.WaitSaw("pipe 1 up 1")) << events.All();
  const uint32_t gone = C();
  nodes[2].manager.reset();  // its transports quit
  ASSERT_TRUE(WaitFor([&] { return !router->FindNode(gone); }, kWaitMs)) << events.All();
  EXPECT_TRUE(events.WaitSaw("pipe 1 closed an end is gone")) << events.All();
  EXPECT_EQ(router->PipeCount(), 0u);
  ASSERT_TRUE(WaitFor([&] { return nodes[0].Forgot(1); }, kWaitMs));
  EXPECT_EQ(router->Registry().Count(), 2u);
}

// The router's connection to the destination ends, unreported to its
// manager, after the destination took its step of a set-up and before the
// origin's answer is in: the destination cannot be told that the pipe runs.
// The router does not report it up; it names the end it could not tell and
// closes the pipe, so the origin, told it runs, hears it stop.
TEST_F(RouterTest, APipeWhoseDestinationCannotBeToldItRunsIsNotReportedUp) {
  const std::string a = std::to_string(A()), b = std::to_string(B());
  ASSERT_EQ(Run("link " + a + " " + b + " lan"), "ok link " + a + " " + b + " lan");
  ASSERT_TRUE(WaitFor([&] { return Linked(0, 1); }, kWaitMs)) << events.All();
  {
    // A takes the step B forwards only once this hold ends.
    std::lock_guard<std::recursive_mutex> holdOrigin(nodes[0].manager->TableLock());
    ASSERT_EQ(Run("pipe " + b + " " + a), "ok pipe 1 route 1");
    ASSERT_TRUE(WaitFor([&] {
      std::lock_guard<std::recursive_mutex> hold(nodes[1].manager->TableLock());
      return nodes[1].manager->Pipes().Tables().IsBind(1);
    }, kWaitMs)) << "B did not take its step" << events.All();
    ZyUDPCenter* udp = router->GetUdp();
    ASSERT_NE(udp, nullptr);
    udp->ZyDisConnect(B());
    ASSERT_FALSE(udp->HasRTSessionOfId(B()));
  }
  EXPECT_TRUE(events.WaitSaw("pipe 1 failed 1 at " + b)) << events.All();
  EXPECT_FALSE(events.Saw("pipe 1 up 1")) << events.All();
  EXPECT_TRUE(events.WaitSaw("pipe 1 closed an end cannot be told it runs")) << events.All();
  EXPECT_EQ(router->PipeCount(), 0u);
  EXPECT_TRUE(WaitFor([&] { return nodes[0].HasStatus(1, 13) && nodes[0].HasStatus(1, 14); }, kWaitMs));
  EXPECT_TRUE(WaitFor([&] { return nodes[0].Forgot(1); }, kWaitMs));
  EXPECT_FALSE(nodes[1].HasStatus(1, 13));
}

TEST_F(RouterTest, ARelayThatVanishesMidTransferIsReplacedByTheRouterAndLevel0DataArrivesOnceInOrder) {
  // Destination C, relay B, origin A.
  ASSERT_NO_FATAL_FAILURE(LinkChain());
  ASSERT_EQ(Run(PipeCBA()), "ok pipe 1 route 1");
  ASSERT_TRUE(events.WaitSaw("pipe 1 up 1")) << events.All();
  {
    std::lock_guard<std::recursive_mutex> hold(nodes[1].manager->TableLock());
    PipeTables& relay = nodes[1].manager->Pipes().Tables();
    EXPECT_EQ(relay.GetPreIDFromPipeAndRouter(1, 1), A());
    EXPECT_EQ(relay.GetNextFromPipeIDAndDstRouter(1, C(), 1), C());
  }

  constexpr int kMessages = 40;
  std::atomic<int> written{0};
  std::thread writer([&] {
    for (int i = 0; i < kMessages; ++i) {
      if (nodes[0].Write(1, RTS_DATA, 0, "m" + std::to_string(i)) < 0) return;
      ++written;
    }
  });
  ASSERT_TRUE(WaitFor([&] { return nodes[2].PipeData().size() >= 10; }, kWaitMs));
  const uint32_t relay = B();
  nodes[1].manager.reset();  // the relay's transports quit mid-transfer
  const bool all = WaitFor([&] { return nodes[2].PipeData().size() >= kMessages; }, 30000);
  writer.join();
  ASSERT_TRUE(all) << written.load() << " written, " << nodes[2].PipeData().size() << " delivered\n" << events.All();
  std::vector<std::string> expected;
  for (int i = 0; i < kMessages; ++i) expected.push_back("m" + std::to_string(i));
  EXPECT_EQ(nodes[2].PipeData(), expected);  // once each, in order
  EXPECT_FALSE(router->FindNode(relay));
  const P2PRouter::Pipe pipe = *router->FindPipe(1);
  EXPECT_EQ(pipe.routes.at(pipe.current).path, (std::vector<uint32_t>{C(), kRouterId, A()}));
}

TEST_F(RouterTest, TheFourthLevel0WriteWaitsUntilTheHeldAcknowledgementsComeThrough) {
  // Destination B, origin A, the hop between them through the relay.
  const std::unique_ptr<UdpRelay> relay = ConnectThroughRelay(0, 1);
  ASSERT_EQ(Run("pipe " + std::to_string(B()) + " " + std::to_string(A())), "ok pipe 1 route 1");
  ASSERT_TRUE(events.WaitSaw("pipe 1 up 1")) << events.All();
  ASSERT_TRUE(WaitFor([&] { return nodes[0].HasStatus(1, 13) && nodes[1].HasStatus(1, 13); }, kWaitMs));

  HoldReplies(*relay);
  const uint64_t repliesBefore = relay->Seen(false, -1);
  for (const char* m : {"a1", "a2", "a3"}) ASSERT_EQ(nodes[0].Write(1, RTS_DATA, 0, m), 0);
  std::future<int> fourth = std::async(std::launch::async, [&] { return nodes[0].Write(1, RTS_DATA, 0, "a4"); });
  // B has the three and has answered them; its answers wait at the relay,
  // so the store is full and the fourth write has not returned.
  ASSERT_TRUE(WaitFor([&] { return nodes[1].PipeData().size() >= 3; }, kWaitMs));
  ASSERT_TRUE(WaitFor([&] { return relay->Seen(false, -1) > repliesBefore; }, kWaitMs));
  EXPECT_EQ(nodes[0].Held(1, B()), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(fourth.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  EXPECT_EQ(nodes[1].PipeData(), (std::vector<std::string>{"a1", "a2", "a3"}));

  relay->ClearDropRules();
  EXPECT_EQ(fourth.get(), 0);
  ASSERT_TRUE(WaitFor([&] { return nodes[1].PipeData().size() >= 4; }, kWaitMs));
  ASSERT_TRUE(WaitFor([&] { return nodes[0].Held(1, B()).empty(); }, kWaitMs));
  EXPECT_EQ(nodes[1].PipeData(), (std::vector<std::string>{"a1", "a2", "a3", "a4"}));
}

TEST_F(RouterTest, AMoveResendsHeldDataOnTheNewRouteWhereRepeatsAreAcknowledgedNotDelivered) {
  const std::string a = std::to_string(A()), c = std::to_string(C());
  // Route 1 straight from A to C through the relay, which holds C's answers.
  const std::unique_ptr<UdpRelay> relay = ConnectThroughRelay(0, 2);
  ASSERT_EQ(Run("pipe " + c + " " + a), "ok pipe 1 route 1");
  ASSERT_TRUE(events.WaitSaw("pipe 1 up 1")) << events.All();
  ASSERT_TRUE(WaitFor([&] { return nodes[0].HasStatus(1, 13) && nodes[2].HasStatus(1, 13); }, kWaitMs));
  HoldReplies(*relay);
  for (const char* m : {"r1", "r2", "r3"}) ASSERT_EQ(nodes[0].Write(1, RTS_DATA, 0, m), 0);
  ASSERT_TRUE(WaitFor([&] { return nodes[2].PipeData().size() >= 3; }, kWaitMs));
  EXPECT_EQ(nodes[0].Held(1, C()), (std::vector<uint8_t>{1, 2, 3}));

  // The router moves the pipe through itself: A sends what its store holds
  // again on route 2. C has all three already; only its acknowledgements of
  // the repeats, through S, can empty A's store while route 1 still holds.
  ASSERT_EQ(Run("move 1 " + c + " 2 " + a), "ok move 1 route 2");
  ASSERT_TRUE(events.WaitSaw("pipe 1 up 2")) << events.All();
  ASSERT_TRUE(WaitFor([&] { return nodes[0].Held(1, C()).empty(); }, kWaitMs))
      << "the repeats on route 2 were not acknowledged";
  EXPECT_EQ(nodes[2].PipeData(), (std::vector<std::string>{"r1", "r2", "r3"}));  // not delivered again

  // New data goes on route 2; the late answers of route 1 change nothing.
  ASSERT_EQ(nodes[0].Write(1, RTS_DATA, 0, "r4"), 0);
  ASSERT_TRUE(WaitFor([&] { return nodes[2].PipeData().size() >= 4; }, kWaitMs));
  relay->ClearDropRules();
  ASSERT_EQ(nodes[0].Write(1, RTS_DATA, 0, "r5"), 0);
  ASSERT_TRUE(WaitFor([&] { return nodes[2].PipeData().size() >= 5; }, kWaitMs));
  ASSERT_TRUE(WaitFor([&] { return nodes[0].Held(1, C()).empty(); }, kWaitMs));
  EXPECT_EQ(nodes[2].PipeData(), (std::vector<std::string>{"r1", "r2", "r3", "r4", "r5"}));
}

TEST_F(RouterTest, MediaWaitsForAKeyFrameAndAfterAFrameLostAtTheRelayNothingPassesUntilTheNext) {
  // Destination C, relay B, origin A; pipe 2 on the same hops carries marks
  // that show how far B has got.
  ASSERT_NO_FATAL_FAILURE(LinkChain());
  ASSERT_EQ(Run(PipeCBA()), "ok pipe 1 route 1");
  ASSERT_EQ(Run(PipeCBA()), "ok pipe 2 route 1");
  ASSERT_TRUE(events.WaitSaw("pipe 1 up 1") && events.WaitSaw("pipe 2 up 1")) << events.All();
  ASSERT_TRUE(WaitFor([&] { return nodes[0].HasStatus(2, 13) && nodes[2].HasStatus(2, 13); }, kWaitMs));
  const auto delivered = [&](const std::string& last) {
    return WaitFor([&] {
      const std::vector<std::string> got = nodes[2].PipeData();
      return !got.empty() && got.back() == last;
    }, kWaitMs);
  };
  // Every message below goes on one substream of each hop, so C has had
  // everything written before the message it delivers last.
  const auto write = [&](uint32_t pipe, uint16_t type, uint16_t level, const std::string& data) {
    ASSERT_EQ(nodes[0].Write(pipe, type, level, data), 0) << data;
  };

  // A fresh route waits for a key frame: the P-frame before it is not sent.
  write(1, RTS_MEDIA, RTS_LEVEL_PFRAME, "P0-before-any-key");
  write(1, RTS_MEDIA, RTS_LEVEL_IFRAME, "I1");
  write(1, RTS_MEDIA, RTS_LEVEL_PFRAME, "P1");
  ASSERT_TRUE(delivered("P1")) << ::testing::PrintToString(nodes[2].PipeData());

  // B loses the next frame of pipe 1: its only next hop is, for that frame,
  // a node it has no connection to. The mark behind it on pipe 2 shows that
  // B has handled it before the hop is put back.
  constexpr uint32_t kNowhere = 0x7777;
  const auto setNextHop = [&](uint32_t add, uint32_t remove) {
    std::lock_guard<std::recursive_mutex> hold(nodes[1].manager->TableLock());
    PipeTables& t = nodes[1].manager->Pipes().Tables();
    ASSERT_TRUE(t.AddEPToPIPE(add, A(), 1, 1));
    ASSERT_TRUE(t.RemoveEPFromPIPE(remove, 1, 1));
  };
  setNextHop(kNowhere, C());
  write(1, RTS_MEDIA, RTS_LEVEL_PFRAME, "P2-lost-at-the-relay");
  write(2, RTS_DATA, RTS_LEVEL_DROPPABLE, "mark");
  ASSERT_TRUE(delivered("mark")) << ::testing::PrintToString(nodes[2].PipeData());
  setNextHop(C(), kNowhere);

  // P3 reaches C after the gap and is refused; the next I-frame passes and
  // the P-frame after it.
  write(1, RTS_MEDIA, RTS_LEVEL_PFRAME, "P3-after-the-gap");
  write(1, RTS_MEDIA, RTS_LEVEL_IFRAME, "I2");
  write(1, RTS_MEDIA, RTS_LEVEL_PFRAME, "P4");
  ASSERT_TRUE(delivered("P4")) << ::testing::PrintToString(nodes[2].PipeData());
  EXPECT_EQ(nodes[2].PipeData(), (std::vector<std::string>{"I1", "P1", "mark", "I2", "P4"}));
  EXPECT_TRUE(nodes[1].PipeData().empty());  // a relay delivers nothing
}

TEST_F(RouterTest, ANodeWithOneEndpointConnectsToAPeerFromItsServerSession) {
  // The only endpoint carries the server session; a single candidate is
  // connected without a test, from there, and through a relay that answers
  // to that endpoint's port the connect completes at both ends.
  Node d;
  d.Start("127.0.0.1", router->GetUdpPort(), {"127.0.0.1"}, "UDPSize=0");
  ASSERT_TRUE(WaitFor([&] { return d.Id() != 0; }, kWaitMs)) << events.All();
  const EPZembrot::Snapshot s = d.manager->TakeSnapshot();
  ASSERT_EQ(s.localPorts.size(), 1u);
  ASSERT_EQ(s.dstEP.at(0), s.localPorts[0].EPID);
  UdpRelay relay(UdpSocket::Loopback(s.localPorts[0].port), UdpSocket::Loopback(EndpointBesideTheServers(1).port), 0.0,
                 2, 41);
  _ZYHOSTInfo address = Host("127.0.0.1", relay.PortA(), ZYHOST_UDP_CENTER);
  ASSERT_TRUE(d.manager->AddRemoteHostInfo(address, 0, 1, B(), 0));
  ASSERT_TRUE(d.manager->CommitRemoteHostInfo(B(), false));
  ASSERT_TRUE(WaitFor([&] {
    return d.manager->TakeSnapshot().dstEP.count(B()) != 0 && nodes[1].manager->TakeSnapshot().dstEP.count(d.Id()) != 0;
  }, kWaitMs));
  EXPECT_EQ(d.manager->TakeSnapshot().dstEP.at(B()), s.localPorts[0].EPID);
  EXPECT_GT(relay.Seen(true, RTS_CONNECT), 0u);
  // The router hears of the link from the accept.
  EXPECT_TRUE(events.WaitSaw("linked " + std::to_string(d.Id()) + " " + std::to_string(B()) + " nat")) << events.All();
  d.manager.reset();
}

// A router started again gives its pipes ids its last run did not hand
// out first; they stay below 65535, whose statuses a node's host never hears.
class RouterPipeIdTest : public RouterTest {
 protected:
  RouterPipeIdTest() { firstPipeId = P2PRouter::kMaxPipeId - 1; }
};

TEST_F(RouterPipeIdTest, PipesTakeIdsFromTheFirstOnAndWrapBelow65535WithoutTakingAnOpenOne) {
  const std::string a = std::to_string(A()), b = std::to_string(B()), c = std::to_string(C());
  EXPECT_EQ(Run("pipe " + b + " 2 " + a), "ok pipe 65533 route 1");
  EXPECT_EQ(Run("pipe " + c + " 2 " + a), "ok pipe 65534 route 1");
  EXPECT_EQ(Run("pipe " + a + " 2 " + b), "ok pipe 1 route 1");
  EXPECT_EQ(Run("close 65533"), "ok close 65533");
  EXPECT_EQ(Run("pipe " + a + " 2 " + c), "ok pipe 2 route 1") << "a closed id is not taken again at once";
}

TEST_F(RouterTest, CommandsThatCannotBeCarriedOutAreAnsweredWithAnError) {
  const std::string a = std::to_string(A());
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"link " + a + " 99", "error node 99 is not registered"},
      {"pipe 2 " + a, "error the router relays; it cannot be an end of a pipe"},
      {"pipe 99 " + a, "error node 99 is not registered"},
      {"move 7 " + a + " 2", "error no pipe 7"},
      {"close 7", "error no pipe 7"},
      {"frobnicate", "error unknown command \"frobnicate\" (link, pipe, move, close, nodes)"},
  };
  for (const auto& [line, answer] : cases) EXPECT_EQ(Run(line), answer) << line;
  EXPECT_EQ(router->PipeCount(), 0u);
}

}  // namespace router_test_cpp
}  // namespace

namespace {
namespace router_test_cpp {

TEST(RouterStart, ATakenPortOrABadIdIsReportedAndNothingRuns) {
  P2PRouterConfig config;
  config.withTcp = false;
  P2PRouter first(config, nullptr);
  ASSERT_TRUE(first.Start()) << first.GetError();
  config.udpPort = first.GetUdpPort();
  P2PRouter second(config, nullptr);
  EXPECT_FALSE(second.Start());
  EXPECT_EQ(second.GetError(), "UDP port " + std::to_string(config.udpPort) + " cannot be bound");
  EXPECT_EQ(second.Manager(), nullptr);
  EXPECT_EQ(second.Execute("pipe 65536 65535"), "error the router is not running");
  config.udpPort = 0;
  config.id = 65535;
  P2PRouter third(config, nullptr);
  EXPECT_FALSE(third.Start());
  EXPECT_EQ(third.GetError(), "the server's id must lie in 2..65534 (1 marks a peer whose id is unknown)");
}

}  // namespace router_test_cpp
}  // namespace

