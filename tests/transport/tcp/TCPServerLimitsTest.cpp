// What a TCP server holds for peers that do not play fair: a frame begun
// must end within the frame time-out, however its bytes trickle in, and the
// connections held (handshakes included) stay within the caps in all and per
// source address, the rest closed as they come; those that have not started
// their stream session yet stay within smaller caps of their own, which an
// address's first connection passes while the door has room.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "outside/tamsel/Log.h"
#include "transport/ControlMessage.h"
#include "quorix/NetStatus.h"
#include "quorix/WireBytes.h"
#include "transport/tcp/TCPHandshake.h"
#include "transport/tcp/ZyTCPServer.h"
#include "tests/support/CapturedLog.h"
#include "tests/transport/TransportTestSupport.h"

using namespace transport_test;

namespace {
namespace tcp_server_limits_test_cpp {

constexpr uint32_t kServerId = 0x20002;
constexpr uint32_t kFrameTimeoutMs = 300;

class TCPServerLimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server = std::make_unique<ZyTCPServer>(&up, kServerId, 5);
    _ZYHOSTInfo local;
    local.SetHost("127.0.0.1");
    local.type = ZYHOST_TCP_SERVER;
    ASSERT_TRUE(server->Run(local));
    port = server->GetListenPort();
  }
  // A connection from `from` that presented `id` and has the server's answer.
  int Handshaken(uint32_t id, const char* from = nullptr) {
    const int fd = ConnectLoopback(port, from);
    char bytes[8];
    PutU32(bytes, id);
    if (fd < 0 || !WriteAll(fd, bytes, 4) || !ReadExact(fd, bytes, 8) || std::memcmp(bytes, kTCPAnswerMarker, 4) != 0) {
      if (fd >= 0) ::close(fd);
      return -1;
    }
    return fd;
  }
  ServerRecorder up;
  std::unique_ptr<ZyTCPServer> server;
  uint16_t port = 0;
};

// True once the server ended the connection (end of stream or reset).
bool Ended(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, ms) <= 0) return false;
  char byte;
  return ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
}

TEST_F(TCPServerLimitsTest, AFrameNotCompleteWithinTheTimeOutEndsItsConnection) {
  ScopedSettings quick([](ZyQuorixSettings& s) { s.frameTimeoutMs = kFrameTimeoutMs; });
  struct Case {
    const char* what;
    std::vector<char> begun;  // the frame's first bytes
    bool trickle;             // one more byte every 50 ms
  };
  const std::vector<Case> cases = {
      {"a head of 65533 bytes, then nothing", {'\xFD', '\xFF'}, false},
      {"a head of 65533 bytes, then a byte every 50 ms", {'\xFD', '\xFF', 1}, true},
      {"half a head", {'\x0D'}, false},
      {"a 13-byte control message short of its last byte", {13, 0, 0, 0, '\xD0', 0, 0x62, 0, 0, 9, 0, 1, 0, 0},
       false},
  };
  uint32_t id = 0x30000;
  for (const Case& c : cases) {
    ++id;
    const int fd = Handshaken(id);
    ASSERT_GE(fd, 0) << c.what;
    ASSERT_TRUE(WaitFor([&] { return server->GetSessionOfNode(id) != 0; })) << c.what;
    const auto begun = std::chrono::steady_clock::now();
    ASSERT_TRUE(WriteAll(fd, c.begun.data(), c.begun.size())) << c.what;
    bool ended = false;
    for (int tick = 0; !ended && tick < 200; ++tick) {  // within 10 s
      ended = Ended(fd, 50);
      if (!ended && c.trickle) {
        const char more = 1;
        ::send(fd, &more, 1, MSG_NOSIGNAL);
      }
    }
    EXPECT_TRUE(ended) << c.what;
    EXPECT_GE(std::chrono::steady_clock::now() - begun, std::chrono::milliseconds(kFrameTimeoutMs)) << c.what;
    EXPECT_TRUE(WaitFor([&] { return up.CountStatus(id, NETSTATUS_OUT) == 1; })) << c.what;
    EXPECT_TRUE(WaitFor([&] { return server->GetSessionCount() == 0 && server->GetAdmittedCount() == 0; })) << c.what;
    ::close(fd);
  }
}

