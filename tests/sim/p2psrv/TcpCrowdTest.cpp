// A crowd of TCP connections must not shut real nodes out of p2psrv: a
// connection that has not started its stream session within the handshake
// time-out is closed like one that never sent its id, so a node that can
// only reach the server over TCP gets in once they are gone; and under a
// small open-file limit every connection is answered or refused at once,
// with a log that stays short.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sim/p2psrv/P2PRouter.h"
#include "transport/tcp/TCPHandshake.h"
#include "transport/tcp/ZyTCPClient.h"
#include "transport/tcp/ZyTCPSession.h"
#include "tests/sim/p2psrv/ServerProcess.h"
#include "tests/transport/UdpTestSupport.h"

using namespace transport_test;

namespace tcp_crowd_test {

constexpr uint32_t kServerId = 7;
constexpr uint32_t kHandshakeMs = 800;
constexpr int kWaitMs = 60000;

// True once the server ended the connection (end of stream or reset),
// waited for up to `ms`.
bool EndedWithin(int fd, int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char bytes[256];
    const ssize_t got = ::recv(fd, bytes, sizeof bytes, MSG_DONTWAIT);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return true;
  }
  return false;
}

// A TCP-only node: connects (again, while the server closes it), registers
// with 333 and waits for its stream session to start at the server.
struct TcpOnlyNode {
  ClientRecorder up;
  ZyTCPClient client{&up, 0, 1, kServerId};

  // The node id the server gave, or 0 when it did not get in within `ms`.
  uint32_t Register(uint16_t port, int ms) {
    _ZYHOSTInfo remote;
    remote.SetHost("127.0.0.1");
    remote.port = port;
    remote.type = ZYHOST_TCP_DIRECT;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    int tries = 0;
    while (up.CountStatus(kServerId, kSuccess) == 0 && std::chrono::steady_clock::now() < deadline) {
      const int failed = up.CountStatus(kServerId, kFail);
      if (tries++ == 0) {
        client.ZyConnect(remote, kServerId);
      } else {
        client.ZyReConnect(kServerId);
      }
      WaitFor([&] { return up.CountStatus(kServerId, kSuccess) != 0 || up.CountStatus(kServerId, kFail) > failed; },
              5000);
      if (up.CountStatus(kServerId, kSuccess) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (up.CountStatus(kServerId, kSuccess) == 0) return 0;
    ZyCmdPacket request;
    request.SetParam("MainCmd", "Register");
    std::vector<char> payload = CommandPayload(ZYCMD_SYS_REG, request.PacketToString());
    _RTSHead head = MakeControlHead(RTS_OCMD, 0, 0, payload.size());
    if (client.SendNetData(kServerId, 0, head, payload.data(), static_cast<uint16_t>(payload.size()), false) != 0) {
      return 0;
    }
    uint32_t id = 0;
    WaitFor([&] {
      for (const Received& r : up.OfClass(RTS_OCMD)) {
        if (CodeOf(r) == ZYCMD_SYS_REG_OK) id = ReadU32At(r.data, 11);
      }
      return id != 0;
    }, kWaitMs);
    return id;
  }
};

TEST(TcpCrowd, ConnectionsThatNeverStartTheirStreamAreClosedAfterTheHandshakeTimeOutAndATcpNodeThenGetsIn) {
  ScopedSettings crowd([](ZyQuorixSettings& s) {
    s.handshakeTimeoutMs = kHandshakeMs;
    s.maxTcpConnections = 6;
    s.maxTcpConnectionsPerAddress = 0;
  });
  P2PRouterConfig config;
  config.bind = "127.0.0.1";
  config.id = kServerId;
  P2PRouter server(config, nullptr);
  ASSERT_TRUE(server.Start()) << server.GetError();
  // Every place taken by a connection that finished the plain handshake and
  // then fell silent: five that presented id 0 (the way every node starts),
  // one that presented an id of its own.
  const std::vector<uint32_t> presented = {0, 0, 0, 0, 0, 0x30001};
  std::vector<int> idle;
  const auto start = std::chrono::steady_clock::now();
  for (uint32_t id : presented) {
    const int fd = ConnectLoopback(server.GetTcpPort());
    ASSERT_GE(fd, 0);
    char bytes[8];
    PutU32(bytes, id);
    ASSERT_TRUE(WriteAll(fd, bytes, 4));
    ASSERT_TRUE(ReadExact(fd, bytes, 8));
    ASSERT_EQ(std::memcmp(bytes, kTCPAnswerMarker, 4), 0);
    idle.push_back(fd);
  }
  ZyTCPServer* tcp = server.GetTcp();
  ASSERT_NE(tcp, nullptr);
  ASSERT_TRUE(WaitFor([&] { return tcp->GetSessionCount() == presented.size(); }));

  // A node that can only use TCP is closed at the door while they hold
  // every place, and gets in once they are gone.
  TcpOnlyNode node;
  const uint32_t id = node.Register(server.GetTcpPort(), kWaitMs);
  ASSERT_NE(id, 0u) << "the TCP-only node did not get in";
  for (std::size_t i = 0; i < idle.size(); ++i) {
    EXPECT_TRUE(EndedWithin(idle[i], 5000)) << "connection " << i << " (id " << presented[i] << ") still held";
  }
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kHandshakeMs));
  for (int fd : idle) ::close(fd);

