// Quits in a burst at p2psrv, on loopback. Light UDP nodes (plain sockets
// that speak only the handshake and the registration request) register;
// p2psrv is stopped (SIGSTOP) while every node sends its quit, once, as a
// node that leaves does; then it goes on. It notices every quit at once:
// none is dropped for a full receive buffer and left to the keep-alive,
// minutes later.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/linkapi/NodeHarness.h"
#include "tests/support/LoopbackSocket.h"
#include "transport/ControlMessage.h"

namespace {

using namespace linkapi_test;

// More quits than a receive buffer of the 64 KiB that UDP sockets ask for
// holds (some 150 on loopback).
constexpr int kNodes = 400;

// Registrations under way at once: few enough that no burst of them fills
// the server's receive buffer.
constexpr int kWindow = 40;

struct LightNode {
  test_support::BoundSocket socket;
  uint16_t index = 0;
  bool started = false;
  bool acknowledged = false;
  std::chrono::steady_clock::time_point asked;  // the last connect or registration request
};

void Send(const LightNode& node, uint16_t to, const std::vector<char>& bytes) {
  const sockaddr_in a = test_support::LoopbackAddress(to);
  ::sendto(node.socket.fd.get(), bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&a), sizeof a);
}

std::vector<char> Registration(uint16_t index) {
  return BuildCommandMessage(RTS_OCMD, ZYCMD_SYS_REG, index, 0, "MainCmd=Register\r\n");
}

// Starts nodes while fewer than kWindow are under way, and reads what came
// to each: every acknowledgement of the server is answered with the final
// one, the first also with the registration request (sent again when no
// registration followed in 2 s, as the connect is); the rest (the 334 in the
// stream, its resends) is dropped.
void Step(std::vector<LightNode>& nodes, uint16_t server, const std::map<uint16_t, unsigned>& registered) {
  const auto now = std::chrono::steady_clock::now();
  int underWay = 0;
  for (const LightNode& node : nodes) underWay += node.started && registered.count(node.socket.port) == 0 ? 1 : 0;
  for (LightNode& node : nodes) {
    if (!node.started) {
      if (underWay >= kWindow) continue;
      node.started = true;
      ++underWay;
      Send(node, server, BuildControlMessage(RTS_CONNECT, node.index, 0, nullptr, 0));
      node.asked = now;
      continue;
    }
    char bytes[4096];
    for (ssize_t n; (n = ::recv(node.socket.fd.get(), bytes, sizeof bytes, MSG_DONTWAIT)) > 0;) {
      const bool control = n >= 13 && bytes[0] == 0 && bytes[1] == 0;
      if (!control || (static_cast<uint8_t>(bytes[4]) >> 4) != RTS_CONNECT_ACK) continue;
      Send(node, server, BuildControlMessage(RTS_CONNECT_FIN, node.index, 0, nullptr, 0));
      if (node.acknowledged) continue;
      node.acknowledged = true;
      Send(node, server, Registration(node.index));
      node.asked = now;
    }
    if (registered.count(node.socket.port) != 0 || now - node.asked < std::chrono::seconds(2)) continue;
    Send(node, server,
         node.acknowledged ? Registration(node.index) : BuildControlMessage(RTS_CONNECT, node.index, 0, nullptr, 0));
    node.asked = now;
  }
}

TEST(QuitBurst, FourHundredQuitsThatComeWhileTheServerIsStoppedAreAllNoticedAtOnce) {
  Server server;
  ASSERT_TRUE(server.Start()) << "p2psrv did not start";
  const uint16_t port = static_cast<uint16_t>(server.UdpPort());
  std::vector<LightNode> nodes(kNodes);
  for (int i = 0; i < kNodes; ++i) {
    nodes[static_cast<std::size_t>(i)].socket = test_support::BindLoopback();
    ASSERT_TRUE(nodes[static_cast<std::size_t>(i)].socket.fd.valid());
    nodes[static_cast<std::size_t>(i)].index = static_cast<uint16_t>(1 + i);
  }
  // "DAY TIME registered ID 127.0.0.1:PORT udp"
  std::map<uint16_t, unsigned> registered;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (registered.size() < nodes.size() && std::chrono::steady_clock::now() < until) {
    Step(nodes, port, registered);
    const std::string line = server.Lines().WaitLine(Contains(" registered "), 20);
    if (line.empty()) continue;
    const unsigned id = static_cast<unsigned>(NumberAfter(line, " registered "));
    registered[static_cast<uint16_t>(NumberAfter(line, " 127.0.0.1:"))] = id;
  }
  ASSERT_EQ(registered.size(), nodes.size()) << Tail(server.Lines());
  // What the registrations still bring is read first.
  for (int i = 0; i < 25; ++i) Step(nodes, port, registered);

  ASSERT_TRUE(server.Lines().Signal(SIGSTOP));
  for (const LightNode& node : nodes) {
    Send(node, port, BuildControlMessage(RTS_QUIT, node.index, registered[node.socket.port], nullptr, 0));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(server.Lines().Signal(SIGCONT));

  // "DAY TIME lost ID 127.0.0.1:PORT udp (gone silent or quit)", of the
  // nodes' last registrations.
  std::map<unsigned, bool> ids;
  for (const auto& [nodePort, id] : registered) ids[id] = true;
  const auto countLost = [&] {
    int n = 0;
    for (const std::string& line : server.Lines().Lines()) {
      n += Has(line, " lost ") && ids.count(static_cast<unsigned>(NumberAfter(line, " lost "))) != 0 ? 1 : 0;
    }
    return n;
  };
  int lost = 0;
  const auto noticed = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((lost = countLost()) < kNodes && std::chrono::steady_clock::now() < noticed) {
    server.Lines().WaitLine([](const std::string&) { return false; }, 100);
  }
  EXPECT_EQ(lost, kNodes) << "p2psrv noticed " << lost << " of " << kNodes << " quits within 10 s";
}

}  // namespace
