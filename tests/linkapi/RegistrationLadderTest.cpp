// The example node's registration as its operator drives it, p2psrv and the
// nodes as child programs on loopback: `reconnect` while registered makes a
// new server session, in which the node registers again, over UDP and over
// TCP; a node whose server address names another node's port is told (0, 7)
// once its registration has gone unanswered for the handshake time, connects
// again as after any (0, 7), and the node it reached warns of it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/linkapi/NodeHarness.h"
#include "tests/support/LoopbackSocket.h"
#include "transport/QuorixSettings.h"

namespace registration_ladder_test {

using namespace linkapi_test;

double SecondsBetween(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// The time a registration may go unanswered, as the programs read it.
const int kHandshakeMs = static_cast<int>(GetQuorixSettings().handshakeTimeoutMs);

class ReconnectWhileRegistered : public ::testing::TestWithParam<bool> {};

TEST_P(ReconnectWhileRegistered, TheNodeRegistersAgainAndStaysRegistered) {
  const bool tcp = GetParam();
  Server server;
  ASSERT_TRUE(server.Start()) << "p2psrv did not start";
  Node node;
  ASSERT_NO_FATAL_FAILURE(Register(server, node, StartNode(server, "again", tcp), "again"));

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("reconnect " + std::to_string(round + 1));
    const unsigned before = node.id;
    ASSERT_TRUE(node.program->Send("reconnect"));
    ASSERT_EQ(node.program->WaitLine(StartsWith("connecting "), 10000), "connecting 1") << Tail(*node.program);
    ASSERT_TRUE(Registered(*node.program)) << "no 334 after the reconnect" << Tail(*node.program);
    node.id = server.NextRegistration(5000);
    EXPECT_NE(node.id, 0u) << Tail(server.Lines());
    EXPECT_NE(node.id, before);
    // The session before ended with the node's quit, not by a give-up.
    EXPECT_TRUE(Printed(server.Lines(), Contains(" lost " + std::to_string(before) + " "), 5000))
        << "the server kept the session before" << Tail(server.Lines());
  }
  // A server that answered keeps the session: no (0, 7) once the
  // registration's time has passed, and the node says it is registered.
  EXPECT_TRUE(node.program->WaitLine(Is("wan 0 7 0"), kHandshakeMs + 5000).empty())
      << "the new session ended" << Tail(*node.program);
  EXPECT_FALSE(Printed(server.Lines(), Contains(" lost " + std::to_string(node.id) + " "), 1)) << Tail(server.Lines());
  ASSERT_TRUE(node.program->Send("registered 1000"));
  EXPECT_EQ(node.program->WaitLine([](const std::string& l) { return Has(l, "registered"); }, 5000), "registered");
  Close(*node.program);
}

INSTANTIATE_TEST_SUITE_P(RegistrationLadder, ReconnectWhileRegistered, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Tcp" : "Udp"; });

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream file(path);
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

// B is registered and listens on a UDP port of its own; A is given that port
// as its server's. Each of A's connects reaches B, and each of its
// registrations ends in (0, 7) after the handshake time.
TEST(WrongServerAddress, TheNodeHearsItsSessionEndAndTheNodeItReachedWarns) {
  Server server;
  ASSERT_TRUE(server.Start()) << "p2psrv did not start";
  const std::string bLog = ::testing::TempDir() + "wrong-server-b.log";
  std::remove(bLog.c_str());
  uint16_t bPort = 0;
  Node b;
  for (int attempt = 0; attempt < 5 && b.id == 0; ++attempt) {
    bPort = test_support::FreeLoopbackUdpPort();
    ProgramSetting keepErrors;
    keepErrors.errorFile = bLog;
    auto program =
        std::make_unique<Program>(std::vector<std::string>{kBin + "/ostrevo_node", "--server", server.Address(),
                                                           "--name", "beta", "--udp-port", std::to_string(bPort)},
                                  keepErrors);
    if (!Registered(*program)) continue;
    b.program = std::move(program);
    b.id = server.NextRegistration(5000);
  }
  ASSERT_NE(b.id, 0u) << "B was not registered";

  auto a = StartNodeAt("127.0.0.1:" + std::to_string(bPort), "alpha");
  constexpr int kConnects = 2;
  for (int round = 0; round < kConnects; ++round) {
    SCOPED_TRACE("connect " + std::to_string(round + 1));
    if (round > 0) {
      ASSERT_TRUE(a->Send("reconnect"));
      ASSERT_EQ(a->WaitLine(StartsWith("connecting "), 10000), "connecting 1") << Tail(*a);
    }
    ASSERT_FALSE(a->WaitLine(Is("wan 0 9 0"), 30000).empty()) << "A's connect did not reach B" << Tail(*a);
    const auto connected = std::chrono::steady_clock::now();
    const std::string next = a->WaitLine(StartsWith("wan 0 "), kHandshakeMs + 15000);
    const auto told = std::chrono::steady_clock::now();
    ASSERT_EQ(next, "wan 0 7 0") << "A was not told its registration went unanswered" << Tail(*a);
    const double seconds = SecondsBetween(connected, told);
    std::printf("A heard (0, 7) %.2f s after its (0, 9)\n", seconds);
    // Not before the handshake time: a server that answers in time keeps
    // the session (the case above).
    EXPECT_GE(seconds, kHandshakeMs / 1000.0 - 1.0);
  }
  int registrations = 0;
  for (const std::string& line : server.Lines().Lines()) registrations += Has(line, " registered ") ? 1 : 0;
  EXPECT_EQ(registrations, 1) << "A registered at the server" << Tail(server.Lines());
  Close(*a);
  Close(*b.program);

  int warnings = 0;
  for (const std::string& line : ReadLines(bLog)) {
    if (Has(line, "takes this node for its server")) ++warnings;
  }
  EXPECT_GE(warnings, 1) << "B wrote no warning about the peer that never registers";
  // A few a connect at most: a node that keeps connecting leaves no flood.
  EXPECT_LE(warnings, 2 * kConnects);
  std::remove(bLog.c_str());
}

}  // namespace registration_ladder_test
