// Floods of datagrams nobody asked for, for tests of what a receiver logs:
// every class of control message from a host without a session, messages
// that name a session that is not the sender's, stream data and malformed
// datagrams, each shape sent from a socket of its own on loopback in bursts
// that a receive buffer of the default size holds, each burst read by the
// receiver (it answered a datagram sent after it) before the next.
#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "quorix/DatagramPrefix.h"
#include "tests/support/LoopbackSocket.h"
#include "transport/ControlMessage.h"

namespace transport_test {

struct FloodShape {
  const char* name;
  std::vector<char> (*bytes)(int n, uint32_t named);
};

inline std::vector<char> Control(uint8_t msgClass, uint16_t index, uint32_t id, const std::string& payload = {}) {
  return BuildControlMessage(msgClass, index, id, payload.empty() ? nullptr : payload.data(), payload.size());
}

inline std::vector<char> StreamDatagram(uint16_t substream) {
  std::vector<char> bytes(24, 'd');
  DatagramPrefix prefix;
  prefix.SetSeq(1);
  prefix.SetWord(static_cast<uint16_t>((bytes.size() << 4) | (substream << 1)));
  prefix.ToBytes(bytes.data());
  return bytes;
}

// The `n`-th datagram of a flood of one shape. `named`: the node id of a
// session the target holds with someone else (a node's at the server, the
// server's at a node); index 0 is never a session's index.
inline const FloodShape kFloodShapes[] = {
    {"class 0", [](int, uint32_t) { return Control(0, 1, 0); }},
    {"class 1 stream text", [](int, uint32_t) { return Control(1, 1, 0, "text"); }},
    {"class 2 search",
     [](int, uint32_t) {
       return BuildCommandMessage(RTS_IBCMD, ZYCMD_ROUTER_TEXT, 0, 0, "MainCmd=24\r\nZYID=131072\r\n");
     }},
    {"class 3 command", [](int, uint32_t) { return BuildCommandMessage(RTS_OCMD, ZYCMD_ROUTER_TEXT, 1, 0, "x"); }},
    {"class 3 registration",
     [](int, uint32_t) { return BuildCommandMessage(RTS_OCMD, ZYCMD_SYS_REG, 1, 0, "MainCmd=Register\r\n"); }},
    {"class 4", [](int, uint32_t) { return Control(4, 1, 0, "media"); }},
    {"class 5", [](int, uint32_t) { return Control(5, 1, 0, "data"); }},
    {"class 5 naming a session", [](int, uint32_t named) { return Control(5, 0, named, "data"); }},
    {"class 6 without an id", [](int, uint32_t) { return Control(6, 1, 0); }},
    {"class 6 naming no session", [](int, uint32_t) { return Control(6, 1, 0x7FFFFF); }},
    {"class 6 naming a session", [](int, uint32_t named) { return Control(6, 0, named); }},
    {"class 7", [](int, uint32_t) { return Control(7, 1, 0); }},
    {"class 7 naming a session", [](int, uint32_t named) { return Control(7, 0, named); }},
    {"class 8 again and again", [](int, uint32_t) { return Control(8, 77, 0); }},
    {"class 8 with a new index each time",
     [](int n, uint32_t) { return Control(8, static_cast<uint16_t>(1 + n % 4095), 0); }},
    {"class 8 try without an id", [](int, uint32_t) { return Control(8, 0, 0); }},
    {"class 8 try naming a session", [](int, uint32_t named) { return Control(8, 0, named); }},
    {"class 9 without an id", [](int, uint32_t) { return Control(9, 1, 0); }},
    {"class 9 naming no session", [](int, uint32_t) { return Control(9, 1, 0x7FFFFF); }},
    {"class 9 naming a session", [](int, uint32_t named) { return Control(9, 0, named); }},
    {"class 10", [](int, uint32_t) { return Control(10, 1, 0); }},
    {"class 10 naming a session", [](int, uint32_t named) { return Control(10, 0, named); }},
    {"class 11 test", [](int, uint32_t) { return Control(11, 1, 0, std::string("test\0", 5)); }},
    {"class 11 echo", [](int, uint32_t) { return Control(11, 0, 0, std::string("echo\0", 5)); }},
    {"class 12", [](int, uint32_t) { return Control(12, 1, 0); }},
    {"class 12 naming a session", [](int, uint32_t named) { return Control(12, 0, named); }},
    {"class 14", [](int, uint32_t) { return Control(14, 0, 0, "NATIP=192.0.2.1\r\nNATPORT=9\r\n"); }},
    {"class 15", [](int, uint32_t) { return Control(15, 1, 0); }},
    {"stream datagram", [](int, uint32_t) { return StreamDatagram(0); }},
    {"stream datagram of substream 6", [](int, uint32_t) { return StreamDatagram(6); }},
    {"two bytes",
     [](int, uint32_t) {
       return std::vector<char>{0, 0};
     }},
    {"version 0",
     [](int, uint32_t) {
       std::vector<char> bytes = Control(5, 1, 0, "data");
       bytes[DatagramPrefix::kSize] &= ~0x3;
       return bytes;
     }},
    {"a word that claims more than came",
     [](int, uint32_t) {
       std::vector<char> bytes = Control(3, 1, 0, "x");
       bytes.resize(bytes.size() - 2);
       return bytes;
     }},
};

// Datagrams sent before the receiver is asked for an answer that tells they
// were all read: what a receive buffer of the default size holds.
inline constexpr int kFloodBurst = 128;

// How a receiver shows it has read everything sent before: its answer to
// `query` is a control message of `answerClass` with index 0 whose payload
// begins with `answerText`.
struct FloodSettle {
  std::vector<char> query;
  uint8_t answerClass;
  std::string answerText;
};

// The WAN transport answers a public-address query (class 13) from anyone.
inline FloodSettle WanSettle() { return {Control(RTS_NATQUERY, 0, 0), RTS_NATREPLY, "NATIP="}; }
// The LAN transport echoes a class-11 test with index 0.
inline FloodSettle LanSettle() {
  return {Control(RTS_SRVCMD, 1, 0, std::string("settled\0", 8)), RTS_SRVCMD, "settled"};
}

// Sends the query until its answer comes; what else the receiver sends back
// (acknowledgements, echoes, quits) is read and dropped.
inline bool Settled(int fd, const sockaddr_in& to, const FloodSettle& settle) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    ::sendto(fd, settle.query.data(), settle.query.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char bytes[4096];
      const ssize_t n = ::recv(fd, bytes, sizeof bytes, MSG_DONTWAIT);
      const std::size_t size = n > 0 ? static_cast<std::size_t>(n) : 0;
      const bool control = size >= 13 && bytes[0] == 0 && bytes[1] == 0;
      if (control && (static_cast<uint8_t>(bytes[4]) >> 4) == settle.answerClass && (bytes[5] | bytes[6]) == 0 &&
          std::string(bytes + 13, size - 13).rfind(settle.answerText, 0) == 0) {
        return true;
      }
    }
  }
  return false;
}

