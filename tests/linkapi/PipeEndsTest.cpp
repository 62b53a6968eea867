// Pipes that end at a node, end to end with p2psrv and the example node as
// child programs on loopback: whatever ends a pipe (the server killed and
// started again, a reconnect, the node's path to the server dead for a
// while, a destination killed behind the server), the caller hears (0, 14),
// a writer waiting in NetWrite returns, and nothing written for the pipe
// reaches a node of a later server session.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "tests/linkapi/NodeHarness.h"
#include "tests/support/LoopbackSocket.h"

namespace {

using namespace linkapi_test;

// A peer killed on this machine: its port answers every datagram with an
// ICMP port unreachable at once. Far below the keep-alive's 130 to 150 s.
constexpr int kDeadPortNoticedMs = 60000;

// Nodes A, B and C; A writes level-0 data to B through the server, which is
// killed under the running writer and started again on its ports. Each node
// hears (0, 7) and registers again; a pipe from A to C on the new server
// carries A's new series and nothing of the old pipe's.
TEST(PipeEnds, AServerRestartedUnderAWriterEndsTheOldPipeAndNoOldDataReachesTheNewSession) {
  Server server;
  ASSERT_TRUE(server.Start());
  Node a, b, c;
  ASSERT_NO_FATAL_FAILURE(Register(server, a, "alpha"));
  ASSERT_NO_FATAL_FAILURE(Register(server, b, "beta"));
  ASSERT_NO_FATAL_FAILURE(Register(server, c, "gamma"));
  const unsigned old = RelayedPipe(server, b, a);
  ASSERT_NE(old, 0u);
  // Two minutes of writing; B has 250 when the server is killed.
  ASSERT_NO_FATAL_FAILURE(StartWriting(*a.program, *b.program, old, 6000, 249));

  const int udpPort = server.UdpPort();
  const int tcpPort = server.TcpPort();
  server.Kill();
  Server again;
  ASSERT_TRUE(again.Start(udpPort, tcpPort)) << "p2psrv did not start again on its ports";
  for (Node* node : {&a, &b, &c}) {
    ASSERT_FALSE(node->program->WaitLine(Is("wan 0 7 0"), kPeerLostMs).empty()) << "no (0, 7)" << Tail(*node->program);
  }
  // The old pipe went through the server that is gone: both its ends hear it.
  EXPECT_TRUE(Printed(*a.program, Is("wan 0 14 0"), 10000)) << "A did not hear its pipe end" << Tail(*a.program);
  EXPECT_TRUE(Printed(*b.program, Is("wan 0 14 0"), 10000)) << "B did not hear its pipe end" << Tail(*b.program);

  for (Node* node : {&a, &b, &c}) {
    node->program->Send("reconnect");
    ASSERT_TRUE(Registered(*node->program)) << "no registration with the new server" << Tail(*node->program);
    node->id = again.NextRegistration(5000);
    ASSERT_NE(node->id, 0u);
  }
  const unsigned fresh = RelayedPipe(again, c, a);
  ASSERT_NE(fresh, 0u);
  const std::string f = std::to_string(fresh);
  // C takes A's new series whole and in order: one message of the old
  // pipe's (a held one sent again, or the old writer's) breaks it.
  c.program->Send("expect " + f + " 20 30000");
  a.program->Send("writer " + f + " 5 0 20 1000 100");
  EXPECT_FALSE(c.program->WaitLine(StartsWith("expect ok " + f + " "), 35000).empty())
      << "C got data that was not written for its pipe" << Tail(*c.program, 30);
  WriterReturns(*a.program, old);
  for (Node* node : {&a, &b, &c}) Close(*node->program);
}

// A direct pipe from A to B keeps delivering while the server is gone; the
// reconnect, which makes every connection anew, ends it at both ends and
// releases A's writer.
TEST(PipeEnds, AReconnectEndsADirectPipeThatOutlivedTheServerAndReleasesItsWriter) {
  Server server;
  ASSERT_TRUE(server.Start());
  TwoNodes nodes;
  ASSERT_NO_FATAL_FAILURE(RegisterTwo(server, nodes));
  unsigned pipe = 0;
  ASSERT_NO_FATAL_FAILURE(RunningPipe(server, *nodes.b, nodes.bId, *nodes.a, nodes.aId, pipe));
  const std::string p = std::to_string(pipe);
  ASSERT_NO_FATAL_FAILURE(StartWriting(*nodes.a, *nodes.b, pipe, 30000, 49));

  server.Kill();
  for (Program* node : {nodes.a.get(), nodes.b.get()}) {
    ASSERT_FALSE(node->WaitLine(Is("wan 0 7 0"), kPeerLostMs).empty()) << "no (0, 7)" << Tail(*node);
  }
  ASSERT_FALSE(nodes.b->WaitLine(StartsWith("wan " + p + " 5 1000 seq="), 20000).empty())
      << "the direct pipe stopped with the server" << Tail(*nodes.b);
  EXPECT_FALSE(Printed(*nodes.a, Is("wan 0 14 0"), 1)) << "A's direct pipe ended with the server";

  nodes.a->Send("reconnect");
  EXPECT_TRUE(Printed(*nodes.a, Is("wan 0 14 0"), 20000)) << "A did not hear its pipe end" << Tail(*nodes.a);
  EXPECT_TRUE(Printed(*nodes.b, Is("wan 0 14 0"), 30000)) << "B did not hear its pipe end" << Tail(*nodes.b);
  WriterReturns(*nodes.a, pipe);
  Close(*nodes.a);
  Close(*nodes.b);
}

// A UDP forwarder between one node and the server: the node names the
// forwarder's port as the server's, and the forwarder passes datagrams both
// ways until it is told to drop them.
// Threads: one, which forwards; `m_drop` and `m_stop` are its flags.
class UdpForwarder {
 public:
  explicit UdpForwarder(int serverPort) : m_serverPort(serverPort) {
    test_support::BoundSocket front = test_support::BindLoopback();
    m_port = front.port;
    m_front = front.fd.Release();
    m_back = test_support::BindLoopback().fd.Release();
    m_thread = std::thread([this] { Run(); });
  }
  ~UdpForwarder() {
    m_stop = true;
    m_thread.join();
    if (m_front >= 0) ::close(m_front);
    if (m_back >= 0) ::close(m_back);
  }
  UdpForwarder(const UdpForwarder&) = delete;
  UdpForwarder& operator=(const UdpForwarder&) = delete;
  std::string Address() const { return "127.0.0.1:" + std::to_string(m_port); }
  int Port() const { return m_port; }
  void Drop(bool drop) { m_drop = drop; }