// Frames that each arrive whole keep a connection however long it lives,
// and a frame begun right after one ended has its own time.
TEST_F(TCPServerLimitsTest, WholeFramesSentSlowlyKeepTheirConnection) {
  ScopedSettings quick([](ZyQuorixSettings& s) { s.frameTimeoutMs = kFrameTimeoutMs; });
  const int fd = Handshaken(0x30010);
  ASSERT_GE(fd, 0);
  const std::vector<char> probe = BuildControlMessage(RTS_KEEPLIVE, 0, 0x30010, nullptr, 0);
  std::vector<char> frame = {static_cast<char>(probe.size()), 0};
  frame.insert(frame.end(), probe.begin(), probe.end());
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(3 * kFrameTimeoutMs)) {
    ASSERT_TRUE(WriteAll(fd, frame.data(), frame.size()));
    EXPECT_FALSE(Ended(fd, 100));
  }
  // A whole frame and the first byte of the next in one write.
  std::vector<char> twice = frame;
  twice.push_back(static_cast<char>(probe.size()));
  ASSERT_TRUE(WriteAll(fd, twice.data(), twice.size()));
  EXPECT_TRUE(Ended(fd, 10000));
  EXPECT_TRUE(WaitFor([&] { return up.CountStatus(0x30010, NETSTATUS_OUT) == 1; }));
  ::close(fd);
}

TEST_F(TCPServerLimitsTest, ConnectionsBeyondTheCapsAreClosedAsTheyComeAndLoggedAndTheirPlacesComeBack) {
  ScopedSettings caps([](ZyQuorixSettings& s) {
    s.maxTcpConnections = 3;
    s.maxTcpConnectionsPerAddress = 2;
    s.maxTcpWaitingPerAddress = 0;
    s.maxTcpWaitingPercent = 0;
  });
  test_support::CapturedLog refused(LOG_WARN, "refused");
  const auto refusals = [&] { return refused.Lines(); };
  // Two from one address: one in its handshake, one a session.
  const int waiting = ConnectLoopback(port);
  ASSERT_GE(waiting, 0);
  const int first = Handshaken(0x30021);
  ASSERT_GE(first, 0);
  ASSERT_TRUE(WaitFor([&] { return server->GetAdmittedCountFrom("127.0.0.1") == 2; }));
  const int third = ConnectLoopback(port);  // the system accepts it; the server closes it
  EXPECT_TRUE(Ended(third, 10000));
  ASSERT_TRUE(WaitFor([&] { return refusals().size() == 1; }));
  EXPECT_NE(refusals()[0].find("from 127.0.0.1:"), std::string::npos) << refusals()[0];
  EXPECT_NE(refusals()[0].find("from that address"), std::string::npos) << refusals()[0];
  // Another address still has room, until three are held in all.
  const int other = Handshaken(0x30022, "127.0.0.2");
  EXPECT_GE(other, 0);
  const int fourth = ConnectLoopback(port, "127.0.0.3");
  EXPECT_TRUE(Ended(fourth, 10000));
  ASSERT_TRUE(WaitFor([&] { return refusals().size() == 2; }));
  EXPECT_NE(refusals()[1].find("from 127.0.0.3:"), std::string::npos) << refusals()[1];
  EXPECT_EQ(server->GetAdmittedCount(), 3u);
  // A session that ends and a handshake that ends give their places back.
  ::close(first);
  ::close(waiting);
  ASSERT_TRUE(WaitFor([&] { return server->GetAdmittedCount() == 1; }));
  const int again = Handshaken(0x30023);
  EXPECT_GE(again, 0);
  const int andAgain = Handshaken(0x30024);
  EXPECT_GE(andAgain, 0);
  EXPECT_EQ(refusals().size(), 2u);
  refused.End();
  for (int fd : {third, other, fourth, again, andAgain}) {
    if (fd >= 0) ::close(fd);
  }
}