struct FloodResult {
  uint16_t port = 0;  // the sender's; 0 when the receiver stopped answering
  double seconds = 0;
};

// Whether the receiver has read everything `fd` sent to `to` so far.
using FloodSettled = std::function<bool(int fd, const sockaddr_in& to)>;

// `count` datagrams of `shape` from `fd` (bound to `port`) to `to`, in
// bursts each followed by `settled`.
inline FloodResult FloodFrom(const FloodShape& shape, int count, int fd, uint16_t port, const sockaddr_in& to,
                             uint32_t named, const FloodSettled& settled) {
  FloodResult result;
  const auto start = std::chrono::steady_clock::now();
  for (int sent = 0; sent < count;) {
    for (int i = 0; i < kFloodBurst && sent < count; ++i, ++sent) {
      const std::vector<char> bytes = shape.bytes(sent, named);
      ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    if (!settled(fd, to)) return result;
  }
  result.port = port;
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return result;
}

// `count` datagrams of `shape` to 127.0.0.1:`port` from `sender`, a socket
// of their own that the caller holds to the end (a port used again would
// mix two senders up).
inline FloodResult Flood(const FloodShape& shape, int count, uint16_t port, uint32_t named, const FloodSettle& settle,
                         test_support::BoundSocket& sender) {
  sender = test_support::BindLoopback();
  if (!sender.fd.valid()) return {};
  return FloodFrom(shape, count, sender.fd.get(), sender.port, test_support::LoopbackAddress(port), named,
                   [&settle](int fd, const sockaddr_in& to) { return Settled(fd, to, settle); });
}

// Whether a log line names `ip`:`port`.
inline bool NamesPort(const std::string& line, uint16_t port, const std::string& ip = "127.0.0.1") {
  const std::string address = ip + ":" + std::to_string(port);
  for (std::size_t at = line.find(address); at != std::string::npos; at = line.find(address, at + 1)) {
    const std::size_t end = at + address.size();
    if (end == line.size() || !std::isdigit(static_cast<unsigned char>(line[end]))) return true;
  }
  return false;
}

}  // namespace transport_test
