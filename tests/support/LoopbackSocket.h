#pragma once
// Sockets of test peers, stand-ins and benchmarks on a loopback address: the
// address of a loopback port, and a socket bound to one with the port it got.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <utility>

#include "platform/sys/UniqueFd.h"

namespace test_support {

// `address` (dotted IPv4) and `port` (host order) as a socket address.
inline sockaddr_in LoopbackAddress(std::uint16_t port, const char* address = "127.0.0.1") {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, address, &a.sin_addr);
  return a;
}

struct BoundSocket {
  platform::sys::UniqueFd fd;  // empty when the socket could not be made or bound
  std::uint16_t port = 0;      // the port it is bound to; 0 when it is not
};

// A new socket of `type` (UDP unless told; SOCK_NONBLOCK and the like may be
// added, SOCK_CLOEXEC always is) bound to `address` and `port` (0: a free
// port the system picks).
inline BoundSocket BindLoopback(std::uint16_t port = 0, const char* address = "127.0.0.1", int type = SOCK_DGRAM) {
  BoundSocket bound;
  platform::sys::UniqueFd fd(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
  sockaddr_in a = LoopbackAddress(port, address);
  socklen_t length = sizeof a;
  if (!fd.valid() || ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &length) != 0) {
    return bound;
  }
  bound.fd = std::move(fd);
  bound.port = ntohs(a.sin_port);
  return bound;
}

// A loopback UDP port the system just handed out and nobody holds now
// (0 when none could be had).
inline std::uint16_t FreeLoopbackUdpPort() { return BindLoopback().port; }

}  // namespace test_support