TEST_F(TCPServerLimitsTest, ConnectionsWaitingForTheirStreamSessionStayWithinTheirShareUntilItStarts) {
  ScopedSettings caps([](ZyQuorixSettings& s) {
    s.maxTcpConnections = 12;
    s.maxTcpConnectionsPerAddress = 8;
    s.maxTcpWaitingPerAddress = 2;
    s.maxTcpWaitingPercent = 25;  // 3 of 12
  });
  test_support::CapturedLog refused(LOG_WARN, "refused");
  const auto refusalsHolding = [&](const std::string& part) { return refused.CountHolding(part); };
  // Two from one address wait in their handshakes; the third waits no more.
  const int a1 = ConnectLoopback(port);
  const int a2 = ConnectLoopback(port);
  ASSERT_TRUE(WaitFor([&] { return server->GetWaitingCountFrom("127.0.0.1") == 2; }));
  const int a3 = ConnectLoopback(port);
  EXPECT_TRUE(Ended(a3, 10000));
  EXPECT_TRUE(WaitFor([&] { return refusalsHolding("from 127.0.0.1:") == 1; }));
  EXPECT_EQ(refusalsHolding("2 connections from that address wait for their stream session"), 1);
  // A third waiting connection fills the share in all: another from that
  // address is refused, the first of a new address still gets in.
  const int b1 = ConnectLoopback(port, "127.0.0.2");
  ASSERT_TRUE(WaitFor([&] { return server->GetWaitingCount() == 3; }));
  const int b2 = ConnectLoopback(port, "127.0.0.2");
  EXPECT_TRUE(Ended(b2, 10000));
  EXPECT_TRUE(WaitFor([&] { return refusalsHolding("3 connections wait for their stream session") == 1; }));
  const int c1 = Handshaken(0x30031, "127.0.0.3");
  EXPECT_GE(c1, 0);
  EXPECT_EQ(server->GetWaitingCount(), 4u);
  // A connection of the first address that starts its stream session waits
  // no longer: its place among the waiting goes to the next.
  ::close(a1);
  ::close(b1);
  ASSERT_TRUE(WaitFor([&] { return server->GetWaitingCount() == 2; }));
  const int started = Handshaken(0x30032);
  ASSERT_GE(started, 0);
  const std::vector<char> begin = Frame(BuildControlMessage(RTS_CONNECT_ACK, 0, 0x30032, nullptr, 0));
  ASSERT_TRUE(WriteAll(started, begin.data(), begin.size()));
  ASSERT_TRUE(WaitFor([&] { return server->HasStreamSession(0x30032); }));
  EXPECT_TRUE(WaitFor([&] { return server->GetWaitingCountFrom("127.0.0.1") == 1; }));
  EXPECT_EQ(server->GetAdmittedCountFrom("127.0.0.1"), 2u);
  const int next = ConnectLoopback(port);
  EXPECT_TRUE(WaitFor([&] { return server->GetWaitingCountFrom("127.0.0.1") == 2; }));
  EXPECT_FALSE(Ended(next, 200));
  // Its end gives back its place in all, not one among the waiting.
  ::close(started);
  EXPECT_TRUE(WaitFor([&] { return server->GetAdmittedCountFrom("127.0.0.1") == 2; }));
  EXPECT_EQ(server->GetWaitingCountFrom("127.0.0.1"), 2u);
  refused.End();
  for (int fd : {a2, a3, b2, c1, next}) {
    if (fd >= 0) ::close(fd);
  }
}

}  // namespace tcp_server_limits_test_cpp
}  // namespace