 private:
  void Run() {
    sockaddr_in server = test_support::LoopbackAddress(static_cast<uint16_t>(m_serverPort));
    sockaddr_in node{};
    bool knowNode = false;
    char buffer[65536];
    while (!m_stop.load()) {
      pollfd polled[2] = {{m_front, POLLIN, 0}, {m_back, POLLIN, 0}};
      if (::poll(polled, 2, 100) <= 0) continue;
      if ((polled[0].revents & POLLIN) != 0) {
        sockaddr_in from{};
        socklen_t size = sizeof from;
        const ssize_t got = ::recvfrom(m_front, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size);
        if (got >= 0) {
          node = from;
          knowNode = true;
          if (!m_drop.load()) {
            ::sendto(m_back, buffer, static_cast<size_t>(got), 0, reinterpret_cast<sockaddr*>(&server), sizeof server);
          }
        }
      }
      if ((polled[1].revents & POLLIN) != 0) {
        const ssize_t got = ::recv(m_back, buffer, sizeof buffer, 0);
        if (got >= 0 && knowNode && !m_drop.load()) {
          ::sendto(m_front, buffer, static_cast<size_t>(got), 0, reinterpret_cast<sockaddr*>(&node), sizeof node);
        }
      }
    }
  }

  const int m_serverPort;
  int m_front = -1;
  int m_back = -1;
  int m_port = 0;
  std::atomic<bool> m_drop{false};
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

// A reaches the server through a forwarder and writes level-0 data to B
// through the server. A's path dies until the server has given A up (and
// closed the pipe, which B hears); when the path returns, the server no
// longer knows A and A hears (0, 7): its pipe through the server has ended
// too, and its writer returns.
TEST(PipeEnds, ANodeWhosePathToTheServerDiedHearsItsRelayedPipeEndAndItsWriterReturns) {
  Server server;
  ASSERT_TRUE(server.Start());
  UdpForwarder forwarder(server.UdpPort());
  ASSERT_NE(forwarder.Port(), 0);
  Node a, b;
  a.program = StartNodeAt(forwarder.Address(), "alpha");
  ASSERT_TRUE(Registered(*a.program)) << Tail(*a.program);
  a.id = server.NextRegistration(5000);
  ASSERT_NE(a.id, 0u);
  ASSERT_NO_FATAL_FAILURE(Register(server, b, "beta"));
  const unsigned pipe = RelayedPipe(server, b, a);
  ASSERT_NE(pipe, 0u);
  ASSERT_NO_FATAL_FAILURE(StartWriting(*a.program, *b.program, pipe, 30000, 49));

  forwarder.Drop(true);
  ASSERT_FALSE(server.Lines().WaitLine(Contains(" lost " + std::to_string(a.id) + " "), kPeerLostMs).empty())
      << "the server did not give A up" << Tail(server.Lines());
  EXPECT_TRUE(Printed(*b.program, Is("wan 0 14 0"), 10000)) << "B did not hear the pipe end" << Tail(*b.program);
  forwarder.Drop(false);

  ASSERT_FALSE(a.program->WaitLine(Is("wan 0 7 0"), kPeerLostMs).empty()) << "no (0, 7)" << Tail(*a.program);
  EXPECT_TRUE(Printed(*a.program, Is("wan 0 14 0"), 10000)) << "A did not hear its pipe end" << Tail(*a.program);
  WriterReturns(*a.program, pipe);
  Close(*a.program);
  Close(*b.program);
}

// B, the destination of a pipe through the server, is killed while A writes
// to it: the server notices from B's dead port, not from its keep-alive,
// closes the pipe, and A hears it and its writer returns.
TEST(PipeEnds, ADestinationKilledBehindTheServerIsNoticedFromItsDeadPortAndTheOriginIsTold) {
  Server server;
  ASSERT_TRUE(server.Start());
  Node a, b;
  ASSERT_NO_FATAL_FAILURE(Register(server, a, "alpha"));
  ASSERT_NO_FATAL_FAILURE(Register(server, b, "beta"));
  const unsigned pipe = RelayedPipe(server, b, a);
  ASSERT_NE(pipe, 0u);
  ASSERT_NO_FATAL_FAILURE(StartWriting(*a.program, *b.program, pipe, 30000, 19));
  ASSERT_TRUE(b.program->Signal(SIGKILL));

  EXPECT_FALSE(server.Lines().WaitLine(Contains(" lost " + std::to_string(b.id) + " "), kDeadPortNoticedMs).empty())
      << "the server did not notice B's dead port" << Tail(server.Lines());
  EXPECT_TRUE(Printed(server.Lines(), Contains(" pipe " + std::to_string(pipe) + " closed "), 10000))
      << Tail(server.Lines());
  EXPECT_TRUE(Printed(*a.program, Is("wan 0 14 0"), 10000)) << "A did not hear its pipe end" << Tail(*a.program);
  WriterReturns(*a.program, pipe);
  Close(*a.program);
}

}  // namespace
