// p2psrv's give-up of a UDP node whose path falls silent: p2psrv and example
// nodes on one bridge (tests/support/NatNamespaces.h), where the bridge then
// drops the node's datagrams without a word. Whatever the node was doing,
// and whether or not p2psrv had anything to send it, p2psrv gives it up
// within the silence time after the last datagram that came from it, so
// that the other end of its pipes hears them end as soon as the node itself
// does; once the path is back the node connects again and registers anew,
// and its old session is gone by then. Needs root, `ip` and `nft`; skips
// otherwise.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <iterator>
#include <string>

#include "tests/linkapi/BridgeNodes.h"
#include "tests/linkapi/NodeHarness.h"
#include "tests/support/NatNamespaces.h"

namespace silent_udp_node_test {

using namespace linkapi_test;
using test_support::NatSite;

// p2psrv gives a node up 20 s after it last heard from it, in its next
// once-a-second pass; the rest is room for a loaded machine. Before, p2psrv
// gave up a node it had nothing to send only by the keep-alive, after about
// 150 s, and a node it had sent something only 20 s after that send.
constexpr double kGivenUpWithinS = 25.0;
constexpr int kWaitMs = 60000;
constexpr int kWrites = 1200;

// What the node does when its path falls silent.
struct Doing {
  const char* what;
  int level;  // the level of its writes to B through p2psrv; -1: it writes nothing
};

constexpr Doing kDoings[] = {
    {"writes acknowledged data to B through p2psrv (B's acknowledgements come back)", 0},
    {"writes droppable data to B through p2psrv (nothing comes back)", 1},
    {"is registered and idle", -1},
};

class SilentUdpNode : public BridgeNodes {};

TEST_F(SilentUdpNode, TheServerGivesItUpWithinTheSilenceTimeEveryRun) {
  Node a, b;
  NatSite hostA, hostB;
  ASSERT_NO_FATAL_FAILURE(AddNode("a", a, hostA));
  ASSERT_NO_FATAL_FAILURE(AddNode("b", b, hostB));
  constexpr int kRounds = 2;
  for (int run = 0; run < kRounds * static_cast<int>(std::size(kDoings)); ++run) {
    const Doing& doing = kDoings[run % std::size(kDoings)];
    SCOPED_TRACE(std::string("run ") + std::to_string(run + 1) + ": A " + doing.what);
    unsigned pipe = 0;
    if (doing.level >= 0) {
      pipe = RelayedPipe(*m_server, b, a);
      ASSERT_NE(pipe, 0u);
      const std::string p = std::to_string(pipe);
      // 24 s of writes at 50 a second, so that they outlast the silence
      // and its give-up; the command loop waits for them.
      a.program->Send("write " + p + " 5 " + std::to_string(doing.level) + " " + std::to_string(kWrites) + " 1000 50");
      ASSERT_FALSE(b.program->WaitLine(StartsWith("wan " + p + " 5 1000 seq="), 30000).empty()) << Tail(*b.program);
    }

    const std::string lost = " lost " + std::to_string(a.id) + " ";
    if (doing.level < 0 && run < static_cast<int>(std::size(kDoings))) {
      // An idle node whose path works is kept, well past the silence time:
      // it probes its server, and answers the server's probes.
      EXPECT_TRUE(m_server->Lines().WaitLine(Contains(lost), 35000).empty())
          << "p2psrv gave up an idle node that answers" << Tail(m_server->Lines());
    }
    std::string error;
    const auto silentFrom = std::chrono::steady_clock::now();
    ASSERT_TRUE(m_net.Silence(hostA.nodeAddress, &error)) << error;
    ASSERT_FALSE(m_server->Lines().WaitLineInAnyOrder(Contains(lost), kWaitMs).empty())
        << "p2psrv did not give A up" << Tail(m_server->Lines());
    const double givenUp = SecondsSince(silentFrom);
    std::printf("A %s: p2psrv gave it up after %.2f s\n", doing.what, givenUp);
    EXPECT_LT(givenUp, kGivenUpWithinS);
    bool aTold = false;
    if (pipe != 0) {
      // B hears the pipe end with A's session, not a stream's give-up later.
      ASSERT_FALSE(b.program->WaitLine(Is("wan 0 14 0"), 10000).empty())
          << "B did not hear its pipe end" << Tail(*b.program);
      EXPECT_LT(SecondsSince(silentFrom), kGivenUpWithinS + 2.0);
      // A's own give-up counts from the last answer as well.
      aTold = !a.program->WaitLine(Is("wan 0 7 0"), kWaitMs).empty();
      EXPECT_TRUE(aTold) << "A did not hear its server lost" << Tail(*a.program);
    }

    // Back on its path, A hears of its end (an idle node from the server's
    // quit, which answers its next probe), connects again and registers
    // anew: the server holds no session of it from before by then.
    ASSERT_TRUE(m_net.EndSilence(&error)) << error;
    if (!aTold) {
      ASSERT_FALSE(a.program->WaitLine(Is("wan 0 7 0"), kWaitMs).empty())
          << "A did not hear its server lost" << Tail(*a.program);
    }
    if (pipe != 0) {
      const std::string wrote = "wrote " + std::to_string(kWrites) + " to pipe " + std::to_string(pipe);
      ASSERT_FALSE(a.program->WaitLineInAnyOrder(Is(wrote), 40000).empty()) << Tail(*a.program);
    }
    ASSERT_TRUE(a.program->Send("reconnect"));
    ASSERT_TRUE(Registered(*a.program)) << "A did not register again" << Tail(*a.program);
    const unsigned again = m_server->NextRegistration(5000);
    ASSERT_NE(again, 0u) << Tail(m_server->Lines());
    EXPECT_NE(again, a.id);
    a.id = again;
    const std::string list = m_server->Command("nodes");
    EXPECT_TRUE(Has(list, " ok nodes 2: ")) << "a session of A from before is still held: " << list;
  }
  Close(*a.program);
  Close(*b.program);
}

}  // namespace silent_udp_node_test
