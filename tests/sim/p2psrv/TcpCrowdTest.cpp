// A crowd of TCP connections must not shut real nodes out of p2psrv: a
// connection that has not started its stream session within the handshake
// time-out is closed like one that never sent its id, so a node that can
// only reach the server over TCP gets in once they are gone; connections
// still waiting for their stream session have a small share of the door per
// address and a bounded share in all, so a crowd of a few addresses that
// reconnects as fast as it is closed leaves room for a node that registers,
// while nodes behind one address keep their larger share once registered;
// and under a small open-file limit every connection is answered or refused
// at once, with a log that stays short.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "outside/tamsel/LogLimiter.h"
#include "outside/tamsel/TamselTestHooks.h"
#include "quorix/WireBytes.h"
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
    WaitFor(
        [&] {
          for (const Received& r : up.OfClass(RTS_OCMD)) {
            if (CodeOf(r) == ZYCMD_SYS_REG_OK) id = ReadU32At(r.data, 11);
          }
          return id != 0;
        },
        kWaitMs);
    return id;
  }
};

TEST(TcpCrowd, ConnectionsThatNeverStartTheirStreamAreClosedAfterTheHandshakeTimeOutAndATcpNodeThenGetsIn) {
  ScopedSettings crowd([](ZyQuorixSettings& s) {
    s.handshakeTimeoutMs = kHandshakeMs;
    s.maxTcpConnections = 6;
    s.maxTcpConnectionsPerAddress = 0;
    // Idle connections hold the whole door, as a crowd of many addresses
    // can hold the share of waiting connections.
    s.maxTcpWaitingPerAddress = 0;
    s.maxTcpWaitingPercent = 0;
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

// Log lines that hold `part`, counted while the object lives.
class LineCounter {
 public:
  explicit LineCounter(std::string part) : m_part(std::move(part)) {
    m_level = LOG_GetLevel();
    LOG_SetLevel(LOG_WARN);
    LOG_SetSink([this](int, std::string_view line) {
      std::lock_guard<std::mutex> hold(m_lock);
      if (line.find(m_part) == std::string_view::npos) return;
      if (m_count++ == 0) m_first = line;
    });
  }
  ~LineCounter() {
    LOG_SetSink({});
    LOG_SetLevel(m_level);
  }
  int Count() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_count;
  }
  std::string First() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_first;
  }

 private:
  const std::string m_part;
  int m_level;
  std::mutex m_lock;
  int m_count = 0;
  std::string m_first;
};

// Connections from `addresses` loopback addresses, `each` from every one,
// each opened again as soon as the server ends it, on a thread of its own
// until it is told to stop or has opened `limit` connections in all.
class ReconnectingCrowd {
 public:
  ReconnectingCrowd(uint16_t port, int addresses, int each, int limit)
      : m_port(port), m_limit(limit), m_thread([this, addresses, each] { Run(addresses, each); }) {}
  ~ReconnectingCrowd() {
    m_stop.store(true);
    m_thread.join();
  }
  int Opened() const { return m_opened.load(); }

 private:
  struct Slot {
    std::string from;
    int fd = -1;
  };

  void Open(int epoll, Slot& slot, uint32_t index) {
    if (slot.fd >= 0) ::close(slot.fd);
    slot.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, slot.from.c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(m_port);
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    ::bind(slot.fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
    ::connect(slot.fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    epoll_event e{};
    e.events = EPOLLIN | EPOLLRDHUP;
    e.data.u32 = index;
    ::epoll_ctl(epoll, EPOLL_CTL_ADD, slot.fd, &e);
    ++m_opened;
  }

  void Run(int addresses, int each) {
    const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    std::vector<Slot> slots;
    for (int a = 0; a < addresses; ++a) {
      for (int i = 0; i < each; ++i) slots.push_back({"127.0.3." + std::to_string(1 + a), -1});
    }
    for (uint32_t i = 0; i < slots.size(); ++i) Open(epoll, slots[i], i);
    std::vector<epoll_event> events(256);
    while (!m_stop.load()) {
      const int n = ::epoll_wait(epoll, events.data(), static_cast<int>(events.size()), 20);
      for (int i = 0; i < n; ++i) {
        const uint32_t index = events[static_cast<std::size_t>(i)].data.u32;
        char bytes[64];
        const ssize_t got = ::recv(slots[index].fd, bytes, sizeof bytes, MSG_DONTWAIT);
        const bool ended = got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
        if (ended && m_opened.load() < m_limit) Open(epoll, slots[index], index);
      }
    }
    for (Slot& slot : slots) {
      if (slot.fd >= 0) ::close(slot.fd);
    }
    ::close(epoll);
  }

  const uint16_t m_port;
  const int m_limit;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_opened{0};
  std::thread m_thread;
};

TEST(TcpCrowd, AReconnectingCrowdOfTwentyAddressesDoesNotKeepATcpOnlyNodeFromRegisteringWithinFiveSeconds) {
  constexpr int kAddresses = 20;
  constexpr int kEach = 30;  // more than the door holds in all
  ScopedSettings door([](ZyQuorixSettings& s) { s.maxTcpConnections = 400; });
  P2PRouterConfig config;
  config.bind = "127.0.0.1";
  config.id = kServerId;
  P2PRouter server(config, nullptr);
  ASSERT_TRUE(server.Start()) << server.GetError();
  ZyTCPServer* tcp = server.GetTcp();
  ASSERT_NE(tcp, nullptr);
  LineCounter refusals("refused");
  const auto start = std::chrono::steady_clock::now();
  uint32_t id = 0;
  int opened = 0;
  {
    ReconnectingCrowd crowd(server.GetTcpPort(), kAddresses, kEach, 200000);
    // The crowd holds what the door gives it before the node comes.
    std::size_t held = 0;
    WaitFor(
        [&] {
          const std::size_t now = tcp->GetAdmittedCount();
          const bool steady = now == held && crowd.Opened() >= kAddresses * kEach;
          held = now;
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          return steady && now != 0;
        },
        10000);
    TcpOnlyNode node;
    const auto tried = std::chrono::steady_clock::now();
    id = node.Register(server.GetTcpPort(), 5000);
    const auto took = std::chrono::steady_clock::now() - tried;
    opened = crowd.Opened();
    EXPECT_NE(id, 0u) << "the TCP-only node did not get in beside " << held << " connections of the crowd";
    if (id != 0) {
      EXPECT_LE(took, std::chrono::seconds(5));
      EXPECT_TRUE(WaitFor([&] { return tcp->HasStreamSession(id); }, kWaitMs));
      EXPECT_TRUE(server.Registry().Find(id).has_value());
    }
  }
  // One line an interval for each address and kind of refusal at most.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const int intervals = 1 + static_cast<int>(seconds * 1000 / ZyLogLimiter::kDefaultIntervalMs);
  EXPECT_LE(refusals.Count(), (kAddresses + 1) * 2 * intervals)
      << opened << " connections opened, for example: " << refusals.First();
  std::printf("the crowd opened %d connections in %.1f s and left %d refusal lines\n", opened, seconds,
              refusals.Count());
}

// A light node over TCP: the plain handshake with id 0, the registration, the
// class-9 message that starts the server's stream session; its connection is
// held open. A connection that the server closes at the door is tried again.
class LightTcpNode {
 public:
  ~LightTcpNode() {
    if (m_fd >= 0) ::close(m_fd);
  }
  // The node id the server gave; 0 when it did not get in within `ms`.
  uint32_t Register(uint16_t port, int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
      if (TryOnce(port)) return m_id;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
  }

 private:
  bool TryOnce(uint16_t port) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = ConnectLoopback(port);
    if (m_fd < 0) return false;
    char answer[8];
    PutU32(answer, 0);
    if (!WriteAll(m_fd, answer, 4) || !ReadExact(m_fd, answer, 8)) return false;
    ZyCmdPacket request;
    request.SetParam("MainCmd", "Register");
    const std::vector<char> registration =
        Frame(BuildCommandMessage(RTS_OCMD, ZYCMD_SYS_REG, 0, 0, request.PacketToString()));
    if (!WriteAll(m_fd, registration.data(), registration.size())) return false;
    for (;;) {
      char length[2];
      if (!ReadExact(m_fd, length, 2)) return false;
      std::vector<char> message(static_cast<uint8_t>(length[0]) | (static_cast<uint8_t>(length[1]) << 8));
      if (!message.empty() && !ReadExact(m_fd, message.data(), message.size())) return false;
      constexpr std::size_t kAt = DatagramPrefix::kSize;
      if (message.size() < kAt + _RTSHead::kSize + 6 || (static_cast<uint8_t>(message[kAt]) >> 4) != RTS_OCMD) continue;
      const uint16_t code = CommandCode(message.data() + kAt, message.size() - kAt);
      if (code == ZYCMD_SYS_REG_FAIL) return false;
      if (code != ZYCMD_SYS_REG_OK) continue;
      m_id = ReadU32At(message, kAt + _RTSHead::kSize + 2);
      const std::vector<char> started = Frame(BuildControlMessage(RTS_CONNECT_ACK, 0, m_id, nullptr, 0));
      return WriteAll(m_fd, started.data(), started.size());
    }
  }

  int m_fd = -1;
  uint32_t m_id = 0;
};

TEST(TcpCrowd, TwoHundredFiftySixNodesBehindOneAddressStartingAtOnceAllGetInAndTheNextIsRefused) {
  constexpr int kNodes = 256;
  constexpr int kAtOnce = 32;
  P2PRouterConfig config;
  config.bind = "127.0.0.1";
  config.id = kServerId;
  P2PRouter server(config, nullptr);
  ASSERT_TRUE(server.Start()) << server.GetError();
  ZyTCPServer* tcp = server.GetTcp();
  ASSERT_NE(tcp, nullptr);
  std::vector<LightTcpNode> nodes(kNodes);
  std::vector<uint32_t> ids(kNodes, 0);
  {
    std::vector<std::thread> starters;
    for (int t = 0; t < kAtOnce; ++t) {
      starters.emplace_back([&, t] {
        for (int n = t; n < kNodes; n += kAtOnce) ids[n] = nodes[n].Register(server.GetTcpPort(), kWaitMs);
      });
    }
    for (std::thread& starter : starters) starter.join();
  }
  for (int n = 0; n < kNodes; ++n) ASSERT_NE(ids[n], 0u) << "node " << n << " did not get in";
  EXPECT_TRUE(WaitFor(
      [&] {
        for (uint32_t id : ids) {
          if (!tcp->HasStreamSession(id)) return false;
        }
        return true;
      },
      kWaitMs));
  EXPECT_EQ(tcp->GetAdmittedCountFrom("127.0.0.1"), static_cast<std::size_t>(kNodes));
  // The next connection from the address is closed at the door, perhaps
  // before connect() returns (ECONNRESET).
  const int next = ConnectLoopback(server.GetTcpPort());
  const int error = errno;
  if (next >= 0) {
    EXPECT_TRUE(EndedWithin(next, 5000));
    ::close(next);
  } else {
    EXPECT_EQ(error, ECONNRESET) << std::strerror(error);
  }
  for (uint32_t id : ids) EXPECT_TRUE(server.Registry().Find(id).has_value()) << id;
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
  // A connection the server refuses at once is reset as soon as it is
  // accepted, which may come before connect() returns on a loaded machine
  // (ECONNRESET): a refusal all the same. Any other failure (the listener
  // gone: ECONNREFUSED) is not.
  int resetBeforeConnected = 0;
  for (int i = 0; i < kConnections; ++i) {
    const int fd = ConnectLoopback(port);
    const int error = errno;
    if (fd < 0 && error == ECONNRESET) {
      ++resetBeforeConnected;
      continue;
    }
    ASSERT_GE(fd, 0) << "connection " << i << ": " << std::strerror(error);
    char id[4];
    PutU32(id, 0);
    ::send(fd, id, sizeof id, MSG_NOSIGNAL);
    fds.push_back(fd);
  }
  // Well within the handshake time-out: nothing is waiting for a connection
  // to fall silent and give its descriptor back.
  int answered = 0, refused = 0;
  std::vector<int> fate(fds.size(), 0);
  WaitFor(
      [&] {
        answered = refused = 0;
        for (std::size_t i = 0; i < fds.size(); ++i) {
          if (fate[i] == 0) fate[i] = Fate(fds[i]);
          answered += fate[i] == 1 ? 1 : 0;
          refused += fate[i] == -1 ? 1 : 0;
        }
        return answered + refused == static_cast<int>(fds.size());
      },
      8000);
  refused += resetBeforeConnected;
  EXPECT_EQ(answered + refused, kConnections) << answered << " answered, " << refused << " refused ("
                                              << resetBeforeConnected << " before connect returned), the rest hang";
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
