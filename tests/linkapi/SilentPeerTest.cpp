// Peers that fall silent without a word: p2psrv and example nodes, each in
// a network namespace of the test's own on one bridge
// (tests/support/NatNamespaces.h), where the bridge then drops a host's
// datagrams (no ICMP, no error for the sender), as a host powered off or a
// cable pulled. A node that writes level-0 data hears its pipe end, or sees
// it move through the server, within the stream's 20-s give-up and some
// room, and its writer returns; a peer that answers late is kept.
// Needs root, `ip` and `nft`; skips otherwise.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>

#include "stream/testing/UdpRelay.h"
#include "tests/linkapi/BridgeNodes.h"
#include "tests/linkapi/NodeHarness.h"
#include "tests/support/LoopbackSocket.h"
#include "tests/support/NatNamespaces.h"
#include "tests/support/TestNamespaces.h"

namespace {

using namespace linkapi_test;
using test_support::NatNamespaces;
using test_support::NatSite;

// A silent peer is given up 20 s after its last answer; the rest is room for
// a loaded machine. The keep-alive alone would take 130 to 150 s.
constexpr int kSilenceNoticedMs = 40000;

// p2psrv and the nodes on one bridge.
class SilentPeer : public BridgeNodes {};

// Who falls silent while A writes level-0 data to B through the server.
struct SilentCase {
  const char* name;
  const char* silent;   // "a", "b" or "server"
  bool aLosesServer;    // A also hears (0, 7)
};

void PrintTo(const SilentCase& c, std::ostream* out) { *out << c.name; }

class SilentPeerOnARelayedPipe : public SilentPeer, public ::testing::WithParamInterface<SilentCase> {};

TEST_P(SilentPeerOnARelayedPipe, TheWriterHearsItsPipeEndAndReturns) {
  Node a, b;
  NatSite hostA, hostB;
  ASSERT_NO_FATAL_FAILURE(AddNode("a", a, hostA));
  ASSERT_NO_FATAL_FAILURE(AddNode("b", b, hostB));
  const unsigned pipe = RelayedPipe(*m_server, b, a);
  ASSERT_NE(pipe, 0u);
  ASSERT_NO_FATAL_FAILURE(StartWriting(*a.program, *b.program, pipe, 30000, 49));

  const std::string who = GetParam().silent;
  const std::string address = who == "a"   ? hostA.nodeAddress
                              : who == "b" ? hostB.nodeAddress
                                           : std::string(NatNamespaces::kServerAddress);
  std::string error;
  const auto silentFrom = std::chrono::steady_clock::now();
  ASSERT_TRUE(m_net.Silence(address, &error)) << error;
  ASSERT_TRUE(Printed(*a.program, Is("wan 0 14 0"), kSilenceNoticedMs))
      << "A did not hear its pipe end" << Tail(*a.program);
  const double heard = SecondsSince(silentFrom);
  std::printf("silent %s: A heard its pipe end after %.2f s\n", GetParam().name, heard);
  if (GetParam().aLosesServer) {
    EXPECT_TRUE(Printed(*a.program, Is("wan 0 7 0"), 5000)) << "A did not hear the server lost" << Tail(*a.program);
  } else {
    EXPECT_FALSE(Printed(*a.program, Is("wan 0 7 0"), 1)) << "A lost a server that still answers";
  }
  // Released by the pipe's end, the writer is out of NetWrite at once.
  WriterReturns(*a.program, pipe, 10000);
  Close(*a.program);
}

INSTANTIATE_TEST_SUITE_P(Who, SilentPeerOnARelayedPipe,
                         ::testing::Values(SilentCase{"TheDestination", "b", false},
                                           SilentCase{"TheServer", "server", true},
                                           SilentCase{"TheOriginsOwnPath", "a", true}),
                         [](const ::testing::TestParamInfo<SilentCase>& info) { return std::string(info.param.name); });

// A direct pipe from A to B on their LAN while both keep their server
// sessions: when the path between them dies, the hop is given up, the
// router moves the pipe through itself, and every message the writer wrote
// arrives once and in order.
TEST_F(SilentPeer, ADeadLanHopMovesThePipeThroughTheServerAndNothingIsLost) {
  Node a, b;
  NatSite hostA, hostB;
  ASSERT_NO_FATAL_FAILURE(AddNode("a", a, hostA));
  ASSERT_NO_FATAL_FAILURE(AddNode("b", b, hostB));
  const unsigned pipe = m_server->OpenPipe(b.id, a.id);
  ASSERT_NE(pipe, 0u) << "no pipe" << Tail(m_server->Lines());
  ASSERT_TRUE(PipeRuns(*b.program, pipe)) << Tail(*b.program);
  ASSERT_TRUE(PipeRuns(*a.program, pipe)) << Tail(*a.program);
  const std::string p = std::to_string(pipe);
  constexpr int kCount = 3000;  // a minute at 50 a second
  ASSERT_NO_FATAL_FAILURE(StartWriting(*a.program, *b.program, pipe, kCount, 49));

  std::string error;
  const auto silentFrom = std::chrono::steady_clock::now();
  ASSERT_TRUE(m_net.SilenceBetween(hostA.nodeAddress, hostB.nodeAddress, &error)) << error;
  const std::string moved = m_server->Lines().WaitLine(
      [&p](const std::string& l) { return Has(l, " pipe " + p + " up on route ") || Has(l, " pipe " + p + " closed "); },
      kSilenceNoticedMs);
  ASSERT_FALSE(moved.empty()) << "the router neither moved nor closed the pipe" << Tail(m_server->Lines());
  std::printf("dead LAN hop: the pipe %s after %.2f s\n", Has(moved, " closed ") ? "closed" : "moved",
              SecondsSince(silentFrom));
  if (Has(moved, " closed ")) {
    EXPECT_TRUE(Printed(*a.program, Is("wan 0 14 0"), 10000)) << "A did not hear its pipe end" << Tail(*a.program);
    WriterReturns(*a.program, pipe, 10000);
  } else {
    ASSERT_TRUE(b.program->Send("expect " + p + " " + std::to_string(kCount) + " 120000"));
    EXPECT_FALSE(b.program->WaitLine(StartsWith("expect ok " + p + " "), 125000).empty())
        << "B did not get every message once and in order" << Tail(*b.program);
    EXPECT_FALSE(a.program->WaitLineInAnyOrder(Is("wrote " + std::to_string(kCount) + " to pipe " + p), 10000).empty())
        << "A's writer did not finish" << Tail(*a.program);
    EXPECT_FALSE(Printed(*a.program, Is("wan 0 14 0"), 1)) << "the moved pipe ended at A";
  }
  Close(*a.program);
  Close(*b.program);
}

// A reaches the server through a relay that holds every datagram 2 s each
// way: A's streams wait seconds for each answer, and it still writes level-0
// data through the server to B for a minute without being given up. Runs in
// a namespace of its own, so that the node's fixed port is free.
TEST(SilentPeerNot, ASlowButAnsweringPeerIsKept) {
  const std::string why = test_support::NamespacesUnavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  test_support::TestNamespaces spaces;
  std::string error;
  ASSERT_TRUE(spaces.Add("slow", &error)) << error;
  ASSERT_TRUE(spaces.IpIn("slow", {"link", "set", "lo", "up"}, &error)) << error;
  const std::vector<std::string> exec = {"ip", "netns", "exec", spaces.Name("slow")};
  Server server(exec);
  ASSERT_TRUE(server.Start());
  auto address = [](int port) { return test_support::LoopbackAddress(static_cast<uint16_t>(port)); };
  constexpr int kNodePort = 40001;
  LinkProfile late;
  late.delayMs = 2000;
  std::unique_ptr<UdpRelay> relay;
  ASSERT_TRUE(spaces.RunInside(
      "slow", [&] { relay = std::make_unique<UdpRelay>(address(kNodePort), address(server.UdpPort()), late, late, 1); },
      &error))
      << error;
  Node a, b;
  ASSERT_NO_FATAL_FAILURE(Register(
      server, a,
      StartNodeAt("127.0.0.1:" + std::to_string(relay->PortA()), "alpha", exec,
                  {"--udp-port", std::to_string(kNodePort)}),
      "alpha"));
  ASSERT_NO_FATAL_FAILURE(Register(server, b, StartNodeAt(server.Address(), "beta", exec), "beta"));
  const unsigned pipe = RelayedPipe(server, b, a);
  ASSERT_NE(pipe, 0u);
  const std::string p = std::to_string(pipe);
  // Level-0 data goes three messages per round trip of 4 s: a minute of
  // writing delivers a few dozen, each one late.
  a.program->Send("writer " + p + " 5 0 30000 1000 50");
  ASSERT_TRUE(b.program->Send("expect " + p + " 30 90000"));
  EXPECT_FALSE(b.program->WaitLine(StartsWith("expect ok " + p + " "), 95000).empty())
      << "B did not get A's messages in order" << Tail(*b.program);
  for (const char* status : {"wan 0 7 0", "wan 0 14 0"}) {
    EXPECT_FALSE(Printed(*a.program, Is(status), 1)) << "A heard " << status << Tail(*a.program);
  }
  EXPECT_FALSE(Printed(server.Lines(), Contains(" lost " + std::to_string(a.id) + " "), 1))
      << "the server gave A up" << Tail(server.Lines());
  WriterReturns(*a.program, pipe, 20000);
  Close(*a.program);
  Close(*b.program);
}

}  // namespace
