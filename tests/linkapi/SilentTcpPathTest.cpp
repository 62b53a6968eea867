// A node on TCP whose path falls silent without a word: p2psrv and example
// nodes on one bridge in network namespaces (tests/linkapi/BridgeNodes.h),
// where nftables then drops everything from and to a host (no ICMP, no
// reset, no error for the sender). Over TCP the kernel acknowledges what
// arrives, so a connection is given up when nothing at all has come from its
// peer for 20 s while data waits for it, as a UDP stream gives up a receiver
// that answers nothing for 20 s; the writer hears its pipe end and returns,
// the server gives the node up in the same time, and once the path is back
// the node registers again at once. Needs root, `ip` and `nft`; skips
// otherwise.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "tests/linkapi/BridgeNodes.h"
#include "tests/linkapi/NodeHarness.h"
#include "tests/support/NatNamespaces.h"
#include "tests/support/TestNamespaces.h"

namespace {
namespace silent_tcp_path_test_cpp {

using namespace linkapi_test;
using test_support::NatSite;

// A silent path is told 20 s after the peer last said anything; the rest is
// room for a loaded machine.
constexpr int kSilenceToldMs = 30000;
// UDP tries of the port ladder give up after the protocol's 30 s.
constexpr int kUdpLadderMs = 90000;

// Whether this kernel bounds the time between retransmissions
// (TCP_RTO_MAX_MS, Linux 6.15 on), as the transport asks of it.
bool KernelBoundsRetransmissions() {
  constexpr int kRtoMaxMsOption = 44;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int ms = 3000;
  const bool bounded = fd >= 0 && ::setsockopt(fd, IPPROTO_TCP, kRtoMaxMsOption, &ms, sizeof ms) == 0;
  if (fd >= 0) ::close(fd);
  return bounded;
}

class SilentTcpPath : public BridgeNodes {
 protected:
  // The node's registration, and p2psrv's line of it, which must say TCP.
  void RegisteredOverTcp(Node& node, int ms) {
    ASSERT_TRUE(Registered(*node.program, ms)) << "not registered" << Tail(*node.program);
    const std::string line = m_server->Lines().WaitLine(Contains(" registered "), 5000);
    ASSERT_EQ(Word(line, 5), "tcp") << line;
    node.id = static_cast<unsigned>(NumberAfter(line, " registered "));
    ASSERT_NE(node.id, 0u) << line;
  }

  // A host on the bridge and its node, registered over TCP (the record's
  // type 3), or over UDP.
  void AddTcpNode(const std::string& name, Node& node, NatSite& host, bool tcp = true) {
    if (!tcp) {
      ASSERT_NO_FATAL_FAILURE(AddNode(name, node, host));
      return;
    }
    ASSERT_NO_FATAL_FAILURE(AddHost(name, host));
    node.program = StartNodeOn(name, {"--tcp"});
    ASSERT_NO_FATAL_FAILURE(RegisteredOverTcp(node, 20000));
  }

  // A and B registered, over TCP or UDP each, and a pipe from A to B through
  // p2psrv that runs at both ends.
  void RelayedPipeBetween(Node& a, NatSite& hostA, bool aTcp, Node& b, NatSite& hostB, bool bTcp, unsigned& pipe) {
    ASSERT_NO_FATAL_FAILURE(AddTcpNode("a", a, hostA, aTcp));
    ASSERT_NO_FATAL_FAILURE(AddTcpNode("b", b, hostB, bTcp));
    pipe = RelayedPipe(*m_server, b, a);
    ASSERT_NE(pipe, 0u);
  }

  // The seconds from `from` until A printed `aLine` and until p2psrv printed
  // that it gave `node` up, each read as it comes (the two are read in turns
  // a few tens of milliseconds apart); 0 for one that did not come in `ms`.
  std::pair<double, double> WhenToldAndLost(Program& a, const std::string& aLine, const Node& node,
                                            std::chrono::steady_clock::time_point from, int ms) {
    const auto lost = Contains(" lost " + std::to_string(node.id) + " ");
    double told = 0;
    double gone = 0;
    while ((told == 0 || gone == 0) && SecondsSince(from) * 1000 < ms) {
      if (told == 0 && !a.WaitLine(Is(aLine), 20).empty()) told = SecondsSince(from);
      if (gone == 0 && !m_server->Lines().WaitLine(lost, 20).empty()) gone = SecondsSince(from);
    }
    return {told, gone};
  }

