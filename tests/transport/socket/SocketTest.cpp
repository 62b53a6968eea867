// The socket classes: binding (chosen, automatic and random ports), the
// option set, accept and connect rules with the default-server fallback, and
// who closes a handle.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>

#include <gtest/gtest.h>

#include "transport/QuorixSettings.h"
#include "transport/socket/ZyTCPSocket.h"
#include "transport/socket/ZyUDPSocket.h"
#include "tests/transport/TransportTestSupport.h"
#include "transport/socket/ArrivalAddresses.h"

using namespace transport_test;

namespace {

bool IsOpen(uint32_t handle) { return ::fcntl(static_cast<int>(handle), F_GETFD) != -1; }

TEST(Sockets, TCPCreateWithPortZeroTakesAPortFrom5000To9999) {
  ZyTCPSocket socket;
  ASSERT_TRUE(socket.Create("127.0.0.1", 0));
  EXPECT_GE(socket.GetLocalPort(), 5000);
  EXPECT_LE(socket.GetLocalPort(), 9999);
  int idle = 0;
  socklen_t length = sizeof idle;
  ::getsockopt(static_cast<int>(socket.GetTCPSocket()), IPPROTO_TCP, TCP_KEEPIDLE, &idle, &length);
  EXPECT_EQ(idle, 5);
  int noDelay = 0;
  ::getsockopt(static_cast<int>(socket.GetTCPSocket()), IPPROTO_TCP, TCP_NODELAY, &noDelay, &length);
  EXPECT_EQ(noDelay, 1);
  // Nothing of the range binds on an address that is not ours: false.
  ZyTCPSocket foreign;
  EXPECT_FALSE(foreign.Create("203.0.113.9", 0));
  ZyTCPSocket chosen;
  EXPECT_FALSE(chosen.Create("203.0.113.9", 6000));
  EXPECT_FALSE(chosen.HasSocket());  // a failed bind closes
}

TEST(Sockets, UDPRandomPortsAreRealAndDiffer) {
  std::set<uint16_t> ports;
  std::vector<std::unique_ptr<ZyUDPSocket>> sockets;
  for (int i = 0; i < 8; ++i) {
    sockets.push_back(std::make_unique<ZyUDPSocket>());
    ASSERT_TRUE(sockets.back()->Create("127.0.0.1", 0));
    EXPECT_NE(sockets.back()->ReturnBindPort(), 0);
    EXPECT_EQ(sockets.back()->ReturnBindPort(), sockets.back()->GetListenPort());
    ports.insert(sockets.back()->ReturnBindPort());
  }
  EXPECT_EQ(ports.size(), 8u);  // one millisecond, eight ports
  ZyUDPSocket foreign;
  EXPECT_FALSE(foreign.Create("203.0.113.9", 0));  // nothing binds: false, not success
  // A datagram goes round.
  char text[] = "ping";
  ASSERT_EQ(sockets[0]->SendTo("127.0.0.1", sockets[1]->ReturnBindPort(), text, 4), 4);
  std::string from;
  uint16_t fromPort = 0;
  char got[8] = {};
  ASSERT_EQ(sockets[1]->ReceiveFrom(from, fromPort, got, sizeof got), 4);
  EXPECT_EQ(from, "127.0.0.1");
  EXPECT_EQ(fromPort, sockets[0]->ReturnBindPort());
  EXPECT_TRUE(sockets[0]->EnableBroadcast());
  EXPECT_TRUE(sockets[0]->IsBroadcast());
  EXPECT_TRUE(sockets[0]->DisableBroadcast());
  EXPECT_FALSE(sockets[0]->IsBroadcast());
}

TEST(Sockets, UDPConnectResolvesInPlace) {
  ZyUDPSocket socket;
  std::string unresolvable = "no-such-host.invalid";
  EXPECT_TRUE(socket.Connect(unresolvable, 1));
  EXPECT_EQ(unresolvable, "no-such-host.invalid");
  std::string any = "0.0.0.0";
  EXPECT_FALSE(socket.Connect(any, 1));
  std::string local = "localhost";
  EXPECT_TRUE(socket.Connect(local, 1));
  EXPECT_EQ(local, "127.0.0.1");
}

TEST(Sockets, AcceptRefusesAHandleThatIsNotNone) {
  ZyTCPSocket listener;
  ASSERT_TRUE(listener.Create("127.0.0.1", 0));
  ASSERT_TRUE(listener.Listen(4));
  const int client = ConnectLoopback(listener.GetLocalPort());
  uint32_t handle = 7;
  std::string address;
  uint16_t port = 0;
  EXPECT_FALSE(listener.Accept(handle, address, port));
  handle = kZyInvalidSocket;
  ASSERT_TRUE(listener.Accept(handle, address, port));  // the connection waited
  EXPECT_EQ(address, "127.0.0.1");
  ::close(static_cast<int>(handle));
  ::close(client);
}

TEST(Sockets, ConnectFallsBackToTheDefaultServerOnlyByName) {
  uint16_t port = 0;
  const int listener = ListenLoopback(port);
  ScopedSettings fallback([](ZyQuorixSettings& s) {
    s.defaultServerName = "vistrel-default";
    s.defaultServerAddress = "127.0.0.1";
    s.connectTimeoutMs = 500;
  });
  ZyTCPSocket named;
  EXPECT_TRUE(named.Connect("srv.vistrel-default.invalid", port));
  // A fallback port takes the place of the one the connect names.
  {
    ScopedSettings ported([port](ZyQuorixSettings& s) { s.defaultServerPort = port; });
    ZyTCPSocket elsewhere;
    EXPECT_TRUE(elsewhere.Connect("srv.vistrel-default.invalid", 1));
  }
  ZyTCPSocket other;
  EXPECT_FALSE(other.Connect("srv.elsewhere.invalid", port));
  EXPECT_FALSE(other.HasSocket());  // a refused connect closes
  ZyTCPSocket any;
  EXPECT_FALSE(any.Connect("0.0.0.0", port));
  ::close(listener);
}

TEST(Sockets, AnEmptyDefaultServerNameNeverFallsBack) {
  uint16_t port = 0;
  const int listener = ListenLoopback(port);
  ScopedSettings fallback([](ZyQuorixSettings& s) {
    s.defaultServerName = "";
    s.defaultServerAddress = "127.0.0.1";
  });
  ZyTCPSocket socket;
  EXPECT_FALSE(socket.Connect("anything.invalid", port));
  ::close(listener);
}

// A socket on every address answers a peer from the address the peer sent
// to once it is asked to; otherwise, and on a socket bound to one address,
// the route picks (127.0.0.1 for any loopback address).
TEST(Sockets, UDPAnswersLeaveFromTheAddressThePeerSentTo) {
  ZyUDPSocket peer;
  ASSERT_TRUE(peer.Create("127.0.0.1", 0));
  for (const bool asked : {false, true}) {
    ZyUDPSocket server;
    ASSERT_TRUE(server.Create("0.0.0.0", 0));
    if (asked) {
      ASSERT_TRUE(server.AnswerFromArrivalAddress());
    }
    for (const std::string to : {"127.0.78.21", "127.0.0.1", "127.0.9.9"}) {
      char ask[] = "ask";
      ASSERT_EQ(peer.SendTo(to, server.ReturnBindPort(), ask, 3), 3);
      std::string from;
      uint16_t fromPort = 0;
      char bytes[16];
      ASSERT_EQ(server.ReceiveFrom(from, fromPort, bytes, sizeof bytes), 3);
      char answer[] = "answer";
      ASSERT_EQ(server.SendTo(from, fromPort, answer, 6), 6);
      std::string answeredFrom;
      ASSERT_EQ(peer.ReceiveFrom(answeredFrom, fromPort, bytes, sizeof bytes), 6);
      EXPECT_EQ(answeredFrom, asked ? to : "127.0.0.1") << to;
      EXPECT_EQ(fromPort, server.ReturnBindPort());
    }
  }
  ZyUDPSocket one;
  ASSERT_TRUE(one.Create("127.0.0.1", 0));
  EXPECT_FALSE(one.AnswerFromArrivalAddress());
}

// The table of arrival addresses stays within two tables' size: a peer is
// found while it sits in either, forgotten once both have turned over.
TEST(Sockets, ArrivalAddressesForgetTheLongestUnheardPeers) {
  ArrivalAddresses table;
  const uint32_t local = htonl(0x7F004E15);
  table.Note(1, 1, local);
  for (uint32_t peer = 2; peer <= ArrivalAddresses::kTableSize; ++peer) table.Note(peer, 1, htonl(0x7F000001));
  EXPECT_EQ(table.Find(1, 1), local);
  table.Note(1, 1, htonl(0x7F000002));  // heard again: the newer address
  EXPECT_EQ(table.Find(1, 1), htonl(0x7F000002));
  for (uint32_t peer = 0; peer < 2 * ArrivalAddresses::kTableSize; ++peer) table.Note(100000 + peer, 2, local);
  EXPECT_FALSE(table.Find(1, 1).has_value());
  EXPECT_FALSE(table.Find(7, 7).has_value());
}

TEST(Sockets, OnlyTheDerivedSocketsCloseTheirHandles) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  {
    ZySocket base;
    base.Attach(static_cast<uint32_t>(fd));
    EXPECT_EQ(base.ReturnSocket(), static_cast<uint32_t>(fd));
    EXPECT_EQ(base.GetClass(), 0);
  }
  EXPECT_TRUE(IsOpen(static_cast<uint32_t>(fd)));
  uint32_t tcpHandle;
  {
    ZyTCPSocket tcp(static_cast<uint32_t>(fd));
    tcpHandle = tcp.GetTCPSocket();
    EXPECT_EQ(tcp.GetClass(), 2);
  }
  EXPECT_FALSE(IsOpen(tcpHandle));
  uint32_t kept;
  {
    ZyTCPSocket detached;
    kept = detached.GetTCPSocket();
    detached.Detach();
  }
  EXPECT_TRUE(IsOpen(kept));
  ::close(static_cast<int>(kept));
  uint32_t udpHandle;
  {
    ZyUDPSocket udp;
    udpHandle = udp.ReturnSocket();
    EXPECT_EQ(udp.GetClass(), 1);
  }
  EXPECT_FALSE(IsOpen(udpHandle));
}

}  // namespace
