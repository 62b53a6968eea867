// The program p2psrv as a child process: its lines, nodes that lose it when
// it stops (its quits) or is killed (their keep-alive, on a clock 25 times
// faster than real time), and register again when it is back on its port.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sim/p2psrv/P2PRegisteringNode.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/TestNamespaces.h"
#include "tests/transport/UdpTestSupport.h"
#include "tests/sim/p2psrv/ServerProcess.h"

extern char** environ;

using namespace transport_test;
using p2psrv_test::ServerProcess;

namespace {
namespace restart_test_cpp {

constexpr int kWaitMs = 10000;

TEST(P2PSrvProgram, NodesLoseARestartedServerAndRegisterWithItAgain) {
  ScaledClock clock(25);
  // A port of our own: one the transport draws for itself could be taken by
  // a test running beside this one while the server is down.
  const uint16_t port = FreeUdpPort();
  ASSERT_NE(port, 0);
  auto server = std::make_unique<ServerProcess>(port);
  const std::string udpAt = "p2psrv 5 listening on udp 127.0.0.1:" + std::to_string(port) + " and tcp 127.0.0.1:";
  ASSERT_TRUE(server->WaitLine({udpAt}, kWaitMs)) << "p2psrv did not start";

  P2PRegisteringNode a, b;
  ASSERT_TRUE(a.Start() && b.Start());
  for (P2PRegisteringNode* node : {&a, &b}) {
    node->Register("127.0.0.1", port);
    ASSERT_EQ(node->Wait(kWaitMs), P2PRegisteringNode::State::kRegistered);
  }
  EXPECT_NE(a.GetId(), b.GetId());
  for (P2PRegisteringNode* node : {&a, &b}) {
    const std::string where = " 127.0.0.1:" + std::to_string(node->Transport().ReturnBindPort()) + " udp";
    EXPECT_TRUE(server->WaitLine({"registered " + std::to_string(node->GetId()) + where}, kWaitMs)) << where;
  }

  // Stopped: its quits tell the nodes at once.
  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait(), 0);
  EXPECT_TRUE(server->WaitLine({"p2psrv stopping on SIGTERM with 2 nodes registered"}, kWaitMs));
  EXPECT_TRUE(server->WaitLine({"p2psrv stopped"}, kWaitMs));
  EXPECT_TRUE(a.WaitFor(P2PRegisteringNode::State::kLost, 3000));
  EXPECT_TRUE(b.WaitFor(P2PRegisteringNode::State::kLost, 3000));
  EXPECT_EQ(a.Transport().GetRTSessionCount(), 0u);

  // Back on the same port: the nodes connect again and get ids.
  server = std::make_unique<ServerProcess>(port);
  ASSERT_TRUE(server->WaitLine({"listening"}, kWaitMs));
  for (P2PRegisteringNode* node : {&a, &b}) {
    node->Register("127.0.0.1", port);
    ASSERT_EQ(node->Wait(kWaitMs), P2PRegisteringNode::State::kRegistered);
    EXPECT_GE(node->GetId(), 0xFFFFu);
  }

  // Killed: no quit; the nodes' keep-alive (or a stream that cannot get
  // its last frames acknowledged) gives the server up. How long the
  // keep-alive takes (about 130 s) is the stepped state machine's test: on
  // this clock every pass a loaded machine runs late stretches it 25 times,
  // so the bound here only ends a hung run.
  server->Signal(SIGKILL);
  server->Wait();
  EXPECT_TRUE(a.WaitFor(P2PRegisteringNode::State::kLost, clock.Real(600000)));
  EXPECT_TRUE(b.WaitFor(P2PRegisteringNode::State::kLost, clock.Real(600000)));
  server = std::make_unique<ServerProcess>(port);
  ASSERT_TRUE(server->WaitLine({"listening"}, kWaitMs));
  a.Register("127.0.0.1", port);
  EXPECT_EQ(a.Wait(kWaitMs), P2PRegisteringNode::State::kRegistered);
  // A node that leaves is printed as lost.
  const uint32_t id = a.GetId();
  a.Transport().ZyDisConnect(5);
  EXPECT_TRUE(server->WaitLine({"lost " + std::to_string(id) + " 127.0.0.1:", " udp"}, kWaitMs))
      << "p2psrv printed:\n" << server->Printed();
}

TEST(P2PSrvProgram, ABadCommandLineSaysWhatIsWrongAndExitsWithTwo) {
  const std::string program = std::string(test_support::kAppRoot) + "/p2psrv";
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {{"--bind", "localhost", "--udp", "1", "--tcp", "1", "--id", "5"}, "--bind needs a dotted IPv4 address"},
      {{"--bind", "127.0.0.1", "--udp", "70000", "--tcp", "1", "--id", "5"}, "--udp needs a port 0..65535"},
      {{"--bind", "127.0.0.1", "--udp", "1", "--tcp", "1", "--id", "1"}, "--id needs a server id 2..65534"},
      {{"--bind", "127.0.0.1", "--udp", "1", "--tcp", "1"}, "--bind, --udp, --tcp and --id are needed"},
      {{"--bind", "127.0.0.1", "--udp", "1", "--tcp", "1", "--id", "5", "--stun", "1.2.3.4"}, "--stun needs ADDR:PORT"},
      {{"--port", "1"}, "unknown option --port"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {program};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string output;
    EXPECT_EQ(test_support::RunProgram(args, &output), 2) << c.says;
    EXPECT_NE(output.find(c.says), std::string::npos) << output;
    EXPECT_NE(output.find("usage: p2psrv"), std::string::npos);
  }
}

}  // namespace restart_test_cpp
}  // namespace