  // Nothing ended: A heard neither its server lost nor its pipe end, and
  // p2psrv kept it.
  void NothingEnded(Program& a, const Node& node) {
    for (const char* status : {"wan 0 7 0", "wan 0 14 0"}) {
      EXPECT_FALSE(Printed(a, Is(status), 1)) << "A heard " << status << Tail(a);
    }
    EXPECT_FALSE(Printed(m_server->Lines(), Contains(" lost " + std::to_string(node.id) + " "), 1))
        << "p2psrv gave A up" << Tail(m_server->Lines());
  }
};

// A's UDP is dropped, so it registers over TCP; it writes level-0 data to B
// through p2psrv at 50 a second when everything between A and p2psrv falls
// silent. Before, neither end noticed for minutes (the kernel retransmits
// for about 15 minutes) and A's writer stayed blocked.
TEST_F(SilentTcpPath, AWriterHearsItsPipeEndTheServerDropsItAndItRegistersAgainOnceThePathIsBack) {
  Node a, b;
  NatSite hostA, hostB;
  ASSERT_NO_FATAL_FAILURE(AddHost("a", hostA));
  std::string error;
  ASSERT_TRUE(m_net.DropUdpOf(hostA.nodeAddress, &error)) << error;
  a.program = StartNodeOn("a");
  ASSERT_NO_FATAL_FAILURE(RegisteredOverTcp(a, kUdpLadderMs));
  ASSERT_NO_FATAL_FAILURE(AddNode("b", b, hostB));
  const unsigned pipe = RelayedPipe(*m_server, b, a);
  ASSERT_NE(pipe, 0u);
  ASSERT_NO_FATAL_FAILURE(StartWriting(*a.program, *b.program, pipe, 30000, 49));

  const auto silentFrom = std::chrono::steady_clock::now();
  ASSERT_TRUE(m_net.Silence(hostA.nodeAddress, &error)) << error;
  const auto [told, lost] = WhenToldAndLost(*a.program, "wan 0 14 0", a, silentFrom, kSilenceToldMs);
  ASSERT_GT(told, 0) << "A did not hear its pipe end" << Tail(*a.program);
  EXPECT_TRUE(Printed(*a.program, Is("wan 0 7 0"), 5000)) << "A did not hear the server lost" << Tail(*a.program);
  EXPECT_GT(lost, 0) << "p2psrv did not give A up" << Tail(m_server->Lines());
  std::printf("silent TCP path, a writer: A heard (0, 7) + (0, 14) after %.2f s, p2psrv gave A up after %.2f s\n", told,
              lost);
  // Released by the pipe's end, the writer is out of NetWrite at once.
  WriterReturns(*a.program, pipe, 10000);

  // A connects again at once, as a caller does on (0, 7); its port ladder
  // tries TCP first now that TCP reached the server. The path comes back a
  // little later, while the connect waits.
  ASSERT_TRUE(a.program->Send("reconnect"));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  ASSERT_TRUE(m_net.EndSilence(&error)) << error;
  const auto backFrom = std::chrono::steady_clock::now();
  ASSERT_NO_FATAL_FAILURE(RegisteredOverTcp(a, 10000));
  std::printf("silent TCP path: A registered again %.2f s after the path came back\n", SecondsSince(backFrom));
  Close(*a.program);
  Close(*b.program);
}

// A node on TCP that sends nothing is told by the keep-alive, 20 s after its
// path fell silent, as before; p2psrv gives it up in the same time.
TEST_F(SilentTcpPath, AnIdleNodeIsToldAsBefore) {
  Node a;
  NatSite hostA;
  ASSERT_NO_FATAL_FAILURE(AddTcpNode("a", a, hostA));
  std::string error;
  const auto silentFrom = std::chrono::steady_clock::now();
  ASSERT_TRUE(m_net.Silence(hostA.nodeAddress, &error)) << error;
  const auto [told, lost] = WhenToldAndLost(*a.program, "wan 0 7 0", a, silentFrom, kSilenceToldMs);
  EXPECT_GT(told, 0) << "A did not hear the server lost" << Tail(*a.program);
  EXPECT_GT(lost, 0) << "p2psrv did not give A up" << Tail(m_server->Lines());
  std::printf("silent TCP path, idle: A heard (0, 7) after %.2f s, p2psrv gave A up after %.2f s\n", told, lost);
  Close(*a.program);
}

// The path falls silent for 15 s while A writes level-0 data over TCP and
// comes back: as over UDP, both ends carry on, and every message arrives
// once and in order. A kernel that backs its retransmissions off without
// bound sends the one after 12.6 s only at 25 s, past the give-up: there the
// path is silent for 10 s.
TEST_F(SilentTcpPath, APathSilentForSecondsLosesNothing) {
  Node a, b;
  NatSite hostA, hostB;
  unsigned pipe = 0;
  ASSERT_NO_FATAL_FAILURE(RelayedPipeBetween(a, hostA, true, b, hostB, false, pipe));
  const std::string p = std::to_string(pipe);
  constexpr int kCount = 3000;  // a minute at 50 a second
  ASSERT_NO_FATAL_FAILURE(StartWriting(*a.program, *b.program, pipe, kCount, 49));
  std::string error;
  ASSERT_TRUE(m_net.Silence(hostA.nodeAddress, &error)) << error;
  std::this_thread::sleep_for(std::chrono::seconds(KernelBoundsRetransmissions() ? 15 : 10));
  ASSERT_TRUE(m_net.EndSilence(&error)) << error;
  ASSERT_TRUE(b.program->Send("expect " + p + " " + std::to_string(kCount) + " 120000"));
  EXPECT_FALSE(b.program->WaitLine(StartsWith("expect ok " + p + " "), 125000).empty())
      << "B did not get every message once and in order" << Tail(*b.program);
  EXPECT_FALSE(a.program->WaitLineInAnyOrder(Is("wrote " + std::to_string(kCount) + " to pipe " + p), 10000).empty())
      << "A's writer did not finish" << Tail(*a.program);
  NothingEnded(*a.program, a);
  Close(*a.program);
  Close(*b.program);
}

// A's uplink drains at 1.5 KB a second, so every segment it sends waits
// seconds in a queue before it goes: its level-0 messages reach B late, for
// a minute, and neither A nor p2psrv gives the other up.
TEST_F(SilentTcpPath, ASlowButAnsweringPathIsKept) {
  Node a, b;
  NatSite hostA, hostB;
  unsigned pipe = 0;
  ASSERT_NO_FATAL_FAILURE(RelayedPipeBetween(a, hostA, true, b, hostB, false, pipe));
  const std::string p = std::to_string(pipe);
  std::string error;
  ASSERT_TRUE(m_net.SlowUplink(hostA, "12kbit", &error)) << error;
  a.program->Send("writer " + p + " 5 0 30000 1000 50");
  ASSERT_TRUE(b.program->Send("expect " + p + " 30 90000"));
  EXPECT_FALSE(b.program->WaitLine(StartsWith("expect ok " + p + " "), 95000).empty())
      << "B did not get A's messages in order" << Tail(*b.program);
  // The kernel's own round-trip time of A's connection: seconds, not the
  // bridge's fraction of a millisecond.
  std::string ss;
  ASSERT_EQ(test_support::RunProgram({"ip", "netns", "exec", m_net.Spaces().Name("a"), "ss", "-tni"}, &ss), 0) << ss;
  const std::size_t rtt = ss.find(" rtt:");
  ASSERT_NE(rtt, std::string::npos) << ss;
  EXPECT_GE(std::atof(ss.c_str() + rtt + 5), 1000.0) << "A's path was not slow: " << ss;
  NothingEnded(*a.program, a);
  WriterReturns(*a.program, pipe, 20000);
  Close(*a.program);
  Close(*b.program);
}

// Over a path that stays fine, both nodes on UDP or both on TCP: 25 s of
// media, to which nothing answers over TCP (longer than the give-up), then
// level-0 data; every message arrives once and in order and nothing ends.
class FinePath : public SilentTcpPath, public ::testing::WithParamInterface<bool> {};

TEST_P(FinePath, NothingIsLostAndNothingEnds) {
  const bool tcp = GetParam();
  Node a, b;
  NatSite hostA, hostB;
  unsigned pipe = 0;
  ASSERT_NO_FATAL_FAILURE(RelayedPipeBetween(a, hostA, tcp, b, hostB, tcp, pipe));
  const std::string p = std::to_string(pipe);
  constexpr int kMedia = 1250;  // 25 s at 50 a second
  constexpr int kData = 250;
  // The series one after the other: media and data go on substreams of
  // their own, which do not wait for each other.
  for (const auto& [series, total] :
       {std::pair<std::string, int>{"4 2 " + std::to_string(kMedia) + " 1000 50", kMedia},
        {"5 0 " + std::to_string(kData) + " 1000 50 " + std::to_string(kMedia), kMedia + kData}}) {
    ASSERT_TRUE(b.program->Send("expect " + p + " " + std::to_string(total) + " 45000"));
    ASSERT_TRUE(a.program->Send("write " + p + " " + series));
    const bool whole = !b.program->WaitLine(StartsWith("expect ok " + p + " "), 50000).empty();
    std::string broken;
    for (const std::string& line : b.program->Lines()) {
      if (Has(line, " broken ")) broken += "\n  | " + line;
    }
    ASSERT_TRUE(whole) << "B did not get every message of " << series << " once and in order" << broken
                       << Tail(*b.program);
  }
  NothingEnded(*a.program, a);
  EXPECT_FALSE(Printed(*b.program, Is("wan 0 7 0"), 1)) << "B lost its server" << Tail(*b.program);
  Close(*a.program);
  Close(*b.program);
}

INSTANTIATE_TEST_SUITE_P(Both, FinePath, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Tcp" : "Udp"; });

}  // namespace silent_tcp_path_test_cpp
}  // namespace