  // Its connection, with its stream session started, outlives the time-out.
  ASSERT_TRUE(WaitFor([&] { return tcp->HasStreamSession(id); }, kWaitMs));
  std::this_thread::sleep_for(std::chrono::milliseconds(3 * kHandshakeMs));
  EXPECT_TRUE(tcp->HasStreamSession(id));
  EXPECT_TRUE(server.Registry().Find(id).has_value());
  EXPECT_EQ(node.up.CountStatus(kServerId, kDisconnect), 0);
  EXPECT_TRUE(WaitFor([&] { return tcp->GetSessionCount() == 1 && tcp->GetAdmittedCount() == 1; }));
}

// The connection's fate: 1 answered (the server's marker), -1 ended by the
// server, 0 nothing yet.
int Fate(int fd) {
  char bytes[8];
  const ssize_t got = ::recv(fd, bytes, sizeof bytes, MSG_DONTWAIT | MSG_PEEK);
  if (got == 8) return std::memcmp(bytes, kTCPAnswerMarker, 4) == 0 ? 1 : -1;
  if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return -1;
  return 0;
}

TEST(TcpCrowd, UnderASmallOpenFileLimitEveryConnectionIsAnsweredOrRefusedAndTheLogStaysShort) {
  constexpr int kLimit = 128;
  constexpr int kConnections = 190;  // more than the limit, within the listen backlog
  const std::string errors = "/tmp/tcp_crowd_test_" + std::to_string(::getpid()) + ".err";
  struct Removed {
    std::string path;
    ~Removed() { std::remove(path.c_str()); }
  } removed{errors};
  const std::string limit = "--nofile=" + std::to_string(kLimit) + ":" + std::to_string(kLimit);
  p2psrv_test::ServerProcess server({"--bind", "127.0.0.1", "--udp", "0", "--tcp", "0", "--id", "5"},
                                    {"prlimit", limit, "--"}, errors);
  const std::optional<std::string> listening = server.WaitLine({"listening on udp", " and tcp 127.0.0.1:"}, kWaitMs);
  ASSERT_TRUE(listening) << "p2psrv did not start:\n" << server.Printed();
  const uint16_t port = static_cast<uint16_t>(std::stoi(listening->substr(listening->rfind(':') + 1)));

  std::vector<int> fds;
  for (int i = 0; i < kConnections; ++i) {
    const int fd = ConnectLoopback(port);
    ASSERT_GE(fd, 0) << "connection " << i;
    char id[4];
    PutU32(id, 0);
    ::send(fd, id, sizeof id, MSG_NOSIGNAL);
    fds.push_back(fd);
  }
  // Well within the handshake time-out: nothing is waiting for a connection
  // to fall silent and give its descriptor back.
  int answered = 0, refused = 0;
  std::vector<int> fate(fds.size(), 0);
  WaitFor([&] {
    answered = refused = 0;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fate[i] == 0) fate[i] = Fate(fds[i]);
      answered += fate[i] == 1 ? 1 : 0;
      refused += fate[i] == -1 ? 1 : 0;
    }
    return answered + refused == kConnections;
  }, 8000);
  EXPECT_EQ(answered + refused, kConnections) << answered << " answered, " << refused << " refused, the rest hang";
  EXPECT_GT(answered, 0) << refused << " refused";
  EXPECT_LT(answered, kLimit) << refused << " refused";
  for (int fd : fds) ::close(fd);
  // It said at start how many connections its descriptors allow.
  const std::optional<std::string> cap = server.WaitLine({"open-file limit", "TCP connections"}, 1000);
  EXPECT_TRUE(cap && cap->find("limit " + std::to_string(kLimit)) != std::string::npos) << server.Printed();

  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(), 0);
  std::ifstream log(errors);
  int acceptLines = 0;
  std::string sample;
  for (std::string line; std::getline(log, line);) {
    if (line.find("accept") != std::string::npos) {
      ++acceptLines;
      if (sample.empty()) sample = line;
    }
  }
  EXPECT_LE(acceptLines, 3) << "for example: " << sample;
}

}  // namespace tcp_crowd_test
